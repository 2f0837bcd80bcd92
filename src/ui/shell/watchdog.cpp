#include "ui/shell/watchdog.h"

#include <unistd.h>

#include <chrono>
#include <thread>

namespace tw {

TWatchdog::TWatchdog() : slot_(std::make_shared<std::atomic<bool>>(false)) {}

void TWatchdog::Arm(int Ms, int ExitCode) {
    if (started_) return;
    started_ = true;
    slot_->store(true);
    // The thread shares the slot, so a watchdog object gone first leaves it safe.
    std::thread([Slot = slot_, Ms, ExitCode] {
        std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
        if (Slot->load()) _exit(ExitCode);
    }).detach();
}

void TWatchdog::Disarm() { slot_->store(false); }

bool TWatchdog::Armed() const { return slot_->load(); }

}  // namespace tw
