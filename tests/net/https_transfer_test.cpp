// HTTPS transfers of the client against nginx with a test certificate authority: the body as
// curl gets it, certificate failures as status 495 unless the project relaxes the checks, the
// client certificate only where configured, and the reply rules (redirects, refused resumes,
// 503, not-modified, refused header values, masked credentials, connection reuse).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "net/cookie_store.h"
#include "net/http_client_https.h"
#include "net/support/tls_servers.h"
#include "net/support/transfer.h"
#include "net/inet.h"

using namespace tw;
using twtest::TlsNginx;

namespace {

std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
    return s;
}

class Https : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_FALSE(twtest::FindProgram("openssl").empty()) << "openssl is not installed";
        ASSERT_FALSE(twtest::FindProgram("nginx").empty()) << "nginx is not installed";
        ca_ = new twtest::TestCa;
        ASSERT_TRUE(ca_->Make());
        nginx_ = new TlsNginx(*ca_);
        twtest::WriteFileBytes(nginx_->Root() / "big.bin", Pattern(1500000 + 3));
        twtest::WriteFileBytes(nginx_->Root() / "a.txt", "the a file\n");
        twtest::WriteFileBytes(nginx_->Root() / "norange" / "r.bin", Pattern(5000));
        twtest::WriteFileBytes(nginx_->Root() / "plain.txt", std::string(20000, 'z') + "end");
        twtest::RunResult gz = twtest::RunProgram(
            {twtest::FindProgram("gzip"), "-c", (nginx_->Root() / "plain.txt").string()});
        ASSERT_EQ(gz.exitCode, 0);
        twtest::WriteFileBytes(nginx_->Root() / "gz", gz.out);
        ASSERT_TRUE(nginx_->Start());
    }
    static void TearDownTestSuite() {
        delete nginx_;
        delete ca_;
        nginx_ = nullptr;
        ca_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(nginx_, nullptr);
        SetHttpsTrustFile(ca_->CaFile());
        // The system way unless a test asks for the browser engine's way.
        ClientSettings().HttpsThroughBrowser = false;
    }
    void TearDown() override {
        SetHttpsTrustFile("");
        SetHttpsClientCertificate("127.0.0.1", "", "");
    }

    static twtest::TestCa* ca_;
    static TlsNginx* nginx_;
    twtest::SettingsScope settings_;
};

twtest::TestCa* Https::ca_ = nullptr;
TlsNginx* Https::nginx_ = nullptr;

TEST_F(Https, ValidCertificateFetchesWhatCurlFetches) {
    twtest::RecordingTransfer t;
    ASSERT_TRUE(t.Fetch(nginx_->Url(TlsNginx::Valid, "/big.bin"))) << t.AllLog();
    EXPECT_EQ(t.Done(), TDoneCode::Complete) << t.AllLog();
    EXPECT_EQ(t.client.Status(), 200);
    EXPECT_TRUE(t.client.IsComplete());
    EXPECT_EQ(t.headers, 1);
    twtest::RunResult curl = twtest::RunProgram(
        {twtest::FindProgram("curl"), "-s", "--cacert", ca_->CaFile(),
         nginx_->Url(TlsNginx::Valid, "/big.bin")});
    ASSERT_EQ(curl.exitCode, 0);
    EXPECT_TRUE(curl.out == t.data) << "curl " << curl.out.size() << " bytes, client "
                                    << t.data.size();
    EXPECT_TRUE(t.data == Pattern(1500000 + 3));
    EXPECT_EQ(t.client.GetPosition(), 1500003);
    // The address the transfer worker connected to (the WARC records name it).
    EXPECT_EQ(t.client.ConnectedAddress(), ParseIpv4("127.0.0.1"));
    EXPECT_EQ(t.client.SecureFailure(), TlsFailure::None);
    EXPECT_TRUE(t.Logged("Connecting to host 127.0.0.1...", LOG_STATUS));
    EXPECT_TRUE(t.Logged("GET /big.bin HTTP/1.1", LOG_DIALOGUE));
    EXPECT_TRUE(t.Logged("Download complete.", LOG_END));
}

TEST_F(Https, CertificateFailuresGiveStatus495UnlessTheProjectRelaxesThem) {
    struct Bad {
        TlsNginx::Cert cert;
        TlsFailure failure;
        const char* text;
    };
    const Bad bad[] = {
        {TlsNginx::Expired, TlsFailure::Expired, "The certificate of 127.0.0.1 has expired."},
        {TlsNginx::WrongName, TlsFailure::WrongHost,
         "The certificate of 127.0.0.1 is for another host name."},
        {TlsNginx::UnknownCa, TlsFailure::UnknownAuthority,
         "The certificate of 127.0.0.1 is signed by an unknown authority."},
    };
    for (const Bad& b : bad) {
        const TlsNginx::Cert c = b.cert;
        SCOPED_TRACE(static_cast<int>(c));
        twtest::RecordingTransfer strict;
        ASSERT_TRUE(strict.Fetch(nginx_->Url(c, "/a.txt")));
        EXPECT_EQ(strict.client.Status(), 495) << strict.AllLog();
        EXPECT_EQ(strict.headers, 1);
        EXPECT_EQ(strict.Done(), TDoneCode::Complete);
        EXPECT_TRUE(strict.data.empty());
        EXPECT_TRUE(strict.Logged("495 Certificate error", LOG_END));
        // The cause, in words.
        EXPECT_EQ(strict.client.SecureFailure(), b.failure) << strict.AllLog();
        EXPECT_EQ(strict.client.SecureFailureText(), b.text);
        EXPECT_TRUE(strict.Logged(b.text, LOG_END));

        twtest::RecordingTransfer relaxed;
        relaxed.client.AllowInvalidCertificates = true;
        ASSERT_TRUE(relaxed.Fetch(nginx_->Url(c, "/a.txt")));
        EXPECT_EQ(relaxed.client.Status(), 200) << relaxed.AllLog();
        EXPECT_EQ(relaxed.data, "the a file\n");
        EXPECT_TRUE(relaxed.Logged("Certificate checks are off for this project", LOG_STATUS));
        EXPECT_EQ(relaxed.client.SecureFailure(), TlsFailure::None);
    }
    // Without the test authority the system's store does not know the test certificate.
    SetHttpsTrustFile("");
    twtest::RecordingTransfer system;
    ASSERT_TRUE(system.Fetch(nginx_->Url(TlsNginx::Valid, "/a.txt")));
    EXPECT_EQ(system.client.Status(), 495);
    EXPECT_EQ(system.client.SecureFailure(), TlsFailure::UnknownAuthority);
}

TEST_F(Https, ClientCertificateOnlyWhereConfigured) {
    struct Case {
        const char* name;
        const char* host;  // configured for; empty: none
        const char* expected;
    };
    const Case cases[] = {
        {"none configured", "", "NONE"},
        {"configured for another host", "localhost", "NONE"},
        {"configured for this host", "127.0.0.1", "SUCCESS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetHttpsClientCertificate("127.0.0.1", "", "");
        SetHttpsClientCertificate("localhost", "", "");
        if (*c.host)
            SetHttpsClientCertificate(c.host, ca_->File("client.pem"), ca_->File("client.key"));
        twtest::RecordingTransfer t;
        ASSERT_TRUE(t.Fetch(nginx_->Url(TlsNginx::AsksClientCert, "/who")));
        EXPECT_EQ(t.client.Status(), 200) << t.AllLog();
        EXPECT_EQ(t.data, c.expected);
    }
    SetHttpsClientCertificate("localhost", "", "");
}

TEST_F(Https, ReplyRules) {
    {
        SCOPED_TRACE("a redirect reaches the owner unfollowed");
        twtest::RecordingTransfer t;
        ASSERT_TRUE(t.Fetch(nginx_->Url(TlsNginx::Valid, "/moved")));
        EXPECT_EQ(t.client.Status(), 302);
        EXPECT_NE(t.client.HeaderText().find("/a.txt"), std::string::npos);
        EXPECT_EQ(t.Done(), TDoneCode::Complete);
        EXPECT_TRUE(t.data.empty());
    }
    {
        SCOPED_TRACE("a range the server ignores");
        twtest::RecordingTransfer t;
        t.client.RangeStart = 1000;
        ASSERT_TRUE(t.Fetch(nginx_->Url(TlsNginx::Valid, "/norange/r.bin")));
        EXPECT_EQ(t.client.Status(), 200);
        EXPECT_EQ(t.headers, 1);
        EXPECT_EQ(t.Done(), TDoneCode::Closed);
        EXPECT_FALSE(t.client.IsComplete());
        EXPECT_TRUE(t.Logged("Reget is not supported.", LOG_END));
        EXPECT_TRUE(t.data.empty());
    }
    {
        SCOPED_TRACE("a range the server honours");
        twtest::RecordingTransfer t;
        t.client.RangeStart = 1000;
        ASSERT_TRUE(t.Fetch(nginx_->Url(TlsNginx::Valid, "/big.bin"))) << t.AllLog();
        EXPECT_EQ(t.client.Status(), 206);
        EXPECT_EQ(t.Done(), TDoneCode::Complete);
        EXPECT_TRUE(t.data == Pattern(1500003).substr(1000));
    }
    {
        SCOPED_TRACE("503 is a failure");
        twtest::RecordingTransfer t;
        ASSERT_TRUE(t.Fetch(nginx_->Url(TlsNginx::Valid, "/busy")));
        EXPECT_EQ(t.Done(), TDoneCode::NoConnection);
        EXPECT_EQ(t.client.FailureReason(), ClientFailure::SecureFailed);
        EXPECT_TRUE(t.Logged("Error when receiving header.", LOG_END));
    }
    {
        SCOPED_TRACE("a local copy of the announced length is not modified");
        twtest::RecordingTransfer t;
        t.client.KnownSize = 11;
        ASSERT_TRUE(t.Fetch(nginx_->Url(TlsNginx::Valid, "/a.txt")));
        EXPECT_EQ(t.client.Status(), 304);
        EXPECT_EQ(t.Done(), TDoneCode::Complete);
        EXPECT_TRUE(t.data.empty());
    }
    {
        SCOPED_TRACE("in-memory body");
        twtest::RecordingTransfer t;
        t.client.InMemoryBody = true;
        ASSERT_TRUE(t.Fetch(nginx_->Url(TlsNginx::Valid, "/a.txt")));
        EXPECT_EQ(t.client.Body, "the a file\n");
    }
}

TEST_F(Https, HeaderValuesWithLineBreaksAreRefused) {
    const char* bad[] = {"X-A: 1\r\nX-Injected: 2", "X-A: 1\n", "X-A: 1\r"};
    for (const char* line : bad) {
        SCOPED_TRACE(line);
        twtest::RecordingTransfer t;
        t.client.SetURL(nginx_->Url(TlsNginx::Valid, "/a.txt"));
        t.client.ExtraHeaders = {line};
        EXPECT_FALSE(t.client.Start(false));
        EXPECT_FALSE(t.client.IsBusy());
        EXPECT_TRUE(t.Logged("Header refused", LOG_END));
        // The value is not shown.
        EXPECT_FALSE(t.Logged("X-Injected"));
    }
    twtest::RecordingTransfer t;
    t.client.SetURL(nginx_->Url(TlsNginx::Valid, "/a.txt"));
    t.client.ExtraHeaderText = std::string("X-B: 1\0x\r\n", 10);
    EXPECT_FALSE(t.client.Start(false));
}

TEST_F(Https, CredentialsAreMaskedInEveryLogLine) {
    twtest::RecordingTransfer t;
    t.client.SetURL("https://agent:s3cr3t-pw@127.0.0.1:" +
                    std::to_string(nginx_->Port(TlsNginx::Valid)) + "/a.txt");
    t.client.Cookie = "token=cookie-secret";
    ASSERT_TRUE(t.client.Start(false));
    ASSERT_TRUE(t.Wait());
    EXPECT_EQ(t.data, "the a file\n");
    EXPECT_TRUE(t.Logged("Authorization:", LOG_DIALOGUE));
    const std::string all = t.AllLog();
    EXPECT_EQ(all.find("s3cr3t-pw"), std::string::npos) << all;
    EXPECT_EQ(all.find("YWdlbnQ6czNjcjN0LXB3"), std::string::npos) << all;  // base64 of both
    EXPECT_EQ(all.find("cookie-secret"), std::string::npos) << all;
}

TEST_F(Https, ConnectionsToAHostAreReused) {
    // A fresh worker holds no connection from the tests before.
    ShutdownInet();
    const long before = GetInetStatistics().connectionsOpened;
    twtest::RecordingTransfer t;
    for (int i = 0; i < 4; ++i) {
        t.doneCodes.clear();
        t.data.clear();
        ASSERT_TRUE(t.Fetch(nginx_->Url(TlsNginx::Valid, i % 2 ? "/a.txt" : "/moved")));
        EXPECT_EQ(t.Done(), TDoneCode::Complete);
    }
    EXPECT_EQ(GetInetStatistics().connectionsOpened - before, 1);
}

TEST_F(Https, AKeptConnectionServesTheSameServerWithTheSameTlsSettingsOnly) {
    ShutdownInet();
    const std::string copy = (std::filesystem::path(ca_->Dir()) / "ca-copy.pem").string();
    std::filesystem::copy_file(ca_->CaFile(), copy,
                               std::filesystem::copy_options::overwrite_existing);
    struct Step {
        const char* name;
        TlsNginx::Cert server;
        const char* path;
        bool allowInvalid;
        bool otherTrustFile;
        long opened;  // new connections for this fetch
    } steps[] = {
        {"first", TlsNginx::Valid, "/a.txt", false, false, 1},
        {"same server and settings", TlsNginx::Valid, "/moved", false, false, 0},
        {"checks relaxed", TlsNginx::Valid, "/a.txt", true, false, 1},
        {"checks back", TlsNginx::Valid, "/a.txt", false, false, 0},
        {"another trust file", TlsNginx::Valid, "/a.txt", false, true, 1},
        {"another port", TlsNginx::AsksClientCert, "/a.txt", false, false, 1},
        {"the first again", TlsNginx::Valid, "/a.txt", false, false, 0},
    };
    for (const Step& step : steps) {
        SetHttpsTrustFile(step.otherTrustFile ? copy : ca_->CaFile());
        const long before = GetInetStatistics().connectionsOpened;
        twtest::RecordingTransfer t;
        t.client.AllowInvalidCertificates = step.allowInvalid;
        ASSERT_TRUE(t.Fetch(nginx_->Url(step.server, step.path))) << step.name;
        EXPECT_EQ(t.Done(), TDoneCode::Complete) << step.name << t.AllLog();
        // The worker counts a connection when its transfer has ended there too.
        ASSERT_TRUE(twtest::RunEventsUntil([] { return GetInetStatistics().running == 0; }, 5000));
        EXPECT_EQ(GetInetStatistics().connectionsOpened - before, step.opened) << step.name;
    }
}

TEST_F(Https, APostNeverGoesOnAKeptConnection) {
    ShutdownInet();
    struct Step {
        const char* name;
        const char* post;  // nullptr: GET
        long opened;
    } steps[] = {
        {"first GET", nullptr, 1},
        {"POST", "x=1", 1},
        {"GET again", nullptr, 0},
    };
    for (const Step& step : steps) {
        const long before = GetInetStatistics().connectionsOpened;
        twtest::RecordingTransfer t;
        if (step.post) t.client.PostData = step.post;
        ASSERT_TRUE(t.Fetch(nginx_->Url(TlsNginx::Valid, step.post ? "/ctype" : "/a.txt"))) << step.name;
        EXPECT_EQ(t.Done(), TDoneCode::Complete) << step.name << t.AllLog();
        ASSERT_TRUE(twtest::RunEventsUntil([] { return GetInetStatistics().running == 0; }, 5000));
        EXPECT_EQ(GetInetStatistics().connectionsOpened - before, step.opened) << step.name;
    }
}

TEST_F(Https, AConnectionTheServerClosedWhileKeptIsReplaced) {
    ShutdownInet();
    const long before = GetInetStatistics().connectionsOpened;
    twtest::RecordingTransfer t;
    ASSERT_TRUE(t.Fetch(nginx_->Url(TlsNginx::Valid, "/short")));
    EXPECT_EQ(t.data, "short");
    // The server ends the idle connection after a second, with nothing said.
    twtest::RunEventsUntil([] { return false; }, 1600);
    twtest::RecordingTransfer next;
    ASSERT_TRUE(next.Fetch(nginx_->Url(TlsNginx::Valid, "/a.txt")));
    EXPECT_EQ(next.Done(), TDoneCode::Complete) << next.AllLog();
    EXPECT_EQ(next.data, "the a file\n");
    ASSERT_TRUE(twtest::RunEventsUntil([] { return GetInetStatistics().running == 0; }, 5000));
    EXPECT_EQ(GetInetStatistics().connectionsOpened - before, 2);
}

TEST_F(Https, CookieStoreFilledFromRepliesAndServed) {
    ASSERT_TRUE(EnableCookieStore(true));
    twtest::RecordingTransfer set;
    ASSERT_TRUE(set.Fetch(nginx_->Url(TlsNginx::Valid, "/cookie")));
    EXPECT_EQ(set.client.Status(), 204);
    twtest::RecordingTransfer get;
    std::string seen;
    get.client.OnGetCookie = [&](THTTPClient*, std::string& cookie) { seen = cookie; };
    ASSERT_TRUE(get.Fetch(nginx_->Url(TlsNginx::Valid, "/echo-cookie")));
    // The cookie for a public suffix ("0.0.1" of a numeric host) was refused.
    EXPECT_EQ(seen, "sid=abc");
    EXPECT_EQ(get.data, "[sid=abc]");
    // What the owner hands back is sent (and kept for the URL).
    twtest::RecordingTransfer changed;
    changed.client.OnGetCookie = [&](THTTPClient*, std::string& cookie) { cookie += "; extra=1"; };
    ASSERT_TRUE(changed.Fetch(nginx_->Url(TlsNginx::Valid, "/echo-cookie")));
    EXPECT_EQ(changed.data, "[sid=abc; extra=1]");
    EnableCookieStore(false);
}

TEST_F(Https, BrowserWayRules) {
    {
        SCOPED_TRACE("a compressed body arrives decoded; its length is not the expected size");
        twtest::RecordingTransfer t;
        t.client.BrowserMode = 2;
        ASSERT_TRUE(t.Fetch(nginx_->Url(TlsNginx::Valid, "/gz"))) << t.AllLog();
        EXPECT_EQ(t.client.Status(), 200);
        EXPECT_TRUE(t.data == std::string(20000, 'z') + "end") << t.data.size();
        EXPECT_EQ(t.Done(), TDoneCode::Closed) << t.AllLog();
        EXPECT_TRUE(t.Logged("Accept-Encoding: identity", LOG_DIALOGUE));
    }
    {
        SCOPED_TRACE("the process-wide switch chooses the way for browser mode 0");
        ClientSettings().HttpsThroughBrowser = true;
        twtest::RecordingTransfer t;
        ASSERT_TRUE(t.Fetch(nginx_->Url(TlsNginx::Valid, "/headers")));
        EXPECT_EQ(t.data, "identity||");
        ClientSettings().HttpsThroughBrowser = false;
        twtest::RecordingTransfer never;
        never.client.BrowserMode = 1;
        ClientSettings().HttpsThroughBrowser = true;
        ASSERT_TRUE(never.Fetch(nginx_->Url(TlsNginx::Valid, "/headers")));
        EXPECT_EQ(never.data, "||");
        ClientSettings().HttpsThroughBrowser = false;
    }
    {
        SCOPED_TRACE("a redirect reaches the owner");
        twtest::RecordingTransfer t;
        t.client.BrowserMode = 2;
        ASSERT_TRUE(t.Fetch(nginx_->Url(TlsNginx::Valid, "/moved")));
        EXPECT_EQ(t.client.Status(), 302);
        EXPECT_TRUE(t.data.empty());
    }
    {
        SCOPED_TRACE("503 is an error reply like any other");
        twtest::RecordingTransfer t;
        t.client.BrowserMode = 2;
        ASSERT_TRUE(t.Fetch(nginx_->Url(TlsNginx::Valid, "/busy")));
        EXPECT_EQ(t.client.Status(), 503);
        EXPECT_EQ(t.Done(), TDoneCode::Complete);
    }
    {
        SCOPED_TRACE("a range sends both range lines; a server that ignores it is refused");
        twtest::RecordingTransfer t;
        t.client.BrowserMode = 2;
        t.client.RangeStart = 7;
        ASSERT_TRUE(t.Fetch(nginx_->Url(TlsNginx::Valid, "/headers")));
        EXPECT_TRUE(t.Logged("Range: bytes=7-", LOG_DIALOGUE)) << t.AllLog();
        EXPECT_TRUE(t.Logged("Request-Range: bytes=7-", LOG_DIALOGUE));
        EXPECT_TRUE(t.Logged("Reget is not supported.", LOG_END));
        EXPECT_TRUE(t.data.empty());
    }
}

TEST_F(Https, PostContentTypes) {
    struct Case {
        int browserMode;
        const char* body;
        const char* ownType;
        const char* expected;
    };
    const Case cases[] = {
        {1, "{\"a\":1}", "", "application/json; charset=utf-8"},
        {1, "a=1", "", "application/x-www-form-urlencoded"},
        {1, "{\"a\":1}", "text/plain", "text/plain"},
        {2, "{\"a\":1}", "", "application/json; charset=utf-8"},
        {2, "{\"a\":1}", "text/plain", "text/plain"},
        {2, "a=1", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.browserMode) + " " + c.body + " " + c.ownType);
        twtest::RecordingTransfer t;
        t.client.BrowserMode = c.browserMode;
        t.client.PostData = c.body;
        t.client.PostContentType = c.ownType;
        ASSERT_TRUE(t.Fetch(nginx_->Url(TlsNginx::Valid, "/ctype"))) << t.AllLog();
        EXPECT_EQ(t.data, c.expected);
    }
}

TEST_F(Https, ClientDeletedWhileDataArrives) {
    for (int mode : {1, 2}) {
        auto* client = new THTTPClient;
        client->BrowserMode = mode;
        int blocks = 0;
        bool deleted = false;
        client->OnFirstData = [&](THTTPClient* c, const char*, bool&, std::int64_t) {
            // Nothing of this callback is touched after the deletion (it goes with the client).
            ++blocks;
            deleted = true;
            delete c;
        };
        client->OnDone = [&](THTTPClient*, TDoneCode, std::intptr_t) { ADD_FAILURE() << "OnDone"; };
        client->SetURL(nginx_->Url(TlsNginx::Valid, "/big.bin"));
        ASSERT_TRUE(client->Start(false));
        ASSERT_TRUE(twtest::RunEventsUntil([&] { return deleted; }, 20000));
        // Blocks still under way are dropped with the client's target.
        twtest::RunEventsUntil([] { return false; }, 300);
        EXPECT_EQ(blocks, 1);
    }
}

TEST_F(Https, ThroughTinyproxyWithBasicCredentials) {
    ASSERT_FALSE(twtest::FindProgram("tinyproxy").empty()) << "tinyproxy is not installed";
    twtest::TinyproxyServer proxy("tarn", "pr0xy-pw", nginx_->Port(TlsNginx::Valid));
    ASSERT_TRUE(proxy.Start());
    struct Case {
        const char* name;
        const char* password;
        int status;
    };
    const Case cases[] = {{"right password", "pr0xy-pw", 200}, {"wrong password", "nope", 407}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        twtest::RecordingTransfer t;
        t.client.ProxyKind = PROXY_HTTP;
        t.client.ProxyHost = "127.0.0.1";
        t.client.ProxyPort = proxy.Port();
        t.client.ProxyUser = "tarn";
        t.client.ProxyPassword = c.password;
        ASSERT_TRUE(t.Fetch(nginx_->Url(TlsNginx::Valid, "/a.txt"))) << t.AllLog();
        EXPECT_EQ(t.client.Status(), c.status) << t.AllLog() << proxy.Log();
        if (c.status == 200) EXPECT_EQ(t.data, "the a file\n");
        EXPECT_TRUE(t.Logged("via proxy (127.0.0.1:" + std::to_string(proxy.Port()) + ")"));
        EXPECT_EQ(t.AllLog().find(c.password), std::string::npos);
    }
}

TEST_F(Https, ThroughDanteWithUserAndPassword) {
    ASSERT_FALSE(twtest::FindProgram("danted").empty()) << "dante-server is not installed";
    twtest::DanteServer socks("twsocks", "s0cks-pw");
    ASSERT_TRUE(socks.Start()) << socks.Log();
    twtest::RecordingTransfer t;
    t.client.ProxyKind = PROXY_SOCKS5;
    t.client.ProxyHost = "127.0.0.1";
    t.client.ProxyPort = socks.Port();
    t.client.ProxyUser = "twsocks";
    t.client.ProxyPassword = "s0cks-pw";
    ASSERT_TRUE(t.Fetch(nginx_->Url(TlsNginx::Valid, "/big.bin"))) << t.AllLog();
    EXPECT_EQ(t.client.Status(), 200) << t.AllLog() << socks.Log();
    EXPECT_TRUE(t.data == Pattern(1500003));

    twtest::RecordingTransfer wrong;
    wrong.client.ProxyKind = PROXY_SOCKS5;
    wrong.client.ProxyHost = "127.0.0.1";
    wrong.client.ProxyPort = socks.Port();
    wrong.client.ProxyUser = "twsocks";
    wrong.client.ProxyPassword = "wrong";
    ASSERT_TRUE(wrong.Fetch(nginx_->Url(TlsNginx::Valid, "/a.txt")));
    EXPECT_NE(wrong.client.Status(), 200);
    EXPECT_TRUE(wrong.data.empty());
}

TEST_F(Https, ThroughSquidWithNtlmCredentials) {
    ASSERT_FALSE(twtest::FindProgram("squid").empty()) << "squid is not installed";
    twtest::SquidNtlmServer proxy;
    ASSERT_TRUE(proxy.Start()) << proxy.Log();
    twtest::RecordingTransfer t;
    t.client.ProxyKind = PROXY_HTTP;
    t.client.ProxyHost = "127.0.0.1";
    t.client.ProxyPort = proxy.Port();
    t.client.ProxyUser = "tarn";
    t.client.ProxyPassword = "ntlm-pw";
    ASSERT_TRUE(t.Fetch(nginx_->Url(TlsNginx::Valid, "/a.txt"))) << t.AllLog();
    EXPECT_EQ(t.client.Status(), 200) << t.AllLog() << proxy.Log();
    EXPECT_EQ(t.data, "the a file\n");

    twtest::RecordingTransfer none;
    none.client.ProxyKind = PROXY_HTTP;
    none.client.ProxyHost = "127.0.0.1";
    none.client.ProxyPort = proxy.Port();
    ASSERT_TRUE(none.Fetch(nginx_->Url(TlsNginx::Valid, "/a.txt")));
    EXPECT_EQ(none.client.Status(), 407) << none.AllLog();
}

// Several transfers share the worker at once: some run to the end, some are paused and go on,
// some are aborted in the middle; every one ends once and the complete ones hold every byte.
TEST_F(Https, ConcurrentTransfersShareTheWorker) {
    constexpr int kClients = 6;
    std::vector<std::unique_ptr<twtest::RecordingTransfer>> ts;
    for (int i = 0; i < kClients; ++i) {
        auto t = std::make_unique<twtest::RecordingTransfer>();
        t->client.BrowserMode = i % 2 ? 2 : 1;
        if (i == 1 || i == 4) {
            t->onData = [](THTTPClient* c, bool&) {
                if (c->GetPosition() > 400000) c->Abort();
            };
        }
        if (i == 2) {
            t->onData = [](THTTPClient* c, bool&) {
                if (c->GetPosition() > 300000 && c->GetPosition() < 1000000) {
                    c->SetPaused(true);
                    twtest::RunEventsUntil([] { return false; }, 150);
                    c->SetPaused(false);
                }
            };
        }
        t->client.SetURL(nginx_->Url(TlsNginx::Valid, "/big.bin"));
        ASSERT_TRUE(t->client.Start(false));
        ts.push_back(std::move(t));
    }
    ASSERT_TRUE(twtest::RunEventsUntil(
        [&] {
            for (const auto& t : ts)
                if (t->doneCodes.empty()) return false;
            return true;
        },
        30000));
    twtest::RunEventsUntil([] { return false; }, 200);
    for (int i = 0; i < kClients; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ts[i]->doneCodes.size(), 1u);
        if (i == 1 || i == 4) {
            EXPECT_EQ(ts[i]->Done(), TDoneCode::Aborted);
        } else {
            EXPECT_TRUE(ts[i]->data == Pattern(1500003)) << ts[i]->data.size();
        }
    }
}

}  // namespace
