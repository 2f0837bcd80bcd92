// Fuzz target for the SNTP reply reader.
//
// Input layout: 8 bytes of the transmit timestamp we sent, 8 bytes of the local arrival time
// (taken modulo 2^44 milliseconds, a clock between 1900 and 2457), then the datagram, copied
// into an exact-size heap buffer so that AddressSanitizer reports any read past it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "net/sntp.h"

namespace {
std::uint64_t Read64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size < 16) return 0;
    const std::uint64_t sentRaw = Read64(Data);
    const tw::NtpTimestamp sent{static_cast<std::uint32_t>(sentRaw >> 32),
                                static_cast<std::uint32_t>(sentRaw)};
    const std::int64_t arrived = static_cast<std::int64_t>(Read64(Data + 8) & ((1ull << 44) - 1));
    const std::size_t n = Size - 16;
    std::unique_ptr<char[]> buf(new char[n ? n : 1]);
    if (n) std::memcpy(buf.get(), Data + 16, n);

    tw::SntpResult r;
    const tw::SntpReplyStatus status =
        tw::ReadSntpReply(std::string_view(buf.get(), n), sent, arrived, r);
    if (status != tw::SntpReplyStatus::Ok) return 0;
    // Only a full server reply to this request, from a synchronised server, gives a time.
    if (n < tw::kNtpPacketSize || r.mode != 4 || r.leap == 3 || r.stratum < 1 || r.stratum > 15)
        std::abort();
    if (std::memcmp(buf.get() + 24, Data, 8) != 0) std::abort();
    if (r.serverNowMs != arrived + r.offsetMs) std::abort();
    // The answer on the wire and back gives the same milliseconds.
    if (tw::NtpToMs(tw::MsToNtp(r.transmitMs)) != r.transmitMs) std::abort();
    return 0;
}
