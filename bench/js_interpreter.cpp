// Script interpreter speed: lexing and compiling a 500 KB minified library (Debian's minified
// jQuery and d3 pieces, exception statements turned into blocks), instructions per second of a
// plain loop, and the cost of making and destroying one interpreter with all its built-ins.
#include <benchmark/benchmark.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "js/interpreter.h"
#include "js/lexer.h"

namespace {

// The text is built on the first call and kept in a static, so reading and rewriting happen once
// and later calls only copy it. A file that cannot be opened adds just its newline, which leaves a
// shorter text and no error.
std::string Library() {
  static const std::string text = [] {
    std::string all;
    for (const char* f : {"/usr/share/javascript/jquery/jquery.min.js", "/usr/share/javascript/d3/d3.min.js",
                          "/usr/share/javascript/mathjax/MathJax.js",
                          "/usr/share/javascript/mathjax/jax/input/TeX/jax.js"}) {
      std::ifstream in(f, std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      all += s.str() + "\n";
    }
    // The three replacements work together: try{a()}catch(e){b()} becomes {a()}if(0){b()}, and
    // throw x becomes void x. The braces stay balanced, and the handler's body is still there to
    // be lexed and compiled.
    all = std::regex_replace(all, std::regex(R"(\btry\s*\{)"), "{");
    all = std::regex_replace(all, std::regex(R"(\bcatch\s*\(\s*[\w$]+\s*\)\s*\{)"), "if(0){");
    all = std::regex_replace(all, std::regex(R"(\bthrow\b)"), "void");
    if (all.size() > 500 * 1024) all.resize(500 * 1024);
    return all;
  }();
  return text;
}

void BM_Lex(benchmark::State& state) {
  std::string text = Library();
  for (auto _ : state) {
    tw::js::CLexer lexer(text);
    tw::js::TToken t;
    size_t n = 0;
    do {
      lexer.NextToken(t);
      ++n;
    } while (t.Kind != tw::js::TTokenKind::tkEnd);
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Lex)->Unit(benchmark::kMillisecond);

void BM_Compile(benchmark::State& state) {
  std::string text = Library();
  // Made once outside the loop, so that setting up the built-ins is not counted as compile time.
  tw::js::TInterpret interp;
  for (auto _ : state) {
    auto unit = interp.Compiler->Compile(text);
    benchmark::DoNotOptimize(unit.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Compile)->Unit(benchmark::kMillisecond);

void BM_Steps(benchmark::State& state) {
  tw::js::TInterpret interp;
  // The script's loop has no condition, so this limit is what ends each run.
  interp.StepLimit = 1000000;
  int64_t steps = 0;
  for (auto _ : state) {
    interp.Run("var s = 0; for (var i = 0; ; i++) { s = (s + i * 3) % 1000; }");
    steps += interp.StepsDone;
  }
  state.counters["steps/s"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Steps)->Unit(benchmark::kMillisecond);

void BM_CreateDestroy(benchmark::State& state) {
  for (auto _ : state) {
    tw::js::TInterpret interp;
    // The interpreter goes out of scope at the end of each pass, so its destructor is timed along
    // with its constructor.
    benchmark::DoNotOptimize(interp.Global);
  }
}
BENCHMARK(BM_CreateDestroy)->Unit(benchmark::kMicrosecond);

}  // namespace
