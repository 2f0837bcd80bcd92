// TStringList: items and objects, sorted lists with their duplicate rules, the whole-list texts,
// name=value lines, and a descendant that changes the order.
#include "foundation/string_list.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using tw::TDuplicates;
using tw::TStringList;

// Copies the strings in list order, without their objects, so one expectation can compare a whole
// list.
std::vector<std::string> Items(const TStringList& L) {
    std::vector<std::string> v;
    for (const auto& it : L) v.push_back(it.str);
    return v;
}

using V = std::vector<std::string>;

TEST(StringList, ItemsAndObjects) {
    TStringList l;
    EXPECT_EQ(l.Count(), 0);
    EXPECT_EQ(l.Add("b"), 0);
    int x = 5;
    EXPECT_EQ(l.AddObject("a", &x), 1);
    EXPECT_EQ(l.AddObjectInt("c", 42), 2);
    EXPECT_EQ(Items(l), (V{"b", "a", "c"}));
    EXPECT_EQ(l.Objects(1), &x);
    EXPECT_EQ(l.ObjectInt(2), 42);
    EXPECT_EQ(l.Objects(0), nullptr);
    EXPECT_EQ(l[5], "");  // out of range reads as empty
    EXPECT_EQ(l.Objects(-1), nullptr);
    EXPECT_TRUE(l.Insert(0, "first"));
    // An index equal to the count appends: the list holds 4 items here. With 5 items, index 9 is
    // refused.
    EXPECT_TRUE(l.Insert(4, "last"));
    EXPECT_FALSE(l.Insert(9, "x"));
    EXPECT_EQ(Items(l), (V{"first", "b", "a", "c", "last"}));
    EXPECT_TRUE(l.Exchange(0, 4));
    EXPECT_EQ(Items(l), (V{"last", "b", "a", "c", "first"}));
    // last leaves index 0 and ends at index 3; b, a and c each move down one index.
    EXPECT_TRUE(l.Move(0, 3));
    EXPECT_EQ(Items(l), (V{"b", "a", "c", "last", "first"}));
    EXPECT_EQ(l.Objects(1), &x);  // objects travel with their strings
    EXPECT_EQ(l.ObjectInt(2), 42);
    EXPECT_FALSE(l.Move(0, 5));
    EXPECT_TRUE(l.Delete(3));
    EXPECT_FALSE(l.Delete(7));
    EXPECT_TRUE(l.Put(0, "B"));
    EXPECT_EQ(Items(l), (V{"B", "a", "c", "first"}));
    EXPECT_EQ(l.IndexOf("A"), 1);  // not case-sensitive by default
    EXPECT_EQ(l.IndexOf("zz"), -1);
    EXPECT_EQ(l.IndexOfObject(&x), 1);
    // Items added without an object hold null, so the first of them is found.
    EXPECT_EQ(l.IndexOfObject(nullptr), 0);
    l.SetCaseSensitive(true);
    EXPECT_EQ(l.IndexOf("A"), -1);
    l.Clear();
    EXPECT_EQ(l.Count(), 0);
}

TEST(StringList, SortedAndDuplicates) {
    TStringList l;
    l.Add("pear");
    l.Add("Apple");
    l.Add("fig");
    l.SetSorted(true);
    EXPECT_EQ(Items(l), (V{"Apple", "fig", "pear"}));
    // dupIgnore (the default): the index of the equal string already present.
    EXPECT_EQ(l.Add("APPLE"), 0);
    EXPECT_EQ(l.Count(), 3);
    EXPECT_EQ(l.Add("banana"), 1);
    int idx = -1;
    EXPECT_TRUE(l.Find("FIG", idx));
    EXPECT_EQ(idx, 2);
    // The missing cherry belongs right before fig, so it gets the same index 2 that fig had.
    EXPECT_FALSE(l.Find("cherry", idx));
    EXPECT_EQ(idx, 2);  // where it would go
    EXPECT_EQ(l.IndexOf("Banana"), 1);
    // A sorted list decides places itself.
    EXPECT_FALSE(l.Insert(0, "zzz"));
    EXPECT_FALSE(l.Exchange(0, 1));
    EXPECT_FALSE(l.Move(0, 1));
    EXPECT_FALSE(l.Put(0, "zzz"));
    l.SetDuplicates(TDuplicates::dupError);
    // dupError refuses the equal string with -1 and leaves the count at 4.
    EXPECT_EQ(l.Add("pear"), -1);
    EXPECT_EQ(l.Count(), 4);
    l.SetDuplicates(TDuplicates::dupAccept);
    EXPECT_EQ(l.AddObjectInt("PEAR", 7), 3);  // before its equals
    EXPECT_EQ(l.Count(), 5);
    // Among equal strings Find returns the first; the object 7 shows that it is the new PEAR.
    EXPECT_TRUE(l.Find("pear", idx));
    EXPECT_EQ(idx, 3);
    EXPECT_EQ(l.ObjectInt(3), 7);
    // Switching sorting off keeps the order; adding appends again.
    l.SetSorted(false);
    // Five items are present, so the new one lands at index 5 although it would sort first.
    l.Add("aardvark");
    EXPECT_EQ(l[5], "aardvark");
    // Case-sensitive order: upper case sorts before lower case.
    TStringList c;
    c.SetCaseSensitive(true);
    c.SetSorted(true);
    for (const char* s : {"b", "B", "a", "A", "ab", ""}) c.Add(s);
    EXPECT_EQ(Items(c), (V{"", "A", "B", "a", "ab", "b"}));
    // A and a are now equal, as are B and b; each pair keeps the order it had.
    c.SetCaseSensitive(false);  // re-sorts
    EXPECT_EQ(Items(c), (V{"", "A", "a", "ab", "B", "b"}));
    EXPECT_EQ(c.IndexOf("AB"), 3);
}

TEST(StringList, SortAndCustomSort) {
    TStringList l;
    for (const char* s : {"b2", "a1", "B1", "a2"}) l.Add(s);
    l.Sort();
    EXPECT_EQ(Items(l), (V{"a1", "a2", "B1", "b2"}));
    // By the second character, descending; equal items keep their order.
    l.CustomSort([](const TStringList& L, int I, int J) {
        return static_cast<int>(L[J][1]) - static_cast<int>(L[I][1]);
    });
    EXPECT_EQ(Items(l), (V{"a2", "b2", "a1", "B1"}));
}

TEST(StringList, Text) {
    TStringList l;
    // CRLF, a lone LF and a lone CR each end one line, and the break at the end adds no empty
    // item.
    l.SetText("a\r\nb\nc\rd\r\n");
    EXPECT_EQ(Items(l), (V{"a", "b", "c", "d"}));
    EXPECT_EQ(l.Text(), "a\r\nb\r\nc\r\nd\r\n");
    // Text ends every line with CRLF; JoinedLines puts CRLF only between lines.
    EXPECT_EQ(l.JoinedLines(), "a\r\nb\r\nc\r\nd");
    l.SetText("x\n\ny");
    EXPECT_EQ(Items(l), (V{"x", "", "y"}));
    l.SetText("x\n\r y");  // LF then CR: two breaks
    EXPECT_EQ(Items(l), (V{"x", "", " y"}));
    l.SetText("");
    EXPECT_EQ(l.Count(), 0);
    EXPECT_EQ(l.Text(), "");
    EXPECT_EQ(l.JoinedLines(), "");
    l.SetText("\r\n");
    EXPECT_EQ(Items(l), (V{""}));
    l.SetText(std::string("a\0b\nc", 5));  // a NUL is an ordinary byte
    EXPECT_EQ(l[0], std::string("a\0b", 3));
    TStringList s;
    s.SetSorted(true);
    // SetText obeys sorting and duplicates as Add does: B equals the b already present and is
    // dropped.
    s.SetText("b\na\nB");
    EXPECT_EQ(Items(s), (V{"a", "b"}));
}

TEST(StringList, CommaAndDelimitedText) {
    // Blanks outside quotes separate items as commas do, a doubled quote inside quotes stands for
    // one, and a comma at either end adds an empty item. Text right after a closing quote begins a
    // new item: "ab"cd gives ab and cd.
    struct Case {
        const char* text;
        V items;
    } reads[] = {
        {"a,b,c", {"a", "b", "c"}},
        {"a b,c", {"a", "b", "c"}},
        {"\"a b\",c", {"a b", "c"}},
        {"\"say \"\"hi\"\"\",x", {"say \"hi\"", "x"}},
        {"a,,b", {"a", "", "b"}},
        {"a,", {"a", ""}},
        {",a", {"", "a"}},
        {"  a  ,  b  ", {"a", "b"}},
        {"\"unterminated", {"unterminated"}},
        {"\"ab\"cd", {"ab", "cd"}},
        {"\"\"", {""}},
        {"", {}},
        {"   ", {}},
    };
    for (const auto& c : reads) {
        TStringList l;
        l.SetCommaText(c.text);
        EXPECT_EQ(Items(l), c.items) << c.text;
    }
    // Items with a blank, tab, comma or quote are quoted. A single empty item needs quotes as
    // well, since an empty text would read back as no items.
    struct Write {
        V items;
        const char* text;
    } writes[] = {
        {{"a", "b"}, "a,b"},
        {{"a b", "c,d", "e\"f", ""}, "\"a b\",\"c,d\",\"e\"\"f\","},
        {{""}, "\"\""},
        {{}, ""},
        {{"tab\there"}, "\"tab\there\""},
    };
    for (const auto& w : writes) {
        TStringList l;
        for (const auto& s : w.items) l.Add(s);
        EXPECT_EQ(l.CommaText(), w.text);
        TStringList back;
        back.SetCommaText(l.CommaText());
        EXPECT_EQ(Items(back), w.items) << w.text;
    }
    TStringList d;
    d.SetDelimiter(';');
    d.SetQuoteChar('\'');
    d.SetDelimitedText("a;'b;c';'it''s'");
    EXPECT_EQ(Items(d), (V{"a", "b;c", "it's"}));
    EXPECT_EQ(d.DelimitedText(), "a;'b;c';'it''s'");
    EXPECT_EQ(d.CommaText(), "a,b;c,it's");  // always "," and '"'
    EXPECT_EQ(d.Delimiter(), ';');
}

TEST(StringList, NamesAndValues) {
    TStringList l;
    l.SetText("iid=12\r\nProjectName=My site\r\nplain\r\nempty=\r\nx=a=b");
    EXPECT_EQ(l.Names(0), "iid");
    EXPECT_EQ(l.Names(2), "");
    EXPECT_EQ(l.ValueFromIndex(1), "My site");
    EXPECT_EQ(l.ValueFromIndex(2), "");
    // Only the first separator splits the line, so the value of x=a=b is a=b.
    EXPECT_EQ(l.ValueFromIndex(4), "a=b");
    EXPECT_EQ(l.Values("projectname"), "My site");
    EXPECT_EQ(l.Values("missing"), "");
    EXPECT_EQ(l.IndexOfName("EMPTY"), 3);
    EXPECT_EQ(l.IndexOfName("plain"), -1);
    l.SetValue("iid", "13");
    EXPECT_EQ(l[0], "iid=13");
    // An unknown name with a value is appended, whereas iid was changed in place.
    l.SetValue("dd", "c:\\x");
    EXPECT_EQ(l[5], "dd=c:\\x");
    l.SetValue("plain", "");  // no such name: nothing happens
    EXPECT_EQ(l.Count(), 6);
    l.SetValue("iid", "");  // an empty value deletes the line
    EXPECT_EQ(l.IndexOfName("iid"), -1);
    // With iid deleted, index 0 is the ProjectName line, and its name is kept.
    EXPECT_TRUE(l.SetValueFromIndex(0, "Other"));
    EXPECT_EQ(l[0], "ProjectName=Other");
    l.SetNameValueSeparator(':');
    // Lines are split when read: x=a=b at index 3 has no name once the separator is a colon.
    EXPECT_EQ(l.Names(3), "");
    l.Add("Host: h");
    EXPECT_EQ(l.Values("host"), " h");
}

TEST(StringList, AssignAndAddStrings) {
    TStringList a;
    a.SetCaseSensitive(true);
    a.AddObjectInt("x", 1);
    a.AddObjectInt("y", 2);
    TStringList b;
    b.Add("old");
    b.Assign(a);
    EXPECT_EQ(Items(b), (V{"x", "y"}));
    EXPECT_EQ(b.ObjectInt(1), 2);
    EXPECT_TRUE(b.CaseSensitive());
    // Adding a list to itself must stop after the two original items; following the growing count
    // would never end.
    b.AddStrings(b);
    EXPECT_EQ(Items(b), (V{"x", "y", "x", "y"}));
    TStringList s;
    s.SetSorted(true);
    s.AddStrings(b);  // duplicates ignored
    EXPECT_EQ(Items(s), (V{"x", "y"}));
}

// A descendant with its own byte order and look-up, the way the byte-ordered list is built.
class ByteOrderedList : public TStringList {
public:
    // std::string compares chars as unsigned bytes, which puts 0xE9 after b.
    int CompareStrings(const std::string& A, const std::string& B) const override {
        return A.compare(B) < 0 ? -1 : (A == B ? 0 : 1);
    }
    int IndexOf(const std::string& S) const override {
        int i = 0;
        // Counts calls so the test can see that this override ran; mutable because IndexOf is
        // const.
        ++lookups;
        return Find(S, i) ? i : -1;
    }
    mutable int lookups = 0;
};

TEST(StringList, DescendantOrder) {
    ByteOrderedList l;
    l.SetSorted(true);
    for (const char* s : {"b", "a", "B", "ab", "\xE9"}) l.Add(s);
    EXPECT_EQ(Items(l), (V{"B", "a", "ab", "b", "\xE9"}));
    EXPECT_EQ(l.Add("b"), 3);
    EXPECT_EQ(l.Count(), 5);
    // Calls through the base type reach the override only by virtual dispatch. The count of 2
    // shows that both did, and that Add does its own search without IndexOf.
    TStringList& base = l;
    EXPECT_EQ(base.IndexOf("A"), -1);
    EXPECT_EQ(base.IndexOf("ab"), 2);
    EXPECT_EQ(l.lookups, 2);
    EXPECT_EQ(base.IndexOfName("a"), -1);
}

TEST(StringList, FindAgreesWithLinearSearch) {
    std::mt19937 rng(5);
    for (int round = 0; round < 200; ++round) {
        TStringList l;
        l.SetSorted(true);
        l.SetDuplicates(round % 2 ? TDuplicates::dupAccept : TDuplicates::dupIgnore);
        std::vector<std::string> added;
        for (int i = 0; i < 30; ++i) {
            std::string s(1 + rng() % 3, 'a');
            // Four letters and lengths of 1 to 3 make strings that are equal, or equal but for
            // case, frequent among 30 adds.
            for (char& c : s) c = "aAbB"[rng() % 4];
            l.Add(s);
            added.push_back(s);
        }
        for (int i = 1; i < l.Count(); ++i) ASSERT_LE(l.CompareStrings(l[i - 1], l[i]), 0);
        for (const auto& s : added) {
            int idx = -1;
            ASSERT_TRUE(l.Find(s, idx));
            int linear = -1;
            for (int i = 0; i < l.Count(); ++i) {
                if (l.CompareStrings(l[i], s) == 0) {
                    linear = i;
                    break;
                }
            }
            // Find must agree on the first equal item, not just on some equal one.
            ASSERT_EQ(idx, linear);
        }
    }
}

}  // namespace
