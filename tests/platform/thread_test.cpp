#include "platform/thread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace {

using twtest::PumpFor;
using twtest::PumpUntil;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A thread whose work is a function; counts how many of its kind were freed.
class FnThread : public tw::Thread {
public:
    explicit FnThread(std::function<void(FnThread&)> fn) : fn_(std::move(fn)) {}
    ~FnThread() override {
        Terminate();
        WaitFor();
        ++destroyed;
    }
    using tw::Thread::WaitWhileSuspended;
    static std::atomic<int> destroyed;

protected:
    void Execute() override { fn_(*this); }

private:
    std::function<void(FnThread&)> fn_;
};
std::atomic<int> FnThread::destroyed{0};

TEST(Thread, MainThreadIsKnown) {
    EXPECT_TRUE(tw::IsMainThread());
    bool worker = true;
    std::thread([&] { worker = tw::IsMainThread(); }).join();
    EXPECT_FALSE(worker);
}

TEST(Thread, ConcurrentSynchronizeAndQueueRunOnMainThread) {
    std::thread::id mainId = std::this_thread::get_id();
    std::vector<int> order;  // touched on the main thread only
    std::atomic<bool> syncReturnedAfterRun{false};
    FnThread t([&](FnThread&) {
        bool ran = false;
        tw::Thread::Queue([&] {
            EXPECT_EQ(std::this_thread::get_id(), mainId);
            order.push_back(1);
        });
        tw::Thread::Synchronize([&] {
            EXPECT_EQ(std::this_thread::get_id(), mainId);
            order.push_back(2);
            ran = true;
        });
        syncReturnedAfterRun = ran;
        tw::Thread::Queue([&] { order.push_back(3); });
    });
    ASSERT_TRUE(t.Start());
    EXPECT_EQ(t.WaitFor(), 0);  // runs the calls while it waits
    EXPECT_TRUE(syncReturnedAfterRun);
    ASSERT_TRUE(PumpUntil([&] { return order.size() == 3; }));  // the last Queue
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(Thread, ConcurrentSynchronizeReachesMainThroughEventLoop) {
    // The main thread does not wait in WaitFor: its event loop runs the call.
    std::atomic<bool> done{false};
    std::thread::id ranOn;
    FnThread t([&](FnThread&) {
        tw::Thread::Synchronize([&] { ranOn = std::this_thread::get_id(); });
        done = true;
    });
    t.Start();
    ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
    t.WaitFor();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(Thread, SynchronizeOnMainThreadRunsDirectly) {
    bool ran = false;
    tw::Thread::Synchronize([&] { ran = true; });
    EXPECT_TRUE(ran);
    // Queue from the main thread runs later, from the loop.
    bool queued = false;
    tw::Thread::Queue([&] { queued = true; });
    EXPECT_FALSE(queued);
    EXPECT_TRUE(PumpUntil([&] { return queued; }));
}

TEST(Thread, ConcurrentSynchronizeRethrowsToWorker) {
    std::atomic<bool> caught{false};
    FnThread t([&](FnThread&) {
        try {
            tw::Thread::Synchronize([] { throw std::runtime_error("no"); });
        } catch (const std::runtime_error&) {
            caught = true;
        }
    });
    t.Start();
    t.WaitFor();
    EXPECT_TRUE(caught);
}

TEST(Thread, WaitForAnswersReturnValueAndTerminateEndsLoop) {
    std::atomic<int> loops{0};
    FnThread t([&](FnThread& self) {
        while (!self.Terminated()) {
            ++loops;
            std::this_thread::sleep_for(1ms);
        }
        self.ReturnValue = 17;
    });
    EXPECT_EQ(t.WaitFor(), 0);  // not started
    t.Start();
    int rv = 0;
    EXPECT_FALSE(t.WaitFor(30, &rv));  // still running
    EXPECT_FALSE(t.Finished());
    t.Terminate();
    EXPECT_EQ(t.WaitFor(), 17);
    EXPECT_TRUE(t.Finished());
    EXPECT_GT(loops.load(), 0);
    EXPECT_EQ(t.WaitFor(), 17);  // again: already joined
}

TEST(Thread, ExceptionInExecuteIsKept) {
    FnThread t([](FnThread&) { throw std::runtime_error("disk full"); });
    t.Start();
    t.WaitFor();
    EXPECT_EQ(t.FatalException(), "disk full");
}

TEST(Thread, ConcurrentFreeOnTerminateThreadsAreCountedUntilTheyEnd) {
    constexpr int kThreads = 20;
    ASSERT_TRUE(tw::WaitForThreads(5000));
    int before = FnThread::destroyed;
    tw::Event release(true);
    std::atomic<int> executed{0};
    int terminated = 0;  // main thread only
    std::vector<std::thread::id> terminateThreads;
    for (int i = 0; i < kThreads; ++i) {
        auto* t = new FnThread([&](FnThread&) {
            release.WaitFor();
            ++executed;
        });
        t->SetFreeOnTerminate(true);
        t->OnTerminate = [&](tw::Thread* th) {
            ++terminated;
            terminateThreads.push_back(std::this_thread::get_id());
            EXPECT_TRUE(th->FreeOnTerminate());  // still alive while OnTerminate runs
        };
        ASSERT_TRUE(t->Start());
        // t must not be touched from here on.
    }
    EXPECT_EQ(tw::RunningThreadCount(), kThreads);
    EXPECT_FALSE(tw::WaitForThreads(50));  // time limit: they are all blocked
    release.Set();
    EXPECT_TRUE(tw::WaitForThreads(10000));
    EXPECT_EQ(tw::RunningThreadCount(), 0);
    EXPECT_EQ(executed, kThreads);
    EXPECT_EQ(terminated, kThreads);
    for (auto id : terminateThreads) EXPECT_EQ(id, std::this_thread::get_id());
    EXPECT_EQ(FnThread::destroyed - before, kThreads);
}

TEST(Thread, ConcurrentDestructorStopsRunningThread) {
    std::atomic<bool> sawTerminate{false};
    {
        FnThread t([&](FnThread& self) {
            while (!self.Terminated()) std::this_thread::sleep_for(1ms);
            sawTerminate = true;
        });
        t.Start();
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(sawTerminate);
}

TEST(Thread, ConcurrentSuspendAndResumeAtSafePoints) {
    std::atomic<int> steps{0};
    FnThread t([&](FnThread& self) {
        while (!self.Terminated()) {
            self.WaitWhileSuspended();
            ++steps;
            std::this_thread::sleep_for(1ms);
        }
    });
    t.Suspend();
    t.Start();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(steps, 0);
    t.Resume();
    auto deadline = Clock::now() + 5s;
    while (steps < 3 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_GE(steps, 3);
    t.Suspend();
    std::this_thread::sleep_for(10ms);
    int held = steps;
    std::this_thread::sleep_for(30ms);
    EXPECT_LE(steps - held, 1);
    t.Terminate();  // wakes a suspended thread
    t.WaitFor();
}

// Calls handed to the main thread by many threads at once while its event loop runs: each
// runs once, on the main thread, in the order its thread handed it over; none is left waiting
// after the last hand-over of a burst, when nothing else is posted to wake the loop.
struct QueueRaceCase {
    const char* What;
    int Threads;
    int Calls;         // per thread
    int Burst;         // calls handed over at once; 0: all, else the thread then waits for
                       // the last of them to run before the next burst
    int SyncEvery;     // every so many calls one is a Synchronize (0: never)
    bool QueueOnFree;  // what each call captures hands a call over when it is freed
};

class QueueRace : public ::testing::TestWithParam<QueueRaceCase> {};

TEST_P(QueueRace, ConcurrentCallsRunOnceInOrderAndNoneIsLeftWaiting) {
    const QueueRaceCase& C = GetParam();
    const std::thread::id mainId = std::this_thread::get_id();
    std::vector<std::vector<int>> seen(C.Threads);  // main thread only
    std::vector<std::atomic<int>> ran(C.Threads);   // calls of each thread run so far
    std::atomic<int> offMain{0};
    std::atomic<int> stranded{0};
    int freedCalls = 0;  // main thread only
    struct Hands {
        int* counter;
        ~Hands() {
            int* c = counter;
            tw::Thread::Queue([c] { ++*c; });
        }
    };
    std::vector<std::thread> ts;
    for (int t = 0; t < C.Threads; ++t)
        ts.emplace_back([&, t] {
            for (int n = 0; n < C.Calls; ++n) {
                auto call = [&, t, n] {
                    if (std::this_thread::get_id() != mainId) ++offMain;
                    seen[t].push_back(n);
                    ran[t].fetch_add(1);
                };
                if (C.SyncEvery > 0 && n % C.SyncEvery == 0) {
                    tw::Thread::Synchronize(call);
                } else if (C.QueueOnFree) {
                    tw::Thread::Queue([call, h = std::shared_ptr<Hands>(new Hands{&freedCalls})] { call(); });
                } else {
                    tw::Thread::Queue(call);
                }
                if (C.Burst == 0 || n % C.Burst != C.Burst - 1) continue;
                // The burst's last call must run without any further hand-over.
                const auto limit = Clock::now() + 10s;
                while (ran[t].load() <= n && Clock::now() < limit) std::this_thread::yield();
                if (ran[t].load() <= n) {
                    ++stranded;
                    return;
                }
            }
        });
    const std::size_t expectedFreed = C.QueueOnFree ? std::size_t(C.Threads) * C.Calls : 0;
    const bool allRan = PumpUntil(
        [&] {
            if (stranded.load() > 0) return true;
            for (const auto& r : ran)
                if (r.load() != C.Calls) return false;
            return std::size_t(freedCalls) >= expectedFreed;
        },
        60000);
    for (auto& t : ts) t.join();
    // Whatever was left waiting runs now, while what it refers to still exists.
    while (tw::CheckSynchronize()) {
    }
    EXPECT_EQ(stranded.load(), 0) << "a call was left waiting until the next hand-over";
    ASSERT_TRUE(allRan) << "calls left waiting";
    EXPECT_EQ(offMain.load(), 0);
    for (int t = 0; t < C.Threads; ++t) {
        std::vector<int> want(C.Calls);
        for (int n = 0; n < C.Calls; ++n) want[n] = n;
        EXPECT_EQ(seen[t], want) << "thread " << t;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QueueRace,
    ::testing::Values(QueueRaceCase{"one_thread_single_calls", 1, 1000, 1, 0, false},
                      QueueRaceCase{"threads_hand_over_while_the_loop_drains", 8, 1000, 1, 0, false},
                      QueueRaceCase{"bursts_of_three", 6, 3000, 3, 0, false},
                      QueueRaceCase{"more_threads_than_processors_at_once", 24, 1500, 0, 0, false},
                      QueueRaceCase{"queued_and_synchronized", 8, 1000, 0, 7, false},
                      QueueRaceCase{"captures_hand_over_when_freed", 6, 2000, 0, 0, true}),
    [](const auto& Info) { return std::string(Info.param.What); });

TEST(Event, ManualResetReleasesEveryWaiterAndStaysSet) {
    tw::Event e(true);
    EXPECT_FALSE(e.IsSet());
    EXPECT_FALSE(e.WaitFor(0));
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            if (e.WaitFor(10000)) ++released;
        });
    std::this_thread::sleep_for(20ms);
    e.Set();
    for (auto& w : waiters) w.join();
    EXPECT_EQ(released, 4);
    EXPECT_TRUE(e.IsSet());
    EXPECT_TRUE(e.WaitFor(0));
    e.Reset();
    EXPECT_FALSE(e.WaitFor(0));
    EXPECT_TRUE(tw::Event(true, true).WaitFor(0));
}

TEST(Event, ConcurrentAutoResetReleasesOneWaiterPerSet) {
    tw::Event e(false);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            if (e.WaitFor(600)) ++released;
        });
    std::this_thread::sleep_for(20ms);
    for (int round = 1; round <= 2; ++round) {
        e.Set();
        auto deadline = Clock::now() + 2s;
        while (released < round && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(30ms);
        EXPECT_EQ(released, round);  // exactly one more waiter per Set
        EXPECT_FALSE(e.IsSet());     // consumed
    }
    for (auto& w : waiters) w.join();
    EXPECT_EQ(released, 2);  // the third waiter timed out

    // Sets do not add up, and an initially set event releases once.
    tw::Event twice(false);
    twice.Set();
    twice.Set();
    EXPECT_TRUE(twice.WaitFor(0));
    EXPECT_FALSE(twice.WaitFor(0));
    tw::Event initially(false, true);
    EXPECT_TRUE(initially.WaitFor(0));
    EXPECT_FALSE(initially.WaitFor(0));
}

TEST(Event, WaitTimesOut) {
    tw::Event e(false);
    auto start = Clock::now();
    EXPECT_FALSE(e.WaitFor(40));
    EXPECT_GE(Clock::now() - start, 35ms);
}

TEST(CriticalSection, IsReentrant) {
    tw::CriticalSection cs;
    cs.Enter();
    cs.Enter();  // the same thread again: no deadlock
    bool otherGot = true;
    std::thread([&] { otherGot = cs.TryEnter(); }).join();
    EXPECT_FALSE(otherGot);
    cs.Leave();
    std::thread([&] { otherGot = cs.TryEnter(); }).join();
    EXPECT_FALSE(otherGot);  // still held once
    cs.Leave();
    std::thread([&] {
        otherGot = cs.TryEnter();
        if (otherGot) cs.Leave();
    }).join();
    EXPECT_TRUE(otherGot);
    {
        tw::CriticalSectionGuard g(cs);
        tw::CriticalSectionGuard again(cs);
    }
    EXPECT_TRUE(cs.TryEnter());
    cs.Leave();
}

TEST(CriticalSection, ConcurrentGuardsSerialiseUpdates) {
    tw::CriticalSection cs;
    long counter = 0;
    std::vector<std::thread> ts;
    for (int i = 0; i < 8; ++i)
        ts.emplace_back([&] {
            for (int n = 0; n < 10000; ++n) {
                tw::CriticalSectionGuard g(cs);
                tw::CriticalSectionGuard nested(cs);
                ++counter;
            }
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(counter, 80000);
}

}  // namespace

namespace {

// Threads that take one lock in turns, in several ways: each checks that it is alone inside
// (a second thread inside means the lock let two in) and adds to a counter that only the lock
// guards. Holds long enough to make waiters sleep and more threads than processors make the
// lock's sleeping and waking paths run as well as its spinning one.
struct LockRaceCase {
    const char* What;
    int Threads;
    int Rounds;
    int Depth;        // Enter calls per round by the same thread
    bool Try;         // TryEnter in a loop instead of Enter
    int SleepEvery;   // every so many rounds the holder sleeps inside (0: never)
};

class LockRace : public ::testing::TestWithParam<LockRaceCase> {};

TEST_P(LockRace, ConcurrentHoldersNeverOverlapAndNoUpdateIsLost) {
    const LockRaceCase& C = GetParam();
    tw::CriticalSection cs;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    long counter = 0;
    std::vector<std::thread> ts;
    for (int t = 0; t < C.Threads; ++t)
        ts.emplace_back([&, t] {
            for (int n = 0; n < C.Rounds; ++n) {
                if (C.Try) {
                    while (!cs.TryEnter()) std::this_thread::yield();
                } else {
                    cs.Enter();
                }
                for (int d = 1; d < C.Depth; ++d) cs.Enter();
                if (inside.fetch_add(1) != 0) ++overlaps;
                ++counter;
                if (C.SleepEvery > 0 && (n + t) % C.SleepEvery == 0)
                    std::this_thread::sleep_for(50us);
                inside.fetch_sub(1);
                for (int d = 0; d < C.Depth; ++d) cs.Leave();
            }
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(counter, long(C.Threads) * C.Rounds);
    EXPECT_TRUE(cs.TryEnter());  // left free
    cs.Leave();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LockRace,
    ::testing::Values(LockRaceCase{"two_threads_short_holds", 2, 50000, 1, false, 0},
                      LockRaceCase{"more_threads_than_processors", 24, 4000, 1, false, 0},
                      LockRaceCase{"long_holds_make_waiters_sleep", 8, 400, 1, false, 3},
                      LockRaceCase{"nested_entries", 8, 5000, 3, false, 0},
                      LockRaceCase{"nested_with_sleepers", 6, 300, 2, false, 2},
                      LockRaceCase{"try_enter_against_sleepers", 6, 1000, 1, true, 5}),
    [](const auto& Info) { return std::string(Info.param.What); });

TEST(CriticalSection, ConcurrentLockFreedByTheNextHolderRightAfterLeave) {
    // The thread that takes the lock after its last use frees it at once: leaving must not
    // touch the lock once another thread can have it (the address sanitizer sees such a touch).
    for (int round = 0; round < 500; ++round) {
        auto* cs = new tw::CriticalSection;
        cs->Enter();
        std::thread other([cs] {
            cs->Enter();
            cs->Leave();
            delete cs;
        });
        std::this_thread::sleep_for(std::chrono::microseconds(round % 7 == 0 ? 30 : 0));
        cs->Leave();
        other.join();
    }
}

// Waiters on one auto-reset event, some without a time limit and some with a short one that
// runs out again and again; a setter sets it only after the last signal was taken. Every
// signal must reach a waiter: one that slept through a Set (its wake-up lost or taken by a
// waiter whose time ran out) leaves the setter waiting in vain.
struct EventRaceCase {
    const char* What;
    int EndlessWaiters;
    int TimedWaiters;
    unsigned TimedMs;
    int Signals;
};

class EventRace : public ::testing::TestWithParam<EventRaceCase> {};

TEST_P(EventRace, ConcurrentEverySignalReachesAWaiter) {
    const EventRaceCase& C = GetParam();
    tw::Event signal(false);
    tw::Event taken(false);
    std::atomic<bool> stop{false};
    std::atomic<int> received{0};
    std::vector<std::thread> ts;
    auto waiter = [&](unsigned timeoutMs) {
        for (;;) {
            if (!signal.WaitFor(timeoutMs)) continue;
            if (stop.load()) return;
            ++received;
            taken.Set();
        }
    };
    for (int i = 0; i < C.EndlessWaiters; ++i) ts.emplace_back(waiter, tw::kInfinite);
    for (int i = 0; i < C.TimedWaiters; ++i) ts.emplace_back(waiter, C.TimedMs);
    int lost = 0;
    for (int n = 0; n < C.Signals; ++n) {
        signal.Set();
        if (!taken.WaitFor(5000)) ++lost;
    }
    stop.store(true);
    // Each Set releases one waiter: Sets go on until every waiter has seen the stop.
    std::atomic<bool> joined{false};
    std::thread setter([&] {
        while (!joined.load()) {
            signal.Set();
            std::this_thread::sleep_for(1ms);
        }
    });
    for (auto& t : ts) t.join();
    joined.store(true);
    setter.join();
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(received.load(), C.Signals);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EventRace,
    ::testing::Values(EventRaceCase{"one_endless_waiter", 1, 0, 0, 20000},
                      EventRaceCase{"many_endless_waiters", 6, 0, 0, 20000},
                      EventRaceCase{"timed_waiters_running_out", 0, 4, 1, 5000},
                      EventRaceCase{"endless_and_timed_together", 3, 3, 1, 10000}),
    [](const auto& Info) { return std::string(Info.param.What); });

TEST(Event, ConcurrentEventFreedByTheWaiterItReleased) {
    // The released waiter frees the event at once, as a store ticket's last holder does: Set
    // must not touch the event after the signal is visible.
    for (int round = 0; round < 2000; ++round) {
        const bool manual = round % 2 == 0;
        auto* e = new tw::Event(manual);
        std::thread waiter([e] {
            ASSERT_TRUE(e->WaitFor(10000));
            delete e;
        });
        if (round % 5 == 0) std::this_thread::sleep_for(20us);
        e->Set();
        waiter.join();
    }
}

}  // namespace
