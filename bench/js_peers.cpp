// Script interpreter against two peers in the same run: node without its compiler ("node
// --jitless", an interpreter like this one) and Debian's duktape ("duk"). Five workloads, each a
// set-up part and a timed part written in the language both sides accept:
//   push    1,000,000 calls of Array.prototype.push
//   add     a loop of 3,000,000 additions
//   props   200,000 property writes under new names
//   regexp  one global regular-expression match over 1 MB of text
//   sort    sorting 10,000 numbers with a compare function
// Each engine runs each workload three times; the best time of the timed part counts (the peers
// time it themselves, so their start-up is left out). The counters give the milliseconds of all
// three, "x node" (ours over node --jitless; the goal is 3 or less), the interpreter's budget use
// and the peers' peak memory. The interpreter runs with its step and memory budgets raised.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

constexpr int kRounds = 3;

double OursMs(const Workload& w, size_t& budgetUsed) {
  double best = 1e300;
  for (int round = 0; round < kRounds; ++round) {
    tw::js::TInterpret interp;
    interp.StepLimit = 2147483647;
    interp.Wall->Budget.Limit = size_t{8} << 30;
    interp.Wall->Budget.ChurnLimit = size_t{64} << 30;
    if (interp.Run(w.setup) != 0) return -1;
    auto t0 = std::chrono::steady_clock::now();
    int r = interp.Run(w.timed);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (r != 0) return -1;
    best = std::min(best, ms);
    budgetUsed = interp.Wall->Budget.Used;
  }
  return best;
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

double PeerMs(const std::vector<std::string>& command, const Workload& w, long& maxRssKb) {
  char path[] = "/tmp/tw-js-peer-XXXXXX.js";
  int fd = mkstemps(path, 3);
  if (fd < 0) return -1;
  std::string rssPath = std::string(path) + ".rss";
  std::string script = PeerScript(w);
  bool written = write(fd, script.data(), script.size()) == static_cast<ssize_t>(script.size());
  close(fd);
  double best = 1e300;
  for (int round = 0; written && round < kRounds; ++round) {
    std::vector<std::string> argv = command;
    argv.push_back(path);
    std::string out;
    if (!RunPeer(argv, rssPath, out)) {
      best = -1;
      break;
    }
    best = std::min(best, std::strtod(out.c_str(), nullptr));
    std::ifstream rss(rssPath);
    long kb = 0;
    if (rss >> kb) maxRssKb = std::max(maxRssKb, kb);
  }
  unlink(path);
  unlink(rssPath.c_str());
  return written ? best : -1;
}

void BM_AgainstPeers(benchmark::State& state) {
  const Workload& w = kWorkloads[state.range(0)];
  state.SetLabel(w.name);
  for (auto _ : state) {
    size_t budget = 0;
    double ours = OursMs(w, budget);
    long nodeRss = 0, dukRss = 0;
    double node = PeerMs({"node", "--jitless"}, w, nodeRss);
    double duk = PeerMs({"duk"}, w, dukRss);
    if (ours < 0) {
      state.SkipWithError("the interpreter did not finish the workload");
      return;
    }
    if (node < 0 || duk < 0) {
      state.SkipWithError("node or duk is missing or failed (install nodejs and duktape)");
      return;
    }
    state.counters["ours ms"] = ours;
    state.counters["node --jitless ms"] = node;
    state.counters["duk ms"] = duk;
    state.counters["x node"] = node > 0 ? ours / node : 0;
    state.counters["ours budget MB"] = static_cast<double>(budget) / (1 << 20);
    state.counters["node peak MB"] = static_cast<double>(nodeRss) / 1024;
    state.counters["duk peak MB"] = static_cast<double>(dukRss) / 1024;
  }
}
BENCHMARK(BM_AgainstPeers)->DenseRange(0, 4)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
