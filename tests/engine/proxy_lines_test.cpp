// Proxy lines: parsing every part, lines that are not proxy lines, switched-off lines, the
// per-protocol refusals and the rotation over a list.
#include "engine/proxy_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/program_options.h"
#include "foundation/string_list.h"
#include "net/http_client_request.h"
#include "net/http_client_settings.h"

using namespace tw;

namespace {

TEST(ProxyLines, Parse) {
    struct Case {
        const char* line;
        std::int32_t kind;
        const char* host;
        std::int32_t port;
        const char* user;
        const char* password;
    };
    const Case Cases[] = {
        {"4,bob:s3cret@proxy.example:1080 # office", 4, "proxy.example", 1080, "bob", "s3cret"},
        {"proxy:8080", 1, "proxy", 8080, "", ""},
        {" proxy :3128", 1, "proxy", 3128, "", ""},
        {",proxy:3128", 1, "proxy", 3128, "", ""},           // a leading comma: kind 1
        {"x,proxy:3128", 1, "proxy", 3128, "", ""},          // not a number: kind 1
        {"6,proxy", 0, "", 0, "", ""},                       // no colon: not a proxy line
        {"5,rtsp.example:554", 5, "rtsp.example", 554, "", ""},
        {"proxy:", 1, "proxy", 80, "", ""},                  // port missing
        {"proxy:http", 1, "proxy", 80, "", ""},              // port not a number
        {"proxy:99999", 1, "proxy", 80, "", ""},             // port out of range
        {"me@corp.example:pa@ss@proxy:8080", 1, "proxy", 8080, "me@corp.example", "pa@ss"},
        {"user@proxy:81", 1, "proxy", 81, "user", ""},
        {":8080", 0, "", 8080, "", ""},                      // empty host: kind 0
    };
    for (const Case& C : Cases) {
        // The outputs start with values that no row expects. A line without credentials must
        // therefore actively set user and password to empty, and a kind that was never assigned
        // would show as -1.
        std::string Host = "h0", User = "u0", Password = "p0";
        std::int32_t Kind = -1, Port = 0;
        ParseProxySpec(C.line, Host, User, Kind, Port, Password);
        EXPECT_EQ(Kind, C.kind) << C.line;
        // For kind 0 only the kind is compared; the other columns of those rows are not.
        if (C.kind != 0) {
            EXPECT_EQ(Host, C.host) << C.line;
            EXPECT_EQ(Port, C.port) << C.line;
            EXPECT_EQ(User, C.user) << C.line;
            EXPECT_EQ(Password, C.password) << C.line;
        }
    }
}

// Kind is the one output that is always written, here from -1 to 0. The rest keep what the caller
// had in them, so a caller must look at the kind before using host, port or credentials.
TEST(ProxyLines, LinesThatAreNotProxyLinesLeaveTheOutputsAlone) {
    // The refusals have different causes: no colon, a scheme with or without a kind before it, a
    // leading '#', and a slash right after the colon. The slash matters: "proxy:http" in the test
    // above is accepted with port 80, but "proxy:/x" is not a proxy line.
    for (const char* Line : {"", "proxy", "http://proxy:8080/", "1,http://proxy:80",
                             "#proxy:8080", "proxy:/x"}) {
        std::string Host = "h0", User = "u0", Password = "p0";
        std::int32_t Kind = -1, Port = 7;
        ParseProxySpec(Line, Host, User, Kind, Port, Password);
        EXPECT_EQ(Kind, 0) << Line;
        EXPECT_EQ(Host, "h0") << Line;
        EXPECT_EQ(User, "u0") << Line;
        EXPECT_EQ(Password, "p0") << Line;
        EXPECT_EQ(Port, 7) << Line;
    }
}

TEST(ProxyLines, ApplyToAClient) {
    HttpClientRequest C;
    ApplyProxySpec(C, "2,u:p@socks.example:1080");
    EXPECT_EQ(C.ProxyKind, 2);
    EXPECT_EQ(C.ProxyHost, "socks.example");
    EXPECT_EQ(C.ProxyPort, 1080);
    EXPECT_EQ(C.ProxyUser, "u");
    EXPECT_EQ(C.ProxyPassword, "p");
    // The same client is used again, so the kind must really be overwritten from 2 for an empty
    // line to switch the proxy off.
    ApplyProxySpec(C, "");
    EXPECT_EQ(C.ProxyKind, PROXY_NONE);
}

TEST(ProxyLines, RefusalsByProtocol) {
    // The order here is the column order of every suits list below. A protocol added here needs a
    // value at the same place in each row, or the loop reads past the end of the vector.
    const std::int32_t Protocols[] = {PROTO_HTTP, PROTO_FTP,     PROTO_FILE, PROTO_HTTPS,
                                      PROTO_MMS,  PROTO_RTSP,    PROTO_MMST, PROTO_PNM,
                                      PROTO_TORRENT, PROTO_WHOIS};
    // For each kind digit, the protocols (in the order above) that may use it.
    struct Case {
        const char* line;
        std::vector<bool> suits;
    };
    // A line without a kind behaves as kind 1 and suits everything. FILE, TORRENT and WHOIS are
    // accepted by each of the kinds 1, 3, 5 and 6; beyond these, kind 3 adds FTP, kind 5 adds RTSP
    // and kind 6 adds nothing. A line switched off by a minus, or an empty one, suits no protocol
    // at all.
    const Case Cases[] = {
        {"1,p:80", {true, true, true, true, true, true, true, true, true, true}},
        {"3,p:80", {false, true, true, false, false, false, false, false, true, true}},
        {"5,p:80", {false, false, true, false, false, true, false, false, true, true}},
        {"6,p:80", {false, false, true, false, false, false, false, false, true, true}},
        {"p:80", {true, true, true, true, true, true, true, true, true, true}},
        {"-1,p:80", {false, false, false, false, false, false, false, false, false, false}},
        {"", {false, false, false, false, false, false, false, false, false, false}},
    };
    for (const Case& C : Cases)
        for (std::size_t I = 0; I < std::size(Protocols); ++I)
            EXPECT_EQ(ProxyLineSuits(C.line, Protocols[I]), C.suits[I])
                << C.line << " protocol " << Protocols[I];
}

TEST(ProxyLines, RotationOverAList) {
    TStringList L;
    L.SetText("5,rtsp.example:554\r\n-1,off.example:80\r\n1,http.example:8080\r\n");
    std::int32_t Index = 0;
    for (int I = 0; I < 4; ++I)
        EXPECT_EQ(NextProxyFromList(L, Index, PROTO_HTTP), "1,http.example:8080");
    EXPECT_EQ(Index, 0);  // past the last line: wrapped
    // The search starts at index 0, where the RTSP line already suits, so the index moves on to 1.
    EXPECT_EQ(NextProxyFromList(L, Index, PROTO_RTSP), "5,rtsp.example:554");
    EXPECT_EQ(Index, 1);

    TStringList Two;
    Two.SetText("a:1\r\nb:2\r\n");
    Index = 7;  // outside the list: starts over
    EXPECT_EQ(NextProxyFromList(Two, Index, PROTO_HTTP), "a:1");
    EXPECT_EQ(NextProxyFromList(Two, Index, PROTO_HTTP), "b:2");
    EXPECT_EQ(NextProxyFromList(Two, Index, PROTO_HTTP), "a:1");

    TStringList Off;
    // The minus switches a line off even when no kind follows it. With no usable line the search
    // must end with an empty string instead of going round the list forever.
    Off.SetText("-a:1\r\n-b:2\r\n");
    Index = 0;
    EXPECT_EQ(NextProxyFromList(Off, Index, PROTO_HTTP), "");
    TStringList Empty;
    EXPECT_EQ(NextProxyFromList(Empty, Index, PROTO_HTTP), "");
}

TEST(ProxyLines, OptionsListKeepsItsOwnIndex) {
    UpdateOptions([](ProgramOptions& O) { O.ProxyList.SetText("a:1\r\n3,ftp:21\r\nb:2\r\n"); });
    // Sets a known starting place, since the index is held apart from the list that was just
    // replaced.
    SetOptionsProxyIndex(0);
    EXPECT_EQ(NextProxyForProtocol(PROTO_HTTP), "a:1");
    EXPECT_EQ(NextProxyForProtocol(PROTO_HTTP), "b:2");
    EXPECT_EQ(NextProxyForProtocol(PROTO_FTP), "a:1");
    EXPECT_EQ(OptionsProxyIndex(), 1);
    EXPECT_EQ(NextProxyForProtocol(PROTO_FTP), "3,ftp:21");
    // The options are shared by the process, so the list is emptied again for whatever runs next.
    UpdateOptions([](ProgramOptions& O) { O.ProxyList.Clear(); });
    EXPECT_EQ(NextProxyForProtocol(PROTO_HTTP), "");
}

}  // namespace
