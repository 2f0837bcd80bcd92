// The tree menus' rules: the Sort order (folders first, URL, last run, caption), the sort of a
// folder through the tree model, the Copy URL texts and the disabled-URL entries.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ui/shell/project_tree_fixture.h"
#include "ui/shell/tree_menus.h"

namespace tw {
namespace {

using namespace treetest;

// Checks the tree menus' rules on small trees and strings built in memory. Rows of plain values
// become real folder and project objects, which go straight to the sort comparator. The sort test
// then hands the same comparator to the tree model and looks at both the displayed shape and the
// folder's own list. The disabled-URL test resets the engine's globals before and after itself.
struct Node {
    bool IsFolder;
    std::string Caption, Url;
    double LastStart;
};

// A folder row uses only its caption, so its Url and LastStart are dropped. LastStart is set
// afterwards because the Project helper is given just a caption and a URL.
std::unique_ptr<TQBClass> Make(const Node& N) {
    if (N.IsFolder) return Folder(N.Caption);
    auto P = Project(N.Caption, N.Url);
    P->LastStart = N.LastStart;
    return P;
}

TEST(TreeMenus, SortComparatorOrdersFoldersFirstThenByKey) {
    const struct {
        const char* Why;
        Node A, B;
        TTreeSortKey Key;
        bool Less;
    } kCases[] = {
        {"a folder before a project", {true, "zz", "", 0}, {false, "aa", "http://a/", 0}, TTreeSortKey::Name, true},
        {"a project after a folder", {false, "aa", "http://a/", 0}, {true, "zz", "", 0}, TTreeSortKey::Url, false},
        {"names ignore case", {false, "Beta", "http://a/", 0}, {false, "alpha", "http://b/", 0}, TTreeSortKey::Name, false},
        {"names ignore case (reverse)", {false, "alpha", "http://b/", 0}, {false, "Beta", "http://a/", 0}, TTreeSortKey::Name, true},
        {"URLs in byte order", {false, "b", "http://A/", 0}, {false, "a", "http://a/", 0}, TTreeSortKey::Url, true},
        {"same URL: by caption", {false, "b", "http://x/", 0}, {false, "a", "http://x/", 0}, TTreeSortKey::Url, false},
        {"never ran comes first", {false, "z", "http://x/", 0}, {false, "a", "http://x/", 45000.5}, TTreeSortKey::DownloadTime, true},
        {"earlier run first", {false, "z", "http://x/", 45000.25}, {false, "a", "http://x/", 45000.5}, TTreeSortKey::DownloadTime, true},
        {"later run after", {false, "a", "http://x/", 45001}, {false, "z", "http://x/", 45000}, TTreeSortKey::DownloadTime, false},
        {"same time: by caption", {false, "a", "http://x/", 45000}, {false, "b", "http://x/", 45000}, TTreeSortKey::DownloadTime, true},
        {"folders by caption whatever the key", {true, "B", "", 0}, {true, "a", "", 0}, TTreeSortKey::Url, false},
        {"name key ignores URLs", {false, "a", "http://z/", 0}, {false, "b", "http://a/", 0}, TTreeSortKey::Name, true},
        {"equal is not less", {false, "a", "http://a/", 1}, {false, "A", "http://a/", 1}, TTreeSortKey::DownloadTime, false},
    };
    for (const auto& C : kCases) {
        const auto A = Make(C.A), B = Make(C.B);
        EXPECT_EQ(TreeSortLess(*A, *B, C.Key), C.Less) << C.Why;
    }
}

class TreeSort : public ProjectTreeTest {};

// A folder with two sub-folders and three projects keeps its folders first; a project sorts its
// parent's children; the order reaches the folder's list of objects (what is saved).
TEST_F(TreeSort, SortsTheFolderOfTheSelectedNodeWithFoldersFirst) {
    // Parentheses hold a folder's children, so Zeta() is an empty folder. Shape() lists the nodes
    // from top to bottom with a dot before those one level down.
    BuildTree("Top(c Zeta() b Alpha() a) Other(y x)");
    auto* Top = FolderNode("Top");
    ASSERT_NE(Top, nullptr);
    const auto ByName = [](const TQBClass& A, const TQBClass& B) { return TreeSortLess(A, B, TTreeSortKey::Name); };
    // For a folder, FolderToSort gives the folder itself; for the project y below it gives the
    // parent, Other.
    Model->SortChildren(*FolderToSort(*Top), ByName);
    EXPECT_EQ(Shape(), "Top .Alpha .Zeta .a .b .c Other .y .x ");
    std::vector<std::string> Saved;
    for (const auto& C : Top->Children) Saved.push_back(C->Caption);
    EXPECT_EQ(Saved, (std::vector<std::string>{"Alpha", "Zeta", "a", "b", "c"}));

    TDContainer* Parent = FolderToSort(*Node("y"));
    ASSERT_EQ(Parent, FolderNode("Other"));
    Model->SortChildren(*Parent, ByName);
    EXPECT_EQ(Shape(), "Top .Alpha .Zeta .a .b .c Other .x .y ");

    // By download time: the project that never ran first.
    static_cast<TDClass*>(Node("a"))->LastStart = 45002;
    // c gets no start time, so the order is c, then b (45001), then a (45002), after the folders,
    // which stay sorted by caption.
    static_cast<TDClass*>(Node("b"))->LastStart = 45001;
    Model->SortChildren(*Top, [](const TQBClass& A, const TQBClass& B) {
        return TreeSortLess(A, B, TTreeSortKey::DownloadTime);
    });
    EXPECT_EQ(Shape(), "Top .Alpha .Zeta .c .b .a Other .x .y ");
}

TEST(TreeMenus, CopyUrlTexts) {
    // Each entry loses its outer spaces and line ends and has its backslashes turned round. CR LF
    // stands between entries, with none after the last.
    EXPECT_EQ(CopiedUrlText({"http://a/\r\n", " http://b/x\\y ", "http://c/"}), "http://a/\r\nhttp://b/x/y\r\nhttp://c/");
    EXPECT_EQ(CopiedUrlText({}), "");
    EXPECT_EQ(CopiedUrlText({"  "}), "");
    // Three site-map items give three lines; a folder with children keeps its trailing slash.
    EXPECT_EQ(CopiedMapText({{"site\\dir\\", true}, {"site\\empty\\", false}, {"site\\page.htm", false}}),
              "site/dir/\r\nsite/empty\r\nsite/page.htm");
    // The text is cut after the first " -- ", so a second one stays in the result; without one the
    // whole text is the URL.
    const struct {
        const char* Text;
        const char* Url;
    } kLevels[] = {
        {"Title -- http://a/b", "http://a/b"},
        {"http://a/b", "http://a/b"},
        {"A -- B -- http://c/", "B -- http://c/"},
        {"", ""},
    };
    for (const auto& L : kLevels) EXPECT_EQ(LevelsNodeUrl(L.Text), L.Url) << L.Text;
}

TEST(TreeMenus, DisablingTheSameUrlTwiceAddsItOnce) {
    ResetEngineGlobals();
    TDClass P;
    // The result counts the URLs really added. Letter case and outer spaces do not make a URL new,
    // so the second call adds 0 and the list stays at two.
    EXPECT_EQ(AddDisabledUrls(P, {"HTTP://Example.com/A", "http://example.com/b"}), 2);
    EXPECT_EQ(AddDisabledUrls(P, {"http://example.com/a", " http://EXAMPLE.com/B "}), 0);
    EXPECT_EQ(P.SkipURLs.Count(), 2);
    int At = 0;
    EXPECT_TRUE(P.SkipURLs.Find("http://example.com/a", At));
    EXPECT_EQ(AddDisabledUrls(P, {""}), 0);
    ResetEngineGlobals();
}

}  // namespace
}  // namespace tw
