// Name resolution: range(0) names asked at once from one window, each look-up taking a few
// milliseconds (a stand-in resolver that sleeps, as a name server on the network would): the
// time until every answer has arrived and the most resolver threads running at once, which
// the pool bounds however many names are asked.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/dns.h"
#include "platform/message.h"

namespace {

QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "bench_dns";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

constexpr tw::MsgId kAnswer = tw::WM_USER + 1;

void BM_ResolveManyNames(benchmark::State& state) {
    App();
    const int names = static_cast<int>(state.range(0));
    auto slow = [](const std::string&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return std::vector<tw::IpAddress>{tw::IpAddress::FromIpv4(tw::ParseIpv4("192.0.2.1"))};
    };
    tw::dns_testing::SetAddressResolver(slow);
    tw::dns_testing::SetResolver([](const std::string&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return tw::ParseIpv4("192.0.2.1");
    });
    int peak = 0;
    for (auto _ : state) {
        tw::dns_testing::ClearCache();
        int answers = 0;
        tw::MessageTarget window([&](tw::MsgId m, tw::WParam, tw::LParam) {
            if (m == kAnswer) ++answers;
            return tw::LResult{0};
        });
        for (int i = 0; i < names; ++i)
            tw::ResolveHostAsync(window.handle(), kAnswer, "host" + std::to_string(i) + ".test", i);
        while (answers < names)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                            20);
        peak = std::max(peak, tw::dns_testing::PeakResolverThreadCount());
    }
    tw::dns_testing::SetAddressResolver({});
    tw::dns_testing::SetResolver({});
    state.counters["peak_threads"] = peak;
    state.counters["names_per_s"] = benchmark::Counter(double(names) * double(state.iterations()),
                                                       benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ResolveManyNames)
    ->ArgName("names")
    ->Arg(500)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
