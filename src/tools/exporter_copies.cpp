#include "tools/exporter_copies.h"

#include <cerrno>
#include <memory>
#include <system_error>

#include "foundation/file_util.h"
#include "foundation/strsearch.h"
#include "platform/file_copy.h"

namespace tw {

namespace {
// Copies queued at most: enough to keep every worker busy while the walk maps the next names.
constexpr std::size_t kMaxQueued = 64;
}  // namespace

TExportCopies::TExportCopies(std::string Root, const std::atomic<bool>& Stop, int Workers)
    : root_(std::move(Root)), stop_(Stop), maxWorkers_(Workers > 0 ? Workers : 1) {}

TExportCopies::~TExportCopies() {
    {
        std::lock_guard L(lock_);
        for (const Job& J : queue_) busyTargets_.erase(J.Key);
        queue_.clear();
    }
    EndWorkers();
}

std::string TExportCopies::Key(const std::string& Target) { return LowerAscii(Target); }

void TExportCopies::Add(std::string Source, std::string Target) {
    std::string K = Key(Target);
    std::unique_lock L(lock_);
    changed_.wait(L, [&] { return queue_.size() < kMaxQueued && busyTargets_.count(K) == 0; });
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
    queue_.push_back(Job{std::move(Source), std::move(Target), std::move(K)});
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
        changed_.wait(L, [&] { return closing_ || !queue_.empty(); });
        --idle_;
        if (queue_.empty()) return;  // closing, and nothing left to copy
        const Job J = std::move(queue_.front());
        queue_.pop_front();
        changed_.notify_all();  // room in the queue
        L.unlock();
        // After a stop the copies not begun are dropped: the run ends as stopped.
        const CopyOutcome Outcome = stop_.load() ? CopyOutcome::Done : CopyOne(J);
        L.lock();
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
    if (!batch_.Add(std::move(W))) return CopyOutcome::FailedInBatch;
    ++copied_;
    return CopyOutcome::Done;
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
