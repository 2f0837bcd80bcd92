// A whole RTSP session on arbitrary server bytes, without sockets: the first bytes answer the
// opening request as a Windows Media or a RealNetworks server, the rest is cut into pieces at
// the input's own split points. The session ends at most once, says nothing after its end,
// and every request it sends is one complete request text.
//
// Input: byte 0 the options (bit 0 a Windows Media server, bit 1 a user name), byte 1 the
// piece size (0: cut at every "\x00\xff"), then the server's bytes after the opening reply.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "net/rtsp_session.h"

namespace {

struct Host : tw::rtsp::SessionHost {
    int ends = 0;
    bool SendRequest(const std::string& t) override {
        if (ends) std::abort();
        if (t.size() < 4 || t.compare(t.size() - 4, 4, "\r\n\r\n") != 0) std::abort();
        return true;
    }
    bool LogMessage(const std::string&) override { return !ends || (std::abort(), false); }
    bool Progress(const std::string&) override { return !ends || (std::abort(), false); }
    bool Header(const std::string&, int) override { return !ends || (std::abort(), false); }
    bool Deliver(std::string_view b) override {
        if (ends || b.data() == nullptr) std::abort();
        return true;
    }
    bool Rewrite(std::string_view) override { return true; }
    std::string Cookie() override { return {}; }
    Existing ReadExisting(std::size_t) override { return Existing::None; }
    double Now() override { return now += 7; }
    void End(const tw::rtsp::SessionEnd&) override { ++ends; }
    double now = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 2 || Size > 256 * 1024) return 0;
    const unsigned options = Data[0], step = Data[1];
    const std::string bytes(reinterpret_cast<const char*>(Data) + 2, Size - 2);
    Host host;
    tw::rtsp::SessionConfig cfg;
    cfg.url = "rtsp://h:554/a.rm?start=1&end=2";
    cfg.host = "h";
    cfg.path = "/a.rm?start=1&end=2";
    if (options & 2) {
        cfg.user = "u";
        cfg.password = "p";
    }
    tw::rtsp::Session s(host, cfg, std::make_shared<tw::rtsp::StreamRecord>());
    (void)s.OpeningRequest();
    s.Receive(options & 1 ? "RTSP/1.0 200 OK\r\nServer: WMServer/9\r\n\r\n"
                          : "RTSP/1.0 200 OK\r\nRealChallenge1: 0123456789abcdef0123456789abcdef\r\n\r\n");
    std::vector<std::string> pieces;
    if (step == 0) {
        std::size_t from = 0;
        for (std::size_t cut; (cut = bytes.find(std::string("\x00\xff", 2), from)) != std::string::npos; from = cut + 2)
            pieces.push_back(bytes.substr(from, cut - from));
        pieces.push_back(bytes.substr(from));
    } else {
        for (std::size_t i = 0; i < bytes.size(); i += step) pieces.push_back(bytes.substr(i, step));
    }
    for (const std::string& p : pieces) s.Receive(p);
    s.ServerClosed();
    if (host.ends != 1) std::abort();
    return 0;
}
