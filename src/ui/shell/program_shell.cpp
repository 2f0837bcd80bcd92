#include "ui/shell/program_shell.h"

#include <cstdio>
#include <cstdlib>

#include "bittorrent/torrent_client.h"
#include "engine/completion.h"
#include "engine/url_map_entry.h"
#include "engine/credentials_queue.h"
#include "engine/log_file.h"
#include "engine/queue.h"
#include "engine/queue_manager.h"
#include "engine/run_prepare.h"
#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/program_options.h"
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
#include "store/descr_file.h"
#include "store/engine_startup.h"
#include "store/file_operation.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/log_writer.h"
#include "store/project.h"
#include "ui/shell/project_tree_model.h"

namespace tw {

namespace {

constexpr unsigned kLogFlushMs = 5000;
constexpr unsigned kDescrWriteWaitMs = 20000;

// Waits for the description writer, however many records it still has, as long as it keeps
// going (a bounded wait per record); says so on standard error when that takes long.
void WaitForDescriptions() {
    const bool Done = FlushDescrWrites(kDescrWriteWaitMs, [](std::size_t Left) {
        std::fprintf(stderr, "tarnwell: writing file descriptions, %zu left\n", Left);
    });
    if (!Done)
        std::fprintf(stderr,
                     "tarnwell: %zu file descriptions were not written (no write ended within "
                     "%u s)\n",
                     PendingDescrWrites(), kDescrWriteWaitMs / 1000);
}

}  // namespace

TProgramShell::TProgramShell(TShellView& View)
    : view_(View), cmd_(*this), tree_(std::make_unique<TProjectTreeModel>()) {}

TProgramShell::~TProgramShell() {
    if (engineStarted_) ShutDownEngine();
}

void TProgramShell::LoadOptions() {
    DefaultOptions();
    try {
        TRegistryE Store;
        if (OpenSettingsKey(Store)) {
            tw::LoadOptions(Store);
            web::LoadServerSettings(Store);
        }
    } catch (const std::exception& E) {
        view_.Report(std::string("the program options could not be read (") + E.what() +
                     "); the defaults serve");
    }
}

void TProgramShell::StartEngine() {
    std::string Data = InitDataDir();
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
    InstallFullTextIndex([this](const TIndexReport& R) {
        view_.Report("index: " + R.Text + (R.Subject.empty() ? "" : ": ") + R.Subject);
    });
    // Saved files are listed in their project's URL map (exports and site maps walk it).
    manager_->OnFileSaved = [](TGetRec& Rec, std::int64_t Size) { AddSavedFileToUrlMap(Rec, Size); };
    SetChannelCountHook([this](std::int32_t N) {
        if (manager_) manager_->SetChannelCount(N);
    });
    manager_->OnStartPermission = [this](TQueueManager&, bool&) {
        if (OnDownloadStarting) OnDownloadStarting();
    };
    // Log lines go to the log files ("/log=", a project's "logfile="); the writing is done on
    // the log writer's thread.
    manager_->OnLog = [this](THTTPClient* Client, const std::string& Text, int, int Code) {
        LogToFiles(Client, Text, Code);
        if (OnLogLine) OnLogLine(Client, Code);
    };
}

void TProgramShell::StartWebServer() {
    const auto O = CurrentOptions();
    if (!O->HTTPStart || O->HTTPPort == 0) return;
    web::TWebServerHooks H;
    H.SelectedProject = [this] { return dynamic_cast<TDClass*>(selected_); };
    H.AddLink = [this](const std::string& Text, std::shared_ptr<Event> Done) {
        auto* P = dynamic_cast<TDClass*>(selected_);
        if (!P || !AddUrlToQueue(*P, Text, Done, false)) {
            if (Done) Done->Set();
        }
    };
    web::SetServerHooks(std::move(H));
    if (web::StartWebServer(O->HTTPPort)) view_.Report("local web server at " + web::PagesBaseUrl());
}

bool TProgramShell::LoadTree() {
    loadFailed_ = !LoadProjectList(dataFolder_);
    tree_->Reload();
    if (RootFolders().empty()) {
        auto F = std::make_unique<TDContainer>();
        F->Caption = std::string(kDefaultFolderCaption);
        tree_->Add(nullptr, std::move(F));
    }
    selected_ = RootFolders().front().get();
    return !loadFailed_;
}

TArgKind TProgramShell::HandleArg(std::string_view Argument) {
    const TArgKind Kind = cmd_.HandleArg(Argument);
    PublishLogSettings();
    return Kind;
}

void TProgramShell::PublishLogSettings() {
    TLogFileSettings S;
    S.FileName = cmd_.Flags.LogFile;
    S.Filter = cmd_.Flags.LogFilter;
    S.MaxBytes = cmd_.Flags.MaxLogSize;
    S.WriteAll = !cmd_.Flags.LogDisconnects;
    PublishLogFileSettings(std::move(S));
}

bool TProgramShell::EngineIdle() const {
    if (!manager_) return true;
    const std::int32_t Backlog = manager_->Hooks.BacklogCount ? manager_->Hooks.BacklogCount() : 0;
    const std::int32_t Parsers = manager_->Hooks.RunningParsers ? manager_->Hooks.RunningParsers() : 0;
    return manager_->Queues.empty() && Backlog == 0 && Parsers == 0;
}

// ---- The command line's host ------------------------------------------------------------------

void TProgramShell::StartProject(TDClass& Project) {
    Project.RunMode = -1;
    const bool Started = manager_ && StartProjectRun(Project, false);
    if (Started) ResumeInterrupted(Project);
    if (!Started) {
        failed_.push_back(&Project);
        view_.Report("project \"" + Project.Caption + "\" could not be started");
    }
}

void TProgramShell::SelectObject(TQBClass* Object) {
    selected_ = Object;
    view_.SelectionChanged(Object);
}

void TProgramShell::ObjectAdded(TQBClass& Object) {
    TDContainer* Folder = nullptr;
    if (auto* P = dynamic_cast<TDClass*>(&Object)) Folder = P->ParentFolder;
    tree_->Appended(Folder, &Object);
}

bool TProgramShell::LoadQueueFile(const std::string& FileName, std::string& Message) {
    if (!manager_) return false;
    const std::int32_t N = LoadQueue(*manager_, FromSystemPath(FileName));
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
    return dataFolder_ + "interrupted" + std::to_string(Project.IID) + ".qbq";
}

int TProgramShell::SaveRunningQueues() {
    if (!manager_) return 0;
    int Saved = 0;
    std::vector<TDClass*> Running;
    for (TQueue* Q : manager_->Queues)
        if (Q && Q->Project) Running.push_back(Q->Project);
    for (TDClass* P : Running) {
        if (SaveProjectQueue(*manager_, InterruptedQueueFile(*P), *P, false))
            ++Saved;
        else
            view_.Report("the queue of \"" + P->Caption + "\" could not be saved");
    }
    return Saved;
}

void TProgramShell::ResumeInterrupted(TDClass& Project) {
    const std::string File = InterruptedQueueFile(Project);
    if (!FileExistsNotDir(File)) return;
    const std::int32_t N = LoadQueue(*manager_, File);
    DeleteFile(File);
    DeleteFile(File + "h");
    if (N > 0)
        view_.Report(std::to_string(N) + " queued records of the interrupted run resumed");
}

// ---- Shut-down --------------------------------------------------------------------------------

void TProgramShell::StopAll() {
    if (manager_) manager_->StopAll();
}

void TProgramShell::SaveMaps(TDContainer& Folder) {
    for (const auto& C : Folder.Children) {
        if (auto* P = dynamic_cast<TDClass*>(C.get())) P->SaveUrlMap();
        if (auto* F = dynamic_cast<TDContainer*>(C.get())) SaveMaps(*F);
    }
}

bool TProgramShell::SaveDataFiles(std::string& Error) {
    for (const auto& F : RootFolders())
        if (F) SaveMaps(*F);
    return SaveProjectList(dataFolder_, loadFailed_, Error);
}

void TProgramShell::ShutDownEngine() {
    if (!engineStarted_) return;
    engineStarted_ = false;
    web::StopWebServer();
    if (manager_) manager_->StopAll();
    backlog_.reset();
    SetChannelCountHook({});
    Engine().QueueManager = nullptr;
    manager_.reset();
    bt::ShutdownTorrentClient();
    // Every description record handed to the writer reaches the disk before the end: an update
    // run asks for a saved file by the date in its record.
    WaitForDescriptions();
    // A file still on its way to the disk may look at its project (a file standing where a
    // folder is needed): the projects go only after their files.
    for (TDClass* P : cmd_.StartedProjects()) WaitForPendingWrites(P, kDescrWriteWaitMs);
    selected_ = nullptr;
    tree_->Reload();  // views let go of the objects before they are freed
    RootFolders().clear();
    tree_->Reload();
    EngineShutDown();
    WaitForDescriptions();  // what the last worker threads handed over meanwhile
    // What the log files still wait for is written before the program ends.
    LogWriter().Flush(kLogFlushMs);
}

}  // namespace tw
