// The browser's Home drop-down and the welcome timer in the main window: a bookmark chosen from
// the drop-down opens in the current tab (no project is made), Set as Home Page keeps the
// current address; the welcome timer opens the start page once the web server has its port,
// and a data folder that cannot be written shows its alert.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QToolBar>
#include <QTest>
#include <QToolButton>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/file_util.h"
#include "server/web_server.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "support/test_support.h"
#include "support/web_engine_test.h"
#include "ui/browser/bookmark_menu_view.h"
#include "ui/browser/browser_tab_view.h"
#include "ui/browser/browser_tabs_view.h"
#include "ui/main/main_form.h"
#include "ui/shell/project_tree_model.h"
#include "ui/shell/settings_table.h"

using namespace tw;
namespace fs = std::filesystem;

namespace {

// Runs the main window with the web engine on and resets the engine globals around each test. The
// helpers reach the menu behind the Home button, pick its entries by object name and read the
// current tab's address, which the tests wait for because pages load asynchronously. One test
// follows a bookmark into the current tab and on into the home page setting, one lets the welcome
// timer run with and without a writable data folder, and one carries the welcome flag from window
// to window. That flag belongs to the web server and outlives a window.
class MainFormHome : public ::testing::Test {
protected:
    void SetUp() override {
        twtest::UseWebEngineInTests();
        ResetEngineGlobals();
    }
    void TearDown() override { ResetEngineGlobals(); }
};

// The menu hangs on the tool button that the toolbar made for the action, not on the action, so
// the way leads through widgetForAction. Gives null when the toolbar, the action, the button or
// its menu is absent.
QMenu* HomeMenu(TMainForm& Form) {
    auto* Bar = Form.Browser()->findChild<QToolBar*>("tbBrowser");
    auto* Home = Form.findChild<QAction*>("tbWBHome2");
    if (!Bar || !Home) return nullptr;
    auto* Button = qobject_cast<QToolButton*>(Bar->widgetForAction(Home));
    return Button ? Button->menu() : nullptr;
}

// Looks through the menu's own entries, not its submenus, and gives null when no name matches. The
// menu is rebuilt when it opens, so an entry should be looked up again after each opening.
QAction* Named(QMenu& Menu, const char* Name) {
    for (QAction* A : Menu.actions())
        if (A->objectName() == QLatin1String(Name)) return A;
    return nullptr;
}

// An empty string stands for no tab, so a wait on an address can begin before the first tab
// exists.
std::string Shown(TMainForm& Form) {
    TBrowserTabView* T = Form.Browser()->Current();
    return T ? T->Location().toString().toStdString() : std::string();
}

TEST_F(MainFormHome, TheHomeDropDownOpensBookmarksInTheCurrentTab) {
    twtest::TempDir Temp;
    twtest::WriteFileBytes(Temp.path() / "mark.htm", "<html><head><title>Mark</title></head></html>");
    const std::string Mark = "file://" + (Temp.path() / "mark.htm").string();
    {
        TMainForm Form({});
        ASSERT_TRUE(Form.FormCreate());
        QMenu* Menu = HomeMenu(Form);
        ASSERT_NE(Menu, nullptr) << "the Home button has no drop-down";
        EXPECT_EQ(Menu->objectName(), "pmHome2");
        auto* Bookmarks = Form.findChild<TBookmarkMenu*>();
        ASSERT_NE(Bookmarks, nullptr);
        TBookmarkGroup G;
        G.Folder.Caption = "Chrome Bookmarks";
        G.Folder.Children.push_back({TBookmarkNode::TKind::Link, "Mark", Mark, {}});
        // One known group is set, so the expected texts do not depend on the bookmarks found on
        // the machine.
        Bookmarks->SetGroups({G});
        const std::size_t Projects = Form.Shell().Tree().rowCount();

        // Twice: the second opening rebuilds the menu, it does not add to it.
        emit Menu->aboutToShow();
        emit Menu->aboutToShow();
        std::vector<std::string> Texts;
        // Separators are skipped: the comparison fixes the order of the entries but not where the
        // lines between them stand.
        for (QAction* A : Menu->actions())
            if (!A->isSeparator()) Texts.push_back(A->text().toStdString());
        EXPECT_EQ(Texts, (std::vector<std::string>{"Chrome Bookmarks", "&Open file...", "&Welcome Page",
                                                   "&Set as Home page"}));
        QMenu* Group = Menu->actions().front()->menu();
        ASSERT_NE(Group, nullptr);
        emit Group->aboutToShow();
        ASSERT_EQ(Group->actions().size(), 1);
        Group->actions().front()->trigger();
        ASSERT_TRUE(twtest::WaitFor([&] { return Shown(Form) == Mark; })) << Shown(Form);
        EXPECT_EQ(Form.Shell().Tree().rowCount(), int(Projects)) << "a bookmark here makes no project";

        // Triggered while the bookmark's page is current, so Mark is the address that has to be
        // stored.
        Named(*Menu, "tbWBSetHomePage")->trigger();
        EXPECT_EQ(Form.Shell().Settings().Text(TSetting::HomePage), Mark);
    }
}

TEST_F(MainFormHome, TheWelcomeTimerOpensTheStartPageOrShowsTheAlert) {
    for (const bool Unwritable : {false, true}) {
        SCOPED_TRACE(Unwritable ? "an unwritable data folder" : "a writable data folder");
        TMainForm Form({});
        ASSERT_TRUE(Form.FormCreate());
        // In the second pass the flag is off, yet the checks below still expect the start page
        // whenever the server runs.
        web::SetShowWelcomePage(!Unwritable);
        const fs::path Blocker = ToSystemPath(Form.Shell().DataFolder() + "tmpfile.tmp");
        // A folder with the name of the trial file stands in its place, so the file cannot be
        // written, even by a user whom folder permissions would not stop.
        if (Unwritable) fs::create_directories(Blocker);
        Form.StartWelcomeTimer();
        const bool Server = web::WebServerRunning() && web::WebServerPort() > 0;
        const std::string Start =
            "http://localhost" + (web::WebServerPort() == 80 ? std::string() : ":" + std::to_string(web::WebServerPort())) + "/";
        if (Unwritable) {
            ASSERT_TRUE(twtest::WaitFor([&] { return Form.findChild<QMessageBox*>("dlgDataFolderAlert") != nullptr; },
                                        std::chrono::seconds(30)));
            auto* Box = Form.findChild<QMessageBox*>("dlgDataFolderAlert");
            EXPECT_EQ(Box->windowTitle().toStdString(), "Error with the Projects, Maps and Templates directory!");
            EXPECT_NE(Box->text().toStdString().find("read-only"), std::string::npos);
            Box->close();
            // Has to go before the last check, which wants no tmpfile.tmp in either pass.
            fs::remove(Blocker);
        }
        if (Server) {
            // Only the beginning is compared, so a path or query after the root address is
            // accepted.
            ASSERT_TRUE(twtest::WaitFor([&] { return Shown(Form).rfind(Start, 0) == 0; })) << Shown(Form);
        } else {
            // There is no event to wait for when nothing should open, so a late page gets the full
            // 11 seconds to show itself.
            QTest::qWait(11000);
            EXPECT_EQ(Form.Browser()->Count(), 0) << "no server, no start page";
        }
        EXPECT_FALSE(fs::exists(Blocker.parent_path() / "tmpfile.tmp"));
    }
}

// "Do not show it at start-up" on the start page (the server's flag) is what the next start
// reads, and the stored setting is what the server starts with.
TEST_F(MainFormHome, TheStartPagesOwnSwitchIsKept) {
    // Both values are tried, so a setting that merely stays at its default cannot pass.
    for (const bool Shown : {false, true}) {
        SCOPED_TRACE(Shown);
        {
            TMainForm Form({});
            ASSERT_TRUE(Form.FormCreate());
            web::SetShowWelcomePage(Shown);
            Form.Shell().SaveSettings(false);
            EXPECT_EQ(Form.Shell().Settings().Bool(TSetting::ShowWelcomePage), Shown);
        }
        // Turned to the opposite value, so the second window can meet the last check only by
        // loading the stored setting.
        web::SetShowWelcomePage(!Shown);
        TMainForm Again({});
        ASSERT_TRUE(Again.FormCreate());
        EXPECT_EQ(web::ShowWelcomePage(), Shown);
    }
}

}  // namespace
