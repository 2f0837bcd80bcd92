// Query splitting and the full-text query made of it, on arbitrary bytes. Entries come out
// trimmed and never empty, a UTF-8 form is always followed by its entry, and whatever the
// user typed, the query handed to FTS5 is never read as syntax: it runs against a real index
// without an error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/strsearch.h"
#include "platform/fulltext.h"
#include "server/text_extract.h"

namespace {

struct Index {
    std::string Folder;
    tw::TFullTextIndex Db;
    Index() {
        Folder = (std::filesystem::temp_directory_path() / ("tw-fuzz-query-" + std::to_string(getpid())))
                     .string();
        std::filesystem::remove_all(Folder);
        if (!Db.OpenIndexWriter(Folder) ||
            !Db.AddHTMLDocument("alpha beta gamma NEAR delta", "/d/a.htm", " ", " ", ",1,", 1) ||
            !Db.CloseIndexWriter())
            std::abort();
    }
    ~Index() { std::filesystem::remove_all(Folder); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Index I;
    const std::string_view Query(reinterpret_cast<const char*>(data), size);
    tw::TQueryWords Words;
    tw::SplitSearchQuery(Query, Words, size % 2 == 1);
    std::vector<std::string> Terms;
    for (std::size_t K = 0; K < Words.size(); ++K) {
        const std::string& W = Words[K].Text;
        if (W.empty() || tw::TrimBlanks(W) != W) std::abort();
        if (Words[K].Utf8Form && (K + 1 == Words.size() || Words[K + 1].Utf8Form)) std::abort();
        if (!Words[K].Utf8Form) Terms.push_back(W);
    }
    const auto R = I.Db.EnumerateFoundHTMLDocuments(I.Folder, Terms, 0, 0, {});
    if (!R && !I.Db.Error().empty() && I.Db.Error() != "nothing to search for") std::abort();
    return 0;
}
