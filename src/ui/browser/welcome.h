// The welcome timer of the first showing: it waits for the program's web server to have its
// port, tests whether the data folder can be written, and then says whether the start page
// opens in the browser and which alert goes with it.
//
// The test of the data folder writes and deletes a file, so it runs on a pooled worker; the
// timer and its answer belong to the main thread.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

enum class TDataFolderState {
    Writable,
    ReadOnly,  // the folder exists, but a file cannot be written (or removed again) in it
    Missing,   // the folder does not exist and cannot be made
};

// Makes Folder (internal spelling) and the folders above it when missing, then writes the file "tmpfile.tmp" in
// it with its own path as content and deletes it again. Reads and writes the disk: never on
// the window's thread.
TDataFolderState TestDataFolder(const std::string& Folder);

// The alert the start page shows for a data folder that cannot keep the user's changes.
struct TWelcomeAlert {
    std::string Title, Text, Advice;
};
std::optional<TWelcomeAlert> DataFolderAlert(TDataFolderState State, std::string_view ProgramName);

// What decides the end of the wait.
struct TWelcomeFacts {
    bool ServerHasPort = false;
    bool Alert = false;             // the data folder's alert is armed
    bool ShowWelcomePage = true;    // the setting "ShowWelcomePage"
    bool NoWelcomeArgument = false; // "/nowelcomepage" was given
    bool InternalBrowser = true;    // the built-in browser is in use
    bool EngineCanStart = true;     // BrowserEngineCanStart
};
// Whether the browser engine can start in this process: Chromium ends the whole program when it
// runs as root with its sandbox on, so as root only with QTWEBENGINE_DISABLE_SANDBOX=1 or
// "--no-sandbox" among QTWEBENGINE_CHROMIUM_FLAGS.
bool BrowserEngineCanStart();
// Whether the start page opens: only with the server's port and an engine that can start, and
// then for an alert, or for the welcome page the user wants while the built-in browser is in use.
bool WelcomeOpensStartPage(const TWelcomeFacts& F);

class TWelcomeTimer : public QObject {
    Q_OBJECT
public:
    static constexpr int kTickMs = 500;
    // Ticks waited for the server's port before the data folder is tested anyway.
    static constexpr int kMaxWaitTicks = 20;

    explicit TWelcomeTimer(QObject* Parent = nullptr);

    // What the timer asks. ServerPort: the local web server's port (0: none yet). Facts: the
    // settings part of TWelcomeFacts, asked when the wait ends.
    std::string DataFolder;
    std::string ProgramName;
    std::function<int()> ServerPort;
    std::function<TWelcomeFacts()> Facts;

    // Starts the wait; a second call while it runs or after it ended does nothing.
    void Start(int TickMs = kTickMs);
    bool Running() const { return timer_.isActive() || testing_; }

signals:
    // The wait ended: the alert, when the data folder cannot keep changes, and whether the
    // start page opens.
    void Finished(const std::optional<tw::TWelcomeAlert>& Alert, bool OpenStartPage);

private:
    void Tick();
    void Tested(TDataFolderState State);

    QTimer timer_;
    int ticks_ = 0;
    bool started_ = false;
    bool testing_ = false;
};

}  // namespace tw
