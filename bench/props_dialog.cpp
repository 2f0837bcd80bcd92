// The Project Properties dialog over a large project: opening it with 10,000 URL lines and
// keyword lists of 10,000 entries each (built, loaded, shown and coloured), and a key typed into
// its URL editor with those 10,000 lines (offscreen unless a display is named).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <memory>
#include <string>

#include "store/project.h"
#include "ui/dialogs/project_props.h"

namespace {

std::unique_ptr<tw::TDClass> LargeProject(bool WithKeywords = true) {
    auto P = std::make_unique<tw::TDClass>();
    P->SetDefaults();
    P->Caption = "Large";
    std::string Urls, Keywords;
    for (int I = 0; I < 10000; ++I) {
        Urls += "http://www.example" + std::to_string(I % 97) + ".test/dir" + std::to_string(I) +
                "/page.html?id=" + std::to_string(I) + "&x={:1..3}\r\n";
        Keywords += "keyword" + std::to_string(I) + "\r\n";
    }
    P->URL = Urls;
    if (WithKeywords)
        for (tw::TStringList* L : {&P->RSrvsEx, &P->RSrvsIn, &P->RPathEx, &P->RPathIn, &P->RFileEx, &P->RFileIn})
            L->SetText(Keywords);
    return P;
}

// Until nothing is left to do: the highlighter colours the document on a posted call.
void Settle() {
    for (int I = 0; I < 3; ++I) QApplication::processEvents();
}

// Arg 1: the keyword lists of 10,000 entries too; 0: the URL lines alone.
void BM_OpenWith10000Lines(benchmark::State& State) {
    const auto Source = LargeProject(State.range(0) != 0);
    for (auto _ : State) {
        tw::TdlgProp D;
        D.EditedProject().AssignSettings(Source.get(), true);
        D.show();
        Settle();
        benchmark::DoNotOptimize(D.CurrentPage());
        State.PauseTiming();
        D.hide();
        State.ResumeTiming();
    }
}
BENCHMARK(BM_OpenWith10000Lines)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_KeyInUrlEditor(benchmark::State& State) {
    const auto Source = LargeProject();
    tw::TdlgProp D;
    D.EditedProject().AssignSettings(Source.get(), true);
    D.show();
    Settle();
    auto* Editor = D.findChild<QPlainTextEdit*>("edtURLs3");
    QTextCursor C(Editor->document()->findBlockByNumber(5000));
    C.movePosition(QTextCursor::EndOfBlock);
    Editor->setTextCursor(C);
    Editor->setFocus();
    bool Type = true;
    for (auto _ : State) {
        // A letter, then Backspace: the text stays as large as it was.
        QKeyEvent Press(QEvent::KeyPress, Type ? Qt::Key_A : Qt::Key_Backspace, Qt::NoModifier,
                        Type ? QString("a") : QString());
        QApplication::sendEvent(Editor, &Press);
        Settle();
        Type = !Type;
    }
}
BENCHMARK(BM_KeyInUrlEditor)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication App(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
