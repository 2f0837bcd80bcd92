// The Favorites menu: groups, folders filled when they open, captions shown as written, and a
// chosen bookmark made a project in the selected folder of the main window.
#include "ui/browser/bookmark_menu_view.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTreeView>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/message_box.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "support/test_support.h"
#include "ui/main/main_form.h"
#include "ui/shell/program_shell.h"

using namespace tw;
namespace fs = std::filesystem;

namespace {

using TKind = TBookmarkNode::TKind;

// One group with a nested folder, a separator and a link, and one without entries. The captions
// contain & and the link has backslashes on both sides of the question mark, for the escaping and
// URL checks.
std::vector<TBookmarkGroup> Sample() {
    TBookmarkGroup G;
    G.Folder = {TKind::Folder, "Chrome Bookmarks", "",
                {{TKind::Folder, "R&D", "", {{TKind::Link, "Inner", "http://inner.example/", {}}}},
                 {TKind::Separator, "-", "", {}},
                 {TKind::Link, "Tom & Jerry", "http://tom.example/a\\b?x\\y", {}}}};
    TBookmarkGroup Empty;
    Empty.Folder = {TKind::Folder, "Opera Hotlist", "", {}};
    return {G, Empty};
}

// The visible texts of a menu's entries ("-" for a separator).
std::vector<std::string> Texts(QMenu& Menu) {
    std::vector<std::string> Out;
    // Returns the text as the action holds it, so a literal & appears doubled and a single & marks
    // a shortcut letter.
    for (QAction* A : Menu.actions()) Out.push_back(A->isSeparator() ? "-" : A->text().toStdString());
    return Out;
}

// Searches this menu only, not its submenus, and needs the exact action text, doubled & included.
// Returns null when nothing matches.
QAction* Find(QMenu& Menu, const std::string& Text) {
    for (QAction* A : Menu.actions())
        if (A->text().toStdString() == Text) return A;
    return nullptr;
}

TEST(BookmarkMenu, GroupsFoldersAndCommands) {
    QMenu Menu;
    // The paths lead nowhere because SetGroups supplies the bookmarks.
    TBookmarkMenu Bookmarks(Menu, {"/nonexistent", "/nonexistent"});
    Bookmarks.SetGroups(Sample());
    // Empty groups are not shown; "&" of a caption is doubled so that it shows as itself.
    EXPECT_EQ(Texts(Menu), (std::vector<std::string>{"Chrome Bookmarks", "-", "Refresh Favorites", "&Multiple links..."}));
    QMenu* Group = Find(Menu, "Chrome Bookmarks")->menu();
    ASSERT_NE(Group, nullptr);
    EXPECT_TRUE(Group->actions().isEmpty()) << "filled only when it opens";
    // Emitting the signal by hand stands in for opening the menu, so no window is needed.
    emit Group->aboutToShow();
    EXPECT_EQ(Texts(*Group), (std::vector<std::string>{"R&&D", "-", "Tom && Jerry"}));
    emit Group->aboutToShow();
    EXPECT_EQ(Group->actions().size(), 3) << "filled once";

    std::vector<std::string> Chosen;
    Bookmarks.OnUrl = [&](const std::string& Caption, const std::string& Url) { Chosen = {Caption, Url}; };
    int Multiple = 0;
    Bookmarks.OnMultiple = [&] { ++Multiple; };
    Find(*Group, "Tom && Jerry")->trigger();
    // The callback gets the caption with its single & and the URL with its backslashes, not the
    // escaped menu text.
    EXPECT_EQ(Chosen, (std::vector<std::string>{"Tom & Jerry", "http://tom.example/a\\b?x\\y"}));
    Find(Menu, "&Multiple links...")->trigger();
    EXPECT_EQ(Multiple, 1);
}

TEST(BookmarkMenu, FirstOpeningReadsTheStoresOnAWorker) {
    twtest::TempDir Home;
    fs::create_directories(Home.path() / ".config/google-chrome/Default");
    twtest::WriteFileBytes(Home.path() / ".config/google-chrome/Default/Bookmarks",
                           R"({"roots":{"other":{"name":"Other","children":[{"type":"url","name":"O","url":"http://o.example/"}]}}})");
    QMenu Menu;
    TBookmarkMenu Bookmarks(Menu, {Home.str(), (Home.path() / ".config").string()});
    // Constructing the menu reads nothing; the first aboutToShow starts the reading.
    EXPECT_FALSE(Bookmarks.Loaded());
    emit Menu.aboutToShow();
    EXPECT_EQ(Texts(Menu).front(), "Reading bookmarks...");
    // The placeholder stays until the worker's result arrives, so the event loop has to run here.
    ASSERT_TRUE(twtest::PumpUntil([&] { return Bookmarks.Loaded(); }, 60000));
    EXPECT_EQ(Texts(Menu).front(), "Chrome Bookmarks");
    // Refresh reads again.
    twtest::WriteFileBytes(Home.path() / ".config/google-chrome/Default/Bookmarks", "{}");
    Find(Menu, "Refresh Favorites")->trigger();
    // Loaded() was already true before the refresh, so the wait watches the placeholder instead.
    ASSERT_TRUE(twtest::PumpUntil([&] { return Texts(Menu).front() != "Reading bookmarks..."; }, 60000));
    // The emptied file yields no group, which leaves the separator as the first entry.
    EXPECT_EQ(Texts(Menu), (std::vector<std::string>{"-", "Refresh Favorites", "&Multiple links..."}));
}

TEST(BookmarkMenu, ABookmarkBecomesAProjectInTheSelectedFolder) {
    ResetEngineGlobals();
    {
        // The form sits in a block of its own so that it is destroyed before the engine globals
        // are reset.
        TMainForm Form({});
        ASSERT_TRUE(Form.FormCreate());
        auto* Favorites = Form.menuBar()->findChild<QMenu*>("miFImport5");
        ASSERT_NE(Favorites, nullptr);
        auto* Bookmarks = Form.findChild<TBookmarkMenu*>();
        ASSERT_NE(Bookmarks, nullptr);
        Bookmarks->SetGroups(Sample());
        TDContainer* Folder = Form.Shell().AddFolder(nullptr, "favorites target");
        TDClass* Existing = Form.Shell().NewProject(Folder, nullptr, "http://existing.example/", "existing");
        // A project is selected here, not a folder, so the new project must go into the folder
        // that holds it.
        Form.Shell().SelectObject(Existing);
        QMenu* Group = Find(*Favorites, "Chrome Bookmarks")->menu();
        emit Group->aboutToShow();
        Find(*Group, "Tom && Jerry")->trigger();
        ASSERT_EQ(Folder->Children.size(), 2u);
        // The new project comes after the existing one, at index 1; the cast fails the test if
        // that child is no project.
        auto* Made = dynamic_cast<TDClass*>(Folder->Children[1].get());
        ASSERT_NE(Made, nullptr);
        EXPECT_EQ(Made->Caption, "Tom & Jerry");
        // Backslashes before the query are path separators; the query keeps its own.
        EXPECT_EQ(Made->URL, "http://tom.example/a/b?x\\y");
        // The selection moves from the existing project to the one just made.
        EXPECT_EQ(Form.Shell().SelectedObject(), Made);
    }
    ResetEngineGlobals();
}

}  // namespace
