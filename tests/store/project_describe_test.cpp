// The project summary in its four forms against golden files, and its single sentences.
#include "store/project_describe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "store/engine_globals.h"
#include "store/project.h"
#include "support/test_support.h"

using namespace tw;

namespace {

// Engine state is global to the process, so it is reset on both sides of each test: a test neither
// starts from what another one left nor leaves anything behind itself.
class DescribeProjectTest : public ::testing::Test {
protected:
    void SetUp() override { ResetEngineGlobals(); }
    void TearDown() override { ResetEngineGlobals(); }
};

void Defaults(TDClass& P) {
    // An option line, a comment line and an upper-case scheme stand between the plain addresses,
    // so the golden files also pin how each kind of line shows in the summary.
    P.URL =
        "http://www.site.com/\r\n# http://comment.org/\r\ncookie=a=1\r\n"
        "HTTPS://Secure.site.com/login\r\nftp://files.site.com/pub/";
}

void Restricted(TDClass& P) {
    P.URL =
        "https://shop.example/?a=1&b=<2>\r\nreferer=http://ref.example/\r\n"
        "mmst://media.example/live";
    P.Lev = 1000003;
    P.FT[ftOther].Skip = true;
    P.FT[ftVideo].Skip = true;
    P.FT[ftAudio].Skip = true;
    P.RProtBx = 2;
    P.RProt = 1 | 8 | 128;
    P.RSrvsBx = 3;
    P.OtherSrvLev = 2;
    P.RPathBx = 1;
    P.RFileBx = 1;
    // The last line of a list starts with a space and holds one mark for each entry, x for ticked
    // and o for unticked: here shop and cdn are ticked and old is not.
    P.RSrvsIn.SetText("shop\r\ncdn\r\nold\r\n xxo");
    P.RSrvsEx.SetText("ads\r\n o");
    P.RPathIn.SetText("/catalog/\r\n/img/\r\n x");
    P.RFileEx.SetText("*.exe\r\n*<bad>*");
    P.LTMethod = 1;
    P.LTNoFollow = true;
    P.LimBTSize = P.LimBNumber = P.LimBTime = true;
    P.LimTSize = 20000;
    P.LimNumber = 300;
    P.LimTime = 45;
    P.NoFileCheck = true;
    P.ExploreDirs = P.ExploreSSMaps = P.KeepAdwords = P.EnableForms = true;
    P.ParseComplexScripts = P.ConvertWebArchive = true;
    P.IgnoreErrors = false;
    P.ConvertRSS = false;
}

TEST_F(DescribeProjectTest, MatchesGoldenFiles) {
    struct Case {
        const char* name;
        std::function<void(TDClass&)> setup;
    };
    const Case Cases[] = {{"defaults", Defaults}, {"restricted", Restricted}};
    const bool Update = std::getenv("TW_UPDATE_GOLDEN") != nullptr;
    for (const Case& C : Cases) {
        TDClass P;
        P.SetDefaults();
        C.setup(P);
        for (int Form = 0; Form <= 3; ++Form) {
            const std::string File = std::string("describe/") + C.name + ".form" +
                                     std::to_string(Form) + (Form == 0 ? ".html" : ".txt");
            const std::string Got = DescribeProject(P, Form);
            // With TW_UPDATE_GOLDEN set, the file is written just before it is read back, so the
            // comparison below cannot fail on content in that run. Read through the changed files
            // and run again without the variable.
            if (Update) twtest::WriteFileBytes(twtest::Fixture(File), Got);
            EXPECT_EQ(Got, twtest::ReadFileBytes(twtest::Fixture(File))) << File;
        }
    }
}

TEST_F(DescribeProjectTest, Sentences) {
    TDClass P;
    P.SetDefaults();
    P.URL = "http://a.org/";
    // All groups and all protocols: both sentences share one line.
    EXPECT_NE(DescribeProject(P, 1).find("All file types. All protocols. \r\n"), std::string::npos);
    P.RProtBx = 2;
    P.RProt = 1 | 8;
    EXPECT_NE(DescribeProject(P, 1).find("All file types. Protocols: HTTP, HTTPS\r\n"),
              std::string::npos);
    EXPECT_NE(DescribeProject(P, 0).find("<a href=\"Protocols\">Protocols</a>: HTTP, HTTPS<br>"),
              std::string::npos);
    P.Lev = 1000000;
    EXPECT_NE(DescribeProject(P, 2).find("Limit level to (unlimited)\r\n"), std::string::npos);
    // Both entries are marked o, so the sentence disappears altogether. With the shorter mark line
    // " o" further down only a is unticked; b has no mark, counts as ticked and is named alone.
    P.RFileIn.SetText("a\r\nb\r\n oo");
    EXPECT_EQ(DescribeProject(P, 3).find("containing:"), std::string::npos);
    P.RFileIn.SetText("a\r\nb\r\n o");
    EXPECT_NE(DescribeProject(P, 3).find("Only with URL filename containing: b\r\n"),
              std::string::npos);
    P.FT[ftImages].Skip = true;
    EXPECT_NE(DescribeProject(P, 1).find("File types: all except images.\r\n"), std::string::npos);
    EXPECT_EQ(DescribeProject(P, 1), DescribeProject(P, 3));
}

}  // namespace
