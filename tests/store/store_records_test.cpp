// Description records through the download store: records handed over from many threads, alone
// or with the file they describe, all reach the folder's file once, in the order they were
// handed over; the end of the program waits for every request still listed, as long as the
// writers keep going; a file changed behind the cache, or reached through another spelling of
// its folder, is never written from stale bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/file_util.h"
#include "platform/paths.h"
#include "platform/thread.h"
#include "platform/thread_pool.h"
#include "store/descr_file.h"
#include "store/download_store.h"
#include "store/engine_globals.h"
#include "store_requests.h"
#include "support/test_support.h"

namespace {

using namespace tw;

class DescrWriter : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FlushStore(10000));
        ClearDescrCache();
        Engine().SkipDescr = false;
    }
    void TearDown() override {
        HoldStoreWritersForTest(false);
        SetPooledWorkerCreationFails(false);
        EXPECT_TRUE(FlushStore(10000));
        EXPECT_TRUE(WaitForThreads(10000));
        ClearDescrCache();
    }
    std::string Folder(const std::string& Name) {
        std::filesystem::create_directories(Dir.path() / Name);
        return ToInternalSpelling(Dir.path() / Name);
    }
    static TDescr3Rec Rec(const std::string& Name, const std::string& Modf = "Tue, 14 Nov 2023") {
        TDescr3Rec R;
        R.Name = Name;
        R.Modf = Modf;
        R.MIME = "text/html";
        return R;
    }
    // Every record of the folder's file as the disk holds it (the cache forgotten first), by
    // name; Broken tells whether the walk met a broken tail, Twice names a record found twice.
    struct OnDisk {
        std::map<std::string, TDescr3Rec> Records;
        bool Broken = false;
        std::string Twice;
    };
    OnDisk Read(const std::string& Name) {
        OnDisk Out;
        std::ifstream In(Dir.path() / Name / kDescrFileName, std::ios::binary);
        const std::string Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
        Out.Broken = WalkDescr(Bytes, [&](const DescrRecordView& V) {
                         TDescr3Rec R;
                         DecodeDescrRecord(Bytes, V, R);
                         if (Out.Records.count(R.Name)) Out.Twice = R.Name;
                         Out.Records[R.Name] = R;
                         return true;
                     }).BrokenTail;
        return Out;
    }
    // Hands the store Rec for Folder's file, alone or with a file of its own (written first).
    static void Hand(const std::string& Folder, const TDescr3Rec& R, bool WithFile = false) {
        StoreRequest Req;
        Req.Root = Folder;
        if (WithFile) {
            Req.Target = Folder + "\\" + R.Name;
            Req.Body = StoreBytes::Of("<html>" + R.Modf + "</html>");
        }
        Req.Records.push_back({StoreRecord::Kind::Put, Folder, R});
        SubmitToStore(std::move(Req));
    }
    static void Mark(const std::string& Folder, const std::string& Name) {
        twtest::StoreMarkParsed(Folder, Name);
    }
    twtest::TempDir Dir;
};

// Many records of one folder from several threads: some alone, some with the file they describe
// (written first), some marked as needing no ".primary" copy right after they were handed over.
struct ConcurrentCase {
    const char* Label;
    int Threads;
    int PerThread;
    bool WithFiles;  // every third record comes with its file
    bool Marks;      // every record marked right after it was handed over
};

class DescrWriterTable : public DescrWriter, public ::testing::WithParamInterface<ConcurrentCase> {};

TEST_P(DescrWriterTable, ConcurrentRecordsOfOneFolderAllArrive) {
    const ConcurrentCase& C = GetParam();
    const std::string F = Folder("many");
    std::vector<std::thread> Workers;
    for (int T = 0; T < C.Threads; ++T)
        Workers.emplace_back([&, T] {
            for (int I = 0; I < C.PerThread; ++I) {
                const std::string Name = "t" + std::to_string(T) + "-" + std::to_string(I) + ".html";
                TDescr3Rec R = Rec(Name, "M" + std::to_string(T * 1000 + I));
                Hand(F, R, C.WithFiles && I % 3 == 2);
                if (C.Marks) Mark(F, Name);
                TDescr3Rec Got;
                ReadDescr(F, "t0-0.html", Got);  // readers in between keep the cache busy
            }
        });
    for (auto& W : Workers) W.join();
    ASSERT_TRUE(FlushStore(10000));
    const OnDisk D = Read("many");
    EXPECT_FALSE(D.Broken);
    EXPECT_EQ(D.Twice, "");
    ASSERT_EQ(D.Records.size(), std::size_t(C.Threads * C.PerThread));
    for (int T = 0; T < C.Threads; ++T)
        for (int I = 0; I < C.PerThread; ++I) {
            const std::string Name = "t" + std::to_string(T) + "-" + std::to_string(I) + ".html";
            const auto It = D.Records.find(Name);
            ASSERT_NE(It, D.Records.end()) << Name;
            EXPECT_EQ(It->second.Modf, "M" + std::to_string(T * 1000 + I)) << Name;
            if (C.Marks) EXPECT_EQ(It->second.NeedPrimary, 1) << Name;
            if (C.WithFiles && I % 3 == 2)
                EXPECT_EQ(twtest::ReadFileBytes(Dir.path() / "many" / Name),
                          "<html>M" + std::to_string(T * 1000 + I) + "</html>");
        }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DescrWriterTable,
    ::testing::Values(ConcurrentCase{"handed_over", 6, 80, false, false},
                      ConcurrentCase{"with_files", 6, 80, true, false},
                      ConcurrentCase{"with_marks", 4, 60, false, true},
                      ConcurrentCase{"files_and_marks", 8, 40, true, true}),
    [](const auto& Info) { return std::string(Info.param.Label); });

// Pages written by their callers (as parsers write them) and handed back from several threads
// into one folder, while other threads hand the same folder's records and files to the writers:
// every caller hears of its page, every record arrives once, and what waited behind a caller's
// page (the same target, the folder's description file) is written too. A page of one name
// written by every thread keeps one caller's bytes whole.
struct StreamCase {
    const char* Label;
    int Threads;
    int PerThread;
    bool OneName;      // every thread writes the same page again and again
    bool Alongside;    // two more threads hand records and files of the folder meanwhile
};

class StreamedPages : public DescrWriter, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(StreamedPages, ConcurrentStreamedPagesAndTheirRecordsAllArrive) {
    const StreamCase& C = GetParam();
    const std::string F = Folder("pages");
    auto PageName = [&](int T, int I) {
        return C.OneName ? std::string("same.html")
                         : "s" + std::to_string(T) + "-" + std::to_string(I) + ".html";
    };
    auto Body = [](int T, int I) { return std::string(std::size_t(3000 + I), char('a' + T)); };
    std::atomic<int> Failed{0};
    std::vector<std::thread> Workers;
    for (int T = 0; T < C.Threads; ++T)
        Workers.emplace_back([&, T] {
            for (int I = 0; I < C.PerThread; ++I) {
                StoreStream Out;
                if (!Out.Open(F, F + "\\" + PageName(T, I))) {
                    ++Failed;
                    continue;
                }
                const std::string B = Body(T, I);
                if (::write(Out.Handle(), B.data(), B.size()) != ssize_t(B.size())) ++Failed;
                StoreRequest Rest;
                Rest.Records.push_back(
                    {StoreRecord::Kind::Put, F, Rec(PageName(T, I), "M" + std::to_string(T * 1000 + I))});
                if (Out.Commit(std::move(Rest)).Outcome != StoreOutcome::Stored) ++Failed;
            }
        });
    if (C.Alongside)
        for (int T = 0; T < 2; ++T)
            Workers.emplace_back([&, T] {
                for (int I = 0; I < C.PerThread; ++I)
                    Hand(F, Rec("h" + std::to_string(T) + "-" + std::to_string(I) + ".html",
                                "H" + std::to_string(I)),
                         I % 2 == 0);
            });
    // Each caller waits for its own page: a page left behind a released key with no writer to
    // take it would hold its caller here.
    for (auto& W : Workers) W.join();
    EXPECT_EQ(Failed.load(), 0);
    ASSERT_TRUE(FlushStore(10000));
    EXPECT_EQ(PendingStoreWrites(), 0u);
    const OnDisk D = Read("pages");
    EXPECT_FALSE(D.Broken);
    EXPECT_EQ(D.Twice, "");
    const std::size_t Handed = C.Alongside ? std::size_t(2 * C.PerThread) : 0;
    if (C.OneName) {
        ASSERT_EQ(D.Records.size(), 1u + Handed);
        const std::string Got = twtest::ReadFileBytes(Dir.path() / "pages" / "same.html");
        bool Whole = false;
        for (int T = 0; T < C.Threads; ++T)
            for (int I = 0; I < C.PerThread; ++I) Whole = Whole || Got == Body(T, I);
        EXPECT_TRUE(Whole) << Got.size() << " bytes";
    } else {
        ASSERT_EQ(D.Records.size(), std::size_t(C.Threads * C.PerThread) + Handed);
        for (int T = 0; T < C.Threads; ++T)
            for (int I = 0; I < C.PerThread; ++I) {
                const auto It = D.Records.find(PageName(T, I));
                ASSERT_NE(It, D.Records.end()) << PageName(T, I);
                EXPECT_EQ(It->second.Modf, "M" + std::to_string(T * 1000 + I));
                EXPECT_EQ(twtest::ReadFileBytes(Dir.path() / "pages" / PageName(T, I)), Body(T, I));
            }
    }
    for (int T = 0; C.Alongside && T < 2; ++T)
        for (int I = 0; I < C.PerThread; ++I)
            EXPECT_EQ(D.Records.count("h" + std::to_string(T) + "-" + std::to_string(I) + ".html"), 1u);
    for (const auto& E : std::filesystem::directory_iterator(Dir.path() / "pages"))
        EXPECT_FALSE(E.path().filename().string().starts_with(".~tw")) << E.path();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamedPages,
    ::testing::Values(StreamCase{"pages_of_one_folder", 6, 40, false, false},
                      StreamCase{"pages_with_records_alongside", 6, 40, false, true},
                      StreamCase{"one_page_from_every_thread", 6, 30, true, false},
                      StreamCase{"one_page_with_records_alongside", 4, 30, true, true}),
    [](const auto& Info) { return std::string(Info.param.Label); });

// Two writes of one record (the same page downloaded twice at once): the one handed over last
// is what the file keeps, whichever worker would have been faster.
TEST_F(DescrWriter, ConcurrentWritesOfOneRecordKeepTheLastHandedOver) {
    const std::string F = Folder("same");
    for (int I = 0; I < 200; ++I) Hand(F, Rec("page.html", "M" + std::to_string(I)), I % 2 == 0);
    ASSERT_TRUE(FlushStore(10000));
    const OnDisk D = Read("same");
    ASSERT_EQ(D.Records.size(), 1u);
    EXPECT_EQ(D.Records.begin()->second.Modf, "M199");
}

// The end of a run with records still listed behind a slow disk: the wait lasts as long as the
// writer keeps going, reports what is left, and everything arrives.
TEST_F(DescrWriter, ConcurrentExitWaitsForEveryQueuedRecord) {
    std::vector<std::string> Folders = {Folder("a"), Folder("b"), Folder("c")};
    HoldStoreWritersForTest(true);
    for (int I = 0; I < 300; ++I) Hand(Folders[std::size_t(I % 3)], Rec("p" + std::to_string(I) + ".html"));
    EXPECT_EQ(PendingStoreWrites(), 300u);
    std::thread Release([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        HoldStoreWritersForTest(false);
    });
    std::vector<std::size_t> Reports;
    const bool Done = FlushStore(10000, [&](std::size_t Left) { Reports.push_back(Left); }, 20);
    Release.join();
    EXPECT_TRUE(Done);
    EXPECT_EQ(PendingStoreWrites(), 0u);
    ASSERT_FALSE(Reports.empty());
    EXPECT_EQ(Reports.front(), 300u);
    std::size_t Total = 0;
    for (const char* Name : {"a", "b", "c"}) {
        const OnDisk D = Read(Name);
        EXPECT_FALSE(D.Broken);
        EXPECT_EQ(D.Records.size(), 100u) << Name;
        Total += D.Records.size();
    }
    EXPECT_EQ(Total, 300u);
}

// A writer that stops answering is not waited for without end: the wait gives up when no record
// has arrived for the time allowed per record, and says that records are left.
TEST_F(DescrWriter, ConcurrentStuckWriterIsNotWaitedForForever) {
    const std::string F = Folder("stuck");
    HoldStoreWritersForTest(true);
    for (int I = 0; I < 5; ++I) Hand(F, Rec("s" + std::to_string(I) + ".html"));
    EXPECT_FALSE(FlushStore(100));
    EXPECT_EQ(PendingStoreWrites(), 5u);
    HoldStoreWritersForTest(false);
    ASSERT_TRUE(FlushStore(10000));
    EXPECT_EQ(Read("stuck").Records.size(), 5u);
}

// No worker to be had (too many threads): the requests are written by the thread that hands them
// over instead of being dropped.
TEST_F(DescrWriter, ConcurrentRecordsSurviveWhenNoWorkerCanBeMade) {
    const std::string F = Folder("noworker");
    ASSERT_TRUE(WaitForThreads(10000));
    for (int I = 0; I < 100 && PooledWorkers().Workers > 0; ++I) {
        EndIdleWorkers();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(PooledWorkers().Workers, 0);
    SetPooledWorkerCreationFails(true);
    for (int I = 0; I < 20; ++I) Hand(F, Rec("n" + std::to_string(I) + ".html"), I % 2 == 0);
    EXPECT_TRUE(FlushStore(10000));
    SetPooledWorkerCreationFails(false);
    const OnDisk D = Read("noworker");
    EXPECT_EQ(D.Records.size(), 20u);
}

// One folder reached through two spellings (a doubled separator): a mark written through one is
// read through the other, and the records of both end in one file.
TEST_F(DescrWriter, TwoSpellingsOfOneFolderShareTheirRecords) {
    const std::string F = Folder("spell");
    const std::size_t Cut = F.rfind('\\');
    const std::string Other = F.substr(0, Cut) + "\\\\" + F.substr(Cut + 1);
    TDescr3Rec R = Rec("a.html");
    WriteDescr(F, R, false);
    TDescr3Rec Got;
    ASSERT_TRUE(ReadDescr(Other, "a.html", Got));
    EXPECT_EQ(Got.NeedPrimary, 0);
    Mark(F, "a.html");
    ASSERT_TRUE(FlushStore(10000));
    ASSERT_TRUE(ReadDescr(Other, "a.html", Got));
    EXPECT_EQ(Got.NeedPrimary, 1);
    TDescr3Rec B = Rec("b.html");
    WriteDescr(Other + "\\", B, false);
    ASSERT_TRUE(ReadDescr(F, "b.html", Got));
    EXPECT_EQ(Read("spell").Records.size(), 2u);
}

// The file replaced behind the cache by one of the same length holding another record: a write
// of the cached record must not land on the other record's bytes.
TEST_F(DescrWriter, AFileReplacedBehindTheCacheIsReadAgain) {
    const std::string F = Folder("swap");
    TDescr3Rec A = Rec("a.html", "first");
    WriteDescr(F, A, false);
    TDescr3Rec Got;
    ASSERT_TRUE(ReadDescr(F, "a.html", Got));  // now in the cache
    // Another program puts a file of the same length in its place, holding "b.html" only.
    TDescr3Rec B = Rec("b.html", "other");
    const std::string Bytes = EncodeDescrRecord(B);
    ASSERT_EQ(Bytes.size(), EncodeDescrRecord(A).size());
    const auto Path = Dir.path() / "swap" / kDescrFileName;
    {
        std::ofstream Out(Dir.path() / "swap" / "new.tmp", std::ios::binary);
        Out << Bytes;
    }
    std::filesystem::rename(Dir.path() / "swap" / "new.tmp", Path);
    TDescr3Rec Again = Rec("a.html", "second");
    WriteDescr(F, Again, false);
    const OnDisk D = Read("swap");
    EXPECT_FALSE(D.Broken);
    ASSERT_EQ(D.Records.size(), 2u);
    EXPECT_EQ(D.Records.at("b.html").Modf, "other");
    EXPECT_EQ(D.Records.at("a.html").Modf, "second");
}

}  // namespace
