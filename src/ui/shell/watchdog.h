// The shut-down watchdog: once the program has written what it must keep (the description
// records, the queues, the settings and the project list), the rest of its shut-down gets a
// fixed time; a shut-down that hangs beyond it (a plug-in that does not return) ends the process
// with exit status 4. Disarm, as the last step of a shut-down that finished, lets the process
// end normally.
#pragma once

#include <atomic>
#include <memory>

#include "platform/checked_build.h"

namespace tw {

// Builds that check every memory access or every thread's accesses run a shut-down several
// times slower than the program users run: they give it five times as long.
inline constexpr int kWatchdogMs = kBuildChecksMemory || kBuildChecksThreads ? 10000 : 2000;
inline constexpr int kWatchdogExitCode = 4;

class TWatchdog {
public:
    TWatchdog();
    // Starts the count (once); the process ends with ExitCode after Ms unless disarmed.
    void Arm(int Ms = kWatchdogMs, int ExitCode = kWatchdogExitCode);
    void Disarm();
    bool Armed() const;

private:
    std::shared_ptr<std::atomic<bool>> slot_;
    bool started_ = false;
};

}  // namespace tw
