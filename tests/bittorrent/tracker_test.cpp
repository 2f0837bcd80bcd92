// Tracker announces: the URL, replies with peers or a failure reason, a reply too long to be a
// tracker's, the alternative trackers asked in turn, and the "stopped" announce at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "bittorrent/torrent.h"
#include "bittorrent/torrent_client.h"
#include "net/support/servers.h"
#include "platform/message.h"
#include "support/test_support.h"
#include "torrent_fixtures.h"

using namespace tw;
using namespace tw::bt;
using bttest::MakeTorrent;
using bttest::Pattern;

namespace {

std::string Reply(const std::string& Body) {
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(Body.size()) + "\r\n\r\n" + Body;
}

// A torrent run by a window of the test, whose messages it records.
struct TrackerRun {
    TrackerRun() {
        auto S = ClientSettings();
        S.BTNoSeed = true;
        SetClientSettings(S);
        Torrent = std::make_shared<TPeers>();
        EXPECT_TRUE(Torrent->LoadTorrentData(MakeTorrent({{{"f"}, Pattern(100)}}, 64)));
        Target = std::make_unique<MessageTarget>([this](MsgId M, WParam W, LParam L) -> LResult {
            if (M == WM_BT_STATUS) delete reinterpret_cast<std::string*>(L);
            Messages.emplace_back(M, W);
            return 0;
        });
    }
    ~TrackerRun() { Torrent->Stop(false); }
    bool Got(MsgId M, WParam W) const {
        for (const auto& [Msg, Param] : Messages)
            if (Msg == M && Param == W) return true;
        return false;
    }
    bool Begin() {
        std::string Error;
        return Torrent->BeginTransfer(Target->handle(), FromSystemPath(Dir.str()), Error);
    }
    twtest::TempDir Dir;
    TorrentPtr Torrent;
    std::unique_ptr<MessageTarget> Target;
    std::vector<std::pair<MsgId, WParam>> Messages;
};

TEST(Tracker, AnnounceUrl) {
    TPeers T;
    ASSERT_TRUE(T.LoadTorrentData(MakeTorrent({{{"f"}, Pattern(100)}}, 64)));
    SetListenPort(6881);
    struct Case {
        const char* tracker;
        const char* event;
        const char* start;
    };
    const Case Cases[] = {
        {"http://t/announce", "&event=started", "http://t/announce?info_hash=%"},
        {"http://t/a.php?key=1", "", "http://t/a.php?key=1&info_hash=%"},
    };
    for (const auto& C : Cases) {
        T.Tracker = C.tracker;
        const std::string U = T.GetAnnounceUrl(C.event);
        EXPECT_EQ(U.rfind(C.start, 0), 0u) << U;
        std::string Hash;
        for (std::size_t I = 0; I < 40; I += 2) Hash += "%" + T.InfoHash.substr(I, 2);
        EXPECT_NE(U.find("info_hash=" + Hash + "&peer_id=" + T.PeerID + "&port=6881"),
                  std::string::npos)
            << U;
        EXPECT_NE(U.find(std::string("&left=100") + C.event + "&numwant=256&compact=1&no_peer_id=1"),
                  std::string::npos)
            << U;
    }
    // The totals are those of this run; left counts the pieces not held.
    T.UploadedSinceStart = 5000;
    T.DownloadedSinceStart = 64;
    T.BitField[0] = 0x80;
    const std::string U = T.GetAnnounceUrl("");
    EXPECT_NE(U.find("&uploaded=5000&downloaded=64&left=36&numwant"), std::string::npos) << U;
}

TEST(Tracker, RepliesWithPeersAFailureOrTooManyBytes) {
    const std::string Peers("\x7f\x00\x00\x01\x1a\xe1\x7f\x00\x00\x01\x1a\xe1\x0a\x00\x00\x02\x00\x50", 18);
    struct Case {
        const char* name;
        std::function<void(twtest::PeerConnection&)> tracker;
        int peers;
        bool finishedWithFailure;
        const char* failure;
    };
    const Case Cases[] = {
        {"compact peers, one of them twice",
         [&](twtest::PeerConnection& C) {
             C.ReadRequest();
             C.Send(Reply("d8:intervali1800e5:peers18:" + Peers + "e"));
         },
         2, false, ""},
        {"a failure reason",
         [](twtest::PeerConnection& C) {
             C.ReadRequest();
             C.Send(Reply("d14:failure reason11:not allowede"));
         },
         0, true, "not allowed"},
        {"a reply of 100 MB",
         [](twtest::PeerConnection& C) {
             C.ReadRequest();
             const std::string Chunk(1 << 20, 'x');
             std::string Head = "HTTP/1.0 200 OK\r\nContent-Length: 104857600\r\n\r\nd5:peers";
             C.Send(Head);
             for (int I = 0; I < 100 && C.Send(Chunk); ++I) {
             }
         },
         0, false, ""},
        {"no reply at all",
         [](twtest::PeerConnection& C) { C.ReadRequest(); },
         0, false, ""},
    };
    for (const auto& C : Cases) {
        twtest::ScriptedPeer Server([&](twtest::PeerConnection& P, int) { C.tracker(P); });
        TrackerRun R;
        R.Torrent->Tracker = "http://127.0.0.1:" + std::to_string(Server.Port()) + "/announce";
        ASSERT_TRUE(R.Begin()) << C.name;
        ASSERT_TRUE(twtest::PumpUntil(
            [&] {
                for (const auto& [M, W] : R.Messages)
                    if (M == WM_BT_ANNOUNCED || M == WM_BT_FINISHED) return true;
                return false;
            },
            20000))
            << C.name;
        EXPECT_EQ(int(R.Torrent->Peers.size()), C.peers) << C.name;
        EXPECT_EQ(R.Got(WM_BT_FINISHED, -1), C.finishedWithFailure) << C.name;
        EXPECT_EQ(R.Torrent->FailureText(), C.failure) << C.name;
        if (C.peers > 0) EXPECT_TRUE(R.Got(WM_BT_ANNOUNCED, 0)) << C.name;
        if (C.peers == 0 && !C.finishedWithFailure) {
            EXPECT_FALSE(R.Got(WM_BT_ANNOUNCED, 0)) << C.name;
        }
    }
}

TEST(Tracker, AlternativeTrackersAreAskedFromTheLastBackwards) {
    std::vector<std::string> Order;
    auto Empty = [&](const char* Name) {
        return [&Order, Name](twtest::PeerConnection& C, int) {
            C.ReadRequest();
            Order.push_back(Name);
            C.Send(Reply("d5:peers0:e"));
        };
    };
    twtest::ScriptedPeer A(Empty("A")), B(Empty("B")), C(Empty("C"));
    auto Url = [](const twtest::ScriptedPeer& S) {
        return "http://127.0.0.1:" + std::to_string(S.Port()) + "/announce";
    };
    TrackerRun R;
    R.Torrent->Trackers = {Url(A), Url(B), Url(C)};
    R.Torrent->Tracker = Url(A);
    ASSERT_TRUE(R.Begin());
    ASSERT_TRUE(twtest::PumpUntil([&] { return R.Got(WM_BT_ANNOUNCED, 0) || Order.size() >= 3; },
                                  20000));
    twtest::PumpUntil([&] { return !R.Messages.empty() && R.Messages.back().first == WM_BT_ANNOUNCED; },
                      5000);
    EXPECT_EQ(Order, (std::vector<std::string>{"A", "C", "B"}));
    EXPECT_EQ(R.Torrent->Tracker, Url(B));
}

}  // namespace

namespace {

// The answers of a scripted tracker, one script per connection in turn: after AfterMs, or
// never (-1: the connection is held until the client lets it go).
void AnswerAfter(twtest::PeerConnection& P, int AfterMs, const std::string& Body) {
    if (P.ReadRequest().empty()) return;
    if (AfterMs < 0) {
        P.WaitForClose(20000);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(AfterMs));
    P.Send(Reply(Body));
}

// A torrent of the list, started with a message target of the test that records its messages.
struct ListedTorrent {
    explicit ListedTorrent(int TrackerPort) {
        FreeTorrentList();
        SetTorrentListFile({});
        auto S = ClientSettings();
        S.BTNoSeed = true;
        SetClientSettings(S);
        File = (Dir.path() / "x.torrent").string();
        twtest::WriteFileBytes(
            Dir.path() / "x.torrent",
            MakeTorrent({{{"f"}, Pattern(100)}}, 64,
                        "http://127.0.0.1:" + std::to_string(TrackerPort) + "/announce"));
        Target = std::make_unique<MessageTarget>([this](MsgId M, WParam, LParam L) -> LResult {
            if (M == WM_BT_STATUS) delete reinterpret_cast<std::string*>(L);
            Messages.push_back(M);
            return 0;
        });
    }
    ~ListedTorrent() { FreeTorrentList(); }
    bool Begin(TPeers& T) {
        std::string Error;
        return T.BeginTransfer(Target->handle(), FromSystemPath(Dir.str()), Error);
    }
    int Count(MsgId M) const { return int(std::count(Messages.begin(), Messages.end(), M)); }
    twtest::TempDir Dir;
    std::string File;
    std::unique_ptr<MessageTarget> Target;
    std::vector<MsgId> Messages;
};

bool SawEvent(const twtest::ScriptedPeer& Tracker, const std::string& Event) {
    for (const std::string& R : Tracker.Requests())
        if (R.find("&event=" + Event) != std::string::npos) return true;
    return false;
}

// A torrent of the list that ran and ended with its "stopped" announce, the program's end
// coming right after: the tracker gets that announce, whatever it takes to answer and whether
// or not the "started" one was answered, and a tracker that never answers does not hold up
// the end beyond the client's own short wait.
TEST(Tracker, TheStoppedAnnounceIsSentBeforeTheClientShutsDown) {
    struct Case {
        const char* name;
        int startedAfterMs, stoppedAfterMs;  // the tracker's answers (-1: none)
    };
    const Case Cases[] = {
        {"a tracker that answers at once", 0, 0},
        {"a slow tracker", 0, 700},
        {"a tracker that never answers the stopped announce", 0, -1},
        {"the started announce still awaited", -1, 0},
    };
    for (const auto& C : Cases) {
        twtest::ScriptedPeer Tracker([&](twtest::PeerConnection& P, int Index) {
            if (Index == 0) AnswerAfter(P, C.startedAfterMs, "d8:intervali1800e5:peers0:e");
            else AnswerAfter(P, C.stoppedAfterMs, "d8:intervali1800ee");
        });
        ListedTorrent L(Tracker.Port());
        {
            TorrentPtr T = bt::OpenTorrent(L.File, false);
            ASSERT_TRUE(T) << C.name;
            ASSERT_TRUE(L.Begin(*T)) << C.name;
            ASSERT_TRUE(twtest::PumpUntil(
                [&] {
                    return C.startedAfterMs < 0 ? Tracker.Requests().size() == 1
                                                : L.Count(WM_BT_ANNOUNCED) == 1;
                },
                20000))
                << C.name;
            T->StopTransfer(true);
        }
        const auto Start = std::chrono::steady_clock::now();
        ShutdownTorrentClient();
        const auto Took = std::chrono::steady_clock::now() - Start;
        EXPECT_TRUE(SawEvent(Tracker, "stopped")) << C.name;
        // The announce's own time-out is far longer: the end gives a silent tracker up sooner.
        EXPECT_LT(Took, std::chrono::seconds(15)) << C.name;
    }
}

// A torrent started again while the tracker has not answered its "stopped" announce: the new
// run's "started" announce goes out and is answered.
TEST(Tracker, ARunStartedAgainIsAnnouncedWhileTheStopIsAwaited) {
    twtest::ScriptedPeer Tracker([&](twtest::PeerConnection& P, int Index) {
        AnswerAfter(P, Index == 1 ? -1 : 0, "d8:intervali1800e5:peers0:e");
    });
    ListedTorrent L(Tracker.Port());
    TorrentPtr T = bt::OpenTorrent(L.File, false);
    ASSERT_TRUE(T);
    ASSERT_TRUE(L.Begin(*T));
    ASSERT_TRUE(twtest::PumpUntil([&] { return L.Count(WM_BT_ANNOUNCED) == 1; }, 20000));
    T->StopTransfer(true);
    ASSERT_TRUE(twtest::PumpUntil([&] { return SawEvent(Tracker, "stopped"); }, 20000));
    ASSERT_TRUE(L.Begin(*T));
    EXPECT_TRUE(twtest::PumpUntil([&] { return L.Count(WM_BT_ANNOUNCED) == 2; }, 20000));
    T->Stop(false);
}

}  // namespace
