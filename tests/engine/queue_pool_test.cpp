// Which idle client of the pool a record starts on: real clients keep real connections to
// small keep-alive peers on loopback; the records then start through the scripted driver, so
// the choice alone is seen.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "queue_support.h"

using namespace tw;
using namespace h18test;

namespace {

// Answers every request of every connection with a two-byte body and keeps the connection.
class KeepAlivePeer {
public:
    KeepAlivePeer() {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in A{};
        A.sin_family = AF_INET;
        A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0 ||
            ::listen(listen_, 16) != 0)
            return;
        socklen_t L = sizeof A;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&A), &L);
        port_ = ntohs(A.sin_port);
        acceptor_ = std::thread([this] { Accept(); });
    }
    ~KeepAlivePeer() {
        ::shutdown(listen_, SHUT_RDWR);
        if (acceptor_.joinable()) acceptor_.join();
        ::close(listen_);
        std::lock_guard<std::mutex> G(mu_);
        for (int Fd : conns_) ::shutdown(Fd, SHUT_RDWR);
        for (auto& T : servers_) T.join();
        for (int Fd : conns_) ::close(Fd);
    }
    int Port() const { return port_; }
    std::string Url(const std::string& Path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + Path;
    }

private:
    void Accept() {
        for (;;) {
            const int Fd = ::accept(listen_, nullptr, nullptr);
            if (Fd < 0) return;
            std::lock_guard<std::mutex> G(mu_);
            conns_.push_back(Fd);
            servers_.emplace_back([Fd] { Serve(Fd); });
        }
    }
    static void Serve(int Fd) {
        std::string In;
        char Buf[4096];
        for (;;) {
            const long N = ::recv(Fd, Buf, sizeof Buf, 0);
            if (N <= 0) return;
            In.append(Buf, std::size_t(N));
            for (std::size_t End; (End = In.find("\r\n\r\n")) != std::string::npos;) {
                In.erase(0, End + 4);
                static const char kReply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
                if (::send(Fd, kReply, sizeof kReply - 1, MSG_NOSIGNAL) < 0) return;
            }
        }
    }
    int listen_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    std::mutex mu_;
    std::vector<int> conns_;
    std::vector<std::thread> servers_;
};

class Pool : public QueueFixture {
protected:
    // A real transfer on the pool's client Index that leaves its connection kept.
    void KeepOn(int Index, const KeepAlivePeer& Peer) {
        THTTPClient& C = *Manager->Clients[std::size_t(Index)];
        bool Done = false;
        C.SetURL(Peer.Url("/prime"));
        C.InMemoryBody = true;
        C.OnDone = [&](THTTPClient*, TDoneCode, std::intptr_t) { Done = true; };
        ASSERT_TRUE(C.Start(false));
        ASSERT_TRUE(twtest::PumpUntil([&] { return Done && !C.IsBusy(); }, 5000));
        C.OnDone = nullptr;
        C.InMemoryBody = false;
        ASSERT_TRUE(C.HasKeptConnection()) << Index;
    }
    // Queues Url alone and starts it; answers the pool index of the client it went to (-1:
    // none).
    int StartOneFor(const std::string& Url) {
        TGetRec* R = NewRec(Url);
        Manager->GetProjectQueue(*Project)->Enqueue(R, false, false, false);
        Manager->StartOne(false);
        return R->Client ? R->Client->PoolIndex : -1;
    }
    KeepAlivePeer A, B;
};

// The queue's records for the owed-start cases: Done (started already, its transfer about to
// end) and two waiting ones, Next and Later, for a server no client keeps.
struct OwedStartRecs {
    TGetRec* Done = nullptr;
    TGetRec* Next = nullptr;
    TGetRec* Later = nullptr;
    int Busy() const { return int(Next->Busy) + int(Later->Busy); }
};

// The clients' after-message hook as the program sets it, for one test.
struct AfterClientMessageScope {
    AfterClientMessageScope() { SetAfterClientMessageHook(RunQueueStartsOwed); }
    ~AfterClientMessageScope() { SetAfterClientMessageHook(nullptr); }
};

TEST_F(Pool, ARecordGoesToTheClientKeepingAConnectionToItsServer) {
    ASSERT_GT(A.Port(), 0);
    ASSERT_GT(B.Port(), 0);
    MakeManager(5);
    KeepOn(1, A);
    KeepOn(3, B);
    const std::string C = "http://127.0.0.1:1/";  // a server no client keeps
    struct Case {
        std::string url;
        int client;
    } Cases[] = {
        {B.Url("/b1"), 3},
        {A.Url("/a1"), 1},
        // The client of A is busy now: a client without a kept connection takes it, so the
        // connection to B stays.
        {A.Url("/a2"), 0},
        // Other schemes have no connection of their own to reuse: they go the same way.
        {"https://127.0.0.1:" + std::to_string(A.Port()) + "/s", 2},
        {C + "c1", 4},
        {C + "c2", -1},  // every client is busy: the record waits in its queue
    };
    for (const Case& K : Cases) EXPECT_EQ(StartOneFor(K.url), K.client) << K.url;
    ASSERT_TRUE(twtest::PumpUntil([&] { return Driver->Started.size() == 5; }, 5000));
}

TEST_F(Pool, WithOnlyKeptClientsIdleTheFirstOneIsTaken) {
    ASSERT_GT(A.Port(), 0);
    MakeManager(4);
    KeepOn(0, A);
    KeepOn(1, B);
    KeepOn(2, A);
    KeepOn(3, B);
    EXPECT_EQ(StartOneFor("http://127.0.0.1:1/x"), 0);
    EXPECT_EQ(StartOneFor(A.Url("/a")), 2);
    EXPECT_EQ(StartOneFor(A.Url("/b")), 1);
    ASSERT_TRUE(twtest::PumpUntil([&] { return Driver->Started.size() == 3; }, 5000));
}

// With connections kept to one server only, a record for another server still goes to a client
// that keeps none while there is one, and to the first idle client when every idle client keeps
// that server's connection.
TEST_F(Pool, WithOneServerKeptItsConnectionIsSparedWhileAnotherClientIsIdle) {
    ASSERT_GT(A.Port(), 0);
    const std::string Other = "http://127.0.0.1:1/";
    struct Case {
        const char* name;
        int clients;
        std::vector<int> keptOnA;
        std::string url;
        int client;
    } Cases[] = {
        {"other server, a bare client idle", 3, {0}, Other + "o", 1},
        {"other server, bare clients behind", 3, {0, 1}, Other + "o", 2},
        {"kept server, a bare client idle", 3, {1}, A.Url("/a"), 1},
        {"other server, all keep A", 2, {0, 1}, Other + "o", 0},
        {"kept server, all keep A", 2, {0, 1}, A.Url("/a"), 0},
        {"other server, none kept", 2, {}, Other + "o", 0},
    };
    for (const Case& K : Cases) {
        SCOPED_TRACE(K.name);
        Manager.reset();
        MakeManager(K.clients);
        for (int I : K.keptOnA) KeepOn(I, A);
        const std::size_t Before = Driver->Started.size();
        EXPECT_EQ(StartOneFor(K.url), K.client);
        ASSERT_TRUE(twtest::PumpUntil([&] { return Driver->Started.size() == Before + 1; }, 5000));
    }
}

// The idle clients are filed by pool index in words of 64: the lowest idle index, a kept
// client's and a bare one's, is found across the words' edges up to the largest pool.
TEST_F(Pool, TheLowestIdleClientIsFoundAcrossTheWholePool) {
    ASSERT_GT(A.Port(), 0);
    const std::string Other = "http://127.0.0.1:1/";
    struct Case {
        const char* name;
        int clients;
        int busyBelow;  // clients 0 .. busyBelow - 1 are busy
        int keptOnA;    // -1: none
        std::string url;
        int client;
    } Cases[] = {
        {"last of the first word", 130, 63, -1, Other + "o", 63},
        {"first of the second word", 130, 64, -1, Other + "o", 64},
        {"first of the third word", 130, 128, -1, Other + "o", 128},
        {"the last client of the largest pool", kMaxClients, kMaxClients - 1, -1, Other + "o",
         kMaxClients - 1},
        {"every client busy", 65, 65, -1, Other + "o", -1},
        {"kept client in a later word", 200, 64, 150, A.Url("/a"), 150},
        {"bare client before the kept one", 200, 64, 150, Other + "o", 64},
        {"kept client below the busy ones' end", 200, 130, 100, A.Url("/a"), 100},
    };
    for (const Case& K : Cases) {
        SCOPED_TRACE(K.name);
        Manager.reset();
        MakeManager(K.clients);
        if (K.keptOnA >= 0) KeepOn(K.keptOnA, A);
        for (int I = 0; I < K.busyBelow; ++I)
            if (I != K.keptOnA) Manager->Clients[std::size_t(I)]->SetBusy(true);
        EXPECT_EQ(StartOneFor(K.url), K.client);
        if (K.client >= 0) {
            ASSERT_TRUE(twtest::PumpUntil([&] { return !Driver->Started.empty(); }, 5000));
            Driver->Started.clear();
        }
        for (auto& C : Manager->Clients) C->SetBusy(false);
    }
}

TEST_F(Pool, StartDownloadsPutsEachRecordOnTheClientThatSuitsIt) {
    MakeManager(3);
    KeepOn(0, A);
    KeepOn(2, B);
    TQueue* Q = Manager->GetProjectQueue(*Project);
    std::vector<TGetRec*> Recs = {NewRec(B.Url("/b")), NewRec(A.Url("/a")),
                                  NewRec("http://127.0.0.1:1/c")};
    for (TGetRec* R : Recs) {
        TGetRec* Q1 = R;
        Q->Enqueue(Q1, false, false, false);
    }
    Manager->StartDownloads(false);
    std::vector<int> Got;
    for (TGetRec* R : Recs) Got.push_back(R->Client ? R->Client->PoolIndex : -1);
    EXPECT_EQ(Got, (std::vector<int>{2, 0, 1}));
    ASSERT_TRUE(twtest::PumpUntil([&] { return Driver->Started.size() == 3; }, 5000));
}

TEST_F(Pool, TheChoiceFollowsTheClientsLeftAfterTheCountShrinks) {
    MakeManager(4);
    KeepOn(2, A);
    KeepOn(3, B);
    Manager->SetChannelCount(3);  // the client of B goes
    ASSERT_EQ(Manager->Clients.size(), 3u);
    EXPECT_EQ(StartOneFor(B.Url("/b")), 0);
    EXPECT_EQ(StartOneFor(A.Url("/a")), 2);
    ASSERT_TRUE(twtest::PumpUntil([&] { return Driver->Started.size() == 2; }, 5000));
}

TEST_F(Pool, AConnectionClosedWhileIdleNoLongerAttractsItsServer) {
    MakeManager(2);
    Manager->Clients[1]->KeepIdleMs = 50;
    KeepOn(1, A);
    ASSERT_TRUE(twtest::PumpUntil([&] { return !Manager->Clients[1]->HasKeptConnection(); }, 5000));
    EXPECT_EQ(StartOneFor(A.Url("/a")), 0);
    ASSERT_TRUE(twtest::PumpUntil([&] { return Driver->Started.size() == 1; }, 5000));
}

class OwedStart : public Pool {
protected:
    OwedStartRecs Fill() {
        OwedStartRecs R;
        TQueue* Q = Manager->GetProjectQueue(*Project);
        TGetRec* Recs[] = {NewRec(A.Url("/done")), NewRec("http://127.0.0.1:1/next"),
                           NewRec("http://127.0.0.1:1/later")};
        for (TGetRec* Rec : Recs) {
            TGetRec* Kept = Rec;
            EXPECT_TRUE(Q->Enqueue(Kept, false, false, false));
        }
        R.Done = Recs[0];
        R.Next = Recs[1];
        R.Later = Recs[2];
        R.Done->Busy = true;
        return R;
    }
};

// A transfer that ends in a client's message owes one start: it is made once that message has
// been handled, before the messages queued earlier, and only once (another client is idle too),
// under the same holds as every start.
TEST_F(OwedStart, MadeOnceRightAfterTheMessageInWhichTheTransferEnded) {
    ASSERT_GT(A.Port(), 0);
    AfterClientMessageScope Hook;
    struct Case {
        const char* name;
        std::function<void(TQueueManager&, TQueue&)> hold;
        int started;
    } Cases[] = {
        {"nothing holds", nullptr, 1},
        {"all paused", [](TQueueManager& M, TQueue&) { M.Paused = true; }, 0},
        {"its queue paused", [](TQueueManager&, TQueue& Q) { Q.Paused = true; }, 0},
    };
    for (const Case& K : Cases) {
        SCOPED_TRACE(K.name);
        Manager.reset();
        MakeManager(2);
        const OwedStartRecs R = Fill();
        if (K.hold) K.hold(*Manager, *Project->Queue);
        THTTPClient& C = *Manager->Clients[0];
        int BusyAtMarker = -1;
        MessageTarget Marker([&](MsgId, WParam, LParam) -> LResult {
            BusyAtMarker = R.Busy();
            return 0;
        });
        bool Done = false;
        C.SetURL(R.Done->URL);
        C.InMemoryBody = true;
        C.OnDone = [&](THTTPClient*, TDoneCode, std::intptr_t) {
            // Queued ahead of anything the end of the transfer posts.
            Marker.Post(WM_USER);
            R.Done->Busy = false;
            Manager->RemoveFromQueue(R.Done);
            ReleaseGetRec(R.Done);
            Done = true;
        };
        ASSERT_TRUE(C.Start(false));
        ASSERT_TRUE(twtest::PumpUntil([&] { return Done && BusyAtMarker >= 0; }, 5000));
        EXPECT_EQ(BusyAtMarker, K.started);
        if (K.started > 0)
            EXPECT_TRUE(twtest::PumpUntil([&] { return Driver->Started.size() > 0; }, 5000));
        twtest::PumpFor(50);
        EXPECT_EQ(R.Busy(), K.started);
        EXPECT_EQ(Driver->Started.size(), std::size_t(K.started));
        C.OnDone = nullptr;
        Driver->Started.clear();
    }
}

// Ends outside any client message (a failed preparation, a refused start) owe their starts to
// one posted message; each owed start is made there once, and a stop made meanwhile holds.
TEST_F(OwedStart, OwedOutsideAClientMessageAreMadeByThePostedMessage) {
    AfterClientMessageScope Hook;
    struct Case {
        const char* name;
        int ended;  // transfers ended before the message arrives
        bool stop;  // the project is stopped before it arrives
        int started;
    } Cases[] = {
        {"one ended", 1, false, 1},
        {"two ended", 2, false, 2},
        {"stopped meanwhile", 1, true, 0},
    };
    for (const Case& K : Cases) {
        SCOPED_TRACE(K.name);
        Manager.reset();
        MakeManager(3);
        OwedStartRecs R = Fill();
        TGetRec* Extra = nullptr;
        if (K.ended > 1) {
            Extra = NewRec(A.Url("/extra"));
            TGetRec* Kept = Extra;
            ASSERT_TRUE(Project->Queue->Enqueue(Kept, true, false, false));
            Extra->Busy = true;
        }
        for (TGetRec* Ended : {R.Done, Extra}) {
            if (!Ended) continue;
            Ended->Busy = false;
            Manager->RemoveFromQueue(Ended);
            ReleaseGetRec(Ended);
        }
        EXPECT_EQ(R.Busy(), 0);
        if (K.stop) Manager->StopProject(*Project, false);
        if (K.started > 0)
            EXPECT_TRUE(twtest::PumpUntil(
                [&] { return Driver->Started.size() >= std::size_t(K.started); }, 5000));
        twtest::PumpFor(50);
        if (!K.stop) EXPECT_EQ(R.Busy(), K.started);
        EXPECT_EQ(Driver->Started.size(), std::size_t(K.started));
        Driver->Started.clear();
    }
}

}  // namespace
