// SDPs of Windows Media and RealNetworks servers on arbitrary bytes: stream facts, ranges,
// rule books and rules, the ASF header and its packet size are read without leaving the text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/rtsp_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace tw::rtsp;
    const std::string_view sdp(reinterpret_cast<const char*>(Data), Size);
    if (auto f = ReadRealSdp(sdp)) {
        if (f->streamCount == 0 || f->streamCount > kMaxStreams) std::abort();
        for (std::uint32_t n = 0; n < f->streamCount && n < 4; ++n)
            for (const std::string& rule : GetAsmRuleBook(sdp, n)) (void)AsmRuleMatches(rule, 1544000);
    }
    const SdpRange r = GetSdpRange(sdp);
    if (!std::isfinite(r.start) || !std::isfinite(r.end) || r.start < 0 || r.end < 0) std::abort();
    (void)FormatNpt(r.end);
    (void)QueryNpt(sdp, "start=");
    (void)IsWmsSdp(sdp);
    if (auto h = WmsAsfHeader(sdp)) (void)AsfMinPacketSize(*h);
    (void)AsfMinPacketSize(sdp);
    for (const WmsStream& s : WmsStreams(sdp))
        if (s.name != "audio" && s.name != "video") std::abort();
    (void)AsmRuleMatches(sdp, 28000);
    (void)RealChallengeResponse(sdp);
    return 0;
}
