// TMainForm: the program's one main window and the owner of everything that lives as long as
// the program: the program shell (engine, project tree, settings, timers, sequencer), the
// single-instance server, the tray icon.
//
// Life cycle: FormCreate (the shell's start-up, the window's controls) -> FormShow (once: the
// arguments of the start) -> running -> closeEvent: FormCloseQuery (confirmation, hide to the
// tray) and FormClose (stop, save, watchdog) -> FormDestroy (from the destructor: timers off,
// the shell's shut-down in order, the watchdog slot cleared).
//
// Controls carry the names the rest of the program uses (objectName): "pgcItem" (the left page
// control), "pgProjects" (the Projects page), "Tree" (the project tree view).
#pragma once

#include <QMainWindow>
#include <memory>
#include <string>
#include <vector>

#include "ui/shell/program_shell.h"

class QTabWidget;
class QTreeView;
class QSystemTrayIcon;

namespace tw {

class TInstanceServer;

class TMainForm : public QMainWindow, public TShellView {
    Q_OBJECT
public:
    // Arguments: the start's own arguments (argv[1..]), handled by FormShow.
    explicit TMainForm(std::vector<std::string> Arguments);
    ~TMainForm() override;

    // Builds the running program and the window. Answers false when the program cannot run
    // (the reason was reported).
    bool FormCreate();

    TProgramShell& Shell() { return shell_; }
    QTreeView* Tree() const { return tree_; }

    // The Exit command: closes and quits (no hiding to the tray).
    void ExitApp();
    // The Show command: restores the window and brings it to the front.
    void ShowCommand();
    // Whether a close asks, hides to the tray or goes ahead (the confirmation included).
    bool FormCloseQuery();

    // ---- TShellView ----
    void Report(const std::string& Text) override;
    void ShowWindow() override { ShowCommand(); }
    void CloseNow() override;
    void SelectionChanged(TQBClass* Object) override;

protected:
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;

private:
    void FormShow();
    void FormClose();
    void FormDestroy();
    void BuildControls();
    void SelectNode(TQBClass* Object);

    TProgramShell shell_;
    std::vector<std::string> arguments_;
    std::unique_ptr<TInstanceServer> instance_;
    QTabWidget* pgcItem_ = nullptr;
    QTreeView* tree_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    bool shown_ = false;
    bool exitFlag_ = false;
    bool closing_ = false;
    bool closed_ = false;
    bool destroyed_ = false;
};

}  // namespace tw
