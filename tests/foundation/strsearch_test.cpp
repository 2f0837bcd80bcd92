// String tests and searches: table cases per routine, bounds of the buffer searches (run under
// AddressSanitizer with exact-size heap buffers), and a comparison of the multi-pattern searches
// with a plain one-pattern-at-a-time scan on generated texts.
#include "foundation/strsearch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/string_list.h"
#include "support/reference_models.h"

namespace {

using namespace tw;

// Takes the length explicitly, so that NUL bytes inside a literal are kept; the constructor from a
// pointer alone would stop at the first one.
std::string Z(const char* S, std::size_t N) { return std::string(S, N); }

// ---- Prefix and suffix tests -------------------------------------------------------------------

struct BoolCase {
    // what names the case in a failure message. got is filled while the table is being built, so
    // every call has run before the first expectation is checked.
    const char* what;
    bool got;
    bool expected;
};

TEST(StrSearchPrefix, Table) {
    // A null pointer stands for a missing text, which is not the same as an empty one:
    // PStrStartsWith("abc", "") is true, but with a null prefix it is false.
    const char* nul = nullptr;
    // The empty prefix fails in StartsWith but passes in HasPrefix. StartsWith needs S to be as
    // long as the whole prefix, yet compares only up to the prefix's NUL: ab\0Y has 4 bytes, so
    // abX is too short, while abXY passes on ab alone. The Lower forms fold only the text, so an
    // upper-case letter in the pattern cannot match. Indexes of MatchesAtAny count from 1, and
    // index 0 or one past the end fails.
    const BoolCase cases[] = {
        // StartsWith: empty prefix false, NUL of the prefix ends the comparison.
        {"StartsWith any/empty", StartsWith("abc", ""), false},
        {"StartsWith empty/empty", StartsWith("", ""), false},
        {"StartsWith abc/ab", StartsWith("abc", "ab"), true},
        {"StartsWith abc/abc", StartsWith("abc", "abc"), true},
        {"StartsWith ab/abc longer", StartsWith("ab", "abc"), false},
        {"StartsWith case", StartsWith("Abc", "ab"), false},
        {"StartsWith prefix NUL ends compare", StartsWith("abX", Z("ab\0Y", 4)), false},
        {"StartsWith prefix NUL ends compare 2", StartsWith("abXY", Z("ab\0Y", 4)), true},
        {"StartsWith NUL in S first", StartsWith(Z("a\0c", 3), "abc"), false},
        {"StartsWithLower ABCD/abc", StartsWithLower("ABCD", "abc"), true},
        {"StartsWithLower ABCD/ABC", StartsWithLower("ABCD", "ABC"), false},
        {"StartsWithLower empty prefix", StartsWithLower("ABCD", ""), false},
        {"StartsWithLower longer", StartsWithLower("AB", "abc"), false},
        {"StartsWithLower accented unchanged", StartsWithLower("\xC9t\xE9", "\xE9t"), false},
        // HasPrefix: empty prefix true, NUL compared like any byte.
        {"HasPrefix any/empty", HasPrefix("abc", ""), true},
        {"HasPrefix empty/empty", HasPrefix("", ""), true},
        {"HasPrefix NUL compared", HasPrefix(Z("ab\0c", 4), Z("ab\0d", 4)), false},
        {"HasPrefix NUL equal", HasPrefix(Z("ab\0cd", 5), Z("ab\0c", 4)), true},
        {"HasPrefix longer", HasPrefix("ab", "abc"), false},
        // PStrStartsWith
        {"PStrStartsWith empty present prefix", PStrStartsWith("abc", ""), true},
        {"PStrStartsWith missing prefix", PStrStartsWith("abc", nul), false},
        {"PStrStartsWith missing P", PStrStartsWith(nul, "a"), false},
        {"PStrStartsWith match", PStrStartsWith("abc", "ab"), true},
        {"PStrStartsWith past NUL", PStrStartsWith("ab", "abc"), false},
        {"PStrStartsWithLower", PStrStartsWithLower("HTTP://x", "http://"), true},
        {"PStrStartsWithLower upper prefix never", PStrStartsWithLower("HTTP", "HT"), false},
        {"PStrStartsWithLower missing", PStrStartsWithLower(nul, ""), false},
        {"PStrStartsWithAny second", PStrStartsWithAny("mailto:x", {"http:", "mailto:"}), true},
        {"PStrStartsWithAny empty entry never", PStrStartsWithAny("x", {""}), false},
        {"PStrStartsWithAny missing P", PStrStartsWithAny(nul, {"a"}), false},
        {"PStrStartsWithAnyLower",
         PStrStartsWithAnyLower("JavaScript:", {"mailto:", "javascript:"}), true},
        // PSameBytes
        {"PSameBytes NUL like any byte", PSameBytes("a\0b", "a\0b", 3), true},
        {"PSameBytes differ after NUL", PSameBytes("a\0b", "a\0c", 3), false},
        {"PSameBytes count 0", PSameBytes("a", "b", 0), true},
        {"PSameBytes negative", PSameBytes("a", "b", -3), true},
        {"PSameBytes missing", PSameBytes(nul, "b", 0), false},
        // EndsWith
        {"EndsWith suffix longer", EndsWith("ab", "xab"), false},
        {"EndsWith empty text", EndsWith("", ""), false},
        {"EndsWith empty text 2", EndsWith("", "a"), false},
        {"EndsWith empty suffix", EndsWith("abc", ""), false},
        {"EndsWith match", EndsWith("index.html", ".html"), true},
        {"EndsWith case", EndsWith("INDEX.HTML", ".html"), false},
        {"EndsWithLower", EndsWithLower("INDEX.HTML", ".html"), true},
        {"EndsWithLower upper suffix never", EndsWithLower("INDEX.HTML", ".HTML"), false},
        {"EndsWithAny", EndsWithAny("a.gif", {".jpg", ".gif"}), true},
        {"EndsWithAny none", EndsWithAny("a.gif", {".jpg", ""}), false},
        {"EndsWithAnyLower", EndsWithAnyLower("A.GIF", {".jpg", ".gif"}), true},
        // MatchesAtAny
        {"MatchesAtAny index past end", MatchesAtAny("abc", 4, {"c", ""}), false},
        {"MatchesAtAny index 0", MatchesAtAny("abc", 0, {"a"}), false},
        {"MatchesAtAny at 1", MatchesAtAny("http://x", 1, {"ftp://", "http://"}), true},
        {"MatchesAtAny at 3", MatchesAtAny("abcd", 3, {"cd"}), true},
        {"MatchesAtAny runs past end", MatchesAtAny("abcd", 3, {"cde"}), false},
        {"MatchesAtAny empty entry", MatchesAtAny("abcd", 1, {""}), false},
        {"MatchesAtAny case", MatchesAtAny("ABCD", 1, {"ab"}), false},
        {"MatchesAtAnyLower", MatchesAtAnyLower("HTTPS://x", 1, {"http://", "https://"}), true},
        {"MatchesAtAnyLower NUL ends", MatchesAtAnyLower(Z("ab\0d", 4), 1, {Z("ab\0d", 4)}), false},
        {"MatchesAtAnyLower empty entry", MatchesAtAnyLower("abc", 1, {""}), false},
        {"MatchesAtAnyLower past end", MatchesAtAnyLower("abc", 3, {"cd"}), false},
        // ContainsAny
        {"ContainsAny", ContainsAny("<a href=x>", {"src=", "href="}), true},
        {"ContainsAny case", ContainsAny("<A HREF=x>", {"href="}), false},
        {"ContainsAny empty S", ContainsAny("", {""}), false},
        {"ContainsAny empty array", ContainsAny("abc", std::vector<std::string>{}), false},
        {"ContainsAnyLower", ContainsAnyLower("<A HREF=x>", {"src=", "href="}), true},
        {"ContainsAnyLower none", ContainsAnyLower("<A HREF=x>", {"src="}), false},
        {"ContainsAnyLower empty S", ContainsAnyLower("", {"a"}), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got, c.expected) << c.what;
    }
}

// ---- Positions in counted strings
// ----------------------------------------------------------------

struct PosCase {
    const char* what;
    // Signed, because CharPosFrom reports a miss as -1 while the other routines here report 0.
    std::ptrdiff_t got;
    std::ptrdiff_t expected;
};

TEST(StrSearchPositions, Table) {
    // The empty entry must never match. cd stands before bc so that the table can show the
    // earliest place winning over list order: abcd gives 2, the place of bc.
    TStringList list;
    list.Add("");
    list.Add("cd");
    list.Add("bc");
    // Positions count from 1. PosLowerFromTo limits where a match may begin, not where it ends:
    // abcd at 3 is found with To 3 although it runs to 6. To is ignored when it is not above From
    // or lies past the end. LastPosLowerUpTo limits the beginning in the same way: in abxAbxab,
    // From 6 gives 4 and From 7 gives 7. With 40 letters w before Wa.WAY, the false starts up to
    // 41 are passed and 44 is found.
    const PosCase cases[] = {
        {"PosLower abc in xAbC", PosLower("abc", "xAbC"), 2},
        {"PosLower empty sub", PosLower("", "abc"), 0},
        {"PosLower empty text", PosLower("a", ""), 0},
        {"PosLower not found", PosLower("abd", "xAbC"), 0},
        {"PosLower at end", PosLower("bc", "aBC"), 2},
        {"PosLower longer than text", PosLower("abcd", "abc"), 0},
        // Places of the first letter in either case, in any order, false starts between.
        {"PosLower upper after a lower false start", PosLower("ab", "aXAb"), 3},
        {"PosLower lower after an upper false start", PosLower("ab", "AxaB"), 3},
        {"PosLower many false starts", PosLower("way", std::string(40, 'w') + "Wa.WAY"), 44},
        {"PosLower dot first", PosLower(".x", "a.b.X"), 4},
        // The first character of the pattern also matches its own byte exactly.
        {"PosLower upper first letter matches itself", PosLower("Abc", "xAbc"), 2},
        {"PosLower upper first letter not lower", PosLower("Abc", "xabc"), 0},
        {"PosLower upper later letter never", PosLower("aBc", "xABC"), 0},
        {"PosLower accented letters not folded", PosLower("\xE9", "\xC9"), 0},
        {"PosLower NUL in text", PosLower("c", Z("a\0c", 3)), 3},
        {"PosLowerFrom", PosLowerFrom("<!--", "a<!--b<!--", 3), 7},
        {"PosLowerFrom at hit", PosLowerFrom("b", "abab", 2), 2},
        {"PosLowerFrom From past end", PosLowerFrom("a", "abc", 4), 0},
        {"PosLowerFrom From at end", PosLowerFrom("c", "abc", 3), 3},
        {"PosLowerFrom From below 1", PosLowerFrom("a", "abc", -2), 1},
        {"PosLowerFromTo within", PosLowerFromTo("ab", "xxabxxab", 1, 3), 3},
        {"PosLowerFromTo start past To", PosLowerFromTo("ab", "xxxxabxx", 1, 3), 0},
        {"PosLowerFromTo match runs past To", PosLowerFromTo("abcd", "xxabcd", 1, 3), 3},
        {"PosLowerFromTo To ignored when not above From", PosLowerFromTo("ab", "xxxxab", 3, 3), 5},
        {"PosLowerFromTo To ignored past end", PosLowerFromTo("ab", "xxxxab", 1, 99), 5},
        {"LastPosLowerUpTo", LastPosLowerUpTo("ab", "abxAbxab", 6), 4},
        {"LastPosLowerUpTo match may run past From", LastPosLowerUpTo("ab", "abxAbxab", 7), 7},
        {"LastPosLowerUpTo match runs past From", LastPosLowerUpTo("ab", "abxAbxab", 4), 4},
        {"LastPosLowerUpTo at From end", LastPosLowerUpTo("ab", "abxAbxab", 8), 7},
        {"LastPosLowerUpTo From past end", LastPosLowerUpTo("ab", "abab", 5), 0},
        {"LastPosLowerUpTo none", LastPosLowerUpTo("zz", "abab", 4), 0},
        {"LastPosLowerUpTo no room at From", LastPosLowerUpTo("abc", "xxab", 4), 0},
        {"PosFromExactFirst abc in xAbC", PosFromExactFirst("abc", "xAbC", 1), 0},
        {"PosFromExactFirst abc in xabC", PosFromExactFirst("abc", "xabC", 1), 2},
        {"PosFromExactFirst From", PosFromExactFirst("ab", "abxaB", 2), 4},
        {"PosFromExactFirst empty", PosFromExactFirst("", "ab", 1), 0},
        {"PosAnyLower earliest position", PosAnyLower("xx<A href", {"href", "<a"}), 3},
        {"PosAnyLower earlier pattern wins at one place", PosAnyLower("SRC=1", {"s", "src="}), 1},
        {"PosAnyLower none", PosAnyLower("abc", {"x", ""}), 0},
        {"PosAnyLower NUL ends the search", PosAnyLower(Z("ab\0cd", 5), {"cd"}), 0},
        {"PosAnyLower match may not pass the end", PosAnyLower("xxab", {"abc"}), 0},
        {"PosAnyInList", PosAnyInList("abcd", list), 2},
        {"PosAnyInList exact", PosAnyInList("aBcd", list), 3},
        {"PosAnyInList none", PosAnyInList("aBCD", list), 0},
        {"PosOfAnyChar", PosOfAnyChar("path/to?x", "?#"), 8},
        {"PosOfAnyChar high byte", PosOfAnyChar("ab\xFF", "\xFF"), 3},
        {"PosOfAnyChar none", PosOfAnyChar("abc", "xyz"), 0},
        {"PosOfAnyChar NUL", PosOfAnyChar(Z("a\0", 2), Z("\0", 1)), 2},
        {"CharPosFrom", CharPosFrom("http://host/path", 9, '/'), 12},
        {"CharPosFrom absent", CharPosFrom("abc", 1, 'x'), -1},
        {"CharPosFrom From 0", CharPosFrom("abc", 0, 'a'), -1},
        {"CharPosFrom From past end", CharPosFrom("abc", 4, 'c'), -1},
        {"CharPosFrom at From", CharPosFrom("abc", 3, 'c'), 3},
        {"LastCharPos", LastCharPos('/', "a/b/c"), 4},
        {"LastCharPos absent", LastCharPos('x', "abc"), 0},
        {"LastCharPos empty", LastCharPos('x', ""), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got, c.expected) << c.what;
    }
}

// ---- Buffer searches
// -------------------------------------------------------------------------------

// An exact-size heap copy of a text with its NUL, so that AddressSanitizer reports any read past
// the terminating NUL.
class Buf {
public:
    // Allocates the text plus one byte for the NUL and no more. Copying by size keeps NUL bytes
    // that lie inside the text.
    explicit Buf(std::string_view S) : size_(S.size()), data_(new char[S.size() + 1]) {
        std::memcpy(data_.get(), S.data(), S.size());
        data_[S.size()] = '\0';
    }
    const char* p() const { return data_.get(); }
    const char* at(std::size_t I) const { return data_.get() + I; }
    const char* end() const { return data_.get() + size_; }
    // Turns a result pointer into an offset counted from 0, with -1 for null, so hits and misses
    // compare as plain numbers.
    std::ptrdiff_t off(const char* P) const { return P ? P - data_.get() : -1; }

private:
    std::size_t size_;
    std::unique_ptr<char[]> data_;
};

TEST(StrSearchBuffers, FindAndEndPointer) {
    Buf b("abcabcX");
    // A one-character pattern at the end pointer itself: PStrFind does not find it,
    // PStrFindAny does.
    EXPECT_EQ(PStrFind(b.p(), "X", b.at(6)), nullptr);
    int index = 7;
    const char* mend = b.p();
    EXPECT_EQ(b.off(PStrFindAny(b.p(), {"X"}, false, b.at(6), index, mend)), 6);
    EXPECT_EQ(index, 0);
    // mend is the last byte of the match, not one past it: a one-byte match has its start and mend
    // at the same offset.
    EXPECT_EQ(b.off(mend), 6);
    // PStrFind: the match must end before EndP.
    EXPECT_EQ(b.off(PStrFind(b.p(), "bc", b.at(3))), 1);
    EXPECT_EQ(PStrFind(b.p(), "bc", b.at(2)), nullptr);
    EXPECT_EQ(b.off(PStrFind(b.p(), "cab", b.at(7))), 2);
    EXPECT_EQ(b.off(PStrFind(b.p(), "X", b.end())), 6);
    EXPECT_EQ(b.off(PStrFind(b.p(), "X")), 6);
    EXPECT_EQ(PStrFind(b.p(), "x"), nullptr);
    EXPECT_EQ(b.off(PStrFindLower(b.p(), "x")), 6);
    EXPECT_EQ(PStrFindLower(b.p(), "X"), nullptr);  // upper-case pattern letters never match
    EXPECT_EQ(PStrFind(b.p(), ""), nullptr);
    EXPECT_EQ(PStrFind(nullptr, "a"), nullptr);
    EXPECT_EQ(PStrFind(b.at(3), "a", b.at(2)), nullptr);
    // PStrFindAny: the match may run past EndP up to the NUL.
    EXPECT_EQ(b.off(PStrFindAny(b.p(), {"zz", "cabcX"}, false, b.at(3), index, mend)), 2);
    // cabcX begins at 2, before the end pointer, and runs on to 6. Only the beginning is limited
    // here.
    EXPECT_EQ(index, 1);
    EXPECT_EQ(b.off(mend), 6);
    EXPECT_EQ(PStrFindAny(b.p(), {"cabcXY"}, false, b.at(3), index, mend), nullptr);
    // A miss resets both outputs, so values from the earlier hit cannot be taken for a result.
    EXPECT_EQ(index, -1);
    EXPECT_EQ(mend, nullptr);
    // At one place the earlier pattern wins; the earliest place wins over the pattern order.
    EXPECT_EQ(b.off(PStrFindAny(b.p(), {"ca", "b", "bca"}, false, nullptr, index, mend)), 1);
    // ca is first in the array but begins at 2. Both b and bca begin at 1, and b comes earlier in
    // the array, so index 1 is reported.
    EXPECT_EQ(index, 1);
    EXPECT_EQ(b.off(PStrFindAny(b.at(1), {"b", "bca"}, false, nullptr, index, mend)), 1);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(b.off(PStrFindAny(b.at(1), {"bca", "b"}, false, nullptr, index, mend)), 1);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(b.off(mend), 3);
    // Empty entries never match; an empty list finds nothing.
    EXPECT_EQ(b.off(PStrFindAny(b.p(), {"", "c"}, false, nullptr, index, mend)), 2);
    // The empty entry is skipped but still counted, so c keeps index 1.
    EXPECT_EQ(index, 1);
    EXPECT_EQ(PStrFindAny(b.p(), std::vector<std::string>{}, false, nullptr, index, mend), nullptr);
    EXPECT_EQ(PStrFindAny(nullptr, {"a"}, false, nullptr, index, mend), nullptr);
}

TEST(StrSearchBuffers, NulBytes) {
    // The bytes are a, b, NUL, c, d, NUL, e, f: cd begins at 3 and ef at 6.
    Buf b(Z("ab\0cd\0ef", 8));
    int index;
    const char* mend;
    // Without StepOverNul a NUL ends the scan, with or without EndP.
    EXPECT_EQ(PStrFind(b.p(), "cd"), nullptr);
    EXPECT_EQ(PStrFind(b.p(), "cd", b.end()), nullptr);
    EXPECT_EQ(PStrFindAny(b.p(), {"cd"}, false, b.end(), index, mend), nullptr);
    // With StepOverNul and EndP the scan goes on.
    EXPECT_EQ(b.off(PStrFind(b.p(), "cd", b.end(), true)), 3);
    EXPECT_EQ(b.off(PStrFindLower(b.p(), "ef", b.end(), true)), 6);
    EXPECT_EQ(b.off(PStrFindAny(b.p(), {"ef", "d"}, true, b.end(), index, mend)), 4);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(b.off(PStrFindAnyLower(b.p(), {"ef"}, true, b.end(), index, mend)), 6);
    // A match never continues across a NUL.
    EXPECT_EQ(PStrFind(b.p(), Z("b\0c", 3), b.end(), true), nullptr);
    // Even a pattern made of one NUL finds nothing, though such a byte is in the range.
    EXPECT_EQ(PStrFindAny(b.p(), {Z("b\0c", 3), Z("\0", 1)}, true, b.end(), index, mend), nullptr);
    // StepOverNul without an end pointer has no bound to step to: the NUL ends the scan.
    EXPECT_EQ(PStrFind(b.p(), "cd", nullptr, true), nullptr);
    EXPECT_EQ(PStrFindAny(b.p(), {"cd"}, true, nullptr, index, mend), nullptr);
    // A match that may run past EndP still ends at the NUL.
    EXPECT_EQ(PStrFindAny(b.p(), {"ab", "cd"}, true, b.at(3), index, mend), b.p());
    // Start and end pointer are both at 3. One place is still tried, as a match may begin at the
    // end pointer, but the NUL after cd stops the comparison before e.
    EXPECT_EQ(PStrFindAny(b.at(3), {Z("cd\0e", 4)}, true, b.at(3), index, mend), nullptr);
}

TEST(StrSearchBuffers, LowerForms) {
    // HREF= covers 9 to 13, IMG 19 to 21 and SRC= 23 to 26; these offsets are the expected results
    // below.
    Buf b("<HTML><A HREF='x'><IMG SRC=y>");
    int index;
    const char* mend;
    const char* p = PStrFindAnyLower(b.p(), {"src=", "href="}, false, nullptr, index, mend);
    EXPECT_EQ(b.off(p), 9);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(b.off(mend), 13);
    // The search goes on one byte after the last match. mend + 1 is worked out before the call
    // writes mend, so one variable can serve as start and output.
    p = PStrFindAnyLower(mend + 1, {"src=", "href="}, false, nullptr, index, mend);
    EXPECT_EQ(b.off(p), 23);
    EXPECT_EQ(index, 0);
    // An upper-case pattern letter never matches, not even as the first letter.
    EXPECT_EQ(PStrFindAnyLower(b.p(), {"SRC="}, false, nullptr, index, mend), nullptr);
    EXPECT_EQ(PStrFindAnyLower(b.p(), {"sRC="}, false, nullptr, index, mend), nullptr);

    TStringList list;
    list.Add("img");
    list.Add("<a");
    // The second entry is found at 6, before img at 19, so place wins over list order.
    EXPECT_EQ(b.off(PStrFindAnyInListLower(b.p(), list, mend, false, nullptr, index)), 6);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(PStrFindAnyInList(b.p(), list, mend, false, nullptr, index), nullptr);
    EXPECT_EQ(index, -1);
    list.Add("IMG");
    EXPECT_EQ(b.off(PStrFindAnyInList(b.p(), list, mend, false, nullptr, index)), 19);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(b.off(mend), 21);
}

TEST(StrSearchBuffers, Backwards) {
    Buf b("abcXabcX");
    // The last match that ends at or before Last.
    EXPECT_EQ(b.off(PStrFindBack(b.p(), "abc", b.at(7))), 4);
    EXPECT_EQ(b.off(PStrFindBack(b.p(), "abc", b.at(6))), 4);
    // The second abc covers 4 to 6, so Last at 5 cuts it off and the first, at 0, is returned.
    // Last is the final byte a match may use, not one past it.
    EXPECT_EQ(b.off(PStrFindBack(b.p(), "abc", b.at(5))), 0);
    // Begin at 1 cuts off the first abc and Last at 5 cuts off the second.
    EXPECT_EQ(PStrFindBack(b.at(1), "abc", b.at(5)), nullptr);
    EXPECT_EQ(PStrFindBack(b.p(), "abc", b.p()), nullptr);  // Begin not before Last
    EXPECT_EQ(PStrFindBack(b.at(2), "c", b.at(2)), nullptr);
    EXPECT_EQ(PStrFindBack(b.p(), "ABC", b.at(7)), nullptr);
    EXPECT_EQ(b.off(PStrFindBackLower(b.p(), "cx", b.at(7))), 6);
    EXPECT_EQ(b.off(PStrFindBackLower(b.p(), "abcxabcx", b.at(7))), 0);

    Buf t("<a href=x title=\"y z\">");
    // Walking back from the quote: the blank inside the quoted text stops the walk.
    EXPECT_EQ(PStrFindBackBeforeStop(t.at(19), t.p(), "title=", " "), nullptr);
    // Starting from y at 17 leaves no blank between the start and title=, so the walk reaches
    // offset 10.
    EXPECT_EQ(t.off(PStrFindBackBeforeStop(t.at(17), t.p(), "title=", " ")), 10);
    // A stop character that begins Sub does not stop the walk.
    EXPECT_EQ(t.off(PStrFindBackBeforeStop(t.at(10), t.p(), " title", " ")), 9);
    EXPECT_EQ(t.off(PStrFindBackBeforeStop(t.at(5), t.p(), "<a", ">")), 0);
    // Without stop characters only Begin ends the walk; at 1 it leaves out the first byte of the
    // pattern's one match.
    EXPECT_EQ(PStrFindBackBeforeStop(t.at(5), t.at(1), "<a", ""), nullptr);
}

// Every start and end pointer combination over exact-size buffers: under AddressSanitizer a read
// past the NUL fails the test; the results must stay inside the bounds the routines promise.
TEST(StrSearchBuffers, StayWithinBounds) {
    const std::string texts[] = {
        "", "a", "ab", Z("a\0", 2), "href=", "HREF", Z("x\0y\0z", 5), "abcabcabc"};
    // abcabcabcd is one byte longer than the longest text, so a comparison over its full length
    // would leave the buffer.
    const std::vector<std::string> patterns = {"a", "ab", "href=", "bca", "z", "abcabcabcd"};
    for (const auto& text : texts) {
        Buf b(text);
        // Both loops go up to text.size(), the offset of the NUL, so empty ranges and a start on
        // the NUL are covered.
        for (std::size_t s = 0; s <= text.size(); ++s) {
            for (std::size_t e = s; e <= text.size(); ++e) {
                for (bool step : {false, true}) {
                    for (const auto& pat : patterns) {
                        const char* f = PStrFind(b.at(s), pat, b.at(e), step);
                        if (f) {
                            EXPECT_LE(f + pat.size(), b.at(e));
                        }
                        f = PStrFindLower(b.at(s), pat, b.at(e), step);
                        if (f) {
                            EXPECT_LE(f + pat.size(), b.at(e));
                        }
                    }
                    int index;
                    const char* mend;
                    const char* f = PStrFindAny(b.at(s), patterns, step, b.at(e), index, mend);
                    if (f) {
                        EXPECT_LE(f, b.at(e));
                        // PStrFindAny limits only where a match begins. mend is the last matched
                        // byte, so it must lie strictly before the NUL at b.end().
                        EXPECT_LT(mend, b.end());
                    }
                    f = PStrFindAnyLower(b.at(s), patterns, step, b.at(e), index, mend);
                    if (f) {
                        EXPECT_LT(mend, b.end());
                    }
                    // The backward searches take the last byte of the range, e - 1, and an empty
                    // range has no such byte.
                    if (e > s) {
                        for (const auto& pat : patterns) {
                            f = PStrFindBack(b.at(s), pat, b.at(e) - 1);
                            if (f) {
                                EXPECT_LE(f + pat.size(), b.at(e));
                            }
                            PStrFindBackLower(b.at(s), pat, b.at(e) - 1);
                            PStrFindBackBeforeStop(b.at(e) - 1, b.at(s), pat, "b");
                        }
                    }
                }
            }
        }
    }
}

// ---- Multi-pattern searches against a plain scan
// ---------------------------------------------------

using twref::PlainFindAny;

TEST(StrSearchBuffers, MultiPatternMatchesPlainScan) {
    // The fixed seed gives the same 3000 cases in each run, so a reported round can be repeated.
    std::mt19937 rng(1234);
    // The NUL in the middle is one of the letters; sizeof - 1 below leaves out only the closing
    // one. Few letters, in both cases, make hits and near misses frequent.
    const char alphabet[] = "aAbBcC<>= \0xX-";
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const std::size_t len = rng() % 40;
        for (std::size_t i = 0; i < len; ++i)
            text.push_back(alphabet[rng() % (sizeof alphabet - 1)]);
        std::vector<std::string> pats;
        const std::size_t np = rng() % 6;
        for (std::size_t i = 0; i < np; ++i) {
            std::string p;
            // 0 to 3 bytes: empty patterns occur, and short ones are often prefixes of others,
            // which tests the choice at one place.
            const std::size_t pl = rng() % 4;
            for (std::size_t k = 0; k < pl; ++k)
                p.push_back(alphabet[rng() % (sizeof alphabet - 1)]);
            pats.push_back(p);
        }
        TStringList list;
        // An unsorted list keeps duplicates and order, so item k is pattern k and both forms must
        // report the same index.
        for (const auto& p : pats) list.Add(p);
        Buf b(text);
        const std::size_t s = text.empty() ? 0 : rng() % (text.size() + 1);
        const bool useEnd = rng() % 2;
        const std::size_t e = s + (text.size() > s ? rng() % (text.size() - s + 1) : 0);
        const char* endp = useEnd ? b.at(e) : nullptr;
        const bool step = rng() % 2;
        for (bool lower : {false, true}) {
            int i1, i2;
            const char *m1, *m2;
            // The plain scan gives the expected pointer, index and last byte. All three are
            // compared on a miss too, so the outputs must be reset alike.
            const char* want = PlainFindAny(b.at(s), pats, lower, step, endp, i1, m1);
            const char* got = lower ? PStrFindAnyLower(b.at(s), pats, step, endp, i2, m2)
                                    : PStrFindAny(b.at(s), pats, step, endp, i2, m2);
            ASSERT_EQ(got, want) << "round " << round;
            ASSERT_EQ(i2, i1);
            ASSERT_EQ(m2, m1);
            // The list forms take the last-byte output right after the list and the index at the
            // end, unlike the array forms.
            got = lower ? PStrFindAnyInListLower(b.at(s), list, m2, step, endp, i2)
                        : PStrFindAnyInList(b.at(s), list, m2, step, endp, i2);
            ASSERT_EQ(got, want) << "round " << round;
            ASSERT_EQ(i2, i1);
            ASSERT_EQ(m2, m1);
        }
    }
}

TEST(StrSearchBuffers, ManyPatterns) {
    // More patterns than fit the small inline tables.
    std::vector<std::string> pats;
    // The closing = keeps short names from matching inside longer ones: without it p2 would be
    // found at P299.
    for (int i = 0; i < 300; ++i) pats.push_back("p" + std::to_string(i) + "=");
    const std::string text = std::string(1000, 'x') + "P299=" + "p7=";
    int index;
    const char* mend;
    const char* p = PStrFindAnyLower(text.c_str(), pats, false, nullptr, index, mend);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p - text.c_str(), 1000);
    EXPECT_EQ(index, 299);
    EXPECT_EQ(PosAnyLower(text, pats), 1001);
}

// The same pattern array or list, changed between calls, is searched with its new contents;
// several pattern sets used in turn each give their own answers.
TEST(StrSearchBuffers, PatternChangesBetweenCalls) {
    const std::string text = "xxabyyCDzz";
    std::vector<std::string> pats = {"ab"};
    int index;
    const char* mend;
    EXPECT_EQ(PStrFindAnyLower(text.c_str(), pats, false, nullptr, index, mend) - text.c_str(), 2);
    // The array keeps its address and its size, so a search that told pattern sets apart by these
    // alone would still look for ab.
    pats[0] = "cd";
    EXPECT_EQ(PStrFindAnyLower(text.c_str(), pats, false, nullptr, index, mend) - text.c_str(), 6);
    // The same array in the exact form: cd is not found in CD, so what was prepared for the Lower
    // form must not be reused here.
    EXPECT_EQ(PStrFindAny(text.c_str(), pats, false, nullptr, index, mend), nullptr);
    pats.push_back("zz");
    pats[0] = "q";
    EXPECT_EQ(PStrFindAny(text.c_str(), pats, false, nullptr, index, mend) - text.c_str(), 8);
    EXPECT_EQ(index, 1);
    TStringList list;
    list.Add("yy");
    EXPECT_EQ(PosAnyInList(text, list), 5);
    // Put replaces the item within the same list object, so the count stays 1 and only the text
    // tells the change.
    list.Put(0, "zz");
    EXPECT_EQ(PosAnyInList(text, list), 9);
    for (int round = 0; round < 3; ++round) {
        // Eight one-letter sets take turns for three rounds, so each comes back after seven others
        // have been used.
        for (int k = 0; k < 8; ++k) {
            const std::vector<std::string> one = {std::string(1, "xaybCdz?"[k])};
            // Upper-case pattern letters never match; npos + 1 wraps to 0.
            const std::ptrdiff_t want =
                one[0] == "C" ? 0 : static_cast<std::ptrdiff_t>(LowerAscii(text).find(one[0]) + 1);
            EXPECT_EQ(PosAnyInList(text, list), 9);
            EXPECT_EQ(PosAnyLower(text, one), want) << one[0];
        }
    }
}

// ---- Other small routines
// ---------------------------------------------------------------------------

TEST(StrSearchSmall, TrimOneQuoteAndSetStrFromBuf) {
    // The ends are trimmed first, then at most one quote goes from each side. The quotes need not
    // match or come in pairs: both "x' and "x give x.
    EXPECT_EQ(TrimOneQuote("  \"a b\"\t"), "a b");
    EXPECT_EQ(TrimOneQuote("''x''"), "'x'");
    EXPECT_EQ(TrimOneQuote("\"x'"), "x");
    EXPECT_EQ(TrimOneQuote("\"x"), "x");
    EXPECT_EQ(TrimOneQuote("\""), "");
    // Trimming also takes the control byte 0x01, so nothing is left.
    EXPECT_EQ(TrimOneQuote(" \x01 "), "");
    // Blanks inside the quotes stay, since nothing is trimmed after the quotes are gone.
    EXPECT_EQ(TrimOneQuote("\" a \""), " a ");

    std::string s = "old";
    SetStrFromBuf("abcdef", 3, s);
    EXPECT_EQ(s, "abc");
    SetStrFromBuf("abcdef", 0, s);
    EXPECT_EQ(s, "");
    SetStrFromBuf("abcdef", -1, s);
    EXPECT_EQ(s, "");
    EXPECT_EQ(SetStrFromBuf("a\0b", 3), Z("a\0b", 3));
    EXPECT_EQ(SetStrFromBuf(nullptr, 3), "");

    EXPECT_EQ(LowerAsciiChar('A'), 'a');
    EXPECT_EQ(LowerAsciiChar('Z'), 'z');
    // [ follows Z and @ precedes A in ASCII, so these two catch a range that is one too wide at
    // either end.
    EXPECT_EQ(LowerAsciiChar('['), '[');
    EXPECT_EQ(LowerAsciiChar('@'), '@');
    EXPECT_EQ(LowerAsciiChar('\xC9'), '\xC9');
}

TEST(StrSearchSmall, FastStringReplace) {
    // Without rfReplaceAll only the first match changes. The search goes on after the matched text
    // and not in the new text: aaa with aa to b gives ba, and aa with a to aa gives aaaa and
    // stops. An empty oldText changes nothing. Ignoring case folds ASCII letters only, so \xC9
    // stays while \xE9 becomes e.
    struct Case {
        const char* s;
        const char* oldText;
        const char* newText;
        unsigned flags;
        // One expected text is split in two literals, because an e right after \xC9 would be read
        // as another hex digit.
        const char* expected;
    } cases[] = {
        {"a.b.c", ".", "/", 0, "a/b.c"},
        {"a.b.c", ".", "/", rfReplaceAll, "a/b/c"},
        {"aXbxc", "x", "-", rfReplaceAll, "aXb-c"},
        {"aXbxc", "x", "-", rfReplaceAll | rfIgnoreCase, "a-b-c"},
        {"aXbxc", "X", "-", rfIgnoreCase, "a-bxc"},
        {"&amp;&AMP;", "&amp;", "&", rfReplaceAll | rfIgnoreCase, "&&"},
        {"aaa", "aa", "b", rfReplaceAll, "ba"},
        {"abc", "", "x", rfReplaceAll, "abc"},
        {"abc", "abc", "", 0, ""},
        {"", "a", "b", rfReplaceAll, ""},
        {"\xC9\xE9", "\xE9", "e", rfReplaceAll | rfIgnoreCase,
         "\xC9"
         "e"},
        {"xyz", "q", "r", rfReplaceAll, "xyz"},
        {"aa", "a", "aa", rfReplaceAll, "aaaa"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FastStringReplace(c.s, c.oldText, c.newText, c.flags), c.expected)
            << c.s << " / " << c.oldText << " / " << c.flags;
    }
}

// Each thread keeps compiled pattern sets of its own, made on its first search and freed when
// it ends; threads that search at once with more sets than a thread keeps get the answers of a
// single thread.
TEST(StrSearchAny, ConcurrentThreadsKeepTheirOwnCompiledSets) {
    const std::string text = "<a HREF=x>Some text, a Src=y and an href=z; then <img src=w> and more";
    // The first two sets hold the same patterns in opposite order, so they give equal places but
    // different indexes; taking one for the other would show.
    const std::vector<TextArray> sets = {
        {"href=", "src="}, {"src=", "href="}, {"text", "more"}, {"an", "a"},
        {"zz", "then"},    {"<img", "<a "},   {"and", "x>"},
    };
    struct Answer {
        int index;
        std::ptrdiff_t at, end;
    };
    auto search = [&](const TextArray& set, bool lower) {
        std::vector<Answer> out;
        const char* p = text.c_str();
        for (;;) {
            int index = -1;
            const char* end = nullptr;
            const char* at = lower ? PStrFindAnyLower(p, set, false, nullptr, index, end)
                                   : PStrFindAny(p, set, false, nullptr, index, end);
            if (!at) break;
            out.push_back({index, at - text.c_str(), end - text.c_str()});
            // Going on from the start of the hit, not its end, also finds overlapping matches and
            // moves at least one byte, so the loop ends.
            p = at + 1;
        }
        return out;
    };
    // Filled before the threads start and only read by them, so it needs no lock. The exact
    // answers are at 0 to 6, the Lower ones at 7 to 13.
    std::vector<std::vector<Answer>> expected;
    for (bool lower : {false, true})
        for (const TextArray& set : sets) expected.push_back(search(set, lower));
    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is copied because the loop changes it while threads run; the other variables are taken
        // by reference and outlive the threads thanks to the joins.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                std::size_t k = 0;
                for (bool lower : {false, true}) {
                    for (std::size_t i = 0; i < sets.size(); ++i, ++k) {
                        // Shifts the order by thread and round: thread 3 in round 5 begins with
                        // set 8 % 7 = 1, so threads tend to use different sets at one time.
                        const std::size_t at = (i + static_cast<std::size_t>(t + round)) % sets.size();
                        const std::vector<Answer> got = search(sets[at], lower);
                        // The Lower answers follow the seven exact ones: set 2 with lower is at 7
                        // + 2 = 9.
                        const std::vector<Answer>& want = expected[(lower ? sets.size() : 0) + at];
                        bool same = got.size() == want.size();
                        for (std::size_t j = 0; same && j < got.size(); ++j)
                            same = got[j].index == want[j].index && got[j].at == want[j].at && got[j].end == want[j].end;
                        if (!same) ++mismatches[t];
                    }
                }
            }
        });
    }
    // The counters may be read only after all threads have ended.
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    // Without a hit in the first set, empty answers would agree and prove nothing.
    EXPECT_FALSE(expected.front().empty());
}

}  // namespace
