// Threads, locks and events.
//
// Thread is the base of every background worker: derive, override Execute, create with new,
// set FreeOnTerminate when the thread is to free itself, and Start. Work that must happen on
// the main thread is handed there with Synchronize (run and wait) or Queue (run later,
// without waiting); the main thread runs them from its Qt event loop, and also while it
// waits in Thread::WaitFor or WaitForThreads. Every started thread is counted until it has
// ended, so that shut-down can wait for the background work with a time limit.
//
// A Thread object is a unit of background work, not an OS thread of its own: Start runs
// Execute on a worker of the process-wide pool (platform/thread_pool.h), which goes on to the
// next Thread's Execute once this one has ended. Execute may block as long as it needs; the
// pool makes a new worker rather than letting another Thread wait for this one. Thread-local
// variables outlive Execute on its worker.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/wait_word.h"

namespace tw {

// Wait without a time limit.
constexpr unsigned kInfinite = 0xFFFFFFFFu;

// True on the program's main thread (the thread of the Qt application object, or the thread
// that started the process when there is none).
bool IsMainThread();

// Runs the calls handed to the main thread by Synchronize and Queue that are waiting; does
// nothing (and answers false) off the main thread. Answers true when it ran at least one.
bool CheckSynchronize();

class Thread {
public:
    Thread();
    // A thread that has been started and does not free itself is told to terminate and
    // waited for here. A derived class whose Execute uses its own members must stop the
    // thread (Terminate, WaitFor) in its own destructor, before those members go.
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts Execute on a pooled worker (once; a second call resumes a suspended thread). With
    // FreeOnTerminate set, the object may be gone as soon as Start returns: do not touch it
    // again. Returns false when no worker was idle and none could be created (the thread is
    // then not counted and not freed).
    bool Start();

    // Asks Execute to end: sets Terminated and wakes a thread waiting in WaitWhileSuspended.
    void Terminate();
    bool Terminated() const { return terminated_.load(std::memory_order_acquire); }

    // Cooperative pause: Suspend marks the thread suspended, and the thread stops at its next
    // WaitWhileSuspended until Resume (or Terminate).
    void Suspend();
    void Resume();
    bool Suspended() const { return suspended_.load(std::memory_order_acquire); }

    // Frees the object when the thread has ended (after OnTerminate). Set before Start, or
    // from Execute.
    void SetFreeOnTerminate(bool value) {
        freeOnTerminate_.store(value, std::memory_order_release);
    }
    bool FreeOnTerminate() const { return freeOnTerminate_.load(std::memory_order_acquire); }

    // Waits until the thread has ended and answers ReturnValue. On the main thread the
    // Synchronize/Queue calls are run while waiting. Not for free-on-terminate threads
    // (answers -1 at once), nor from the thread itself (answers -1), nor before Start (0).
    int WaitFor();
    // As WaitFor with a time limit in milliseconds; false when the thread still runs.
    bool WaitFor(unsigned timeoutMs, int* returnValue = nullptr);

    // True once Execute (and OnTerminate) have ended.
    bool Finished() const { return finished_.load(std::memory_order_acquire); }

    // Value that WaitFor answers; set it from Execute.
    std::atomic<int> ReturnValue{0};

    // Text of an exception that escaped Execute, empty when none; read after the end.
    std::string FatalException() const;

    // Called on the main thread once Execute has ended, before the object is freed.
    std::function<void(Thread*)> OnTerminate;

    // Runs fn on the main thread and waits for it; on the main thread fn runs at once.
    // Exceptions thrown by fn are rethrown to the caller.
    static void Synchronize(std::function<void()> fn);
    // Hands fn to the main thread and returns at once; on the main thread it is queued too
    // (run by the event loop after the current work).
    static void Queue(std::function<void()> fn);

protected:
    virtual void Execute() = 0;

    // Blocks while the thread is suspended (and not terminated); call it at safe points.
    void WaitWhileSuspended();

private:
    static void Run(void* self);

    std::atomic<bool> terminated_{false};
    std::atomic<bool> suspended_{false};
    std::atomic<bool> freeOnTerminate_{false};
    std::atomic<bool> finished_{false};
    bool started_ = false;  // guarded by mutex_
    std::string fatal_;     // guarded by mutex_
    mutable std::mutex mutex_;
    std::condition_variable cond_;
    std::thread::id threadId_;  // the worker running Execute; guarded by mutex_
};

// Number of Thread objects started and not yet ended (free-on-terminate ones included).
int RunningThreadCount();

// Waits until RunningThreadCount() is 0 or timeoutMs has passed; true when it reached 0. On
// the main thread it runs the Synchronize/Queue calls (and OnTerminate) while it waits.
bool WaitForThreads(unsigned timeoutMs);

// Re-entrant lock: a thread may enter it again while it holds it; it is free after as many
// Leave calls as Enter calls. Also usable with std::lock_guard (lock/unlock/try_lock).
//
// The engine's locks are held for a few hundred nanoseconds at a time (a look-up in the visited
// set, a counter) by several threads at once, so a thread that finds the lock taken first spins
// a moment, as long as such a hold lasts, before it sleeps: most waits then end without a sleep
// and without the wake-up call that a sleeper costs its holder. A thread that finds it still
// taken after that sleeps on the lock's word (platform/wait_word.h) until it is left.
class CriticalSection {
public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter();
    void Leave();
    bool TryEnter();

    void lock() { Enter(); }
    void unlock() { Leave(); }
    bool try_lock() { return TryEnter(); }

private:
    enum class LockWord : std::uint32_t {
        Free,
        Held,
        HeldWithSleepers,  // taken, and a thread may sleep on it: leaving it wakes one
    };
    static constexpr std::uint32_t Word(LockWord W) { return static_cast<std::uint32_t>(W); }
    void EnterContended();
    void WakeSleeper();

    WaitWord word_{Word(LockWord::Free)};
    // The holder's token (the address of a thread-local of its own), null when free; only the
    // holder stores its own, so a thread that reads its own token holds the lock.
    std::atomic<const void*> owner_{nullptr};
    std::uint32_t depth_ = 0;  // Enter calls of the holder not yet left
};
// Holds a CriticalSection for the lifetime of the guard.
class CriticalSectionGuard {
public:
    explicit CriticalSectionGuard(CriticalSection& cs) : cs_(cs) { cs_.Enter(); }
    ~CriticalSectionGuard() { cs_.Leave(); }
    CriticalSectionGuard(const CriticalSectionGuard&) = delete;
    CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

private:
    CriticalSection& cs_;
};

// Event object. A manual-reset event stays signalled until Reset and releases every waiter;
// an auto-reset event releases one waiter and turns unsignalled again.
//
// One word holds the signal and the number of sleepers: Set wakes a sleeper only when there is
// one, and touches the object only once (a waiter released by it may free the event at once).
class Event {
public:
    explicit Event(bool manualReset, bool initiallySignalled = false)
        : manual_(manualReset), word_(initiallySignalled ? kSignalled : 0) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // Waits until the event is signalled or timeoutMs has passed (kInfinite: no limit);
    // true when signalled (an auto-reset event is then unsignalled again).
    bool WaitFor(unsigned timeoutMs = kInfinite);
    // Current state without waiting or consuming it.
    bool IsSet() const;

private:
    // The word: bit 0 the signal, the bits above it the threads sleeping on it.
    static constexpr std::uint32_t kSignalled = 1;
    static constexpr std::uint32_t kOneSleeper = 2;
    // Takes the signal (an auto-reset event's is consumed); false when it is not set.
    bool TakeSignal();

    const bool manual_;
    WaitWord word_;
};

}  // namespace tw
