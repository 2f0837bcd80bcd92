/*
 * Checks a string list that orders by unsigned bytes: the exact comparison values, the order and
 * look-ups of a sorted list, and its agreement with std::sort. The two sorted tests take their
 * list from one helper that turns on sorting, case sensitivity and the dropping of duplicates
 * before anything is added.
 */
#include "foundation/string_list_fast.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

tw::TStringListFast SortedList() {
    tw::TStringListFast list;
    list.SetSorted(true);
    list.SetCaseSensitive(true);
    list.SetDuplicates(tw::TDuplicates::dupIgnore);
    return list;
}

TEST(StringListFast, CompareIsByteOrder) {
    tw::TStringListFast list;
    struct Row {
        std::string a, b;
        int expected;
    };
    // The result is the difference of the first unequal bytes, 'B' - 'a' = 66 - 97 = -31; when one
    // string is a prefix of the other it is -1 or 1.
    const std::vector<Row> rows = {
        {"B", "a", 'B' - 'a'},
        {"ab", "b", 'a' - 'b'},
        {"ab", "abc", -1},
        {"abc", "ab", 1},
        {"", "a", -1},
        {"", "", 0},
        {"same", "same", 0},
        {"\xE9", "z", 0xE9 - 'z'},  // bytes compare unsigned
        {std::string("a\0b", 3), std::string("a\0c", 3), 'b' - 'c'},
        {std::string("a\0", 2), "a", 1},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(list.CompareStrings(r.a, r.b), r.expected) << r.a << " / " << r.b;
        EXPECT_EQ(list.CompareStrings(r.b, r.a), -r.expected) << r.b << " / " << r.a;
    }
}

TEST(StringListFast, SortsAndFindsByBytes) {
    auto list = SortedList();
    for (const char* s : {"b", "a", "B", "ab", "", "\xE9t\xE9", "A", "a"}) list.Add(s);
    std::vector<std::string> order;
    for (const auto& item : list) order.push_back(item.str);
    // Eight adds leave seven items, as the second a is dropped; 0xE9 counts as 233 and so comes
    // last.
    EXPECT_EQ(order, (std::vector<std::string>{"", "A", "B", "a", "ab", "b", "\xE9t\xE9"}));
    EXPECT_EQ(list.IndexOf("ab"), 4);
    EXPECT_EQ(list.IndexOf("AB"), -1);  // no case folding
    EXPECT_EQ(list.IndexOf("missing"), -1);
    EXPECT_EQ(list.Add("ab"), 4);  // duplicates ignored: the index of the one present
    EXPECT_EQ(list.Count(), 7);
}

// The order and look-ups agree with a plain sort of std::string (unsigned byte order) on
// generated strings with repeated prefixes, high bytes and zero bytes.
TEST(StringListFast, AgreesWithStdSortOnGeneratedStrings) {
    // The fixed seed repeats the same strings in each run.
    std::mt19937 rng(12);
    const std::string alphabet = std::string("aAbB/\xE9\xFF", 7) + std::string(1, '\0');
    std::vector<std::string> strings;
    for (int i = 0; i < 3000; ++i) {
        std::string s(rng() % 8, '\0');
        for (auto& c : s) c = alphabet[rng() % alphabet.size()];
        strings.push_back(s);
    }
    auto list = SortedList();
    for (const auto& s : strings) list.Add(s);
    std::vector<std::string> expected = strings;
    std::sort(expected.begin(), expected.end());
    // unique removes only neighbouring equals, so the sort must come first.
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    ASSERT_EQ(list.Count(), static_cast<int>(expected.size()));
    for (int i = 0; i < list.Count(); ++i) {
        ASSERT_EQ(list[i], expected[static_cast<size_t>(i)]) << i;
        EXPECT_EQ(list.IndexOf(expected[static_cast<size_t>(i)]), i);
    }
    // Generated strings have 0 to 7 bytes, so nine letters cannot be among them.
    EXPECT_EQ(list.IndexOf(std::string(9, 'a')), -1);
}

}  // namespace
