// URL macro expansion at scale: one template into a hundred thousand URLs, and the small single
// expansions that option lines make.
#include "foundation/url_macros.h"

#include <benchmark/benchmark.h>

#include <string>

#include "foundation/datetime.h"
#include "foundation/string_list.h"

namespace {

// Times one call that fills a list with every expansion of the template. The list is local to each
// iteration, so its count belongs to a single expansion.
void BM_TemplateToHundredThousandUrls(benchmark::State& state) {
    tw::UrlMacroSources src;
    // Read once before the loop, so the clock call isn't timed and every iteration expands the
    // same date.
    const tw::TDateTime now = tw::Now();
    for (auto _ : state) {
        tw::TStringList results, vars;
        std::string expanded;
        tw::ExpandUrlMacros(
            "http://www.site{:1..10}.com/{:longyear}/page{:00001..10000#n}.htm?next={:#n+1}", true,
            &results, nullptr, now, "", vars, src, expanded);
        // 10 hosts times 10,000 pages give 100,000; the year and the reused counter n add no
        // factor.
        if (results.Count() != 100000) state.SkipWithError("wrong number of results");
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_TemplateToHundredThousandUrls)->Unit(benchmark::kMillisecond);

void BM_SingleOptionLine(benchmark::State& state) {
    tw::TStringList servers;
    servers.Add("www.example.com");
    tw::UrlMacroSources src;
    // src keeps a pointer to servers, so the list has to outlive the loop.
    src.servers = &servers;
    tw::TStringList vars;
    vars.Add("iid=42");
    vars.Add("dd=\\home\\me\\Download\\site\\");
    const tw::TDateTime now = tw::Now();
    for (auto _ : state) {
        std::string expanded;
        // No result list is passed here; the text comes back in expanded.
        tw::ExpandUrlMacros("{:dd}log-{:iid}-{:longyear}{:0month}{:0day}-{:server}.txt", false,
                            nullptr, nullptr, now, "", vars, src, expanded);
        benchmark::DoNotOptimize(expanded);
    }
}
BENCHMARK(BM_SingleOptionLine);

}  // namespace
