#include "tools/exporter_copies.h"

#include <cerrno>
#include <memory>
#include <system_error>

#include "foundation/file_util.h"
#include "foundation/strsearch.h"
#include "platform/file_copy.h"

namespace tw {

namespace {
// Copies queued at most: enough to reach a few folders ahead of the walk (sites keep hundreds
// of files in a folder), so that every worker has a folder of its own.
constexpr std::size_t kMaxQueued = 2048;
}  // namespace

TExportCopies::TExportCopies(std::string Root, const std::atomic<bool>& Stop, int Workers)
    : root_(std::move(Root)), stop_(Stop), maxWorkers_(Workers > 0 ? Workers : 1) {}

TExportCopies::~TExportCopies() {
    {
        std::lock_guard L(lock_);
        for (auto& [Folder, F] : folders_) {
            for (const Job& J : F.Jobs) busyTargets_.erase(J.Key);
            F.Jobs.clear();
        }
        ready_.clear();
        queued_ = 0;
    }
    EndWorkers();
}

std::string TExportCopies::Key(const std::string& Target) { return LowerAscii(Target); }

std::string TExportCopies::FolderKey(const std::string& Key) {
    const std::size_t Sep = Key.find_last_of('\\');
    return Sep == std::string::npos ? std::string() : Key.substr(0, Sep);
}

void TExportCopies::Add(std::string Source, std::string Target) {
    std::string K = Key(Target);
    std::unique_lock L(lock_);
    changed_.wait(L, [&] { return queued_ < kMaxQueued && busyTargets_.count(K) == 0; });
    MoreWorkersIfNeeded();
    busyTargets_.insert(K);
    if (workers_.empty()) {
        // No thread could be had: the copy is made here.
        L.unlock();
        const Job J{std::move(Source), std::move(Target), K};
        const CopyOutcome Outcome = stop_.load() ? CopyOutcome::Done : CopyOne(J);
        L.lock();
        EndCopy(K, Outcome);
        return;
    }
    std::string Folder = FolderKey(K);
    FolderJobs& F = folders_[Folder];
    if (F.Jobs.empty() && !F.Busy) ready_.push_back(std::move(Folder));
    F.Jobs.push_back(Job{std::move(Source), std::move(Target), std::move(K)});
    ++queued_;
    changed_.notify_all();
}

void TExportCopies::WaitFor(const std::string& Target) {
    const std::string K = Key(Target);
    std::unique_lock L(lock_);
    changed_.wait(L, [&] { return busyTargets_.count(K) == 0; });
}

void TExportCopies::Drain() {
    std::unique_lock L(lock_);
    changed_.wait(L, [&] { return busyTargets_.empty(); });
}

void TExportCopies::MoreWorkersIfNeeded() {
    if (idle_ > 0 || closing_ || int(workers_.size()) >= maxWorkers_) return;
    try {
        workers_.emplace_back([this] { WorkerLoop(); });
    } catch (const std::system_error&) {
        // No more threads now: the workers there are (or the caller) do the copies.
    }
}

void TExportCopies::WorkerLoop() {
    std::unique_lock L(lock_);
    for (;;) {
        ++idle_;
        changed_.wait(L, [&] { return closing_ || !ready_.empty(); });
        --idle_;
        // Closing, and no folder left without a worker: the workers still busy take the rest.
        if (ready_.empty()) return;
        const std::string Folder = std::move(ready_.front());
        ready_.pop_front();
        FolderJobs& F = folders_[Folder];
        const Job J = std::move(F.Jobs.front());
        F.Jobs.pop_front();
        F.Busy = true;
        --queued_;
        changed_.notify_all();  // room in the queue
        L.unlock();
        // After a stop the copies not begun are dropped: the run ends as stopped.
        const CopyOutcome Outcome = stop_.load() ? CopyOutcome::Done : CopyOne(J);
        L.lock();
        FolderJobs& Done = folders_[Folder];
        Done.Busy = false;
        if (Done.Jobs.empty()) folders_.erase(Folder);
        else ready_.push_back(Folder);
        EndCopy(J.Key, Outcome);
    }
}

void TExportCopies::EndCopy(const std::string& K, CopyOutcome Outcome) {
    if (Outcome == CopyOutcome::Failed) ++failures_;
    busyTargets_.erase(K);
    changed_.notify_all();
}

TExportCopies::CopyOutcome TExportCopies::CopyOne(const Job& J) {
    const FileHandle In = OpenFileRead(J.Source);
    if (In == InvalidHandle) {
        // Gone from the store since the walk saw it: missing files are skipped.
        return errno == ENOENT || errno == ENOTDIR ? CopyOutcome::Done : CopyOutcome::Failed;
    }
    auto W = std::make_unique<AtomicFileWriter>();
    FileCopyResult Result = FileCopyResult::Failed;
    if (W->Open(root_, J.Target)) {
        std::int64_t Bytes = 0;
        Result = CopyFileContent(In, W->Handle(), Bytes, &stop_);
    }
    if (!CloseFile(In) && Result == FileCopyResult::Copied) Result = FileCopyResult::Failed;
    switch (Result) {
        case FileCopyResult::Stopped:
            W->Abandon();
            return CopyOutcome::Done;
        case FileCopyResult::Failed:
            W->Abandon();
            return CopyOutcome::Failed;
        case FileCopyResult::Copied:
            break;
    }
    std::lock_guard B(batchLock_);
    return batch_.Add(std::move(W)) ? CopyOutcome::Done : CopyOutcome::FailedInBatch;
}

void TExportCopies::EndWorkers() {
    {
        std::lock_guard L(lock_);
        closing_ = true;
        changed_.notify_all();
    }
    for (std::thread& T : workers_) T.join();
    workers_.clear();
}

bool TExportCopies::Finish() {
    EndWorkers();
    bool Flushed;
    {
        std::lock_guard B(batchLock_);
        Flushed = batch_.Flush(true);
    }
    return Flushed && Failures() == 0;
}

std::size_t TExportCopies::Failures() const {
    std::size_t N;
    {
        std::lock_guard L(lock_);
        N = failures_;
    }
    std::lock_guard B(batchLock_);
    return N + batch_.Failures();
}

}  // namespace tw
