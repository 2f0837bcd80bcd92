// Map file selection, data-mining file lists and tool command lines, and the pages a print run
// takes.
#include "tools/map_select.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/strsearch.h"
#include "store/folder.h"
#include "store/project.h"
#include "tools/data_mine.h"
#include "tools/print_pages.h"
#include "tools/tool_common.h"
#include "tools_fixture.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using twtools::In;

class MapSelect : public twtools::ToolsTest {
protected:
    void SetUp() override {
        ToolsTest::SetUp();
        Folder = AddFolder("Sites");
        Project = AddProject(Folder, "Site", 9301);
        // The sizes differ so that sums and sorting can be told apart: 123 + 5 + 7 = 135 for the
        // three pictures under h.
        PutFile("h\\a.jpg", std::string(123, 'j'));
        PutFile("h\\b.JPG", std::string(5, 'j'));
        PutFile("h\\%&ovr0\\c.jpg", std::string(7, 'j'));
        PutFile("h\\page.htm", "<p>page</p>");
        PutFile("other\\d.jpg", "outside the site-map folder");
        SetMap(Project, {MapLine("h\\a.jpg", "image/jpeg"), MapLine("h\\b.JPG", "image/jpeg"),
                         MapLine("h\\%&ovr0\\c.jpg", "image/jpeg"),
                         MapLine("h\\page.htm", "text/html"),
                         MapLine("h\\gone.jpg", "image/jpeg"),
                         MapLine("other\\d.jpg", "image/jpeg")});
    }

    // Runs one search over the project's map with h as the site-map folder, which is why
    // other\d.jpg is not among the rows even though it exists and fits the mask. The callback
    // turns a path relative to h into the URL shown in a row. Stop stays false, so the search runs
    // to its end.
    TMapSelectResult Search(const std::string& Mask) {
        std::atomic<bool> Stop{false};
        return SearchMapFiles(Project->UrlMapFileName(), In(Root / "h"), Mask,
                              [](const std::string& Rel) {
                                  std::string U = "http://h/" + Rel;
                                  std::replace(U.begin(), U.end(), '\\', '/');
                                  return U;
                              },
                              Stop);
    }

    TDContainer* Folder = nullptr;
    TDClass* Project = nullptr;
};

TEST_F(MapSelect, RowsOfAMask) {
    // An empty mask selects nothing; it does not stand for every file.
    EXPECT_TRUE(Search("").Rows.empty());
    // The mask ignores case: "*.JPG" finds a.jpg, c.jpg and gone.jpg as well as b.JPG, and leaves
    // out page.htm.
    const TMapSelectResult R = Search("*.JPG");
    ASSERT_EQ(R.Rows.size(), 4u);
    EXPECT_EQ(R.Rows[0].Url, "http://h/a.jpg");
    EXPECT_EQ(R.Rows[1].Url, "http://h/b.JPG");
    // Shown without its overflow folder.
    EXPECT_EQ(R.Rows[2].Url, "http://h/c.jpg");
    // A file gone since the download comes last, without a size.
    EXPECT_TRUE(R.Rows[3].Missing());
    EXPECT_EQ(R.Rows[3].Url, "http://h/gone.jpg");
    // The missing file adds nothing to the total.
    EXPECT_EQ(R.Total, 135);
    // Sizes are right-aligned in ten characters, here seven blanks and three digits. The size -1
    // gives an empty text instead of a number.
    EXPECT_EQ(MapSelectSizeText(123), "       123");
    EXPECT_EQ(MapSelectSizeText(-1), "");
    EXPECT_EQ(MapSelectStatus(4, 135, 0, 0, false), "4 file(s), 135 bytes");
    EXPECT_EQ(MapSelectStatus(4, 135, 1, 5, true), "4 file(s), 135 bytes, Selected: 1 file(s), 5 bytes");

    // Sorting works on a copy, because R.Rows has to keep its search order for the last check of
    // this test.
    auto Rows = R.Rows;
    // The last argument asks for descending order. Ascending by size puts the missing file before
    // the 5-byte one and the 123-byte one at the end; descending by URL puts gone.jpg first.
    SortMapSelectRows(Rows, TMapSelectColumn::Size, false);
    EXPECT_TRUE(Rows[0].Missing());
    EXPECT_EQ(Rows.back().Size, 123);
    SortMapSelectRows(Rows, TMapSelectColumn::Url, true);
    EXPECT_EQ(Rows.front().Url, "http://h/gone.jpg");
    // Each URL is closed by a line break, even when there is just one.
    EXPECT_EQ(MapSelectUrlText({R.Rows[0]}), "http://h/a.jpg\r\n");
}

TEST_F(MapSelect, OverflowSegments) {
    struct Case {
        const char* Url;
        const char* Shown;
    };
    for (const Case& C : std::vector<Case>{{"http://h/%&ovr12/a.jpg", "http://h/a.jpg"},
                                           {"http://h/%&OVR3/x/a.jpg", "http://h/x/a.jpg"},
                                           {"http://h/%&ovrx/a.jpg", "http://h/%&ovrx/a.jpg"},
                                           {"http://h/%&ovr5", "http://h"},
                                           {"http://h/a.jpg", "http://h/a.jpg"}})
        EXPECT_EQ(WithoutOverflowSegment(C.Url), C.Shown) << C.Url;
}

TEST_F(MapSelect, DeletingRowsKeepsTheMapAndTheSiteMapFolder) {
    PutFile("h\\a.jpg.primary", "companion");
    // Taken before the deletions, to compare with the map after them.
    const auto Map = twtools::ReadMapFile(Project->UrlMapFileName());
    const TMapSelectResult R = Search("*c.jpg");
    ASSERT_EQ(R.Rows.size(), 1u);
    // Deleting c.jpg empties its overflow folder, and that folder goes too.
    EXPECT_EQ(DeleteMapSelectFiles(R.Rows, In(Root / "h")), 1);
    EXPECT_FALSE(fs::exists(Root / "h" / "%&ovr0"));
    // The result counts rows, not files: a.jpg and its ".primary" companion both disappear, yet
    // the count is 1.
    EXPECT_EQ(DeleteMapSelectFiles(Search("*a.jpg").Rows, In(Root / "h")), 1);
    EXPECT_FALSE(fs::exists(Root / "h" / "a.jpg.primary"));
    EXPECT_TRUE(fs::exists(Root / "h"));
    EXPECT_EQ(twtools::ReadMapFile(Project->UrlMapFileName()), Map);
}

TEST_F(MapSelect, DataMiningFileLists) {
    PutFile("h\\style.css", "body{}");
    PutFile("h\\notype.htm", "x");
    // The last two lines are bare paths without a content type, and notype-gone.htm has no file.
    SetMap(Project, {MapLine("h\\page.htm", "text/html"), MapLine("h\\style.css", "text/css"),
                     MapLine("h\\a.jpg", "image/jpeg"), In(Root / "h" / "notype.htm"),
                     In(Root / "h" / "notype-gone.htm")});
    // Of the five lines, the one without a file drops out, which leaves four.
    const auto All = MapFileList(Project->UrlMapFileName(), false);
    EXPECT_EQ(All.size(), 4u);
    // With true the list is narrowed to pages: text/html stays and so does the line without a
    // type, while text/css and image/jpeg go.
    const auto Text = MapFileList(Project->UrlMapFileName(), true);
    ASSERT_EQ(Text.size(), 2u);
    EXPECT_TRUE(EndsWith(Text[0], "page.htm"));
    EXPECT_TRUE(EndsWith(Text[1], "notype.htm"));
    // Selecting a folder gives the files of the project inside it.
    EXPECT_EQ(SelectionFileList({Folder}, true), Text);

    const std::string List = WriteListFile(In(Temp.path()), Text);
    ASSERT_FALSE(List.empty());
    EXPECT_EQ(fs::path(ToSystemPath(List)).filename().string().substr(0, 3), "htt");
    EXPECT_EQ(twtest::ReadFileBytes(ToSystemPath(List)), FileListText(Text));
}

TEST(DataMine, ToolCommandLines) {
    struct Case {
        const char* Command;
        const char* Program;
        std::vector<std::string> Args;
    };
    // The first %1 is replaced by the list path, also inside an argument as in "--list=%1"; a
    // second %1 stays as it is. Without any %1 the path is added as the last argument. Quotes keep
    // blanks within the program or an argument, and an unclosed quote makes the whole rest the
    // program name.
    const std::vector<Case> Cases = {
        {"\"/opt/my tools/run\" -in %1 -v", "/opt/my tools/run", {"-in", "/l", "-v"}},
        {"notepad", "notepad", {"/l"}},
        {"tool -a -b", "tool", {"-a", "-b", "/l"}},
        {"tool --list=%1 %1", "tool", {"--list=/l", "%1"}},
        {"tool -x \"a b\"", "tool", {"-x", "a b", "/l"}},
        {"\"/unclosed tool -x", "/unclosed tool -x", {"/l"}},
        {"  tool  ", "tool", {"/l"}},
    };
    for (const Case& C : Cases) {
        const TToolCommand T = SplitToolCommand(C.Command);
        EXPECT_EQ(T.Program, C.Program) << C.Command;
        EXPECT_EQ(ToolArguments(T.Parameters, "/l"), C.Args) << C.Command;
    }
    // Converting bits to flags and back must lose nothing: no bit, each of the eight bits alone,
    // all of them (255), and the mixture 165 = 128 + 32 + 4 + 1.
    for (std::int32_t B : {0, 1, 2, 4, 8, 16, 32, 64, 128, 255, 165})
        EXPECT_EQ(DataMineBits(DataMineFlagsFromBits(B)), B);
}

// A program in a folder with a blank, recording the arguments it gets: the list path arrives as
// one argument and the list holds the selection's files.
TEST_F(MapSelect, AnExternalToolGetsTheListAsOneArgument) {
    const fs::path ToolDir = Temp.path() / "my tools";
    fs::create_directories(ToolDir);
    const fs::path Tool = ToolDir / "record";
    const fs::path Out = Temp.path() / "args.txt";
    // The script writes to a ".tmp" file and renames it at the end. The test waits for args.txt to
    // exist, so without the rename it could read a half-written file.
    twtest::WriteFileBytes(Tool, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                     Out.string() + ".tmp'\nmv '" + Out.string() + ".tmp' '" +
                                     Out.string() + "'\n");
    // The script needs the execute permission to be started as a program.
    fs::permissions(Tool, fs::perms::owner_all);
    const std::vector<std::string> Files = SelectionFileList({Project}, false);
    // This first attempt comes before the folder is created and must fail with an empty path; the
    // check is at the end of the test.
    const std::string List = WriteListFile(In(Temp.path() / "list dir"), Files);
    fs::create_directories(Temp.path() / "list dir");
    const std::string Written = WriteListFile(In(Temp.path() / "list dir"), Files);
    ASSERT_FALSE(Written.empty());
    // The program path contains a blank, so it has to be quoted or it would be split at "my".
    const TToolCommand C = SplitToolCommand("\"" + Tool.string() + "\" --in %1 -v");
    ASSERT_TRUE(StartTool(C.Program, ToolArguments(C.Parameters, ToSystemPath(Written))));
    // The tool runs as a separate process, so its output has to be waited for.
    ASSERT_TRUE(twtest::PumpUntil([&] { return fs::exists(Out); }));
    // The blank in "list dir" must not split the path: three arguments give three lines.
    EXPECT_EQ(twtest::ReadFileBytes(Out), "--in\n" + ToSystemPath(Written) + "\n-v\n");
    EXPECT_EQ(twtest::ReadFileBytes(ToSystemPath(Written)), FileListText(Files));
    EXPECT_TRUE(List.empty());  // the folder did not exist yet
    EXPECT_FALSE(StartTool(In(Temp.path() / "no such tool"), {}));
}

TEST_F(MapSelect, PagesOfAPrintRun) {
    PutFile("h\\old.htm", "<p>old</p>");
    // A day old, so older than the start time of one hour ago set further down.
    twtools::SetAge(Root / "h" / "old.htm", -86400);
    PutFile("h\\bare.htm", "<p>bare</p>");
    // Only page.htm and old.htm qualify. The others fail for one reason each: a picture type, a
    // place outside the project's folder, no file on disk, and no content type. A type with a
    // charset parameter still counts as HTML.
    SetMap(Project, {MapLine("h\\page.htm", "text/html"), MapLine("h\\a.jpg", "image/jpeg"),
                     MapLine("h\\old.htm", "text/html; charset=utf-8"),
                     MapLine("other\\d.jpg", "text/html"), MapLine("h\\gone.htm", "text/html"),
                     In(Root / "h" / "bare.htm")});
    Project->Dir = In(Root / "h") + "\\";
    // Runs a print job to its end and collects the page names, which are relative to the project's
    // folder. Once Next returns false, the run must report itself finished and at 100 percent.
    const auto Pages = [&](bool Recent) {
        TPrintPages P(PrintJobOf(*Project, Recent));
        std::vector<std::string> Out;
        std::string Full, Page;
        while (P.Next(Full, Page)) Out.push_back(Page);
        EXPECT_TRUE(P.Finished());
        EXPECT_EQ(P.Percent(), 100);
        return Out;
    };
    EXPECT_EQ(Pages(false), (std::vector<std::string>{"page.htm", "old.htm"}));
    // Times are counted in days, so 1.0 / 24 is one hour.
    Project->LastStart = Now() - 1.0 / 24;
    EXPECT_EQ(Pages(true), (std::vector<std::string>{"page.htm"}));

    struct Case {
        const char* Options;
        std::int32_t Saved;
        bool Print, Recent;
    };
    // "print" needs no saved files, while the two "updated" options print only when something was
    // saved. Just PrintUpdatedOnly limits the run to recent pages. Option names ignore case.
    for (const Case& C : std::vector<Case>{{"print", 0, true, false},
                                           {"printwhenupdated", 0, false, false},
                                           {"printwhenupdated", 3, true, false},
                                           {"PrintUpdatedOnly", 3, true, true},
                                           {"printupdatedonly", 0, false, true},
                                           {"deleteoldfiles", 3, false, false}}) {
        const TPrintAction A = PrintActionOf(C.Options, C.Saved);
        EXPECT_EQ(A.Print, C.Print) << C.Options;
        // RecentOnly matters only for a run that prints, so the Recent value of the other rows is
        // not compared.
        if (A.Print) EXPECT_EQ(A.RecentOnly, C.Recent) << C.Options;
    }
}

}  // namespace
}  // namespace tw
