#include "platform/message.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <mutex>
#include <cstdlib>
#include <cstdio>
#include <condition_variable>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread.h"
#include "support/test_support.h"

namespace {

using twtest::PumpFor;
using twtest::PumpUntil;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tw::LParam;
using tw::LResult;
using tw::MsgId;
using tw::WParam;

// Runs the main thread's event loop until pred holds or timeoutMs has passed.

LResult Ignore(MsgId, WParam, LParam) { return 0; }

TEST(MessageTarget, HandlesAreDistinctCheckedAndNeverReused) {
    tw::WindowHandle a = tw::AllocateMessageTarget(Ignore);
    tw::WindowHandle b = tw::AllocateMessageTarget(Ignore);
    EXPECT_NE(a, tw::kNoWindow);
    EXPECT_NE(a, b);
    EXPECT_TRUE(tw::IsMessageTarget(a));
    EXPECT_TRUE(tw::IsTargetThread(a));
    tw::DeallocateMessageTarget(a);
    EXPECT_FALSE(tw::IsMessageTarget(a));
    EXPECT_FALSE(tw::IsTargetThread(a));
    EXPECT_TRUE(tw::IsMessageTarget(b));
    tw::WindowHandle c = tw::AllocateMessageTarget(Ignore);
    EXPECT_NE(c, a);
    tw::DeallocateMessageTarget(b);
    tw::DeallocateMessageTarget(c);
    tw::DeallocateMessageTarget(c);  // a second time: nothing happens
    EXPECT_FALSE(tw::PostMessage(tw::kNoWindow, tw::WM_APP, 0, 0));
    EXPECT_EQ(tw::SendMessage(c, tw::WM_APP, 0, 0), 0);
    EXPECT_FALSE(tw::SetTimer(c, 1, 10));
    EXPECT_FALSE(tw::KillTimer(c, 1));
}

TEST(MessageTarget, PostedMessagesArriveInOrderWithTheirParameters) {
    std::vector<std::tuple<MsgId, WParam, LParam>> got;
    tw::MessageTarget t([&](MsgId m, WParam w, LParam l) {
        got.emplace_back(m, w, l);
        return LResult{0};
    });
    EXPECT_TRUE(t.Post(tw::WM_APP + 53, -1, 7));
    EXPECT_TRUE(t.Post(tw::WM_USER + 1, 0x7FFFFFFF, -1973));
    EXPECT_TRUE(got.empty());  // nothing runs before the loop does
    ASSERT_TRUE(PumpUntil([&] { return got.size() == 2; }));
    EXPECT_EQ(got[0], std::make_tuple(MsgId{0x8035}, WParam{-1}, LParam{7}));
    EXPECT_EQ(got[1], std::make_tuple(MsgId{0x0401}, WParam{0x7FFFFFFF}, LParam{-1973}));
}

TEST(MessageTarget, ConcurrentPostsFromEightThreadsKeepEachSendersOrder) {
    constexpr int kThreads = 8;
    constexpr int kEach = 3000;
    std::vector<LParam> last(kThreads, -1);
    int received = 0;
    bool inOrder = true;
    std::thread::id handlerThread;
    tw::MessageTarget t([&](MsgId m, WParam w, LParam l) {
        EXPECT_EQ(m, tw::WM_APP + 1);
        handlerThread = std::this_thread::get_id();
        if (l != last[w] + 1) inOrder = false;
        last[w] = l;
        ++received;
        return LResult{0};
    });
    tw::WindowHandle h = t.handle();
    std::vector<std::thread> senders;
    for (int i = 0; i < kThreads; ++i) {
        senders.emplace_back([h, i] {
            for (int n = 0; n < kEach; ++n) tw::PostMessage(h, tw::WM_APP + 1, i, n);
        });
    }
    EXPECT_TRUE(PumpUntil([&] { return received == kThreads * kEach; }, 30000));
    for (auto& s : senders) s.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(received, kThreads * kEach);
    EXPECT_EQ(handlerThread, std::this_thread::get_id());
}

TEST(MessageTarget, ConcurrentSendFromWorkerReturnsAfterHandlerRanOnTargetThread) {
    std::atomic<bool> handlerDone{false};
    std::thread::id handlerThread;
    tw::MessageTarget t([&](MsgId m, WParam w, LParam l) -> LResult {
        handlerThread = std::this_thread::get_id();
        std::this_thread::sleep_for(20ms);
        handlerDone = true;
        return m == tw::WM_APP + 2 ? w * 1000 + l : -1;
    });
    std::atomic<LResult> result{0};
    std::atomic<bool> sawDone{false};
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        result = tw::SendMessage(t.handle(), tw::WM_APP + 2, 42, 7);
        sawDone = handlerDone.load();
        finished = true;
    });
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(finished);  // blocked until the main thread handles it
    EXPECT_TRUE(PumpUntil([&] { return finished.load(); }));
    worker.join();
    EXPECT_EQ(result, 42007);
    EXPECT_TRUE(sawDone);
    EXPECT_EQ(handlerThread, std::this_thread::get_id());
}

TEST(MessageTarget, SendOnOwnThreadRunsHandlerDirectly) {
    int depth = 0;
    tw::WindowHandle self = tw::kNoWindow;
    tw::MessageTarget t([&](MsgId m, WParam w, LParam) -> LResult {
        ++depth;
        // A handler that sends to its own target recurses at once, as the design expects.
        LResult r =
            (m == tw::WM_APP && w > 0) ? tw::SendMessage(self, tw::WM_APP, w - 1, 0) + 1 : 100;
        return r;
    });
    self = t.handle();
    EXPECT_EQ(t.Send(tw::WM_APP, 3), 103);
    EXPECT_EQ(depth, 4);
}

TEST(MessageTarget, SendRethrowsHandlerException) {
    tw::MessageTarget t(
        [](MsgId, WParam, LParam) -> LResult { throw std::runtime_error("handler failed"); });
    EXPECT_THROW(t.Send(tw::WM_APP), std::runtime_error);  // own thread
    std::atomic<bool> threw{false}, finished{false};
    std::thread worker([&] {
        try {
            tw::SendMessage(t.handle(), tw::WM_APP, 0, 0);
        } catch (const std::runtime_error&) {
            threw = true;
        }
        finished = true;
    });
    EXPECT_TRUE(PumpUntil([&] { return finished.load(); }));
    worker.join();
    EXPECT_TRUE(threw);
}

TEST(MessageTarget, ConcurrentSendPendingWhileTargetIsDestroyedReturnsZero) {
    int calls = 0;
    tw::WindowHandle h = tw::AllocateMessageTarget([&](MsgId, WParam, LParam) {
        ++calls;
        return LResult{5};
    });
    std::atomic<LResult> result{-1};
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        result = tw::SendMessage(h, tw::WM_APP, 0, 0);
        finished = true;
    });
    std::this_thread::sleep_for(50ms);  // the send is queued; the loop does not run
    EXPECT_FALSE(finished);
    tw::DeallocateMessageTarget(h);  // without pumping: the sender is released at once
    auto deadline = Clock::now() + 5s;
    while (!finished && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(finished);
    worker.join();
    EXPECT_EQ(result, 0);
    PumpFor(20);
    EXPECT_EQ(calls, 0);
    // A send to a target that is already gone returns 0 at once.
    EXPECT_EQ(tw::SendMessage(h, tw::WM_APP, 0, 0), 0);
}

// A payload on the heap that the handler frees; a dropped message's drop handler frees it.
struct Payload {
    std::string text;
};

TEST(MessageTarget, PostToDestroyedTargetIsDroppedAndPayloadFreed) {
    int delivered = 0;
    std::atomic<int> dropped{0};
    auto onDrop = [&](MsgId, WParam, LParam l) {
        delete reinterpret_cast<Payload*>(l);
        ++dropped;
    };
    auto* owner = new std::string("owner state");  // freed with the target
    tw::WindowHandle h = tw::AllocateMessageTarget([&, owner](MsgId, WParam, LParam l) {
        delivered += static_cast<int>(owner->size());  // would touch freed memory if late
        delete reinterpret_cast<Payload*>(l);
        return LResult{0};
    });
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(
            tw::PostMessage(h, tw::WM_APP, 0, reinterpret_cast<LParam>(new Payload{"x"}), onDrop));
    tw::DeallocateMessageTarget(h);
    delete owner;
    EXPECT_EQ(dropped, 3);  // queued ones are dropped when the target goes
    EXPECT_FALSE(
        tw::PostMessage(h, tw::WM_APP, 0, reinterpret_cast<LParam>(new Payload{"y"}), onDrop));
    EXPECT_EQ(dropped, 4);
    PumpFor(20);
    EXPECT_EQ(delivered, 0);
}

TEST(MessageTarget, ConcurrentPostsWhileTargetsComeAndGoNeverReachFreedState) {
    // Senders keep posting to whatever handle was published last while the main thread
    // creates and destroys targets whose handlers use per-target heap state.
    std::atomic<tw::WindowHandle> current{tw::kNoWindow};
    std::atomic<bool> stop{false};
    std::atomic<long> posted{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < 4; ++i) {
        senders.emplace_back([&] {
            while (!stop) {
                if (tw::PostMessage(current.load(), tw::WM_APP + 9, 1, 2)) ++posted;
                std::this_thread::yield();
            }
        });
    }
    long delivered = 0;
    // At least 200 rounds, and more until the senders (which a loaded machine may start late)
    // have posted a good number of messages.
    const auto deadline = Clock::now() + 20s;
    for (int round = 0; round < 200 || (posted.load() < 200 && Clock::now() < deadline);
         ++round) {
        auto state = std::make_shared<std::vector<int>>(64, round);
        auto* raw = new std::vector<int>(64, round);
        tw::WindowHandle h =
            tw::AllocateMessageTarget([raw, state, &delivered](MsgId, WParam, LParam) {
                delivered += (*raw)[63] >= 0 ? 1 : 0;
                return LResult{0};
            });
        current = h;
        QCoreApplication::processEvents();
        tw::DeallocateMessageTarget(h);
        delete raw;  // the handler must never run after this
        QCoreApplication::processEvents();
    }
    stop = true;
    for (auto& s : senders) s.join();
    PumpFor(20);
    EXPECT_GT(posted.load(), 0);
    EXPECT_LE(delivered, posted.load());
}

TEST(MessageTarget, HandlerMayDestroyItsOwnTarget) {
    int calls = 0;
    tw::WindowHandle h = tw::kNoWindow;
    auto big = std::make_shared<std::string>(1000, 'x');
    h = tw::AllocateMessageTarget([&, big](MsgId, WParam, LParam) {
        ++calls;
        tw::DeallocateMessageTarget(h);
        // The handler's own state stays valid to its end.
        return static_cast<LResult>(big->size());
    });
    big.reset();
    tw::PostMessage(h, tw::WM_APP, 0, 0);
    tw::PostMessage(h, tw::WM_APP, 0, 0);  // dropped: the first one destroyed the target
    PumpFor(30);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(tw::IsMessageTarget(h));
}

TEST(MessageTarget, PostMessageIfDropsStaleNotifications) {
    std::vector<WParam> got;
    tw::MessageTarget t([&](MsgId, WParam w, LParam) {
        got.push_back(w);
        return LResult{0};
    });
    bool valid = true;
    tw::PostMessageIf(t.handle(), tw::WM_APP, 1, 0, [&] { return valid; });
    tw::PostMessageIf(t.handle(), tw::WM_APP, 2, 0, [&] { return valid; });
    valid = false;  // gone stale while queued
    tw::PostMessage(t.handle(), tw::WM_APP, 3, 0);
    PumpFor(20);
    EXPECT_EQ(got, std::vector<WParam>{3});
}

TEST(MessageTarget, TimersFireStopAndRestart) {
    std::vector<std::pair<WParam, Clock::time_point>> ticks;
    tw::MessageTarget t([&](MsgId m, WParam w, LParam l) {
        EXPECT_EQ(m, tw::WM_TIMER);
        EXPECT_EQ(l, 0);
        ticks.emplace_back(w, Clock::now());
        return LResult{0};
    });
    // Fires repeatedly, with its number in wParam.
    ASSERT_TRUE(t.SetTimer(1, 20));
    ASSERT_TRUE(PumpUntil([&] { return ticks.size() >= 3; }));
    for (auto& tick : ticks) EXPECT_EQ(tick.first, 1);
    // Killed: no more ticks.
    EXPECT_TRUE(t.KillTimer(1));
    EXPECT_FALSE(t.KillTimer(1));
    size_t n = ticks.size();
    PumpFor(120);
    EXPECT_EQ(ticks.size(), n);

    // Setting a running number again restarts it with the new interval.
    ticks.clear();
    auto start = Clock::now();
    ASSERT_TRUE(t.SetTimer(7, 5000));
    PumpFor(30);
    ASSERT_TRUE(t.SetTimer(7, 40));
    ASSERT_TRUE(PumpUntil([&] { return !ticks.empty(); }));
    EXPECT_EQ(ticks[0].first, 7);
    EXPECT_LT(ticks[0].second - start, 2000ms);
    t.KillTimer(7);

    // Two numbers run independently.
    ticks.clear();
    t.SetTimer(2, 15);
    t.SetTimer(3, 15);
    ASSERT_TRUE(PumpUntil([&] {
        bool two = false, three = false;
        for (auto& tick : ticks) (tick.first == 2 ? two : three) = true;
        return two && three;
    }));
    t.KillTimer(2);
    t.KillTimer(3);
}

TEST(MessageTarget, ShortIntervalsAreRaisedToTenMilliseconds) {
    int ticks = 0;
    tw::MessageTarget t([&](MsgId, WParam, LParam) {
        ++ticks;
        return LResult{0};
    });
    t.SetTimer(1, 0);
    PumpFor(100);
    t.KillTimer(1);
    EXPECT_GE(ticks, 1);
    EXPECT_LE(ticks, 11);  // not a busy loop
}

TEST(MessageTarget, TimerOfDestroyedTargetStops) {
    int ticks = 0;
    tw::WindowHandle h = tw::AllocateMessageTarget([&](MsgId, WParam, LParam) {
        ++ticks;
        return LResult{0};
    });
    tw::SetTimer(h, 1, 10);
    ASSERT_TRUE(PumpUntil([&] { return ticks >= 1; }));
    tw::DeallocateMessageTarget(h);
    int n = ticks;
    PumpFor(60);
    EXPECT_EQ(ticks, n);
}

TEST(MessageTarget, ConcurrentTimerSetAndKillFromWorker) {
    std::atomic<int> ticks{0};
    tw::MessageTarget t([&](MsgId m, WParam w, LParam) {
        if (m == tw::WM_TIMER && w == 4) ++ticks;
        return LResult{0};
    });
    std::thread([&] { EXPECT_TRUE(tw::SetTimer(t.handle(), 4, 10)); }).join();
    ASSERT_TRUE(PumpUntil([&] { return ticks >= 2; }));
    std::thread([&] { EXPECT_TRUE(tw::KillTimer(t.handle(), 4)); }).join();
    PumpFor(20);  // the kill reaches the target's thread
    int n = ticks;
    PumpFor(60);
    EXPECT_EQ(ticks, n);
}

TEST(MessageTarget, TargetOnWorkerThreadHandlesThere) {
    // A target created on another Qt thread that pumps its own loop answers there.
    std::atomic<tw::WindowHandle> h{tw::kNoWindow};
    std::atomic<bool> stop{false};
    std::thread::id workerId;
    std::thread::id handlerId;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        workerId = std::this_thread::get_id();
        tw::MessageTarget t([&](MsgId, WParam w, LParam) {
            handlerId = std::this_thread::get_id();
            return LResult{w + 1};
        });
        h = t.handle();
        while (!stop) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(1ms);
        }
    }));
    worker->start();
    while (h == tw::kNoWindow) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(tw::IsTargetThread(h));
    EXPECT_EQ(tw::SendMessage(h, tw::WM_APP, 41, 0), 42);
    stop = true;
    worker->wait();
    EXPECT_EQ(handlerId, workerId);
    EXPECT_FALSE(tw::IsMessageTarget(h));
}

// Aborts the run when a test that could deadlock has not finished in time.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : thread_([this, limit] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!cond_.wait_for(lock, limit, [this] { return done_; })) {
                  std::fprintf(stderr, "deadlock: the test did not finish in time\n");
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        cond_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    bool done_ = false;
    std::thread thread_;
};

// Two threads that both own targets send to each other's targets, nested and at the same
// time: a thread waiting for its answer handles the sends made to its own targets meanwhile.
TEST(MessageTarget, ConcurrentSendsBetweenTwoOwningThreadsDoNotDeadlock) {
    Watchdog dog(60s);
    std::atomic<int> mainHandled{0};
    tw::MessageTarget onMain([&](MsgId, WParam w, LParam) {
        EXPECT_TRUE(tw::IsMainThread());
        ++mainHandled;
        return LResult{w * 2};
    });
    const tw::WindowHandle a = onMain.handle();
    std::atomic<tw::WindowHandle> b{tw::kNoWindow};
    std::atomic<bool> stop{false};
    std::atomic<int> workerSends{0};
    std::atomic<bool> workerOk{true};
    std::unique_ptr<QThread> worker(QThread::create([&] {
        // Its handler sends back to the main thread's target while the main thread waits.
        tw::MessageTarget onWorker([&](MsgId, WParam w, LParam) {
            return tw::SendMessage(a, tw::WM_APP, w, 0) + 1;
        });
        b = onWorker.handle();
        int i = 0;
        while (!stop) {
            // And it sends on its own, at the same time as the main thread sends to it.
            if (tw::SendMessage(a, tw::WM_APP, i, 0) != 2 * i) workerOk = false;
            ++workerSends;
            ++i;
            QCoreApplication::processEvents();
        }
    }));
    worker->start();
    while (b == tw::kNoWindow) std::this_thread::sleep_for(1ms);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(tw::SendMessage(b, tw::WM_APP, i, 0), 2 * i + 1);
    // The worker's own sends went on meanwhile; let some more through before stopping.
    const int seen = workerSends;
    PumpUntil([&] { return workerSends > seen + 10; }, 10000);
    stop = true;
    while (!worker->wait(10)) QCoreApplication::processEvents();
    EXPECT_TRUE(workerOk);
    EXPECT_GT(workerSends.load(), 10);
    EXPECT_GE(mainHandled.load(), 300 + workerSends.load());
}

}  // namespace
