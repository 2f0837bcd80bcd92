// Mask matching at list scale: ten thousand masks against a hundred thousand URLs, as URL
// filters and skip lists do, and star-mask searches through a page-sized text.
#include "foundation/masks.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/string_list.h"

namespace {

std::vector<std::string> MakeUrls(std::size_t n) {
    static const char* exts[] = {".htm", ".html", ".jpg", ".gif", ".php?id=7", "/", ".css", ".js"};
    std::mt19937 rng(1);
    std::vector<std::string> urls;
    urls.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::string u = "http://www.host" + std::to_string(rng() % 500) + ".com/";
        for (unsigned d = rng() % 4; d > 0; --d) u += "dir" + std::to_string(rng() % 50) + "/";
        u += "page" + std::to_string(rng() % 100000) + exts[rng() % 8];
        urls.push_back(std::move(u));
    }
    return urls;
}

// Masks in the shapes that filters use; almost none of them match, so a look-up tries them all.
tw::TStringList MakeMasks(std::size_t n) {
    std::mt19937 rng(2);
    tw::TStringList masks;
    masks.Reserve(static_cast<int>(n));
    for (std::size_t i = 0; i < n; ++i) {
        const std::string k = std::to_string(rng() % 1000000);
        switch (i % 6) {
            case 0:
                masks.Add("*.ext" + k);
                break;
            case 1:
                masks.Add("^http://www.other" + k + ".com/");
                break;
            case 2:
                masks.Add("/dir" + k + "/*");
                break;
            case 3:
                masks.Add("page" + k + "[0-9]+.htm$");
                break;
            case 4:
                masks.Add("^*/x" + k + "*.jpg$");
                break;
            default:
                masks.Add("[a-c]" + k + "*?id=[0-9]+$");
                break;
        }
    }
    return masks;
}

const std::vector<std::string>& Urls() {
    static const std::vector<std::string> urls = MakeUrls(100000);
    return urls;
}
const tw::TStringList& Masks() {
    static const tw::TStringList masks = MakeMasks(10000);
    return masks;
}

// One URL against the whole list per iteration, walking through the hundred thousand URLs.
void BM_OneUrlAgainstTenThousandMasks(benchmark::State& state) {
    const auto& urls = Urls();
    const auto& masks = Masks();
    std::size_t i = 0, hits = 0;
    for (auto _ : state) {
        hits += tw::MatchesAnyMask(urls[i], &masks);
        if (++i == urls.size()) i = 0;
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations() * masks.Count());
}
BENCHMARK(BM_OneUrlAgainstTenThousandMasks);

// The whole product once: every URL against every mask.
void BM_HundredThousandUrlsAgainstTenThousandMasks(benchmark::State& state) {
    const auto& urls = Urls();
    const auto& masks = Masks();
    for (auto _ : state) {
        std::size_t hits = 0;
        for (const std::string& u : urls) hits += tw::MatchesAnyMask(u, &masks);
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(urls.size()) *
                            masks.Count());
}
BENCHMARK(BM_HundredThousandUrlsAgainstTenThousandMasks)->Iterations(1)->Unit(benchmark::kSecond);

void BM_MatchesAnyMaskLower(benchmark::State& state) {
    const auto& urls = Urls();
    const auto& masks = Masks();
    std::size_t i = 0, hits = 0;
    for (auto _ : state) {
        hits += tw::MatchesAnyMaskLower(urls[i], &masks);
        if (++i == urls.size()) i = 0;
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations() * masks.Count());
}
BENCHMARK(BM_MatchesAnyMaskLower);

// A substitution rule's star mask searched through a 200 KB page.
void BM_PosStarMaskFromInPage(benchmark::State& state) {
    std::string page;
    for (const std::string& u : Urls()) {
        page += "<a href=\"" + u + "\">x</a>\n";
        if (page.size() > 200000) break;
    }
    page += "<img src=\"http://cdn.example.com/big/photo.jpg\">";
    for (auto _ : state)
        benchmark::DoNotOptimize(tw::PosStarMaskFrom("http://cdn.*/big/*.jpg", page, 1));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page.size()));
}
BENCHMARK(BM_PosStarMaskFromInPage);

}  // namespace
