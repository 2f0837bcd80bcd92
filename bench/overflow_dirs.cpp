// Overflow folders: FindOverflowFolder in an overloaded folder of 50,000 files, answered from the
// folder's name set, for names that are there and names that are not; and the overload check a
// download makes before each new file of a folder that fills up, which must cost per file for
// 100,000 files what it costs for 1,000.
#include "store/overflow_dirs.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <vector>
#include <fstream>
#include <string>

#include "foundation/program_options.h"
#include "foundation/safe_files.h"
#include "foundation/string_list.h"
#include "platform/paths.h"
#include "platform/thread.h"

namespace {

// Removes the benchmark's temporary folder when the program ends.
struct RemoveAtExit {
    std::filesystem::path Folder;
    ~RemoveAtExit() {
        std::error_code Ec;
        std::filesystem::remove_all(Folder, Ec);
    }
};

const std::string& BigFolder() {
    static const std::string F = [] {
        char Tmpl[] = "/tmp/tw-bench-ovr-XXXXXX";
        const std::filesystem::path Dir = mkdtemp(Tmpl);
        static RemoveAtExit Cleanup{Dir};
        for (int I = 0; I < 50000; ++I) std::ofstream(Dir / ("f" + std::to_string(I) + ".htm"));
        std::ofstream(Dir / "%&Ovrl.tmp") << std::string("\x50\xc3\0\0", 4);
        const std::string Internal = tw::ToInternalSpelling(Dir);
        int Index = 0;
        tw::FindOverflowFolder(nullptr, Internal, "x", false, Index);  // starts the scan
        while (!tw::FolderNameSetReady(Internal)) tw::WaitForThreads(10);
        return Internal;
    }();
    return F;
}

void BM_FindOverflowFolder(benchmark::State& State) {
    const std::string& F = BigFolder();
    unsigned I = 0;
    int Index = 0;
    for (auto _ : State) {
        I = I * 1103515245u + 12345u;
        // Half the names exist.
        const std::string Name = "F" + std::to_string(I % 100000) + ".HTM";
        benchmark::DoNotOptimize(tw::FindOverflowFolder(nullptr, F, Name, false, Index));
    }
    State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_FindOverflowFolder);

// A folder filled the store's way (each file named through the file routines), with the overload
// check before every new file, counted each time (the check's worst case: by default it counts at
// one call in twenty). The limit lies above the folder's size, so the folder never overflows.
void BM_OverloadCheckWhileFilling(benchmark::State& State) {
    const int N = int(State.range(0));
    tw::UpdateOptions([](tw::ProgramOptions& O) {
        O.DirOverload = true;
        O.MaxOvrFiles = 1000000;
    });
    tw::SetOverflowRescanRoll([] { return 5; });
    std::vector<std::unique_ptr<RemoveAtExit>> Folders;  // kept: see BM_SaveInOneFolder
    for (auto _ : State) {
        State.PauseTiming();
        char Tmpl[] = "/tmp/tw-bench-fill-XXXXXX";
        Folders.push_back(std::make_unique<RemoveAtExit>(RemoveAtExit{mkdtemp(Tmpl)}));
        const std::string Root = tw::ToInternalSpelling(Folders.back()->Folder);
        tw::ResetOverflowFolderCaches();
        tw::TStringList Counts;
        State.ResumeTiming();
        for (int I = 0; I < N; ++I) {
            if (tw::IsFolderOverloaded(Root, Counts)) std::abort();
            tw::AtomicFileWriter W;
            if (!W.Open(Root, Root + "\\p" + std::to_string(I) + ".html") || !W.Write("x", 1) ||
                !W.Commit(false, false))
                std::abort();
        }
    }
    tw::SetOverflowRescanRoll(nullptr);
    State.SetItemsProcessed(State.iterations() * N);
}
BENCHMARK(BM_OverloadCheckWhileFilling)->Arg(1000)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverloadCheckWhileFilling)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
