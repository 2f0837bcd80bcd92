// The process-wide cache of worker threads behind Thread::Start.
//
// Making an OS thread per unit of work (one per preparation, parse or file save) costs far more
// than the work itself: stack and thread-local set-up, a malloc arena per thread and the page
// faults of all that. Instead a finished job leaves its worker waiting for the next one.
//
// Rules:
//   - A job goes to an idle worker when there is one (the one that went idle last, whose stack
//     and caches are warm); otherwise a new worker is made for it at once. A job never waits for
//     a busy worker, so a job that blocks for long (on the main thread, on another Thread, on a
//     slow disk) never holds up any other job.
//   - There is deliberately no queue of jobs and no cap on busy workers. Jobs wait for each
//     other: a body waits for the main thread in Synchronize while the main thread waits for
//     other bodies in WaitForThreads, a preparation's hand-back waits for a parse, and so on. With
//     a cap and a queue, the jobs holding every worker could be waiting for a job stuck in the
//     queue behind them, which would never start: a deadlock. Without a queue that cannot
//     happen. How many jobs run at once stays bounded by their callers (connections, parsers,
//     pending saves), as it was with a thread per job.
//   - What is bounded is what the pool keeps: at most kPoolMaxIdleWorkers wait for work (a worker
//     that finds that many already waiting ends), and a worker that waits kPoolIdleLifetime
//     without a job ends.
//   - A worker starts every job at the process's scheduling priority (that of its main thread),
//     also when it was made by a job running at a lower one. A job that changes its thread's
//     scheduling (parsers may run at a lower priority) says so with NoteWorkerSchedulingChanged
//     and has it put back afterwards; when the system does not allow that, the worker ends
//     instead of taking another job. Jobs that said nothing cost no scheduling look-ups.
//   - Thread-local variables outlive a job on its worker: a job must not count on finding them
//     fresh, and must not leave in them anything that the next job could take for its own.
#pragma once

#include <chrono>
#include <cstdint>

namespace tw {

// Idle workers kept waiting for work at most.
inline constexpr int kPoolMaxIdleWorkers = 32;
// How long an idle worker waits for a job before it ends.
inline constexpr std::chrono::milliseconds kPoolIdleLifetime{10000};

// A job: a function and its argument.
using PoolJob = void (*)(void*);

// Runs Job(Arg) on a pooled worker (see above) and returns at once. False when no worker was
// idle and none could be made: the job has then not run and will not run.
bool RunOnPooledWorker(PoolJob Job, void* Arg);

// For a job on a pooled worker that is about to return (a Thread's Execute near its end): while
// a scope lives, the first job the calling thread hands to the pool (RunOnPooledWorker, so also
// Thread::Start) runs on this same worker as soon as the calling job has returned, before the
// worker goes idle, without waking or making another worker. One such job per job; off a pooled
// worker, or for a job that has already handed one on, the scope does nothing.
class RunNextJobHereScope {
public:
    RunNextJobHereScope();
    ~RunNextJobHereScope();
    RunNextJobHereScope(const RunNextJobHereScope&) = delete;
    RunNextJobHereScope& operator=(const RunNextJobHereScope&) = delete;

private:
    bool was_;
};

struct PooledWorkerStats {
    int Workers = 0;            // workers alive, busy or idle
    int Idle = 0;               // workers waiting for a job
    std::uint64_t Created = 0;  // workers made since the start
    std::uint64_t Reused = 0;   // jobs handed to an idle worker since the start
    std::uint64_t Chained = 0;  // jobs run by a worker after the job that handed them on
};
PooledWorkerStats PooledWorkers();

// Called by a job that changed its thread's scheduling (priority, policy): its worker puts the
// process's back before it takes another job. Harmless on a thread that is not a worker.
void NoteWorkerSchedulingChanged();

// Tells the idle workers to end now (for tests and shut-down); busy workers end or go idle as
// usual when their job ends.
void EndIdleWorkers();

// Test seam: makes the creation of new workers fail (idle workers are still used).
void SetPooledWorkerCreationFails(bool Value);
// Test seam: how long an idle worker waits for a job before it ends (kPoolIdleLifetime unless
// set; a zero or negative value puts that back).
void SetPooledWorkerIdleLifetimeForTest(std::chrono::milliseconds Lifetime);

}  // namespace tw
