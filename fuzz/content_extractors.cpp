// The text-format link finders over arbitrary bytes: every stretch lies inside the text, is not
// empty, and the stretches of one finder come in order without overlap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "parse/content_extractors.h"

namespace {
void CheckSpans(const std::vector<tw::TFoundSpan>& Spans, std::size_t Size) {
    std::size_t Last = 0;
    for (const auto& S : Spans) {
        if (S.Begin < Last || S.Begin >= S.End || S.End > Size) std::abort();
        Last = S.End;
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    std::string Low(reinterpret_cast<const char*>(Data), Size);
    for (auto& C : Low)
        if (C >= 'A' && C <= 'Z') C = static_cast<char>(C + 32);
    std::size_t Last = 0;
    for (const auto P : tw::FindCssUrlStarts(Low)) {
        if (P > Size || P < Last) std::abort();
        Last = P;
    }
    CheckSpans(tw::FindTocLinks(Low), Size);
    CheckSpans(tw::FindPlaylistLinks(Low), Size);
    CheckSpans(tw::FindAsxLinks(Low).Spans, Size);
    CheckSpans(tw::FindXmlUrlElements(Low), Size);
    CheckSpans(tw::FindAuthorwareMapLinks(Low), Size);
    CheckSpans(tw::FindDmbProjectLinks(Low), Size);
    CheckSpans(tw::FindUrlLines(Low), Size);
    (void)tw::PageTitleText(Low, Size / 3, Size / 2);
    return 0;
}
