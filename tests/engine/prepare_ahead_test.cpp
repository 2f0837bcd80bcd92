// Records next in line prepared by the preparation threads while the clients are busy: a record
// that starts with its preparation fresh and still valid is requested at once; one whose
// settings or local name changed, or whose preparation grew old, is prepared again; records
// stopped or removed while prepared ahead are freed once and never requested; starts that meet
// preparations still running are handed back by the threads, each record requested once; the
// records due next are prepared in batches and requested at their start.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "foundation/datetime.h"
#include "foundation/file_util.h"
#include "foundation/web_util.h"
#include "queue_support.h"

using namespace tw;
using namespace h18test;

namespace {

class PrepareAheadFixture : public QueueFixture {
protected:
    void SetUp() override {
        QueueFixture::SetUp();
        SetGet2ThreadStartFails(false);
        Project->RunMode = TRunMode::ChangedAndNew;
    }
    void TearDown() override {
        if (Project && Project->Queue) Project->Queue->Stop(false);
        EXPECT_TRUE(twtest::PumpUntil(
            [] { return Get2ThreadCount() == 0 && AheadPreparationCount() == 0; }, 10000));
        SetRecordReplyHandlers({});
        QueueFixture::TearDown();
    }
    TGetRec* Queued(const std::string& Url) {
        TGetRec* R = NewRec(Url);
        TGetRec* Keep = R;
        Manager->GetProjectQueue(*Project)->Enqueue(R, false, false, false);
        return Keep;
    }
    int TimesStarted(const std::string& Url) const {
        return int(std::count(Driver->Started.begin(), Driver->Started.end(), Url));
    }
    bool Settled() const { return Get2ThreadCount() == 0 && AheadPreparationCount() == 0; }
    // Ends the transfer of every busy client as its done handling would.
    void FinishBusyClients() {
        for (auto& C : Manager->Clients) {
            auto* Rec = static_cast<TGetRec*>(C->OwnerRecord);
            // A record still being prepared has not been requested yet.
            if (!C->IsBusy() || !Rec || Rec->Preparing()) continue;
            Manager->RemoveFromQueue(Rec);
            C->SetBusy(false);
            C->OwnerRecord = nullptr;
            Rec->Client = nullptr;
            ReleaseGetRec(Rec);
        }
    }
    // Ends the transfer of one busy client, the one whose record was requested first.
    void FinishOneBusyClient() {
        for (const std::string& U : Driver->Started) {
            THTTPClient* C = ClientOf(U);
            auto* Rec = C ? static_cast<TGetRec*>(C->OwnerRecord) : nullptr;
            if (!Rec || !C->IsBusy() || Rec->Preparing()) continue;
            Manager->RemoveFromQueue(Rec);
            C->SetBusy(false);
            C->OwnerRecord = nullptr;
            Rec->Client = nullptr;
            ReleaseGetRec(Rec);
            return;
        }
    }
    THTTPClient* ClientOf(const std::string& Url) {
        for (auto& C : Manager->Clients)
            if (C->GetURL() == Url) return C.get();
        return nullptr;
    }
};

// The date a conditional request sends for a saved file without a description record.
std::string DateOf(std::int64_t Seconds) {
    return FormatHttpDate(UnixMsToUtcDateTime(Seconds * 1000)) + "GMT";
}

TEST_F(PrepareAheadFixture, StartTakesAFreshPreparationOrPreparesAgain) {
    constexpr std::int64_t kSaved = 1500000000, kOther = 1600000000;
    struct Row {
        const char* Name;
        // What happens between the preparation ahead and the start.
        std::function<void(TDClass& Project, TGetRec& Next)> Between;
        bool SavedBefore;          // the record's copy is saved before the preparation
        bool AtOnce;               // requested within the start, without a thread's hand-back
        std::int64_t Conditional;  // the saved file's date sent, 0: none
    };
    const Row Rows[] = {
        {"unchanged", [](TDClass&, TGetRec&) {}, true, true, kSaved},
        {"every file asked for again now",
         [](TDClass& P, TGetRec&) { P.RunMode = TRunMode::All; }, true, false, 0},
        {"named another saved file",
         [](TDClass&, TGetRec& Next) {
             Next.RFile = "other.htm";
             Next.FName = Next.Path + "\\other.htm";
             ASSERT_TRUE(SaveStrToFile(Next.FName, "other"));
             SetWriteTime(Next.FName, kOther);
         },
         true, false, kOther},
        {"preparation grown old, the copy saved since",
         [](TDClass&, TGetRec& Next) {
             std::this_thread::sleep_for(std::chrono::milliseconds(kAheadFreshForMs + 50));
             ASSERT_TRUE(SaveStrToFile(Next.FName, "late"));
             SetWriteTime(Next.FName, kOther);
         },
         false, false, kOther},
    };
    int Round = 0;
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Name);
        Manager.reset();
        MakeManager(1);
        Driver->Started.clear();
        Project->RunMode = TRunMode::ChangedAndNew;
        const std::string First = "http://a.example/first" + std::to_string(Round);
        const std::string Next = "http://a.example/next" + std::to_string(Round);
        ++Round;
        Queued(First);
        TGetRec* NextRec = Queued(Next);
        if (R.SavedBefore) {
            ASSERT_TRUE(SaveStrToFile(NextRec->FName, "saved"));
            SetWriteTime(NextRec->FName, kSaved);
        }
        Manager->StartDownloads(false);
        ASSERT_TRUE(twtest::PumpUntil([&] { return TimesStarted(First) == 1 && Settled(); }));
        R.Between(*Project, *NextRec);
        FinishBusyClients();
        Manager->StartDownloads(false);
        EXPECT_EQ(TimesStarted(Next) == 1, R.AtOnce);
        ASSERT_TRUE(twtest::PumpUntil([&] { return TimesStarted(Next) == 1 && Settled(); }));
        THTTPClient* C = ClientOf(Next);
        ASSERT_NE(C, nullptr);
        EXPECT_EQ(C->IfModifiedSince, R.Conditional ? DateOf(R.Conditional) : "");
        FinishBusyClients();
        twtest::PumpFor(5);
    }
}

// Records prepared ahead, whether their preparations are still waiting, running or done, are
// freed once by a stop, a removal or their project's stop, and never requested.
TEST_F(PrepareAheadFixture, ConcurrentStoppedOrRemovedWhilePreparedAheadNeverStart) {
    struct Row {
        const char* Name;
        bool WaitForPreparations;
        bool BoundGoOn;  // records bound to a client before the drop are still requested
        std::function<void(TQueueManager& M, TDClass& Project, TQueue& Q)> Drop;
    };
    const Row Rows[] = {
        {"queue stopped at once", false, false, [](TQueueManager&, TDClass&, TQueue& Q) { Q.Stop(false); }},
        {"queue stopped once prepared", true, false,
         [](TQueueManager&, TDClass&, TQueue& Q) { Q.Stop(false); }},
        {"project stopped at once", false, false,
         [](TQueueManager& M, TDClass& P, TQueue&) { M.StopProject(P, false); }},
        {"everything stopped once prepared", true, false,
         [](TQueueManager& M, TDClass&, TQueue&) { M.StopAll(); }},
        {"waiting records deleted at once", false, true,
         [](TQueueManager&, TDClass&, TQueue& Q) {
             while (Q.GetCount() > 0 && Q.DeleteItem(Q.GetCount() - 1) == TQueueDeleteResult::Deleted) {
             }
         }},
        {"waiting records deleted once prepared", true, true,
         [](TQueueManager&, TDClass&, TQueue& Q) {
             while (Q.GetCount() > 0 && Q.DeleteItem(Q.GetCount() - 1) == TQueueDeleteResult::Deleted) {
             }
         }},
    };
    constexpr int kClients = 8, kRecords = 24;
    int Round = 0;
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Name);
        for (int Pass = 0; Pass < 3; ++Pass, ++Round) {
            Manager.reset();
            MakeManager(kClients);
            Driver->Started.clear();
            for (int I = 0; I < kRecords; ++I)
                Queued("http://a.example/s" + std::to_string(Round) + "-" + std::to_string(I));
            Manager->StartDownloads(false);
            if (R.WaitForPreparations) {
                ASSERT_TRUE(twtest::PumpUntil([&] {
                    return int(Driver->Started.size()) == kClients && Settled();
                }));
            }
            TQueue* Q = Project->Queue;
            ASSERT_NE(Q, nullptr);
            const std::size_t StartedBefore = Driver->Started.size();
            R.Drop(*Manager, *Project, *Q);
            // Whatever was not requested before the drop never is, now or later.
            ASSERT_TRUE(twtest::PumpUntil([&] {
                if (Manager && !Manager->Paused) Manager->StartDownloads(false);
                return Settled();
            }));
            twtest::PumpFor(20);
            if (!R.BoundGoOn) EXPECT_EQ(Driver->Started.size(), StartedBefore);
            // Only the records bound before the drop (the first kClients) are ever requested.
            const std::string Prefix = "http://a.example/s" + std::to_string(Round) + "-";
            for (const std::string& U : Driver->Started) {
                ASSERT_EQ(U.rfind(Prefix, 0), 0u) << U;
                EXPECT_LT(std::stoi(U.substr(Prefix.size())), kClients) << U << " requested";
            }
            if (Project->Queue) Project->Queue->Stop(false);
            for (auto& C : Manager->Clients) {
                C->SetBusy(false);
                C->OwnerRecord = nullptr;
            }
            twtest::PumpFor(5);
        }
    }
}

// Clients that go idle all at once start the records prepared ahead while some of those
// preparations are still waiting or running: every record is requested exactly once, in
// the end, and every preparation comes back.
TEST_F(PrepareAheadFixture, ConcurrentStartsMeetPreparationsStillRunning) {
    struct Row {
        int Clients;
        int Records;
    };
    const Row Rows[] = {{1, 6}, {4, 20}, {16, 64}, {24, 80}};
    int Round = 0;
    for (const Row& R : Rows) {
        SCOPED_TRACE(std::to_string(R.Clients) + " clients");
        for (int Pass = 0; Pass < 3; ++Pass, ++Round) {
            Manager.reset();
            MakeManager(R.Clients);
            Driver->Started.clear();
            std::vector<std::string> Urls;
            for (int I = 0; I < R.Records; ++I) {
                Urls.push_back("http://a.example/c" + std::to_string(Round) + "-" +
                               std::to_string(I));
                Queued(Urls.back());
            }
            // Each round frees every client as soon as its records are requested, without
            // waiting for the preparations made ahead meanwhile.
            std::size_t Requested = 0;
            Manager->StartDownloads(false);
            const bool AllRequested = twtest::PumpUntil(
                [&] {
                    if (Driver->Started.size() > Requested) {
                        Requested = Driver->Started.size();
                        FinishBusyClients();
                        Manager->StartDownloads(false);
                    }
                    return int(Driver->Started.size()) >= R.Records && Settled();
                },
                20000);
            ASSERT_TRUE(AllRequested) << Driver->Started.size() << " of " << R.Records
                                      << " requested, " << Get2ThreadCount() << " preparing, "
                                      << AheadPreparationCount() << " ahead";
            std::map<std::string, int> Times;
            for (const std::string& U : Driver->Started) ++Times[U];
            for (const std::string& U : Urls) EXPECT_EQ(Times[U], 1) << U;
            EXPECT_EQ(Driver->Started.size(), Urls.size());
            FinishBusyClients();
            twtest::PumpFor(5);
        }
    }
}

// The records due next are prepared ahead a batch at a time: whether the clients go idle
// together or one by one, every record after the first ones finds its preparation made when
// its client frees up, and is requested within its start, with no hand-back from a thread.
TEST_F(PrepareAheadFixture, RecordsDueNextAreRequestedAtOnce) {
    struct Row {
        int Clients;
        bool Together;  // every client goes idle at once, else one at a time
    };
    const Row Rows[] = {{1, false}, {3, true}, {3, false}, {8, true}, {8, false}};
    int Round = 0;
    for (const Row& R : Rows) {
        SCOPED_TRACE(std::to_string(R.Clients) + (R.Together ? " clients together" : " clients"));
        ++Round;
        Manager.reset();
        MakeManager(R.Clients);
        Driver->Started.clear();
        const int Records = 3 * R.Clients + 2;
        for (int I = 0; I < Records; ++I)
            Queued("http://a.example/d" + std::to_string(Round) + "-" + std::to_string(I));
        Manager->StartDownloads(false);
        ASSERT_TRUE(twtest::PumpUntil(
            [&] { return int(Driver->Started.size()) == R.Clients && Settled(); }));
        while (int(Driver->Started.size()) < Records) {
            const int Before = int(Driver->Started.size());
            if (R.Together)
                FinishBusyClients();
            else
                FinishOneBusyClient();
            Manager->StartDownloads(false);
            const int Expected = std::min(R.Together ? R.Clients : 1, Records - Before);
            ASSERT_EQ(int(Driver->Started.size()), Before + Expected) << "after " << Before;
            ASSERT_TRUE(twtest::PumpUntil([&] { return Settled(); }));
        }
        FinishBusyClients();
        twtest::PumpFor(5);
    }
}

}  // namespace
