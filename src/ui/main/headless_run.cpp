#include "ui/main/headless_run.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bittorrent/torrent_client.h"
#include "engine/url_map_entry.h"
#include "engine/command_line.h"
#include "engine/completion.h"
#include "engine/credentials_queue.h"
#include "engine/log_file.h"
#include "engine/queue.h"
#include "engine/queue_manager.h"
#include "engine/run_prepare.h"
#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/program_options.h"
#include "foundation/settings_store.h"
#include "foundation/strsearch.h"
#include "net/cookie_store.h"
#include "net/http_client.h"
#include "net/http_client_https.h"
#include "net/http_client_settings.h"
#include "parse/extractor_stages.h"
#include "parse/html_walk.h"
#include "parse/parse_backlog.h"
#include "parse/queue_file.h"
#include "parse/script_scan.h"
#include "parse/video_player.h"
#include "server/web_server.h"
#include "parse/substitutions.h"
#include "server/index_hooks.h"
#include "store/descr_file.h"
#include "store/engine_globals.h"
#include "store/engine_startup.h"
#include "store/file_operation.h"
#include "store/folder.h"
#include "store/log_writer.h"
#include "store/project.h"
#include "tools/auto_actions.h"

namespace tw {

namespace {

int gSignalPipe[2] = {-1, -1};

void OnSignal(int Sig) {
    const unsigned char B = static_cast<unsigned char>(Sig);
    const int Saved = errno;
    (void)!write(gSignalPipe[1], &B, 1);
    errno = Saved;
}

void LoadProgramOptions() {
    DefaultOptions();
    try {
        TRegistryE Store;
        if (OpenSettingsKey(Store)) {
            LoadOptions(Store);
            web::LoadServerSettings(Store);
        }
    } catch (...) {
        // Unreadable settings: the defaults serve.
    }
}

// Standard error in place of the window.
class HeadlessHost : public TCommandLineHost {
public:
    std::function<bool(TDClass&)> Starter;
    std::vector<TDClass*> Failed;
    TQBClass* Selected = nullptr;
    TQueueManager* Manager = nullptr;
    TAutoActions* Actions = nullptr;  // exports and site maps of the completion actions

    void StartProject(TDClass& Project) override {
        Project.RunMode = -1;
        if (!Starter || !Starter(Project)) {
            Failed.push_back(&Project);
            Report("project \"" + Project.Caption + "\" could not be started");
        }
    }
    void SelectObject(TQBClass* Object) override { Selected = Object; }
    TQBClass* SelectedObject() override { return Selected; }
    void SetPaused(bool Paused) override {
        if (Manager) Manager->SetPaused(Paused);
    }
    void SetOneParser() override {
        if (Manager) Manager->MaxParsers = 1;
    }
    bool LoadQueueFile(const std::string& FileName, std::string& Message) override {
        if (!Manager) return false;
        const std::int32_t N = LoadQueue(*Manager, FromSystemPath(FileName));
        Message = std::to_string(N) + " records loaded from " + FileName;
        Report(Message);
        return true;
    }
    bool SaveQueueFile(const std::string& FileName, std::string& Message) override {
        if (!Manager) return false;
        if (SaveQueue(*Manager, FromSystemPath(FileName))) return true;
        Message = "the queue could not be written to " + FileName;
        return false;
    }
    void Report(const std::string& Text) override {
        std::fprintf(stderr, "tarnwell: %s\n", Text.c_str());
    }
    void RunCompletionActions(TDClass& Project) override {
        if (Actions) Actions->Run(Project);
    }
};

class Runner {
public:
    Runner(int Argc, char** Argv) : argc_(Argc), argv_(Argv), cmd_(host_) {}

    int Run() {
        LoadProgramOptions();
        std::string Data = InitDataDir();
        if (!Data.empty() && Data.back() != '\\') Data += '\\';
        data_ = Data;
        InstallClientOptionHooks();
        InstallCookieStoreHook();
        // A private certificate authority to trust instead of the system's (test servers).
        if (const char* Ca = std::getenv("TARNWELL_CA_FILE"); Ca && *Ca) SetHttpsTrustFile(Ca);
        EngineStartUp();
        bt::InstallTorrentClient(data_);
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
        InstallVideoPlayerStages(data_);
        InstallFormCapture();
        // Saved text files of projects that index them go to the full-text index.
        InstallFullTextIndex([](const TIndexReport& R) {
            std::fprintf(stderr, "tarnwell: index: %s%s%s\n", R.Text.c_str(),
                         R.Subject.empty() ? "" : ": ", R.Subject.c_str());
        });
        SetChannelCountHook([this](std::int32_t N) {
            if (manager_) manager_->SetChannelCount(N);
        });
        manager_->OnStartPermission = [this](TQueueManager&, bool&) { close_.Arm(); };
        // Log lines go to the log files ("/log=", a project's "logfile="); the writing is done
        // on the log writer's thread.
        manager_->OnLog = [this](THTTPClient* Client, const std::string& Text, int, int Code) {
            LogToFiles(Client, Text, Code);
            if (Client && Code == LOG_END && Client->SecureFailure() != TlsFailure::None)
                NoteSecureFailure(*Client);
        };
        host_.Manager = manager_.get();
        host_.Actions = &actions_;
        // Saved files are listed in their project's URL map (exports and site maps walk it).
        manager_->OnFileSaved = [](TGetRec& Rec, std::int64_t Size) { AddSavedFileToUrlMap(Rec, Size); };
        host_.Starter = [this](TDClass& Project) {
            const bool Started = StartProjectRun(Project, false);
            ResumeSuspended(Project);
            return Started;
        };

        loadFailed_ = !LoadProjectList(data_);
        if (RootFolders().empty()) CreateDefaultFolder();
        host_.Selected = RootFolders().front().get();

        WatchSignals();
        for (int I = 1; I < argc_; ++I) {
            cmd_.HandleArg(argv_[I]);
            PublishLogSettings();
        }
        SaveTree();
        StartWebServer();

        started_ = cmd_.StartedProjects();
        if (started_.empty() && actions_.Busy()) {  // "/export=": the export alone
            QTimer Wait;
            QObject::connect(&Wait, &QTimer::timeout, [this] {
                if (!actions_.Busy()) QCoreApplication::exit(kRunOk);
            });
            Wait.start(kTickMs);
            QCoreApplication::exec();
        }
        if (started_.empty()) {
            Shutdown();
            if (cmd_.Flags.CloseWhenDone) {
                std::fprintf(stderr, "tarnwell: nothing to download (give run=true to start a "
                                     "new project, or name a project to start)\n");
                return kRunNotStarted;
            }
            return kRunOk;
        }
        close_.Arm();
        QTimer Timer;
        QObject::connect(&Timer, &QTimer::timeout, [this] { Tick(); });
        Timer.start(kTickMs);
        QCoreApplication::exec();
        Timer.stop();
        // The summary is taken while the projects are there and printed last of all.
        const std::string Summary = ProgressLine(interrupted_ ? "interrupted" : "done");
        SaveTree();
        Shutdown();
        std::fprintf(stderr, "%s\n", Summary.c_str());
        std::fflush(stderr);
        return result_;
    }

private:
    void PublishLogSettings() {
        TLogFileSettings S;
        S.FileName = cmd_.Flags.LogFile;
        S.Filter = cmd_.Flags.LogFilter;
        S.MaxBytes = cmd_.Flags.MaxLogSize;
        S.WriteAll = !cmd_.Flags.LogDisconnects;
        PublishLogFileSettings(std::move(S));
    }

    void WatchSignals() {
        if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
        notifier_ = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
            unsigned char Sig = 0;
            if (read(gSignalPipe[0], &Sig, 1) != 1) return;
            Interrupt(Sig);
        });
        struct sigaction Sa {};
        Sa.sa_handler = OnSignal;
        sigemptyset(&Sa.sa_mask);
        sigaction(SIGINT, &Sa, nullptr);
        sigaction(SIGTERM, &Sa, nullptr);
        sigaction(SIGHUP, &Sa, nullptr);
    }

    // The first signal stops the downloads and ends once the engine is idle; a second one
    // ends at once (the tree is still written).
    void Interrupt(int Sig) {
        if (interrupted_) {
            result_ = kRunSignalBase + Sig;
            QCoreApplication::exit(result_);
            return;
        }
        interrupted_ = true;
        result_ = kRunSignalBase + Sig;
        std::fprintf(stderr, "\ntarnwell: interrupted; stopping (the next run resumes)\n");
        for (TDClass* P : started_) SaveQueueOf(*P);
        manager_->StopAll();
        actions_.Stop();
        interruptedAt_ = std::chrono::steady_clock::now();
    }

    // The queue of a project left by an interrupted run.
    std::string SuspendedQueueFile(const TDClass& Project) const {
        return data_ + "interrupted" + std::to_string(Project.IID) + ".qbq";
    }

    void SaveQueueOf(TDClass& Project) {
        if (!Project.Queue) return;
        if (!SaveProjectQueue(*manager_, SuspendedQueueFile(Project), Project, false))
            std::fprintf(stderr, "tarnwell: the queue of \"%s\" could not be saved\n",
                         Project.Caption.c_str());
    }

    // Queues again what an interrupted run of the project left, once.
    void ResumeSuspended(TDClass& Project) {
        const std::string File = SuspendedQueueFile(Project);
        if (!FileExistsNotDir(File)) return;
        const std::int32_t N = LoadQueue(*manager_, File);
        DeleteFile(File);
        DeleteFile(File + "h");
        if (N > 0) std::fprintf(stderr, "tarnwell: %d queued records of the interrupted run resumed\n", N);
    }

    bool EngineIdle() const {
        const std::int32_t Backlog = manager_->Hooks.BacklogCount ? manager_->Hooks.BacklogCount() : 0;
        const std::int32_t Parsers =
            manager_->Hooks.RunningParsers ? manager_->Hooks.RunningParsers() : 0;
        return manager_->Queues.empty() && Backlog == 0 && Parsers == 0;
    }

    void Tick() {
        if (++ticks_ % (1000 / kTickMs) == 0) PrintProgress();
        // A run whose last record left the parser without the end-of-run check is ended here
        // by the same rule (nothing queued, nothing waiting to be parsed).
        for (TDClass* P : started_)
            if (P->Running.load() && P->QueuedCount.load() == 0 &&
                P->ParsePendingCount.load() == 0)
                FinishProjectWhenIdle(*P);
        const bool Idle = EngineIdle();
        if (interrupted_) {
            // Stopping: wait for the parsers to hand back their files, within bounds.
            if (Idle || std::chrono::steady_clock::now() - interruptedAt_ > std::chrono::seconds(10))
                QCoreApplication::exit(result_);
            return;
        }
        // Without a window there is nothing to stay open for: the run ends when the downloads
        // are done, whether or not "/close" was given. Projects whose runs were seen going and
        // have been ended by the engine need no idle time to confirm it.
        seenRunning_.resize(started_.size(), false);
        actionsRun_.resize(started_.size(), false);
        idleMs_ = Idle ? idleMs_ + kTickMs : 0;
        bool RunsEnded = Idle, ActionsDue = false;
        for (std::size_t I = 0; I < started_.size(); ++I) {
            if (started_[I]->Running.load()) seenRunning_[I] = true;
            const bool Ended = seenRunning_[I] && !started_[I]->Running.load();
            // A finished run's completion actions (its export and site maps), once the engine
            // has nothing left to save.
            if (Ended && idleMs_ >= kHeadlessIdleMs && !actionsRun_[I]) {
                actionsRun_[I] = true;
                actions_.Run(*started_[I]);
            }
            ActionsDue = ActionsDue || (Ended && !actionsRun_[I]);
            RunsEnded = RunsEnded && Ended;
        }
        const bool Busy = actions_.Busy() || ActionsDue;
        if (!Busy && (close_.Tick(Idle, true, kTickMs) || (RunsEnded && close_.Armed()))) {
            result_ = Outcome();
            QCoreApplication::exit(result_);
        }
    }

    int Outcome() {
        int Result = kRunOk;
        for (TDClass* P : started_) {
            bool Failed = false;
            for (TDClass* F : host_.Failed) Failed = Failed || F == P;
            const bool Got = P->S200 + P->S304 > 0;
            if (Failed || !Got) {
                std::fprintf(stderr, "tarnwell: project \"%s\" saved no file\n", P->Caption.c_str());
                Result = kRunFailed;
            }
        }
        return Result;
    }

    void PrintProgress() {
        std::fprintf(stderr, "%s\n", ProgressLine(manager_->UpdateStatusText()).c_str());
    }

    // "files F, queued Q, bytes B, errors E[, Indexing: N] - <status>"; the errors name the
    // last secure connection that failed.
    std::string ProgressLine(const std::string& Status) const {
        std::int64_t Files = 0, Queued = 0, Bytes = 0, Errors = 0;
        for (TDClass* P : started_) {
            Files += P->LFiles.load();
            Queued += P->QueuedCount.load();
            Bytes += P->LSize;
            Errors += P->S400 + P->SErr;
        }
        std::string Line = "files " + std::to_string(Files) + ", queued " +
                           std::to_string(Queued) + ", bytes " + std::to_string(Bytes) +
                           ", errors " + std::to_string(Errors);
        if (!lastSecureFailure_.empty()) Line += " (" + lastSecureFailure_ + ")";
        // Files waiting for the full-text index.
        if (const std::int64_t Indexing = IndexPendingCount(); Indexing > 0)
            Line += ", Indexing: " + std::to_string(Indexing);
        return Line + " - " + Status;
    }

    // A certificate or TLS failure goes to standard error once per host and cause.
    void NoteSecureFailure(THTTPClient& Client) {
        const TlsFailure F = Client.SecureFailure();
        lastSecureFailure_ = "no secure connection to " + Client.Host() + ": " + TlsFailureCause(F);
        if (!secureFailuresShown_.insert(LowerAscii(Client.Host()) + "\n" + TlsFailureCause(F)).second)
            return;
        std::fprintf(stderr, "tarnwell: %s: %s\n", Client.GetURL().c_str(),
                     Client.SecureFailureText().c_str());
    }

    void SaveTree() {
        for (const auto& F : RootFolders()) SaveMaps(*F);
        std::string Error;
        if (!SaveProjectList(data_, loadFailed_, Error))
            std::fprintf(stderr, "tarnwell: the project list was not saved: %s\n", Error.c_str());
    }

    void SaveMaps(TDContainer& Folder) {
        for (const auto& C : Folder.Children) {
            if (auto* P = dynamic_cast<TDClass*>(C.get())) P->SaveUrlMap();
            if (auto* F = dynamic_cast<TDContainer*>(C.get())) SaveMaps(*F);
        }
    }

    // The local web server serves the tree while the run lasts; links that its pages add go
    // to the selected project.
    void StartWebServer() {
        const auto O = CurrentOptions();
        if (!O->HTTPStart || O->HTTPPort == 0) return;
        web::TWebServerHooks H;
        H.SelectedProject = [this] { return dynamic_cast<TDClass*>(host_.Selected); };
        H.AddLink = [this](const std::string& Text, std::shared_ptr<Event> Done) {
            auto* P = dynamic_cast<TDClass*>(host_.Selected);
            if (!P || !AddUrlToQueue(*P, Text, Done, false)) {
                if (Done) Done->Set();
            }
        };
        web::SetServerHooks(std::move(H));
        if (web::StartWebServer(O->HTTPPort))
            std::fprintf(stderr, "tarnwell: local web server at %s\n", web::PagesBaseUrl().c_str());
    }

    void Shutdown() {
        web::StopWebServer();
        if (manager_) manager_->StopAll();
        backlog_.reset();
        SetChannelCountHook({});
        Engine().QueueManager = nullptr;
        manager_.reset();
        bt::ShutdownTorrentClient();
        // Every description record handed to the writer reaches the disk before the end: an
        // update run asks for a saved file by the date in its record.
        WaitForDescriptions();
        // A file still on its way to the disk may look at its project (a file standing where
        // a folder is needed): the projects go only after their files.
        for (TDClass* P : started_) WaitForPendingWrites(P, kDescrWriteWaitMs);
        RootFolders().clear();
        EngineShutDown();
        WaitForDescriptions();  // what the last worker threads handed over meanwhile
        // What the log files still wait for is written before the program ends.
        LogWriter().Flush(kLogFlushMs);
    }

    // Waits for the description writer, however many records it still has, as long as it
    // keeps going (a bounded wait per record); says so on standard error when that takes long.
    static void WaitForDescriptions() {
        const bool Done = FlushDescrWrites(kDescrWriteWaitMs, [](std::size_t Left) {
            std::fprintf(stderr, "tarnwell: writing file descriptions, %zu left\n", Left);
        });
        if (!Done)
            std::fprintf(stderr,
                         "tarnwell: %zu file descriptions were not written (no write ended within "
                         "%u s)\n",
                         PendingDescrWrites(), kDescrWriteWaitMs / 1000);
    }

    int argc_;
    char** argv_;
    HeadlessHost host_;
    TCommandLine cmd_;
    TRunEndHooks runEnd_;
    std::string data_;
    std::unique_ptr<TQueueManager> manager_;
    std::unique_ptr<TParseBacklog> backlog_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::vector<TDClass*> started_;
    // Without a window nothing else (an export, a dialog) can follow the downloads, so a
    // shorter idle time confirms the end than the window's.
    static constexpr int kTickMs = 100;
    static constexpr unsigned kLogFlushMs = 5000;
    static constexpr unsigned kDescrWriteWaitMs = 20000;
    static constexpr int kHeadlessIdleMs = 1000;
    TCloseWhenDone close_{kHeadlessIdleMs};
    std::vector<bool> seenRunning_;  // per started project: its run was seen going
    std::vector<bool> actionsRun_;   // per started project: its completion actions ran
    int idleMs_ = 0;                 // how long the engine has had nothing to do
    TAutoActions actions_{[](const std::string& Text) {
        std::fprintf(stderr, "tarnwell: %s\n", Text.c_str());
    }};
    std::set<std::string> secureFailuresShown_;  // host and cause of each failure shown
    std::string lastSecureFailure_;
    int ticks_ = 0;
    bool loadFailed_ = false;
    bool interrupted_ = false;
    std::chrono::steady_clock::time_point interruptedAt_{};
    int result_ = kRunOk;
};

}  // namespace

bool IsCommandLineRunArgument(std::string_view First) {
    if (First.empty()) return false;
    if (First[0] == '/') return true;
    const std::string Lower = LowerAscii(First);
    for (std::string_view Ext : {".qbq", ".szq", ".zqtpl", ".zqt", ".bzq"})
        if (Lower.size() >= Ext.size() &&
            Lower.compare(Lower.size() - Ext.size(), Ext.size(), Ext) == 0)
            return true;
    // A project selection: "<folder>/<project>" or a child number.
    if (Lower.find('/') != std::string::npos) return true;
    return Lower.find_first_not_of("0123456789") == std::string::npos;
}

int RunCommandLine(int argc, char** argv, std::string_view Version) {
    (void)Version;
    QCoreApplication App(argc, argv);
    Runner R(argc, argv);
    return R.Run();
}

}  // namespace tw
