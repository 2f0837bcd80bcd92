// THTTPClient: plain HTTP connections kept open between transfers. A reply whose end is known
// from its framing leaves its connection to the next request for the same server; anything
// unusual about the reply or the idle connection closes it instead.
#include <errno.h>
#include <sys/socket.h>

#include <charconv>
#include <string_view>
#include <system_error>

#include "foundation/strsearch.h"
#include "net/http_client.h"
#include "net/http_client_internal.h"
#include "platform/socket.h"

namespace tw {

namespace {

// True when the idle socket has neither data nor an end waiting: the server said nothing
// since the last reply. Bytes or a close from a server that was not asked mean the
// connection cannot carry another request.
bool IdleSocketQuiet(int socket) {
    char c = 0;
    long n = ::recv(socket, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

struct ConnectionTokens {
    bool close = false;
    bool keepAlive = false;
};

// The tokens of every Connection line of a reply header.
ConnectionTokens ReadConnectionTokens(std::string_view header) {
    ConnectionTokens out;
    std::size_t i = 0;
    while (i < header.size()) {
        std::size_t e = header.find('\n', i);
        if (e == std::string_view::npos) e = header.size();
        std::string_view line = header.substr(i, e - i);
        i = e + 1;
        constexpr std::string_view kName = "connection:";
        // The first letter and the colon rule out nearly every other line at once.
        if (line.size() < kName.size() || LowerAsciiChar(line[0]) != 'c' ||
            line[kName.size() - 1] != ':' ||
            !StartsWithLower(line.substr(0, kName.size()), kName)) {
            continue;
        }
        std::string value = LowerAscii(line.substr(kName.size()));
        std::size_t p = 0;
        while (p <= value.size()) {
            std::size_t c = value.find(',', p);
            if (c == std::string::npos) c = value.size();
            std::string_view token = std::string_view(value).substr(p, c - p);
            while (!token.empty() && (token.front() == ' ' || token.front() == '\t')) {
                token.remove_prefix(1);
            }
            while (!token.empty() && (token.back() == ' ' || token.back() == '\t' ||
                                      token.back() == '\r')) {
                token.remove_suffix(1);
            }
            if (token == "close") out.close = true;
            if (token == "keep-alive") out.keepAlive = true;
            p = c + 1;
        }
    }
    return out;
}

}  // namespace

namespace {

// "<host in lower case>:<port>".
std::string MakeConnectionKey(std::string_view host, int port) {
    std::string key(host.size() + 1, ':');
    for (std::size_t i = 0; i < host.size(); ++i) key[i] = LowerAsciiChar(host[i]);
    key += std::to_string(port);
    return key;
}

}  // namespace

bool THTTPClient::IsConnectionKey(std::string_view key, std::string_view host, int port) {
    if (key.size() <= host.size() || key[host.size()] != ':') return false;
    for (std::size_t i = 0; i < host.size(); ++i) {
        if (key[i] != LowerAsciiChar(host[i])) return false;
    }
    char digits[16];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, port);
    if (error != std::errc()) return false;
    return key.substr(host.size() + 1) == std::string_view(digits, std::size_t(end - digits));
}

std::string THTTPClient::ConnectionKey() const { return MakeConnectionKey(Host(), Port()); }

std::string THTTPClient::ConnectionKeyOf(std::string_view url) {
    // Read as SetURL reads it: the scheme, then the authority up to the path, the query or
    // the fragment, without the user information; the port after the host (an IPv6 literal
    // keeps its brackets). A URL SetURL would refuse may give a key no connection has.
    constexpr std::string_view kScheme = "http://";
    while (!url.empty() && static_cast<unsigned char>(url.front()) <= ' ') url.remove_prefix(1);
    while (!url.empty() && static_cast<unsigned char>(url.back()) <= ' ') url.remove_suffix(1);
    if (url.size() < kScheme.size() || !StartsWithLower(url.substr(0, kScheme.size()), kScheme)) {
        return {};
    }
    std::string_view authority = url.substr(kScheme.size());
    for (std::size_t i = 0; i < authority.size(); ++i) {
        if (authority[i] == '/' || authority[i] == '?' || authority[i] == '#') {
            authority = authority.substr(0, i);
            break;
        }
    }
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority, port;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return {};
        host = authority.substr(0, close + 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return {};
            port = authority.substr(close + 2);
        }
    } else if (std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return {};
    if (port.empty()) port = "80";
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) {
        return {};
    }
    int number = 0;
    for (char c : port) number = number * 10 + (c - '0');
    if (number == 0 || number > 65535) return {};
    return MakeConnectionKey(host, number);
}

bool THTTPClient::ConnectionFitForKeep() const {
    if (Protocol() != PROTO_HTTP || ProxyKind != PROXY_NONE || tunnel_ || mms_ || socket_ < 0) {
        return false;
    }
    if (Settings().HttpVersion != "1.1" || Settings().GracefulShutdown) return false;
    if (!headerReceived_ || resuming_ || !output_.empty() || paused_ || heldNotification_) {
        return false;
    }
    std::string_view header = header_;
    if (header.size() < 8) return false;
    const std::string_view version = header.substr(0, 8);
    const ConnectionTokens tokens = ReadConnectionTokens(header);
    if (tokens.close) return false;
    if (StartsWithLower(version, "http/1.1")) return true;
    return StartsWithLower(version, "http/1.0") && tokens.keepAlive;
}

bool THTTPClient::EmptyReplyKeepsConnection(std::size_t following) const {
    if (!ConnectionFitForKeep()) return false;
    if (noBody_) return following == 0;
    return framing_.kind == HttpFraming::Kind::Length && framing_.length >= 0 &&
           static_cast<std::uint64_t>(framing_.length) == following;
}

bool THTTPClient::ReplyKeepsConnection() const {
    if (!ConnectionFitForKeep() || remaining_ != 0) return false;
    // The end of the body has to be known from its framing, with nothing after it.
    if (framing_.kind == HttpFraming::Kind::Chunked) {
        if (!decoder_ || decoder_->State() != HttpBodyDecoder::Result::End || bodySurplus_) {
            return false;
        }
    } else if (framing_.kind == HttpFraming::Kind::Length) {
        if (decoder_ || decoderPending_ || framing_.length <= 0) return false;
    } else {
        return false;
    }
    return true;
}

void THTTPClient::KeepConnection() {
    CloseKeptConnection();
    keptSocket_ = socket_;
    socket_ = -1;
    connected_ = false;
    keptKey_ = ConnectionKey();
    keptIp_ = connectedIp_;
    keptSince_ = ClientClockSeconds();
    keptQuietIn_ = lastReadEmptied_ ? CurrentClientMessage() : 0;
    if (!keepTimerSet_) {
        SetTimer(window_, kKeepTimer, KeepIdleMs > 0 ? KeepIdleMs : 1);
        keepTimerSet_ = true;
    }
    PoolStateChanged();
}

bool THTTPClient::ReuseKeptConnection() {
    if (keptSocket_ < 0) return false;
    // A request that may not be sent twice never goes on a connection that may be gone.
    if (Protocol() != PROTO_HTTP || ProxyKind != PROXY_NONE || !PostData.empty() || mms_ ||
        pnm_) {
        return false;
    }
    const int s = keptSocket_;
    // Kept in this same client message (or its after-message hook) by the read that emptied
    // its receive queue: a look now would only cover the moments since that read, as the look
    // itself leaves those until the request is sent. An end the server made meanwhile is met
    // as after any look: the request goes again on a new connection.
    const bool quietSinceKept = keptQuietIn_ != 0 && keptQuietIn_ == CurrentClientMessage();
    const bool fit =
        IsConnectionKey(keptKey_, Host(), Port()) && (quietSinceKept || IdleSocketQuiet(s));
    keptSocket_ = -1;
    keptKey_.clear();
    keptQuietIn_ = 0;
    // The keep timer goes on running for the connection's next idle time (KeepTimerFired).
    PoolStateChanged();
    if (!fit) {
        CloseSocket(s);
        return false;
    }
    CloseSockets();
    socket_ = s;
    // The connection kept its registration with this client's window while it waited.
    if (!ResumeSocketRead(socket_, window_, WM_CLIENT_SOCKET) &&
        !AsyncSelect(socket_, window_, WM_CLIENT_SOCKET, FD_READ | FD_WRITE | FD_CLOSE)) {
        CloseSockets();
        return false;
    }
    connectedIp_ = keptIp_;
    connectedAddress_ = keptIp_.family == AddressFamily::IPv4 ? keptIp_.ToIpv4() : 0;
    connected_ = true;
    phase_ = ConnectPhase::Idle;
    reusedAttempt_ = true;
    Life life = Watch();
    SendRequest();
    if (Gone(life)) return true;
    ArmTimer(0);
    return true;
}

void THTTPClient::CheckKeptConnection() {
    // A late notification from the last transfer leaves a quiet connection as it is.
    if (keptSocket_ >= 0 && !IdleSocketQuiet(keptSocket_)) CloseKeptConnection();
}

void THTTPClient::CloseKeptConnection() {
    if (keptSocket_ < 0) return;
    CloseSocket(keptSocket_);
    keptSocket_ = -1;
    keptKey_.clear();
    keptQuietIn_ = 0;
    KillTimer(window_, kKeepTimer);
    keepTimerSet_ = false;
    PoolStateChanged();
}

void THTTPClient::KeepTimerFired() {
    keepTimerSet_ = false;
    const unsigned idleMs = KeepIdleMs > 0 ? KeepIdleMs : 1;
    if (keptSocket_ >= 0) {
        const double waitedMs = (ClientClockSeconds() - keptSince_) * 1000.0;
        if (waitedMs < idleMs) {
            // Set for an earlier idle time of the connection: the rest of this one.
            SetTimer(window_, kKeepTimer, static_cast<unsigned>(idleMs - waitedMs) + 1);
            keepTimerSet_ = true;
            return;
        }
    }
    // Idle long enough; a client keeps one connection at a time, of its protocol.
    CloseKeptConnection();
    EndKeptRtsp();
}

}  // namespace tw
