// String set: cost of adds and look-ups, and the memory a set holds per entry.
#include "foundation/hash_strings.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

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

}  // namespace
