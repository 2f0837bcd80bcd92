// The browser's tab strip over a real Qt WebEngine: titles reach tabs, new windows follow the
// pop-up setting, a page's download is handed to the program and never written by the engine,
// typed text opens and is kept, and the last tab is never removed. Pages are file:// fixtures
// written into the test's folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "support/test_support.h"
#include "support/web_engine_test.h"
#include "ui/browser/browser_tab_view.h"
#include "ui/browser/browser_tabs_view.h"

using namespace tw;
using twtest::WaitFor;

namespace {

class BrowserTabs : public ::testing::Test {
protected:
    void SetUp() override { twtest::UseWebEngineInTests(); }
    QUrl Page(const std::string& Name, const std::string& Html) {
        twtest::WriteFileBytes(dir_.path() / Name, Html);
        return QUrl::fromLocalFile(QString::fromStdString((dir_.path() / Name).string()));
    }
    twtest::TempDir dir_;
};

TEST_F(BrowserTabs, TitlesNewWindowsAndDownloads) {
    TBrowserTabsView Browser;
    Browser.resize(800, 600);
    Browser.show();
    EXPECT_EQ(Browser.Count(), 0) << "no engine before the first tab";

    // A title reaches its tab, with "&" shown as itself.
    const QUrl First = Page("first.htm", "<html><head><title>Tom &amp; Jerry</title></head><body>one</body></html>");
    Browser.Navigate(First, false);
    ASSERT_EQ(Browser.Count(), 1);
    ASSERT_TRUE(WaitFor([&] { return Browser.Tabs()->tabText(0) == "Tom && Jerry"; }))
        << Browser.Tabs()->tabText(0).toStdString();
    EXPECT_EQ(Browser.AddressBox()->currentText(), First.toString());

    // A link with a target opens a new tab (setting 2); the opener keeps its own.
    const QUrl Target = Page("second.htm", "<html><head><title>Second</title></head><body>two</body></html>");
    const QUrl Opener = Page("opener.htm",
                             "<html><head><title>Opener</title></head><body><a id=a target=_blank href='" +
                                 Target.toString().toStdString() + "'>go</a></body></html>");
    Browser.Navigate(Opener, false);
    ASSERT_TRUE(WaitFor([&] { return Browser.Tabs()->tabText(0) == "Opener"; }));
    Browser.Tab(0)->Page()->runJavaScript("document.getElementById('a').click();");
    ASSERT_TRUE(WaitFor([&] { return Browser.Count() == 2 && Browser.Tabs()->tabText(1) == "Second"; }));
    EXPECT_EQ(Browser.Tabs()->currentIndex(), 1);

    // A download the page asks for is cancelled and handed over; nothing is written.
    QSignalSpy Downloads(&Browser, &TBrowserTabsView::DownloadRequested);
    const QUrl Data = Page("data.bin", "0123456789");
    const QUrl Link = Page("download.htm", "<html><head><title>Dl</title></head><body><a id=d download href='" +
                                               Data.toString().toStdString() + "'>get</a></body></html>");
    Browser.Navigate(Link, false);
    ASSERT_TRUE(WaitFor([&] { return Browser.Tabs()->tabText(1) == "Dl"; }));
    Browser.Tab(1)->Page()->runJavaScript("document.getElementById('d').click();");
    ASSERT_TRUE(WaitFor([&] { return Downloads.count() == 1; }));
    EXPECT_EQ(Downloads[0][0].toString(), Data.toString());
    EXPECT_EQ(Downloads[0][1].toString(), "data.bin");
    EXPECT_EQ(Downloads[0][2].toString(), Link.toString());
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(getenv("HOME") ? getenv("HOME") : "/") / "Downloads" /
                                         "data.bin"));

    // Closing keeps the last tab (a fresh page) and remembers what was closed.
    Browser.CloseTab(1);
    Browser.CloseTab(0);
    ASSERT_EQ(Browser.Count(), 1);
    EXPECT_EQ(Browser.Closed().Size(), 2u);
    Browser.ReopenClosedTab();
    ASSERT_EQ(Browser.Count(), 2);
    ASSERT_TRUE(WaitFor([&] { return Browser.Tabs()->tabText(1) == "Opener"; }));
}

TEST_F(BrowserTabs, TypedAddressOpensAndIsKept) {
    TBrowserTabsView Browser;
    Browser.show();
    const QUrl Typed = Page("typed.htm", "<html><head><title>Typed</title></head><body>t</body></html>");
    Browser.AddressBox()->setEditText(Typed.toLocalFile());
    QTest::keyClick(Browser.AddressBox()->lineEdit(), Qt::Key_Return);
    ASSERT_EQ(Browser.Count(), 1);
    ASSERT_TRUE(WaitFor([&] { return Browser.Tabs()->tabText(0) == "Typed"; }));
    ASSERT_FALSE(Browser.History().Entries().empty());
    EXPECT_EQ(Browser.History().Entries().front(), "file://" + Typed.toLocalFile().toStdString());
}

TEST_F(BrowserTabs, AFailedLoadIsReported) {
    TBrowserTabsView Browser;
    Browser.show();
    QSignalSpy Status(&Browser, &TBrowserTabsView::StatusText);
    const QUrl Missing = QUrl::fromLocalFile(QString::fromStdString((dir_.path() / "missing.htm").string()));
    Browser.Navigate(Missing, false);
    ASSERT_TRUE(WaitFor([&] {
        for (const auto& Args : Status)
            if (Args[0].toString().startsWith("Cannot load ")) return true;
        return false;
    }));
}

}  // namespace

namespace {

TEST_F(BrowserTabs, NewTabKeyWorksFromTheAddressBox) {
    QMainWindow Window;
    auto* Browser = new TBrowserTabsView(&Window);
    Window.setCentralWidget(Browser);
    QMenu* Menu = Window.menuBar()->addMenu("Browser");
    Browser->AddCommandsTo(*Menu);
    Window.show();
    QApplication::setActiveWindow(&Window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Window));
    QTest::keyClick(&Window, Qt::Key_T, Qt::ControlModifier);
    ASSERT_EQ(Browser->Count(), 1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_T, Qt::ControlModifier);
    EXPECT_EQ(Browser->Count(), 2) << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
}

// The strip's menus: the tab list names every tab and chooses one, Close All leaves one fresh
// tab, and the fixed width follows its menu item both ways.
// The save-page tab comes forward when it is first shown, so that its page is drawn: a page
// that grows when scrolled only grows while it is visible. Later jobs leave the user's choice
// of tab alone.
TEST_F(BrowserTabs, TheSavePageTabComesForwardOnceAndItsPageGrowsWhenScrolled) {
    TBrowserTabsView Browser;
    Browser.resize(800, 600);
    Browser.show();
    Browser.OpenTab(Page("first.htm", "<html><head><title>first</title></head></html>"));
    ASSERT_TRUE(WaitFor([&] { return Browser.Tabs()->tabText(0) == "first"; }));
    QWebEngineView Save;
    QWebEnginePage SavePage(&Browser.SharedProfile());
    Save.setPage(&SavePage);
    Browser.ShowSavePageTab(&Save, true);
    EXPECT_EQ(Browser.Tabs()->currentWidget(), &Save);
    const QUrl Grow = Page("grow.htm",
                           "<html><head><title>grow</title></head><body>"
                           "<div style='height:3000px'>start</div><script>"
                           "window.addEventListener('scroll', function () {"
                           " if (window.scrollY > 0) document.title = 'grown'; });</script></body></html>");
    SavePage.load(Grow);
    ASSERT_TRUE(WaitFor([&] { return SavePage.title() == "grow"; }));
    SavePage.runJavaScript("window.scrollTo(0, document.body.scrollHeight);");
    EXPECT_TRUE(WaitFor([&] { return SavePage.title() == "grown"; })) << SavePage.title().toStdString();

    Browser.Tabs()->setCurrentIndex(0);
    Browser.ShowSavePageTab(&Save, false);
    EXPECT_EQ(Browser.Tabs()->currentIndex(), 0);
    Browser.Tabs()->removeTab(Browser.Tabs()->indexOf(&Save));
}

// Closed pages' memory goes back to the system once the closing has stopped: one release for a
// run of closes, none while tabs go on closing.
TEST_F(BrowserTabs, ClosingTabsReleasesTheirMemoryOnceTheClosingStops) {
    TBrowserTabsView Browser;
    int Releases = 0;
    Browser.ReleaseMemory = [&] { ++Releases; };
    Browser.SetMemoryReleaseDelay(std::chrono::milliseconds(300));
    Browser.show();
    for (const char* Name : {"a", "b", "c", "d"})
        Browser.OpenTab(Page(std::string(Name) + ".htm", std::string("<html><head><title>") + Name + "</title></head></html>"));
    ASSERT_TRUE(WaitFor([&] { return Browser.Tabs()->tabText(3) == "d"; }));
    for (int I = 0; I < 3; ++I) {
        Browser.CloseCurrentTab();
        QTest::qWait(50);
    }
    EXPECT_EQ(Releases, 0);
    EXPECT_TRUE(WaitFor([&] { return Releases == 1; }));
    QTest::qWait(500);
    EXPECT_EQ(Releases, 1);
    EXPECT_EQ(Browser.Count(), 1);
}

TEST_F(BrowserTabs, TabListCloseAllAndFixedWidth) {
    TBrowserTabsView Browser;
    QMenu Menu;
    Browser.AddCommandsTo(Menu);
    Browser.show();
    for (const char* Name : {"a", "b", "c"})
        Browser.OpenTab(Page(std::string(Name) + ".htm", std::string("<html><head><title>") + Name + "</title></head></html>"));
    ASSERT_TRUE(WaitFor([&] {
        return Browser.Tabs()->tabText(0) == "a" && Browser.Tabs()->tabText(1) == "b" && Browser.Tabs()->tabText(2) == "c";
    }));

    QMenu* List = Browser.TabList();
    ASSERT_NE(List, nullptr);
    emit List->aboutToShow();
    ASSERT_EQ(List->actions().size(), 3);
    EXPECT_EQ(List->actions()[1]->text(), "b");
    EXPECT_TRUE(List->actions()[2]->isChecked());
    List->actions()[0]->trigger();
    EXPECT_EQ(Browser.Tabs()->currentIndex(), 0);

    auto* Fixed = Browser.findChild<QAction*>("mpWBTFixedWidth");
    ASSERT_NE(Fixed, nullptr);
    QSignalSpy Width(&Browser, &TBrowserTabsView::FixedTabWidthChanged);
    struct Step {
        bool On;
        bool Fixed;
    };
    for (const Step S : {Step{true, true}, Step{false, false}}) {
        Fixed->trigger();
        EXPECT_EQ(Fixed->isChecked(), S.On);
        EXPECT_EQ(Browser.FixedTabWidth() > 0, S.Fixed);
        ASSERT_FALSE(Width.isEmpty());
        EXPECT_EQ(Width.takeLast()[0].toInt(), Browser.FixedTabWidth());
    }
    // A stored width checks the item.
    Browser.SetFixedTabWidth(120);
    EXPECT_TRUE(Fixed->isChecked());
    EXPECT_EQ(Browser.FixedTabWidth(), 120);

    Browser.CloseAllTabs();
    ASSERT_EQ(Browser.Count(), 1);
    EXPECT_FALSE(Browser.Tab(0)->HasDocument()) << Browser.Tab(0)->Location().toString().toStdString();
    EXPECT_EQ(Browser.Closed().Size(), 3u);
}

}  // namespace
