// Scan time of script strings over the MathJax bundle (Debian's libjs-mathjax) and jQuery.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "parse/script_scan.h"

namespace {

// A file that cannot be opened gives an empty string, which Scan tests for.
std::string Load(const char* Path) {
    std::ifstream In(Path, std::ios::binary);
    std::stringstream S;
    S << In.rdbuf();
    std::string T = S.str();
    // Only ASCII capitals change ('A', 65, becomes 'a', 97); other bytes and the length stay the
    // same.
    for (char& C : T)
        if (C >= 'A' && C <= 'Z') C = static_cast<char>(C + 32);
    return T;
}

void Scan(benchmark::State& State, const char* Path) {
    const std::string Text = Load(Path);
    if (Text.empty()) {
        State.SkipWithError("script file missing (scripts/deps/h30.apt)");
        return;
    }
    // Keeps the count of the last scan for the counter, since C is gone after each iteration.
    std::size_t N = 0;
    for (auto _ : State) {
        auto C = tw::ScanScriptStrings(Text);
        N = C.size();
        benchmark::DoNotOptimize(C.data());
    }
    State.counters["candidates"] = static_cast<double>(N);
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Text.size()));
}

}  // namespace

// The second argument becomes part of the benchmark's name; the path is passed on to Scan.
BENCHMARK_CAPTURE(Scan, MathJaxPacked, "/usr/share/javascript/mathjax/MathJax.js");
BENCHMARK_CAPTURE(Scan, MathJaxUnpacked, "/usr/share/javascript/mathjax/unpacked/MathJax.js");
BENCHMARK_CAPTURE(Scan, JQuery, "/usr/share/javascript/jquery/jquery.js");
