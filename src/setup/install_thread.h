// The install run on a worker thread, for a window that must keep answering: RunInstall with
// its progress and result posted to a message target.
//
//   WM_INSTALL_PROGRESS (0x8063), WParam 1: LParam is the new position (bytes of the program
//   file done; the total is its size, Total()).
//   WParam 2: LParam is a new std::string* naming the file being written (the receiver deletes
//   it; a message that cannot be delivered frees it).
//   WParam 0: the end; LParam 0 done, 1 failed or cancelled. Outcome() holds the details from
//   then on.
//
// Terminate() cancels between files (what was placed stays, in the log).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/message.h"
#include "platform/thread.h"
#include "setup/install_log.h"
#include "setup/install_session.h"

namespace tw {

inline constexpr MsgId WM_INSTALL_PROGRESS = 0x8063;
inline constexpr WParam kInstallResult = 0;
inline constexpr WParam kInstallPosition = 1;
inline constexpr WParam kInstallFile = 2;

class TInstallThread : public Thread {
public:
    TInstallThread(WindowHandle report, InstallRequest request);
    ~TInstallThread() override;

    // The size of the program file (the progress range), known once the first position came.
    std::int64_t Total() const { return total_.load(std::memory_order_acquire); }
    // Valid after the result message.
    const InstallOutcome& Outcome() const { return outcome_; }
    const TInstallLog& Log() const { return log_; }

protected:
    void Execute() override;

private:
    WindowHandle report_;
    InstallRequest request_;
    InstallOutcome outcome_;
    TInstallLog log_;
    std::atomic<std::int64_t> total_{0};
};

}  // namespace tw
