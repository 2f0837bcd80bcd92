// The start page's rules: the chart's unit on each side of its limit, the bar texts, the look
// of template tiles and the captions taken from the window's commands.
#include "ui/shell/start_page_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "foundation/textconv.h"

namespace tw {
namespace {

class StartPageRules : public ::testing::Test {
protected:
    void SetUp() override {
        old_ = ThousandSeparator();
        SetThousandSeparator(',');
    }
    void TearDown() override { SetThousandSeparator(old_); }
    char old_ = ',';
};

TEST_F(StartPageRules, ChartUnitChangesAboveTenMegabytes) {
    struct Case {
        std::int64_t Total;
        TChartScale Want;
    } Cases[] = {
        {0, {TChartUnit::Kb, 102}},
        {10485760, {TChartUnit::Kb, 102}},
        {10485761, {TChartUnit::Mb, 104448}},
        {std::numeric_limits<std::int64_t>::max(), {TChartUnit::Mb, 104448}},
    };
    for (const Case& C : Cases) EXPECT_EQ(ChartScaleFor(C.Total), C.Want) << C.Total;
}

TEST_F(StartPageRules, BarTexts) {
    const TChartScale Kb = ChartScaleFor(0), Mb = ChartScaleFor(10485761);
    struct Case {
        std::int64_t Files, Bytes, Total;
        TChartScale Scale;
        const char* Unit;
        const char* Want;
    } Cases[] = {
        {1234, 2048, 4096, Kb, "Kb", "1,234  2.0 Kb  50%"},
        {1, 50, 4096, Kb, "Kb", "1  0.0 Kb  1%"},
        {1, 510, 1020, Kb, "Kb", "1  0.5 Kb  50%"},
        // No total: no share.
        {0, 0, 0, Kb, "Kb", "0  0.0 Kb"},
        {3, 10485761, 10485761, Mb, "Mb", "3  10.0 Mb  100%"},
        // Sizes near the top of the range neither wrap nor lose the share.
        {2, std::numeric_limits<std::int64_t>::max() / 2, std::numeric_limits<std::int64_t>::max(), Mb, "Mb",
         "2  4415293752324.0 Mb  49%"},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(FormatCategoryText(C.Files, C.Bytes, C.Total, C.Scale, C.Unit), C.Want) << C.Want;
}

TEST_F(StartPageRules, TemplateTileLooks) {
    constexpr std::uint32_t BuiltIn = 0x266C9F, Other = 0x4395D1;
    struct Case {
        std::int32_t Id;
        TTileLook Want;
    } Cases[] = {
        {7000, {0, Other}}, {7001, {1, BuiltIn}}, {7007, {7, BuiltIn}}, {7011, {11, BuiltIn}},
        {7012, {0, Other}}, {8001, {0, Other}},   {-7001, {0, Other}},
    };
    for (const Case& C : Cases) EXPECT_EQ(TemplateTileLook(C.Id), C.Want) << C.Id;
}

TEST_F(StartPageRules, ButtonCaptionsFromCommands) {
    struct Case {
        const char* Caption;
        bool DropEllipsis;
        const char* Want;
    } Cases[] = {
        {"&Properties...", true, "Properties"},
        {"Release &Notes...", true, "Release Notes"},
        {"Des&cription...", false, "Description..."},
        {"Report a Prob&lem", true, "Report a Problem"},
        // Only the first of each goes.
        {"Save && Exit......", true, "Save & Exit..."},
        {"", true, ""},
    };
    for (const Case& C : Cases) EXPECT_EQ(StartPageButtonCaption(C.Caption, C.DropEllipsis), C.Want) << C.Caption;
}

}  // namespace
}  // namespace tw
