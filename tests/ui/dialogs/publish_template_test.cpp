// Publishing a project: the cleaned texts, the feature class, and the form body as a Python
// HTTPS server behind a test authority reads it (parse_qs): values unchanged, no credential
// present; only a trusted https peer answering 200 counts as done.
#include "ui/dialogs/publish_template.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QLineEdit>
#include <fstream>
#include <sstream>

#include "foundation/encodings.h"
#include "foundation/program_options.h"
#include "net/http_client_https.h"
#include "net/support/tls_servers.h"
#include "store/engine_globals.h"
#include "store/project.h"
#include "support/test_support.h"

using namespace tw;
using namespace twtest;

namespace {

TEST(PublishTemplate, CleanedTextsAndFeatureClass) {
    struct TText {
        const char* In;
        const char* Out;
    };
    for (const TText& T : {TText{"<Bob & Co>", "Bob  Co"}, TText{"  a\tb\x01 ", "ab"}, TText{"<&>", ""},
                           TText{"Zoë", "Zoë"}}) {
        EXPECT_EQ(CleanShareText(T.In), T.Out) << T.In;
    }
    struct TClass {
        const char* Url;
        const char* Class;
    };
    for (const TClass& C : {TClass{"http://a.example/", "1"}, TClass{"http://a.example/\r\nhttp://b.example/", "2"},
                            TClass{"http://a.example/{:1-3}", "2"}, TClass{"rtsp://a.example/s", "2"},
                            TClass{"http://a.example/\r\nuseragent=x", "2"}}) {
        TDClass P;
        P.SetDefaults();
        P.SetUrl(C.Url);
        EXPECT_EQ(ShareFeatureClass(P), C.Class) << C.Url;
    }
}

// A Python HTTPS peer: every POST body is parsed with parse_qs and written, one JSON object a
// line, to the log file; the answer is 200, or 302 when the author is "moved".
constexpr const char* kServer = R"PY(
import http.server, json, ssl, sys, urllib.parse
cert, key, out = sys.argv[1], sys.argv[2], sys.argv[3]
class H(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        n = int(self.headers.get('Content-Length', '0'))
        body = self.rfile.read(n).decode('utf-8')
        form = urllib.parse.parse_qs(body, keep_blank_values=True)
        with open(out, 'a') as f:
            f.write(json.dumps({'path': self.path, 'type': self.headers.get('Content-Type'), 'form': form}) + '\n')
        moved = form.get('author') == ['moved']
        self.send_response(302 if moved else 200)
        if moved:
            self.send_header('Location', '/elsewhere')
        self.send_header('Content-Length', '2')
        self.end_headers()
        self.wfile.write(b'ok')
    def log_message(self, *a):
        pass
s = http.server.HTTPServer(('127.0.0.1', int(sys.argv[4])), H)
c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
c.load_cert_chain(cert, key)
s.socket = c.wrap_socket(s.socket, server_side=True)
s.serve_forever()
)PY";

class PublishServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ca_ = new TestCa;
        ASSERT_TRUE(ca_->Make());
        dir_ = new TempDir;
        WriteFileBytes(dir_->path() / "server.py", kServer);
        port_ = FreeLoopbackPort();
        server_ = new ChildProcess;
        ASSERT_TRUE(server_->Start({FindProgram("python3"), (dir_->path() / "server.py").string(), ca_->File("valid.pem"),
                                    ca_->File("valid.key"), Log(), std::to_string(port_)},
                                   (dir_->path() / "server.err").string()));
        ASSERT_TRUE(WaitForPort(port_));
    }
    static void TearDownTestSuite() {
        delete server_;
        delete dir_;
        delete ca_;
        SetHttpsTrustFile("");
    }
    void SetUp() override {
        ResetEngineGlobals();
        // The request goes straight to the local peer whatever proxies earlier cases set.
        UpdateOptions([](ProgramOptions& O) { O.ProxyList.Clear(); });
        SetHttpsTrustFile(ca_->CaFile());
    }
    void TearDown() override { ResetEngineGlobals(); }
    static std::string Log() { return (dir_->path() / "posts.log").string(); }
    static std::string Host() { return "https://127.0.0.1:" + std::to_string(port_); }
    static std::string LastPost() {
        std::ifstream In(Log());
        std::string Line, Last;
        while (std::getline(In, Line)) Last = Line;
        return Last;
    }
    // Sends Body to Base; answers what Done said (nullopt: never called or not started).
    static int Send(const std::string& Base, const std::string& Body) {
        TTemplatePublisher P;
        P.Host = Base;
        P.TimeOutMs = 60000;
        int Result = -1;
        P.Done = [&](bool Ok) { Result = Ok ? 1 : 0; };
        if (!P.Send(Body)) return -2;
        EXPECT_TRUE(PumpUntil([&] { return Result >= 0; }, 90000));
        EXPECT_FALSE(P.Running());
        return Result;
    }

    static TestCa* ca_;
    static TempDir* dir_;
    static ChildProcess* server_;
    static int port_;
};
TestCa* PublishServer::ca_ = nullptr;
TempDir* PublishServer::dir_ = nullptr;
ChildProcess* PublishServer::server_ = nullptr;
int PublishServer::port_ = 0;

// The JSON value of one form field as the server logged it ("field": ["value"]).
std::string Field(const std::string& Json, const std::string& Name) {
    const std::string Key = "\"" + Name + "\": [\"";
    const std::size_t At = Json.find(Key);
    if (At == std::string::npos) return "<missing>";
    const std::size_t Start = At + Key.size();
    std::string Out;
    for (std::size_t i = Start; i < Json.size() && Json[i] != '"'; ++i) {
        if (Json[i] == '\\' && i + 1 < Json.size()) {
            ++i;
            if (Json[i] == 'u') {  // only what the tests send: ASCII escapes
                Out += char(std::stoi(Json.substr(i + 1, 4), nullptr, 16));
                i += 4;
                continue;
            }
            Out += Json[i] == 'n' ? '\n' : Json[i] == 'r' ? '\r' : Json[i];
            continue;
        }
        Out += Json[i];
    }
    return Out;
}

TEST_F(PublishServer, TheServiceReadsEveryValueAndNoCredential) {
    TDClass P;
    P.SetDefaults();
    P.Caption = "Site <one> & two";
    P.User = "login-name";
    P.Psw = "login-secret";
    P.Protection = "protect-secret";
    P.SetUrl("http://user:url-secret@site.example/a?x=1+2\r\ncookie=SID=cookie-secret\r\npost=a=post-secret\r\n"
             "httpheader=X-Key: header-secret\r\nemail=mail-secret@example\r\nproxy=u:proxy-secret@h:1\r\n"
             "runbefore=/bin/run-secret\r\nuseragent=Agent+1/2");
    const std::string Comment = "Works well: a+b=c & d\r\nsecond line";
    ASSERT_EQ(Send(Host(), ShareRequestBody(P, "<Nick & Name>", "{0123}", Comment)), 1);
    const std::string Post = LastPost();
    EXPECT_NE(Post.find("\"path\": \"/brv/brvzq_templates_add.asp\""), std::string::npos) << Post;
    EXPECT_NE(Post.find("application/x-www-form-urlencoded"), std::string::npos);
    EXPECT_EQ(Field(Post, "author"), "Nick  Name");
    EXPECT_EQ(Field(Post, "guid"), "{0123}");
    EXPECT_EQ(Field(Post, "title"), "Site one  two");
    EXPECT_EQ(Field(Post, "url"), Base64Encode("http://site.example/a?x=1+2"));
    EXPECT_EQ(Field(Post, "description"), Base64Encode(Comment));
    EXPECT_EQ(Field(Post, "product"), "2");
    EXPECT_EQ(Field(Post, "keywords"), "");
    const std::string Project = Base64Decode(Field(Post, "project"));
    EXPECT_NE(Project.find("useragent=Agent+1/2"), std::string::npos) << Project;
    EXPECT_NE(Project.find("Caption="), std::string::npos);
    for (const char* Secret : {"secret", "login-name", "User=", "Psw=", "Protection=", "URLPsws="})
        EXPECT_EQ(Project.find(Secret), std::string::npos) << Secret << "\n" << Project;
}

TEST_F(PublishServer, OnlyATrustedHttpsPeerAnswering200Counts) {
    TDClass P;
    P.SetDefaults();
    P.SetUrl("http://site.example/");
    const std::string Body = ShareRequestBody(P, "nick", "{g}", "c");
    struct TCase {
        const char* What;
        std::string Base;
        std::string Body;
        bool Trusted;
        int Result;  // 1 done, 0 failed, -2 not started
    };
    const TCase Cases[] = {
        {"a 302 answer is a failure", Host(), ShareRequestBody(P, "moved", "{g}", "c"), true, 0},
        {"an unknown authority is refused", Host(), Body, false, 0},
        {"plain http is never used", "http://127.0.0.1:" + std::to_string(port_), Body, true, -2},
        {"no host set", "", Body, true, -2},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        SetHttpsTrustFile(C.Trusted ? ca_->CaFile() : ca_->File("otherca.pem"));
        EXPECT_EQ(Send(C.Base, C.Body), C.Result);
    }
}

TEST(PublishTemplateDialog, NicknameRulesAndKeys) {
    TDClass P;
    P.Caption = "Shown <b>caption</b>";
    TdlgShare Fresh(&P, "");
    EXPECT_TRUE(Fresh.NicknameEdit().isEnabled());
    EXPECT_FALSE(Fresh.ShareButton().isEnabled());
    Fresh.NicknameEdit().setText("me");
    EXPECT_TRUE(Fresh.ShareButton().isEnabled());
    EXPECT_EQ(Fresh.ShareButton().text(), "Publish !");
    EXPECT_EQ(Fresh.windowTitle(), "Publish your Project !");
    TdlgShare Saved(&P, "known");
    EXPECT_FALSE(Saved.NicknameEdit().isEnabled());
    EXPECT_EQ(Saved.NicknameEdit().text(), "known");
    EXPECT_TRUE(Saved.ShareButton().isEnabled());
}

}  // namespace
