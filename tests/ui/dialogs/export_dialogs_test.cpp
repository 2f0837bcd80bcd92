// The export's two small windows, offscreen: the contents-page templates and the site maps.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "store/project.h"
#include "support/test_support.h"
#include "tools/contents_page.h"
#include "ui/dialogs/dialog_checks.h"
#include "ui/dialogs/customize_contents.h"
#include "ui/dialogs/make_site_map.h"

using namespace tw;

namespace {

using twtest::CheckTable;

// Tests the windows for the contents-page templates and for site maps, together with the small
// text and path functions behind them. The template tests type into the memos and press the
// buttons, then read the stored templates back to see what was kept. The site map tests check how
// a destination is combined with a chosen folder and how an option string fills the controls, and
// finally let a window given a project run by itself and read the XML it wrote.
TEST(CustomizeContents, ShowsStoresAndResetsTheTemplates) {
    // The templates are shared by the process, so the user's set is kept here and put back at the
    // end.
    const TContentsTemplates Saved = UserContentsTemplates();
    SetUserContentsTemplates({"<h>\r\n", "<li>%URL%", "</f>"});
    {
        TdlgCustomizeContents D;
        CheckTable(D, kCustomizeContentsControls);
        auto* Body = D.findChild<QPlainTextEdit*>("meBody");
        EXPECT_EQ(D.findChild<QPlainTextEdit*>("meHeader")->toPlainText(), "<h>");
        EXPECT_EQ(Body->toPlainText(), "<li>%URL%");
        // Reset shows the defaults, Cancel keeps the stored templates.
        QTest::mouseClick(D.findChild<QPushButton*>("Button1"), Qt::LeftButton);
        // Button1 only refills the memos; the stored templates change on OK, which is why the
        // cancel below still finds the old body.
        EXPECT_EQ(Body->toPlainText().toStdString(), DefaultContentsTemplates().Body);
        QTest::mouseClick(D.findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
        EXPECT_EQ(D.result(), QDialog::Rejected);
        EXPECT_EQ(UserContentsTemplates().Body, "<li>%URL%");
    }
    {
        TdlgCustomizeContents D;
        D.findChild<QPlainTextEdit*>("meBody")->setPlainText("<p>%url%\n%caption%");
        QTest::mouseClick(D.findChild<QPushButton*>("btnOK"), Qt::LeftButton);
        EXPECT_EQ(D.result(), QDialog::Accepted);
        // Line feeds from the memo are stored as CR LF, and the last line gets one even though the
        // typed text had none.
        EXPECT_EQ(UserContentsTemplates().Body, "<p>%url%\r\n%caption%\r\n");
        // The header was shown without its line end and left alone, so storing it again has to
        // restore the same text.
        EXPECT_EQ(UserContentsTemplates().Header, "<h>\r\n");
    }
    SetUserContentsTemplates(Saved);
}

TEST(CustomizeContents, MemoTextAndTemplates) {
    // Empty text gains no line end, so an empty template stays empty.
    EXPECT_EQ(MemoTextToTemplate(""), "");
    EXPECT_EQ(MemoTextToTemplate("a"), "a\r\n");
    // Text that already ends in a line feed does not get a second one.
    EXPECT_EQ(MemoTextToTemplate("a\nb\n"), "a\r\nb\r\n");
    EXPECT_EQ(TemplateToMemoText("a\r\nb\r\n"), "a\nb");
}

TEST(MakeSiteMap, BrowseAndPathHelpers) {
    struct Row {
        const char* Destination;
        const char* Chosen;
        const char* Result;
    } Rows[] = {
        {"/out/maps", "/home/me/x", "/home/me/x/"},
        {"/out/maps/", "/home/me/x/", "/home/me/x/"},
        {"/out/site.map/index.xml", "/home/me/x", "/home/me/x/index.xml"},
    };
    // A destination whose last part has an extension passes that file name on to the chosen
    // folder, so index.xml is kept while maps is dropped. In the other rows the result ends in
    // exactly one slash, whether or not the chosen folder had one.
    for (const Row& R : Rows) EXPECT_EQ(SiteMapBrowseResult(R.Destination, R.Chosen), R.Result) << R.Destination;
    EXPECT_TRUE(SiteMapHasFileExtension("/a/b.xml"));
    // Only the last part counts; the dot in a.b belongs to a folder.
    EXPECT_FALSE(SiteMapHasFileExtension("/a.b/c"));
    EXPECT_EQ(SiteMapPathFolderPart("/a/b/c"), "/a/b");
    // Without a slash there is nothing to cut, and the text comes back whole.
    EXPECT_EQ(SiteMapPathFolderPart("c"), "c");
}

TEST(MakeSiteMap, ControlsAndDefaults) {
    TdlgMakeSiteMap D;
    CheckTable(D, kMakeSiteMapControls);
    EXPECT_EQ(D.windowTitle(), "Make Google Sitemap");
    EXPECT_EQ(D.findChild<QComboBox*>("cbFreq")->currentText(), "Not specified");
    EXPECT_EQ(D.findChild<QComboBox*>("cbFreq")->count(), 8);
    EXPECT_EQ(D.findChild<QComboBox*>("cbPriority")->currentText(), "0.5");
    // One entry for each tenth from 0.0 to 1.0, so the entry's index is the priority times ten.
    EXPECT_EQ(D.findChild<QComboBox*>("cbPriority")->count(), 11);
    EXPECT_TRUE(D.findChild<QCheckBox*>("cbPlainDir")->isChecked());
    EXPECT_FALSE(D.findChild<QCheckBox*>("cbRecentFiles")->isChecked());
    QTest::mouseClick(D.findChild<QPushButton*>("btnClose"), Qt::LeftButton);
    EXPECT_EQ(D.result(), QDialog::Rejected);
}

TEST(MakeSiteMap, AutoSiteMapValuePresetsTheControls) {
    struct Case {
        const char* Value;
        const char* Path;
        bool Recent;
        const char* Frequency;
        const char* Priority;
    } Cases[] = {
        {"/out/maps;1,3,5", "/out/maps", true, "Daily", "0.5"},
        {"/out/maps;0,7,10", "/out/maps", false, "Never", "1.0"},
        {" /out/my maps ;1", "/out/my maps", true, "Weekly", "0.3"},         // only the box changes
        {"/out/maps;0,8,11", "/out/maps", false, "Weekly", "0.3"},           // out of range: kept
        {"/out/maps;x,-1,0", "/out/maps", true, "Weekly", "0.0"},            // not numbers: kept
        {"/no/semicolon", "/start", true, "Weekly", "0.3"},                  // nothing changes
        {"", "/start", true, "Weekly", "0.3"},
    };
    for (const Case& C : Cases) {
        // A new window for each case, so that no value carries over from the one before.
        TdlgMakeSiteMap D;
        D.findChild<QLineEdit*>("edtPath")->setText("/start");
        // Weekly and 0.3 differ from the window's own defaults, so a field the value left alone
        // can be told from one that was reset.
        D.findChild<QComboBox*>("cbFreq")->setCurrentText("Weekly");
        D.findChild<QComboBox*>("cbPriority")->setCurrentText("0.3");
        D.findChild<QCheckBox*>("cbRecentFiles")->setChecked(true);
        // After the semicolon come the box and the indexes of the two lists: 1,3,5 ticks the box
        // and picks Daily and 0.5. Each part is judged by itself, so x,-1,0 changes only the
        // priority, to 0.0. The lists have 8 and 11 entries, which makes 8 and 11 the first
        // indexes out of range. Without a semicolon even the path stays.
        D.PresetAutoSiteMap(C.Value);
        EXPECT_EQ(D.findChild<QLineEdit*>("edtPath")->text().toStdString(), C.Path) << C.Value;
        EXPECT_EQ(D.findChild<QCheckBox*>("cbRecentFiles")->isChecked(), C.Recent) << C.Value;
        EXPECT_EQ(D.findChild<QComboBox*>("cbFreq")->currentText().toStdString(), C.Frequency) << C.Value;
        EXPECT_EQ(D.findChild<QComboBox*>("cbPriority")->currentText().toStdString(), C.Priority) << C.Value;
    }
}

TEST(MakeSiteMap, PresetProjectRunsWhenShownAndCloses) {
    twtest::TempDir Dir;
    const std::string Store = FromSystemPath(Dir.str()) + "\\dl\\";
    std::filesystem::create_directories(Dir.path() / "dl" / "www.a.com");
    twtest::WriteFileBytes(Dir.path() / "dl" / "www.a.com" / "index.htm", "<html></html>");
    TDClass P;
    P.IID = 4711;
    P.Dir = Store;
    P.URL = "http://www.a.com/";
    P.AddMapLine(Store + "www.a.com\\index.htm\ttext/html");
    P.AddMapLine(Store + "www.a.com\\x.gif\timage/gif");
    P.SaveUrlMap();
    // Declared after the project, so the window, which is given a pointer to it, is destroyed
    // first.
    TdlgMakeSiteMap D;
    D.findChild<QLineEdit*>("edtPath")->setText(QString::fromStdString(Dir.str() + "/maps"));
    D.findChild<QComboBox*>("cbFreq")->setCurrentText("Daily");
    // The project must be set before show, because showing the window is what starts the run.
    D.SetPresetProject(&P);
    D.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !D.isVisible(); }, 20000));
    EXPECT_EQ(D.result(), QDialog::Accepted);
    const std::string Map = twtest::ReadFileBytes(Dir.path() / "maps" / "SiteMap1.xml");
    // The list shows Daily, but the map is written with the lower-case word.
    EXPECT_NE(Map.find("<loc>http://www.a.com/index.htm</loc>\r\n  <changefreq>daily</changefreq>"), std::string::npos) << Map;
    EXPECT_EQ(Map.find("x.gif"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(Dir.path() / "maps" / "SiteMap_index.xml"));
    // Closed before its file is deleted by name.
    P.CloseUrlMap();
    DeleteFile(P.UrlMapFileName());
}

}  // namespace
