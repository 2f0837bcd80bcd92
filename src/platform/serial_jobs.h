// Jobs that must run one after another, in the order they were posted, away from the caller:
// the one writer of a file whose owner (the main thread) must not wait for the disk. The jobs
// run on a pooled worker (platform/thread_pool) that stays only while there is work; a job
// posted while none could be had runs at once on the poster's thread, so none is ever lost.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace tw {

class SerialJobs {
public:
    SerialJobs();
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
