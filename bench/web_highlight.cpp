// Highlighting searched words in a large page: a 10 MB page of ordinary markup and text, nine
// words, as the local web server highlights a page a search result links to.
#include <benchmark/benchmark.h>

#include <string>

#include "server/web_highlight.h"

namespace {

std::string MakePage(std::size_t Bytes) {
    static const char* const kWords[] = {"offline", "browser", "project", "download", "server",
                                         "page", "link", "folder", "file", "index", "word", "text"};
    std::string Page = "<html><head><title>Bench</title></head><body>\n";
    std::size_t N = 0;
    while (Page.size() < Bytes) {
        Page += "<p class=\"para\">";
        for (int I = 0; I < 24; ++I) {
            Page += kWords[(N * 7 + std::size_t(I) * 3) % 12];
            Page += I % 5 == 4 ? ". " : " ";
        }
        Page += "<a href=\"page" + std::to_string(N) + ".html\">more</a> <!-- note " +
                std::to_string(N) + " --></p>\n";
        ++N;
    }
    return Page + "</body></html>";
}

void HighlightTenMegabytes(benchmark::State& State) {
    const std::string Page = MakePage(10'000'000);
    const std::string Words = "offline%20browser%20project%20download%20server%20folder%20index%20word%20text";
    for (auto _ : State) {
        std::string P = Page;
        tw::web::HighlightWords(P, Words);
        benchmark::DoNotOptimize(P.data());
    }
    State.SetBytesProcessed(std::int64_t(State.iterations()) * std::int64_t(Page.size()));
}
BENCHMARK(HighlightTenMegabytes)->Unit(benchmark::kMillisecond);

}  // namespace
