// The download progress of the selected project on the desktop's launcher (the taskbar button):
// once a second the window hands over the selected project (or none) and the bar follows.
//
// The value shown is one integer: -1 no bar, 0..100 a percent, 200..300 a percent of a paused
// queue (the percent plus 200). An ordinary project's percent is files done of files done and
// queued; it never moves back during a run and never reaches 100 on its own (new links raise
// the queue). A BitTorrent project's percent is the bytes of its first active transfer of its
// expected size, and may move back. Only a change of the value reaches the launcher.
//
// On Linux the launcher hears the "com.canonical.Unity.LauncherEntry" Update signal on the
// session bus (progress 0..1 and progress-visible); it has no paused state, so a paused queue
// shows its percent as an ordinary bar.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace tw {

class TDClass;
class TQueueManager;

// The launcher's signal.
inline constexpr const char* kLauncherEntryInterface = "com.canonical.Unity.LauncherEntry";
inline constexpr const char* kLauncherEntryPath = "/com/canonical/unity/launcherentry/tarnwell";

// No bar.
inline constexpr int kNoProgress = -1;
// Added to the percent of a paused queue.
inline constexpr int kPausedProgress = 200;

// What the value of one tick is made from.
struct TProgressFacts {
    bool Downloading = false;  // the project has a download job
    bool Torrent = false;      // a BitTorrent project
    bool HasTransfer = false;  // a torrent's first active transfer exists
    bool TransferHasClient = false;
    std::int64_t Received = 0, Expected = 0;  // bytes of that transfer
    std::int64_t Done = 0, Queued = 0;        // files done and queued of an ordinary project
    bool QueuePaused = false;                 // the whole queue is paused
};

// The value of a tick; LastPercent is the project's last shown file percent (held from moving
// back), updated when an ordinary project's percent rises.
int TaskbarProgressValue(const TProgressFacts& Facts, int& LastPercent);

// The facts of a project from the engine (main thread). Null: not downloading.
TProgressFacts ProgressFactsOf(const TDClass* Project, const TQueueManager* Manager);

class TTaskbarProgress {
public:
    // Where a changed value goes: Visible false removes the bar, else Fraction 0..1.
    using TSink = std::function<void(bool Visible, double Fraction)>;
    explicit TTaskbarProgress(TSink Sink) : sink_(std::move(Sink)) {}

    // One tick with the selected project (null: a folder or nothing). The project's held
    // percent starts again at 0 with each run.
    void Update(const TDClass* Project, const TQueueManager* Manager);
    // The same from facts, for a project named by Id (0: none).
    void UpdateFrom(std::int32_t Id, const TProgressFacts& Facts);
    int LastShown() const { return lastShown_; }

private:
    TSink sink_;
    int lastShown_ = -100;  // nothing shown yet: the first tick always shows
    std::map<std::int32_t, int> lastPercent_;  // held percent per running project
};

// The launcher's D-Bus sink: the Update signal of DesktopId ("brevlin-tarnwell.desktop") on the
// bus at BusAddress (empty: the session bus of DBUS_SESSION_BUS_ADDRESS), through a connection
// of its own made at the first change. Without a bus nothing is sent. The process's default
// bus connections are left alone: the first of those fixes the bus addresses for the process.
TTaskbarProgress::TSink LauncherEntrySink(std::string DesktopId, std::string BusAddress = {});

}  // namespace tw
