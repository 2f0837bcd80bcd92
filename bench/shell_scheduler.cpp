// The project scheduler: one minute tick over 10,000 projects of every schedule kind, and a
// whole simulated day of them (1,440 ticks).
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "store/project.h"
#include "ui/shell/scheduler.h"

namespace {

// Unix seconds on a whole minute: 22:00 UTC, so midnight where local time is two hours ahead.
constexpr std::int64_t kJune15 = 1718402400;

std::vector<std::unique_ptr<tw::TDClass>> MakeProjects(int Count) {
    // The fixed seed gives the same projects on every run, so results can be compared.
    std::mt19937 R(7);
    std::vector<std::unique_ptr<tw::TDClass>> Projects;
    for (int I = 0; I < Count; ++I) {
        auto P = std::make_unique<tw::TDClass>();
        P->IID = I + 1;
        P->When = int(R() % 6);
        P->Hour = int(R() % 24);
        P->Minute = int(R() % 60);
        P->Weekday = int(R() % 7);
        P->Day = int(R() % 31);
        P->Month = int(R() % 12);
        // For kind 5 the hour is drawn again, from 0 to 3. This extra draw also shifts the random
        // values of the projects after it.
        if (P->When == 5) P->Hour = int(R() % 4);
        Projects.push_back(std::move(P));
    }
    return Projects;
}

void BM_MinuteTick(benchmark::State& State) {
    auto Projects = MakeProjects(int(State.range(0)));
    // Order only borrows the pointers, so Projects must outlive it.
    std::vector<tw::TDClass*> Order;
    for (auto& P : Projects) Order.push_back(P.get());
    tw::TProjectScheduler S;
    S.Start = [](tw::TDClass& P) { P.LastStart = 45000; };
    // Ticks come two seconds into a minute, and each pass moves on by 60 seconds, so no pass
    // repeats a minute already handled.
    std::int64_t T = kJune15 + 2;
    for (auto _ : State) {
        benchmark::DoNotOptimize(S.MinuteTick(T, Order, nullptr));
        T += 60;
    }
}
BENCHMARK(BM_MinuteTick)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_SimulatedDay(benchmark::State& State) {
    auto Projects = MakeProjects(int(State.range(0)));
    std::vector<tw::TDClass*> Order;
    for (auto& P : Projects) Order.push_back(P.get());
    for (auto _ : State) {
        tw::TProjectScheduler S;
        std::int64_t Now = 0;
        int Starts = 0;
        // Now is captured by reference, so a start is stamped with the time of the tick that
        // caused it.
        S.Start = [&](tw::TDClass& P) {
            P.LastStart = tw::LocalDateTimeOf(Now);
            ++Starts;
        };
        for (int I = 0; I < 1440; ++I) {
            // The first tick is 2 seconds after kJune15 and the last, with I = 1439, is 86342
            // seconds after it, still inside the same 86400-second day.
            Now = kJune15 + 60 * I + 2;
            S.MinuteTick(Now, Order, nullptr);
        }
        benchmark::DoNotOptimize(Starts);
    }
}
BENCHMARK(BM_SimulatedDay)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
