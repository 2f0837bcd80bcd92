// The heuristic scan of script strings over arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "parse/script_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string_view S(reinterpret_cast<const char*>(Data), Size);
    for (const auto& C : tw::ScanScriptStrings(S, Size % 2 == 1))
        if (C.Start + C.Length > Size) __builtin_trap();
    return 0;
}
