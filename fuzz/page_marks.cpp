// The one-pass marker scan against a search of each marker over arbitrary text: the places must
// be the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "parse/page_marks.h"
#include "parse/walk_helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string_view S(reinterpret_cast<const char*>(Data), Size);
    const tw::TPageMarkPlaces P = tw::FindPageMarks(S);
    for (std::size_t I = 0; I < tw::kPageMarkCount; ++I)
        if (P[I] != tw::FindText(S, tw::kPageMarkTexts[I])) __builtin_trap();
    return 0;
}
