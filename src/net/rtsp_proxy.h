// The opening of an RTSP connection through a SOCKS 4, SOCKS 5 or HTTP CONNECT proxy: the
// proxy's answers read as they arrive, in any pieces, until the tunnel to the server is open or
// the proxy refused it. No sockets here: the caller sends what the handshake asks for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tw::rtsp {

// The longest answer header an HTTP proxy may send to a CONNECT.
inline constexpr std::size_t kMaxProxyAnswer = 16384;

enum class ProxyWay : std::uint8_t { Socks4, Socks5, Connect };

enum class ProxyStep : std::uint8_t {
    NeedMore,  // the answer is not whole yet
    Send,      // `bytes` go to the proxy; more of the answer may follow
    Open,      // the tunnel is open; `bytes` are the server's, sent after the proxy's answer
    Refused,   // the proxy refused: `status` and `answer` say how
};

struct ProxyResult {
    ProxyStep step = ProxyStep::NeedMore;
    std::string bytes;
    int status = 0;      // 407 for refused credentials, 500 otherwise
    std::string answer;  // an HTTP proxy's refusal, for the log
};

class ProxyHandshake {
public:
    // `auth` (SOCKS 5 with a user: the user/password request) and `connect` (SOCKS 5: the
    // connect request) are sent when the proxy asks for them.
    ProxyHandshake(ProxyWay way, bool withUser, std::string auth, std::string connect);

    // Takes the next bytes from the proxy (none: look again at what is buffered). After a
    // Send, call again with no bytes until the result is NeedMore, Open or Refused.
    ProxyResult Feed(std::string_view bytes);
    bool Open() const { return stage_ == Stage::Open; }

private:
    enum class Stage : std::uint8_t {
        Socks4Reply,
        Socks5Method,
        Socks5Auth,
        Socks5Connect,
        HttpAnswer,
        Open,
        Refused,
    };
    ProxyResult Refuse(int status, std::string answer = {});
    ProxyResult OpenWith(std::size_t used);

    Stage stage_;
    bool withUser_;
    std::string auth_;
    std::string connect_;
    std::string buffer_;
};

}  // namespace tw::rtsp
