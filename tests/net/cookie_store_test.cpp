// The browser cookie store: the domain, path, expiry and secure rules, the public suffix refusal,
// the bounds, and the file that keeps persistent cookies across a restart.
#include "net/cookie_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "net/http_client_https.h"
#include "net/support/tls_servers.h"
#include "net/support/transfer.h"
#include "platform/paths.h"
#include "support/test_support.h"

using namespace tw;

namespace {

constexpr std::int64_t kNow = 1700000000;  // 2023-11-14

struct SetCase {
    const char* name;
    const char* setUrl;
    const char* setCookie;
    bool accepted;
    const char* askUrl;
    const char* expected;  // the Cookie header for askUrl afterwards
};

TEST(CookieStore, DomainPathSecureAndExpiryRules) {
    const SetCase cases[] = {
        {"host-only by default", "http://www.example.com/a/b", "id=1", true,
         "http://www.example.com/a/c", "id=1"},
        {"host-only not for a sub-domain", "http://example.com/", "id=1", true,
         "http://www.example.com/", ""},
        {"domain attribute covers sub-domains", "http://www.example.com/", "id=1; Domain=example.com",
         true, "http://cdn.example.com/", "id=1"},
        {"leading dot ignored", "http://www.example.com/", "id=1; Domain=.EXAMPLE.com", true,
         "http://x.example.com/", "id=1"},
        {"domain of another site refused", "http://www.example.com/", "id=1; Domain=other.com",
         false, "http://other.com/", ""},
        {"domain that only ends alike refused", "http://www.example.com/",
         "id=1; Domain=ample.com", false, "http://ample.com/", ""},
        {"public suffix domain refused", "http://www.example.co.uk/", "id=1; Domain=co.uk", false,
         "http://other.co.uk/", ""},
        {"public suffix that is the host itself is host-only", "http://github.io/",
         "id=1; Domain=github.io", true, "http://someone.github.io/", ""},
        {"default path is the request directory", "http://h.com/docs/page.html", "id=1", true,
         "http://h.com/other/", ""},
        {"default path covers its sub-paths", "http://h.com/docs/page.html", "id=1", true,
         "http://h.com/docs/more/x", "id=1"},
        {"path does not match a longer name", "http://h.com/", "id=1; Path=/doc", true,
         "http://h.com/docs", ""},
        {"path matches below itself", "http://h.com/", "id=1; Path=/doc", true,
         "http://h.com/doc/x", "id=1"},
        {"secure from http refused", "http://h.com/", "id=1; Secure", false, "https://h.com/",
         ""},
        {"secure not sent over http", "https://h.com/", "id=1; Secure", true, "http://h.com/",
         ""},
        {"secure sent over https", "https://h.com/", "id=1; Secure; HttpOnly", true,
         "https://h.com/", "id=1"},
        {"max-age zero stores nothing", "http://h.com/", "id=1; Max-Age=0", true, "http://h.com/",
         ""},
        {"expires in the past stores nothing", "http://h.com/",
         "id=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT", true, "http://h.com/", ""},
        {"max-age wins over a past expires", "http://h.com/",
         "id=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=60", true, "http://h.com/", "id=1"},
        {"no name refused", "http://h.com/", "=1", false, "http://h.com/", ""},
        {"no equals sign refused", "http://h.com/", "flag", false, "http://h.com/", ""},
        {"control byte refused", "http://h.com/", "id=1\x01", false, "http://h.com/", ""},
        {"numeric host only matches itself", "http://10.0.0.1/", "id=1; Domain=0.0.1", false,
         "http://10.0.0.1/", ""},
        {"port ignored", "http://h.com:8080/", "id=1", true, "http://h.com/", "id=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CookieStore store;
        ASSERT_TRUE(store.Open(""));
        EXPECT_EQ(store.SetCookie(c.setUrl, c.setCookie, kNow), c.accepted);
        EXPECT_EQ(store.CookieHeader(c.askUrl, kNow), c.expected);
    }
}

TEST(CookieStore, OrderReplaceAndRemove) {
    CookieStore store;
    ASSERT_TRUE(store.Open(""));
    ASSERT_TRUE(store.SetCookie("http://h.com/a/b/c", "short=1; Path=/", kNow));
    ASSERT_TRUE(store.SetCookie("http://h.com/a/b/c", "long=2; Path=/a/b", kNow + 1));
    ASSERT_TRUE(store.SetCookie("http://h.com/", "later=3; Path=/", kNow + 2));
    // Longer paths first, then the older cookie.
    EXPECT_EQ(store.CookieHeader("http://h.com/a/b/c", kNow + 3), "long=2; short=1; later=3");
    // The same name, domain and path replaces the value but keeps the place.
    ASSERT_TRUE(store.SetCookie("http://h.com/", "short=9; Path=/", kNow + 4));
    EXPECT_EQ(store.CookieHeader("http://h.com/a/b/c", kNow + 5), "long=2; short=9; later=3");
    ASSERT_TRUE(store.SetCookie("http://h.com/", "short=x; Path=/; Max-Age=-1", kNow + 6));
    EXPECT_EQ(store.CookieHeader("http://h.com/", kNow + 7), "later=3");
    // An expired cookie is no longer sent.
    ASSERT_TRUE(store.SetCookie("http://h.com/", "brief=1; Max-Age=10", kNow));
    EXPECT_EQ(store.CookieHeader("http://h.com/", kNow + 5), "brief=1; later=3");
    EXPECT_EQ(store.CookieHeader("http://h.com/", kNow + 11), "later=3");
}

TEST(CookieStore, BoundedPerDomain) {
    CookieStore store;
    ASSERT_TRUE(store.Open(""));
    for (std::size_t i = 0; i < kMaxCookiesPerDomain + 20; ++i)
        store.SetCookie("http://h.com/", "c" + std::to_string(i) + "=v", kNow + i);
    EXPECT_EQ(store.Count(), kMaxCookiesPerDomain);
    // The oldest went first.
    const std::string header = store.CookieHeader("http://h.com/", kNow + 1000);
    EXPECT_EQ(header.find("c0=v"), std::string::npos);
    EXPECT_NE(header.find("c199=v"), std::string::npos);
    std::string big(kMaxCookieSize, 'x');
    EXPECT_FALSE(store.SetCookie("http://other.com/", "big=" + big, kNow));
}

TEST(CookieStore, PersistentCookiesSurviveARestart) {
    twtest::TempDir dir;
    const std::string file = dir.str() + "/cookies.sqlite";
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    {
        CookieStore store;
        ASSERT_TRUE(store.Open(file));
        ASSERT_TRUE(store.SetCookie("https://www.site.org/", "keep=1; Max-Age=3600; Secure", now));
        ASSERT_TRUE(store.SetCookie("https://www.site.org/", "session=2", now));
        ASSERT_TRUE(store.SetCookie("https://www.site.org/", "gone=3; Max-Age=3600", now));
        ASSERT_TRUE(store.SetCookie("https://www.site.org/", "gone=3; Max-Age=0", now));
    }
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // cookies are credentials
    CookieStore again;
    ASSERT_TRUE(again.Open(file));
    EXPECT_EQ(again.CookieHeader("https://www.site.org/x", now), "keep=1");
    EXPECT_EQ(again.Count(), 1u);
}

// A jar file made now is set up without flushing each step and its log moved into the file by
// the writer: new or not, closed at once or after more cookies, everything comes back.
TEST(CookieStore, JarMadeNowKeepsEveryCookieAcrossRestarts) {
    struct Row {
        int first, second;  // cookies set in the first and in the second session
    };
    const Row rows[] = {{0, 0}, {0, 3}, {1, 0}, {5, 5}, {60, 1}};
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.first) + " then " + std::to_string(r.second));
        twtest::TempDir dir;
        const std::string file = dir.str() + "/cookies.sqlite";
        int set = 0;
        for (const int session : {r.first, r.second}) {
            CookieStore store;
            ASSERT_TRUE(store.Open(file));
            EXPECT_EQ(store.Count(), std::size_t(set));
            for (int i = 0; i < session; ++i, ++set)
                ASSERT_TRUE(store.SetCookie("https://h" + std::to_string(set % 9) + ".site.org/",
                                            "c" + std::to_string(set) + "=1; Max-Age=3600", now));
        }
        EXPECT_FALSE(std::filesystem::exists(file + "-wal"));
        CookieStore again;
        ASSERT_TRUE(again.Open(file));
        EXPECT_EQ(again.Count(), std::size_t(r.first + r.second));
    }
}

TEST(CookieStore, CookieDates) {
    struct DateCase {
        const char* text;
        std::int64_t value;
    };
    const DateCase cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
        {"Sun Nov  6 08:49:37 1994", 784111777},
        {"06 nov 2094 08:49:37", 3939871777},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Sun, 32 Nov 1994 08:49:37 GMT", -1},
        {"Sun, 06 Nov 1994 25:49:37 GMT", -1},
        {"Sun, 06 Foo 1994 08:49:37 GMT", -1},
        {"garbage", -1},
        {"", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseCookieDate(c.text), c.value);
    }
}

// Changes reach the file through the writer thread in their order: many cookies set, some
// replaced and some removed while the writer is busy, all there after a reopening.
TEST(CookieStore, ConcurrentWriterKeepsEveryChangeInOrder) {
    twtest::TempDir dir;
    const std::string file = dir.str() + "/cookies.sqlite";
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    {
        CookieStore store;
        ASSERT_TRUE(store.Open(file));
        for (int i = 0; i < 150; ++i) {
            const std::string url = "https://h" + std::to_string(i % 7) + ".site.org/";
            ASSERT_TRUE(store.SetCookie(url, "c" + std::to_string(i) + "=1; Max-Age=3600", now));
            if (i % 3 == 0)
                ASSERT_TRUE(store.SetCookie(url, "c" + std::to_string(i) + "=2; Max-Age=3600", now));
            if (i % 5 == 0)
                ASSERT_TRUE(store.SetCookie(url, "c" + std::to_string(i) + "=x; Max-Age=0", now));
        }
    }
    CookieStore again;
    ASSERT_TRUE(again.Open(file));
    EXPECT_EQ(again.Count(), 120u);
    EXPECT_EQ(again.CookieHeader("https://h3.site.org/", now).find("c3=2"), 0u);
    EXPECT_EQ(again.CookieHeader("https://h0.site.org/", now).find("c0="), std::string::npos);
}

// A Python server that is also the proxy for names of a real public suffix, so that every
// rule meets real host names: what it sets, what comes back to which URL, and what is left
// after the store is closed and opened again. Plain HTTP goes once through the client's own
// HTTP and once through the shared worker that carries HTTPS: one cookie path for both, so a
// cookie set over one scheme goes back over the other.
TEST(CookieStore, CookiesFromAServerComeBackByTheRules) {
    const std::string python = twtest::FindProgram("python3");
    ASSERT_FALSE(python.empty()) << "python3 is not installed";
    ASSERT_FALSE(twtest::FindProgram("openssl").empty()) << "openssl is not installed";
    twtest::TestCa ca;
    ASSERT_TRUE(ca.Make());
    const int port = twtest::FreeLoopbackPort();
    twtest::TempDir dir;
    twtest::ChildProcess server;
    ASSERT_TRUE(server.Start({python, std::string(TW_TEST_SCRIPTS) + "/cookie_server.py",
                              std::to_string(port), ca.File("names.pem"), ca.File("names.key")},
                             dir.str() + "/server.log"));
    ASSERT_TRUE(twtest::WaitForPort(port));

    twtest::SettingsScope settings;
    ClientSettings().HttpsThroughBrowser = false;
    SetHttpsTrustFile(ca.CaFile());
    auto fetch = [&](const std::string& url) {
        twtest::RecordingTransfer t;
        t.client.ProxyKind = PROXY_HTTP;
        t.client.ProxyHost = "127.0.0.1";
        t.client.ProxyPort = port;
        EXPECT_TRUE(t.Fetch(url)) << url << "\n" << t.AllLog();
        EXPECT_EQ(t.client.Status(), 200) << url << "\n" << t.AllLog();
        return t.data;
    };
    struct Case {
        const char* url;
        const char* expected;
    };
    const Case cases[] = {
        // Longer paths first, then the order of setting; no public-suffix cookie, no cookie
        // of another site, none expired, no Secure cookie from plain HTTP (nor to it); the
        // cookie set over plain HTTP goes back over HTTPS.
        {"https://www.example.co.uk/echo", "[sid=1; dom=2; keep=6; pl=10]"},
        {"https://www.example.co.uk/app/echo", "[pth=4; sid=1; dom=2; keep=6; pl=10]"},
        {"http://www.example.co.uk/echo", "[dom=2; keep=6; pl=10]"},
        {"https://shop.example.co.uk/echo", "[dom=2]"},
        {"https://example.co.uk/echo", "[dom=2]"},
        {"http://www.other.co.uk/echo", "[]"},
    };
    const std::filesystem::path file = DataFolderPath() / "cookies.sqlite";
    for (const bool worker : {false, true}) {
        SCOPED_TRACE(worker ? "plain HTTP through the shared worker" : "plain HTTP of the client");
        ClientSettings().AlternativeConnection = worker;
        std::error_code ec;
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(file.string() + suffix, ec);
        ASSERT_TRUE(EnableCookieStore(true));
        ASSERT_EQ(fetch("https://www.example.co.uk/set"), "ok");
        ASSERT_EQ(fetch("http://www.example.co.uk/set-insecure"), "ok");
        for (const auto& c : cases) EXPECT_EQ(fetch(c.url), c.expected) << c.url;

        // A restart keeps the cookies with an expiry and drops the session ones.
        EnableCookieStore(false);
        EXPECT_EQ(fetch("https://www.example.co.uk/echo"), "[]");
        ASSERT_TRUE(EnableCookieStore(true));
        EXPECT_EQ(fetch("https://www.example.co.uk/echo"), "[keep=6]");
        EXPECT_EQ(fetch("http://www.example.co.uk/echo"), "[keep=6]");
        EnableCookieStore(false);
    }
    SetHttpsTrustFile("");
}

}  // namespace
