// The download record: URLs normalised per second per thread (every found link goes through it,
// with and without a project, the project's filter decision and local-name mapping included),
// and the memory a queued record takes (a crawl keeps hundreds of thousands in memory).
#include "engine/get_rec.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/url_normalize.h"
#include "store/engine_globals.h"
#include "store/project.h"

namespace {

const std::vector<std::string>& Urls() {
    static const std::vector<std::string> U = {
        "http://www.example.com/",
        "http://www.example.com/about/team.html",
        "http://WWW.Example.com:80/img/logo@2x.png?v=1.2.3",
        "http://www.example.com/search?q=a%2Fb%3Fc&amp;page=2",
        "http://www.example.com/caf&#233;/men&#252;.html",
        "http://www.example.com/2023/05/17/some-long-article-title-about-something.html",
        "http://www.example.com/catalog.jsp;jsessionid=A1B2C3D4E5F6?cat=7",
        "http://www.example.com/a%20b/./c/../d%2Cx.htm#top",
        "http://www.example.com/w/index.php?title=Talk:Foo&action=edit&section=2",
        "http://www.example.com/dir\\sub\\file.htm",
    };
    return U;
}

tw::TDClass& Project() {
    static tw::TDClass* P = [] {
        tw::ResetEngineGlobals();
        auto* Q = new tw::TDClass;
        Q->IID = 1;
        Q->SetDefaults();
        Q->URL = "http://www.example.com/";
        Q->Lev = 5;
        Q->DownloadDir = "\\bench-nonexistent\\dl\\";
        return Q;
    }();
    return *P;
}

void Normalize(benchmark::State& State, bool WithProject) {
    tw::TDClass& P = Project();
    std::size_t I = 0;
    for (auto _ : State) {
        tw::TGetRec R;
        if (WithProject) R.Project = &P;
        R.Lev = 3;
        R.Referer = "http://www.example.com/";
        R.URL = Urls()[I++ % Urls().size()];
        std::string Fragment, Normalised;
        benchmark::DoNotOptimize(tw::NormalizeRecordUrl(R, Fragment, 0, false, false, nullptr,
                                                        Normalised, false));
    }
    State.SetItemsProcessed(std::int64_t(State.iterations()));
}

void BM_NormalizeRecordUrl(benchmark::State& State) { Normalize(State, true); }
void BM_NormalizeRecordUrlWithoutProject(benchmark::State& State) { Normalize(State, false); }
BENCHMARK(BM_NormalizeRecordUrl)->ThreadRange(1, 4)->UseRealTime();
BENCHMARK(BM_NormalizeRecordUrlWithoutProject)->ThreadRange(1, 4)->UseRealTime();

// A record as it waits in a queue: URL, local name with its folder and file parts, referrer,
// link text, type.
std::unique_ptr<tw::TGetRec> QueuedRecord(int N) {
    auto R = std::make_unique<tw::TGetRec>();
    R->URL = "http://www.example.com/articles/2023/page-" + std::to_string(N) + ".html";
    R->Referer = "http://www.example.com/articles/2023/index.html";
    R->Path = "C:\\Download\\www.example.com\\articles\\2023";
    R->RFile = "page-" + std::to_string(N) + ".html";
    R->FName = R->Path + "\\" + R->RFile;
    R->LName = "Page " + std::to_string(N);
    R->MIMEType = "text/html";
    R->Lev = 2;
    R->Depth = 3;
    return R;
}

// Bytes per queued record, measured by the allocator (the record, its texts), reported as a
// counter; and records created per second.
void BM_QueuedRecordBytes(benchmark::State& State) {
    constexpr int kRecords = 100000;
    double Bytes = 0;
    for (auto _ : State) {
        std::vector<std::unique_ptr<tw::TGetRec>> Keep;
        Keep.reserve(kRecords);
        const std::size_t Before = mallinfo2().uordblks;
        for (int I = 0; I < kRecords; ++I) Keep.push_back(QueuedRecord(I));
        const std::size_t After = mallinfo2().uordblks;
        Bytes = double(After - Before) / kRecords;
        benchmark::DoNotOptimize(Keep.data());
    }
    State.counters["bytes_per_record"] = Bytes;
    State.counters["sizeof_record"] = double(sizeof(tw::TGetRec));
    State.counters["sizeof_work_part"] = double(sizeof(tw::TGetRecWork));
    State.SetItemsProcessed(std::int64_t(State.iterations()) * kRecords);
}
BENCHMARK(BM_QueuedRecordBytes)->Unit(benchmark::kMillisecond);

void BM_CreateAndRelease(benchmark::State& State) {
    for (auto _ : State) {
        auto* R = new tw::TGetRec;
        R->URL = "http://www.example.com/x.html";
        tw::ReleaseGetRec(R);
    }
    State.SetItemsProcessed(std::int64_t(State.iterations()));
}
BENCHMARK(BM_CreateAndRelease);

}  // namespace
