// The program's command line as the running program handles it, one argument at a time: file
// arguments (queue, sequence, template and backup files), switches that set flags or run a
// command, and project selection ("<folder>/<project>", a child number, "<folder>/all"). Also
// here: new projects from a parameter list ("/new=url=...,caption=...,level=3,run=true"), the
// default folder of the project tree, the project list file with its backup copies, and the
// close-when-done rule that ends the program once its downloads are over.
//
// The code below the window: the window (or the headless driver of the program) implements
// TCommandLineHost for what only it can do (starting a project as its Start command does,
// selecting a node, refreshing views, loading queue files) and keeps one TCommandLine. All of
// it runs on the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

class TDClass;
class TDContainer;
class TQBClass;

// The caption of the folder made when the tree is empty.
inline constexpr std::string_view kDefaultFolderCaption = "Default";
// The default log filter: one character per log kind, '1' = written to the log file.
inline constexpr std::string_view kDefaultLogFilter = "111110011111111111111111111111111";
// Connections "/channels=" accepts.
inline constexpr std::int32_t kMinChannels = 1;
inline constexpr std::int32_t kMaxChannels = 500;
// Idle time after the last download before close-when-done acts.
inline constexpr std::int32_t kCloseIdleMs = 5000;

// What the switches set. All start false, empty or 0 except the countdown and the log file's
// filter and size limit.
struct TCommandLineFlags {
    bool CloseWhenDone = false;
    bool CountdownOnClose = true;
    bool CloseArmed = false;
    bool ExitWithoutConfirmation = false;
    bool MinimizeAtStart = false;
    bool NeverShow = false;
    bool NoQueueDisplay = false;
    bool NoBookmarks = false;
    bool ShutdownWhenDone = false;
    bool HangupWhenDone = false;
    bool Browse = false;
    bool KeepFiles = false;  // "/nosavetofile"
    bool NoWelcomePage = false;
    bool SlowServer = false;
    bool NoMenuImages = false;
    std::string BackupTarget;
    std::string ExportParam;
    bool LoadAndExport = false;
    std::string LogFile;
    std::string LogFilter = std::string(kDefaultLogFilter);
    std::int64_t MaxLogSize = 100000000;  // bytes; 0 or below: no limit
    bool LogDisconnects = false;
    std::int64_t NotifyWindow = 0;
    bool SequenceFromCommandLine = false;
};

// What the owner of the command line does for it. Every operation has a default that does
// nothing (or answers "not available"), so a headless owner implements only what it has.
class TCommandLineHost {
public:
    virtual ~TCommandLineHost() = default;
    // Starts a project as the Start command does (the project's own run mode).
    virtual void StartProject(TDClass& Project) { (void)Project; }
    // Selects an object's node; refreshes the views of the selected node.
    virtual void SelectObject(TQBClass* Object) { (void)Object; }
    virtual TQBClass* SelectedObject() { return nullptr; }
    virtual void RefreshSelected() {}
    // A project or folder was added to the tree (the node is to be made).
    virtual void ObjectAdded(TQBClass& Object) { (void)Object; }
    // Queue files: answers false when the file could not be used; Message says why.
    virtual bool LoadQueueFile(const std::string& FileName, std::string& Message);
    virtual bool SaveQueueFile(const std::string& FileName, std::string& Message);
    // The whole queue paused or resumed.
    virtual void SetPaused(bool Paused) { (void)Paused; }
    // The speed level 0..3 (background, low, medium, high).
    virtual void SetSpeedLevel(std::int32_t Level);
    // Connections or the pause between downloads changed in the options (already applied).
    virtual void QuickSettingsChanged() {}
    // At most one parser thread.
    virtual void SetOneParser() {}
    // Features of the window; headless they report that they are not available.
    virtual void LoadSequenceFile(const std::string& FileName) { NotAvailable(FileName); }
    virtual void AddTemplateFile(const std::string& FileName) { NotAvailable(FileName); }
    // "/restore=": the archive restored in automatic mode.
    virtual void RestoreBackup(const std::string& FileName) { NotAvailable(FileName); }
    // A ".bzq" file argument: an archive from anywhere, restored without replacing projects
    // unless the user agrees.
    virtual void OpenBackupFile(const std::string& FileName) { NotAvailable(FileName); }
    virtual void StopSequencer() {}
    virtual void StartSequencer() {}
    virtual void CloseNow() {}
    virtual void ShowWindow() {}
    virtual void HideTrayIcon() {}
    virtual void MaximizeBrowser() {}
    virtual void StartContentSearch(const std::string& Request) { NotAvailable(Request); }
    // Runs the project's completion actions at once (export without download).
    virtual void RunCompletionActions(TDClass& Project) { (void)Project; }
    virtual void BrowseSelected() {}
    virtual void BackupSelected(const std::string& Target) { NotAvailable(Target); }
    // A message for the user (headless: standard error).
    virtual void Report(const std::string& Text) { (void)Text; }

protected:
    void NotAvailable(const std::string& What);
};

// What one argument turned out to be (for the owner's bookkeeping and for tests).
enum class TArgKind {
    Empty,
    QueueFile,
    SequenceFile,
    TemplateFile,
    BackupFile,
    Switch,
    NewProjects,
    ProjectSelected,
    FolderStarted,
    NothingSelected,
};

class TCommandLine {
public:
    explicit TCommandLine(TCommandLineHost& Host) : host_(Host) {}

    TCommandLineFlags Flags;

    // Handles one argument; never raises for a bad one.
    TArgKind HandleArg(std::string_view Argument);
    // The actions that wait for a selected project or folder (browse, backup, export).
    void RunCommandLineActions();
    // Projects started by this command line ("run=true", "all"), in start order.
    const std::vector<TDClass*>& StartedProjects() const { return started_; }
    void ForgetProject(TDClass* Project);

    // Starts a project through the host and remembers it.
    void Start(TDClass& Project);

    // Adds one or more projects to the tree from a parameter list (lines of name=value).
    // A project of the target folder with the same caption and URL text is taken instead of
    // a new copy, so that giving the same command again runs that project again (its update
    // run). Answers the projects made or taken.
    std::vector<TDClass*> CreateProjectsFromParameters(const std::vector<std::string>& Params);

private:
    TArgKind SelectProject(std::string_view Argument);
    TCommandLineHost& host_;
    bool switchesEnded_ = false;
    std::vector<TDClass*> started_;
};

// Whether an argument is a file argument (a queue, sequence, template or backup file by its
// extension): one that does not begin with "/", one after "--", or an absolute path that names
// an existing file.
bool IsFileArgument(std::string_view Argument, bool SwitchesEnded);

// The items of a "/new=" value: split at every "," that is not written "\,"; "\," stands for
// a comma inside an item (a caption such as "My\, Site").
std::vector<std::string> SplitNewItems(std::string_view Value);

// The arguments of one start, checked before anything is started: an unknown switch, an
// unknown "/new=" item, a level that is not a whole number, a "/new=" without start address,
// an address of a scheme the program does not fetch, a missing list or definition file.
// Answers the first problem as a message naming the argument, or an empty text.
std::string CheckStartArguments(const std::vector<std::string>& Arguments);

// Whether a download folder (a system path) can take files, checked before a run sends any
// request: it is made when missing, must be a folder (a link to one will do), and a file must
// be writable in it. Answers what is wrong, naming the folder and the cause, or an empty text.
std::string CheckDownloadFolder(const std::string& Folder);

// Adds the folder "Default" at the top level of the tree and answers it.
TDContainer* CreateDefaultFolder();

// Turns off the outside programs of a project brought in from a file: "#" before every line that
// begins, after its blanks and in any case, with "runbefore", "runafter", "browsebefore" or
// "dllfilter=".
void DisableRunBeforeAfter(TDClass& Project);

// "/maxlogsize=": below 1024 megabytes, below 1048576 kilobytes, else bytes; not a number 0.
std::int64_t LogSizeLimitFromText(std::string_view Text);

// The object of a project selection text in the current tree: a whole number n names child n
// of the first top-level folder; "folder/part" names the folder (by caption, any case) and its
// child by number or caption (any case). All is set for the part "all" (Object is the folder).
struct TSelection {
    TQBClass* Object = nullptr;
    bool All = false;
};
TSelection FindSelection(std::string_view Argument);

// ---- Close when done ---------------------------------------------------------------------------

// The one-second decision of close-when-done: armed once something was downloaded, it closes
// after kCloseIdleMs of idleness in a row.
class TCloseWhenDone {
public:
    explicit TCloseWhenDone(std::int32_t IdleMs = kCloseIdleMs) : idleLimit_(IdleMs) {}
    // Something was started or downloaded since the last close decision.
    void Arm() { armed_ = true; }
    bool Armed() const { return armed_; }
    // One tick; Done = nothing queued, parsed or exported. Answers true when the program is to
    // close now (only when CloseWhenDone is set).
    bool Tick(bool Done, bool CloseWhenDone, std::int32_t TickMs = 1000);

private:
    std::int32_t idleLimit_;
    bool armed_ = false;
    std::int32_t idleMs_ = 0;
};

// ---- The project list file ---------------------------------------------------------------------

// The file is usable as it is: 1000 bytes or longer, or at least 3 lines and, below 10 lines,
// no line after the first equal (any case) to "Type=32767" or "Text=".
bool ProjectListLooksUsable(const std::string& FileName);
// The file to read for the list in DataFolder (with a trailing separator, internal spelling):
// "quelby.dat" when usable, else the largest non-empty backup copy; empty when none.
std::string ChooseProjectListFile(const std::string& DataFolder);
// True when DataFolder holds the list file or any of its copies (empty ones included).
bool AnyProjectListFile(const std::string& DataFolder);
// Loads the project tree from DataFolder into RootFolders(); answers false when a list file or
// copy was there but no folder could be read from it (the tree then stays empty). A folder
// without any list (a first start) answers true with an empty tree.
bool LoadProjectList(const std::string& DataFolder);
// Writes the tree to DataFolder: a temporary file first, the previous list kept as
// "quelby.bak" (and now and then as ".bk1" to ".bk3" and one copy per weekday), then the new
// file replaces the list in one step. LoadFailed: the list could not be read at start-up, so a
// tree of one folder is not written over it. Answers whether the list was written (false:
// the previous one stays); Error says why not, and names backup copies that could not be made.
bool SaveProjectList(const std::string& DataFolder, bool LoadFailed, std::string& Error);
// SaveProjectList in its two steps. The first reads the tree (on the thread that owns it) and
// writes it to the temporary file without flushing it; Written tells whether there was a list
// to write. The second flushes the temporary and puts it in place with the backup copies; it
// reads nothing of the tree, so it may run on a worker, as long as no other save of the same
// folder runs until it has ended.
bool WriteProjectListTemporary(const std::string& DataFolder, bool LoadFailed, bool& Written,
                               std::string& Error);
bool PutProjectListInPlace(const std::string& DataFolder, std::string& Error);

}  // namespace tw
