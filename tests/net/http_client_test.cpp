// The client against a scripted raw peer on loopback: well-formed and malformed replies, the
// end codes, retries with resume, time-outs, the start delay, pausing and the callback
// contract.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "foundation/encodings.h"
#include "foundation/program_options.h"
#include "net/dns.h"
#include "net/support/servers.h"
#include "net/support/transfer.h"

namespace {

using twtest::PeerConnection;
using twtest::RecordingTransfer;
using twtest::ScriptedPeer;

// Names under ".invalid" are answered "not found" at once, whatever the machine's resolver
// does; other names go to the system resolver.
class OfflineResolver {
public:
    OfflineResolver() {
        tw::dns_testing::SetResolver([](const std::string& host) {
            if (host.size() >= 8 && host.compare(host.size() - 8, 8, ".invalid") == 0) {
                return tw::kNoAddress;
            }
            return tw::ResolveHostBlocking(host);
        });
    }
    ~OfflineResolver() { tw::dns_testing::SetResolver({}); }
};

std::string Url(const ScriptedPeer& peer, const std::string& path = "/f") {
    return "http://127.0.0.1:" + std::to_string(peer.Port()) + path;
}

std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return s;
}

// A peer that answers every request with the same bytes and closes.
ScriptedPeer Replying(std::string reply) {
    return ScriptedPeer([reply](PeerConnection& c, int) {
        if (c.ReadRequest().empty()) return;
        c.Send(reply);
    });
}

TEST(HttpClientReply, WellFormedReplies) {
    struct Case {
        const char* name;
        std::string reply;
        std::string body;
        int status;
        tw::TDoneCode done;
    } cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "hello", 200,
         tw::TDoneCode::Complete},
        {"close-delimited", "HTTP/1.0 200 OK\r\n\r\nuntil close", "until close", 200,
         tw::TDoneCode::Closed},
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: "
         "chunked\r\n\r\n4\r\nabcd\r\n5\r\nefghi\r\n0\r\n\r\n",
         "abcdefghi", 200, tw::TDoneCode::Complete},
        {"chunked-but-html", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n<html>",
         "<html>", 200, tw::TDoneCode::Closed},
        {"lf only", "HTTP/1.0 200 OK\nContent-Length: 2\n\nok", "ok", 200, tw::TDoneCode::Complete},
        {"status line", "HTTP/1.1 404 Not Found\r\nStatus: 200\r\nContent-Length: 2\r\n\r\nok",
         "ok", 200, tw::TDoneCode::Complete},
        {"not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope", "", 404,
         tw::TDoneCode::Complete},
        {"empty", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "", 200, tw::TDoneCode::Complete},
    };
    for (auto& c : cases) {
        ScriptedPeer peer = Replying(c.reply);
        RecordingTransfer t;
        ASSERT_TRUE(t.Fetch(Url(peer))) << c.name;
        EXPECT_EQ(t.data, c.body) << c.name;
        EXPECT_EQ(t.client.Status(), c.status) << c.name;
        EXPECT_EQ(t.Done(), c.done) << c.name << "\n" << t.AllLog();
        EXPECT_EQ(t.doneCodes.size(), 1u) << c.name;
        EXPECT_FALSE(t.client.IsBusy()) << c.name;
    }
}

TEST(HttpClientReply, HeaderAndBodyInPieces) {
    std::string body = Pattern(3000);
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 3000\r\n\r\n" + body;
    ScriptedPeer peer([&](PeerConnection& c, int) {
        if (c.ReadRequest().empty()) return;
        c.SendSlowly(reply, 17, 1);
        c.WaitForClose();
    });
    RecordingTransfer t;
    ASSERT_TRUE(t.Fetch(Url(peer)));
    EXPECT_EQ(t.data, body);
    EXPECT_EQ(t.Done(), tw::TDoneCode::Complete);
    EXPECT_EQ(t.client.GetPosition(), 3000);
    EXPECT_TRUE(t.client.IsComplete());
    EXPECT_TRUE(t.Logged("Download complete.", tw::LOG_END));
    EXPECT_TRUE(t.Logged("% of 3000 bytes of", tw::LOG_PROGRESS));

    // The chunked coding survives any cut of its framing.
    std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    std::string expect;
    for (int i = 1; i < 40; ++i) {
        std::string part = Pattern(static_cast<std::size_t>(i * 13));
        char size[16];
        std::snprintf(size, sizeof size, "%x", static_cast<unsigned>(part.size()));
        chunked += std::string(size) + "\r\n" + part + "\r\n";
        expect += part;
    }
    chunked += "0\r\n\r\n";
    ScriptedPeer slow([&](PeerConnection& c, int) {
        if (c.ReadRequest().empty()) return;
        c.SendSlowly(chunked, 3, 0);
        c.WaitForClose();
    });
    RecordingTransfer u;
    u.client.InMemoryBody = true;
    ASSERT_TRUE(u.Fetch(Url(slow)));
    EXPECT_EQ(u.client.Body, expect);
    EXPECT_EQ(u.data, "");  // in-memory mode keeps the body from OnFirstData
    EXPECT_EQ(u.Done(), tw::TDoneCode::Complete);
}

TEST(HttpClientReply, MalformedRepliesEndWithTheRightCode) {
    struct Case {
        const char* name;
        std::string reply;
        bool keepOpen;  // the peer waits for the client instead of closing
        tw::TDoneCode done;
        const char* logged;
        // The failure kind where the engine's reason depends on it.
        tw::ClientFailure kind = tw::ClientFailure::None;
    } cases[] = {
        {"header without end", "HTTP/1.1 200 OK\r\n" + std::string(300000, 'x'), true,
         tw::TDoneCode::Failed, "The reply header is too long.", tw::ClientFailure::HeaderTooLarge},
        {"header cut by close", "HTTP/1.1 200 OK\r\nContent-Le", false, tw::TDoneCode::Closed, ""},
        {"longer than announced", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello world", true,
         tw::TDoneCode::Failed, "longer than announced"},
        {"chunk size without digits",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n", true,
         tw::TDoneCode::Failed, "Bad chunk size line."},
        {"chunk longer than its size",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcdef\r\n0\r\n\r\n", true,
         tw::TDoneCode::Failed, "Chunk longer than its size."},
        {"chunk size beyond reason",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1000000000000000000\r\n", true,
         tw::TDoneCode::Failed, "Chunk size too large."},
        {"chunk cut by close", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc",
         false, tw::TDoneCode::Closed, ""},
        {"not http", "Hello there\r\n\r\n", true, tw::TDoneCode::Failed, "no valid status line",
         tw::ClientFailure::ProtocolError},
        {"no status line, a body at once", "<html>raw</html>", false, tw::TDoneCode::Failed,
         "no valid status line"},
        {"endless interim replies",
         [] {
             std::string s;
             for (int i = 0; i < 40; ++i) s += "HTTP/1.1 100 Continue\r\n\r\n";
             return s;
         }(),
         true, tw::TDoneCode::Failed, "too many interim replies"},
    };
    for (auto& c : cases) {
        ScriptedPeer peer([&](PeerConnection& conn, int) {
            if (conn.ReadRequest().empty()) return;
            conn.Send(c.reply);
            if (c.keepOpen) conn.WaitForClose(5000);
        });
        RecordingTransfer t;
        t.client.TimeOut = 10000;
        // One try each: a cut body would otherwise be continued (cut_replies_test).
        t.client.ResumeAllowed = false;
        ASSERT_TRUE(t.Fetch(Url(peer))) << c.name;
        EXPECT_EQ(t.Done(), c.done) << c.name << "\n" << t.AllLog();
        EXPECT_EQ(t.doneCodes.size(), 1u) << c.name;
        EXPECT_FALSE(t.client.IsComplete()) << c.name;
        if (*c.logged) {
            EXPECT_TRUE(t.Logged(c.logged, tw::LOG_END)) << c.name << "\n" << t.AllLog();
        }
        if (c.kind != tw::ClientFailure::None)
            EXPECT_EQ(t.client.FailureReason(), c.kind) << c.name;
    }
    // The announced bytes of a reply that runs over arrive, and not one more.
    ScriptedPeer over = Replying("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello world");
    RecordingTransfer t;
    ASSERT_TRUE(t.Fetch(Url(over)));
    EXPECT_EQ(t.data, "hello");
}

TEST(HttpClientRetry, ClosedMidBodyResumesWithRange) {
    twtest::SettingsScope settings;
    tw::ClientSettings().ConnectionRetries = 3;
    std::string body = Pattern(10000);
    ScriptedPeer peer([&](PeerConnection& c, int index) {
        std::string req = c.ReadRequest();
        if (req.empty()) return;
        if (index == 0) {
            c.Send("HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n" + body.substr(0, 5000));
            return;  // closed in the middle of the body
        }
        c.Send(
            "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 5000-9999/10000\r\n"
            "Content-Length: 5000\r\n\r\n" +
            body.substr(5000));
        c.WaitForClose();
    });
    RecordingTransfer t;
    ASSERT_TRUE(t.Fetch(Url(peer)));
    EXPECT_EQ(t.Done(), tw::TDoneCode::Complete) << t.AllLog();
    EXPECT_EQ(t.data, body);
    EXPECT_EQ(t.doneCodes.size(), 1u);
    EXPECT_EQ(t.headers, 1);  // the first header only; the resumed one is kept apart
    EXPECT_EQ(t.client.Status(), 200);
    EXPECT_NE(t.client.ResumedHeader().find("206"), std::string::npos);
    auto requests = peer.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].find("Range:"), std::string::npos);
    EXPECT_NE(requests[1].find("Range: bytes=5000-\r\n"), std::string::npos);
}

TEST(HttpClientRetry, ResumeRefusedOrRetriesUsedUp) {
    twtest::SettingsScope settings;
    // Every close without the whole body uses one up; the last one ends the transfer.
    tw::ClientSettings().ConnectionRetries = 3;
    // A server that answers the resumed request with 200 sends the whole file again: the
    // owner is told by a second header and gets every byte from the first one.
    ScriptedPeer refusing([&](PeerConnection& c, int index) {
        if (c.ReadRequest().empty()) return;
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + Pattern(index == 0 ? 50 : 100));
        if (index > 0) c.WaitForClose();
    });
    RecordingTransfer t;
    ASSERT_TRUE(t.Fetch(Url(refusing)));
    EXPECT_EQ(t.Done(), tw::TDoneCode::Complete) << t.AllLog();
    EXPECT_EQ(t.headers, 2);
    EXPECT_EQ(t.data, Pattern(100));
    EXPECT_EQ(refusing.Connections(), 2);
    // One that always breaks off and never resumes: after the restarts "Reget is not
    // supported." and nothing reported as complete.
    ScriptedPeer never([&](PeerConnection& c, int) {
        if (c.ReadRequest().empty()) return;
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + Pattern(50));
    });
    RecordingTransfer w;
    ASSERT_TRUE(w.Fetch(Url(never)));
    EXPECT_NE(w.Done(), tw::TDoneCode::Complete) << w.AllLog();
    EXPECT_FALSE(w.client.IsComplete());
    EXPECT_TRUE(w.Logged("Reget is not supported.", tw::LOG_END)) << w.AllLog();

    // A server that breaks off every time without progress: the retries run out, each after
    // a longer pause, and the transfer ends with code 1.
    ScriptedPeer breaking([&](PeerConnection& c, int index) {
        if (c.ReadRequest().empty()) return;
        if (index == 0) {
            c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + Pattern(40));
        } else {
            c.Send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 40-99/100\r\n"
                   "Content-Length: 60\r\n\r\n");
        }
    });
    RecordingTransfer u;
    ASSERT_TRUE(u.Fetch(Url(breaking)));
    EXPECT_EQ(u.Done(), tw::TDoneCode::Closed) << u.AllLog();
    EXPECT_EQ(breaking.Connections(), 3);  // the first try and two retries
    EXPECT_TRUE(u.Logged("in 500 ms.", tw::LOG_STATUS)) << u.AllLog();
    EXPECT_TRUE(u.Logged("in 1000 ms.", tw::LOG_STATUS)) << u.AllLog();

    // Without the resume switch a broken body is not tried again.
    RecordingTransfer v;
    v.client.ResumeAllowed = false;
    ScriptedPeer once = Replying("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + Pattern(40));
    ASSERT_TRUE(v.Fetch(Url(once)));
    EXPECT_EQ(v.Done(), tw::TDoneCode::Closed);
    EXPECT_EQ(once.Connections(), 1);
}

TEST(HttpClientRetry, RetrySettingsAreBounded) {
    EXPECT_EQ(tw::EffectiveConnectionRetries(0), tw::kDefaultConnectionRetries);
    EXPECT_EQ(tw::EffectiveConnectionRetries(-5), tw::kDefaultConnectionRetries);
    EXPECT_EQ(tw::EffectiveConnectionRetries(1000000), tw::kMaxConnectionRetries);
    EXPECT_EQ(tw::EffectiveConnectionRetries(7), 7);
    EXPECT_EQ(tw::RetryBackoffMs(1), 500u);
    EXPECT_EQ(tw::RetryBackoffMs(2), 1000u);
    EXPECT_EQ(tw::RetryBackoffMs(3), 2000u);
    EXPECT_EQ(tw::RetryBackoffMs(50), 30000u);
}

TEST(HttpClientTimeout, StalledServers) {
    twtest::SettingsScope settings;
    tw::ClientSettings().ConnectionRetries = 1;
    struct Case {
        const char* name;
        std::string sent;
    } cases[] = {
        {"before the header", ""},
        {"inside the header", "HTTP/1.1 200 OK\r\n"},
        {"inside the body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc"},
    };
    for (auto& c : cases) {
        ScriptedPeer peer([&](PeerConnection& conn, int) {
            if (conn.ReadRequest().empty()) return;
            conn.Send(c.sent);
            conn.WaitForClose(5000);
        });
        RecordingTransfer t;
        t.client.TimeOut = 300;
        ASSERT_TRUE(t.Fetch(Url(peer))) << c.name;
        EXPECT_EQ(t.Done(), tw::TDoneCode::Timeout) << c.name << "\n" << t.AllLog();
        EXPECT_TRUE(t.Logged("Connection Timed out.", tw::LOG_END)) << c.name;
        EXPECT_EQ(t.doneCodes.size(), 1u);
    }
}

TEST(HttpClientConnect, RefusedAndUnknownHosts) {
    OfflineResolver resolver;
    RecordingTransfer t;
    int port = twtest::FreeLoopbackPort();
    ASSERT_TRUE(t.Fetch("http://127.0.0.1:" + std::to_string(port) + "/"));
    EXPECT_EQ(t.Done(), tw::TDoneCode::NoConnection);
    EXPECT_TRUE(t.Logged("Connection to host 127.0.0.1 failed: refused.", tw::LOG_STATUS))
        << t.AllLog();
    EXPECT_EQ(t.client.FailureReason(), tw::ClientFailure::ConnectFailedAtOnce);

    RecordingTransfer u;
    u.client.TimeOut = 15000;
    ASSERT_TRUE(u.Fetch("http://no-such-host.invalid/"));
    EXPECT_EQ(u.Done(), tw::TDoneCode::NoConnection) << u.AllLog();
    EXPECT_TRUE(u.Logged("Host no-such-host.invalid not found.", tw::LOG_END)) << u.AllLog();
    EXPECT_EQ(u.client.FailureReason(), tw::ClientFailure::HostNotFound);
}

TEST(HttpClientStart, StartsThatFailAndSchemesNotYetSpoken) {
    RecordingTransfer t;
    t.client.SetURL("http://127.0.0.1/");
    t.client.RangeStart = 100;
    t.client.RangeEnd = 50;
    EXPECT_FALSE(t.client.Start(false));
    EXPECT_FALSE(t.client.IsBusy());
    // A URL that names no server fails the start at once, also with a start delay.
    for (const char* url : {"http://127.0.0.1:0/", "http://:80/", "http://h:99999/"}) {
        RecordingTransfer u;
        u.client.StartDelay = 1000;
        u.client.SetURL(url);
        EXPECT_FALSE(u.client.Start(false)) << url;
        EXPECT_FALSE(u.client.IsBusy()) << url;
        EXPECT_TRUE(u.Logged("Bad URL: ", tw::LOG_END)) << url << "\n" << u.AllLog();
        twtest::RunEventsUntil([] { return false; }, 50);
        EXPECT_TRUE(u.doneCodes.empty()) << url;
    }
    for (const char* url : {"whois://whois.example/x"}) {
        RecordingTransfer u;
        u.client.SetURL(url);
        EXPECT_FALSE(u.client.Start(false)) << url;
        EXPECT_TRUE(u.Logged("not supported", tw::LOG_END)) << url;
        EXPECT_TRUE(u.doneCodes.empty());
    }
}

TEST(HttpClientStart, StartDelayCountsDown) {
    ScriptedPeer peer = Replying("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    RecordingTransfer t;
    bool delayDone = false;
    t.client.OnDelayDone = [&](tw::THTTPClient*, bool&, bool&) { delayDone = true; };
    t.client.StartDelay = 1500;
    auto begun = std::chrono::steady_clock::now();
    ASSERT_TRUE(t.Fetch(Url(peer)));
    EXPECT_GE(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(1400));
    EXPECT_TRUE(delayDone);
    EXPECT_EQ(t.data, "ok");
    std::vector<std::string> delays;
    for (const auto& l : t.log)
        if (l.code == tw::LOG_DELAY) delays.push_back(l.text);
    ASSERT_EQ(delays.size(), 2u) << t.AllLog();
    EXPECT_EQ(delays[0], "Delay 1 seconds before " + Url(peer) + ".");
    EXPECT_EQ(delays[1], "Delay 0 seconds before " + Url(peer) + ".");
}

TEST(HttpClientReply, LimitsAndNotModified) {
    struct Case {
        const char* name;
        std::string reply;
        std::function<void(tw::THTTPClient&)> setup;
        int status;
        tw::TDoneCode done;
        std::string body;
        const char* logged;
    } cases[] = {
        {"size limit", "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + Pattern(5000),
         [](tw::THTTPClient& c) { c.SizeLimitKb = 1; }, 200, tw::TDoneCode::SizeLimit, "",
         "File size limit exceed."},
        {"size limit unannounced", "HTTP/1.0 200 OK\r\n\r\n" + Pattern(5000),
         [](tw::THTTPClient& c) { c.SizeLimitKb = 1; }, 200, tw::TDoneCode::SizeLimit, "",
         "File size limit exceed."},
        {"known size", "HTTP/1.1 200 OK\r\nX-A: b\r\nContent-Length: 1000\r\n\r\n" + Pattern(1000),
         [](tw::THTTPClient& c) { c.KnownSize = 1000; }, 304, tw::TDoneCode::Complete, "",
         "Read Transaction complete. Status: 304 Not Modified."},
        {"same date",
         "HTTP/1.1 200 OK\r\nLast-Modified: Sat, 01 Jan 2000 00:00:00 GMT\r\nContent-Length: 3\r\n"
         "\r\nabc",
         [](tw::THTTPClient& c) { c.IfModifiedSince = "Sat, 01 Jan 2000 00:00:00 GMT"; }, 304,
         tw::TDoneCode::Complete, "", "Status: 304 Not Modified."},
        {"301 with body kept",
         "HTTP/1.1 301 Moved\r\nLocation: /x\r\nContent-Length: 4\r\n\r\nbody",
         [](tw::THTTPClient& c) { c.KeepErrorPages = true; }, 301, tw::TDoneCode::Complete, "",
         "Read Transaction complete. Status: 301 Object Moved."},
        {"404 body kept", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nbody",
         [](tw::THTTPClient& c) { c.KeepErrorPages = true; }, 404, tw::TDoneCode::Complete, "body",
         "Download complete. Status: 404 Not Found."},
    };
    for (auto& c : cases) {
        ScriptedPeer peer([&](PeerConnection& conn, int) {
            if (conn.ReadRequest().empty()) return;
            conn.Send(c.reply);
            conn.WaitForClose(5000);
        });
        RecordingTransfer t;
        c.setup(t.client);
        ASSERT_TRUE(t.Fetch(Url(peer))) << c.name;
        EXPECT_EQ(t.client.Status(), c.status) << c.name;
        EXPECT_EQ(t.Done(), c.done) << c.name << "\n" << t.AllLog();
        if (c.done != tw::TDoneCode::SizeLimit) {
            EXPECT_EQ(t.data, c.body) << c.name;
        }
        EXPECT_TRUE(t.Logged(c.logged, tw::LOG_END)) << c.name << "\n" << t.AllLog();
    }
    // The not-modified header keeps the other lines.
    ScriptedPeer peer = Replying("HTTP/1.1 200 OK\r\nX-A: b\r\nContent-Length: 1000\r\n\r\n");
    RecordingTransfer t;
    t.client.KnownSize = 1000;
    ASSERT_TRUE(t.Fetch(Url(peer)));
    EXPECT_EQ(t.client.HeaderText(),
              "HTTP/1.0 304 Not Modified\r\nX-A: b\r\nContent-Length: 1000\r\n\r\n");
    EXPECT_EQ(t.headers, 1);
}

TEST(HttpClientContract, OwnerEndsRestartsOrDeletesInsideCallbacks) {
    std::string body = Pattern(50000);
    auto serve = [&](PeerConnection& c, int) {
        if (c.ReadRequest().empty()) return;
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: 50000\r\n\r\n");
        c.SendSlowly(body, 4096, 2);
        c.WaitForClose(5000);
    };
    {
        // Fail inside OnFirstData: one OnDone with code 3, nothing more delivered.
        ScriptedPeer peer(serve);
        RecordingTransfer t;
        t.onData = [](tw::THTTPClient* c, bool& stop) {
            stop = true;
            c->Fail("enough");
        };
        ASSERT_TRUE(t.Fetch(Url(peer)));
        EXPECT_EQ(t.doneCodes, std::vector<tw::TDoneCode>{tw::TDoneCode::Failed});
        EXPECT_EQ(t.blocks, 1);
        EXPECT_TRUE(t.Logged("Aborted. enough", tw::LOG_END));
        twtest::RunEventsUntil([] { return false; }, 200);
        EXPECT_EQ(t.doneCodes.size(), 1u);
    }
    {
        // Restart inside OnHeader without setting Stop: the old transfer is left alone.
        ScriptedPeer peer(serve);
        RecordingTransfer t;
        int restarts = 0;
        t.onHeader = [&](tw::THTTPClient* c, bool&) {
            if (restarts++ == 0) c->Start(false);
        };
        ASSERT_TRUE(t.Fetch(Url(peer)));
        EXPECT_EQ(t.doneCodes, std::vector<tw::TDoneCode>{tw::TDoneCode::Complete});
        EXPECT_EQ(t.data, body);
        EXPECT_EQ(peer.Connections(), 2);
    }
    {
        // Delete inside OnFirstData and inside OnDone.
        ScriptedPeer peer(serve);
        auto* c = new tw::THTTPClient;
        int blocks = 0;
        c->OnFirstData = [&](tw::THTTPClient* self, const char*, bool&, std::int64_t) {
            ++blocks;
            delete self;
        };
        c->SetURL(Url(peer));
        ASSERT_TRUE(c->Start(false));
        ASSERT_TRUE(twtest::RunEventsUntil([&] { return blocks > 0; }));
        twtest::RunEventsUntil([] { return false; }, 200);
        EXPECT_EQ(blocks, 1);

        ScriptedPeer peer2(serve);
        bool done = false;
        auto* d = new tw::THTTPClient;
        d->OnDone = [&](tw::THTTPClient* self, tw::TDoneCode, std::intptr_t) {
            done = true;
            delete self;
        };
        d->SetURL(Url(peer2));
        ASSERT_TRUE(d->Start(false));
        ASSERT_TRUE(twtest::RunEventsUntil([&] { return done; }));
    }
}

TEST(HttpClientContract, PauseHoldsTheDataUntilResumed) {
    std::string body = Pattern(20000);
    ScriptedPeer peer([&](PeerConnection& c, int) {
        if (c.ReadRequest().empty()) return;
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: 20000\r\n\r\n" + body.substr(0, 100));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        c.Send(body.substr(100));
        c.WaitForClose(5000);
    });
    RecordingTransfer t;
    t.onData = [](tw::THTTPClient* c, bool&) { c->SetPaused(true); };
    t.client.SetURL(Url(peer));
    ASSERT_TRUE(t.client.Start(false));
    ASSERT_TRUE(twtest::RunEventsUntil([&] { return t.blocks > 0; }));
    t.onData = nullptr;
    std::size_t held = t.data.size();
    twtest::RunEventsUntil([] { return false; }, 400);
    EXPECT_EQ(t.data.size(), held);  // nothing read while paused
    EXPECT_TRUE(t.client.IsPaused());
    t.client.SetPaused(false);
    ASSERT_TRUE(t.Wait());
    EXPECT_EQ(t.data, body);
    EXPECT_EQ(t.Done(), tw::TDoneCode::Complete);
}

TEST(HttpClientLog, RequestsAndCredentialsInTheLog) {
    ScriptedPeer peer = Replying("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    RecordingTransfer t;
    t.client.Cookie = "session=secret-cookie";
    ASSERT_TRUE(t.Fetch("http://someone:pa55word@127.0.0.1:" + std::to_string(peer.Port()) + "/p"));
    auto requests = peer.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string credentials = tw::Base64Encode("someone:pa55word");
    EXPECT_NE(requests[0].find("Authorization: Basic " + credentials), std::string::npos);
    EXPECT_NE(requests[0].find("Cookie: session=secret-cookie"), std::string::npos);
    // The request is in the log line by line, without the secrets.
    EXPECT_TRUE(t.Logged("GET /p HTTP/1.1", tw::LOG_DIALOGUE));
    bool firstFlag = false;
    for (const auto& l : t.log) {
        EXPECT_EQ(l.text.find(credentials), std::string::npos) << l.text;
        EXPECT_EQ(l.text.find("pa55word"), std::string::npos) << l.text;
        EXPECT_EQ(l.text.find("secret-cookie"), std::string::npos) << l.text;
        if (l.text == "GET /p HTTP/1.1") firstFlag = l.flags == tw::LOGF_REQUEST;
    }
    EXPECT_TRUE(firstFlag);
    EXPECT_TRUE(t.Logged("Authorization: Basic ********", tw::LOG_DIALOGUE));
    EXPECT_TRUE(t.Logged("HTTP/1.1 200 OK", tw::LOG_DIALOGUE));
}

TEST(HttpClientRequestSent, PostAndRedirectToAnotherHost) {
    ScriptedPeer peer = Replying("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    std::unique_ptr<tw::THTTPClient> request(nullptr);
    bool done = false;
    std::optional<tw::TDoneCode> code;
    request.reset(tw::CreateHttpRequest(Url(peer, "/api"), "{\"a\":1}", "",
                                        [&](tw::THTTPClient*, tw::TDoneCode c, std::intptr_t) {
                                            done = true;
                                            code = c;
                                        }));
    ASSERT_TRUE(request);
    ASSERT_TRUE(twtest::RunEventsUntil([&] { return done; }));
    EXPECT_EQ(code, tw::TDoneCode::Complete);
    EXPECT_EQ(request->Body, "ok");
    auto requests = peer.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].rfind("POST /api HTTP/1.1\r\n", 0), 0u);
    EXPECT_NE(requests[0].find("Content-Type: application/json; charset=utf-8\r\n"),
              std::string::npos);
    EXPECT_NE(requests[0].find("\r\n\r\n{\"a\":1}"), std::string::npos);
    EXPECT_TRUE(request->PostData.empty());  // cleared when the transfer ends

    // Credentials of the first host do not follow the owner to another host.
    ScriptedPeer first = Replying("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    ScriptedPeer second = Replying("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    RecordingTransfer t;
    ASSERT_TRUE(t.Fetch("http://u:p@127.0.0.1:" + std::to_string(first.Port()) + "/"));
    t.doneCodes.clear();
    ASSERT_TRUE(t.Fetch("http://localhost:" + std::to_string(second.Port()) + "/"));
    ASSERT_EQ(first.Requests().size(), 1u);
    ASSERT_EQ(second.Requests().size(), 1u);
    EXPECT_NE(first.Requests()[0].find("Authorization:"), std::string::npos);
    EXPECT_EQ(second.Requests()[0].find("Authorization:"), std::string::npos);
}

}  // namespace

namespace {

TEST(HttpClientLog, DialogueIsPassedLineByLine) {
    RecordingTransfer t;
    t.client.Report("HTTP/1.0 200 OK\r\nRealChallenge2: abc\r\nServer: x\r\n\r\ntail",
                    tw::LOG_DIALOGUE, tw::LOGF_REPLY);
    ASSERT_EQ(t.log.size(), 3u) << t.AllLog();
    EXPECT_EQ(t.log[0].text, "HTTP/1.0 200 OK");
    EXPECT_EQ(t.log[0].flags, tw::LOGF_REPLY);
    EXPECT_EQ(t.log[1].text, "Server: x");
    EXPECT_EQ(t.log[1].flags, tw::LOGF_REPLY + tw::LOGF_CONTINUATION);
    EXPECT_EQ(t.log[2].text, "tail");
    EXPECT_EQ(t.log[2].flags, 0);
    t.client.Report("Looking up host x...", tw::LOG_STATUS, 5);
    EXPECT_EQ(t.log.back().flags, 0);
    EXPECT_EQ(t.client.StatusText(), "Looking up host x...");
}

TEST(HttpClientLog, DialogueNobodyWantsIsNotPassed) {
    struct Case {
        const char* name;
        bool installed;
        bool wanted;
        std::size_t dialogueLines;
    };
    const Case cases[] = {
        {"no question: every line", false, false, 2},
        {"wanted", true, true, 2},
        {"not wanted", true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingTransfer t;
        int asked = 0;
        if (c.installed)
            t.client.DialogueWanted = [&](const tw::THTTPClient&) {
                ++asked;
                return c.wanted;
            };
        EXPECT_TRUE(t.client.Report("GET / HTTP/1.1\r\nHost: x\r\n\r\n", tw::LOG_DIALOGUE,
                                    tw::LOGF_REQUEST));
        EXPECT_EQ(t.log.size(), c.dialogueLines) << t.AllLog();
        EXPECT_EQ(asked, c.installed ? 1 : 0);
        // Other groups always go, and set the status text.
        t.client.Report("Looking up host x...", tw::LOG_STATUS, 0);
        EXPECT_EQ(t.log.size(), c.dialogueLines + 1) << t.AllLog();
        EXPECT_EQ(t.client.StatusText(), "Looking up host x...");
    }
}

TEST(HttpClientContract, DisconnectAbortAndSuspend) {
    std::string body = Pattern(30000);
    auto serve = [&](PeerConnection& c, int) {
        if (c.ReadRequest().empty()) return;
        c.Send("HTTP/1.0 200 OK\r\n\r\n" + body.substr(0, 1000));
        c.WaitForClose(5000);
    };
    struct Case {
        const char* name;
        std::function<void(tw::THTTPClient*)> act;
        bool suspending;
        tw::TDoneCode done;
        const char* logged;
        bool complete;
    } cases[] = {
        {"disconnect", [](tw::THTTPClient* c) { c->Disconnect(); }, false, tw::TDoneCode::Closed,
         "Download complete.", true},
        {"abort", [](tw::THTTPClient* c) { c->Abort(); }, false, tw::TDoneCode::Aborted,
         "Aborted. ", false},
        {"suspend", [](tw::THTTPClient* c) { c->Abort(); }, true, tw::TDoneCode::Aborted,
         "Suspended.", false},
    };
    for (auto& c : cases) {
        ScriptedPeer peer(serve);
        RecordingTransfer t;
        t.client.Suspending = c.suspending;
        t.onData = [&](tw::THTTPClient* client, bool& stop) {
            stop = true;
            c.act(client);
        };
        ASSERT_TRUE(t.Fetch(Url(peer))) << c.name;
        EXPECT_EQ(t.doneCodes, std::vector<tw::TDoneCode>{c.done}) << c.name << "\n" << t.AllLog();
        EXPECT_TRUE(t.Logged(c.logged, tw::LOG_END)) << c.name << "\n" << t.AllLog();
        EXPECT_EQ(t.client.IsComplete(), c.complete) << c.name;
        EXPECT_FALSE(t.client.IsBusy());
    }
}

TEST(HttpClientReply, GracefulShutdownWaitsForTheServersClose) {
    twtest::SettingsScope settings;
    tw::ClientSettings().GracefulShutdown = true;
    bool sawShutdown = false;
    ScriptedPeer peer([&](PeerConnection& c, int) {
        if (c.ReadRequest().empty()) return;
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
        // The client shuts its sending side: the peer reads the end, then closes.
        std::string rest = c.ReadSome(100, 5000);
        sawShutdown = rest.empty();
    });
    RecordingTransfer t;
    ASSERT_TRUE(t.Fetch(Url(peer)));
    EXPECT_TRUE(sawShutdown);
    EXPECT_EQ(t.data, "hello");
    EXPECT_EQ(t.Done(), tw::TDoneCode::Closed) << t.AllLog();
    EXPECT_TRUE(t.client.IsComplete());
}

// A peer that plays the proxy's part of a handshake and then the server's.
TEST(HttpProxies, HandshakesWithAScriptedProxy) {
    OfflineResolver resolver;
    std::string greeting, connect;
    ScriptedPeer socks4([&](PeerConnection& c, int) {
        connect = c.ReadSome(12, 5000);
        if (connect.size() < 12) connect += c.ReadSome(12 - connect.size(), 5000);
        c.Send(std::string("\x00\x5a\x00\x00\x00\x00\x00\x00", 8));
        if (c.ReadRequest().empty()) return;
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsocks4");
        c.WaitForClose();
    });
    RecordingTransfer t;
    t.client.ProxyKind = tw::PROXY_SOCKS4;
    t.client.ProxyHost = "127.0.0.1";
    t.client.ProxyPort = socks4.Port();
    ASSERT_TRUE(t.Fetch("http://10.1.2.3:8081/x"));
    EXPECT_EQ(t.data, "socks4") << t.AllLog();
    EXPECT_EQ(connect, std::string("\x04\x01\x1f\x91\x0a\x01\x02\x03SSL\x00", 12));

    // SOCKS 5 without a user, for a target the client cannot resolve: sent by name.
    ScriptedPeer socks5([&](PeerConnection& c, int) {
        greeting = c.ReadSome(3, 5000);
        c.Send(std::string("\x05\x00", 2));
        connect = c.ReadSome(100, 5000);
        c.Send(std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x50", 10));
        if (c.ReadRequest().empty()) return;
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsocks5");
        c.WaitForClose();
    });
    RecordingTransfer u;
    u.client.ProxyKind = tw::PROXY_SOCKS5;
    u.client.ProxyHost = "127.0.0.1";
    u.client.ProxyPort = socks5.Port();
    u.client.TimeOut = 15000;
    ASSERT_TRUE(u.Fetch("http://no-such-host.invalid/x"));
    EXPECT_EQ(u.data, "socks5") << u.AllLog();
    EXPECT_EQ(greeting, std::string("\x05\x01\x00", 3));
    EXPECT_EQ(connect, std::string("\x05\x01\x00\x03\x14no-such-host.invalid\x00\x50", 27));

    // A CONNECT proxy whose answer comes in pieces; then one that refuses with 403.
    ScriptedPeer tunnel([&](PeerConnection& c, int index) {
        std::string req = c.ReadRequest();
        if (req.empty()) return;
        if (index == 1) {
            c.Send("HTTP/1.0 403 Forbidden\r\n\r\n");
            c.WaitForClose();
            return;
        }
        c.SendSlowly("HTTP/1.0 200 Connection established\r\nProxy-agent: test\r\n\r\n", 10, 5);
        if (c.ReadRequest().empty()) return;
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\ntunnel");
        c.WaitForClose();
    });
    for (int i = 0; i < 2; ++i) {
        RecordingTransfer v;
        v.client.ProxyKind = tw::PROXY_HTTP_CONNECT;
        v.client.ProxyHost = "127.0.0.1";
        v.client.ProxyPort = tunnel.Port();
        ASSERT_TRUE(v.Fetch("http://10.9.8.7:81/t"));
        if (i == 0) {
            EXPECT_EQ(v.data, "tunnel") << v.AllLog();
            EXPECT_EQ(v.client.Status(), 200);
        } else {
            EXPECT_EQ(v.client.Status(), 500);
            EXPECT_EQ(v.Done(), tw::TDoneCode::Complete);
            EXPECT_TRUE(v.Logged("HTTP/1.0 403 Forbidden", tw::LOG_DIALOGUE)) << v.AllLog();
        }
    }
    auto requests = tunnel.Requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].rfind("CONNECT 10.9.8.7:81 HTTP/1.0\r\n", 0), 0u);
    EXPECT_EQ(requests[1].rfind("GET /t HTTP/1.1\r\n", 0), 0u);
}

}  // namespace

namespace {

TEST(HttpClientSettingsTest, ProgramOptionsReachTheClients) {
    twtest::SettingsScope settings;
    auto saved = *tw::CurrentOptions();
    tw::InstallClientOptionHooks();
    tw::UpdateOptions([](tw::ProgramOptions& o) {
        o.UAgent = "Browser/1.0";
        o.AcceptGZIP = true;
        o.ConnRetries = 7;
    });
    tw::ApplyOptions(false);
    EXPECT_EQ(tw::ClientSettings().DefaultUserAgent, "Browser/1.0");
    EXPECT_TRUE(tw::ClientSettings().AcceptGzip);
    EXPECT_EQ(tw::ClientSettings().ConnectionRetries, 7);
    tw::UpdateOptions([](tw::ProgramOptions& o) {
        o.UAgent.clear();
        o.ConnRetries = 1000000;  // "no limit" in the options: still bounded in the client
    });
    tw::ApplyOptions(false);
    EXPECT_EQ(tw::ClientSettings().DefaultUserAgent, "Quelby/11.8");
    EXPECT_EQ(tw::EffectiveConnectionRetries(tw::ClientSettings().ConnectionRetries),
              tw::kMaxConnectionRetries);
    tw::PublishOptions(saved);
    tw::SetConnRetriesHook({});
    tw::SetClientConnectionCountHook({});
}

}  // namespace

namespace {

// Every callback may free the client, start it again or make it fail; the client touches
// nothing of the old transfer afterwards (ASan/UBSan see any use of freed memory), a new
// transfer runs to its end, and a failed one ends once with code 3.
TEST(HttpClientContract, EveryCallbackMayFreeRestartOrFail) {
    OfflineResolver resolver;
    enum class Act { Free, Restart, Fail };
    enum class Where { Header, FirstData, Done, LogStatus, LogDialogue, LogProgress, LogEnd,
                       GetCookie, DelayDone };
    struct Spot {
        const char* name;
        Where where;
        bool unknownHost;  // the transfer goes to a name that is not found
    } spots[] = {
        {"OnHeader", Where::Header, false},
        {"OnFirstData", Where::FirstData, false},
        {"OnDone", Where::Done, false},
        {"OnDone after not found", Where::Done, true},
        {"OnLog status", Where::LogStatus, false},
        {"OnLog dialogue", Where::LogDialogue, false},
        {"OnLog progress", Where::LogProgress, false},
        {"OnLog at the end", Where::LogEnd, false},
        {"OnLog on not found", Where::LogEnd, true},
        {"OnGetCookie", Where::GetCookie, false},
        {"OnDelayDone", Where::DelayDone, false},
    };
    const std::string body = Pattern(20000);
    ScriptedPeer peer([&](PeerConnection& c, int) {
        if (c.ReadRequest().empty()) return;
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: 20000\r\n\r\n" + body.substr(0, 8000));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        c.Send(body.substr(8000));
        c.WaitForClose(5000);
    });
    for (const auto& spot : spots) {
        for (Act act : {Act::Free, Act::Restart, Act::Fail}) {
            const std::string what =
                std::string(spot.name) +
                (act == Act::Free ? " / free" : act == Act::Restart ? " / restart" : " / Fail");
            struct Seen {
                bool acted = false;
                bool freed = false;
                bool busyWhenActed = false;
                std::vector<tw::TDoneCode> doneAfter;  // OnDone codes after the act
                int callsAfterFree = 0;
            } seen;
            auto* client = new tw::THTTPClient;
            const std::string url =
                spot.unknownHost ? std::string("http://gone.invalid/f") : Url(peer);
            auto perform = [&seen, act](tw::THTTPClient* c) {
                seen.acted = true;
                seen.busyWhenActed = c->IsBusy();
                switch (act) {
                    case Act::Free:
                        seen.freed = true;
                        delete c;
                        break;
                    case Act::Restart:
                        c->Start(false);
                        break;
                    case Act::Fail:
                        c->Fail("owner said no");
                        break;
                }
            };
            auto at = [&seen, &spot, perform](Where w, tw::THTTPClient* c) {
                if (seen.freed) ++seen.callsAfterFree;
                if (seen.acted || w != spot.where) return false;
                perform(c);
                return true;
            };
            client->OnHeader = [at](tw::THTTPClient* c, bool& stop) {
                if (at(Where::Header, c)) stop = true;
            };
            client->OnFirstData = [at](tw::THTTPClient* c, const char*, bool& stop,
                                       std::int64_t) {
                if (at(Where::FirstData, c)) stop = true;
            };
            client->OnDone = [at, &seen](tw::THTTPClient* c, tw::TDoneCode code, std::intptr_t) {
                if (seen.acted && !seen.freed) seen.doneAfter.push_back(code);
                at(Where::Done, c);
            };
            client->OnLog = [at](tw::THTTPClient* c, const std::string&, int, int code) {
                Where w = code == tw::LOG_STATUS     ? Where::LogStatus
                          : code == tw::LOG_DIALOGUE ? Where::LogDialogue
                          : code == tw::LOG_PROGRESS ? Where::LogProgress
                          : code == tw::LOG_END      ? Where::LogEnd
                                                     : Where::DelayDone;  // never acted on
                if (code == tw::LOG_DELAY) return;
                at(w, c);
            };
            client->OnGetCookie = [at](tw::THTTPClient* c, std::string&) {
                at(Where::GetCookie, c);
            };
            client->OnDelayDone = [at](tw::THTTPClient* c, bool&, bool&) {
                at(Where::DelayDone, c);
            };
            if (spot.where == Where::DelayDone) client->StartDelay = 200;
            client->TimeOut = 8000;
            client->SetURL(url);
            const bool started = client->Start(false);
            // The transfer reaches the spot; after the act it settles: a restarted or failed
            // transfer ends with OnDone, a freed client says nothing more.
            twtest::RunEventsUntil(
                [&] {
                    if (!seen.acted) return false;
                    if (seen.freed) return true;
                    if (act == Act::Restart) return !seen.doneAfter.empty();
                    return !client->IsBusy();
                },
                10000);
            EXPECT_TRUE(seen.acted) << what << (started ? "" : " (the start failed)");
            twtest::RunEventsUntil([] { return false; }, 100);  // stray messages
            if (seen.freed) {
                EXPECT_EQ(seen.callsAfterFree, 0) << what;
                continue;
            }
            EXPECT_FALSE(client->IsBusy()) << what << ": the transfer never ended";
            if (act == Act::Restart) {
                ASSERT_EQ(seen.doneAfter.size(), 1u) << what;
                EXPECT_EQ(seen.doneAfter[0],
                          spot.unknownHost ? tw::TDoneCode::NoConnection : tw::TDoneCode::Complete)
                    << what;
            } else if (seen.busyWhenActed) {
                EXPECT_EQ(seen.doneAfter, std::vector<tw::TDoneCode>{tw::TDoneCode::Failed})
                    << what;
            } else {
                // Nothing left to fail: at most the transfer's own OnDone follows.
                EXPECT_LE(seen.doneAfter.size(), 1u) << what;
                for (tw::TDoneCode code : seen.doneAfter)
                    EXPECT_NE(code, tw::TDoneCode::Failed) << what;
            }
            delete client;
        }
    }
}

}  // namespace

namespace {

// A server that drips its header within the time-out keeps the client no longer than the
// header time limit.
TEST(HttpClientReply, HeaderTimeIsBounded) {
    twtest::SettingsScope settings;
    tw::ClientSettings().HeaderTimeLimitMs = 300;
    std::atomic<bool> stop{false};
    ScriptedPeer peer([&](PeerConnection& c, int) {
        if (c.ReadRequest().empty()) return;
        c.Send("HTTP/1.1 200 OK\r\nX-Slow: ");
        for (int i = 0; i < 100 && !stop; ++i) {
            if (!c.Send("a")) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    });
    RecordingTransfer t;
    t.client.TimeOut = 2000;
    auto begun = std::chrono::steady_clock::now();
    ASSERT_TRUE(t.Fetch(Url(peer)));
    stop = true;
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(2500));
    EXPECT_EQ(t.Done(), tw::TDoneCode::Failed) << t.AllLog();
    EXPECT_TRUE(t.Logged("The reply header took too long.", tw::LOG_END)) << t.AllLog();
    EXPECT_FALSE(t.client.IsComplete());
}

// Settings changed while a transfer runs apply to the next one: a larger receive size set in
// the middle of a body never makes a read overrun its buffer.
TEST(HttpClientReply, SettingsChangedDuringATransfer) {
    twtest::SettingsScope settings;
    const std::string body = Pattern(600000);
    ScriptedPeer peer([&](PeerConnection& c, int) {
        if (c.ReadRequest().empty()) return;
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: 600000\r\n\r\n");
        c.SendSlowly(body, 65536, 2);
        c.WaitForClose(5000);
    });
    RecordingTransfer t;
    t.onHeader = [](tw::THTTPClient*, bool&) {
        tw::ClientSettings().ReceiveSize = 1 << 22;
        tw::ClientSettings().DefaultUserAgent = "Changed/1.0";
    };
    ASSERT_TRUE(t.Fetch(Url(peer)));
    EXPECT_EQ(t.Done(), tw::TDoneCode::Complete) << t.AllLog();
    EXPECT_TRUE(t.data == body);
    EXPECT_EQ(t.client.Settings().DefaultUserAgent, "Quelby/11.8");
    ASSERT_EQ(peer.Requests().size(), 1u);
    EXPECT_NE(peer.Requests()[0].find("User-Agent: Quelby/11.8\r\n"), std::string::npos);
}

}  // namespace

namespace {

// An interim reply in one read and the final reply in later ones: the final reply still needs
// its status line.
TEST(HttpClientReply, InterimThenFinalInLaterReads) {
    struct Case {
        const char* name;
        std::string final;
        tw::TDoneCode done;
        const char* body;
    } cases[] = {
        {"final reply", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", tw::TDoneCode::Complete,
         "ok"},
        {"no status line after an interim reply", "<html>x</html>", tw::TDoneCode::Failed, ""},
    };
    for (const auto& c : cases) {
        ScriptedPeer peer([&](PeerConnection& conn, int) {
            if (conn.ReadRequest().empty()) return;
            conn.Send("HTTP/1.1 100 Continue\r\n\r\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            conn.Send(c.final);
            conn.WaitForClose(5000);
        });
        RecordingTransfer t;
        t.client.TimeOut = 5000;
        ASSERT_TRUE(t.Fetch(Url(peer))) << c.name;
        EXPECT_EQ(t.Done(), c.done) << c.name << "\n" << t.AllLog();
        EXPECT_EQ(t.data, c.body) << c.name;
    }
}

// The end codes keep their numbers (a window message and a log line carry them); a number
// that names no code is refused, also one that would name a code once cut to an int.
TEST(HttpClientDoneCode, NumbersOfTheCodesAndNumbersRefused) {
    struct Case {
        long long number;
        std::optional<tw::TDoneCode> code;
    };
    const Case cases[] = {
        {0, tw::TDoneCode::Complete},
        {1, tw::TDoneCode::Closed},
        {2, tw::TDoneCode::Timeout},
        {3, tw::TDoneCode::Failed},
        {4, tw::TDoneCode::NoConnection},
        {5, tw::TDoneCode::SizeLimit},
        {7, tw::TDoneCode::Aborted},
        {258, tw::TDoneCode::FtpReuseLost},
        {6, std::nullopt},
        {8, std::nullopt},
        {-1, std::nullopt},
        {257, std::nullopt},
        {259, std::nullopt},
        {(1ll << 32) + 3, std::nullopt},
        {-(1ll << 32), std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<tw::TDoneCode> code = tw::DoneCodeFromNumber(c.number);
        EXPECT_EQ(code.has_value(), c.code.has_value()) << c.number;
        if (!code || !c.code) continue;
        EXPECT_EQ(tw::DoneNumber(*code), tw::DoneNumber(*c.code)) << c.number;
        EXPECT_EQ(tw::DoneNumber(*code), c.number);
    }
}

// The progress text before and after the length is known: the counts in plain decimal, the
// URL as the client shows it (a blank of the path escaped, the port when it is not 80).
TEST(HttpClient, ProgressTextNamesTheCountsAndTheUrl) {
    const struct {
        const char* url;
        std::int64_t expected;  // 0: no length announced
        const char* text;
    } cases[] = {
        {"http://h/x", 0, "0 bytes of http://h/x."},
        {"http://H:8080/a b", 0, "0 bytes of http://H:8080/a%20b."},
        {"http://h/x", 3000, "0% of 3000 bytes of http://h/x."},
        {"http://h/x", 999999999999999999, "0% of 999999999999999999 bytes of http://h/x."},
    };
    for (const auto& c : cases) {
        tw::THTTPClient client;
        client.SetURL(c.url);
        if (c.expected > 0) client.SetExpectedSize(c.expected);
        EXPECT_EQ(client.ProgressText(), c.text) << c.url;
    }
}

}  // namespace
