// The server's own pages: the start page's tips and switch, the project list, status pictures,
// the report, the tutorials.
#include <gtest/gtest.h>

#include "server/web_pages.h"
#include "server/web_response.h"
#include "server/web_server.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"

namespace tw::web {
namespace {

// Each page is built as a string and searched for fragments that must or must not be there, so no
// socket is opened. Text helpers come first, then the start page, then a small folder tree, and at
// last the tutorials. The tree tests depend on the global RootFolders, which the fixture fills
// before each test and empties after it, because the page builders take no tree as an argument.
// Between cuts out the text between two marks: empty when the first is absent, the rest of the
// string when only the second is.
std::string Between(const std::string& S, const std::string& A, const std::string& B) {
    const std::size_t I = S.find(A);
    if (I == std::string::npos) return {};
    const std::size_t J = S.find(B, I + A.size());
    return S.substr(I + A.size(), J == std::string::npos ? std::string::npos : J - I - A.size());
}

TEST(WebPageText, GroupDigitsAndShortNames) {
    EXPECT_EQ(GroupDigits("1234567"), "1,234,567");
    EXPECT_EQ(GroupDigits("123"), "123");
    EXPECT_EQ(GroupDigits("1000"), "1,000");
    // The limit counts the letters kept, not the dots: 81 letters give 80 plus three dots, while
    // exactly 80 stay untouched.
    EXPECT_EQ(ShortName(std::string(81, 'a'), 80), std::string(80, 'a') + "...");
    EXPECT_EQ(ShortName(std::string(80, 'a'), 80), std::string(80, 'a'));
    EXPECT_EQ(CsvField("a,b"), "\"a,b\"");
    EXPECT_EQ(CsvField("say \"x\""), "\"say \"\"x\"\"\"");
    EXPECT_EQ(HtmlEncode("<a href=\"x\">&'"), "&lt;a href=&quot;x&quot;&gt;&amp;&#39;");
}

TEST(WebStartPage, TipNumbersAndTheStartSwitch) {
    const std::string First = BuildStartPage("/?tip=0");
    EXPECT_NE(First.find("?tip=32\""), std::string::npos);  // the one before the first: the last
    // The closing quote is part of the searched text, as ?tip=1 alone would also be found in
    // ?tip=10.
    EXPECT_NE(First.find("?tip=1\""), std::string::npos);
    const std::string Last = BuildStartPage("/?tip=32");
    EXPECT_NE(Last.find("?tip=0\""), std::string::npos);
    // 33 is no tip: a random one, whose neighbours are still tips.
    const std::string Random = BuildStartPage("/?tip=33");
    EXPECT_EQ(Random.find("%TIP%"), std::string::npos);
    EXPECT_EQ(Random.find("?tip=33\""), std::string::npos);
    // The switch is a global that outlives this test, so it is set before each build that depends
    // on it and left on at the end.
    SetShowWelcomePage(true);
    const std::string On = BuildStartPage("/");
    EXPECT_NE(On.find("<!--<form method=\"post\" action=\"/startpage\""), std::string::npos);
    EXPECT_NE(On.find("<form method=\"post\" action=\"/nostartpage\""), std::string::npos);
    // The search above also matches a form inside an HTML comment. Only this line shows that the
    // form is live.
    EXPECT_EQ(On.find("<!--<form method=\"post\" action=\"/nostartpage\""), std::string::npos);
    SetShowWelcomePage(false);
    const std::string Off = BuildStartPage("/");
    EXPECT_NE(Off.find("<!--<form method=\"post\" action=\"/nostartpage\""), std::string::npos);
    SetShowWelcomePage(true);
}

class WebTreePages : public ::testing::Test {
protected:
    // In tree order First is 0, its inner folder 1, the project in that folder 2 and Second 3. The
    // list's links carry these numbers.
    void SetUp() override {
        RootFolders().clear();
        for (const char* Name : {"First", "Second"}) {
            auto F = std::make_unique<TDContainer>();
            F->Caption = Name;
            RootFolders().push_back(std::move(F));
        }
        auto Sub = std::make_unique<TDContainer>();
        Sub->Caption = "Inner, folder";
        auto P = std::make_unique<TDClass>();
        // One letter over the list's limit of 80 and well over the report's 50, so both have to
        // cut it.
        P->Caption = std::string(81, 'c');
        P->IID = 11;
        P->URL = "http://example.com/a,b";
        // The times count in days: from 45000.0 to 45001.5 is a day and a half, which the report
        // writes as "1 days 12:00:00".
        P->LastStart = 45000.0;
        P->LastEnd = 45001.5;
        P->SSiz = 1234567;
        P->SSav = 1500;
        P->S400 = 1;  // its only request failed
        P->When = 2;
        P->Weekday = 0x100 | 0x08;  // a set of days: Wednesday is the lowest
        P->Hour = 9;
        P->Minute = 5;
        // Each parent takes over its child, so P and Sub are empty pointers after their moves and
        // must be filled before them.
        Sub->AddChild(std::move(P));
        RootFolders()[0]->AddChild(std::move(Sub));
    }
    void TearDown() override { RootFolders().clear(); }
};

TEST_F(WebTreePages, ProjectListOpensTheAskedFolder) {
    const std::string Top = BuildProjectsPage(-1);
    EXPECT_NE(Top.find("projects.htm?0#current\" class=pu>First"), std::string::npos);
    // Second is 3 although the two entries before it are not shown: closed folders still count.
    EXPECT_NE(Top.find("projects.htm?3#current\" class=pu>Second"), std::string::npos);
    EXPECT_EQ(Top.find("Inner"), std::string::npos);  // closed folders hide their children
    // Opening 0 shows one level only, so the project inside the inner folder stays hidden.
    const std::string Open = BuildProjectsPage(0);
    EXPECT_NE(Open.find("Inner, folder"), std::string::npos);
    EXPECT_EQ(Open.find("project.htm?11"), std::string::npos);
    // 2 is the project itself; both folders above it must open for its link to appear.
    const std::string Deeper = BuildProjectsPage(2);
    EXPECT_NE(Deeper.find("project.htm?11\" class=pu>" + std::string(80, 'c') + "...</a>"), std::string::npos);
}

TEST_F(WebTreePages, StatusPictures) {
    // A reference into the tree, so each step below builds on the changes before it. The schedule
    // wins over the failed request; without it the failure shows, until one good answer outweighs
    // it. Stopped wins over that, and a project that was never started has its own picture.
    TDClass& P = *FindProjectById(11);
    EXPECT_EQ(ProjectStatusIcon(P), "/scheduled.gif");
    P.When = 0;
    EXPECT_EQ(ProjectStatusIcon(P), "/warning.gif");
    P.S200 = 1;
    EXPECT_EQ(ProjectStatusIcon(P), "/browse.gif");
    P.Stopped = true;
    EXPECT_EQ(ProjectStatusIcon(P), "/stopped.gif");
    P.LastStart = 0;
    P.Stopped = false;
    EXPECT_EQ(ProjectStatusIcon(P), "/notloaded.gif");
}

TEST_F(WebTreePages, ReportInBothForms) {
    const std::string Csv = BuildReport(true);
    // Skips the heading row, so Row begins with the project.
    const std::string Row = Csv.substr(Csv.find("\r\n") + 2);
    // Searching backwards from position 0 can match only at the very start. The folder is quoted
    // for its comma, while the cut name has none and stays bare.
    EXPECT_EQ(Row.rfind("\"Inner, folder\"," + std::string(50, 'c') + "...,", 0), 0u) << Row;
    EXPECT_NE(Row.find("\"http://example.com/a,b\""), std::string::npos);
    // Grouping the digits brings commas into the numbers, so they need quotes as well.
    EXPECT_NE(Row.find(",\"1,234,567\",\"1,500\","), std::string::npos);
    EXPECT_NE(Row.find("1 days 12:00:00"), std::string::npos);
    EXPECT_NE(Row.find("\"Wed, 9:05\"\r\n"), std::string::npos);
    const std::string Html = BuildReport(false);
    EXPECT_NE(Html.find("<td>Wed, 9:05</td></tr>"), std::string::npos);
    EXPECT_NE(Html.find("<td align=right>1,234,567</td>"), std::string::npos);
}

TEST(WebTutorials, ParseAndPages) {
    // The text mixes quote styles, bare values and an upper-case tag. The last tutorial has no end
    // tag of its own and must stop at the end of its section.
    const TTutorials T = ParseTutorials(
        "<tutorials><section title='One' type=0><tutorial title=\"A %ZqNAME%\" description=d1>line 1\nline "
        "2</tutorial><TUTORIAL title=B description=d2>b</tutorial></section><section title=\"Two\" "
        "type=\"1\"><tutorial xtitle=no title=C description=d3>c</section></tutorials>");
    // ASSERT ends the test here, since the indexing below would run past the vector if the count
    // were wrong.
    ASSERT_EQ(T.Sections.size(), 2u);
    EXPECT_EQ(T.Sections[0].Title, "One");
    ASSERT_EQ(T.Sections[0].Items.size(), 2u);
    EXPECT_EQ(T.Sections[0].Items[0].Title, "A " + std::string(kProductName));
    EXPECT_EQ(T.Sections[0].Items[0].Lines, (std::vector<std::string>{"line 1", "line 2"}));
    EXPECT_EQ(T.Sections[1].Type, 1);
    EXPECT_EQ(T.Sections[1].Items[0].Title, "C");
    EXPECT_EQ(T.Sections[1].Items[0].Lines, std::vector<std::string>{"c"});
    // An attribute name counts only as a whole: data-title ends in title but must not answer for
    // it.
    EXPECT_EQ(TagAttributeValue("<x data-title=no title=yes>", 0, "title"), "yes");
    EXPECT_EQ(TagAttributeValue("<x title='a b'>", 0, "TITLE"), "a b");
    // The shipped tutorials: item 1 of section 0, and an item that does not exist.
    EXPECT_NE(Between(BuildTutorialsPage(1), "<tr><td class=project>", "</td></tr>").find("Browse"), std::string::npos);
    EXPECT_EQ(BuildTutorialsPage(305).find("<tr><td class=project>"), std::string::npos);
    EXPECT_NE(BuildTroubleshootingPage(-1).find("tutorials.htm?200"), std::string::npos);
}

}  // namespace
}  // namespace tw::web
