// Substitution rules at crawl scale: 1,000,000 URLs through a project's 20 rules, as link
// acceptance runs them for every found link; once with the first matching rule ending the pass,
// once with every rule applied.
#include "parse/substitutions.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/string_list.h"

namespace {

std::vector<std::string> MakeUrls(std::size_t N) {
    static const char* Exts[] = {".htm", ".html", ".jpg", ".gif", ".php?id=7&amp;p=2", "/", ".css", ""};
    std::mt19937 Rng(1);
    std::vector<std::string> Urls;
    Urls.reserve(N);
    for (std::size_t I = 0; I < N; ++I) {
        std::string U = "http://www" + std::to_string(Rng() % 9) + ".host" + std::to_string(Rng() % 500) + ".com/";
        for (unsigned D = Rng() % 4; D > 0; --D) U += "dir" + std::to_string(Rng() % 50) + "/";
        U += "page" + std::to_string(Rng() % 100000) + Exts[Rng() % 8];
        if (Rng() % 10 == 0) U += "#section";
        Urls.push_back(std::move(U));
    }
    return Urls;
}

// Twenty rules in the shapes users write: most masks miss most URLs.
tw::TStringList MakeRules() {
    tw::TStringList R;
    for (int I = 0; I < 12; ++I) R.Add("*host" + std::to_string(I * 37) + ".com/*\t/dir1/\t/d1/");
    R.Add("*/dir7/*\t.$\t.html");
    R.Add("*.php*\t?id=*&\t?page=*&");
    R.Add("^http://www3.*\thttp://*****.host\thttp://host*****.");
    R.Add("*.jpg$\t.jpg$\t.jpeg\tX");
    R.Add("*page1*\tpage1\tp1");
    R.Add("*session*\t;jsessionid=*?\t?");
    R.Add("*.css\t\t\tD");
    R.Add("*/dir4*\thttp://*\thttps://*");
    return R;
}

void Run(benchmark::State& St, bool ApplyAll) {
    static const std::vector<std::string> Urls = MakeUrls(1000000);
    const tw::TStringList Rules = MakeRules();
    for (auto _ : St) {
        std::size_t Changed = 0;
        for (const std::string& U : Urls) {
            std::string V = U;
            tw::ApplySubstitutions(V, Rules, false, ApplyAll);
            Changed += V.size() != U.size();
        }
        benchmark::DoNotOptimize(Changed);
    }
    St.SetItemsProcessed(static_cast<std::int64_t>(St.iterations() * Urls.size()));
}

void BM_MillionUrlsTwentyRulesFirstMatch(benchmark::State& St) { Run(St, false); }
void BM_MillionUrlsTwentyRulesApplyAll(benchmark::State& St) { Run(St, true); }

}  // namespace

BENCHMARK(BM_MillionUrlsTwentyRulesFirstMatch)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_MillionUrlsTwentyRulesApplyAll)->Unit(benchmark::kMillisecond)->Iterations(1);
