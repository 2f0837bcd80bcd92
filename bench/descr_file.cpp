// Folder description files: lookups in a folder of 10,000 described files (the cache answers
// after the first read), and rewriting one record's fixed block.
#include "store/descr_file.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/paths.h"
#include "store/engine_globals.h"

namespace {

// Removes the benchmark's temporary folder when the program ends.
struct RemoveAtExit {
    std::filesystem::path Folder;
    ~RemoveAtExit() {
        std::error_code Ec;
        std::filesystem::remove_all(Folder, Ec);
    }
};

// Writes the 10,000 records on the first call and returns the folder in the internal spelling that
// the tw calls take. Callers fetch it before their loops, so the writing is not timed.
const std::string& Folder() {
    static const std::string F = [] {
        char Tmpl[] = "/tmp/tw-bench-descr-XXXXXX";
        const std::string Dir = mkdtemp(Tmpl);
        // Keeps the system spelling, which std::filesystem needs for the removal; being static, it
        // lives until the program ends.
        static RemoveAtExit Cleanup{Dir};
        const std::string Internal = tw::ToInternalSpelling(Dir);
        for (int I = 0; I < 10000; ++I) {
            tw::TDescr3Rec R;
            R.Name = "page" + std::to_string(I) + ".html";
            R.Data = "data of " + R.Name;
            R.Modf = "Mon, 01 Jan 2024 10:00:00 GMT";
            R.MIME = "text/html";
            tw::WriteDescr(Internal, R, false);
        }
        return Internal;
    }();
    return F;
}

void BM_ReadDescr(benchmark::State& State) {
    const std::string& F = Folder();
    unsigned I = 0;
    tw::TDescr3Rec R;
    for (auto _ : State) {
        // Jumps about the folder in a repeatable order; unsigned overflow simply wraps. The first
        // value is 12345, so the first look-up is for PAGE2345.html.
        I = I * 1103515245u + 12345u;
        // The records were written as "page", so a hit needs a match that ignores case.
        const bool Found = tw::ReadDescr(F, "PAGE" + std::to_string(I % 10000) + ".html", R);
        benchmark::DoNotOptimize(Found);
    }
    State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_ReadDescr)->Iterations(100000)->Unit(benchmark::kMillisecond);

void BM_ReadDescrMissing(benchmark::State& State) {
    const std::string& F = Folder();
    tw::TDescr3Rec R;
    for (auto _ : State) benchmark::DoNotOptimize(tw::ReadDescr(F, "absent.html", R));
    State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_ReadDescrMissing);

void BM_WriteDescrUpdate(benchmark::State& State) {
    const std::string& F = Folder();
    unsigned I = 0;
    for (auto _ : State) {
        tw::TDescr3Rec R;
        // Goes round the existing names, from page9999.html back to page0.html, so records are
        // rewritten and none is added.
        R.Name = "page" + std::to_string(I++ % 10000) + ".html";
        R.MIME = "text/plain";
        tw::WriteDescr(F, R, false);
    }
    State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_WriteDescrUpdate);

}  // namespace
