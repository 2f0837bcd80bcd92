// The new-version check against nginx over TLS with a test authority: only a trusted, well-named
// server's plain 200 answer of a newer build reports; every other answer reports nothing, and
// only an https:// address is ever handed on.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "net/http_client_https.h"
#include "net/support/tls_servers.h"
#include "setup/check_update.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace twtest;

// Tests the update check in two layers: first the reply parser alone on literal bodies, then the
// whole TCheckUpdate against a local nginx over TLS. The fixture makes one authority and one
// server for the suite, and its tests reach them through static pointers. Run drives one check
// from Check() through the message pump to its callback and hands back what arrived. The served
// files and the trusted authority have to be in place before the first check, so the suite set-up
// does both.
TEST(VersionReply, Lines) {
    struct Row {
        const char* what;
        std::string body;
        int current;
        std::string version, url;
    };
    // A build has to be strictly greater than the current one: 4521 against 4520 reports, 4520
    // does not. Rows that expect nothing from a bad build line mostly use a current build of 0, so
    // an empty version there means the line was refused, not that it was merely older. A refused
    // address empties only the url; the version still comes through. The literal with the control
    // character is split in two because \x would otherwise take the following 2 as another hex
    // digit.
    const Row rows[] = {
        {"newer with text after the number", "Version=2.0 beta\r\nBuild=.4521 beta\r\nURL=https://e.org/get\r\n",
         4520, "2.0 beta", "https://e.org/get"},
        {"equal build", "Build=4520\r\nVersion=1\r\nURL=https://e.org/\r\n", 4520, "", ""},
        {"older build", "Build=4519\nVersion=1\n", 4520, "", ""},
        {"no build line", "Version=9\nURL=https://e.org/\n", 0, "", ""},
        {"empty reply", "", 0, "", ""},
        {"not a number", "Build=forty\nVersion=9\n", 0, "", ""},
        {"too many digits", "Build=12345678901\nVersion=9\n", 0, "", ""},
        {"names in any case, LF only", "build=7\nversion=x\nurl=https://a.b/c\n", 6, "x", "https://a.b/c"},
        {"a file address is not handed on", "Build=9\nVersion=v\nURL=file:///etc/passwd\n", 1, "v", ""},
        {"nor a plain http one", "Build=9\nVersion=v\nURL=http://e.org/\n", 1, "v", ""},
        {"nor one with a blank", "Build=9\nVersion=v\nURL=https://e.org/a b\n", 1, "v", ""},
        {"control characters leave the version", "Build=9\nVersion=v\x01" "2\n", 1, "v2", ""},
        {"the first line of a name counts", "Build=9\nBuild=1\nVersion=a\nVersion=b\n", 1, "a", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const tw::VersionReply r = tw::ParseVersionReply(row.body, row.current);
        EXPECT_EQ(r.version, row.version);
        EXPECT_EQ(r.url, row.url);
    }
}

class VersionCheck : public ::testing::Test {
protected:
    // The order matters: the server is built from the finished authority, and the reply files go
    // below its root before it starts.
    static void SetUpTestSuite() {
        ca_ = new TestCa;
        ASSERT_TRUE(ca_->Make());
        nginx_ = new TlsNginx(*ca_);
        auto put = [](const std::string& prefix, const std::string& body) {
            // The rows below pass only the prefix as host, such as "/newer", so the check itself
            // has to add "/brv/checkversion" to reach this file.
            const fs::path dir = nginx_->Root() / prefix / "brv";
            fs::create_directories(dir);
            WriteFileBytes(dir / "checkversion", body);
        };
        put("newer", "Version=2.0 beta\r\nBuild=.4521 beta\r\nURL=https://example.org/get\r\n");
        put("equal", "Build=4520\r\nVersion=1.9\r\nURL=https://example.org/get\r\n");
        put("file", "Build=9999\r\nVersion=3\r\nURL=file:///etc/passwd\r\n");
        // The first lines are a valid newer reply, so only the length can make the check drop it:
        // 10u << 20 is 10485760 bytes of filler after them.
        put("big", "Build=9999\r\nVersion=3\r\nURL=https://example.org/\r\n" +
                       std::string(10u << 20, 'x'));
        ASSERT_TRUE(nginx_->Start());
        tw::SetHttpsTrustFile(ca_->CaFile());
    }
    // The server goes before the authority it was built from. The trust file is a setting outside
    // the fixture, so it has to be changed back here or it would outlive the suite.
    static void TearDownTestSuite() {
        delete nginx_;
        delete ca_;
        tw::SetHttpsTrustFile("");
    }

    struct Result {
        bool started = false;
        bool reported = false;
        std::string version, url;
    };
    // The callback writes into r by reference; check is declared after r and so is destroyed
    // before it.
    static Result Run(const std::string& host, int timeoutMs = 0) {
        Result r;
        auto check = std::make_unique<tw::TCheckUpdate>();
        check->CurrentBuild = 4520;
        check->Host = host;
        check->TimeOutMs = timeoutMs;
        check->OnResult = [&](tw::TCheckUpdate*, const std::string& v, const std::string& u) {
            r.reported = true;
            r.version = v;
            r.url = u;
        };
        r.started = check->Check();
        // A check that did not start is not waited for, or a refused host would hold the test for
        // the full 30 seconds.
        if (r.started) EXPECT_TRUE(PumpUntil([&] { return r.reported; }, 30000)) << host;
        EXPECT_FALSE(check->Running());
        return r;
    }

    static TestCa* ca_;
    static TlsNginx* nginx_;
};

TestCa* VersionCheck::ca_ = nullptr;
TlsNginx* VersionCheck::nginx_ = nullptr;

TEST_F(VersionCheck, OnlyATrustedPlainAnswerOfANewerBuildReports) {
    // A port that takes connections and never answers: the time-out.
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port lets the kernel pick a free one, which getsockname reads back for the
    // address. Since the socket listens, the kernel completes connections although nobody calls
    // accept, so the client gets through and then waits for a TLS answer until its 1500 ms run
    // out.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(silent, 8), 0);
    socklen_t len = sizeof a;
    ::getsockname(silent, reinterpret_cast<sockaddr*>(&a), &len);
    const std::string silentHost = "https://127.0.0.1:" + std::to_string(ntohs(a.sin_port));

    struct Row {
        const char* what;
        std::string host;
        bool started;
        std::string version, url;
    };
    using C = TlsNginx;
    // The three bad certificates are asked for "/newer", the same file that reports in the first
    // row, so only the certificate can make the difference. The plain http row aims at a live
    // port, yet is refused by its scheme before anything starts.
    const Row rows[] = {
        {"newer build", nginx_->Url(C::Valid, "/newer"), true, "2.0 beta", "https://example.org/get"},
        {"equal build", nginx_->Url(C::Valid, "/equal"), true, "", ""},
        {"a file address", nginx_->Url(C::Valid, "/file"), true, "3", ""},
        {"not found", nginx_->Url(C::Valid, "/missing"), true, "", ""},
        {"10 MB body", nginx_->Url(C::Valid, "/big"), true, "", ""},
        {"untrusted certificate", nginx_->Url(C::UnknownCa, "/newer"), true, "", ""},
        {"expired certificate", nginx_->Url(C::Expired, "/newer"), true, "", ""},
        {"wrong host name", nginx_->Url(C::WrongName, "/newer"), true, "", ""},
        {"time-out", silentHost, true, "", ""},
        {"plain http", "http://127.0.0.1:" + std::to_string(nginx_->Port(C::Valid)) + "/newer",
         false, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Result r = Run(row.host, 1500);
        EXPECT_EQ(r.started, row.started);
        EXPECT_TRUE(r.reported);
        EXPECT_EQ(r.version, row.version);
        EXPECT_EQ(r.url, row.url);
    }
    ::close(silent);
}

TEST_F(VersionCheck, NoHostMeansNoCheckAndASecondCheckWaits) {
    const Result none = Run("");
    EXPECT_FALSE(none.started);
    EXPECT_FALSE(none.reported);

    tw::TCheckUpdate check;
    check.CurrentBuild = 4520;
    check.Host = nginx_->Url(TlsNginx::Valid, "/newer");
    int results = 0;
    check.OnResult = [&](tw::TCheckUpdate*, const std::string&, const std::string&) { ++results; };
    EXPECT_TRUE(check.Check());
    // The first check is still under way, because the pump has not run yet to deliver its result.
    EXPECT_FALSE(check.Check());
    EXPECT_TRUE(PumpUntil([&] { return results > 0; }, 30000));
    // A result wrongly queued by the second call would arrive in this extra time and raise the
    // count to 2.
    PumpFor(100);
    EXPECT_EQ(results, 1);
}

}  // namespace
