// Links per second through the URL filter decision of a project whose six keyword lists hold
// 100 entries each (so a followed link is tested against every entry of the lists it meets),
// on one thread and on several threads at once.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/string_list.h"
#include "store/engine_globals.h"
#include "store/project.h"
#include "store/project_filter.h"

namespace {

using namespace tw;

std::vector<std::string> MakeLinks(std::size_t N) {
    static const char* Exts[] = {".htm", ".html", ".jpg", ".gif", ".php?id=7", "/", ".css", ".pdf"};
    std::mt19937 Rng(1);
    std::vector<std::string> Links;
    Links.reserve(N);
    for (std::size_t I = 0; I < N; ++I) {
        std::string U = "http://www.site" + std::to_string(Rng() % 20) + ".com/";
        for (unsigned D = Rng() % 4; D > 0; --D) U += "dir" + std::to_string(Rng() % 50) + "/";
        U += "page" + std::to_string(Rng() % 100000) + Exts[Rng() % 8];
        Links.push_back(std::move(U));
    }
    return Links;
}

// 100 entries of the shapes each list holds; the include lists end with an entry that
// matches, so followed links meet all of them.
std::string Keywords(const std::string& Kind, bool Include) {
    std::string S;
    for (int I = 0; I < 99; ++I) {
        if (Kind == "server")
            S += "host" + std::to_string(I) + ".org";
        else if (Kind == "dir")
            S += I % 2 ? "/folder" + std::to_string(I) + "/"
                       : "http://*/x" + std::to_string(I) + "/";
        else
            S += I % 3 == 0 ? "*.ext" + std::to_string(I)
                            : (I % 3 == 1 ? "/*/name" + std::to_string(I) + "*"
                                          : "link:*word" + std::to_string(I) + "*");
        S += "\r\n";
    }
    S += Include ? "*" : "never-matching-entry";
    return S;
}

struct Fixture {
    Fixture() {
        ResetEngineGlobals();
        P.SetDefaults();
        P.URL = "http://www.site0.com/\r\nhttp://www.site1.com/";
        P.RSrvsBx = 0;
        P.RSrvsIn.SetText(Keywords("server", true));
        P.RSrvsEx.SetText(Keywords("server", false));
        P.RPathIn.SetText(Keywords("dir", true));
        P.RPathEx.SetText(Keywords("dir", false));
        P.RFileIn.SetText(Keywords("file", true));
        P.RFileEx.SetText(Keywords("file", false));
    }
    TDClass P;
    std::vector<std::string> Links = MakeLinks(4096);
};

Fixture& Shared() {
    static Fixture F;
    return F;
}

void BM_CheckUrlFilters(benchmark::State& State) {
    Fixture& F = Shared();
    std::size_t I = static_cast<std::size_t>(State.thread_index()) * 997;
    std::int64_t Followed = 0;
    for (auto _ : State) {
        TFilterRecord Rec;
        Rec.URL = F.Links[I++ % F.Links.size()];
        Rec.LName = "Next page";
        Followed += CheckUrlFilters(F.P, Rec);
    }
    benchmark::DoNotOptimize(Followed);
    State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_CheckUrlFilters)->Threads(1)->Threads(8)->UseRealTime();

// The same links after the lists were freed each 1000 links (a project whose properties
// change during a run): the cost of compiling the lists again.
void BM_CheckUrlFiltersWithRebuilds(benchmark::State& State) {
    Fixture& F = Shared();
    std::size_t I = 0;
    for (auto _ : State) {
        if (I % 1000 == 0) FreeFilterLists(F.P);
        TFilterRecord Rec;
        Rec.URL = F.Links[I++ % F.Links.size()];
        benchmark::DoNotOptimize(CheckUrlFilters(F.P, Rec));
    }
    State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_CheckUrlFiltersWithRebuilds);

}  // namespace
