#include "ui/main/headless_run.h"

#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/command_line.h"
#include "engine/skipped_links.h"
#include "engine/completion.h"
#include "engine/failure_reason.h"
#include "engine/get_rec.h"
#include "engine/queue_manager.h"
#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/program_options.h"
#include "foundation/strsearch.h"
#include "net/http_client.h"
#include "parse/page_text_budget.h"
#include "platform/memory_trim.h"
#include "platform/registry.h"
#include "platform/thread.h"
#include "server/index_hooks.h"
#include "store/download_store.h"
#include "store/project.h"
#include "store/qb_class_names.h"
#include "tools/auto_actions.h"
#include "tools/headless_tools.h"
#include "ui/shell/instance.h"
#include "ui/shell/program_shell.h"

namespace tw {

namespace {

int gSignalPipe[2] = {-1, -1};

void OnSignal(int Sig) {
    const unsigned char B = static_cast<unsigned char>(Sig);
    const int Saved = errno;
    (void)!write(gSignalPipe[1], &B, 1);
    errno = Saved;
}

// What a save of the project list said, on standard error.
void ReportListSave(bool Saved, const std::string& Error) {
    if (!Saved)
        std::fprintf(stderr, "tarnwell: the project list was not saved: %s\n", Error.c_str());
    else if (!Error.empty())
        std::fprintf(stderr, "tarnwell: %s", Error.c_str());
}

// The list's and the settings' writes put in place on workers: at the start, the project list
// (its flushes and backup copies, made once the run's projects are in the list) and what the
// start wrote to the settings store (moved from its log into its file, flushed, rather than when
// the store closes at the end) do not hold up the first request; at the end, the list is put in
// place while the engine shuts down. The list and the settings go on workers of their own, so
// that neither's flushes wait for the other's.
class TListSaver : public Thread {
public:
    TListSaver(std::string DataFolder, bool ListWritten)
        : folder_(std::move(DataFolder)), listWritten_(ListWritten) {}
    ~TListSaver() override { WaitFor(); }

    // Waits until the list is in place; the settings' move may still be under way.
    void WaitForList() { listInPlace_.WaitFor(); }

protected:
    void Execute() override {
        // Set however the list's save ends: a later save waits for it.
        struct TSetWhenDone {
            Event& Done;
            ~TSetWhenDone() { Done.Set(); }
        } InPlace{listInPlace_};
        if (!listWritten_) return;
        std::string Error;
        const bool Saved = PutProjectListInPlace(folder_, Error);
        ReportListSave(Saved, Error);
    }

private:
    const std::string folder_;
    const bool listWritten_;
    Event listInPlace_{true};
};

class TSettingsMover : public Thread {
public:
    ~TSettingsMover() override { WaitFor(); }

protected:
    // Not moved now (the store busy): the store's close at the end moves it.
    void Execute() override { (void)RegistryDatabase::Default()->WriteLogIntoFile(); }
};

// Standard error in place of the window.
class HeadlessView : public TShellView {
public:
    void Report(const std::string& Text) override {
        std::fprintf(stderr, "tarnwell: %s\n", Text.c_str());
    }
};

class Runner {
public:
    Runner(int Argc, char** Argv) : argc_(Argc), argv_(Argv), shell_(view_) {}

    int Run() {
        shell_.LoadOptions();
        shell_.ReadSettings();
        // Most runs index nothing: the index is made or opened when a file is queued for it.
        shell_.OpenIndexAtStart = false;
        shell_.StartEngine();
        shell_.OnDownloadStarting = [this] { close_.Arm(); };
        shell_.CompletionActions = [this](TDClass& Project) { actions_.Run(Project); };
        shell_.OnLogLine = [this](THTTPClient* Client, int Code) {
            if (Client && Code == LOG_END && Client->SecureFailure() != TlsFailure::None)
                NoteSecureFailure(*Client);
        };
        shell_.Manager()->OnRecordFailed = [this](TGetRec& Rec, const TFailure& Why) {
            NoteFailure(Rec, Why);
        };
        shell_.Manager()->OnStoreFailed = [this](const std::string& Target, const TFailure& Why) {
            NoteStoreFailure(Target, Why);
        };
        shell_.MayStart = [this](TDClass& Project) { return DownloadFolderUsable(Project); };
        shell_.LoadTree();
        // One program per data folder: a second run would write the same list and queues.
        if (std::string Busy; !shell_.LockDataFolder(Busy)) {
            std::fprintf(stderr, "tarnwell: %s\n", Busy.c_str());
            shell_.ShutDownEngine();
            return kRunFailed;
        }

        WatchSignals();
        ListenForQuit();
        // The start's work is done: what it alone used of the program's and the libraries'
        // read-only pages need not stay resident through the run.
        (void)ReleaseReadOnlyFilePages();
        for (int I = 1; I < argc_ && !folderRefused_; ++I) shell_.HandleArg(argv_[I]);
        if (folderRefused_) {
            // Nothing is downloaded and nothing of this start is kept.
            shell_.StopAll();
            shell_.ShutDownEngine();
            return kRunFailed;
        }
        SaveTreeOnWorker();
        shell_.StartWebServer();

        started_ = shell_.CommandLine().StartedProjects();
        // "/export=", "/findcontents=", "/backup=": that work alone.
        if (started_.empty() && (actions_.Busy() || PendingToolRuns() > 0)) {
            QTimer Wait;
            QObject::connect(&Wait, &QTimer::timeout, [this] {
                if (!actions_.Busy() && PendingToolRuns() == 0) QCoreApplication::exit(kRunOk);
            });
            Wait.start(kTickMs);
            QCoreApplication::exec();
        }
        if (started_.empty()) {
            WaitForListSaver();
            shell_.ShutDownEngine();
            if (shell_.CommandLine().Flags.CloseWhenDone) {
                std::fprintf(stderr, "tarnwell: nothing to download (run=true starts a new "
                                     "project and <folder>/all a folder's projects; a project "
                                     "named alone is only selected, for /loadandexport= or "
                                     "/export=)\n");
                return kRunNotStarted;
            }
            return kRunOk;
        }
        // A started run is going from its start on: a short one may be over before the first
        // tick sees it, and its completion actions (the export of "/loadandexport=") are due
        // all the same.
        for (TDClass* P : started_) seenRunning_.push_back(P->Running.load());
        close_.Arm();
        runStart_ = std::chrono::steady_clock::now();
        QTimer Timer;
        QObject::connect(&Timer, &QTimer::timeout, [this] { Tick(); });
        Timer.start(kTickMs);
        // The end of a run is seen when it comes, not at the next tick; while the store still
        // writes a finished project's files the check comes again shortly.
        soon_.setSingleShot(true);
        QObject::connect(&soon_, &QTimer::timeout, [this] { Tick(false); });
        // The start's pages go as soon as its saves have ended (a few milliseconds in, mostly),
        // not at the first tick: by the first tick a short crawl has made most of its heaps
        // and would hold those and the start's pages together. Looked at often only until the
        // first tick, which looks from then on.
        QObject::connect(&startCheck_, &QTimer::timeout, [this] {
            ReleasePagesOnceTheStartIsDone();
            if (startPagesReleased_ || ticks_ > 0) startCheck_.stop();
        });
        startCheck_.start(kStartCheckMs);
        // A run's end brings in code the downloads never ran (its files closed, its map saved),
        // a megabyte or so within a few milliseconds: the downloads' pages are let go of first,
        // so that the two are not resident together. On the main thread, not on a worker: one
        // woken late under load would let the end's pages in beside the downloads' first.
        const auto RunEndingBefore = DispatchHooks().RunEnding;
        DispatchHooks().RunEnding = [RunEndingBefore](TDClass& P) {
            if (RunEndingBefore) RunEndingBefore(P);
            (void)ReleaseReadOnlyFilePages();
        };
        const auto RunFinishedBefore = DispatchHooks().RunFinished;
        DispatchHooks().RunFinished = [this, RunFinishedBefore](TDClass& P) {
            if (RunFinishedBefore) RunFinishedBefore(P);
            soon_.start(0);
        };
        QCoreApplication::exec();
        // The downloads are over: the crawl's code pages, the free memory its threads' heaps
        // hold and the large page and body buffers kept for reuse go before the saves and the
        // shutdown bring in their own.
        (void)ReleaseReadOnlyFilePages();
        ReleaseKeptTextBuffers();
        ReleaseKeptBodyBuffers();
        ReturnFreeMemoryToSystem();
        DispatchHooks().RunFinished = RunFinishedBefore;
        DispatchHooks().RunEnding = RunEndingBefore;
        soon_.stop();
        startCheck_.stop();
        Timer.stop();
        // The summary is taken while the projects are there and printed last of all.
        const std::string Closing = ClosingSummary();
        const std::string Summary = ProgressLine(interrupted_ ? "interrupted" : "done");
        // The list is written here and put in place on a worker while the engine shuts down;
        // the run ends when both are done.
        SaveTreeOnWorker();
        shell_.ShutDownEngine();
        WaitForListSaver();
        std::fprintf(stderr, "%s%s\n", Closing.c_str(), Summary.c_str());
        std::fflush(stderr);
        return result_;
    }

private:
    // A run starts only when its download folder can take files; the first one that cannot
    // ends the start before any request.
    bool DownloadFolderUsable(TDClass& Project) {
        const std::string Folder =
            ToSystemPath(Project.DownloadDir.empty() ? Project.GetDownloadDir() : Project.DownloadDir);
        if (Folder.empty()) return true;
        const std::string Problem = CheckDownloadFolder(Folder);
        if (Problem.empty()) return true;
        std::fprintf(stderr, "tarnwell: project \"%s\": %s; nothing was started\n",
                     Project.Caption.c_str(), Problem.c_str());
        folderRefused_ = true;
        return false;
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

    // An install or uninstall asks the run to end before it replaces the program's files, over
    // a socket of this run's own (a second start never hands arguments to it): the same stop as
    // a signal's, so the queues are saved and the next run resumes. The socket goes when the run
    // has saved everything and ends, which is what the installer waits for.
    void ListenForQuit() {
        quit_.OnArgument = [this](const std::string& Argument) {
            if (LowerAscii(Argument) != "/exit") {
                std::fprintf(stderr, "tarnwell: a run without a window takes only /exit over its socket\n");
                return;
            }
            std::fprintf(stderr, "\ntarnwell: asked to quit by an install or uninstall\n");
            Interrupt(SIGTERM);
        };
        quit_.OnRefused = [](const std::string& Why) { std::fprintf(stderr, "tarnwell: %s\n", Why.c_str()); };
        std::string Error;
        const std::string Folder = InstanceSocketFolder(Error);
        if (Folder.empty() || !quit_.Listen(HeadlessSocketPath(Folder, long(getpid())), Error))
            std::fprintf(stderr, "tarnwell: %s; an install cannot ask this run to quit\n", Error.c_str());
    }

    // The first signal holds the downloads and the parsers, lets the running parsers queue
    // their links (within kParserDrain), saves the queues and stops, and ends once the engine
    // is idle; a second one saves at once if that is not done yet and ends (the tree is still
    // written).
    void Interrupt(int Sig) {
        result_ = kRunSignalBase + Sig;
        if (interrupted_) {
            SaveAndStop();
            QCoreApplication::exit(result_);
            return;
        }
        interrupted_ = true;
        std::fprintf(stderr, "\ntarnwell: interrupted; stopping (the next run resumes)\n");
        shell_.HoldParsers();
        actions_.Stop();
        interruptedAt_ = std::chrono::steady_clock::now();
    }

    void SaveAndStop() {
        if (stopped_) return;
        stopped_ = true;
        shell_.SaveRunningQueues();
        shell_.StopAll();
        stoppedAt_ = std::chrono::steady_clock::now();
    }

    // Timed: the regular tick (which also paces the progress lines), not an extra one.
    void Tick(bool Timed = true) {
        if (Timed) ReleasePagesOnceTheStartIsDone();
        if (Timed && ++ticks_ % (1000 / kTickMs) == 0) PrintProgress();
        // A run whose last record left the parser without the end-of-run check is ended here
        // by the same rule (nothing queued, nothing waiting to be parsed).
        for (TDClass* P : started_)
            if (P->Running.load() && P->QueuedCount.load() == 0 &&
                P->ParsePendingCount.load() == 0)
                FinishProjectWhenIdle(*P);
        const bool Idle = shell_.EngineIdle();
        if (interrupted_) {
            const auto Now = std::chrono::steady_clock::now();
            // The parsers running at the signal queue their links before the queues are saved.
            if (!stopped_) {
                if (shell_.RunningParsers() > 0 && Now - interruptedAt_ < kParserDrain) return;
                SaveAndStop();
                return;
            }
            // Stopping: wait for the engine to let go of its files, within bounds.
            if (Idle || Now - stoppedAt_ > std::chrono::seconds(10)) QCoreApplication::exit(result_);
            return;
        }
        // Without a window there is nothing to stay open for: the run ends when the downloads
        // are done, whether or not "/close" was given. Projects whose runs were seen going and
        // have been ended by the engine need no idle time to confirm it.
        seenRunning_.resize(started_.size(), false);
        actionsRun_.resize(started_.size(), false);
        bool RunsEnded = Idle, ActionsDue = false;
        for (std::size_t I = 0; I < started_.size(); ++I) {
            if (started_[I]->Running.load()) seenRunning_[I] = true;
            const bool Ended = seenRunning_[I] && !started_[I]->Running.load();
            // A finished run's completion actions (its export and site maps), once the engine
            // has nothing left to parse or queue and the store has written all of the
            // project's files; the reports of those writes (URL map lines, counts) are run
            // first.
            if (Ended && Idle && !actionsRun_[I]) {
                if (PendingStoreWrites(started_[I]) == 0) {
                    CheckSynchronize();
                    actionsRun_[I] = true;
                    actions_.Run(*started_[I]);
                } else if (!soon_.isActive()) {
                    soon_.start(kStoreWaitMs);
                }
            }
            ActionsDue = ActionsDue || (Ended && !actionsRun_[I]);
            RunsEnded = RunsEnded && Ended;
        }
        const bool Busy = actions_.Busy() || ActionsDue || PendingToolRuns() > 0;
        if (!Busy && (close_.Tick(Idle, true, kTickMs) || (RunsEnded && close_.Armed()))) {
            // A store writer posts a failed write's report before it counts the write as done,
            // so the report may still wait in the event queue when the count reaches zero and
            // this tick comes first. The waiting reports are handled before the outcome is read:
            // a file that could not be written is never counted as saved.
            QCoreApplication::sendPostedEvents();
            CheckSynchronize();
            result_ = Outcome();
            QCoreApplication::exit(result_);
        }
    }

    // The worst of the run: a full disk, a project that saved nothing, files that failed.
    int Outcome() {
        int Result = kRunOk;
        bool SomeFailed = StoreFailures(nullptr) > 0;
        for (TDClass* P : started_) {
            bool Failed = false;
            for (TDClass* F : shell_.FailedProjects()) Failed = Failed || F == P;
            const bool Got = P->S200 + P->S304 - StoreFailures(P) > 0;
            if (Failed || !Got) {
                std::fprintf(stderr, "tarnwell: project \"%s\" saved no file\n", P->Caption.c_str());
                Result = kRunFailed;
            }
            SomeFailed = SomeFailed || FailedFiles(*P) > 0;
        }
        if (diskFull_) return kRunDiskFull;
        if (Result == kRunOk && SomeFailed) return kRunSomeFailed;
        return Result;
    }

    // Files of the project that ended as failed: error statuses, failed transfers and files
    // that could not be written.
    std::int64_t FailedFiles(const TDClass& Project) const {
        return std::int64_t(Project.S400) + Project.SErr + StoreFailures(&Project);
    }

    void PrintProgress() {
        std::fprintf(stderr, "%s%s\n", ProgressLine(shell_.Manager()->UpdateStatusText()).c_str(),
                     PauseNote().c_str());
    }

    // While records wait and the options put a pause between requests, that pause is what
    // paces the run: the progress line says so and names the switch that changes it.
    std::string PauseNote() const {
        const auto O = CurrentOptions();
        if (O->NPause <= 0) return {};
        std::int64_t Queued = 0;
        for (TDClass* P : started_) Queued += P->QueuedCount.load();
        if (Queued == 0) return {};
        char Text[160];
        std::snprintf(Text, sizeof Text,
                      "; the pause of up to %.1f s between requests limits the speed "
                      "(/downloadsdelay=0 for none)",
                      O->NPause / 1000.0);
        return Text;
    }

    // "files F, queued Q, bytes B, errors E[, Indexing: N] - <status>"; the errors name the
    // last secure connection that failed.
    std::string ProgressLine(const std::string& Status) const {
        std::int64_t Files = 0, Queued = 0, Bytes = 0, Errors = 0;
        for (TDClass* P : started_) {
            Files += P->LFiles.load();
            Queued += P->QueuedCount.load();
            Bytes += P->LSize;
            Errors += FailedFiles(*P);
        }
        Errors += StoreFailures(nullptr);
        std::string Line = "files " + std::to_string(Files) + ", queued " +
                           std::to_string(Queued) + ", bytes " + std::to_string(Bytes) +
                           ", errors " + std::to_string(Errors);
        if (!lastFailure_.empty()) Line += " (" + lastFailure_ + ")";
        // Files waiting for the full-text index.
        if (const std::int64_t Indexing = IndexPendingCount(); Indexing > 0)
            Line += ", Indexing: " + std::to_string(Indexing);
        return Line + " - " + Status;
    }

    // A record that ended as failed: its address and the reason on standard error (a secure
    // connection's failure is said once per host, by NoteSecureFailure), counted for the
    // summary.
    void NoteFailure(TGetRec& Rec, const TFailure& Why) {
        const std::string Reason = FailureText(Why);
        ++failures_[Rec.Project].ByReason[Reason];
        diskFull_ = diskFull_ || Why.Reason == TFailureReason::DiskFull;
        if (Why.Reason == TFailureReason::Tls) return;
        lastFailure_ = Reason + ": " + Rec.URL;
        std::fprintf(stderr, "tarnwell: %s: %s\n", Rec.URL.c_str(), Reason.c_str());
    }

    // A file that could not be written: the path and the reason, counted once per file for the
    // project whose download folder holds it.
    void NoteStoreFailure(const std::string& Target, const TFailure& Failure) {
        const std::string Path = ToSystemPath(Target);
        TFailure Why = Failure;
        // A full disk says how much space there is now.
        if (Why.Reason == TFailureReason::DiskFull && Why.FreeBytes < 0)
            Why.FreeBytes = DiskFreeForPath(Target);
        const std::string Shown = FailureText(Why);
        // The summary counts by reason alone.
        const std::string Reason = FailureText(TFailure{Why.Reason, Why.Error});
        diskFull_ = diskFull_ || Why.Reason == TFailureReason::DiskFull;
        lastFailure_ = Shown + ": " + Path;
        std::fprintf(stderr, "tarnwell: cannot write %s: %s\n", Path.c_str(), Shown.c_str());
        // A page's own copy (".primary") stands for the page.
        std::string File = Path;
        if (EndsWith(File, ".primary")) File.resize(File.size() - 8);
        const TDClass* Owner = nullptr;
        for (TDClass* P : started_) {
            std::string Folder = ToSystemPath(P->DownloadDir.empty() ? P->GetDownloadDir() : P->DownloadDir);
            if (!Folder.empty() && Folder.back() != '/') Folder += '/';
            if (!Folder.empty() && File.compare(0, Folder.size(), Folder) == 0) Owner = P;
        }
        TFailures& F = failures_[Owner];
        if (F.Unwritten.insert(File).second) ++F.ByReason[Reason];
    }

    std::int64_t StoreFailures(const TDClass* Project) const {
        const auto It = failures_.find(Project);
        return It == failures_.end() ? 0 : std::int64_t(It->second.Unwritten.size());
    }

    // "N failed (A reason, B reason, C other)": the most frequent reasons first, at most
    // kReasonsShown of them; the server's error statuses are one reason, failures counted
    // without one are "other".
    std::string FailedText(const TDClass& Project) const {
        const std::int64_t Failed = FailedFiles(Project);
        std::vector<std::pair<std::int64_t, std::string>> Reasons;
        std::int64_t Known = Project.S400;
        if (Project.S400 > 0) Reasons.emplace_back(Project.S400, "error status from the server");
        if (const auto It = failures_.find(&Project); It != failures_.end())
            for (const auto& [Reason, N] : It->second.ByReason) {
                Reasons.emplace_back(N, Reason);
                Known += N;
            }
        std::string Text = std::to_string(Failed) + " failed";
        if (Reasons.empty()) return Text;
        std::stable_sort(Reasons.begin(), Reasons.end(),
                         [](const auto& A, const auto& B) { return A.first > B.first; });
        std::int64_t Rest = std::max<std::int64_t>(0, Failed - Known);
        for (std::size_t I = kReasonsShown; I < Reasons.size(); ++I) Rest += Reasons[I].first;
        Reasons.resize(std::min(Reasons.size(), kReasonsShown));
        Text += " (";
        for (std::size_t I = 0; I < Reasons.size(); ++I)
            Text += (I ? ", " : "") + std::to_string(Reasons[I].first) + " " + Reasons[I].second;
        if (Rest > 0) Text += ", " + std::to_string(Rest) + " other";
        return Text + ")";
    }

    // What the run did, for a person: per started project the files saved, failed (by reason)
    // and the bytes, the time taken, where the copy is and the file to open first.
    std::string ClosingSummary() {
        const double Seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - runStart_).count();
        std::string Text;
        for (TDClass* P : started_) {
            // Loaded files count the pages the server did not find, and those that could not
            // be written.
            const std::int64_t Saved = std::max<std::int64_t>(
                0, std::int64_t(P->LFiles.load()) - P->FailedCount.load() - StoreFailures(P));
            char Line[96];
            std::snprintf(Line, sizeof Line, ", %lld bytes, %.1f s",
                          static_cast<long long>(P->LSize), Seconds);
            Text += "tarnwell: \"" + P->Caption + "\": " + std::to_string(Saved) + " file" +
                    (Saved == 1 ? "" : "s") + " saved, " + FailedText(*P) + ", " +
                    std::to_string(SkippedLinkCount(*P)) + " skipped by rules" + Line + "\n";
            std::string Folder = P->GetDownloadDir();
            if (Folder.empty()) continue;
            if (Folder.back() != '\\') Folder += '\\';
            Text += "tarnwell: the copy is in " + ToSystemPath(Folder) + "\n";
            std::string First = P->GetStartPagePath(false);
            std::replace(First.begin(), First.end(), '/', '\\');
            while (!First.empty() && First.front() == '\\') First.erase(0, 1);
            First = Folder + First;
            if (FileExistsNotDir(First)) Text += "tarnwell: open " + ToSystemPath(First) + "\n";
        }
        return Text;
    }

    // A certificate or TLS failure goes to standard error once per host and cause.
    void NoteSecureFailure(THTTPClient& Client) {
        const TlsFailure F = Client.SecureFailure();
        lastFailure_ = "no secure connection to " + Client.Host() + ": " + TlsFailureCause(F);
        if (!secureFailuresShown_.insert(LowerAscii(Client.Host()) + "\n" + TlsFailureCause(F)).second)
            return;
        std::fprintf(stderr, "tarnwell: %s: %s\n", Client.GetURL().c_str(),
                     Client.SecureFailureText().c_str());
    }

    // The tree is written now; the list is put in place on a worker (a failure to start one
    // puts it in place here). An earlier save has put its list in place first (the two share the
    // temporary file); its move of the settings into their file may go on meanwhile.
    void SaveTreeOnWorker() {
        if (listSaver_) {
            listSaver_->WaitForList();
            earlierSaver_ = std::move(listSaver_);
        }
        bool ListWritten = false;
        std::string Error;
        const bool Written = shell_.WriteDataFiles(ListWritten, Error);
        if (!Written || !ListWritten) ReportListSave(Written, Error);
        const bool PutInPlace = Written && ListWritten;
        // A mover that cannot start leaves the settings to the store's close at the end.
        settingsMovers_.push_back(std::make_unique<TSettingsMover>());
        if (!settingsMovers_.back()->Start()) settingsMovers_.pop_back();
        listSaver_ = std::make_unique<TListSaver>(shell_.DataFolder(), PutInPlace);
        if (listSaver_->Start()) return;
        listSaver_.reset();
        if (!PutInPlace) return;
        const bool Saved = PutProjectListInPlace(shell_.DataFolder(), Error);
        ReportListSave(Saved, Error);
    }

    // Once the start's saves on workers have ended, the read-only pages that the start touched
    // are let go of once more: what comes back after is what the run uses.
    void ReleasePagesOnceTheStartIsDone() {
        if (startPagesReleased_) return;
        if (listSaver_ && !listSaver_->Finished()) return;
        for (const auto& M : settingsMovers_)
            if (!M->Finished()) return;
        startPagesReleased_ = true;
        // On a worker: the main thread is serving the run's connections by now.
        (void)ReleaseReadOnlyFilePagesOnWorker();
    }

    // The saves on workers have ended.
    void WaitForListSaver() {
        listSaver_.reset();
        earlierSaver_.reset();
        settingsMovers_.clear();
    }

    int argc_;
    char** argv_;
    HeadlessView view_;
    TProgramShell shell_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::vector<TDClass*> started_;
    // Without a window nothing else (an export, a dialog) can follow the downloads, so a
    // shorter idle time confirms the end than the window's.
    static constexpr int kTickMs = 100;
    // How often the start's end is looked for before the first tick.
    static constexpr int kStartCheckMs = 2;
    static constexpr int kHeadlessIdleMs = 1000;
    // How often a finished run looks again for its files still being written.
    static constexpr int kStoreWaitMs = 5;
    // Reasons the summary names for a project's failures; the rest are "other".
    static constexpr std::size_t kReasonsShown = 3;
    TCloseWhenDone close_{kHeadlessIdleMs};
    std::vector<bool> seenRunning_;  // per started project: its run was seen going
    std::vector<bool> actionsRun_;   // per started project: its completion actions ran
    TAutoActions actions_{[](const std::string& Text) {
        std::fprintf(stderr, "tarnwell: %s\n", Text.c_str());
    }};
    std::set<std::string> secureFailuresShown_;  // host and cause of each failure shown
    std::string lastFailure_;                    // the last failure, for the progress line
    // Per started project (null: a file of no started project): failed records and files that
    // could not be written, counted by reason; the targets that could not be written.
    struct TFailures {
        std::map<std::string, std::int64_t> ByReason;
        std::set<std::string> Unwritten;
    };
    std::map<const TDClass*, TFailures> failures_;
    bool diskFull_ = false;       // a file was lost to a full disk
    bool folderRefused_ = false;  // a download folder could not take files: nothing starts
    int ticks_ = 0;
    QTimer soon_;                    // an extra tick: a run just ended
    QTimer startCheck_;              // until the first tick: the start's saves have ended
    std::chrono::steady_clock::time_point runStart_ = std::chrono::steady_clock::now();
    bool interrupted_ = false;
    bool stopped_ = false;  // after a signal: the queues are saved and the downloads stopped
    std::chrono::steady_clock::time_point interruptedAt_{};
    std::chrono::steady_clock::time_point stoppedAt_{};
    // How long a stop waits for the parsers running at the signal.
    static constexpr std::chrono::seconds kParserDrain{5};
    int result_ = kRunOk;
    bool startPagesReleased_ = false;
    std::unique_ptr<TListSaver> listSaver_;    // the latest save of the list, while it runs
    std::unique_ptr<TListSaver> earlierSaver_;  // the one before: its list is in place
    std::vector<std::unique_ptr<TSettingsMover>> settingsMovers_;  // one per save of the list
    TInstanceServer quit_;  // declared last: it goes first, once everything is saved
};

}  // namespace

bool IsCommandLineRunArgument(std::string_view First) {
    if (First.empty()) return false;
    if (First == "--") return true;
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
    // What loading the program and its libraries touched (the loader's tables, the libraries'
    // start-up code) is not needed by the run.
    (void)ReleaseReadOnlyFilePages();
    QCoreApplication App(argc, argv);
    Runner R(argc, argv);
    return R.Run();
}

}  // namespace tw
