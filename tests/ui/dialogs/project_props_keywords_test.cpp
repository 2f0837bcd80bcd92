// The keyword lists' commands of the Project Properties dialog, offscreen: cut, copy and paste,
// loading from a file, editing in place, moving entries (the protection stays with its place),
// the list keys (Ctrl+C, Ctrl+V, Ctrl+L, Ctrl+S), and the tabs and test history the main
// window's settings remember.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "store/project.h"
#include "ui/dialogs/project_props.h"
#include "ui/shell/settings_table.h"

using namespace tw;

namespace {

struct TKeywords {
    TDClass Project;
    std::unique_ptr<TdlgProp> D;
    QListWidget* List = nullptr;
    QStringList Errors;
    TKeywords(int Page, const char* ListName, const std::string& Url = "http://www.example.com/dir/file.html",
              int RememberedTabs = 0) {
        Project.SetDefaults();
        Project.Caption = "Keywords";
        Project.URL = Url;
        Project.RSrvsEx.SetText("a\r\nb\r\nc\r\n xXo");
        Project.RPathEx.SetText("/one/\r\n x");
        D = std::make_unique<TdlgProp>();
        D->RememberedTabs = RememberedTabs;
        D->EditedProject().AssignSettings(&Project, true);
        D->ShowError = [this](const QString& M) { Errors << M; };
        D->show();
        QApplication::processEvents();
        D->Tree()->setCurrentItem(D->NodeOfPage(Page));
        List = D->findChild<QListWidget*>(ListName);
    }
    QStringList Texts() const {
        QStringList T;
        for (int I = 0; I < List->count(); ++I) T << List->item(I)->text();
        return T;
    }
    bool ApplyEnabled() const { return D->findChild<QPushButton*>("btnApply")->isEnabled(); }
};

TEST(ProjectPropsKeywordCommands, CutCopyAndPaste) {
    TKeywords K(kPropServers, "lbLSrvs");
    K.List->setCurrentRow(1);
    K.D->CopyKeyword(0);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "b");
    K.D->CutKeyword(0);  // the protected entry goes too
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "b");
    EXPECT_EQ(K.D->EditedProject().RSrvsEx.JoinedLines(), "a\r\nc\r\n xo");
    // Lower case, trimmed, checked; an empty line would match every address and is not added.
    QGuiApplication::clipboard()->setText("News.Example\r\n\r\n  ADS  \n");
    K.D->PasteKeywords(0);
    EXPECT_EQ(K.D->EditedProject().RSrvsEx.JoinedLines(), "a\r\nc\r\nnews.example\r\nads\r\n xoxx");
    EXPECT_EQ(K.List->count(), 4);
    EXPECT_FALSE(K.ApplyEnabled());  // these commands leave Apply alone
    EXPECT_EQ(K.D->findChild<QTabBar*>("cbLSrvs2")->tabText(0), "Excluded keywords (4)");
}

TEST(ProjectPropsKeywordCommands, MovingKeepsTheProtectionInItsPlace) {
    TKeywords K(kPropServers, "lbLSrvs");
    K.List->setCurrentRow(2);
    K.D->MoveKeyword(0, -1);
    EXPECT_EQ(K.Texts(), QStringList({"a", "c", "b"}));
    EXPECT_EQ(K.List->currentRow(), 1);
    // "c" (unchecked) moved into the protected place: it is protected now.
    EXPECT_EQ(K.D->EditedProject().RSrvsEx.JoinedLines(), "a\r\nc\r\nb\r\n xOx");
    K.List->setCurrentRow(0);
    K.D->MoveKeyword(0, -1);  // nothing above the first
    K.List->setCurrentRow(2);
    K.D->MoveKeyword(0, 1);  // nothing below the last
    EXPECT_EQ(K.D->EditedProject().RSrvsEx.JoinedLines(), "a\r\nc\r\nb\r\n xOx");
    K.D->MoveKeyword(0, -1);
    EXPECT_EQ(K.Texts(), QStringList({"a", "b", "c"}));
    EXPECT_EQ(K.D->EditedProject().RSrvsEx.JoinedLines(), "a\r\nb\r\nc\r\n xXo");
}

TEST(ProjectPropsKeywordCommands, LoadingFromAFile) {
    QTemporaryDir Dir;
    const QString Path = Dir.filePath("keywords.txt");
    QFile F(Path);
    ASSERT_TRUE(F.open(QIODevice::WriteOnly));
    F.write("Tracker\r\n\r\n   cdn  \nlast");
    F.close();
    TKeywords K(kPropServers, "lbLSrvs");
    K.D->AskKeywordFile = [&] { return Path; };
    K.List->setFocus();
    QTest::keyClick(K.List, Qt::Key_L, Qt::ControlModifier);
    EXPECT_EQ(K.Texts(), QStringList({"a", "b", "c", "Tracker", "cdn", "last"}));
    EXPECT_EQ(K.D->EditedProject().RSrvsEx.JoinedLines(), "a\r\nb\r\nc\r\nTracker\r\ncdn\r\nlast\r\n xXoxxx");
    // A file that cannot be read: its error is shown and nothing is added.
    K.D->LoadKeywordsFromFile(0, Dir.filePath("missing.txt"));
    ASSERT_EQ(K.Errors.size(), 1);
    EXPECT_TRUE(K.Errors[0].contains("missing.txt"));
    EXPECT_EQ(K.List->count(), 6);
    K.D->LoadKeywordsFromFile(0, Dir.path());  // a folder
    EXPECT_EQ(K.Errors.size(), 2);
    EXPECT_EQ(K.List->count(), 6);
}

TEST(ProjectPropsKeywordCommands, EditingInPlaceTidiesTheEntry) {
    TKeywords K(kPropDirectories, "lbLPath");
    ASSERT_EQ(K.List->count(), 1);
    K.List->setCurrentRow(0);
    K.List->setFocus();
    QTest::keyClick(K.List, Qt::Key_F2);
    auto* Editor = K.List->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(Editor, nullptr);
    Editor->setText("Docs\\Old\\");
    QTest::keyClick(Editor, Qt::Key_Return);
    // The editor closes on a posted call, and the entry is tidied on the next.
    for (int I = 0; I < 3; ++I) QApplication::processEvents();
    EXPECT_EQ(K.Texts(), QStringList({"docs/old/"}));
    EXPECT_EQ(K.D->EditedProject().RPathEx.JoinedLines(), "docs/old/\r\n x");
    EXPECT_TRUE(K.ApplyEnabled());
}

TEST(ProjectPropsKeywordCommands, ListKeys) {
    {
        TKeywords K(kPropServers, "lbLSrvs");
        K.List->setFocus();
        QTest::keyClick(K.List, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), "a\nb\nc\n");
        QGuiApplication::clipboard()->setText("x.test");
        QTest::keyClick(K.List, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(K.Texts().back(), "x.test");
        // Ctrl+V belongs to a focused text box.
        auto* Edit = K.D->findChild<QLineEdit*>("edtLSrvs");
        Edit->setFocus();
        QTest::keyClick(Edit, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(Edit->text(), "x.test");
        EXPECT_EQ(K.List->count(), 4);
    }
    // Ctrl+S adds the first address's server, folder or file name.
    const struct {
        int Page;
        const char* List;
        const char* Added;
    } Rows[] = {
        {kPropServers, "lbLSrvs", "^www.example.com$"},
        {kPropDirectories, "lbLPath", "^/dir/"},
        {kPropFilenames, "lbLFile", "^file.html$"},
    };
    for (const auto& R : Rows) {
        TKeywords K(R.Page, R.List, "http://WWW.Example.com/dir/file.html\nhttp://other.test/");
        K.List->setFocus();
        QTest::keyClick(K.List, Qt::Key_S, Qt::ControlModifier);
        ASSERT_GT(K.List->count(), 0) << R.List;
        EXPECT_EQ(K.Texts().back(), R.Added);
        EXPECT_TRUE(K.ApplyEnabled());
    }
}

TEST(ProjectPropsKeywordCommands, TabsShownAreRememberedBySaving) {
    TKeywords K(kPropServers, "lbLSrvs", "http://a.test/", 5);
    EXPECT_EQ(K.D->findChild<QTabBar*>("cbLSrvs2")->currentIndex(), 1);
    EXPECT_EQ(K.D->findChild<QTabBar*>("cbLDirs2")->currentIndex(), 0);
    EXPECT_EQ(K.D->findChild<QTabBar*>("cbLFiles2")->currentIndex(), 1);
    EXPECT_EQ(K.List->count(), 0);  // the included servers: none
    K.D->findChild<QTabBar*>("cbLDirs2")->setCurrentIndex(1);
    K.D->findChild<QTabBar*>("cbLFiles2")->setCurrentIndex(0);
    K.D->findChild<QPushButton*>("btnOK")->click();
    EXPECT_EQ(K.D->RememberedTabs, 3);
}

TEST(ProjectPropsKeywordCommands, TheWindowSettingsKeepTabsAndTestHistory) {
    TShellSettings Settings;
    Settings.SetInt(TSetting::PropSelects, 2);
    Settings.SetText(TSetting::PropTestURLs, "http://a.test/x\r\nhttp://b.test/y");
    TDClass Project;
    Project.SetDefaults();
    Project.URL = "http://a.test/";
    TPropsContext C;
    C.Settings = &Settings;
    bool Seen = false;
    QTimer::singleShot(0, [&] {
        auto* D = qobject_cast<TdlgProp*>(QApplication::activeModalWidget());
        ASSERT_NE(D, nullptr);
        Seen = true;
        EXPECT_EQ(D->TestHistory(), QStringList({"http://a.test/x", "http://b.test/y"}));
        EXPECT_EQ(D->findChild<QTabBar*>("cbLDirs2")->currentIndex(), 1);
        D->findChild<QTabBar*>("cbLSrvs2")->setCurrentIndex(1);
        D->SetTestHistory({"http://c.test/", "http://a.test/x"});
        D->findChild<QPushButton*>("btnOK")->click();
    });
    EXPECT_TRUE(RunProjectProperties(nullptr, Project, 0, C));
    EXPECT_TRUE(Seen);
    EXPECT_EQ(Settings.Int(TSetting::PropSelects), 3);
    EXPECT_EQ(Settings.Text(TSetting::PropTestURLs), "http://c.test/\r\nhttp://a.test/x");
}

}  // namespace

namespace {

// The URL filter pages and the file-type groups that load by the URL filters (location 0) are
// the nodes the tree draws in navy; a group that loads from anywhere is not.
TEST(ProjectPropsKeywordCommands, NodesThatDependOnTheUrlFilters) {
    TKeywords K(kPropText, "lbFT");
    K.D->EditedProject().FT[std::size_t(FileTypeGroupOfPage(kPropImages))].Location = 1;
    for (int Page = 0; Page < kPropPageCount; ++Page) {
        const bool UrlPage = Page >= kPropExclusions && Page <= kPropFilenames;
        const bool Group = FileTypeGroupOfPage(Page) >= 0 &&
                           K.D->EditedProject().FT[std::size_t(FileTypeGroupOfPage(Page))].Location == 0;
        EXPECT_EQ(K.D->NodeDependsOnUrlFilters(Page), UrlPage || Group) << Page;
    }
    EXPECT_FALSE(K.D->NodeDependsOnUrlFilters(kPropImages));
    EXPECT_TRUE(K.D->NodeDependsOnUrlFilters(kPropProtocols));
    EXPECT_FALSE(K.D->NodeDependsOnUrlFilters(kPropContentFilters));
    EXPECT_TRUE(K.D->NodeDependsOnUrlFilters(kPropServers));
}

}  // namespace
