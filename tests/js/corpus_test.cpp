// Real minified libraries (Debian's libjs-jquery, libjs-d3, libjs-mathjax) through the runner and
// through an interpreter with a larger step budget: every run ends with one of the defined results,
// under the sanitizers, without a crash or a hang. The packages must be installed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "js/runner.h"

namespace tw::js {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The libraries use exception statements, which the language leaves out; with them turned into
// plain blocks ("try {" a block, "catch (e) {" a block that never runs, "throw" a "void") most of
// their code compiles and runs.
std::string WithoutExceptions(const std::string& text) {
  static const std::regex tryRe(R"(\btry\s*\{)"), catchRe(R"(\bcatch\s*\(\s*[\w$]+\s*\)\s*\{)"),
      finallyRe(R"(\bfinally\s*\{)"), throwRe(R"(\bthrow\b)");
  std::string t = std::regex_replace(text, tryRe, "{");
  t = std::regex_replace(t, catchRe, "if(0){");
  t = std::regex_replace(t, finallyRe, "{");
  return std::regex_replace(t, throwRe, "void");
}

std::vector<fs::path> CorpusFiles() {
  const fs::path root = "/usr/share/javascript";
  std::vector<fs::path> files = {root / "jquery/jquery.min.js", root / "jquery/jquery.js",
                                 root / "d3/d3.min.js", root / "mathjax/MathJax.js"};
  for (const char* dir : {"mathjax/extensions", "mathjax/jax/input/TeX", "mathjax/jax/output/SVG"}) {
    std::vector<fs::path> more;
    if (fs::is_directory(root / dir))
      for (const auto& e : fs::directory_iterator(root / dir))
        if (e.is_regular_file() && e.path().extension() == ".js") more.push_back(e.path());
    std::sort(more.begin(), more.end());
    files.insert(files.end(), more.begin(), more.end());
  }
  return files;
}

TEST(JsCorpus, DebianLibrariesRunCleanly) {
  std::vector<fs::path> files = CorpusFiles();
  size_t compiled = 0;
  for (const auto& f : files) {
    ASSERT_TRUE(fs::exists(f)) << f << " (install libjs-jquery, libjs-d3 and libjs-mathjax)";
    std::string original = ReadAll(f);
    std::string text = WithoutExceptions(original);
    {
      TJSParser p;
      std::vector<std::string> found;
      std::string info;
      int r = p.Run(original, found, info);
      EXPECT_TRUE(r >= -3 && r <= 1) << f;
    }
    auto t0 = std::chrono::steady_clock::now();
    TJSParser p;
    p.PageURL = "http://www.example.com/lib/page.htm?x=1";
    std::vector<std::string> found;
    std::string info;
    int r = p.Run(text, found, info);
    EXPECT_TRUE(r >= -3 && r <= 1) << f;
    compiled += r != TInterpret::kParseError;
    TInterpret I;
    I.StepLimit = 300000;
    int r2 = I.Run(text);
    EXPECT_TRUE(r2 >= -3 && r2 <= 1) << f;
    EXPECT_EQ(I.ScopeChain.Depth(), 1u) << f;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    if (std::getenv("TW_CORPUS_VERBOSE") && r2 == TInterpret::kParseError) {
      TInterpret C;
      C.Compiler->Compile(text);
      size_t at = static_cast<size_t>(std::max(C.Compiler->FailedAt, 1));
      std::fprintf(stderr, "  stops at %zu: [%s]\n", at,
                   text.substr(at > 60 ? at - 60 : 0, 90).c_str());
    }
    if (std::getenv("TW_CORPUS_VERBOSE"))
      std::fprintf(stderr, "%s: %d %d %s %lld ms, %zu found\n", f.c_str(), r, r2, info.c_str(),
                   static_cast<long long>(ms), found.size());
  }
  // With exception statements turned into blocks most of the libraries compile; the rest use
  // later syntax (keywords as property names, letters outside single bytes in names).
  EXPECT_GE(compiled * 4, files.size() * 3) << compiled << " of " << files.size() << " compile";
}

}  // namespace
}  // namespace tw::js
