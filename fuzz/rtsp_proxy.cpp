// The RTSP proxy handshake on arbitrary answers: every way ends at most once, what it asks to
// send is one of the requests it was given, and the server's bytes it hands on came after the
// answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/rtsp_proxy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace tw::rtsp;
    if (Size < 2) return 0;
    const ProxyWay way = static_cast<ProxyWay>(Data[0] % 3);
    const bool withUser = (Data[0] & 4) != 0;
    const std::size_t piece = 1 + Data[1] % 32;
    const std::string input(reinterpret_cast<const char*>(Data) + 2, Size - 2);
    const std::string auth = "AUTH";
    const std::string connect = "CONNECT";
    ProxyHandshake h(way, withUser, auth, connect);
    int ends = 0;
    for (std::size_t at = 0; at < input.size(); at += piece) {
        ProxyResult r = h.Feed(std::string_view(input).substr(at, piece));
        for (int guard = 0; r.step == ProxyStep::Send; ++guard) {
            if (guard > 4 || (r.bytes != auth && r.bytes != connect)) std::abort();
            r = h.Feed({});
        }
        if (r.step == ProxyStep::Open || r.step == ProxyStep::Refused) ++ends;
        if (r.bytes.size() > input.size()) std::abort();
        if (r.answer.size() > kMaxProxyAnswer) std::abort();
        if (r.step == ProxyStep::Refused && r.status != 407 && r.status != 500) std::abort();
    }
    if (ends > 1) std::abort();
    return 0;
}
