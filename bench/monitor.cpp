// The download monitor's views at crawl scale (offscreen unless a display is named):
// - 1,000,000 log lines into the log view of the window (the colour log model under its tree
//   view, tracking the last line, painted every 1,000 lines): time per line, resident memory;
// - the queue list over a spilled queue of 1,000,000 records: the view scrolled to the end, a
//   page of rows there, and rows at random places (each may read another spill file), as the
//   view asks for them: the longest single call and the time per row.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QScrollBar>
#include <QTabWidget>
#include <QTreeView>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/get_rec.h"
#include "engine/queue.h"
#include "engine/queue_manager.h"
#include "foundation/folder_util.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "ui/monitor/color_log.h"
#include "ui/monitor/download_monitor.h"
#include "ui/monitor/queue_list_model.h"
#include "ui/shell/ui_strings.h"

using namespace tw;

namespace {

QApplication& App() {
    static int argc = 1;
    static char name[] = "bench_monitor";
    static char* argv[] = {name, nullptr};
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Never destroyed: the platform's devices go before a static application at exit.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

int EnvCount(const char* Name, int Default) {
    const char* E = std::getenv(Name);
    return E && std::atoi(E) > 0 ? std::atoi(E) : Default;
}

// Resident memory now (VmRSS), in KB.
long RssKb() {
    std::ifstream In("/proc/self/status");
    std::string Line;
    while (std::getline(In, Line))
        if (Line.rfind("VmRSS:", 0) == 0) return std::atol(Line.c_str() + 6);
    return 0;
}

void BM_LogLinesIntoTheView(benchmark::State& State) {
    App();
    LoadBuiltInUIStrings();
    const int Lines = EnvCount("TW_BENCH_LOG_LINES", 1000000);
    const int MaxLines = int(State.range(0));
    const bool Track = State.range(1) != 0;
    double Rss = 0, WorstBatchMs = 0;
    for (auto _ : State) {
        QMainWindow Window;
        auto* Monitor = new TDownloadMonitor(&Window);
        Window.setCentralWidget(Monitor->BottomPanel());
        Window.resize(1000, 600);
        Monitor->BottomPanel()->setCurrentIndex(1);  // the Log page
        Window.show();
        TColorLog& Log = Monitor->Log();
        Log.SetMaxLines(MaxLines);
        Log.AutoScroll = Track;
        const long Before = RssKb();
        QElapsedTimer Batch;
        Batch.start();
        for (int I = 0; I < Lines; ++I) {
            const std::string Text = "GET http://host" + std::to_string(I % 50) + ".example.com/section/page" +
                                     std::to_string(I) + ".html HTTP/1.1";
            Log.AddLine(Text, "HTTP" + std::to_string(I % 8), I % 3);
            if (I % 1000 == 999) {
                QApplication::processEvents();  // the view paints
                WorstBatchMs = std::max(WorstBatchMs, double(Batch.nsecsElapsed()) / 1e6);
                Batch.restart();
            }
        }
        QApplication::processEvents();
        Rss = double(RssKb() - Before);
    }
    State.SetItemsProcessed(State.iterations() * Lines);
    State.counters["rss_growth_kb"] = Rss;
    State.counters["worst_1000_lines_ms"] = WorstBatchMs;
}
// Arguments: the line limit, and whether the view tracks the last line.
BENCHMARK(BM_LogLinesIntoTheView)
    ->Args({5000, 1})
    ->Args({5000, 0})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

std::string Internal(const std::filesystem::path& P) {
    std::string S = P.string();
    for (char& C : S)
        if (C == '/') C = '\\';
    return S;
}

void BM_QueueViewOverASpilledMillion(benchmark::State& State) {
    App();
    LoadBuiltInUIStrings();
    const int Records = EnvCount("TW_BENCH_QUEUE_RECORDS", 1000000);
    ResetEngineGlobals();
    RegisterGetRecStreamClass();
    const auto Dir = std::filesystem::temp_directory_path() / ("tw-bench-monitor-" + std::to_string(::getpid()));
    std::filesystem::create_directories(Dir);
    SetDataDir(Internal(Dir));
    auto Folder = std::make_unique<TDContainer>();
    auto* P = static_cast<TDClass*>(Folder->AddChild(std::make_unique<TDClass>()));
    P->IID = 1;
    RootFolders().push_back(std::move(Folder));
    auto Manager = std::make_unique<TQueueManager>(1);
    Manager->Paused = true;  // nothing is fetched
    TQueue* Q = Manager->GetProjectQueue(*P);
    for (int I = 0; I < Records; ++I) {
        auto* R = new TGetRec();
        R->Project = P;
        R->URL = "http://host" + std::to_string(I % 50) + ".example.com/section" + std::to_string(I % 997) + "/page" +
                 std::to_string(I) + ".html";
        R->Referer = "http://host0.example.com/";
        Q->Enqueue(R, false, false, false);
        if ((I & 0x3FF) == 0) QCoreApplication::processEvents();
    }
    Manager->ShownQueue = Q;

    TQueueListModel Model;
    Model.Attach(Manager.get());
    Model.Refresh();
    QTreeView View;
    View.setUniformRowHeights(true);
    View.setRootIsDecorated(false);
    View.setModel(&Model);
    View.resize(1000, 600);
    View.show();
    QApplication::processEvents();

    std::mt19937 Random(42);
    const int Rows = Model.rowCount();
    double EndMs = 0, WorstRowMs = 0, TotalRowMs = 0;
    int Asked = 0;
    for (auto _ : State) {
        // To the end: the scroll bar's maximum and a paint of the rows there.
        QElapsedTimer T;
        T.start();
        View.verticalScrollBar()->setValue(View.verticalScrollBar()->maximum());
        View.viewport()->repaint();
        EndMs = double(T.nsecsElapsed()) / 1e6;
        // Random places: one row each, as a jump of the scroll bar asks for it.
        for (int I = 0; I < 1000; ++I) {
            const int Row = int(Random() % unsigned(Rows));
            QElapsedTimer One;
            One.start();
            benchmark::DoNotOptimize(Model.index(Row, 0).data());
            const double Ms = double(One.nsecsElapsed()) / 1e6;
            WorstRowMs = std::max(WorstRowMs, Ms);
            TotalRowMs += Ms;
            ++Asked;
        }
    }
    State.counters["rows"] = Rows;
    State.counters["spill_files"] = double(Q->SpillFiles.size());
    State.counters["scroll_to_end_ms"] = EndMs;
    State.counters["random_row_mean_ms"] = Asked ? TotalRowMs / Asked : 0;
    State.counters["random_row_worst_ms"] = WorstRowMs;
    Model.Attach(nullptr);
    Manager.reset();
    ResetEngineGlobals();
    std::error_code Ec;
    std::filesystem::remove_all(Dir, Ec);
}
BENCHMARK(BM_QueueViewOverASpilledMillion)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
