// The project tree file with 10,000 projects in 200 folders: saving it, loading it (into an
// empty tree, every IID checked against the tree as it grows), and the id lookup over it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/file_util.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "store/tree_file.h"

namespace {

using namespace tw;
namespace fs = std::filesystem;

constexpr int kFolders = 200;
constexpr int kProjectsPerFolder = 50;

// A folder under the system's temporary folder, removed at exit.
const fs::path& WorkDir() {
    // The process id in the name keeps two runs at the same time apart.
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("tw-bench-tree-" + std::to_string(getpid()));
        fs::create_directories(d);
        // std::atexit takes a plain function pointer, so the lambda can capture nothing and builds
        // the path again. It could not use the static dir either: the handler is registered before
        // dir is fully constructed, so dir is destroyed before the handler runs.
        std::atexit([] {
            // With an error code remove_all reports failure instead of throwing; an exception
            // leaving an exit handler would end the program.
            std::error_code ec;
            fs::remove_all(
                fs::temp_directory_path() / ("tw-bench-tree-" + std::to_string(getpid())), ec);
        });
        return d;
    }();
    return dir;
}

std::string TreeFile() { return FromSystemPath((WorkDir() / "quelby.dat").string()); }

// A tree of typical projects: defaults, two starting URLs, a few filter entries, statistics.
TRootFolders MakeTree() {
    // Ids run from 1 to 10,000 without gaps, across folders: folder 0 holds 1 to 50, folder 3
    // holds 151 to 200. BM_FindProjectById relies on this range.
    TRootFolders roots;
    std::int32_t iid = 1;
    for (int f = 0; f < kFolders; ++f) {
        auto folder = std::make_unique<TDContainer>();
        folder->Caption = "Folder " + std::to_string(f);
        folder->Expanded = f % 2 == 0;
        for (int p = 0; p < kProjectsPerFolder; ++p) {
            auto project = std::make_unique<TDClass>();
            // Called before the fields are set, so that the defaults cannot overwrite the values
            // below.
            project->SetDefaults();
            project->IID = iid++;
            project->Caption = "Project " + std::to_string(project->IID);
            project->URL = "http://site" + std::to_string(project->IID) +
                           ".example.com/\r\nhttp://site" + std::to_string(project->IID) +
                           ".example.com/docs/";
            project->Lev = 3;
            project->RSrvsIn.Add("example.com");
            project->RSrvsIn.Add(" x");
            project->RFileEx.Add("logout");
            project->RFileEx.Add(" x");
            project->LastStart = 44000.5 + p;
            project->LastEnd = 44000.75 + p;
            project->S200 = 100 + p;
            project->SSiz = 1000000LL * p;
            project->Descr = "A project of the benchmark tree.";
            folder->AddChild(std::move(project));
        }
        roots.push_back(std::move(folder));
    }
    return roots;
}

// Writes the file for the load benchmark at the first call only; later calls just test the stored
// result. A failed save aborts, as there would be nothing to load.
void EnsureTreeFile() {
    static bool done = [] {
        ResetEngineGlobals();
        TRootFolders roots = MakeTree();
        return SaveProjectTree(TreeFile(), roots, "ZqVersion=Tarnwell bench");
    }();
    if (!done) std::abort();
}

void BM_SaveTree(benchmark::State& state) {
    ResetEngineGlobals();
    TRootFolders roots = MakeTree();
    const std::string file = FromSystemPath((WorkDir() / "saved.dat").string());
    for (auto _ : state) {
        if (!SaveProjectTree(file, roots, "ZqVersion=Tarnwell bench")) state.SkipWithError("save");
    }
    state.SetItemsProcessed(state.iterations() * kFolders * kProjectsPerFolder);
    // The same tree is saved each time, so the size of the last file stands for every iteration.
    state.SetBytesProcessed(state.iterations() *
                            std::int64_t(fs::file_size(WorkDir() / "saved.dat")));
}
BENCHMARK(BM_SaveTree)->Unit(benchmark::kMillisecond);

void BM_LoadTree(benchmark::State& state) {
    EnsureTreeFile();
    for (auto _ : state) {
        // Emptying the globals, which frees the tree of the previous load, is kept out of the
        // measured time.
        state.PauseTiming();
        ResetEngineGlobals();
        state.ResumeTiming();
        int n = LoadProjectTree(TreeFile(), "Projects");
        // The return value is compared with the number of root folders, 200, and not with the
        // 10,000 projects.
        if (n != kFolders) state.SkipWithError("load");
    }
    state.SetItemsProcessed(state.iterations() * kFolders * kProjectsPerFolder);
    state.SetBytesProcessed(state.iterations() *
                            std::int64_t(fs::file_size(WorkDir() / "quelby.dat")));
    // Drops the last loaded tree, so the next benchmark does not start with it.
    ResetEngineGlobals();
}
BENCHMARK(BM_LoadTree)->Unit(benchmark::kMillisecond);

void BM_FindProjectById(benchmark::State& state) {
    ResetEngineGlobals();
    // FindProjectById is given no tree, so the projects must be in the global root folders.
    RootFolders() = MakeTree();
    std::int32_t id = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(FindProjectById(id));
        // Cycles through the ids that exist: 1 gives 2, and 10,000 gives 0 + 1 = 1. The id is
        // never 0, so each lookup is for a project in the tree.
        id = id % (kFolders * kProjectsPerFolder) + 1;
    }
    ResetEngineGlobals();
}
BENCHMARK(BM_FindProjectById);

}  // namespace
