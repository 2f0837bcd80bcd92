// Collecting a reply header that arrives a few bytes at a time: each read is searched from
// where its bytes begin, so the cost grows with the header's length, not with its square.
// Compare the time per byte across the sizes.
#include <benchmark/benchmark.h>

#include <string>

#include "net/http_client_response.h"

namespace {

std::string LongHeader(std::size_t size) {
    std::string h = "HTTP/1.1 200 OK\r\n";
    while (h.size() + 40 < size) h += "X-Filler: 0123456789abcdefghijklmno\r\n";
    return h + "\r\n";
}

void BM_HeaderDrippedEightBytes(benchmark::State& state) {
    const std::string header = LongHeader(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        tw::HttpHeaderCollector c;
        tw::HttpHeaderCollector::Result r = tw::HttpHeaderCollector::Result::NeedMore;
        for (std::size_t i = 0; i < header.size() && r == tw::HttpHeaderCollector::Result::NeedMore;
             i += 8) {
            r = c.Add(header.data() + i, std::min<std::size_t>(8, header.size() - i));
        }
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * header.size()));
}
BENCHMARK(BM_HeaderDrippedEightBytes)->Arg(4 << 10)->Arg(12 << 10)->Arg(36 << 10);

}  // namespace
