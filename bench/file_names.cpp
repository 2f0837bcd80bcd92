// The file routines' Windows name semantics and the object stream reader:
//   - exists tests in a folder of 20,000 files: exact hits, case-insensitive hits and misses
//     (a miss must stay cheap: the folder is read once, not per look-up);
//   - filling a folder while testing each new name first, as a download does;
//   - saving new files into one folder as the store does (the file written, then named, after a
//     look-up of its new name): the cost per file must not grow with the
//     folder, so 100,000 files cost the same per file as 1,000; the same with four writers;
//   - reading an object stream of 100,000 objects.
// The scratch folders go to TMPDIR: a tmpfs there (TMPDIR=/dev/shm) keeps the disk's own inode
// allocation, which slows down for a while after many files were deleted, out of the figures.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/an_stream.h"
#include "foundation/file_names.h"
#include "foundation/file_util.h"
#include "foundation/safe_files.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 20000;

// A scratch folder removed at exit.
struct Scratch {
    fs::path dir;
    Scratch() {
        std::string tmpl = (fs::temp_directory_path() / "bench_file_names_XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        dir = tmpl;
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string In() const { return tw::FromSystemPath(dir.string()); }
};

Scratch& Folder() {
    static Scratch s = [] {
        Scratch s;
        for (int i = 0; i < kFiles; ++i)
            tw::SaveStrToFile(s.In() + "\\Page" + std::to_string(i) + ".HTM", "x");
        return s;
    }();
    return s;
}

void BM_ExistsExact(benchmark::State& state) {
    std::string root = Folder().In();
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            tw::FileExistsNotDir(root + "\\Page" + std::to_string(i++ % kFiles) + ".HTM"));
}
BENCHMARK(BM_ExistsExact);

void BM_ExistsOtherCase(benchmark::State& state) {
    std::string root = Folder().In();
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            tw::FileExistsNotDir(root + "\\page" + std::to_string(i++ % kFiles) + ".htm"));
}
BENCHMARK(BM_ExistsOtherCase);

void BM_ExistsMiss(benchmark::State& state) {
    std::string root = Folder().In();
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            tw::FileExistsNotDir(root + "\\missing" + std::to_string(i++) + ".htm"));
}
BENCHMARK(BM_ExistsMiss);

// Test, then create: the folder changes between look-ups, through the file routines.
void BM_FillFolder(benchmark::State& state) {
    const int n = int(state.range(0));
    for (auto _ : state) {
        Scratch s;
        std::string root = s.In();
        for (int i = 0; i < n; ++i) {
            std::string name = root + "\\File" + std::to_string(i) + ".htm";
            if (!tw::FileExistsNotDir(name)) tw::SaveStrToFile(name, "x");
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_FillFolder)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

// The store's way: each new file is written to a temporary and renamed into place; the next
// name is looked up first (a download asks whether its file exists). No flush: this measures
// the name work, not the disk.
void BM_SaveInOneFolder(benchmark::State& state) {
    const int n = int(state.range(0));
    // Each round's folder stays until the last round is done: files deleted just before make the
    // file system look past their freed inodes when it makes the next ones (ext4 without a
    // journal), which would measure the file system's clean-up instead of the name work.
    std::vector<std::unique_ptr<Scratch>> rounds;
    for (auto _ : state) {
        state.PauseTiming();
        rounds.push_back(std::make_unique<Scratch>());
        std::string root = rounds.back()->In();
        state.ResumeTiming();
        for (int i = 0; i < n; ++i) {
            std::string name = root + "\\Page" + std::to_string(i) + ".html";
            if (tw::FileExistsNotDir(name)) std::abort();
            tw::AtomicFileWriter w;
            if (!w.Open(root, name) || !w.Write("x", 1) || !w.Commit(false, false)) std::abort();
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SaveInOneFolder)->Arg(1000)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveInOneFolder)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same with four writers in one folder at once (the store's pool): besides the time per
// file, how many times the folder was listed per saved file (it should stay near zero; each
// writer's changes must not make the others read the folder again).
void BM_SaveInOneFolderFourWriters(benchmark::State& state) {
    const int n = int(state.range(0));
    constexpr int kWriters = 4;
    size_t listings = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto s = std::make_unique<Scratch>();
        std::string root = s->In();
        const size_t before = tw::filenames::FolderListings();
        state.ResumeTiming();
        std::vector<std::thread> writers;
        for (int t = 0; t < kWriters; ++t)
            writers.emplace_back([&, t] {
                for (int i = t; i < n; i += kWriters) {
                    std::string name = root + "\\Page" + std::to_string(i) + ".html";
                    if (tw::FileExistsNotDir(name)) std::abort();
                    tw::AtomicFileWriter w;
                    if (!w.Open(root, name) || !w.Write("x", 1) || !w.Commit(false, false))
                        std::abort();
                }
            });
        for (auto& w : writers) w.join();
        state.PauseTiming();
        listings += tw::filenames::FolderListings() - before;
        s.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["listings_per_file"] = double(listings) / double(state.iterations() * n);
}
BENCHMARK(BM_SaveInOneFolderFourWriters)
    ->Arg(1000)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SaveInOneFolderFourWriters)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

class Rec : public tw::TClass {
public:
    int IID = 0;
    std::string Url;
    void SaveTo(tw::TAnStream& S) override {
        S.WriteInteger("IID", IID);
        S.WriteString("URL", Url);
        S.WriteInteger("Level", 3);
        S.WriteBool("Busy", false);
    }
    void LoadFrom(tw::TAnStream& S) override {
        IID = S.ReadInteger("IID");
        S.ReadString("URL", Url);
        (void)S.ReadInteger("Level");
        (void)S.ReadBool("Busy");
    }
};

void BM_ReadStream(benchmark::State& state) {
    Scratch s;
    std::string name = s.In() + "\\que.tmp";
    const int n = 100000;
    {
        tw::TAnStream w(name, tw::smRewrite);
        w.WriteCount(n);
        Rec r;
        for (int i = 0; i < n; ++i) {
            r.IID = i;
            r.Url = "http://www.example.com/folder/page" + std::to_string(i) + ".html";
            w.WriteObject(r);
        }
    }
    for (auto _ : state) {
        tw::TAnStream in(name, tw::smRead);
        Rec r;
        while (!in.AtEnd) in.ReadObjectInto(r);
        benchmark::DoNotOptimize(r.IID);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ReadStream)->Unit(benchmark::kMillisecond);

}  // namespace
