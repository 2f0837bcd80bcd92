// The warning of the Browse command for a project not updated for the days its URL text allows.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ui/browser/browse_rules.h"

using namespace tw;

namespace {

const struct TabCase {
    std::size_t Items;
    bool NewTabCommand, Shift, Ctrl, NewTab;
} kTabCases[] = {
    {1, false, false, false, false},
    {1, false, false, true, true},
    {1, false, true, false, true},
    {1, true, false, false, true},
    {2, false, false, false, true},
    {3, false, false, true, true},
    {0, false, false, false, false},
};

TEST(BrowseRules, TheFirstItemGoesToANewTabForSeveralItemsOrAsked) {
    for (const TabCase& C : kTabCases)
        EXPECT_EQ(BrowseInNewTab(C.Items, C.NewTabCommand, C.Shift, C.Ctrl), C.NewTab)
            << C.Items << C.NewTabCommand << C.Shift << C.Ctrl;
}

const struct LimitCase {
    const char* Text;
    int Limit;
} kLimitCases[] = {
    {"http://site.test/\r\nwarnifnotupdatedfordays=7", 7},
    {"http://site.test/\r\nWarnIfNotUpdatedForDays= 12 \r\nhttp://other.test/", 12},
    {"warnifnotupdatedfordays=0\r\n", 0},
    {"warnifnotupdatedfordays=+3", 3},
    {"http://site.test/", -1},
    {"warnifnotupdatedfordays=", -1},
    {"warnifnotupdatedfordays=ten", -1},
    {"warnifnotupdatedfordays=5 days", -1},
    {"warnifnotupdatedfordays=-2", -2},
    {"warnifnotupdatedfordays=99999999999999999999", -1},
    // The next line is not part of the number.
    {"warnifnotupdatedfordays=\r\n4", -1},
};

TEST(BrowseRules, TheLimitIsTheNumberOnTheLine) {
    for (const LimitCase& C : kLimitCases) EXPECT_EQ(NotUpdatedLimitDays(C.Text), C.Limit) << C.Text;
}

const TDateTime kNow = 46000.5;  // noon of a day

const struct WarnCase {
    const char* Text;
    TDateTime LastStart, LastEnd;
    std::optional<int> Days;
} kWarnCases[] = {
    // Finished ten days ago with a limit of seven: warned with the days rounded.
    {"warnifnotupdatedfordays=7", kNow - 10.2, kNow - 10.1, 10},
    {"warnifnotupdatedfordays=7", kNow - 7.6, kNow - 7.55, 8},
    // Within the limit, or exactly at it.
    {"warnifnotupdatedfordays=7", kNow - 3, kNow - 2.9, std::nullopt},
    {"warnifnotupdatedfordays=7", kNow - 7.5, kNow - 7, std::nullopt},
    // A limit of 0 warns after any completed run that ended before now.
    {"warnifnotupdatedfordays=0", kNow - 0.3, kNow - 0.25, 0},
    // Never run, or a run that started after its last end (running or broken off).
    {"warnifnotupdatedfordays=1", 0, kNow - 30, std::nullopt},
    {"warnifnotupdatedfordays=1", kNow - 2, kNow - 30, std::nullopt},
    // No limit, or a limit that is no number or negative.
    {"http://site.test/", kNow - 31, kNow - 30, std::nullopt},
    {"warnifnotupdatedfordays=soon", kNow - 31, kNow - 30, std::nullopt},
    {"warnifnotupdatedfordays=-5", kNow - 31, kNow - 30, std::nullopt},
};

TEST(BrowseRules, AProjectPastItsLimitWarnsWithTheDaysSinceItsLastRun) {
    for (const WarnCase& C : kWarnCases)
        EXPECT_EQ(NotUpdatedWarningDays(C.Text, C.LastStart, C.LastEnd, kNow), C.Days)
            << C.Text << " start " << C.LastStart << " end " << C.LastEnd;
}

}  // namespace

namespace {

TEST(BrowseRules, BrowseWithOffersTheStartingUrlsSortedWithThePreviousFirst) {
    const struct {
        const char* Text;
        const char* Prev;
        std::vector<std::string> Want;
    } Cases[] = {
        {"http://b.test/\r\nhttps://a.test/\r\nHTTP://B.test/\r\nlev=3\r\nhttp://c.test/{:1-5}/\r\nrtsp://s.test/x",
         "",
         {"http://b.test/", "https://a.test/", "rtsp://s.test/x"}},
        {"http://b.test/\r\nhttp://a.test/", "http://b.test/", {"http://b.test/", "http://a.test/"}},
        {"http://a.test/", "http://moved.test/", {"http://moved.test/", "http://a.test/"}},
        {" http://indented.test/\r\nmailto:x@y.test\r\nftp://f.test/", "", {"ftp://f.test/"}},
        {"", "", {}},
    };
    for (const auto& C : Cases) EXPECT_EQ(BrowseWithUrls(C.Text, C.Prev), C.Want) << C.Text;
}

TEST(BrowseRules, BrowseWithArchivesRunFromTheLastEntryAndSkipThoseWithoutADate) {
    const std::vector<TArchiveFolder> A = BrowseWithArchives("46000,46001.13,0,x,46002.y,46003");
    ASSERT_EQ(A.size(), 3u);
    EXPECT_EQ(A[0].Entry, "46003");
    EXPECT_DOUBLE_EQ(A[0].Date, 46003);
    EXPECT_EQ(A[1].Entry, "46001.13");
    EXPECT_DOUBLE_EQ(A[1].Date, 46001 + 13.0 / 24);
    EXPECT_EQ(A[2].Entry, "46000");
    EXPECT_TRUE(BrowseWithArchives("").empty());
}

TEST(BrowseRules, BrowseWithPathsJoinTheArchiveAndReduceDoubleSlashes) {
    const struct {
        const char* Archive;
        const char* Name;
        const char* Want;
    } Cases[] = {
        {"", "site.test/index.html", "site.test/index.html"},
        {"46001.13", "site.test/index.html", "46001.13/site.test/index.html"},
        {"46001", "/site.test//a///b.html", "46001/site.test/a/b.html"},
        {"", "", ""},
    };
    for (const auto& C : Cases) EXPECT_EQ(BrowseWithPath(C.Archive, C.Name), C.Want) << C.Archive << " " << C.Name;
}

}  // namespace
