// The main window's first paint with 10,000 projects in 200 folders: the tree model is built
// over the folders and the window shown and painted once (offscreen unless a display is named).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTreeView>
#include <memory>
#include <string>

#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "ui/shell/project_tree_model.h"

namespace {

// Replaces the global tree with Folders top-level folders of PerFolder projects each; only the
// first is marked expanded.
void MakeTree(int Folders, int PerFolder) {
    tw::ResetEngineGlobals();
    for (int F = 0; F < Folders; ++F) {
        auto Folder = std::make_unique<tw::TDContainer>();
        Folder->Caption = "Folder " + std::to_string(F);
        Folder->Expanded = F == 0;
        for (int P = 0; P < PerFolder; ++P) {
            auto Project = std::make_unique<tw::TDClass>();
            Project->Caption = "Project " + std::to_string(F) + "." + std::to_string(P);
            Project->IID = tw::TakeNextIID();
            Folder->AddChild(std::move(Project));
        }
        // The global list takes ownership here, so Folder is empty afterwards and its children
        // have to be added before this.
        tw::RootFolders().push_back(std::move(Folder));
    }
}

// Building the tree (200 x 50 = 10,000 projects) and emptying it happen with the timer paused.
void BM_FirstPaint(benchmark::State& State) {
    for (auto _ : State) {
        State.PauseTiming();
        MakeTree(200, 50);
        State.ResumeTiming();
        tw::TProjectTreeModel Model;
        QTreeView View;
        View.setUniformRowHeights(true);
        View.setModel(&Model);
        View.expand(Model.index(0, 0));
        View.resize(1300, 800);
        View.show();
        // show() alone leaves painting to the event loop, which isn't run here; grab() renders the
        // view at once.
        benchmark::DoNotOptimize(View.grab());
        State.PauseTiming();
        // Detach the view before the reset empties the tree under the model.
        View.setModel(nullptr);
        tw::ResetEngineGlobals();
        State.ResumeTiming();
    }
}
BENCHMARK(BM_FirstPaint)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Has to precede QApplication, which picks its platform plugin while being constructed. An
    // empty variable counts as unset.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication App(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
