// Jobs that must run one after another, in the order they were posted, away from the caller:
// the one writer of a file whose owner (the main thread) must not wait for the disk. The jobs
// run on a pooled worker (platform/thread_pool) that stays only while there is work, or for a
// while after it when the owner asks; a job posted while none could be had runs at once on the
// poster's thread, so none is ever lost.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace tw {

class SerialJobs {
public:
    SerialJobs();
    // Jobs whose worker waits up to KeepWorker for the next job before it goes back to the
    // pool, so that jobs coming one after another run on one thread and allocate from its heap
    // (the poster never waits so). The wait ends when the jobs are destroyed.
    explicit SerialJobs(std::chrono::milliseconds KeepWorker);
    // Does not wait: the jobs still to run keep what they captured and run to the end.
    ~SerialJobs();
    SerialJobs(const SerialJobs&) = delete;
    SerialJobs& operator=(const SerialJobs&) = delete;

    // Queues Job behind the ones posted before it.
    void Post(std::function<void()> Job);
    // Waits until every job posted so far has run.
    void Drain();
    // True when no posted job is waiting or running.
    bool Idle() const;

    // What the jobs share with the worker that runs them.
    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace tw
