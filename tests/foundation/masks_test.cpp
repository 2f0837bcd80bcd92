// Wildcard masks and star masks: the table of documented answers, the rules of classes and
// repeats, and two differential checks (PCRE2 for full masks, a direct transcription of the
// recursive star-mask rules for star masks).
#define PCRE2_CODE_UNIT_WIDTH 8
#include "foundation/masks.h"

#include <gtest/gtest.h>
#include <pcre2.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/string_list.h"
#include "support/reference_models.h"

namespace {

using tw::MaskMatch;
using tw::MatchesMask;

struct MaskCase {
    const char* mask;
    std::string text;
    bool matches;
};

// Full masks as users and the engine's own default lists write them. A row whose comment says
// "corrected" gives the sound answer where a plain reading of the matching steps (greedy
// repeats, the end part matched backwards on its own, classes read differently backwards)
// would give the other one.
const MaskCase kMaskTable[] = {
    {"*.jpg", "a.jpg", true},
    {"*.jpg", "a.jpg.html", true},
    {"*.jpg", "a.gif", false},
    {"*.jpg$", "a.jpg", true},
    {"*.jpg$", "a.jpg.html", false},
    {"^abc", "abcd", true},
    {"^abc", "xabc", false},
    {"abc", "xxabcxx", true},
    {"^abc$", "abc", true},
    {"^abc$", "abcd", false},
    {"^abc$", "xabc", false},
    {"ab$", "abab", true},
    {"ab$", "aba", false},
    {"a*c", "xxabbbcxx", true},
    {"a*c", "ca", false},
    {"a*b*c", "aXbYc", true},
    {"a*b*c", "acb", false},
    {"a*b*c$", "aXbYc", true},
    {"a*b*c$", "aXbYcZ", false},
    {"abc*bcd$", "abcd", false},  // corrected: the two parts may not share the "bc"
    {"abc*bcd$", "abcbcd", true},
    {"abc*bcd$", "abcXbcd", true},
    {"[0-9]+", "ab12", true},
    {"a[0-9]+b", "xa123b", true},
    {"a[0-9]+b", "xab", false},
    {"a[^0-9]b", "axb", true},
    {"a[^0-9]b", "a1b", false},
    {"ab+c", "ac", false},
    {"ab+c", "abbbc", true},
    {"ab+c$", "ac", true},  // in the part that ends the text "+" is zero or more
    {"ab+c$", "abbc", true},
    {"a+ab", "aaab", true},       // corrected: the repeat gives back the "a" that follows it
    {"x[0-9]+5", "x1235", true},  // corrected: the same for a class
    {"x[0-9]+5", "x123", false},
    {"^[0-9][0-9]:[0-9][0-9]$", "12:30", true},
    {"^[0-9][0-9]:[0-9][0-9]$", "1:30", false},
    {"^[0-9][0-9]:[0-9][0-9]$", "112:30", false},
    {"^[12][90][8901][0-9]$", "1999", true},
    {"^[12][90][8901][0-9]$", "2012", true},
    {"^[12][90][8901][0-9]$", "2021", false},
    {"^[-dfl][-r][-w][-xs][-r][-w][-xs][-r][-w][-xs]", "drwxr-xr-x 2 u g", true},
    {"^[-dfl][-r][-w][-xs][-r][-w][-xs][-r][-w][-xs]", "-rw-r--r-- 1 u g 5 a.txt", true},
    {"^[-dfl][-r][-w][-xs][-r][-w][-xs][-r][-w][-xs]", "total 5", false},
    {"^[0-3][0-9]-[0-3][0-9]-[0-9][0-9]", "03-15-24  10:02AM <DIR> x", true},
    {"^RTSP/[1-9].[0-9] 2", "RTSP/1.0 200 OK", true},
    {"^RTSP/[1-9].[0-9] 2", "RTSP/1.0 404 Not Found", false},
    {"[-z]", "a", false},  // a leading "-" is a literal "-"
    {"[-z]", "-", true},
    {"[-z]$", "a", false},  // corrected: read from the end too, the leading "-" stays literal
    {"[-z]$", "z", true},
    {"[^-z]", "a", true},  // corrected: after "[^" the leading "-" is literal as well
    {"[^-z]", "-", false},
    {"[abc", "b", true},  // the class takes the rest of the mask
    {"[abc", "d", false},
    {"[]", "]", true},
    {"[]$", "]", true},    // corrected: read from the end, the class is still the "]"
    {"[]$", "[", false},   // corrected
    {"[abc]", "]", true},  // the closing "]" is a member of every class
    {"[^abc]", "]", false},
    {"[a-]", "~", true},  // a trailing "-" reaches up to code 255
    {"[a-]", "\xff", true},
    {"[a-]", "0", false},
    {"[\x80-\xff]", "caf\xe9", true},  // bytes compare unsigned
    {"^[0-9]*.html", "123.html", true},
    {"^[0-9]*.html", "a123.html", false},
    {"^?skip=", "?skip=1", true},  // "?" is literal
    {"a.c", "abc", false},         // "." is literal
    {"a\\b", "a\\b", true},        // "\" is literal
    {"a^b$c", "a^b$c", true},      // inner anchors are literal
    {"ABC", "abc", false},
    {"/20*/*", "http://x/2019/a.htm", true},
    {"/20*/*", "http://x/19/a.htm", false},
    {"a**b", "a*b", true},  // the star after a star is literal
    {"a**b", "axxb", false},
    {"a**b", "ax*b", true},
    {"a***b", "ax*yb", true},
    {"a***b", "axyb", false},
    {"+a", "+a", true},  // "+" with nothing before it is literal
    {"+a", "a", false},
    {"a*+b", "ax+b", true},
    {"a*+b", "axb", false},
    {"a]+b", "a]]]b", true},  // a "]" without "[" is an ordinary element
    {"b+$", "x", true},       // zero or more "b" at the end: any text
    {"^b+$", "abbb", false},  // the first character is examined too
    {"^b+$", "bbb", true},
    {"^*", "x", true},
    {"*$", "x", true},
    {"*", "", true},
    {"^abc", "", false},
    {"[0-9]+", "", false},
    {"", "abc", false},
    {"^", "x", true},
    {"$", "x", true},
    {"^$", "x", true},
};

TEST(MaskTable, MatchesMaskGivesTheDocumentedAnswers) {
    for (const MaskCase& c : kMaskTable)
        EXPECT_EQ(MatchesMask(c.text, c.mask), c.matches)
            << "mask " << c.mask << " text " << c.text;
}

TEST(MaskTable, MaskMatchAnswersOneOrMinusOne) {
    EXPECT_EQ(MaskMatch("*.jpg", "a.jpg"), 1);
    EXPECT_EQ(MaskMatch("*.jpg", "a.gif"), -1);
    EXPECT_EQ(MaskMatch("", "a"), -1);
    EXPECT_EQ(MaskMatch("*", ""), -1);  // only MatchesMask lets "*" accept the empty text
    EXPECT_EQ(MaskMatch("*", "a"), 1);
    EXPECT_EQ(MaskMatch(std::string("a\0b", 3), std::string("xa\0b", 4)), 1);
}

TEST(MaskLists, AnyMaskOfAList) {
    tw::TStringList list;
    list.Add("*.gif");
    list.Add("^http://a.com/");
    EXPECT_TRUE(tw::MatchesAnyMask("x/y.gif", &list));
    EXPECT_TRUE(tw::MatchesAnyMask("http://a.com/z", &list));
    EXPECT_FALSE(tw::MatchesAnyMask("http://b.com/z", &list));
    EXPECT_FALSE(tw::MatchesAnyMask("x/y.gif", static_cast<const tw::TStringList*>(nullptr)));
    tw::TStringList empty;
    EXPECT_FALSE(tw::MatchesAnyMask("x", &empty));

    std::vector<std::string> masks{"*.jpg", "*.png"};
    EXPECT_TRUE(tw::MatchesAnyMask("a.png", masks));
    EXPECT_FALSE(tw::MatchesAnyMask("A.PNG", masks));
}

TEST(MaskLists, LowerFormLowersOnlyTheText) {
    tw::TStringList lower;
    lower.Add("*.jpg");
    EXPECT_TRUE(tw::MatchesAnyMaskLower("A.JPG", &lower));
    tw::TStringList upper;
    upper.Add("*.JPG");
    EXPECT_FALSE(tw::MatchesAnyMaskLower("A.JPG", &upper));
    EXPECT_FALSE(tw::MatchesAnyMaskLower("A.JPG", static_cast<const tw::TStringList*>(nullptr)));
    std::vector<std::string> masks{"^caf\xc9"};  // only ASCII letters are lowered
    EXPECT_TRUE(tw::MatchesAnyMaskLower("CAF\xc9", masks));
}

TEST(MaskLists, MatchingFromManyThreadsConcurrently) {
    tw::TStringList masks;
    for (int i = 0; i < 200; ++i) masks.Add("^http://h" + std::to_string(i) + ".com/[a-z]+/*.htm$");
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                const int h = (i * 7 + t) % 400;
                const bool hit =
                    tw::MatchesAnyMask("http://h" + std::to_string(h) + ".com/abc/x.htm", &masks);
                if (hit != (h < 200)) ++wrong;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

// ---- Differential check against PCRE2 ---------------------------------------------------------

class Pcre {
public:
    explicit Pcre(const std::string& pattern) {
        int err = 0;
        PCRE2_SIZE off = 0;
        code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                              PCRE2_DOTALL | PCRE2_DOLLAR_ENDONLY, &err, &off, nullptr);
        if (code_) data_ = pcre2_match_data_create_from_pattern(code_, nullptr);
    }
    ~Pcre() {
        pcre2_match_data_free(data_);
        pcre2_code_free(code_);
    }
    Pcre(const Pcre&) = delete;
    Pcre& operator=(const Pcre&) = delete;
    bool ok() const { return code_ != nullptr; }
    bool Search(const std::string& text) const {
        return pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                           data_, nullptr) >= 0;
    }

private:
    pcre2_code* code_ = nullptr;
    pcre2_match_data* data_ = nullptr;
};

std::string Quote(char c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\x{%02x}", static_cast<unsigned char>(c));
    return buf;
}

// The expected answer of a mask made of literals, "^", "$" and "*": the mask as a PCRE2 search
// pattern ("^" and "$" at its ends anchor, "*" is ".*", everything else literal), except where
// the mask language differs, as documented:
//  1. an empty text never matches, and neither does an empty mask; but MatchesMask accepts
//     every text, the empty one included, for the mask "*";
//  2. a mask that is nothing but anchors and stars ("^", "$", "^$", "^*$") matches every
//     non-empty text, where "^$" as a pattern would ask for an empty one;
//  3. every star at either end of the mask is a wildcard, doubled or not;
//  4. inside the mask the character right after a star is always literal, so "**" is a
//     wildcard followed by a literal "*";
//  5. "^" anywhere but first and "$" anywhere but last are literal characters.
bool ExpectedSimple(std::string mask, const std::string& text) {
    if (mask == "*") return true;  // 1
    if (text.empty() || mask.empty()) return false;
    bool atStart = false, atEnd = false;
    if (!mask.empty() && mask.front() == '^') {
        atStart = true;
        mask.erase(0, 1);
    }
    if (!mask.empty() && mask.back() == '$') {
        atEnd = true;
        mask.pop_back();
    }
    while (!mask.empty() && mask.front() == '*') {  // 3
        mask.erase(0, 1);
        atStart = false;
    }
    while (!mask.empty() && mask.back() == '*') {
        mask.pop_back();
        atEnd = false;
    }
    if (mask.empty()) return true;  // 2
    std::string pattern = atStart ? "^" : "";
    bool afterStar = false;
    for (char c : mask) {
        if (c == '*' && !afterStar) {
            pattern += ".*";
            afterStar = true;
            continue;
        }
        pattern += Quote(c);  // 4, 5
        afterStar = false;
    }
    if (atEnd) pattern += "$";
    Pcre re(pattern);
    EXPECT_TRUE(re.ok()) << pattern;
    return re.ok() && re.Search(text);
}

std::string RandomText(std::mt19937& rng, std::string_view alphabet, int maxLen) {
    std::uniform_int_distribution<int> len(0, maxLen);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string s;
    for (int n = len(rng); n > 0; --n) s += alphabet[pick(rng)];
    return s;
}

TEST(MaskDifferential, LiteralsAnchorsAndStarsAgreeWithPcre2) {
    std::mt19937 rng(20240305);
    int compared = 0;
    for (int i = 0; i < 60000; ++i) {
        std::string mask = RandomText(rng, "aab^$**", 7);
        std::string text = RandomText(rng, "aabb*^$", 8);
        bool expected = ExpectedSimple(mask, text);
        ASSERT_EQ(MatchesMask(text, mask), expected) << "mask " << mask << " text " << text;
        ++compared;
    }
    EXPECT_EQ(compared, 60000);
}

// Masks built from elements with repeats and classes, as PCRE2 patterns: a class also holds its
// closing "]", and "+" is "*" in the last part of a mask that ends with "$".
TEST(MaskDifferential, RepeatsAndClassesAgreeWithPcre2) {
    struct Elem {
        const char* mask;
        const char* pcre;
    };
    const Elem elems[] = {
        {"a", "a"}, {"b", "b"}, {"[ab]", "[ab\\]]"}, {"[^a]", "[^a\\]]"}, {"[a-b]", "[a-b\\]]"}};
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> coin(0, 1), partCount(1, 3), elemCount(1, 3), pick(0, 4);
    for (int i = 0; i < 20000; ++i) {
        const bool atStart = coin(rng), atEnd = coin(rng);
        const int parts = partCount(rng);
        std::string mask = atStart ? "^" : "", pattern = atStart ? "^" : "";
        for (int p = 0; p < parts; ++p) {
            if (p > 0) {
                mask += "*";
                pattern += ".*";
            }
            const bool endPart = atEnd && p == parts - 1;
            for (int e = elemCount(rng); e > 0; --e) {
                const Elem& el = elems[pick(rng)];
                mask += el.mask;
                pattern += el.pcre;
                if (coin(rng)) {
                    mask += "+";
                    pattern += endPart ? "*" : "+";
                }
            }
        }
        if (atEnd) {
            mask += "$";
            pattern += "$";
        }
        Pcre re(pattern);
        ASSERT_TRUE(re.ok()) << pattern;
        for (int t = 0; t < 8; ++t) {
            std::string text = RandomText(rng, "aab]c", 7);
            const bool expected = !text.empty() && re.Search(text);
            ASSERT_EQ(MatchesMask(text, mask), expected) << "mask " << mask << " text " << text;
        }
    }
}

TEST(MaskLimits, LongMasksAndTextsStayCorrect) {
    // Parts longer than one machine word of states.
    std::string mask(150, 'a');
    mask += "+b";
    std::string text(400, 'a');
    EXPECT_FALSE(MatchesMask(text, mask));
    EXPECT_TRUE(MatchesMask(text + "b", mask));
    EXPECT_FALSE(MatchesMask(std::string(149, 'a') + "b", mask));
    EXPECT_TRUE(MatchesMask("x" + text + "bx", "^x" + mask + "x$"));
    EXPECT_TRUE(MatchesMask(std::string(100000, 'a') + "b", "a*a*a*a*a*a*b$"));
    EXPECT_FALSE(MatchesMask(std::string(100000, 'a'), "a*a*a*a*a*a*b"));
}

// ---- Star masks -------------------------------------------------------------------------------

TEST(StarMask, StartsWith) {
    struct Row {
        const char* text;
        const char* mask;
        bool result;
    } rows[] = {
        {"abc", "ab*", true},     {"ab", "ab*", false},  // every star needs room for one character
        {"ab", "a*b", false},     {"a", "a*", false},   {"aXYb", "a*b", true},
        {"abcXY", "a*b*c", true},  // stars may match nothing when the text is long enough
        {"abc", "a*b*c", false},  {"ABc", "abc", true},  // the text is lowered
        {"abc", "ABC", false},                           // the mask is not
        {"abc", "", false},       {"", "a", false},     {"a*b", "a**", true},
        {"abcd", "abc", true},
    };
    for (const Row& r : rows)
        EXPECT_EQ(tw::StartsWithStarMask(r.text, r.mask), r.result) << r.mask << " / " << r.text;
}

TEST(StarMask, Positions) {
    EXPECT_EQ(tw::PosStarMask("b*d", "aXbcd"), 3);
    EXPECT_EQ(tw::PosStarMask("*x", "ax"), 0);  // a leading star only finds a literal "*"
    EXPECT_EQ(tw::PosStarMask("*x", "a*x"), 2);
    EXPECT_EQ(tw::PosStarMask("x*y", "aaXbbYcc"), 3);
    EXPECT_EQ(tw::PosStarMask("", "abc"), 0);
    EXPECT_EQ(tw::PosStarMask("a", ""), 0);
    EXPECT_EQ(tw::PosStarMaskFrom("\\*x", "a*x", 1), 2);
    EXPECT_EQ(tw::PosStarMaskFrom("\\*x", "a*x", 3), 0);
    EXPECT_EQ(tw::PosStarMaskFrom("b", "abcb", 3), 4);
    EXPECT_EQ(tw::PosStarMaskFrom("b", "abc", 4), 0);  // text shorter than From
    EXPECT_EQ(tw::PosStarMaskFrom("b", "abc", 0), 2);
    EXPECT_EQ(tw::PosStarMaskFrom("", "abc", 1), 0);
    EXPECT_EQ(tw::PosStarMaskFrom("a", "", 1), 0);
    EXPECT_EQ(tw::PosStarMaskFrom("\\*", "a*x", 1), 0);     // nothing after the escaped star
    EXPECT_EQ(tw::PosStarMaskFrom("\\*x", "a\\*x", 1), 2);  // a literal backslash also matches
}

// The star-mask rules written out as recursive steps, for small inputs only.
using twref::LowerAscii;
using twref::StarPos;
using twref::StarStarts;

std::ptrdiff_t RefPosFrom(std::string_view m, std::string_view t, std::ptrdiff_t from) {
    if (t.empty() || m.empty() || static_cast<std::ptrdiff_t>(t.size()) < from) return 0;
    for (std::size_t p = static_cast<std::size_t>(from - 1); p < t.size(); ++p) {
        if (m.size() >= 2 && m[0] == '\\' && m[1] == '*' && t[p] == '*' &&
            StarStarts(t.substr(p + 1), m.substr(2)))
            return static_cast<std::ptrdiff_t>(p + 1);
        if (LowerAscii(t[p]) == m[0] && StarStarts(t.substr(p), m))
            return static_cast<std::ptrdiff_t>(p + 1);
    }
    return 0;
}

TEST(StarMask, AgreesWithTheRecursiveRulesOnGeneratedInputs) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> fromDist(1, 4);
    for (int i = 0; i < 100000; ++i) {
        std::string mask = RandomText(rng, "ab*\\A", 6);
        std::string text = RandomText(rng, "abAB*\\", 9);
        ASSERT_EQ(tw::StartsWithStarMask(text, mask), StarStarts(text, mask))
            << mask << " / " << text;
        ASSERT_EQ(tw::PosStarMask(mask, text), StarPos(mask, text)) << mask << " / " << text;
        const int from = fromDist(rng);
        ASSERT_EQ(tw::PosStarMaskFrom(mask, text, from), RefPosFrom(mask, text, from))
            << mask << " / " << text << " from " << from;
    }
}

TEST(StarMask, ManyStarsOverALongTextFinishQuickly) {
    // The recursive rules try every place for every star; the answer is the same as theirs.
    const std::string text(20000, 'a');
    EXPECT_EQ(tw::PosStarMask("a*a*a*a*a*a*b", text), 0);
    EXPECT_EQ(tw::PosStarMask("a*a*a*a*a*a*b", text + "b"), 1);
    EXPECT_EQ(tw::PosStarMaskFrom("\\*a*a*a*a*b", "x*" + text, 1), 0);
}

}  // namespace
