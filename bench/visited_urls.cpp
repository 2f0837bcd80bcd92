// A project's visited-URL set as a crawl uses it: 1,000,000 URLs marked and asked from 1 and 8
// threads at once (the set is shared under one lock, as parser threads share it).
#include <benchmark/benchmark.h>

#include <string>
#include <thread>
#include <vector>

#include "store/engine_globals.h"
#include "store/project.h"

using namespace tw;

namespace {

constexpr int kUrls = 1000000;

std::string UrlOf(int i) {
    return "http://www.example.com/section" + std::to_string(i % 997) + "/Page%20" +
           std::to_string(i) + ".html?id=" + std::to_string(i * 7);
}

// Runs step(project, i) for every i below count on the given number of threads, each thread
// taking every threads-th i.
template <typename StepFn>
void OnThreads(TDClass& project, int threads, int count, StepFn step) {
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = t; i < count; i += threads) step(project, i);
        });
    for (auto& w : workers) w.join();
}

void BM_MarkAndAsk(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
        TDClass p;
        OnThreads(p, threads, kUrls, [](TDClass& project, int i) {
            const std::string u = UrlOf(i);
            if (!project.IsUrlSeen(u, true)) project.MarkUrlSeen(u);
        });
    }
    state.SetItemsProcessed(state.iterations() * kUrls);
}
BENCHMARK(BM_MarkAndAsk)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// As parser threads mark found links: one seen-and-mark step with the link's level, every URL
// found twice.
void BM_MarkIfNewWithLevel(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
        TDClass p;
        OnThreads(p, threads, 2 * kUrls,
                  [](TDClass& project, int i) {
                      TKeptLink Link;
                      project.TakeFoundLink(UrlOf(i % kUrls), 3, Link);
                  });
    }
    state.SetItemsProcessed(state.iterations() * 2 * kUrls);
}
BENCHMARK(BM_MarkIfNewWithLevel)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
