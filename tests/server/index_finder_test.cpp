// The project word search over a URL map: which map entries become list items, and items that
// are safe HTML.
#include "server/index_finder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/file_util.h"
#include "foundation/map_strings.h"
#include "support/test_support.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

// Lays out one project in a temporary folder: saved files in dl/host, the map in 7.mpx beside dl,
// and links that start with /7/. Tests save files, write map lines that name them, then call Run,
// which pumps until the search ends.
class ProjectSearch : public ::testing::Test {
protected:
    void SetUp() override {
        // Root ends in a backslash and is also the scope's download folder, so each path that Save
        // returns begins with exactly that folder.
        Root = ToInternalSpelling(Dir.path() / "dl") + "\\";
        fs::create_directories(Dir.path() / "dl" / "host");
        Scope.MapFile = ToInternalSpelling(Dir.path() / "7.mpx");
        Scope.DownloadFolder = Root;
        Scope.LinkPrefix = "/7/";
    }
    static std::string ToInternalSpelling(const fs::path& P) {
        std::string S = P.string();
        for (char& C : S)
            if (C == '/') C = '\\';
        return S;
    }
    // A saved file under the download folder; answers its internal path.
    std::string Save(const std::string& Name, const std::string& Bytes) {
        twtest::WriteFileBytes(Dir.path() / "dl" / "host" / Name, Bytes);
        return Root + "host\\" + Name;
    }
    void WriteMap(const std::vector<std::string>& Lines) {
        TMapStrings Map;
        // A failed ASSERT leaves only WriteMap, not the test that called it.
        ASSERT_TRUE(Map.Open(Scope.MapFile));
        for (const std::string& L : Lines) Map.Add(L);
        Map.CloseFile();
    }
    std::vector<std::string> Run(const std::string& Query) {
        auto R = StartProjectSearch(Scope, Query);
        EXPECT_TRUE(R);
        // EXPECT does not stop the function, so a null search must return here before R is used
        // below.
        if (!R) return {};
        EXPECT_TRUE(twtest::PumpUntil([&] { return R->Finished(); }));
        EXPECT_EQ(R->Progress(), TStringListSearch::kFinished);
        return R->Items();
    }

    twtest::TempDir Dir;
    std::string Root;
    TProjectSearchScope Scope;
};

// Ten map lines give three items. The stylesheet and the image drop out by type, other.htm lacks
// the word, tag.htm has it only in an attribute, out.htm lies outside the download folder and
// missing.htm was never saved. The empty query gives five, as other.htm and tag.htm then count
// too.
TEST_F(ProjectSearch, MapEntriesThatBecomeItems) {
    const std::string Page = Save("page.htm", "<p>one two three apple four five six seven</p>");
    const std::string Plain = Save("notes.txt", "apple in a text file");
    const std::string Untyped = Save("untyped", "apple without a type");
    const std::string Css = Save("site.css", "/* apple */");
    const std::string Image = Save("pic.png", "apple");
    const std::string NoMatch = Save("other.htm", "<p>pears only</p>");
    const std::string InTag = Save("tag.htm", "<a title=apple>x</a>");
    fs::create_directories(Dir.path() / "elsewhere");
    twtest::WriteFileBytes(Dir.path() / "elsewhere" / "out.htm", "apple");
    const std::string Outside = ToInternalSpelling(Dir.path() / "elsewhere" / "out.htm");
    WriteMap({
        Page + "\ttext/html\thttp://host/page.htm",
        Page + "\ttext/html\thttp://host/page.htm",  // the same path again: one item
        Plain + "\ttext/plain",
        Untyped,
        Css + "\ttext/css",
        Image + "\timage/png",
        NoMatch + "\ttext/html",
        InTag + "\ttext/html",
        Outside + "\ttext/html",
        Root + "host\\missing.htm\ttext/html",
    });
    // The excerpt stops three words after the match: "seven" and "file" are cut.
    const std::vector<std::string> Items = Run("apple");
    EXPECT_EQ(Items, (std::vector<std::string>{
                         "<li><a href=\"/7/host/page.htm\">/7/host/page.htm</a><br /> one two "
                         "three <b>apple</b> four five six</li>",
                         "<li><a href=\"/7/host/notes.txt\">/7/host/notes.txt</a><br /><b>apple</b>"
                         " in a text</li>",
                         "<li><a href=\"/7/host/untyped\">/7/host/untyped</a><br /><b>apple</b>"
                         " without a type</li>",
                     }));
    // Without a query every file that passes the type test is listed.
    EXPECT_EQ(Run("").size(), 5u);
}

TEST_F(ProjectSearch, ItemsAreSafeHtml) {
    // The entities decode to a script tag in the page's text, so the excerpt must escape it again.
    // The file name tests the link: the quote becomes &quot;, # becomes %23 and % becomes %25.
    const std::string Page = Save("a\"b#c%d.htm", "<p>x &lt;script&gt;alert(1)&lt;/script&gt; apple</p>");
    WriteMap({Page + "\ttext/html"});
    const std::vector<std::string> Items = Run("apple");
    ASSERT_EQ(Items.size(), 1u);
    EXPECT_EQ(Items[0].find("<script"), std::string::npos) << Items[0];
    EXPECT_NE(Items[0].find("href=\"/7/host/a&quot;b%23c%25d.htm\""), std::string::npos) << Items[0];
}

// The folder "none" is never created, so there is no map to read. Run still demands a search
// object that reaches kFinished.
TEST_F(ProjectSearch, MissingMapFinishesEmpty) {
    Scope.MapFile = ToInternalSpelling(Dir.path() / "none" / "9.mpx");
    EXPECT_TRUE(Run("apple").empty());
}

}  // namespace
}  // namespace tw
