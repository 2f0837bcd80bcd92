#include "foundation/text_lines.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

using namespace tw;

// Line breaks of every kind split a text the same way; a break at the end gives an empty last
// line only when asked; the cap leaves the rest out.
TEST(TextLines, SplitLineBreaksTakesEachKindOfBreak) {
    using V = std::vector<std::string_view>;
    const struct {
        const char* Name;
        std::string_view Text;
        bool KeepLastEmpty;
        std::size_t Max;
        V Lines;
    } Cases[] = {
        {"CR LF is one break", "a\r\nb", false, 9, V{"a", "b"}},
        {"CR alone and LF alone", "a\rb\nc", false, 9, V{"a", "b", "c"}},
        {"LF CR is two breaks", "a\n\rb", false, 9, V{"a", "", "b"}},
        {"a break at the end", "a\r\n", false, 9, V{"a"}},
        {"a break at the end kept", "a\r\n", true, 9, V{"a", ""}},
        {"blank lines inside", "a\r\n\r\nb\r\n\r\n", false, 9, V{"a", "", "b", ""}},
        {"empty text", "", false, 9, V{}},
        {"empty text kept", "", true, 9, V{""}},
        {"a CR at the very end", "a\r", true, 9, V{"a", ""}},
        {"capped", "a\nb\nc\nd", false, 2, V{"a", "b"}},
        {"NUL bytes stay", std::string_view("a\0b\nc", 5), false, 9, V{std::string_view("a\0b", 3), "c"}},
    };
    for (const auto& C : Cases) EXPECT_EQ(SplitLineBreaks(C.Text, C.KeepLastEmpty, C.Max), C.Lines) << C.Name;
}
