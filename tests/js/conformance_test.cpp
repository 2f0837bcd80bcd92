// ECMAScript conformance cases (tests/js/fixtures/test262) against a checked-in baseline of
// pass and fail per file. A case passes when its run ends normally (0 or 1) without a call of
// $FAIL. The test fails on any change against the baseline; an improvement is recorded by
// rewriting the baseline (TW_UPDATE_BASELINE=1) in the same change. The cases that fail on
// purpose (the interpreter's own number texts) are listed with their reasons in deviations.txt:
// each must fail and stand as a FAIL in the baseline.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "js/interpreter.h"

namespace tw::js {
namespace {

namespace fs = std::filesystem;

// Failures are counted, not thrown, since the compiler has no try or throw, and a case runs on
// after its first failed check. Same-value comparison differs from === twice: 0 and -0 are told
// apart by 1 / a, which gives opposite infinities, and NaN, the one value unequal to itself,
// matches NaN. A call of assert.throws counts as a failure whatever it is given.
constexpr const char* kHarness = R"JS(
var __failCount = 0;
function $FAIL(message) { __failCount++; }
function $ERROR(message) { __failCount++; }
function Test262Error(message) { this.message = message || ''; }
function assert(value, message) { if (value !== true) $FAIL(message); }
assert._isSameValue = function (a, b) {
  if (a === b) return a !== 0 || 1 / a === 1 / b;
  return a !== a && b !== b;
};
assert.sameValue = function (actual, expected, message) {
  if (!assert._isSameValue(actual, expected)) $FAIL(message);
};
assert.notSameValue = function (actual, unexpected, message) {
  if (assert._isSameValue(actual, unexpected)) $FAIL(message);
};
assert.throws = function () { $FAIL('exceptions cannot be caught'); };
function compareArray(a, b) {
  if (b.length !== a.length) return false;
  for (var i = 0; i < a.length; i++) if (!assert._isSameValue(b[i], a[i])) return false;
  return true;
}
assert.compareArray = function (actual, expected, message) {
  if (!compareArray(actual, expected)) $FAIL(message);
};
)JS";

constexpr int32_t kCaseStepLimit = 300000;

// Harness and case run one after the other in the same interpreter, so the case sees the harness's
// functions and its counter. A new interpreter per case keeps failures from carrying over.
bool RunCase(const std::string& source) {
  TInterpret I;
  I.StepLimit = kCaseStepLimit;
  if (I.Run(kHarness) != 0) return false;
  int r = I.Run(source);
  if (r != 0 && r != 1) return false;
  TVart fails = I.Global->Get("__failCount");
  // The counter is an ordinary global that a case can overwrite, so its type is checked before its
  // number is read.
  return fails.IsNumber() && fails.Num == 0;
}

TEST(JsConformance, Test262Baseline) {
  fs::path root = fs::path(TW_SOURCE_DIR) / "tests/js/fixtures/test262";
  // Paths are relative to the root with forward slashes, so the same names match the baseline on
  // each platform.
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file() && e.path().extension() == ".js")
      files.push_back(fs::relative(e.path(), root).generic_string());
  // Directory iteration has no fixed order.
  std::sort(files.begin(), files.end());
  // An incomplete fixture tree stops the test here, before update mode could replace the baseline
  // with a short one.
  ASSERT_GT(files.size(), 2000u);

  std::map<std::string, bool> got;
  size_t passed = 0;
  for (const auto& f : files) {
    // Binary mode keeps the line endings of the case as they are in the file.
    std::ifstream in(root / f, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // Taken after the file is read, so the time covers the run alone.
    auto t0 = std::chrono::steady_clock::now();
    bool ok = RunCase(text.str());
    if (std::getenv("TW_CASE_TIMES"))
      fprintf(stderr, "TIME %lld %s\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count()), f.c_str());
    got[f] = ok;
    passed += ok;
  }

  fs::path baselinePath = root / "baseline.txt";
  // Only the variable's presence counts, so even TW_UPDATE_BASELINE=0 rewrites the file.
  if (std::getenv("TW_UPDATE_BASELINE")) {
    std::ofstream out(baselinePath, std::ios::binary);
    out << "# pass " << passed << " of " << files.size() << "\n";
    // The map is ordered by path, so a rewritten baseline differs only where results do. Both
    // words with their space are five characters long, which the reader below relies on.
    for (const auto& [f, ok] : got) out << (ok ? "PASS " : "FAIL ") << f << "\n";
    // The skip leaves the test, so deviations.txt is not checked in this mode. That takes another
    // run without the variable.
    GTEST_SKIP() << "baseline rewritten: " << passed << " of " << files.size() << " pass";
  }
  std::ifstream in(baselinePath, std::ios::binary);
  ASSERT_TRUE(in) << baselinePath;
  std::map<std::string, bool> want;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // "FAIL a/b.js" gives the key "a/b.js" and false. A line that is neither blank nor a comment
    // must have at least five characters, or substr throws.
    want[line.substr(5)] = line.compare(0, 5, "PASS ") == 0;
  }
  std::vector<std::string> changes;
  for (const auto& [f, ok] : got) {
    auto it = want.find(f);
    if (it == want.end()) changes.push_back("new case " + f);
    else if (it->second != ok) changes.push_back((ok ? "now passes: " : "now fails: ") + f);
  }
  // The loop above finds new and changed cases. This one finds baseline entries whose file is
  // gone.
  for (const auto& [f, ok] : want)
    if (!got.count(f)) changes.push_back("missing case " + f);

  // The cases that differ on purpose, by reason: "key case" lines, the keys explained in the
  // comment lines above them.
  std::ifstream devIn(root / "deviations.txt", std::ios::binary);
  ASSERT_TRUE(devIn) << root / "deviations.txt";
  std::map<std::string, size_t> byReason;
  size_t deviations = 0;
  while (std::getline(devIn, line)) {
    if (line.empty() || line[0] == '#') continue;
    // The fields are split at white space, so a case path listed here cannot contain a space, and
    // text after it is ignored.
    std::istringstream fields(line);
    std::string reason, file;
    fields >> reason >> file;
    ++byReason[reason];
    ++deviations;
    auto it = got.find(file);
    if (it == got.end()) changes.push_back("deviation names no case: " + line);
    else if (it->second) changes.push_back("passes although listed as a deviation: " + file);
    else if (want.count(file) && want[file]) changes.push_back("deviation is a PASS in the baseline: " + file);
  }
  std::string reasons;
  for (const auto& [reason, n] : byReason) reasons += (reasons.empty() ? "" : ", ") + reason + " " + std::to_string(n);
  // The last figure is what remains: 2,500 files with 2,100 passes and 60 deviations leave 340. It
  // holds while each deviation line names a different failing case, since the subtraction is
  // unsigned and counts lines.
  std::string summary = std::to_string(passed) + " of " + std::to_string(files.size()) + " pass, " +
                        std::to_string(deviations) + " differ on purpose (" + reasons + "), " +
                        std::to_string(files.size() - passed - deviations) + " fail otherwise";
  printf("test262: %s\n", summary.c_str());
  RecordProperty("test262", summary);

  std::string list;
  // Shows at most 50 changes. The message below still gives the full count.
  for (size_t i = 0; i < changes.size() && i < 50; ++i) list += changes[i] + "\n";
  EXPECT_TRUE(changes.empty()) << changes.size() << " changes against the baseline ("
                               << passed << " pass now):\n" << list;
}

}  // namespace
}  // namespace tw::js
