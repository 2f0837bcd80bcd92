// The completion actions and the launcher progress in the main window: the window makes one
// TCompletionWindow, which installs itself on the ends of runs, gives the completion chain the
// window's means (the tray balloon and its click, sounds, the old-files window, exports, the
// project deletions, the log) and ticks the launcher progress of the selected project once a
// second.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>

class QMainWindow;
class QSystemTrayIcon;
class QTimer;

namespace tw {

class TAutoActions;
class TCompletionChain;
class TDClass;
class TGetRec;
class TProgramShell;
class TShellMessage;
class TTaskbarProgress;

class TCompletionWindow : public QObject {
    Q_OBJECT
public:
    // Tray may be null (no tray icon). SelectProject selects a project's node (balloon click).
    TCompletionWindow(TProgramShell& Shell, QMainWindow& Window, QSystemTrayIcon* Tray);
    ~TCompletionWindow() override;

    // Runs the completion actions of a posted completion-actions message; true when Message
    // was one.
    bool HandleMessage(TShellMessage& Message);
    // The window closes: nothing more is started.
    void Detach();

    // A file of a run was saved, after the chain heard of it (null: nothing more).
    std::function<void(TGetRec& Rec)> FileSaved;
    // The first starting page of a run was saved as HTML (null: nothing).
    std::function<void(TDClass& Project)> FirstPageSaved;

    TCompletionChain& Chain() const { return *chain_; }
    TTaskbarProgress& Taskbar() const { return *taskbar_; }

private:
    void BalloonClicked();

    TProgramShell& shell_;
    QMainWindow& window_;
    QSystemTrayIcon* tray_;
    std::unique_ptr<TAutoActions> auto_;
    TCompletionChain* chain_ = nullptr;
    std::unique_ptr<TTaskbarProgress> taskbar_;
    QTimer* tick_ = nullptr;
    bool detached_ = false;
};

}  // namespace tw
