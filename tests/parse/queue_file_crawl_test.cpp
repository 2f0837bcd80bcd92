// A crawl over three projects suspended to a file mid-way and resumed from it: against a local
// server that counts requests, every URL that was still queued at the suspend is fetched once
// after the resume, and none that had been fetched is asked for again.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "engine/completion.h"
#include "engine/queue.h"
#include "engine/queue_manager.h"
#include "engine/reply_common.h"
#include "engine/request.h"
#include "foundation/an_stream_kinds.h"
#include "foundation/hash_strings.h"
#include "parse/parse_step_support.h"
#include "parse/queue_file.h"

namespace h25test {
namespace {

using namespace tw;
using h22test::Internal;

// Answers every GET with a small body and counts the paths asked for.
class CountingServer {
public:
    // Binds to a port the kernel picks, reads it back into Port, and starts the accept thread
    // last, once the socket is listening.
    CountingServer() {
        Listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int One = 1;
        ::setsockopt(Listen_, SOL_SOCKET, SO_REUSEADDR, &One, sizeof One);
        // Zeroed, so sin_port stays 0, which asks the kernel for any free port.
        sockaddr_in A{};
        A.sin_family = AF_INET;
        A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(Listen_, reinterpret_cast<sockaddr*>(&A), sizeof A);
        socklen_t L = sizeof A;
        ::getsockname(Listen_, reinterpret_cast<sockaddr*>(&A), &L);
        Port = ntohs(A.sin_port);
        ::listen(Listen_, 64);
        Thread_ = std::thread([this] { Run(); });
    }
    // The shutdown ends a blocked accept() with an error, so Run returns and the join can finish.
    // The join must come before the members Run uses are destroyed.
    ~CountingServer() {
        Stop_ = true;
        ::shutdown(Listen_, SHUT_RDWR);
        ::close(Listen_);
        Thread_.join();
    }
    // A copy taken under the lock, so the test can compare two moments while the server keeps
    // counting.
    std::map<std::string, int> Counts() {
        std::lock_guard<std::mutex> G(M_);
        return Counts_;
    }
    // Counts repeats too, unlike the size of Counts(), which is the number of distinct paths.
    int Total() {
        std::lock_guard<std::mutex> G(M_);
        return Total_;
    }
    int Port = 0;

private:
    void Run() {
        while (!Stop_) {
            const int C = ::accept(Listen_, nullptr, nullptr);
            if (C < 0) return;
            std::thread([this, C] { Serve(C); }).detach();
        }
    }
    void Serve(int C) {
        timeval Tv{5, 0};
        ::setsockopt(C, SOL_SOCKET, SO_RCVTIMEO, &Tv, sizeof Tv);
        std::string Head;
        char Buf[4096];
        // The request may arrive in pieces. Searching all of Head finds a blank line that is split
        // across two reads, and the size limit ends the loop if none ever comes.
        while (Head.find("\r\n\r\n") == std::string::npos && Head.size() < 65536) {
            const ssize_t N = ::recv(C, Buf, sizeof Buf, 0);
            if (N <= 0) break;
            Head.append(Buf, std::size_t(N));
        }
        const std::size_t Sp = Head.find(' ');
        // For "GET /a/f0.bin HTTP/1.1" the spaces are at 3 and 13, so this takes 13 - 3 - 1 = 9
        // characters from 4: "/a/f0.bin". A request without a space counts under the empty path.
        const std::string Path =
            Sp == std::string::npos ? "" : Head.substr(Sp + 1, Head.find(' ', Sp + 1) - Sp - 1);
        {
            // Counted before the reply goes out, so a transfer cut off by the suspend still shows
            // up as asked for.
            std::lock_guard<std::mutex> G(M_);
            ++Counts_[Path];
            ++Total_;
        }
        const std::string Body = "data " + Path;
        const std::string Reply =
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
            std::to_string(Body.size()) + "\r\nConnection: close\r\n\r\n" + Body;
        ::send(C, Reply.data(), Reply.size(), MSG_NOSIGNAL);
        ::close(C);
    }
    int Listen_ = -1;
    std::atomic<bool> Stop_{false};
    std::thread Thread_;
    std::mutex M_;
    std::map<std::string, int> Counts_;
    int Total_ = 0;
};

class CrawlFixture : public h22test::ParseStepFixture {
protected:
    void SetUp() override {
        ParseStepFixture::SetUp();
        RegisterQueueDescStreamClass();
        UpdateOptions([this](ProgramOptions& O) {
            O.TempDirectory = Internal(Temp.path()) + "\\";
            O.NPause = 0;
            O.NRndPause = 0;
        });
        SetReplyHooks({});
        InstallRecordReplyHandlers();
        Manager = std::make_unique<TQueueManager>(8);
    }
    // Queues still present are stopped and events pumped before the manager goes. The reply
    // handlers are removed only after that. Queue may be null, as it is after a suspend.
    void TearDown() override {
        for (TDClass* P : Ps)
            if (P->Queue) P->Queue->Stop(false);
        twtest::PumpFor(50);
        Manager.reset();
        twtest::PumpFor(20);
        SetRecordReplyHandlers({});
        ParseStepFixture::TearDown();
    }
    // Resets a project for the crawl and returns the same pointer. The extra "visited-before"
    // entry is never requested; it is a marker that shows whether the visited set survives the
    // trip through the file.
    TDClass* Prepare(TDClass* P, const std::string& Url) {
        P->URL = Url;
        P->Lev = 9;
        P->Running = true;
        for (auto& G : P->FT) G = TFTRec{};
        std::lock_guard<CriticalSection> L(EngineLocks().VisitedUrlsLock);
        P->VisitedUrls = std::make_unique<THashStrings>();
        P->VisitedUrls->Add(Url + "visited-before");
        return P;
    }
    std::unique_ptr<TQueueManager> Manager;
    // Not owned here; TearDown uses it to find the queues to stop.
    std::vector<TDClass*> Ps;
};

TEST_F(CrawlFixture, SuspendedMidCrawlAndResumedFetchesEveryRemainingUrlOnce) {
    CountingServer Server;
    const std::string Base = "http://127.0.0.1:" + std::to_string(Server.Port);
    std::vector<TDClass*> More;
    for (int I = 0; I < 2; ++I) {
        auto Folder = std::make_unique<TDContainer>();
        auto P = std::make_unique<TDClass>();
        P->IID = 20 + I;
        P->DownloadDir = Internal(Download.path()) + "\\";
        // The raw pointer is taken before ownership moves to the folder. It stays valid because
        // only the unique_ptr moves, not the project.
        More.push_back(P.get());
        Folder->AddChild(std::move(P));
        RootFolders().push_back(std::move(Folder));
    }
    Ps = {Prepare(Project, Base + "/a/"), Prepare(More[0], Base + "/b/"),
          Prepare(More[1], Base + "/c/")};
    // Small blocks, so that each queue spills at this scale.
    constexpr int kPer = 150;
    // Paths without scheme, host and port, such as "/a/f0.bin", so they compare directly with the
    // server's keys. Three projects of 150 give 450.
    std::set<std::string> All;
    Manager->Paused = true;
    for (TDClass* P : Ps) Manager->GetProjectQueue(*P);
    Manager->BlockSize = 20;
    for (int I = 0; I < kPer; ++I)
        for (TDClass* P : Ps) {
            auto* R = new TGetRec();
            R->URL = P->URL + "f" + std::to_string(I) + ".bin";
            R->Referer = P->URL;
            R->Project = P;
            R->Lev = 5;
            R->Img = true;
            All.insert(R->URL.substr(Base.size()));
            Manager->Requeue(R, false, false, false);
        }
    // Guards the premise that part of each queue is in spill files when the crawl is suspended.
    for (TDClass* P : Ps) ASSERT_FALSE(P->Queue->SpillFiles.empty());
    Manager->SetPaused(false);
    Manager->StartDownloads(false);
    // 120 of 450 requests is far enough in to have finished some, with plenty still queued.
    ASSERT_TRUE(twtest::PumpUntil([&] { return Server.Total() >= 120; }, 30000))
        << Server.Total() << " S200 " << Project->S200 << " SErr " << Project->SErr << " queued "
        << Project->QueuedCount.load() << " status " << Manager->UpdateStatusText();

    const std::string File = Internal(Temp.path()) + "\\crawl.qbq";
    ASSERT_TRUE(SaveQueue(*Manager, File, nullptr, true));
    // Let the stopped transfers end.
    twtest::PumpFor(300);
    // The baseline for the final comparison, taken after the pump so that requests still in flight
    // at the suspend are included.
    const std::map<std::string, int> Before = Server.Counts();
    for (TDClass* P : Ps) {
        EXPECT_EQ(P->Queue, nullptr);
        std::lock_guard<CriticalSection> L(EngineLocks().VisitedUrlsLock);
        // Dropped so that a set found after LoadQueue can only have come from the load.
        P->VisitedUrls.reset();
    }
    // What the file holds: the URLs still to fetch.
    std::set<std::string> Remaining;
    {
        TNewAStream In(File, smRead);
        while (!In.AtEnd) {
            std::unique_ptr<TClass> Obj;
            In.ReadObject(Obj);
            // The file may hold other kinds of object, for which the cast gives null. A failed
            // insert means the same URL was stored twice.
            if (auto* R = dynamic_cast<TGetRec*>(Obj.get()); R && R->Project)
                EXPECT_TRUE(Remaining.insert(R->URL.substr(Base.size())).second) << R->URL;
        }
    }
    // With nothing left, or nothing done, one branch of the final loop would never be tested.
    ASSERT_FALSE(Remaining.empty());
    ASSERT_LT(Remaining.size(), All.size());

    const int Loaded = LoadQueue(*Manager, File);
    EXPECT_EQ(std::size_t(Loaded), Remaining.size());
    for (TDClass* P : Ps) {
        ASSERT_TRUE(P->VisitedUrls);
        EXPECT_TRUE(P->VisitedUrls->Contains(P->URL + "visited-before"));
    }
    // A path cut off by the suspend is in both sets and is asked for twice. With 130 asked for and
    // 325 in the file, 455 requests are due for 450 paths.
    const std::size_t Expected = Before.size() + Remaining.size();
    EXPECT_TRUE(twtest::PumpUntil(
        [&] {
            // Distinct paths asked for. Both conditions are needed: repeats could raise the total
            // early, and every path could have been seen before the cut-off ones are fetched
            // again.
            std::size_t Asked = 0;
            for (const auto& Entry : Server.Counts()) Asked += Entry.second > 0 ? 1 : 0;
            return Server.Total() >= int(Expected) && Asked >= All.size();
        },
        60000));
    twtest::PumpFor(300);  // anything asked twice would show up now
    const std::map<std::string, int> After = Server.Counts();
    for (const std::string& U : All) {
        const int B = Before.count(U) ? Before.at(U) : 0;
        const int A = After.count(U) ? After.at(U) : 0;
        if (Remaining.count(U))
            EXPECT_EQ(A - B, 1) << U;  // fetched once after the resume
        else
            EXPECT_EQ(A - B, 0) << U;  // done before the suspend: not asked again
        // Catches a URL lost in the suspend: neither fetched nor in the file, it would pass the
        // check above with a difference of 0.
        EXPECT_GE(A, 1) << U;
    }
}

}  // namespace
}  // namespace h25test
