/*
 * Checks the rules that rewrite URLs: tab-separated lines of mask, search text, replacement and
 * kind, tried in list order against one URL that is changed in place. Other tests cover the
 * parsing of a single line, the extension check, the unwrapping of archived addresses, the store
 * hooks that lead to the same code, and the filling of referrer placeholders in a project's rules.
 * The translation prefix and the archive host are shared settings that outlive a call, so the
 * tests that set them put an empty string back at their end.
 */
#include "parse/substitutions.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/string_list.h"
#include "store/local_path_hooks.h"
#include "store/project.h"

namespace tw {
namespace {

// Keeps the order of the arguments, which matters because the first matching line can decide the
// result.
TStringList Rules(std::initializer_list<const char*> Lines) {
    TStringList L;
    for (const char* S : Lines) L.Add(S);
    return L;
}

struct ApplyCase {
    const char* Name;
    std::vector<const char*> Rules;
    const char* Url;
    const char* Expected;
    // Selects the pass: false applies lines without a kind, true applies those marked "X". A line
    // meant for the other pass still counts as a match and can end this one.
    bool FileNamePass = false;
    // When true, a matching line no longer ends the pass, so later lines work on the result of
    // earlier ones: foo to bar, then bar to baz, gives baz.
    bool ApplyAll = false;
};

// The order of steps shows in the results. The fragment comes off first, so ".htm$" finds its
// ending in "p.htm#s" and "#s" is put back after ".html". With "&amp;" read as "&", the query
// "a=1&b=2" becomes "a=1&b=3&c=4", and then each "&" is written as "&amp;", including the one the
// rule brought in. A URL that holds only "&AMP;" is not converted at all.
TEST(ApplySubstitutions, Table) {
    const ApplyCase Cases[] = {
        // Plain search text: every occurrence, any case.
        {"plain", {"*\tfoo\tbar"}, "http://a.com/foo/FOO.htm", "http://a.com/bar/bar.htm"},
        {"mask misses", {"*.gif\tfoo\tbar"}, "http://a.com/foo.htm", "http://a.com/foo.htm"},
        {"mask in lower case", {"^HTTP://A.COM/\tfoo\tbar"}, "http://A.com/foo", "http://A.com/bar"},
        // The fragment is set aside.
        {"fragment untouched", {"*\tsec\tZZ"}, "http://a.com/p.htm#sec", "http://a.com/p.htm#sec"},
        {"fragment kept at end", {"*\t.htm$\t.html"}, "http://a.com/p.htm#s", "http://a.com/p.html#s"},
        // "&amp;" matched as "&" and restored, also in replaced text.
        {"amp restored", {"*\tb=2\tb=3&c=4"}, "http://a.com/q?a=1&amp;b=2",
         "http://a.com/q?a=1&amp;b=3&amp;c=4"},
        {"AMP in mixed case", {"*\tzzz\tyyy"}, "http://a.com/q?x=1&amp;y=2&AMP;z=3",
         "http://a.com/q?x=1&amp;y=2&amp;z=3"},
        {"AMP alone stays", {"*\tzzz\tyyy"}, "http://a.com/q?x=1&AMP;z=3", "http://a.com/q?x=1&AMP;z=3"},
        {"amp search", {"*\ta=1&b\ta=1&c"}, "http://a.com/?a=1&amp;b=2", "http://a.com/?a=1&amp;c=2"},
        // The first matching line ends the pass unless every rule applies.
        {"disabled stops", {"*\tfoo\tbar\tD", "*\tfoo\tbaz"}, "http://a/foo", "http://a/foo"},
        {"disabled skipped with all", {"*\tfoo\tbar\tD", "*\tfoo\tbaz"}, "http://a/foo", "http://a/baz",
         false, true},
        {"first match only", {"*\tfoo\tbar", "*\tbar\tbaz"}, "http://a/foo", "http://a/bar"},
        {"all rules", {"*\tfoo\tbar", "*\tbar\tbaz"}, "http://a/foo", "http://a/baz", false, true},
        {"non-matching mask passes on", {"*.gif\tfoo\tbar", "*\tfoo\tbaz"}, "http://a/foo", "http://a/baz"},
        {"url rule ends file pass", {"*\tfoo\tbar", "*\tfoo\tqux\tX"}, "http://a/foo", "http://a/foo", true},
        {"file pass with all", {"*\tfoo\tbar", "*\tfoo\tqux\tX"}, "http://a/foo", "http://a/qux", true, true},
        {"file rule skipped in url pass", {"*\tfoo\tqux\tX"}, "http://a/foo", "http://a/foo"},
        {"lower x is no file rule", {"*\tfoo\tqux\tx"}, "http://a/foo", "http://a/foo", true},
        {"page-text rule not applied", {"*\tfoo\tqux\tT", "*\tfoo\tbar"}, "http://a/foo", "http://a/foo"},
        // Lines with more than four fields: the kind is the untrimmed rest, so no pass applies it.
        {"five fields", {"*\tfoo\tbar\tX\tmore", "*\tfoo\tbaz"}, "http://a/foo", "http://a/foo", true},
        {"empty kind then more", {"*\tfoo\tbar\t\tmore"}, "http://a/foo", "http://a/foo"},
        // Without tabs or with fewer fields.
        {"mask only empties", {"*.gif"}, "http://a.com/x.gif", ""},
        {"mask only misses", {"*.gif"}, "http://a.com/x.jpg", "http://a.com/x.jpg"},
        {"empty search", {"*\t\thttp://b.com/"}, "http://a.com/x", "http://b.com/"},
        {"replacement runs to end untrimmed", {"*\tfoo\tbar "}, "http://a/foo", "http://a/bar "},
        {"trimmed replacement before kind", {"*\t foo \t bar \t"}, "http://a/foo", "http://a/bar"},
        {"two fields", {"*\tfoo"}, "http://a/foo/x", "http://a//x"},
        // "$" forms.
        {"lone dollar appends", {"*\t$\t?print=1"}, "http://a/p.htm", "http://a/p.htm?print=1"},
        {"dot-dollar extensionless", {"*\t.$\t.html"}, "http://a/dir/page", "http://a/dir/page.html"},
        {"dot-dollar with extension", {"*\t.$\t.html"}, "http://a/x.php", "http://a/x.php"},
        {"dot-dollar dotted host", {"*\t.$\t.html"}, "http://a.com/", "http://a.com/.html"},
        {"ending replaced", {"*\t.php$\t.htm"}, "http://a/x.PHP", "http://a/x.htm"},
        {"ending missing", {"*\t.php$\t.htm"}, "http://a/x.php?y", "http://a/x.php?y"},
        // Single star forms.
        {"inner star", {"*\ta*c\t[*]"}, "http://h.com/zaXYcq", "http://h.com/z[XY]q"},
        {"inner star no suffix", {"*\tq*z\t[*]"}, "http://h.com/qa", "http://h.com/qa"},
        {"inner star first match", {"*\tx*y\t-*-"}, "http://h/x1yx2y", "http://h/-1-x2y"},
        {"inner star suffix dollar", {"*\t/p*.htm$\t/q*.html"}, "http://h/p1.htm", "http://h/q1.html"},
        {"inner star suffix dollar miss", {"*\t/p*.htm$\t/q*.html"}, "http://h/p1.htm?x",
         "http://h/p1.htm?x"},
        {"star in class skipped", {"*\t[*]x*z\t<*>"}, "http://h/[*]xabz", "http://h/<ab>"},
        {"trailing star", {"*\thttp://a.com/*\thttp://b.com/x/*"}, "http://A.com/p?q", "http://b.com/x/p?q"},
        {"trailing star miss", {"*\thttp://c.com/*\thttp://b.com/*"}, "http://a.com/p", "http://a.com/p"},
        {"star wraps", {"*\t*\thttp://proxy/?u=*&v=*"}, "http://a/b",
         "http://proxy/?u=http://a/b&v=http://a/b"},
        {"escaped star prefix", {"*\t/\\**\t/s/*"}, "http://h/*abc", "http://h/s/abc"},
        // Capture runs.
        {"five-star host to path", {"*\thttp://*****.example.com/*\thttp://example.com/*****/*"},
         "http://news.example.com/a/b.htm", "http://example.com/news/a/b.htm"},
        {"five-star no sub-host", {"*\thttp://*****.example.com/*\thttp://example.com/*****/*"},
         "http://example.org/a", "http://example.org/a"},
        {"two-star", {"*\thttp://h.com/**/p*\thttp://h.com/p*?cat=**"}, "http://h.com/shoes/p12",
         "http://h.com/p12?cat=shoes"},
        {"four stars not read as two", {"*\thttp://h.com/****/*\thttp://h.com/*/****"},
         "http://h.com/cat/page", "http://h.com/page/cat"},
        {"capture runs only", {"*\t/***/\t/***-x/"}, "http://h.com/a/b", "http://h.com/a/b"},
        {"two runs", {"*\thttp://**.h.com/***/*\thttp://h.com/**/***/*"}, "http://w.h.com/d/f",
         "http://h.com/w/d/f"},
    };
    for (const ApplyCase& C : Cases) {
        // The list is filled by hand because Rules() takes an initializer list, which cannot be
        // made from a vector.
        TStringList L;
        for (const char* R : C.Rules) L.Add(R);
        std::string Url = C.Url;
        ApplySubstitutions(Url, L, C.FileNamePass, C.ApplyAll);
        // Prints the row's name, since several rows share the same URL.
        EXPECT_EQ(Url, C.Expected) << C.Name;
    }
}

TEST(ApplySubstitutions, TranslationServiceRuleDoesNotWrapItsOwnUrls) {
    SetTranslationServicePrefix("http://translate.example/t?");
    const TStringList L = Rules({"^http://\thttp://\thttp://translate.example/t?u=http://"});
    std::string Own = "http://translate.example/t?u=http://a.com/";
    ApplySubstitutions(Own, L, false, false);
    EXPECT_EQ(Own, "http://translate.example/t?u=http://a.com/");
    std::string Other = "http://a.com/";
    ApplySubstitutions(Other, L, false, false);
    EXPECT_EQ(Other, "http://translate.example/t?u=http://a.com/");
    // The skipped line does not end the pass.
    const TStringList L2 = Rules({"^http://\thttp://\thttp://translate.example/t?u=http://",
                                  "*\ta.com\tb.com"});
    std::string Own2 = "http://translate.example/t?u=http://a.com/";
    // ApplyAll is false, so a line that counted as a match would end the pass here. Getting b.com
    // shows that the second line was reached.
    ApplySubstitutions(Own2, L2, false, false);
    EXPECT_EQ(Own2, "http://translate.example/t?u=http://b.com/");
    // The prefix is shared by later calls, so a value left here would change how other tests treat
    // matching URLs.
    SetTranslationServicePrefix("");
}

TEST(ApplySubstitutions, RulesCannotGrowAUrlWithoutBound) {
    // Each rule doubles the URL; applied one after another they would reach 2^40 times its length.
    TStringList L;
    // The replacement repeats the whole URL around an "x", so a length of n becomes 2n + 1.
    for (int I = 0; I < 40; ++I) L.Add("*\t*\t*x*");
    std::string Url = "http://a.com/" + std::string(1000, 'p');
    // ApplyAll has to be true, or the first rule would end the pass and the growth would never be
    // tested.
    ApplySubstitutions(Url, L, false, true);
    // The URL starts with 1,013 characters. Ten rules bring it to 1,014 * 1,024 - 1 = 1,038,335,
    // which lies between the two bounds, and an eleventh would pass 2^20.
    EXPECT_LE(Url.size(), 1u << 20);
    EXPECT_GT(Url.size(), 1u << 19);  // the rules applied while they fitted
    // A plain replacement of every character by a long text is refused the same way.
    TStringList P;
    // The "p" in "http" matches too, so 1,001 matches of 4,000 characters each would give over
    // four million. The URL must come back whole, not replaced up to the limit.
    P.Add("*\tp\t" + std::string(4000, 'q'));
    std::string Long = "http://a.com/" + std::string(1000, 'p');
    ApplySubstitutions(Long, P, false, false);
    EXPECT_EQ(Long, "http://a.com/" + std::string(1000, 'p'));
}

// The parser splits at tabs and leaves spaces alone, so " s " keeps its blanks, although
// ApplySubstitutions matches trimmed text. The fourth field runs to the end of the line: "T"
// followed by another tab and "more" is no longer the kind "T".
TEST(ParseSubstitutionRule, Table) {
    struct Case {
        const char* Line;
        TSubstKind Kind;
        const char* Mask;
        const char* Search;
        const char* Replacement;
    };
    // A kind that is neither empty nor exactly "D" or "T" reads as FileNames, even "x" and "d".
    // ApplySubstitutions is stricter and does not apply a lower-case "x" line in the file pass, so
    // this result alone does not tell whether a rule will run.
    const Case Cases[] = {
        {"m\ts\tr", TSubstKind::Urls, "m", "s", "r"},
        {"m\ts\tr\t", TSubstKind::Urls, "m", "s", "r"},
        {"m\ts\tr\tX", TSubstKind::FileNames, "m", "s", "r"},
        {"m\ts\tr\tx", TSubstKind::FileNames, "m", "s", "r"},
        {"m\ts\tr\tD", TSubstKind::Disabled, "m", "s", "r"},
        {"m\ts\tr\tT", TSubstKind::HtmlText, "m", "s", "r"},
        {"m\ts\tr\tT\tmore", TSubstKind::FileNames, "m", "s", "r"},
        {"m\ts\tr\td", TSubstKind::FileNames, "m", "s", "r"},
        {" m \t s \t r ", TSubstKind::Urls, " m ", " s ", " r "},
        {"mask only", TSubstKind::Urls, "mask only", "", ""},
        {"", TSubstKind::Urls, "", "", ""},
        {"m\ts", TSubstKind::Urls, "m", "s", ""},
    };
    for (const Case& C : Cases) {
        const TSubstitutionRule R = ParseSubstitutionRule(C.Line);
        EXPECT_EQ(R.Kind, C.Kind) << C.Line;
        EXPECT_EQ(R.Mask, C.Mask) << C.Line;
        EXPECT_EQ(R.Search, C.Search) << C.Line;
        EXPECT_EQ(R.Replacement, C.Replacement) << C.Line;
    }
}

TEST(IsExtensionless, Table) {
    struct Case {
        const char* Url;
        bool Expected;
    };
    // A dot counts only after the last slash or backslash, so "c:\dir.d\file" has no extension.
    // The query is not cut off first: in "z?q.r" the dot after "?" makes the result false.
    const Case Cases[] = {
        {"http://a.com/dir/page", true}, {"http://a.com/x.php", false}, {"http://a.com/", true},
        {"c:\\dir\\file", true},         {"c:\\dir.d\\file", true},     {"abc", true},
        {"a.b", false},                  {"", true},                    {"http://a/x.y/z?q.r", false},
    };
    for (const Case& C : Cases) EXPECT_EQ(IsExtensionless(C.Url), C.Expected) << C.Url;
}

TEST(UnwrapArchiveUrl, Table) {
    // The host has to be set before the loop, because the function compares addresses with it and
    // leaves other hosts alone.
    SetArchiveHostForUnwrap("web.archive.example");
    struct Case {
        const char* In;
        const char* Out;
    };
    const Case Cases[] = {
        {"http://web.archive.example/web/20200101000000/http://a.com/x", "http://a.com/x"},
        {"https://web.archive.example/web/2020/https://a.com/", "https://a.com/"},
        {"HTTP://WEB.ARCHIVE.EXAMPLE/web/2020/http://a.com/", "http://a.com/"},
        {"http://web.archive.example/web/2020/http:/a.com/x", "http://a.com/x"},
        {"http://web.archive.example/web/2020/https:/a.com/x", "https://a.com/x"},
        {"web.archive.example/web/2020/a.com/x", "http://a.com/x"},
        {"https:/web.archive.example/web/2020id_/http://a.com/", "http://a.com/"},
        {"http://web.archive.example/liveweb/http://web.archive.example/web/2019/http://a.com/",
         "http://a.com/"},
        {"web.archive.example/liveweb/2019/http://a.com/", "http://a.com/"},
        {"http://web.archive.example/web/2020/http://web.archive.example/web/2019/http://a.com/",
         "http://a.com/"},
        // Not a snapshot: a non-digit stamp, no "/" after the stamp, another host.
        {"http://web.archive.example/web/abc/http://a.com/",
         "http://web.archive.example/web/abc/http://a.com/"},
        {"http://web.archive.example/web/*/http://a.com/",
         "http://web.archive.example/web/*/http://a.com/"},
        {"http://web.archive.example/web/2020", "http://web.archive.example/web/2020"},
        {"http://web.archive.example/web/", "http://web.archive.example/web/"},
        {"http://a.com/web/2020/http://b.com/", "http://a.com/web/2020/http://b.com/"},
    };
    for (const Case& C : Cases) {
        std::string U = C.In;
        UnwrapArchiveUrl(U);
        EXPECT_EQ(U, C.Out) << C.In;
    }
    SetArchiveHostForUnwrap("");
}

TEST(InstallSubstitutionHook, StoreHooksRunTheRules) {
    // Comes before the two Run functions, which reach the rules and the unwrapping through the
    // installed hooks.
    InstallSubstitutionHook();
    const TStringList L = Rules({"*\tfoo\tbar", "*\tfoo\tqux\tX"});
    std::string Url = "http://a/foo";
    RunSubstitutions(Url, L, false, false);
    EXPECT_EQ(Url, "http://a/bar");
    Url = "http://a/foo";
    RunSubstitutions(Url, L, true, true);
    EXPECT_EQ(Url, "http://a/qux");
    SetArchiveHostForUnwrap("web.archive.example");
    std::string Snap = "http://web.archive.example/web/2020/http://a.com/";
    RunArchiveUnwrap(Snap);
    EXPECT_EQ(Snap, "http://a.com/");
    SetArchiveHostForUnwrap("");
}

TEST(GetProjectSubstitutions, ReferrerPartsAndLines) {
    TDClass Project;
    // Placeholder names match in any case, and two of them may stand side by side in one field.
    // The line break separates the rules.
    Project.Substs = "*\t{:RefServer}\tlocal\r\n*\t{:refdir}{:REFFILENAME}\t/";
    auto L = GetProjectSubstitutions(Project, "http://www.a.com/dir/page.htm");
    ASSERT_EQ(L->Count(), 2);
    EXPECT_EQ((*L)[0], "*\twww.a.com\tlocal");
    // Directory and file name join without a doubled or missing slash.
    EXPECT_EQ((*L)[1], "*\t/dir/page.htm\t/");
    auto NoRef = GetProjectSubstitutions(Project, "");
    // Without a referrer the lines are kept and only the placeholders become empty. The first rule
    // then has an empty search text.
    ASSERT_EQ(NoRef->Count(), 2);
    EXPECT_EQ((*NoRef)[0], "*\t\tlocal");
    Project.Substs.clear();
    // A project without rules yields an empty list, not a null pointer, so callers can ask for its
    // count directly.
    EXPECT_EQ(GetProjectSubstitutions(Project, "http://a/")->Count(), 0);
}

}  // namespace
}  // namespace tw
