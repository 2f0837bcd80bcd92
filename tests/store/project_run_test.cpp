// A project's run-time side: counters and the end of a run, change notices, its log file, the
// e-mail and user-agent lists, its folders, the URL text, the visited set and the URL map.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "foundation/datetime.h"
#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/hash_strings.h"
#include "foundation/map_strings.h"
#include "platform/paths.h"
#include "platform/thread.h"
#include "store/change_thread.h"
#include "store/engine_globals.h"
#include "store/log_writer.h"
#include "store/project.h"
#include "store/qb_class_names.h"
#include "support/test_support.h"

using namespace tw;

namespace {

struct Notices {
    std::atomic<int> kind1{0}, kind2{0}, kind4{0};
    std::atomic<int> offMainThread{0};
    void Attach(TDClass& p) {
        p.OnChange = [this](TDClass&, TChangeNotice kind, std::int32_t) {
            if (!IsMainThread()) ++offMainThread;
            if (kind == TChangeNotice::Counters) ++kind1;
            if (kind == TChangeNotice::RunEnded) ++kind2;
            if (kind == TChangeNotice::Received) ++kind4;
        };
    }
};

class ProjectRun : public ::testing::Test {
protected:
    void SetUp() override { ResetEngineGlobals(); }
    void TearDown() override {
        twtest::PumpFor(0);
        ResetEngineGlobals();
    }
};

// Eight threads take a run's queued records down to zero at once: the run ends exactly once,
// its end is handled on the main thread, and the success count grows by one.
TEST_F(ProjectRun, ConcurrentCountersEndARunExactlyOnce) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 4;
    for (int round = 0; round < 1000; ++round) {
        TDClass p;
        Notices n;
        n.Attach(p);
        p.HoldNotices = true;
        for (int i = 0; i < kThreads * kPerThread; ++i) p.IncQueued();
        p.Running = true;
        std::atomic<int> finishedCalls{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < kPerThread; ++i) {
                    bool finished = false;
                    p.DecQueued(&finished);
                    if (finished) ++finishedCalls;
                }
            });
        for (auto& t : threads) t.join();
        ASSERT_TRUE(twtest::PumpUntil([&] { return n.kind2.load() > 0; }, 5000)) << round;
        twtest::PumpFor(0);
        ASSERT_EQ(finishedCalls.load(), 1) << round;
        ASSERT_EQ(n.kind2.load(), 1) << round;
        ASSERT_EQ(n.offMainThread.load(), 0) << round;
        ASSERT_EQ(p.SSuccDowns, 1) << round;
        ASSERT_FALSE(p.Running.load());
        ASSERT_EQ(p.RunMode, TRunMode::ProjectOwn);
    }
}

TEST_F(ProjectRun, CountersNeverGoBelowZero) {
    TDClass p;
    Notices n;
    n.Attach(p);
    p.Running = true;
    p.IncParsePending();
    bool finished = true;
    p.DecQueued(&finished);  // at 0 it stays 0; the parse-pending file keeps the run going
    EXPECT_EQ(p.QueuedCount.load(), 0);
    EXPECT_FALSE(finished);
    p.DecParsePending(-3);
    EXPECT_EQ(p.ParsePendingCount.load(), 1);
    p.DecParsePending(5);
    EXPECT_EQ(p.ParsePendingCount.load(), 0);
    p.DecQueued(&finished);  // now both are 0: the run ends here
    EXPECT_TRUE(finished);
    EXPECT_EQ(n.kind2.load(), 1);
    // Not running any more: nothing more happens.
    p.FinishRun();
    p.DecQueued(&finished);
    EXPECT_FALSE(finished);
    EXPECT_EQ(n.kind2.load(), 1);
    EXPECT_EQ(p.SSuccDowns, 1);
}

// The hook that says a run is ending comes once per end, on the main thread, before the end's
// own work (the run-ended notice, the finished hook), whether the last record left on the main
// thread or on a worker; a project that is not running has no end to announce.
TEST_F(ProjectRun, RunEndingComesOnceBeforeTheEndsWork) {
    struct Case {
        const char* Name;
        bool Running;
        bool FromWorker;
        int Endings;
    };
    const Case Cases[] = {
        {"ended on the main thread", true, false, 1},
        {"ended on a worker", true, true, 1},
        {"not running", false, false, 0},
    };
    const TDispatchHooks Saved = DispatchHooks();
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        TDClass p;
        Notices n;
        n.Attach(p);
        p.Running = C.Running;
        std::vector<std::string> Order;
        int OffMain = 0;
        DispatchHooks().RunEnding = [&](TDClass& P) {
            if (!IsMainThread()) ++OffMain;
            Order.push_back(P.Running.load() ? "ending while running" : "ending");
            if (n.kind2.load() > 0) Order.push_back("notice before ending");
        };
        DispatchHooks().RunFinished = [&](TDClass&) { Order.push_back("finished"); };
        if (C.FromWorker) {
            std::thread([&] { p.FinishRun(); }).join();
            ASSERT_TRUE(twtest::PumpUntil([&] { return !Order.empty(); }, 5000));
        } else {
            p.FinishRun();
        }
        twtest::PumpFor(0);
        const std::vector<std::string> Expected =
            C.Endings > 0 ? std::vector<std::string>{"ending", "finished"} : std::vector<std::string>{};
        EXPECT_EQ(Order, Expected);
        EXPECT_EQ(OffMain, 0);
        p.FinishRun();  // a second end of the same run announces nothing
        twtest::PumpFor(0);
        EXPECT_EQ(Order, Expected);
    }
    DispatchHooks() = Saved;
}

TEST_F(ProjectRun, PendingBrowserSavesHoldTheEnd) {
    TDClass p;
    Notices n;
    n.Attach(p);
    p.Running = true;
    p.SavingInBrowser = true;
    p.ResetQueued(true);
    EXPECT_TRUE(p.Running.load());
    p.SavingInBrowser = false;
    p.ResetQueued(true);
    EXPECT_FALSE(p.Running.load());
    EXPECT_EQ(n.kind2.load(), 1);
}

TEST_F(ProjectRun, StoppedRunsDoNotCountAsSuccessfulAndModeSevenKeepsLastEnd) {
    TDClass p;
    p.Running = true;
    p.Stopped = true;
    p.RunMode = TRunMode::RestoreMap;
    p.LastEnd = 5.0;
    p.ResetQueued(true);
    EXPECT_EQ(p.SSuccDowns, 0);
    EXPECT_EQ(p.LastEnd, 5.0);
    p.Running = true;
    p.Stopped = false;
    p.RunMode = TRunMode::ChangedAndNew;
    p.ResetQueued(true);
    EXPECT_EQ(p.SSuccDowns, 1);
    EXPECT_GT(p.LastEnd, 5.0);
}

// Ten changes in a burst reach the owner once, on the main thread, through the change thread.
TEST_F(ProjectRun, BurstOfChangesGivesOneCallbackOnTheMainThread) {
    ASSERT_TRUE(StartChangeThread());
    TDClass p;
    Notices n;
    n.Attach(p);
    std::thread worker([&] {
        for (int i = 0; i < 10; ++i) p.NotifyChange(TChangeNotice::Counters);
    });
    worker.join();
    ASSERT_TRUE(twtest::PumpUntil([&] { return n.kind1.load() > 0; }, 3000));
    twtest::PumpFor(150);
    EXPECT_EQ(n.kind1.load(), 1);
    EXPECT_EQ(n.offMainThread.load(), 0);
    // A project destroyed with a notice pending is simply not called.
    {
        TDClass gone;
        Notices m;
        m.Attach(gone);
        gone.NotifyChange(TChangeNotice::Counters);
    }
    twtest::PumpFor(150);
    // Other kinds from a worker thread are handed to the main thread as well.
    std::thread worker2([&] { p.NotifyChange(TChangeNotice::Received, 100); });
    worker2.join();
    ASSERT_TRUE(twtest::PumpUntil([&] { return n.kind4.load() == 1; }, 3000));
    EXPECT_EQ(n.offMainThread.load(), 0);
    SetChangeDeliveryStopped(true);
    p.NotifyChange(TChangeNotice::Counters);
    twtest::PumpFor(150);
    EXPECT_EQ(n.kind1.load(), 1);
    SetChangeDeliveryStopped(false);
    EXPECT_TRUE(StopChangeThread(2000));
}

TEST_F(ProjectRun, LogFilterPositions) {
    twtest::TempDir dir;
    struct Row {
        const char* filter;
        int kind;
        bool written;
    } rows[] = {
        {"11110000", 0, true},  {"11110000", 10, true}, {"11110000", 1, true},
        {"11110000", 3, true},  {"11110000", 2, true},  {"11110000", 18, false},
        {"11110000", 19, false}, {"11110000", 17, false}, {"00001101", 18, true},
        {"00001101", 19, true}, {"00001101", 17, true}, {"00001101", 5, false},
        {"1111111", 0, false},  // fewer than 8 characters: nothing is written
        {"11111111", 4, false},  // a kind without a position is never written
    };
    for (const Row& r : rows) {
        TDClass p;
        p.LogFile = FromSystemPath(dir.str() + "/log.txt");
        DeleteFile(p.LogFile);
        p.LogFilter = r.filter;
        p.WriteLog("src", "http://h/x", r.kind, "message");
        ASSERT_TRUE(LogWriter().Flush(10000));  // written on the log writer's thread
        EXPECT_EQ(FileExistsNotDir(p.LogFile), r.written) << r.filter << " kind " << r.kind;
    }
    TDClass p;
    p.LogFile = FromSystemPath(dir.str() + "/log2.txt");
    p.LogFilter = "11111111";
    p.WriteLog("src", "http://h/x", 2, "failed");
    p.WriteLog("src", "http://h/y", 1, "line\r\nwith break");
    ASSERT_TRUE(LogWriter().Flush(10000));
    std::string text = twtest::ReadFileBytes(dir.path() / "log2.txt");
    EXPECT_NE(text.find("src\t"), std::string::npos);
    EXPECT_NE(text.find("\tfailed\t URL: http://h/x\r\n"), std::string::npos);
    EXPECT_EQ(text.find("http://h/y"), std::string::npos);  // only kind 2 names the URL
}

TEST_F(ProjectRun, LogFileIsStartedAnewAboveTheLimit) {
    twtest::TempDir dir;
    struct Row {
        off_t size;
        bool startedAnew;
    } rows[] = {{100000001, true}, {100000000, false}};
    for (const Row& r : rows) {
        const std::string sys = dir.str() + "/big.log";
        ::unlink(sys.c_str());
        twtest::WriteFileBytes(sys, "");
        ASSERT_EQ(::truncate(sys.c_str(), r.size), 0);  // sparse: no real bytes written
        TDClass p;
        p.LogFile = FromSystemPath(sys);
        p.LogFilter = "11111111";
        p.WriteLog("s", "u", 0, "next");
        ASSERT_TRUE(LogWriter().Flush(10000));
        struct stat st {};
        ASSERT_EQ(::stat(sys.c_str(), &st), 0);
        if (r.startedAnew)
            EXPECT_LT(st.st_size, 200);
        else
            EXPECT_GT(st.st_size, 100000000);
    }
}

TEST_F(ProjectRun, DatedSubfolders) {
    const TDateTime day = EncodeDate(2000, 1, 1);
    ASSERT_EQ(day, 36526.0);
    struct Row {
        int detail;
        int hour;
        const char* name;
    } rows[] = {{2, 14, "36526.14"}, {2, 9, "36526.9"}, {1, 14, "36526"}, {0, 14, ""}};
    for (const Row& r : rows) {
        TDClass p;
        p.ArchiveDetail = r.detail;
        p.LastStart = EncodeDateTime(2000, 1, 1, r.hour, 30);
        p.LastEnd = 0;
        EXPECT_EQ(p.GetDatedSubfolder(), r.name);
        p.Dir = "\\srv\\site";
        std::string expected = r.name[0] ? std::string("\\srv\\site\\") + r.name + "\\"
                                         : std::string("\\srv\\site");
        EXPECT_EQ(p.GetDownloadDir(), expected);
    }
}

TEST_F(ProjectRun, SetUrlCleansEachLine) {
    struct Row {
        const char* in;
        const char* out;
    } rows[] = {
        {"http://host", "http://host/"},
        {"http://ftp://host/", "ftp://host/"},
        {"  http://a.com  \r\nhttps://b.com\r\n", "http://a.com/\r\nhttps://b.com/"},
        {"http://a.com/x", "http://a.com/x"},
        {"gopher://host", "gopher://host"},
        {"http://http://h/p", "http://h/p"},
    };
    for (const Row& r : rows) {
        TDClass p;
        p.SetUrl(r.in);
        EXPECT_EQ(p.URL, r.out) << r.in;
    }
}

TEST_F(ProjectRun, UserAgentsRotate) {
    TDClass p;
    EXPECT_EQ(p.NextUserAgent(), "");
    p.UserAgents.Add("A");
    p.UserAgents.Add("B");
    EXPECT_EQ(p.NextUserAgent(), "A");
    EXPECT_EQ(p.NextUserAgent(), "B");
    EXPECT_EQ(p.NextUserAgent(), "A");
}

TEST_F(ProjectRun, EmailAddresses) {
    struct Row {
        const char* in;
        const char* stored;
    } rows[] = {
        {"moc.elpmaxe@nhoj", "john@example.com"},          // written backwards
        {"john[at]example[dot]com", "john@example.com"},     // disguised
        {"ed.nu@hcsim", "misch@un.de"},                      // backwards, short
        {"j.doe@example.com", "j.doe@example.com"},          // as written
        // The reversed text of a valid address is not turned round, whatever follows the
        // last dot.
        {"j.doe@example.travels", "j.doe@example.travels"},
        {"no address here", "no address here"},
    };
    for (const Row& r : rows) {
        TDClass p;
        p.Emails = std::make_unique<TStringList>();
        p.AddEmailAddress(r.in);
        ASSERT_EQ(p.Emails->Count(), 1);
        EXPECT_EQ(p.Emails->Get(0), r.stored) << r.in;
    }
    TDClass none;
    none.AddEmailAddress("a@b.com");  // without a list nothing is kept, nothing fails
}

TEST_F(ProjectRun, VisitedUrlsAreNormalised) {
    TDClass p;
    p.MarkUrlSeen("http://Example.com/a%20b//c.htm");
    p.MarkUrlSeen("http://example.com/t///u////v/%2520");
    p.MarkUrlSeen("http://example.com/end%20");
    p.MarkUrlSeen("http://example.com/cut%2");
    struct Row {
        const char* url;
        bool cut;
        bool seen;
    } rows[] = {
        {"http://example.com/a b/c.htm", false, true},
        {"HTTP://EXAMPLE.COM/A%20B/C.HTM", false, true},
        {"http://example.com/a b/c.htm#top", true, true},
        {"http://example.com/a b/c.htm#top", false, false},
        {"http://example.com/a b/d.htm", false, false},
        // Of each "//" the second "/" goes: three make two, as four do; two make one.
        {"HTTP://example.com/T///U////V/%2520", false, true},
        {"http://example.com/t///u///v/%2520", false, true},
        {"http://example.com/t//u//v/%2520", false, false},
        {"http://example.com/t///u////v/%20", false, false},
        // A "%20" that ends the URL is a blank too; a cut one stays as it is.
        {"http://example.com/end ", false, true},
        {"http://example.com/end%2", false, false},
        {"HTTP://example.com/CUT%2", false, true},
        {"http://example.com/cut ", false, false},
    };
    for (const Row& r : rows) EXPECT_EQ(p.IsUrlSeen(r.url, r.cut), r.seen) << r.url;
    Engine().NoUrls = true;
    EXPECT_FALSE(p.IsUrlSeen("http://example.com/a b/c.htm", false));
    Engine().NoUrls = false;
}

// Threads that find the same links at once: each link is taken by exactly one of them.
TEST_F(ProjectRun, ConcurrentFindersTakeEachLinkOnce) {
    TDClass p;
    constexpr int kThreads = 8, kLinks = 2000;
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kLinks; ++i)
                if (p.MarkUrlSeenIfNew("http://example.com/p" + std::to_string(i) + ".htm")) ++taken;
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(taken.load(), kLinks);
    EXPECT_TRUE(p.IsUrlSeen("http://EXAMPLE.com/p7.htm", false));
    EXPECT_FALSE(p.MarkUrlSeenIfNew("http://example.com/p7.htm"));
}

// Found links offered with their levels left. Records stand in as numbered slots (never read);
// the deleter notes which were freed.
std::vector<int> FreedSlots;
char Slots[8];
TGetRec* Slot(int I) { return reinterpret_cast<TGetRec*>(&Slots[I]); }
int SlotOf(const TGetRec* R) { return static_cast<int>(reinterpret_cast<const char*>(R) - Slots); }
void FreeSlot(TGetRec* R) { FreedSlots.push_back(SlotOf(R)); }

TEST_F(ProjectRun, FoundLinksWithMoreLevelsAreKeptUntilLevelsDecide) {
    using T = TFoundLinkTake;
    // 'f': the link found with Levels, its record in slot Slot, answered Want; then the slots
    // freed since the last step. 'd': levels decide; the slots handed back. 's': the link marked
    // seen without levels. 'c': a new run, its visited set and levels cleared (Levels 1:
    // decided from the start).
    struct Step {
        char Op;
        int Levels;
        T Want;
        int Slot;
        std::vector<int> Slots;
    };
    struct Row {
        const char* Name;
        std::vector<Step> Steps;
    };
    const std::vector<Row> Rows = {
        {"kept, replaced by a better find, handed back when levels decide",
         {{'f', 2, T::Taken, 0, {}},
          {'f', 2, T::Known, 1, {1}},
          {'f', 1, T::Known, 2, {2}},
          {'f', 3, T::Kept, 3, {}},
          {'f', 3, T::Known, 4, {4}},
          {'f', 5, T::Kept, 5, {3}},
          {'d', 0, T::Known, 0, {5}},
          {'d', 0, T::Known, 0, {}},
          {'f', 6, T::Taken, 6, {}},
          {'f', 6, T::Known, 7, {7}}}},
        {"decided from the start: taken again at once",
         {{'c', 1, T::Known, 0, {}},
          {'f', 1, T::Taken, 0, {}},
          {'f', 4, T::Taken, 1, {}},
          {'d', 0, T::Known, 0, {}}}},
        {"seen without levels: never taken again",
         {{'s', 0, T::Known, 0, {}},
          {'f', 9, T::Known, 0, {0}},
          {'d', 0, T::Known, 0, {}},
          {'f', 9, T::Known, 1, {1}}}},
        {"levels decided before the better find: taken at once",
         {{'f', 1, T::Taken, 0, {}},
          {'d', 0, T::Known, 0, {}},
          {'f', 2, T::Taken, 1, {}}}},
        {"a new run drops what was kept",
         {{'f', 1, T::Taken, 0, {}},
          {'f', 2, T::Kept, 1, {}},
          {'c', 0, T::Known, 0, {1}},
          {'f', 1, T::Taken, 2, {}},
          {'f', 2, T::Kept, 3, {}},
          {'d', 0, T::Known, 0, {3}}}},
    };
    const std::string Url = "http://example.com/Page.htm";
    for (const Row& R : Rows) {
        TDClass P;
        for (std::size_t I = 0; I < R.Steps.size(); ++I) {
            const Step& S = R.Steps[I];
            FreedSlots.clear();
            std::vector<int> Back;
            if (S.Op == 'f') {
                TKeptLink Link{Url, 0, {Slot(S.Slot), &FreeSlot}};
                EXPECT_EQ(P.TakeFoundLink(Url, S.Levels, Link), S.Want) << R.Name << " step " << I;
                if (S.Want == T::Taken) Link.Rec.release();  // the caller's from here on
            } else if (S.Op == 'd') {
                for (TKeptLink& L : P.DecideByLevels()) {
                    Back.push_back(SlotOf(L.Rec.release()));
                    EXPECT_EQ(L.Key, Url) << R.Name;
                }
                EXPECT_EQ(Back, S.Slots) << R.Name << " step " << I;
                continue;
            } else if (S.Op == 's') {
                P.MarkUrlSeen("http://EXAMPLE.com/Page.htm");
            } else {
                {
                    CriticalSectionGuard G(EngineLocks().VisitedUrlsLock);
                    if (P.VisitedUrls) P.VisitedUrls->Clear();
                }
                P.ClearVisitedLevels(S.Levels != 0);
            }
            EXPECT_EQ(FreedSlots, S.Slots) << R.Name << " step " << I;
        }
        FreedSlots.clear();
    }
}

// Kept links are bounded: past the bound a link found with more levels is taken at once.
TEST_F(ProjectRun, KeptLinksStopAtTheirBound) {
    TDClass P;
    std::size_t Kept = 0, Taken = 0;
    for (std::size_t I = 0; I <= kMaxKeptLinks; ++I) {
        const std::string Url = "http://example.com/p" + std::to_string(I) + ".htm";
        TKeptLink First;
        ASSERT_EQ(P.TakeFoundLink(Url, 1, First), TFoundLinkTake::Taken);
        TKeptLink Again{Url, 0, {Slot(0), &FreeSlot}};
        const TFoundLinkTake Got = P.TakeFoundLink(Url, 2, Again);
        if (Got == TFoundLinkTake::Kept) ++Kept;
        if (Got == TFoundLinkTake::Taken) {
            ++Taken;
            Again.Rec.release();
        }
    }
    EXPECT_EQ(Kept, kMaxKeptLinks);
    EXPECT_EQ(Taken, 1u);
    FreedSlots.clear();
    P.ClearVisitedLevels(false);
    EXPECT_EQ(FreedSlots.size(), kMaxKeptLinks);
    FreedSlots.clear();
}

// Threads that find the same links with ever more levels while another notes that levels
// decide: every record ends in exactly one place (taken by its finder, freed as superseded or
// known, handed back by the decision, or dropped with the run).
std::atomic<int> ConcurrentFreed{0};
void CountFreed(TGetRec*) { ++ConcurrentFreed; }

TEST_F(ProjectRun, ConcurrentFindersKeepOrTakeEachRecordOnce) {
    TDClass P;
    constexpr int kThreads = 6, kLinks = 300, kRounds = 8;
    std::atomic<int> Taken{0}, HandedBack{0};
    ConcurrentFreed = 0;
    std::vector<std::thread> Threads;
    for (int T = 0; T < kThreads; ++T)
        Threads.emplace_back([&, T] {
            for (int Round = 0; Round < kRounds; ++Round)
                for (int I = 0; I < kLinks; ++I) {
                    const std::string Url = "http://example.com/p" + std::to_string(I) + ".htm";
                    TKeptLink Link{Url, 0, {Slot(0), &CountFreed}};
                    if (P.TakeFoundLink(Url, Round * kThreads + T, Link) == TFoundLinkTake::Taken) {
                        Link.Rec.release();
                        ++Taken;
                    }
                }
        });
    Threads.emplace_back([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (TKeptLink& L : P.DecideByLevels()) {
            L.Rec.release();
            ++HandedBack;
        }
    });
    for (auto& Th : Threads) Th.join();
    EXPECT_TRUE(P.LevelsDecided.load());
    P.ClearVisitedLevels(false);
    EXPECT_EQ(Taken + HandedBack + ConcurrentFreed, kThreads * kLinks * kRounds);
    EXPECT_GE(Taken.load(), kLinks);
}

TEST_F(ProjectRun, RunFileNamesAreUniqueWithoutCase) {
    TDClass p;
    EXPECT_TRUE(p.AddRunFileName("A\\Index.htm"));
    EXPECT_FALSE(p.AddRunFileName("a\\index.HTM"));
    EXPECT_TRUE(p.AddRunFileName("a\\other.htm"));
}

TEST_F(ProjectRun, LegacyMapIsImportedExactlyOnce) {
    TDClass p;
    p.IID = 987654;
    const std::string base = DefaultDataFolder() + "987654";
    DeleteFile(base + ".mpx");
    ForceDirectoriesFull(DefaultDataFolder());
    ASSERT_TRUE(SaveStrToFile(base + ".map", "site\\a.htm\r\n  site\\b.htm  \r\n\r\n"));
    TMapStrings* map = p.GetUrlMap();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->Count(), 2);
    EXPECT_TRUE(p.MapChanged);
    p.CloseUrlMap();
    EXPECT_TRUE(p.UrlMapExists());
    // The older file stays, but is not read again.
    ASSERT_TRUE(SaveStrToFile(base + ".map", "site\\a.htm\r\nsite\\b.htm\r\nsite\\c.htm\r\n"));
    map = p.GetUrlMap();
    EXPECT_EQ(map->Count(), 2);
    EXPECT_FALSE(p.MapChanged);
    p.MapStats = "cached";
    p.AddMapLine("   ");
    EXPECT_EQ(p.MapStats, "cached");
    Engine().NoMap = true;
    p.AddMapLine("site\\d.htm");
    EXPECT_EQ(map->Count(), 2);
    Engine().NoMap = false;
    p.AddMapLine("site\\d.htm\ttext/html");
    EXPECT_EQ(map->Count(), 3);
    EXPECT_TRUE(p.MapStats.empty());
    p.CloseUrlMap();
    auto copy = p.LoadUrlMapCopy();
    EXPECT_EQ(copy->Count(), 3);
    copy.reset();
    p.DeleteUrlMap();
    EXPECT_FALSE(p.UrlMapExists());
    DeleteFile(base + ".map");
}

}  // namespace
