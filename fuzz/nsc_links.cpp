// Station files over arbitrary bytes: the addresses decode without fault and hold no blank at
// either end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "parse/nsc_links.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string Raw(reinterpret_cast<const char*>(Data), Size);
    std::string Low = Raw;
    for (auto& C : Low)
        if (C >= 'A' && C <= 'Z') C = static_cast<char>(C + 32);
    for (const auto& A : tw::FindNscAddresses(Low, Raw)) {
        if (A.empty() || static_cast<unsigned char>(A.front()) <= 32 ||
            static_cast<unsigned char>(A.back()) <= 32)
            std::abort();
    }
    return 0;
}
