// The URL editor's lexer over hostile lines: the bytes read as Latin-1 text (so keywords and
// macros are easy to reach) and as UTF-16 code units (lone surrogates included). The spans must
// lie in order inside the line; the completion and mark checks must answer for every line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ui/shell/url_editor_lexer.h"

namespace {

void Check(std::u16string_view Line) {
    std::vector<tw::TUrlTokenSpan> Spans;
    tw::LexUrlEditorLine(Line, Spans);
    int End = 0;
    for (const tw::TUrlTokenSpan& S : Spans) {
        if (S.Start < End || S.Length <= 0 || static_cast<int>(S.Token) >= tw::kUrlTokenCount) std::abort();
        End = S.Start + S.Length;
    }
    if (static_cast<std::size_t>(End) > Line.size() || static_cast<std::size_t>(End) > tw::kMaxLexedLine) std::abort();
    const std::size_t Caret = Line.size();
    const tw::TUrlCompletion List = tw::UrlCompletionFor(Line, Caret);
    for (const char* Entry : tw::UrlCompletionEntries(List)) (void)tw::UrlCompletionText(Entry, true);
    (void)tw::UrlCompletionFor(Line, Caret / 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string_view Bytes(reinterpret_cast<const char*>(Data), Size);
    std::u16string Latin1;
    for (const char C : Bytes) Latin1.push_back(static_cast<unsigned char>(C));
    Check(Latin1);
    std::u16string Units;
    for (std::size_t I = 0; I + 1 < Size; I += 2) Units.push_back(char16_t(Data[I] | (Data[I + 1] << 8)));
    Check(Units);
    (void)tw::IsMarkedUrlLine(Bytes);
    return 0;
}
