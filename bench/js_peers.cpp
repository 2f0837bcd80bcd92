// Script interpreter against two peers in the same run: node without its compiler ("node
// --jitless", an interpreter like this one) and Debian's duktape ("duk"). Five workloads, each a
// set-up part and a timed part written in the language both sides accept:
//   push    1,000,000 calls of Array.prototype.push
//   add     a loop of 3,000,000 additions
//   props   200,000 property writes under new names
//   regexp  one global regular-expression match over 1 MB of text
//   sort    sorting 10,000 numbers with a compare function
// The engines take turns on each workload, five rounds; the median time of the timed part counts
// (the peers time it themselves, so their start-up is left out). The counters give the median
// milliseconds of all three, "x node" (the median over the rounds of ours / node --jitless in
// the same round; the goal is 3 or less), the interpreter's budget use and the peers' peak memory. The interpreter runs with its step and memory budgets raised.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "js/interpreter.h"

extern char** environ;

namespace {

struct Workload {
  const char* name;
  const char* setup;
  const char* timed;
};

const Workload kWorkloads[] = {
    {"push", "var a = [];", "for (var i = 0; i < 1000000; i++) a.push(i);"},
    {"add", "var s = 0;", "for (var i = 0; i < 3000000; i++) s = s + i;"},
    {"props", "var o = {};", "for (var i = 0; i < 200000; i++) o['p' + i] = i;"},
    {"regexp",
     "var w = ['alpha ', 'beta ', 'http://example.com/a.htm ', 'gamma42 ', 'x@y.org ', '\\n'];"
     "var parts = []; var k = 1; var n = 0;"
     "while (n < 1048576) { k = (k * 1103 + 12345) % 65536; var p = w[k % 6];"
     " parts[parts.length] = p; n += p.length; }"
     "var t = parts.join('');",
     "var m = t.match(/https?:\\/\\/[^ ]+/g);"},
    {"sort",
     "var a = []; var k = 7;"
     "for (var i = 0; i < 10000; i++) { k = (k * 1103 + 12345) % 65536; a[i] = k; }",
     "a.sort(function (x, y) { return x - y; });"},
};

constexpr int kRounds = 5;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

// One round of the interpreter on the workload (a fresh interpreter each time): the timed part's
// milliseconds, or -1 when it failed.
double OursMs(const Workload& w, size_t& budgetUsed) {
  tw::js::TInterpret interp;
  interp.StepLimit = 2147483647;
  interp.Wall->Budget.Limit = size_t{8} << 30;
  interp.Wall->Budget.ChurnLimit = size_t{64} << 30;
  if (interp.Run(w.setup) != 0) return -1;
  auto t0 = std::chrono::steady_clock::now();
  int r = interp.Run(w.timed);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  if (r != 0) return -1;
  budgetUsed = interp.Wall->Budget.Used;
  return ms;
}

// Runs a peer on a script file; its standard output comes back. The peer runs under GNU time,
// which writes its peak memory (KiB) to rssPath: a child spawned from here would count this
// process's own memory in its peak.
bool RunPeer(const std::vector<std::string>& command, const std::string& rssPath, std::string& out) {
  std::vector<std::string> argv = {"/usr/bin/time", "-f", "%M", "-o", rssPath};
  argv.insert(argv.end(), command.begin(), command.end());
  int pipeFd[2];
  if (pipe(pipeFd) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipeFd[1], 1);
  posix_spawn_file_actions_addclose(&fa, pipeFd[0]);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(pipeFd[1]);
  if (rc != 0) {
    close(pipeFd[0]);
    return false;
  }
  char buf[512];
  ssize_t n;
  while ((n = read(pipeFd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(pipeFd[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The workload as a script for a peer: it times its timed part with the finest clock it has and
// prints the milliseconds.
std::string PeerScript(const Workload& w) {
  return std::string(
             "var __now = (typeof process !== 'undefined') ? function () { var t = process.hrtime(); "
             "return t[0] * 1e3 + t[1] / 1e6; } : (typeof performance !== 'undefined' && performance.now) ? "
             "function () { return performance.now(); } : function () { return new Date().getTime(); };\n"
             "var __out = (typeof print === 'function') ? print : function (x) { console.log(x); };\n") +
         w.setup + "\nvar __t0 = __now();\n" + w.timed + "\n__out(String(__now() - __t0));\n";
}

// A peer's script file for the workload: its path, empty when it could not be written.
std::string WritePeerScript(const Workload& w) {
  char path[] = "/tmp/tw-js-peer-XXXXXX.js";
  int fd = mkstemps(path, 3);
  if (fd < 0) return {};
  std::string script = PeerScript(w);
  bool written = write(fd, script.data(), script.size()) == static_cast<ssize_t>(script.size());
  close(fd);
  if (!written) {
    unlink(path);
    return {};
  }
  return path;
}

// One run of a peer on the script: the milliseconds it reports, or -1; its peak memory goes into
// maxRssKb.
double PeerMs(const std::vector<std::string>& command, const std::string& path, long& maxRssKb) {
  std::string rssPath = path + ".rss";
  std::vector<std::string> argv = command;
  argv.push_back(path);
  std::string out;
  double ms = RunPeer(argv, rssPath, out) ? std::strtod(out.c_str(), nullptr) : -1;
  std::ifstream rss(rssPath);
  long kb = 0;
  if (rss >> kb) maxRssKb = std::max(maxRssKb, kb);
  unlink(rssPath.c_str());
  return ms;
}

void BM_AgainstPeers(benchmark::State& state) {
  const Workload& w = kWorkloads[state.range(0)];
  state.SetLabel(w.name);
  for (auto _ : state) {
    // The three engines take turns, round by round, so a change in the machine's load falls on
    // all of them; the median round of each counts.
    std::string path = WritePeerScript(w);
    if (path.empty()) {
      state.SkipWithError("cannot write the peers' script");
      return;
    }
    size_t budget = 0;
    long nodeRss = 0, dukRss = 0;
    std::vector<double> ours, node, duk, ratio;
    bool failed = false, peerFailed = false;
    for (int round = 0; round < kRounds && !failed && !peerFailed; ++round) {
      double o = OursMs(w, budget);
      double n = PeerMs({"node", "--jitless"}, path, nodeRss);
      double d = PeerMs({"duk"}, path, dukRss);
      failed = o < 0;
      peerFailed = n < 0 || d < 0;
      ours.push_back(o);
      node.push_back(n);
      duk.push_back(d);
      if (n > 0) ratio.push_back(o / n);
    }
    unlink(path.c_str());
    if (failed) {
      state.SkipWithError("the interpreter did not finish the workload");
      return;
    }
    if (peerFailed) {
      state.SkipWithError("node or duk is missing or failed (install nodejs and duktape)");
      return;
    }
    state.counters["ours ms"] = Median(ours);
    state.counters["node --jitless ms"] = Median(node);
    state.counters["duk ms"] = Median(duk);
    state.counters["x node"] = Median(ratio);
    state.counters["ours budget MB"] = static_cast<double>(budget) / (1 << 20);
    state.counters["node peak MB"] = static_cast<double>(nodeRss) / 1024;
    state.counters["duk peak MB"] = static_cast<double>(dukRss) / 1024;
  }
}
BENCHMARK(BM_AgainstPeers)->DenseRange(0, 4)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
