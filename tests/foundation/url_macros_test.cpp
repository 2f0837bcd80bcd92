// The URL macro language: series, dates, URL parts, variables, files, Roman numerals and the
// bounds that keep an expansion finite.
#include "foundation/url_macros.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/datetime.h"
#include "foundation/string_list.h"
#include "foundation/strsearch.h"
#include "support/test_support.h"

namespace {

using tw::TDateTime;
using tw::TStringList;
using tw::UrlMacroSources;

// Both the clock and the working date, where it matters: Tuesday 2024-03-05 14:07:09.
const TDateTime kNow = tw::EncodeDateTime(2024, 3, 5, 14, 7, 9);

// The lambda copies the time, so the clock stays valid after this function returns, and every
// macro that counts from now gives the same text on each run.
UrlMacroSources FixedClock(TDateTime now = kNow) {
    UrlMacroSources s;
    s.clock = [now] { return now; };
    return s;
}

// Outcome copies the result texts into plain strings, so a row can be compared with one ==. The
// tags are dropped here; EveryResultCarriesTheTag checks them on the original list.
struct Outcome {
    std::vector<std::string> results;
    std::string expanded;
    bool complete = false;
};

// Runs a template in collecting mode. The returned flag is true when the expansion ran to its end
// and false when a limit cut it short.
Outcome Collect(std::string_view templ, const UrlMacroSources& src = FixedClock(),
                TStringList* vars = nullptr, std::string_view ref = {}, TDateTime date = kNow) {
    // Used when the caller passes no variables. Being local, it starts empty for each call, so an
    // assignment such as {:v=7} in one table row cannot reach the next.
    TStringList own;
    TStringList results;
    Outcome o;
    o.complete = tw::ExpandUrlMacros(templ, true, &results, nullptr, date, ref, vars ? *vars : own,
                                     src, o.expanded);
    for (const auto& item : results) o.results.push_back(item.str);
    return o;
}

// Runs a template in single mode, where the one result comes back through the output string. The
// completeness flag is dropped, so tests of limits go through Collect.
std::string Single(std::string_view templ, const UrlMacroSources& src = FixedClock(),
                   TStringList* vars = nullptr, std::string_view ref = {}, TDateTime date = kNow) {
    TStringList own;
    std::string expanded;
    tw::ExpandUrlMacros(templ, false, nullptr, nullptr, date, ref, vars ? *vars : own, src,
                        expanded);
    return expanded;
}

using Lines = std::vector<std::string>;

// Both ends are included and width is a minimum: Numbered("p", 1, 10, 2, ".htm") gives p01.htm to
// p10.htm, while width 0 adds no zeros.
std::vector<std::string> Numbered(const char* prefix, int from, int to, int width,
                                  const char* suffix = "") {
    std::vector<std::string> v;
    for (int i = from; i <= to; ++i)
        v.push_back(prefix + tw::ZeroPadLeft(std::to_string(i), width) + suffix);
    return v;
}

// ---- Collecting mode
// ------------------------------------------------------------------------------

TEST(UrlMacroTable, CollectingExpansions) {
    // A bound written with a leading zero sets the width, even when it is the upper one: 1..010
    // runs from 001 to 010. Steps start at the first bound, so 1..10|3 gives 1, 4, 7, 10 and
    // 10..1|3 the reverse. Numbers can run downwards, but c..a still comes out as a, b, c. With
    // several series the leftmost changes slowest. In label arithmetic "/" is whole division and
    // "\" the remainder, so 7 gives 3 and 1 for 2.
    struct Row {
        const char* templ;
        Lines results;
    } rows[] = {
        {"p{:1..3}.htm", {"p1.htm", "p2.htm", "p3.htm"}},
        {"p{:01..10}.htm", Numbered("p", 1, 10, 2, ".htm")},
        {"p{:1..010}", Numbered("p", 1, 10, 3)},
        {"p{:0..10}", Numbered("p", 0, 10, 0)},
        {"p{:1..10|3}", {"p1", "p4", "p7", "p10"}},
        {"p{:10..1|3}", {"p10", "p7", "p4", "p1"}},
        {"{:a..c}", {"a", "b", "c"}},
        {"{:c..a}", {"a", "b", "c"}},
        {"{:Y..b}", {"Y", "Z", "a", "b"}},  // only letters and digits between the two
        {"{:roman:1..4}", {"I", "II", "III", "IV"}},
        {"{:roman:i..iv}", {"i", "ii", "iii", "iv"}},
        {"{:ROMAN:ix..xi}", {"ix", "x", "xi"}},
        {"{:roman:1..3,7}", {"I", "II", "III", "7"}},
        {"x{:red,green}y", {"xredy", "xgreeny"}},
        {"{:,a}", {"", "a"}},  // a leading comma gives an empty first item,
        {"{:a,}", {"a"}},      // a trailing one no empty last item
        {"{:1..2,7}", {"1", "2", "7"}},
        {"{:1..3#n}-{:#n*10}", {"1-10", "2-20", "3-30"}},
        {"{:2..3#n}/{:#n-1}", {"2/1", "3/2"}},
        {"{:7..7#n}:{:#n+1}:{:#n/2}:{:#n\\2}:{:#n}", {"7:8:3:1:7"}},
        {"{:a,b#n}{:#n*2}", {"aa", "bb"}},  // not a number: the value itself
        {"{:a,b}{:1..2}", {"a1", "a2", "b1", "b2"}},
        {"{:longyear}-{:0month}-{:0day}", {"2024-03-05"}},
        {"{:setdate=date-1}{:0day}", {"04"}},
        {"{:setdate=date+1M}{:0month}", {"04"}},
        {"{:v=7}p{:v}", {"p7"}},
        {"p{:undefined}q", {"pq"}},
        {"p{:1..3", {"p"}},                         // the unterminated macro removes the rest
        {"p{:x#a,b}q", {}},                         // the "," stood only in the label
        {"p{:x#1..2}q", {}},                        // the ".." too
        {"{:day,x}", {"5"}},                        // the first word decides
        {"x{:1..3|0}", {"x1", "x2", "x3"}},         // a step of 0 counts as 1
        {"x{:3..1|-5}", {"x3", "x2", "x1"}},        // and so does a negative one
        {"{:6..6#n}/{:#n/0}/{:#n\\0}", {"6/0/0"}},  // division by 0 gives 0
    };
    for (const Row& r : rows) {
        // Each row gets a new variable list and the fixed clock, so the rows do not depend on
        // their order.
        Outcome o = Collect(r.templ);
        EXPECT_EQ(o.results, r.results) << r.templ;
        // Rows that expect no results must be complete too: a series without values is a finished
        // expansion, not one stopped by a limit.
        EXPECT_TRUE(o.complete) << r.templ;
        // back() on an empty vector is undefined, so rows without results skip this check. For the
        // others the output string must hold the last result collected.
        if (!r.results.empty()) {
            EXPECT_EQ(o.expanded, r.results.back()) << r.templ;
        }
    }
}

TEST(UrlMacroTable, EveryResultCarriesTheTag) {
    TStringList results, vars;
    std::string expanded;
    // Only the address of marker matters. Its value is never read.
    int marker = 0;
    tw::ExpandUrlMacros("a{:1..3}", true, &results, &marker, kNow, "", vars, FixedClock(),
                        expanded);
    // ASSERT ends the test here on a wrong count, so the loop below does not ask for the tag of an
    // item that is not there.
    ASSERT_EQ(results.Count(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(results.Objects(i), &marker);
}

TEST(UrlMacroTable, SingleModeInsertsNothingForSeries) {
    // The series macro is cut out and the text on both sides closes up. None of its values is
    // chosen, not even the first.
    EXPECT_EQ(Single("p{:1..3}q"), "pq");
    EXPECT_EQ(Single("p{:a,b}q"), "pq");
    // Case does not matter, and letters after a known name are ignored, so {:days} is read as
    // {:day}.
    EXPECT_EQ(Single("{:day}/{:days}/{:Day}"), "5/5/5");
    // Collect without a list, or a list without Collect, is single mode too.
    TStringList results, vars;
    std::string expanded;
    // A list is passed but collecting is off: the text arrives only in the output string and the
    // list must stay empty.
    tw::ExpandUrlMacros("p{:1..3}q", false, &results, nullptr, kNow, "", vars, FixedClock(),
                        expanded);
    EXPECT_EQ(expanded, "pq");
    EXPECT_EQ(results.Count(), 0);
}

// ---- Dates and times
// ------------------------------------------------------------------------------

TEST(UrlMacroDates, PartsOfTheWorkingDate) {
    // A leading 0 in the name pads to two digits, which shows only below 10: day 5 becomes 05,
    // while hour 14 and week 10 look the same in both forms. {:year} is the two-digit year.
    struct Row {
        const char* templ;
        const char* text;
    } rows[] = {
        {"{:day}", "5"},           {"{:0day}", "05"},         {"{:shortday}", "Tue"},
        {"{:longday}", "Tuesday"}, {"{:month}", "3"},         {"{:0month}", "03"},
        {"{:shortmonth}", "Mar"},  {"{:longmonth}", "March"}, {"{:year}", "24"},
        {"{:longyear}", "2024"},   {"{:week}", "10"},         {"{:0week}", "10"},
        {"{:hour}", "14"},         {"{:0hour}", "14"},        {"{:minute}", "7"},
        {"{:0minute}", "07"},      {"{:second}", "9"},        {"{:0second}", "09"},
        {"{:LongDay}", "Tuesday"},
    };
    for (const Row& r : rows) EXPECT_EQ(Single(r.templ), r.text) << r.templ;

    const TDateTime early = tw::EncodeDateTime(2027, 1, 2, 3, 4, 5);  // ISO week 53 of 2026
    // The week and the year can belong to different years: 2 January 2027 falls in the last ISO
    // week of 2026, yet {:year} still gives the calendar year, 27.
    EXPECT_EQ(
        Single("{:0hour}:{:0minute}:{:0second} {:week} {:year}", FixedClock(), nullptr, {}, early),
        "03:04:05 53 27");
    // 4 January is in ISO week 1 by definition, which makes it a good date for seeing the zero in
    // front of a one-digit week.
    const TDateTime jan4 = tw::EncodeDateTime(2027, 1, 4);
    EXPECT_EQ(Single("{:0week}", FixedClock(), nullptr, {}, jan4), "01");
}

TEST(UrlMacroDates, SetDateCountsFromNow) {
    // "time" moves by minutes: 14:07 plus 90 is 15:37. "date" moves by days, or by months with M
    // or m: 5 March plus 30 days is 4 April. An unknown word or a missing or non-numeric amount
    // leaves the working date as it was.
    struct Row {
        const char* templ;
        const char* text;
    } rows[] = {
        {"{:setdate=time+90}{:0hour}:{:0minute}", "15:37"},
        {"{:setdate=time-5}{:0hour}:{:0minute}", "14:02"},
        {"{:setdate=TIME+1}{:0minute}", "08"},
        {"{:setdate=date+30}{:longyear}-{:0month}-{:0day}", "2024-04-04"},
        {"{:setdate=date-1M}{:0month}-{:0day} {:hour}", "02-05 0"},  // moved by months: midnight
        {"{:setdate=date+11m}{:longyear}-{:0month}", "2025-02"},
        {"{:setdate=date-3M}{:longyear}-{:0month}", "2023-12"},
        {"{:setdate=date+1}{:setdate=date+1}{:0day}", "06"},  // from now, not from the last one
        {"{:setdate=bogus}{:0day}", "05"},
        {"{:setdate=date+x}{:0day}", "05"},
        {"{:setdate=time+}{:0minute}", "07"},
    };
    for (const Row& r : rows) EXPECT_EQ(Single(r.templ), r.text) << r.templ;

    // "date" alone is now, whatever the working date was.
    const TDateTime other = tw::EncodeDateTime(2001, 7, 9, 1, 2, 3);
    // The same macro gives 09 before the assignment and 05 after it: macros are worked through
    // from left to right, and a new date counts only from that point on.
    EXPECT_EQ(Single("{:0day}.{:setdate=date}{:0day}", FixedClock(), nullptr, {}, other), "09.05");
    // A month without the day: the last day of the month.
    const TDateTime jan31 = tw::EncodeDateTime(2024, 1, 31, 12, 0, 0);
    // The clock itself must be set to 31 January here, because setdate starts from the clock and
    // not from the date argument. 2024 is a leap year, hence the 29th.
    EXPECT_EQ(Single("{:setdate=date+1M}{:0month}-{:0day}", FixedClock(jan31)), "02-29");
}

TEST(UrlMacroDates, JulianDayAndJavascriptTime) {
    // 2024-03-05 is Julian day 2460375 (at noon); "julian" reads the clock, never the working date.
    const TDateTime other = tw::EncodeDateTime(1990, 1, 1);
    EXPECT_EQ(Single("{:julian}", FixedClock(), nullptr, {}, other), "2460375");
    // The number after the sign is in days. Other text after the name, as in {:julianxy}, is
    // ignored.
    EXPECT_EQ(Single("{:julian+10}/{:julian-1}/{:julianxy}"), "2460385/2460374/2460375");

    const std::string t = Single("{:javascripttime}");
    const std::string later = Single("{:javascripttime+1500}");
    const std::string earlier = Single("{:javascripttime-500}");
    // Offsets are in milliseconds, the unit of JavaScript time. Only the differences are compared,
    // so the test does not depend on the absolute value.
    EXPECT_EQ(std::stoll(later) - std::stoll(t), 1500);
    EXPECT_EQ(std::stoll(t) - std::stoll(earlier), 500);
    // kNow has no fraction of a second, so the last three digits must be zero.
    EXPECT_EQ(std::stoll(t) % 1000, 0);
}

TEST(UrlMacroDates, MonthNamesChangeOnlyThisExpansion) {
    // \xe4 is a single byte that must pass through unchanged. The escape ends there only because
    // "r" is not a hex digit; a letter from a to f in its place would become part of it.
    EXPECT_EQ(Single("{:#longmonths:Jan,Feb,M\xe4rz}{:longmonth}"), "M\xe4rz");
    EXPECT_EQ(Single("{:#shortmonths:Ja,Fe}{:shortmonth}"), "Mar");  // March keeps its name
    const TDateTime dec = tw::EncodeDate(2024, 12, 1);
    EXPECT_EQ(Single("{:#shortmonths:a,b,c,d,e,f,g,h,i,j,k,l,m,n}{:shortmonth}", FixedClock(),
                     nullptr, {}, dec),
              "l,m,n");                                        // the twelfth name takes the rest
    EXPECT_EQ(Single("{:#longmonths}{:longmonth}"), "March");  // no ":" changes nothing
    // Nested expansions see the change; the next expansion and the process do not.
    EXPECT_EQ(Collect("{:#longmonths:a,b,Maerz}{:1..2}{:longmonth}").results,
              (Lines{"1Maerz", "2Maerz"}));
    EXPECT_EQ(Single("{:longmonth}"), "March");
    EXPECT_EQ(tw::LongMonthName(3), "March");
}

// ---- URL parts
// -------------------------------------------------------------------------------------

struct UrlLists {
    // These lists must outlive each UrlMacroSources made from them, since Sources() hands out
    // pointers to the members and not copies.
    TStringList servers, folders, files;
    UrlLists() {
        // The integer stored with a server marks its kind: 0 for a main name, 1 for a variant of
        // one.
        servers.AddObjectInt("www.a.com", 0);
        servers.AddObjectInt("a.com", 1);  // a variant form, skipped by "domain"
        servers.AddObjectInt("b.org", 0);
        folders.Add("/x/");
        folders.Add("/y/");
        files.Add("i.htm");
    }
    UrlMacroSources Sources() const {
        UrlMacroSources s = FixedClock();
        s.servers = &servers;
        s.folders = &folders;
        s.fileNames = &files;
        return s;
    }
};

TEST(UrlMacroParts, CollectingRunsOverTheProjectLists) {
    UrlLists l;
    const UrlMacroSources src = l.Sources();
    // {:server} takes the variant entry as well; only {:domain} leaves it out.
    EXPECT_EQ(Collect("http://{:server}/", src).results,
              (Lines{"http://www.a.com/", "http://a.com/", "http://b.org/"}));
    EXPECT_EQ(Collect("{:domain}", src).results, (Lines{"a.com", "org"}));
    // Folder entries bring their own slashes, so nothing has to be put between the macros. With
    // two folders and one file the product has two results.
    EXPECT_EQ(Collect("h{:dir}{:filename}", src).results, (Lines{"h/x/i.htm", "h/y/i.htm"}));
    UrlMacroSources noFolders = src;
    // No list and an empty list differ. Without a list the macro turns into nothing and the text
    // around it survives as one result; an empty list is a series without values and gives no
    // results at all.
    noFolders.folders = nullptr;
    EXPECT_EQ(Collect("p{:dir}q", noFolders).results, (Lines{"pq"}));
    TStringList empty;
    noFolders.folders = &empty;
    EXPECT_EQ(Collect("p{:dir}q", noFolders).results, (Lines{}));
}

TEST(UrlMacroParts, SingleModeReadsTheReferenceUrlOrTheLastLine) {
    UrlLists l;
    const UrlMacroSources src = l.Sources();
    // The user name and port must not show up in the host, the double slash and the backslash must
    // both end up as single slashes, and the query stays with the file name.
    const std::string ref = "http://user@www.site.com:80/a//b\\c.htm?x=1";
    EXPECT_EQ(Single("{:server}|{:domain}|{:dir}|{:filename}", src, nullptr, ref),
              "www.site.com|site.com|/a/b/|c.htm?x=1");
    EXPECT_EQ(Single("{:refserver}|{:refdomain}|{:refdir}|{:reffilename}", src, nullptr, ref),
              "www.site.com|site.com|/a/b/|c.htm?x=1");
    // Without a reference URL each macro takes the last entry of its list: b.org, /y/ and i.htm.
    EXPECT_EQ(Single("{:server}|{:domain}|{:dir}|{:filename}", src), "b.org|org|/y/|i.htm");
    // The ref forms never fall back to the lists, so without a reference URL they are empty even
    // though src has entries.
    EXPECT_EQ(Single("[{:refserver}{:refdir}]", src), "[]");
    EXPECT_EQ(Single("[{:server}]", FixedClock()), "[]");
    EXPECT_EQ(Single("{:domain}", src, nullptr, "http://localhost/"), "localhost");
    // The reference forms do not fan out in collecting mode.
    EXPECT_EQ(Collect("{:refserver}", src, nullptr, ref).results, (Lines{"www.site.com"}));
}

// ---- Variables ----------------------------------------------------------------------------------

TEST(UrlMacroVariables, AssignAndLookUp) {
    TStringList vars;
    vars.Add("iid=42");
    vars.Add("projectname=My {site");
    // Names are found whatever their case, and a lone "{" inside a value is kept as plain text.
    EXPECT_EQ(Single("{:iid}-{:ProjectName}", FixedClock(), &vars), "42-My {site");
    EXPECT_EQ(Single("{:Name=Bob}{:NAME}{:name=Al}{:name}", FixedClock(), &vars),
              "BobBob");  // first one wins
    // Two lines were added by hand and each of the two assignments appended one. The second does
    // not overwrite the first; lookup simply stops at the first match. The name is stored in lower
    // case.
    EXPECT_EQ(vars.Count(), 4);
    EXPECT_EQ(vars.Get(2), "name=Bob");
    EXPECT_EQ(Single("{:name}", FixedClock(), &vars), "Bob");  // kept for later expansions
    // An assignment while expanding one value is seen by the values that follow.
    TStringList shared;
    // For the value 1, {:w} is still unknown and vanishes, then w is set. For the value 2 it is
    // found, which gives 2x.
    EXPECT_EQ(Collect("{:1..2}{:w}{:w=x}", FixedClock(), &shared).results, (Lines{"1", "2x"}));
}

TEST(UrlMacroVariables, InsertedMacrosAreExpandedBoundedly) {
    TStringList vars;
    vars.Add("d={:longyear}");
    EXPECT_EQ(Single("y{:d}", FixedClock(), &vars), "y2024");

    // A value that names itself stops after the allowed rounds.
    TStringList self;
    self.Add("v=x{:v}");
    Outcome o = Collect("{:v}", FixedClock(), &self);
    // Read only for its default limits, so the expected lengths below follow if those defaults
    // change.
    const UrlMacroSources defaults;
    ASSERT_EQ(o.results.size(), 1u);
    // Each insertion adds one x and names v again. The result has one x more than the number of
    // rounds allowed, and the macro left over is removed.
    EXPECT_EQ(o.results[0],
              std::string(static_cast<std::size_t>(defaults.limits.maxInsertRounds) + 1, 'x'));
    EXPECT_FALSE(o.complete);

    // One that doubles itself ends too.
    TStringList twice;
    twice.Add("v=a{:v}{:v}");
    o = Collect("{:v}", FixedClock(), &twice);
    ASSERT_EQ(o.results.size(), 1u);
    // Every round doubles the number of macros, so the letters add up as 1 + 2 + 4 and so on. With
    // a limit of 2 rounds that would be 7, which is 2 to the power of 3, less 1.
    EXPECT_EQ(o.results[0].size(), (std::size_t{1} << (defaults.limits.maxInsertRounds + 1)) - 1);

    // A "{" in front of the insertion and the inserted text may form a macro together.
    TStringList join;
    join.Add("v=:day}");
    // This works only if the text is scanned again from before the insertion: "{" followed by
    // ":day}" makes {:day}.
    EXPECT_EQ(Single("{{:v}", FixedClock(), &join), "5");

    // Growth past the text limit is refused.
    UrlMacroSources small = FixedClock();
    small.limits.maxTextLength = 100;
    TStringList big;
    big.Add("v=" + std::string(60, 'z'));
    // The first insertion gives 60 characters plus the 4 of the second macro, within the limit of
    // 100. The second would bring it to 120, so it is left out and the result is marked
    // incomplete.
    o = Collect("{:v}{:v}", small, &big);
    EXPECT_EQ(o.results, (Lines{std::string(60, 'z')}));
    EXPECT_FALSE(o.complete);
}

// ---- Files
// ----------------------------------------------------------------------------------------

TEST(UrlMacroFiles, LinesOfANamedFile) {
    twtest::TempDir dir;
    const std::string list = (dir.path() / "list.txt").string();
    // The byte order mark has a string of its own because the "a" after it would otherwise be read
    // as another hex digit of \xBF. The content covers both line endings, an empty line that
    // counts as a value, and a final line break that adds none.
    twtest::WriteFileBytes(list,
                           "\xEF\xBB\xBF"
                           "a\r\nb\n\nc d=e\n");
    UrlMacroSources src = FixedClock();
    // A file macro reads only paths entered here, so each test has to list its file first.
    src.namedFiles = {list};

    EXPECT_EQ(Collect("u/{:file=" + list + "}", src).results,
              (Lines{"u/a", "u/b", "u/", "u/c d=e"}));
    // Spaces and quotes around the path are stripped before it is looked up.
    EXPECT_EQ(Collect("u/{:file= \"" + list + "\" }", src).results.size(), 4u);
    EXPECT_EQ(Collect("{:file=" + list + "#f}={:#f}", src).results,
              (Lines{"a=a", "b=b", "=", "c d=e=c d=e"}));
    // Unlike a number or word series, which inserts nothing in single mode, a file gives its first
    // line.
    EXPECT_EQ(Single("<{:file=" + list + "}>", src), "<a>");
    // Encoded lines only: the "=" of the query in front stays, and so does the rest.
    EXPECT_EQ(Collect("s?q={:fileurlencode=" + list + "}&x=1", src).results,
              (Lines{"s?q=a&x=1", "s?q=b&x=1", "s?q=&x=1", "s?q=c+d%3De&x=1"}));
    EXPECT_EQ(Single("<{:fileurlencode=" + list + "}>", src), "<a>");
}

TEST(UrlMacroFiles, AValueHoldingItsOwnLabelIsReplacedOnce) {
    twtest::TempDir dir;
    const std::string list = (dir.path() / "labels.txt").string();
    twtest::WriteFileBytes(list, "{:#f}\n");
    UrlMacroSources src = FixedClock();
    src.namedFiles = {list};
    // The inserted "{:#f}" is not taken for another back-reference; later it is an unknown
    // variable and disappears.
    Outcome o = Collect("{:file=" + list + "#f}[{:#f}]", src);
    EXPECT_EQ(o.results, (Lines{"[]"}));
    EXPECT_TRUE(o.complete);
}

TEST(UrlMacroFiles, OnlyFilesThatTheProjectNamesAreRead) {
    twtest::TempDir dir;
    const std::string named = (dir.path() / "named.txt").string();
    const std::string secret = (dir.path() / "secret.txt").string();
    twtest::WriteFileBytes(secret, "token\n");
    twtest::WriteFileBytes(named, "{:file=" + secret + "}\n");
    UrlMacroSources src = FixedClock();
    src.namedFiles = {named};

    // A path that is not listed acts like an empty file: no results when collecting, while in
    // single mode only the macro disappears and the x stays.
    EXPECT_EQ(Collect("x{:file=" + secret + "}", src).results, (Lines{}));
    EXPECT_EQ(Single("x{:file=" + secret + "}", src), "x");
    // A file line that names another file reads nothing more.
    EXPECT_EQ(Collect("x{:file=" + named + "}", src).results, (Lines{}));
    EXPECT_EQ(Single("x{:file=" + named + "}", src), "x");
    // A named file that is missing gives nothing.
    src.namedFiles.push_back((dir.path() / "missing.txt").string());
    // A listed path that cannot be opened ends the same way as one not listed, with no results and
    // no exception.
    EXPECT_EQ(Collect("x{:file=" + src.namedFiles.back() + "}", src).results, (Lines{}));
}

// ---- Bounds
// -----------------------------------------------------------------------------------------

TEST(UrlMacroBounds, ResultsNestingAndWorkAreCapped) {
    UrlMacroSources src = FixedClock();
    src.limits.maxResults = 1000;
    // The series is a million times longer than the limit, so its values have to be produced one
    // at a time and stopped at p1000.
    Outcome o = Collect("p{:1..1000000000}", src);
    EXPECT_EQ(o.results.size(), 1000u);
    EXPECT_EQ(o.results.back(), "p1000");
    EXPECT_FALSE(o.complete);
    o = Collect("p{:1..1000}", src);
    EXPECT_EQ(o.results.size(), 1000u);
    // Exactly as many results as allowed still counts as complete; only a value beyond the limit
    // clears the flag.
    EXPECT_TRUE(o.complete);

    std::string deep;
    // {:a,} has the single value a, so each copy adds one level of nesting without multiplying the
    // results. Forty levels exceed the limit and give nothing, not even a partial text; ten fit.
    for (int i = 0; i < 40; ++i) deep += "{:a,}";
    o = Collect(deep);
    EXPECT_TRUE(o.results.empty());
    EXPECT_FALSE(o.complete);
    std::string shallow;
    for (int i = 0; i < 10; ++i) shallow += "{:a,}";
    EXPECT_EQ(Collect(shallow).results, (Lines{"aaaaaaaaaa"}));

    // Values that produce nothing still use up the work allowed.
    src.limits.maxWork = 100000;
    // The ".." of the second macro is inside its label, so it has no values and no result is ever
    // completed. The limit on results can therefore never stop this series; only the limit on work
    // does.
    o = Collect("{:1..1000000000000}{:x#n..}", src);
    EXPECT_TRUE(o.results.empty());
    EXPECT_FALSE(o.complete);
}

// ---- Small routines
// ---------------------------------------------------------------------------------

TEST(UrlMacroRoutines, PaddingAndIntegerText) {
    EXPECT_EQ(tw::ZeroPadLeft("7", 3), "007");
    EXPECT_EQ(tw::ZeroPadLeft("1234", 3), "1234");
    // The width is a minimum: short text is filled up, even from empty, and longer text is never
    // cut.
    EXPECT_EQ(tw::ZeroPadLeft("", 2), "00");
    EXPECT_EQ(tw::ZeroPadLeft("5", 0), "5");
    EXPECT_EQ(tw::ZeroPadLeft("5", 150).size(), 150u);
    EXPECT_TRUE(tw::IsIntegerText("-12"));
    // A lone run of minus signs passes, so a true answer does not promise that the text converts
    // to a number.
    EXPECT_TRUE(tw::IsIntegerText("--"));
    EXPECT_FALSE(tw::IsIntegerText(""));
    EXPECT_FALSE(tw::IsIntegerText("+1"));
    EXPECT_FALSE(tw::IsIntegerText("1a"));
    EXPECT_EQ(tw::StripFirstHostLabel("www.a.com"), "a.com");
    EXPECT_EQ(tw::StripFirstHostLabel("localhost"), "localhost");
}

// Roman numerals written digit by digit from a table.
std::string TableRoman(int v) {
    // The tables cover 0 to 3999. A larger value would index past the end of the thousands, so the
    // caller must stay in that range.
    static const char* th[] = {"", "M", "MM", "MMM"};
    static const char* hu[] = {"", "C", "CC", "CCC", "CD", "D", "DC", "DCC", "DCCC", "CM"};
    static const char* te[] = {"", "X", "XX", "XXX", "XL", "L", "LX", "LXX", "LXXX", "XC"};
    static const char* on[] = {"", "I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX"};
    // Each decimal digit picks its own piece: 1994 gives M, CM, XC and IV, joined to MCMXCIV. The
    // first piece is made a std::string because two plain char pointers cannot be added.
    return std::string(th[v / 1000]) + hu[v / 100 % 10] + te[v / 10 % 10] + on[v % 10];
}

TEST(UrlMacroRoutines, RomanNumeralsBothWaysAgreeWithATable) {
    // Covers every value the numerals can write. ASSERT stops at the first mismatch instead of
    // reporting thousands.
    for (int v = 1; v <= 3999; ++v) {
        const std::string r = TableRoman(v);
        ASSERT_EQ(tw::IntToRoman(v), r) << v;
        ASSERT_EQ(tw::RomanToInt(r), v) << r;
        ASSERT_EQ(tw::RomanToInt(tw::LowerAscii(r)), v) << r;
    }
    EXPECT_EQ(tw::IntToRoman(0), "Invalid");
    EXPECT_EQ(tw::IntToRoman(4000), "Invalid");
    EXPECT_EQ(tw::IntToRoman(-3), "Invalid");
    // Empty text gives 0 and malformed text -1, so a caller can tell the two apart.
    EXPECT_EQ(tw::RomanToInt(""), 0);
    // Only the standard spelling is accepted: no excess repeats (IIII, VV), nothing after a
    // subtractive pair that it already covers (IXI, XCL), no pairs such as IL or IC, and nothing
    // above 3999 (MMMM).
    for (const char* bad :
         {"IIII", "VV",  "LL",  "DD", "IVI", "IXI", "IXIV", "IXV",  "XCX", "XCXL", "XCL",
          "CMD",  "CDC", "IIV", "VX", "IL",  "IC",  "XM",   "MMMM", "ABC", "X1"})
        EXPECT_EQ(tw::RomanToInt(bad), -1) << bad;
}

// ---- Against the system's own clock tools
// ----------------------------------------------------------

TEST(UrlMacroSystem, WeekAgreesWithDate) {
    // %V is the ISO week with two digits, the form {:0week} gives. It is read before and after,
    // because the week may change while the test runs.
    const std::string before = twtest::RunProgram({"date", "+%V"}).out;
    UrlMacroSources src;  // the real clock
    const std::string week = Single("{:0week}", src, nullptr, {}, tw::Now());
    const std::string after = twtest::RunProgram({"date", "+%V"}).out;
    // The output of date ends with a line break, so one is added before comparing.
    EXPECT_TRUE(week + "\n" == before || week + "\n" == after) << week << " / " << before;
}

TEST(UrlMacroSystem, JavascriptTimeAgreesWithDate) {
    // %s%3N joins the seconds since 1970 and three digits of the fraction, which reads as one
    // number of milliseconds.
    const long long before = std::stoll(twtest::RunProgram({"date", "+%s%3N"}).out);
    UrlMacroSources src;
    const long long ms = std::stoll(Single("{:javascripttime}", src, nullptr, {}, tw::Now()));
    const long long after = std::stoll(twtest::RunProgram({"date", "+%s%3N"}).out);
    // One millisecond of slack at each end allows for rounding when the time is converted.
    EXPECT_LE(before - 1, ms);
    EXPECT_LE(ms, after + 1);
}

}  // namespace
