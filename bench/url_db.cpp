// The URL database: pairs stored and looked up per second, from 1 and from 8 threads, each thread
// with its own handle (as parser threads have), on the table file in a temporary data folder.
#include "store/url_db.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/paths.h"
#include "store/url_db_iface.h"

namespace {

// Removes the benchmark's temporary folder when the program ends.
struct RemoveAtExit {
    std::filesystem::path Folder;
    ~RemoveAtExit() {
        std::error_code Ec;
        std::filesystem::remove_all(Folder, Ec);
    }
};

void Install() {
    static std::once_flag Once;
    std::call_once(Once, [] {
        char Tmpl[] = "/tmp/tw-bench-urldb-XXXXXX";
        const std::string Dir = mkdtemp(Tmpl);
        static RemoveAtExit Cleanup{Dir};
        tw::SetUrlDatabaseEngine(std::make_shared<tw::SqliteUrlDatabase>(tw::ToInternalSpelling(Dir)));
    });
}

std::atomic<unsigned> Serial{0};

void BM_UrlDbAdd(benchmark::State& State) {
    Install();
    tw::TDBURLs2 H;
    // "ES_" handles skip the parser threads' shared cache, so every add reaches the table.
    tw::OpenUrlDatabase(H, "ES_" + std::to_string(State.thread_index()));
    for (auto _ : State) {
        const unsigned N = Serial++;
        tw::AddUrlOfFile("host" + std::to_string(N % 97) + "/dir/page" + std::to_string(N) + "@q=1",
                         "http://host/dir/page?q=1&n=" + std::to_string(N), &H);
    }
    tw::CloseUrlDatabase(H);
    State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_UrlDbAdd)->Threads(1)->Threads(8)->UseRealTime();

void BM_UrlDbLookup(benchmark::State& State) {
    Install();
    tw::TDBURLs2 H;
    tw::OpenUrlDatabase(H, "WS_" + std::to_string(State.thread_index()));
    unsigned I = State.thread_index() * 7919u;
    for (auto _ : State) {
        const unsigned Stored = std::max(1u, Serial.load());
        I = I * 1103515245u + 12345u;
        const unsigned N = I % Stored;
        std::string Name = "HOST" + std::to_string(N % 97) + "\\dir\\page" + std::to_string(N) + "@q=1";
        benchmark::DoNotOptimize(tw::LookupUrlOfFile(Name, &H));
    }
    tw::CloseUrlDatabase(H);
    State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_UrlDbLookup)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
