// Readable host names: the splitting of a URL around its host, which labels are converted, and
// agreement with libidn2's own command-line tool on a word list that includes invalid
// Punycode.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <string>

#include "platform/host_name_libraries.h"
#include "ui/shell/idn_host.h"

using namespace tw;

namespace {

struct UrlCase {
    const char* Url;
    const char* Expected;
};

TEST(IdnHost, UrlsKeepAllButTheirHostLabels) {
    const UrlCase Cases[] = {
        // plain ASCII hosts come back unchanged
        {"http://www.example.com/a/b?c#d", "http://www.example.com/a/b?c#d"},
        {"https://xn--mnchen-3ya.de/", "https://m\xc3\xbcnchen.de/"},
        // a port, a path, a query and a fragment after the host stay untouched
        {"http://xn--bcher-kva.example:8080/xn--bcher-kva?q=xn--bcher-kva#xn--bcher-kva",
         "http://b\xc3\xbc" "cher.example:8080/xn--bcher-kva?q=xn--bcher-kva#xn--bcher-kva"},
        // upper-case prefix: not converted
        {"http://XN--mnchen-3ya.de/", "http://XN--mnchen-3ya.de/"},
        {"http://Xn--mnchen-3ya.de/", "http://Xn--mnchen-3ya.de/"},
        // without "://" the host starts at the first character
        {"xn--mnchen-3ya.de/path", "m\xc3\xbcnchen.de/path"},
        // an invalid label stays while the others of the host are converted
        {"http://xn--zz.xn--mnchen-3ya.de/", "http://xn--zz.m\xc3\xbcnchen.de/"},
        // empty labels and a final dot are kept
        {"http://xn--mnchen-3ya..de./", "http://m\xc3\xbcnchen..de./"},
        // empty host
        {"http:///path", "http:///path"},
        {"", ""},
        {"://", "://"},
        // a label that decodes to a control character is not shown decoded
        {"http://xn--ab.example/", "http://xn--ab.example/"},
        // "xn--" alone is no label to convert
        {"http://xn--.example/", "http://xn--.example/"},
        // characters outside the Basic Multilingual Plane
        {"http://xn--ls8h.la/", "http://\xf0\x9f\x92\xa9.la/"},
        // user name and password: the host as the Part splits it ends at ":", so nothing changes
        {"http://user:pw@xn--mnchen-3ya.de/", "http://user:pw@xn--mnchen-3ya.de/"},
    };
    for (const auto& C : Cases) EXPECT_EQ(UrlToUnicodeHost(C.Url), C.Expected) << C.Url;
}

// The label as libidn2's tool decodes it, or nothing when the tool refuses it.
bool DecodeWithTool(const std::string& Label, std::string& Out) {
    QProcess P;
    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    Env.insert("LC_ALL", "C.UTF-8");
    P.setProcessEnvironment(Env);
    P.start("idn2", {"--decode", QString::fromStdString(Label)});
    if (!P.waitForStarted(5000)) {
        ADD_FAILURE() << "the idn2 tool (package idn2) is needed";
        return false;
    }
    P.waitForFinished(10000);
    if (P.exitStatus() != QProcess::NormalExit || P.exitCode() != 0) return false;
    Out = P.readAllStandardOutput().toStdString();
    while (!Out.empty() && (Out.back() == '\n' || Out.back() == '\r')) Out.pop_back();
    return true;
}

bool HasControl(const std::string& S) {
    for (std::size_t I = 0; I < S.size(); ++I) {
        const unsigned char C = static_cast<unsigned char>(S[I]);
        if (C < 0x20 || C == 0x7f) return true;
        if (C == 0xc2 && I + 1 < S.size() && static_cast<unsigned char>(S[I + 1]) < 0xa0)
            return true;
    }
    return false;
}

TEST(IdnHost, LabelsAgreeWithTheIdn2Tool) {
    const char* Words[] = {
        "xn--mnchen-3ya", "xn--bcher-kva", "xn--d1acpjx3f", "xn--55qx5d", "xn--0ca",
        "xn--80ak6aa92e", "xn--ls8h", "xn--n3h", "xn--mnchen-3yA", "xn--fiqs8s",
        "xn--wgbh1c", "xn--kgbechtv", "xn--hxajbheg2az3al", "xn--p1ai", "xn--e1afmkfd",
        // invalid Punycode and odd forms
        "xn--zz", "xn--abc--", "xn--a", "xn--ab", "xn--999999999999", "xn--", "xn---",
        "xn--mnchen-3y", "xn--a-ecp", "xn--\xc3\xbc", "xn--ZZZZZZZZZZZZZZZZZZZZZZZZZZ",
        "example", "xn", "xn-", "localhost",
    };
    for (const char* W : Words) {
        std::string Tool;
        const bool ToolDecoded = DecodeWithTool(W, Tool);
        const std::string Ours = LabelToUnicode(W);
        if (!ToolDecoded || Tool.empty() || HasControl(Tool))
            EXPECT_EQ(Ours, W) << W;  // refused or not shown decoded: the label stays
        else
            EXPECT_EQ(Ours, Tool) << W;
    }
}

// Without the library (not installed) a host is shown as it is written; the library opened
// again converts it.
TEST(IdnHost, WithoutTheLibraryHostsStayAsWritten) {
    struct Restore {
        ~Restore() { SetIdn2LibraryNameForTest(""); }
    } Back;
    SetIdn2LibraryNameForTest("libtw-no-such-idn2.so.0");
    EXPECT_EQ(UrlToUnicodeHost("https://xn--mnchen-3ya.de/"), "https://xn--mnchen-3ya.de/");
    EXPECT_EQ(LabelToUnicode("xn--bcher-kva"), "xn--bcher-kva");
    SetIdn2LibraryNameForTest("");
    EXPECT_EQ(UrlToUnicodeHost("https://xn--mnchen-3ya.de/"), "https://m\xc3\xbcnchen.de/");
}

}  // namespace
