// The installer's LZH codec: decoding and encoding speed on text (Google Benchmark), and the
// helper modes of bench/lzh_vs_lha.sh, which times lhasa's extraction of the same stream:
//   bench_lzh_decode --write SIZE ARCHIVE   an LHA archive of SIZE bytes of text packed by us
//   bench_lzh_decode --decode ARCHIVE OUT   decodes its member into OUT (as "lha x" does)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "setup/support/lha_format.h"
#include "setup/lzh_decode.h"
#include "setup/lzh_encode.h"

namespace {

const std::string& Text() {
    static const std::string text = twtest::MakeText(16u << 20, 5);
    return text;
}

void BM_LzhDecode(benchmark::State& state) {
    const std::string packed = tw::LzhEncode(Text());
    for (auto _ : state) {
        std::size_t n = 0;
        tw::LzhDecode(packed, Text().size(), [&](const char*, std::size_t c) {
            n += c;
            return true;
        });
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(Text().size()));
}
BENCHMARK(BM_LzhDecode)->Unit(benchmark::kMillisecond);

void BM_LzhEncode(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(tw::LzhEncode(Text()));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(Text().size()));
}
BENCHMARK(BM_LzhEncode)->Unit(benchmark::kMillisecond);

std::string ReadWhole(const char* path) {
    std::string data;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return data;
    std::fseek(f, 0, SEEK_END);
    data.resize(std::size_t(std::max(0L, std::ftell(f))));
    std::fseek(f, 0, SEEK_SET);
    data.resize(std::fread(data.data(), 1, data.size(), f));
    std::fclose(f);
    return data;
}

std::uint32_t U32(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | std::uint8_t(s[at + std::size_t(i)]);
    return v;
}

// The member of an archive written by --write: level-0 header, then the stream.
int Decode(const char* archive, const char* out) {
    const std::string a = ReadWhole(archive);
    if (a.size() < 24) return 1;
    const std::size_t headerEnd = 2 + std::uint8_t(a[0]);
    const std::uint32_t packed = U32(a, 7);
    const std::uint32_t size = U32(a, 11);
    std::FILE* f = std::fopen(out, "wb");
    if (!f) return 1;
    const tw::LzhResult r = tw::LzhDecode(std::string_view(a).substr(headerEnd, packed), size,
                                          [&](const char* d, std::size_t n) {
                                              return std::fwrite(d, 1, n, f) == n;
                                          });
    return (std::fclose(f) == 0 && r == tw::LzhResult::Ok) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--write") {
        const std::string text = twtest::MakeText(std::strtoull(argv[2], nullptr, 10), 5);
        std::ofstream(argv[3], std::ios::binary)
            << twtest::LhaLevel0Archive("text", tw::LzhEncode(text), text);
        return 0;
    }
    if (argc == 4 && std::string(argv[1]) == "--decode") return Decode(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
