#include "platform/thread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <chrono>
#include <deque>
#include <exception>
#include <memory>
#include <system_error>

#include "platform/checked_build.h"
#include "platform/event_loop_errors.h"

#if defined(TW_CHECKS_THREADS)
#include <sanitizer/tsan_interface.h>
// The program's own locks are told to ThreadSanitizer, which then checks their order as it
// does that of the system's mutexes.
#define TW_TSAN_TRY __tsan_mutex_try_lock
#define TW_TSAN_TRY_FAILED __tsan_mutex_try_lock_failed
#define TW_TSAN_LOCK_PRE(m, flags) __tsan_mutex_pre_lock((m), (flags))
#define TW_TSAN_LOCK_POST(m, flags) __tsan_mutex_post_lock((m), (flags), 0)
#define TW_TSAN_UNLOCK_PRE(m) __tsan_mutex_pre_unlock((m), 0)
#define TW_TSAN_UNLOCK_POST(m) __tsan_mutex_post_unlock((m), 0)
#else
#define TW_TSAN_TRY 0u
#define TW_TSAN_TRY_FAILED 0u
#define TW_TSAN_LOCK_PRE(m, flags) ((void)(m), (void)(flags))
#define TW_TSAN_LOCK_POST(m, flags) ((void)(m), (void)(flags))
#define TW_TSAN_UNLOCK_PRE(m) ((void)(m))
#define TW_TSAN_UNLOCK_POST(m) ((void)(m))
#endif

#include "platform/message.h"
#include "platform/thread_pool.h"

namespace tw {
namespace {

using Clock = std::chrono::steady_clock;

// The thread that ran the program's static initialisation: the main thread when there is no
// Qt application object to ask.
const std::thread::id gStartThread = std::this_thread::get_id();

struct SyncWait {
    bool done = false;
    std::exception_ptr error;
};

struct SyncItem {
    std::function<void()> fn;
    std::shared_ptr<SyncWait> wait;  // null for Queue
};

// Calls handed to the main thread, the running-thread count, and one condition on which the
// main thread (and shut-down) waits for either to change. Never destroyed.
struct ThreadState {
    std::mutex mutex;
    std::condition_variable wake;  // any change: a call queued or done, a thread ended
    std::uint64_t generation = 0;
    std::deque<SyncItem> items;
    // Raised without the mutex (nobody waits for a thread to start); lowered under it, with
    // a Bump, so that a wait for the threads to end sees the change.
    std::atomic<int> running{0};
    bool pumpScheduled = false;
    QObject* pump = nullptr;

    void Bump() {  // with mutex held
        ++generation;
        wake.notify_all();
    }
};

ThreadState& TS() {
    static ThreadState* s = new ThreadState;
    return *s;
}

// Whether a run of the waiting calls answers the request posted to the main thread's loop.
enum class PumpArrival { Arrived, NotArrived };
bool RunWaitingCalls(PumpArrival Arrival);

QEvent::Type PumpEventType() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

class PumpEvent : public QEvent {
public:
    PumpEvent() : QEvent(PumpEventType()) {}
    ~PumpEvent() override { AcquireHandedOver(this); }
};

// Lives on the main thread; runs the waiting calls when its event arrives.
class Pump : public QObject {
protected:
    bool event(QEvent* e) override {
        AcquireHandedOver(e);
        if (e->type() != PumpEventType()) return QObject::event(e);
        RunWaitingCalls(PumpArrival::Arrived);
        return true;
    }
};

// Decides whether the main thread's event loop must be asked to run the waiting calls; with
// mutex held. Answers the object to post the request to once the mutex is left, or null when
// a request is on its way already or there is no loop (the main thread then runs the calls
// while it waits).
QObject* SchedulePump(ThreadState& s) {
    if (s.pumpScheduled) return nullptr;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return nullptr;
    if (!s.pump || s.pump->thread() != app->thread()) {
        s.pump = new Pump;  // an earlier one of a gone application object is left alone
        if (s.pump->thread() != app->thread()) s.pump->moveToThread(app->thread());
    }
    s.pumpScheduled = true;
    return s.pump;
}

void Enqueue(SyncItem item) {
    ThreadState& s = TS();
    QObject* pump = nullptr;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.items.push_back(std::move(item));
        s.Bump();
        pump = SchedulePump(s);
    }
    // Posted after the mutex is left: the post wakes the main thread, which takes the mutex
    // at once to run the call, and every thread handing a call over takes it too. Nothing is
    // lost meanwhile: the flag stays set until this request arrives, and the main thread
    // clears it before it looks at the calls.
    if (pump) PostEventHandedOver(pump, new PumpEvent);
}

// Waits on the main thread until done() answers true or the deadline passes, running the
// calls handed to the main thread meanwhile. Off the main thread it only waits.
template <typename Done>
bool WaitPumping(Done done, unsigned timeoutMs) {
    ThreadState& s = TS();
    const bool infinite = timeoutMs == kInfinite;
    const auto deadline = Clock::now() + std::chrono::milliseconds(infinite ? 0 : timeoutMs);
    const bool main = IsMainThread();
    for (;;) {
        std::uint64_t gen;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            gen = s.generation;
        }
        if (main) CheckSynchronize();
        if (done()) return true;
        std::unique_lock<std::mutex> lock(s.mutex);
        auto changed = [&] { return s.generation != gen; };
        if (infinite) {
            s.wake.wait_for(lock, std::chrono::milliseconds(200), changed);
        } else {
            if (Clock::now() >= deadline) {
                lock.unlock();
                return done();
            }
            s.wake.wait_until(
                lock, std::min(deadline, Clock::now() + std::chrono::milliseconds(200)), changed);
        }
    }
}

}  // namespace

bool IsMainThread() {
    if (QCoreApplication* app = QCoreApplication::instance())
        return app->thread() == QThread::currentThread();
    return std::this_thread::get_id() == gStartThread;
}

namespace {

// Runs the calls handed to the main thread, in the order they were handed over; on the main
// thread only. Arrived: called for the loop's request, which may be asked for again from here
// on. The mutex is taken once per call: to take the call and, on the next turn, to tell its
// waiter and the waits for a change that it is done.
bool RunWaitingCalls(PumpArrival Arrival) {
    ThreadState& s = TS();
    bool ran = false;
    std::unique_lock<std::mutex> lock(s.mutex);
    if (Arrival == PumpArrival::Arrived) s.pumpScheduled = false;
    while (!s.items.empty()) {
        SyncItem item = std::move(s.items.front());
        s.items.pop_front();
        lock.unlock();
        ran = true;
        std::exception_ptr error;
        try {
            item.fn();
        } catch (...) {
            error = std::current_exception();
        }
        // What the call captured goes before the mutex is taken again: its destructors may
        // hand calls over themselves.
        item.fn = nullptr;
        if (!item.wait && error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                qWarning("queued call threw: %s", e.what());
                ReportEventLoopException(&e);
            } catch (...) {
                qWarning("queued call threw");
                ReportEventLoopException(nullptr);
            }
            error = nullptr;
        }
        lock.lock();
        if (item.wait) {
            item.wait->done = true;
            item.wait->error = std::move(error);
        }
        s.Bump();
    }
    return ran;
}

}  // namespace

bool CheckSynchronize() {
    if (!IsMainThread()) return false;
    return RunWaitingCalls(PumpArrival::NotArrived);
}

void Thread::Synchronize(std::function<void()> fn) {
    if (IsMainThread()) {
        fn();
        return;
    }
    ThreadState& s = TS();
    auto wait = std::make_shared<SyncWait>();
    Enqueue({std::move(fn), wait});
    std::unique_lock<std::mutex> lock(s.mutex);
    s.wake.wait(lock, [&] { return wait->done; });
    if (wait->error) std::rethrow_exception(wait->error);
}

void Thread::Queue(std::function<void()> fn) { Enqueue({std::move(fn), nullptr}); }

Thread::Thread() = default;

Thread::~Thread() {
    bool wait;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wait = started_ && !Finished() && std::this_thread::get_id() != threadId_;
    }
    if (wait) {
        Terminate();
        WaitFor();
    }
}

bool Thread::Start() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (started_) {
            suspended_.store(false, std::memory_order_release);
            cond_.notify_all();
            return true;
        }
        // Marked before the worker runs, and without this lock held while the job is handed
        // over: a worker that took the lock at once would only wake to wait for it.
        started_ = true;
    }
    TS().running.fetch_add(1, std::memory_order_relaxed);
    if (!RunOnPooledWorker(&Thread::Run, this)) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            started_ = false;
        }
        std::lock_guard<std::mutex> sl(TS().mutex);
        --TS().running;
        TS().Bump();
        return false;
    }
    // With FreeOnTerminate the object may be gone now: nothing of it is touched.
    return true;
}

void Thread::Run(void* arg) {
    auto* self = static_cast<Thread*>(arg);
    {
        std::lock_guard<std::mutex> gate(self->mutex_);
        self->threadId_ = std::this_thread::get_id();
    }
    try {
        self->Execute();
    } catch (const std::exception& e) {
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->fatal_ = e.what();
        if (self->fatal_.empty()) self->fatal_ = "exception";
    } catch (...) {
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->fatal_ = "unknown exception";
    }
    if (self->OnTerminate) {
        try {
            Synchronize([self] { self->OnTerminate(self); });
        } catch (const std::exception& e) {
            // The thread is ending: what its end notice threw can only be logged.
            qWarning("thread end notice threw: %s", e.what());
        } catch (...) {
            qWarning("thread end notice threw");
        }
    }
    if (self->FreeOnTerminate()) {
        self->finished_.store(true, std::memory_order_release);
        delete self;  // nothing of the object is touched after this
    } else {
        // The owner may free the object as soon as it sees finished_ under this lock.
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->finished_.store(true, std::memory_order_release);
        self->cond_.notify_all();
    }
    ThreadState& s = TS();
    std::lock_guard<std::mutex> lock(s.mutex);
    --s.running;
    s.Bump();
}

void Thread::Terminate() {
    std::lock_guard<std::mutex> lock(mutex_);
    terminated_.store(true, std::memory_order_release);
    cond_.notify_all();
}

void Thread::Suspend() { suspended_.store(true, std::memory_order_release); }

void Thread::Resume() {
    std::lock_guard<std::mutex> lock(mutex_);
    suspended_.store(false, std::memory_order_release);
    cond_.notify_all();
}

void Thread::WaitWhileSuspended() {
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [&] { return !suspended_.load() || terminated_.load(); });
}

std::string Thread::FatalException() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fatal_;
}

int Thread::WaitFor() {
    int rv = 0;
    return WaitFor(kInfinite, &rv) ? rv : -1;
}

bool Thread::WaitFor(unsigned timeoutMs, int* returnValue) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!started_) {
            if (returnValue) *returnValue = 0;
            return true;
        }
        if (FreeOnTerminate() || std::this_thread::get_id() == threadId_) {
            if (returnValue) *returnValue = -1;
            return false;
        }
    }
    // A Start that failed on another thread meanwhile leaves nothing to wait for.
    auto ended = [this] {
        if (Finished()) return true;
        std::lock_guard<std::mutex> lock(mutex_);
        return !started_;
    };
    if (!WaitPumping(ended, timeoutMs)) return false;
    // Run lets go of the object under this lock; once it is taken, the worker no longer
    // touches it.
    { std::lock_guard<std::mutex> lock(mutex_); }
    if (returnValue) *returnValue = ReturnValue.load();
    return true;
}

int RunningThreadCount() { return TS().running.load(std::memory_order_seq_cst); }

bool WaitForThreads(unsigned timeoutMs) {
    return WaitPumping([] { return RunningThreadCount() == 0; }, timeoutMs);
}

// ---- CriticalSection ---------------------------------------------------------------------

namespace {

// What a thread that finds a lock taken spins before it sleeps: about as long as the engine's
// locks are held (a pause is some ten nanoseconds).
constexpr int kLockSpins = 256;

// The calling thread's token for CriticalSection::owner_.
const void* ThisThreadToken() {
    static thread_local const char token = 0;
    return &token;
}

}  // namespace

void CriticalSection::Enter() {
    const void* const me = ThisThreadToken();
    if (owner_.load(std::memory_order_relaxed) == me) {
        ++depth_;
        return;
    }
    TW_TSAN_LOCK_PRE(this, 0);
    std::uint32_t expected = Word(LockWord::Free);
    if (!word_.compare_exchange_strong(expected, Word(LockWord::Held), std::memory_order_acquire,
                                       std::memory_order_relaxed))
        EnterContended();
    TW_TSAN_LOCK_POST(this, 0);
    owner_.store(me, std::memory_order_relaxed);
    depth_ = 1;
}

void CriticalSection::EnterContended() {
    for (int i = 0; i < kLockSpins; ++i) {
        SpinPause();
        std::uint32_t expected = Word(LockWord::Free);
        if (word_.load(std::memory_order_relaxed) == expected &&
            word_.compare_exchange_weak(expected, Word(LockWord::Held), std::memory_order_acquire,
                                        std::memory_order_relaxed))
            return;
    }
    // Taken as "held with sleepers" from here on: whoever leaves it next wakes one sleeper,
    // which may be this thread.
    while (word_.exchange(Word(LockWord::HeldWithSleepers), std::memory_order_acquire) !=
           Word(LockWord::Free))
        WaitOnWord(word_, Word(LockWord::HeldWithSleepers), std::chrono::nanoseconds::max());
}

void CriticalSection::Leave() {
    if (--depth_ > 0) return;
    owner_.store(nullptr, std::memory_order_relaxed);
    TW_TSAN_UNLOCK_PRE(this);
    // The exchange is the last touch of the lock: once it is free, another thread may free it.
    if (word_.exchange(Word(LockWord::Free), std::memory_order_release) ==
        Word(LockWord::HeldWithSleepers))
        WakeSleeper();
    TW_TSAN_UNLOCK_POST(this);
}

void CriticalSection::WakeSleeper() { WakeWord(word_, 1); }

bool CriticalSection::TryEnter() {
    const void* const me = ThisThreadToken();
    if (owner_.load(std::memory_order_relaxed) == me) {
        ++depth_;
        return true;
    }
    TW_TSAN_LOCK_PRE(this, TW_TSAN_TRY);
    std::uint32_t expected = Word(LockWord::Free);
    if (!word_.compare_exchange_strong(expected, Word(LockWord::Held), std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
        TW_TSAN_LOCK_POST(this, TW_TSAN_TRY | TW_TSAN_TRY_FAILED);
        return false;
    }
    TW_TSAN_LOCK_POST(this, TW_TSAN_TRY);
    owner_.store(me, std::memory_order_relaxed);
    depth_ = 1;
    return true;
}

// ---- Event -------------------------------------------------------------------------------

void Event::Set() {
    // One read-modify-write, then only the kernel call: a waiter released by it may free the
    // event before the call (a wake-up of a word that is gone wakes nobody).
    const std::int32_t wakes = manual_ ? INT32_MAX : 1;
    WaitWord& word = word_;
    const std::uint32_t before = word.fetch_or(kSignalled, std::memory_order_seq_cst);
    if (before >= kOneSleeper) WakeWord(word, wakes);
}

void Event::Reset() { word_.fetch_and(~kSignalled, std::memory_order_seq_cst); }

bool Event::TakeSignal() {
    std::uint32_t seen = word_.load(std::memory_order_seq_cst);
    if (manual_) return (seen & kSignalled) != 0;
    while ((seen & kSignalled) != 0)
        if (word_.compare_exchange_weak(seen, seen & ~kSignalled, std::memory_order_seq_cst))
            return true;
    return false;
}

bool Event::WaitFor(unsigned timeoutMs) {
    if (TakeSignal()) return true;
    if (timeoutMs == 0) return false;
    const bool infinite = timeoutMs == kInfinite;
    const auto deadline = Clock::now() + std::chrono::milliseconds(infinite ? 0 : timeoutMs);
    std::uint32_t seen = word_.fetch_add(kOneSleeper, std::memory_order_seq_cst) + kOneSleeper;
    bool taken = false;
    for (;;) {
        if ((seen & kSignalled) != 0 && TakeSignal()) {
            taken = true;
            break;
        }
        const auto left = infinite ? std::chrono::nanoseconds::max()
                                   : std::chrono::nanoseconds(deadline - Clock::now());
        // The signal is looked at once more after the time is up: a wake-up meant for this
        // thread is then not lost to the other sleepers.
        if (left <= std::chrono::nanoseconds::zero()) {
            taken = TakeSignal();
            break;
        }
        if ((seen & kSignalled) == 0) WaitOnWord(word_, seen, left);
        seen = word_.load(std::memory_order_seq_cst);
    }
    word_.fetch_sub(kOneSleeper, std::memory_order_seq_cst);
    return taken;
}

bool Event::IsSet() const { return (word_.load(std::memory_order_seq_cst) & kSignalled) != 0; }

}  // namespace tw
