/*
 * Runs RunInstall on a worker thread and turns its callbacks into messages posted to one window,
 * the result last.
 */
#include "setup/install_thread.h"

namespace tw {

TInstallThread::TInstallThread(WindowHandle report, InstallRequest request)
    : report_(report), request_(std::move(request)) {}

TInstallThread::~TInstallThread() {
    // The worker uses this object's members, so it must have ended before they are destroyed.
    Terminate();
    WaitFor();
}

void TInstallThread::Execute() {
    UnpackEvents events;
    events.onProgress = [this](std::int64_t done, std::int64_t total) {
        // Stored before the post, so that a receiver handling this position already finds its
        // total in Total().
        total_.store(total, std::memory_order_release);
        PostMessage(report_, WM_INSTALL_PROGRESS, kInstallPosition, LParam(done));
    };
    events.onFile = [this](const std::filesystem::path& file) {
        auto* name = new std::string(file.string());
        PostMessage(report_, WM_INSTALL_PROGRESS, kInstallFile, reinterpret_cast<LParam>(name),
                    [](MsgId, WParam, LParam l) { delete reinterpret_cast<std::string*>(l); });
    };
    events.cancelled = [this] { return Terminated(); };
    outcome_ = RunInstall(request_, log_, events);
    const bool ok = outcome_.unpack.outcome == UnpackOutcome::Done;
    PostMessage(report_, WM_INSTALL_PROGRESS, kInstallResult, ok ? 0 : 1);
}

}  // namespace tw
