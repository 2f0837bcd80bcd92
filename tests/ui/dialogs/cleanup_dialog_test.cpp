// The clean-up window, offscreen, over a fake main window: the tree of unused files, deleting a
// selected folder and then everything, the unused map files, and the automatic run.
#include "ui/dialogs/cleanup_dialog.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <filesystem>

#include "foundation/file_util.h"
#include "foundation/program_options.h"
#include "platform/paths.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "support/test_support.h"
#include "ui/dialogs/dialog_checks.h"

using namespace tw;
namespace fs = std::filesystem;

namespace {

// Scans a download directory for files that no project map lists and deletes them through the
// clean-up window. The fixture puts one mapped page, one file in the root and three unused files
// on disk, plus a map file that belongs to no project. Scanning and deleting go on after the call
// that starts them, so the tests wait for the Close button or for Busy to end before they look at
// the disk. FakeHost answers yes to each question and records it together with opened paths and
// errors.
class FakeHost : public TCleanUpHost {
public:
    void OpenPath(const std::string& Path) override { Opened.push_back(Path); }
    bool Confirm(const std::string& Question, const std::string& Title) override {
        Asked.push_back(Title + ": " + Question);
        return true;
    }
    void ShowError(const std::string& Text) override { Errors.push_back(Text); }
    std::vector<std::string> Opened, Asked, Errors;
};

std::string In(const fs::path& P) { return FromSystemPath(P.string()); }

class CleanUpWindow : public ::testing::Test {
protected:
    void SetUp() override {
        RootFolders().clear();
        Root = Dir.path() / "Download";
        // The data folder is the program's default one, not a part of the temporary directory, so
        // TearDown has to remove what the tests put there.
        Data = ToSystemPath(DefaultDataFolder());
        fs::create_directories(Data);
        UpdateOptions([this](ProgramOptions& O) {
            O.PathPrefix = In(Root) + "\\";
            O.DDs.Clear();
            O.DDs.Add(O.PathPrefix);
        });
        auto F = std::make_unique<TDContainer>();
        F->Caption = "Sites";
        RootFolders().push_back(std::move(F));
        auto P = std::make_unique<TDClass>();
        P->Caption = "Site";
        P->IID = 4761;
        Project = static_cast<TDClass*>(RootFolders()[0]->AddChild(std::move(P)));
        // Besides the mapped index.htm and top.htm in the root, this leaves stale.htm and the two
        // files in "old" as unused.
        for (const char* Name : {"h/index.htm", "h/stale.htm", "h/old/a.htm", "h/old/b.htm", "top.htm"}) {
            fs::create_directories((Root / Name).parent_path());
            twtest::WriteFileBytes(Root / Name, Name);
        }
        // This one line is what keeps index.htm from being offered.
        Project->AddMapLine(In(Root / "h" / "index.htm") + "\ttext/html");
        Project->SaveUrlMap();
        // The map is written and closed here, so the list of used files is on disk before a window
        // scans.
        Project->CloseUrlMap();
        // No project has the number 4799, while the fixture's own is 4761, so this is the one map
        // file without an owner.
        twtest::WriteFileBytes(Data / "4799.mpx", "x");
    }
    void TearDown() override {
        // The project gives the name of its map, so this must come before the roots are cleared.
        DeleteFile(Project->UrlMapFileName());
        std::error_code Ec;
        // One test has already deleted this file through the window; with an error code, a failure
        // does not throw.
        fs::remove(Data / "4799.mpx", Ec);
        RootFolders().clear();
        DefaultOptions();
    }
    void WaitForScan(TdlgCleanUp& D) {
        // The Close button shows up when the scan is over. A failed wait ends only this helper,
        // not the test.
        ASSERT_TRUE(QTest::qWaitFor([&] { return D.findChild<QPushButton*>("btnClose")->isVisible(); }, 20000));
    }
    twtest::TempDir Dir;
    fs::path Root, Data;
    TDClass* Project = nullptr;
    FakeHost Host;
};

TEST_F(CleanUpWindow, TheTreeOffersUnusedFilesAndDeletesWhatIsSelected) {
    TdlgCleanUp D(Host);
    twtest::CheckTable(D, kCleanUpControls);
    EXPECT_EQ(D.windowTitle(), "Clean downloaded sites");
    D.show();
    WaitForScan(D);
    EXPECT_FALSE(D.findChild<QPushButton*>("btnAbort")->isVisible());
    // The mapped page and the file directly in the root are not offered.
    ASSERT_EQ(D.Unused().size(), 3u);
    const TUnusedTreeModel& M = D.Model();
    const QModelIndex Top = M.index(0, 0);
    EXPECT_EQ(M.data(Top, Qt::DisplayRole).toString(), "Unused files");
    // Only "h" hangs beneath the top row: top.htm lies in the root and is not offered.
    ASSERT_EQ(M.rowCount(Top), 1);
    // Folders are looked up with a closing backslash, files without one, as the search for
    // stale.htm below shows.
    const QModelIndex Old = M.Find(In(Root / "h" / "old") + "\\");
    ASSERT_TRUE(Old.isValid());
    EXPECT_EQ(M.rowCount(Old), 2);
    EXPECT_FALSE(M.IsFile(Old));

    auto* Tree = D.findChild<QTreeView*>("DirTree");
    auto* DelSel = D.findChild<QPushButton*>("btnDelSel");
    Tree->selectionModel()->select(Top, QItemSelectionModel::ClearAndSelect);
    EXPECT_FALSE(DelSel->isEnabled());  // the top is not deleted by selection
    Tree->selectionModel()->select(Old, QItemSelectionModel::ClearAndSelect);
    EXPECT_TRUE(DelSel->isEnabled());
    QTest::mouseClick(DelSel, Qt::LeftButton);
    // The click only starts the deletion, so the disk and the list are read after Busy has ended.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !D.Busy(); }, 10000));
    // The folder goes with its files; the rest stays offered.
    EXPECT_FALSE(fs::exists(Root / "h" / "old"));
    EXPECT_TRUE(fs::exists(Root / "h" / "stale.htm"));
    // Three files less the two in "old" leaves stale.htm.
    ASSERT_EQ(D.Unused().size(), 1u);

    // Looked up afresh, because an index taken before the deletion may no longer be valid in the
    // changed model.
    const QModelIndex Stale = D.Model().Find(In(Root / "h" / "stale.htm"));
    ASSERT_TRUE(Stale.isValid());
    Tree->selectionModel()->select(Stale, QItemSelectionModel::ClearAndSelect);
    D.OpenSelected();
    EXPECT_EQ(Host.Opened, std::vector<std::string>{In(Root / "h" / "stale.htm")});

    QTest::mouseClick(D.findChild<QPushButton*>("btnDelAll"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !D.Busy(); }, 10000));
    EXPECT_FALSE(fs::exists(Root / "h" / "stale.htm"));
    // Deleting everything means everything offered: the mapped page and the file in the root stay.
    EXPECT_TRUE(fs::exists(Root / "h" / "index.htm"));
    EXPECT_TRUE(fs::exists(Root / "top.htm"));
    EXPECT_TRUE(D.Unused().empty());
    EXPECT_FALSE(D.findChild<QPushButton*>("btnDelAll")->isEnabled());

    // The map of a project that is gone.
    auto* Maps = D.findChild<QPushButton*>("btnMaps");
    ASSERT_TRUE(Maps->isEnabled());
    QTest::mouseClick(Maps, Qt::LeftButton);
    // The question carries the count, so this holds only if the default data folder has no other
    // unused map files.
    EXPECT_EQ(Host.Asked,
              std::vector<std::string>{"Unused Map files: Do you want to remove 1 unused Project Map files?"});
    EXPECT_FALSE(fs::exists(Data / "4799.mpx"));
    EXPECT_FALSE(Maps->isEnabled());
}

TEST_F(CleanUpWindow, AutomaticModeDeletesEveryUnusedFileAndCloses) {
    TdlgCleanUp D(Host);
    // Set before show, so the mode is known when the window starts its scan.
    D.SetAutomatic(true);
    D.show();
    // Nothing is clicked here; the window must scan, delete and close on its own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !D.isVisible(); }, 20000));
    EXPECT_EQ(D.result(), QDialog::Accepted);
    EXPECT_FALSE(fs::exists(Root / "h" / "stale.htm"));
    EXPECT_FALSE(fs::exists(Root / "h" / "old"));
    EXPECT_TRUE(fs::exists(Root / "h" / "index.htm"));
    EXPECT_TRUE(fs::exists(Root / "top.htm"));
    // Map files are only removed when asked.
    EXPECT_TRUE(fs::exists(Data / "4799.mpx"));
}

}  // namespace
