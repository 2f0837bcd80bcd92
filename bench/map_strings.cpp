// String maps: adding paths to a map file, flushing, reopening and walking it; the cost of a
// step of a sequential walk as the map grows (it should not grow with it); the memory map.
#include "foundation/map_strings.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Paths of a site, added folder by folder so that the walk gives them back in the same order.
std::string SitePath(int64_t i) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "www.example.com\\sec%lld\\dir%lld\\page%lld.htm\ttext/html",
                  static_cast<long long>(i / 100000), static_cast<long long>(i / 500),
                  static_cast<long long>(i));
    return buf;
}

std::string TempMapName(const char* what) {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("tw-bench-map-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return (dir / what).string();
}

void Fill(tw::TMapStrings& map, int64_t n) {
    for (int64_t i = 0; i < n; ++i) map.Add(SitePath(i));
}

// Adds range(0) paths, flushes, reopens and walks them all, checking the order.
void BM_MapFileAddReopenWalk(benchmark::State& state) {
    const int64_t n = state.range(0);
    const std::string name = TempMapName("walk.mpx");
    for (auto _ : state) {
        std::filesystem::remove(name);
        {
            tw::TMapStrings map;
            map.Open(name);
            Fill(map, n);
            map.FlushPages();
        }
        tw::TMapStrings map;
        map.Open(name);
        if (map.Count() != n) state.SkipWithError("count differs");
        std::string s;
        for (int64_t i = 0; i < n; ++i) {
            map.Get(int32_t(i), s);
            if (s != SitePath(i)) {
                state.SkipWithError("order differs");
                break;
            }
        }
        state.counters["file_bytes"] = double(std::filesystem::file_size(name));
    }
    state.counters["paths_per_s"] =
        benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate);
    std::filesystem::remove(name);
}
BENCHMARK(BM_MapFileAddReopenWalk)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// One step of a sequential walk over a map of range(0) paths.
void BM_MapFileSequentialGet(benchmark::State& state) {
    const int64_t n = state.range(0);
    const std::string name = TempMapName("seq.mpx");
    std::filesystem::remove(name);
    tw::TMapStrings map;
    map.Open(name);
    Fill(map, n);
    map.FlushPages();
    int32_t i = 0;
    std::string s;
    for (auto _ : state) {
        map.Get(i, s);
        if (++i == n) i = 0;
    }
    state.SetComplexityN(n);
    map.CloseFile();
    std::filesystem::remove(name);
}
BENCHMARK(BM_MapFileSequentialGet)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Complexity(benchmark::o1);

// A look-up of an index far from the last one.
void BM_MapFileRandomGet(benchmark::State& state) {
    const int64_t n = state.range(0);
    const std::string name = TempMapName("rnd.mpx");
    std::filesystem::remove(name);
    tw::TMapStrings map;
    map.Open(name);
    Fill(map, n);
    int64_t i = 0;
    std::string s;
    for (auto _ : state) {
        map.Get(int32_t(i), s);
        i = (i + 7919) % n;
    }
    map.CloseFile();
    std::filesystem::remove(name);
}
BENCHMARK(BM_MapFileRandomGet)->Arg(100000);

// The memory map: adding range(0) paths and walking them.
void BM_MemoryMapAddWalk(benchmark::State& state) {
    const int64_t n = state.range(0);
    for (auto _ : state) {
        tw::TMapStringsA map;
        for (int64_t i = 0; i < n; ++i) map.Add(SitePath(i));
        std::string s;
        for (int64_t i = 0; i < n; ++i) map.Get(int32_t(i), s);
        benchmark::DoNotOptimize(s);
    }
    state.counters["paths_per_s"] =
        benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MemoryMapAddWalk)->Arg(100000)->Unit(benchmark::kMillisecond);

// range(0) paths in one folder (range(1) = 1) or spread over folders of 100 (range(1) = 0):
// adding them all, then looking each up again (an addition of a stored path is a look-up that
// changes nothing) and listing the folder of each hundredth.
std::string FolderPath(int64_t i, bool oneFolder) {
    char buf[96];
    if (oneFolder)
        std::snprintf(buf, sizeof buf, "host\\files\\f%08lld.htm", static_cast<long long>(i));
    else
        std::snprintf(buf, sizeof buf, "host\\d%05lld\\f%08lld.htm",
                      static_cast<long long>(i / 100), static_cast<long long>(i));
    return buf;
}

void BM_MapFileAddsAndLookups(benchmark::State& state) {
    const int64_t n = state.range(0);
    const bool oneFolder = state.range(1) != 0;
    const std::string name = TempMapName("folders.mpx");
    double addSeconds = 0, lookSeconds = 0;
    for (auto _ : state) {
        std::filesystem::remove(name);
        tw::TMapStrings map;
        map.Open(name);
        auto t0 = std::chrono::steady_clock::now();
        for (int64_t i = 0; i < n; ++i) map.Add(FolderPath(i, oneFolder));
        auto t1 = std::chrono::steady_clock::now();
        for (int64_t i = 0; i < n; ++i) map.Add(FolderPath((i * 7919) % n, oneFolder));
        tw::TMapSearchRec rec;
        for (int64_t i = 0; i < n; i += 100) {
            std::string p = FolderPath(i, oneFolder);
            benchmark::DoNotOptimize(map.FindFirst(p.substr(0, p.rfind('\\')), rec));
        }
        auto t2 = std::chrono::steady_clock::now();
        if (map.Count() != n) state.SkipWithError("count differs");
        addSeconds += std::chrono::duration<double>(t1 - t0).count();
        lookSeconds += std::chrono::duration<double>(t2 - t1).count();
        map.CloseFile();
    }
    state.counters["adds_per_s"] = double(n) * double(state.iterations()) / addSeconds;
    state.counters["lookups_per_s"] = double(n) * double(state.iterations()) / lookSeconds;
    std::filesystem::remove(name);
}
BENCHMARK(BM_MapFileAddsAndLookups)
    ->ArgNames({"paths", "one_folder"})
    ->Args({100000, 1})
    ->Args({100000, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The memory map: a look-up of an index far from the last one among range(0) paths in one
// folder.
void BM_MemoryMapRandomGet(benchmark::State& state) {
    const int64_t n = state.range(0);
    tw::TMapStringsA map;
    for (int64_t i = 0; i < n; ++i) map.Add(FolderPath(i, true));
    int64_t i = 0;
    std::string s;
    for (auto _ : state) {
        map.Get(int32_t(i), s);
        i = (i + 7919) % n;
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_MemoryMapRandomGet)->RangeMultiplier(10)->Range(1000, 100000)->Complexity();

}  // namespace
