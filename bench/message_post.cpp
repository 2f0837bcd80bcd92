// Cost of the message layer: messages posted from several threads to a main-thread target
// and delivered by its event loop, and sends from a worker answered by the main thread.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/message.h"

namespace {

// QCoreApplication keeps references to argc and argv instead of copying them, so both are static
// and outlive it. The application is created on the first call, shared by both benchmarks and not
// deleted.
QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "bench_message_post";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

void BM_PostFromThreads(benchmark::State& state) {
    App();
    const int senders = static_cast<int>(state.range(0));
    constexpr int kEach = 20000;
    // A plain long is enough: the handler runs from processEvents on the main thread, the same
    // thread that resets and tests it.
    long delivered = 0;
    tw::MessageTarget target([&](tw::MsgId, tw::WParam, tw::LParam) {
        ++delivered;
        return tw::LResult{0};
    });
    for (auto _ : state) {
        delivered = 0;
        std::vector<std::thread> threads;
        for (int i = 0; i < senders; ++i) {
            threads.emplace_back([&] {
                for (int n = 0; n < kEach; ++n) target.Post(tw::WM_APP, n, 0);
            });
        }
        while (delivered < static_cast<long>(senders) * kEach) QCoreApplication::processEvents();
        // The count is reached only after every Post has been made, so the join merely waits for
        // threads to exit. With 8 senders that is 160,000 messages.
        for (auto& t : threads) t.join();
    }
    state.SetItemsProcessed(state.iterations() * senders * kEach);
}
// Wall time, because the posting threads' work does not show in the main thread's CPU time.
BENCHMARK(BM_PostFromThreads)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SendFromWorker(benchmark::State& state) {
    App();
    constexpr int kSends = 5000;
    tw::MessageTarget target([](tw::MsgId, tw::WParam w, tw::LParam) { return w + 1; });
    for (auto _ : state) {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            for (int n = 0; n < kSends; ++n) benchmark::DoNotOptimize(target.Send(tw::WM_APP, n));
            done = true;
        });
        while (!done) QCoreApplication::processEvents();
        // Join only after done is set: each Send waits for an answer that this thread gives while
        // processing events, so joining earlier would deadlock.
        worker.join();
    }
    state.SetItemsProcessed(state.iterations() * kSends);
}
BENCHMARK(BM_SendFromWorker)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
