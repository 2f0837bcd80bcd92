// Overflow folders: FindOverflowFolder in an overloaded folder of 50,000 files, answered from the
// folder's name set, for names that are there and names that are not.
#include "store/overflow_dirs.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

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

}  // namespace
