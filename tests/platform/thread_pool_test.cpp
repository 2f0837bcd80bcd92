#include "platform/thread_pool.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/thread.h"
#include "support/test_support.h"

namespace {

using twtest::PumpUntil;
using namespace std::chrono_literals;

class Body : public tw::Thread {
public:
    explicit Body(std::function<void(Body&)> fn) : fn_(std::move(fn)) {}
    ~Body() override {
        Terminate();
        WaitFor();
    }

protected:
    void Execute() override { fn_(*this); }

private:
    std::function<void(Body&)> fn_;
};

int NiceOfThisThread() {
    return ::getpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)));
}

// Ends every idle worker and waits until no worker is left, so that the next Start makes one
// and the one after it reuses that one.
void StartFromNoWorkers() {
    ASSERT_TRUE(tw::WaitForThreads(10000));
    ASSERT_TRUE(PumpUntil([] {
        tw::EndIdleWorkers();
        return tw::PooledWorkers().Workers == 0;
    }));
}

// Waits until Count workers are idle.
void WaitForIdle(int Count) {
    ASSERT_TRUE(PumpUntil([Count] { return tw::PooledWorkers().Idle == Count; }));
}

TEST(ThreadPool, ConcurrentFinishedWorkIsFollowedOnTheSameWorker) {
    StartFromNoWorkers();
    const auto before = tw::PooledWorkers();
    std::vector<std::thread::id> ids;
    for (int i = 0; i < 5; ++i) {
        std::thread::id id;
        Body t([&](Body&) { id = std::this_thread::get_id(); });
        ASSERT_TRUE(t.Start());
        t.WaitFor();
        ids.push_back(id);
        WaitForIdle(1);
    }
    const auto after = tw::PooledWorkers();
    EXPECT_EQ(after.Created - before.Created, 1u);
    EXPECT_EQ(after.Reused - before.Reused, 4u);
    for (const auto& id : ids) EXPECT_EQ(id, ids.front());
    EXPECT_NE(ids.front(), std::this_thread::get_id());
}

// Every body waits for the last one started: with a fixed number of workers and a queue
// behind them this would never end.
TEST(ThreadPool, ConcurrentBlockedBodiesNeverHoldUpLaterOnes) {
    constexpr int kBodies = tw::kPoolMaxIdleWorkers + 16;
    tw::Event last(true);
    std::atomic<int> done{0};
    std::vector<std::unique_ptr<Body>> bodies;
    for (int i = 0; i < kBodies; ++i) {
        const bool isLast = i == kBodies - 1;
        bodies.push_back(std::make_unique<Body>([&, isLast](Body&) {
            if (isLast) last.Set();
            EXPECT_TRUE(last.WaitFor(10000));
            ++done;
        }));
        ASSERT_TRUE(bodies.back()->Start());
    }
    for (auto& b : bodies) EXPECT_TRUE(b->WaitFor(10000));
    EXPECT_EQ(done, kBodies);
    bodies.clear();
    // No more workers than the limit are kept waiting for work.
    ASSERT_TRUE(PumpUntil([] {
        const auto s = tw::PooledWorkers();
        return s.Workers == s.Idle;
    }));
    EXPECT_LE(tw::PooledWorkers().Idle, tw::kPoolMaxIdleWorkers);
    EXPECT_GT(tw::PooledWorkers().Idle, 0);
}

// Idle workers whose wait runs out while jobs are handed over from several threads: a worker
// taken off the idle list by a hand-over just as its wait ended runs that job rather than
// ending with it, so every job runs, and the workers left are all idle or gone.
struct LifetimeCase {
    const char* What;
    int LifetimeMs;
    int Submitters;
    int Jobs;     // per submitter
    int PauseUs;  // between two jobs of one submitter, around the lifetime
};

class PoolLifetime : public ::testing::TestWithParam<LifetimeCase> {
protected:
    void TearDown() override {
        tw::SetPooledWorkerIdleLifetimeForTest(std::chrono::milliseconds(0));
        ASSERT_TRUE(PumpUntil([] { return tw::PooledWorkers().Workers == tw::PooledWorkers().Idle; }));
    }
};

TEST_P(PoolLifetime, ConcurrentHandOverRacingTheEndOfAnIdleWaitLosesNoJob) {
    const LifetimeCase& C = GetParam();
    tw::SetPooledWorkerIdleLifetimeForTest(std::chrono::milliseconds(C.LifetimeMs));
    std::atomic<int> ran{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> submitters;
    for (int s = 0; s < C.Submitters; ++s)
        submitters.emplace_back([&, s] {
            for (int i = 0; i < C.Jobs; ++i) {
                if (!tw::RunOnPooledWorker([](void* a) { ++*static_cast<std::atomic<int>*>(a); }, &ran))
                    ++refused;
                std::this_thread::sleep_for(std::chrono::microseconds(C.PauseUs * ((i + s) % 3)));
            }
        });
    for (auto& t : submitters) t.join();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_TRUE(PumpUntil([&] { return ran.load() == C.Submitters * C.Jobs; }))
        << ran.load() << " of " << C.Submitters * C.Jobs << " jobs ran";
    EXPECT_TRUE(PumpUntil([] {
        const auto s = tw::PooledWorkers();
        return s.Workers == s.Idle;
    }));
    EXPECT_LE(tw::PooledWorkers().Idle, tw::kPoolMaxIdleWorkers);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PoolLifetime,
    ::testing::Values(LifetimeCase{"one_submitter", 1, 1, 600, 1000},
                      LifetimeCase{"many_submitters", 1, 6, 300, 700},
                      LifetimeCase{"jobs_back_to_back", 1, 4, 500, 0},
                      LifetimeCase{"lifetime_longer_than_pauses", 5, 4, 200, 2000}),
    [](const auto& Info) { return std::string(Info.param.What); });

TEST(ThreadPool, ConcurrentEndIdleWorkersLeavesNone) {
    {
        Body t([](Body&) {});
        ASSERT_TRUE(t.Start());
        t.WaitFor();
    }
    ASSERT_TRUE(tw::WaitForThreads(10000));
    // A worker whose body has ended joins the idle list a moment later.
    ASSERT_TRUE(PumpUntil([] {
        const auto s = tw::PooledWorkers();
        return s.Workers == s.Idle;
    }));
    tw::EndIdleWorkers();
    EXPECT_TRUE(PumpUntil([] { return tw::PooledWorkers().Workers == 0; }));
}

TEST(ThreadPool, ConcurrentLoweredPriorityIsNotPassedOn) {
    StartFromNoWorkers();
    const int mainNice = NiceOfThisThread();
    int lowered = 0;
    Body low([&](Body&) {
        tw::NoteWorkerSchedulingChanged();
        ::setpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)), 10);
        lowered = NiceOfThisThread();
    });
    ASSERT_TRUE(low.Start());
    low.WaitFor();
    EXPECT_EQ(lowered, 10);
    // Back to its own priority, or gone when the system does not allow raising it again.
    ASSERT_TRUE(PumpUntil([] {
        const auto s = tw::PooledWorkers();
        return s.Workers == s.Idle;
    }));
    int next = -100;
    Body after([&](Body&) { next = NiceOfThisThread(); });
    ASSERT_TRUE(after.Start());
    after.WaitFor();
    EXPECT_EQ(next, mainNice);
}

// A worker made by a job running at a lowered priority serves later jobs at the process's.
TEST(ThreadPool, ConcurrentWorkerMadeByALoweredJobDoesNotKeepItsPriority) {
    StartFromNoWorkers();
    const int mainNice = NiceOfThisThread();
    Body outer([](Body&) {
        tw::NoteWorkerSchedulingChanged();
        ::setpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)), 10);
        Body inner([](Body&) {});  // no worker is idle: made by this lowered thread
        if (inner.Start()) inner.WaitFor();
    });
    ASSERT_TRUE(outer.Start());
    outer.WaitFor();
    ASSERT_TRUE(PumpUntil([] {
        const auto s = tw::PooledWorkers();
        return s.Workers == s.Idle;
    }));
    // Every worker that is left, and any new one, runs at the process's priority.
    constexpr int kBodies = tw::kPoolMaxIdleWorkers + 4;
    tw::Event release(true);
    std::vector<int> nice(kBodies, -100);
    std::vector<std::unique_ptr<Body>> bodies;
    for (int i = 0; i < kBodies; ++i) {
        bodies.push_back(std::make_unique<Body>([&, i](Body&) {
            nice[std::size_t(i)] = NiceOfThisThread();
            release.WaitFor(10000);
        }));
        ASSERT_TRUE(bodies.back()->Start());
    }
    release.Set();
    bodies.clear();
    for (int n : nice) EXPECT_EQ(n, mainNice);
}

TEST(ThreadPool, ConcurrentStartFailsOnlyWhenNoWorkerIsIdleAndNoneCanBeMade) {
    StartFromNoWorkers();
    const int running = tw::RunningThreadCount();
    tw::SetPooledWorkerCreationFails(true);
    {
        std::atomic<bool> ran{false};
        Body t([&](Body&) { ran = true; });
        EXPECT_FALSE(t.Start());
        EXPECT_EQ(tw::RunningThreadCount(), running);
        EXPECT_EQ(t.WaitFor(), 0);  // never started: nothing to wait for
        EXPECT_FALSE(ran);
    }
    tw::SetPooledWorkerCreationFails(false);
    {
        Body t([](Body&) {});
        ASSERT_TRUE(t.Start());
        t.WaitFor();
    }
    WaitForIdle(1);
    tw::SetPooledWorkerCreationFails(true);
    {
        std::atomic<bool> ran{false};
        Body t([&](Body&) { ran = true; });
        EXPECT_TRUE(t.Start());  // the idle worker takes it
        t.WaitFor();
        EXPECT_TRUE(ran);
    }
    tw::SetPooledWorkerCreationFails(false);
}

TEST(ThreadPool, ConcurrentExceptionIsKeptAndTheWorkerGoesOn) {
    StartFromNoWorkers();
    std::thread::id first, second;
    Body bad([&](Body&) {
        first = std::this_thread::get_id();
        throw std::runtime_error("bad page");
    });
    ASSERT_TRUE(bad.Start());
    bad.WaitFor();
    EXPECT_EQ(bad.FatalException(), "bad page");
    WaitForIdle(1);
    Body good([&](Body& self) {
        second = std::this_thread::get_id();
        self.ReturnValue = 7;
    });
    ASSERT_TRUE(good.Start());
    EXPECT_EQ(good.WaitFor(), 7);
    EXPECT_EQ(good.FatalException(), "");
    EXPECT_EQ(first, second);
}

// A finished thread may be freed by later work on the worker it ran on, without waiting for
// itself.
TEST(ThreadPool, ConcurrentFinishedThreadIsFreedFromItsOwnWorker) {
    StartFromNoWorkers();
    std::thread::id ranOn, freedOn;
    auto* earlier = new Body([&](Body&) { ranOn = std::this_thread::get_id(); });
    ASSERT_TRUE(earlier->Start());
    earlier->WaitFor();
    WaitForIdle(1);
    Body later([&](Body&) {
        freedOn = std::this_thread::get_id();
        delete earlier;
    });
    ASSERT_TRUE(later.Start());
    EXPECT_TRUE(later.WaitFor(10000));
    EXPECT_EQ(ranOn, freedOn);
}

TEST(ThreadPool, ConcurrentBodyWaitsForAnotherThread) {
    Body outer([](Body& self) {
        Body inner([](Body& in) {
            std::this_thread::sleep_for(5ms);
            in.ReturnValue = 42;
        });
        if (!inner.Start()) return;
        self.ReturnValue = inner.WaitFor();
    });
    ASSERT_TRUE(outer.Start());
    EXPECT_EQ(outer.WaitFor(), 42);
}

TEST(ThreadPool, ConcurrentFreeOnTerminateWorkReusesWorkersUntilAllEnd) {
    constexpr int kRounds = 10;
    constexpr int kPerRound = 20;
    std::atomic<int> executed{0};
    std::atomic<int> freed{0};
    struct Counted : Body {
        Counted(std::function<void(Body&)> fn, std::atomic<int>& freed)
            : Body(std::move(fn)), freed_(freed) {}
        ~Counted() override { ++freed_; }
        std::atomic<int>& freed_;
    };
    const auto before = tw::PooledWorkers();
    for (int r = 0; r < kRounds; ++r) {
        for (int i = 0; i < kPerRound; ++i) {
            auto* t = new Counted([&](Body&) { ++executed; }, freed);
            t->SetFreeOnTerminate(true);
            ASSERT_TRUE(t->Start());
        }
        ASSERT_TRUE(tw::WaitForThreads(10000));
    }
    EXPECT_EQ(executed, kRounds * kPerRound);
    EXPECT_EQ(freed, kRounds * kPerRound);
    const auto after = tw::PooledWorkers();
    // Far fewer workers than pieces of work (no exact count: a worker may still be on its way
    // back to the idle list when the next round starts).
    EXPECT_LT(after.Created - before.Created, std::uint64_t(kRounds * kPerRound));
    EXPECT_GT(after.Reused, before.Reused);
}

// A job that hands the pool a job inside a RunNextJobHereScope: the first such job runs on the
// same worker once the handing job has returned (even when no worker could be made); a second
// one, one started after the scope, and one handed on from a thread that is no worker go to
// other workers at once.
TEST(ThreadPool, ConcurrentJobHandedOnInAScopeRunsOnItsWorkerAfterTheJob) {
    enum class Way { InScope, SecondInScope, AfterScope, FromMainThread, InScopeNoNewWorkers };
    struct Case {
        const char* Name;
        Way How;
        bool SameWorker;  // the handed job ran on the handing job's worker, after it
    };
    const Case Cases[] = {
        {"in the scope", Way::InScope, true},
        {"second job in the scope", Way::SecondInScope, false},
        {"after the scope", Way::AfterScope, false},
        {"from the main thread", Way::FromMainThread, false},
        {"in the scope, no worker can be made", Way::InScopeNoNewWorkers, true},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        StartFromNoWorkers();
        std::atomic<bool> outerReturned{false};
        std::atomic<bool> sawOuterReturned{false};
        std::atomic<int> runs{0};
        std::thread::id outerId, innerId;
        Body first([&](Body&) {});  // used by SecondInScope: takes the chained place
        Body inner([&](Body&) {
            innerId = std::this_thread::get_id();
            sawOuterReturned = outerReturned.load();
            ++runs;
        });
        const auto before = tw::PooledWorkers();
        Body outer([&](Body&) {
            outerId = std::this_thread::get_id();
            bool started = false;
            switch (C.How) {
                case Way::InScope:
                case Way::InScopeNoNewWorkers: {
                    tw::RunNextJobHereScope here;
                    started = inner.Start();
                    break;
                }
                case Way::SecondInScope: {
                    tw::RunNextJobHereScope here;
                    started = first.Start() && inner.Start();
                    break;
                }
                case Way::AfterScope: {
                    { tw::RunNextJobHereScope here; }
                    started = inner.Start();
                    break;
                }
                case Way::FromMainThread: {
                    // Busy until the handed job has run, so that it cannot find this worker idle.
                    const auto until = std::chrono::steady_clock::now() + 10s;
                    while (runs.load() == 0 && std::chrono::steady_clock::now() < until)
                        std::this_thread::sleep_for(1ms);
                    break;
                }
            }
            EXPECT_TRUE(started || C.How == Way::FromMainThread);
            if (!C.SameWorker && C.How != Way::FromMainThread)
                EXPECT_TRUE(inner.WaitFor(10000)) << "waits for its own worker's return";
            std::this_thread::sleep_for(20ms);
            outerReturned = true;
        });
        if (C.How == Way::InScopeNoNewWorkers) {
            // One idle worker for the handing job, none to be made for the handed one.
            Body warm([](Body&) {});
            ASSERT_TRUE(warm.Start());
            warm.WaitFor();
            WaitForIdle(1);
            tw::SetPooledWorkerCreationFails(true);
        }
        ASSERT_TRUE(outer.Start());
        if (C.How == Way::FromMainThread) {
            tw::RunNextJobHereScope here;
            ASSERT_TRUE(inner.Start());
        }
        // The handing job first: until it has run, the handed one may not be started yet, and
        // waiting for a job not started answers at once.
        EXPECT_TRUE(outer.WaitFor(10000));
        EXPECT_TRUE(inner.WaitFor(10000));
        tw::SetPooledWorkerCreationFails(false);
        if (C.How == Way::SecondInScope) EXPECT_TRUE(first.WaitFor(10000));
        EXPECT_EQ(runs.load(), 1);
        EXPECT_EQ(innerId == outerId, C.SameWorker);
        if (C.SameWorker) {
            EXPECT_TRUE(sawOuterReturned.load()) << "ran before the handing job returned";
            EXPECT_EQ(tw::PooledWorkers().Chained - before.Chained, 1u);
        }
        EXPECT_NE(innerId, std::this_thread::get_id());
    }
}

}  // namespace
