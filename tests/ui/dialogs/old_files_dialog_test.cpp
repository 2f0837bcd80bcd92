// The old-files window, offscreen: the old lines listed, a selection extended with Ctrl and
// deleted, and the automatic run that moves every old file and closes.
#include "ui/dialogs/old_files_dialog.h"

#include <gtest/gtest.h>

#include <QTreeView>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "foundation/file_util.h"
#include "foundation/hash_strings.h"
#include "store/project.h"
#include "support/test_support.h"
#include "ui/dialogs/dialog_checks.h"

using namespace tw;
namespace fs = std::filesystem;

namespace {

// Checks that the old-files window lists the map lines whose files were not met again, and that it
// removes just the files it is told to. The fixture writes four files with a map line each and
// marks one as met, which leaves three old ones. One test selects rows with the mouse and deletes
// them; the other lets the window run by itself, move everything to an archive and close.
class OldFilesWindow : public ::testing::Test {
protected:
    void SetUp() override {
        Site = Dir.path() / "dl" / "h";
        fs::create_directories(Site);
        const std::string Store = FromSystemPath(Dir.str()) + "\\dl\\";
        P.IID = 4731;
        P.Dir = Store;
        for (const char* Name : {"kept.htm", "a.htm", "b.htm", "c.htm"}) {
            // Each file contains its own name, so a moved file can be recognised by its content.
            twtest::WriteFileBytes(Site / Name, Name);
            P.AddMapLine(Store + "h\\" + Name + "\ttext/html\tA=1");
        }
        // This companion of b.htm has no map line, so it gets no row of its own and has to go
        // together with b.htm.
        twtest::WriteFileBytes(Site / "b.htm.primary", "original");
        P.SaveUrlMap();
        // Despite its name the set holds the files that were met again. A map line is listed as
        // old when its path is not in here, so the path is spelled just as in the map.
        P.OldFiles = std::make_unique<THashStrings>();
        P.OldFiles->Add(Store + "h\\kept.htm");
    }
    void TearDown() override {
        P.CloseUrlMap();
        DeleteFile(P.UrlMapFileName());
    }
    void ClickRow(QTreeView* List, int Row, Qt::KeyboardModifiers Keys = {}) {
        // visualRect() is in viewport coordinates, so the click goes to the viewport. The window
        // must be on screen first, or the rows have no usable position.
        const QRect R = List->visualRect(List->model()->index(Row, 0));
        QTest::mouseClick(List->viewport(), Qt::LeftButton, Keys, R.center());
    }
    twtest::TempDir Dir;
    fs::path Site;
    TDClass P;
};

TEST_F(OldFilesWindow, CtrlExtendsTheSelectionAndOnlySelectedFilesGo) {
    TdlgOldFiles D;
    twtest::CheckTable(D, kOldFilesControls);
    EXPECT_EQ(D.windowTitle(), "Delete old Project files");
    D.SetProject(&P);
    D.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&D));
    ASSERT_EQ(D.Model().Rows().size(), 3u);  // a, b and c were not met again
    EXPECT_EQ(fs::path(ToSystemPath(D.Model().Rows()[0].Path)).filename(), "a.htm");
    EXPECT_EQ(D.Model().Rows()[0].Rest, "text/html\tA=1");
    auto* List = D.findChild<QTreeView*>("List");
    auto* Delete = D.findChild<QPushButton*>("btnDelete");
    EXPECT_FALSE(Delete->isEnabled());
    ClickRow(List, 0);
    EXPECT_TRUE(Delete->isEnabled());
    ClickRow(List, 1, Qt::ControlModifier);
    EXPECT_EQ(List->selectionModel()->selectedIndexes().size(), 2);

    QTest::mouseClick(Delete, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !D.Running(); }, 10000));
    // Two, although three files disappear: the companion is not counted.
    EXPECT_EQ(D.LastResult().Deleted, 2);
    EXPECT_FALSE(fs::exists(Site / "a.htm"));
    EXPECT_FALSE(fs::exists(Site / "b.htm"));
    EXPECT_FALSE(fs::exists(Site / "b.htm.primary"));
    EXPECT_TRUE(fs::exists(Site / "c.htm"));
    EXPECT_TRUE(fs::exists(Site / "kept.htm"));
    ASSERT_EQ(D.Model().Rows().size(), 1u);
    EXPECT_EQ(fs::path(ToSystemPath(D.Model().Rows()[0].Path)).filename(), "c.htm");
    EXPECT_FALSE(D.findChild<QProgressBar*>("prStatus")->isVisible());
    EXPECT_FALSE(Delete->isEnabled());
    EXPECT_TRUE(D.findChild<QPushButton*>("btnDeleteAll")->isEnabled());
}

TEST_F(OldFilesWindow, AutomaticModeMovesEveryOldFileAndCloses) {
    const fs::path Archive = Dir.path() / "archive";
    TdlgOldFiles D;
    // Everything is set before show(), because the automatic run needs no click to start.
    D.SetProject(&P);
    D.SetAutomatic(true);
    D.SetMoveFolder(FromSystemPath(Archive.string()));
    D.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !D.isVisible(); }, 10000));
    EXPECT_EQ(D.result(), QDialog::Accepted);
    // A file may arrive by a move or by a copy, so only the sum is fixed.
    EXPECT_EQ(D.LastResult().Moved + D.LastResult().Copied, 3);
    for (const char* Name : {"a.htm", "b.htm", "c.htm"}) {
        EXPECT_FALSE(fs::exists(Site / Name)) << Name;
        // The path below the project's folder is kept: dl/h/a.htm becomes archive/h/a.htm.
        EXPECT_EQ(twtest::ReadFileBytes(Archive / "h" / Name), Name);
    }
    // The companion is deleted, not moved; the file met stays; the map keeps its lines.
    EXPECT_FALSE(fs::exists(Site / "b.htm.primary"));
    EXPECT_FALSE(fs::exists(Archive / "h" / "b.htm.primary"));
    EXPECT_TRUE(fs::exists(Site / "kept.htm"));
    EXPECT_EQ(D.Model().Rows().size(), 0u);
}

}  // namespace
