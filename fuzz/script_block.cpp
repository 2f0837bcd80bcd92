// Decoding of scripts that write encoded markup, over arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "parse/script_links.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string_view S(reinterpret_cast<const char*>(Data), Size);
    if (auto E = tw::DecodeScriptBlock(S))
        if (E->CodeStart + E->Cased.size() != Size || E->Low.size() != E->Cased.size()) __builtin_trap();
    return 0;
}
