// The new-version check's answers: a newer build is offered only with an https:// address, a
// manual check that failed says so, and a check against a host that does not answer is a
// failure, not "the most recent version". The whole check also runs against a Python HTTPS
// version service trusting a test authority.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/http_client_https.h"
#include "net/support/servers.h"
#include "support/test_support.h"
#include "ui/main/version_check.h"

using namespace tw;

namespace {

TEST(VersionCheck, OutcomeOfEachAnswer) {
    using K = TVersionOutcome::TKind;
    const struct {
        bool Interactive, Failed;
        const char* Version;
        const char* Url;
        K Kind;
        const char* OpenUrl;
    } Cases[] = {
        {true, false, "2.0 build 5", "https://example.com/get", K::Newer, "https://example.com/get"},
        {false, false, "2.0 build 5", "HTTPS://example.com/get", K::Newer, "HTTPS://example.com/get"},
        // other schemes are never offered, and a newer build is not hidden behind "most recent"
        {true, false, "2.0", "http://example.com/get", K::Failed, ""},
        {true, false, "2.0", "file:///etc/passwd", K::Failed, ""},
        {false, false, "2.0", "http://example.com/get", K::Silent, ""},
        {true, false, "", "", K::UpToDate, ""},
        {true, true, "", "", K::Failed, ""},
        {false, true, "", "", K::Silent, ""},
        {false, false, "", "", K::Silent, ""},
    };
    for (const auto& C : Cases) {
        const TVersionOutcome O = VersionCheckOutcome(C.Interactive, C.Failed, C.Version, C.Url);
        EXPECT_EQ(O.Kind, C.Kind) << C.Url;
        EXPECT_EQ(O.OpenUrl, C.OpenUrl) << C.Url;
        if (C.Kind == K::Newer) EXPECT_NE(O.Text.find(C.Version), std::string::npos);
        if (C.Kind == K::Failed && !*C.Version) EXPECT_NE(O.Text.find("failed"), std::string::npos);
        if (C.Kind == K::Failed && *C.Version) EXPECT_NE(O.Text.find(C.Version), std::string::npos);
    }
}

TEST(VersionCheck, UnreachableOrPlainHostSaysTheCheckFailed) {
    for (const char* Host : {"https://127.0.0.1:1", "http://127.0.0.1:1"}) {
        TVersionCheck Check;
        std::string Told;
        bool Opened = false;
        Check.Inform = [&](const QString& M) { Told = M.toStdString(); };
        Check.AskYesNo = [](const QString&) { return true; };
        Check.Open = [&](const std::string&) { Opened = true; };
        Check.Start(true, Host);
        ASSERT_TRUE(twtest::PumpUntil([&] { return !Told.empty(); }, 60000)) << Host;
        EXPECT_NE(Told.find("failed"), std::string::npos) << Host;
        EXPECT_FALSE(Opened);
        EXPECT_FALSE(Check.Running());
    }
}

// What one check against the version service showed the user.
struct TShown {
    std::vector<std::string> Questions, Messages, Opened;
};

TShown RunCheck(const std::string& Host, bool Yes) {
    TShown Shown;
    TVersionCheck Check;
    Check.AskYesNo = [&](const QString& Q) {
        Shown.Questions.push_back(Q.toStdString());
        return Yes;
    };
    Check.Inform = [&](const QString& M) { Shown.Messages.push_back(M.toStdString()); };
    Check.Open = [&](const std::string& Url) { Shown.Opened.push_back(Url); };
    Check.Start(true, Host);
    EXPECT_TRUE(twtest::PumpUntil([&] { return !Check.Running() && Shown.Questions.size() + Shown.Messages.size() > 0; },
                                  90000))
        << Host;
    return Shown;
}

TEST(VersionCheck, AgainstAnHttpsVersionService) {
    twtest::TempDir Dir;
    const int Port = twtest::FreeLoopbackPort();
    twtest::ChildProcess Server;
    ASSERT_FALSE(twtest::FindProgram("python3").empty());
    ASSERT_FALSE(twtest::FindProgram("openssl").empty());
    ASSERT_TRUE(Server.Start({twtest::FindProgram("python3"), std::string(TW_SOURCE_DIR) + "/tests/ui/main/version_server.py",
                              Dir.str(), std::to_string(Port)},
                             (Dir.path() / "server.log").string()));
    ASSERT_TRUE(twtest::WaitForPort(Port, 60000));
    const std::string Base = "https://127.0.0.1:" + std::to_string(Port) + "/";
    SetHttpsTrustFile(Dir.str() + "/ca.pem");
    enum class TSeen { Question, UpToDate, Failed, NotSecure };
    const struct {
        const char* Answer;
        bool Yes;
        TSeen Seen;
        const char* Opened;  // "" when nothing may be opened
    } Cases[] = {
        {"newer", true, TSeen::Question, "https://example.org/get"},
        {"newer", false, TSeen::Question, ""},
        {"equal", true, TSeen::UpToDate, ""},
        // a newer build whose address is not https:// is never opened
        {"plainhttp", true, TSeen::NotSecure, ""},
        {"file", true, TSeen::NotSecure, ""},
        // an error status or a missing service is a failure, not "the most recent version"
        {"broken", true, TSeen::Failed, ""},
        {"missing", true, TSeen::Failed, ""},
    };
    for (const auto& C : Cases) {
        const TShown S = RunCheck(Base + C.Answer, C.Yes);
        const std::string Failed = VersionCheckOutcome(true, true, "", "").Text;
        const std::string UpToDate = VersionCheckOutcome(true, false, "", "").Text;
        switch (C.Seen) {
            case TSeen::Question:
                ASSERT_EQ(S.Questions.size(), 1u) << C.Answer;
                EXPECT_NE(S.Questions[0].find("9.1 beta"), std::string::npos) << C.Answer;
                EXPECT_TRUE(S.Messages.empty()) << C.Answer;
                break;
            case TSeen::UpToDate:
            case TSeen::Failed:
                EXPECT_TRUE(S.Questions.empty()) << C.Answer;
                EXPECT_EQ(S.Messages, std::vector<std::string>{C.Seen == TSeen::Failed ? Failed : UpToDate}) << C.Answer;
                break;
            case TSeen::NotSecure:
                EXPECT_TRUE(S.Questions.empty()) << C.Answer;
                ASSERT_EQ(S.Messages.size(), 1u) << C.Answer;
                EXPECT_NE(S.Messages[0].find("A new version is available (9."), std::string::npos) << S.Messages[0];
                break;
        }
        EXPECT_EQ(S.Opened, *C.Opened ? std::vector<std::string>{C.Opened} : std::vector<std::string>{}) << C.Answer;
    }
    // A server the program does not trust is a failure too.
    SetHttpsTrustFile("");
    const TShown Untrusted = RunCheck(Base + "newer", true);
    EXPECT_TRUE(Untrusted.Questions.empty());
    EXPECT_EQ(Untrusted.Messages, std::vector<std::string>{VersionCheckOutcome(true, true, "", "").Text});
    EXPECT_TRUE(Untrusted.Opened.empty());
}

}  // namespace
