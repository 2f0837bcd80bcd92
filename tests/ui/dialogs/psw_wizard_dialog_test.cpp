// The website password wizard against a small Python site: a 401 area asks for credentials (a
// domain only where NTLM is asked for), a login form posted urlencoded and multipart is recorded
// in a real Qt WebEngine page as the project's lines, and a refused certificate opens nothing. Then the engine downloads the protected
// pages with what was recorded.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "foundation/program_options.h"
#include "net/support/servers.h"
#include "net/support/tls_servers.h"
#include "engine/queue_manager.h"
#include "foundation/file_util.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "support/test_support.h"
#include "support/web_engine_test.h"
#include "ui/dialogs/psw_wizard_dialog.h"
#include "ui/shell/program_shell.h"
#include "ui/shell/project_command_layer.h"

using namespace tw;
namespace fs = std::filesystem;
using twtest::WaitFor;

namespace {

// The fixture site on a free port, its requests logged.
class Site {
public:
    // The port is chosen here and passed to the script along with the log path. WaitForPort runs
    // only if the process started, so started_ means that the site really accepts connections;
    // tests assert Started() before using it.
    Site() {
        port_ = twtest::FreeLoopbackPort();
        log_ = dir_.path() / "requests.log";
        started_ = proc_.Start({"/usr/bin/python3", std::string(TW_SOURCE_DIR) + "/tests/ui/dialogs/psw_wizard_site.py",
                                std::to_string(port_), log_.string()},
                               (dir_.path() / "server.out").string()) &&
                   twtest::WaitForPort(port_);
    }
    bool Started() const { return started_; }
    int Port() const { return port_; }
    std::string Url(const std::string& Path) const { return "http://127.0.0.1:" + std::to_string(port_) + Path; }
    // The log file may not exist before the script has written to it; that reads as an empty log,
    // not as an error.
    std::string Log() const { return fs::exists(log_) ? twtest::ReadFileBytes(log_) : std::string(); }
    // Counts the log entries by their literal text, so the spacing in the script's output matters.
    // The count grows over the life of the Site, which is why tests compare it with a value taken
    // earlier.
    std::size_t Posts() const {
        const std::string L = Log();
        std::size_t N = 0;
        for (std::size_t P = L.find("\"method\": \"POST\""); P != std::string::npos; P = L.find("\"method\": \"POST\"", P + 1)) ++N;
        return N;
    }

private:
    // Members are destroyed in reverse order: proc_ goes first and dir_ last, so the folder
    // outlives the process object whose log and output files are in it.
    twtest::TempDir dir_;
    fs::path log_;
    int port_ = 0;
    bool started_ = false;
    twtest::ChildProcess proc_;
};

// The lines a login through the site's form is recorded as: the password as a placeholder, or
// as an earlier version recorded it, in the line.
std::string RecordedLines(const Site& S, const char* FormPage, const char* Cookies = "visit=1",
                          const char* Password = "[[password-1]]") {
    // The lines are joined with CRLF and the last one has no line end. The space of the button's
    // "Log in" is written as +. The same text is expected for the urlencoded and the multipart
    // form; only the referer differs.
    return S.Url("/login") + "\r\nPOST=user=ann&pw=" + Password +
           "&go=Log+in\r\nAdditional=ConvertPOSTToFileName\r\nReferer=" + S.Url(FormPage) + "\r\nSetCookie=" + Cookies;
}

class PswWizard : public ::testing::Test {
protected:
    // As a fixture member this is constructed before each test body runs, so the web engine setup
    // is done before a test creates its first dialog.
    struct Flags {
        Flags() { twtest::UseWebEngineInTests(); }
    } flags_;
};

// The title tells which page has arrived: "Log in" for the form, "Welcome" after a login. A null
// View is allowed and simply runs into the timeout, so callers can pass Browser() unchecked.
bool Loaded(QWebEngineView* View, const QString& Title) {
    return WaitFor([&] { return View && View->title() == Title; }, std::chrono::seconds(20));
}

// runJavaScript returns at once and delivers the value later through the event loop, which WaitFor
// keeps running. The optional separates "no answer in time" from a script whose value is an empty
// QVariant.
std::optional<QVariant> RunScript(QWebEngineView* View, const QString& Script) {
    std::optional<QVariant> Answer;
    View->page()->runJavaScript(Script, [&](const QVariant& V) { Answer = V; });
    if (!WaitFor([&] { return Answer.has_value(); })) return std::nullopt;
    return Answer;
}

// With TW_SCREENSHOTS set, the dialog's look is kept there for a person to check.
void Shot(QWidget& W, const char* Name) {
    // An empty variable counts as unset.
    const char* Dir = std::getenv("TW_SCREENSHOTS");
    if (!Dir || !*Dir) return;
    fs::create_directories(Dir);
    W.grab().save(QString::fromStdString((fs::path(Dir) / Name).string()));
}

// The button is clicked instead of calling f.submit(), because submit() fires no submit event and
// leaves out the button's own go=Log+in pair. The closing true gives the script a value to hand
// back.
constexpr const char* kLogIn =
    "var f = document.forms[0]; f.user.value = 'ann'; f.pw.value = 'hunter2'; f.go.click(); true;";

}  // namespace

TEST_F(PswWizard, ControlsOfTheTable) {
    // The address is cut back to its folder: "/a/b{:1..3}.htm" becomes "/a/", so the numbered
    // pattern never reaches the check. Start() is not called, and the dialog already stands on its
    // Checking page.
    TdlgPswWizard D("http://127.0.0.1:9/a/b{:1..3}.htm", {});
    for (std::size_t I = 0; I < kPswWizardControlCount; ++I)
        EXPECT_NE(D.Control<QWidget>(kPswWizardControls[I].Name), nullptr) << kPswWizardControls[I].Name;
    EXPECT_EQ(D.Address(), "http://127.0.0.1:9/a/");
    EXPECT_EQ(D.Control<QLabel>("lblCheckedUrl")->text(), "http://127.0.0.1:9/a/");
    EXPECT_EQ(D.Page(), TPswWizardPage::Checking);
    // The dialog itself is not shown, so isVisible() would be false for every child;
    // isVisibleTo(&D) asks whether the control would appear along with the dialog.
    EXPECT_FALSE(D.Control<QPushButton>("btnSave")->isVisibleTo(&D));
    EXPECT_EQ(D.Control<QLineEdit>("edtPassword")->echoMode(), QLineEdit::Password);
    Shot(D, "psw_wizard_checking.png");
}

TEST_F(PswWizard, ClosedWhileTheProbeWaits) {
    // A server that takes the connection and never answers.
    const int Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(Fd, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in A is still 0, so the system picks a free one and getsockname below reads it
    // back. Nothing calls accept: the kernel completes the connection from the listen queue, and
    // the probe then waits for an answer.
    ASSERT_EQ(bind(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A), 0);
    ASSERT_EQ(listen(Fd, 4), 0);
    socklen_t Len = sizeof A;
    ASSERT_EQ(getsockname(Fd, reinterpret_cast<sockaddr*>(&A), &Len), 0);
    {
        TdlgPswWizard D("http://127.0.0.1:" + std::to_string(ntohs(A.sin_port)) + "/", {});
        D.Start();
        twtest::PumpFor(300);
        EXPECT_EQ(D.Page(), TPswWizardPage::Checking);
        // The dialog is rejected and destroyed with its probe still waiting for the server.
        D.reject();
    }
    // Events run on after the dialog is gone, so that a late callback of the probe would show up
    // inside this test. The socket stays open until then, so the server's side does not end the
    // wait.
    twtest::PumpFor(300);
    close(Fd);
}

TEST_F(PswWizard, ProtectedAreasAskForCredentials) {
    Site S;
    ASSERT_TRUE(S.Started()) << "python3 is needed";
    struct Case {
        const char* Path;
        bool Domain;
        const char* UserName;
    };
    // With NTLM the domain goes in front of the user name, CORP and ann giving CORP\ann; with
    // basic the name stays as typed.
    const Case Cases[] = {{"/basic/", false, "ann"}, {"/ntlm/", true, "CORP\\ann"}};
    for (const Case& C : Cases) {
        TdlgPswWizard D(S.Url(C.Path), {});
        D.Start();
        ASSERT_TRUE(WaitFor([&] { return D.Page() == TPswWizardPage::Credentials; }, std::chrono::seconds(20))) << C.Path;
        EXPECT_EQ(D.Control<QLineEdit>("edtDomain")->isVisibleTo(&D), C.Domain) << C.Path;
        EXPECT_EQ(D.Control<QLabel>("lblDomain")->isVisibleTo(&D), C.Domain) << C.Path;
        auto* Save = D.Control<QPushButton>("btnSave");
        EXPECT_TRUE(Save->isVisibleTo(&D));
        EXPECT_FALSE(Save->isEnabled()) << "no user name yet";
        // Credentials are asked for without creating a browser view.
        EXPECT_EQ(D.Browser(), nullptr);
        if (C.Domain) Shot(D, "psw_wizard_credentials.png");
        // The domain is filled in for the basic case too, where its field is hidden; UserName()
        // must then leave it out and return plain "ann".
        D.Control<QLineEdit>("edtDomain")->setText("CORP");
        D.Control<QLineEdit>("edtUsername")->setText("ann");
        D.Control<QLineEdit>("edtPassword")->setText("hunter2");
        ASSERT_TRUE(Save->isEnabled());
        Save->click();
        // The result code tells the caller what to read: UserName() and Password() for this one,
        // StartUrl and PostSecrets for kPswWizardRecorded.
        EXPECT_EQ(D.result(), kPswWizardCredentials);
        EXPECT_EQ(D.UserName(), C.UserName);
        EXPECT_EQ(D.Password(), "hunter2");
    }
}

TEST_F(PswWizard, LoginFormsAreRecordedOnlyWhileTheBoxIsChecked) {
    Site S;
    ASSERT_TRUE(S.Started()) << "python3 is needed";
    for (const char* Form : {"/form.htm", "/form-multi.htm"}) {
        // Both lists are captured by reference in the callbacks, so they are declared before the
        // dialog and outlive it. They start empty for each form.
        std::vector<QString> Shown, Told;
        TPswWizardContext Ctx;
        Ctx.ConfirmRecorded = [&](const QString& Text) {
            Shown.push_back(Text);
            return true;
        };
        Ctx.Inform = [&](const QString& Why) { Told.push_back(Why); };
        TdlgPswWizard D(S.Url(Form), Ctx);
        // Showing the dialog is enough to begin the check; Start() is called only by the tests
        // that keep it hidden.
        D.show();
        ASSERT_TRUE(WaitFor([&] { return D.Page() == TPswWizardPage::Browser; }, std::chrono::seconds(20))) << Form;
        ASSERT_TRUE(Loaded(D.Browser(), "Log in")) << Form;

        // Unchecked: the form goes to the site and nothing is recorded.
        ASSERT_TRUE(RunScript(D.Browser(), kLogIn));
        ASSERT_TRUE(Loaded(D.Browser(), "Welcome")) << Form;
        // At least one, not exactly one: both forms use the same Site, so on the second pass the
        // log already holds the login of the first.
        EXPECT_GE(S.Posts(), 1u) << Form;
        EXPECT_EQ(D.result(), 0) << Form;
        EXPECT_TRUE(Shown.empty()) << Form;

        // Back at the form with the box checked: the submission is recorded, not sent.
        D.Browser()->load(QUrl(QString::fromStdString(S.Url(Form))));
        // The title was "Welcome" just before, so seeing "Log in" again proves that the form was
        // loaded anew and the script will not run in the old page.
        ASSERT_TRUE(Loaded(D.Browser(), "Log in")) << Form;
        // Taken before the box is checked, after the one login that was really sent; the count
        // must still be the same at the end of the pass.
        const std::size_t Posts = S.Posts();
        D.Control<QCheckBox>("cbPsw")->setChecked(true);
        Shot(D, "psw_wizard_browser.png");
        ASSERT_TRUE(RunScript(D.Browser(), kLogIn));
        ASSERT_TRUE(WaitFor([&] { return D.result() == kPswWizardRecorded; })) << Form;
        EXPECT_TRUE(Told.empty()) << Form << ": " << (Told.empty() ? "" : Told[0].toStdString());
        // The site's session cookie of the first login is among the browser's cookies now; the
        // form page set its own again.
        EXPECT_EQ(D.StartUrl, RecordedLines(S, Form, "sid=s3cr3t; visit=1")) << Form;
        // Placeholder number, tab, password: the 1 belongs to [[password-1]] in the recorded
        // lines. The two parts are kept apart, so the lines can be shown and stored without the
        // password.
        EXPECT_EQ(D.PostSecrets, "1\thunter2") << Form;
        ASSERT_EQ(Shown.size(), 1u) << Form;
        EXPECT_FALSE(Shown[0].contains("hunter2")) << Shown[0].toStdString();
        EXPECT_TRUE(Shown[0].contains("pw=[[password-1]]")) << Shown[0].toStdString();
        // Gives a form that was sent after all the time to reach the site's log; without the pause
        // the comparison could pass too early.
        twtest::PumpFor(300);
        EXPECT_EQ(S.Posts(), Posts) << "the recorded login was not sent";
    }
}

TEST_F(PswWizard, RefusedCertificateOpensNoPage) {
    twtest::TestCa Ca;
    ASSERT_TRUE(Ca.Make());
    twtest::TlsNginx Nginx(Ca);
    // The page really exists on the server, so the missing view below is not explained by a
    // missing file.
    twtest::WriteFileBytes(Nginx.Root() / "page.html", "<html><head><title>Secure</title></head></html>");
    ASSERT_TRUE(Nginx.Start()) << Nginx.ErrorLog();
    TdlgPswWizard D(Nginx.Url(twtest::TlsNginx::UnknownCa, "/page.html"), {});
    D.Start();
    ASSERT_TRUE(WaitFor([&] { return D.Page() == TPswWizardPage::Browser; }, std::chrono::seconds(20)));
    // The wizard reaches its Browser page even when the certificate is refused, so Page() alone
    // does not mean that there is a view. Browser() is null then, BrowserRefusal() holds the
    // reason, and recording and the home button are disabled.
    EXPECT_EQ(D.Browser(), nullptr);
    EXPECT_FALSE(D.BrowserRefusal().isEmpty());
    EXPECT_FALSE(D.Control<QCheckBox>("cbPsw")->isEnabled());
    EXPECT_FALSE(D.Control<QPushButton>("btnHome")->isEnabled());
    Shot(D, "psw_wizard_refused.png");
}

namespace {

// The shell needs a view to report to; these tests read the results from files and logs and drop
// the reports.
struct QuietView : TShellView {
    void Report(const std::string&) override {}
};

// Turns a system path into the backslash form used for project folders and the warcfile line:
// /tmp/x becomes \tmp\x.
std::string Internal(const fs::path& P) {
    std::string S = P.string();
    for (char& C : S)
        if (C == '/') C = '\\';
    return S;
}

// Collects bare .htm names, without their folders, so equal names in different folders count once.
// It is polled while the engine is still writing: a folder not yet made gives an empty set, and an
// iteration error ends the walk with what was found so far.
std::set<std::string> FilesBelow(const fs::path& Root) {
    std::set<std::string> Names;
    std::error_code Ec;
    if (!fs::exists(Root, Ec)) return Names;
    for (auto It = fs::recursive_directory_iterator(Root, Ec); !Ec && It != fs::recursive_directory_iterator();
         It.increment(Ec))
        if (It->is_regular_file() && It->path().extension() == ".htm") Names.insert(It->path().filename().string());
    return Names;
}

}  // namespace

TEST_F(PswWizard, TheEngineDownloadsTheProtectedPagesWithWhatTheWizardGave) {
    Site S;
    ASSERT_TRUE(S.Started()) << "python3 is needed";
    // The engine keeps process-wide state. It is reset before the shell is built and again after
    // the inner block has destroyed it, so neither earlier nor later tests share it.
    ResetEngineGlobals();
    twtest::TempDir Downloads;
    QuietView View;
    {
        TProgramShell Shell(View);
        Shell.LoadOptions();
        // Set after LoadOptions, so that loading cannot put another value in its place, and before
        // the engine starts.
        UpdateOptions([](ProgramOptions& O) { O.NPause = 0; });
        Shell.StartEngine();
        Shell.LoadTree();
        struct Case {
            const char* Name;
            std::string Url, User, Psw;
            std::int32_t Method;
            std::set<std::string> Files;
        };
        const Case Cases[] = {
            // A line with the password in it, as an earlier version recorded it: sent as it is.
            {"form", RecordedLines(S, "/form.htm", "visit=1", "hunter2"), "", "", 5, {"a.htm", "b.htm"}},
            {"basic", S.Url("/basic/"), "ann", "hunter2", 0, {"one.htm", "two.htm"}},
        };
        for (const Case& C : Cases) {
            // For the form case C.Url is the whole recorded text, the address followed by its
            // POST, referer and cookie lines, and not a bare address.
            TDClass* P = Shell.NewProject(nullptr, nullptr, C.Url, C.Name);
            ASSERT_NE(P, nullptr);
            P->Dir = Internal(Downloads.path() / C.Name) + "\\";
            P->DownloadDir.clear();
            P->Lev = 2;
            P->User = C.User;
            P->Psw = C.Psw;
            P->pswMethod = C.Method;
            Shell.Commands().Run(TMainCommand::Start, P);
            const fs::path Folder = Downloads.path() / C.Name;
            const bool Arrived = twtest::PumpUntil(
                [&] {
                    const auto Have = FilesBelow(Folder);
                    // std::includes needs both ranges sorted, which std::set guarantees. Further
                    // files, such as a saved login answer, do not matter; the named pages have to
                    // be among them.
                    return std::includes(Have.begin(), Have.end(), C.Files.begin(), C.Files.end());
                },
                60000);
            std::string Have;
            for (const std::string& N : FilesBelow(Folder)) Have += N + " ";
            EXPECT_TRUE(Arrived) << C.Name << ": " << Have << "\n" << S.Log();
            // The files can be there before the run has ended. The next project, and the shutdown
            // after the last one, wait until this project has stopped and the engine is idle.
            ASSERT_TRUE(twtest::PumpUntil([&] { return !P->Running.load() && Shell.EngineIdle(); }, 30000));
        }
        // The login went as recorded: its pairs, the form page as referer and the form page's cookie.
        const std::string Log = S.Log();
        // The searched text is one unbroken stretch of the log, so the cookie, referer, type and
        // body must belong to the same request. It also ties the test to the order and spacing in
        // which the script logs them.
        EXPECT_NE(Log.find(R"("method": "POST", "path": "/login", "cookie": "visit=1", "referer": ")" + S.Url("/form.htm") +
                           R"(", "type": "application/x-www-form-urlencoded", "body": "user=ann&pw=hunter2&go=Log+in"})"),
                  std::string::npos)
            << Log;
        Shell.StopAll();
        Shell.ShutDownEngine();
    }
    ResetEngineGlobals();
}

namespace {

// Records a login through the wizard's browser page; false when nothing was recorded.
bool RecordThroughTheWizard(const Site& S, const char* Form, std::string& Lines, std::string& Secrets) {
    // Lines and Secrets are written only after the dialog has ended with kPswWizardRecorded; each
    // wait that fails returns false and leaves them alone. The confirmation is answered with yes,
    // and no window waits for a person.
    TPswWizardContext Ctx;
    Ctx.ConfirmRecorded = [](const QString&) { return true; };
    Ctx.Inform = [](const QString&) {};
    TdlgPswWizard D(S.Url(Form), Ctx);
    D.show();
    if (!WaitFor([&] { return D.Page() == TPswWizardPage::Browser; }, std::chrono::seconds(20))) return false;
    if (!Loaded(D.Browser(), "Log in")) return false;
    D.Control<QCheckBox>("cbPsw")->setChecked(true);
    if (!RunScript(D.Browser(), kLogIn)) return false;
    if (!WaitFor([&] { return D.result() == kPswWizardRecorded; })) return false;
    Lines = D.StartUrl;
    Secrets = D.PostSecrets;
    return true;
}

}  // namespace

TEST_F(PswWizard, ARecordedLoginReachesTheSiteThroughTheProjectListWithoutItsPasswordInIt) {
    Site S;
    ASSERT_TRUE(S.Started()) << "python3 is needed";
    for (const char* Form : {"/form.htm", "/form-multi.htm"}) {
        SCOPED_TRACE(Form);
        std::string Lines, Secrets;
        ASSERT_TRUE(RecordThroughTheWizard(S, Form, Lines, Secrets));
        EXPECT_EQ(Lines.find("hunter2"), std::string::npos) << Lines;
        ResetEngineGlobals();
        // The archive gets a folder of its own, so it is not met by the searches through
        // Downloads.
        twtest::TempDir Downloads, Archive;
        const fs::path Warc = Archive.path() / "login.warc";
        QuietView View;
        // These values are declared outside the two shell blocks because they are all the test
        // carries from the first start to the second; project pointers do not cross over.
        std::int32_t IID = 0;
        std::string ListFile, Url;
        {
            // The wizard's lines and passwords become the project's, and the list is written.
            TProgramShell Shell(View);
            Shell.LoadOptions();
            Shell.StartEngine();
            Shell.LoadTree();
            TDClass* P = Shell.NewProject(nullptr, nullptr, Lines + "\r\nwarcfile=" + Internal(Warc), "login");
            ASSERT_NE(P, nullptr);
            // Lines holds only [[password-1]], so the project also needs the list that maps number
            // 1 to the password.
            P->PostPsws = Secrets;
            P->Dir = Internal(Downloads.path()) + "\\";
            P->DownloadDir.clear();
            P->Lev = 2;
            P->pswMethod = 5;
            IID = P->IID;
            Url = P->URL;
            std::string Error;
            ASSERT_TRUE(Shell.SaveDataFiles(Error)) << Error;
            // DataFolder() is in the engine's own path form and has to be converted before the
            // file can be opened here.
            ListFile = (fs::path(ToSystemPath(Shell.DataFolder())) / "quelby.dat").string();
            Shell.ShutDownEngine();
        }
        const std::string Bytes = twtest::ReadFileBytes(ListFile);
        // Read together, these checks say that the list keeps the placeholder in the address lines
        // and has a PostPsws entry, but that the password does not stand there as plain text. That
        // it can be recovered is checked after the reload.
        EXPECT_EQ(Bytes.find("hunter2"), std::string::npos);
        EXPECT_NE(Bytes.find("pw=[[password-1]]"), std::string::npos);
        EXPECT_NE(Bytes.find("PostPsws="), std::string::npos);
        // Clears what the first shell left in the globals, so the project found by its IID below
        // has to come from the saved list.
        ResetEngineGlobals();
        std::vector<std::string> Logged;
        {
            // A new start reads the list back, and the run logs in with the password.
            TProgramShell Shell(View);
            Shell.LoadOptions();
            UpdateOptions([](ProgramOptions& O) { O.NPause = 0; });
            Shell.StartEngine();
            Shell.LoadTree();
            TQueueManager* M = QueueManager();
            ASSERT_NE(M, nullptr);
            // Old takes a copy of the present handler before the assignment replaces it, so the
            // messages still reach it after being noted. Logged is declared outside the block
            // because it is read once the shell is gone.
            M->OnLog = [&Logged, Old = M->OnLog](THTTPClient* C, const std::string& Text, int Flags, int Code) {
                Logged.push_back(Text);
                if (Old) Old(C, Text, Flags, Code);
            };
            TDClass* P = FindProjectById(IID);
            ASSERT_NE(P, nullptr);
            EXPECT_EQ(P->URL, Url);
            EXPECT_EQ(P->PostPsws, Secrets);
            // The count includes the logins of an earlier pass, so only the difference is
            // meaningful: one run that fetches two pages must log in exactly once.
            const std::size_t Posts = S.Posts();
            Shell.Commands().Run(TMainCommand::Start, P);
            const std::set<std::string> Want = {"a.htm", "b.htm"};
            const bool Arrived = twtest::PumpUntil(
                [&] {
                    const auto Have = FilesBelow(Downloads.path());
                    return std::includes(Have.begin(), Have.end(), Want.begin(), Want.end());
                },
                60000);
            EXPECT_TRUE(Arrived) << S.Log();
            ASSERT_TRUE(twtest::PumpUntil([&] { return !P->Running.load() && Shell.EngineIdle(); }, 30000));
            EXPECT_EQ(S.Posts(), Posts + 1);
            Shell.StopAll();
            Shell.ShutDownEngine();
        }
        const std::string Log = S.Log();
        // On the wire the placeholder has been replaced by the password, and the login goes out
        // urlencoded for the multipart form as well.
        EXPECT_NE(Log.rfind(R"("type": "application/x-www-form-urlencoded", "body": "user=ann&pw=hunter2&go=Log+in"})"),
                  std::string::npos)
            << Log;
        // The archive keeps the request as the line has it.
        const std::string Archived = fs::exists(Warc) ? twtest::ReadFileBytes(Warc) : std::string();
        // The blank line in front ties the match to the start of the request body, so a
        // placeholder elsewhere in the archive is not enough. If there is no archive the text is
        // empty and this check fails.
        EXPECT_NE(Archived.find("\r\n\r\nuser=ann&pw=[[password-1]]&go=Log+in"), std::string::npos) << Archived;
        EXPECT_EQ(Archived.find("hunter2"), std::string::npos);
        // The password never shows in a log line or a file name; the line's placeholder may.
        for (const std::string& L : Logged) EXPECT_EQ(L.find("hunter2"), std::string::npos) << L;
        std::error_code Ec;
        for (auto It = fs::recursive_directory_iterator(Downloads.path(), Ec); !Ec && It != fs::recursive_directory_iterator();
             It.increment(Ec))
            EXPECT_EQ(It->path().string().find("hunter2"), std::string::npos) << It->path();
    }
    ResetEngineGlobals();
}
