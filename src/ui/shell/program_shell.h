// TProgramShell: the running program below its window. It owns, in start-up order, the program
// options, the data folder, the download engine (the queue manager with its parse backlog and
// parse stages), the project tree model over the store's root folders, the command line and
// the shut-down order; the window (TMainForm) or the headless driver owns one shell and lends
// it a view for what only the owner can do (show the window, report to the user).
//
// Start-up: LoadOptions, StartEngine, LoadTree; then the arguments through HandleArg.
// Shut-down: StopAll, SaveDataFiles (or the whole settings save of the owner), ShutDownEngine.
// Everything runs on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/command_line.h"
#include "store/project.h"

namespace tw {

class TDClass;
class TDContainer;
class THTTPClient;
class TParseBacklog;
class TProjectTreeModel;
class TQBClass;
class TQueueManager;

// What the owner of the shell does for it.
class TShellView {
public:
    virtual ~TShellView() = default;
    // A message for the user: a message box with a window, standard error without one.
    virtual void Report(const std::string& Text) = 0;
    // The Show command ("/forceshow", a second start's probe).
    virtual void ShowWindow() {}
    // Closes the program now ("/exit").
    virtual void CloseNow() {}
    virtual void HideTrayIcon() {}
    virtual void MaximizeBrowser() {}
    // The selection changed through the shell (a command line, a new project).
    virtual void SelectionChanged(TQBClass* Object) { (void)Object; }
};

class TProgramShell : public TCommandLineHost {
public:
    explicit TProgramShell(TShellView& View);
    ~TProgramShell() override;
    TProgramShell(const TProgramShell&) = delete;
    TProgramShell& operator=(const TProgramShell&) = delete;

    // ---- Start-up, in this order ----

    // The program options: defaults, then the settings store (unreadable settings keep the
    // defaults).
    void LoadOptions();
    // The data folder (with a trailing "\"), the engine and its hooks, the queue manager.
    void StartEngine();
    // The project tree from the data folder's list file (or its newest usable backup); a tree
    // left empty gets the folder "Default". Answers false when the list could not be read.
    bool LoadTree();

    // The local web server, when the options start it: it serves the tree while the program
    // runs; links its pages add go to the selected project.
    void StartWebServer();

    // ---- Running ----

    // One command-line argument, as the running program handles it.
    TArgKind HandleArg(std::string_view Argument);
    TCommandLine& CommandLine() { return cmd_; }
    const std::string& DataFolder() const { return dataFolder_; }
    TQueueManager* Manager() const { return manager_.get(); }
    TProjectTreeModel& Tree() { return *tree_; }
    // Nothing queued, nothing waiting to be parsed, no parser running.
    bool EngineIdle() const;
    // Called whenever the engine is about to open a connection (arms close-when-done).
    std::function<void()> OnDownloadStarting;
    // Runs a project's completion actions (its export and site maps); the owner has them.
    std::function<void(TDClass&)> CompletionActions;
    // Every log line of a client, after it went to the log files.
    std::function<void(THTTPClient* Client, int Code)> OnLogLine;

    // ---- Shut-down ----

    // Stops every download and parser.
    void StopAll();
    // Saves the queue of every project that is still downloading, so that its next start
    // resumes it ("interrupted<IID>.qbq" in the data folder). Answers the projects saved.
    int SaveRunningQueues();
    // The data files: the URL maps that changed and the project list with its backup copies.
    // Answers false with Error set when the list could not be written (the old one stays).
    bool SaveDataFiles(std::string& Error);
    // The list file could not be read at start-up (a tree of one folder is then not written).
    bool ListLoadFailed() const { return loadFailed_; }
    // Ends the engine in order: the queue manager, the description writer, the engine's own
    // threads, the log writer. The tree is freed.
    void ShutDownEngine();

    // ---- The command line's host ----

    void StartProject(TDClass& Project) override;
    void SelectObject(TQBClass* Object) override;
    TQBClass* SelectedObject() override { return selected_; }
    void ObjectAdded(TQBClass& Object) override;
    bool LoadQueueFile(const std::string& FileName, std::string& Message) override;
    bool SaveQueueFile(const std::string& FileName, std::string& Message) override;
    void SetPaused(bool Paused) override;
    void SetOneParser() override;
    void CloseNow() override { view_.CloseNow(); }
    void ShowWindow() override { view_.ShowWindow(); }
    void HideTrayIcon() override { view_.HideTrayIcon(); }
    void MaximizeBrowser() override { view_.MaximizeBrowser(); }
    void Report(const std::string& Text) override { view_.Report(Text); }
    void RunCompletionActions(TDClass& Project) override {
        if (CompletionActions) CompletionActions(Project);
    }

    // Projects whose start failed ("could not be started" was reported).
    const std::vector<TDClass*>& FailedProjects() const { return failed_; }

private:
    void PublishLogSettings();
    std::string InterruptedQueueFile(const TDClass& Project) const;
    void ResumeInterrupted(TDClass& Project);
    void SaveMaps(TDContainer& Folder);

    TShellView& view_;
    TCommandLine cmd_;
    std::unique_ptr<TProjectTreeModel> tree_;
    TRunEndHooks runEnd_;
    std::string dataFolder_;
    std::unique_ptr<TQueueManager> manager_;
    std::unique_ptr<TParseBacklog> backlog_;
    TQBClass* selected_ = nullptr;
    std::vector<TDClass*> failed_;
    bool engineStarted_ = false;
    bool loadFailed_ = false;
};

}  // namespace tw
