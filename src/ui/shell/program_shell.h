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

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/command_line.h"
#include "store/project.h"
#include "ui/shell/handoff_request.h"
#include "ui/shell/scheduler.h"
#include "ui/shell/sequencer.h"
#include "ui/shell/settings_table.h"

class QObject;

namespace tw {

class TDClass;
class TDContainer;
class THTTPClient;
class TParseBacklog;
class TProjectCommands;
class TProjectTreeModel;
class TQBClass;
class TQueueManager;
class TRegistryE;
class TShellMessage;
class TShellMessageReceiver;
class TUndoList;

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
    // A ".bzq" file argument: the window opens its restore window on Archive (which asks before
    // replacing projects) and answers true; without a window, false.
    virtual bool OpenRestoreWindow(const std::string& Archive) { (void)Archive; return false; }
    // The downloads are done and close-when-done holds: close the program (after a countdown
    // when Countdown is set; a cancelled countdown leaves it running).
    virtual void CloseWhenDone(bool Countdown) { (void)Countdown; }
    // A message the shell does not handle itself (the window's own).
    virtual void HandleMessage(TShellMessage& Message) { (void)Message; }
    // Before the settings are written: the window puts its layout into them; with the store
    // open on the settings key, it writes what it keeps under sub-keys (the toolbar layout).
    virtual void CollectSettings(TShellSettings& Settings) { (void)Settings; }
    virtual void SaveWindowState(TRegistryE& Store) { (void)Store; }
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
    // The main window's settings from the settings key (after the options): bad values keep
    // their defaults and are reported; the installer's read-once values are taken; the
    // sequencer gets its flags. "CurrentDir" names the data folder when set.
    void ReadSettings();
    // The project tree from the data folder's list file (or its newest usable backup); a tree
    // left empty gets the folder "Default"; "Undo.dat" is read. Arguments: the start's own, for
    // "/projectsdir=". Answers false when the list could not be read.
    bool LoadTree(const std::vector<std::string>& Arguments = {});
    // The sequencer's own file ("sequence.dat" in the data folder).
    void LoadSequence();
    // One program per data folder: holds an exclusive lock on "tarnwell.lock" in the data
    // folder until the shell goes. False with Message set when another program holds it or the
    // folder cannot be used (the caller then starts nothing).
    bool LockDataFolder(std::string& Message);

    // An object that code outside the tree (the folder objects of script pages and of
    // automation callers) appended to Folder's child list, or to the root folders when Folder
    // is null, gets its node (with its subtree) when the posted message is handled on the main
    // thread; an object or folder that has gone by then, or one that has its node, is left
    // alone. False when no shell receives messages.
    static bool PostNodeAdded(const TQBClass& Object, const TDContainer* Folder);
    // The same at once, for a caller on the main thread that appended the object just now (the
    // views then never see a child without its node). ObjectId and ParentId: ObjectId() of the
    // object and of its folder (0: top level).
    void ShowAddedNode(std::uint64_t ObjectId, std::uint64_t ParentId);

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
    TShellSettings& Settings() { return settings_; }
    TSequencer& Sequencer() { return sequencer_; }
    // The schedule fields of this object say when the sequencer starts by itself.
    TDClass& SequencerSchedule() { return sequencerSchedule_; }
    // The sequencer's head project could not start (now or when its delay ended): the
    // sequence goes on with the next entry, by the completion message without a project. A
    // whole round of failed starts suspends the sequencer instead of trying for ever.
    void SequencerRunFailed(std::int32_t IID);
    TProjectScheduler& Scheduler() { return scheduler_; }
    // The command layer for projects (start, stop, pause, the numbered commands): every
    // caller's one way to act on projects (ui/shell/project_command_layer.h).
    TProjectCommands& Commands() { return *commands_; }
    // The undo list of the last Delete command: read from "Undo.dat" and the setting
    // "UndoPlace" with the tree, written back by the save ("Undo.dat" goes when it is empty).
    TUndoList& Undo() { return *undo_; }
    // The data folder came from "/projectsdir=" (it is then not stored as "CurrentDir").
    bool DataFolderFromCommandLine() const { return dataFolderFromArgs_; }
    // Nothing queued, nothing waiting to be parsed, no parser running.
    bool EngineIdle() const;
    // Set before StartEngine: the full-text index is opened at the start (a folder that cannot
    // hold one is reported then); otherwise by the first file queued for it.
    bool OpenIndexAtStart = true;
    // Called whenever the engine is about to open a connection (arms close-when-done).
    std::function<void()> OnDownloadStarting;
    // Asked before the engine opens connections: false holds them back (the line is being
    // brought up; the owner starts the downloads again when it is up). Unset: always ready.
    std::function<bool()> LineReady;
    // Runs a project's completion actions (its export and site maps); the owner has them.
    std::function<void(TDClass&)> CompletionActions;
    // Asked before a project's run starts; false keeps it from starting (the owner has said
    // why). Unset: every run may start.
    std::function<bool(TDClass& Project)> MayStart;
    // Every log line of a client, after it went to the log files.
    std::function<void(THTTPClient* Client, int Code)> OnLogLine;
    // A page a browser posted to the local web server's "/addpage" (the body without the
    // server's token), on the main thread; the window shows it. Unset: ignored.
    std::function<void(const std::string& Body)> OnAddPage;

    // ---- Timers (on the clock; QTimer in the program, direct calls in tests) ----

    // The clock the timers read (the system's unless replaced).
    void SetClock(std::unique_ptr<TShellClock> Clock);
    const TShellClock& Clock() const { return *clock_; }
    // Starts the one-second timer; it starts the minute timer in a second 1 to 4 of a minute.
    void StartTimers();
    void StopTimers();
    // The one-second work: the minute timer's start, the speed ring, the traffic limit, and
    // close-when-done once the engine has been idle for five ticks after something was
    // downloaded.
    void SecondTick();
    // The minute work: timed stop and exit, every project's schedule, the sequencer's schedule,
    // autosave, the low-disk-space recheck.
    void MinuteTick();
    bool MinuteTimerRunning() const { return minuteRunning_; }
    // Run once by the first one-second tick (the window closes its splash).
    std::function<void()> OnFirstTick;
    // Asked when the minute timer starts and the automatic new-version check is due
    // (VersionCheckDue): answers whether a check was started (false while one runs or the About
    // box is open); a started check is recorded (RecordVersionCheck). Unset: no automatic check.
    std::function<bool()> StartVersionCheck;
    // Today becomes the day of the last new-version check ("NVLastCheck"), in the settings and at
    // once in the store.
    void RecordVersionCheck();
    // Bytes received, for the speed shown (any thread).
    void AddReceivedBytes(std::int64_t Bytes);
    // The average speed of the last five seconds, bytes per second.
    std::int64_t AverageSpeed() const { return averageSpeed_; }
    // Everything downloading arms close-when-done (the engine's start permission does it too).
    TCloseWhenDone& CloseRule() { return close_; }

    // ---- Messages ----

    // The receiver of posted messages (PostShellMessage) is this shell's while it lives.
    void HandleMessage(TShellMessage& Message);

    // ---- Settings ----

    // Saves the settings in their order: the values and the program options; then, unless
    // KeepFiles or "/nosavetofile", the data files: "sequence.dat", the project list with its
    // copies, "Undo.dat". Failures are reported (the old files stay); answers whether all went.
    bool SaveSettings(bool KeepFiles);
    // The program is closing (set by the window's close): engine callbacks do nothing more.
    bool Closing() const { return closing_; }
    void SetClosing() { closing_ = true; }
    bool ShuttingDown() const { return shuttingDown_; }
    void SetShuttingDown() { shuttingDown_ = true; }

    // ---- Shut-down ----

    // Stops every download and parser.
    void StopAll();
    // Saves the queue of every project that is still downloading, so that its next start
    // resumes it ("interrupted<IID>.qbq" in the data folder): records that wait to be parsed
    // are saved to be fetched again, none is parsed first. Answers the projects saved.
    int SaveRunningQueues();
    // The first half of a stop that keeps every link: no download and no parser starts any
    // more; the parsers running finish and queue their links (RunningParsers counts them).
    void HoldParsers();
    int RunningParsers() const;
    // Starts again every project whose queue an interrupted run saved (the close of the
    // window saves them); answers how many.
    int ResumeInterruptedRuns();
    // Waits until every description record handed to the writer is on the disk.
    void FlushWriters();
    // The data files: the URL maps that changed and the project list with its backup copies.
    // Answers false with Error set when the list could not be written (the old one stays);
    // Error also names backup copies that could not be made.
    bool SaveDataFiles(std::string& Error);
    // SaveDataFiles in two steps, for an owner that must not wait for the disk: the URL maps
    // and the list's unflushed temporary now; when ListWritten, PutProjectListInPlace of
    // DataFolder() afterwards, on any thread, before the next save.
    bool WriteDataFiles(bool& ListWritten, std::string& Error);
    // The list file could not be read at start-up (a tree of one folder is then not written).
    bool ListLoadFailed() const { return loadFailed_; }
    // Ends the engine in order: the queue manager, the description writer, the engine's own
    // threads, the log writer. The tree is freed.
    void ShutDownEngine();

    // ---- The command line's host ----

    void StartProject(TDClass& Project) override;
    // The end of a start once the run was prepared (Prepared: it was): downloads start and an
    // interrupted run's queue is taken back; a failed start is reported and remembered.
    // Answers Prepared.
    bool RunPrepared(TDClass& Project, bool Prepared);
    void SelectObject(TQBClass* Object) override;
    TQBClass* SelectedObject() override { return selected_; }
    void ObjectAdded(TQBClass& Object) override;
    bool LoadQueueFile(const std::string& FileName, std::string& Message) override;
    bool SaveQueueFile(const std::string& FileName, std::string& Message) override;
    void SetPaused(bool Paused) override;
    void SetOneParser() override;
    void LoadSequenceFile(const std::string& FileName) override;
    void StartSequencer() override { sequencer_.SetSuspend(false); }
    void StopSequencer() override { sequencer_.SetSuspend(true); }
    void AddTemplateFile(const std::string& FileName) override;
    // "/findcontents=" and "/backup=" run the tools without a window (tools/headless_tools.h).
    void StartContentSearch(const std::string& Request) override;
    void BackupSelected(const std::string& Target) override;
    void RestoreBackup(const std::string& FileName) override;
    void OpenBackupFile(const std::string& FileName) override;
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

    // Reads a template file's objects into the tree: projects into the selected folder (the
    // folder "Default" made first when the tree is empty) with their outside programs turned
    // off, folders as new top-level folders. Answers the objects added; Error says why none
    // were when the file is neither object text nor Base64 of it.
    int AddTemplateText(std::string_view Text, std::string& Error);

    // ---- The tree's own operations (commands, the local server and automation call them) ----

    // A new folder captioned Caption ("New Folder" of the UI strings when empty): the last
    // child of Parent when given, else a new last top-level folder. It becomes the selection.
    TDContainer* AddFolder(TDContainer* Parent, const std::string& Caption);
    // A new project with the settings of Template (a new project's defaults when null), then
    // its caption and URL text when given, in Folder, else in the selected folder or the
    // selected project's folder (the first folder, "Default" made when the tree is empty).
    // It goes in through AddProjectToFolder.
    TDClass* NewProject(TDContainer* Folder, const TDClass* Template, const std::string& Url,
                        const std::string& Caption);
    // Puts Project into Folder as its last child. Unless Loading (an object that already
    // carries a valid id, as pasted ones do) it gets the next free project id, a URL map left
    // under that id by a deleted project is removed, and it becomes the selection.
    TDClass* AddProjectToFolder(std::unique_ptr<TDClass> Project, TDContainer& Folder, bool Loading);
    // The download root of the selection: the selected project's folder of its previous run
    // (its download folder when it has none), the selected folder's root, or the program's
    // download root when nothing is selected.
    std::string SelectedBaseDir() const;
    // Where a project goes when no folder is named: the selected folder, the selected
    // project's folder, else the first top-level folder ("Default" made when there is none).
    TDContainer* FolderForNewProject();

private:
    void RewriteUpgradedPasswords(TRegistryE& Read);
    void PublishLogSettings();
    // A link or project handed in by another program ("/handoff=" argument).
    TArgKind HandleHandoff(std::string_view Argument);
    void RunScheduledProject(std::int32_t IID);
    void TimedWork();
    std::string InterruptedQueueFile(const TDClass& Project) const;
    void ResumeInterrupted(TDClass& Project);
    void SaveMaps(TDContainer& Folder);

    TShellView& view_;
    TCommandLine cmd_;
    std::unique_ptr<TProjectTreeModel> tree_;
    TRepeatedLinkFilter handedLinks_;
    TRunEndHooks runEnd_;
    std::string dataFolder_;
    std::unique_ptr<TQueueManager> manager_;
    std::unique_ptr<TProjectCommands> commands_;
    std::unique_ptr<TParseBacklog> backlog_;
    TQBClass* selected_ = nullptr;
    std::vector<TDClass*> failed_;
    TShellSettings settings_;
    TSequencer sequencer_;
    // Sequencer starts that failed one after another (a start that went ahead resets it).
    std::size_t sequencerFailures_ = 0;
    void RunSequencerProject(std::int32_t IID);
    bool StartProjectNow(TDClass& Project);
    TDClass sequencerSchedule_;
    TProjectScheduler scheduler_;
    std::unique_ptr<TShellClock> clock_;
    // The hang-up after downloads: armed while the engine works, done after five idle seconds.
    bool hangUpArmed_ = false;
    int hangUpIdleSeconds_ = 0;
    std::unique_ptr<TShellMessageReceiver> receiver_;
    std::unique_ptr<QObject> timerOwner_;
    TCloseWhenDone close_;
    std::unique_ptr<TUndoList> undo_;
    std::array<std::atomic<std::int64_t>, 5> bytesRing_{};
    std::int64_t averageSpeed_ = 0;
    int autosaveMinutes_ = 0;
    bool minuteRunning_ = false;
    bool firstTickDone_ = false;
    bool engineStarted_ = false;
    int lockFd_ = -1;  // "tarnwell.lock" of the data folder, while held
    bool loadFailed_ = false;
    bool dataFolderFromArgs_ = false;
    bool closing_ = false;
    bool shuttingDown_ = false;
};

}  // namespace tw
