// Video-site rule files: reading a rule, the lookup lists and the rule for a page.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "parse/video_rules.h"

#include <unistd.h>

namespace {

using namespace tw;

// Follows one rule text through the whole path: parsed from a string, indexed by host and key
// substring, and read back from a folder. Address templates and comma lists are checked on their
// own with small tables. Three tests share this text, so changing its domains, key substrings or
// step count moves expected values in all of them. The later name line must not replace Sample,
// and the empty source must not become an entry.
const char* kRule =
    "Name=Sample\r\n"
    "KeySubstrings=/watch?,\"/v/ x\"\r\n"
    "name=Ignored\r\n"
    "StepCount=2\r\n"
    "0.ParamParsingCount=1\r\n"
    "0.0.ParsingSourceCount=2\r\n"
    "0.0.0.ParsingSource=PAGE\r\n"
    "0.0.1.ParsingSource=\r\n"
    "0.0.ParsingRulesCount=1\r\n"
    "0.0.0.ParsingRule=between\ta\tb\r\n"
    "0.DomainNames=Example.com, video.test\r\n"
    "0.TemplateRequestURL=http://example.com/info?id={0}\r\n"
    "1.ParamParsingCount=0\r\n"
    "1.TemplateDirectDownloadURL=http://cdn.example.com/{0}.mp4\r\n";

TEST(VideoRules, ReadFromStrings) {
    auto R = TVHRule::ReadFromStrings(kRule);
    ASSERT_TRUE(R);
    EXPECT_EQ(R->Name, "Sample");
    EXPECT_EQ(R->KeySubstrings, (std::vector<std::string>{"/watch?", "/v/ x"}));
    ASSERT_EQ(R->Steps.size(), 2u);
    ASSERT_EQ(R->Steps[0].Params.size(), 1u);
    EXPECT_EQ(R->Steps[0].Params[0].Sources, std::vector<std::string>{"PAGE"});  // empty skipped
    EXPECT_EQ(R->Steps[0].Params[0].Operations, std::vector<std::string>{"between\ta\tb"});
    EXPECT_EQ(R->Steps[1].TemplateDirectDownloadURL, "http://cdn.example.com/{0}.mp4");
}

TEST(VideoRules, StepLessFilesDropped) {
    EXPECT_FALSE(TVHRule::ReadFromStrings("Name=x\nStepCount=0\n"));
    EXPECT_FALSE(TVHRule::ReadFromStrings("Name=x\n"));
    EXPECT_FALSE(TVHRule::ReadFromStrings("StepCount=-3\n"));
    // The count alone creates steps, with no step keys needed, so an absurd number has to be
    // capped before it sizes the list.
    auto Big = TVHRule::ReadFromStrings("StepCount=999999999\n");
    ASSERT_TRUE(Big);
    EXPECT_EQ(Big->Steps.size(), static_cast<std::size_t>(kMaxRuleSteps));
}

TEST(VideoRules, HostLookupTable) {
    auto Set = BuildVideoRuleSet({*TVHRule::ReadFromStrings(kRule)});
    struct Case {
        std::string Url;
        int Rule;
    } Cases[] = {
        {"http://example.com/watch?v=1", 0},
        {"https://www.EXAMPLE.com/x", 0},
        {"http://user@m.video.test:8080/x", 0},
        {"http://notexample.com/x", -1},  // a mere ending of letters is not a domain
        {"C:\\videos\\example.com", -1},
        {"\\\\example.com\\share", -1},
        {"example.com/no-scheme", -1},
    };
    for (const Case& C : Cases) EXPECT_EQ(FindRuleIndexByHost(*Set, C.Url), C.Rule) << C.Url;
    EXPECT_EQ(FindVideoRuleForPage(*Set, "http://other.org/", "http://video.test/p"), 0);
    // x.org is in no domain list, so the key substring /watch? has to select the rule here.
    EXPECT_TRUE(FindVideoRule(*Set, "http://x.org/watch?v=2", ""));
    EXPECT_FALSE(FindVideoRule(*Set, "http://x.org/WATCH?v=2", ""));  // exact case
    EXPECT_TRUE(FindVideoRule(*Set, "http://x.org/", "http://y.org/v/ x"));
}

TEST(VideoRules, FolderLoadSkipsStepLessAndOtherFiles) {
    namespace fs = std::filesystem;
    const fs::path Dir = fs::temp_directory_path() / ("tw_video_rules_" + std::to_string(::getpid()));
    fs::create_directories(Dir);
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // folder is read.
    std::ofstream(Dir / "b.fmc") << kRule;
    std::ofstream(Dir / "a.fmc") << "Name=NoSteps\n";
    std::ofstream(Dir / "c.txt") << kRule;
    const auto Rules = LoadVideoRulesFromFolder(Dir.string());
    ASSERT_EQ(Rules.size(), 1u);
    EXPECT_EQ(Rules[0].Name, "Sample");
    EXPECT_EQ(fs::path(Rules[0].FileName).filename(), "b.fmc");
    EXPECT_TRUE(LoadVideoRulesFromFolder((Dir / "missing").string()).empty());
    // Loaded once: a second call with another folder gets the same snapshot.
    auto A = VideoRulesOnce(Dir.string());
    auto B = VideoRulesOnce((Dir / "missing").string());
    EXPECT_EQ(A.get(), B.get());
    // Holds only if nothing earlier in this process has already loaded rules from another folder.
    EXPECT_EQ(A->Rules.size(), 1u);
    fs::remove_all(Dir);
}

TEST(VideoRules, FillUrlTemplateTable) {
    const std::vector<std::string> V{"{:ID}=42", "{:SELF}=a{:SELF}b", "{:ID}=ignored", "{:PAGETITLE}=T"};
    struct Case {
        std::string Template, Out;
    } Cases[] = {
        {"http://x/{:ID}.mp4?{:ID}", "http://x/42.mp4?42"},
        {"{:hex-bin=41 42}", "AB"},
        {"{:HEX-BIN=414}", "A"},
        {"x{:SELF}y", "xa{:SELF}by"},  // inserted text is not filled again
        {"{:UNKNOWN}z", "z"},
        {"a{:ID}b{:open", "a42b{:open"},
        {"{:PAGETITLE}", "T"},
    };
    // With two values for {:ID} the first wins, giving 42. An odd hex digit is dropped, so 414
    // yields only the byte 41, "A". Unknown names vanish, while an unclosed brace is copied as it
    // stands.
    for (const Case& C : Cases) EXPECT_EQ(FillUrlTemplate(C.Template, &V), C.Out) << C.Template;
    EXPECT_EQ(FillUrlTemplate("a{:ID}b", nullptr), "ab");
}

TEST(VideoRules, CommaText) {
    // Commas and spaces both separate, empty items are dropped, and quotes keep "d e" together.
    EXPECT_EQ(CommaTextItems("a, b,,c \"d e\""), (std::vector<std::string>{"a", "b", "c", "d e"}));
    EXPECT_EQ(CommaTextItems("\"open"), std::vector<std::string>{"open"});
}

}  // namespace
