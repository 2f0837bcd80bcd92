// Files-move benchmark tool: moves every file below one download root to another the way the
// program moves a project's files (the mover on a worker thread, through the store's door, the
// URL map written again, the emptied folders removed) and prints the seconds the move took
// (listing the tree and writing the first map are not counted). A second line gives the files
// moved; the exit status is 1 when any file did not move. The folders' own files ("descr.qb3")
// are not mapped and follow their folders.
//
// usage: tw_move_bench <old root> <new root>
#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "foundation/file_util.h"
#include "foundation/map_strings.h"
#include "foundation/program_options.h"
#include "platform/paths.h"
#include "store/store_door.h"
#include "ui/shell/project_mover.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string Internal(const fs::path& P) { return tw::ToInternalSpelling(fs::absolute(P)); }

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication App(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: tw_move_bench <old root> <new root>\n");
        return 2;
    }
    tw::DefaultOptions();
    const fs::path Old = argv[1], New = argv[2];
    const std::string Data = tw::ToSystemPath(tw::DefaultDataFolder());
    fs::create_directories(Data);
    tw::TFilesMoveJob Job;
    Job.OldRoot = Internal(Old);
    Job.NewRoot = Internal(New);
    Job.MapFile = tw::DefaultDataFolder() + "move-bench.mpx";
    Job.Caption = "Bench";
    // The folders' own files are not mapped: they go along with the folder's files.
    for (const auto& E : fs::recursive_directory_iterator(Old))
        if (E.is_regular_file() && !tw::IsStoreFolderFile(E.path().filename().string()))
            Job.Entries.push_back(Internal(E.path()) + "\ttext/html\tA=1");
    {
        tw::TMapStrings Map;
        if (!Map.Open(Job.MapFile)) return 1;
        Map.Clear();
        for (const auto& L : Job.Entries) Map.Add(L);
        Map.CloseFile();
    }
    tw::TMoveCounts Counts;
    const auto Start = Clock::now();
    // On a worker, as in the program (the store's order is kept by its writers then).
    std::thread Worker([&] { Counts = tw::MoveMappedFiles(Job); });
    Worker.join();
    const double S = std::chrono::duration<double>(Clock::now() - Start).count();
    std::error_code Ec;
    fs::remove(tw::ToSystemPath(Job.MapFile), Ec);
    std::printf("%.3f\n%lld\n", S, static_cast<long long>(Counts.Moved));
    if (!Counts.MapWritten || Counts.Moved != std::int64_t(Job.Entries.size())) {
        std::fprintf(stderr, "moved %lld of %zu (failed %lld, conflicts %lld)\n", static_cast<long long>(Counts.Moved),
                     Job.Entries.size(), static_cast<long long>(Counts.Failed),
                     static_cast<long long>(Counts.Conflicts));
        return 1;
    }
    return 0;
}
