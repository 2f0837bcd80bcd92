#include "ui/main/signal_close.h"

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace tw {

namespace {

constexpr int kClosingSignals[] = {SIGTERM, SIGHUP, SIGINT};

// The write end of the current watcher's pipe (-1: none); read by the handler only.
std::atomic<int> gWriteEnd{-1};
TSignalClose* gCurrent = nullptr;

void OnSignal(int Signal) {
    const int Saved = errno;
    const int Fd = gWriteEnd.load();
    if (Fd >= 0) {
        const unsigned char Byte = static_cast<unsigned char>(Signal);
        // A full pipe already holds a close request: the byte may be lost.
        [[maybe_unused]] const ssize_t Written = write(Fd, &Byte, 1);
    }
    errno = Saved;
}

}  // namespace

TSignalClose::TSignalClose(std::function<void(int Signal)> OnSignal_, QObject* Parent)
    : QObject(Parent), onSignal_(std::move(OnSignal_)) {
    if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        pipe_[0] = pipe_[1] = -1;
        return;
    }
    notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        unsigned char Byte = 0;
        while (read(pipe_[0], &Byte, 1) == 1)
            if (onSignal_) onSignal_(Byte);
    });
    gCurrent = this;
    gWriteEnd.store(pipe_[1]);
    struct sigaction Sa {};
    Sa.sa_handler = OnSignal;
    sigemptyset(&Sa.sa_mask);
    Sa.sa_flags = SA_RESTART;
    for (int S : kClosingSignals) sigaction(S, &Sa, nullptr);
}

TSignalClose::~TSignalClose() {
    if (gCurrent == this) {
        struct sigaction Sa {};
        Sa.sa_handler = SIG_DFL;
        sigemptyset(&Sa.sa_mask);
        for (int S : kClosingSignals) sigaction(S, &Sa, nullptr);
        gWriteEnd.store(-1);
        gCurrent = nullptr;
    }
    delete notifier_;
    notifier_ = nullptr;
    for (int& Fd : pipe_)
        if (Fd >= 0) close(Fd);
}

}  // namespace tw
