// The launcher progress of the selected project: ticks of facts and what reaches the launcher.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QProcess>

#include "support/test_support.h"
#include "ui/monitor/taskbar_progress.h"

namespace {

using namespace tw;

TProgressFacts Files(std::int64_t Done, std::int64_t Queued, bool Paused = false) {
    TProgressFacts F;
    F.Downloading = true;
    F.Done = Done;
    F.Queued = Queued;
    F.QueuePaused = Paused;
    return F;
}

TProgressFacts Torrent(std::int64_t Received, std::int64_t Expected) {
    TProgressFacts F;
    F.Downloading = F.Torrent = F.HasTransfer = F.TransferHasClient = true;
    F.Received = Received;
    F.Expected = Expected;
    return F;
}

struct Tick {
    std::int32_t Id;
    TProgressFacts Facts;
    int Value;         // the value of the tick
    const char* Sent;  // what the launcher heard, "" nothing
};

std::string Heard(bool Visible, double Fraction) {
    return Visible ? std::to_string(int(Fraction * 100 + 0.5)) : "none";
}

void RunTicks(const std::vector<Tick>& Ticks) {
    std::string Last;
    TTaskbarProgress Bar([&](bool Visible, double Fraction) { Last = Heard(Visible, Fraction); });
    int N = 0;
    for (const auto& T : Ticks) {
        Last.clear();
        Bar.UpdateFrom(T.Id, T.Facts);
        EXPECT_EQ(Bar.LastShown(), T.Value) << "tick " << N;
        EXPECT_EQ(Last, T.Sent) << "tick " << N;
        ++N;
    }
}

TEST(TaskbarProgress, OrdinaryProjectNeverMovesBackNorReachesTheEnd) {
    RunTicks({
        {7, Files(3, 1), 75, "75"},
        {7, Files(3, 9), 75, ""},   // new links: held at 75
        {7, Files(8, 4), 75, ""},   // 66: still held
        {7, Files(16, 4), 80, "80"},
        {7, Files(20, 0), 80, ""},  // queue empty (100): the bar stays below the end
        {7, Files(0, 0), 0, "0"},   // nothing counted: 0
    });
}

TEST(TaskbarProgress, PausedQueueAndTheBarGoingAway) {
    TProgressFacts Idle;  // not downloading
    RunTicks({
        {0, Idle, kNoProgress, "none"},  // the first tick always shows
        {0, Idle, kNoProgress, ""},      // later ticks with the same value send nothing
        {7, Files(1, 3), 25, "25"},
        {7, Files(1, 3, true), 225, "25"},  // paused: the same percent
        {7, Files(1, 3), 25, "25"},
        {3, Idle, kNoProgress, "none"},     // a folder or a project that is not downloading
    });
}

TEST(TaskbarProgress, EachProjectHoldsItsOwnPercent) {
    RunTicks({
        {7, Files(9, 1), 90, "90"},
        {8, Files(1, 1), 50, "50"},  // another project selected: not held by the first's 90
        {7, Files(9, 9), 90, "90"},
    });
}

TEST(TaskbarProgress, TorrentFollowsItsTransferBothWays) {
    TProgressFacts NoClient = Torrent(0, 0);
    NoClient.TransferHasClient = false;
    RunTicks({
        {5, Torrent(500, 1000), 50, "50"},
        {5, Torrent(200, 1000), 20, "20"},  // not held
        {5, Torrent(700, 0), 0, "0"},       // size not known yet: 0, no division by it
        {5, NoClient, 0, ""},
        {5, Torrent(3000000000LL, 4000000000LL), 75, "75"},  // sizes beyond 32 bits
    });
}

}  // namespace

// ---- The launcher's signal on a bus ----

namespace {

// A bus of the test's own and dbus-monitor on it.
class LauncherBus : public ::testing::Test {
protected:
    void SetUp() override {
        bus_.setProgram("dbus-daemon");
        bus_.setArguments({"--session", "--nofork", "--print-address"});
        bus_.start();
        ASSERT_TRUE(bus_.waitForStarted(10000) && bus_.waitForReadyRead(10000)) << "dbus-daemon did not start";
        Address = bus_.readLine().trimmed().toStdString();
        monitor_.setProgram("dbus-monitor");
        monitor_.setArguments({"--address", QString::fromStdString(Address),
                               QString("type='signal',interface='") + kLauncherEntryInterface + "'"});
        monitor_.setProcessChannelMode(QProcess::MergedChannels);
        monitor_.start();
        ASSERT_TRUE(monitor_.waitForStarted(10000));
        // dbus-monitor names itself on the bus once it listens.
        ASSERT_TRUE(twtest::PumpUntil([&] {
            monitor_.waitForReadyRead(50);
            seen_ += monitor_.readAll().toStdString();
            return seen_.find("NameAcquired") != std::string::npos;
        }));
    }
    void TearDown() override {
        for (QProcess* P : {&monitor_, &bus_}) {
            P->terminate();
            if (!P->waitForFinished(5000)) P->kill();
        }
    }
    // Waits until the monitor's output holds Text.
    bool Saw(const std::string& Text) {
        return twtest::PumpUntil([&] {
            monitor_.waitForReadyRead(50);
            seen_ += monitor_.readAll().toStdString();
            return seen_.find(Text) != std::string::npos;
        });
    }
    std::string Address;
    std::string seen_;

private:
    QProcess bus_, monitor_;
};

TEST_F(LauncherBus, ChangesReachTheLauncherAsUpdateSignals) {
    TTaskbarProgress Bar(LauncherEntrySink("brevlin-tarnwell.desktop", Address));
    Bar.UpdateFrom(7, Files(1, 3));
    ASSERT_TRUE(Saw("double 0.25")) << seen_;
    // The monitor prints a signal in pieces: the rest of it may come after its progress value.
    EXPECT_TRUE(Saw("string \"progress-visible\"")) << seen_;
    EXPECT_NE(seen_.find("member=Update"), std::string::npos);
    EXPECT_NE(seen_.find("string \"application://brevlin-tarnwell.desktop\""), std::string::npos) << seen_;
    Bar.UpdateFrom(0, {});
    ASSERT_TRUE(Saw("boolean false")) << seen_;
}

}  // namespace
