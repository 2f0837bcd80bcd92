// String set: cost of adds and look-ups, and the memory a set holds per entry.
#include "foundation/hash_strings.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string Url(int64_t i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "http://www.example.com/dir%lld/page%lld.htm",
                  static_cast<long long>(i % 1000), static_cast<long long>(i));
    return buf;
}

// Adds range(0) distinct URLs; reports node storage per entry.
void BM_HashStringsAdd(benchmark::State& state) {
    const int64_t n = state.range(0);
    double perEntry = 0;
    for (auto _ : state) {
        tw::THashStrings set;
        for (int64_t i = 0; i < n; ++i) set.Add(Url(i));
        perEntry = double(set.BlockBytes()) / double(set.Count());
        benchmark::DoNotOptimize(set.Count());
    }
    state.counters["bytes_per_entry"] = perEntry;
    state.counters["adds_per_s"] =
        benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_HashStringsAdd)
    ->Arg(1000000)
    ->Arg(10000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Look-ups in a set of one million URLs, half of them present.
void BM_HashStringsContains(benchmark::State& state) {
    static tw::THashStrings* set = [] {
        auto* s = new tw::THashStrings;
        for (int64_t i = 0; i < 1000000; ++i) s->Add(Url(i));
        return s;
    }();
    int64_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(set->Contains(Url(i)));
        i = (i + 7919) % 2000000;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HashStringsContains);

// Saving and loading one million entries.
void BM_HashStringsSaveLoad(benchmark::State& state) {
    tw::THashStrings set;
    for (int64_t i = 0; i < 1000000; ++i) set.Add(Url(i));
    for (auto _ : state) {
        std::string saved;
        set.SaveToBytes(saved);
        tw::THashStrings back;
        benchmark::DoNotOptimize(back.LoadFromBytes(saved));
    }
}
BENCHMARK(BM_HashStringsSaveLoad)->Unit(benchmark::kMillisecond);

// One million URLs added and then looked up in the order of their keys (range(0) = 1: a page
// can list its links so, since anyone can compute the keys) or in random order (0). The two
// should cost about the same.
void BM_HashStringsKeyOrder(benchmark::State& state) {
    constexpr int64_t kN = 1000000;
    static const std::vector<std::string> byKey = [] {
        std::vector<std::pair<uint64_t, std::string>> v;
        v.reserve(kN);
        for (int64_t i = 0; i < kN; ++i) {
            std::string u = Url(i);
            v.emplace_back(tw::THashStrings::KeyOf(u), std::move(u));
        }
        std::sort(v.begin(), v.end());
        std::vector<std::string> out;
        out.reserve(kN);
        for (auto& [k, u] : v) out.push_back(std::move(u));
        return out;
    }();
    std::vector<std::string> urls = byKey;
    if (state.range(0) == 0) std::shuffle(urls.begin(), urls.end(), std::mt19937_64(7));
    double addSeconds = 0, lookSeconds = 0;
    for (auto _ : state) {
        tw::THashStrings set;
        auto t0 = std::chrono::steady_clock::now();
        for (const std::string& u : urls) set.Add(u);
        auto t1 = std::chrono::steady_clock::now();
        int64_t found = 0;
        for (const std::string& u : urls) found += set.Contains(u);
        auto t2 = std::chrono::steady_clock::now();
        if (found != kN) state.SkipWithError("a key went missing");
        addSeconds += std::chrono::duration<double>(t1 - t0).count();
        lookSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["adds_per_s"] = double(kN) * double(state.iterations()) / addSeconds;
    state.counters["lookups_per_s"] = double(kN) * double(state.iterations()) / lookSeconds;
}
BENCHMARK(BM_HashStringsKeyOrder)
    ->ArgName("key_order")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
