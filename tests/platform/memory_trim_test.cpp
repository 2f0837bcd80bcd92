// Letting go of the read-only pages mapped from the program and its libraries: whatever is
// used after the release reads as before, relocated data included, and nothing is released
// under a tracer.
#include "platform/memory_trim.h"

#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tw {
namespace {

// Data the loader writes at start (a position-independent program's pointers, its vtables and
// the libraries' typeinfo) sits in pages made read-only after it; releasing one of those pages
// would bring back the file's unrelocated bytes.
struct TShape {
    virtual ~TShape() = default;
    virtual int Corners() const = 0;
};
struct TTriangle : TShape {
    int Corners() const override { return 3; }
};
struct TSquare : TShape {
    int Corners() const override { return 4; }
};

int Twice(int N) { return 2 * N; }
int Square(int N) { return N * N; }

const char* const kNames[] = {"alpha", "beta", "gamma"};  // relocated pointers, read-only after
int (*const kSteps[])(int) = {Twice, Square};             // the same for routines
int gCounter = 0;                                          // writable: changed before the release
std::string gText = "set at start";

// What a program uses after the release, each read once before it and once after.
struct TUseCase {
    const char* Name;
    std::function<std::string()> Read;
};

std::vector<TUseCase> UseCases() {
    return {
        {"virtual calls through the program's vtables",
         [] {
             std::vector<std::unique_ptr<TShape>> Shapes;
             Shapes.push_back(std::make_unique<TTriangle>());
             Shapes.push_back(std::make_unique<TSquare>());
             int Sum = 0;
             for (const auto& S : Shapes) Sum += S->Corners();
             return std::to_string(Sum);
         }},
        {"constant table of relocated strings", [] { return std::string(kNames[0]) + kNames[1] + kNames[2]; }},
        {"constant table of routines", [] { return std::to_string(kSteps[0](5) + kSteps[1](5)); }},
        {"writable globals keep what was written", [] { return std::to_string(gCounter) + gText; }},
        {"exception caught by its type (typeinfo in the C++ library)",
         [] {
             try {
                 throw std::out_of_range("past the end");
             } catch (const std::logic_error& E) {
                 return std::string("caught: ") + E.what();
             }
         }},
        {"number formatted by the C++ library's locale",
         [] {
             std::ostringstream Out;
             Out << 1234567 << ' ' << 2.5;
             return Out.str();
         }},
        {"ordered map of strings",
         [] {
             std::map<std::string, int> M{{"b", 2}, {"a", 1}, {"c", 3}};
             std::string S;
             for (const auto& [K, V] : M) S += K + std::to_string(V);
             return S;
         }},
    };
}

TEST(ReleaseReadOnlyFilePages, WhatIsUsedAfterTheReleaseReadsAsBefore) {
    gCounter = 41;
    ++gCounter;
    gText += ", changed later";
    const std::vector<TUseCase> Cases = UseCases();
    std::vector<std::string> Before;
    for (const TUseCase& C : Cases) Before.push_back(C.Read());
    // Both ways of handing the spans to the kernel (the one call falls back to the other where
    // the kernel refuses it), each twice: the pages brought back by the reads go again and
    // come back again.
    const struct {
        const char* Name;
        TReleaseCalls Calls;
    } Ways[] = {{"one call for all", TReleaseCalls::OneForAll},
                {"a call per span", TReleaseCalls::OnePerSpan}};
    for (const auto& Way : Ways) {
        for (int Round = 0; Round < 2; ++Round) {
            EXPECT_GT(ReleaseReadOnlyFilePages(Way.Calls), 0u) << Way.Name;
            for (std::size_t I = 0; I < Cases.size(); ++I)
                EXPECT_EQ(Cases[I].Read(), Before[I]) << Way.Name << ": " << Cases[I].Name;
        }
    }
}

TEST(ReleaseReadOnlyFilePages, ConcurrentThreadsRunThroughTheRelease) {
    const std::vector<TUseCase> Cases = UseCases();
    std::vector<std::string> Expected;
    for (const TUseCase& C : Cases) Expected.push_back(C.Read());
    std::atomic<bool> Stop{false};
    std::atomic<int> Wrong{0};
    std::vector<std::thread> Workers;
    for (int T = 0; T < 4; ++T) {
        Workers.emplace_back([&] {
            while (!Stop.load()) {
                for (std::size_t I = 0; I < Cases.size(); ++I)
                    if (Cases[I].Read() != Expected[I]) ++Wrong;
            }
        });
    }
    for (int Round = 0; Round < 20; ++Round) (void)ReleaseReadOnlyFilePages();
    Stop = true;
    for (std::thread& W : Workers) W.join();
    EXPECT_EQ(Wrong.load(), 0);
}

TEST(ReleaseReadOnlyFilePages, ConcurrentWithItsCallerTheReleaseRunsOnAWorker) {
    // The caller goes on while a worker releases the pages: the release is made off the
    // calling thread, what the caller uses meanwhile and after reads as before.
    const std::vector<TUseCase> Cases = UseCases();
    std::vector<std::string> Before;
    for (const TUseCase& C : Cases) Before.push_back(C.Read());
    struct TSeen {
        std::mutex M;
        std::condition_variable Cv;
        bool Done = false;
        std::thread::id Thread;
        std::size_t Released = 0;
    } Seen;
    ASSERT_TRUE(ReleaseReadOnlyFilePagesOnWorker(
        [](std::size_t Released, void* Arg) {
            auto& S = *static_cast<TSeen*>(Arg);
            std::lock_guard<std::mutex> Lock(S.M);
            S.Done = true;
            S.Thread = std::this_thread::get_id();
            S.Released = Released;
            S.Cv.notify_all();
        },
        &Seen));
    for (std::size_t I = 0; I < Cases.size(); ++I) EXPECT_EQ(Cases[I].Read(), Before[I]) << Cases[I].Name;
    std::unique_lock<std::mutex> Lock(Seen.M);
    ASSERT_TRUE(Seen.Cv.wait_for(Lock, std::chrono::seconds(30), [&] { return Seen.Done; }));
    EXPECT_NE(Seen.Thread, std::this_thread::get_id());
    EXPECT_GT(Seen.Released, 0u);
    Lock.unlock();
    for (std::size_t I = 0; I < Cases.size(); ++I) EXPECT_EQ(Cases[I].Read(), Before[I]) << Cases[I].Name;
}

// A debugger's breakpoints are written into the code: a traced process keeps every page.
TEST(ReleaseReadOnlyFilePages, NothingIsReleasedUnderATracer) {
    const pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(2);
        _exit(ReleaseReadOnlyFilePages() == 0 ? 0 : 1);
    }
    int Status = 0;
    ASSERT_EQ(waitpid(Child, &Status, 0), Child);
    ASSERT_TRUE(WIFEXITED(Status));
    if (WEXITSTATUS(Status) == 2) GTEST_SKIP() << "this system lets no process trace another";
    EXPECT_EQ(WEXITSTATUS(Status), 0) << "pages were released under a tracer";
}

// The heap limit set at start, and a limit the user put in the environment left to the library
// (which has read it before main runs).
TEST(ChooseHeapLimit, FourHeapsPerProcessorUnlessTheUserSetALimit) {
    struct TCase {
        const char* Name;
        const char* ArenaMax;
        const char* Tunables;
        unsigned Processors;
        unsigned Expected;
    } const Cases[] = {
        {"nothing set", nullptr, nullptr, 8, 32},
        {"one processor", nullptr, nullptr, 1, 4},
        {"processors unknown", nullptr, nullptr, 0, 0},
        {"MALLOC_ARENA_MAX set by the user", "1", nullptr, 8, 0},
        {"MALLOC_ARENA_MAX set to a large number", "64", nullptr, 8, 0},
        {"MALLOC_ARENA_MAX empty counts as unset", "", nullptr, 8, 32},
        {"arena_max among the tunables", nullptr, "glibc.malloc.arena_max=3", 8, 0},
        {"arena_max after another tunable", nullptr, "glibc.malloc.check=0:glibc.malloc.arena_max=2", 8, 0},
        {"other tunables only", nullptr, "glibc.malloc.trim_threshold=1000", 8, 32},
        {"arena_test is not arena_max", nullptr, "glibc.malloc.arena_test=2", 8, 32},
    };
    for (const TCase& C : Cases)
        EXPECT_EQ(ChooseHeapLimit(C.ArenaMax, C.Tunables, C.Processors), C.Expected) << C.Name;
}

}  // namespace
}  // namespace tw
