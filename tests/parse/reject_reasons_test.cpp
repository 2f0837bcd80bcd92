// The reason texts are shared by the filter, link acceptance and the parser.
#include "store/project_filter.h"

#include <gtest/gtest.h>

#include <string>

namespace tw {
namespace {

TEST(RejectReasonText, KnownCodesAndOthers) {
    struct Case {
        std::int32_t Code;
        const char* Text;
    };
    const Case Cases[] = {
        {0, ""},
        {-1, ""},
        {21, ""},
        {1, "Insufficient Level"},
        {std::int32_t(TRejectReason::Servers), "URL Filters | Servers"},
        {std::int32_t(TRejectReason::FilenamesExcluded), "URL Filters | Filenames | Excluded files keywords"},
        {16, "Logout/delete link is disabled (File Filters-Text-Ignore Logout Link)"},
        {17, "The link doesn't fit the selected visual block"},
        {20, "Recursive directory in URL"},
    };
    for (const Case& C : Cases) {
        // The number is converted first, since it may stand for no reason at all; an absent result
        // is compared as empty text.
        const std::optional<TRejectReason> Why = RejectReasonFromNumber(C.Code);
        EXPECT_EQ(Why ? RejectReasonText(*Why) : std::string_view(), C.Text) << C.Code;
    }
}

TEST(RejectReasonText, EveryCodeHasTextAndFilterPathsUseSpacedBars) {
    for (std::int32_t Code = 1; Code <= 20; ++Code) {
        const std::string T(RejectReasonText(TRejectReason(Code)));
        EXPECT_FALSE(T.empty()) << Code;
        // Codes 4 to 12 name a place in the filter settings, so their texts are paths with at
        // least one bar.
        if (Code >= 4 && Code <= 12) {
            EXPECT_NE(T.find(" | "), std::string::npos) << Code;
            for (std::size_t P = T.find('|'); P != std::string::npos; P = T.find('|', P + 1))
                EXPECT_TRUE(P > 0 && T[P - 1] == ' ' && T[P + 1] == ' ') << T;
        }
    }
}

}  // namespace
}  // namespace tw
