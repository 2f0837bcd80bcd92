// The Options dialog: opening it (every page built, the settings loaded, the first page shown)
// and the settings search, one keystroke at a time over every page's controls (offscreen unless
// a display is named).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <memory>
#include <string>

#include "foundation/program_options.h"
#include "ui/dialogs/find_controls.h"
#include "ui/dialogs/options_dialog.h"
#include "ui/shell/settings_table.h"

namespace {

tw::TOptionsContext Context(tw::TShellSettings& Settings, const std::string& Folder) {
    tw::TOptionsContext C;
    C.Settings = &Settings;
    C.DataFolder = Folder;
    C.ProcessorCount = 4;
    return C;
}

void BM_OpenOptions(benchmark::State& State) {
    QTemporaryDir Dir;
    tw::DefaultOptions();
    tw::TShellSettings Settings(Dir.path().toStdString());
    for (auto _ : State) {
        tw::TdlgOptions D(Context(Settings, Dir.path().toStdString()));
        D.show();
        QApplication::processEvents();
        benchmark::DoNotOptimize(D.isVisible());
    }
}
BENCHMARK(BM_OpenOptions)->Unit(benchmark::kMillisecond);

// One keystroke: the search runs over all pages for the text typed so far.
void BM_SearchKeystroke(benchmark::State& State) {
    QTemporaryDir Dir;
    tw::DefaultOptions();
    tw::TShellSettings Settings(Dir.path().toStdString());
    tw::TdlgOptions D(Context(Settings, Dir.path().toStdString()));
    D.show();
    QApplication::processEvents();
    const QString Word = "password";
    int Typed = 0;
    for (auto _ : State) {
        Typed = Typed % Word.size() + 1;
        D.Finder().Search(Word.left(Typed));
    }
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    qputenv("TARNWELL_HOME", QDir::tempPath().toUtf8() + "/tarnwell-bench-options");
    QApplication App(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
