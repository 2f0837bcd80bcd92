// The HTML-to-text walks on arbitrary bytes. The first byte chooses the walk and its options;
// the rest is the page. Every walk works in place: its text must come out no longer than the
// input (the walk itself asserts that it never writes over bytes it has not read), be followed
// by a zero byte when shorter, and hold no zero byte when zero bytes are stepped over. The
// page decoder must give well-formed UTF-8 whatever the bytes and their declared charset, the
// same text whether it decodes a copy or the page itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/utf8.h"
#include "server/index_threads.h"
#include "server/text_charset.h"
#include "server/text_extract.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned Choice = data[0];
    const std::string Page(reinterpret_cast<const char*>(data + 1), size - 1);
    const bool StepOverZero = Choice & 1;
    const bool ToZero = Choice & 2;

    std::string B = Page;
    B.push_back('\0');
    const std::size_t End = ToZero ? tw::kToZero : Page.size();
    const std::size_t Limit = ToZero ? std::strlen(B.c_str()) : Page.size();
    std::size_t N = 0;
    switch ((Choice >> 2) & 3) {
        case 0: {
            tw::THtmlTextOptions O;
            O.CollapseBreaks = Choice & 16;
            O.SkipSelect = Choice & 32;
            O.Utf8 = Choice & 64;
            N = tw::HtmlToText(B.data(), End, StepOverZero, O);
            break;
        }
        case 1: N = tw::HtmlToTextWithBreaks(B.data(), End, StepOverZero, Choice & 32, Choice & 64); break;
        case 2: N = tw::StripCommentsAndScripts(B.data(), End, StepOverZero); break;
        case 3:
            N = tw::StripCommentsAndScripts(B.data(), End, StepOverZero);
            N = tw::IndexHtmlToText(B.data(), N, StepOverZero, Choice & 64);
            break;
    }
    if (N > Limit) std::abort();
    if (N < Limit && B[N] != '\0') std::abort();
    if (StepOverZero && ((Choice >> 2) & 3) != 2 && std::memchr(B.data(), 0, N)) std::abort();

    const std::string Utf8 = tw::PageToUtf8(Page);
    if (tw::Utf8Kind(Utf8) == 2) std::abort();
    std::string InPlace = Page;
    tw::MakePageUtf8(InPlace);
    if (InPlace != Utf8) std::abort();
    const tw::TIndexText T = tw::PageIndexText(Page);
    if (tw::Utf8Kind(T.Title) == 2) std::abort();
    return 0;
}
