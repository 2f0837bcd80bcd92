// Loading and saving the program options through the settings store file, and drawing request
// pauses.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/debug_log.h"
#include "foundation/program_options.h"

namespace {

namespace fs = std::filesystem;

// A store file in a private temporary folder, removed at the end.
class StoreFile {
public:
    // The process id in the folder name keeps two runs at the same time apart. Within one process
    // the name is the same each time, so only one StoreFile may live at once.
    StoreFile() {
        dir_ = fs::temp_directory_path() / ("tarnwell-bench-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        db_ = tw::RegistryDatabase::Open(dir_ / "registry.db");
    }
    ~StoreFile() {
        // Gives up this object's hold on the database before its folder goes. The benchmarks
        // declare their registry after the StoreFile, so it is destroyed before this runs.
        db_.reset();
        // With an error code a failed removal is ignored; the throwing form could end the program
        // from a destructor.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::shared_ptr<tw::RegistryDatabase> db() { return db_; }

private:
    fs::path dir_;
    std::shared_ptr<tw::RegistryDatabase> db_;
};

void BM_SaveOptions(benchmark::State& state) {
    StoreFile file;
    tw::TRegistryE store(file.db());
    tw::OpenSettingsKeyForSave(store);
    tw::ProgramOptions o;
    o.HTTPPass = "secret";
    for (auto _ : state) benchmark::DoNotOptimize(tw::SaveOptionsTo(store, o));
}
BENCHMARK(BM_SaveOptions)->Unit(benchmark::kMillisecond);

void BM_LoadOptions(benchmark::State& state) {
    StoreFile file;
    tw::TRegistryE store(file.db());
    tw::OpenSettingsKeyForSave(store);
    // Saved once before timing, so the loop has stored values to read.
    tw::SaveOptionsTo(store, tw::ProgramOptions());
    for (auto _ : state) {
        // A new object for each pass, so no values carry over; making it is part of the measured
        // time.
        tw::ProgramOptions o;
        tw::LoadOptionsFrom(store, o);
        benchmark::DoNotOptimize(o.HTTPCount);
    }
}
BENCHMARK(BM_LoadOptions)->Unit(benchmark::kMillisecond);

void BM_CurrentOptionsRead(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(tw::CurrentOptions()->HTTPCount);
}
BENCHMARK(BM_CurrentOptionsRead)->Threads(1)->Threads(4);

void BM_RandomRequestPause(benchmark::State& state) {
    tw::DelayRange d = tw::ParseDelayRange("0.5-3");
    for (auto _ : state) benchmark::DoNotOptimize(tw::RandomRequestPause(&d));
}
BENCHMARK(BM_RandomRequestPause);

}  // namespace
