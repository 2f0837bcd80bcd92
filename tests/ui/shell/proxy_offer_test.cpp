// The system's proxy: what the environment says for a URL (against libproxy's own "proxy" tool
// for the same environment), proxy texts read for the HTTP and FTP groups, and the offer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>

#include "foundation/message_box.h"
#include "foundation/program_options.h"
#include "support/test_support.h"
#include "ui/shell/proxy_offer.h"

using namespace tw;

namespace {

using Env = std::map<std::string, std::string>;

// Copies the map into the returned function, so From may be given a temporary and the result still
// used later. A variable that is absent and one set to an empty text both read as an empty string.
TEnvironment From(const Env& E) {
    return [E](const char* Name) {
        const auto It = E.find(Name);
        return It == E.end() ? std::string() : It->second;
    };
}

// The expected answers are not written down: each row runs libproxy's command line tool under the
// row's variables and compares its output with ProxyForUrl. A new case needs just variables and a
// URL, but the result follows the libproxy installed on the machine.
TEST(SystemProxy, AsLibproxyAnswersForTheSameEnvironment) {
    struct Row {
        Env E;
        const char* Url;
    } Rows[] = {
        {{{"http_proxy", "http://user:pw@proxy.local:3128"}}, "http://example.com/"},
        {{{"http_proxy", "http://p:1"}, {"https_proxy", "http://s:2"}}, "https://example.com/"},
        {{{"http_proxy", "http://p:1"}}, "https://example.com/"},
        {{{"http_proxy", "http://p:1"}, {"ftp_proxy", "http://f:2"}}, "ftp://example.com/"},
        {{{"http_proxy", "http://p:1"}}, "ftp://example.com/"},
        {{{"HTTP_PROXY", "http://P:9"}}, "http://example.com/"},
        {{{"http_proxy", "http://p:1"}, {"HTTP_PROXY", "http://P:2"}}, "http://example.com/"},
        {{{"http_proxy", "p:1"}}, "http://example.com/"},
        {{{"http_proxy", "  http://p:1"}}, "http://example.com/"},
        {{{"http_proxy", ""}}, "http://example.com/"},
        {{{"all_proxy", "socks5://s:1080"}}, "http://example.com/"},
        {{{"http_proxy", "socks5://s:1"}}, "http://example.com/"},
        {{{"http_proxy", "http://p:1"}, {"no_proxy", "example.com"}}, "http://example.com/"},
        {{{"http_proxy", "http://p:1"}, {"NO_PROXY", "example.com"}}, "http://example.com/"},
        {{{"http_proxy", "http://p:1"}, {"no_proxy", "example.com"}}, "http://x.example.com/"},
        {{{"http_proxy", "http://p:1"}, {"no_proxy", ".example.com"}}, "http://a.example.com/"},
        {{{"http_proxy", "http://p:1"}, {"no_proxy", ".example.com"}}, "http://example.com/"},
        {{{"http_proxy", "http://p:1"}, {"no_proxy", "*.example.com"}}, "http://x.example.com/"},
        {{{"http_proxy", "http://p:1"}, {"no_proxy", "*example.com"}}, "http://abexample.com/"},
        {{{"http_proxy", "http://p:1"}, {"no_proxy", "*"}}, "http://example.com/"},
        {{{"http_proxy", "http://p:1"}, {"no_proxy", "example.com:80"}}, "http://example.com/"},
        {{{"http_proxy", "http://p:1"}, {"no_proxy", "example.com:80"}}, "http://example.com:81/"},
        {{{"http_proxy", "http://p:1"}, {"no_proxy", "example.com"}}, "http://example.com:81/"},
        {{{"http_proxy", "http://p:1"}, {"no_proxy", "example.com:443"}}, "https://example.com/"},
        {{{"http_proxy", "http://p:1"}, {"no_proxy", "f.com,example.com"}}, "http://example.com/"},
        {{{"http_proxy", "http://p:1"}, {"no_proxy", "f.com example.com"}}, "http://example.com/"},
        {{{"http_proxy", "http://p:1"}, {"no_proxy", " example.com"}}, "http://example.com/"},
        {{{"http_proxy", "http://p:1"}, {"no_proxy", "10.0.0.0/8"}}, "http://10.1.2.3/"},
        {{{"http_proxy", "http://p:1"}, {"no_proxy", "10.1.0.0/16"}}, "http://10.2.2.3/"},
        {{{"http_proxy", "http://p:1"}, {"no_proxy", "10.1.2.3"}}, "http://10.1.2.3/"},
        {{{"http_proxy", "http://p:1"}}, "http://127.0.0.1/"},
        {{{"http_proxy", "http://p:1"}, {"no_proxy", "example.com"}}, "http://EXAMPLE.com/"},
        {{{"http_proxy", "http://p:1"}}, "mms://example.com/"},
        {{{"http_proxy", "http://p:1"}, {"no_proxy", " example.com "}}, "http://example.com/"},
        {{{"http_proxy", "http://p:1"}, {"no_proxy", "example.com  "}}, "http://example.com/"},
        {{{"http_proxy", "http://p:1"}, {"no_proxy", "\texample.com"}}, "http://example.com/"},
        {{{"http_proxy", "http://p:1"}, {"no_proxy", "a,example.com"}}, "http://example.com/"},
        {{{"http_proxy", "http://p:1"}, {"no_proxy", "x,   ,example.com"}}, "http://example.com/"},
        {{{"http_proxy", "http://p:1"}, {"no_proxy", "-example.com"}}, "http://example.com/"},
        {{{"http_proxy", "http://p:1"}, {"no_proxy", "-example.com"}}, "http://f.com/"},
        {{{"http_proxy", "http://p:1"}, {"no_proxy", "10.1.2.3:80"}}, "http://10.1.2.3/"},
        {{{"http_proxy", "http://p:1"}, {"no_proxy", "example.com:x"}}, "http://example.com/"},
        {{{"http_proxy", "http://p:1"}, {"no_proxy", ".com.example.com"}}, "http://a.com.example.com/"},
    };
    for (const Row& R : Rows) {
        // The -i option starts the tool from an empty environment. Otherwise proxy variables of
        // the account running the tests would reach the tool but not ProxyForUrl, which sees only
        // the row's map.
        std::vector<std::string> Cmd = {"env", "-i"};
        // The assignments must come before the program name, since env takes the first argument
        // without an equals sign as the command to run.
        for (const auto& [K, V] : R.E) Cmd.push_back(K + "=" + V);
        Cmd.push_back("proxy");
        // The tool reads URLs from its standard input, one per line, hence the added newline.
        const auto Ref = twtest::RunProgram(Cmd, std::string(R.Url) + "\n");
        // Ends the whole test at the first row when the tool cannot run, since without its answer
        // there is nothing to compare with.
        ASSERT_EQ(Ref.exitCode, 0) << "libproxy's tool \"proxy\" (libproxy-tools) is needed";
        // The tool ends its answer with a newline and may leave a blank before it. Just the tail
        // is cut, so blanks between several answers stay part of the comparison.
        std::string Want = Ref.out;
        while (!Want.empty() && (Want.back() == '\n' || Want.back() == ' ')) Want.pop_back();
        std::string Desc = R.Url;
        for (const auto& [K, V] : R.E) Desc += " " + K + "=" + V;
        EXPECT_EQ(ProxyForUrl(R.Url, From(R.E)), Want) << Desc;
    }
}

TEST(SystemProxy, ProxyTexts) {
    struct Row {
        // A text without a protocol name serves both groups. With names, FTP takes its own entry
        // or else the socks one, and socks alone serves HTTP too. Hosts come out in lower case. An
        // entry without a port, "http=h", is dropped, while an unreadable port, "http=h:x", keeps
        // the host with port 0. Of "a:b:8080" the last two parts count: host b, port 8080.
        const char* Text;
        int HttpKind;
        const char* HttpHost;
        int HttpPort;
        int FtpKind;
        const char* FtpHost;
        int FtpPort;
    } Rows[] = {
        {"proxy.local:3128", 1, "proxy.local", 3128, 1, "proxy.local", 3128},
        {"http=h:80 socks=s:1080", 1, "h", 80, 2, "s", 1080},
        {"http=h:80 ftp=f:21", 1, "h", 80, 1, "f", 21},
        {"socks=s:1080", 2, "s", 1080, 2, "s", 1080},
        {"HTTP=H:8080", 1, "h", 8080, 0, "", 0},
        {"http=h", 0, "", 0, 0, "", 0},
        {"http=h:x", 1, "h", 0, 0, "", 0},
        {"http=a:b:8080", 1, "b", 8080, 0, "", 0},
        {"", 0, "", 0, 0, "", 0},
    };
    for (const Row& R : Rows) {
        // Made anew for each row, so that a group the text does not mention shows its untouched
        // defaults, not the values of the row before.
        TDetectedProxy H, F;
        DetectSystemProxy(R.Text, H, F);
        EXPECT_EQ(H.Kind, R.HttpKind) << R.Text;
        EXPECT_EQ(H.Host, R.HttpHost) << R.Text;
        EXPECT_EQ(H.Port, R.HttpPort) << R.Text;
        EXPECT_EQ(F.Kind, R.FtpKind) << R.Text;
        EXPECT_EQ(F.Host, R.FtpHost) << R.Text;
        EXPECT_EQ(F.Port, R.FtpPort) << R.Text;
    }
    // User name, password and closing slash are dropped from the URL. The entry's name follows the
    // proxy's scheme, not the variable: ftp_proxy holding a socks5 URL becomes "socks=". The
    // result has the form that DetectSystemProxy reads.
    EXPECT_EQ(SystemProxyText(From({{"http_proxy", "http://u:p@h:3128/"}, {"ftp_proxy", "socks5://s:1080"}})),
              "http=h:3128 socks=s:1080");
    EXPECT_EQ(SystemProxyText(From({})), "");
}

TEST(SystemProxy, TheOfferAgainstOptionsAndList) {
    // The offer is compared with the program's options, which are shared by the whole process.
    // They are set to defaults first, and again at the end so that later tests do not inherit this
    // proxy.
    DefaultOptions();
    // Kind 1 is worded as an HTTP proxy and kind 2 as a SOCKS proxy in the messages below.
    TDetectedProxy H{1, "h", 8080}, F{2, "s", 1080};
    // With a null list there is no list to add to: the message names both proxies, but the line
    // for the list stays empty.
    const auto WithoutList = MakeProxyOffer(H, F, nullptr);
    EXPECT_EQ(WithoutList.Message,
              "HTTP Protocol: HTTP Proxy h:8080\r\n\r\nFTP Protocol: SOCKS Proxy s:1080\r\n");
    EXPECT_TRUE(WithoutList.HttpLine.empty());
    // The list holds the host as H and the detected one is h. The entry still counts as known, so
    // the HTTP part drops out and just FTP is offered.
    const std::string List = "1,H:8080\r\n";
    const auto WithList = MakeProxyOffer(H, F, &List);
    EXPECT_EQ(WithList.Message, "FTP Protocol: SOCKS Proxy s:1080\r\n");
    // The line begins with 1 although the proxy's kind is 2, so this first number must not be read
    // as Kind.
    EXPECT_EQ(WithList.FtpLine, "1,s:1080");
    // The options already hold the proxy: nothing to offer.
    UpdateOptions([](ProgramOptions& O) {
        O.ProxyType = 1;
        O.ProxyAddr = "h";
        O.ProxyPort = 8080;
    });
    // The empty second proxy adds nothing of its own, and an empty message means that there is
    // nothing to ask.
    EXPECT_EQ(MakeProxyOffer(H, {}, nullptr).Message, "");
    DefaultOptions();
}

TEST(SystemProxy, AcceptedOfferKeepsTheListOwnerOnly) {
    // The list may hold proxy passwords; a list left readable by others before is made
    // owner-only when the offer adds its lines.
    DefaultOptions();
    twtest::TempDir Dir;
    const auto List = Dir.path() / "Proxy.dat";
    twtest::WriteFileBytes(List, "1,old.lan:3128\r\n");
    // Sets the mode explicitly, because the mode of a newly written file depends on the umask of
    // whoever runs the tests.
    ASSERT_EQ(::chmod(List.c_str(), 0644), 0);
    std::string Asked;
    // Stands in for the message box: it records the caption and answers yes, so the test runs
    // without a user or a window.
    SetMessageBoxPresenter([&](TMessageBoxKind, std::string_view, std::string_view Caption) {
        Asked = std::string(Caption);
        return IDYES;
    });
    const bool Changed =
        OfferSystemProxy(Dir.path().string() + "/", From({{"http_proxy", "http://new.lan:8080"}}));
    // Removed before the checks, because the presenter refers to the local Asked and a failing
    // ASSERT below would leave the test with it still installed.
    SetMessageBoxPresenter({});
    EXPECT_TRUE(Changed);
    EXPECT_EQ(Asked, "Proxy server detected");
    struct stat St {};
    ASSERT_EQ(::stat(List.c_str(), &St), 0);
    // The mask leaves just the permission bits, as st_mode also holds the file type. The mode must
    // have gone from 0644 to 0600.
    EXPECT_EQ(St.st_mode & 0777, 0600u);
    const std::string Text = twtest::ReadFileBytes(List);
    // The old entry must survive: accepting the offer adds lines to the list and does not replace
    // it.
    EXPECT_NE(Text.find("1,old.lan:3128"), std::string::npos) << Text;
    EXPECT_NE(Text.find("1,new.lan:8080"), std::string::npos) << Text;
    DefaultOptions();
}

}  // namespace
