// The end of the program by a signal: SIGTERM (the session manager, a service manager, `kill`),
// SIGHUP (the terminal or session went away) and SIGINT reach the main window as a call on the
// main thread. The handler only writes the signal's number to a pipe; a socket notifier reads
// it in the event loop. The window then closes as its Exit command does, so downloads stop with
// their queues kept and every list and setting is saved; without this the default action ends
// the process with nothing saved since the last save.
#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace tw {

class TSignalClose : public QObject {
public:
    // One at a time: a newer one takes the signals over; the destructor gives them back to their
    // default action when it is the current one.
    TSignalClose(std::function<void(int Signal)> OnSignal, QObject* Parent);
    ~TSignalClose() override;
    bool Watching() const { return notifier_ != nullptr; }

private:
    std::function<void(int)> onSignal_;
    QSocketNotifier* notifier_ = nullptr;
    int pipe_[2] = {-1, -1};
};

}  // namespace tw
