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
class CriticalSection {
public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter() { mutex_.lock(); }
    void Leave() { mutex_.unlock(); }
    bool TryEnter() { return mutex_.try_lock(); }

    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    bool try_lock() { return mutex_.try_lock(); }

private:
    std::recursive_mutex mutex_;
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
class Event {
public:
    explicit Event(bool manualReset, bool initiallySignalled = false)
        : manual_(manualReset), signalled_(initiallySignalled) {}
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
    const bool manual_;
    bool signalled_;
    mutable std::mutex mutex_;
    std::condition_variable cond_;
};

}  // namespace tw
