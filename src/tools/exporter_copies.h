// The copies of a folder export: stored files copied into the export folder by a few workers at
// once, so that while one waits for a read from the disk the others go on. The caller (the
// export's walk) hands over copies in its order and goes on at once; a copy to a name that is
// still being copied waits for the earlier one, so the later copy ends in place as it would one
// after another. Every copy is written beneath the export folder without following links, under
// a temporary name, and goes through one batch of atomic files (a new name taken at once, a
// replaced file after its flush); Finish waits for the last copy and flushes the batch, and only
// then are the files on the disk.
//
// Stop (the run's flag) ends the copies promptly: copies not begun are dropped, one in progress
// leaves at its next step and its temporary is removed; files already in place stay whole.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/safe_files.h"

namespace tw {

// Copies at once at most; more readers than this gain nothing on one disk.
inline constexpr int kExportCopyWorkers = 4;

class TExportCopies {
public:
    // Root: the export folder, beneath which every target lies. Stop: the run's stop flag.
    TExportCopies(std::string Root, const std::atomic<bool>& Stop, int Workers = kExportCopyWorkers);
    TExportCopies(const TExportCopies&) = delete;
    TExportCopies& operator=(const TExportCopies&) = delete;
    // Drops the copies not begun and waits for the workers.
    ~TExportCopies();

    // Queues the copy of the stored file Source to Target (beneath the root). Waits while many
    // copies are queued, and while a copy to Target is queued or running.
    void Add(std::string Source, std::string Target);
    // Waits until no copy to Target is queued or running (before the caller writes it itself).
    void WaitFor(const std::string& Target);
    // Waits until every copy handed over so far has ended (in place or failed).
    void Drain();
    // Waits for every queued copy, then flushes them all to the disk: true when every copy is
    // in place and on the disk. Nothing may be added afterwards.
    bool Finish();
    // Copies that failed (not written, not renamed into place or lost by the flush). A source
    // that is gone when its copy begins counts as a file missing from the store, not a failure.
    std::size_t Failures() const;

private:
    struct Job {
        std::string Source, Target;
        std::string Key;  // the target's, without regard to letter case
    };
    // The copies waiting for one target folder. One worker at a time makes files in a folder
    // (the system makes them one after another there anyway), so the workers spread over the
    // folders waiting and make their files at once.
    struct FolderJobs {
        std::deque<Job> Jobs;
        bool Busy = false;  // a worker makes one of its files
    };
    enum class CopyOutcome {
        Done,           // in place, or dropped because the run stops, or the source is gone
        Failed,         // not written
        FailedInBatch,  // refused by the batch, which counts it
    };
    void WorkerLoop();
    CopyOutcome CopyOne(const Job& J);
    // Counts the outcome of a copy to Key and lets the ones waiting for it go (lock_ held).
    void EndCopy(const std::string& Key, CopyOutcome Outcome);
    // Starts one more worker when none is idle and the bound allows (lock_ held).
    void MoreWorkersIfNeeded();
    // Lets the workers end once the queue is empty and waits for them (lock_ not held).
    void EndWorkers();
    static std::string Key(const std::string& Target);
    static std::string FolderKey(const std::string& Key);

    const std::string root_;
    const std::atomic<bool>& stop_;
    const int maxWorkers_;

    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::unordered_map<std::string, FolderJobs> folders_;  // by the target folder's key
    std::deque<std::string> ready_;                       // folders with copies and no worker
    std::size_t queued_ = 0;                              // copies not begun
    std::unordered_set<std::string> busyTargets_;  // queued or being copied (keys)
    std::vector<std::thread> workers_;
    int idle_ = 0;  // workers waiting for a job
    bool closing_ = false;
    std::size_t failures_ = 0;

    mutable std::mutex batchLock_;  // the batch is for one thread at a time
    AtomicFileBatch batch_{128, BatchNaming::NewNamesAtOnce};
};

}  // namespace tw
