/*
 * Ties the engine, the project tree, the sequencer, the scheduler and the settings together behind
 * one object, with or without a window. The settings are read before the engine starts, because
 * they can name the data folder, and the tree and the sequence are loaded from that folder
 * afterwards. From then on a one-second timer, a minute timer and posted messages drive the work:
 * they start projects, watch for idleness, save and close. Shut-down stops the sources of work
 * first, then waits for the stored files, and frees the projects after that.
 */
#include "ui/shell/program_shell.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "bittorrent/torrent_client.h"
#include "engine/completion.h"
#include "engine/receive_files.h"
#include "engine/url_map_entry.h"
#include "engine/credentials_queue.h"
#include "engine/log_file.h"
#include "engine/queue.h"
#include "engine/queue_manager.h"
#include "engine/run_prepare.h"
#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/program_options.h"
#include "foundation/registry_values.h"
#include "foundation/settings_store.h"
#include "net/cookie_store.h"
#include "net/http_client_https.h"
#include "net/http_client_settings.h"
#include "parse/extractor_stages.h"
#include "parse/html_walk.h"
#include "parse/parse_backlog.h"
#include "parse/queue_file.h"
#include "parse/script_scan.h"
#include "parse/substitutions.h"
#include "parse/video_player.h"
#include "server/index_hooks.h"
#include "server/web_server.h"
#include "store/download_store.h"
#include "tools/restore_archive.h"
#include "ui/shell/handoff_request.h"
#include "ui/shell/project_command_layer.h"
#include "ui/shell/project_commands.h"
#include "store/engine_startup.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/log_writer.h"
#include "store/project.h"
#include "store/templates_list.h"
#include "foundation/an_stream_kinds.h"
#include "foundation/encodings.h"
#include "foundation/safe_files.h"
#include "foundation/strsearch.h"
#include "foundation/translation.h"
#include "engine/traffic_limit.h"
#include "platform/paths.h"
#include "store/engine_streams.h"
#include "ui/shell/power_actions.h"
#include "tools/headless_tools.h"
#include "ui/shell/project_tree_model.h"
#include "ui/shell/shell_messages.h"
#include "ui/shell/ui_strings.h"

#include <QObject>
#include <QTimer>

namespace tw {

namespace {

constexpr unsigned kLogFlushMs = 5000;
// The warning in WaitForDescriptions prints this in whole seconds, 20000 / 1000 = 20, so a value
// that is no multiple of 1000 would be shown rounded down.
constexpr unsigned kDescrWriteWaitMs = 20000;

// Waits for the store, however many files and records it still has, as long as it keeps going
// (a bounded wait per write); says so on standard error when that takes long.
void WaitForDescriptions() {
    const bool Done = FlushStore(kDescrWriteWaitMs, [](std::size_t Left) {
        std::fprintf(stderr, "tarnwell: writing file descriptions, %zu left\n", Left);
    });
    if (!Done)
        std::fprintf(stderr,
                     "tarnwell: %zu file descriptions were not written (no write ended within "
                     "%u s)\n",
                     PendingStoreWrites(), kDescrWriteWaitMs / 1000);
}

}  // namespace

namespace {

// The id the sequencer's own schedule object goes by in a start command.
constexpr std::int32_t kSequencerScheduleId = -2;
constexpr std::int64_t kBytesPerMegabyte = 1048576;
constexpr int kSecondMs = 1000;
constexpr int kMinuteMs = 60000;

// Hour and minute of a time-of-day value (the fraction of a date value).
void HourMinuteOf(double Value, int& Hour, int& Minute) {
    // Only the time of day counts; the date part is cut off. A fraction of 0.75 gives 0.75 x 1440
    // = 1080 minutes, so 18:00. Rounding absorbs fractions stored slightly too small, and the
    // remainder turns a rounded 1440 (from 0.9999, say) into 00:00 instead of hour 24.
    const double Fraction = Value - std::floor(Value);
    const long Minutes = std::lround(Fraction * 1440.0) % 1440;
    Hour = int(Minutes / 60);
    Minute = int(Minutes % 60);
}

// Walks the folder depth first and appends to Out without clearing it, so callers gather several
// root folders into one list. The pointers are borrowed from the tree and hold only as long as the
// tree keeps the objects.
void CollectProjects(TDContainer& Folder, std::vector<TDClass*>& Out) {
    for (const auto& C : Folder.Children) {
        if (auto* P = dynamic_cast<TDClass*>(C.get())) Out.push_back(P);
        if (auto* F = dynamic_cast<TDContainer*>(C.get())) CollectProjects(*F, Out);
    }
}

}  // namespace

// Builds the parts that need no running engine and wires their callbacks. The queue manager comes
// later, in StartEngine, and goes in ShutDownEngine, which is why the callbacks that use it test
// manager_ first.
TProgramShell::TProgramShell(TShellView& View)
    : view_(View), cmd_(*this), tree_(std::make_unique<TProjectTreeModel>()),
      clock_(std::make_unique<TSystemClock>()) {
    commands_ = std::make_unique<TProjectCommands>(*this);
    undo_ = std::make_unique<TUndoList>();
    // The run without a window speaks with the same texts (a default folder, messages).
    if (UIStringTable().Count() == 0) LoadBuiltInUIStrings();
    // Each download that OnStartPermission lets through arms close_, which SecondTick then asks
    // whether the program should close.
    OnDownloadStarting = [this] { close_.Arm(); };
    receiver_ = std::make_unique<TShellMessageReceiver>([this](TShellMessage& M) { HandleMessage(M); });
    InstallShellMessageReceiver(receiver_.get());
    // This id lets HandleMessage tell a start of the sequencer's schedule from the start of a
    // project.
    sequencerSchedule_.IID = kSequencerScheduleId;
    sequencer_.OnRun = [this](TSequencer&, std::int32_t IID) { RunSequencerProject(IID); };
    // The start is posted, not carried out on the spot. The message holds the project's id and not
    // its address, and HandleMessage drops it once closing_ is set.
    scheduler_.Start = [](TDClass& P) {
        auto M = std::make_unique<TShellMessage>(TMainMessage::ProjectCommand);
        M->Param = kCommandStartScheduled;
        M->Id = P.IID;
        PostShellMessage(std::move(M));
    };
    scheduler_.Stop = [this](TDClass& P) {
        if (manager_) manager_->StopProject(P, false);
    };
    scheduler_.SuspendToFile = [](TDClass& P) { P.SuspendToFileOnLimit(); };
    scheduler_.SavePeriodicQueue = [this](TDClass& P) {
        if (manager_ && !SaveProjectQueue(*manager_, FromSystemPath(P.SuspendEveryFile), P, false))
            view_.Report("the queue of \"" + P.Caption + "\" could not be written to " + P.SuspendEveryFile);
    };
    scheduler_.SaveChangedMap = [](TDClass& P) { P.SaveUrlMap(); };
}

// The timers go first, so that no tick reaches a half-closed engine. The lock goes last: closing
// its descriptor gives the data folder free, and by then the engine's files have been waited for.
TProgramShell::~TProgramShell() {
    StopTimers();
    if (engineStarted_) ShutDownEngine();
    receiver_.reset();
    if (lockFd_ >= 0) close(lockFd_);
}

// Takes an exclusive lock on a file in the data folder and keeps the descriptor open, because the
// lock lasts as long as the descriptor does. A second call succeeds without work. The file itself
// means nothing: a killed run leaves it behind, but the system has released its lock.
bool TProgramShell::LockDataFolder(std::string& Message) {
    if (lockFd_ >= 0) return true;
    std::string Folder = ToSystemPath(dataFolder_);
    ForceDirectoriesFull(dataFolder_);
    if (Folder.size() > 1 && Folder.back() == '/') Folder.pop_back();
    // The name gets exactly one separator: "/home/data/" gives "/home/data/tarnwell.lock", and the
    // root "/", which keeps its slash, gives "/tarnwell.lock".
    const std::string Name = Folder + (Folder.empty() || Folder.back() == '/' ? "" : "/") + "tarnwell.lock";
    // O_CLOEXEC keeps programs started from here from inheriting the descriptor, which would hold
    // the lock after this program ended. O_NOFOLLOW makes the open fail when the name is a
    // symbolic link.
    const int Fd = open(Name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (Fd < 0) {
        Message = "cannot use the data folder " + Folder + ": " + std::strerror(errno);
        return false;
    }
    if (flock(Fd, LOCK_EX | LOCK_NB) != 0) {
        // Copied before close, which may change errno and with it the choice of message below.
        const int Err = errno;
        close(Fd);
        Message = Err == EWOULDBLOCK ? "another Tarnwell program is using the data folder " + Folder +
                                           "; nothing was started"
                                     : "cannot lock the data folder " + Folder + ": " + std::strerror(Err);
        return false;
    }
    lockFd_ = Fd;
    // Receive files a killed run left behind: no other program uses this data folder now.
    SweepReceiveFiles();
    return true;
}

void TProgramShell::LoadOptions() {
    // The defaults come first, so a missing key or a read that fails halfway still leaves a value
    // in each option.
    DefaultOptions();
    try {
        TRegistryE Store;
        if (OpenSettingsKey(Store)) {
            // The qualifier is needed: inside this method the bare name finds the member, which
            // takes no argument.
            tw::LoadOptions(Store);
            web::LoadServerSettings(Store);
        }
    } catch (const std::exception& E) {
        view_.Report(std::string("the program options could not be read (") + E.what() +
                     "); the defaults serve");
    }
}

void TProgramShell::ReadSettings() {
    try {
        TRegistryE Store;
        if (!OpenSettingsKey(Store)) return;
        const auto Problems = settings_.ReadFrom(Store);
        for (const auto& P : Problems)
            view_.Report("the setting \"" + P.Name + "\" could not be read (" + P.Why + "); it takes its default");
        RewriteUpgradedPasswords(Store);
        TakeInstallerValues(settings_, Store);
        // Without a stored "SQSuspend" the sequencer starts suspended, and one that does not loop
        // starts suspended whatever was stored. It starts running only with a stored false and
        // Loop on.
        sequencer_.SetSuspend(true);
        if (Store.ValueExists("SQSuspend")) sequencer_.SetSuspend(settings_.Bool(TSetting::SQSuspend));
        sequencer_.AutoRemove = settings_.Bool(TSetting::SQAutoRemove);
        sequencer_.Loop = settings_.Bool(TSetting::SQLoop);
        if (!sequencer_.Loop) sequencer_.SetSuspend(true);
    } catch (const std::exception& E) {
        view_.Report(std::string("the settings could not be read (") + E.what() + "); the defaults serve");
    }
    // A missing or malformed id is replaced in memory; the store gets it with the next save.
    if (!WellFormedGuid(settings_.Text(TSetting::ZqGuid))) settings_.SetText(TSetting::ZqGuid, NewGuid());
    if (const std::string& Text = settings_.Text(TSetting::SeqSchedule); !Text.empty()) {
        try {
            sequencerSchedule_.AssignFromText(Text, true);
        } catch (const std::exception&) {
            view_.Report("the sequencer's schedule could not be read; it is empty");
        }
        // Set again after the reading, so that HandleMessage recognises the schedule whatever id
        // the text held.
        sequencerSchedule_.IID = kSequencerScheduleId;
    }
    // The setting is kept without a trailing separator: "C:\Data\" becomes "C:\Data". SaveSettings
    // compares it in this form with the program folder, and StartEngine adds the one "\" that
    // dataFolder_ needs.
    std::string Dir = settings_.Text(TSetting::CurrentDir);
    while (!Dir.empty() && (Dir.back() == '\\' || Dir.back() == '/')) Dir.pop_back();
    settings_.SetText(TSetting::CurrentDir, Dir);
}

// A password read in an older, reversible form is in memory as a hash now: the store gets the
// hash at once, so the old form does not wait on disk for the next save.
void TProgramShell::RewriteUpgradedPasswords(TRegistryE& Read) {
    // A password counts as converted when the stored text differs from the one now in memory;
    // equal texts need no write. Reading has to come before this call, or settings_ would still
    // hold other values.
    std::vector<TSetting> Changed;
    for (const TSetting Id : {TSetting::Protection, TSetting::HP}) {
        const std::string Name(SettingDef(Id).Name);
        if (Read.ValueExists(Name) && Read.ReadString(Name) != settings_.Text(Id)) Changed.push_back(Id);
    }
    if (Changed.empty()) return;
    // The key passed in was opened for reading, so writing takes one opened for saving. The first
    // failure ends the loop, and one message covers both passwords.
    TRegistryE Store;
    bool Ok = OpenSettingsKeyForSave(Store);
    for (const TSetting Id : Changed) {
        if (!Ok) break;
        try {
            Store.WriteString(std::string(SettingDef(Id).Name), settings_.Text(Id));
        } catch (const std::exception&) {
            Ok = false;
        }
    }
    if (!Ok) view_.Report("an older stored password could not be rewritten as a hash; the next save writes it");
}

// Settles the data folder, starts the engine and hangs the program's handlers on it; ReadSettings
// has to run before. The manager is made after EngineStartUp and before the steps that take it as
// an argument, such as the credentials hooks and the parse backlog. The run-end hooks are gathered
// in runEnd_ by several calls before SetRunEndHooks receives them.
void TProgramShell::StartEngine() {
    // "CurrentDir" names the data folder when it is set and there.
    const std::string& Current = settings_.Text(TSetting::CurrentDir);
    std::string Data;
    // A folder that is named but absent, on an unmounted disk for instance, is not created.
    // InitDataDir chooses the folder for this run, and the setting keeps its text, because
    // LoadTree fills it in only when it is empty.
    if (!Current.empty() && DirectoryExistsW(Current)) {
        SetDataDir(Current);
        Data = Current;
    } else {
        Data = InitDataDir();
    }
    // File names are made later as dataFolder_ plus a bare name, so the separator has to be in
    // place here.
    if (!Data.empty() && Data.back() != '\\') Data += '\\';
    dataFolder_ = Data;
    InstallClientOptionHooks();
    InstallCookieStoreHook();
    // A private certificate authority to trust instead of the system's (test servers).
    if (const char* Ca = std::getenv("TARNWELL_CA_FILE"); Ca && *Ca) SetHttpsTrustFile(Ca);
    EngineStartUp();
    engineStarted_ = true;
    bt::InstallTorrentClient(dataFolder_);
    InstallDownloadQueueHooks();
    InstallSubstitutionHook();
    AddQueueRunEndHooks(runEnd_);
    RegisterQueueDescStreamClass();
    AddQueueFileRunEndHooks(runEnd_);
    AddFullTextRunEndHooks(runEnd_);
    SetRunEndHooks(runEnd_);
    InstallRecordReplyHandlers();
    manager_ = std::make_unique<TQueueManager>(CurrentOptions()->HTTPCount);
    manager_->ReadSpillAhead = true;
    // The global pointer does not own the manager. ShutDownEngine sets it to null before manager_
    // is freed.
    Engine().QueueManager = manager_.get();
    AddCredentialsQueueHooks(manager_->Hooks);
    backlog_ = InstallParseBacklog(*manager_);
    // What the parser looks for: links in pages, style sheets and other content, and forms.
    InstallHtmlWalkStages();
    InstallTextExtractorStages();
    InstallBinaryExtractorStages();
    InstallSiteScriptRules();
    InstallVideoPlayerStages(dataFolder_);
    InstallFormCapture();
    // Saved text files of projects that index them go to the full-text index.
    InstallFullTextIndex(
        [this](const TIndexReport& R) {
            view_.Report("index: " + R.Text + (R.Subject.empty() ? "" : ": ") + R.Subject);
        },
        OpenIndexAtStart);
    // Saved files are listed in their project's URL map (exports and site maps walk it).
    manager_->OnFileSaved = [](TGetRec& Rec, std::int64_t Size) { AddSavedFileToUrlMap(Rec, Size); };
    // The hook lives outside this object but captures it, so ShutDownEngine puts an empty hook in
    // its place before the manager goes.
    SetChannelCountHook([this](std::int32_t N) {
        if (manager_) manager_->SetChannelCount(N);
    });
    // A line that is not ready refuses the start and returns before the callback, so a refused
    // download does not arm the closing. Otherwise Allow keeps the value it came with.
    manager_->OnStartPermission = [this](TQueueManager&, bool& Allow) {
        if (LineReady && !LineReady()) {
            Allow = false;
            return;
        }
        if (OnDownloadStarting) OnDownloadStarting();
    };
    // Log lines go to the log files ("/log=", a project's "logfile="); the writing is done on
    // the log writer's thread.
    manager_->OnLog = [this](THTTPClient* Client, const std::string& Text, int, int Code) {
        LogToFiles(Client, Text, Code);
        if (OnLogLine) OnLogLine(Client, Code);
    };
    manager_->OnWantsDialogue = [](const THTTPClient& Client) { return LogFilesTakeDialogue(Client); };
    // Deletions an earlier process was ended in the middle of.
    commands_->ResumePendingDeletions();
}

// Uses commands_ and the current options, and does nothing when the server is switched off or its
// port is 0.
void TProgramShell::StartWebServer() {
    const auto O = CurrentOptions();
    if (!O->HTTPStart || O->HTTPPort == 0) return;
    web::TWebServerHooks H;
    // The selection may be a folder; the cast then answers null, as it does with nothing selected.
    H.SelectedProject = [this] { return dynamic_cast<TDClass*>(selected_); };
    H.AddLink = [this](const std::string& Text, std::shared_ptr<Event> Done) {
        commands_->AddLinkToSelected(Text, std::move(Done));
    };
    H.AddPage = [this](const std::string& Body) {
        if (OnAddPage) OnAddPage(Body);
    };
    // The wizard (24) and the options (27) of the server's pages: the command layer's.
    H.ProjectCommand = [this](int Command, std::int32_t Param) { commands_->RunPosted(Command, Param); };
    // A folder a script page made at the top level (on the main thread, just after it was
    // appended).
    H.NodeAdded = [this](TDContainer& Folder) { ShowAddedNode(Folder.ObjectId(), 0); };
    // The hooks are set before the server starts, so that its first request already finds them.
    web::SetServerHooks(std::move(H));
    if (web::StartWebServer(O->HTTPPort)) view_.Report("local web server at " + web::PagesBaseUrl());
}

// Reads the undo list, the templates and the projects from the folder chosen at the engine's
// start, even when an argument moves dataFolder_: later saves go to the new folder. False means
// that the project list could not be read; loadFailed_ keeps this for the calls that save the
// list.
bool TProgramShell::LoadTree(const std::vector<std::string>& Arguments) {
    const std::string ReadFrom = dataFolder_;
    // "/projectsdir=" moves the data folder for this run (the list is read where it was).
    for (const auto& A : Arguments) {
        // The prefix, 13 characters long, is compared in lower case, while the folder is cut from
        // the original argument and keeps its case. An empty value moves on to the next argument;
        // the first one with a value ends the search, whether or not its folder could be made.
        if (LowerAscii(A).rfind("/projectsdir=", 0) != 0) continue;
        std::string Folder(TrimBlanks(std::string_view(A).substr(13)));
        if (Folder.empty()) continue;
        Folder = FromSystemPath(Folder);
        ForceDirectoriesFull(Folder);
        if (DirectoryExistsW(Folder)) {
            SetDataDir(Folder);
            dataFolder_ = Folder.back() == '\\' ? Folder : Folder + '\\';
            dataFolderFromArgs_ = true;
        }
        break;
    }
    if (const std::string Undo = ReadFrom + "Undo.dat"; FileSize64ByName(Undo) > 0)
        undo_->Set(LoadFileToStr(Undo), settings_.Text(TSetting::UndoPlace));
    // Templates first: their numbers are kept, and projects read afterwards take numbers above them.
    if (std::string Error; !ProjectTemplates().LoadFromFile(ReadFrom, TemplateNames(), Error))
        view_.Report("project templates: " + Error);
    loadFailed_ = !LoadProjectList(ReadFrom);
    tree_->Reload();
    // The selection below takes the first root folder, so there has to be one even when nothing
    // was loaded.
    if (RootFolders().empty()) {
        auto F = std::make_unique<TDContainer>();
        F->Caption = std::string(kDefaultFolderCaption);
        tree_->Add(nullptr, std::move(F));
    }
    selected_ = RootFolders().front().get();
    // Stored without the trailing separator, in the form that ReadSettings leaves.
    if (settings_.Text(TSetting::CurrentDir).empty()) {
        std::string Dir = dataFolder_;
        if (!Dir.empty() && Dir.back() == '\\') Dir.pop_back();
        settings_.SetText(TSetting::CurrentDir, Dir);
    }
    return !loadFailed_;
}

void TProgramShell::LoadSequence() {
    std::string Error;
    if (!sequencer_.LoadFromFile(dataFolder_ + "sequence.dat", Error)) view_.Report(Error);
}

void TProgramShell::LoadSequenceFile(const std::string& FileName) {
    std::string Error;
    if (!sequencer_.LoadFromFile(FromSystemPath(FileName), Error)) view_.Report(Error);
}

void TProgramShell::StartContentSearch(const std::string& Request) {
    if (!RunContentSearchCommand(Request, [this](const std::string& Text) { view_.Report(Text); }))
        view_.Report("findcontents: nothing to search for \"" + Request + "\"");
}

void TProgramShell::BackupSelected(const std::string& Target) {
    std::vector<TQBClass*> Selection;
    // With nothing selected the list stays empty.
    if (selected_) Selection.push_back(selected_);
    if (!RunBackupCommand(Selection, FromSystemPath(Target),
                          [this](const std::string& Text) { view_.Report(Text); }))
        view_.Report("backup: nothing selected to back up into " + Target);
}

namespace {

// A restore without a window: its tree changes go through the tree's model; Replace answers
// the question before a project of the same caption is replaced. A replaced project leaves
// the tree and the selection at once and lives on until the restore has ended.
class TShellRestoreHost : public TRestoreHost {
public:
    TShellRestoreHost(TProgramShell& Shell, bool Replace) : shell_(Shell), replace_(Replace) {}
    bool AskOverwrite() override { return replace_; }
    // The tree takes over the object; the restore gets back a borrowed pointer to it.
    TQBClass* AddObject(TDContainer* Folder, std::unique_ptr<TQBClass> Object) override {
        return shell_.Tree().Add(Folder, std::move(Object));
    }
    void RemoveProject(TDClass& Project) override {
        // The selection is a bare pointer, and SelectObject also tells the view, so both let go
        // before the node is taken out. Take hands back the ownership, and removed_ keeps the
        // project alive for pointers the restore still has.
        if (shell_.SelectedObject() == &Project) shell_.SelectObject(nullptr);
        Project.CloseUrlMap();
        if (std::unique_ptr<TQBClass> Gone = shell_.Tree().Take(&Project)) removed_.push_back(std::move(Gone));
    }

private:
    TProgramShell& shell_;
    bool replace_;
    std::vector<std::unique_ptr<TQBClass>> removed_;
};

}  // namespace

void TProgramShell::RestoreBackup(const std::string& FileName) {
    // Automatic mode: a project of the same caption is replaced without a question.
    RunRestoreCommand(FromSystemPath(FileName), selected_,
                      std::make_unique<TShellRestoreHost>(*this, true),
                      [this](const std::string& Text) { view_.Report(Text); });
}

void TProgramShell::OpenBackupFile(const std::string& FileName) {
    // A window that takes the file over ends the matter here; what follows is for a run in which
    // no window did.
    if (view_.OpenRestoreWindow(FromSystemPath(FileName))) return;
    // Nobody is asked here, so the projects in the tree stay; the archive's are added beside.
    RunRestoreCommand(FromSystemPath(FileName), selected_,
                      std::make_unique<TShellRestoreHost>(*this, false),
                      [this](const std::string& Text) { view_.Report(Text); });
}

void TProgramShell::AddTemplateFile(const std::string& FileName) {
    const std::string File = FromSystemPath(FileName);
    std::string Error;
    if (AddTemplateText(LoadFileToStr(File), Error) == 0 && !Error.empty())
        view_.Report("the template file " + FileName + " was not used: " + Error);
}

// Takes project text as it is or as Base64 and adds its objects one by one: projects to the folder
// for new projects, folders at the top level. The answer is the number added. An exception ends
// the reading with Error set, but objects added before it stay in the tree and in the count.
int TProgramShell::AddTemplateText(std::string_view Text, std::string& Error) {
    std::string Objects;
    // "[Object]" has 8 characters; a shorter text yields a shorter piece, which does not match,
    // and goes on to the Base64 attempt.
    if (Text.substr(0, 8) == "[Object]") {
        Objects = std::string(Text);
    } else {
        Objects = Base64Decode(TrimBlanks(Text));
        if (Objects.substr(0, 8) != "[Object]") {
            Error = "it is neither project text nor Base64 of it";
            return 0;
        }
    }
    TStringList Lines;
    Lines.SetText(Objects);
    InstallEngineStreamTypes();
    TStringsStream In(Lines, smRead);
    In.Types = EngineStreamObjectTypes();
    int Added = 0;
    TQBClass* Last = nullptr;
    try {
        TIIDReadScope Scope;
        while (!In.Eof()) {
            std::unique_ptr<TClass> Obj;
            In.ReadObject(Obj);
            if (auto* P = dynamic_cast<TDClass*>(Obj.get())) {
                // Ownership moves from the base pointer to one of the project's own type. P still
                // points to the same object and serves for the changes made before the tree takes
                // it.
                std::unique_ptr<TDClass> Project(static_cast<TDClass*>(Obj.release()));
                TDContainer* Target = FolderForNewProject();
                // Both steps come before the tree takes the project, so that an imported project
                // is not reachable there with its run lines still on or without the mark.
                DisableRunBeforeAfter(*P);
                P->OptionsUntrusted = true;
                // A free id is kept; 0 or one already in the tree is replaced. The test has to
                // come before the adding, or the project would find its own id. Starts and
                // messages look projects up by id, so two with the same one could be mixed up.
                if (P->IID == 0 || ProjectIdExists(P->IID)) P->IID = TakeNextIID();
                Last = tree_->Add(Target, std::move(Project));
                ++Added;
            } else if (dynamic_cast<TDContainer*>(Obj.get())) {
                std::unique_ptr<TDContainer> Folder(static_cast<TDContainer*>(Obj.release()));
                Last = tree_->Add(nullptr, std::move(Folder));
                ++Added;
            }
        }
    } catch (const std::exception& E) {
        Error = E.what();
    }
    // The selection moves after the loop, not within it: FolderForNewProject goes by the
    // selection, so the projects of one text land in the same folder.
    if (Last) SelectObject(Last);
    if (Added == 0 && Error.empty()) Error = "it holds no project and no folder";
    return Added;
}

// ---- The tree's own operations ------------------------------------------------------------------

TDContainer* TProgramShell::FolderForNewProject() {
    // The selected folder wins, then the folder of the selected project, then the first root
    // folder. When there is no root folder a default one is made, so callers use the result
    // without a test.
    if (auto* F = dynamic_cast<TDContainer*>(selected_)) return F;
    if (auto* P = dynamic_cast<TDClass*>(selected_); P && P->ParentFolder) return P->ParentFolder;
    if (RootFolders().empty()) {
        auto F = std::make_unique<TDContainer>();
        F->Caption = std::string(kDefaultFolderCaption);
        F->Expanded = true;
        tree_->Add(nullptr, std::move(F));
    }
    return RootFolders().front().get();
}

TDContainer* TProgramShell::AddFolder(TDContainer* Parent, const std::string& Caption) {
    auto Owned = std::make_unique<TDContainer>();
    Owned->Caption = Caption.empty() ? UIString(uisNewFolder) : Caption;
    auto* Folder = static_cast<TDContainer*>(tree_->Add(Parent, std::move(Owned)));
    if (Folder) SelectObject(Folder);
    return Folder;
}

TDClass* TProgramShell::NewProject(TDContainer* Folder, const TDClass* Template, const std::string& Url,
                                   const std::string& Caption) {
    auto Project = std::make_unique<TDClass>();
    // Later steps override earlier ones: the defaults, then the template, then a caption and an
    // address that are not empty. An empty argument therefore means "keep what the template gave".
    Project->SetDefaults();
    if (Template) {
        Project->AssignSettings(Template, true);
        Project->Caption = Template->Caption;
        Project->SetUrl(Template->URL);
    }
    if (!Caption.empty()) Project->Caption = Caption;
    if (!Url.empty()) {
        Project->URL.clear();
        Project->SetUrl(Url);
    }
    // Cleared so that no file name that came with the template stays in the new project.
    Project->SuspendFile.clear();
    if (!Folder) Folder = FolderForNewProject();
    return AddProjectToFolder(std::move(Project), *Folder, false);
}

// Loading marks a project that comes with its own id and must not disturb the selection. A new one
// gets its id before it enters the tree and is selected afterwards. A null project answers null.
TDClass* TProgramShell::AddProjectToFolder(std::unique_ptr<TDClass> Project, TDContainer& Folder, bool Loading) {
    if (!Project) return nullptr;
    if (!Loading) GiveNewProjectId(*Project);
    auto* Added = static_cast<TDClass*>(tree_->Add(&Folder, std::move(Project)));
    if (Added && !Loading) SelectObject(Added);
    return Added;
}

std::string TProgramShell::SelectedBaseDir() const {
    if (auto* P = dynamic_cast<const TDClass*>(selected_)) return P->GetPrevDownloadDir();
    if (auto* F = dynamic_cast<const TDContainer*>(selected_)) return F->GetBaseDir();
    return CurrentOptions()->PathPrefix;
}

TArgKind TProgramShell::HandleArg(std::string_view Argument) {
    // Hand-offs are taken out first and do not pass through cmd_. Any other argument may have
    // changed the log flags, so these are published again after each one.
    if (IsHandoffArgument(Argument)) return HandleHandoff(Argument);
    const TArgKind Kind = cmd_.HandleArg(Argument);
    PublishLogSettings();
    return Kind;
}

// Decodes a link or project handed over by another program and adds it to the tree. A refused
// text, a repeated link and a failed addition all answer Empty, so NewProjects means that a
// project was really added.
TArgKind TProgramShell::HandleHandoff(std::string_view Argument) {
    std::string Error;
    const std::optional<THandoffRequest> R = DecodeHandoffArgument(Argument, Error);
    if (!R) {
        view_.Report("a hand-off from another program was refused: " + Error);
        return TArgKind::Empty;
    }
    const bool Link = R->kind == THandoffRequest::Kind::Link;
    // The same link handed twice in a row is taken once.
    if (Link && handedLinks_.IsRepeat(R->Link.Url)) return TArgKind::Empty;
    const bool UseDefaults = settings_.Bool(TSetting::MUseDefaults);
    const THandoffOutcome Out = TakeHandoff(*tree_, selected_, *R,
                                            UseDefaults ? settings_.Text(TSetting::IFolder) : "",
                                            "Default");
    if (Out.Project == nullptr) {
        view_.Report(Link ? "a link from another program could not be added"
                          : "a project from another program holds no project");
        return TArgKind::Empty;
    }
    SelectObject(Out.Project);
    if (Out.DisabledLines > 0)
        view_.Report("project \"" + Out.Project->Caption + "\" came from another program: " +
                     std::to_string(Out.DisabledLines) +
                     " of its lines that run programs or write files were turned off");
    // Only a link can start by itself, and only with both settings on; a handed-over project is
    // just added and selected.
    if (Link && UseDefaults && settings_.Bool(TSetting::MAutoStart)) StartProject(*Out.Project);
    return TArgKind::NewProjects;
}

void TProgramShell::PublishLogSettings() {
    TLogFileSettings S;
    S.FileName = cmd_.Flags.LogFile;
    S.Filter = cmd_.Flags.LogFilter;
    S.MaxBytes = cmd_.Flags.MaxLogSize;
    // The flag is the opposite of the setting: with LogDisconnects on, WriteAll is off.
    S.WriteAll = !cmd_.Flags.LogDisconnects;
    PublishLogFileSettings(std::move(S));
}

// Idle means no queue, no page waiting for a parser, no parser at work and no delayed start, all
// at once. The queues alone would not do: a page still to be parsed can bring new links after the
// last download ended. A hook that is not installed counts as 0, and without a manager the engine
// is idle.
bool TProgramShell::EngineIdle() const {
    if (!manager_) return true;
    const std::int32_t Backlog = manager_->Hooks.BacklogCount ? manager_->Hooks.BacklogCount() : 0;
    const std::int32_t Parsers = manager_->Hooks.RunningParsers ? manager_->Hooks.RunningParsers() : 0;
    return manager_->Queues.empty() && Backlog == 0 && Parsers == 0 &&
           commands_->DelayedStartsPending() == 0;
}

// ---- The command line's host ------------------------------------------------------------------

void TProgramShell::StartProject(TDClass& Project) { StartProjectNow(Project); }

bool TProgramShell::StartProjectNow(TDClass& Project) {
    // MayStart is an optional veto. A project it refuses is noted in failed_ and its run settings
    // stay untouched.
    if (MayStart && !MayStart(Project)) {
        failed_.push_back(&Project);
        return false;
    }
    // Both are set anew at each start, because an earlier run may have left other values in the
    // project.
    Project.RunMode = TRunMode::ProjectOwn;
    Project.Search = false;
    return commands_->BeginProjectRun(Project, false, false);
}

// Called by the sequencer when the turn of an entry comes. The project is looked up by id, since
// it may have been deleted since it was put on the list.
void TProgramShell::RunSequencerProject(std::int32_t IID) {
    // A project that is gone leaves the list (which starts the next one); one that is
    // downloading is waited for.
    TDClass* P = FindProjectById(IID);
    if (!P) {
        sequencer_.DeleteProject(IID);
        return;
    }
    if (P->Running.load() || P->QueuedCount.load() > 0) return;
    P->RunMode = TRunMode::ProjectOwn;
    P->Search = false;
    // A program to run or a page to show first; with a delay the run starts when it ends.
    if (commands_->BeginDelayedStart(*P)) return;
    if (!StartProjectNow(*P)) {
        SequencerRunFailed(IID);
        return;
    }
    // One successful start ends the row of failures, so SequencerRunFailed counts only failures
    // that follow each other.
    sequencerFailures_ = 0;
    commands_->RefreshPictures(*P);
}

// Moves the sequencer past an entry that could not be started, unless all have failed in a row.
// With three entries the first two failures post a message each; the third reaches 3 >= 3 and
// suspends the sequencer. A failure of a project that is not at the front of the list is ignored,
// because the sequencer is not waiting for it.
void TProgramShell::SequencerRunFailed(std::int32_t IID) {
    if (sequencer_.Items.empty() || sequencer_.Items.front().IID != IID) return;
    if (++sequencerFailures_ >= sequencer_.Items.size()) {
        // Every entry failed in turn: trying again at once would only fail again.
        sequencerFailures_ = 0;
        sequencer_.SetSuspend(true);
        view_.Report("the sequencer stopped: none of its projects could be started");
        return;
    }
    // Posted, so that the sequencer moves on from HandleMessage and not from inside the failed
    // start. The message takes the path of a finished run; the parameter tells that this one did
    // not begin.
    auto M = std::make_unique<TShellMessage>(TMainMessage::AfterDownloadActions);
    M->Id = IID;
    M->Param = kRunNotStarted;
    PostShellMessage(std::move(M));
}

// Second half of a start, after the project was prepared. The saved records of an interrupted run
// are added once the new downloads have been started. ResumeInterrupted uses manager_ without a
// test of its own, which this condition covers.
bool TProgramShell::RunPrepared(TDClass& Project, bool Prepared) {
    if (Prepared && manager_) {
        manager_->StartDownloads(false);
        ResumeInterrupted(Project);
        return true;
    }
    failed_.push_back(&Project);
    view_.Report("project \"" + Project.Caption + "\" could not be started");
    return false;
}

void TProgramShell::SelectObject(TQBClass* Object) {
    // The pointer is borrowed. Whoever frees the selected object has to change the selection
    // first, as the restore and the shut-down do.
    selected_ = Object;
    view_.SelectionChanged(Object);
}

void TProgramShell::ObjectAdded(TQBClass& Object) {
    TDContainer* Folder = nullptr;
    // Only a project's parent is looked up here; a folder is announced with a null parent.
    if (auto* P = dynamic_cast<TDClass*>(&Object)) Folder = P->ParentFolder;
    tree_->Appended(Folder, &Object);
}

// Sends ids instead of pointers, because the object may be gone when the message is handled;
// ShowAddedNode looks them up again. A parent id of 0 stands for the top level.
bool TProgramShell::PostNodeAdded(const TQBClass& Object, const TDContainer* Folder) {
    auto M = std::make_unique<TShellMessage>(TMainMessage::NodeAdded);
    M->ObjectId = Object.ObjectId();
    M->ParentId = Folder ? Folder->ObjectId() : 0;
    return PostShellMessage(std::move(M));
}

void TProgramShell::ShowAddedNode(std::uint64_t ObjectId, std::uint64_t ParentId) {
    // An object that is gone, or that the tree shows already, needs nothing, so a repeated message
    // does no harm. A parent that was named but is gone drops the message; the object is not moved
    // to the top level instead.
    TQBClass* Object = TQBClass::FindLiveObject(ObjectId);
    if (!Object || tree_->HasNode(Object)) return;
    TDContainer* Folder = nullptr;
    if (ParentId != 0) {
        Folder = dynamic_cast<TDContainer*>(TQBClass::FindLiveObject(ParentId));
        if (!Folder || !tree_->HasNode(Folder)) return;
    }
    if (auto* P = dynamic_cast<TDClass*>(Object)) {
        // A project lives in a folder.
        if (!Folder) return;
        P->ParentFolder = Folder;
    }
    // Appended checks that the folder's list (or the root list) holds the object.
    tree_->Appended(Folder, Object);
}

bool TProgramShell::LoadQueueFile(const std::string& FileName, std::string& Message) {
    if (!manager_) return false;
    const std::int32_t N = LoadQueue(*manager_, FromSystemPath(FileName));
    // The count is reported even when it is 0; false is answered only when there is no queue
    // manager.
    Message = std::to_string(N) + " records loaded from " + FileName;
    view_.Report(Message);
    return true;
}

bool TProgramShell::SaveQueueFile(const std::string& FileName, std::string& Message) {
    if (!manager_) return false;
    if (SaveQueue(*manager_, FromSystemPath(FileName))) return true;
    Message = "the queue could not be written to " + FileName;
    return false;
}

void TProgramShell::SetPaused(bool Paused) {
    if (manager_) manager_->SetPaused(Paused);
}

void TProgramShell::SetOneParser() {
    if (manager_) manager_->MaxParsers = 1;
}

// ---- Interrupted runs -------------------------------------------------------------------------

std::string TProgramShell::InterruptedQueueFile(const TDClass& Project) const {
    // The project's id makes the name, "interrupted17.qbq" for id 17, so the file is found again
    // only while the project keeps its id.
    return dataFolder_ + "interrupted" + std::to_string(Project.IID) + ".qbq";
}

int TProgramShell::SaveRunningQueues() {
    if (!manager_) return 0;
    int Saved = 0;
    // The projects are gathered first, so the manager's list is not being walked while the queues
    // are written. A queue that cannot be saved is reported and left out of the count, and the
    // others are still tried.
    std::vector<TDClass*> Running;
    for (TQueue* Q : manager_->Queues)
        if (Q && Q->Project) Running.push_back(Q->Project);
    for (TDClass* P : Running) {
        if (SaveInterruptedQueue(*manager_, InterruptedQueueFile(*P), *P))
            ++Saved;
        else
            view_.Report("the queue of \"" + P->Caption + "\" could not be saved");
    }
    return Saved;
}

// Marks the backlog as held and pauses the queue manager. Parsers already at work are not ended
// here; RunningParsers tells how many are left.
void TProgramShell::HoldParsers() {
    if (TParseBacklog* BL = CurrentParseBacklog()) BL->Held = true;
    if (manager_) manager_->SetPaused(true);
}

int TProgramShell::RunningParsers() const {
    const TParseBacklog* BL = CurrentParseBacklog();
    return BL ? BL->ParserCount() : 0;
}

int TProgramShell::ResumeInterruptedRuns() {
    // Collected before the first start, so the walk over the tree is over when starts begin to
    // change things. The answer counts the starts asked for, not the runs that came about.
    std::vector<TDClass*> Projects;
    for (const auto& F : RootFolders())
        if (F) CollectProjects(*F, Projects);
    int N = 0;
    for (TDClass* P : Projects)
        if (FileExistsNotDir(InterruptedQueueFile(*P))) {
            cmd_.Start(*P);
            ++N;
        }
    return N;
}

void TProgramShell::FlushWriters() { WaitForDescriptions(); }

void TProgramShell::ResumeInterrupted(TDClass& Project) {
    const std::string File = InterruptedQueueFile(Project);
    if (!FileExistsNotDir(File)) return;
    const std::int32_t N = LoadQueue(*manager_, File);
    // The saved queue and its companion file go once they were read, so that the next start of the
    // project does not load the same records again.
    DeleteFile(File);
    DeleteFile(File + "h");
    if (N > 0)
        view_.Report(std::to_string(N) + " queued records of the interrupted run resumed");
}

// ---- Shut-down --------------------------------------------------------------------------------

// ---- Timers ---------------------------------------------------------------------------------------

void TProgramShell::SetClock(std::unique_ptr<TShellClock> Clock) {
    // A null clock is ignored, which keeps the one from the constructor: the ticks use clock_
    // without a test.
    if (Clock) clock_ = std::move(Clock);
}

void TProgramShell::StartTimers() {
    // Both timers are children of this object, so StopTimers ends them by deleting it. The minute
    // timer is not made here; SecondTick adds it at the right moment.
    timerOwner_ = std::make_unique<QObject>();
    auto* Second = new QTimer(timerOwner_.get());
    QObject::connect(Second, &QTimer::timeout, [this] { SecondTick(); });
    Second->start(kSecondMs);
}

void TProgramShell::StopTimers() {
    timerOwner_.reset();
    // Cleared so that timers started again line up with the minute anew.
    minuteRunning_ = false;
}

// Slot 4 collects the bytes of the current second. The addition is atomic, so bytes can be added
// from another thread than the one that runs SecondTick.
void TProgramShell::AddReceivedBytes(std::int64_t Bytes) { bytesRing_[4].fetch_add(Bytes); }

// The program's heartbeat: it starts the minute timer, works out the speed, and decides on hanging
// up and closing from one reading of EngineIdle, so that both judge the same state.
void TProgramShell::SecondTick() {
    if (shuttingDown_) return;
    if (!firstTickDone_) {
        // Set before the call, so that a tick arriving while the callback still runs does not call
        // it again.
        firstTickDone_ = true;
        if (OnFirstTick) OnFirstTick();
    }
    const TLocalTime L = LocalTimeOf(clock_->NowSeconds());
    // The minute timer starts a few seconds into a minute, and its work runs at once.
    if (!minuteRunning_ && L.Second >= 1 && L.Second <= 4) {
        minuteRunning_ = true;
        if (timerOwner_) {
            auto* Minute = new QTimer(timerOwner_.get());
            QObject::connect(Minute, &QTimer::timeout, [this] { MinuteTick(); });
            Minute->start(kMinuteMs);
        }
        MinuteTick();
        // The automatic new-version check, once a run, when its interval has passed.
        if (StartVersionCheck && !shuttingDown_ &&
            VersionCheckDue(settings_.Int(TSetting::NVCheck), settings_.Int(TSetting::NVLastCheck),
                            LocalDateTimeOf(clock_->NowSeconds())) &&
            StartVersionCheck())
            RecordVersionCheck();
    }
    // The average covers the slots as they stand, then each moves one place down and the last
    // starts at 0. Five slots of 100, 200, 300, 400 and 500 give 1500 / 5 = 300 and become 200,
    // 300, 400, 500 and 0.
    std::int64_t Sum = 0;
    for (const auto& Slot : bytesRing_) Sum += Slot.load();
    averageSpeed_ = Sum / std::int64_t(bytesRing_.size());
    for (std::size_t I = 0; I + 1 < bytesRing_.size(); ++I) bytesRing_[I] = bytesRing_[I + 1].load();
    bytesRing_.back() = 0;

    const bool Idle = EngineIdle();
    if (Idle) Engine().TrafficBytes = 0;
    // Downloads that ended (idle for five seconds in a row) hang the line up when the options
    // say so.
    if (!Idle) {
        // Work arms the hang-up and sets the idle count back. The fifth idle tick in a row disarms
        // it and hangs up at most once; a program that has had no work since its start does not
        // hang up at all.
        hangUpArmed_ = true;
        hangUpIdleSeconds_ = 0;
    } else if (hangUpArmed_ && ++hangUpIdleSeconds_ >= 5) {
        hangUpArmed_ = false;
        if (CurrentOptions()->ADisconnect) commands_->HangUpModems();
    }
    if (manager_) TrafficLimitTick(manager_.get());
    // The flag is used up here: cleared as it is passed on, so one request arms the closing once.
    if (cmd_.Flags.CloseArmed) {
        cmd_.Flags.CloseArmed = false;
        close_.Arm();
    }
    const auto Options = CurrentOptions();
    // The wishes to close are read anew each second, so an option changed during the run still
    // counts.
    if (close_.Tick(Idle, cmd_.Flags.CloseWhenDone || cmd_.Flags.ShutdownWhenDone || Options->AClose))
        view_.CloseWhenDone(cmd_.Flags.CountdownOnClose);
}

void TProgramShell::RecordVersionCheck() {
    // The time of day is cut off: 45000.7 is kept as day 45000. The value goes to the store at
    // once and does not wait for SaveSettings, so a run that ends without saving still counts as
    // having checked.
    const auto Day = std::int32_t(std::floor(LocalDateTimeOf(clock_->NowSeconds())));
    settings_.SetInt(TSetting::NVLastCheck, Day);
    if (!WriteRegInteger(HKEY_CURRENT_USER, kSettingsKey, "NVLastCheck", Day))
        std::fprintf(stderr, "tarnwell: the day of the version check could not be stored\n");
}

// Does the timed work in a fixed order: stop and hang-up, exit or shut-down, the schedules, the
// automatic save and the disk-space notice. An exit that is due ends the tick early.
void TProgramShell::MinuteTick() {
    if (shuttingDown_) return;
    const std::int64_t Now = clock_->NowSeconds();
    const TLocalTime L = LocalTimeOf(Now);
    const auto Options = CurrentOptions();
    int Hour = 0, Minute = 0;
    // Timed stop and hang-up.
    if (Options->AHangupAt != 0) {
        HourMinuteOf(Options->AHangupAt, Hour, Minute);
        if (Hour == L.Hour && Minute == L.Minute) {
            StopAll();
            commands_->HangUpModems();
        }
    }
    // Timed exit, or shut-down.
    if (Options->ACloseAt != 0) {
        HourMinuteOf(Options->ACloseAt, Hour, Minute);
        if (Hour == L.Hour && Minute == L.Minute) {
            // Bit 2 chooses hibernating, but only together with AShutdown: an AShutExtra of 3
            // hibernates (3 & 2 = 2), one of 1 switches off.
            const bool Hibernate = Options->AShutdown > 0 && (Options->AShutExtra & 2) != 0;
            if (Options->AShutdown > 0) {
                // Downloads are stopped and settings saved before the request, because the
                // computer may go off before an ordinary close gets that far.
                StopAll();
                SaveSettings(cmd_.Flags.KeepFiles);
                std::string Error;
                if (!(Hibernate ? HibernateComputer(Error) : ShutDownComputer(Error))) view_.Report(Error);
            }
            // After hibernating the program is to go on where it was, so it is closed only in the
            // other cases. The flag is set first, so that the closing does not wait for an answer.
            if (!Hibernate) {
                cmd_.Flags.ExitWithoutConfirmation = true;
                view_.CloseNow();
            }
            // Leaves out the schedules below, so that no project is started in the minute of the
            // exit.
            return;
        }
    }
    std::vector<TDClass*> Projects;
    for (const auto& F : RootFolders())
        if (F) CollectProjects(*F, Projects);
    scheduler_.MinuteTick(Now, Projects, &sequencerSchedule_);
    // With IAutoSave at 10 every tenth tick saves; 0 or less saves at each tick. The count also
    // starts over while automatic saving is off.
    if (++autosaveMinutes_ >= settings_.Int(TSetting::IAutoSave)) {
        autosaveMinutes_ = 0;
        if (settings_.Bool(TSetting::BAutoSave)) SaveSettings(cmd_.Flags.KeepFiles);
    }
    if (manager_ && !manager_->Queues.empty()) RaiseIEConnectionLimits(CurrentOptions()->HTTPCount);
    // The low-disk-space warning goes once there is room again (in 64 bits, as the engine
    // measures it).
    auto& E = Engine();
    if (!E.LowSpaceNotice.empty()) {
        // A limit of 50 means more than 50 x 1048576 = 52428800 free bytes. The cast comes before
        // the multiplication, since 4096 megabytes would already overflow 32 bits. A negative
        // result, where no free space could be told, also takes the notice away.
        const std::int64_t Free = DiskFreeForPath(E.LowSpaceFolder);
        if (Free < 0 || Free > std::int64_t(Options->DiskSpace) * kBytesPerMegabyte) {
            E.LowSpaceNotice.clear();
            E.LowSpaceFolder.clear();
        }
    }
}

// ---- Messages -------------------------------------------------------------------------------------

void TProgramShell::RunScheduledProject(std::int32_t IID) {
    // Answers only to the sequencer's own id: it notes the time of the start and wakes the
    // sequencer. An empty list stays suspended, as there is nothing to run.
    if (IID != kSequencerScheduleId) return;
    sequencerSchedule_.LastStart = LocalDateTimeOf(clock_->NowSeconds());
    if (!sequencer_.Items.empty()) sequencer_.SetSuspend(false);
}

// A case that returns has dealt with its message; one that breaks passes it on to the view as
// well. While closing, project commands, links and the sequencer's next step are dropped, but
// changes to the tree are still shown.
void TProgramShell::HandleMessage(TShellMessage& M) {
    switch (M.message) {
        case TMainMessage::ProjectCommand:
            if (closing_) return;
            if (M.Id == kSequencerScheduleId) {
                RunScheduledProject(M.Id);
                return;
            }
            commands_->RunPosted(M.Param, M.Id);
            return;
        case TMainMessage::AddArgAtom:
            HandleArg(M.Text);
            return;
        case TMainMessage::AfterDownloadActions:
            // The sequencer hears of the end before the view does; this call can already bring up
            // the next project.
            if (!closing_) sequencer_.ProjectDone(M.Id);
            break;
        case TMainMessage::NodeAdded:
            ShowAddedNode(M.ObjectId, M.ParentId);
            return;
        case TMainMessage::NodeRenamed:
            // The project may have been deleted since the message was posted.
            if (TDClass* P = FindProjectById(M.Id)) tree_->Renamed(P);
            return;
        case TMainMessage::AddLink:
            if (!closing_) commands_->AddLinkToSelected(M.Text);
            return;
        case TMainMessage::ExitApp:
            view_.CloseNow();
            return;
        default:
            break;
    }
    view_.HandleMessage(M);
}

// ---- Settings ---------------------------------------------------------------------------------------

bool TProgramShell::SaveSettings(bool KeepFiles) {
    // The window and the running parts put their state into settings_ first, because the store is
    // written from there.
    view_.CollectSettings(settings_);
    settings_.SetBool(TSetting::SQSuspend, sequencer_.Suspended());
    settings_.SetBool(TSetting::SQLoop, sequencer_.Loop);
    settings_.SetBool(TSetting::SQAutoRemove, sequencer_.AutoRemove);
    // Without a schedule the text is empty, which ReadSettings takes as nothing to read.
    settings_.SetText(TSetting::SeqSchedule, sequencerSchedule_.When != 0 ? sequencerSchedule_.SaveToText() : "");
    settings_.SetText(TSetting::LastRunPos, ProgramFileName());
    settings_.SetText(TSetting::UndoPlace, undo_->Place());
    commands_->DisabledUrls.WriteBack();
    // Failures are gathered instead of ending the save: a settings key that cannot be opened must
    // not keep the project files from being written. The view gets them as one text.
    std::vector<std::string> Failures;
    try {
        TRegistryE Store;
        if (!OpenSettingsKeyForSave(Store)) {
            Failures.push_back("the settings key could not be opened");
        } else {
            // The data folder of "/projectsdir=" is this run's only; one that is the program
            // folder is kept as empty text.
            std::vector<TSetting> Skip;
            if (dataFolderFromArgs_) Skip.push_back(TSetting::CurrentDir);
            // A copy, not a reference: the setting may be emptied for the writing and gets this
            // text back after it, since the run goes on using the folder.
            const std::string Current = settings_.Text(TSetting::CurrentDir);
            std::string Program = GetProgramDir();
            while (!Program.empty() && Program.back() == '\\') Program.pop_back();
            if (LowerAscii(Current) == LowerAscii(Program)) settings_.SetText(TSetting::CurrentDir, "");
            if (!settings_.WriteTo(Store, Skip)) Failures.push_back("some settings could not be written");
            settings_.SetText(TSetting::CurrentDir, Current);
            if (!SaveOptions(Store)) Failures.push_back("some program options could not be written");
            view_.SaveWindowState(Store);
        }
    } catch (const std::exception& E) {
        Failures.push_back(std::string("the settings could not be written (") + E.what() + ")");
    }
    // Either the argument or the flag leaves the data files alone; the settings above are written
    // all the same.
    if (!KeepFiles && !cmd_.Flags.KeepFiles && !dataFolder_.empty()) {
        ForceDirectoriesFull(dataFolder_);
        std::string Error;
        if (!sequencer_.SaveToFile(dataFolder_ + "sequence.dat", Error)) Failures.push_back(Error);
        if (!SaveDataFiles(Error)) Failures.push_back("the project list was not saved: " + Error);
        else if (!Error.empty()) Failures.push_back(Error);
        // Only a list that was loaded is written: an empty one would replace the user's file.
        if (ProjectTemplates().GetCount() > 0 && !ProjectTemplates().SaveToFile(dataFolder_, Error))
            Failures.push_back(Error);
        // An undo list that was used up goes with its file, so a restart does not offer it again.
        const std::string UndoFile = dataFolder_ + "Undo.dat";
        if (!undo_->Empty()) {
            if (!ReplaceFileBeneath(dataFolder_, UndoFile, undo_->Text(), true))
                Failures.push_back("Undo.dat could not be written");
        } else if (FileExistsNotDir(UndoFile) && !DeleteFileBeneath(dataFolder_, UndoFile)) {
            Failures.push_back("Undo.dat could not be deleted");
        }
    }
    if (!Failures.empty()) {
        std::string Text;
        for (const auto& F : Failures) Text += (Text.empty() ? "" : "; ") + F;
        view_.Report(Text);
    }
    return Failures.empty();
}

void TProgramShell::StopAll() {
    if (manager_) manager_->StopAll();
}

// Goes through the subfolders too, so calling it for each root folder reaches the projects at any
// depth.
void TProgramShell::SaveMaps(TDContainer& Folder) {
    for (const auto& C : Folder.Children) {
        if (auto* P = dynamic_cast<TDClass*>(C.get())) P->SaveUrlMap();
        if (auto* F = dynamic_cast<TDContainer*>(C.get())) SaveMaps(*F);
    }
}

bool TProgramShell::SaveDataFiles(std::string& Error) {
    for (const auto& F : RootFolders())
        if (F) SaveMaps(*F);
    // loadFailed_ goes along because the tree may then lack projects that the list on disk still
    // has.
    return SaveProjectList(dataFolder_, loadFailed_, Error);
}

// Works like SaveDataFiles up to the last step, which writes a temporary list and tells through
// ListWritten whether one was written.
bool TProgramShell::WriteDataFiles(bool& ListWritten, std::string& Error) {
    for (const auto& F : RootFolders())
        if (F) SaveMaps(*F);
    return WriteProjectListTemporary(dataFolder_, loadFailed_, ListWritten, Error);
}

void TProgramShell::ShutDownEngine() {
    if (!engineStarted_) return;
    // Cleared first, so the destructor does nothing more after an explicit shut-down.
    engineStarted_ = false;
    // The server's hooks reach the selection and the command layer, so it has to stop before those
    // lose their objects.
    web::StopWebServer();
    if (manager_) manager_->StopAll();
    // The backlog was installed on the manager, so it goes while the manager still exists. The
    // global hook and pointer are emptied next, and only then is the manager freed.
    backlog_.reset();
    SetChannelCountHook({});
    Engine().QueueManager = nullptr;
    manager_.reset();
    bt::ShutdownTorrentClient();
    // Every file and description record handed to the store reaches the disk before the end:
    // an update run asks for a saved file by the date in its record. A file still on its way
    // may look at its project (a file standing where a folder is needed): the projects go only
    // after their files.
    WaitForDescriptions();
    // The selection points to an object that is about to be freed.
    selected_ = nullptr;
    tree_->Reload();  // views let go of the objects before they are freed
    RootFolders().clear();
    // Brings the tree's model in line with the list that is now empty.
    tree_->Reload();
    // The templates go with the projects, before the engine's own values.
    ProjectTemplates().Clear();
    EngineShutDown();
    WaitForDescriptions();  // what the last worker threads handed over meanwhile
    // What the log files still wait for is written before the program ends.
    LogWriter().Flush(kLogFlushMs);
}

}  // namespace tw
