// URL parsing and the bytes of every request form, compared byte for byte.
#include <gtest/gtest.h>

#include <cstring>

#include "foundation/encodings.h"
#include "net/http_client_request.h"
#include "store/log_writer.h"

namespace {

using tw::HttpClientRequest;
using tw::HttpClientSettings;

struct UrlCase {
    const char* url;
    tw::TProtocolKind protocol;
    const char* host;
    int port;
    const char* path;
    const char* user;
    const char* password;
    const char* getUrl;
};

TEST(HttpRequestUrl, ParsesUrls) {
    const UrlCase cases[] = {
        {"view-source:https://host/x", tw::PROTO_HTTPS, "host", 443, "/x", "", "",
         "https://host/x"},
        {"ftp://user:pw@host:2121/a/b.txt", tw::PROTO_FTP, "host", 2121, "/a/b.txt", "user", "pw",
         "ftp://host:2121/a/b.txt"},
        {"rtsp://host:abc/", tw::PROTO_RTSP, "host", 554, "/", "", "", "rtsp://host/"},
        {"http://host/a#frag", tw::PROTO_HTTP, "host", 80, "/a", "", "", "http://host/a"},
        {"http://host/a?u=http://b/#x", tw::PROTO_HTTP, "host", 80, "/a?u=http://b/", "", "",
         "http://host/a?u=http://b/"},
        {"http://us%40er:p%3Aw%25@host/", tw::PROTO_HTTP, "host", 80, "/", "us@er", "p:w%", "http://host/"},
        {"http://[::1]:8080/x", tw::PROTO_HTTP, "[::1]", 8080, "/x", "", "", "http://[::1]:8080/x"},
        {"http://host:/x", tw::PROTO_HTTP, "host", 80, "/x", "", "", "http://host/x"},
        {"http://host", tw::PROTO_HTTP, "host", 80, "/", "", "", "http://host/"},
        {"  HTTP://Host.Example:8080/A b?q=1  ", tw::PROTO_HTTP, "Host.Example", 8080, "/A%20b?q=1",
         "", "", "http://Host.Example:8080/A%20b?q=1"},
        {"example.com/x", tw::PROTO_HTTP, "example.com", 80, "/x", "", "", "http://example.com/x"},
        {"gopher://host/x", tw::PROTO_HTTP, "host", 80, "/x", "", "", "http://host/x"},
        {"http://host?q=1", tw::PROTO_HTTP, "host", 80, "/?q=1", "", "", "http://host/?q=1"},
        {"http://a:b@c@host/p", tw::PROTO_HTTP, "host", 80, "/p", "a", "b@c", "http://host/p"},
        {"http://host/caf\xe9", tw::PROTO_HTTP, "host", 80, "/caf%C3%A9", "", "",
         "http://host/caf%C3%A9"},
        {"http://host/caf\xc3\xa9", tw::PROTO_HTTP, "host", 80, "/caf%C3%A9", "", "",
         "http://host/caf%C3%A9"},
        {"http://host/a&auml;b\\u003dc", tw::PROTO_HTTP, "host", 80, "/aab=c", "", "",
         "http://host/aab=c"},
        {"http://host/a\r\nX: y", tw::PROTO_HTTP, "host", 80, "/a%0D%0AX:%20y", "", "",
         "http://host/a%0D%0AX:%20y"},
        {"whois://whois.example/name", tw::PROTO_WHOIS, "whois.example", 43, "/name", "", "",
         "whois://whois.example"},
        {"mms://media/s.asf", tw::PROTO_MMS, "media", 80, "/s.asf", "", "", "mms://media/s.asf"},
        // Dot segments are resolved in the path, never in the query.
        {"http://host/a/../b/./c", tw::PROTO_HTTP, "host", 80, "/b/c", "", "", "http://host/b/c"},
        {"http://host/../../etc/x", tw::PROTO_HTTP, "host", 80, "/etc/x", "", "",
         "http://host/etc/x"},
        {"http://host/a/b/..?x=/../y", tw::PROTO_HTTP, "host", 80, "/a/?x=/../y", "", "",
         "http://host/a/?x=/../y"},
        {"http://host/a/.", tw::PROTO_HTTP, "host", 80, "/a/", "", "", "http://host/a/"},
        {"ftp://host/a/./b.txt", tw::PROTO_FTP, "host", 21, "/a/b.txt", "", "",
         "ftp://host/a/b.txt"},
        {"http://host/.hidden/..file", tw::PROTO_HTTP, "host", 80, "/.hidden/..file", "", "",
         "http://host/.hidden/..file"},
    };
    for (const auto& c : cases) {
        HttpClientRequest r;
        r.SetURL(c.url);
        EXPECT_EQ(r.Protocol(), c.protocol) << c.url;
        EXPECT_EQ(r.Host(), c.host) << c.url;
        EXPECT_EQ(r.Port(), c.port) << c.url;
        EXPECT_EQ(r.Path(), c.path) << c.url;
        EXPECT_EQ(r.User(), c.user) << c.url;
        EXPECT_EQ(r.Password(), c.password) << c.url;
        EXPECT_EQ(r.GetURL(), c.getUrl) << c.url;
    }
    // URLs that name no server to connect to: refused before any connection.
    struct BadCase {
        const char* url;
        const char* why;
    } bad[] = {
        {"http://host:abc/", "bad port"},     {"rtsp://host:abc/", "bad port"},
        {"http://host:0/", "bad port"},       {"http://host:65536/", "bad port"},
        {"http://host:99999999/", "bad port"}, {"http:///x", "empty host"},
        {"http://u:p@/x", "empty host"},      {"http://[::1/", "closing bracket"},
        {"http://[::1]x/", "after the IPv6"},
    };
    for (const auto& b : bad) {
        HttpClientRequest r;
        r.SetURL(b.url);
        EXPECT_NE(r.UrlError().find(b.why), std::string::npos) << b.url << ": " << r.UrlError();
    }
    for (const char* good : {"http://host:65535/", "http://host:1/", "http://[::1]/"}) {
        HttpClientRequest r;
        r.SetURL(good);
        EXPECT_EQ(r.UrlError(), "") << good;
    }
}

TEST(HttpRequestUrl, PathPartsFilesAndRequestForms) {
    HttpClientRequest r;
    r.SetURL("ftp://user:pw@host:2121/a/b.txt");
    EXPECT_EQ(r.DirPart(), "a");
    EXPECT_EQ(r.FilePart(), "b.txt");
    EXPECT_FALSE(r.IsListing());
    EXPECT_EQ(r.GetURL(), "ftp://host:2121/a/b.txt");
    EXPECT_EQ(r.BuildURL(true), "ftp://user:pw@host:2121/a/b.txt");
    EXPECT_EQ(r.GetURL(), "ftp://host:2121/a/b.txt");

    r.SetURL("http://host");
    EXPECT_TRUE(r.IsListing());
    EXPECT_EQ(r.DirPart(), "");
    EXPECT_EQ(r.FilePart(), "");

    r.SetURL("file:///c|/dir/a.htm");
    EXPECT_EQ(r.Protocol(), tw::PROTO_FILE);
    EXPECT_EQ(r.Path(), "\\c:\\dir\\a.htm");
    EXPECT_EQ(r.DirPart(), "c:\\dir");
    EXPECT_EQ(r.FilePart(), "a.htm");

    // The request form of MMS goes to an HTTP proxy as http://, the plain form stays mms://.
    r.SetURL("mms://media:8080/s.asf");
    EXPECT_EQ(r.BuildURL(true), "http://media:8080/s.asf");
    EXPECT_EQ(r.GetURL(), "mms://media:8080/s.asf");
}

// Counts calls of the kept-connection hook.
class KeptRequest : public HttpClientRequest {
public:
    int ended = 0;

protected:
    void EndKeptConnection() override { ++ended; }
};

TEST(HttpRequestUrl, SettingTheSameHostKeepsAKeptConnection) {
    KeptRequest r;
    r.SetHost("a");
    int before = r.ended;
    r.SetHost("a");
    EXPECT_EQ(r.ended, before);
    r.SetHost("b");
    EXPECT_EQ(r.ended, before + 1);
    r.SetURL("ftp://b/x");  // protocol changes, the host does not
    r.SetURL("ftp://b/y");
    int now = r.ended;
    r.SetURL("ftp://b/z");
    EXPECT_EQ(r.ended, now);
}

HttpClientSettings Plain() {
    HttpClientSettings s;
    s.DefaultUserAgent = "Quelby/11.8";
    return s;
}

TEST(HttpRequestUrl, SettingTheUrlItAlreadyHoldsKeepsIt) {
    for (const char* url : {"http://h:8080/a b?x=1#f", "ftp://u:p@ftp.example/d/x.txt",
                            "mms://media/s.asf", "https://[::1]:8443/p", "  rtsp://h/c.rm  "}) {
        HttpClientRequest r;
        r.SetURL(url);
        const std::string text = r.GetURL();
        const auto protocol = r.Protocol();
        const std::string host = r.Host(), path = r.Path();
        const int port = r.Port();
        r.SetURL(r.GetURL());
        EXPECT_EQ(r.GetURL(), text) << url;
        EXPECT_EQ(r.Protocol(), protocol) << url;
        EXPECT_EQ(r.Host(), host) << url;
        EXPECT_EQ(r.Port(), port) << url;
        EXPECT_EQ(r.Path(), path) << url;
        EXPECT_EQ(r.UrlError(), "") << url;
    }
}

TEST(HttpRequestText, PlainGetOnAnotherPort) {
    HttpClientRequest r;
    r.SetURL("http://h:8080/p");
    EXPECT_EQ(tw::ComposeRequest(r, Plain(), "", false, 0),
              "GET /p HTTP/1.1\r\n"
              "Accept: */*\r\n"
              "User-Agent: Quelby/11.8\r\n"
              "Host: h:8080\r\n"
              "Pragma: no-cache\r\n"
              "\r\n");
}

TEST(HttpRequestText, InternationalHostsTravelInPunycode) {
    HttpClientRequest r;
    r.SetURL("http://b\xC3\xBC" "cher.example/p");
    EXPECT_NE(tw::ComposeRequest(r, Plain(), "", false, 0)
                  .find("Host: xn--bcher-kva.example\r\n"),
              std::string::npos);
    EXPECT_EQ(tw::BuildSocks5Connect("b\xC3\xBC" "cher.example", 80, 0, false),
              std::string("\x05\x01\x00\x03\x15" "xn--bcher-kva.example\x00\x50", 28));
    // Upper-case letters outside ASCII are folded before the punycode form is made, so that
    // one name has one form; an IPv6 literal keeps its brackets on the wire, not for the
    // resolver.
    struct Case {
        const char* host;
        const char* wire;
    } cases[] = {
        {"B\xC3\x9C" "CHER.example", "xn--bcher-kva.example"},
        {"b\xC3\xBC" "cher.example", "xn--bcher-kva.example"},
        {"\xC3\x84.Example", "xn--4ca.Example"},
        {"[::1]", "[::1]"},
    };
    for (const auto& c : cases) EXPECT_EQ(tw::WireHostName(c.host), c.wire) << c.host;
    EXPECT_EQ(tw::ResolverHostName("[::1]"), "::1");
    EXPECT_EQ(tw::ResolverHostName("example.com"), "example.com");
}

TEST(HttpRequestText, TheHostLineIsOneLineAndAsciiNamesKeepTheirCase) {
    struct Case {
        const char* host;
        const char* wire;
    } cases[] = {
        {"Example.COM", "Example.COM"},
        {"host\r\nX-Injected: 1", "host"},
        {"host\nX: 1", "host"},
        {"b\xC3\xBC" "cher.example\r\nX: 1", "xn--bcher-kva.example"},
        {"a..b.", "a..b."},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tw::WireHostName(c.host), c.wire) << c.host;
        HttpClientRequest r;
        r.SetHost(c.host);
        const std::string request = tw::ComposeRequest(r, Plain(), "", false, 0);
        EXPECT_NE(request.find(std::string("\r\nHost: ") + c.wire + "\r\n"), std::string::npos)
            << request;
        EXPECT_EQ(request.find("X-Injected"), std::string::npos) << request;
    }
}

TEST(HttpRequestText, DirectFormWithEveryLine) {
    HttpClientSettings s = Plain();
    s.AcceptGzip = true;
    s.DefaultAcceptLanguage = "de";
    HttpClientRequest r;
    r.SetURL("http://user:secret@www.example.com/form");
    r.Referer = "http://www.example.com/";
    r.PostData = "a=1&b=2";
    r.IfModifiedSince = "Sat, 01 Jan 2000 00:00:00 GMT";
    r.AcceptCharset = "utf-8";
    r.Accept = "text/html";
    r.RangeStart = 100;
    r.ExtraHeaders = {"X-One: 1", "X-Two: 2"};
    r.ExtraHeaderText = "X-Raw: r\r\n";
    r.UserAgent = "Typed Agent\x01";
    std::string cookie = tw::CookieLine(r, "k=v");
    EXPECT_EQ(tw::ComposeRequest(r, s, cookie, false, 100),
              "POST /form HTTP/1.1\r\n"
              "If-Modified-Since: Sat, 01 Jan 2000 00:00:00 GMT\r\n"
              "Authorization: Basic " +
                  tw::Base64Encode("user:secret") +
                  "\r\n"
                  "Accept: text/html\r\n"
                  "Referer: http://www.example.com/\r\n"
                  "Accept-Language: de\r\n"
                  "Accept-Charset: utf-8\r\n"
                  "Accept-Encoding: gzip\r\n"
                  "Range: bytes=100-\r\n"
                  "Request-Range: bytes=100-\r\n"
                  "User-Agent: Typed Agent\r\n"
                  "Host: www.example.com\r\n"
                  "Content-Type: application/x-www-form-urlencoded\r\n"
                  "Content-Length: 7\r\n"
                  "Cookie: k=v\r\n"
                  "X-One: 1\r\n"
                  "X-Two: 2\r\n"
                  "X-Raw: r\r\n"
                  "Pragma: no-cache\r\n"
                  "\r\n"
                  "a=1&b=2");
}

TEST(HttpRequestText, ProxyForm) {
    HttpClientSettings s = Plain();
    s.AcceptGzip = true;
    HttpClientRequest r;
    r.SetURL("http://user:pw@www.example.com:81/a?b");
    r.ProxyKind = tw::PROXY_HTTP;
    r.ProxyUser = "pu";
    r.ProxyPassword = "pp";
    r.Referer = "http://r/";
    std::string expected =
        "GET http://www.example.com:81/a?b HTTP/1.1\r\n"
        "Authorization: Basic " +
        tw::Base64Encode("user:pw") +
        "\r\n"
        "User-Agent: Quelby/11.8\r\n"
        "Referer: http://r/\r\n"
        "Host: www.example.com:81\r\n"
        "Accept: */*\r\n"
        "Proxy-Authorization: Basic " +
        tw::Base64Encode("pu:pp") +
        "\r\n"
        "Cookie: c=1\r\n"
        "Proxy-Connection: Keep-Alive\r\n"
        "Cache-Control: no-cache\r\n"
        "Pragma: no-cache\r\n"
        "\r\n";
    EXPECT_EQ(tw::ComposeRequest(r, s, "Cookie: c=1\r\n", false, 0), expected);
    // No Accept-Encoding line even with gzip allowed; without the no-cache lines when a proxy
    // may cache.
    s.ProxyCacheAllowed = true;
    std::string q = tw::ComposeRequest(r, s, "", false, 0);
    EXPECT_EQ(q.find("Accept-Encoding"), std::string::npos);
    EXPECT_EQ(q.find("no-cache"), std::string::npos);
    // An FTP URL through the proxy carries its user information in the request line.
    r.SetURL("ftp://fu:fp@files.example.com/pub/x.zip");
    q = tw::ComposeRequest(r, s, "", false, 0);
    EXPECT_EQ(q.rfind("GET ftp://fu:fp@files.example.com/pub/x.zip HTTP/1.1\r\n", 0), 0u) << q;
}

TEST(HttpRequestText, JsonPostMmsAndWhois) {
    HttpClientRequest r;
    r.SetURL("http://h/api");
    r.PostData = "{\"a\":1}";
    EXPECT_EQ(tw::BuildContentLines(r),
              "Content-Type: application/json; charset=utf-8\r\nContent-Length: 7\r\n");

    HttpClientRequest m;
    m.SetURL("mms://media/s.asf");
    m.Referer = "http://page/";
    m.IfModifiedSince = "x";
    m.AcceptLanguage = "en";
    m.RangeStart = 10;
    std::string q = tw::ComposeRequest(m, Plain(), "", false, 10);
    for (const char* absent : {"Referer", "Range", "If-Modified-Since", "Accept-Language"}) {
        EXPECT_EQ(q.find(absent), std::string::npos) << absent;
    }
    EXPECT_NE(q.find("User-Agent: NSPlayer/11.0.5721.5145\r\n"), std::string::npos);
    EXPECT_NE(q.find("Pragma: no-cache\r\nPragma: version11-enabled=1\r\n"), std::string::npos);

    HttpClientRequest w;
    w.SetURL("whois://whois.example/name");
    EXPECT_EQ(tw::ComposeRequest(w, Plain(), "", false, 0), "name\r\n");
}

TEST(HttpRequestText, RangeTexts) {
    struct Case {
        std::int64_t start, end, position;
        bool resuming;
        const char* range;
    } cases[] = {
        {0, 1999, 0, false, "0-1999"},    {0, 0, 5000, true, "5000-"},
        {0, -500, 0, false, "-500"},      {200, 0, 200, false, "200-"},
        {200, 999, 350, true, "350-999"},
    };
    for (const auto& c : cases) {
        HttpClientRequest r;
        r.SetURL("http://h/f");
        r.RangeStart = c.start;
        r.RangeEnd = c.end;
        EXPECT_EQ(tw::BuildRangeLines(r, c.resuming, c.position),
                  std::string("Range: bytes=") + c.range + "\r\nRequest-Range: bytes=" + c.range +
                      "\r\n");
    }
    HttpClientRequest r;
    r.SetURL("http://h/f");
    EXPECT_EQ(tw::BuildRangeLines(r, false, 0), "");
}

TEST(HttpRequestText, UserAgentRules) {
    struct Case {
        const char* url;
        const char* agent;
        const char* referer;
        const char* line;
    } cases[] = {
        {"rtsp://h/s", "", "", "User-Agent: RealMedia Player Version 6.0.8.1649 (win32)\r\n"},
        {"http://h/song.MP3", "", "", "User-Agent: NSPlayer/10.0.0.3646\r\n"},
        {"http://h/song.mp3", "Mine", "", "User-Agent: Mine\r\n"},
        {"http://h/x", "", "http://h/list.M3U", "User-Agent: NSPlayer/10.0.0.3646\r\n"},
        {"mmst://h/x", "Mine", "", "User-Agent: NSPlayer/11.0.5721.5145\r\n"},
        {"http://h/clip.rm", "", "", "User-Agent: RMA/1.0 (compatible; RealMedia)\r\n"},
        {"http://h/clip.rm?x", "", "", "User-Agent: Quelby/11.8\r\n"},
        {"http://h/x", "Typed\x01", "", "User-Agent: Typed\r\n"},
    };
    for (const auto& c : cases) {
        HttpClientRequest r;
        r.SetURL(c.url);
        r.UserAgent = c.agent;
        r.Referer = c.referer;
        EXPECT_EQ(tw::BuildUserAgentLine(r, Plain()), c.line) << c.url;
    }
    HttpClientSettings none;
    none.DefaultUserAgent = "";
    HttpClientRequest r;
    r.SetURL("http://h/x");
    EXPECT_EQ(tw::BuildUserAgentLine(r, none), "");
}

TEST(HttpRequestText, PostContentTypes) {
    struct Case {
        const char* body;
        const char* type;
        const char* extra;
        const char* expected;
    } cases[] = {
        {"{}", "", "", "application/json; charset=utf-8"},
        {"{x", "", "", "application/x-www-form-urlencoded"},
        {"JFIF....", "", "", "application/octet-stream"},
        {"a=b", "text/plain", "", "text/plain"},
        {"<x/>", "text/plain", "SOAPAction: \"urn:x\"\r\n", "text/xml; charset=\"utf-8\""},
    };
    for (const auto& c : cases) {
        HttpClientRequest r;
        r.PostData = c.body;
        r.PostContentType = c.type;
        r.ExtraHeaderText = c.extra;
        EXPECT_EQ(tw::PostContentTypeOf(r), c.expected) << c.body;
    }
}

TEST(HttpRequestCredentials, BasicGoesOnlyToItsHost) {
    HttpClientRequest r;
    r.SetURL("http://user:pw@a.example/x");
    EXPECT_EQ(tw::BuildAuthorizationLine(r),
              "Authorization: Basic " + tw::Base64Encode("user:pw") + "\r\n");
    // A redirect to another host keeps the fields but must not send them there.
    r.SetURL("http://b.example/y");
    EXPECT_EQ(tw::BuildAuthorizationLine(r), "");
    // Nor to another port of the same host.
    r.SetURL("http://a.example:8080/x");
    EXPECT_EQ(tw::BuildAuthorizationLine(r), "");
    // Back on the host they were given for.
    r.SetURL("http://A.EXAMPLE/z");
    EXPECT_NE(tw::BuildAuthorizationLine(r), "");
    // Credentials the owner sets after the URL belong to that URL's host.
    r.SetURL("http://c.example/");
    r.SetUser("user");
    EXPECT_NE(tw::BuildAuthorizationLine(r), "");
    // Credentials set before any host belong to the first host set.
    HttpClientRequest early;
    early.SetUser(tw::kPasswordOnlyUser);
    early.SetPassword("only");
    early.SetURL("http://d.example/");
    EXPECT_EQ(tw::BuildAuthorizationLine(early),
              "Authorization: Basic " + tw::Base64Encode(":only") + "\r\n");
}

TEST(HttpRequestProxy, HandshakeBytes) {
    HttpClientRequest r;
    r.SetURL("http://target.example:8081/x");
    r.ProxyKind = tw::PROXY_HTTP_CONNECT;
    EXPECT_EQ(tw::BuildConnectRequest(r, Plain()),
              "CONNECT target.example:8081 HTTP/1.0\r\n"
              "User-Agent: Quelby/11.8\r\n"
              "Host: target.example\r\n"
              "Content-Length: 0\r\n"
              "Proxy-Connection: Keep-Alive\r\n"
              "Pragma: no-cache\r\n\r\n");
    r.ProxyUser = "pu";
    r.ProxyPassword = "pp";
    EXPECT_NE(tw::BuildConnectRequest(r, Plain())
                  .find("Host: target.example\r\nProxy-Authorization: Basic " +
                        tw::Base64Encode("pu:pp") + "\r\nContent-Length: 0\r\n"),
              std::string::npos);

    std::uint32_t addr = 0;
    unsigned char ip[4] = {10, 1, 2, 3};
    std::memcpy(&addr, ip, 4);
    EXPECT_EQ(tw::BuildSocks4Request(8081, addr),
              std::string("\x04\x01\x1f\x91\x0a\x01\x02\x03", 8));
    EXPECT_EQ(tw::Socks4UserId(), std::string("SSL\0", 4));

    EXPECT_EQ(tw::BuildSocks5Greeting(true), std::string("\x05\x01\x02", 3));
    EXPECT_EQ(tw::BuildSocks5Greeting(false), std::string("\x05\x01\x00", 3));
    std::string longUser(60, 'u');
    std::string auth = tw::BuildSocks5Auth(longUser, "pw");
    EXPECT_EQ(auth, std::string("\x01\x2f", 2) + std::string(47, 'u') + "\x02pw");
    EXPECT_EQ(tw::BuildSocks5Connect("t", 80, addr, true),
              std::string("\x05\x01\x00\x01\x0a\x01\x02\x03\x00\x50", 10));
    EXPECT_EQ(tw::BuildSocks5Connect("host.example", 443, 0, false),
              std::string("\x05\x01\x00\x03\x0chost.example\x01\xbb", 19));
}

TEST(HttpRequestLog, SecretsAreMasked) {
    std::string q =
        "GET ftp://user:secret@h/x HTTP/1.1\r\n"
        "Authorization: Basic dXNlcjpzZWNyZXQ=\r\n"
        "proxy-authorization: Basic cHU6cHA=\r\n"
        "Cookie: session=1\r\n"
        "Host: h\r\n\r\n";
    // The request text as the log gets it (a whole block of lines at once).
    EXPECT_EQ(tw::RedactLogSecrets(q),
              "GET ftp://user:********@h/x HTTP/1.1\r\n"
              "Authorization: Basic ********\r\n"
              "proxy-authorization: Basic ********\r\n"
              "Cookie: session=********\r\n"
              "Host: h\r\n\r\n");
}

TEST(HttpRequestText, IfModifiedSinceIsCleaned) {
    EXPECT_EQ(tw::CleanIfModifiedSince("Sat, 01 Jan 2000 00:00:00 GMT\r\nX: y"),
              "Sat, 01 Jan 2000 00:00:00 GMT");
    EXPECT_EQ(tw::CleanIfModifiedSince("Sat,\t01"), "");
    HttpClientRequest r;
    r.SetURL("http://h/");
    r.IfModifiedSince = "  ";
    EXPECT_EQ(tw::BuildIfModifiedSinceLine(r), "");
}

}  // namespace
