// Kept HTTP connections against a scripted raw peer on loopback: which replies leave their
// connection to the next request, how a connection the server ended is replaced, the next
// request made within the message that ended the last reply, and the idle limit. The peer
// counts the connections it accepts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "net/support/servers.h"
#include "net/support/transfer.h"

namespace {

using twtest::PeerConnection;
using twtest::RecordingTransfer;
using twtest::ScriptedPeer;
using twtest::SettingsScope;

std::string Url(const ScriptedPeer& peer, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(peer.Port()) + path;
}

constexpr int kFetches = 3;

// The transfer the after-message hook starts (a pool starts its next record there).
tw::THTTPClient* gStartAfterMessage = nullptr;
bool gStartedAfterMessage = false;
void StartAfterMessage() {
    if (tw::THTTPClient* c = std::exchange(gStartAfterMessage, nullptr))
        gStartedAfterMessage = c->Start(false);
}

TEST(HttpKeepAlive, WhichRepliesKeepTheirConnection) {
    struct Case {
        const char* name;
        std::string reply;     // sent for every request
        std::string body;      // what the client delivers
        bool serverCloses;     // the peer closes after each reply
        const char* version;   // request version of the client
        int connections;       // accepted for kFetches transfers
        std::string later = {};  // sent a moment after the reply
    } cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "hello", false, "1.1", 1},
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n1\r\ne\r\n0\r\n\r\n",
         "abcde", false, "1.1", 1},
        {"1.0 keep-alive",
         "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 2\r\n\r\nok", "ok", false,
         "1.1", 1},
        {"connection close",
         "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok", "ok", false,
         "1.1", kFetches},
        {"close among tokens",
         "HTTP/1.1 200 OK\r\nconnection: keep-alive, Close\r\nContent-Length: 2\r\n\r\nok", "ok",
         false, "1.1", kFetches},
        {"1.0 reply", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", "ok", false, "1.1",
         kFetches},
        {"1.0 request", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "ok", false, "1.0",
         kFetches},
        {"ends with close", "HTTP/1.1 200 OK\r\n\r\nuntil close", "until close", true, "1.1",
         kFetches},
        {"bytes after the last chunk",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\nHTTP/1.1",
         "ok", false, "1.1", kFetches},
        {"error page with its body", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope",
         "", false, "1.1", 1},
        {"error page whose body comes later",
         "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\n", "", false, "1.1", kFetches,
         "nope"},
        {"no content", "HTTP/1.1 204 No Content\r\n\r\n", "", false, "1.1", 1},
    };
    for (auto& c : cases) {
        SettingsScope scope;
        tw::ClientSettings().HttpVersion = c.version;
        ScriptedPeer peer([&c](PeerConnection& conn, int) {
            for (;;) {
                if (conn.ReadRequest(3000).empty()) return;
                conn.Send(c.reply);
                if (!c.later.empty()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    conn.Send(c.later);
                }
                if (c.serverCloses) return;
            }
        });
        {
            RecordingTransfer t;
            for (int i = 0; i < kFetches; ++i) {
                t.doneCodes.clear();
                ASSERT_TRUE(t.Fetch(Url(peer, "/f" + std::to_string(i)), 10000)) << c.name;
                EXPECT_EQ(t.data, c.body) << c.name << " " << i;
                EXPECT_NE(t.Done(), tw::TDoneCode::Failed) << c.name << "\n" << t.AllLog();
                t.data.clear();
            }
            EXPECT_EQ(t.client.HasKeptConnection(), c.connections == 1) << c.name;
        }
        // The client is gone: its kept connection ends and the peer's script returns.
        for (int w = 0; w < 200 && static_cast<int>(peer.Requests().size()) < kFetches; ++w) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(peer.Requests().size(), static_cast<std::size_t>(kFetches)) << c.name;
        EXPECT_EQ(peer.Connections(), c.connections) << c.name;
    }
}

TEST(HttpKeepAlive, ConnectionEndedByTheServerIsReplaced) {
    enum class End { CloseAfterRequest, ResetAfterRequest, CloseWhileIdle, BytesWhileIdle };
    struct Case {
        const char* name;
        End end;
        bool reconnectLogged;
    } cases[] = {
        {"closed after the request", End::CloseAfterRequest, true},
        {"reset after the request", End::ResetAfterRequest, true},
        {"closed while idle", End::CloseWhileIdle, false},
        {"bytes while idle", End::BytesWhileIdle, false},
    };
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
    for (auto& c : cases) {
        std::atomic<bool> firstDone{false};
        ScriptedPeer peer([&](PeerConnection& conn, int index) {
            if (index == 0) {
                if (conn.ReadRequest(3000).empty()) return;
                conn.Send(reply);
                switch (c.end) {
                    case End::CloseAfterRequest:
                        conn.ReadRequest(3000);
                        return;
                    case End::ResetAfterRequest:
                        conn.ReadRequest(3000);
                        conn.ResetOnClose();
                        return;
                    case End::CloseWhileIdle:
                        return;
                    case End::BytesWhileIdle:
                        // Later than the reply, so that the reply itself ends normally.
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                        conn.Send("HTTP/1.1 200 OK\r\n");
                        firstDone = true;
                        conn.WaitForClose(3000);
                        return;
                }
            }
            for (;;) {
                if (conn.ReadRequest(3000).empty()) return;
                conn.Send(reply);
            }
        });
        RecordingTransfer t;
        ASSERT_TRUE(t.Fetch(Url(peer, "/a"), 10000)) << c.name;
        EXPECT_EQ(t.data, "hello") << c.name;
        ASSERT_TRUE(t.client.HasKeptConnection()) << c.name;
        if (c.end == End::CloseWhileIdle) {
            // The peer's close may come before the next request or not be seen until it.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (c.end == End::BytesWhileIdle) {
            while (!firstDone) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        t.data.clear();
        t.doneCodes.clear();
        t.log.clear();
        ASSERT_TRUE(t.Fetch(Url(peer, "/b"), 10000)) << c.name;
        EXPECT_EQ(t.data, "hello") << c.name << "\n" << t.AllLog();
        EXPECT_EQ(t.Done(), tw::TDoneCode::Complete) << c.name << "\n" << t.AllLog();
        EXPECT_EQ(t.client.Status(), 200) << c.name;
        EXPECT_EQ(t.Logged("connecting again"), c.reconnectLogged) << c.name << "\n" << t.AllLog();
        EXPECT_EQ(peer.Connections(), 2) << c.name;
    }
}

// The next request made while the message that ended the last reply is still being handled
// (from the done callback, or from the hook after the message, as a pool starts its next
// record) goes on the kept connection; when the server ends it on that request, the request
// goes again on a new connection.
TEST(HttpKeepAlive, NextRequestWithinTheMessageThatEndedTheReply) {
    struct Case {
        const char* name;
        bool fromHook;       // else from the done callback
        bool closeOnSecond;  // the peer ends its first connection on the second request
        int connections;
    } cases[] = {
        {"done callback", false, false, 1},
        {"after-message hook", true, false, 1},
        {"done callback, ended by the server", false, true, 2},
        {"after-message hook, ended by the server", true, true, 2},
    };
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
    for (auto& c : cases) {
        ScriptedPeer peer([&](PeerConnection& conn, int index) {
            for (int served = 0;; ++served) {
                if (conn.ReadRequest(3000).empty()) return;
                if (index == 0 && served == 1 && c.closeOnSecond) return;
                conn.Send(reply);
            }
        });
        RecordingTransfer t;
        std::vector<std::string> bodies;
        t.client.OnDone = [&](tw::THTTPClient* client, tw::TDoneCode code, std::intptr_t) {
            t.doneCodes.push_back(code);
            bodies.push_back(std::move(t.data));
            t.data.clear();
            if (t.doneCodes.size() != 1) return;
            client->SetURL(Url(peer, "/b"));
            if (c.fromHook) {
                gStartAfterMessage = client;
            } else {
                gStartedAfterMessage = client->Start(false);
            }
        };
        gStartedAfterMessage = false;
        tw::SetAfterClientMessageHook(&StartAfterMessage);
        t.client.SetURL(Url(peer, "/a"));
        ASSERT_TRUE(t.client.Start(false)) << c.name;
        const bool ended =
            twtest::RunEventsUntil([&] { return t.doneCodes.size() >= 2; }, 10000);
        tw::SetAfterClientMessageHook(nullptr);
        gStartAfterMessage = nullptr;
        ASSERT_TRUE(ended) << c.name << "\n" << t.AllLog();
        EXPECT_TRUE(gStartedAfterMessage) << c.name;
        EXPECT_EQ(bodies, (std::vector<std::string>{"hello", "hello"})) << c.name;
        EXPECT_EQ(t.doneCodes[1], tw::TDoneCode::Complete) << c.name << "\n" << t.AllLog();
        EXPECT_EQ(peer.Connections(), c.connections) << c.name;
    }
}

// A connection kept in an earlier client message is looked at before it takes a request, also
// when the request is made within another client's message: one whose server spoke while it
// waited is replaced.
TEST(HttpKeepAlive, ConnectionKeptInAnEarlierMessageIsLookedAt) {
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
    std::atomic<bool> spoke{false};
    ScriptedPeer peer([&](PeerConnection& conn, int index) {
        if (index == 0) {
            if (conn.ReadRequest(3000).empty()) return;
            conn.Send(reply);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            conn.Send("HTTP/1.1 200 OK\r\n");
            spoke = true;
            conn.WaitForClose(3000);
            return;
        }
        for (;;) {
            if (conn.ReadRequest(3000).empty()) return;
            conn.Send(reply);
        }
    });
    RecordingTransfer t;
    ASSERT_TRUE(t.Fetch(Url(peer, "/a"), 10000));
    ASSERT_TRUE(t.client.HasKeptConnection());
    // No event is handled meanwhile: the kept connection's client has not seen the bytes.
    while (!spoke) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    t.data.clear();
    t.doneCodes.clear();
    t.client.SetURL(Url(peer, "/b"));
    gStartedAfterMessage = false;
    gStartAfterMessage = &t.client;
    tw::SetAfterClientMessageHook(&StartAfterMessage);
    {
        tw::THTTPClient other;
        tw::SendMessage(other.Window(), tw::WM_NULL, 0, 0);
    }
    tw::SetAfterClientMessageHook(nullptr);
    gStartAfterMessage = nullptr;
    ASSERT_TRUE(gStartedAfterMessage);
    ASSERT_TRUE(t.Wait(10000)) << t.AllLog();
    EXPECT_EQ(t.data, "hello") << t.AllLog();
    EXPECT_EQ(t.Done(), tw::TDoneCode::Complete) << t.AllLog();
    EXPECT_EQ(peer.Connections(), 2);
}

TEST(HttpKeepAlive, PostNeverGoesOnAKeptConnection) {
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    ScriptedPeer peer([&](PeerConnection& conn, int) {
        for (;;) {
            if (conn.ReadRequest(500).empty()) return;
            conn.Send(reply);
        }
    });
    RecordingTransfer t;
    ASSERT_TRUE(t.Fetch(Url(peer, "/a"), 10000));
    ASSERT_TRUE(t.client.HasKeptConnection());
    t.doneCodes.clear();
    t.data.clear();
    t.client.PostData = "x=1";
    // The first connection stays with its script until the client lets it go.
    t.client.SetURL(Url(peer, "/post"));
    ASSERT_TRUE(t.client.Start(false));
    ASSERT_TRUE(t.Wait(10000));
    EXPECT_EQ(t.data, "ok");
    EXPECT_EQ(peer.Connections(), 2);
    ASSERT_EQ(peer.Requests().size(), 2u);
    EXPECT_EQ(peer.Requests()[1].rfind("POST /post ", 0), 0u);
}

TEST(HttpKeepAlive, IdleConnectionEndsAfterItsTimeAndOnAnotherHost) {
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    std::atomic<int> closedByClient{0};
    ScriptedPeer peer([&](PeerConnection& conn, int) {
        for (;;) {
            if (conn.ReadRequest(5000).empty()) break;
            conn.Send(reply);
        }
        ++closedByClient;
    });
    RecordingTransfer t;
    t.client.KeepIdleMs = 200;
    ASSERT_TRUE(t.Fetch(Url(peer, "/a"), 10000));
    ASSERT_TRUE(t.client.HasKeptConnection());
    EXPECT_EQ(t.client.KeptConnectionKey(), "127.0.0.1:" + std::to_string(peer.Port()));
    EXPECT_TRUE(twtest::RunEventsUntil([&] { return !t.client.HasKeptConnection(); }, 3000));
    EXPECT_TRUE(twtest::RunEventsUntil([&] { return closedByClient.load() == 1; }, 3000));

    t.client.KeepIdleMs = 60000;
    t.doneCodes.clear();
    ASSERT_TRUE(t.Fetch(Url(peer, "/b"), 10000));
    ASSERT_TRUE(t.client.HasKeptConnection());
    t.client.SetURL("http://localhost:" + std::to_string(peer.Port()) + "/c");
    EXPECT_FALSE(t.client.HasKeptConnection());
    EXPECT_TRUE(twtest::RunEventsUntil([&] { return closedByClient.load() == 2; }, 3000));
    EXPECT_EQ(peer.Connections(), 2);
}

TEST(HttpKeepAlive, IdleTimeCountsFromTheLastReplyOfAReusedConnection) {
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    std::atomic<int> closedByClient{0};
    ScriptedPeer peer([&](PeerConnection& conn, int) {
        for (;;) {
            if (conn.ReadRequest(10000).empty()) break;
            conn.Send(reply);
        }
        ++closedByClient;
    });
    RecordingTransfer t;
    t.client.KeepIdleMs = 1500;
    ASSERT_TRUE(t.Fetch(Url(peer, "/a"), 10000));
    ASSERT_TRUE(t.client.HasKeptConnection());
    // Most of the first idle time goes by; the connection then carries a second request.
    EXPECT_FALSE(twtest::RunEventsUntil([&] { return !t.client.HasKeptConnection(); }, 1000));
    t.doneCodes.clear();
    ASSERT_TRUE(t.Fetch(Url(peer, "/b"), 10000));
    ASSERT_TRUE(t.client.HasKeptConnection());
    // Past the end of the first idle time, within the second: still kept.
    EXPECT_FALSE(twtest::RunEventsUntil([&] { return !t.client.HasKeptConnection(); }, 900));
    EXPECT_TRUE(t.client.HasKeptConnection());
    // Then it ends once its own idle time is over.
    EXPECT_TRUE(twtest::RunEventsUntil([&] { return !t.client.HasKeptConnection(); }, 5000));
    EXPECT_TRUE(twtest::RunEventsUntil([&] { return closedByClient.load() == 1; }, 3000));
    EXPECT_EQ(peer.Connections(), 1);
    EXPECT_EQ(peer.Requests().size(), 2u);
}

TEST(HttpKeepAlive, EveryRequestOnAKeptConnectionHasItsOwnTimeOut) {
    // The first request is answered at once; the second after `delayMs`, or never. Between
    // them the client waits, so that the time-out of the first would fall inside the second.
    struct Case {
        const char* name;
        int delayMs;  // -1: no answer
        tw::TDoneCode done;
    } cases[] = {
        {"answered within its own time-out", 700, tw::TDoneCode::Complete},
        {"never answered", -1, tw::TDoneCode::Timeout},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        ScriptedPeer peer([&](PeerConnection& conn, int) {
            for (int n = 0;; ++n) {
                if (conn.ReadRequest(10000).empty()) break;
                if (n == 1) {
                    if (c.delayMs < 0) {
                        conn.ReadRequest(10000);  // silent until the client gives up
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(c.delayMs));
                }
                conn.Send(reply);
            }
        });
        RecordingTransfer t;
        t.client.TimeOut = 1200;
        ASSERT_TRUE(t.Fetch(Url(peer, "/a"), 10000));
        ASSERT_EQ(t.Done(), tw::TDoneCode::Complete);
        ASSERT_TRUE(t.client.HasKeptConnection());
        EXPECT_FALSE(twtest::RunEventsUntil([] { return false; }, 800));
        t.doneCodes.clear();
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(t.Fetch(Url(peer, "/b"), 15000)) << t.AllLog();
        const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - started)
                                .count();
        EXPECT_EQ(t.Done(), c.done) << t.AllLog();
        // Not given up before its own time-out, whenever the first one's would have ended.
        if (c.done == tw::TDoneCode::Timeout) EXPECT_GE(tookMs, 1100) << t.AllLog();
        EXPECT_EQ(peer.Connections(), 1);
    }
}

TEST(HttpKeepAlive, ConnectionKeyOfAUrlIsTheKeyItsClientWouldKeep) {
    struct Case {
        const char* url;
        const char* key;  // "" no key: no connection of the client's own would be kept
    } cases[] = {
        {"http://Example.COM/x", "example.com:80"},
        {"HTTP://h", "h:80"},
        {"http://h:/a", "h:80"},
        {"http://h:0080/a", "h:80"},
        {"http://user:pw@h:8080/a@b", "h:8080"},
        {"http://u@h?q=http://x:9/", "h:80"},
        {"http://h#frag:7", "h:80"},
        {"  http://h:81/  ", "h:81"},
        {"http://[::1]:81/a", "[::1]:81"},
        {"http://[::1]/a", "[::1]:80"},
        {"https://h/", ""},
        {"ftp://h/", ""},
        {"h/x", ""},
        {"http:///x", ""},
        {"http://h:0/", ""},
        {"http://h:65536/", ""},
        {"http://h:8a/", ""},
        {"http://[::1/", ""},
        {"http://[::1]x/", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tw::THTTPClient::ConnectionKeyOf(c.url), c.key) << c.url;
        if (*c.key) {
            // The same key as the client's own reading of the URL.
            tw::THTTPClient client;
            client.SetURL(c.url);
            EXPECT_EQ(client.ConnectionKey(), c.key) << c.url;
        }
    }
}

// A kept connection's key is told apart from the next request's host and port as the key
// that host and port would have: letter case of the host, a port that only begins the same,
// a host that only begins the same.
TEST(HttpKeepAlive, KeptKeyMatchesOnlyItsOwnHostAndPort) {
    struct Case {
        const char* key;
        const char* host;
        int port;
        bool same;
    } cases[] = {
        {"example.com:80", "Example.COM", 80, true},
        {"example.com:80", "example.com", 8080, false},
        {"example.com:8080", "example.com", 80, false},
        {"example.com:80", "example.co", 80, false},
        {"example.co:80", "example.com", 80, false},
        {"Example.com:80", "example.com", 80, false},
        {"[::1]:81", "[::1]", 81, true},
        {"h:080", "h", 80, false},
        {"h:", "h", 80, false},
        {"h", "h", 80, false},
        {"", "", 80, false},
        {":80", "", 80, true},
    };
    for (const auto& c : cases) {
        tw::THTTPClient client;
        client.SetHost(c.host);
        client.SetPort(c.port);
        // The answer the built key gives.
        ASSERT_EQ(client.ConnectionKey() == c.key, c.same) << c.key << " " << c.host;
        EXPECT_EQ(tw::THTTPClient::IsConnectionKey(c.key, c.host, c.port), c.same)
            << c.key << " " << c.host << ":" << c.port;
    }
}

}  // namespace
