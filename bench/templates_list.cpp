// The project template list: reading a "Templates.dat" of 1,000 user templates (with the
// built-ins made again), and writing it back.
#include "store/templates_list.h"

#include <benchmark/benchmark.h>

#include <string>

#include "store/engine_globals.h"
#include "store/project.h"

namespace {

// The saved text of the built-ins and Count user templates.
std::string TemplatesText(int Count) {
    tw::ResetEngineGlobals();
    tw::TTemplatesList L;
    std::string Error;
    L.LoadFromText("", tw::DefaultTemplateNames(), Error);
    for (int I = 0; I < Count; ++I) {
        auto T = L.NewUserTemplate("Template " + std::to_string(I));
        T->Lev = I % 7;
        T->RFileIn.Add("keyword" + std::to_string(I));
        L.AddUserTemplate(std::move(T), tw::DefaultTemplateNames());
    }
    return L.SaveToText();
}

void LoadThousandTemplates(benchmark::State& State) {
    const std::string Text = TemplatesText(1000);
    const tw::TTemplateNames Names = tw::DefaultTemplateNames();
    for (auto _ : State) {
        tw::ResetEngineGlobals();
        tw::TTemplatesList L;
        std::string Error;
        L.LoadFromText(Text, Names, Error);
        // What a list of names shows: every caption in flat order.
        std::size_t Chars = 0;
        for (int I = 0; I < L.GetCount(); ++I) Chars += L.GetTemplate(I)->Caption.size();
        benchmark::DoNotOptimize(Chars);
    }
    State.counters["bytes"] = double(Text.size());
}
BENCHMARK(LoadThousandTemplates)->Unit(benchmark::kMillisecond);

void SaveThousandTemplates(benchmark::State& State) {
    const std::string Text = TemplatesText(1000);
    tw::TTemplatesList L;
    std::string Error;
    L.LoadFromText(Text, tw::DefaultTemplateNames(), Error);
    for (auto _ : State) benchmark::DoNotOptimize(L.SaveToText());
}
BENCHMARK(SaveThousandTemplates)->Unit(benchmark::kMillisecond);

}  // namespace
