// The word search on arbitrary bytes: the query is the input up to the first line feed, the
// page the rest; the last byte of the query line chooses MatchAll and the plain-text mode. The
// result is 1, 0 or -1; a found word's match is that word (letters folded) and the context
// pieces are parts of the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/utf8.h"
#include "server/text_charset.h"
#include "server/text_extract.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view In(reinterpret_cast<const char*>(data), size);
    const std::size_t Nl = In.find('\n');
    if (Nl == std::string_view::npos) return 0;
    const std::string_view Query = In.substr(0, Nl);
    const std::string Page(In.substr(Nl + 1));
    const unsigned Flags = Nl > 0 ? static_cast<unsigned char>(Query.back()) : 0;
    const bool MatchAll = Flags & 1, Plain = Flags & 2;
    tw::TFileSearch S;
    const int R = tw::FindWordsInFile("", Page.data(), Page.size(), Plain, S, MatchAll, Query);
    if (R < -1 || R > 1) std::abort();
    if (R == -1 && !S.Context.Match.empty()) std::abort();
    if (!MatchAll && R == 1 && S.Context.Match.empty()) std::abort();
    if (S.Checksum == 0) std::abort();
    if (!S.Context.Match.empty()) {
        // The match is one of the query's entries, as the search read the query.
        const std::string Utf8 = tw::Utf8Kind(Query) == 2 ? tw::Windows1252ToUtf8(Query)
                                                            : std::string(Query);
        tw::TQueryWords Words;
        tw::SplitSearchQuery(tw::FoldTextCase(Utf8), Words, false);
        const std::string Found = tw::FoldTextCase(S.Context.Match);
        bool Known = false;
        for (const tw::TQueryWord& W : Words) Known = Known || W.Text == Found;
        if (!Known) std::abort();
    }
    return 0;
}
