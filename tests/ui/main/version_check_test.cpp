// The new-version check's answers: a newer build is offered only with an https:// address, a
// manual check that failed says so, and a check against a host that does not answer is a
// failure, not "the most recent version".
#include <gtest/gtest.h>

#include <string>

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
        // other schemes are never offered
        {true, false, "2.0", "http://example.com/get", K::UpToDate, ""},
        {true, false, "2.0", "file:///etc/passwd", K::UpToDate, ""},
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
        if (C.Kind == K::Failed) EXPECT_NE(O.Text.find("failed"), std::string::npos);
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

}  // namespace
