// RealNetworks SDPs on arbitrary bytes: parsing never reads outside the text or the opaque
// data, and a parsed SDP's header names every stream once and points PROP at "DATA".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "net/realmedia.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 1) return 0;
    const std::vector<std::int32_t> rules = {Data[0] % 4, Data[0] / 64};
    const std::string_view sdp(reinterpret_cast<const char*>(Data) + 1, Size - 1);
    tw::RmRecording rec;
    std::string realText;
    if (!tw::ParseRealSdp(sdp, rules, "application/vnd.rn-realtext", rec, realText)) return 0;
    for (std::size_t i = 0; i < rec.streams.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (rec.streams[i].streamNumber == rec.streams[j].streamNumber) abort();
    if (!rec.streams.empty()) {
        const std::string& h = rec.header;
        const std::size_t at = (std::size_t(std::uint8_t(h[60])) << 24) | (std::size_t(std::uint8_t(h[61])) << 16) |
                               (std::size_t(std::uint8_t(h[62])) << 8) | std::uint8_t(h[63]);
        if (at + 18 != h.size() || h.compare(at, 4, "DATA") != 0) abort();
    }
    return 0;
}
