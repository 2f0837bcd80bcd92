// The second start's hand-off: probe, arguments and the answer over the local socket, with the
// first instance's server on an event loop of its own.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <atomic>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "ui/shell/instance.h"

namespace {

void BM_HandOff(benchmark::State& State) {
    const std::string Folder = std::filesystem::temp_directory_path() / ("tw-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(Folder);
    const std::string Path = Folder + "/instance";
    // Atomic because the server thread writes these while the benchmark thread polls them.
    std::atomic<bool> Ready{false}, Failed{false};
    std::atomic<long> Handled{0};
    std::atomic<QEventLoop*> Loop{nullptr};
    // The server and its event loop are made inside the thread, so they belong to it and live on
    // its stack until exec returns.
    QThread* Server = QThread::create([&] {
        tw::TInstanceServer S;
        S.OnArgument = [&](const std::string&) { ++Handled; };
        std::string Error;
        if (!S.Listen(Path, Error)) {
            Failed = true;
            return;
        }
        QEventLoop L;
        // Stored before Ready is set, so whoever sees Ready true also finds a loop that is not
        // null.
        Loop = &L;
        Ready = true;
        L.exec();
    });
    Server->start();
    while (!Ready && !Failed) QThread::msleep(1);
    if (Failed) {
        Server->wait();
        delete Server;
        State.SkipWithError("the instance server could not listen");
        return;
    }
    // The arguments cover a long URL of over 300 characters, quotes, a comma, a space and a
    // two-byte UTF-8 letter.
    const std::vector<std::string> Args = {"/new=url=http://example.com/" + std::string(300, 'a') + ",caption=\"x\"",
                                           "second argument \xc3\xa9"};
    for (auto _ : State) {
        std::string Error;
        if (tw::HandOffToRunningInstance(Path, Args, Error) != tw::THandOffResult::HandedOver)
            State.SkipWithError(Error.c_str());
    }
    // Queued, so quit runs in the server's own thread. Ready is set before exec begins, and a
    // direct quit in that gap would be lost; a queued one waits for the loop.
    QMetaObject::invokeMethod(Loop.load(), &QEventLoop::quit, Qt::QueuedConnection);
    // The thread must have ended before it is deleted, and its lambda uses locals of this function
    // by reference.
    Server->wait();
    delete Server;
    std::filesystem::remove_all(Folder);
    State.counters["arguments"] = double(Handled.load());
}
BENCHMARK(BM_HandOff)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication App(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
