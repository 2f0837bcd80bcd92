// Replies that break off, stall or never end, against a raw peer that sends exact bytes: the
// client ends each one with the right code, says whether the body is cut, goes on from where a
// cut body stopped, and stops an endless body at the limit.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "net/support/servers.h"
#include "net/support/transfer.h"

namespace {

using namespace std::string_literals;
using twtest::PeerConnection;
using twtest::RecordingTransfer;
using twtest::ScriptedPeer;

std::string Url(const ScriptedPeer& peer) {
    return "http://127.0.0.1:" + std::to_string(peer.Port()) + "/page.html";
}

std::string Page(std::size_t n) {
    std::string s = "<html><body>";
    while (s.size() + 14 < n) s += static_cast<char>('a' + s.size() % 26);
    s += "</body></html>";
    return s;
}

std::string Hex(std::size_t n) {
    char b[32];
    std::snprintf(b, sizeof b, "%zx", n);
    return b;
}

// How the peer ends the connection after its bytes.
enum class Ending { Close, Reset, Stall };

TEST(CutReplies, EndsAndTheCutFlag) {
    const std::string page = Page(300);
    const std::string chunk = Hex(page.size()) + "\r\n" + page + "\r\n";
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    struct Case {
        const char* name;
        std::string reply;
        Ending ending;
        tw::TDoneCode done;
        bool cut;
        bool complete;
    } cases[] = {
        // Each of these looks like a whole page to a reader of the bytes.
        {"chunked, closed before the last chunk", chunked + chunk, Ending::Close,
         tw::TDoneCode::Closed, true, false},
        {"chunked, closed inside a chunk", chunked + Hex(1000) + "\r\n" + page, Ending::Close,
         tw::TDoneCode::Closed, true, false},
        {"chunked, closed inside a chunk size line", chunked + chunk + "1", Ending::Close,
         tw::TDoneCode::Closed, true, false},
        {"length 1000, 24 bytes, closed",
         "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n<html>x</html>0123456789", Ending::Close,
         tw::TDoneCode::Closed, true, false},
        {"length, reset", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + page, Ending::Reset,
         tw::TDoneCode::Closed, true, false},
        {"no length, reset", "HTTP/1.0 200 OK\r\n\r\n" + page, Ending::Reset, tw::TDoneCode::Closed,
         true, false},
        {"chunked, stalled before the last chunk", chunked + chunk, Ending::Stall,
         tw::TDoneCode::Timeout, true, false},
        {"length, stalled", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + page, Ending::Stall,
         tw::TDoneCode::Timeout, true, false},
        {"broken chunk size", chunked + chunk + "zz\r\n", Ending::Stall, tw::TDoneCode::Failed,
         true, false},
        {"broken gzip coding",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n\x1f\x8b\x08\x00garbage-garbage"s,
         Ending::Close, tw::TDoneCode::Failed, true, false},
        // Neighbours that are whole.
        {"no length, orderly close", "HTTP/1.0 200 OK\r\n\r\n" + page, Ending::Close,
         tw::TDoneCode::Closed, false, true},
        {"chunked, last chunk without its trailer end", chunked + chunk + "0\r\n", Ending::Close,
         tw::TDoneCode::Closed, false, true},
        {"chunked whole", chunked + chunk + "0\r\n\r\n", Ending::Stall, tw::TDoneCode::Complete,
         false, true},
        // Stalled without a length of its own: the owner's completeness check decides.
        {"no length, stalled", "HTTP/1.0 200 OK\r\n\r\n" + page, Ending::Stall,
         tw::TDoneCode::Timeout, false, false},
    };
    for (auto& c : cases) {
        ScriptedPeer peer([&](PeerConnection& conn, int) {
            if (conn.ReadRequest().empty()) return;
            conn.Send(c.reply);
            if (c.ending == Ending::Reset) {
                // The bytes are read before the reset comes.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                conn.ResetOnClose();
            }
            if (c.ending == Ending::Stall) conn.WaitForClose(5000);
        });
        RecordingTransfer t;
        // One try: the retries are the next test's.
        t.client.ResumeAllowed = false;
        t.client.TimeOut = 600;
        ASSERT_TRUE(t.Fetch(Url(peer))) << c.name;
        EXPECT_EQ(t.Done(), c.done) << c.name << "\n" << t.AllLog();
        EXPECT_EQ(t.doneCodes.size(), 1u) << c.name;
        EXPECT_EQ(t.client.IsCut(), c.cut) << c.name << "\n" << t.AllLog();
        EXPECT_EQ(t.client.IsComplete(), c.complete) << c.name << "\n" << t.AllLog();
    }
}

TEST(CutReplies, OwnerEndsAreNotCut) {
    // A filter that stops the body (Fail) and the skip cut (Disconnect) end a reply the owner
    // chose to end: not a cut body.
    struct Case {
        const char* name;
        std::function<void(tw::THTTPClient*)> act;
        tw::TDoneCode done;
    } cases[] = {
        {"fail", [](tw::THTTPClient* c) { c->Fail("The file length is too big."); },
         tw::TDoneCode::Failed},
        {"abort", [](tw::THTTPClient* c) { c->Abort(); }, tw::TDoneCode::Aborted},
    };
    for (auto& c : cases) {
        ScriptedPeer peer([&](PeerConnection& conn, int) {
            if (conn.ReadRequest().empty()) return;
            conn.Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + Page(5000));
            conn.WaitForClose(5000);
        });
        RecordingTransfer t;
        t.onData = [&](tw::THTTPClient* client, bool&) {
            if (t.doneCodes.empty() && client->IsBusy()) c.act(client);
        };
        ASSERT_TRUE(t.Fetch(Url(peer))) << c.name;
        EXPECT_EQ(t.Done(), c.done) << c.name << "\n" << t.AllLog();
        EXPECT_FALSE(t.client.IsCut()) << c.name;
    }
}

TEST(CutReplies, ChunkedCutGoesOnFromWhereItStopped) {
    twtest::SettingsScope settings;
    tw::ClientSettings().ConnectionRetries = 3;
    const std::string page = Page(20000);
    ScriptedPeer peer([&](PeerConnection& c, int index) {
        if (c.ReadRequest().empty()) return;
        if (index == 0) {
            const std::string first = page.substr(0, 8000);
            c.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + Hex(first.size()) +
                   "\r\n" + first + "\r\n");
            return;  // closed before the last chunk
        }
        const std::string rest = page.substr(8000);
        c.Send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 8000-" +
               std::to_string(page.size() - 1) + "/" + std::to_string(page.size()) +
               "\r\nTransfer-Encoding: chunked\r\n\r\n" + Hex(rest.size()) + "\r\n" + rest +
               "\r\n0\r\n\r\n");
        c.WaitForClose();
    });
    RecordingTransfer t;
    ASSERT_TRUE(t.Fetch(Url(peer)));
    EXPECT_EQ(t.Done(), tw::TDoneCode::Complete) << t.AllLog();
    EXPECT_EQ(t.data, page);
    EXPECT_FALSE(t.client.IsCut());
    const auto requests = peer.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[1].find("Range: bytes=8000-\r\n"), std::string::npos) << requests[1];
}

TEST(CutReplies, CutEveryTimeEndsCutAfterTheRetries) {
    twtest::SettingsScope settings;
    tw::ClientSettings().ConnectionRetries = 2;
    // The server never resumes and always breaks off: the transfer ends, cut, in bounded time.
    ScriptedPeer peer([&](PeerConnection& c, int) {
        if (c.ReadRequest().empty()) return;
        c.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n");
    });
    RecordingTransfer t;
    ASSERT_TRUE(t.Fetch(Url(peer), 30000));
    EXPECT_EQ(t.Done(), tw::TDoneCode::Closed) << t.AllLog();
    EXPECT_EQ(t.doneCodes.size(), 1u);
    EXPECT_TRUE(t.client.IsCut()) << t.AllLog();
    EXPECT_FALSE(t.client.IsComplete());
    EXPECT_LE(peer.Connections(), 5);
}

TEST(CutReplies, EndlessBodiesStopAtTheLimit) {
    twtest::SettingsScope settings;
    struct Case {
        const char* name;
        std::string head;
        bool chunked;
        std::int64_t ownLimitKb;  // 0: the program's cap
    } cases[] = {
        {"endless chunks, program cap", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
         true, 0},
        {"endless close-delimited, program cap", "HTTP/1.0 200 OK\r\n\r\n", false, 0},
        {"endless chunks, owner's limit",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", true, 64},
        {"announced beyond the cap", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n",
         false, 0},
    };
    for (auto& c : cases) {
        tw::ClientSettings().MaxBodyBytes = 256 * 1024;
        ScriptedPeer peer([&](PeerConnection& conn, int) {
            if (conn.ReadRequest().empty()) return;
            if (!conn.Send(c.head)) return;
            const std::string piece(16384, 'x');
            const std::string block = c.chunked ? Hex(piece.size()) + "\r\n" + piece + "\r\n" : piece;
            // Ends when the client closes; the bound keeps a broken client from hanging the test.
            for (int i = 0; i < 20000 && conn.Send(block); ++i) {
            }
        });
        RecordingTransfer t;
        t.client.SizeLimitKb = c.ownLimitKb;
        ASSERT_TRUE(t.Fetch(Url(peer))) << c.name;
        EXPECT_EQ(t.Done(), tw::TDoneCode::SizeLimit) << c.name << "\n" << t.AllLog();
        EXPECT_TRUE(t.Logged("File size limit exceed.", tw::LOG_END)) << c.name;
        const std::size_t limit = c.ownLimitKb > 0 ? std::size_t(c.ownLimitKb) * 1024 : 256 * 1024;
        EXPECT_LE(t.data.size(), limit + tw::kReceiveBufferSize) << c.name;
    }
}

TEST(CutReplies, TricklingRepliesEndAsTimedOut) {
    // A byte now and then keeps the connection from ever being idle for a whole time-out:
    // fewer than kMinBytesPerTimeOut bytes over a time-out span end the transfer instead. The
    // peer trickles for far longer than the client should wait; a client that waits it out
    // sees the peer's close (TDoneCode::Closed) instead of its own time-out.
    constexpr int kTrickleMs = 20000;
    struct Case {
        const char* name;
        std::string head;  // sent at once
        std::string body;  // sent in pieces
        std::size_t piece;
        int pauseMs;
        tw::TDoneCode done;
        bool cut;
    } cases[] = {
        {"a body with a length, a byte every 50 ms",
         "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", std::string(100000, 'x'), 1, 50,
         tw::TDoneCode::Timeout, true},
        {"a chunked body, a byte every 50 ms",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
         Hex(100000) + "\r\n" + std::string(100000, 'x'), 1, 50, tw::TDoneCode::Timeout, true},
        {"a header, a byte every 50 ms", "", "HTTP/1.1 200 OK\r\n" + std::string(100000, 'x'), 1,
         50, tw::TDoneCode::Timeout, false},
        // Slow but above the floor: whole.
        {"300 bytes every 50 ms", "HTTP/1.1 200 OK\r\nContent-Length: 6000\r\n\r\n",
         std::string(6000, 'y'), 300, 50, tw::TDoneCode::Complete, false},
    };
    for (auto& c : cases) {
        ScriptedPeer peer([&](PeerConnection& conn, int) {
            if (conn.ReadRequest().empty()) return;
            if (!c.head.empty() && !conn.Send(c.head)) return;
            const std::size_t pieces = std::size_t(kTrickleMs / c.pauseMs);
            conn.SendSlowly(c.body.substr(0, std::min(c.body.size(), pieces * c.piece)), c.piece,
                            c.pauseMs);
        });
        RecordingTransfer t;
        t.client.ResumeAllowed = false;
        t.client.TimeOut = 600;
        ASSERT_TRUE(t.Fetch(Url(peer), 60000)) << c.name;
        EXPECT_EQ(t.Done(), c.done) << c.name << "\n" << t.AllLog();
        EXPECT_EQ(t.client.IsCut(), c.cut) << c.name;
    }
}

}  // namespace
