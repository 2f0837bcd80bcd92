// Benchmark tool of the full-text index (run by bench/index.sh):
//
//   tw_index_bench index <index folder> <files list>   adds the files, prints files per second
//   tw_index_bench search <index folder> <queries>     one search request per query line,
//                                                       prints the latencies (ms)
//   tw_index_bench words <files list> <query>          FindWordsInFile over every file, prints
//                                                       the seconds and the files found
#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/thread.h"
#include "server/index_threads.h"
#include "server/text_extract.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> ReadLines(const char* File) {
    std::vector<std::string> Out;
    std::ifstream In(File);
    std::string Line;
    while (std::getline(In, Line))
        if (!Line.empty()) Out.push_back(Line);
    return Out;
}

double Seconds(Clock::time_point From) {
    return std::chrono::duration<double>(Clock::now() - From).count();
}

void Report(const tw::TIndexReport& R) {
    std::fprintf(stderr, "report %d: %s %s\n", R.Code, R.Text.c_str(), R.Subject.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication App(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s index|search|words <folder|list> <list|queries|query>\n",
                     argv[0]);
        return 2;
    }
    const std::string Mode = argv[1];
    if (Mode == "index") {
        if (!tw::InitFullTextIndex(argv[2], Report)) return 1;
        const std::vector<std::string> Files = ReadLines(argv[3]);
        const auto Start = Clock::now();
        for (const std::string& F : Files) tw::QueueIndexFile(F, 1);
        tw::FlushIndexQueueAndWait(24u * 3600 * 1000);
        const double S = Seconds(Start);
        tw::StopIndexThreads();
        std::printf("indexed %zu files in %.1f s: %.0f files/s\n", Files.size(), S,
                    Files.size() / S);
        return 0;
    }
    if (Mode == "search") {
        if (!tw::InitFullTextIndex(argv[2], Report)) return 1;
        std::vector<double> Ms;
        std::size_t Lines = 0;
        for (const std::string& Q : ReadLines(argv[3])) {
            std::mutex M;
            std::condition_variable Answered;
            bool Done = false;
            std::size_t Found = 0;
            const auto Start = Clock::now();
            tw::StartIndexSearch("Phrase=" + Q, [&](std::optional<std::string> R) {
                std::lock_guard<std::mutex> L(M);
                if (R) Found = std::count(R->begin(), R->end(), '\n');
                Done = true;
                Answered.notify_one();
            });
            // The main thread sleeps while the search thread works (a busy wait would take a
            // processor from it on a loaded machine), waking now and then for calls handed to it.
            for (;;) {
                {
                    std::unique_lock<std::mutex> L(M);
                    if (Answered.wait_for(L, std::chrono::milliseconds(5), [&] { return Done; }))
                        break;
                }
                tw::CheckSynchronize();
                QCoreApplication::processEvents();
            }
            Ms.push_back(Seconds(Start) * 1000);
            Lines += Found;
        }
        tw::StopIndexThreads();
        std::sort(Ms.begin(), Ms.end());
        if (Ms.empty()) return 1;
        const auto At = [&](double P) { return Ms[std::min(Ms.size() - 1, std::size_t(P * Ms.size()))]; };
        std::printf("queries %zu, documents found %zu, p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                    Ms.size(), Lines, At(0.5), At(0.99), Ms.back());
        return 0;
    }
    if (Mode == "words") {
        const std::vector<std::string> Files = ReadLines(argv[2]);
        const auto Start = Clock::now();
        std::size_t Found = 0;
        for (const std::string& F : Files) {
            tw::TFileSearch S;
            if (tw::FindWordsInFile(F, nullptr, 0, false, S, false, argv[3]) > 0) ++Found;
        }
        std::printf("words: %zu files searched in %.2f s, %zu found\n", Files.size(),
                    Seconds(Start), Found);
        return 0;
    }
    return 2;
}
