#include "net/rtsp_proxy.h"

#include <utility>

namespace tw::rtsp {

namespace {

constexpr std::size_t kSocks4Reply = 8;
constexpr unsigned char kSocks4Granted = 90;
constexpr int kStatusUnauthorized = 407;
constexpr int kStatusGateway = 500;

// Whether `s` begins with "HTTP/" (in any case) as far as it goes.
bool StartsWithHttp(std::string_view s) {
    for (std::size_t i = 0; i < 5 && i < s.size(); ++i) {
        const char c = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
        if (c != "http/"[i]) return false;
    }
    return true;
}

// The status of an answer's first line ("HTTP/1.x NNN ..."); 0 when it has none.
int AnswerStatus(std::string_view answer) {
    const std::size_t space = answer.find(' ');
    if (space == std::string_view::npos || space + 4 > answer.size()) return 0;
    int status = 0;
    for (std::size_t i = space + 1; i < space + 4; ++i) {
        if (answer[i] < '0' || answer[i] > '9') return 0;
        status = status * 10 + (answer[i] - '0');
    }
    return status;
}

}  // namespace

ProxyHandshake::ProxyHandshake(ProxyWay way, bool withUser, std::string auth, std::string connect)
    : stage_(way == ProxyWay::Socks4   ? Stage::Socks4Reply
             : way == ProxyWay::Socks5 ? Stage::Socks5Method
                                       : Stage::HttpAnswer),
      withUser_(withUser),
      auth_(std::move(auth)),
      connect_(std::move(connect)) {}

ProxyResult ProxyHandshake::Refuse(int status, std::string answer) {
    stage_ = Stage::Refused;
    buffer_.clear();
    ProxyResult r;
    r.step = ProxyStep::Refused;
    r.status = status;
    r.answer = std::move(answer);
    return r;
}

ProxyResult ProxyHandshake::OpenWith(std::size_t used) {
    stage_ = Stage::Open;
    ProxyResult r;
    r.step = ProxyStep::Open;
    r.bytes = buffer_.substr(used);
    buffer_.clear();
    return r;
}

ProxyResult ProxyHandshake::Feed(std::string_view bytes) {
    if (stage_ == Stage::Open || stage_ == Stage::Refused) return {};
    // Every stage but the HTTP answer needs a few bytes only; the HTTP answer has its limit.
    if (buffer_.size() + bytes.size() > kMaxProxyAnswer + 4) {
        return Refuse(kStatusGateway, buffer_.substr(0, kMaxProxyAnswer));
    }
    buffer_.append(bytes);
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(buffer_[i]); };
    switch (stage_) {
        case Stage::Socks4Reply:
            if (buffer_.size() < kSocks4Reply) return {};
            if (b(1) != kSocks4Granted) return Refuse(kStatusGateway);
            return OpenWith(kSocks4Reply);
        case Stage::Socks5Method: {
            if (buffer_.size() < 2) return {};
            const bool authAsked = b(0) == 5 && b(1) == 2;
            if (!(b(0) == 5 && b(1) == 0) && !(withUser_ && authAsked)) {
                return Refuse(kStatusUnauthorized);
            }
            buffer_.erase(0, 2);
            ProxyResult r;
            r.step = ProxyStep::Send;
            if (authAsked) {
                stage_ = Stage::Socks5Auth;
                r.bytes = auth_;
            } else {
                stage_ = Stage::Socks5Connect;
                r.bytes = connect_;
            }
            return r;
        }
        case Stage::Socks5Auth: {
            if (buffer_.size() < 2) return {};
            if (b(0) != 1 || b(1) != 0) return Refuse(kStatusUnauthorized);
            buffer_.erase(0, 2);
            stage_ = Stage::Socks5Connect;
            ProxyResult r;
            r.step = ProxyStep::Send;
            r.bytes = connect_;
            return r;
        }
        case Stage::Socks5Connect: {
            if (buffer_.size() < 2) return {};
            if (b(0) != 5 || b(1) != 0) return Refuse(kStatusGateway);
            // The reply carries the bound address: 4 bytes of IPv4, a name, or 16 of IPv6.
            if (buffer_.size() < 5) return {};
            std::size_t need = 0;
            switch (b(3)) {
                case 1:
                    need = 10;
                    break;
                case 3:
                    need = 7u + b(4);
                    break;
                case 4:
                    need = 22;
                    break;
                default:
                    return Refuse(kStatusGateway);
            }
            if (buffer_.size() < need) return {};
            return OpenWith(need);
        }
        case Stage::HttpAnswer: {
            // An answer that is not HTTP is judged at once; else it is read to its blank line.
            if (!StartsWithHttp(buffer_)) {
                return Refuse(kStatusGateway, buffer_.substr(0, kMaxProxyAnswer));
            }
            const std::size_t end = buffer_.find("\r\n\r\n");
            if (end == std::string::npos) {
                if (buffer_.size() > kMaxProxyAnswer) {
                    return Refuse(kStatusGateway, buffer_.substr(0, kMaxProxyAnswer));
                }
                return {};
            }
            const int status = AnswerStatus(std::string_view(buffer_).substr(0, end));
            if (status != 200) {
                return Refuse(status == kStatusUnauthorized ? kStatusUnauthorized : kStatusGateway,
                              buffer_.substr(0, end + 4));
            }
            return OpenWith(end + 4);
        }
        case Stage::Open:
        case Stage::Refused:
            break;
    }
    return {};
}

}  // namespace tw::rtsp
