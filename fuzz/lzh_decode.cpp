// Fuzz target for the LZH decoder: the first four bytes give the unpacked size (capped), the
// rest is the packed stream. The decoder never produces more than that size, and answers Ok
// exactly when it produced all of it. The rest of the input also goes through the encoder,
// and must decode back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "setup/lzh_decode.h"
#include "setup/lzh_encode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    constexpr std::uint64_t kLimit = 1u << 20;
    const std::uint64_t unpacked =
        (std::uint64_t(data[0]) | (std::uint64_t(data[1]) << 8) | (std::uint64_t(data[2]) << 16) |
         (std::uint64_t(data[3]) << 24)) % (kLimit + 1);
    const std::string_view packed(reinterpret_cast<const char*>(data + 4), size - 4);

    std::uint64_t produced = 0;
    const tw::LzhResult r = tw::LzhDecode(packed, unpacked, [&](const char*, std::size_t n) {
        produced += n;
        return true;
    });
    if (produced > unpacked) std::abort();
    if ((r == tw::LzhResult::Ok) != (produced == unpacked)) std::abort();
    if (r == tw::LzhResult::WriteFailed) std::abort();

    const std::string again = tw::LzhEncode(packed);
    std::string back;
    if (tw::LzhDecode(again, packed.size(), [&](const char* d, std::size_t n) {
            back.append(d, n);
            return true;
        }) != tw::LzhResult::Ok ||
        back != packed)
        std::abort();
    return 0;
}
