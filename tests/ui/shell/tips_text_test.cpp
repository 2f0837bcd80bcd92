// The tips: 33 built-in ones, read back one per line whatever the line ends, joined with CR LF.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/shell/tips_text.h"

using namespace tw;

namespace {

// Splits the built-in text into tips and joins them again, expecting the same text back. A blank
// line inside it would break that, because splitting drops blank lines.
TEST(TipsText, BuiltInTipsOnePerLine) {
    const std::vector<std::string> Tips = TipLines(BuiltInTipsText());
    ASSERT_EQ(int(Tips.size()), kBuiltInTipCount);
    for (const std::string& T : Tips) {
        EXPECT_FALSE(T.empty());
        EXPECT_EQ(T.find('\r'), std::string::npos);
        EXPECT_EQ(T.find('\n'), std::string::npos);
    }
    EXPECT_EQ(TipsText(), BuiltInTipsText());
    EXPECT_EQ(JoinTipLines(Tips), BuiltInTipsText());
}

// Blank lines give no tip, wherever they stand, and "||" is plain text: the last row's five line
// ends leave two tips.
TEST(TipsText, LinesWhateverTheirEnds) {
    const struct {
        const char* Text;
        std::vector<std::string> Lines;
    } Rows[] = {
        {"", {}},
        {"one", {"one"}},
        {"one\r\ntwo", {"one", "two"}},
        {"one\ntwo\n", {"one", "two"}},
        {"\r\n\r\none||two\r\n\r\nthree\r\n", {"one||two", "three"}},
    };
    for (const auto& R : Rows) EXPECT_EQ(TipLines(R.Text), R.Lines) << R.Text;
}

}  // namespace
