// Queue files at crawl scale: 1,000,000 queued records (TW_BENCH_QUEUE_FILE_RECORDS changes the
// number) over 3 projects saved to one file and loaded back; reports the time of each step, the
// file size and the bytes per record.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/get_rec.h"
#include "engine/queue.h"
#include "engine/queue_manager.h"
#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "parse/queue_file.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"

using namespace tw;

namespace {

// QCoreApplication keeps references to argc and argv, so these are static like the application
// itself. It is constructed at the first call.
QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "bench_queue_files";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// An unset, non-numeric, zero or negative value falls back to 1,000,000.
int Records() {
    const char* E = std::getenv("TW_BENCH_QUEUE_FILE_RECORDS");
    return E && std::atoi(E) > 0 ? std::atoi(E) : 1000000;
}

// Turns "/tmp/a" into "\tmp\a", the spelling that the paths below are built in.
std::string Internal(const std::filesystem::path& P) {
    std::string S = P.string();
    for (char& C : S)
        if (C == '/') C = '\\';
    return S;
}

void BM_SaveAndLoadQueueFile(benchmark::State& State) {
    App();
    const auto Root = std::filesystem::temp_directory_path() / "tw-bench-queue-files";
    // Clears what an interrupted run may have left under this fixed name.
    std::filesystem::remove_all(Root);
    std::filesystem::create_directories(Root / "dl");
    ResetEngineGlobals();
    RegisterGetRecStreamClass();
    RegisterQueueDescStreamClass();
    SetDataDir(Internal(Root));
    std::vector<TDClass*> Ps;
    for (int I = 0; I < 3; ++I) {
        auto F = std::make_unique<TDContainer>();
        auto P = std::make_unique<TDClass>();
        P->IID = 10 + I;
        P->URL = "http://site" + std::to_string(I) + ".example/";
        P->DownloadDir = Internal(Root / "dl") + "\\";
        // Ps only borrows the project. The folder owns it and the root folders own the folder, so
        // these pointers hold until ResetEngineGlobals at the end.
        Ps.push_back(P.get());
        F->AddChild(std::move(P));
        RootFolders().push_back(std::move(F));
    }
    const int N = Records();
    double SaveSec = 0, LoadSec = 0, Bytes = 0;
    for (auto _ : State) {
        State.PauseTiming();
        auto M = std::make_unique<TQueueManager>(1);
        // Set before the first record goes in, so that the queue is paused while it is filled,
        // saved and loaded.
        M->Paused = true;
        for (int I = 0; I < N; ++I) {
            TDClass* P = Ps[I % 3];
            auto* R = new TGetRec();
            R->Project = P;
            R->URL = P->URL + "dir" + std::to_string(I / 100) + "/page" + std::to_string(I) + ".htm";
            R->Referer = P->URL;
            M->Requeue(R, false, false, false);
        }
        const std::string File = Internal(Root / "all.qbq");
        State.ResumeTiming();
        auto T0 = std::chrono::steady_clock::now();
        SaveQueue(*M, File, nullptr, true);
        auto T1 = std::chrono::steady_clock::now();
        Bytes = double(FileSize64ByName(File));
        LoadQueue(*M, File);
        auto T2 = std::chrono::steady_clock::now();
        // Assigned and not summed, so the counters show the last iteration; the benchmark is
        // registered with exactly one.
        SaveSec = std::chrono::duration<double>(T1 - T0).count();
        LoadSec = std::chrono::duration<double>(T2 - T1).count();
        State.PauseTiming();
        // The projects outlive the manager, so their queues are stopped before it is destroyed. A
        // project without a queue is passed over. Timing is paused, which leaves the teardown of
        // all the records out of the result.
        for (TDClass* P : Ps)
            if (P->Queue) P->Queue->Stop(false);
        M.reset();
        State.ResumeTiming();
    }
    State.counters["records"] = N;
    State.counters["save_s"] = SaveSec;
    State.counters["load_s"] = LoadSec;
    State.counters["file_MB"] = Bytes / 1e6;
    // For example, a file of 250 MB with 1,000,000 records gives 250 bytes per record.
    State.counters["bytes_per_record"] = Bytes / N;
    ResetEngineGlobals();
    std::filesystem::remove_all(Root);
}
BENCHMARK(BM_SaveAndLoadQueueFile)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
