// The proxy handshake of RTSP connections: every answer read whole however it is split, the
// requests it asks to send, the server's first bytes kept, and refusals with their status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/rtsp_proxy.h"

namespace {

using tw::rtsp::ProxyHandshake;
using tw::rtsp::ProxyResult;
using tw::rtsp::ProxyStep;
using tw::rtsp::ProxyWay;

// The SOCKS5 user and password message: a version byte, then each part behind its own length byte,
// 1 + 1 + 4 + 1 + 6 = 13 bytes.
const std::string kAuth = std::string("\x01\x04tarn\x06s3cret", 13);
// The SOCKS5 connect request for an IPv4 address, with port 0x022a = 554 high byte first. The
// length is given because the zero byte at index 2 would otherwise end the literal.
const std::string kConnect = std::string("\x05\x01\x00\x01\x7f\x00\x00\x01\x02\x2a", 10);

// What one run produced, in a form that can be compared between splits. `end` stays NeedMore when
// the handshake never finished, and `status` stays 0 unless an end result sets it.
struct Outcome {
    std::string sent;   // what the handshake asked to send, in order
    ProxyStep end = ProxyStep::NeedMore;
    std::string early;  // the server's bytes after the answer
    int status = 0;
};

// Feeds `answer` cut at `cut` (and at `cut2`), following every Send as the client does.
Outcome RunHandshake(ProxyWay way, bool withUser, const std::string& answer, std::size_t cut,
            std::size_t cut2) {
    ProxyHandshake h(way, withUser, kAuth, kConnect);
    Outcome o;
    // Needs cut <= cut2 <= answer.size(): a larger cut makes substr throw. Equal cuts give empty
    // pieces, so the handshake is also fed nothing in the middle of an answer.
    const std::vector<std::string> pieces = {answer.substr(0, cut), answer.substr(cut, cut2 - cut),
                                             answer.substr(cut2)};
    for (const std::string& piece : pieces) {
        if (h.Open()) {
            // Later reads go to the session.
            o.early += piece;
            continue;
        }
        ProxyResult r = h.Feed(piece);
        // One piece can hold several answers, such as the method choice and the connect reply.
        // Feeding nothing after each Send lets the handshake go on with bytes it already holds;
        // without it they would wait for the next piece.
        while (r.step == ProxyStep::Send) {
            o.sent += r.bytes;
            r = h.Feed({});
        }
        if (r.step == ProxyStep::Open || r.step == ProxyStep::Refused) {
            // A refused handshake still gets the remaining pieces, so this catches one that
            // reports its end again for them.
            if (o.end != ProxyStep::NeedMore) ADD_FAILURE() << "ended twice";
            o.end = r.step;
            o.early += r.bytes;
            o.status = r.status;
        }
    }
    return o;
}

// Each case fixes the whole outcome for one proxy answer. Status 407 stands for a proxy that wants
// or rejects credentials, 500 for the other refusals, and 0 for an open connection.
TEST(RtspProxyHandshake, SameOutcomeAtEverySplitPoint) {
    // Follows the proxy's answer in the same stream. It must come out in `early` complete, with no
    // byte lost to the handshake and no byte of the answer in front.
    const std::string server = "RTSP/1.0 200 OK\r\n";
    // A SOCKS5 success reply with an IPv4 bound address and port 0x1f90 = 8080. The cases with a
    // name or an IPv6 address have other lengths, so the reply's end has to be worked out from its
    // address kind.
    const std::string socks5Ok = std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x1f\x90", 10);
    struct Case {
        const char* name;
        ProxyWay way;
        bool withUser;
        std::string answer;
        std::string sent;
        ProxyStep end;
        std::string early;
        int status;
    } cases[] = {
        {"socks4 granted", ProxyWay::Socks4, false, std::string("\x00\x5a\x00\x00\x00\x00\x00\x00", 8) + server,
         "", ProxyStep::Open, server, 0},
        {"socks4 rejected", ProxyWay::Socks4, false, std::string("\x00\x5b\x00\x00\x00\x00\x00\x00", 8),
         "", ProxyStep::Refused, "", 500},
        {"socks5 without a user", ProxyWay::Socks5, false, std::string("\x05\x00", 2) + socks5Ok + server,
         kConnect, ProxyStep::Open, server, 0},
        {"socks5 with a user", ProxyWay::Socks5, true,
         std::string("\x05\x02\x01\x00", 4) + socks5Ok, kAuth + kConnect, ProxyStep::Open, "", 0},
        {"socks5 name in the bound address", ProxyWay::Socks5, false,
         std::string("\x05\x00\x05\x00\x00\x03\x03" "abc\x1f\x90", 12) + server, kConnect,
         ProxyStep::Open, server, 0},
        {"socks5 IPv6 bound address", ProxyWay::Socks5, false,
         std::string("\x05\x00\x05\x00\x00\x04", 6) + std::string(18, '\x01') + server, kConnect,
         ProxyStep::Open, server, 0},
        {"socks5 asks a password it was not given", ProxyWay::Socks5, false,
         std::string("\x05\x02", 2), "", ProxyStep::Refused, "", 407},
        {"socks5 credentials refused", ProxyWay::Socks5, true, std::string("\x05\x02\x01\x01", 4),
         kAuth, ProxyStep::Refused, "", 407},
        {"socks5 server unreachable", ProxyWay::Socks5, false,
         std::string("\x05\x00\x05\x04\x00\x01", 6), kConnect, ProxyStep::Refused, "", 500},
        {"socks5 unknown address kind", ProxyWay::Socks5, false,
         std::string("\x05\x00\x05\x00\x00\x09\x00", 7), kConnect, ProxyStep::Refused, "", 500},
        {"connect 200", ProxyWay::Connect, false,
         "HTTP/1.1 200 Connection established\r\nProxy-agent: x\r\n\r\n" + server, "",
         ProxyStep::Open, server, 0},
        {"connect 407", ProxyWay::Connect, false,
         "HTTP/1.0 407 Proxy Authentication Required\r\n\r\n", "", ProxyStep::Refused, "", 407},
        {"connect 403", ProxyWay::Connect, false, "HTTP/1.0 403 Forbidden\r\n\r\n", "",
         ProxyStep::Refused, "", 500},
        {"connect answered by something else", ProxyWay::Connect, false, "RTSP/1.0 200 OK\r\n\r\n",
         "", ProxyStep::Refused, "", 500},
        {"connect status line without a number", ProxyWay::Connect, false, "HTTP/1.0 2x0\r\n\r\n",
         "", ProxyStep::Refused, "", 500},
    };
    for (const Case& c : cases) {
        // Tries all ordered pairs of cuts, both ends included. An answer of n bytes gives (n +
        // 1)(n + 2) / 2 runs, so 4 bytes give 15.
        for (std::size_t cut = 0; cut <= c.answer.size(); ++cut) {
            for (std::size_t cut2 = cut; cut2 <= c.answer.size(); ++cut2) {
                SCOPED_TRACE(std::string(c.name) + " cut " + std::to_string(cut) + "/" +
                             std::to_string(cut2));
                const Outcome o = RunHandshake(c.way, c.withUser, c.answer, cut, cut2);
                // ASSERT and not EXPECT, so a broken case stops at its first bad split instead of
                // reporting thousands of them.
                ASSERT_EQ(o.end, c.end);
                ASSERT_EQ(o.sent, c.sent);
                ASSERT_EQ(o.early, c.early);
                ASSERT_EQ(o.status, c.status);
            }
        }
    }
}

TEST(RtspProxyHandshake, AnswersAreBounded) {
    // An HTTP answer that never ends its header is refused at its limit.
    ProxyHandshake h(ProxyWay::Connect, false, "", "");
    ProxyResult r = h.Feed("HTTP/1.0 200 OK\r\n");
    // 10 + 100 + 2 = 112 bytes, a complete header line but never the empty line that would end the
    // header.
    const std::string line = "X-Filler: " + std::string(100, 'x') + "\r\n";
    std::size_t fed = 0;
    // The second condition ends the loop even if the handshake never refuses, so a missing limit
    // shows up as a failure and not as a hang.
    while (r.step == ProxyStep::NeedMore && fed < 10 * tw::rtsp::kMaxProxyAnswer) {
        r = h.Feed(line);
        fed += line.size();
    }
    EXPECT_EQ(r.step, ProxyStep::Refused);
    // The refusal may come with the line that crosses the limit, hence one line of slack. `fed`
    // leaves out the status line, which only makes the real total larger.
    EXPECT_LE(fed, tw::rtsp::kMaxProxyAnswer + line.size());
    EXPECT_LE(r.answer.size(), tw::rtsp::kMaxProxyAnswer);
    // Nothing more is taken afterwards.
    EXPECT_EQ(h.Feed("HTTP/1.0 200 OK\r\n\r\n").step, ProxyStep::NeedMore);
    EXPECT_FALSE(h.Open());
}

}  // namespace
