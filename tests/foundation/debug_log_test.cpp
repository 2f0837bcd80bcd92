#include "foundation/debug_log.h"

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <limits>
#include <locale>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/program_options.h"
#include "platform/paths.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Runs the rest of a test under a locale whose decimal separator is a comma.
class GermanLocale {
public:
    GermanLocale() {
        old_ = std::setlocale(LC_ALL, nullptr);
        ok_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
        if (ok_) {
            oldGlobal_ = std::locale::global(std::locale("de_DE.UTF-8"));
        }
    }
    ~GermanLocale() {
        std::setlocale(LC_ALL, old_.c_str());
        if (ok_) std::locale::global(oldGlobal_);
    }
    bool ok() const { return ok_; }

private:
    std::string old_;
    std::locale oldGlobal_;
    bool ok_ = false;
};

struct DelayCase {
    const char* text;
    std::int32_t upper;
    std::int32_t lower;
    bool zeroLower;
    const char* formatted;  // FormatDelayRange of the parsed values
};

const DelayCase kDelayCases[] = {
    {"2", 2000, 0, false, "2"},
    {"0-5", 5000, 0, true, "0-5"},
    {"1.5-3", 3000, 1500, false, "1.5-3"},
    {"5-2", 2000, 5000, false, "5-2"},
    {"-5", 0, 0, false, "0"},
    {"0.0004", 0, 0, false, "0"},
    {"4.35", 4350, 0, false, "4.35"},  // no binary rounding down to 4349
    {"0.001", 1, 0, false, "0.001"},
    {" 1.25 - 2.5 ", 2500, 1250, false, "1.25-2.5"},
    {"", 0, 0, false, "0"},
    {"abc", 0, 0, false, "0"},
    {"1,5", 0, 0, false, "0"},  // a comma is no decimal separator
    {"x-4", 4000, 0, true, "0-4"},
    {"3-x", 0, 3000, false, "3-0"},
    {"-1-2", 2000, 0, false, "2"},  // a negative lower bound is not a zero one
    {"1e3", 1000000, 0, false, "1000"},
    {"99999999999", 2147483647, 0, false, "2147483.647"},  // held, no overflow
    {"1e300", 2147483647, 0, false, "2147483.647"},
    {"2147483.648", 2147483647, 0, false, "2147483.647"},
    {"nan", 0, 0, false, "0"},
    {"1.", 1000, 0, false, "1"},
    {".5", 500, 0, false, "0.5"},
};

void CheckDelayTable() {
    for (const auto& c : kDelayCases) {
        std::int32_t upper = -7, lower = -7;
        bool zero = true;
        tw::ParseDelayRange(c.text, upper, lower, zero);
        EXPECT_EQ(upper, c.upper) << c.text;
        EXPECT_EQ(lower, c.lower) << c.text;
        EXPECT_EQ(zero, c.zeroLower) << c.text;
        EXPECT_EQ(tw::FormatDelayRange(upper, lower, zero), c.formatted) << c.text;
    }
}

TEST(DelayRange, TableOfPauseTexts) { CheckDelayTable(); }

TEST(DelayRange, TableHoldsUnderAGermanLocale) {
    GermanLocale de;
    ASSERT_TRUE(de.ok()) << "the de_DE.UTF-8 locale is not installed (locales-all)";
    CheckDelayTable();
}

TEST(DelayRange, FormatsTheShortestForm) {
    EXPECT_EQ(tw::FormatDelayRange(1000, 0, false), "1");
    EXPECT_EQ(tw::FormatDelayRange(1000, 0, true), "0-1");
    EXPECT_EQ(tw::FormatDelayRange(2500, 1500, false), "1.5-2.5");
    EXPECT_EQ(tw::FormatDelayRange(10, 0, false), "0.01");
    EXPECT_EQ(tw::FormatDelayRange(-1500, 0, false), "-1.5");
    std::string text;
    tw::FormatDelayRange(3000, 1500, false, text);
    EXPECT_EQ(text, "1.5-3");
}

TEST(RequestPause, FixedPauseAlwaysGivesTheUpperBound) {
    tw::DelayRange d = tw::ParseDelayRange("2");
    for (int i = 0; i < 50; ++i) EXPECT_EQ(tw::RandomRequestPause(&d), 2000);
}

TEST(RequestPause, RangesAreDrawnInclusively) {
    struct Case {
        const char* text;
        std::int32_t lo, hi;
    };
    for (const Case& c : {Case{"0-5", 0, 5000}, Case{"5-2", 2000, 5000}, Case{"0-0.002", 0, 2}}) {
        tw::DelayRange d = tw::ParseDelayRange(c.text);
        std::set<std::int32_t> seen;
        for (int i = 0; i < 2000; ++i) {
            std::int32_t p = tw::RandomRequestPause(&d);
            ASSERT_GE(p, c.lo) << c.text;
            ASSERT_LE(p, c.hi) << c.text;
            seen.insert(p);
        }
        EXPECT_GT(seen.size(), 2u) << c.text;
    }
    // Both ends of a small range are reached.
    tw::DelayRange small = tw::ParseDelayRange("0-0.002");
    std::set<std::int32_t> seen;
    for (int i = 0; i < 500; ++i) seen.insert(tw::RandomRequestPause(&small));
    EXPECT_EQ(seen, (std::set<std::int32_t>{0, 1, 2}));
}

TEST(RequestPause, ProjectWithoutItsOwnPauseUsesTheOptions) {
    auto saved = *tw::CurrentOptions();
    tw::UpdateOptions([](tw::ProgramOptions& o) {
        o.NPause = 1234;
        o.NRndPause = 0;
        o.ZeroRndPause = false;
    });
    tw::DelayRange project{0, 500, false};
    EXPECT_EQ(tw::RandomRequestPause(&project), 1234);
    EXPECT_EQ(tw::RandomRequestPause(nullptr), 1234);
    tw::DelayRange own{700, 0, false};
    EXPECT_EQ(tw::RandomRequestPause(&own), 700);
    tw::PublishOptions(saved);
}

TEST(RequestPause, NegativeBoundsCountAsZero) {
    EXPECT_EQ(tw::RandomPauseFor({-5, 0, true}), 0);
    EXPECT_EQ(tw::RandomPauseFor({-5, -9, false}), 0);
    std::int32_t p = tw::RandomPauseFor({100, -9, true});
    EXPECT_GE(p, 0);
    EXPECT_LE(p, 100);
}

TEST(DebugLogText, CredentialsInUrlsAreRemoved) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"Parser error 0: bad URL: http://user:secret@example.com/a?b=c",
         "Parser error 0: bad URL: http://example.com/a?b=c"},
        {"ftp://anon@ftp.example.org/pub", "ftp://ftp.example.org/pub"},
        {"two http://a:b@x.y and https://c:d@z.w:8080/p", "two http://x.y and https://z.w:8080/p"},
        {"http://u:p@ss@host/", "http://host/"},
        {"mail me@example.com, see http://example.com/x@y",
         "mail me@example.com, see http://example.com/x@y"},
        {"no url here", "no url here"},
        {"://odd@thing", "://odd@thing"},
        {"http://host:8080/", "http://host:8080/"},
        {"ends http://u:p@", "ends http://"},
    };
    for (const auto& c : cases) EXPECT_EQ(tw::StripUrlCredentials(c.in), c.out) << c.in;
}

class DebugLogFile : public ::testing::Test {
protected:
    void SetUp() override {
        file_ = tw::ToInternalSpelling(dir_.path() / "logs" / "zq.log");
        tw::SetDebugLogFile(file_);
    }
    void TearDown() override {
        tw::SetDebugLogFile("");
        tw::SetDebugLogLimit(0);
    }
    std::string Read(const std::string& suffix = "") {
        return twtest::ReadFileBytes(dir_.path() / "logs" / ("zq.log" + suffix));
    }

    twtest::TempDir dir_;
    std::string file_;
};

TEST_F(DebugLogFile, WritesWholeCrLfLinesAndCreatesItsFolder) {
    EXPECT_TRUE(tw::WriteDebugLog("first", false));
    EXPECT_TRUE(tw::WriteDebugLog("Parser error 1: x URL: http://bob:pw@h/p\r\nforged line", true));
    std::string text = Read();
    std::regex shape(
        "first\r\n"
        "\\d{4}-\\d{2}-\\d{2}( \\d{2}:\\d{2}:\\d{2})? Parser error 1: x URL: http://h/p  forged "
        "line\r\n");
    EXPECT_TRUE(std::regex_match(text, shape)) << text;
    EXPECT_EQ(text.find("pw"), std::string::npos);
}

TEST_F(DebugLogFile, IsKeptBelowItsLimitByRotation) {
    tw::SetDebugLogLimit(300);
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(tw::WriteDebugLog("line " + std::to_string(i), false));
    std::string current = Read();
    std::string previous = Read(".1");
    EXPECT_LE(current.size(), 300u);
    EXPECT_LE(previous.size(), 300u);
    EXPECT_FALSE(previous.empty());
    EXPECT_NE(current.find("line 39\r\n"), std::string::npos);
    // Nothing of the newest lines is lost: the older file ends where the current one starts.
    EXPECT_EQ(previous.substr(previous.size() - 2), "\r\n");
}

TEST_F(DebugLogFile, StaysBelowItsLimitWhenItCannotBeMovedAside) {
    std::filesystem::create_directories(dir_.path() / "logs" / "zq.log.1");
    tw::SetDebugLogLimit(300);
    int dropped = 0;
    for (int i = 0; i < 40; ++i)
        if (!tw::WriteDebugLog("line " + std::to_string(i), false)) ++dropped;
    EXPECT_LE(Read().size(), 300u);
    EXPECT_GT(dropped, 0);
    EXPECT_NE(Read().find("line 0\r\n"), std::string::npos);
}

TEST_F(DebugLogFile, AFailureToWriteStaysInside) {
    twtest::WriteFileBytes(dir_.path() / "blocker", "x");
    tw::SetDebugLogFile(tw::ToInternalSpelling(dir_.path() / "blocker" / "zq.log"));
    bool written = true;
    EXPECT_NO_THROW(written = tw::WriteDebugLog("lost", true));
    EXPECT_FALSE(written);
}

TEST_F(DebugLogFile, ConcurrentWritersGiveOnlyWholeLines) {
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            std::string payload(50 + t * 13, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) {
                tw::WriteDebugLog("T" + std::to_string(t) + " " + std::to_string(i) + " " + payload,
                                  i % 2 == 0);
            }
        });
    }
    for (auto& th : threads) th.join();
    std::string text = Read();
    std::regex line("(\\d{4}-\\d{2}-\\d{2}( \\d{2}:\\d{2}:\\d{2})? )?T(\\d) (\\d+) ([a-h]+)");
    int count = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos);
        std::string l = text.substr(pos, end - pos);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        int t = std::stoi(m[3]);
        EXPECT_EQ(m[5].str(), std::string(50 + t * 13, static_cast<char>('a' + t)));
        ++count;
        pos = end + 2;
    }
    EXPECT_EQ(count, kThreads * kLines);
}

TEST(DebugLog, LiesInTheDataFolderByDefault) {
    tw::SetDebugLogFile("");
    std::string name = tw::DebugLogFileName();
    EXPECT_TRUE(name.ends_with("\\zq.log")) << name;
    EXPECT_EQ(name.find("c:\\"), std::string::npos);
    EXPECT_EQ(name.find('/'), std::string::npos);
    tw::WriteDebugLogCounters("ignored", 1);  // writes nothing
}

}  // namespace
