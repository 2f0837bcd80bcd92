// The content-search window, offscreen, over a fake main window: the stored settings and the
// history, a plain search's rows, selection keys, Browse, Delete and the report.
#include "ui/dialogs/content_search_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTreeView>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <set>

#include "foundation/file_util.h"
#include "store/project.h"
#include "support/test_support.h"
#include "ui/dialogs/dialog_checks.h"

using namespace tw;
namespace fs = std::filesystem;

namespace {

// Searches a small site on disk through the content-search window and checks the rows, the buttons
// and what goes back to the main window. FakeHost holds the history and the setting bits the
// window reads and writes, answers the delete question and names the report file. The fixture
// writes four files and lists them in the project's map, and the project is the selection to
// search. A search goes on after the click on Find, so the tests start one through the helper
// Find, which waits for it to end.
class FakeHost : public TContentSearchHost {
public:
    std::vector<TQBClass*> Selection() override { return Selected; }
    std::vector<std::string> FindHistory() override { return History; }
    void SetFindHistory(const std::vector<std::string>& H) override { History = H; }
    std::int32_t SearchSettings() override { return Bits; }
    void SetSearchSettings(std::int32_t B) override { Bits = B; }
    void BrowseUrl(const std::string& Url, const std::string& Keywords) override {
        // Address and keywords are joined with one blank, so a single string shows both.
        Browsed.push_back(Url + " " + Keywords);
    }
    void EditFile(const std::string& Path, const std::string&) override { Edited.push_back(Path); }
    bool ConfirmRemove() override {
        ++Asked;
        return Confirm;
    }
    std::string ChooseReportFile(bool& Online) override {
        // The window passes Online by reference; the fake sets it to false each time, and an empty
        // ReportFile means no file was picked.
        Online = false;
        return ReportFile;
    }
    void ShowError(const std::string& Text) override { Errors.push_back(Text); }

    std::vector<TQBClass*> Selected;
    std::vector<std::string> History, Browsed, Edited, Errors;
    std::int32_t Bits = 0;
    int Asked = 0;
    bool Confirm = true;
    std::string ReportFile;
};

class ContentSearchWindow : public ::testing::Test {
protected:
    void SetUp() override {
        Site = Dir.path() / "dl" / "h";
        fs::create_directories(Site);
        // The store path ends with a backslash, so a map path is Store + "h\" + name and matches
        // the file written beneath Site.
        const std::string Store = FromSystemPath(Dir.str()) + "\\dl\\";
        P.IID = 4741;
        P.Caption = "Site";
        P.Dir = Store;
        struct File {
            const char* Name;
            const char* Type;
            // Three of the four texts hold "world", but d.png is a picture by type, so the
            // text-only box decides whether it is found. b.htm is the one that must not match.
            const char* Text;
        } Files[] = {
            {"a.htm", "text/html", "<p>hello world</p>"},
            {"b.htm", "text/html", "<p>nothing here</p>"},
            {"c.txt", "text/plain", "the world is wide"},
            {"d.png", "image/png", "world"},
        };
        for (const File& F : Files) {
            twtest::WriteFileBytes(Site / F.Name, F.Text);
            P.AddMapLine(Store + "h\\" + F.Name + "\t" + F.Type);
        }
        // A companion of a.htm that is not in the map; it must not turn up as a row of its own.
        twtest::WriteFileBytes(Site / "a.htm.primary", "original");
        P.SaveUrlMap();
        Host.Selected = {&P};
    }
    void TearDown() override {
        // The map is closed before its file is deleted.
        P.CloseUrlMap();
        DeleteFile(P.UrlMapFileName());
    }
    std::set<std::string> Names(const TdlgCSearch& D) {
        std::set<std::string> Out;
        // Gathers bare file names in a set, so the checks do not depend on the order of the rows.
        for (const TFoundFile& F : D.Model().Rows()) Out.insert(fs::path(ToSystemPath(F.Path)).filename());
        return Out;
    }
    void Find(TdlgCSearch& D, const char* Keywords) {
        D.findChild<QComboBox*>("cbFind")->setEditText(Keywords);
        QTest::mouseClick(D.findChild<QPushButton*>("btnFind"), Qt::LeftButton);
        // The click returns before the search is done. A failed wait leaves only this helper, so
        // the caller's own checks still run.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !D.Searching(); }, 10000));
    }
    twtest::TempDir Dir;
    fs::path Site;
    TDClass P;
    FakeHost Host;
};

TEST_F(ContentSearchWindow, SettingsAndHistoryComeFromTheMainWindowAndGoBack) {
    for (int I = 0; I < 10; ++I) Host.History.push_back("old" + std::to_string(I));
    // Same word as the one searched for later but in another case, to see that the old spelling is
    // replaced and not kept beside the new one.
    Host.History[3] = "World";
    Host.Bits = 1 | 4;  // text-only off, all keywords
    TdlgCSearch D(Host);
    twtest::CheckTable(D, kContentSearchControls);
    D.show();
    EXPECT_EQ(D.windowTitle(), "Find Contents");
    EXPECT_EQ(D.findChild<QComboBox*>("cbFind")->count(), 10);
    EXPECT_FALSE(D.findChild<QCheckBox*>("cbTextOnly")->isChecked());
    EXPECT_TRUE(D.findChild<QCheckBox*>("cbSearchForAll")->isChecked());
    // With nothing typed in, the mask takes in all files.
    EXPECT_EQ(D.findChild<QLineEdit*>("edtFiles")->text(), "*.*");

    // Indexed search: inside tags off limits, text only forced.
    auto* Indexed = D.findChild<QCheckBox*>("cbIndexed");
    // Click acts as a user would and also sends the clicked signal, which setChecked does not.
    Indexed->click();
    EXPECT_TRUE(D.findChild<QCheckBox*>("cbTextOnly")->isChecked());
    EXPECT_FALSE(D.findChild<QCheckBox*>("cbTextOnly")->isEnabled());
    EXPECT_FALSE(D.findChild<QCheckBox*>("cbSearchInTags")->isEnabled());
    Indexed->click();
    EXPECT_TRUE(D.findChild<QCheckBox*>("cbSearchInTags")->isEnabled());

    D.findChild<QCheckBox*>("cbSearchForAll")->setChecked(false);
    Find(D, "world");
    // The latest first, the older spelling gone, ten at most; the boxes stored as bits.
    ASSERT_EQ(Host.History.size(), 10u);
    EXPECT_EQ(Host.History[0], "world");
    EXPECT_EQ(std::count(Host.History.begin(), Host.History.end(), "World"), 0);
    // Ten entries less "World" plus "world" is ten again, so nothing falls off the end and "old9"
    // is still the last.
    EXPECT_EQ(Host.History[9], "old9");
    // Bit 1 stood for text only being off. The indexed search ticked that box and it stays ticked
    // afterwards; with all keywords cleared above, no bit is left.
    EXPECT_EQ(Host.Bits, 0);
}

TEST_F(ContentSearchWindow, APlainSearchListsMatchingFilesAndEndsIdle) {
    TdlgCSearch D(Host);
    D.show();
    Find(D, "world");
    // Text only: the picture is left out.
    EXPECT_EQ(Names(D), (std::set<std::string>{"a.htm", "c.txt"}));
    // The title counts the rows found, here a.htm and c.txt.
    EXPECT_EQ(D.windowTitle(), "Find Contents - 2 file(s)");
    EXPECT_TRUE(D.findChild<QPushButton*>("btnSave")->isEnabled());
    // Cancel and Abort trade places: Abort is hidden again once the search has ended.
    EXPECT_TRUE(D.findChild<QPushButton*>("btnCancel")->isVisible());
    EXPECT_FALSE(D.findChild<QPushButton*>("btnAbort")->isVisible());
    EXPECT_TRUE(D.findChild<QPushButton*>("btnFind")->isEnabled());
    EXPECT_EQ(D.Model().Rows()[0].Match, "world");

    // Without text only and with a mask: the picture, alone.
    D.findChild<QCheckBox*>("cbTextOnly")->setChecked(false);
    // The mask narrows the search to the picture, so the two text files that also hold the word
    // drop out.
    D.findChild<QLineEdit*>("edtFiles")->setText("*.png");
    Find(D, "world");
    EXPECT_EQ(Names(D), (std::set<std::string>{"d.png"}));
}

TEST_F(ContentSearchWindow, SelectionKeysBrowseDeleteAndTheReport) {
    TdlgCSearch D(Host);
    D.show();
    Find(D, "world");
    ASSERT_EQ(D.Model().Rows().size(), 2u);
    auto* Browse = D.findChild<QPushButton*>("btnBrowse");
    auto* Delete = D.findChild<QPushButton*>("btnDelete");
    // A search ends with no row selected, so the buttons that need one are off.
    EXPECT_FALSE(Browse->isEnabled());
    // The key goes to the window and not to the list, so the shortcut must work without focus on
    // the list.
    QTest::keyClick(&D, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(D.findChild<QTreeView*>("List")->selectionModel()->selectedRows().size(), 2);
    EXPECT_TRUE(Delete->isEnabled());
    // Browse opens one file only.
    QTest::mouseClick(Browse, Qt::LeftButton);
    // Two rows are selected at this point, and the click must not open either of them.
    EXPECT_TRUE(Host.Browsed.empty());
    QTest::keyClick(&D, Qt::Key_N, Qt::ControlModifier);
    // Ctrl+N has cleared the selection, which turns Delete off again.
    EXPECT_FALSE(Delete->isEnabled());

    auto* List = D.findChild<QTreeView*>("List");
    List->selectionModel()->select(D.Model().index(0, 0), QItemSelectionModel::Select);
    // A copy of the path, since the row it comes from is deleted further down.
    const std::string First = D.Model().Rows()[0].Path;
    QTest::mouseClick(Browse, Qt::LeftButton);
    ASSERT_EQ(Host.Browsed.size(), 1u);
    // The keywords go along with the address.
    EXPECT_EQ(Host.Browsed[0], "file:///" + First + " world");
    QTest::mouseClick(D.findChild<QPushButton*>("btnEdit"), Qt::LeftButton);
    EXPECT_EQ(Host.Edited, std::vector<std::string>{First});

    // A "No" keeps everything; a "Yes" deletes the file with its companion and its row.
    Host.Confirm = false;
    QTest::mouseClick(Delete, Qt::LeftButton);
    EXPECT_EQ(D.Model().Rows().size(), 2u);
    Host.Confirm = true;
    QTest::mouseClick(Delete, Qt::LeftButton);
    // Counts both clicks: the question was put for the "No" as well as for the "Yes".
    EXPECT_EQ(Host.Asked, 2);
    ASSERT_EQ(D.Model().Rows().size(), 1u);
    EXPECT_FALSE(fs::exists(ToSystemPath(First)));
    EXPECT_FALSE(fs::exists(ToSystemPath(First + ".primary")));

    Host.ReportFile = FromSystemPath((Dir.path() / "report.htm").string());
    QTest::mouseClick(D.findChild<QPushButton*>("btnSave"), Qt::LeftButton);
    const std::string Report = twtest::ReadFileBytes(Dir.path() / "report.htm");
    // The count in the title is of the rows left after the deletion, one of the two found.
    EXPECT_NE(Report.find("<title>Found 1 file(s)</title>"), std::string::npos) << Report;
    // The deleted file must not be named anywhere in the report.
    EXPECT_EQ(Report.find(fs::path(ToSystemPath(First)).filename().string()), std::string::npos);
    // A report that cannot be written (its folder is a file) says why.
    Host.ReportFile = FromSystemPath((Dir.path() / "report.htm" / "r.txt").string());
    QTest::mouseClick(D.findChild<QPushButton*>("btnSave"), Qt::LeftButton);
    // The list was empty until now, so this also shows that the first report, the searches and the
    // deletion raised no error.
    EXPECT_EQ(Host.Errors.size(), 1u);
}

}  // namespace
