// Projects pasted and deleted: pasting the text of 10,000 copied projects into the tree, and
// deleting a project's mapped files (100,000 by default) on the worker against "rm -rf" of the
// same tree in the same run, with the longest pause of the main thread's loop while the worker
// runs.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/file_util.h"
#include "foundation/safe_files.h"
#include "platform/thread.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "ui/shell/project_delete.h"
#include "ui/shell/project_paste.h"
#include "ui/shell/project_tree_model.h"

namespace {

using namespace tw;

void BM_Paste10000Projects(benchmark::State& State) {
    ResetEngineGlobals();
    std::vector<std::unique_ptr<TDClass>> Owned;
    std::vector<const TQBClass*> Objects;
    for (int I = 0; I < 10000; ++I) {
        auto P = std::make_unique<TDClass>();
        P->Caption = "p" + std::to_string(I);
        P->SetUrl("http://example.com/" + std::to_string(I) + "/\r\nlevel=3");
        Objects.push_back(P.get());
        Owned.push_back(std::move(P));
    }
    const std::string Text = ProjectObjectsText(Objects, "ZqVersion=Tarnwell 0.1.0");
    for (auto _ : State) {
        State.PauseTiming();
        ResetEngineGlobals();
        auto F = std::make_unique<TDContainer>();
        F->Caption = "Sites";
        RootFolders().push_back(std::move(F));
        TProjectTreeModel Model;
        State.ResumeTiming();
        TProjectObjects Read = ReadProjectObjects(Text);
        const TPasteResult R = PasteProjects(Model, RootFolders()[0].get(), false, Read, "Default");
        benchmark::DoNotOptimize(R.Pasted);
    }
    State.counters["bytes"] = double(Text.size());
    ResetEngineGlobals();
}
BENCHMARK(BM_Paste10000Projects)->Unit(benchmark::kMillisecond)->Iterations(3);

// 100 files in each of Folders folders beneath Root (1,000 folders: 100,000 files; the
// environment's TW_BENCH_FOLDERS may ask for fewer).
int FolderCount() {
    const char* N = std::getenv("TW_BENCH_FOLDERS");
    return N && std::atoi(N) > 0 ? std::atoi(N) : 1000;
}

std::vector<std::string> MakeTree(const std::string& Root) {
    std::vector<std::string> Map;
    for (int D = 0; D < FolderCount(); ++D) {
        const std::string Dir = Root + "/d" + std::to_string(D % 50) + "/e" + std::to_string(D);
        std::system(("mkdir -p '" + Dir + "'").c_str());
        for (int I = 0; I < 100; ++I) {
            const std::string Name = Dir + "/f" + std::to_string(I) + ".html";
            std::ofstream(Name) << "x";
            Map.push_back(FromSystemPath(Name) + "\t1");
        }
    }
    return Map;
}

void BM_DeleteMappedFiles(benchmark::State& State) {
    char T[] = "/tmp/tw_bench_delete_XXXXXX";
    const std::string Base = mkdtemp(T);
    double Ours = 0, Rm = 0, Stall = 0;
    for (auto _ : State) {
        State.PauseTiming();
        const std::string Root = Base + "/site";
        std::vector<std::string> Map = MakeTree(Root);
        TMappedDeletion Job;
        Job.Entries = std::move(Map);
        Job.Root = FromSystemPath(Root);
        bool Done = false;
        // The new tree is written out first: otherwise the deletion's note (flushed to the disk)
        // waits for the write-back of the whole tree made just before, and "rm -rf" does not.
        ::sync();
        State.ResumeTiming();
        QElapsedTimer Clock, Gap;
        Clock.start();
        Gap.start();
        if (!TDelMapFiles::StartDeletion(Job, [](int) {}, [&Done](const TDeletionCounts&) { Done = true; },
                                         {FromSystemPath(Base), {}})) {
            State.SkipWithError("no worker for the deletion");
            break;
        }
        while (!Done) {
            CheckSynchronize();
            Stall = std::max(Stall, double(Gap.nsecsElapsed()) / 1e6);
            Gap.restart();
            usleep(1000);
        }
        Ours += double(Clock.nsecsElapsed()) / 1e9;
        State.PauseTiming();
        MakeTree(Root);
        ::sync();
        Clock.restart();
        std::system(("rm -rf '" + Root + "'").c_str());
        Rm += double(Clock.nsecsElapsed()) / 1e9;
        State.ResumeTiming();
    }
    State.counters["ours_s"] = Ours / double(State.iterations());
    State.counters["rm_rf_s"] = Rm / double(State.iterations());
    State.counters["ratio"] = Rm > 0 ? Ours / Rm : 0;
    State.counters["main_stall_ms"] = Stall;
    State.counters["files"] = double(FolderCount()) * 100;
    std::system(("rm -rf '" + Base + "'").c_str());
}
BENCHMARK(BM_DeleteMappedFiles)->Unit(benchmark::kSecond)->Iterations(1);

// Deleting 20,000 mapped files here: 3.0 s with one request to the store's writer per file and
// its companion, 2.25 s when the companion was asked for only when one existed (rm -rf: 0.3-0.4 s);
// now each folder's files go as one request (see the note for the figures).

// The note of a deletion (its text and the flushed file beneath the data folder) for as many
// entries as BM_DeleteMappedFiles deletes: 212 ms when the main thread wrote it before starting
// the worker, which now writes it.
void BM_DeletionNote(benchmark::State& State) {
    char T[] = "/tmp/tw_bench_note_XXXXXX";
    const std::string Data = FromSystemPath(mkdtemp(T));
    TMappedDeletion Job;
    Job.Root = FromSystemPath("/tmp/tw_bench_note_root/site");
    for (int D = 0; D < FolderCount(); ++D)
        for (int I = 0; I < 100; ++I)
            Job.Entries.push_back(Job.Root + "\\d" + std::to_string(D % 50) + "\\e" + std::to_string(D) + "\\f" +
                                  std::to_string(I) + ".html\t1");
    for (auto _ : State) {
        const std::string Note = WriteDeletionJournal(Data, Job);
        if (Note.empty()) {
            State.SkipWithError("the note could not be written");
            break;
        }
        State.PauseTiming();
        DeleteFileBeneath(Data, Note);
        State.ResumeTiming();
    }
    State.counters["entries"] = double(Job.Entries.size());
    std::system(("rm -rf '" + ToSystemPath(Data) + "'").c_str());
}
BENCHMARK(BM_DeletionNote)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
