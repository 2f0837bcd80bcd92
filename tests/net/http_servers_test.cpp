// The client against real servers on loopback: nginx (static files, gzip, ranges,
// Last-Modified and 304, a chunked reply from an upstream), tinyproxy with Basic
// authentication (HTTP proxy and CONNECT), and microsocks (SOCKS 5 with user and password).
// Each test checks the bytes that arrive.
#include <gtest/gtest.h>

#include <random>

#include "foundation/textconv.h"
#include "foundation/gunzip.h"
#include "net/support/servers.h"
#include "net/support/transfer.h"

namespace {

using twtest::RecordingTransfer;

// The fixed seed makes mt19937 yield the same sequence in each run, so a failure can be repeated.
// The cast keeps the low 8 bits of each number, which lets zero bytes and line ends turn up in the
// body.
std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

// Repeats the 44-character sentence until it is long enough and then cuts: Text(100) builds 132
// characters and keeps 100. The repetition makes the text shrink well, which the size check of the
// gzip test depends on.
std::string Text(std::size_t n) {
    std::string s;
    while (s.size() < n) s += "Tarnwell keeps the web for offline reading. ";
    s.resize(n);
    return s;
}

// Has to be a macro: GTEST_SKIP returns from the function it stands in, so a helper would end only
// itself and the test would run on. Used in SetUp, the skip also keeps the test body from running.
#define REQUIRE_PROGRAM(name)                                                           \
    if (twtest::FindProgram(name).empty()) {                                            \
        GTEST_SKIP() << name << " is not installed (scripts/install-deps.sh lists it)"; \
    }

class NginxTest : public ::testing::Test {
protected:
    // The order matters. The upstream comes first because nginx is built with its port, and the
    // files are written once nginx_ can name its root but before the server starts.
    void SetUp() override {
        REQUIRE_PROGRAM("nginx");
        upstream_ = std::make_unique<twtest::ScriptedPeer>([this](twtest::PeerConnection& c, int) {
            // A connection that brings no request gets no reply.
            if (c.ReadRequest().empty()) return;
            // An HTTP/1.0 reply without length: nginx passes it on chunked.
            c.Send("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n");
            c.SendSlowly(upstreamBody_, 1000, 1);
        });
        nginx_ = std::make_unique<twtest::NginxServer>(upstream_->Port());
        // 3 << 20 is 3145728 bytes; the resume test relies on the file being longer than 3000000.
        big_ = RandomBytes(3u << 20, 1);
        text_ = Text(200000);
        twtest::WriteFileBytes(nginx_->Root() / "big.bin", big_);
        twtest::WriteFileBytes(nginx_->Root() / "page.txt", text_);
        twtest::WriteFileBytes(nginx_->Root() / "empty.bin", "");
        ASSERT_TRUE(nginx_->Start()) << nginx_->ErrorLog();
    }

    // Members are destroyed in reverse order, so nginx goes before the upstream it talks to, and
    // the upstream before the body its handler reads. Keep this order when adding members.
    std::string upstreamBody_ = Text(30000);
    std::unique_ptr<twtest::ScriptedPeer> upstream_;
    std::unique_ptr<twtest::NginxServer> nginx_;
    std::string big_, text_;
};

TEST_F(NginxTest, StaticFilesArriveWhole) {
    RecordingTransfer t;
    ASSERT_TRUE(t.Fetch(nginx_->Url("/big.bin")));
    EXPECT_EQ(t.Done(), tw::TDoneCode::Complete) << t.AllLog();
    EXPECT_EQ(t.client.Status(), 200);
    EXPECT_EQ(t.client.GetContentLength(), static_cast<std::int64_t>(big_.size()));
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
    EXPECT_TRUE(t.data == big_);
    EXPECT_TRUE(t.client.IsComplete());

    RecordingTransfer e;
    ASSERT_TRUE(e.Fetch(nginx_->Url("/empty.bin")));
    EXPECT_EQ(e.Done(), tw::TDoneCode::Complete);
    EXPECT_EQ(e.data, "");

    RecordingTransfer missing;
    // Fetch is true for a 404 as well: it tells nothing about the status, and an error reply that
    // arrives whole still counts as Complete.
    ASSERT_TRUE(missing.Fetch(nginx_->Url("/missing.bin")));
    EXPECT_EQ(missing.client.Status(), 404);
    EXPECT_EQ(missing.Done(), tw::TDoneCode::Complete);
    EXPECT_TRUE(missing.Logged("Read Transaction complete. Status: 404 Not Found.", tw::LOG_END));
}

TEST_F(NginxTest, GzipBodyUnpacksToTheFile) {
    twtest::SettingsScope settings;
    // Set outside any one client, so it holds for both transfers below; the second opts out
    // through its own NoGzip.
    tw::ClientSettings().AcceptGzip = true;
    RecordingTransfer t;
    ASSERT_TRUE(t.Fetch(nginx_->Url("/page.txt")));
    EXPECT_EQ(t.Done(), tw::TDoneCode::Complete) << t.AllLog();
    EXPECT_NE(t.client.HeaderText().find("Content-Encoding: gzip"), std::string::npos);
    // nginx compresses while sending and can't know the final length beforehand, so the gzip data
    // comes in chunks. Both layers are tested at once.
    EXPECT_NE(t.client.HeaderText().find("Transfer-Encoding: chunked"), std::string::npos);
    // The client removes the chunk framing but leaves the gzip data packed: fewer than 50000 bytes
    // for a text of 200000. Unpacking is up to the caller, as the next step does.
    EXPECT_LT(t.data.size(), text_.size() / 4);
    std::string plain;
    EXPECT_EQ(tw::GUnZipBuffer(t.data.data(), t.data.size(), plain),
              static_cast<std::int64_t>(text_.size()));
    EXPECT_TRUE(plain == text_);

    // The no-gzip switch keeps the body plain.
    RecordingTransfer u;
    u.client.NoGzip = true;
    ASSERT_TRUE(u.Fetch(nginx_->Url("/page.txt")));
    EXPECT_TRUE(u.data == text_);
}

TEST_F(NginxTest, RangesAndResume) {
    RecordingTransfer t;
    t.client.RangeStart = 1000;
    // The end is inclusive, as in an HTTP range: 1000 to 1999 is 1000 bytes.
    t.client.RangeEnd = 1999;
    ASSERT_TRUE(t.Fetch(nginx_->Url("/big.bin")));
    EXPECT_EQ(t.client.Status(), 206);
    EXPECT_EQ(t.Done(), tw::TDoneCode::Complete);
    EXPECT_TRUE(t.data == big_.substr(1000, 1000));
    // The position is a place in the whole file, not a count of received bytes: start 1000 plus
    // 1000 received gives 2000, the offset to resume from.
    EXPECT_EQ(t.client.GetPosition(), 2000);

    // The last 500 bytes.
    RecordingTransfer tail;
    // A negative end with no start set asks for that many bytes from the end of the file.
    tail.client.RangeEnd = -500;
    ASSERT_TRUE(tail.Fetch(nginx_->Url("/big.bin")));
    EXPECT_EQ(tail.client.Status(), 206);
    EXPECT_TRUE(tail.data == big_.substr(big_.size() - 500));

    // From an offset to the end, as a resumed download asks.
    RecordingTransfer rest;
    rest.client.RangeStart = 3000000;
    ASSERT_TRUE(rest.Fetch(nginx_->Url("/big.bin")));
    EXPECT_EQ(rest.client.Status(), 206);
    // Only 3145728 - 3000000 = 145728 bytes arrive, yet the position ends at the full size.
    EXPECT_TRUE(rest.data == big_.substr(3000000));
    EXPECT_EQ(rest.client.GetPosition(), static_cast<std::int64_t>(big_.size()));
}

TEST_F(NginxTest, LastModifiedAndNotModified) {
    RecordingTransfer first;
    ASSERT_TRUE(first.Fetch(nginx_->Url("/page.txt")));
    // The name is given in lower case with its colon, while nginx writes "Last-Modified:", so the
    // lookup has to ignore case.
    std::string lastModified = tw::GetHeaderValue(first.client.HeaderText(), "last-modified:");
    ASSERT_FALSE(lastModified.empty());

    // nginx answers 304 itself.
    RecordingTransfer again;
    again.client.IfModifiedSince = lastModified;
    ASSERT_TRUE(again.Fetch(nginx_->Url("/page.txt")));
    EXPECT_EQ(again.client.Status(), 304);
    // A 304 is a finished transfer without data, not a failure; the status is what tells it from
    // an empty file.
    EXPECT_EQ(again.Done(), tw::TDoneCode::Complete);
    EXPECT_EQ(again.data, "");
    EXPECT_EQ(again.headers, 1);

    // An older date gives the file.
    RecordingTransfer older;
    older.client.IfModifiedSince = "Sat, 01 Jan 2000 00:00:00 GMT";
    ASSERT_TRUE(older.Fetch(nginx_->Url("/page.txt")));
    EXPECT_EQ(older.client.Status(), 200);
    EXPECT_TRUE(older.data == text_);

    // The size of the local copy equals the length: not modified, decided by the client.
    RecordingTransfer known;
    // No date is sent this time, so the server has no condition to answer with 304. The client
    // compares the announced length with this number.
    known.client.KnownSize = static_cast<std::int32_t>(text_.size());
    ASSERT_TRUE(known.Fetch(nginx_->Url("/page.txt")));
    EXPECT_EQ(known.client.Status(), 304);
    // rfind from position 0 tests only the start of the text. The HTTP/1.0 line is the client's
    // own, put in place of the server's header.
    EXPECT_EQ(known.client.HeaderText().rfind("HTTP/1.0 304 Not Modified\r\n", 0), 0u);
    EXPECT_EQ(known.data, "");
}

TEST_F(NginxTest, ChunkedReplyFromAnUpstream) {
    RecordingTransfer t;
    ASSERT_TRUE(t.Fetch(nginx_->Url("/up/stream")));
    EXPECT_EQ(t.Done(), tw::TDoneCode::Complete) << t.AllLog();
    EXPECT_NE(t.client.HeaderText().find("Transfer-Encoding: chunked"), std::string::npos);
    EXPECT_TRUE(t.data == upstreamBody_);
    // The position counts payload only, 30000 bytes, without the chunk size lines.
    EXPECT_EQ(t.client.GetPosition(), static_cast<std::int64_t>(upstreamBody_.size()));
}

TEST(HttpProxies, TinyproxyWithBasicAuth) {
    REQUIRE_PROGRAM("nginx");
    REQUIRE_PROGRAM("tinyproxy");
    twtest::NginxServer nginx;
    std::string body = RandomBytes(500000, 2);
    twtest::WriteFileBytes(nginx.Root() / "f.bin", body);
    ASSERT_TRUE(nginx.Start());
    twtest::TinyproxyServer proxy("tarn", "s3cret", nginx.Port());
    ASSERT_TRUE(proxy.Start());

    // The same file is fetched both ways: as a request the proxy forwards, and through a tunnel
    // the proxy opens first.
    for (tw::TProxyKind kind : {tw::PROXY_HTTP, tw::PROXY_HTTP_CONNECT}) {
        RecordingTransfer t;
        t.client.ProxyKind = kind;
        t.client.ProxyHost = "127.0.0.1";
        t.client.ProxyPort = proxy.Port();
        t.client.ProxyUser = "tarn";
        t.client.ProxyPassword = "s3cret";
        ASSERT_TRUE(t.Fetch(nginx.Url("/f.bin"))) << kind;
        EXPECT_EQ(t.Done(), tw::TDoneCode::Complete) << kind << "\n" << t.AllLog() << proxy.Log();
        EXPECT_EQ(t.client.Status(), 200) << kind;
        EXPECT_TRUE(t.data == body) << kind;
        // Basic credentials travel as Base64, where a search for the plain password finds nothing.
        // The masked Proxy-Authorization line checked next covers that form for the plain proxy.
        for (const auto& l : t.log) EXPECT_EQ(l.text.find("s3cret"), std::string::npos);
        EXPECT_TRUE(t.Logged(kind == tw::PROXY_HTTP ? "Proxy-Authorization: Basic ********"
                                                    : "Proxy server connected. Waiting for reply."))
            << t.AllLog();
    }
    // A wrong password: the proxy's 407 for the plain proxy, the gateway error for CONNECT.
    for (tw::TProxyKind kind : {tw::PROXY_HTTP, tw::PROXY_HTTP_CONNECT}) {
        RecordingTransfer t;
        t.client.ProxyKind = kind;
        t.client.ProxyHost = "127.0.0.1";
        t.client.ProxyPort = proxy.Port();
        t.client.ProxyUser = "tarn";
        t.client.ProxyPassword = "wrong";
        // Fetch is true here too, and Done is Complete: a refusal by the proxy shows in the status
        // and header alone.
        ASSERT_TRUE(t.Fetch(nginx.Url("/f.bin"))) << kind;
        EXPECT_EQ(t.Done(), tw::TDoneCode::Complete) << kind << "\n" << t.AllLog();
        // tinyproxy answers a wrong password with 401 (some proxies say 407); a refused
        // tunnel is the client's own gateway error.
        if (kind == tw::PROXY_HTTP) {
            EXPECT_TRUE(t.client.Status() == 401 || t.client.Status() == 407) << t.client.Status();
        } else {
            EXPECT_EQ(t.client.Status(), 500);
            EXPECT_EQ(t.client.HeaderText(), "HTTP/1.0 500 Proxy/Gateway error\r\n\r\n");
        }
        // Neither refusal passes on a body, so a proxy's error page can't end up stored as the
        // file.
        EXPECT_EQ(t.data, "") << kind;
    }
}

TEST(HttpProxies, Socks5WithUserAndPassword) {
    REQUIRE_PROGRAM("nginx");
    REQUIRE_PROGRAM("microsocks");
    twtest::NginxServer nginx;
    std::string body = RandomBytes(300000, 3);
    twtest::WriteFileBytes(nginx.Root() / "f.bin", body);
    ASSERT_TRUE(nginx.Start());
    twtest::Socks5Server socks("tarn", "s0cks");
    ASSERT_TRUE(socks.Start());

    RecordingTransfer t;
    t.client.ProxyKind = tw::PROXY_SOCKS5;
    t.client.ProxyHost = "127.0.0.1";
    t.client.ProxyPort = socks.Port();
    t.client.ProxyUser = "tarn";
    t.client.ProxyPassword = "s0cks";
    ASSERT_TRUE(t.Fetch(nginx.Url("/f.bin")));
    EXPECT_EQ(t.Done(), tw::TDoneCode::Complete) << t.AllLog();
    EXPECT_TRUE(t.data == body);
    EXPECT_EQ(t.client.ConnectedAddress(), 0x0100007Fu);  // the proxy's address

    // By name: the target is resolved by the client first.
    RecordingTransfer byName;
    byName.client.ProxyKind = tw::PROXY_SOCKS5;
    byName.client.ProxyHost = "localhost";
    byName.client.ProxyPort = socks.Port();
    byName.client.ProxyUser = "tarn";
    byName.client.ProxyPassword = "s0cks";
    // The URL is put together by hand so that it carries a host name, just as ProxyHost does
    // above.
    ASSERT_TRUE(byName.Fetch("http://localhost:" + std::to_string(nginx.Port()) + "/f.bin"));
    EXPECT_TRUE(byName.data == body) << byName.AllLog();

    RecordingTransfer refused;
    refused.client.ProxyKind = tw::PROXY_SOCKS5;
    refused.client.ProxyHost = "127.0.0.1";
    refused.client.ProxyPort = socks.Port();
    refused.client.ProxyUser = "tarn";
    refused.client.ProxyPassword = "wrong";
    ASSERT_TRUE(refused.Fetch(nginx.Url("/f.bin")));
    EXPECT_EQ(refused.Done(), tw::TDoneCode::Complete);
    // SOCKS has no HTTP status of its own, so the client writes this 407 header itself. A refused
    // login thus looks different from the 500 given for a refused CONNECT tunnel.
    EXPECT_EQ(refused.client.Status(), 407);
    EXPECT_EQ(refused.client.HeaderText(), "HTTP/1.0 407 Proxy Unauthorized\r\n\r\n");
}

}  // namespace
