// Script runner and built-in speed: one typical page (10 scripts, about 200 KB) through one
// runner, regular-expression matches per second over 1 MB of text, and sorting 2,000 elements
// (with and without a compare function). Node runs the same regex and sort work as a peer when
// it is installed, so the numbers have a reference.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "js/regexp.h"
#include "js/runner.h"

namespace {

// Each script repeats the whole block until it reaches 20 KB, so it ends after a complete
// statement and runs slightly over that size; ten of them give the page its 200 KB.
std::vector<std::string> TypicalPageScripts() {
  std::vector<std::string> scripts;
  const std::string block =
      "function nav(id){ var base = 'http://www.example.com/section/'; var u = base + 'page' + id + '.htm?ref=' + escape(document.title);\n"
      " if (id > 3) { window.open(u, 'w', 'width=400'); } else { location.href = u; } }\n"
      "var imgs = ['home', 'news', 'shop', 'contact']; var pre = [];\n"
      "for (var i = 0; i < imgs.length; i++) { pre[i] = new Image(); pre[i].src = '/img/' + imgs[i] + '_on.gif'; }\n"
      "var q = location.search.replace(/^\\?/, '').split('&'); var params = {};\n"
      "for (var j = 0; j < q.length; j++) { var kv = q[j].split('='); params[kv[0]] = unescape(kv[1] || ''); }\n"
      "document.write('<a href=\"/cat/' + (params.cat || 'all') + '.htm\">more</a>');\n";
  for (int s = 0; s < 10; ++s) {
    std::string text;
    while (text.size() < 20 * 1024) text += block;
    scripts.push_back(text);
  }
  return scripts;
}

void BM_TypicalPage(benchmark::State& state) {
  std::vector<std::string> scripts = TypicalPageScripts();
  size_t bytes = 0;
  for (const auto& s : scripts) bytes += s.size();
  for (auto _ : state) {
    // One runner serves the ten scripts of a pass and is then dropped, so nothing it gathered for
    // one page reaches the next pass. Its construction is part of the measured time.
    tw::js::TJSParser runner;
    runner.PageURL = "http://www.example.com/index.htm?cat=7&x=1";
    std::vector<std::string> found;
    std::string info;
    for (const auto& s : scripts) runner.Run(s, found, info);
    benchmark::DoNotOptimize(found.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_TypicalPage)->Unit(benchmark::kMillisecond);

// Builds the same text on each call, because the generator starts from a fixed k. Unsigned
// arithmetic wraps at 32 bits, and the word is picked from the upper half: the first k is
// 1103527590, k >> 16 is 16838, and 16838 % 6 = 2 picks the http word. The last word may carry the
// text up to 24 bytes past 1 MB.
std::string MegabyteText() {
  std::string t;
  const char* words[] = {"alpha ", "beta ", "http://example.com/a.htm ", "gamma42 ", "x@y.org ", "\n"};
  unsigned k = 1;
  while (t.size() < 1024 * 1024) {
    k = k * 1103515245 + 12345;
    t += words[(k >> 16) % 6];
  }
  return t;
}

void BM_RegExpGlobalMatch(benchmark::State& state) {
  tw::js::TInterpret interp;
  interp.StepLimit = 2147483647;
  tw::js::TStr text(MegabyteText());
  tw::js::TRegExpRef re = tw::js::CompileRegExp("https?://[^ ]+", "g", false);
  int64_t matches = 0;
  for (auto _ : state) {
    // Nothing in this loop changes index, so it relies on ExecuteRegExp to move it past each
    // match; a null result means no further match and ends the pass.
    int64_t index = 0;
    for (;;) {
      tw::js::TVart r;
      // Cleared before each search, so that the step limit applies to one search and not to the
      // sum over all matches and passes.
      interp.StepsDone = 0;
      tw::js::ExecuteRegExp(*re, text, index, interp.Global, r, true);
      if (r.IsNull()) break;
      ++matches;
    }
  }
  state.counters["matches/s"] = benchmark::Counter(static_cast<double>(matches), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RegExpGlobalMatch)->Unit(benchmark::kMillisecond);

// Argument 0 sorts without a compare function, which in JavaScript orders the numbers as strings
// (10 before 9); argument 1 sorts by value. The generated values start 20066, 59511 and stay below
// 65536. Creating the interpreter and filling the array are timed along with the sort.
void BM_Sort(benchmark::State& state) {
  bool withCompare = state.range(0) != 0;
  std::string script =
      "var a = []; var k = 7; for (var i = 0; i < 2000; i++) { k = (k * 1103 + 12345) % 65536; a[i] = k; }\n";
  script += withCompare ? "a.sort(function(x, y){ return x - y; });" : "a.sort();";
  for (auto _ : state) {
    tw::js::TInterpret interp;
    interp.StepLimit = 2147483647;
    int r = interp.Run(script);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Sort)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same regex and sort work in node, timed inside node, as a reference line.
void BM_NodePeer(benchmark::State& state) {
  // The script is placed between double quotes on a shell command line, so it must hold no double
  // quote, dollar sign or backtick. Math.imul and >>>0 keep the same 32-bit wrap as MegabyteText,
  // so both sides search the same text.
  const char* script =
      "let t='';const w=['alpha ','beta ','http://example.com/a.htm ','gamma42 ','x@y.org ','\\n'];let k=1;"
      "while(t.length<1048576){k=(Math.imul(k,1103515245)+12345)>>>0;t+=w[(k>>>16)%6];}"
      "let s=process.hrtime.bigint();let n=(t.match(/https?:\\/\\/[^ ]+/g)||[]).length;let r=process.hrtime.bigint()-s;"
      "let a=[];k=7;for(let i=0;i<2000;i++){k=(k*1103+12345)%65536;a[i]=k;}"
      "let s2=process.hrtime.bigint();a.sort((x,y)=>x-y);let r2=process.hrtime.bigint()-s2;"
      "console.log(n, Number(r)/1e6, Number(r2)/1e6);";
  for (auto _ : state) {
    std::string cmd = std::string("node -e \"") + script + "\" 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
      state.SkipWithError("node is not installed");
      return;
    }
    // The zero fill and the byte held back from fread keep the buffer terminated for sscanf.
    char buf[256] = {};
    size_t got = fread(buf, 1, sizeof buf - 1, p);
    pclose(p);
    double n = 0, regexMs = 0, sortMs = 0;
    // Empty output, as when the shell finds no node, is rejected here, and so is a line without
    // all three numbers.
    if (got == 0 || std::sscanf(buf, "%lf %lf %lf", &n, &regexMs, &sortMs) != 3) {
      state.SkipWithError("node gave no answer");
      return;
    }
    state.counters["node regex ms/MB"] = regexMs;
    state.counters["node sort2000 ms"] = sortMs;
  }
}
// A single iteration, since each pass would overwrite the counters. They hold the times node took
// itself, while the benchmark's own time also includes starting node and building its input.
BENCHMARK(BM_NodePeer)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
