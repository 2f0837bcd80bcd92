// Checked lists: the text the project file holds for a list with a mark per entry, read and
// written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/checked_list.h"

using namespace tw;

namespace {

using E = TCheckedEntry;

// Feeds texts to the reader and compares the entries with their two flags. The marks line is the
// one that starts with a space: x and X mean checked, o and O not, a capital sets the second flag,
// and an unknown mark such as "?" leaves both off.
TEST(CheckedList, ReadsEntriesAndTheirMarks) {
    const struct {
        const char* What;
        const char* Text;
        // Drops blank lines before marks are dealt out. For a, blank, b with " xo" the "o" goes to
        // b; without skipping, the blank line takes the second mark.
        bool Skip;
        std::vector<TCheckedEntry> Entries;
    } Rows[] = {
        {"no marks line: all checked", "htm\r\nhtml", true, {E{"htm"}, E{"html"}}},
        {"marks of every kind", "a\r\nb\r\nc\r\nd\r\ne\r\n xoXO?", false,
         {E{"a", true, false}, E{"b", false, false}, E{"c", true, true}, E{"d", false, true}, E{"e", false, false}}},
        {"a short marks line leaves the rest checked", "a\nb\nc\n o", false,
         {E{"a", false, false}, E{"b"}, E{"c"}}},
        {"a long marks line is cut", "a\r\n xxoo", false, {E{"a"}}},
        {"trailing line ends are no entries", "a\r\n\r\n\r\n", false, {E{"a"}}},
        {"a blank line of a keyword list is an entry", "a\r\n\r\nb\r\n xox", false,
         {E{"a"}, E{"", false, false}, E{"b"}}},
        {"a blank line of an extension list takes no mark", "a\r\n\r\nb\r\n xo", true, {E{"a"}, E{"b", false, false}}},
        {"CR alone ends a line", "a\rb\r o", false, {E{"a", false, false}, E{"b"}}},
        {"only a marks line", " xx", false, {}},
        {"empty", "", false, {}},
    };
    for (const auto& R : Rows) EXPECT_EQ(ReadCheckedList(R.Text, R.Skip), R.Entries) << R.What;
}

// Each entry ends with CR LF, while the marks line has no line end; an empty list gives no text at
// all.
TEST(CheckedList, WritesEntriesThenABlankAndTheMarks) {
    EXPECT_EQ(CheckedListText({}), "");
    EXPECT_EQ(CheckedListText({E{"htm"}, E{"html"}}), "htm\r\nhtml\r\n xx");
    EXPECT_EQ(CheckedListText({E{"a", false, true}, E{"b", true, true}, E{"c", false, false}}), "a\r\nb\r\nc\r\n OXo");
    // The text of a list without marks comes back with a marks line of lower-case "x".
    EXPECT_EQ(CheckedListText(ReadCheckedList("jpg\r\ngif\r\n", true)), "jpg\r\ngif\r\n xx");
    // Equal entries must survive the round trip as three, not be merged.
    const std::vector<TCheckedEntry> Many(3, E{"k", false, true});
    EXPECT_EQ(ReadCheckedList(CheckedListText(Many), false), Many);
}

// Entries past the bound are dropped and the rest is kept.
TEST(CheckedList, ALongTextStopsAtTheBound) {
    std::string Text;
    for (std::size_t I = 0; I < kMaxCheckedEntries + 50; ++I) Text += "e\n";
    EXPECT_EQ(ReadCheckedList(Text, false).size(), kMaxCheckedEntries);
}

}  // namespace
