// Browse and Save Page of the main window with the real browser: a project past its
// "warnifnotupdatedfordays=" limit warns once, still opens and is read; the Saved Pages page
// opens the selected saved copy; "Save Page to a new Project" (and Save Page over a folder)
// makes a project for the page shown, captioned with its title, and stores the page into it;
// Browse with AutoSave lasts until another project is selected; Delete in a page's field edits
// the field.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/datetime.h"
#include "foundation/file_util.h"
#include "foundation/message_box.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "server/web_server.h"
#include "store/saved_pages.h"
#include "support/test_support.h"
#include "support/web_engine_test.h"
#include "ui/browser/browser_tab_view.h"
#include "ui/browser/browser_tabs_view.h"
#include "ui/browser/form_capture_view.h"
#include "ui/browser/saved_pages.h"
#include "ui/browser/saved_pages_view.h"
#include "ui/main/main_form.h"
#include "ui/shell/project_popup_rules.h"

using namespace tw;
namespace fs = std::filesystem;

namespace {

struct Box {
    TMessageBoxKind Kind;
    std::string Text, Caption;
};

class MainFormBrowse : public ::testing::Test {
protected:
    void SetUp() override {
        twtest::UseWebEngineInTests();
        ResetEngineGlobals();
        SetMessageBoxPresenter([this](TMessageBoxKind Kind, std::string_view Text, std::string_view Caption) {
            Boxes.push_back({Kind, std::string(Text), std::string(Caption)});
            return UnattendedAnswer(Kind);
        });
    }
    void TearDown() override {
        web::SetAutoSave(false);
        SetMessageBoxPresenter({});
        ResetEngineGlobals();
    }
    std::vector<Box> Boxes;
};

std::string ShownAddress(TMainForm& Form) {
    TBrowserTabView* T = Form.Browser()->Current();
    return T ? T->Location().toString().toStdString() : std::string();
}

// The Browser menu's Browse (the Saved Pages list has an item of the same name).
QAction* BrowseAction(TMainForm& Form) {
    auto* Menu = Form.findChild<QMenu*>("miBrowser");
    return Menu ? Menu->findChild<QAction*>("miTBrowse", Qt::FindDirectChildrenOnly) : nullptr;
}

bool EndsWith(const std::string& S, const std::string& End) {
    return S.size() >= End.size() && S.compare(S.size() - End.size(), End.size(), End) == 0;
}

TEST_F(MainFormBrowse, AProjectPastItsLimitWarnsOnceAndStillOpens) {
    {
        TMainForm Form({});
        ASSERT_TRUE(Form.FormCreate());
        TProgramShell& S = Form.Shell();
        TDContainer* Folder = S.AddFolder(nullptr, "Old ones");
        TDClass* P = S.NewProject(Folder, nullptr, "http://site.test/\r\nwarnifnotupdatedfordays=3", "stale");
        ASSERT_NE(P, nullptr);
        P->LastStart = Now() - 10.2;
        P->LastEnd = Now() - 10.1;
        P->Flags = kUnreadFlag | 4;
        S.SelectObject(P);
        QApplication::processEvents();
        auto* Tabs = Form.findChild<QTabWidget*>("pgcItem");
        ASSERT_NE(Tabs, nullptr);
        Tabs->setCurrentWidget(Form.Tree()->parentWidget());
        auto* Browse = BrowseAction(Form);
        ASSERT_NE(Browse, nullptr);
        Browse->trigger();
        ASSERT_EQ(Boxes.size(), 1u);
        EXPECT_EQ(Boxes[0].Kind, TMessageBoxKind::Error);
        EXPECT_EQ(Boxes[0].Text, "You have not updated the Project for 10 days");
        EXPECT_EQ(Boxes[0].Caption, "Information");
        EXPECT_TRUE(twtest::WaitFor([&] { return !ShownAddress(Form).empty(); })) << "nothing opened";
        // Browsed: read, the other flags kept.
        EXPECT_EQ(P->Flags, 4);

        // Within the limit: no box.
        P->LastStart = Now() - 1.2;
        P->LastEnd = Now() - 1.1;
        Browse->trigger();
        EXPECT_EQ(Boxes.size(), 1u);
    }
}

// The automation's IBNavigate opens web and file addresses in the current tab (made when there
// is none), keeps them in the typed history when asked, and takes nothing that would run in the
// page shown. Auto-Project does not capture such a navigation and is on again afterwards.
TEST_F(MainFormBrowse, AutomationNavigatesTheCurrentTabToWebAndFileAddressesOnly) {
    twtest::TempDir Temp;
    twtest::WriteFileBytes(Temp.path() / "one.htm", "<html><title>One</title>first</html>");
    twtest::WriteFileBytes(Temp.path() / "two.htm", "<html><title>Two</title>second</html>");
    twtest::WriteFileBytes(Temp.path() / "three.htm", "<html><title>Three</title>third</html>");
    const auto FileUrl = [&](const char* Name) {
        return QUrl::fromLocalFile(QString::fromStdString((Temp.path() / Name).string())).toString().toStdString();
    };
    const std::string One = FileUrl("one.htm"), Two = FileUrl("two.htm"), Three = FileUrl("three.htm");
    TMainForm Form({});
    ASSERT_TRUE(Form.FormCreate());
    auto* Capture = Form.findChild<TFormCaptureControl*>();
    ASSERT_NE(Capture, nullptr);
    struct Case {
        const char* What;
        std::string Url;
        bool AddToMru;
        bool Armed;
        std::string Shown;  // the current tab's address afterwards
        bool Kept;          // in the typed history
    };
    const Case Cases[] = {
        {"a file address with no tab yet", One, true, false, One, true},
        {"a script address", "javascript:document.title='x'", true, false, One, false},
        {"a data address", "data:text/html,<b>x</b>", false, false, One, false},
        {"not kept when not asked", Two, false, false, Two, false},
        {"while Auto-Project is on", Three, false, true, Three, false},
    };
    for (const Case& c : Cases) {
        Capture->SetArmed(c.Armed);
        Form.NavigateFromAutomation(c.Url, c.AddToMru);
        EXPECT_TRUE(twtest::WaitFor([&] { return ShownAddress(Form) == c.Shown; })) << c.What << ": " << ShownAddress(Form);
        QTest::qWait(200);
        EXPECT_EQ(ShownAddress(Form), c.Shown) << c.What;
        const auto& Kept = Form.Browser()->History().Entries();
        EXPECT_EQ(!Kept.empty() && Kept.front() == c.Url, c.Kept) << c.What;
        EXPECT_TRUE(twtest::WaitFor([&] { return Capture->Armed() == c.Armed; })) << c.What;
    }
    EXPECT_EQ(Form.Browser()->Count(), 1);
    EXPECT_TRUE(Boxes.empty());
}

// Keys typed into a page pass the window's key hook on their way to the engine's own items,
// which the hook must not take for widgets; the page gets them.
TEST_F(MainFormBrowse, KeysTypedIntoAPageReachIt) {
    twtest::TempDir Temp;
    twtest::WriteFileBytes(Temp.path() / "keys.htm",
                           "<html><head><title>waiting</title></head><body><script>"
                           "document.addEventListener('keydown', function (e) { document.title = 'key ' + e.key; });"
                           "</script></body></html>");
    TMainForm Form({});
    ASSERT_TRUE(Form.FormCreate());
    Form.show();
    Form.NavigateFromAutomation(QUrl::fromLocalFile(QString::fromStdString((Temp.path() / "keys.htm").string()))
                                    .toString()
                                    .toStdString(),
                                false);
    ASSERT_TRUE(twtest::WaitFor([&] {
        TBrowserTabView* T = Form.Browser()->Current();
        return T && T->Page()->title() == QLatin1String("waiting");
    }));
    auto* View = Form.Browser()->Current()->findChild<QWebEngineView*>();
    ASSERT_NE(View, nullptr);
    ASSERT_TRUE(twtest::WaitFor([&] { return View->focusProxy() != nullptr; }));
    View->setFocus();
    QApplication::processEvents();
    QTest::keyClick(View->focusProxy(), Qt::Key_X);
    EXPECT_TRUE(twtest::WaitFor([&] { return Form.Browser()->Current()->Page()->title() == QLatin1String("key x"); }))
        << Form.Browser()->Current()->Page()->title().toStdString();
    // Ctrl+S in the page is Save Page: with a folder selected the page gets a project of its own.
    TProgramShell& S = Form.Shell();
    TDContainer* Folder = S.AddFolder(nullptr, "Pages");
    S.SelectObject(Folder);
    QApplication::processEvents();
    QTest::keyClick(View->focusProxy(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(twtest::WaitFor([&] { return Folder->Children.size() == 1; }));
    auto* P = dynamic_cast<TDClass*>(Folder->Children[0].get());
    ASSERT_NE(P, nullptr);
    EXPECT_EQ(P->Caption, "key x");
}

TEST_F(MainFormBrowse, TheSavedPagesPageOpensTheSelectedCopy) {
    twtest::TempDir Temp;
    {
        TMainForm Form({});
        ASSERT_TRUE(Form.FormCreate());
        TProgramShell& S = Form.Shell();
        TDClass* P = S.NewProject(S.AddFolder(nullptr, "Kept"), nullptr, "http://site.test/", "kept");
        ASSERT_NE(P, nullptr);
        const fs::path Root = Temp.path();
        P->Dir = FromSystemPath(Root.string()) + "\\";
        twtest::WriteFileBytes(Root / "one.htm", "<html><title>One</title>first</html>");
        twtest::WriteFileBytes(Root / "two.htm", "<html><title>Two</title>second</html>");
        ASSERT_TRUE(StoreSavedPage(*P, "One", "http://site.test/1", FromSystemPath((Root / "one.htm").string())));
        ASSERT_TRUE(StoreSavedPage(*P, "Two", "http://site.test/2", FromSystemPath((Root / "two.htm").string())));
        S.SelectObject(P);
        QApplication::processEvents();
        auto* Saved = Form.findChild<TSavePageControl*>();
        ASSERT_NE(Saved, nullptr);
        // The rows stored after the project was selected show once the page comes forward.
        auto* Tabs = Form.findChild<QTabWidget*>("pgcItem");
        Tabs->setCurrentWidget(Saved->ListView());
        ASSERT_EQ(Saved->Model().rowCount(), 2);
        Saved->ListView()->setCurrentIndex(Saved->Model().index(1, 0));
        QAction* Browse = BrowseAction(Form);
        ASSERT_NE(Browse, nullptr);
        Browse->trigger();
        EXPECT_TRUE(twtest::WaitFor([&] { return EndsWith(ShownAddress(Form), "two.htm"); })) << ShownAddress(Form);
        EXPECT_TRUE(Boxes.empty());
    }
}

TEST_F(MainFormBrowse, SavePageToANewProjectMakesAndFillsIt) {
    twtest::TempDir Temp;
    const fs::path Page = Temp.path() / "page.html";
    twtest::WriteFileBytes(Page, "<html><head><title>Fixture Page</title></head><body>kept text</body></html>");
    {
        TMainForm Form({});
        ASSERT_TRUE(Form.FormCreate());
        Form.show();
        TProgramShell& S = Form.Shell();
        TDContainer* Folder = S.AddFolder(nullptr, "Pages");
        S.SelectObject(Folder);
        QApplication::processEvents();
        const std::string Url = "file://" + Page.string();
        Form.Browser()->Browse(Url, false);
        ASSERT_TRUE(twtest::WaitFor([&] {
            TBrowserTabView* T = Form.Browser()->Current();
            return T && T->HasDocument() && T->Page()->title() == "Fixture Page";
        }));
        auto* New = Form.findChild<QAction*>("tbBSavePageNew");
        ASSERT_NE(New, nullptr);
        New->trigger();
        ASSERT_EQ(Folder->Children.size(), 1u);
        auto* P = dynamic_cast<TDClass*>(Folder->Children[0].get());
        ASSERT_NE(P, nullptr);
        EXPECT_EQ(P->Caption, "Fixture Page");
        EXPECT_EQ(P->PrevURL, Url);
        EXPECT_EQ(P->Lev, 0);
        EXPECT_TRUE(P->DownloadWithBrowser);
        EXPECT_EQ(S.SelectedObject(), P);
        auto* Saved = Form.findChild<TSavePageControl*>();
        ASSERT_TRUE(twtest::WaitFor([&] { return P->SavedPagesCnt == 1; })) << P->SavedPagesCnt;
        ASSERT_EQ(Saved->Model().rowCount(), 1);
        const std::string File = Saved->Model().RowAt(0)->FileName;
        EXPECT_FALSE(File.empty());

        // Save Page with its links while a folder is selected: a new project one level deep (a
        // file page has no links the engine follows, so its store is not waited for here).
        S.SelectObject(Folder);
        QApplication::processEvents();
        auto* WithLinks = Form.findChild<QAction*>("tbBSavePageLevel1");
        ASSERT_NE(WithLinks, nullptr);
        WithLinks->trigger();
        ASSERT_EQ(Folder->Children.size(), 2u);
        auto* Second = dynamic_cast<TDClass*>(Folder->Children[1].get());
        ASSERT_NE(Second, nullptr);
        EXPECT_EQ(Second->Lev, 1);
        EXPECT_TRUE(Second->DownloadWithBrowser);
    }
}

TEST_F(MainFormBrowse, BrowseWithOffersTheStartingUrlsAndArchives) {
    {
        TMainForm Form({});
        ASSERT_TRUE(Form.FormCreate());
        TProgramShell& S = Form.Shell();
        TDClass* P = S.NewProject(S.AddFolder(nullptr, "Dated"), nullptr,
                                  "http://site.test/b.html\r\nhttp://site.test/a&b.html\r\nlev=2", "dated");
        ASSERT_NE(P, nullptr);
        P->PrevURL = "http://site.test/b.html";
        P->ArchivesList = "46000,46001.13";
        P->Flags = kUnreadFlag;
        S.SelectObject(P);
        QApplication::processEvents();
        auto* Menu = Form.findChild<QMenu*>("miVBrowseWith");
        ASSERT_NE(Menu, nullptr);
        emit Menu->aboutToShow();
        std::vector<QAction*> Items;
        for (QAction* A : Menu->actions())
            if (!A->isSeparator()) Items.push_back(A);
        ASSERT_EQ(Items.size(), 4u);
        EXPECT_EQ(Items[0]->text(), "http://site.test/b.html");
        EXPECT_EQ(Items[1]->text(), "http://site.test/a&&b.html");
        EXPECT_EQ(Items[2]->toolTip(), "46001.13");
        EXPECT_EQ(Items[3]->toolTip(), "46000");
        Items[1]->trigger();
        EXPECT_TRUE(twtest::WaitFor([&] { return ShownAddress(Form).find("a&b.html") != std::string::npos; }))
            << ShownAddress(Form);
        EXPECT_EQ(P->Flags, 0);
        Items[2]->trigger();
        EXPECT_TRUE(twtest::WaitFor([&] { return ShownAddress(Form).find("46001.13/") != std::string::npos; }))
            << ShownAddress(Form);
        EXPECT_NE(ShownAddress(Form).find("b.html"), std::string::npos) << ShownAddress(Form);
    }
}

TEST_F(MainFormBrowse, AutoSaveLastsUntilAnotherProjectIsSelected) {
    {
        TMainForm Form({});
        ASSERT_TRUE(Form.FormCreate());
        TProgramShell& S = Form.Shell();
        TDContainer* Folder = S.AddFolder(nullptr, "Partial");
        TDClass* A = S.NewProject(Folder, nullptr, "http://a.test/", "a");
        TDClass* B = S.NewProject(Folder, nullptr, "http://b.test/", "b");
        ASSERT_TRUE(A && B);
        S.SelectObject(A);
        QApplication::processEvents();
        Form.findChild<QTabWidget*>("pgcItem")->setCurrentWidget(Form.Tree()->parentWidget());
        web::SetAutoSave(false);
        auto* AutoSave = Form.findChild<QAction*>("tbBrowseAutoSave");
        ASSERT_NE(AutoSave, nullptr);
        AutoSave->trigger();
        EXPECT_TRUE(web::AutoSave());
        EXPECT_EQ(web::LastBrowsedProject(), A->IID);
        EXPECT_TRUE(twtest::WaitFor([&] { return !ShownAddress(Form).empty(); })) << "nothing opened";
        S.SelectObject(A);
        QApplication::processEvents();
        EXPECT_TRUE(web::AutoSave());
        S.SelectObject(B);
        QApplication::processEvents();
        EXPECT_FALSE(web::AutoSave());
    }
}

// Delete typed into a page's text field edits the field; the window's project Delete, which
// shares the key, is never reached from inside a page.
TEST_F(MainFormBrowse, DeleteInAPageFieldEditsTheFieldAndDeletesNoProject) {
    {
        TMainForm Form({});
        ASSERT_TRUE(Form.FormCreate());
        Form.show();
        QApplication::setActiveWindow(&Form);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&Form));
        TProgramShell& S = Form.Shell();
        TDClass* P = S.NewProject(S.AddFolder(nullptr, "Kept"), nullptr, "http://site.test/", "kept");
        ASSERT_NE(P, nullptr);
        S.SelectObject(P);
        auto* Delete = Form.findChild<QAction*>("miFDelSelected");
        ASSERT_NE(Delete, nullptr);
        int Deletes = 0;
        QObject::connect(Delete, &QAction::triggered, [&Deletes] { ++Deletes; });
        auto* Tabs = Form.findChild<QTabWidget*>("pgcItem");
        Tabs->setCurrentWidget(Form.Browser());
        TBrowserTabView* Tab = Form.Browser()->OpenTab(QUrl());
        ASSERT_NE(Tab, nullptr);
        bool Loaded = false;
        QObject::connect(Tab->Page(), &QWebEnginePage::loadFinished, [&Loaded](bool) { Loaded = true; });
        Tab->Page()->setHtml("<html><body><input id='f' value='abc'></body></html>");
        ASSERT_TRUE(twtest::WaitFor([&] { return Loaded; }));
        QWidget* View = reinterpret_cast<QWidget*>(Tab->View());
        View->setFocus(Qt::OtherFocusReason);
        QApplication::processEvents();
        bool Focused = false;
        Tab->Page()->runJavaScript("var f=document.getElementById('f'); f.focus(); f.setSelectionRange(0,0); "
                                   "document.activeElement===f",
                                   [&Focused](const QVariant& V) { Focused = V.toBool(); });
        ASSERT_TRUE(twtest::WaitFor([&] { return Focused; }));
        // The page tells the window that a text field has the focus some time after the field
        // took it; a key pressed before that is the window's, as it would be for a person who
        // pressed it that quickly.
        ASSERT_TRUE(twtest::WaitFor([&] {
            QWidget* Input = View->focusProxy();
            return Input && QApplication::focusWidget() == Input &&
                   Input->inputMethodQuery(Qt::ImEnabled).toBool();
        }));
        QTest::keyClick(View->focusProxy(), Qt::Key_Delete);
        QString Value;
        ASSERT_TRUE(twtest::WaitFor([&] {
            Tab->Page()->runJavaScript("document.getElementById('f').value",
                                       [&Value](const QVariant& V) { Value = V.toString(); });
            QTest::qWait(100);
            return Value == "bc";
        })) << Value.toStdString();
        EXPECT_EQ(Deletes, 0);
        EXPECT_EQ(S.SelectedObject(), P) << "the project is still there";
    }
}

}  // namespace
