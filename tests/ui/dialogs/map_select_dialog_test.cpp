// The map selection window, offscreen, over a fake main window: a mask's rows below the
// site-map folder, the status with a selection, copy, sorting and deleting.
#include "ui/dialogs/map_select_dialog.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <filesystem>

#include "foundation/file_util.h"
#include "store/project.h"
#include "support/test_support.h"
#include "ui/dialogs/dialog_checks.h"

using namespace tw;
namespace fs = std::filesystem;

namespace {

// Runs the map selection window against a host that records calls and gives fixed answers, so no
// real main window or message box is needed. The fixture writes a few files, enters them in a
// project's URL map and hands both to the host. One long test then drives a single window from
// search to saving, and each step relies on the rows, order and selection the previous one left.
class FakeHost : public TMapSelectHost {
public:
    TDClass* SelectedProject() override { return Project; }
    std::string SiteMapDirectory() override { return SiteDir; }
    void BrowseUrls(const std::vector<std::string>& Urls) override { Browsed = Urls; }
    bool ConfirmRemove() override { return true; }
    std::string ChooseTextFile() override { return TextFile; }
    void SiteMapChanged() override { ++Changed; }
    void ShowError(const std::string& Text) override { Errors.push_back(Text); }
    TDClass* Project = nullptr;
    std::string SiteDir, TextFile;
    std::vector<std::string> Browsed, Errors;
    int Changed = 0;
};

std::string In(const fs::path& P) { return FromSystemPath(P.string()); }

class MapSelectWindow : public ::testing::Test {
protected:
    // Builds five map lines: three for files in dl/h, one for a file in dl/other, and one for
    // gone.jpg, which is never written and so must show up as a missing row.
    void SetUp() override {
        Site = Dir.path() / "dl" / "h";
        fs::create_directories(Site);
        fs::create_directories(Dir.path() / "dl" / "other");
        P.IID = 4781;
        for (const auto& [Name, Bytes] : std::vector<std::pair<std::string, std::string>>{
                 {"h/a.jpg", std::string(123, 'j')}, {"h/b.JPG", "jjjjj"}, {"h/page.htm", "<p>"},
                 {"other/d.jpg", "outside"}}) {
            twtest::WriteFileBytes(Dir.path() / "dl" / Name, Bytes);
            P.AddMapLine(In(Dir.path() / "dl" / Name) + "\timage/jpeg");
        }
        P.AddMapLine(In(Site / "gone.jpg") + "\timage/jpeg");
        P.SaveUrlMap();
        Host.Project = &P;
        Host.SiteDir = In(Site);
    }
    // The map is closed before its file is deleted, so the project no longer uses it by then. The
    // window is local to the test body and is already destroyed here.
    void TearDown() override {
        P.CloseUrlMap();
        DeleteFile(P.UrlMapFileName());
    }
    // Return starts the search, which may end later, so events are processed until Searching()
    // turns false, for at most 10 seconds. A failed ASSERT leaves only this helper, not the test
    // that called it.
    void Search(TdlgMapSelect& D, const char* Mask) {
        auto* Edit = D.findChild<QLineEdit*>("edtMask");
        Edit->setText(Mask);
        QTest::keyClick(Edit, Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !D.Searching(); }, 10000));
    }
    twtest::TempDir Dir;
    fs::path Site;
    TDClass P;
    FakeHost Host;
};

TEST_F(MapSelectWindow, AMaskListsFilesBelowTheSiteMapFolderToCopySortAndDelete) {
    TdlgMapSelect D(Host);
    twtest::CheckTable(D, kMapSelectControls);
    EXPECT_EQ(D.windowTitle(), "Select Map Files");
    D.show();
    Search(D, "");
    EXPECT_EQ(D.Model().rowCount(), 0);
    // The mask ignores letter case: *.JPG finds a.jpg and gone.jpg as well as b.JPG.
    Search(D, "*.JPG");
    // The file outside the site-map folder is not listed; the gone one comes last, grey.
    ASSERT_EQ(D.Model().rowCount(), 3);
    EXPECT_TRUE(D.Model().Rows()[2].Missing());
    EXPECT_EQ(D.Model().data(D.Model().index(2, 0), Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::gray));
    // The size is padded on the left to ten characters, here seven spaces and three digits.
    EXPECT_EQ(D.Model().data(D.Model().index(0, 1), Qt::DisplayRole).toString(), "       123");
    auto* Status = D.findChild<QLabel*>("lblStatus");
    // 123 bytes of a.jpg plus 5 of b.JPG make 128; the missing file counts as a file but adds no
    // bytes.
    EXPECT_EQ(Status->text(), "3 file(s), 128 bytes");
    EXPECT_TRUE(D.findChild<QPushButton*>("btnSave")->isEnabled());
    EXPECT_FALSE(D.findChild<QPushButton*>("btnDelete")->isEnabled());

    auto* List = D.findChild<QTreeView*>("List");
    List->selectionModel()->select(D.Model().index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(Status->text(), "3 file(s), 128 bytes, Selected: 1 file(s), 123 bytes");
    QTest::mouseClick(D.findChild<QPushButton*>("btnCopy"), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), D.Model().Rows()[0].Url + "\r\n");
    QTest::mouseClick(D.findChild<QPushButton*>("btnBrowse"), Qt::LeftButton);
    EXPECT_EQ(Host.Browsed, std::vector<std::string>{D.Model().Rows()[0].Url});

    // Sorting by size, then again reversed.
    D.ListColumnClick(1);
    // The first click sorts upwards, which puts the missing file ahead of the 5 and 123 byte ones.
    EXPECT_TRUE(D.Model().Rows().front().Missing());
    D.ListColumnClick(1);
    EXPECT_EQ(D.Model().Rows().front().Size, 123);

    // Sorting has moved a.jpg to row 0. ClearAndSelect drops the earlier selection, so it is the
    // one file deleted.
    List->selectionModel()->select(D.Model().index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QTest::mouseClick(D.findChild<QPushButton*>("btnDelete"), Qt::LeftButton);
    EXPECT_FALSE(fs::exists(Site / "a.jpg"));
    EXPECT_TRUE(fs::exists(Site / "b.JPG"));
    EXPECT_EQ(D.Model().rowCount(), 2);
    EXPECT_EQ(Host.Changed, 1);
    EXPECT_EQ(Status->text(), "2 file(s), 5 bytes");

    // The host returns an empty path until this is set, so it must come before the click on
    // btnSave.
    Host.TextFile = In(Dir.path() / "urls.txt");
    QTest::mouseClick(D.findChild<QPushButton*>("btnSave"), Qt::LeftButton);
    // With nothing selected both remaining rows are written, in the order shown, each ended by CR
    // LF.
    EXPECT_EQ(twtest::ReadFileBytes(Dir.path() / "urls.txt"), D.Model().Rows()[0].Url + "\r\n" + D.Model().Rows()[1].Url + "\r\n");
}

}  // namespace
