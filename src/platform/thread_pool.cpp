#include "platform/thread_pool.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/wait_word.h"

namespace tw {
namespace {

enum class WorkerState : std::uint32_t { Busy, Idle, Ending };

constexpr std::uint32_t Word(WorkerState S) { return static_cast<std::uint32_t>(S); }

struct Worker {
    // Changed under the pool's mutex once the worker has started; the worker sleeps on it
    // (without the mutex) while it is idle.
    WaitWord state{Word(WorkerState::Busy)};
    WordSleepers sleeping;  // the worker, while it sleeps on state
    // Guarded by the pool's mutex; set before state leaves Idle.
    PoolJob job = nullptr;
    void* arg = nullptr;

    WorkerState State() const { return static_cast<WorkerState>(state.load(std::memory_order_seq_cst)); }
    void SetState(WorkerState S) { state.store(Word(S), std::memory_order_seq_cst); }
    // Wakes the worker if it sleeps; the record stays valid after it (see Pool::spare).
    void Wake() {
        if (sleeping.Any()) WakeWord(state, 1);
    }
};

// Never destroyed: detached workers may still wait on it while the process ends.
struct Pool {
    std::mutex mutex;
    std::vector<Worker*> idle;  // the one that went idle last at the back
    // Records of ended workers, kept for the next new worker instead of freed: a job is handed
    // over under the mutex but the worker is woken after it is left, and by then the worker
    // may have run that job and ended. Never more than the most workers alive at once.
    std::vector<Worker*> spare;
    int workers = 0;
    std::uint64_t created = 0;
    std::uint64_t reused = 0;
    std::atomic<std::uint64_t> chained{0};
    std::atomic<bool> creationFails{false};
    std::atomic<std::int64_t> idleLifetimeMs{kPoolIdleLifetime.count()};
};

Pool& ThePool() {
    static Pool* p = new Pool;
    return *p;
}

// The scheduling a worker was made with, to put back after a job.
struct Scheduling {
    int policy = SCHED_OTHER;
    sched_param param{};
    int nice = 0;
    bool known = false;

    // Of the thread Tid; 0 is the calling thread.
    static Scheduling OfThread(pid_t Tid) {
        Scheduling s;
        const id_t who = id_t(Tid != 0 ? Tid : pid_t(::syscall(SYS_gettid)));
        s.policy = ::sched_getscheduler(Tid);
        errno = 0;
        s.nice = ::getpriority(PRIO_PROCESS, who);
        s.known = s.policy >= 0 && errno == 0 && ::sched_getparam(Tid, &s.param) == 0;
        return s;
    }
    static Scheduling OfThisThread() { return OfThread(0); }
    // The process's own: that of its first thread, whose id is the process id.
    static Scheduling OfProcess() { return OfThread(::getpid()); }
    bool operator==(const Scheduling& o) const {
        return known && o.known && policy == o.policy && nice == o.nice &&
               param.sched_priority == o.param.sched_priority;
    }
};

// Set by a job that changed its worker's scheduling; the worker then puts it back after the job.
thread_local bool tSchedulingChanged = false;

// The job the running job handed on to its own worker (RunNextJobHereScope); tOnWorker is set
// while a worker runs a job, tNextHere while such a scope lives on it.
struct NextJob {
    PoolJob job = nullptr;
    void* arg = nullptr;
};
thread_local bool tOnWorker = false;
thread_local bool tNextHere = false;
thread_local NextJob tNext;

// Puts the worker's scheduling back; false when it differs and cannot be restored.
bool RestoreScheduling(const Scheduling& base) {
    if (!base.known) return false;
    if (Scheduling::OfThisThread() == base) return true;
    const id_t tid = id_t(::syscall(SYS_gettid));
    ::sched_setscheduler(0, base.policy, &base.param);
    ::setpriority(PRIO_PROCESS, tid, base.nice);
    return Scheduling::OfThisThread() == base;
}

void WorkerLoop(Worker* w) {
    Pool& p = ThePool();
    // A new thread inherits the scheduling of the thread that made it, which may be a job
    // running at a lowered priority: every worker serves at the process's own instead. One
    // that cannot get it (raising a priority may not be allowed) serves this job only.
    const Scheduling base = Scheduling::OfProcess();
    const bool ownScheduling = RestoreScheduling(base);
    PoolJob job;
    void* arg;
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        job = w->job;
        arg = w->arg;
    }
    for (;;) {
        tSchedulingChanged = false;
        tOnWorker = true;
        job(arg);
        tOnWorker = false;
        tNextHere = false;
        // Only a job that said it changed the scheduling costs the look-ups.
        const bool reusable = ownScheduling && (!tSchedulingChanged || RestoreScheduling(base));
        if (tNext.job) {
            // The job handed one on: it runs here at once, unless this worker cannot serve at the
            // process's scheduling; then another worker takes it, or this one as a last resort
            // (a job taken is never lost).
            const NextJob next = std::exchange(tNext, NextJob{});
            p.chained.fetch_add(1, std::memory_order_relaxed);
            if (reusable || !RunOnPooledWorker(next.job, next.arg)) {
                job = next.job;
                arg = next.arg;
                continue;
            }
        }
        std::unique_lock<std::mutex> lock(p.mutex);
        w->job = nullptr;
        w->arg = nullptr;
        bool next = reusable && int(p.idle.size()) < kPoolMaxIdleWorkers;
        if (next) {
            w->SetState(WorkerState::Idle);
            p.idle.push_back(w);
            const std::chrono::milliseconds lifetime(p.idleLifetimeMs.load(std::memory_order_relaxed));
            lock.unlock();
            // The worker sleeps on its own word, not under the pool's mutex: handing it a job
            // costs one wake-up, and none when it has not gone to sleep yet.
            const auto deadline = std::chrono::steady_clock::now() + lifetime;
            for (;;) {
                if (w->State() != WorkerState::Idle) break;
                const std::chrono::nanoseconds left = deadline - std::chrono::steady_clock::now();
                if (left <= std::chrono::nanoseconds::zero()) break;
                w->sleeping.Enter();
                if (w->State() == WorkerState::Idle) WaitOnWord(w->state, Word(WorkerState::Idle), left);
                w->sleeping.Leave();
            }
            if (w->State() == WorkerState::Busy) {
                // Handed a job: its fields were set before the state left Idle.
                job = w->job;
                arg = w->arg;
                continue;
            }
            lock.lock();
            if (w->State() == WorkerState::Idle) {  // timed out while still listed as idle
                p.idle.erase(std::find(p.idle.begin(), p.idle.end(), w));
                next = false;
            } else if (w->State() == WorkerState::Ending) {  // EndIdleWorkers took it off the list
                next = false;
            }
        }
        if (!next) {
            --p.workers;
            w->SetState(WorkerState::Busy);
            p.spare.push_back(w);
            break;
        }
        job = w->job;
        arg = w->arg;
    }
}

}  // namespace

void NoteWorkerSchedulingChanged() { tSchedulingChanged = true; }

RunNextJobHereScope::RunNextJobHereScope() : was_(tNextHere) { tNextHere = tOnWorker; }

RunNextJobHereScope::~RunNextJobHereScope() { tNextHere = was_; }

bool RunOnPooledWorker(PoolJob Job, void* Arg) {
    if (tNextHere && !tNext.job && Job) {
        tNext = NextJob{Job, Arg};
        return true;
    }
    Pool& p = ThePool();
    Worker* w = nullptr;
    {
        std::unique_lock<std::mutex> lock(p.mutex);
        if (!p.idle.empty()) {
            w = p.idle.back();
            p.idle.pop_back();
            w->job = Job;
            w->arg = Arg;
            w->SetState(WorkerState::Busy);
            ++p.reused;
            // Woken once the mutex is free, so that it does not wake only to wait for it. Its
            // record stays valid after that (see Pool::spare).
            lock.unlock();
            w->Wake();
            return true;
        }
        if (p.creationFails.load(std::memory_order_relaxed)) return false;
        ++p.workers;
        ++p.created;
        if (!p.spare.empty()) {
            w = p.spare.back();
            p.spare.pop_back();
        }
    }
    if (!w) w = new Worker;
    w->job = Job;
    w->arg = Arg;
    try {
        std::thread(WorkerLoop, w).detach();
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> lock(p.mutex);
        p.spare.push_back(w);
        --p.workers;
        --p.created;
        return false;
    }
    return true;
}

PooledWorkerStats PooledWorkers() {
    Pool& p = ThePool();
    std::lock_guard<std::mutex> lock(p.mutex);
    PooledWorkerStats s;
    s.Workers = p.workers;
    s.Idle = int(p.idle.size());
    s.Created = p.created;
    s.Reused = p.reused;
    s.Chained = p.chained.load(std::memory_order_relaxed);
    return s;
}

void EndIdleWorkers() {
    Pool& p = ThePool();
    std::lock_guard<std::mutex> lock(p.mutex);
    for (Worker* w : p.idle) {
        w->SetState(WorkerState::Ending);
        w->Wake();
    }
    p.idle.clear();
}

void SetPooledWorkerCreationFails(bool Value) {
    ThePool().creationFails.store(Value, std::memory_order_relaxed);
}

void SetPooledWorkerIdleLifetimeForTest(std::chrono::milliseconds Lifetime) {
    ThePool().idleLifetimeMs.store(Lifetime.count() > 0 ? Lifetime.count() : kPoolIdleLifetime.count(),
                                   std::memory_order_relaxed);
}

}  // namespace tw
