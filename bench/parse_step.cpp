// The parse step: one 100 MB page read, lower-cased and copied to its target (time and peak
// resident memory against the file's size), and pages per second through the parse backlog
// with 1, 2 and 4 parser threads.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <cstring>
#include <thread>

#include "engine/get_rec.h"
#include "foundation/file_util.h"
#include "parse/parse_backlog.h"
#include "parse/parse_files.h"
#include "parse/parse_output.h"
#include "parse/parse_step.h"
#include "platform/thread.h"

namespace {

// The initialiser of the static runs once, so both benchmarks work in one folder. If mkdtemp fails
// and returns null, the files go straight into /tmp.
std::string BenchFolder() {
    static std::string Dir = [] {
        // A writable array, because mkdtemp replaces the six X characters in place.
        char Tmpl[] = "/tmp/bench_parse_stepXXXXXX";
        const char* D = mkdtemp(Tmpl);
        return std::string(D ? D : "/tmp");
    }();
    return Dir;
}

// The kernel reports ru_maxrss on Linux in kilobytes, as a high-water mark for the whole process:
// it does not fall when memory is freed.
long PeakRssKb() {
    rusage U{};
    getrusage(RUSAGE_SELF, &U);
    return U.ru_maxrss;
}

void BM_ReadLowerCopy100MB(benchmark::State& State) {
    const std::int64_t Size = std::int64_t(100) << 20;
    const std::string Src = BenchFolder() + "/big.htm";
    if (!std::filesystem::exists(Src)) {
        std::ofstream F(Src, std::ios::binary);
        const std::string Chunk = "<p>Some Text Of A Page Without Links, Mixed Case.</p>\n";
        // Whole 54-byte chunks are written until the size is reached, so the file ends slightly
        // over: 1,941,808 chunks make 104,857,632 bytes, 32 more than Size. The counters therefore
        // use the real file size.
        for (std::int64_t W = 0; W < Size; W += std::int64_t(Chunk.size())) F << Chunk;
    }
    tw::SetParseStages({});
    // Reports 1 TiB free for whatever path is asked, so the result does not depend on how full the
    // disk is.
    tw::SetDiskFreeProbe([](std::string_view) { return std::int64_t(1) << 40; });
    // Read before the loop, since the peak can only grow; it shows how much of the final figure
    // was already there.
    const long Before = PeakRssKb();
    for (auto _ : State) {
        tw::TGetRec Rec;
        Rec.URL = "http://example.com/big.htm";
        Rec.MIMEType = "text/html";
        Rec.FName = BenchFolder() + "/big.out.htm";
        tw::TParseCall Call;
        Call.SourceFile = Src;
        Call.TargetFile = Rec.FName;
        Call.Writable = true;
        benchmark::DoNotOptimize(tw::ProcessDownloadedFile(Rec, Call));
    }
    const double FileBytes = double(std::filesystem::file_size(Src));
    State.SetBytesProcessed(std::int64_t(State.iterations()) * std::int64_t(FileBytes));
    // Kilobytes are turned into bytes first: a peak of 204,800 KB over this file gives about 2.0.
    // The process's own baseline is included.
    State.counters["peak_rss_over_file"] = double(PeakRssKb()) * 1024.0 / FileBytes;
    State.counters["peak_rss_mb_before"] = double(Before) / 1024.0;
}
BENCHMARK(BM_ReadLowerCopy100MB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PagesPerSecond(benchmark::State& State) {
    const int Threads = int(State.range(0));
    const int Pages = 400;
    std::string Page = "<html><head><title>T</title></head><body>";
    for (int I = 0; I < 200; ++I) Page += "<a href=\"page" + std::to_string(I) + ".htm\">Link</a>\n";
    Page += "</body></html>";
    tw::TParseStages S;
    S.TagWalk = [](tw::ParseState& St) {
        // Walk the text once, as the tag walk does, copying it through.
        const char* P = St.LowText;
        while (P < St.TextEnd) {
            // The search length is recomputed from P, which moves past each '<' found, so the walk
            // advances and stays before TextEnd. Null means that no tag is left.
            const void* Lt = std::memchr(P, '<', std::size_t(St.TextEnd - P));
            if (!Lt) break;
            P = static_cast<const char*>(Lt) + 1;
        }
    };
    tw::SetParseStages(S);
    std::filesystem::create_directories(BenchFolder() + "/pages");
    for (auto _ : State) {
        tw::TParseBacklog B(nullptr);
        // The backlog lives for one iteration, so the global pointer to it is cleared below before
        // B is destroyed.
        tw::SetCurrentParseBacklog(&B);
        B.MaxParsers = Threads;
        int Done = 0;
        // Done is a plain int without a lock, so this must run on the thread that waits below. The
        // record is freed when the callback returns.
        B.OnParsed = [&](std::unique_ptr<tw::TParsedRecord>) { ++Done; };
        for (int I = 0; I < Pages; ++I) {
            auto* R = new tw::TGetRec();
            R->URL = "http://example.com/p" + std::to_string(I) + ".htm";
            R->MIMEType = "text/html";
            R->FName = BenchFolder() + "/pages/p" + std::to_string(I) + ".htm";
            R->Work().ParseTarget = R->FName;
            R->Writable = true;
            R->Data.Assign(Page);
            B.Add(R, true);
        }
        // Ends only when all 400 pages have been reported. It sleeps 200 microseconds just when
        // CheckSynchronize had nothing to run, so waiting calls are not delayed.
        while (Done < Pages) {
            if (!tw::CheckSynchronize()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        tw::SetCurrentParseBacklog(nullptr);
    }
    State.counters["pages_per_s"] =
        benchmark::Counter(double(Pages) * double(State.iterations()), benchmark::Counter::kIsRate);
}
// Real time is needed because the parsing happens on other threads, which the main thread's CPU
// time would miss; pages_per_s is divided by the same clock.
BENCHMARK(BM_PagesPerSecond)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
