// Captured forms and remembered pages in real Qt WebEngine tabs against a logging Python server:
// a form sent for real and the same form captured give the same pairs (urlencoded, multipart,
// GET), a file upload is refused, and a remembered page is filled back only on its own host.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <QVariant>
#include <QWebEnginePage>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/cookie_store.h"
#include "net/support/servers.h"
#include "support/test_support.h"
#include "support/web_engine_test.h"
#include "ui/browser/browser_tab_view.h"
#include "ui/browser/browser_tabs_view.h"
#include "ui/browser/form_capture_view.h"

using namespace tw;
using twtest::WaitFor;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Serves the form pages, logs every submission's pairs as it decoded them (one JSON line per
// request), and redirects "/login" to the host "localhost" once the file "redirect" exists.
constexpr const char* kServer = R"PY(
import http.server, json, os, re, sys, urllib.parse
port, folder = int(sys.argv[1]), sys.argv[2]
log = os.path.join(folder, 'log.jsonl')

FORM = '''<html><head><title>Form</title></head><body>
<form method="{method}" action="/submit" enctype="{enctype}">
<input type="text" name="user" value="ann lee">
<input type="text" name="q" value="x&amp;y=z+1% ok">
<input type="text" name="uni" value="\u00e9\u20ac">
<textarea name="note">l1
l2</textarea>
<input type="hidden" name="h" value="fixed">
<input type="checkbox" name="keep" checked>
<input type="text" name="dup" value="1"><input type="text" name="dup" value="2">
<button type="submit" name="go" value="1">Go</button>
<select name="one"><option>a</option><option selected>b c</option></select>
{extra}
</form>
<script>window.addEventListener('message', function () {{ document.querySelector('button').click(); }});</script>
</body></html>'''

LOGIN = '''<html><head><title>Login</title></head><body>
<form name="login" method="post" action="/session">
<input type="text" name="user"><input type="password" name="pw">
</form></body></html>'''

def multipart(ctype, body):
    boundary = re.search(r'boundary=([^;]+)', ctype).group(1).strip('"').encode()
    pairs = []
    for part in body.split(b'--' + boundary)[1:]:
        if part.startswith(b'--'):
            break
        head, _, content = part[2:].partition(b'\r\n\r\n')
        name = re.search(rb'name="([^"]*)"', head).group(1).decode()
        pairs.append([name, content[:-2].decode('utf-8')])
    return pairs

class H(http.server.BaseHTTPRequestHandler):
    def reply(self, code, html, headers=()):
        data = html.encode('utf-8')
        self.send_response(code)
        self.send_header('Content-Type', 'text/html; charset=utf-8')
        self.send_header('Content-Length', str(len(data)))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)

    def record(self, pairs):
        with open(log, 'a') as f:
            f.write(json.dumps({'method': self.command, 'pairs': pairs}) + '\n')

    def do_GET(self):
        u = urllib.parse.urlsplit(self.path)
        q = dict(urllib.parse.parse_qsl(u.query))
        if u.path == '/form':
            extra = '<input type="file" name="up">' if q.get('file') else ''
            page = FORM.format(method=q['method'], enctype=q['enctype'], extra=extra)
            return self.reply(200, page, [('Set-Cookie', 'sid=abc123; Path=/')])
        if u.path == '/framed':
            origin = 'http://localhost:%d' % port if q.get('cross') else ''
            return self.reply(200, '<html><body><iframe src="%s/form?method=post&enctype=multipart%%2Fform-data"></iframe></body></html>' % origin)
        if u.path == '/links':
            return self.reply(200, '<html><body><a id="l" target="_blank" href="/target?a=1">go</a>'
                              '<form id="f" target="_blank" method="post" action="/submit">'
                              '<input name="k" value="v w"></form></body></html>')
        if u.path == '/submit':
            self.record([list(p) for p in urllib.parse.parse_qsl(u.query, keep_blank_values=True)])
            return self.reply(200, '<html><head><title>Sent</title></head></html>')
        if u.path == '/login':
            host = self.headers.get('Host', '')
            if os.path.exists(os.path.join(folder, 'redirect')) and host.startswith('127.0.0.1'):
                self.send_response(302)
                self.send_header('Location', 'http://localhost:%d/login' % port)
                self.send_header('Content-Length', '0')
                self.end_headers()
                return
            return self.reply(200, LOGIN)
        self.reply(404, 'none')

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get('Content-Length', '0')))
        ctype = self.headers.get('Content-Type', '')
        if ctype.startswith('multipart/form-data'):
            pairs = multipart(ctype, body)
        else:
            pairs = [list(p) for p in urllib.parse.parse_qsl(body.decode('ascii'), keep_blank_values=True)]
        self.record(pairs)
        self.reply(200, '<html><head><title>Sent</title></head></html>')

    def log_message(self, *a):
        pass

http.server.ThreadingHTTPServer(('127.0.0.1', port), H).serve_forever()
)PY";

// The pairs of an application/x-www-form-urlencoded text.
Pairs Decode(const std::string& Text) {
    // The browser's side of the comparison with the server's log: order, duplicates and empty
    // values are all kept.
    Pairs Out;
    // Without this the loop would run once on an empty text and return one pair with an empty name
    // and value.
    if (Text.empty()) return Out;
    std::size_t Start = 0;
    // The bound includes the size itself, so a text ending in "&" still gives its last, empty
    // pair. After the last piece Start is one past the size and the loop ends.
    while (Start <= Text.size()) {
        std::size_t End = Text.find('&', Start);
        if (End == std::string::npos) End = Text.size();
        std::string Pair = Text.substr(Start, End - Start);
        // Plus signs become spaces before the percent escapes are decoded. The other way round, an
        // escaped plus would be lost: "z%2B1" has to give "z+1", not "z 1".
        std::replace(Pair.begin(), Pair.end(), '+', ' ');
        // The first "=" is looked for while the text is still escaped, so "q=x%26y%3Dz" splits
        // into "q" and "x&y=z".
        const std::size_t Eq = Pair.find('=');
        const auto D = [](const std::string& S) {
            return QByteArray::fromPercentEncoding(QByteArray::fromStdString(S)).toStdString();
        };
        Out.emplace_back(D(Pair.substr(0, Eq)), Eq == std::string::npos ? "" : D(Pair.substr(Eq + 1)));
        Start = End + 1;
    }
    return Out;
}

// Splits a captured text at "\r\n". A line break at the end would add an empty last line, so the
// exact line counts checked below also catch a stray one.
std::vector<std::string> Lines(const std::string& Text) {
    std::vector<std::string> Out;
    std::size_t Start = 0;
    while (Start <= Text.size()) {
        std::size_t End = Text.find("\r\n", Start);
        if (End == std::string::npos) End = Text.size();
        Out.push_back(Text.substr(Start, End - Start));
        Start = End + 2;
    }
    return Out;
}

// Each test gets its own server process, folder, browser and capture control, so the log starts
// empty and no remembered page carries over from another test's folder.
class FormCaptureView : public ::testing::Test {
protected:
    // A fatal failure in here keeps the test body from running. The order matters: the script must
    // be on disk before Python starts, and the port must answer before a page is opened.
    void SetUp() override {
        const std::string Python = twtest::FindProgram("python3");
        ASSERT_FALSE(Python.empty()) << "python3 is needed (scripts/deps/gui.apt)";
        twtest::WriteFileBytes(dir_.path() / "server.py", kServer);
        port_ = twtest::FreeLoopbackPort();
        // The script takes the port and the folder as its two arguments. It writes log.jsonl into
        // that folder and looks there for the file "redirect".
        ASSERT_TRUE(server_.Start({Python, (dir_.path() / "server.py").string(), std::to_string(port_), dir_.str()},
                                  (dir_.path() / "server.log").string()));
        ASSERT_TRUE(twtest::WaitForPort(port_)) << twtest::ReadFileBytes(dir_.path() / "server.log");
        Browser.resize(800, 600);
        Browser.show();
        // Errors are collected instead of shown, so a test can count them and a failed wait can
        // print the last one.
        Control.ShowError = [this](const QString& Text) { errors_.push_back(Text.toStdString()); };
        // An empty answer means no local server prefix is taken off the addresses, so the pages
        // here are captured under the address they were opened with.
        Control.LocalServer = [](const QUrl&) { return std::string(); };
        // The trailing slash is part of the value. The remembered pages end up as links.dat in the
        // test's folder, where a test reads them back.
        Control.DataFolder = [this] { return dir_.str() + "/"; };
        Control.AddCommandsTo(Menu);
    }
    std::string Url(const std::string& Path, const std::string& Host = "127.0.0.1") const {
        return "http://" + Host + ":" + std::to_string(port_) + Path;
    }
    // Opens Address in the first tab and waits until its page has loaded. The end of the page
    // before (a submission's answer still arriving) is not taken for it: the page must be at
    // Address's path and query.
    bool Open(const std::string& Address) {
        bool Done = false;
        if (Browser.Count() == 0) Browser.OpenTab(QUrl());
        TBrowserTabView* T = Browser.Tab(0);
        const QUrl Wanted(QString::fromStdString(Address));
        const auto There = [&] {
            const QUrl At = T->Page()->url();
            return At.path() == Wanted.path() && At.query(QUrl::FullyDecoded) == Wanted.query(QUrl::FullyDecoded);
        };
        // Each finished load overwrites Done, so a late end of the previous page sets it to false
        // rather than being taken for this one.
        auto C = QObject::connect(T, &TBrowserTabView::LoadFinished, [&](bool Ok) { Done = Ok && There(); });
        T->Load(Wanted);
        const bool Ok = WaitFor([&] { return Done && !T->Loading() && There(); });
        // The slot refers to local variables, and the tab outlives this call, so the connection
        // has to be cut before returning.
        QObject::disconnect(C);
        return Ok;
    }
    // Runs a script in the first tab and waits for its result, which the engine delivers through a
    // callback. No value means that no answer came in time; an answer that is itself null still
    // counts as one.
    std::optional<QVariant> Run(const std::string& Script) {
        std::optional<QVariant> Answer;
        Browser.Tab(0)->Page()->runJavaScript(QString::fromStdString(Script), [&](const QVariant& V) { Answer = V; });
        if (!WaitFor([&] { return Answer.has_value(); })) return std::nullopt;
        return Answer;
    }
    // Reads the whole log anew on each call, which lets a wait poll it for new submissions. A
    // missing file means that nothing has been submitted yet.
    std::vector<QJsonObject> Logged() const {
        std::vector<QJsonObject> Out;
        const auto Path = dir_.path() / "log.jsonl";
        if (!std::filesystem::exists(Path)) return Out;
        // Each record ends in a line break, so the split leaves an empty last piece that has to be
        // skipped.
        for (const QByteArray& Line : QByteArray::fromStdString(twtest::ReadFileBytes(Path)).split('\n'))
            if (!Line.isEmpty()) Out.push_back(QJsonDocument::fromJson(Line).object());
        return Out;
    }
    // The server writes each pair as a two-element array. A list is kept rather than a map because
    // the form sends "dup" twice, with 1 and then 2.
    static Pairs PairsOf(const QJsonObject& O) {
        Pairs Out;
        for (const QJsonValue& V : O.value("pairs").toArray())
            Out.emplace_back(V.toArray()[0].toString().toStdString(), V.toArray()[1].toString().toStdString());
        return Out;
    }

    // Members are constructed in the order they are declared, so this runs before Browser exists.
    // SetUp would be too late, since it runs after all the members have been built.
    struct Flags {
        Flags() { twtest::UseWebEngineInTests(); }
    } Flags_;
    twtest::TempDir dir_;
    // Declared after the folder, so it is destroyed before the folder its process writes to.
    twtest::ChildProcess server_;
    int port_ = 0;
    TBrowserTabsView Browser;
    QMenu Menu;
    // Declared after Browser, which it refers to, so that it is destroyed first.
    TFormCaptureControl Control{Browser, nullptr};
    std::vector<std::string> errors_;
};

// Clicking the button, unlike calling the form's submit(), adds the button's own pair "go=1". The
// final "true" gives the script a plain result to return.
constexpr const char* kSubmit = "document.querySelector('button').click(); true";

}  // namespace

// The expected pairs are not written down here: the first submission really goes to the server,
// and what it decoded is the measure for the captured one.
TEST_F(FormCaptureView, CapturedPairsEqualWhatTheServerReceived) {
    struct Case {
        const char* What;
        const char* Method;
        const char* Enctype;
    };
    const Case Cases[] = {
        {"urlencoded POST", "post", "application/x-www-form-urlencoded"},
        {"multipart POST", "post", "multipart/form-data"},
        {"GET", "get", "application/x-www-form-urlencoded"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        // The content type contains "/", which is escaped so that it passes through the query as
        // one value.
        const std::string Form = Url(std::string("/form?method=") + C.Method + "&enctype=" +
                                     QUrl::toPercentEncoding(C.Enctype).toStdString());
        // Sent for real: the server logs what it decoded.
        const std::size_t Before = Logged().size();
        ASSERT_TRUE(Open(Form));
        ASSERT_TRUE(Run(kSubmit).has_value());
        // The log grows over all the cases, so the wait is for one more record than before, not
        // for a fixed number.
        ASSERT_TRUE(WaitFor([&] { return Logged().size() == Before + 1; }));
        const Pairs Sent = PairsOf(Logged().back());
        // Guards the comparison below, which two empty lists would also pass. The form has nine
        // filled fields, counting "dup" twice, and the button adds a tenth pair.
        ASSERT_GE(Sent.size(), 9u);
        // The answer's page ends loading before the form is asked for again: the submission's
        // navigation, still under way, could otherwise end after the form's and leave the tab at
        // the answer (seen once in a loaded run: the form's load never counted as finished).
        TBrowserTabView* T = Browser.Tab(0);
        // The path leaves out the query, so one check fits the GET answer as well as the POST
        // ones.
        ASSERT_TRUE(WaitFor([&] { return T->Page()->url().path() == "/submit" && !T->Loading(); }));

        // The same form captured: cancelled (the server sees nothing more), the same pairs.
        ASSERT_TRUE(Open(Form));
        QSignalSpy Captured(&Control, &TFormCaptureControl::Captured);
        // The armed state is used up by the next navigation it captures, so it is set only after
        // the form's page has loaded.
        Control.SetArmed(true);
        ASSERT_TRUE(Run(kSubmit).has_value());
        ASSERT_TRUE(WaitFor([&] { return Captured.count() == 1; })) << (errors_.empty() ? "" : errors_.back());
        EXPECT_FALSE(Control.Armed()) << "a capture disarms";
        const TCapturedForm F = Captured[0][0].value<TCapturedForm>();
        const std::vector<std::string> L = Lines(F.UrlText);
        if (std::string(C.Method) == "post") {
            // Address, POST, Additional, Referer and SetCookie, in this order.
            ASSERT_EQ(L.size(), 5u) << F.UrlText;
            EXPECT_EQ(L[0], Url("/submit"));
            ASSERT_EQ(L[1].rfind("POST=", 0), 0u);
            // The text after "POST=" is decoded and compared as pairs. Thus "x&y=z+1% ok" has to
            // survive both ways of sending, although a multipart body carries it unescaped.
            EXPECT_EQ(Decode(L[1].substr(5)), Sent);
            EXPECT_EQ(L[2], "Additional=ConvertPOSTToFileName");
            EXPECT_EQ(L[3], "Referer=" + QUrl(QString::fromStdString(Form)).toString(QUrl::FullyEncoded).toStdString());
            // The server set this cookie in its answer to "/form".
            EXPECT_EQ(L[4], "SetCookie=sid=abc123");
        } else {
            // A GET form has its pairs in the address, so the POST and Additional lines are
            // missing and three lines remain.
            ASSERT_EQ(L.size(), 3u) << F.UrlText;
            ASSERT_EQ(L[0].rfind(Url("/submit?"), 0), 0u) << L[0];
            EXPECT_EQ(Decode(L[0].substr(Url("/submit?").size())), Sent);
        }
        // A submission that got through would take a moment to appear in the log, so the unchanged
        // count only means something after a pause.
        QTest::qWait(300);
        EXPECT_EQ(Logged().size(), Before + 1) << "the captured submission never reached the server";
    }
    EXPECT_TRUE(errors_.empty()) << errors_.front();
}

// A frame of the page's own origin reports through the top document's hook; a frame of
// another origin cannot, and its form is refused rather than captured without its data.
TEST_F(FormCaptureView, AFormInAFrameIsCapturedWithItsDataWhenOfTheSameOrigin) {
    Control.ReportWaitMs = 1500;
    for (const bool Cross : {false, true}) {
        SCOPED_TRACE(Cross ? "another origin" : "the same origin");
        ASSERT_TRUE(Open(Url(Cross ? "/framed?cross=1" : "/framed")));
        ASSERT_TRUE(WaitFor([&] {
            // The frame's number of own frames can be read even across origins, unlike its
            // document. It shows that the frame exists but not that its form has loaded, hence the
            // pause that follows.
            const auto V = Run("window.frames.length && window.frames[0].length === 0 ? 1 : 0");
            return V && V->toInt() == 1;
        }));
        QTest::qWait(500);  // the frame's form loaded
        QSignalSpy Captured(&Control, &TFormCaptureControl::Captured);
        QSignalSpy Refused(&Control, &TFormCaptureControl::CaptureRefused);
        Control.SetArmed(true);
        // The click comes from the frame's own document, whatever its origin.
        Browser.Tab(0)->Page()->runJavaScript(
            "document.querySelector('iframe').contentWindow.postMessage('go', '*'); true");
        // The script before this one was sent without waiting for its result; an answer to this
        // one shows that the page is still taking scripts.
        ASSERT_TRUE(Run("void 0; true").has_value());
        // Either outcome ends the wait, so a wrong one fails at the checks below with its message
        // instead of running into the time limit.
        ASSERT_TRUE(WaitFor([&] { return Captured.count() + Refused.count() == 1; }));
        if (Cross) {
            EXPECT_EQ(Refused.count(), 1);
            // A refusal delivers no text, so there is nothing more to check in this pass.
            continue;
        }
        ASSERT_EQ(Captured.count(), 1) << (errors_.empty() ? "" : errors_.back());
        const std::vector<std::string> L = Lines(Captured[0][0].value<TCapturedForm>().UrlText);
        ASSERT_EQ(L.size(), 5u);
        EXPECT_EQ(L[0], Url("/submit"));
        // The first field "ann lee" is sent as "user=ann+lee" and has to come back with its space.
        const Pairs Got = Decode(L[1].substr(5));
        ASSERT_GE(Got.size(), 2u);
        EXPECT_EQ(Got[0], Pairs::value_type("user", "ann lee"));
        // The referer is the address of the top page, not that of the frame holding the form.
        EXPECT_EQ(L[3], "Referer=" + Url("/framed"));
    }
    // Neither the captured nor the refused submission may have reached the server.
    EXPECT_TRUE(Logged().empty());
}

// With Auto-Project on, a link or form aimed at another window is captured, and no tab opens.
TEST_F(FormCaptureView, NewWindowRequestsAreCapturedToo) {
    struct Case {
        const char* What;
        const char* Script;
        std::vector<std::string> Lines;
    };
    // The page "/links" sets no cookie, so no SetCookie line is expected. The link has no body and
    // gives two lines; the form's value "v w" becomes "POST=k=v+w". requestSubmit() is used
    // because, unlike submit(), it raises the submit event as a click would.
    const Case Cases[] = {
        {"link", "document.getElementById('l').click(); true",
         {Url("/target?a=1"), "Referer=" + Url("/links")}},
        {"form", "document.getElementById('f').requestSubmit(); true",
         {Url("/submit"), "POST=k=v+w", "Additional=ConvertPOSTToFileName", "Referer=" + Url("/links")}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        ASSERT_TRUE(Open(Url("/links")));
        QSignalSpy Captured(&Control, &TFormCaptureControl::Captured);
        // Armed again for each case, since the capture in the case before has used it up.
        Control.SetArmed(true);
        ASSERT_TRUE(Run(C.Script).has_value());
        ASSERT_TRUE(WaitFor([&] { return Captured.count() == 1; })) << (errors_.empty() ? "" : errors_.back());
        EXPECT_EQ(Lines(Captured[0][0].value<TCapturedForm>().UrlText), C.Lines);
        EXPECT_FALSE(Control.Armed());
        // Still only the tab that Open made, although both the link and the form name a new window
        // as their target.
        EXPECT_EQ(Browser.Count(), 1);
    }
    EXPECT_TRUE(Logged().empty());
}

TEST_F(FormCaptureView, AFileUploadIsRefused) {
    // "file=1" makes the server add a file field to the form. No file is ever chosen, so the
    // presence of the field alone has to cause the refusal.
    ASSERT_TRUE(Open(Url("/form?method=post&enctype=multipart%2Fform-data&file=1")));
    QSignalSpy Captured(&Control, &TFormCaptureControl::Captured);
    QSignalSpy Refused(&Control, &TFormCaptureControl::CaptureRefused);
    Control.SetArmed(true);
    ASSERT_TRUE(Run(kSubmit).has_value());
    ASSERT_TRUE(WaitFor([&] { return Refused.count() == 1; }));
    EXPECT_EQ(Captured.count(), 0);
    // One refusal gives exactly one message.
    EXPECT_EQ(errors_.size(), 1u);
    // Refused means cancelled as well: the form must not be sent in the ordinary way instead.
    EXPECT_TRUE(Logged().empty());
}

TEST_F(FormCaptureView, RememberedFormsFillOnlyTheirOwnHost) {
    const std::string Login = Url("/login");
    ASSERT_TRUE(Open(Login));
    // The fields are filled by script as a user would have left them, with a password that must
    // not turn up in anything stored.
    ASSERT_TRUE(Run("document.forms[0].user.value = 'ann'; document.forms[0].pw.value = 'secret'; true").has_value());
    QSignalSpy Remembered(&Control, &TFormCaptureControl::Remembered);
    Control.RememberCurrentPage();
    ASSERT_TRUE(WaitFor([&] { return Remembered.count() == 1; }));
    const TRememberedLink Link = Remembered[0][0].value<TRememberedLink>();
    EXPECT_EQ(Link.Description.find("secret"), std::string::npos) << "no password is kept";
    const std::string File = twtest::ReadFileBytes(dir_.path() / "links.dat");
    // Finding the user name proves that the form was written, so the missing password below is not
    // just the result of an empty file.
    EXPECT_NE(File.find("ann"), std::string::npos);
    EXPECT_EQ(File.find("secret"), std::string::npos);
    ASSERT_EQ(Control.Links().size(), 1u);

    // Gives user and password joined by "|". A page without a form gives "-" and a script without
    // an answer "?", so neither can be mistaken for two empty fields, which give "|".
    const auto Fields = [&] {
        const auto V = Run("document.forms.length ? document.forms[0].user.value + '|' + document.forms[0].pw.value : '-'");
        return V ? V->toString().toStdString() : std::string("?");
    };
    struct Case {
        const char* What;
        bool Redirect;
        std::string Host, Fields;
    };
    // On its own host the user name returns while the password stays empty, as it was never kept.
    // The redirected case must come last, because the file that turns the redirect on is not
    // removed again.
    const Case Cases[] = {
        {"the same host", false, "127.0.0.1", "ann|"},
        {"redirected to another host", true, "localhost", "|"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        if (C.Redirect) twtest::WriteFileBytes(dir_.path() / "redirect", "1");
        // Leaves the earlier login page first, so that the fields read below can only come from
        // the page that Remind opens.
        ASSERT_TRUE(Open("about:blank"));
        QSignalSpy Filled(&Control, &TFormCaptureControl::Filled);
        Control.Remind(Control.Links()[0]);
        // The signal is awaited in both cases, even where nothing may be filled in; its argument
        // tells them apart, being above zero only on the remembered host.
        ASSERT_TRUE(WaitFor([&] { return Filled.count() == 1; }));
        // Shows that the redirect really took place, without which empty fields would prove
        // nothing about the host check.
        EXPECT_EQ(Browser.Tab(0)->Location().host().toStdString(), C.Host);
        EXPECT_EQ(Filled[0][0].toInt() > 0, !C.Redirect);
        EXPECT_EQ(Fields(), C.Fields);
    }
}

// A Ctrl-click reaches the browser as the engine's request for a new tab: it opens a tab at the
// front, once per address; Ctrl and Alt capture the link instead; without Ctrl the pop-up
// behaviour decides as before.
TEST_F(FormCaptureView, ACtrlClickOpensOneTabPerAddress) {
    Qt::KeyboardModifiers Held = Qt::ControlModifier;
    // Script clicks carry no real key state, so the control asks this function instead. It refers
    // to Held, and each step only has to assign that variable.
    Control.Keys = [&] { return Held; };
    // Ctrl already counts as held here. Both loads, the second one of the same address, must still
    // stay in the first tab, or the tab counts below would be off.
    ASSERT_TRUE(Open(Url("/links")));
    ASSERT_TRUE(Open(Url("/links")));
    const QString Target = QString::fromStdString(Url("/target?a=1"));
    const auto ClickLink = [&] {
        // The page is the first tab's, whichever tab is current.
        std::optional<QVariant> Done;
        Browser.Tab(0)->Page()->runJavaScript("document.getElementById('l').click(); true",
                                              [&](const QVariant& V) { Done = V; });
        return WaitFor([&] { return Done.has_value(); });
    };
    struct Step {
        const char* What;
        Qt::KeyboardModifiers Keys;
        int Tabs;         // tabs open afterwards
        bool NewCurrent;  // the last tab is the current one and shows the link
        int Captures;
    };
    // Tabs and Captures are running totals, starting from one tab and no capture: 2, 2, 2, 3 tabs
    // and 0, 0, 1, 1 captures. The steps depend on their order, as the second needs the address
    // remembered by the first. The control is never armed here, so the one capture comes from the
    // keys alone.
    const Step Steps[] = {
        {"the first Ctrl-click opens a tab at the front", Qt::ControlModifier, 2, true, 0},
        {"the same address again opens nothing", Qt::ControlModifier, 2, true, 0},
        {"Ctrl and Alt capture the link", Qt::ControlModifier | Qt::AltModifier, 2, true, 1},
        {"without Ctrl the pop-up behaviour opens a tab", Qt::NoModifier, 3, true, 1},
    };
    QSignalSpy Captured(&Control, &TFormCaptureControl::Captured);
    for (const Step& S : Steps) {
        SCOPED_TRACE(S.What);
        Held = S.Keys;
        ASSERT_TRUE(ClickLink());
        // Two steps expect an unchanged number of tabs, which the wait below would accept at once.
        // The pause gives an unwanted tab time to appear.
        QTest::qWait(300);
        ASSERT_TRUE(WaitFor([&] { return Browser.Count() == S.Tabs && Captured.count() == S.Captures; }))
            << Browser.Count() << " tabs, " << Captured.count() << " captures";
        if (S.NewCurrent) {
            EXPECT_EQ(Browser.Current(), Browser.Tab(Browser.Count() - 1));
            // The new tab gets its address a little later than it is created, so this is awaited
            // and not read once.
            ASSERT_TRUE(WaitFor([&] { return Browser.Current()->Location().toString() == Target; }))
                << Browser.Current()->Location().toString().toStdString();
        }
    }
    EXPECT_TRUE(errors_.empty()) << errors_.front();
}

// The cookies a captured site set in the browser reach the engine's cookie store with the
// capture, and only then.
TEST_F(FormCaptureView, CapturedCookiesReachTheEngineStore) {
    // A store of its own: an earlier test may have left the shared one on, with its captures.
    const bool WasOn = CookieStoreEnabled();
    // Switching the store off and on again leaves it empty, which the first check of the cookies
    // relies on.
    EnableCookieStore(false);
    ASSERT_TRUE(EnableCookieStore(true));
    const std::string Form = Url("/form?method=post&enctype=application%2Fx-www-form-urlencoded");
    ASSERT_TRUE(Open(Form));
    // The browser has the cookie from the form's answer by now; the pause gives it time to show up
    // in the store if browsing alone were to pass it on.
    QTest::qWait(200);
    EXPECT_EQ(CookiesForRequest(Url("/submit")), "") << "browsing alone stores nothing";
    QSignalSpy Captured(&Control, &TFormCaptureControl::Captured);
    Control.SetArmed(true);
    ASSERT_TRUE(Run(kSubmit).has_value());
    ASSERT_TRUE(WaitFor([&] { return Captured.count() == 1; })) << (errors_.empty() ? "" : errors_.back());
    // The cookie was set by "/form" with the path "/", so it also applies to "/submit".
    EXPECT_EQ(CookiesForRequest(Url("/submit")), "sid=abc123");
    // Host-only: another host of the same machine does not get it.
    EXPECT_EQ(CookiesForRequest(Url("/submit", "localhost")), "");
    // Switched off first, so that this test's cookie is gone before the store is put back to the
    // setting found at the start.
    EnableCookieStore(false);
    if (WasOn) EnableCookieStore(true);
}
