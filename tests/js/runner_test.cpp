// The script runner: what it keeps of assigned strings, its answers to host questions, its info
// texts, and a corpus of page scripts with the URL lists they must yield.
#include "js/runner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tw::js {
namespace {

// Runs page scripts through TJSParser and checks which strings it keeps as URL candidates, what it
// answers for window properties, and the result code and info text of each run. The first tests
// feed single values straight to StringAssigned, UndoBackslashEscapes and ReadHostProperty.
// RunScript then takes whole scripts through Run and gathers the outcome in a RunOut. The corpus
// test does the same for fixture pages and compares the output with stored text. PageURL is set
// before a run or a host question, since location answers derive from it.
struct RunOut {
  int Result = 0;
  std::vector<std::string> Found;
  std::string Info;
};

// Each call builds its own parser, so nothing a script defines reaches the next case. The default
// page supplies the host that scripts read back through window.location.
RunOut RunScript(const std::string& script, const std::string& page = "http://www.example.com/dir/page.htm?a=1") {
  TJSParser p;
  p.PageURL = page;
  RunOut o;
  o.Result = p.Run(script, o.Found, o.Info);
  return o;
}

// Ignores order, duplicates and other entries. Cases that must rule out extra finds compare the
// whole vector instead.
bool Has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

TEST(JsRunner, Candidates) {
  // Near pairs mark the limits of the filter: a query after a name is kept but "ask?" with nothing
  // behind the mark is not, and "/dir/" is kept but "/dir/x.htm" is not. The mozilla rows contain
  // "?" or "@" and are still dropped, in either letter case.
  struct {
    const char* value;
    bool kept;
  } cases[] = {
      {"page2.htm?id=3", true},   {"page2.htm", false},          {"http://a/b", true},
      {"HTTPS://a/b", true},      {"mms://m/s", true},           {"../up.htm", true},
      {"javascript:go()", true},  {"/dir/", true},               {"/dir/x.htm", false},
      {"me@host", true},          {"<a HREF=x.htm>", true},      {"<img src=a.gif>", true},
      {"<b onClick=f()>", true},  {"ask?", false},               {"abc", false},
      {"mozilla/4.0 (x?y@z)", false}, {"MoZiLLa/5 ?", false},    {"  http://t/  ", true},
      {"http:\\/\\/e\\/x", true},
  };
  for (const auto& c : cases) {
    // A new parser for each row makes the size of Found the verdict on that one value.
    TJSParser p;
    p.StringAssigned("x", c.value);
    EXPECT_EQ(p.Found.size(), c.kept ? 1u : 0u) << c.value;
  }
  TJSParser p;
  p.StringAssigned("x", "  http://t/  ");
  p.StringAssigned("x", "http:\\/\\/e\\/x?\\101");
  ASSERT_EQ(p.Found.size(), 2u);
  EXPECT_EQ(p.Found[0], "http://t/");
  EXPECT_EQ(p.Found[1], "http://e/x?A");
}

TEST(JsRunner, BackslashEscapes) {
  // A newline escape becomes CR LF, while the form feed escape in the next check becomes a single
  // LF.
  EXPECT_EQ(UndoBackslashEscapes("a\\nb"), "a\r\nb");
  EXPECT_EQ(UndoBackslashEscapes("a\\fb\\tc\\rd\\be"), "a\nb\tc\rd\be");
  // An octal escape takes at most three digits: \0500 is read as \050, which is 40 or "(",
  // followed by a plain 0.
  EXPECT_EQ(UndoBackslashEscapes("\\101\\7\\0500"), "A\x07(0");
  // A lone backslash at the end has nothing to escape and stays. Before a character with no
  // special meaning, as in \q, the backslash is dropped.
  EXPECT_EQ(UndoBackslashEscapes("x\\"), "x\\");
  EXPECT_EQ(UndoBackslashEscapes("\\q\\/"), "q/");
}

TEST(JsRunner, HostAnswers) {
  TJSParser p;
  p.PageURL = "http://www.example.com:8080/dir/page.htm?a=1#frag";
  // The search and pathname answers run to the end of the URL, so they include "#frag", while hash
  // itself is answered with empty text. The host answer includes the port.
  struct {
    const char* name;
    uint8_t kind;
    const char* text;
  } cases[] = {
      {"window.frames", 8, ""},
      {"window.document.layers", 8, ""},
      {"window.navigator.appVersion", 3, "4.0 (compatible; MSIE 6.0; Windows NT 5.1)"},
      {"window.navigator.appName", 3, "Microsoft Internet Explorer"},
      {"window.navigator.userAgent", 3, "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)"},
      {"window.screen.width", 3, "50/50"},
      {"window.location.search", 3, "?a=1#frag"},
      {"window.location.href", 3, "http://www.example.com:8080/dir/page.htm?a=1#frag"},
      {"window.location", 3, "http://www.example.com:8080/dir/page.htm?a=1#frag"},
      {"window.location.hash", 3, ""},
      {"window.location.pathname", 3, "/dir/page.htm?a=1#frag"},
      {"window.location.host", 3, "www.example.com:8080"},
      {"window.location.protocol", 3, ""},
  };
  for (const auto& c : cases) {
    // Reset for each row, so an answer left over from the row before cannot satisfy the check.
    uint8_t kind = 0;
    double number = -1;
    std::string text;
    p.ReadHostProperty(c.name, kind, number, text);
    EXPECT_EQ(kind, c.kind) << c.name;
    // Text is compared for kind 3 only; the kind 8 rows check just the kind.
    if (c.kind == 3) EXPECT_EQ(text, c.text) << c.name;
  }
  uint8_t kind = 0;
  double number = -1;
  std::string text;
  p.ReadHostProperty("window.length", kind, number, text);
  EXPECT_EQ(kind, 4);
  EXPECT_EQ(number, 0);
  // A URL without a path still answers "/" for pathname, and the host then ends where the URL
  // ends. The variables are reused, so the empty search answer must overwrite "host.only".
  TJSParser bare;
  bare.PageURL = "http://host.only";
  bare.ReadHostProperty("window.location.pathname", kind, number, text);
  EXPECT_EQ(text, "/");
  bare.ReadHostProperty("window.location.host", kind, number, text);
  EXPECT_EQ(text, "host.only");
  bare.ReadHostProperty("window.location.search", kind, number, text);
  EXPECT_EQ(text, "");
}

TEST(JsRunner, RunCases) {
  RunOut a = RunScript("var v = 'page2.htm?id=3'; var w = 'page2.htm';");
  EXPECT_EQ(a.Result, 0);
  // Comparing the whole vector also proves that page2.htm, which has no query, was left out.
  EXPECT_EQ(a.Found, std::vector<std::string>{"page2.htm?id=3"});
  EXPECT_EQ(a.Info, "Stack Depth = 0\r\nSteps = 0");

  RunOut b = RunScript("location.href = 'http://' + window.location.host + '/x.htm';");
  EXPECT_TRUE(Has(b.Found, "http://www.example.com/x.htm"));

  // document.write is no function of the stub: the call is a host call (result 1).
  RunOut c = RunScript("document.write('<a href=\"x.htm\">');");
  EXPECT_EQ(c.Result, 1);
  EXPECT_TRUE(Has(c.Found, "<a href=\"x.htm\">"));

  // An argument beyond the parameters is found whether or not the body names "arguments".
  RunOut extra = RunScript("function f(a) {} f('x', 'http://a/extra.htm'); function g() { return arguments.length; } g('http://a/g.htm');");
  EXPECT_TRUE(Has(extra.Found, "http://a/extra.htm"));
  EXPECT_TRUE(Has(extra.Found, "http://a/g.htm"));

  RunOut d = RunScript("<!--\nvar u = 'http://a/b.htm';\n//-->");
  EXPECT_EQ(d.Result, 0);
  EXPECT_TRUE(Has(d.Found, "http://a/b.htm"));
  // Indented, the opener is left alone; the lexer then skips it where a token starts.
  RunOut d2 = RunScript("  <!--\nvar u = 'http://a/b.htm';");
  EXPECT_EQ(d2.Result, 0);
  RunOut d3 = RunScript("var u = 'http://a/c.htm'; var = 1;");
  EXPECT_EQ(d3.Result, -1);
  EXPECT_EQ(d3.Info, "Parsing Error");
  // The first statement is valid, yet its URL is not reported: a syntax error anywhere in the
  // script yields no finds at all.
  EXPECT_TRUE(d3.Found.empty());

  RunOut e = RunScript("var first = 'http://a/1.htm'; while (true) {}");
  EXPECT_EQ(e.Result, -3);
  EXPECT_EQ(e.Info, "Execution Steps Limit");
  // Strings found before the step limit stopped the endless loop are still delivered.
  EXPECT_TRUE(Has(e.Found, "http://a/1.htm"));

  RunOut f = RunScript("var first = 'http://a/1.htm'; new 5; var second = 'http://a/2.htm';");
  EXPECT_EQ(f.Result, -2);
  EXPECT_EQ(f.Info, "Execution Error");
  // The failing statement ends the run: the URL before it is kept and the one after it is never
  // reached.
  EXPECT_EQ(f.Found, std::vector<std::string>{"http://a/1.htm"});

  RunOut g = RunScript("eval(\"document.title = 'http://a/ev.htm'\");");
  EXPECT_TRUE(Has(g.Found, "http://a/ev.htm"));

  RunOut h = RunScript("window.open('popup.htm?x=1');");
  // Unlike document.write above, window.open ends with result 0 and no counted step, though its
  // argument is still collected.
  EXPECT_EQ(h.Result, 0);
  EXPECT_TRUE(Has(h.Found, "popup.htm?x=1"));
  EXPECT_EQ(h.Info, "Stack Depth = 0\r\nSteps = 0");

  RunOut i = RunScript("notAFunction('go.htm?a');");
  EXPECT_EQ(i.Result, 1);
  EXPECT_EQ(i.Info, "Stack Depth = 0\r\nSteps = 1");

  TJSParser p;
  // Filled beforehand to show that an empty script returns 0 without clearing or writing either
  // output.
  std::vector<std::string> keep{"old"};
  std::string info = "before";
  EXPECT_EQ(p.Run("", keep, info), 0);
  EXPECT_EQ(keep, std::vector<std::string>{"old"});
  EXPECT_EQ(info, "before");
}

// Page scripts with their golden URL lists. Each fixture holds the page URL on its first line
// ("//@@ page URL") and scripts separated by "//@@ script" lines; the .urls file beside it lists
// what the runs find, in order. TW_UPDATE_GOLDEN=1 rewrites the lists.
TEST(JsRunner, PageCorpus) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(TW_SOURCE_DIR) / "tests/js/fixtures/pages";
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".js") files.push_back(e.path());
  // Directory iteration has no defined order; sorting keeps failures and rewrites in the same
  // sequence on every machine.
  std::sort(files.begin(), files.end());
  // Guards against a wrong or emptied folder, where the loop would check too little and still
  // pass.
  ASSERT_GE(files.size(), 30u);
  // Only the presence of the variable counts, so setting it to 0 also rewrites the lists.
  bool update = std::getenv("TW_UPDATE_GOLDEN") != nullptr;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::string line, page;
    // Starts with one empty script to take lines before the first separator. If a separator
    // follows the page line directly, that empty script still runs and adds "# 0 ok" to the
    // output.
    std::vector<std::string> scripts(1);
    std::getline(in, page);
    ASSERT_EQ(page.rfind("//@@ page ", 0), 0u) << file;
    page = page.substr(10);
    while (std::getline(in, line)) {
      if (line == "//@@ script") scripts.emplace_back();
      else scripts.back() += line + "\n";
    }
    // One parser serves all scripts of a page in file order, while found and info are new for each
    // run.
    TJSParser p;
    p.PageURL = page;
    std::ostringstream got;
    for (const auto& s : scripts) {
      std::vector<std::string> found;
      std::string info;
      int r = p.Run(s, found, info);
      // The info text is written for failures only, so step counts of successful runs do not enter
      // the golden lists.
      got << "# " << r << " " << (r < 0 ? info : "ok") << "\n";
      for (const auto& f : found) got << f << "\n";
    }
    fs::path golden = file;
    golden.replace_extension(".urls");
    if (update) {
      std::ofstream(golden, std::ios::binary) << got.str();
      continue;
    }
    std::ifstream g(golden, std::ios::binary);
    // A missing list ends the whole test here, whereas a mismatch below is reported and the loop
    // goes on to the next file.
    ASSERT_TRUE(g) << golden;
    std::stringstream want;
    want << g.rdbuf();
    EXPECT_EQ(got.str(), want.str()) << file;
  }
}

}  // namespace
}  // namespace tw::js
