// Base64 of 100 MB: encoding, strict decoding and tolerant decoding.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "foundation/encodings.h"

namespace {

// Times one encoder and two decoders over a single fixed buffer of pseudo-random bytes. The buffer
// and its encoded text are built on first use, ahead of the timed loops, and shared from then on.
constexpr size_t kSize = 100 * 1024 * 1024;

// The fixed seed gives the same bytes in each run, so figures can be compared.
const std::string& Data() {
    static const std::string data = [] {
        std::string s(kSize, '\0');
        std::mt19937_64 rng(1);
        // Fills eight bytes per random number, low byte first; kSize is a multiple of 8, so no
        // tail stays zero.
        for (size_t i = 0; i + 8 <= s.size(); i += 8) {
            const auto v = rng();
            for (int k = 0; k < 8; ++k) s[i + k] = static_cast<char>(v >> (8 * k));
        }
        return s;
    }();
    return data;
}

const std::string& Encoded() {
    static const std::string encoded = tw::Base64Encode(Data());
    return encoded;
}

void BM_Base64Encode(benchmark::State& state) {
    const std::string& data = Data();
    for (auto _ : state) {
        std::string out = tw::Base64Encode(data);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_Base64Decode(benchmark::State& state) {
    const std::string& encoded = Encoded();
    for (auto _ : state) {
        std::string out = tw::Base64Decode(encoded);
        benchmark::DoNotOptimize(out.data());
    }
    // Counts decoded bytes, not Base64 characters, so the decoding rates compare directly with the
    // encoding rate.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Data().size()));
}

void BM_Base64DecodeLoose(benchmark::State& state) {
    const std::string& encoded = Encoded();
    for (auto _ : state) {
        std::string out = tw::Base64DecodeLoose(encoded);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Data().size()));
}

}  // namespace

BENCHMARK(BM_Base64Encode)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Base64Decode)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Base64DecodeLoose)->Unit(benchmark::kMillisecond)->MinTime(2);
