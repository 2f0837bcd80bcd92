// PDF link strings and QuickTime reference names over arbitrary file bytes: every link lies
// inside the file and ends at its ")", links come in order without overlap, and every
// replacement keeps the value's length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "parse/pdf_links.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string Raw(reinterpret_cast<const char*>(Data), Size);
    std::string Low = Raw;
    for (auto& C : Low)
        if (C >= 'A' && C <= 'Z') C = static_cast<char>(C + 32);
    std::size_t Last = 0;
    for (const auto& L : tw::FindPdfLinks(Low)) {
        if (L.Begin < Last || L.Begin >= L.End || L.End >= Low.size() || Low[L.End] != ')') std::abort();
        Last = L.End;
        const std::size_t Len = L.End - L.Begin;
        if (const auto R = tw::PdfLinkReplacement(Raw.substr(L.Begin, Len / 2 + 1), Len);
            R && R->size() != Len)
            std::abort();
    }
    for (const auto& U : tw::FindQuickTimeRefs(Raw))
        if (U.size() < 4 || U.size() > tw::kMaxQuickTimeUrl + 4 || !U.ends_with(".mov")) std::abort();
    return 0;
}
