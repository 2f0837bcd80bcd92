// Content search: the filters over a project's URL map, the index's answer, the report (read
// back by html5lib), "/findcontents=" and a comparison with grep over a real documentation
// site.
#include "tools/content_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "foundation/datetime.h"
#include "foundation/file_util.h"
#include "foundation/strsearch.h"
#include "store/folder.h"
#include "store/project.h"
#include "tools/tool_common.h"
#include "tools_fixture.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using twtools::In;

// Puts small pages into a download root, maps them to a project and checks which of them a content
// search returns and how the hits are reported. In the Search fixture, SetUp copies the project
// into Snapshot, and Run passes that with a query to SearchProjectFiles and collects the rows.
// Other tests reach rows through the events of a TFinder, through the text an index answers with,
// or through a command value that names the target, the report file, the phrase and a date. Two
// external tools, grep and html5lib, give independent results to compare with.
std::set<std::string> NamesOf(const std::vector<TFoundFile>& Rows) {
    std::set<std::string> S;
    for (const TFoundFile& R : Rows) S.insert(fs::path(ToSystemPath(R.Path)).filename().string());
    return S;
}

TEST(ContentSearch, SettingsBits) {
    struct Case {
        TContentSearchFlags Flags;
        std::int32_t Bits;
    };
    // The first flag is stored inverted: set gives 0 and clear gives 1. The others add 2, 4 and 8,
    // so all four bits together, 1 + 2 + 4 + 8 = 15, mean the first flag off and the rest on.
    const std::vector<Case> Cases = {
        {{true, false, false, false}, 0},  {{false, false, false, false}, 1},
        {{true, true, false, false}, 2},   {{true, false, true, false}, 4},
        {{true, false, false, true}, 8},   {{false, true, true, true}, 15},
    };
    for (const Case& C : Cases) {
        EXPECT_EQ(CSearchSettingsBits(C.Flags), C.Bits);
        EXPECT_EQ(CSearchFlagsFromBits(C.Bits), C.Flags) << C.Bits;
    }
}

TEST(ContentSearch, FileMask) {
    // An empty mask stands for no filter, and the masks that match everything are reduced to it
    // after trimming.
    EXPECT_EQ(EffectiveFileMask(""), "");
    EXPECT_EQ(EffectiveFileMask("*"), "");
    EXPECT_EQ(EffectiveFileMask(" *.* "), "");
    EXPECT_EQ(EffectiveFileMask(" *.PDF "), "*.pdf");
}

TEST(ContentSearch, KeywordHistory) {
    std::vector<std::string> H;
    // Twelve words go in and the limit is ten, so word0 and word1 fall off the end.
    for (int I = 0; I < 12; ++I) PushHistory(H, "word" + std::to_string(I), kFindHistoryLimit);
    ASSERT_EQ(H.size(), 10u);
    EXPECT_EQ(H.front(), "word11");
    // The same word in another case replaces the old entry: it moves to the front with its new
    // spelling and the size stays at ten.
    PushHistory(H, "WORD5", kFindHistoryLimit);
    EXPECT_EQ(H.front(), "WORD5");
    EXPECT_EQ(std::count_if(H.begin(), H.end(), [](const std::string& S) { return LowerAscii(S) == "word5"; }), 1);
    // An empty word is ignored and leaves the front entry in place.
    PushHistory(H, "", kFindHistoryLimit);
    EXPECT_EQ(H.front(), "WORD5");
    EXPECT_EQ(H.size(), 10u);
}

// Each page differs from the others in one property that a filter looks at: its type, its age, or
// where its words stand. A query that handles a filter wrongly therefore changes the set of names.
class Search : public twtools::ToolsTest {
protected:
    void SetUp() override {
        ToolsTest::SetUp();
        Folder = AddFolder("News");
        Project = AddProject(Folder, "Site", 7101);
        PutFile("h\\a.htm", "<html><body>Hello <b>world</b> and more</body></html>");
        // The word "hidden" occurs only in an attribute, so it is found only when the search looks
        // inside tags.
        PutFile("h\\attr.htm", "<html><body><img alt=\"hidden\"> seen</body></html>");
        PutFile("h\\style.css", "body { color: world }");
        PutFile("h\\data.bin", "world in binary");
        PutFile("h\\notype.txt", "world without a type");
        PutFile("h\\doc.pdf", "not really a pdf, world");
        PutFile("h\\old.htm", "<p>world of old</p>");
        // Three days old, while the last start is set to one day ago below. This is the one file
        // that "recent only" leaves out.
        twtools::SetAge(Root / "h" / "old.htm", -3 * 86400);
        // The two words stand in separate paragraphs, so a search for all keywords must look at
        // the whole file.
        PutFile("h\\both.htm", "<p>hello there</p><p>world</p>");
        // notype.txt is mapped by its path alone, which gives it an empty type. gone.htm is mapped
        // but never written, so it must not produce a row in any search.
        SetMap(Project, {MapLine("h\\a.htm", "text/html"), MapLine("h\\attr.htm", "text/html"),
                         MapLine("h\\style.css", "text/css"),
                         MapLine("h\\data.bin", "application/octet-stream"),
                         In(Root / "h" / "notype.txt"), MapLine("h\\doc.pdf", "application/pdf"),
                         MapLine("h\\old.htm", "text/html"), MapLine("h\\both.htm", "text/html"),
                         MapLine("h\\gone.htm", "text/html")});
        Snapshot = SearchProjectOf(*Project);
        // Set by hand in the copy, since no download has run. Dates count in days, so this is one
        // day back.
        Snapshot.LastStart = Now() - 1;
    }

    // Runs the search to its end and returns the rows in the order they were reported. A Reference
    // of 0 means that no date was given, and then the query's own flags decide about recent files.
    std::vector<TFoundFile> Run(const TContentSearchQuery& Q, TDateTime Reference = 0) {
        std::vector<TFoundFile> Rows;
        std::atomic<bool> Stop{false};
        SearchProjectFiles(Snapshot, Q, Reference, Stop, {},
                           [&](TFoundFile R) { Rows.push_back(std::move(R)); });
        return Rows;
    }

    TDContainer* Folder = nullptr;
    TDClass* Project = nullptr;
    TSearchProject Snapshot;
};

TEST_F(Search, FiltersOfAPlainSearch) {
    struct Case {
        const char* Name;
        TContentSearchQuery Query;
        std::set<std::string> Files;
    };
    const auto Q = [](const char* Words, const char* Mask, TContentSearchFlags F) {
        return TContentSearchQuery{Words, Mask, F};
    };
    // The flags stand in this order: text files only, inside tags, all keywords, recent only. The
    // cases below switch on one of the last three at a time.
    const TContentSearchFlags Text{true, false, false, false};
    const TContentSearchFlags Any{false, false, false, false};
    const std::vector<Case> Cases = {
        {"text files: empty, text/ and pdf types", Q("world", "*.*", Text),
         {"a.htm", "style.css", "notype.txt", "doc.pdf", "old.htm", "both.htm"}},
        {"every type", Q("world", "", Any),
         {"a.htm", "style.css", "data.bin", "notype.txt", "doc.pdf", "old.htm", "both.htm"}},
        {"a mask", Q("world", "*.htm", Text), {"a.htm", "old.htm", "both.htm"}},
        {"no keywords with a pdf mask", Q("", "*.pdf", Any), {"doc.pdf"}},
        {"a word only inside a tag", Q("hidden", "", Text), {}},
        {"inside tags", Q("hidden", "", {true, true, false, false}), {"attr.htm"}},
        {"any keyword", Q("hello world", "", Text),
         {"a.htm", "style.css", "notype.txt", "doc.pdf", "old.htm", "both.htm"}},
        {"all keywords", Q("hello world", "", {true, false, true, false}), {"a.htm", "both.htm"}},
        {"recent only", Q("world", "", {true, false, false, true}),
         {"a.htm", "style.css", "notype.txt", "doc.pdf", "both.htm"}},
    };
    // Sets of names are compared, so the order of the rows and repeated names play no part here.
    for (const Case& C : Cases) EXPECT_EQ(NamesOf(Run(C.Query)), C.Files) << C.Name;
}

TEST_F(Search, RowsCarrySnippetSizeAndProject) {
    PutFile("h\\big.htm", std::string(5000, ' ') + "<p>one two three world four five</p>");
    // The new map takes effect although Snapshot was made earlier, so the map is read when the
    // search runs.
    SetMap(Project, {MapLine("h\\big.htm", "text/html")});
    const auto Rows = Run({"world", "", {}});
    ASSERT_EQ(Rows.size(), 1u);
    // The file has 5000 + 36 = 5036 bytes, and 5036 / 1024 is 4.9, so the size is rounded down.
    EXPECT_EQ(Rows[0].SizeKB, 4);
    EXPECT_EQ(Rows[0].Match, "world");
    EXPECT_NE(Rows[0].Before.find("three"), std::string::npos);
    EXPECT_NE(Rows[0].After.find("four"), std::string::npos);
    EXPECT_EQ(Rows[0].ProjectIID, 7101);
    EXPECT_EQ(Rows[0].ProjectCaption, "Site");
    EXPECT_EQ(Rows[0].Path, In(Root / "h" / "big.htm"));
}

TEST_F(Search, RepeatedPathsAndTheCommandDate) {
    // The same path twice in a row gives one row; apart, two. (A file map keeps one entry per
    // path, so the older text form of the map carries the repeats.)
    const std::string A = In(Root / "h" / "a.htm"), B = In(Root / "h" / "both.htm");
    // The file map is removed first, so that the search falls back to the older text form written
    // below.
    fs::remove(ToSystemPath(Project->UrlMapFileName()));
    std::string Legacy = Project->UrlMapFileName();
    // Replaces the last four characters, the dot and a three-letter extension.
    Legacy.replace(Legacy.size() - 4, 4, ".map");
    // The lines are A, A, B, A. The second repeats its neighbour and is dropped; the last has B in
    // between and is kept, which leaves three rows.
    ASSERT_TRUE(SaveStrToFile(Legacy, A + "\r\n" + A + "\r\n" + B + "\r\n" + A + "\r\n"));
    const auto Rows = Run({"world", "", {}});
    EXPECT_EQ(Rows.size(), 3u);
    // A reference date turns "recent only" on by itself.
    EXPECT_EQ(Run({"world", "", {}}, Now() - 2).size(), 3u);
    // The pages were written just now, so a reference date in the future excludes every one of
    // them.
    EXPECT_EQ(Run({"world", "", {}}, Now() + 1).size(), 0u);
    fs::remove(ToSystemPath(Legacy));
}

TEST_F(Search, TheFinderPostsRowsAndEnds) {
    // Declared before the receiver, whose callback stores into it, so that the list is destroyed
    // after the receiver.
    std::vector<TFinderEvent> Events;
    TToolReceiver<TFinderEvent> Receiver([&](TFinderEvent& E) { Events.push_back(std::move(E)); });
    std::vector<TSearchProject> Projects;
    CollectSearchProjects(Folder, Projects);
    auto* F = new TFinder(Projects, {"world", "*.htm", {}}, 0, Receiver.Handle());
    // The finder deletes itself when it ends, so F must not be used once Start has succeeded.
    F->SetFreeOnTerminate(true);
    ASSERT_TRUE(F->Start());
    // The events arrive only while the message loop is pumped. The test for an empty list has to
    // come first, because back needs an element.
    ASSERT_TRUE(twtest::PumpUntil(
        [&] { return !Events.empty() && Events.back().Signal == TFinderSignal::Finished; }));
    // The project's name is posted ahead of its rows.
    EXPECT_EQ(Events.front().Signal, TFinderSignal::Project);
    EXPECT_EQ(Events.front().Text, "Site");
    std::vector<TFoundFile> Rows;
    for (const TFinderEvent& E : Events)
        if (E.Signal == TFinderSignal::Row) Rows.push_back(E.Row);
    EXPECT_EQ(NamesOf(Rows), (std::set<std::string>{"a.htm", "old.htm", "both.htm"}));
    EXPECT_FALSE(Events.back().Stopped);
}

TEST_F(Search, IndexAnswerRows) {
    PutFile("h\\empty.htm", "");
    // Only the id 9 can be looked up; any other id gives null, and the row then falls back to the
    // selected project.
    const TSearchProject Other{1, 9, "Other", "", 0};
    const auto Lookup = [&](std::int32_t Id) -> const TSearchProject* {
        return Id == 9 ? &Other : nullptr;
    };
    // Each line holds a path, a URL, a title and the project id between commas. The line without a
    // bar, the missing file and the empty file are dropped. An unknown id, 12, or an unreadable
    // one, x, costs only the caption, so three rows remain.
    const std::string Answer = In(Root / "h" / "a.htm") + "|http://h/a.htm|A|,9,\r\n" +
                               "no bar here\r\n" + In(Root / "h" / "gone.htm") + "|u|t|,9,\r\n" +
                               In(Root / "h" / "empty.htm") + "|u|t|,9,\r\n" +
                               In(Root / "h" / "style.css") + "|u|t|,12,\r\n" +
                               In(Root / "h" / "both.htm") + "|u|t|x\r\n";
    auto Rows = RowsFromIndexAnswer(Answer, "", Lookup, &Snapshot);
    ASSERT_EQ(NamesOf(Rows), (std::set<std::string>{"a.htm", "style.css", "both.htm"}));
    // The rows keep the order of the answer, so indexes 0, 1 and 2 are a.htm, style.css and
    // both.htm.
    EXPECT_EQ(Rows[0].ProjectCaption, "Other");
    EXPECT_EQ(Rows[1].ProjectCaption, "Site");  // no project 12: the selected one
    EXPECT_EQ(Rows[2].ProjectCaption, "Site");
    EXPECT_EQ(Rows[0].Match, kSnippetPlaceholder);
    // The mask applies to index rows as well, and the selected project may be null.
    EXPECT_EQ(NamesOf(RowsFromIndexAnswer(Answer, "*.css", Lookup, nullptr)),
              (std::set<std::string>{"style.css"}));
    // Rows from the index carry a placeholder at first. ComputeSnippet fills in the match and
    // clears the pending mark.
    ComputeSnippet(Rows[0], "world");
    EXPECT_EQ(Rows[0].Match, "world");
    EXPECT_FALSE(Rows[0].SnippetPending);

    // Every id is followed by a comma, the last one included, and the quotes of the phrase are
    // passed on unchanged.
    EXPECT_EQ(IndexSearchRequestText("a \"b c\"", {3, 17}), "Phrase=a \"b c\"\r\nProjectIDs=3,17,");
}

TEST(ContentSearchReport, Forms) {
    TFoundFile R;
    R.Path = "c:\\dir\\a.htm";
    const std::vector<TFoundFile> Rows = {R};
    // Returns one fixed address for any path, with an ampersand and angle brackets in it, so that
    // escaping shows in the HTML form and its absence in the text form.
    const auto Url = [](const std::string&) { return std::string("http://h/a?x=1&y=<2>"); };
    const std::string Offline =
        ContentSearchReport(Rows, "w", true, TReportLinks::OfflinePaths, Url);
    // In the link the drive colon becomes a bar and the backslashes become slashes, while the
    // visible text keeps the path as it was.
    EXPECT_NE(Offline.find("<li><a href=\"file:///c|/dir/a.htm\">c:\\dir\\a.htm</a><p>"),
              std::string::npos)
        << Offline;
    // Searching backwards from position 0 can match only at the start, so this checks how the
    // report begins.
    EXPECT_EQ(Offline.rfind("<html><head><title>Found 1 file(s)</title>", 0), 0u);
    const std::string Online = ContentSearchReport(Rows, "w", true, TReportLinks::OnlineUrls, Url);
    EXPECT_NE(Online.find("<a href=\"http://h/a?x=1&amp;y=&lt;2&gt;\">"), std::string::npos)
        << Online;
    EXPECT_EQ(ContentSearchReport(Rows, "w", false, TReportLinks::OfflinePaths, Url),
              "c:\\dir\\a.htm\r\n");
    EXPECT_EQ(ContentSearchReport(Rows, "w", false, TReportLinks::OnlineUrls, Url),
              "http://h/a?x=1&y=<2>\r\n");
    EXPECT_TRUE(IsHtmlReportName("x.HTML"));
    EXPECT_TRUE(IsHtmlReportName("x.htm"));
    EXPECT_FALSE(IsHtmlReportName("x.txt"));
    // A path without a drive brings its own leading slash, so the link has three slashes and not
    // four. The space is left as it is.
    EXPECT_EQ(OfflineFileLink("\\home\\me\\a b.htm"), "file:///home/me/a b.htm");
}

TEST(ContentSearchReport, KeywordsAndPathsStayTextForAnHtmlParser) {
    twtest::TempDir Dir;
    TFoundFile R;
    // No such file is written; the report only prints the path. The name holds a tag that would
    // become an element if it were not escaped.
    R.Path = In(Dir.path() / "<script>alert(1).htm");
    // The folder "out" does not exist yet, so saving has to create it.
    const std::string File = In(Dir.path() / "out" / "report.htm");
    std::string Error;
    ASSERT_TRUE(SaveContentSearchReport(File, {R}, "<script>alert(2)</script> \"x\"",
                                        TReportLinks::OfflinePaths, Error))
        << Error;
    // Prints the number of script elements, then the text of the body as a parser sees it.
    const std::string Script =
        "import html5lib,sys\n"
        "d=html5lib.parse(open(sys.argv[1],'rb').read(),namespaceHTMLElements=False)\n"
        "print(len(d.findall('.//script')))\n"
        "print(''.join(d.find('.//body').itertext()))\n";
    const auto Out = twtest::RunProgram({"/usr/bin/python3", "-c", Script, ToSystemPath(File)});
    ASSERT_EQ(Out.exitCode, 0);
    // A count of 0 shows that neither the path nor the keywords became markup. The two checks
    // after it show that both are still there, letter for letter.
    EXPECT_EQ(Out.out.substr(0, 2), "0\n") << Out.out;
    EXPECT_NE(Out.out.find("Searched keywords: <script>alert(2)</script> \"x\""), std::string::npos)
        << Out.out;
    EXPECT_NE(Out.out.find("<script>alert(1).htm"), std::string::npos) << Out.out;
}

TEST(ContentSearchCommand, Values) {
    struct Case {
        const char* Value;
        bool Parsed;
        const char* Folder;
        const char* Child;
        const char* Report;
        const char* Phrase;
        TDateTime Date;
    };
    // The target is split at its first slash and lower-cased: "A/B/3" gives the folder "a" and the
    // child "b/3". A value without a comma fails, whereas an empty report name or a missing phrase
    // is accepted. A date that does not exist, such as 13/45/2023, becomes 0 and does not fail the
    // value. A two-digit year 24 is read as 2024.
    const std::vector<Case> Cases = {
        {"2,c:\\r.htm,word", true, "", "2", "c:\\r.htm", "word", 0},
        {"News/all,c:\\r.htm,word,12/31/2023", true, "news", "all", "c:\\r.htm", "word",
         EncodeDate(2023, 12, 31)},
        {"5", false, "", "", "", "", 0},
        {"1,,word", true, "", "1", "", "", 0},
        {"1,/tmp/r.txt", true, "", "1", "/tmp/r.txt", "", 0},
        {"A/B/3,r.htm,two words,1/2/24 10:30", true, "a", "b/3", "r.htm", "two words",
         EncodeDateTime(2024, 1, 2, 10, 30, 0)},
        {"0,r.htm,w,13/45/2023", true, "", "0", "r.htm", "w", 0},
    };
    for (const Case& C : Cases) {
        const auto P = ParseFindContents(C.Value);
        ASSERT_EQ(P.has_value(), C.Parsed) << C.Value;
        // A value that failed has no fields to compare, and P must not be dereferenced.
        if (!P) continue;
        EXPECT_EQ(P->Folder, C.Folder) << C.Value;
        EXPECT_EQ(P->Child, C.Child) << C.Value;
        EXPECT_EQ(P->ReportFile, C.Report) << C.Value;
        EXPECT_EQ(P->Phrase, C.Phrase) << C.Value;
        EXPECT_DOUBLE_EQ(P->Date, C.Date) << C.Value;
    }
    // A date is taken whole or not at all: an hour without minutes spoils the correct date before
    // it, and a fourth or an empty part is refused.
    for (const char* Bad : {"", "12", "12/31", "x/1/2020", "12/31/2023 10", "1/2/3/4", "1//2"})
        EXPECT_EQ(ReadCommandDate(Bad), 0) << Bad;
    // Colons are accepted between the parts as well as slashes.
    EXPECT_DOUBLE_EQ(ReadCommandDate("12:31:2023"), EncodeDate(2023, 12, 31));
}

// Starts from the common fixture without the pages and the map of Search, so each test builds its
// own tree.
class SearchCommand : public twtools::ToolsTest {};

TEST_F(SearchCommand, TargetsInTheTree) {
    TDContainer* First = AddFolder("First");
    TDClass* P0 = AddProject(First, "p0", 7201);
    auto Sub = std::make_unique<TDContainer>();
    Sub->Caption = "Sub";
    // The subfolder is added between the two projects and takes up the position 1.
    TDContainer* SubRaw = static_cast<TDContainer*>(First->AddChild(std::move(Sub)));
    TDClass* P2 = AddProject(First, "p2", 7202);
    TDContainer* News = AddFolder("News");
    TDClass* N0 = AddProject(News, "n0", 7203);
    (void)SubRaw;
    struct Case {
        const char* Value;
        TQBClass* Target;
    };
    // Positions count from 0 and include folders: in "First", 0 is p0, 1 is the subfolder and
    // gives null, 2 is p2, and 3 is past the end. Without a folder name the first folder is meant,
    // and "all" gives the folder itself. Folder names match in any case.
    const std::vector<Case> Cases = {
        {"0,r.htm,w", P0},        {"2,r.htm,w", P2},       {"1,r.htm,w", nullptr},
        {"3,r.htm,w", nullptr},   {"all,r.htm,w", First},  {"news/all,r.htm,w", News},
        {"NEWS/0,r.htm,w", N0},   {"none/0,r.htm,w", nullptr}, {"-1,r.htm,w", nullptr},
        {"x,r.htm,w", nullptr},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(FindContentsTarget(*ParseFindContents(C.Value)), C.Target) << C.Value;
}

TEST_F(SearchCommand, SearchesSavesTheReportAndEnds) {
    TDContainer* News = AddFolder("News");
    TDClass* A = AddProject(News, "A", 7301);
    TDClass* B = AddProject(News, "B", 7302);
    PutFile("a\\new.htm", "<p>the word</p>");
    PutFile("a\\old.htm", "<p>the word</p>");
    // 400 days old, against a limit of 365 days in the command, so this page must be missing from
    // the report although it holds the word.
    twtools::SetAge(Root / "a" / "old.htm", -400 * 86400);
    PutFile("b\\new.htm", "<p>word</p>");
    PutFile("b\\other.htm", "<p>nothing</p>");
    SetMap(A, {MapLine("a\\new.htm", "text/html"), MapLine("a\\old.htm", "text/html")});
    SetMap(B, {MapLine("b\\new.htm", "text/html"), MapLine("b\\other.htm", "text/html")});
    const fs::path Report = Temp.path() / "r.htm";
    // The date: a year back, as month/day/year.
    int Y = 0, M = 0, D = 0;
    DecodeDate(Now() - 365, Y, M, D);
    const std::string Value = "news/all," + In(Report) + ",word," + std::to_string(M) + "/" +
                              std::to_string(D) + "/" + std::to_string(Y);
    bool Finished = false, Saved = false;
    std::vector<TFoundFile> Rows;
    // The callback writes to locals, so the test has to wait for Finished before it may return.
    // Finished is set last, after the rows and the result are stored.
    ASSERT_TRUE(StartContentSearchFromCommand(
        Value, [&](const std::vector<TFoundFile>& R, bool S, const std::string&) {
            Rows = R;
            Saved = S;
            Finished = true;
        }));
    ASSERT_TRUE(twtest::PumpUntil([&] { return Finished; }));
    EXPECT_TRUE(Saved);
    // One new.htm from each project; other.htm lacks the word.
    ASSERT_EQ(Rows.size(), 2u);
    const std::string Text = twtest::ReadFileBytes(Report);
    EXPECT_NE(Text.find("Found 2 file(s)"), std::string::npos);
    EXPECT_NE(Text.find("new.htm"), std::string::npos);
    EXPECT_EQ(Text.find("old.htm"), std::string::npos);

    EXPECT_FALSE(StartContentSearchFromCommand("5", {}));
    // The folder has two children, so position 7 finds no target and the command is refused, just
    // as the value without commas is.
    EXPECT_FALSE(StartContentSearchFromCommand("news/7," + In(Report) + ",w", {}));
}

// The rows of a search inside tags are the files grep finds in the raw pages, and those of a
// text search the files whose text (as an HTML parser reads it) holds the word, over a part of
// a real documentation site.
TEST_F(Search, RowsMatchGrepOverADocumentationSite) {
    const fs::path Docs = "/usr/share/doc/cmake-data/html/command";
    ASSERT_TRUE(fs::exists(Docs)) << "Debian package cmake-doc";
    const fs::path Site = Root / "cmake.org" / "command";
    fs::create_directories(Site);
    std::vector<std::string> Lines;
    std::vector<fs::path> Pages;
    std::vector<fs::path> Sources;
    for (const auto& E : fs::directory_iterator(Docs))
        if (E.is_regular_file() && E.path().extension() == ".html") Sources.push_back(E.path());
    // Every third page: enough words to compare, little time under the sanitizers.
    std::sort(Sources.begin(), Sources.end());
    // The sort above matters here: a directory is listed in no fixed order, and without sorting
    // every run could pick other pages.
    for (std::size_t I = 0; I < Sources.size(); I += 3) {
        fs::copy_file(Sources[I], Site / Sources[I].filename());
        Pages.push_back(Site / Sources[I].filename());
    }
    for (const fs::path& P : Pages) Lines.push_back(In(P) + "\ttext/html\tA=1");
    SetMap(Project, Lines);
    Snapshot = SearchProjectOf(*Project);

    const std::vector<std::string> Words = {"PARENT_SCOPE", "deprecated", "Xyzzy"};
    for (const std::string& W : Words) {
        // The search ignores case, takes the word literally and prints only file names. The exit
        // code is not checked, because grep also reports "nothing found" through it.
        auto Grep = twtest::RunProgram({"grep", "-rliF", "--include=*.html", W, Site.string()});
        std::set<std::string> Expected;
        // Cuts the output into lines. It relies on each line ending in a newline, the last one
        // too, as grep prints them.
        for (std::size_t From = 0; From < Grep.out.size();) {
            const std::size_t End = Grep.out.find('\n', From);
            Expected.insert(fs::path(Grep.out.substr(From, End - From)).filename().string());
            From = End + 1;
        }
        // Looking inside tags is on, so the search sees the same raw text as grep.
        EXPECT_EQ(NamesOf(Run({W, "", {true, true, false, false}})), Expected) << W;
    }

    // Text search against the text html5lib finds in the first 25 pages (the title and the
    // body, without scripts and style sheets), read by one Python process.
    Pages.resize(std::min<std::size_t>(Pages.size(), 25));
    Lines.clear();
    std::vector<std::string> Args = {"/usr/bin/python3", "-c",
        "import html5lib,sys\n"
        "for f in sys.argv[1:]:\n"
        "  d=html5lib.parse(open(f,'rb').read(),namespaceHTMLElements=False)\n"
        "  for e in d.iter():\n"
        "    if e.tag in ('script','style'): e.clear()\n"
        "  t=' '.join(d.itertext()).lower().replace('\\n',' ')\n"
        "  print(t)\n"};
    // Both lists are filled in one pass, so the map and the arguments name the same pages in the
    // same order.
    for (const fs::path& P : Pages) {
        Lines.push_back(In(P) + "\ttext/html\tA=1");
        Args.push_back(P.string());
    }
    const auto Rendered = twtest::RunProgram(Args);
    ASSERT_EQ(Rendered.exitCode, 0) << "python3-html5lib";
    std::vector<std::string> Texts;
    for (std::size_t From = 0; From < Rendered.out.size();) {
        const std::size_t End = Rendered.out.find('\n', From);
        Texts.push_back(Rendered.out.substr(From, End - From));
        From = End + 1;
    }
    // Must hold before the loop below, which uses one index for both lists.
    ASSERT_EQ(Texts.size(), Pages.size());
    // The other pages are still on disk but no longer in the map. The search goes by the map, so
    // they cannot add rows.
    SetMap(Project, Lines);
    // The words are in lower case because the text printed above is.
    for (const std::string& W : {"variable", "signature", "quoted"}) {
        std::set<std::string> Expected;
        for (std::size_t I = 0; I < Pages.size(); ++I)
            if (Texts[I].find(W) != std::string::npos) Expected.insert(Pages[I].filename().string());
        EXPECT_EQ(NamesOf(Run({W, "", {}})), Expected) << W;
    }
}

}  // namespace
}  // namespace tw
