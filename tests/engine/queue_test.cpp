// Project queues and the queue manager: spill files and refill by block, front placement, the
// pick with its connection and per-server limits, round-robin starts, the client pool, stops
// and the status text. Clients are scripted; messages run through the main thread's loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "foundation/an_stream_kinds.h"
#include "foundation/file_util.h"
#include "platform/serial_jobs.h"
#include "queue_support.h"

using namespace tw;
using namespace h18test;

namespace {

// The cases look straight into the queue's three stores: Active, the spill files and Overflow.
// Records carry numbered URLs, so a position or a count in any store can be checked against the
// order of queueing.
class Queue : public QueueFixture {
protected:
    // Asks the manager anew at each call and makes the queue if the project has none, as
    // StatusText relies on. After a stop, call it again instead of keeping the old reference,
    // because the queue behind that reference may be gone.
    TQueue* Q() { return Manager->GetProjectQueue(*Project); }
    // Queues p(From) to p(From + N - 1) in that order, so EnqueueN(QQ, 1002, 998) ends with p1999.
    // Enqueue takes the pointer by reference and nulls it when the record does not stay in memory,
    // so R must not be used after the call.
    void EnqueueN(TQueue& Queue, int From, int N, TDClass* P = nullptr) {
        for (int I = From; I < From + N; ++I) {
            TGetRec* R = NewRec("http://a.example/p" + std::to_string(I), P);
            Queue.Enqueue(R, false, false, false);
        }
    }
    // Reads every record of a spill file, in file order.
    std::vector<std::string> SpillUrls(const std::string& Name, int* Count = nullptr) {
        if (TQueue* QQ = Q()) QQ->SettleSpillFiles();  // the spill writer's work has ended
        TNewAStream In(Name, smRead);
        if (Count) *Count = In.Count;
        std::vector<std::string> Urls;
        // Reading runs to the end of the file and not to Count: a block appended later does not
        // raise the count in the header, so a loop over Count would miss it. Obj owns each record
        // read, and only the URL is copied out.
        while (!In.AtEnd) {
            std::unique_ptr<TClass> Obj;
            In.ReadObject(Obj);
            if (auto* R = dynamic_cast<TGetRec*>(Obj.get())) Urls.push_back(R->URL);
        }
        return Urls;
    }
    // For records a case has taken out of Active itself: the queue no longer frees them. The
    // vector is emptied so that a second call cannot release them twice.
    void Release(std::vector<TGetRec*>& Recs) {
        for (TGetRec* R : Recs) ReleaseGetRec(R);
        Recs.clear();
    }
};

TEST_F(Queue, SpillsTheThousandthOverflowRecordAndRefillsByBlock) {
    MakeManager();
    TQueue& QQ = *Q();
    // The numbers below rest on this block size: 1000 records fill Active, the next 999 wait in
    // Overflow, and the one that makes Overflow a full block sends the whole block to a file.
    ASSERT_EQ(QQ.BlockSize(), 1000);
    EnqueueN(QQ, 1, 1000);
    EXPECT_EQ(QQ.Active.size(), 1000u);
    TGetRec* Extra = NewRec("http://a.example/p1001");
    EXPECT_TRUE(QQ.Enqueue(Extra, false, false, false));
    EXPECT_EQ(QQ.Overflow.size(), 1u);
    EnqueueN(QQ, 1002, 998);
    EXPECT_EQ(QQ.Overflow.size(), 999u);
    TGetRec* Last = NewRec("http://a.example/p2000");
    // False with a nulled pointer means the record went to the file with its block, not that it
    // was refused: the counts below still include it.
    EXPECT_FALSE(QQ.Enqueue(Last, false, false, false));
    EXPECT_EQ(Last, nullptr);  // it lives only in the file now
    ASSERT_EQ(QQ.SpillFiles.size(), 1u);
    EXPECT_EQ(QQ.SpilledCount, 1000);
    EXPECT_TRUE(QQ.Overflow.empty());
    EXPECT_EQ(QQ.GetCount(), 2000);
    // The project's counter takes in the records on disk too: 1000 in Active and 1000 spilled.
    EXPECT_EQ(Project->QueuedCount.load(), 2000);

    // A copy of the name, because the entry in SpillFiles is gone after the refill while the
    // file's deletion is still to be checked.
    const std::string File = QQ.SpillFiles[0].Name;
    const std::string Base = File.substr(File.find_last_of('\\') + 1);
    EXPECT_EQ(Base.substr(0, 3), "que");
    EXPECT_EQ(Base.substr(Base.size() - 4), ".tmp");
    EXPECT_NE(File.find("\\Queue\\"), std::string::npos);
    int Count = 0;
    std::vector<std::string> Urls = SpillUrls(File, &Count);
    EXPECT_EQ(Count, 1000);
    ASSERT_EQ(Urls.size(), 1000u);
    EXPECT_EQ(Urls.front(), "http://a.example/p1001");
    EXPECT_EQ(Urls.back(), "http://a.example/p2000");

    // Draining Active down to B / 2 brings the spilled block back, in order.
    std::vector<TGetRec*> Done;
    // 499 removals leave 501 in Active, one above half the block, so nothing is read back. The
    // next removal leaves 500 and brings in the 1000 spilled records, which makes 1500.
    for (int I = 0; I < 499; ++I) {
        TGetRec* R = QQ.Active.front();
        QQ.RemoveFinished(R);
        Done.push_back(R);
    }
    EXPECT_EQ(QQ.Active.size(), 501u);
    EXPECT_EQ(QQ.SpilledCount, 1000);
    TGetRec* R = QQ.Active.front();
    QQ.RemoveFinished(R);
    Done.push_back(R);
    EXPECT_EQ(QQ.Active.size(), 1500u);
    EXPECT_EQ(QQ.SpilledCount, 0);
    EXPECT_TRUE(QQ.SpillFiles.empty());
    // The spill writer deletes the file after what it was asked before.
    EXPECT_TRUE(twtest::PumpUntil([&] { return !FileExistsNotDir(File); }));
    // The 500 records left, p501 to p1000, hold places 0 to 499, so the spilled block starts at
    // 500.
    EXPECT_EQ(QQ.Active[500]->URL, "http://a.example/p1001");
    EXPECT_EQ(QQ.Active.back()->URL, "http://a.example/p2000");
    // The very same project object, not a copy: the file holds just the project's number, and the
    // refill has to find the project in the tree again.
    EXPECT_EQ(QQ.Active[500]->Project, Project);
    Release(Done);
}

TEST_F(Queue, ARecordWithASecretBodyStaysInMemoryWhenItsBlockSpills) {
    MakeManager();
    TQueue& QQ = *Q();
    EnqueueN(QQ, 1, 1000);
    EnqueueN(QQ, 1001, 500);
    TGetRec* Login = NewRec("http://a.example/login");
    Login->PostData = "user=u&password=hunter2";
    Login->SecretBody = true;
    QQ.Enqueue(Login, false, false, false);
    // Overflow then holds 500 + 1 + 499 = 1000 records. The login record is kept out of the file
    // and goes to the end of Active, which gives 1001 there and 999 spilled; the total stays 2000.
    EnqueueN(QQ, 1501, 499);  // the last one spills the block
    ASSERT_EQ(QQ.SpillFiles.size(), 1u);
    EXPECT_EQ(QQ.SpilledCount, 999);
    EXPECT_EQ(QQ.GetCount(), 2000);
    ASSERT_EQ(QQ.Active.size(), 1001u);
    EXPECT_EQ(QQ.Active.back()->URL, "http://a.example/login");
    EXPECT_EQ(QQ.Active.back()->PostData, "user=u&password=hunter2");
    const std::vector<std::string> Urls = SpillUrls(QQ.SpillFiles[0].Name);
    EXPECT_EQ(std::count(Urls.begin(), Urls.end(), "http://a.example/login"), 0);
    EXPECT_EQ(Urls.size(), 999u);
}

// Two further queues bring the block size down to 500, so a spill file has room for two blocks
// before it reaches 1000 records. The cases step through one file, two files with room in the
// last, and two files with the last one full.
TEST_F(Queue, AppendsToTheLastSpillFileOnlyWhenThereAreTwo) {
    MakeManager();
    TDClass* P2 = AddProject(8);
    TDClass* P3 = AddProject(9);
    Manager->GetProjectQueue(*P2);
    Manager->GetProjectQueue(*P3);
    TQueue& QQ = *Q();
    ASSERT_EQ(QQ.BlockSize(), 500);
    EnqueueN(QQ, 1, 500);
    EnqueueN(QQ, 501, 500);  // first file
    ASSERT_EQ(QQ.SpillFiles.size(), 1u);
    EnqueueN(QQ, 1001, 500);  // one file: a new one
    ASSERT_EQ(QQ.SpillFiles.size(), 2u);
    EnqueueN(QQ, 1501, 500);  // two files, the last below 1000: appended
    ASSERT_EQ(QQ.SpillFiles.size(), 2u);
    EXPECT_EQ(QQ.SpillFiles[1].Live, 1000);
    EnqueueN(QQ, 2001, 500);  // the last is full: a new one
    ASSERT_EQ(QQ.SpillFiles.size(), 3u);
    // The three files hold 500, 1000 and 500 records.
    EXPECT_EQ(QQ.SpilledCount, 2000);
    int Count = 0;
    std::vector<std::string> Urls = SpillUrls(QQ.SpillFiles[1].Name, &Count);
    // Appending does not rewrite the header: it says 500 while the file holds 1000 records. Live
    // in SpillFiles is the figure that follows the appended block.
    EXPECT_EQ(Count, 500);  // the header of the first block
    ASSERT_EQ(Urls.size(), 1000u);
    EXPECT_EQ(Urls[0], "http://a.example/p1001");
    EXPECT_EQ(Urls[999], "http://a.example/p2000");
}

// The spill writer leaves each spill file as writing its blocks directly did: a new file with
// its header and count, and a block appended to the last of two files.
TEST_F(Queue, ConcurrentSpillFilesHoldTheirBlocksAsWrittenDirectly) {
    MakeManager();
    Manager->GetProjectQueue(*AddProject(8));
    Manager->GetProjectQueue(*AddProject(9));
    TQueue& QQ = *Q();
    ASSERT_EQ(QQ.BlockSize(), 500);
    const int First = Serial;  // record I is made as the (First + I)-th
    // What the direct writes made of the same records, block by block.
    auto Direct = [&](int From, int Blocks) {
        const std::string Name = GetDataDir() + "direct.tmp";
        // Direct makes records of its own and so moves Serial. The old value is put back at the
        // end, or the records enqueued in the next step would get local names that no longer match
        // First + I.
        const int Made = Serial;
        for (int B = 0; B < Blocks; ++B) {
            TNewAStream Out(Name, B == 0 ? smRewrite : smAppend);
            // Only the first block opens the file anew and writes the count; a second block is
            // appended as bare records, which is the layout the spill writer has to match.
            if (B == 0) Out.WriteCount(500);
            for (int I = From + 500 * B; I < From + 500 * (B + 1); ++I) {
                Serial = First + I - 1;
                TGetRec* R = NewRec("http://a.example/p" + std::to_string(I));
                Out.WriteObject(*R);
                ReleaseGetRec(R);
            }
            EXPECT_TRUE(Out.Close());
        }
        Serial = Made;
        return LoadFileToStr(Name);
    };
    // With a block of 500, the first step fills Active with 1 to 500 and spills 501 to 1000. The
    // second spills 1001 to 1500 into a new file, and the third adds 1501 to 2000 to that file, so
    // its check starts at 1001 again and spans two blocks.
    struct Step {
        const char* what;
        int enqueue;       // records enqueued before the check
        std::size_t file;  // the spill file checked
        int from, blocks;  // its records
    } steps[] = {
        {"first block, a new file", 1000, 0, 501, 1},
        {"second block, a new file", 500, 1, 1001, 1},
        {"third block, appended to the second file", 500, 1, 1001, 2},
    };
    int Next = 1;
    for (const Step& S : steps) {
        SCOPED_TRACE(S.what);
        EnqueueN(QQ, Next, S.enqueue);
        Next += S.enqueue;
        // The blocks are written by the spill writer, so the file may be compared only after its
        // work has ended.
        QQ.SettleSpillFiles();
        ASSERT_GT(QQ.SpillFiles.size(), S.file);
        EXPECT_TRUE(LoadFileToStr(QQ.SpillFiles[S.file].Name) == Direct(S.from, S.blocks));
        EXPECT_EQ(QQ.SpillFiles[S.file].Live, 500 * S.blocks);
    }
}

// A spill block that cannot be written is reported as a file the store could not write: its
// name and reason reach the manager, whether the block started a new file or was appended.
TEST_F(Queue, ConcurrentFailedSpillWritesAreReported) {
    struct Case {
        const char* what;
        bool append;
    } cases[] = {{"a new file in a folder that cannot be made", false},
                 {"appended to a file that became a folder", true}};
    // The folder name without its closing separator, so that a plain file can be put in the
    // folder's place.
    const std::string QueueDir = QueueFolder().substr(0, QueueFolder().size() - 1);
    const std::filesystem::path Folder = ToSystemPath(QueueDir);
    std::int32_t Id = 20;
    for (const Case& C : cases) {
        SCOPED_TRACE(C.what);
        MakeManager();
        // Two more queues in each round give the block size of 500 that the counts below need.
        Manager->GetProjectQueue(*AddProject(Id++));
        Manager->GetProjectQueue(*AddProject(Id++));
        std::vector<std::pair<std::string, TFailureReason>> Failed;
        Manager->OnStoreFailed = [&](const std::string& Target, const TFailure& Why) {
            Failed.emplace_back(Target, Why.Reason);
        };
        TQueue& QQ = *Q();
        ASSERT_EQ(QQ.BlockSize(), 500);
        std::error_code Ignored;  // nothing there is no failure
        std::filesystem::remove_all(Folder, Ignored);
        std::string Broken;
        if (!C.append) {
            // A plain file now stands where the queue folder should be, so neither the folder nor
            // a spill file in it can be made.
            ASSERT_TRUE(SaveBufToFile(QueueDir, "x", 1));
            EnqueueN(QQ, 1, 1000);
            // The file is listed although its write cannot succeed: the queue does its bookkeeping
            // when it hands the block over, and the failure is reported later.
            ASSERT_EQ(QQ.SpillFiles.size(), 1u);
            Broken = QQ.SpillFiles[0].Name;
        } else {
            EnqueueN(QQ, 1, 1500);
            // The second file must really be on disk before it is replaced; otherwise the writer
            // could still create it after the deletion.
            QQ.SettleSpillFiles();
            ASSERT_EQ(QQ.SpillFiles.size(), 2u);
            Broken = QQ.SpillFiles[1].Name;
            ASSERT_TRUE(DeleteFile(Broken));
            std::filesystem::create_directory(ToSystemPath(Broken));
            EnqueueN(QQ, 1501, 500);
            ASSERT_EQ(QQ.SpillFiles.size(), 2u);
            // The appended block is counted at once, 500 + 500, whatever becomes of its write.
            EXPECT_EQ(QQ.SpillFiles[1].Live, 1000);
        }
        // Settling ends the write, but the report comes to the manager through messages, so the
        // loop has to run before Failed is looked at.
        QQ.SettleSpillFiles();
        ASSERT_TRUE(twtest::PumpUntil([&] { return !Failed.empty(); }));
        EXPECT_EQ(Failed[0].first, Broken);
        EXPECT_NE(Failed[0].second, TFailureReason::None);
        // The handler refers to Failed, which ends with this turn of the loop, while the manager
        // lives on.
        Manager->OnStoreFailed = nullptr;
        std::filesystem::remove_all(Folder);
    }
}

// With a block of 1000 the border is 500: at 501 the refill does nothing, at 500 it adds the 1000
// spilled records to make 1500.
TEST_F(Queue, RefillsOnlyAtHalfTheBlockOrBelow) {
    struct Case {
        int ActiveLeft;
        std::size_t After;
    };
    for (const Case& C : {Case{501, 501}, Case{500, 1500}}) {
        MakeManager();
        TQueue& QQ = *Q();
        EnqueueN(QQ, 1, 2000);
        ASSERT_EQ(QQ.SpilledCount, 1000);
        std::vector<TGetRec*> Taken;
        // Records are taken out of Active directly, not through RemoveFinished, so no refill
        // happens on the way down and the single call below is what gets tested.
        while (int(QQ.Active.size()) > C.ActiveLeft) {
            Taken.push_back(QQ.Active.back());
            QQ.Active.pop_back();
        }
        RefillQueue(QQ);
        EXPECT_EQ(QQ.Active.size(), C.After) << C.ActiveLeft;
        Release(Taken);
        Manager.reset();
        // The project outlives the manager and its queues. Its pointer is cleared by hand so that
        // the next round does not meet a queue that has been freed.
        Project->Queue = nullptr;
        Project->ResetQueued(true);
    }
}

// Edits a spill file's bytes: its first record deleted in place, its second given a project
// nobody knows. Answers where the second record's project mark stands; npos when the file does
// not hold two records of project 7.
std::size_t DeleteFirstRecordAndOrphanSecond(std::string& Bytes) {
    const auto First = Bytes.find("IID=7");
    if (First == std::string::npos) return std::string::npos;
    // Three letters replace three, so no later byte moves. The changed mark also no longer matches
    // the search below, which therefore finds the second record although it starts from the same
    // place.
    Bytes.replace(First, 3, "DID");
    const auto Second = Bytes.find("IID=7", First);
    if (Second == std::string::npos) return std::string::npos;
    // No project in the tree has the number 4, so the refill finds no owner for this record.
    Bytes.replace(Second, 5, "IID=4");
    return Second;
}

// The block holds p1001 to p2000. The first record is marked as deleted and the second belongs to
// no known project, so 998 of the 1000 arrive and p1003 leads. The file goes as well, though two
// of its records were dropped.
TEST_F(Queue, RefillDropsRecordsDeletedInPlaceAndOfGoneProjects) {
    MakeManager();
    TQueue& QQ = *Q();
    EnqueueN(QQ, 1, 2000);
    ASSERT_EQ(QQ.SpillFiles.size(), 1u);
    const std::string File = QQ.SpillFiles[0].Name;
    QQ.SettleSpillFiles();
    std::string Bytes = LoadFileToStr(File);
    ASSERT_NE(DeleteFirstRecordAndOrphanSecond(Bytes), std::string::npos);
    ASSERT_TRUE(SaveStrToFile(File, Bytes));
    // Active is emptied by hand, so these records now belong to the case and are released at its
    // end.
    std::vector<TGetRec*> Taken(QQ.Active.begin(), QQ.Active.end());
    QQ.Active.clear();
    RefillQueue(QQ);
    ASSERT_EQ(QQ.Active.size(), 998u);
    EXPECT_EQ(QQ.Active.front()->URL, "http://a.example/p1003");
    EXPECT_TRUE(QQ.SpillFiles.empty());
    Release(Taken);
}

// The first spill file read on a worker gives Active what reading it on the main thread gives:
// the same records in the same order, those deleted in place or of unknown projects dropped,
// the file gone once its records are in.
TEST_F(Queue, ConcurrentReadAheadOfTheFirstSpillFileJoinsActiveInOrder) {
    MakeManager();
    Manager->ReadSpillAhead = true;
    Manager->Paused = true;  // nothing starts: the case looks at the queue alone
    TQueue& QQ = *Q();
    EnqueueN(QQ, 1, 2000);
    ASSERT_EQ(QQ.SpillFiles.size(), 1u);
    const std::string File = QQ.SpillFiles[0].Name;
    QQ.SettleSpillFiles();
    std::string Bytes = LoadFileToStr(File);
    const auto Second = DeleteFirstRecordAndOrphanSecond(Bytes);
    ASSERT_NE(Second, std::string::npos);
    // Searching from behind the orphan's mark finds the project mark of the third record, p1003,
    // and from there its PFT field. Giving that record a group of its own shows later that the
    // group is restored for each record.
    const auto Third = Bytes.find("PFT=", Bytes.find("IID=7", Second + 5));
    ASSERT_NE(Third, std::string::npos);
    Bytes.replace(Third, Bytes.find('\n', Third) - Third, "PFT=Images");
    ASSERT_TRUE(SaveStrToFile(File, Bytes));

    // At 3B / 4 the file is read ahead; its records join only when a refill would read them.
    std::vector<TGetRec*> Taken;
    while (QQ.Active.size() > 751) {
        Taken.push_back(QQ.Active.back());
        QQ.Active.pop_back();
    }
    RefillQueue(QQ);
    // 751 is one above three quarters of the block, so no read has been started yet.
    EXPECT_EQ(QQ.SpillRead, nullptr);
    // The spill writer is held until the read is to end, so the read is still on its way
    // wherever the case says so (it waits behind the held job).
    std::promise<void> Hold;
    // Lets the held job go exactly once, since setting a promise twice throws. The destructor
    // opens it too, so an assertion that leaves the test early does not keep the spill writer
    // waiting for good. It is declared after Hold because it refers to it.
    struct Opener {
        std::promise<void>& P;
        bool Done = false;
        void Open() {
            if (!Done) P.set_value();
            Done = true;
        }
        ~Opener() { Open(); }
    } Gate{Hold};
    ASSERT_NE(QQ.SpillWriter, nullptr);
    // This job occupies the spill writer until the gate opens, and the read started below waits
    // behind it.
    QQ.SpillWriter->Post([Held = Hold.get_future().share()] { Held.wait(); });
    Taken.push_back(QQ.Active.back());
    QQ.Active.pop_back();
    RefillQueue(QQ);
    ASSERT_NE(QQ.SpillRead, nullptr);
    // Time enough for a result that arrived too early to show itself in the counts below.
    twtest::PumpFor(200);
    RefillQueue(QQ);
    EXPECT_EQ(QQ.Active.size(), 750u);
    EXPECT_EQ(QQ.SpilledCount, 1000);
    // Down to B / 2 while the read runs: the records are waited for, the file is not read here.
    while (QQ.Active.size() > 500) {
        Taken.push_back(QQ.Active.back());
        QQ.Active.pop_back();
    }
    RefillQueue(QQ);
    // Records being read still count as queued: 500 in Active and 1000 not yet joined.
    EXPECT_EQ(QQ.GetCount(), 500 + 1000);
    Gate.Open();
    // SpillRead becomes null when the result has been taken over on the main thread, so the loop
    // must run for the records to join.
    ASSERT_TRUE(twtest::PumpUntil([&] { return QQ.SpillRead == nullptr; }));
    // The 500 left in Active plus the block without its two dropped records.
    ASSERT_EQ(QQ.Active.size(), 500u + 998u);
    EXPECT_EQ(QQ.Active[499]->URL, "http://a.example/p500");
    EXPECT_EQ(QQ.Active[500]->URL, "http://a.example/p1003");
    EXPECT_EQ(QQ.Active.back()->URL, "http://a.example/p2000");
    EXPECT_EQ(QQ.Active[500]->Project, Project);
    // The group is found again by its name in the project's own table: p1003 was edited to Images,
    // while p1004 after it keeps the group it was written with.
    EXPECT_EQ(QQ.Active[500]->ContentGroup, &Project->FT[ftImages]);
    EXPECT_EQ(QQ.Active[501]->ContentGroup, &Project->FT[ftOther]);
    EXPECT_FALSE(QQ.Active[500]->Busy);
    EXPECT_EQ(QQ.SpilledCount, 0);
    EXPECT_TRUE(QQ.SpillFiles.empty());
    // The spill writer deletes the file after what it was asked before.
    EXPECT_TRUE(twtest::PumpUntil([&] { return !FileExistsNotDir(File); }));
    Release(Taken);
}

// A read ahead that is no longer wanted frees what it read; the queue's spill files stay as the
// change left them.
TEST_F(Queue, ConcurrentReadAheadOfAChangedOrStoppedQueueIsDropped) {
    // The first three changes leave the queue in place and must only void the read; the last two
    // take the queue away while the read may still be running.
    enum class Change { DeleteSpilledItem, ExtractSpilledItem, RemoveRejected, Stop, FreeManager };
    for (Change C : {Change::DeleteSpilledItem, Change::ExtractSpilledItem, Change::RemoveRejected,
                     Change::Stop, Change::FreeManager}) {
        SCOPED_TRACE(int(C));
        MakeManager();
        Manager->ReadSpillAhead = true;
        Manager->Paused = true;
        TQueue& QQ = *Q();
        EnqueueN(QQ, 1, 2000);
        ASSERT_EQ(QQ.SpillFiles.size(), 1u);
        const std::string File = QQ.SpillFiles[0].Name;
        std::vector<TGetRec*> Taken;
        // Down to 750, three quarters of the block, where the refill starts a read ahead.
        while (QQ.Active.size() > 750) {
            Taken.push_back(QQ.Active.back());
            QQ.Active.pop_back();
        }
        RefillQueue(QQ);
        ASSERT_NE(QQ.SpillRead, nullptr);
        // Watches the read without keeping it alive: it expires when the queue and the worker have
        // both let go, which shows that the records read for nothing were freed.
        std::weak_ptr<TSpillRead> Read = QQ.SpillRead;
        // False once the change has taken the queue away. QQ must not be touched from then on, so
        // the checks on it below are guarded by this flag.
        bool QueueLeft = true;
        switch (C) {
            case Change::DeleteSpilledItem:
                // Item numbers run on from Active into the spill files, so 750, the size of
                // Active, names the first spilled record, p1001.
                EXPECT_EQ(QQ.DeleteItem(std::int32_t(QQ.Active.size())),
                          TQueueDeleteResult::Deleted);
                break;
            case Change::ExtractSpilledItem: {
                // The extracted record passes to the caller, so it joins Taken to be released with
                // the others.
                TGetRec* R = QQ.ExtractItem(std::int32_t(QQ.Active.size()));
                ASSERT_NE(R, nullptr);
                EXPECT_EQ(R->URL, "http://a.example/p1001");
                Taken.push_back(R);
                break;
            }
            case Change::RemoveRejected:
                QQ.RemoveRejectedItems();
                break;
            case Change::Stop:
                QQ.Stop(false);
                QueueLeft = false;
                break;
            case Change::FreeManager:
                Manager.reset();
                Project->Queue = nullptr;
                QueueLeft = false;
                break;
        }
        if (QueueLeft) EXPECT_EQ(QQ.SpillRead, nullptr);
        ASSERT_TRUE(twtest::PumpUntil([&] { return Read.expired(); }));
        // Gives a late message from the dropped read a chance to arrive, so that records it
        // wrongly added would show in the counts below.
        twtest::PumpFor(20);
        if (QueueLeft) {
            // The file is read here when Active runs low, with the change in it.
            const bool Removed = C == Change::DeleteSpilledItem || C == Change::ExtractSpilledItem;
            ASSERT_EQ(QQ.SpillFiles.size(), 1u);
            EXPECT_EQ(QQ.SpilledCount, Removed ? 999 : 1000);
            while (QQ.Active.size() > 500) {
                Taken.push_back(QQ.Active.back());
                QQ.Active.pop_back();
            }
            // At half the block the file is read on the spot, so SpillRead stays null and the
            // records are there when the call returns: 500 + 999 after a removal, 500 + 1000
            // otherwise.
            RefillQueue(QQ);
            EXPECT_EQ(QQ.SpillRead, nullptr);
            EXPECT_TRUE(QQ.SpillFiles.empty());
            ASSERT_EQ(QQ.Active.size(), 500u + (Removed ? 999u : 1000u));
            EXPECT_EQ(QQ.Active[500]->URL,
                      Removed ? "http://a.example/p1002" : "http://a.example/p1001");
        } else {
            // The spill writer deletes the file after what it was asked before.
            EXPECT_TRUE(twtest::PumpUntil([&] { return !FileExistsNotDir(File); }));
        }
        Release(Taken);
        Manager.reset();
        Project->Queue = nullptr;
        Project->ResetQueued(true);
    }
}

TEST_F(Queue, FrontPlacement) {
    MakeManager(2);
    struct Case {
        const char* Name;
        bool DepthFirst;
        bool Front;
        bool Priority;
        bool FrontOnce;
        bool FirstWaitsDelay;
        std::size_t Expected;  // index of the new record in Active
    };
    // Each round has p1 to p4 in Active with the first two started. So 2 means right behind the
    // started ones, 4 means the end, and 0 means in front of a started record that is still
    // waiting out its delay.
    const Case Cases[] = {
        {"depth-first front goes behind the started ones", true, true, false, false, false, 2},
        {"a started record still waiting out its delay gives way", true, true, false, false,
         true, 0},
        {"front without depth-first goes to the end", false, true, false, false, false, 4},
        {"a priority group goes in front", false, false, true, false, false, 2},
        {"a front mark goes in front once", false, false, false, true, false, 2},
    };
    for (const Case& C : Cases) {
        TQueue& QQ = *Q();
        QQ.DepthFirst = C.DepthFirst;
        EnqueueN(QQ, 1, 4);
        QQ.Active[0]->Busy = true;
        QQ.Active[0]->Client = Manager->Clients[0].get();
        QQ.Active[1]->Busy = true;
        QQ.Active[1]->Client = Manager->Clients[1].get();
        // The scripted driver answers for the delay, so the first client counts as not having sent
        // anything yet.
        if (C.FirstWaitsDelay) Driver->WaitingDelay.insert(Manager->Clients[0].get());
        Project->FT[ftImages].Priority = C.Priority ? 1 : 0;
        TGetRec* R = NewRec(std::string("http://b.example/") + C.Name);
        if (C.Priority) R->ContentGroup = &Project->FT[ftImages];
        R->FrontOnce = C.FrontOnce;
        // Enqueue may null R, so a second pointer is kept to find the record in Active afterwards.
        TGetRec* Keep = R;
        EXPECT_TRUE(QQ.Enqueue(R, C.Front, false, false)) << C.Name;
        auto It = std::find(QQ.Active.begin(), QQ.Active.end(), Keep);
        ASSERT_NE(It, QQ.Active.end()) << C.Name;
        EXPECT_EQ(std::size_t(It - QQ.Active.begin()), C.Expected) << C.Name;
        // The mark is used up by the placement, so a record queued again later is not moved to the
        // front a second time.
        EXPECT_FALSE(Keep->FrontOnce) << C.Name;
        Driver->WaitingDelay.clear();
        // These records were only marked as started, with no transfer behind them, so the marks
        // come off before the queue is stopped. The stop ends this queue, and Q() gives the next
        // round a new one.
        for (TGetRec* A : QQ.Active) A->Busy = false;
        QQ.Stop(false);
        Project->Stopped = false;
    }
}

TEST_F(Queue, FrontRecordOfASeenUrlIsDroppedAndStillNotifies) {
    MakeManager();
    TQueue& QQ = *Q();
    QQ.DepthFirst = true;
    Project->MarkUrlSeen("http://a.example/seen");
    TGetRec* R = NewRec("http://a.example/seen");
    // A dropped record shows in two ways, the false result and the nulled pointer, and it leaves
    // no trace in the queue's count.
    EXPECT_FALSE(QQ.Enqueue(R, true, true, false));
    EXPECT_EQ(R, nullptr);
    EXPECT_EQ(QQ.GetCount(), 0);
}

// Neither the letter case of scheme and path nor the port matters, and the port may be missing.
// The refused record must not stay in the project's counter either, since nothing would ever count
// it down.
TEST_F(Queue, AddLinkPageOfTheOwnServerIsNeverQueued) {
    MakeManager();
    for (const char* Url :
         {"http://127.0.0.1:800/addlink?a=http://x/", "HTTP://127.0.0.1:12345/AddLink?a=1",
          "http://127.0.0.1/addlink?a"}) {
        TQueue& QQ = *Q();
        TGetRec* R = NewRec(Url);
        EXPECT_FALSE(QQ.Enqueue(R, false, true, false)) << Url;
        EXPECT_EQ(R, nullptr) << Url;
        EXPECT_EQ(Project->QueuedCount.load(), 0) << Url;
    }
}

TEST_F(Queue, NextQueueItemLimits) {
    MakeManager();
    struct Case {
        const char* Name;
        std::int32_t MaxConnections, MaxPerServer;
        std::vector<std::pair<std::string, bool>> Active;  // URL, started
        std::vector<std::string> Overflow;
        const char* Expected;  // URL, or null
    };
    // A limit of 0 means no limit. In the first case a.example has two started records at a limit
    // of 2, so its third is passed over and b.example is picked. In the FTP case the two
    // directories count as two servers, because the prefix takes in the first path segment.
    const std::vector<Case> Cases = {
        {"a full server gives way to the next server",
         0,
         2,
         {{"http://a.example/1", true},
          {"http://a.example/2", true},
          {"http://a.example/3", false},
          {"http://b.example/1", false}},
         {},
         "http://b.example/1"},
        {"without limits the first waiting record",
         0,
         0,
         {{"http://a.example/1", true}, {"http://a.example/2", false}},
         {},
         "http://a.example/2"},
        {"the FTP short host prefix ends behind the first path segment",
         0,
         2,
         {{"ftp://ab/dir1/x", true},
          {"ftp://ab/dir1/y", true},
          {"ftp://ab/dir1/z", false},
          {"ftp://ab/dir2/z", false}},
         {},
         "ftp://ab/dir2/z"},
        {"the connection limit stops the pick, overflow untried",
         2,
         1,
         {{"http://a.example/1", true}, {"http://a.example/2", true}},
         {"http://c.example/1"},
         nullptr},
        {"the connection limit counts every started record",
         2,
         0,
         {{"http://a.example/1", false},
          {"http://a.example/2", true},
          {"http://a.example/3", true}},
         {},
         nullptr},
        {"overflow is walked when every server in Active is full",
         0,
         1,
         {{"http://a.example/1", true}, {"http://a.example/2", false}},
         {"http://a.example/3", "http://c.example/1"},
         "http://c.example/1"},
        {"a URL without a prefix slash is always taken",
         0,
         1,
         {{"http://ab", true}, {"http://ab", false}},
         {},
         "http://ab"},
    };
    for (const Case& C : Cases) {
        // A queue on its own, without a manager: the records are put into its lists directly, so
        // just the pick is tested.
        TQueue QQ;
        QQ.MaxConnections = C.MaxConnections;
        QQ.MaxPerServer = C.MaxPerServer;
        for (const auto& [Url, Started] : C.Active) {
            TGetRec* R = NewRec(Url);
            R->Busy = Started;
            QQ.Active.push_back(R);
        }
        for (const auto& Url : C.Overflow) QQ.Overflow.push_back(NewRec(Url));
        TGetRec* Got = NextQueueItem(QQ);
        if (!C.Expected) {
            EXPECT_EQ(Got, nullptr) << C.Name;
            // When the connection limit stops the pick, Overflow is left as it was, even though
            // c.example there has nothing started.
            EXPECT_EQ(QQ.Overflow.size(), C.Overflow.size()) << C.Name;
        } else {
            ASSERT_NE(Got, nullptr) << C.Name;
            EXPECT_EQ(Got->URL, C.Expected) << C.Name;
            // The pick leaves the record unmarked; starting it is up to the caller.
            EXPECT_FALSE(Got->Busy) << C.Name;
            // A record picked from Overflow has been moved into Active by now, so the caller finds
            // it there in either case.
            EXPECT_NE(std::find(QQ.Active.begin(), QQ.Active.end(), Got), QQ.Active.end())
                << C.Name;
        }
        QQ.Paused = true;
        EXPECT_EQ(NextQueueItem(QQ), nullptr) << C.Name;
        for (TGetRec* R : QQ.Active) R->Busy = false;
    }
}

TEST_F(Queue, ServerPrefixes) {
    const std::pair<const char*, const char*> Cases[] = {
        {"http://a.example/x/y", "http://a.example/"},
        {"ftp://ab/dir1/f", "ftp://ab/dir1/"},
        {"http://ab", ""},
        {"http://a/b", ""},
        {"https://host.example:8443/q", "https://host.example:8443/"},
    };
    for (const auto& [Url, Prefix] : Cases) EXPECT_EQ(ServerPrefix(Url), Prefix) << Url;
}

TEST_F(Queue, RoundRobinStartOrder) {
    MakeManager(3);
    TDClass* P2 = AddProject(8);
    TDClass* P3 = AddProject(9);
    TDClass* Ps[] = {Project, P2, P3};
    for (TDClass* P : Ps) {
        TQueue* QQ = Manager->GetProjectQueue(*P);
        EnqueueN(*QQ, 1, 2, P);
    }
    // The queues stand in the order 7, 8, 9. Starting at index 1 gives 8, then 9, and then wraps
    // round to 7.
    Manager->NextQueueIndex = 1;
    std::vector<std::int32_t> Order;
    for (int I = 0; I < 3; ++I) {
        Manager->StartOne(false);
        ASSERT_NE(Manager->Clients[std::size_t(I)]->OwnerRecord, nullptr);
        // OwnerRecord is an untyped link to the record, set as soon as the client is chosen and
        // before the driver sees the start.
        auto* R = static_cast<TGetRec*>(Manager->Clients[std::size_t(I)]->OwnerRecord);
        Order.push_back(R->Project->IID);
    }
    EXPECT_EQ(Order, (std::vector<std::int32_t>{8, 9, 7}));
    // The records were prepared inline and handed back through the window.
    ASSERT_TRUE(twtest::PumpUntil([&] { return Driver->Started.size() == 3; }, 5000));
}

TEST_F(Queue, StartDownloadsFillsEveryIdleClientAcrossQueues) {
    MakeManager(4);
    TDClass* P2 = AddProject(8);
    EnqueueN(*Manager->GetProjectQueue(*Project), 1, 3);
    EnqueueN(*Manager->GetProjectQueue(*P2), 1, 3, P2);
    Manager->StartDownloads(false);
    std::vector<std::int32_t> Order;
    for (auto& C : Manager->Clients) {
        ASSERT_TRUE(C->IsBusy());
        Order.push_back(static_cast<TGetRec*>(C->OwnerRecord)->Project->IID);
    }
    // Four clients take turns over two queues of three records, so each queue gets two starts and
    // keeps one record waiting.
    EXPECT_EQ(Order, (std::vector<std::int32_t>{7, 8, 7, 8}));
    ASSERT_TRUE(twtest::PumpUntil([&] { return Driver->Started.size() == 4; }, 5000));
}

TEST_F(Queue, SetChannelCount) {
    struct Case {
        const char* Name;
        int From;
        std::vector<int> Busy;
        int N;
        std::size_t Size;
        std::vector<int> Removed;
        int Pending;
    };
    // In the first case the idle clients go from the highest index down: 9 is busy, 8 goes, 7 is
    // busy, then 6, 5, 4 and 3 go. Left are 0, 1, 2, 7 and 9, renumbered 0 to 4.
    const Case Cases[] = {
        {"10 to 5 keeps the busy 7 and 9", 10, {7, 9}, 5, 5, {8, 6, 5, 4, 3}, 0},
        {"0 changes nothing", 3, {}, 0, 3, {}, 0},
        {"501 changes nothing", 3, {}, 501, 3, {}, 0},
        {"3 to 1 with all busy stays pending", 3, {0, 1, 2}, 1, 3, {}, 1},
        {"growing adds clients", 2, {}, 4, 4, {}, 0},
    };
    for (const Case& C : Cases) {
        MakeManager(C.From);
        std::vector<int> Removed;
        Manager->OnChannelsChanged = [&](TQueueManager&, int Index, int Kind) {
            // Kind 2 reports a removed client. Removal runs downwards, so the indexes reported are
            // still the ones from before the change.
            if (Kind == 2) Removed.push_back(Index);
        };
        std::vector<THTTPClient*> BusyClients;
        for (int I : C.Busy) {
            Manager->Clients[std::size_t(I)]->SetBusy(true);
            BusyClients.push_back(Manager->Clients[std::size_t(I)].get());
        }
        Manager->SetChannelCount(C.N);
        EXPECT_EQ(Manager->Clients.size(), C.Size) << C.Name;
        EXPECT_EQ(Removed, C.Removed) << C.Name;
        // The pending value is the wanted number of clients, not how many are to go: from 3 to 1
        // it is 1.
        EXPECT_EQ(Manager->PendingChannels, C.Pending) << C.Name;
        for (std::size_t I = 0; I < Manager->Clients.size(); ++I)
            EXPECT_EQ(Manager->Clients[I]->PoolIndex, int(I)) << C.Name;
        // Only the first case has two busy clients. They must be the same objects as before, moved
        // from 7 and 9 to 3 and 4, because a running transfer holds on to its client.
        if (C.Busy.size() == 2) {
            EXPECT_EQ(Manager->Clients[3].get(), BusyClients[0]) << C.Name;
            EXPECT_EQ(Manager->Clients[4].get(), BusyClients[1]) << C.Name;
        }
        if (C.Pending) {
            // Once the clients are idle, the next queued record applies the pending count.
            for (auto& Cl : Manager->Clients) Cl->SetBusy(false);
            TGetRec* R = NewRec("http://a.example/x");
            Manager->Requeue(R, false, false, false);
            EXPECT_EQ(Manager->Clients.size(), std::size_t(C.N)) << C.Name;
            EXPECT_EQ(Manager->PendingChannels, 0) << C.Name;
        }
        for (auto& Cl : Manager->Clients) Cl->SetBusy(false);
        Manager.reset();
        Project->Queue = nullptr;
    }
}

TEST_F(Queue, StopAllAccounting) {
    MakeManager(2);
    std::vector<int> Events;
    std::vector<std::pair<std::string, int>> Log;
    Manager->OnQueueEvent = [&](void*, std::intptr_t, const std::string&, int Code) {
        Events.push_back(Code);
    };
    Manager->OnLog = [&](THTTPClient*, const std::string& Text, int, int Code) {
        Log.emplace_back(Text, Code);
    };
    TQueue& QQ = *Q();
    EnqueueN(QQ, 1, 2500);  // 1000 in Active, 1000 spilled, 500 in Overflow
    ASSERT_EQ(QQ.SpillFiles.size(), 1u);
    const std::string File = QQ.SpillFiles[0].Name;
    Manager->StartDownloads(false);
    ASSERT_TRUE(twtest::PumpUntil([&] { return Driver->Started.size() == 2; }, 5000));
    Manager->StopAll();
    // The two started records end through the driver's Fail, as running transfers do. The other
    // 2498 of the 2500, in Active, on disk and in Overflow, are counted in SAbr instead.
    EXPECT_EQ(Driver->Failed.size(), 2u);
    EXPECT_TRUE(Manager->Queues.empty());
    EXPECT_EQ(Project->Queue, nullptr);
    EXPECT_EQ(Project->QueuedCount.load(), 0);
    EXPECT_EQ(Project->SAbr, 2498);
    EXPECT_TRUE(Project->Stopped);
    // The spill writer deletes the file after what it was asked before.
    EXPECT_TRUE(twtest::PumpUntil([&] { return !FileExistsNotDir(File); }));
    for (auto& C : Manager->Clients) EXPECT_FALSE(C->IsBusy());
    ASSERT_FALSE(Events.empty());
    EXPECT_EQ(Events.back(), int(TQueueEvent::AllStopped));
    ASSERT_FALSE(Log.empty());
    EXPECT_EQ(Log.back(), std::make_pair(std::string("Ready"), kLogStatus));
    // A stopped queue refuses records that its failed transfers would return.
    EXPECT_EQ(Manager->UpdateStatusText(), "Ready");
}

TEST_F(Queue, StopProjectLeavesTheOtherQueue) {
    MakeManager(1);
    TDClass* P2 = AddProject(8);
    std::vector<std::pair<std::intptr_t, int>> Events;
    Manager->OnQueueEvent = [&](void*, std::intptr_t Item, const std::string&, int Code) {
        Events.emplace_back(Item, Code);
    };
    EnqueueN(*Manager->GetProjectQueue(*Project), 1, 5);
    EnqueueN(*Manager->GetProjectQueue(*P2), 1, 5, P2);
    Manager->Paused = true;  // nothing starts afterwards
    Manager->StopProject(*Project, false);
    EXPECT_EQ(Project->Queue, nullptr);
    // Nothing had been started, so all five records count as dropped by the stop.
    EXPECT_EQ(Project->SAbr, 5);
    EXPECT_EQ(Project->QueuedCount.load(), 0);
    ASSERT_EQ(Manager->Queues.size(), 1u);
    EXPECT_EQ(Manager->Queues[0]->Project, P2);
    EXPECT_EQ(P2->QueuedCount.load(), 5);
    ASSERT_FALSE(Events.empty());
    // The event names the project by its number, 7, not by its place among the queues.
    EXPECT_EQ(Events.back(), std::make_pair(std::intptr_t(7), int(TQueueEvent::ProjectStopped)));
}

TEST_F(Queue, StatusText) {
    MakeManager();
    std::int32_t Running = 0, Backlog = 0;
    Manager->Hooks.RunningParsers = [&] { return Running; };
    Manager->Hooks.BacklogCount = [&] { return Backlog; };
    EXPECT_EQ(Manager->UpdateStatusText(), "Ready");
    // Just having a queue, even an empty one, changes the text from Ready to Downloading.
    Q();
    EXPECT_EQ(Manager->UpdateStatusText(), "Downloading");
    Manager->SetPaused(true);
    EXPECT_EQ(Manager->UpdateStatusText(), "Suspend");
    Running = 20;
    // One dot stands for each running parser, up to 16, and the number in brackets is the backlog.
    // Parsing is shown ahead of Suspend although the manager is still paused.
    EXPECT_EQ(Manager->UpdateStatusText(), "Parsing (0)" + std::string(16, '.'));
    Running = 2;
    Backlog = 2500;
    EXPECT_EQ(Manager->UpdateStatusText(), "Parsing (2500)..");
    Manager->SetPaused(false);
}

TEST_F(Queue, BacklogOverParsingMaxHoldsDownloads) {
    UpdateOptions([](ProgramOptions& O) { O.ParsingMax = 2000; });
    MakeManager(1);
    std::int32_t Backlog = 2500;
    Manager->Hooks.BacklogCount = [&] { return Backlog; };
    EnqueueN(*Q(), 1, 3);
    Manager->StartOne(false);
    EXPECT_TRUE(Manager->HeldForBacklog);
    EXPECT_FALSE(Manager->Clients[0]->IsBusy());
    Backlog = 1999;
    // The smaller backlog is not noticed by itself: the message that a parser has ended makes the
    // manager look again and start what it held back.
    PostMessage(Manager->Window(), WM_PARSER_ENDED, 0, 0);
    ASSERT_TRUE(twtest::PumpUntil([&] { return Manager->Clients[0]->IsBusy(); }, 5000));
    EXPECT_FALSE(Manager->HeldForBacklog);
    // The options belong to the program and not to the manager, so the limit is taken off again
    // for the tests that follow.
    UpdateOptions([](ProgramOptions& O) { O.ParsingMax = 0; });
}

TEST_F(Queue, TheEndOfTheRunFreesTheEmptyQueue) {
    MakeManager();
    TRunEndHooks Hooks;
    AddQueueRunEndHooks(Hooks);
    SetRunEndHooks(Hooks);
    // Filled with the queue's index and the kind of change: 1 when Q() makes the queue below, 2
    // when the end of the run removes it.
    std::vector<std::pair<int, int>> Changes;
    Manager->OnQueuesChanged = [&](TQueueManager&, int Index, int Kind) {
        Changes.emplace_back(Index, Kind);
    };
    Project->Running = true;
    TQueue& QQ = *Q();
    Manager->ShownQueue = &QQ;
    EnqueueN(QQ, 1, 2);
    TGetRec* A = QQ.Active[0];
    TGetRec* B = QQ.Active[1];
    QQ.RemoveFinished(A);
    EXPECT_EQ(Project->Queue, &QQ);
    // QQ refers to a freed queue from here on. The checks below go through the project and the
    // manager instead, which must both have dropped their pointers to it.
    QQ.RemoveFinished(B);  // the run ends here and takes the queue with it
    EXPECT_FALSE(Project->Running.load());
    EXPECT_EQ(Project->Queue, nullptr);
    EXPECT_TRUE(Manager->Queues.empty());
    EXPECT_EQ(Manager->ShownQueue, nullptr);
    EXPECT_EQ(Changes, (std::vector<std::pair<int, int>>{{0, 1}, {0, 2}}));
    // RemoveFinished takes a record out of the queue without freeing it, so both outlive the queue
    // and are released here.
    ReleaseGetRec(A);
    ReleaseGetRec(B);
    SetRunEndHooks({});
}

TEST_F(Queue, RepickOnDelayEndGivesWayToAFrontRecord) {
    MakeManager(1);
    TQueue& QQ = *Q();
    EnqueueN(QQ, 1, 1);
    TGetRec* Held = QQ.Active[0];
    THTTPClient& C = *Manager->Clients[0];
    // Sets up a started record by hand, linked both ways between record and client, as the repick
    // expects to find it.
    Held->Busy = true;
    Held->Client = &C;
    C.OwnerRecord = Held;
    C.SetBusy(true);
    bool Handled = false, NoRecord = false;
    QQ.RepickOnDelayEnd(C, Handled, NoRecord);  // not depth-first: nothing happens
    EXPECT_FALSE(Handled);
    EXPECT_TRUE(Held->Busy);

    QQ.DepthFirst = true;
    // With its client still waiting, the started record gives way, so the front record lands at
    // place 0 and not behind it.
    Driver->WaitingDelay.insert(&C);
    TGetRec* Front = NewRec("http://a.example/front");
    TGetRec* Keep = Front;
    ASSERT_TRUE(QQ.Enqueue(Front, true, false, false));
    EXPECT_EQ(QQ.Active[0], Keep);
    // The client changes hands without becoming idle in between: the held record goes back to
    // waiting and the front record takes over both links.
    QQ.RepickOnDelayEnd(C, Handled, NoRecord);
    EXPECT_TRUE(Handled);
    EXPECT_FALSE(NoRecord);
    EXPECT_FALSE(Held->Busy);
    EXPECT_EQ(Held->Client, nullptr);
    EXPECT_TRUE(Keep->Busy);
    EXPECT_EQ(C.OwnerRecord, Keep);
    ASSERT_TRUE(twtest::PumpUntil([&] { return Driver->Started.size() == 1; }, 5000));
    EXPECT_EQ(Driver->Started[0], "http://a.example/front");
}

// A waiter for a URL the queue already holds in memory goes to that record: a record being
// fetched keeps its place, a waiting one (in Active or in Overflow) moves in front as a record
// with a waiter is placed; a URL only in a spill file, or not queued, finds nothing.
TEST_F(Queue, AWaiterForAQueuedUrlIsHandedToItsRecord) {
    MakeManager(2);
    TQueue& QQ = *Q();
    EnqueueN(QQ, 1, 2005);  // p1..p1000 in Active, p1001..p2000 spilled, p2001..p2005 behind
    ASSERT_EQ(QQ.Active.size(), 1000u);
    ASSERT_EQ(QQ.SpilledCount, 1000);
    ASSERT_EQ(QQ.Overflow.size(), 5u);
    QQ.Active[0]->Busy = true;
    QQ.Active[0]->Client = Manager->Clients[0].get();
    struct Case {
        const char* What;
        const char* Url;
        bool Handed;
        int IndexInActive;  // where the record is afterwards (-1: not in Active)
    };
    // The cases build on one another: p1 is started and stays at 0, p500 moves to 1 behind it, and
    // p2003 then takes place 1 and pushes p500 to 2.
    const Case Cases[] = {
        {"being fetched", "http://a.example/p1", true, 0},
        {"waiting in Active", "http://a.example/p500", true, 1},
        {"waiting behind the spill files", "http://a.example/p2003", true, 1},
        {"only in a spill file", "http://a.example/p1500", false, -1},
        {"never queued", "http://a.example/elsewhere", false, -1},
    };
    std::vector<std::shared_ptr<Event>> Waiters;
    for (const Case& C : Cases) {
        auto Waiter = std::make_shared<Event>(true);
        Waiters.push_back(Waiter);
        EXPECT_EQ(HandWaiterToQueued(QQ, C.Url, Waiter), C.Handed) << C.What;
        auto It = std::find_if(QQ.Active.begin(), QQ.Active.end(),
                               [&](const TGetRec* R) { return R && R->URL == C.Url; });
        const int At = It == QQ.Active.end() ? -1 : int(It - QQ.Active.begin());
        EXPECT_EQ(At, C.IndexInActive) << C.What;
        if (At >= 0) EXPECT_EQ((*It)->DoneEvent, Waiter) << C.What;
        EXPECT_FALSE(Waiter->IsSet()) << C.What;
    }
    // p2003 moved from Overflow to Active, so the total is unchanged: 1001 + 1000 + 4 = 2005.
    EXPECT_EQ(QQ.Overflow.size(), 4u);
    EXPECT_EQ(QQ.GetCount(), 2005);

    // A record with a waiter of its own tells both when it goes.
    TGetRec* Twice = QQ.Active[1];
    auto Second = std::make_shared<Event>(true);
    EXPECT_TRUE(HandWaiterToQueued(QQ, Twice->URL, Second));
    // The first waiter stays in DoneEvent and later ones go to this list, so handing over a second
    // waiter does not displace the first.
    EXPECT_EQ(Twice->MoreDoneEvents.size(), 1u);
    QQ.Active[0]->Busy = false;
    QQ.Active[0]->Client = nullptr;
    QQ.Stop(false);
    // Only the first three waiters were handed to a record; no record will ever signal the last
    // two.
    for (std::size_t I = 0; I < 3; ++I) EXPECT_TRUE(Waiters[I]->IsSet()) << Cases[I].What;
    EXPECT_TRUE(Second->IsSet());
}

TEST_F(Queue, BlockSizeFollowsTheQueueCount) {
    // Both ends of each range are tested. At the upper ends the blocks of all queues add up to
    // 2000, 3000, 2800, 2900 and 2950 records, so the size falls about as fast as the number of
    // queues grows. From 60 queues on it stays at 30.
    const std::pair<std::size_t, std::int32_t> Cases[] = {
        {0, 1000}, {2, 1000}, {3, 500}, {6, 500}, {7, 200},  {14, 200},
        {15, 100}, {29, 100}, {30, 50}, {59, 50}, {60, 30}, {500, 30}};
    for (const auto& [N, B] : Cases) EXPECT_EQ(BlockSizeForQueues(N), B) << N;
}

}  // namespace
