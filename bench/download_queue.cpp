// The download queue at crawl scale: 1,000,000 records enqueued and drained over 1, 3 and 60
// project queues (records per second, peak resident memory, bytes written to and read from the
// spill files), and the pick rate when one server is saturated by the per-server limit.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/get_rec.h"
#include "engine/queue.h"
#include "engine/queue_manager.h"
#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/string_list.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"

using namespace tw;

namespace {

// Drives the download queue without any network, by building projects with queues in a temporary
// data folder and moving records through them. World sets up and tears down the engine's global
// state, so one must be alive while its queues are used, and two must not overlap. The first
// benchmark fills the queues in turn, drains them one after another and checks that the number of
// records matches. The second puts records straight into one queue's active list and times the
// pick alone.
QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "bench_download_queue";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// A missing, zero, negative or non-numeric setting falls back to 1,000,000, since atoi gives 0 for
// text that is no number.
int Records() {
    const char* E = std::getenv("TW_BENCH_QUEUE_RECORDS");
    return E && std::atoi(E) > 0 ? std::atoi(E) : 1000000;
}

void Pump() { QCoreApplication::processEvents(); }

std::string Internal(const std::filesystem::path& P) {
    std::string S = P.string();
    for (char& C : S)
        if (C == '/') C = '\\';
    return S;
}

struct World {
    std::filesystem::path Dir;
    // Plain pointers for quick access; the projects belong to the folder handed to RootFolders,
    // and must not be used once the globals are reset.
    std::vector<TDClass*> Projects;
    std::unique_ptr<TQueueManager> Manager;

    explicit World(int Queues) {
        App();
        ResetEngineGlobals();
        RegisterGetRecStreamClass();
        Dir = std::filesystem::temp_directory_path() /
              ("tw-bench-queue-" + std::to_string(::getpid()));
        std::filesystem::create_directories(Dir);
        SetDataDir(Internal(Dir));
        auto Folder = std::make_unique<TDContainer>();
        for (int I = 0; I < Queues; ++I) {
            auto P = std::make_unique<TDClass>();
            P->IID = I + 1;
            // The pointer is taken before the move below, which leaves P empty.
            Projects.push_back(P.get());
            Folder->AddChild(std::move(P));
        }
        RootFolders().push_back(std::move(Folder));
        Manager = std::make_unique<TQueueManager>(1);
        // Nothing is started: the queue-changed messages are handled and do nothing.
        Manager->Paused = true;
        // Called for its effect: the benchmarks then find the queue in the project's Queue field.
        for (TDClass* P : Projects) Manager->GetProjectQueue(*P);
    }
    ~World() {
        // The manager goes first, while the projects its queues refer to are still there.
        Manager.reset();
        ResetEngineGlobals();
        std::error_code Ec;
        std::filesystem::remove_all(Dir, Ec);
    }
};

// Spreads records over 50 hosts and 997 sections: number 1000 becomes host0, section3, page1000.
// The caller owns the result until it hands it to a queue.
TGetRec* NewRec(TDClass* P, int I) {
    auto* R = new TGetRec();
    R->Project = P;
    R->URL = "http://host" + std::to_string(I % 50) + ".example.com/section" +
             std::to_string(I % 997) + "/page" + std::to_string(I) + ".html";
    R->Referer = "http://host0.example.com/";
    R->Path = "\\data\\host.example.com\\section";
    R->RFile = "page" + std::to_string(I) + ".html";
    R->FName = R->Path + "\\" + R->RFile;
    return R;
}

// Bytes in the spill folder right now.
std::int64_t SpillBytes() {
    std::int64_t Total = 0;
    TStringList L;
    const std::string Folder = QueueFolder();
    ListFolderEntries(Folder, L, false, "*.tmp");
    for (int I = 0; I < L.Count(); ++I) {
        const std::int64_t S = FileSize64ByName(Folder + L[I]);
        // A size of zero or below, as for a file that could not be measured, adds nothing.
        if (S > 0) Total += S;
    }
    return Total;
}

long PeakRssKb() {
    rusage U{};
    getrusage(RUSAGE_SELF, &U);
    // This is the highest value in the life of the process, so it cannot fall between benchmarks:
    // a later one reports at least the peak of those before it.
    return U.ru_maxrss;
}

void BM_EnqueueAndDrain(benchmark::State& State) {
    const int Queues = int(State.range(0));
    const int kRecords = Records();
    double Written = 0, Peak = 0;
    for (auto _ : State) {
        World W(Queues);
        std::vector<TQueue*> Qs;
        for (TDClass* P : W.Projects) Qs.push_back(P->Queue);
        std::int64_t MaxSpill = 0;
        for (int I = 0; I < kRecords; ++I) {
            TQueue* Q = Qs[std::size_t(I % Queues)];
            TGetRec* R = NewRec(Q->Project, I);
            Q->Enqueue(R, false, false, false);
            // Listing the folder costs time, so the spill size is sampled once in 65,536 records,
            // and once more after the last.
            if ((I & 0xFFFF) == 0) MaxSpill = std::max(MaxSpill, SpillBytes());
            if ((I & 0x3FF) == 0) Pump();
        }
        MaxSpill = std::max(MaxSpill, SpillBytes());
        Written = double(MaxSpill);
        // Drain: pick, mark started, finish (refills from the spill files as Active empties).
        std::int64_t Drained = 0;
        for (TDClass* P : W.Projects) {
            while (P->Queue) {
                TQueue* Q = P->Queue;
                // Refilling comes before the pick, so that records waiting in the spill files can
                // reach the active list before the queue is taken to have nothing left.
                RefillQueue(*Q);
                TGetRec* R = NextQueueItem(*Q);
                if (!R) break;
                R->Busy = true;
                R->Busy = false;
                // The record leaves the queue before its release, so the queue is not left
                // pointing at it.
                Q->RemoveFinished(R);
                ReleaseGetRec(R);
                if ((++Drained & 0x3FF) == 0) Pump();
                // Both the project's count and the queue's own must be zero before the queue is
                // given up.
                if (P->QueuedCount.load() == 0 && Q->GetCount() == 0) {
                    Q->FreeIfEmpty();
                    break;
                }
            }
        }
        if (Drained != kRecords) State.SkipWithError("not every record came back");
        Peak = double(PeakRssKb());
    }
    // Each record counts twice, once for going in and once for coming out.
    State.SetItemsProcessed(State.iterations() * kRecords * 2);
    State.counters["spill_bytes_peak"] = Written;
    State.counters["peak_rss_kb"] = Peak;
}
BENCHMARK(BM_EnqueueAndDrain)
    ->Arg(1)
    ->Arg(3)
    ->Arg(60)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// One queue of B records whose first half belongs to one server that has reached its limit:
// every pick passes over that server's records to the first record of another server.
void BM_PickWithSaturatedServer(benchmark::State& State) {
    World W(1);
    TQueue& Q = *W.Projects[0]->Queue;
    Q.MaxPerServer = 4;
    const int B = Q.BlockSize();
    for (int I = 0; I < B; ++I) {
        auto* R = new TGetRec();
        R->Project = W.Projects[0];
        R->URL = I < B / 2 ? "http://busy.example.com/p" + std::to_string(I)
                           : "http://other" + std::to_string(I) + ".example.com/p";
        // Four busy records equal MaxPerServer, so the remaining records of this server may not be
        // picked.
        R->Busy = I < 4;
        // Goes round Enqueue, so the list holds exactly these B records in this order, and the
        // first one free to start is number B / 2.
        Q.Active.push_back(R);
    }
    std::int64_t Picks = 0;
    for (auto _ : State) {
        TGetRec* R = NextQueueItem(Q);
        benchmark::DoNotOptimize(R);
        ++Picks;
    }
    for (TGetRec* R : Q.Active) R->Busy = false;
    State.SetItemsProcessed(Picks);
}
BENCHMARK(BM_PickWithSaturatedServer)->Unit(benchmark::kMicrosecond);

}  // namespace
