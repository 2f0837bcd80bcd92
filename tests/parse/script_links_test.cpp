// Links in scripts: markup values, the candidates of a run, encoded script blocks, resolution.
#include <gtest/gtest.h>

#include "engine/get_rec.h"
#include "js/runner.h"
#include "parse/html_walk.h"
#include "parse/script_links.h"
#include "parse_text.h"
#include "store/local_path.h"

namespace {

using namespace tw;

// Runs the script in a new parser whose page address is fixed, then filters what the run
// collected. The results are unresolved: '../up.htm' comes back as written, although PageURL is
// set. The text left in Info is dropped.
std::vector<std::string> RunScript(const std::string& Script) {
    js::TJSParser F;
    F.PageURL = "http://example.com/dir/page.htm";
    std::vector<std::string> Found;
    std::string Info;
    F.Run(Script, Found, Info);
    return ScriptCandidates(F, Found, 1);
}

// Compares whole strings, so a candidate with an extra quote or blank does not count as found.
// Tests built on it leave the order of the list and further entries open.
bool Has(const std::vector<std::string>& V, const std::string& S) {
    return std::find(V.begin(), V.end(), S) != V.end();
}

// A value ends at the quote mark that opened it, which keeps the single quotes in go('x.htm')
// inside the value, and %22 works as a quote mark too. An empty quoted value is still listed as an
// empty string, while "href=" with nothing behind it gives no entry.
TEST(ScriptLinks, MarkupValuesTable) {
    struct Case {
        std::string Markup;
        std::vector<std::string> Values;
    } Cases[] = {
        {"<a href=\"p2.htm\" onclick=\"go('x.htm')\">", {"p2.htm", "go('x.htm')"}},
        {"<img src=%22a.htm%22>", {"a.htm"}},
        {"<a href='q.htm'>", {"q.htm"}},
        {"<a href=bare.htm title=x>", {"bare.htm"}},
        {"<a href=bare.htm>", {"bare.htm"}},
        {"<a href=\"open", {"open"}},  // no end: the rest, and the markup ends
        {"<a href=", {}},
        {"<a href=\"\">", {""}},
    };
    for (const Case& C : Cases) {
        std::vector<std::string> Got;
        for (auto& V : MarkupValues(C.Markup)) Got.push_back(V.Text);
        EXPECT_EQ(Got, C.Values) << C.Markup;
    }
}

// '/pics/' + 'b.php?id=' + 5 has to arrive joined as "/pics/b.php?id=5", which takes evaluating
// the expression and not just collecting literals. "p2.htm" stands only in the markup passed to
// document.write, so it shows that written text is split into its values.
TEST(ScriptLinks, FixtureScriptGivesItsUrls) {
    auto C = RunScript(
        "var a = 'images/photo.jpg';\n"
        "window.location = 'http://example.com/next.htm';\n"
        "document.write('<a href=\"p2.htm\" onclick=\"go(\\'x.htm\\')\">x</a>');\n"
        "var img = new Image(); img.src = '/pics/' + 'b.php?id=' + 5;\n"
        "var up = '../up.htm';\n");
    EXPECT_TRUE(Has(C, "http://example.com/next.htm"));
    EXPECT_TRUE(Has(C, "p2.htm"));
    EXPECT_TRUE(Has(C, "/pics/b.php?id=5"));
    EXPECT_TRUE(Has(C, "../up.htm"));
}

// The markup is handed over as if a run had found it; F has executed nothing before. The value
// starts with "javascript:", so its text is run as a script, and the address assigned to
// location.href becomes the candidate.
TEST(ScriptLinks, JavascriptValueInMarkupRunsAgain) {
    js::TJSParser F;
    F.PageURL = "http://example.com/";
    auto C = ScriptCandidates(F, {"<a href=\"javascript:location.href='w.php?a=1'\">"}, 1);
    EXPECT_TRUE(Has(C, "w.php?a=1"));
}

// Two of the five strings survive, both after trimming: "'a.htm" loses its leading quote and "
// b.htm  " its blanks. In the third, the hex escape stops at the letter x, so the string holds a
// byte of value 1, which drops it.
TEST(ScriptLinks, PlainStringsDropped) {
    js::TJSParser F;
    auto C = ScriptCandidates(F, {"#", "'a.htm", "bad\x01x.htm", "  b.htm  ", "abc"}, 4);
    EXPECT_EQ(C, (std::vector<std::string>{"a.htm", "b.htm"}));
}

// ---- Encoded blocks -----------------------------------------------------------------------------

std::string Pad(std::string S, std::size_t N) { return S + std::string(N, ' '); }

// The decoded text has to take exactly the room of the encoded text, because the rest of the page
// stays where it is. The trailing blanks from Pad leave space for the tags added around the
// markup.
TEST(ScriptLinks, UnescapeWriteBecomesMarkup) {
    const std::string Page =
        Pad("<script>document.write(unescape('%3Ca%20href%3D%22x.htm%22%3E'));", 40) + "</script>";
    twtest::PageText T(Page);
    // The end given is the start of the closing tag, so that tag is outside the rewritten range
    // and survives as the page's own.
    const char* End = T.At(Page.find("</script>"));
    ASSERT_TRUE(UnescapeScriptBlocks(T.State, T.At(0), End));
    const std::string Cased = T.Cased();
    EXPECT_EQ(Cased.size(), Page.size());
    // The opening script tag is closed at once, which puts the decoded markup outside any script.
    // A new script tag after it then pairs with the page's original closing tag.
    EXPECT_EQ(Cased.find("<script></script>"), 0u) << Cased;
    EXPECT_NE(Cased.find("<a href=\"x.htm\"><script language='javascript'>"), std::string::npos) << Cased;
    // The page is held in two copies, one with its case kept and one lower-cased, and both must
    // receive the edit or later searches in one would not match the other.
    EXPECT_NE(T.Low().find("<a href=\"x.htm\">"), std::string::npos);
    EXPECT_TRUE(Cased.ends_with("</script>"));
}

// For the row that does not fit: closing tag, "<b>" and new script tag need 9 + 3 + 30 = 42
// characters, but only 35 follow "<script>". With 60 blanks added, similar rows decode. The '%zz'
// row expects a NUL byte, so its string is built with an explicit length; a plain literal would be
// empty and match everything.
TEST(ScriptLinks, DecodeFormsTable) {
    struct Case {
        std::string Script;
        bool Changed;
        std::string Contains;
    } Cases[] = {
        {Pad("<script>hp_d00(unescape(\"%3Cb%3E\"))", 60), true, "<b>"},
        {Pad("<script> <!--\ndocument.write(unescape('\\x3Ci\\x3E'+'%3Cu%3E'))", 60), true, "--></script>"},
        {Pad("<script>document.write(unescape('%3Ci%3E'+'%3Cu%3E'))", 60), true, "<i><u>"},
        {Pad("<script>document.write(unescape('%zz'))", 60), true, std::string("\0", 1)},
        {Pad("<script>eval(unescape('abc'))", 60), false, ""},  // markers missing
        {Pad("<script>eval(unescape(x)); _c=\"a\"; _c+=\"b\"; eval(unescape(\"c\")); _x(\"%3Cb%3E\")", 60),
         true, "=a?"},
        {Pad("<script>var x = document.write(unescape('%3Cb%3E'))", 60), false, ""},
        {"<script>document.write(unescape('%3Cb%3E'))", false, ""},   // does not fit
        {Pad("<script>document.write(unescape('%3Cb", 60), false, ""},  // unterminated
        {Pad("<script>document.write(unescape(''))", 60), false, ""},      // empty result
    };
    for (const Case& C : Cases) {
        auto E = DecodeScriptBlock(C.Script);
        EXPECT_EQ(E.has_value(), C.Changed) << C.Script;
        // Unchanged blocks have no result to look into, so their Contains text is not used.
        if (!E) continue;
        // The replacement runs from CodeStart to the very end of the block, and Low has the same
        // length, so an offset found in one copy is valid in the other.
        EXPECT_EQ(E->CodeStart + E->Cased.size(), C.Script.size());
        EXPECT_EQ(E->Low.size(), E->Cased.size());
        EXPECT_NE(E->Cased.find(C.Contains), std::string::npos) << E->Cased;
    }
}

TEST(ScriptLinks, KeyDecoding) {
    // Key of 36 characters: h = 18, position p maps to 53 - p.
    std::string Key;
    // Indexes 26 to 35 repeat the letters 'G' to 'P', but 'R' occurs once, at index 17, so its
    // look-up has one answer. Index 34 holds 'A' + 8 + 6, which is 'O'.
    for (int I = 0; I < 36; ++I) Key.push_back(static_cast<char>('A' + (I % 26) + (I >= 26 ? 6 : 0)));
    // 'R' is at p = 18, maps to 35 -> Key[34].
    const std::string S = Pad("<script>function decode() { d(\"R!\") } key = \"" + Key + "\"", 80);
    auto E = DecodeScriptBlock(S);
    ASSERT_TRUE(E);
    // "R!" must therefore decode to "O!": the '!' is not in the key and passes through as it is.
    EXPECT_NE(E->Cased.find(std::string(1, Key[34]) + "!"), std::string::npos) << E->Cased;
    // A short key cannot reach its target positions: unchanged.
    EXPECT_FALSE(DecodeScriptBlock(Pad("<script>function decode() { d(\"a\") } key = \"ab\"", 80)));
    // No key, or an unclosed one.
    EXPECT_FALSE(DecodeScriptBlock(Pad("<script>function decode() { d(\"a\") }", 80)));
    EXPECT_FALSE(DecodeScriptBlock(Pad("<script>function decode() { d(\"a\") } key = \"ab", 80)));
}

// The name is matched in either case, and blanks or a line break may stand between the equals sign
// and the quote. An unclosed value counts as no value, not as the rest of the text.
TEST(ScriptLinks, KeyValueTable) {
    EXPECT_EQ(ScriptKeyValue("var KEY = \n \"abc\";"), "abc");
    EXPECT_FALSE(ScriptKeyValue("var key = \"abc"));
    EXPECT_FALSE(ScriptKeyValue("nothing"));
}

// Cuts the block after every character, from empty to whole, so that it ends inside tags, escapes
// and quotes. The view has no NUL at its cut, so the decoder must go by the length, and any result
// must fill exactly N characters.
TEST(ScriptLinks, EveryPrefixOfEncodedBlockIsSafe) {
    const std::string Page = Pad("<script><!--\ndocument.write(unescape('%3Ca%20href%3D%22x.htm%22%3E\\'q'));", 40);
    for (std::size_t N = 0; N <= Page.size(); ++N) {
        auto E = DecodeScriptBlock(std::string_view(Page).substr(0, N));
        if (E) EXPECT_EQ(E->CodeStart + E->Cased.size(), N);
    }
}

// ---- Running scripts against a page -------------------------------------------------------------

TEST(ScriptLinks, FindLinksInScriptResolvesAgainstPage) {
    const std::string Page = "<script>var u = 'sub/a.php?x=1'; var v = '/root.php?y=2';</script>";
    twtest::PageText T(Page);
    TGetRec Rec;
    Rec.URL = "http://example.com/dir/page.htm";
    // RunScripts on the record opens the gate by itself, so this test needs no site data.
    Rec.RunScripts = true;
    T.State.ParsedRec = &Rec;
    // Page is the base for resolution: 'sub/a.php' goes under /dir/, while '/root.php' goes to the
    // root of the host.
    T.State.Page = SplitUrlHost(Rec.URL);
    const char* Cursor = nullptr;
    const std::vector<std::string> Urls = ScriptLinkUrls(T.State, T.At(0), Cursor, T.At(Page.find("</script>")));
    EXPECT_TRUE(Has(Urls, "http://example.com/dir/sub/a.php?x=1")) << ::testing::PrintToString(Urls);
    EXPECT_TRUE(Has(Urls, "http://example.com/root.php?y=2")) << ::testing::PrintToString(Urls);
}

// A lost slash after "http:" is put back and an encoded colon is decoded before the link is judged
// absolute. "//cdn.com/x.js" takes only the scheme from the page, here https.
TEST(ScriptLinks, ResolutionTable) {
    twtest::PageText T("x");
    T.State.Page = SplitUrlHost("https://example.com/dir/page.htm");
    struct Case {
        std::string In, Out;
    } Cases[] = {
        {"http://a.com/x", "http://a.com/x"},
        {"http:/a.com/x", "http://a.com/x"},
        {"http%3a//a.com/x", "http://a.com/x"},
        {"/r.htm", "https://example.com/r.htm"},
        {"//cdn.com/x.js", "https://cdn.com/x.js"},
        {"s.htm", "https://example.com/dir/s.htm"},
    };
    for (const Case& C : Cases) EXPECT_EQ(ResolveScriptLink(T.State, C.In), C.Out) << C.In;
}

TEST(ScriptLinks, SiteRulesPassRunsDocumentWriteAgain) {
    // The document.write call is only text in the variable h, so running the script once does not
    // execute it. Its link can appear only if the site rules pass runs that text as well.
    const std::string Page = "<script>var h = \"document.write('<a href=\\\"w.php?a=1\\\">')\"; var z = '?a';</script>";
    twtest::PageText T(Page);
    TGetRec Rec;
    Rec.URL = "http://example.com/dir/page.htm";
    Rec.RunScripts = true;
    T.State.ParsedRec = &Rec;
    T.State.Page = SplitUrlHost(Rec.URL);
    const char* Cursor = nullptr;
    const auto Urls =
        ScriptLinkUrls(T.State, T.At(0), Cursor, T.At(Page.find("</script>")), TScriptPass::SiteRules);
    // The bare '?a' must not be resolved against the page into a link to the page itself.
    EXPECT_FALSE(Has(Urls, "http://example.com/dir/page.htm?a")) << ::testing::PrintToString(Urls);
    EXPECT_TRUE(Has(Urls, "http://example.com/dir/w.php?a=1")) << ::testing::PrintToString(Urls);
}

TEST(ScriptLinks, GateDataTable) {
    // Names are matched in either case with blanks around the equals sign allowed, and the line
    // without an equals sign is passed over. The 5000-character value is cut to kMaxGateValue, not
    // rejected.
    const TScriptGate G = ParseScriptGate("# sites\nSitePrefix1 = http://a.example/\nbookpageprefix=http://b.example/\n"
                                          "junk\nsiteprefix2=" + std::string(5000, 'x') + "\n");
    EXPECT_EQ(G.SitePrefix1, "http://a.example/");
    EXPECT_EQ(G.BookPagePrefix, "http://b.example/");
    EXPECT_EQ(G.SitePrefix2.size(), kMaxGateValue);
    EXPECT_TRUE(G.JobPagePrefix.empty());
    twtest::PageText T("x");
    TGetRec Rec;
    T.State.ParsedRec = &Rec;
    Rec.URL = "http://a.example/p.htm";
    EXPECT_TRUE(ScriptRunAllowed(T.State, "", G));
    EXPECT_FALSE(ScriptRunAllowed(T.State, "", TScriptGate{}));  // no data: off
    // The state holds a pointer to Rec, so changing the URL here is enough for the next call. A
    // book page prefix alone does not open the gate: the second address on the same host stays
    // closed.
    Rec.URL = "http://b.example/toc.asp?bkid=3";
    EXPECT_TRUE(ScriptRunAllowed(T.State, "", G));
    Rec.URL = "http://b.example/other.asp";
    EXPECT_FALSE(ScriptRunAllowed(T.State, "", G));
}

// A page whose scripts the gate closes to every text is told so without a text: the tags read as
// script are then passed over. Open for some text exactly when open for a text with the job
// marker or without it.
TEST(ScriptLinks, GateOpenForSomeTextAsForEachText) {
    const TScriptGate G = ParseScriptGate("siteprefix1=http://a.example/\njobpageprefix=http://j.example/\n"
                                          "bookpageprefix=http://b.example/\n");
    struct Row {
        const char* Url;
        bool RunScripts;
        bool Open;
    } Rows[] = {
        {"http://a.example/p.htm", false, true},
        {"http://j.example/jobs.htm", false, true},  // open for a text with "keys=[" only
        {"http://b.example/toc.asp?bkid=3", false, true},
        {"http://b.example/other.asp", false, false},
        {"http://c.example/p.htm", false, false},
        {"http://c.example/p.htm", true, true},
    };
    for (const Row& R : Rows) {
        twtest::PageText T("x");
        TGetRec Rec;
        Rec.URL = R.Url;
        Rec.RunScripts = R.RunScripts;
        T.State.ParsedRec = &Rec;
        EXPECT_EQ(ScriptRunPossible(T.State, G), R.Open) << R.Url;
        // The text-free answer must equal the "or" of two real texts. For j.example the empty text
        // is refused and only the one with "keys=[" is allowed, so dropping either side would miss
        // a row.
        EXPECT_EQ(ScriptRunPossible(T.State, G),
                  ScriptRunAllowed(T.State, "", G) || ScriptRunAllowed(T.State, "var keys=[1]", G))
            << R.Url;
    }
    twtest::PageText T("x");
    EXPECT_FALSE(ScriptRunPossible(T.State, G));  // no record
}

// A page reads the gate once, at its first script; a gate set meanwhile opens or closes the
// next page, not the rest of this one.
TEST(ScriptLinks, GateChangedDuringAPageAppliesFromTheNextPage) {
    const std::string Page = "<script>var u = 'sub/a.php?x=1';</script>";
    TGetRec Rec;
    Rec.URL = "http://open.example/p.htm";
    const TScriptGate Open = ParseScriptGate("siteprefix1=http://open.example/\n");
    // Calls without a gate argument use the one set by SetScriptGate. Rec leaves RunScripts alone,
    // so whether a URL comes back depends on that gate only.
    auto Run = [&](twtest::PageText& T) {
        const char* Cursor = nullptr;
        return !ScriptLinkUrls(T.State, T.At(0), Cursor, T.At(Page.find("</script>"))).empty();
    };
    struct Row {
        bool OpenFirst;  // the gate when the page's first script runs
        bool OpenThen;   // the gate set before its second script and the next page
    } Rows[] = {{false, true}, {true, false}, {true, true}, {false, false}};
    for (const Row& R : Rows) {
        SetScriptGate(R.OpenFirst ? Open : TScriptGate{});
        twtest::PageText A(Page);
        A.State.ParsedRec = &Rec;
        A.State.Page = SplitUrlHost(Rec.URL);
        EXPECT_EQ(Run(A), R.OpenFirst);
        SetScriptGate(R.OpenThen ? Open : TScriptGate{});
        // A is used again on purpose: the gate it read in its first run is kept with its state,
        // while B below starts with a new state.
        EXPECT_EQ(Run(A), R.OpenFirst) << "the same page keeps its gate";
        twtest::PageText B(Page);
        B.State.ParsedRec = &Rec;
        B.State.Page = SplitUrlHost(Rec.URL);
        EXPECT_EQ(Run(B), R.OpenThen) << "the next page reads the new gate";
    }
    // The gate is shared by the whole process, so it is emptied again; the next test counts on
    // finding it closed.
    SetScriptGate(TScriptGate{});
}

// Neither the record nor the shared gate allows scripts here, so the same kind of script that
// gives a link above must give an empty list.
TEST(ScriptLinks, GateClosedRunsNothing) {
    const std::string Page = "<script>var u = 'sub/a.php?x=1';</script>";
    twtest::PageText T(Page);
    TGetRec Rec;
    Rec.URL = "http://example.com/";
    T.State.ParsedRec = &Rec;
    const char* Cursor = nullptr;
    EXPECT_TRUE(ScriptLinkUrls(T.State, T.At(0), Cursor, T.At(Page.size())).empty());
}

}  // namespace
