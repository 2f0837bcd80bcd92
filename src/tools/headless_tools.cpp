/*
 * Runs a content search, a backup or a restore with no window and reports its end as a line of
 * text. Backup and restore each use a self-owning heap object that starts a worker, takes its
 * events through a receiver and deletes itself once the Finished event has been handled. The
 * search passes a callback instead. All three share one plain counter, raised before the start and
 * lowered at the end or when the start fails, so a caller can wait for it to reach zero.
 */
#include "tools/headless_tools.h"

#include <memory>
#include <utility>

#include "tools/backup_archive.h"
#include "tools/content_search.h"
#include "store/qb_class.h"
#include "tools/restore_archive.h"
#include "tools/tool_common.h"

namespace tw {

namespace {

std::int32_t gPending = 0;

// One backup without a window: its receiver lives until the archive is complete.
class THeadlessBackup {
public:
    explicit THeadlessBackup(std::string Archive, std::function<void(const std::string&)> Report)
        : archive_(std::move(Archive)),
          report_(std::move(Report)),
          receiver_([this](TBackupEvent& E) { OnEvent(E); }) {}

    bool Start(TBackupJob Job) {
        auto* B = new TBackuper(std::move(Job), receiver_.Handle());
        // Once started, the worker frees itself, so B must not be touched after a successful
        // Start. One that did not start is deleted here by hand.
        B->SetFreeOnTerminate(true);
        if (B->Start()) return true;
        delete B;
        return false;
    }

private:
    void OnEvent(TBackupEvent& E) {
        if (E.Signal == TBackupSignal::Warning && report_) report_("backup: " + E.Text);
        if (E.Signal != TBackupSignal::Finished) return;
        if (report_)
            report_(E.Ok ? "backup written: " + archive_
                         : "backup failed: " + archive_ + (E.Text.empty() ? "" : ": " + E.Text));
        // The receiver goes after this handler has returned.
        Thread::Queue([this] {
            --gPending;
            delete this;
        });
    }

    std::string archive_;
    std::function<void(const std::string&)> report_;
    // Declared last and so destroyed first, before the members its handler uses.
    TToolReceiver<TBackupEvent> receiver_;
};

// One restore without a window: the host and the receiver live until the worker has finished.
class THeadlessRestore {
public:
    THeadlessRestore(std::string Archive, std::unique_ptr<TRestoreHost> Host,
                     std::function<void(const std::string&)> Report)
        : archive_(std::move(Archive)),
          host_(std::move(Host)),
          report_(std::move(Report)),
          receiver_([this](TRestoreEvent& E) { OnEvent(E); }) {}

    bool Start(TRestorePlan Plan) {
        // The worker gets the host by reference, so host_ must not be null and must stay alive
        // until Finished.
        auto* R = new TRestorer(std::move(Plan), *host_, receiver_.Handle());
        R->SetFreeOnTerminate(true);
        if (R->Start()) return true;
        delete R;
        return false;
    }

private:
    void OnEvent(TRestoreEvent& E) {
        if (E.Signal != TRestoreSignal::Finished) return;
        // With 12 files restored, 2 failed and a stop, the line ends "12 file(s) restored from X,
        // 2 file(s) could not be written (stopped)", X being the archive.
        if (report_)
            report_("restore: " + std::to_string(E.Files) + " file(s) restored from " + archive_ +
                    (E.Failed > 0 ? ", " + std::to_string(E.Failed) + " file(s) could not be written" : "") +
                    (E.Stopped ? " (stopped)" : ""));
        Thread::Queue([this] {
            --gPending;
            delete this;
        });
    }

    std::string archive_;
    std::unique_ptr<TRestoreHost> host_;
    std::function<void(const std::string&)> report_;
    TToolReceiver<TRestoreEvent> receiver_;
};

}  // namespace

std::int32_t PendingToolRuns() { return gPending; }

bool RunContentSearchCommand(std::string_view Value, std::function<void(const std::string&)> Report) {
    // An owned copy, because the callback may run after the text behind Value is gone.
    const std::string Shown(Value);
    ++gPending;
    const bool Started = StartContentSearchFromCommand(
        Value, [Report = std::move(Report), Shown](const std::vector<TFoundFile>& Rows, bool Saved,
                                                   const std::string& Error) {
            --gPending;
            if (!Report) return;
            if (Saved)
                Report("findcontents: " + std::to_string(Rows.size()) + " file(s) found for " + Shown);
            else
                Report("findcontents: the report could not be written: " + Error);
        });
    if (!Started) --gPending;
    return Started;
}

bool RunBackupCommand(const std::vector<TQBClass*>& Selection, const std::string& Archive,
                      std::function<void(const std::string&)> Report) {
    if (Selection.empty() || Archive.empty()) return false;
    auto* B = new THeadlessBackup(Archive, std::move(Report));
    // Counted before the start, so an early end cannot lower the count first.
    ++gPending;
    if (B->Start(BackupJobOf(Selection, nullptr, Archive))) return true;
    --gPending;
    delete B;
    return false;
}

bool RunRestoreCommand(const std::string& Archive, TQBClass* Selected,
                       std::unique_ptr<TRestoreHost> Host,
                       std::function<void(const std::string&)> Report) {
    TRestorePlan Plan;
    Plan.Set = ReadBackupArchives({Archive});
    if (Plan.Set.Objects.empty()) {
        // An empty reason means the archive gave no error but held no objects, and the fixed text
        // is used.
        const char* Why = RestoreReadError(Plan.Set);
        if (Report) Report("restore: nothing restored from " + Archive + ": " +
                           (*Why ? Why : "the file holds no projects"));
        return false;
    }
    Plan.TargetFolder = DefaultRestoreFolder(Selected);
    Plan.Rows = RestoreDirectoryRows(Plan.Set, true);
    auto* R = new THeadlessRestore(Archive, std::move(Host), std::move(Report));
    ++gPending;
    if (R->Start(std::move(Plan))) return true;
    --gPending;
    // Also destroys the host, which R owns by now.
    delete R;
    return false;
}

}  // namespace tw
