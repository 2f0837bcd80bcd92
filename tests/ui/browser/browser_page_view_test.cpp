// The page commands over a real Qt WebEngine: find, zoom, images off, highlighting of search
// words, automatic refresh, print to PDF, the Back history menu, paste-and-go; a self-signed
// certificate refused until the user allows the host; a server's password request answered
// through the credentials prompt.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <filesystem>
#include <string>

#include "net/support/tls_servers.h"
#include "support/test_support.h"
#include "support/web_engine_test.h"
#include "ui/browser/browser_tab_view.h"
#include "ui/browser/browser_tabs_view.h"

using namespace tw;
using twtest::WaitFor;

namespace {

class BrowserPageCommands : public ::testing::Test {
protected:
    void SetUp() override { twtest::UseWebEngineInTests(); }
    QUrl Page(const std::string& Name, const std::string& Html) {
        twtest::WriteFileBytes(dir_.path() / Name, Html);
        return QUrl::fromLocalFile(QString::fromStdString((dir_.path() / Name).string()));
    }
    // Runs Script in the current tab and answers its result as text.
    static QString Eval(TBrowserTabsView& B, const QString& Script) {
        QString Result;
        bool Done = false;
        B.Current()->Page()->runJavaScript(Script, [&](const QVariant& V) {
            Result = V.toString();
            Done = true;
        });
        EXPECT_TRUE(WaitFor([&] { return Done; }));
        return Result;
    }
    static bool Titled(TBrowserTabsView& B, const QString& Title) {
        return WaitFor([&] { return B.Count() > 0 && B.Tabs()->tabText(B.Tabs()->currentIndex()) == Title; });
    }
    twtest::TempDir dir_;
};

TEST_F(BrowserPageCommands, FindZoomImagesHighlightRefreshAndPrint) {
    TBrowserTabsView Browser;
    Browser.resize(800, 600);
    Browser.show();
    QImage Dot(4, 3, QImage::Format_RGB32);
    Dot.fill(Qt::red);
    ASSERT_TRUE(Dot.save(QString::fromStdString((dir_.path() / "dot.png").string())));
    const QUrl Text = Page("text.htm",
                           "<html><head><title>Words</title><script>var alpha = 1;</script></head><body>"
                           "<p>Alpha and beta, then alpha again.</p><textarea>alpha</textarea>"
                           "<img id=i src='dot.png'></body></html>");

    // Images off: the picture is not fetched; on again after a reload.
    Browser.SetShowImages(false);
    Browser.BrowseHighlighted(Text, "alpha \"then alpha\"");
    ASSERT_TRUE(Titled(Browser, "Words"));
    // Highlighting after the load: "then alpha" is one mark (the phrase wins over its word at
    // the same place), the other "Alpha" one more; script and text field are left alone.
    ASSERT_TRUE(WaitFor([&] { return Eval(Browser, "document.querySelectorAll('b[data-tw-highlight]').length") == "2"; }));
    EXPECT_EQ(Eval(Browser, "document.querySelector('textarea').value"), "alpha");
    EXPECT_EQ(Eval(Browser, "String(alpha)"), "1");
    EXPECT_EQ(Eval(Browser, "document.body.innerText.indexOf('Alpha and beta, then alpha again.') >= 0"), "true");
    EXPECT_EQ(Eval(Browser, "String(document.getElementById('i').naturalWidth)"), "0");
    Browser.SetShowImages(true);
    QSignalSpy Reloaded(Browser.Current(), &TBrowserTabView::LoadFinished);
    Browser.Current()->Reload();
    ASSERT_TRUE(WaitFor([&] { return Reloaded.count() == 1; }));
    EXPECT_EQ(Eval(Browser, "String(document.getElementById('i').naturalWidth)"), "4");

    // Find in the page: three matches of "alpha" in the text (the field's counts too).
    Browser.ShowFindBar();
    EXPECT_TRUE(Browser.FindStatus()->parentWidget()->isVisible());
    Browser.FindBox()->setText("alpha");
    ASSERT_TRUE(WaitFor([&] { return Browser.FindStatus()->text().endsWith(" of 3"); }))
        << Browser.FindStatus()->text().toStdString();
    Browser.FindBox()->setText("no such words");
    ASSERT_TRUE(WaitFor([&] { return Browser.FindStatus()->text() == "Not found"; }));

    // Zoom in, out and back.
    Browser.Zoom(1);
    EXPECT_NEAR(Browser.Current()->Zoom(), 1.1, 0.01);
    Browser.Zoom(-1);
    Browser.Zoom(-1);
    EXPECT_NEAR(Browser.Current()->Zoom(), 0.9, 0.01);
    Browser.Zoom(0);
    EXPECT_NEAR(Browser.Current()->Zoom(), 1.0, 0.01);

    // Automatic refresh reloads the page until it is set to never.
    Browser.SetRefreshUnit(std::chrono::milliseconds(300));
    QSignalSpy Loads(Browser.Current(), &TBrowserTabView::LoadFinished);
    Browser.SetRefreshMinutes(1);
    EXPECT_EQ(Browser.Current()->RefreshMinutes(), 1);
    ASSERT_TRUE(WaitFor([&] { return Loads.count() >= 2; }));
    Browser.SetRefreshMinutes(0);
    EXPECT_EQ(Browser.Current()->RefreshMinutes(), 0);

    // Print to PDF keeps the page's text in a PDF file.
    const QString Pdf = QString::fromStdString((dir_.path() / "page.pdf").string());
    QSignalSpy Printed(Browser.Current(), &TBrowserTabView::PdfPrinted);
    Browser.PrintToPdf(Pdf);
    ASSERT_TRUE(WaitFor([&] { return Printed.count() == 1; }));
    EXPECT_TRUE(Printed[0][1].toBool());
    QFile F(Pdf);
    ASSERT_TRUE(F.open(QIODevice::ReadOnly));
    EXPECT_TRUE(F.read(5).startsWith("%PDF-"));
}

TEST_F(BrowserPageCommands, FindBarLooksAgainInAPageThatLoadedAndInATabBroughtForward) {
    TBrowserTabsView Browser;
    Browser.resize(800, 600);
    Browser.show();
    Browser.Navigate(Page("none.htm", "<title>None</title><p>no such word here</p>"), false);
    ASSERT_TRUE(Titled(Browser, "None"));
    Browser.ShowFindBar();
    Browser.FindBox()->setText("gamma");
    ASSERT_TRUE(WaitFor([&] { return Browser.FindStatus()->text() == "Not found"; }));

    // The next page has the word twice: the bar does not keep the last page's answer.
    Browser.Navigate(Page("two.htm", "<title>Two</title><p>gamma and gamma</p>"), false);
    ASSERT_TRUE(Titled(Browser, "Two"));
    ASSERT_TRUE(WaitFor([&] { return Browser.FindStatus()->text() == "1 of 2"; }))
        << Browser.FindStatus()->text().toStdString();

    // A tab brought to the front is searched; so is the one brought back.
    Browser.OpenTab(Page("one.htm", "<title>One</title><p>one gamma</p>"), true);
    ASSERT_EQ(Browser.Count(), 2);
    Browser.Tabs()->setCurrentIndex(1);
    ASSERT_TRUE(Titled(Browser, "One"));
    ASSERT_TRUE(WaitFor([&] { return Browser.FindStatus()->text() == "1 of 1"; }))
        << Browser.FindStatus()->text().toStdString();
    Browser.Tabs()->setCurrentIndex(0);
    ASSERT_TRUE(WaitFor([&] { return Browser.FindStatus()->text() == "1 of 2"; }))
        << Browser.FindStatus()->text().toStdString();
}

TEST_F(BrowserPageCommands, BackHistoryMenuAndPasteAndGo) {
    TBrowserTabsView Browser;
    Browser.show();
    for (const char* Name : {"One", "Two", "Three"}) {
        Browser.Navigate(Page(std::string(Name) + ".htm", std::string("<title>") + Name + "</title>x"), false);
        ASSERT_TRUE(Titled(Browser, Name));
    }
    QMenu Back;
    Browser.FillHistoryMenu(Back, false);
    ASSERT_EQ(Back.actions().size(), 2);
    EXPECT_EQ(Back.actions()[0]->text(), "Two") << "the nearest entry first";
    EXPECT_EQ(Back.actions()[1]->text(), "One");
    Back.actions()[1]->trigger();
    ASSERT_TRUE(Titled(Browser, "One"));
    QMenu Forward;
    Browser.FillHistoryMenu(Forward, true);
    ASSERT_EQ(Forward.actions().size(), 2);
    EXPECT_EQ(Forward.actions()[0]->text(), "Two");

    // Open File opens the chosen file and keeps it in the typed history; Set as Home Page names
    // the current page.
    const QUrl Chosen = Page("chosen.htm", "<title>Chosen</title>c");
    Browser.ChooseFileToOpen = [&] { return Chosen.toLocalFile(); };
    Browser.OpenFileInBrowser();
    ASSERT_TRUE(Titled(Browser, "Chosen"));
    ASSERT_FALSE(Browser.History().Entries().empty());
    EXPECT_EQ(Browser.History().Entries().front(), "file://" + Chosen.toLocalFile().toStdString());
    QSignalSpy Home(&Browser, &TBrowserTabsView::HomePageChosen);
    QMenu Commands;
    Browser.AddCommandsTo(Commands);
    for (QAction* A : Commands.actions())
        if (A->objectName() == "mpWBSetHome") A->trigger();
    ASSERT_EQ(Home.count(), 1);
    EXPECT_EQ(Home[0][0].toString(), Chosen.toString());

    // Paste-and-go opens the clipboard's address as typed, without domain completion.
    const QUrl Pasted = Page("pasted.htm", "<title>Pasted</title>p");
    QGuiApplication::clipboard()->setText(Pasted.toLocalFile());
    Browser.PasteAndGo();
    ASSERT_TRUE(Titled(Browser, "Pasted"));
    EXPECT_EQ(Browser.Count(), 1);

    // A found file as the content search names it ("file:///" and its absolute path) opens with
    // the searched words marked.
    const QUrl Found = Page("found.htm", "<title>Found</title><p>needle, hay, Needle</p>");
    Browser.BrowseHighlighted("file:///" + Found.toLocalFile().toStdString(), "needle");
    ASSERT_TRUE(Titled(Browser, "Found"));
    ASSERT_TRUE(WaitFor([&] { return Eval(Browser, "document.querySelectorAll('b[data-tw-highlight]').length") == "2"; }));
}

// A loopback server that asks for Basic credentials ("user:secret") before it serves a page.
class AuthServer {
public:
    AuthServer() {
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* S = server_.nextPendingConnection()) {
                QObject::connect(S, &QTcpSocket::readyRead, S, [this, S] {
                    request_ += S->readAll();
                    if (!request_.contains("\r\n\r\n")) return;
                    const bool Authorized = request_.contains("Authorization: Basic " + QByteArray("user:secret").toBase64());
                    request_.clear();
                    const QByteArray Body = Authorized ? "<title>Inside</title>ok" : "<title>Refused</title>no";
                    S->write((Authorized ? QByteArray("HTTP/1.1 200 OK\r\n")
                                         : QByteArray("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"Members\"\r\n")) +
                             "Content-Type: text/html\r\nContent-Length: " + QByteArray::number(Body.size()) +
                             "\r\nConnection: close\r\n\r\n" + Body);
                    S->disconnectFromHost();
                });
            }
        });
        server_.listen(QHostAddress::LocalHost);
    }
    QUrl Url() const { return QUrl(QString("http://127.0.0.1:%1/members/").arg(server_.serverPort())); }

private:
    QTcpServer server_;
    QByteArray request_;
};

TEST_F(BrowserPageCommands, PasswordRequestsGoThroughThePrompt) {
    AuthServer Server;
    TBrowserTabsView Browser;
    Browser.show();
    std::vector<std::string> Asked;
    std::string Answer;  // first cancelled
    Browser.AskCredentials = [&](const std::string& Url, const std::string& Realm) {
        Asked.push_back(Url + " " + Realm);
        return Answer;
    };
    Browser.Navigate(Server.Url(), false);
    ASSERT_TRUE(Titled(Browser, "Refused"));
    ASSERT_EQ(Asked.size(), 1u);
    EXPECT_EQ(Asked[0], Server.Url().toString().toStdString() + " Members");
    Answer = "user:secret";
    Browser.Current()->Load(Server.Url());
    ASSERT_TRUE(Titled(Browser, "Inside"));
    EXPECT_EQ(Asked.size(), 2u);
}

TEST_F(BrowserPageCommands, SelfSignedCertificateRefusedUntilTheUserAllowsTheHost) {
    twtest::TestCa Ca;
    ASSERT_TRUE(Ca.Make());
    twtest::TlsNginx Nginx(Ca);
    twtest::WriteFileBytes(Nginx.Root() / "page.html", "<html><head><title>Secure</title></head><body>s</body></html>");
    ASSERT_TRUE(Nginx.Start()) << Nginx.ErrorLog();
    const QUrl Url(QString::fromStdString(Nginx.Url(twtest::TlsNginx::UnknownCa, "/page.html")));

    TBrowserTabsView Browser;
    Browser.show();
    QStringList Asked;
    bool Allow = false;
    Browser.AskCertificateException = [&](const QString& Host, const QString&) {
        Asked << Host;
        return Allow;
    };
    Browser.Navigate(Url, false);
    ASSERT_TRUE(WaitFor([&] { return Asked.size() == 1; }));
    EXPECT_EQ(Asked[0], QString("127.0.0.1:%1").arg(Url.port()));
    ASSERT_TRUE(WaitFor([&] { return !Browser.Current()->Loading(); }));
    EXPECT_NE(Browser.Tabs()->tabText(0), "Secure") << "refused by default";
    EXPECT_FALSE(Browser.CertificateExceptions().Allows(Asked[0].toStdString()));

    // The user allows the host: the page opens, and later loads ask no more.
    Allow = true;
    Browser.Current()->Load(Url);
    ASSERT_TRUE(Titled(Browser, "Secure"));
    EXPECT_EQ(Asked.size(), 2);
    Browser.OpenTab(Url);
    ASSERT_TRUE(WaitFor([&] { return Browser.Count() == 2 && Browser.Tabs()->tabText(1) == "Secure"; }));
    EXPECT_EQ(Asked.size(), 2);
}

}  // namespace
