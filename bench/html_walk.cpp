// The HTML walk over the HTML of Debian's cmake-doc (or of the folder named by BENCH_HTML_DIR):
// pages per second and MB per second of the whole parse step of a page (additions, walk,
// acceptance, rewriting, written to disk), and found links per second through link acceptance
// alone.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/get_rec.h"
#include "foundation/file_util.h"
#include "parse/extractor_stages.h"
#include "parse/html_walk.h"
#include "parse/tag_scan.h"
#include "parse/parse_files.h"
#include "parse/parse_step.h"
#include "parse/script_scan.h"
#include "parse/video_player.h"
#include "store/project.h"

namespace {

namespace fs = std::filesystem;

// Url is the address a page is presented under, not where it lies on disk; Body holds the file's
// bytes unchanged.
struct Page {
    std::string Url, Body;
};

// Read on the first call and kept for the whole process. WalkPages calls this before its timed
// loop, so reading the disk is not measured.
const std::vector<Page>& Corpus() {
    static std::vector<Page> Pages = [] {
        std::vector<Page> V;
        const char* Dir = std::getenv("BENCH_HTML_DIR");
        // An unset variable and one set to an empty string both lead to the default folder.
        const fs::path Root = Dir && *Dir ? Dir : "/usr/share/doc/cmake-data/html";
        std::error_code Ec;
        // With Ec, a root that can't be opened yields no pages instead of an exception; WalkPages
        // turns the empty list into an error message.
        for (auto It = fs::recursive_directory_iterator(Root, Ec); !Ec && It != fs::end(It); ++It) {
            if (It->path().extension() != ".html") continue;
            std::ifstream In(It->path(), std::ios::binary);
            std::stringstream S;
            S << In.rdbuf();
            V.push_back({"http://docs.example.org/cmake/" + fs::relative(It->path(), Root).string(),
                         S.str()});
        }
        return V;
    }();
    return Pages;
}

// One scratch folder per process, made on first use; if it can't be made, /tmp itself is used.
std::string Folder() {
    static std::string Dir = [] {
        const char* T = std::getenv("TMPDIR");
        // mkdtemp overwrites the six X's in place, so the template has to be a writable string.
        std::string Tmpl = std::string(T && *T ? T : "/tmp") + "/bench_html_walkXXXXXX";
        const char* D = mkdtemp(Tmpl.data());
        return std::string(D ? D : "/tmp");
    }();
    return Dir;
}

// Receives the accepted links of the page or batch at hand and owns their records. The loops count
// it and then clear it, so that no link is counted twice and the records don't pile up.
std::vector<tw::TGetRecPtr> gFound;

tw::TDClass& Project() {
    static tw::TDClass* P = [] {
        auto* Q = new tw::TDClass;
        Q->IID = 9;
        Q->URL = "http://docs.example.org/cmake/index.html";
        Q->DownloadDir = Folder() + "/dl/";
        return Q;
    }();
    return *P;
}

void Install() {
    // Reports 1 << 40 bytes (1 TiB) free whatever the real disk holds, so the result doesn't
    // depend on the machine's free space.
    tw::SetDiskFreeProbe([](std::string_view) { return std::int64_t(1) << 40; });
    tw::TParseStages S = tw::DefaultParseStages();
    // Each page has its own parse state, so the collecting list must be set anew for each one,
    // before the walk finds its first link.
    S.TagWalk = [](tw::ParseState& St) {
        tw::LinkContext(St).Collect = &gFound;
        tw::HtmlTagWalk(St);
    };
    tw::SetParseStages(S);
}

// The stages as the program installs them for a crawl: the walk with the script scans, the
// extractors, the video player substitution and the form capture around the walk.
void InstallAsInCrawl() {
    tw::SetDiskFreeProbe([](std::string_view) { return std::int64_t(1) << 40; });
    tw::SetParseStages(tw::DefaultParseStages());
    tw::InstallHtmlWalkStages();
    tw::InstallTextExtractorStages();
    tw::InstallBinaryExtractorStages();
    tw::InstallSiteScriptRules();
    tw::InstallVideoPlayerStages(Folder());
    tw::InstallFormCapture();
    // Copied only after all the installers have run: taken earlier, the copy would lack their
    // stages, and SetParseStages below would put that poorer set in force.
    tw::TParseStages S = *tw::CurrentParseStages();
    // Inner takes its copy of the installed walk before S.TagWalk is overwritten, so the wrapper
    // calls the earlier walk and not itself.
    S.TagWalk = [Inner = S.TagWalk](tw::ParseState& St) {
        tw::LinkContext(St).Collect = &gFound;
        Inner(St);
    };
    tw::SetParseStages(S);
}

void WalkPages(benchmark::State& State, void (*InstallStages)()) {
    const auto& Pages = Corpus();
    if (Pages.empty()) {
        State.SkipWithError("no pages: cmake-doc is not installed (scripts/deps), or BENCH_HTML_DIR is empty");
        return;
    }
    InstallStages();
    std::int64_t Bytes = 0, Count = 0, Links = 0, Unparsed = 0;
    for (auto _ : State) {
        for (const Page& P : Pages) {
            // A new record for each page keeps results of one page out of the next. Building it
            // and copying the body into it are part of the measured time.
            tw::TGetRec Rec;
            Rec.URL = P.Url;
            Rec.Project = &Project();
            Rec.Lev = 3;
            Rec.MIMEType = "text/html";
            Rec.FName = Folder() + "\\out.html";
            Rec.Data.Assign(P.Body);
            tw::TParseCall Call;
            Call.TargetFile = Rec.FName;
            Call.Writable = true;
            const tw::TParseOutcome O = tw::ProcessDownloadedFile(Rec, Call);
            // A page with another outcome was not walked and would make the figures look too fast,
            // so one such page is enough to mark the run as failed after the loop.
            if (O.Kind != tw::TParseKind::B15) ++Unparsed;
            Bytes += std::int64_t(P.Body.size());
            ++Count;
            // Has to be read before the list is cleared on the next line.
            Links += std::int64_t(gFound.size());
            gFound.clear();
        }
    }
    // kIsRate divides the total by the elapsed time: two iterations over 500 pages give a Count of
    // 1,000, divided by the seconds for both.
    State.counters["pages/s"] = benchmark::Counter(double(Count), benchmark::Counter::kIsRate);
    State.counters["MB/s"] = benchmark::Counter(double(Bytes) / 1e6, benchmark::Counter::kIsRate);
    State.counters["links/page"] = Count ? double(Links) / double(Count) : 0;
    if (Unparsed > 0) State.SkipWithError("pages were not walked (their target could not be made?)");
}

void BM_WalkCmakeDoc(benchmark::State& State) { WalkPages(State, Install); }
BENCHMARK(BM_WalkCmakeDoc)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_WalkAsInCrawl(benchmark::State& State) { WalkPages(State, InstallAsInCrawl); }
BENCHMARK(BM_WalkAsInCrawl)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_AddFoundLink(benchmark::State& State) {
    Install();
    std::string Text = "<a href='x'>x</a>";
    // Both buffers get a closing zero that is not part of the length passed on: the text has 17
    // characters, the buffers 18, and SetText is told 17.
    std::vector<char> Low(Text.begin(), Text.end()), Cased(Text.begin(), Text.end());
    Low.push_back(0);
    Cased.push_back(0);
    tw::TGetRec Parent;
    Parent.URL = "http://docs.example.org/cmake/index.html";
    Parent.Project = &Project();
    Parent.Lev = 3;
    std::int64_t N = 0;
    for (auto _ : State) {
        // One parse state serves a batch of 1,000 links, so its set-up cost is spread thinly over
        // them.
        tw::ParseState St;
        St.SetText(Low.data(), Cased.data(), Text.size());
        St.ParsedRec = &Parent;
        St.NoLinkPrecompute = true;
        tw::SelectTag(St, tw::kTagAnchor);
        tw::LinkContext(St).Collect = &gFound;
        for (int I = 0; I < 1000; ++I) {
            tw::TGetRecPtr R(new tw::TGetRec);
            // N runs on across batches while the folder cycles through 37 names, so no address
            // repeats: the first batch starts with dir0/page0, the second with dir0/page1000.
            R->URL = "http://docs.example.org/cmake/dir" + std::to_string(I % 37) + "/page" +
                     std::to_string(N++) + ".html";
            bool Consulted = false;
            tw::AddFoundLink(St, std::move(R), false, false, Consulted, true, false, false, false);
        }
        // Frees the batch's accepted records inside the timed loop, so releasing them counts
        // towards the cost of a link.
        gFound.clear();
    }
    State.counters["links/s"] = benchmark::Counter(double(N), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AddFoundLink)->Unit(benchmark::kMillisecond);

}  // namespace
