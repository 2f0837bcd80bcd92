// The heuristic scan of script strings: which quoted strings are handed on as links.
#include <gtest/gtest.h>

#include "parse/script_scan.h"

namespace {

using namespace tw;

std::vector<std::string> Scan(std::string_view S) {
    std::vector<std::string> Out;
    for (const auto& C : ScanScriptStrings(S)) Out.push_back(std::string(S.substr(C.Start, C.Length)));
    return Out;
}

TEST(ScriptScan, CandidatesTable) {
    struct Case {
        std::string Script;
        std::vector<std::string> Links;
    } Cases[] = {
        {"var u = 'images/photo.jpg';", {"images/photo.jpg"}},
        {"var s = \"a.length\";", {}},
        {"x.replace(/a/g, 'b');", {}},
        {"var q = '?id=' + n;", {}},
        {"location.href='page.php?id=5';", {"page.php?id=5"}},
        {"var a = \"http://example.com/x\";", {"http://example.com/x"}},
        {"var a = \"//cdn.example.com/x.js\";", {"//cdn.example.com/x.js"}},
        {"s = '<img src=\"pic.gif\">';", {"pic.gif"}},
        {"s = \"<a href='go.htm'>\";", {"go.htm"}},
        {"var v = '1.5pt';", {}},
        {"if (a == 'this.value') b = 'document.title';", {}},
        {"var f = \"function(){return 1}\";", {}},
        {"var n = 'x.style';", {}},
        {"var t = 'text with blank.htm';", {}},
        {"var x = \"unterminated.htm", {}},
        {"var x = 'broken\nvar y = \"ok.htm\";", {"ok.htm"}},
        {"var e = \"\";", {}},
        {"var j = 'a.b.c(1)';", {}},
        {"var w = \"http://www.w3.org/2000/svg\";", {}},
        {"<script src=\"lib.js\"></script>", {}},
        {"var p = \"dir/sub/page.asp\";", {"dir/sub/page.asp"}},
        // Forced links: taken without the tests of code and context.
        {"var v = \"/video/clip\";", {"/video/clip"}},
        {"var m = 'mms://media.example.com/live';", {"mms://media.example.com/live"}},
        {"var aaaaaaaaaaaa = 1; top.location=\"/section\";", {"/section"}},
        {"top.location=\"/section\";", {}},
        {"var d = '/docs/';", {"/docs/"}},
        {"var r = '/a+b/';", {}},
        {"s = \"db/app.nsf/view\";", {"db/app.nsf/view"}},
        // Separators of packed lists, attribute-like text inside strings.
        {"<!-- list|img/a.gif|img/b.gif| -->", {"img/a.gif", "img/b.gif"}},
        {"x = a||b.htm;", {}},
        {"s = '<td background=\"img/bg.gif\">';", {"img/bg.gif"}},
        {"s = '<applet code=lib/menu.jar>';", {"lib/menu.jar"}},
        {"a ? b.c : d.htm(x) : e", {}},
        {"r = /^(?:\\/(?:java|mail)\\.htm)/;", {}},
        // Trimming to the link inside.
        {"p = 'a=1&file=http://m.example.com/v.flv';", {"http://m.example.com/v.flv"}},
        {"p = 'file_name=movies/intro.swf';", {"movies/intro.swf"}},
        {"s = 'background: img/bg.gif';", {"img/bg.gif"}},
        {"s = 'url(img/bg.gif)';", {"img/bg.gif"}},
        {"s = 'url(img/bg.gif);';", {}},
        {"u = 'http:' + '\\/\\/cdn.example.com\\/a.js';", {"\\/\\/cdn.example.com\\/a.js"}},
        {"u = \"http:\\/\\/cdn.example.com\\/lib\\/a.js\";", {"http:\\/\\/cdn.example.com\\/lib\\/a.js"}},
        // Adjustments.
        {"so({flashvars:\"file=clip.flv&autostart=1\"});", {"clip.flv"}},
        {"e.flashvars=\"a=1&v=http://m.example.com/v.flv&b=2\";", {"http://m.example.com/v.flv"}},
    };
    for (const Case& C : Cases) EXPECT_EQ(Scan(C.Script), C.Links) << C.Script;
}

// Markup inside a script or JSON string quotes its values with escaped quotes, and JSON may
// escape its slashes: the escaped quote marks are never part of the candidate (before, a value
// with a query or fragment was taken with them and asked for as "/%22library/...").
TEST(ScriptScan, EscapedQuotesAroundMarkupValuesAreNotTaken) {
    struct Case {
        std::string Script;
        std::vector<std::string> Links;
    } Cases[] = {
        {R"({"body": "<a href=\"library/x.html\">X</a>"})", {"library/x.html"}},
        {R"({"body": "<a href=\"library/z.html#s\">Z</a>"})", {"library/z.html#s"}},
        {R"({"body": "<a href=\"search.html?q=a\">S</a>"})", {"search.html?q=a"}},
        {R"({"body": "<img src=\"_static/p.png\">"})", {"_static/p.png"}},
        {R"({"body": "<a href=\"library\/w.html\">w</a>"})", {"library\\/w.html"}},
        {R"(var d = "<a href=\"library/y.html\">y</a>";)", {"library/y.html"}},
        {R"(var d = '<a href=\'library/y.html\'>y</a>';)", {"library/y.html"}},
        {R"(var d = "<a class=\"k\" href=\"a/b.html#c\" title=\"t\">y</a>";)", {"a/b.html#c"}},
        {R"({"u": "https:\/\/h.example\/a\/b.html"})", {"https:\\/\\/h.example\\/a\\/b.html"}},
        // A string quoted twice: the inner, escaped quotes are the string's.
        {R"(var q = "\"library/q.html\"";)", {"library/q.html"}},
        {R"(var q = '\'library/q.html?a=1\'';)", {"library/q.html?a=1"}},
        // An escaped quote that is not closed before the string ends is no value.
        {R"(var d = "<a href=\"library/y.html";)", {}},
    };
    for (const Case& C : Cases) {
        const auto Found = Scan(C.Script);
        EXPECT_EQ(Found, C.Links) << C.Script;
        for (const auto& L : Found) EXPECT_EQ(L.find('"'), std::string::npos) << C.Script;
    }
}

TEST(ScriptScan, XmlElementContentIsScannedInXmlPagesOnly) {
    const std::string S = "<list><item>images/a.gif</item><item>not a link</item></list>";
    std::vector<std::string> Xml, Plain;
    for (const auto& C : ScanScriptStrings(S, true)) Xml.push_back(S.substr(C.Start, C.Length));
    for (const auto& C : ScanScriptStrings(S, false)) Plain.push_back(S.substr(C.Start, C.Length));
    EXPECT_EQ(Xml, std::vector<std::string>{"images/a.gif"});
    EXPECT_TRUE(Plain.empty());
}

TEST(ScriptScan, IdiomEditsKeepLength) {
    const std::string S = "u = 'x' + myprotocol + '://host/a.htm'; t = \"a.php?t=\" + currenttime.gettime();";
    std::string T = S;
    for (const auto& E : ScriptIdiomEdits(S, 1700000000123)) T.replace(E.Offset, E.Text.size(), E.Text);
    EXPECT_EQ(T.size(), S.size());
    EXPECT_NE(T.find("'x' +          'http://host/a.htm'"), std::string::npos) << T;
    EXPECT_NE(T.find("\"a.php?t=\" + 1700000000123        ;"), std::string::npos) << T;
    const auto M = MenuScriptFiles("var awmimagespath='/awmdata';", "http://h.com");
    ASSERT_EQ(M.size(), 8u);
    EXPECT_EQ(M[7], "http://h.com/awmdata/awmlib7.js");
    EXPECT_TRUE(MenuScriptFiles("var x;", "http://h.com").empty());
}

TEST(ScriptScan, NonLinkTextTable) {
    for (std::string_view T : {"#id", "$x", "this.href", "var a", "window.open", "javascript:x()", "event.x",
                               "?(a)", "a===b", "function(x)"})
        EXPECT_TRUE(IsScriptNonLinkText(T)) << T;
    for (std::string_view T : {"a.htm", "event.js", "/x/y.gif", "?id=5"}) EXPECT_FALSE(IsScriptNonLinkText(T)) << T;
}

TEST(ScriptScan, EveryPrefixIsSafe) {
    // The two short ones: an escaped quote whose string a markup opener closes at the very end.
    for (const std::string S : {std::string("var a = 'x.htm', b = \"y.php?q=1\", c = '<a href=\\'z.htm\\'>' + "
                                            "\"&quot;w.gif&quot;\";"),
                                std::string("\\\"'<"), std::string("a = \\\"b.gif'< ")})
        for (std::size_t N = 0; N <= S.size(); ++N)
            for (const auto& C : ScanScriptStrings(std::string_view(S).substr(0, N)))
                EXPECT_LE(C.Start + C.Length, N) << S;
}

TEST(ScriptScan, DataLiteralsTable) {
    struct Case {
        std::string Script;
        bool Data;
    } Cases[] = {
        {"{\"a\": 1}", true},
        {"[1, 2.5e-3, true, null]", true},
        {"Search.setIndex({docnames:[\"a\"],titles:[\"a (b) = c;\"]})", true},
        {"search.setindex({\"x\": [\"y\"]});\n", true},
        {"<script type=\"application/json\">\n{\"a\": \"b\"}\n</script", true},
        {"{'a': 'it\\'s'}", true},
        {"var a = {\"x\": 1};", false},
        {"f({a: g(1)})", false},
        {"{\"a\": 1}; go(\"x.htm\")", false},
        {"{\"a\": 1", false},
        {"{\"a\": \"unterminated}", false},
        {"}", false},
        {"f({a: 1}", false},
        {"{a: b = 1}", false},
        {"", false},
        {"x = 1;", false},
    };
    for (const Case& C : Cases) EXPECT_EQ(IsScriptDataLiteral(C.Script), C.Data) << C.Script;
}

TEST(ScriptScan, DataLiteralNamesNeedAWebFileType) {
    struct Case {
        std::string Script;
        std::vector<std::string> Links;
    } Cases[] = {
        // A search index written one entry a line: the source names are its keys, not files.
        {"Search.setIndex({\"filenames\": [\n\"command/add_test.rst\",\n\"images/logo.png\",\n"
         "\"page.php?id=5\",\n\"http://example.com/x.rst\"\n]})",
         {"images/logo.png", "page.php?id=5", "http://example.com/x.rst"}},
        {"{\n \"media\": \"/media/clip1.mp4\",\n \"source\": \"notes/readme.md\"\n}", {"/media/clip1.mp4"}},
        // The same names in code keep the scan's own reading.
        {"var f = [\"command/add_test.rst\", \"images/logo.png\"];\nload(f);",
         {"command/add_test.rst", "images/logo.png"}},
    };
    for (const Case& C : Cases) EXPECT_EQ(Scan(C.Script), C.Links) << C.Script;
}

TEST(ScriptScan, ComparedStringsAreNoLinks) {
    struct Case {
        std::string Script;
        std::vector<std::string> Links;
    } Cases[] = {
        {"if (el.src.substr(-9) === \"minus.png\") x();", {}},
        {"if (\"plus.png\" == name) x();", {}},
        {"if (a !== 'b.gif') img.src = 'c.gif';", {"c.gif"}},
        {"if (a != 'b.gif' ) y();", {}},
        {"img.src = \"minus.png\";", {"minus.png"}},
    };
    for (const Case& C : Cases) EXPECT_EQ(Scan(C.Script), C.Links) << C.Script;
}

TEST(ScriptScan, LongOneLineInputEnds) {
    std::string S(10u << 20, 'a');  // 10 MB on one line
    for (std::size_t I = 0; I < S.size(); I += 97) S[I] = '\'';
    S[S.size() / 2] = '"';  // an unterminated string in the middle
    const auto C = ScanScriptStrings(S);
    EXPECT_TRUE(C.empty());
}

}  // namespace

// ---- The stage inside the tag walk --------------------------------------------------------------

#include "engine/get_rec.h"
#include "foundation/file_util.h"
#include "parse/html_walk.h"
#include "parse/parse_step.h"
#include "parse_step_support.h"

namespace {

using namespace tw;

class ScriptStageTest : public h22test::ParseStepFixture {
protected:
    void SetUp() override {
        ParseStepFixture::SetUp();
        TParseStages S = h22test::CollectingWalkStages(Accepted);
        S.ApplySiteScriptRules = ApplySiteScriptRules;
        SetParseStages(std::move(S));
        Project->Lev = 5;
    }
    void TearDown() override {
        SetParseStages(DefaultParseStages());
        ParseStepFixture::TearDown();
    }
    std::vector<std::string> Walk(const std::string& Html) {
        auto R = Rec("page.htm", "text/html", "http://example.com/dir/page.htm");
        R->Lev = 3;
        Parse(*R, Html);
        Saved = LoadFileToStr(R->FName);
        std::vector<std::string> Urls;
        for (auto& A : Accepted) Urls.push_back(A->URL);
        return Urls;
    }
    std::vector<TGetRecPtr> Accepted;
    std::string Saved;
};

TEST_F(ScriptStageTest, ScriptStringsBecomeLinks) {
    const auto Urls = Walk("<html><body><script>var u = 'images/photo.jpg'; var s = \"a.length\";</script>"
                           "<p>x</p></body></html>");
    EXPECT_NE(std::find(Urls.begin(), Urls.end(), "http://example.com/dir/images/photo.jpg"), Urls.end())
        << ::testing::PrintToString(Urls);
    for (const auto& U : Urls) EXPECT_EQ(U.find("length"), std::string::npos) << U;
    EXPECT_NE(Saved.find("<p>x</p>"), std::string::npos) << Saved;
}

// A link in a script string is asked for without its fragment, and its rewritten form keeps it.
TEST_F(ScriptStageTest, ScriptStringLinksKeepTheirFragment) {
    const auto Urls = Walk("<html><body><script>var u = 'help/page.html#part-two';</script>"
                           "<p>x</p></body></html>");
    EXPECT_NE(std::find(Urls.begin(), Urls.end(), "http://example.com/dir/help/page.html"), Urls.end())
        << ::testing::PrintToString(Urls);
    EXPECT_NE(Saved.find("page.html#part-two'"), std::string::npos) << Saved;
}

TEST_F(ScriptStageTest, PackedScriptIsNotStringScanned) {
    const auto Urls = Walk("<html><script>eval(function(p,a,c,k,e,d){return p}('images/photo.jpg'));</script></html>");
    for (const auto& U : Urls) EXPECT_EQ(U.find("photo"), std::string::npos) << U;
}

TEST_F(ScriptStageTest, EncodedBlockIsDecodedInPlace) {
    const std::string Page = "<html><script>document.write(unescape('%3Ca%20href%3D%22x.htm%22%3E'));" +
                             std::string(40, ' ') + "</script></html>";
    Walk(Page);
    EXPECT_NE(Saved.find("</script>"), std::string::npos) << Saved;
    EXPECT_EQ(Saved.find("unescape"), std::string::npos) << Saved;
}

TEST_F(ScriptStageTest, DecodedMarkupIsWalkedLikeThePage) {
    TParseStages S = *CurrentParseStages();
    S.TagWalk = WithScriptBlocksDecoded(S.TagWalk);
    SetParseStages(std::move(S));
    const std::string Page = "<html><script>document.write(unescape('%3Ca%20href%3D%22x.htm%22%3Ex%3C/a%3E'));" +
                             std::string(40, ' ') + "</script><p><a href=\"y.htm\">y</a></p></html>";
    const auto Urls = Walk(Page);
    for (const char* U : {"http://example.com/dir/x.htm", "http://example.com/dir/y.htm"})
        EXPECT_NE(std::find(Urls.begin(), Urls.end(), U), Urls.end()) << U << " " << ::testing::PrintToString(Urls);
    EXPECT_NE(Saved.find("<a href=\"x.htm\">x</a>"), std::string::npos) << Saved;
    // A block that is not encoded is left for the script stage.
    const auto Plain = Walk("<html><script>var u = 'images/photo.jpg';</script></html>");
    EXPECT_NE(std::find(Plain.begin(), Plain.end(), "http://example.com/dir/images/photo.jpg"), Plain.end());
}

// A JSON answer holding markup: every link inside escaped quotes is found without them, and
// the saved answer keeps every escaped quote (before, "href=\"z.html#s\"" became a request for
// "/%22library/z.html" and was written back as "href=_2522library/z.html", breaking the JSON).
TEST_F(ScriptStageTest, MarkupInsideAJsonAnswerKeepsItsEscapedQuotes) {
    TParseStages S = *CurrentParseStages();
    S.ApplySiteScriptRules = [this](ParseState& St) {
        LinkContext(St).Collect = &Accepted;
        ApplySiteScriptRules(St);
    };
    SetParseStages(std::move(S));
    const std::string Json =
        R"({"body": "<p><a href=\"library/x.html\">X</a> <a href=\"library/z.html#s\">Z</a> )"
        R"(<img src=\"_static/p.png\"></p>", "html": "<a href=\"library\/w.html\">w</a>"})";
    auto R = Rec("data.json", "application/json", "http://example.com/dir/data.json");
    R->Lev = 3;
    Parse(*R, Json);
    std::vector<std::string> Urls;
    for (auto& A : Accepted) Urls.push_back(A->URL);
    for (const char* U : {"http://example.com/dir/library/x.html", "http://example.com/dir/library/z.html",
                          "http://example.com/dir/_static/p.png", "http://example.com/dir/library/w.html"})
        EXPECT_NE(std::find(Urls.begin(), Urls.end(), U), Urls.end()) << U << " " << ::testing::PrintToString(Urls);
    for (const auto& U : Urls) {
        EXPECT_EQ(U.find("%22"), std::string::npos) << U;
        EXPECT_EQ(U.find('\\'), std::string::npos) << U;
    }
    const std::string Out = Target(*R);
    auto Count = [](const std::string& T, std::string_view W) {
        std::size_t N = 0;
        for (std::size_t P = T.find(W); P != std::string::npos; P = T.find(W, P + 1)) ++N;
        return N;
    };
    EXPECT_EQ(Count(Out, "\\\""), Count(Json, "\\\"")) << Out;
    EXPECT_EQ(Out.find("2522"), std::string::npos) << Out;
    // The rewritten link keeps its place in the page.
    EXPECT_NE(Out.find("z.html#s\\\""), std::string::npos) << Out;
}

TEST(ScriptScan, ShortTextsMetAgainGiveTheirOwnAnswers) {
    // More short texts than a thread remembers, some with links and some without, met in one
    // order and then again in others: each keeps its own answer, in both kinds of page.
    std::vector<std::string> Texts;
    for (int I = 0; I < 600; ++I) {
        switch (I % 4) {
            case 0: Texts.push_back("<span class=\"c" + std::to_string(I) + "\">"); break;
            case 1: Texts.push_back("go('p" + std::to_string(I) + ".htm')"); break;
            case 2: Texts.push_back("<i>d" + std::to_string(I) + "/a.gif</i>"); break;
            default: Texts.push_back("x = \"q" + std::to_string(I) + ".php?a=1\";"); break;
        }
    }
    auto Answer = [](const std::string& S, bool Xml) {
        std::vector<std::string> Out;
        for (const auto& C : ScanScriptStrings(S, Xml)) Out.push_back(S.substr(C.Start, C.Length));
        return Out;
    };
    std::vector<std::vector<std::string>> First[2];
    for (int X = 0; X < 2; ++X)
        for (const std::string& S : Texts) First[X].push_back(Answer(S, X == 1));
    EXPECT_EQ(First[0][1], std::vector<std::string>{"p1.htm"});
    EXPECT_TRUE(First[0][2].empty());
    EXPECT_EQ(First[1][2], std::vector<std::string>{"d2/a.gif"});
    for (int Round = 0; Round < 3; ++Round)
        for (std::size_t K = 0; K < Texts.size(); ++K) {
            const std::size_t I = Round == 1 ? Texts.size() - 1 - K : (K * 7) % Texts.size();
            for (int X : {1, 0}) EXPECT_EQ(Answer(Texts[I], X == 1), First[X][I]) << Texts[I];
        }
}

}  // namespace

namespace {

using namespace tw;

// Tags the walk reads as script (a span's, a handler's) give the links their strings hold
// whichever of ".", "/", "%" and "\" spells the address, and none where they hold none of them:
// the scan is left out only for texts without any of these bytes.
TEST_F(ScriptStageTest, TagsReadAsScriptGiveTheLinksOfTheirStrings) {
    struct Case {
        const char* Tag;
        std::vector<std::string> Links;  // found besides the page's own
    };
    const Case Cases[] = {
        {"<span class=\"keyword\">", {}},
        {"<span onclick=\"go(x)\">", {}},
        {"<span title=\"d4.htm\">", {"http://example.com/dir/d4.htm"}},
        {"<span title=\"/e5/\">", {"http://example.com/e5/"}},
        {"<span title=\"http%3a%2f%2fexample%2ecom%2fb2%2ehtm\">", {"http://example.com/b2.htm"}},
        {"<span title=\"http:\\x2f\\x2fexample\\x2ecom\\x2fc3\">", {"http://example.com/c3"}},
        {"<span title=\"http:\\/\\/example\\x2ecom\\/c3\">", {"http://example.com/c3"}},
    };
    for (const Case& C : Cases) {
        Accepted.clear();
        const auto Urls = Walk(std::string("<html><body>") + C.Tag + "x</span></body></html>");
        EXPECT_EQ(Urls, C.Links) << C.Tag;
    }
}

}  // namespace
