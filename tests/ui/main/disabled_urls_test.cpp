// The disabled-URL panel below the Map page's site map: it shows the selected project's list;
// links dropped from other programs and typed lines reach the project only when the page is
// left; rows dragged from the site map are disabled at once, the typed lines kept.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <QUrl>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/file_util.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "support/test_support.h"
#include "ui/browser/disabled_urls_view.h"
#include "ui/browser/site_map_view.h"
#include "ui/main/main_form.h"
#include "ui/monitor/dir_tree.h"
#include "ui/shell/project_command_layer.h"
#include "ui/shell/project_tree_model.h"
#include "ui/shell/settings_table.h"

using namespace tw;
using namespace twtest;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> ListOf(const TDClass& P) {
    std::vector<std::string> L;
    for (int I = 0; I < P.SkipURLs.Count(); ++I) L.push_back(P.SkipURLs[I]);
    return L;
}

}  // namespace

TEST(DisabledUrlsPanel, DropsAndEditsReachTheProjectWhenTheMapPageIsLeft) {
    ResetEngineGlobals();
    TempDir Download;
    {
        auto Form = std::make_unique<TMainForm>(std::vector<std::string>{});
        ASSERT_TRUE(Form->FormCreate());
        Form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        TProgramShell& S = Form->Shell();
        TDContainer* Folder = S.AddFolder(nullptr, "Disabled URLs");
        auto* P = dynamic_cast<TDClass*>(S.NewProject(Folder, nullptr, "http://site.test/", "site"));
        ASSERT_NE(P, nullptr);
        P->Dir = FromSystemPath(Download.str()) + "\\";
        P->SkipURLs.Add("http://site.test/old");
        fs::create_directories(Download.path() / "site.test");
        WriteFileBytes(Download.path() / "site.test" / "Page.html", "<html></html>");
        QTreeView& Tree = *Form->Tree();
        Tree.expandAll();
        Tree.setCurrentIndex(S.Tree().IndexOf(Folder));  // the map follows the folder made above
        S.SelectObject(P);
        Tree.setCurrentIndex(S.Tree().IndexOf(P));
        QApplication::processEvents();

        auto* Tabs = Form->findChild<QTabWidget*>("pgcItem");
        auto* Map = Form->findChild<TSiteMapPanel*>("pgSiteMap");
        auto* Panel = Form->findChild<TDisabledUrlsPanel*>("pnlDisabledURLs");
        auto* Memo = Form->findChild<QPlainTextEdit*>("memDisabledURLs");
        ASSERT_TRUE(Tabs && Map && Panel && Memo);
        Form->findChild<QAction*>("miVSiteMap")->trigger();
        ASSERT_EQ(Tabs->currentWidget(), Map);
        EXPECT_TRUE(Panel->isEnabled());
        EXPECT_EQ(Memo->toPlainText(), "http://site.test/old");

        // A link dropped from another program becomes a line; the project's list is unchanged.
        QMimeData Link;
        Link.setUrls({QUrl("http://dropped.test/a")});
        ASSERT_TRUE(Panel->AcceptsDrag(Link, nullptr));
        Panel->Dropped(Link, nullptr);
        EXPECT_EQ(Memo->toPlainText(), "http://site.test/old\nhttp://dropped.test/a");
        Memo->moveCursor(QTextCursor::End);
        QTest::keyClick(Memo, Qt::Key_Return);
        QTest::keyClicks(Memo, "http://typed.test/");
        EXPECT_EQ(ListOf(*P), std::vector<std::string>{"http://site.test/old"});

        // Leaving the page writes the memo back, sorted.
        Tabs->setCurrentIndex(0);
        EXPECT_EQ(ListOf(*P), (std::vector<std::string>{"http://dropped.test/a", "http://site.test/old", "http://typed.test/"}));

        // A row of the site map dragged onto the panel is disabled at once; a typed line stays.
        Form->findChild<QAction*>("miVSiteMap")->trigger();
        ASSERT_TRUE(PumpUntil([&] { return !Map->Tree().Filling() && Map->Tree().rowCount() == 1; }));
        QMimeData Rows;
        EXPECT_FALSE(Panel->AcceptsDrag(Rows, &Map->View())) << "nothing below the top is selected";
        const QModelIndex Root = Map->Tree().index(0, 0);
        Map->View().expand(Root);
        ASSERT_TRUE(PumpUntil([&] { return !Map->Tree().Filling() && Map->Tree().rowCount(Root) == 1; }));
        Map->View().setCurrentIndex(Map->Tree().index(0, 0, Root));  // the host's folder
        Memo->moveCursor(QTextCursor::End);
        QTest::keyClick(Memo, Qt::Key_Return);
        QTest::keyClicks(Memo, "http://typed.test/two");
        ASSERT_TRUE(Panel->AcceptsDrag(Rows, &Map->View()));
        Panel->Dropped(Rows, &Map->View());
        const std::vector<std::string> Expected{"http://dropped.test/a", "http://site.test/old", "http://typed.test/",
                                                "http://typed.test/two", "site.test/"};
        std::vector<std::string> Now = ListOf(*P);
        std::sort(Now.begin(), Now.end());
        EXPECT_EQ(Now, Expected);
        QStringList Shown = Memo->toPlainText().split('\n');
        Shown.sort();
        QStringList Want;
        for (const std::string& E : Expected) Want.append(QString::fromStdString(E));
        EXPECT_EQ(Shown, Want);

        // The menu's Disable keeps a typed line as well, and the memo shows the new list.
        const QModelIndex Host = Map->Tree().index(0, 0, Root);
        Map->View().expand(Host);
        ASSERT_TRUE(PumpUntil([&] { return !Map->Tree().Filling() && Map->Tree().rowCount(Host) == 1; }));
        Map->View().setCurrentIndex(Map->Tree().index(0, 0, Host));  // the page's file
        Memo->moveCursor(QTextCursor::End);
        QTest::keyClick(Memo, Qt::Key_Return);
        QTest::keyClicks(Memo, "http://typed.test/three");
        auto* Disable = Form->findChild<QAction*>("mpTDisable");
        ASSERT_NE(Disable, nullptr);
        Disable->trigger();
        Now = ListOf(*P);
        for (const char* Entry : {"http://typed.test/three", "site.test/page.html"})
            EXPECT_NE(std::find(Now.begin(), Now.end(), Entry), Now.end()) << Entry;
        EXPECT_TRUE(Memo->toPlainText().contains("site.test/page.html"));

        // The tree is saved for the tests after this one as it was found.
        const bool AskDelete = S.Settings().Bool(TSetting::ConfirmDel);
        S.Settings().SetBool(TSetting::ConfirmDel, false);
        EXPECT_TRUE(S.Commands().DeleteNodes({Folder}, {}));
        S.Settings().SetBool(TSetting::ConfirmDel, AskDelete);
        S.SelectObject(S.Tree().NodeAt(0));
    }
    ResetEngineGlobals();
}
