// Saving pages from the main window's side: what a project that downloads with the browser
// starts with, the engine's cookies handed to the browser, the Saved Pages list over a project's
// saved-pages database, and a whole job through the save-page tab among the browser tabs into
// the store and the list.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <filesystem>

#include "engine/browser_pages.h"
#include "engine/queue_support.h"
#include "net/cookie_store.h"
#include "store/engine_globals.h"
#include "store/project.h"
#include "store/saved_pages.h"
#include "support/web_engine_test.h"
#include "ui/browser/browser_tabs_view.h"
#include "ui/browser/save_page.h"
#include "ui/browser/save_page_view.h"
#include "ui/browser/saved_pages.h"
#include "ui/browser/saved_pages_view.h"

namespace savedpagestest {

using namespace tw;
using h18test::Internal;
namespace fs = std::filesystem;

TEST(BrowserDownloadStart, StartingPagesOfTheUrlText) {
    struct Row {
        const char* Text;
        std::vector<std::string> Pages;  // "url | referer | post"
    } Rows[] = {
        {"http://a.test/", {"http://a.test/ |  | "}},
        {"http://a.test/\r\nHTTPS://b.test/x\r\nftp://c.test/\r\nd.test/", {"http://a.test/ |  | ", "HTTPS://b.test/x |  | "}},
        // Referer and POST lines (names in lower case only) go with every page, wherever they stand.
        {"http://a.test/\r\npost=q=1&r=2\r\nreferer=http://r.test/", {"http://a.test/ | http://r.test/ | q=1&r=2"}},
        {"http://a.test/\r\nReferer=http://r.test/", {"http://a.test/ |  | "}},
        // A line of another option that names an address is no page.
        {"globalreferer=http://r.test/\r\nsavepage=http://s.test/", {}},
        {"", {}},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Text);
        ResetEngineGlobals();
        TDClass P;
        P.URL = R.Text;
        P.Lev = 3;
        // S200 and Stopped get stale values before the call, so the checks after it prove that
        // PrepareBrowserDownload changed them.
        P.S200 = 5;
        P.Stopped = true;
        std::vector<std::string> Got;
        for (const TBrowserStartPage& S : PrepareBrowserDownload(P)) {
            EXPECT_EQ(S.Level, 3);
            // Joining the three parts with " | " lets one vector comparison check text, order and
            // number of pages; an empty referer or post leaves two spaces between the bars.
            Got.push_back(S.Url + " | " + S.Referer + " | " + S.PostData);
        }
        EXPECT_EQ(Got, R.Pages);
        // The run's figures start over and the pages' links pass the project's filters.
        EXPECT_EQ(P.S200, 0);
        EXPECT_FALSE(P.Stopped);
        EXPECT_TRUE(P.BrowserCrawl);
    }
    // The last row leaves its state in the engine globals, so they are reset once more for
    // whatever test runs next in this process.
    ResetEngineGlobals();
}

// A pair is split at its first equals sign, so "b=x=y" gives b and "x=y". In the last row " ; =v;
// ;d" the blank parts and the nameless "=v" are dropped, and d, having no equals sign, stays with
// an empty value.
TEST(BrowserDownloadStart, CookieHeaderPairs) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    struct Row {
        const char* Header;
        Pairs Want;
    } Rows[] = {
        {"", {}},
        {"a=1", {{"a", "1"}}},
        {"a=1; b=x=y;c=", {{"a", "1"}, {"b", "x=y"}, {"c", ""}}},
        {" ; =v; ;d", {{"d", ""}}},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Header);
        EXPECT_EQ(CookieHeaderPairs(R.Header), R.Want);
    }
}

class SavedPagesList : public h18test::QueueFixture {
protected:
    void SetUp() override {
        QueueFixture::SetUp();
        MakeManager(1);
        Root = Download.path() / "dl";
        fs::create_directories(Root);
        // Paths given to the engine use its internal spelling, and the folder ends in a backslash
        // so that a name can be appended directly. Files on the disk are still made through Root.
        Project->Dir = Internal(Root) + "\\";
        Project->DownloadDir.clear();
        Project->Lev = 1;
    }
    // TakeNextPageToSave hands over ownership, so pages a test left in the queue are deleted here
    // until it returns null. This runs before the base class takes down what they may refer to.
    void TearDown() override {
        while (TSavePage* P = TakeNextPageToSave()) delete P;
        QueueFixture::TearDown();
    }
    fs::path Root;
};

// Checks the model against both the database rows and the files: the two files are really written,
// because deleting a row must also remove its file.
TEST_F(SavedPagesList, TheModelListsDeletesAndCounts) {
    twtest::WriteFileBytes(Root / "one.htm", "1");
    twtest::WriteFileBytes(Root / "two.htm", "2");
    ASSERT_TRUE(StoreSavedPage(*Project, "One", "http://a.test/1", Internal(Root / "one.htm")));
    ASSERT_TRUE(StoreSavedPage(*Project, "Two", "http://a.test/2", Internal(Root / "two.htm")));
    TSavedPagesModel M;
    // The spy is connected before the first Load, as the total at the end counts that signal too.
    QSignalSpy Counts(&M, &TSavedPagesModel::CountChanged);
    M.Load(Project);
    ASSERT_EQ(M.rowCount(), 2);
    EXPECT_EQ(M.Badge(), "2");
    // Load also writes the number of rows back into the project, and DeleteRow keeps it in step
    // below.
    EXPECT_EQ(Project->SavedPagesCnt, 2);
    EXPECT_EQ(M.data(M.index(1, TSavedPagesModel::TitleColumn)).toString(), "Two");
    EXPECT_EQ(M.data(M.index(1, TSavedPagesModel::UrlColumn)).toString(), "http://a.test/2");
    EXPECT_EQ(M.data(M.index(1, 0), TSavedPagesModel::FileNameRole).toString(), "two.htm");

    std::string Error;
    // Row 0 is "One". After the deletion "Two" moves up from row 1 to row 0, so row numbers held
    // from before are stale.
    ASSERT_TRUE(M.DeleteRow(0, Error)) << Error;
    EXPECT_TRUE(Error.empty()) << Error;
    EXPECT_FALSE(fs::exists(Root / "one.htm"));
    EXPECT_TRUE(fs::exists(Root / "two.htm"));
    ASSERT_EQ(M.rowCount(), 1);
    EXPECT_EQ(M.data(M.index(0, TSavedPagesModel::TitleColumn)).toString(), "Two");
    EXPECT_EQ(Project->SavedPagesCnt, 1);
    // A row past the end is refused, and it sends no CountChanged, as the total below shows.
    EXPECT_FALSE(M.DeleteRow(5, Error));

    // The list of no project is empty; a project that goes leaves none to read.
    M.Load(nullptr);
    EXPECT_EQ(M.rowCount(), 0);
    EXPECT_EQ(M.Badge(), "");
    // Three signals: the load with 2 rows, the deletion that leaves 1, and the load of no project
    // with 0.
    EXPECT_EQ(Counts.count(), 3);
    EXPECT_EQ(Counts.last().at(0).toInt(), 0);
}

// A loopback web server of one page that keeps the Cookie header it was sent.
class CookiePage : public QObject {
public:
    CookiePage() {
        // No port is given, so the system picks a free one; Url reads it back from the server.
        EXPECT_TRUE(Server.listen(QHostAddress::LocalHost));
        connect(&Server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting sockets, so the queue is
            // emptied in a loop.
            while (QTcpSocket* S = Server.nextPendingConnection()) {
                connect(S, &QTcpSocket::disconnected, S, &QObject::deleteLater);
                connect(S, &QTcpSocket::readyRead, S, [this, S] {
                    const QByteArray Request = S->readAll();
                    QByteArray Cookie = "none";
                    for (const QByteArray& Line : Request.split('\n'))
                        if (Line.toLower().startsWith("cookie:")) Cookie = Line.mid(7).trimmed();
                    // The cookie is kept for the page's own request alone; another request from
                    // the browser, such as one for an icon, must not overwrite it.
                    if (Request.startsWith("GET /dir/page.htm ")) Cookies = Cookie;
                    const QByteArray Body = "<html><head><title>Saved here</title></head><body><p id=c>cookie " +
                                            Cookie + "</p></body></html>";
                    S->write("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                             QByteArray::number(Body.size()) + "\r\n\r\n" + Body);
                    // disconnectFromHost closes after the written bytes have gone out, so the
                    // answer is not cut short.
                    S->disconnectFromHost();
                });
            }
        });
    }
    std::string Url(const char* Path) const {
        return "http://127.0.0.1:" + std::to_string(Server.serverPort()) + Path;
    }
    QTcpServer Server;
    QByteArray Cookies;  // what the page's request carried
};

// Queues one real page and follows it from the busy tab through the store to the list, then checks
// that the tab is released.
TEST_F(SavedPagesList, AJobGoesThroughTheSavePageTabIntoTheStoreAndTheList) {
    twtest::UseWebEngineInTests();
    CookiePage Site;
    ASSERT_TRUE(EnableCookieStore(true));
    StoreCookieText(Site.Url("/"), "sid=abc");

    QWidget Host;
    auto* Layout = new QVBoxLayout(&Host);
    auto* Browser = new TBrowserTabsView(&Host);
    Layout->addWidget(Browser);
    // Control and Browser are children of Host, so Qt deletes them with it; neither is deleted by
    // hand here.
    auto* Control = new TSavePageControl(*Browser, &Host);
    std::vector<std::string> Logged;
    Control->Log = [&](const std::string& Text) { Logged.push_back(Text); };
    Host.resize(1000, 700);
    Host.show();
    // The list shows the selected project, so the project is selected before its page is queued;
    // otherwise the wait for a row would have nothing to watch.
    Control->ProjectSelected(Project);

    Control->Queue(*Project, Site.Url("/dir/page.htm"), "", 1, "");
    ASSERT_NE(Control->Runner(), nullptr);
    QWidget* View = Control->Runner()->Tab().View();
    QTabWidget* Tabs = Browser->Tabs();
    const int I = Tabs->indexOf(View);
    ASSERT_GE(I, 0) << "the save-page tab is among the browser tabs";
    // Red tab text marks a save in progress and must be gone once the runner is idle.
    EXPECT_EQ(Tabs->tabBar()->tabTextColor(I), QColor(Qt::red));
    Browser->CloseTab(I);
    EXPECT_EQ(Tabs->indexOf(View), I) << "not closable while busy";

    // A real browser engine has to start and load the page, hence the long limit. On failure the
    // last logged line is printed as the likely reason.
    ASSERT_TRUE(twtest::WaitFor([&] { return Control->Model().rowCount() == 1; }, std::chrono::seconds(180)))
        << (Logged.empty() ? "" : Logged.back());
    EXPECT_EQ(Control->Model().data(Control->Model().index(0, TSavedPagesModel::TitleColumn)).toString(),
              "Saved here");
    // The engine's cookie went with the page's request.
    EXPECT_EQ(Site.Cookies, QByteArray("sid=abc"));
    EXPECT_TRUE(Control->Model().data(Control->Model().index(0, 0), TSavedPagesModel::FileNameRole)
                    .toString()
                    .endsWith("page.htm"));
    // The row can appear while the runner is still finishing its job, so idleness is awaited
    // separately before the tab's colour and closing are checked.
    ASSERT_TRUE(twtest::WaitFor([&] { return !Control->Runner()->Busy(); }));
    EXPECT_NE(Tabs->tabBar()->tabTextColor(Tabs->indexOf(View)), QColor(Qt::red));
    Browser->CloseTab(Tabs->indexOf(View));
    EXPECT_EQ(Tabs->indexOf(View), -1) << "closable once idle";
    EXPECT_TRUE(Logged.empty()) << Logged.front();

    // The runner and its page go before the browser's profile.
    Control->Close();
    EnableCookieStore(false);
}

}  // namespace savedpagestest
