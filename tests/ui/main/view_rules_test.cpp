// The view rules: the queue's row colours by host and by file extension, a project node's look,
// the splash window's place, labelled button widths, the left page control after a resize, the
// Home command's address, the text sizes, and the bottom panel's views.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ui/main/view_commands.h"
#include "ui/main/view_rules.h"

using namespace tw;

namespace {

TEST(ViewRules, QueueRowHashes) {
    using M = TQueueColoring;
    const struct {
        const char* Url;
        M Mode;
        std::optional<int> Hash;
    } Rows[] = {
        {"http://a.com/x.jpg", M::ByExtension, 65},
        {"http://b.org/deep/y.jpg", M::ByExtension, 65},       // same extension, same colour
        {"http://a.com/x.png", M::ByExtension, 69},
        {"http://a.com/x.jpg?y=1.png", M::ByExtension, 65},    // the query is not looked at
        {"http://a.com/x.jpg#p.png", M::ByExtension, 65},
        {"http://a.com/dir/file", M::ByExtension, 0},          // no "." in the last segment
        {"http://a.com/dir.d/", M::ByExtension, 0},
        {"http://a.com/x.", M::ByExtension, 0},                // an empty extension sums nothing
        {"name.txt", M::ByExtension, 96},
        {"plain", M::ByExtension, 20},                         // neither "." nor "/": all of it
        {"http://a.com/x.JPG", M::ByExtension, 225},           // letter case counts
        {"http://a.com/x", M::ByHost, 38},
        {"http://a.com/y/z.png", M::ByHost, 38},               // same host, same colour
        {"http://a.com", M::ByHost, 38},                       // fewer than three "/": all of it
        {"http://b.org/x", M::ByHost, 48},
        {"", M::ByHost, 0},
        {"http://a.com/x.jpg", M::None, std::nullopt},
    };
    for (const auto& R : Rows) {
        const auto H = QueueRowHash(R.Url, R.Mode);
        ASSERT_EQ(H.has_value(), R.Hash.has_value()) << R.Url;
        if (H) EXPECT_EQ(int(*H), *R.Hash) << R.Url;
    }
}

TEST(ViewRules, QueueRowColours) {
    const struct {
        int ColorizeQueue;
        const char* Url;
        TRgbColor Color;
    } Rows[] = {
        {1, "http://a.com/x.jpg", {239, 231, 222}},   // 65 % 16 = 1
        {1, "http://a.com/x.png", {202, 254, 171}},   // 69 % 16 = 5
        {1, "http://a.com/dir/file", {190, 208, 224}},
        {0, "http://a.com/x.png", {171, 254, 237}},   // 38 % 16 = 6
        {2, "http://b.org/x", {190, 208, 224}},       // any other value: by host
        {-1, "http://a.com/", {171, 254, 237}},
        {255, "http://a.com/x.jpg", {255, 255, 255}}, // no colours
    };
    for (const auto& R : Rows)
        EXPECT_EQ(QueueRowColor(R.Url, QueueColoringOf(R.ColorizeQueue)), R.Color) << R.ColorizeQueue << " " << R.Url;
}

TEST(ViewRules, ProjectNodeLook) {
    const struct {
        std::int32_t Flags, Color;
        bool Selected;
        TNodeLook Look;
    } Rows[] = {
        {0, 0, false, {false, std::nullopt}},
        {1, 0, false, {true, std::nullopt}},                    // unread: bold
        {3, 0, true, {true, std::nullopt}},
        {2, 0, false, {false, std::nullopt}},                   // other flags: normal
        {0, 0x0000FF, false, {false, TRgbColor{255, 0, 0}}},         // 0x00BBGGRR
        {0, 0x123456, false, {false, TRgbColor{0x56, 0x34, 0x12}}},
        {1, 0x00FF00, true, {true, std::nullopt}},              // selected: the selection's colours
        {0, std::int32_t(0xFF000005), false, {false, std::nullopt}},  // a system colour: none
    };
    for (const auto& R : Rows)
        EXPECT_EQ(ProjectNodeLook(R.Flags, R.Color, R.Selected), R.Look) << R.Flags << " " << R.Color;
}

TEST(ViewRules, SplashPlaceAndButtonWidths) {
    EXPECT_EQ(SplashTopLeft(1920, 1080), (TPoint{740, 208}));
    EXPECT_EQ(SplashTopLeft(1024, 768), (TPoint{292, 130}));
    EXPECT_EQ(SplashTopLeft(439, 248), (TPoint{0, 0}));
    EXPECT_EQ(SplashTopLeft(400, 200), (TPoint{-19, -12}));  // a screen smaller than the window

    const struct {
        int FontHeight, Caption, Width;
    } Rows[] = {
        {-11, 20, 60},  // short captions get the least width
        {11, 20, 60},
        {-13, 70, 80},  // 13 * 60 / 11 = 70: not less than it
        {-13, 69, 70},
        {-11, 100, 110},
        {0, 0, 10},
    };
    for (const auto& R : Rows) EXPECT_EQ(LabelledButtonWidth(R.FontHeight, R.Caption), R.Width) << R.FontHeight << " " << R.Caption;
}

TEST(ViewRules, LeftPageWidthAfterResize) {
    const struct {
        TLeftPageFacts F;
        std::optional<int> Width;
    } Rows[] = {
        {{true, 300, true, 500, 860, false, 0}, std::nullopt},  // room for both
        {{true, 300, true, 40, 860, false, 0}, 806},            // the browser is squeezed
        {{true, 900, true, 200, 860, false, 0}, 806},           // wider than the window
        {{true, 900, true, 200, 860, true, 150}, 652},          // the whois panel keeps its room
        {{true, 300, false, 0, 860, false, 0}, std::nullopt},   // a hidden browser does not count
        {{true, 300, true, 10, 50, false, 0}, 10},              // never below 10
        {{true, 5, true, 600, 860, false, 0}, 10},
        {{false, 900, true, 10, 860, false, 0}, std::nullopt},  // a hidden control stays
    };
    for (const auto& R : Rows) EXPECT_EQ(LeftPageWidthAfterResize(R.F), R.Width) << R.F.Width << " " << R.F.ClientWidth;
}

TEST(ViewRules, HomeAddress) {
    const struct {
        bool Enabled;
        int Port;
        const char* HomePage;
        bool UseHomePage;
        std::optional<std::string> Address;
    } Rows[] = {
        {false, 800, "https://example.org/", true, std::nullopt},  // the server is off: nothing
        {false, 800, "", false, std::nullopt},
        {true, 800, "", true, "http://localhost:800/"},
        {true, 80, "", false, "http://localhost/"},
        {true, 800, "https://example.org/", true, "https://example.org/"},
        {true, 800, "https://example.org/", false, "http://localhost:800/"},
        {true, 0, "", true, std::nullopt},                         // enabled but not running
        {true, 0, "https://example.org/", true, "https://example.org/"},
    };
    for (const auto& R : Rows)
        EXPECT_EQ(HomeAddress(R.Enabled, R.Port, R.HomePage, R.UseHomePage), R.Address) << R.Port << " " << R.HomePage;
}

TEST(ViewRules, TextSizes) {
    double Last = 0;
    for (int I = 0; I < kTextSizeCount; ++I) {
        EXPECT_GT(TextSizeZoom(I), Last);
        Last = TextSizeZoom(I);
        EXPECT_EQ(TextSizeOfZoom(TextSizeZoom(I)), I);
    }
    EXPECT_DOUBLE_EQ(TextSizeZoom(2), 1.0);  // Medium is the page's own size
    EXPECT_DOUBLE_EQ(TextSizeZoom(-1), 1.0);
    EXPECT_DOUBLE_EQ(TextSizeZoom(5), 1.0);
    EXPECT_EQ(TextSizeOfZoom(3.0), -1);
}

TEST(ViewRules, BottomViews) {
    const struct {
        TBottomView View;
        const char* Page;
        int LowerTab;
        bool Sequencer, Log, Schedule;
    } Rows[] = {
        {TBottomView::DownloadMonitor, "PList", 0, false, false, false},
        {TBottomView::SystemMonitor, "pnlMonitor", 1, false, false, false},
        {TBottomView::ProgramMonitor, "pnlProgMonitor", 2, false, false, false},
        {TBottomView::ScheduleManager, "pnlScheduleManager", -1, false, false, true},
        {TBottomView::Sequencer, "pnlSequencer", -1, true, false, false},
        {TBottomView::Log, "Log4", -1, false, true, false},
    };
    for (const auto& R : Rows) {
        const TBottomViewLayout L = BottomViewLayout(R.View);
        EXPECT_STREQ(L.Page, R.Page);
        EXPECT_EQ(L.LowerTab, R.LowerTab) << R.Page;
        EXPECT_EQ(L.SequencerCommands, R.Sequencer) << R.Page;
        EXPECT_EQ(L.LogCommands, R.Log) << R.Page;
        EXPECT_EQ(L.ScheduleSelector, R.Schedule) << R.Page;
    }
    EXPECT_EQ(BottomViewOfLowerTab(0), TBottomView::DownloadMonitor);
    EXPECT_EQ(BottomViewOfLowerTab(1), TBottomView::SystemMonitor);
    EXPECT_EQ(BottomViewOfLowerTab(2), TBottomView::ProgramMonitor);
    EXPECT_EQ(BottomViewOfLowerTab(7), TBottomView::SystemMonitor);
}

}  // namespace
