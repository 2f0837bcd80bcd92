// The engine's locks and process-wide values.
#include "store/engine_globals.h"

#include "foundation/debug_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <set>
#include <thread>
#include <vector>

#include "foundation/debug_log.h"
#include "platform/paths.h"
#include "store/folder.h"
#include "store/project.h"

using namespace tw;

namespace {

// Checks the process-wide state of the engine: its locks, the values a reset restores, the ID
// counter, and project counters changed from several threads. The tests work on one global object
// reached through Engine() and EngineLocks(), so the fixture resets it before and after each test.
// A reset puts values back but keeps the lock objects, so pointers to them stay good.
class EngineGlobals : public ::testing::Test {
protected:
    void SetUp() override { ResetEngineGlobals(); }
    void TearDown() override { ResetEngineGlobals(); }
};

TEST_F(EngineGlobals, TwelveDistinctLocksInCreationOrder) {
    auto locks = EngineLocksInOrder();
    TEngineLocks& l = EngineLocks();
    EXPECT_EQ(locks[0], &l.ParseBacklogLock);
    EXPECT_EQ(locks[1], &l.ProjectCountersLock);
    EXPECT_EQ(locks[2], &l.ProjectSettingsLock);
    EXPECT_EQ(locks[6], &l.DebugLogLock);
    EXPECT_EQ(&l.DebugLogLock, &DebugLogFileLock());  // the lock the debug log really takes
    EXPECT_EQ(locks[11], &l.SavePagesLock);
    // A set drops equal pointers, so a size of 12 shows that no lock appears twice in the list.
    EXPECT_EQ(std::set<CriticalSection*>(locks.begin(), locks.end()).size(), 12u);
    EXPECT_EQ(kEngineLockNames[9], "OverflowFoldersLock");
    // The same locks for the life of the process, also after a reset.
    ResetEngineGlobals();
    EXPECT_EQ(EngineLocksInOrder(), locks);
    // Re-entrant for the holder.
    CriticalSectionGuard a(l.ProjectSettingsLock);
    CriticalSectionGuard b(l.ProjectSettingsLock);
}

TEST_F(EngineGlobals, StartValues) {
    TEngineGlobals& g = Engine();
    // These fields are moved off their start values first; otherwise the checks after the reset
    // could pass without it doing anything.
    g.NextIID = 90;
    g.SkipDescr = g.NoMap = g.NoUrls = g.NoDatabase = true;
    g.RootFolders.push_back(std::make_unique<TDContainer>());
    g.LowSpaceNotice = "disk full";
    g.ChangeList.push_back(nullptr);

    ResetEngineGlobals();
    EXPECT_EQ(g.NextIID, 1);
    EXPECT_FALSE(g.SkipDescr || g.NoMap || g.NoUrls || g.NoDatabase || g.TrafficPaused);
    EXPECT_TRUE(g.RootFolders.empty());
    EXPECT_TRUE(g.LowSpaceNotice.empty());
    EXPECT_TRUE(g.ChangeList.empty());
    EXPECT_TRUE(g.PagesToSave.empty());
    EXPECT_EQ(g.QueueManager, nullptr);
    EXPECT_FALSE(g.Wow64);
    EXPECT_EQ(g.ProgramFileName, ProgramFileName());
    // A difference of 1 is allowed because the rounded value may roll over between the reset and
    // this line.
    EXPECT_LE(std::abs(g.StartDay - std::lround(Now())), 1);
    EXPECT_EQ(&RootFolders(), &g.RootFolders);
}

TEST_F(EngineGlobals, TakeNextIIDCountsUpAndNeverOverflows) {
    EXPECT_EQ(TakeNextIID(), 1);
    EXPECT_EQ(TakeNextIID(), 2);
    EXPECT_EQ(Engine().NextIID, 3);
    // At the largest 32-bit value the counter hands out that number and stays put, so it can't
    // wrap round to a negative ID.
    Engine().NextIID = 2147483647;
    EXPECT_EQ(TakeNextIID(), 2147483647);
    EXPECT_EQ(Engine().NextIID, 2147483647);
}

TEST_F(EngineGlobals, ConcurrentCounterChangesUnderTheCountersLock) {
    // The way the download and parse steps change a project's counters from several threads,
    // while the main window reads them without the lock.
    TDClass p;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        std::int64_t seen = 0;
        while (!done) seen += p.QueuedCount + p.ParsePendingCount;
        EXPECT_GE(seen, 0);
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&p] {
            for (int i = 0; i < 1000; ++i) {
                CriticalSectionGuard g(EngineLocks().ProjectCountersLock);
                // Reading and writing back are two steps. Without the lock two threads could both
                // read 5 and both store 6, losing one; with it, 4 threads of 1000 rounds give
                // 4000.
                p.QueuedCount = p.QueuedCount + 1;
                p.ParsePendingCount = p.ParsePendingCount + 2;
            }
        });
    for (auto& t : threads) t.join();
    // Set after the writers have been joined, so the reader overlaps with their whole run and then
    // leaves its loop.
    done = true;
    reader.join();
    EXPECT_EQ(p.QueuedCount.load(), 4000);
    EXPECT_EQ(p.ParsePendingCount.load(), 8000);
}

}  // namespace
