// The traffic limit tick and the clean-up of stale temporary files.
#include "engine/traffic_limit.h"

#include <gtest/gtest.h>

#include "foundation/datetime.h"
#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "queue_support.h"

using namespace tw;
using namespace h18test;

namespace {

// Drives a byte budget shared by the clients of one manager. TrafficCount adds bytes to a common
// total and pauses the counting client once the total exceeds the budget; each TrafficLimitTick
// takes one budget off that total and resumes limited clients when the rest fits. Budget and total
// are not held in the fixture, so TearDown clears them. A second fixture checks the clean-up that
// deletes old temporary files by name, folder and age.
class Traffic : public QueueFixture {
protected:
    void SetUp() override {
        QueueFixture::SetUp();
        MakeManager(3);
    }
    void TearDown() override {
        // A zero budget makes the tick drop the count and lift the limit's pauses. The tick needs
        // the manager, so this runs before the base class tears down.
        SetTrafficBudget(0);
        TrafficLimitTick(Manager.get());
        QueueFixture::TearDown();
    }
    THTTPClient& C(int I) { return *Manager->Clients[std::size_t(I)]; }
};

TEST_F(Traffic, ThirdChunkOverTheBudgetPausesAndTheTickResumes) {
    SetTrafficBudget(100000);
    TrafficCount(C(0), 50000);
    TrafficCount(C(1), 50000);
    EXPECT_FALSE(C(0).IsPaused());
    EXPECT_FALSE(C(1).IsPaused());
    // The first two counts add up to exactly 100000, which is still allowed; this one makes
    // 150000.
    TrafficCount(C(2), 50000);
    EXPECT_TRUE(C(2).IsPaused());
    EXPECT_TRUE(TrafficPaused());
    TrafficLimitTick(Manager.get());
    EXPECT_EQ(TrafficCounted(), 50000);
    EXPECT_FALSE(C(2).IsPaused());
    EXPECT_FALSE(TrafficPaused());
}

TEST_F(Traffic, ALargeCountKeepsTheClientsPausedForATick) {
    SetTrafficBudget(100000);
    // One tick takes off only 100000: 250000 becomes 150000, still over the budget, and then
    // 50000.
    TrafficCount(C(0), 250000);
    EXPECT_TRUE(C(0).IsPaused());
    TrafficLimitTick(Manager.get());
    EXPECT_EQ(TrafficCounted(), 150000);
    EXPECT_TRUE(C(0).IsPaused());
    TrafficLimitTick(Manager.get());
    EXPECT_EQ(TrafficCounted(), 50000);
    EXPECT_FALSE(C(0).IsPaused());
}

TEST_F(Traffic, NoBudgetResumesAtTheNextTick) {
    SetTrafficBudget(1000);
    TrafficCount(C(1), 5000);
    EXPECT_TRUE(C(1).IsPaused());
    // With no budget the tick sets the count to 0 instead of subtracting.
    SetTrafficBudget(0);
    TrafficLimitTick(Manager.get());
    EXPECT_EQ(TrafficCounted(), 0);
    EXPECT_FALSE(C(1).IsPaused());
    // Without a budget nothing is counted.
    TrafficCount(C(1), 5000);
    EXPECT_EQ(TrafficCounted(), 0);
}

TEST_F(Traffic, ClientsTheUserPausedStayPaused) {
    Manager->SetPaused(true);
    SetTrafficBudget(1000);
    TrafficCount(C(0), 5000);
    TrafficLimitTick(Manager.get());
    TrafficLimitTick(Manager.get());
    for (int I = 0; I < 3; ++I) EXPECT_TRUE(C(I).IsPaused()) << I;
    Manager->SetPaused(false);
    // A client paused by hand (not by the limit) is not resumed by the tick either.
    SetTrafficBudget(0);
    // Clears what the first half left counted, so that the 1500 below start from zero.
    TrafficLimitTick(Manager.get());
    SetTrafficBudget(1000);
    C(2).SetPaused(true);
    TrafficCount(C(0), 1500);
    EXPECT_TRUE(C(0).IsPaused());
    TrafficLimitTick(Manager.get());
    EXPECT_FALSE(C(0).IsPaused());
    EXPECT_TRUE(C(2).IsPaused());
    C(2).SetPaused(false);
}

class StaleFiles : public QueueFixture {};

TEST_F(StaleFiles, OnlyOwnNamesOlderThanTheLimitGo) {
    twtest::TempDir Temp;
    const std::string TempDir = Internal(Temp.path()) + "\\";
    UpdateOptions([&](ProgramOptions& O) { O.TempDirectory = TempDir; });
    const std::string Queue = QueueFolder();
    ForceDirectoriesFull(Queue);
    const TDateTime NowT = Now();
    struct Case {
        std::string Name;
        double AgeDays;
        bool Deleted;
    };
    const std::vector<Case> Cases = {
        {Queue + "que1A2B.tmp", 1, false},  {Queue + "que3C4D.tmp", 3, true},
        {Queue + "PQU99.TMP", 3, true},     {Queue + "pqu1.tmp", 1, false},
        {Queue + "other.tmp", 3, false},    {Queue + "que5.dat", 3, false},
        {TempDir + "htt1234.tmp", 3, true}, {TempDir + "htt5678.tmp", 0.5, false},
        {TempDir + "que1.tmp", 3, false},
    };
    // The date is set after the write, since writing gives the file the current time.
    for (const Case& C : Cases) {
        ASSERT_TRUE(SaveStrToFile(C.Name, "x")) << C.Name;
        ASSERT_TRUE(SetFileDateTime(C.Name, NowT - C.AgeDays)) << C.Name;
    }
    ASSERT_TRUE(CreateDir(Queue + "que0.tmp"));  // a folder stays
    // The three are que3C4D.tmp, PQU99.TMP and htt1234.tmp. A que name in the temporary folder is
    // not touched.
    EXPECT_EQ(CleanStaleTempFiles(NowT), 3);
    for (const Case& C : Cases) EXPECT_EQ(FileExistsNotDir(C.Name), !C.Deleted) << C.Name;
    EXPECT_TRUE(DirectoryExistsW(Queue + "que0.tmp"));
    UpdateOptions([](ProgramOptions& O) { O.TempDirectory.clear(); });
}

}  // namespace
