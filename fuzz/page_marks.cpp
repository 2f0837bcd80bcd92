// The one-pass marker scan against searches of each marker over arbitrary text: the first and
// the last places must be the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "parse/page_marks.h"
#include "parse/walk_helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string_view S(reinterpret_cast<const char*>(Data), Size);
    tw::TPageMarkPlaces Last;
    const tw::TPageMarkPlaces P = tw::FindPageMarks(S, &Last);
    for (std::size_t I = 0; I < tw::kPageMarkCount; ++I) {
        if (P[I] != tw::FindText(S, tw::kPageMarkTexts[I])) __builtin_trap();
        std::size_t L = P[I];
        while (L != std::string_view::npos) {
            const std::size_t Next = tw::FindText(S, tw::kPageMarkTexts[I], L + 1);
            if (Next == std::string_view::npos) break;
            L = Next;
        }
        if (Last[I] != L) __builtin_trap();
    }
    return 0;
}
