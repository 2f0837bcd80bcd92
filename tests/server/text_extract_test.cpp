// Text extraction and the word search: tables of inputs and the text or result they give.
#include "server/text_extract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "server/text_charset.h"
#include "support/test_support.h"

namespace tw {
namespace {

// The conversion of In (with a zero byte after it) by the given walk.
enum class Walk { Text, TextKeepBreaks, Utf8Text, Index, Breaks, Strip, StripThenIndex, SelectSkipped };

// The walks rewrite the buffer in place and return the new length, so In is copied first, and the
// bytes behind N are leftovers that the caller must not see.
std::string Convert(const std::string& In, Walk How) {
    std::string B = In;
    B.push_back('\0');
    std::size_t N = 0;
    // The walks given kToZero end at the appended zero byte. Index and the indexing pass of
    // StripThenIndex get a real length and true instead, which makes them step over zero bytes
    // inside the text.
    switch (How) {
        case Walk::Text: N = HtmlToText(B.data(), kToZero, false, true); break;
        case Walk::TextKeepBreaks: N = HtmlToText(B.data(), kToZero, false, false); break;
        case Walk::Utf8Text: N = IndexHtmlToText(B.data(), kToZero, false, true); break;
        case Walk::Index: N = IndexHtmlToText(B.data(), In.size(), true); break;
        case Walk::Breaks: N = HtmlToTextWithBreaks(B.data(), kToZero, false); break;
        case Walk::Strip: N = StripCommentsAndScripts(B.data(), kToZero, false); break;
        case Walk::StripThenIndex:
            // The second walk must run on the N returned by the first, not on In.size(): stripping
            // shortens the text in the buffer, and the bytes after the new end still hold old page
            // text.
            N = StripCommentsAndScripts(B.data(), In.size(), true);
            N = IndexHtmlToText(B.data(), N, true);
            break;
        // The same walk as Breaks. The fourth argument, true, makes it drop the content of select
        // elements, which is otherwise kept.
        case Walk::SelectSkipped: N = HtmlToTextWithBreaks(B.data(), kToZero, false, true); break;
    }
    return B.substr(0, N);
}

// In and Out are std::string rather than const char*, so that a row can hold a zero byte, as "zero
// bytes stepped over" does with an explicit length of 5.
struct ConvertCase {
    const char* Name;
    Walk How;
    std::string In;
    std::string Out;
};

// Rows that are easy to misread: in "&#x41/hc" followed by two-byte characters, the eight ASCII
// bytes become one space and the walk goes on at the first byte of a character, so no half
// character is written. A stray "</script>" becomes nine spaces, one for each of its characters,
// while a whole script element vanishes without leaving a space. In "a<style>p{x:y}</style>b" the
// words stay apart, since style is not an inline tag.
TEST(TextExtract, ConversionTable) {
    const std::vector<ConvertCase> Cases = {
        // Entities: named ones only separate words; numeric ones give their byte.
        {"named entity", Walk::Text, "a&amp;b", "a b"},
        {"decimal entity", Walk::Text, "x&#65;y", "xAy"},
        {"hex entity, capital X", Walk::Text, "x&#X41;y", "xAy"},
        {"hex entity, small x reads as a failed number", Walk::Text, "x&#x41;y", "x y"},
        {"one-digit number vanishes", Walk::Text, "a&#9;b", "ab"},
        {"number above 255 is a break", Walk::Text, "a&#8217;b", "a b"},
        {"unknown name copied", Walk::Text, "a&foo;b", "a&foo;b"},
        {"lone ampersand", Walk::Text, "fish & chips", "fish & chips"},
        {"space after decoded byte kept", Walk::Text, "&#65; b", "A b"},
        {"hex entity of three digits writes nothing", Walk::Text, "a&#X414;b", "ab"},
        {"UTF-8 character never split by an entity", Walk::Utf8Text,
         "&#x41/hc\xC3\xBF\xC3\xBF;", " \xC3\xBF\xC3\xBF;"},
        {"UTF-8 right after an ampersand", Walk::Utf8Text, "&\xC3\xA9t\xC3\xA9", "&\xC3\xA9t\xC3\xA9"},
        {"numeric entity written as UTF-8", Walk::Utf8Text, "caf&#233;", "caf\xC3\xA9"},
        // Tags: inline ones join, others break; a leading block tag gives a leading space.
        {"inline tags join", Walk::Text, "a<b>bold</b>text", "aboldtext"},
        {"block tags break", Walk::Text, "x<p>one</p>two", "x one two"},
        {"leading block tag", Walk::Text, "<p>x", " x"},
        {"strong is inline", Walk::Text, "in<strong>line</strong>d", "inlined"},
        {"img is inline", Walk::Text, "a<img src=x.png>b", "ab"},
        {"br breaks", Walk::Text, "one<br>two", "one two"},
        {"style content dropped", Walk::Text, "a<style>p{x:y}</style>b", "a b"},
        {"script left over is skipped", Walk::Text, "a<script>x()</script>b", "a b"},
        {"select kept by default", Walk::Text, "a<select><option>o</option></select>b",
         "a o b"},
        {"select skipped on request", Walk::SelectSkipped,
         "a<select><option>o</option></select>b", "a b"},
        {"attribute text is no text", Walk::Text, "<a title=\"secret\" href=x>link</a>",
         " link "},
        {"less-than that opens no tag is dropped", Walk::Text, "5 <3 x", "5 3 x"},
        {"spaces before the tag name", Walk::Text, "a<  div class=x>b", "a b"},
        {"a tag left open drops its text", Walk::Text, "text <div class=\"secret", "text "},
        {"spaces fold", Walk::Text, "a    b", "a b"},
        // Breaks: collapsed to one space; after "-" the parts join.
        {"co-op joined", Walk::Text, "co-\nop", "co-op"},
        {"breaks collapse", Walk::Text, "a\r\n\tb", "a b"},
        {"breaks kept", Walk::TextKeepBreaks, "a\r\nb", "a\r\nb"},
        {"br gives CR LF", Walk::Breaks, "one<br>two", "one\r\n two"},
        {"p gives CR LF", Walk::Breaks, "a<p>b", "a\r\n b"},
        {"div gives CR LF", Walk::Breaks, "a<DIV>b", "a\r\n b"},
        {"span gives no CR LF", Walk::Breaks, "a<span>b", "a b"},
        // Comments and scripts.
        {"comment removed", Walk::Strip, "a<!-- c -->b", "ab"},
        {"script removed", Walk::Strip, "a<script>x()</script>b", "ab"},
        {"script with attributes removed", Walk::Strip, "a<SCRIPT type=x>y</Script>b", "ab"},
        {"script without end drops the rest", Walk::Strip, "a<script>x() more", "a"},
        {"comment without end drops the rest", Walk::Strip, "a<!-- never closed", "a"},
        {"closing tag written by the script", Walk::Strip,
         "a<script>document.write('</script>');</script>b", "ab"},
        {"escaped closing tag", Walk::Strip, "a<script>s='<\\/script>';</script>b", "ab"},
        {"stray closing tag blanked", Walk::Strip, "a</script>b", "a         b"},
        {"scripts element name not a script", Walk::Strip, "<scripts>x</scripts>",
         "<scripts>x</scripts>"},
        {"blocks one after another", Walk::Strip, "1<!--a-->2<script>b</script>3<!--c-->4",
         "1234"},
        {"strip then text", Walk::StripThenIndex,
         "<html><head><title>T</title><script>var secret=1;</script></head>"
         "<body><!-- hidden -->Hello <i>wor</i>ld</body></html>",
         " T Hello world "},
        {"zero bytes stepped over", Walk::Index, std::string("a\0b c", 5), "ab c"},
    };
    // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it; the name tells
    // which one failed.
    for (const ConvertCase& C : Cases) EXPECT_EQ(Convert(C.In, C.How), C.Out) << C.Name;
}

// Runs of plain text are copied many bytes at a time: every byte that needs a rule of its
// own (a second space, a break, an entity, a zero byte) keeps its rule wherever it stands.
TEST(TextExtract, RunRulesHoldAtEveryOffsetOfALongText) {
    // In stands between letters, and Out is what that piece alone must become there. The letters
    // on both sides must come through unchanged.
    struct Case {
        const char* Name;
        std::string In, Out;
    };
    // The zero byte rows need the explicit lengths, since a string made from a plain literal would
    // end at the zero byte. " \0 " gives one space: the zero byte is dropped and the two spaces
    // still count as neighbours.
    const std::vector<Case> Cases = {
        {"single space", " ", " "},
        {"two spaces", "  ", " "},
        {"spaces and breaks", "   \t \n", " "},
        {"words between double spaces", "  x  y  ", " x y "},
        {"tab", "\t", " "},
        {"CR LF", "\r\n", " "},
        {"break after a hyphen joins", "-\n", "-"},
        {"named entity", "&amp;", " "},
        {"space then entity", " &amp; ", " "},
        {"zero byte", std::string("\0", 1), ""},
        {"space, zero byte, space", std::string(" \0 ", 3), " "},
    };
    // Two alphabets, 52 letters, so that there is enough for the longest head (40 letters) and for
    // the tail that starts furthest in (6 + 30 = 36 letters).
    const std::string Letters = "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz";
    for (const Case& C : Cases)
        for (std::size_t K = 0; K <= 40; ++K) {
            // K moves the special bytes through 41 positions, and K % 7 also changes where the
            // tail starts. For K = 10 the head is "abcdefghij" and the tail starts at "d".
            const std::string Head = Letters.substr(0, K), Tail = Letters.substr(K % 7, 30);
            // The Index walk gets the real length, so the rows with zero bytes are read to their
            // end instead of stopping there.
            EXPECT_EQ(Convert(Head + C.In + Tail, Walk::Index), Head + C.Out + Tail)
                << C.Name << " at " << K;
            // The same after a space that ends the text before it.
            if (K > 0)
                EXPECT_EQ(Convert(Head + " " + C.In + Tail, Walk::Index),
                          Head + " " + (C.Out.starts_with(' ') ? C.Out.substr(1) : C.Out) + Tail)
                    << C.Name << " after a space at " << K;
        }
}

// The length passed is 10, yet the walk ends at the zero byte at index 5, because the third
// argument is false. The b tag is inline and leaves no space, so "a<b>c" becomes the two bytes
// "ac" and the d is never reached.
TEST(TextExtract, ZeroByteEndsTheWalkUnlessSteppedOver) {
    std::string B("a<b>c\0<p>d", 10);
    B.push_back('\0');
    EXPECT_EQ(HtmlToText(B.data(), 10, false, true), 2u);
    EXPECT_EQ(B.substr(0, 2), "ac");
}

// Flattens the word list into strings, with "u8:" before the words marked as a UTF-8 form, so that
// one comparison checks texts, order and marks together.
std::vector<std::string> Split(const std::string& Query, bool Utf8Forms = false) {
    TQueryWords L;
    SplitSearchQuery(Query, L, Utf8Forms);
    std::vector<std::string> Out;
    for (const TQueryWord& W : L) Out.push_back((W.Utf8Form ? "u8:" : "") + W.Text);
    return Out;
}

// A phrase in quotes is one word and loses its outer spaces. A quote that is not closed drops what
// follows it: abc "def gives abc alone. Empty phrases give no word, but in a ""b c one quote stays
// in front of the b.
TEST(TextExtract, QuerySplitTable) {
    struct Case {
        const char* Query;
        std::vector<std::string> Words;
    };
    const std::vector<Case> Cases = {
        {"alpha \"beta gamma\" delta", {"alpha", "beta gamma", "delta"}},
        {"a \"\"b c", {"a", "\"b", "c"}},
        {"abc \"def", {"abc"}},
        {"  spaced   out  ", {"spaced", "out"}},
        {"\"  trimmed phrase  \"", {"trimmed phrase"}},
        {"word\"\"", {"word"}},
        {"\"\"", {}},
        {"", {}},
        {"one", {"one"}},
    };
    for (const Case& C : Cases) EXPECT_EQ(Split(C.Query), C.Words) << C.Query;
    // With UTF-8 forms asked for, the word with the byte E9 gives two entries, first its UTF-8
    // form and then the bytes as typed. The pure ASCII word is the same in both forms and is
    // listed once.
    EXPECT_EQ(Split("caf\xE9 plain", true),
              (std::vector<std::string>{"u8:caf\xC3\xA9", "caf\xE9", "plain"}));
}

// Result is 1 when the search succeeds, 0 when MatchAll is set and just some of the words were
// found, and -1 when none was. Before, Match and After are the text expected around the match.
struct SearchCase {
    const char* Name;
    std::string Text;
    std::string Query;
    bool MatchAll;
    int Result;
    std::string Before, Match, After;
};

// Which match gives the context depends on the mode. With any word, the earliest place in the text
// counts: "seven three" shows "three". With all words, the first word of the query counts: "gamma
// alpha" shows "gamma" although alpha stands earlier. If that first word is missing, as in "zeta
// beta", the result is 0 and the context stays empty although beta was found.
TEST(TextExtract, WordSearchTable) {
    const std::vector<SearchCase> Cases = {
        {"any word, earliest wins", "<p>one two three four five six seven eight nine</p>",
         "seven three", false, 1, " one two ", "three", " four five six"},
        {"all words found", "alpha beta gamma", "gamma alpha", true, 1, "alpha beta ", "gamma",
         ""},
        {"some words found", "alpha beta", "alpha zeta", true, 0, "", "alpha", " beta"},
        {"no word found", "alpha beta", "zeta omega", true, -1, "", "", ""},
        {"a word inside a longer one is found", "alphabet", "bet", false, 1, "alpha", "bet", ""},
        {"first word missing keeps no context", "alpha beta", "zeta beta", true, 0, "", "", ""},
        {"phrase", "<b>to</b> be or not to be", "\"or not\"", false, 1, "to be ", "or not",
         " to be"},
        {"letters folded", "Hello WORLD", "world", false, 1, "Hello ", "WORLD", ""},
        {"words in tags are not text", "<a title=secret>x</a>", "secret", false, -1, "", "", ""},
        {"words in comments are not text", "<!-- secret -->x", "secret", false, -1, "", "", ""},
        {"words in scripts are not text", "<script>secret()</script>x", "secret", false, -1,
         "", "", ""},
        {"accented capitals fold", "CAF\xC3\x89 au lait", "caf\xC3\xA9", false, 1, "",
         "CAF\xC3\x89", " au lait"},
    };
    for (const SearchCase& C : Cases) {
        // A new result object for each row, so that the rows expecting an empty context cannot see
        // what an earlier search left.
        TFileSearch S;
        // The path is empty and the page is handed over in memory. Match must keep the letters of
        // the page, not those of the query: "world" finds and returns "WORLD".
        const int R = FindWordsInFile("", C.Text.data(), C.Text.size(), false, S, C.MatchAll,
                                      C.Query);
        EXPECT_EQ(R, C.Result) << C.Name;
        EXPECT_EQ(S.Context.Before, C.Before) << C.Name;
        EXPECT_EQ(S.Context.Match, C.Match) << C.Name;
        EXPECT_EQ(S.Context.After, C.After) << C.Name;
    }
}

// The fourth argument, true, declares the data to be plain text already, so no tags are taken out
// and the attribute value is found. With false, the same page gives -1 in the table above.
TEST(TextExtract, SearchInsideTagsWhenAlreadyPlain) {
    const std::string Page = "<a title=secret>x</a>";
    TFileSearch S;
    EXPECT_EQ(FindWordsInFile("", Page.data(), Page.size(), true, S, false, "secret"), 1);
}

// One UTF-8 query is put to the same two words stored in different encodings. The pages differ in
// how the encoding can be known: by declaration, by byte-order mark, or just from the bytes.
TEST(TextExtract, PagesOfEveryEncodingAreSearchedInUtf8) {
    struct Case {
        const char* Name;
        std::string Page;
    };
    // The UTF-16 page needs its length spelled out because half of its text bytes are zero: 2
    // bytes of mark and 10 characters of 2 bytes make 22.
    const std::vector<Case> Cases = {
        {"UTF-8 without declaration", "<p>na\xC3\xAFve caf\xC3\xA9</p>"},
        {"Windows-1252 without declaration", "<p>na\xEFve caf\xE9</p>"},
        {"declared ISO-8859-1",
         "<meta charset=\"iso-8859-1\"><p>na\xEFve caf\xE9</p>"},
        {"declared ISO-8859-15",
         "<meta http-equiv=Content-Type content=\"text/html; charset=iso-8859-15\">"
         "<p>na\xEFve caf\xE9</p>"},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF<p>na\xC3\xAFve caf\xC3\xA9</p>"},
        {"UTF-16 byte-order mark",
         std::string("\xFF\xFEn\0a\0\xEF\0v\0e\0 \0c\0a\0f\0\xE9\0", 22)},
        {"numeric entity", "na&#239;ve caf&#233;"},
    };
    for (const Case& C : Cases) {
        TFileSearch S;
        // MatchAll is true, so a result of 1 needs both words. If a page were decoded wrongly for
        // one of them, the result would drop to 0.
        EXPECT_EQ(FindWordsInFile("", C.Page.data(), C.Page.size(), false, S, true,
                                  "caf\xC3\xA9 na\xC3\xAFve"),
                  1)
            << C.Name;
    }
    // A query in single-byte text finds the same words.
    const std::string Page = "<p>caf\xC3\xA9</p>";
    TFileSearch S;
    EXPECT_EQ(FindWordsInFile("", Page.data(), Page.size(), false, S, false, "caf\xE9"), 1);
}

// Zero is kept out of the results: the empty text and a single zero byte both leave the running
// value at 0, which is reported as 1. Those two texts therefore share a checksum.
TEST(TextExtract, ChecksumIsNeverZero) {
    EXPECT_EQ(ContentChecksum(""), 1u);
    EXPECT_EQ(ContentChecksum(std::string(1, '\0')), 1u);
    // (0 + 1) rotated is 2; (2 + 2) rotated is 8.
    EXPECT_EQ(ContentChecksum("\x01\x02"), 8u);
    // The top bit comes round to the bottom.
    EXPECT_EQ(ContentChecksum("\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80"
                              "\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80"),
              ContentChecksum(std::string(25, '\x80')));
    // The search also fills S.Checksum, here with the checksum of the two bytes it was given, so a
    // caller need not compute it again.
    TFileSearch S;
    EXPECT_EQ(FindWordsInFile("", "ab", 2, false, S, false, "a"), 1);
    EXPECT_EQ(S.Checksum, ContentChecksum("ab"));
}

// The checksum is taken eight bytes at a time where no sum can carry; it must equal the
// byte-by-byte rule for any text, also where the running value is near 2^32.
TEST(TextExtract, ChecksumOfLongTextsFollowsTheByteRule) {
    // The rule in its plain form, as the yardstick for the fast version: add the byte, then rotate
    // the 32-bit value left by one. Sums wrap at 2^32, which unsigned arithmetic guarantees.
    const auto ByteRule = [](const std::string& S) {
        std::uint32_t V = 0;
        for (const char C : S) {
            // Without the cast, a byte above 7F would be negative where char is signed, and would
            // subtract from the value instead of adding to it.
            V += static_cast<unsigned char>(C);
            // The shift right by 31 brings the top bit back in at the bottom, so no bit is lost:
            // 0x80000000 becomes 1.
            V = (V << 1) | (V >> 31);
        }
        return V == 0 ? 1u : V;
    };
    // A fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 Random(7);
    // Arbitrary bytes, FF alone, bytes from F0 to FF, and a mix in which about two of three draws
    // give FF. The high bytes make large sums, which is where adding several bytes at once could
    // carry.
    const std::vector<std::function<char()>> Kinds = {
        [&] { return static_cast<char>(Random()); },
        [] { return '\xFF'; },
        [&] { return static_cast<char>(0xF0 | (Random() & 15)); },
        [&] { return Random() % 3 ? '\xFF' : static_cast<char>(Random()); },
    };
    // 400 texts of 0 to 4999 bytes. The four kinds take turns, so each is used for 100 texts.
    for (std::size_t I = 0; I < 400; ++I) {
        std::string S(Random() % 5000, '\0');
        for (char& C : S) C = Kinds[I % Kinds.size()]();
        // Three lengths of the same text, so that the bytes left over after blocks of eight vary.
        // The last can exceed the text: for an empty S it is 1, which is why std::min is applied
        // below.
        for (const std::size_t N : {S.size(), S.size() / 2, S.size() / 3 + 1})
            ASSERT_EQ(ContentChecksum(S.substr(0, std::min(N, S.size()))),
                      ByteRule(S.substr(0, std::min(N, S.size()))))
                << "kind " << I % Kinds.size() << ", " << N << " bytes";
    }
}

// A null pointer with size 0 makes the search read the file named by the path.
TEST(TextExtract, UnreadableFileGivesMinusOne) {
    TFileSearch S;
    EXPECT_EQ(FindWordsInFile("\\no\\such\\file.htm", nullptr, 0, false, S, false, "x"), -1);
    twtest::TempDir D;
    // A file that exists but is empty gives the same -1 as one that cannot be opened, so callers
    // cannot tell the two apart by the result.
    twtest::WriteFileBytes(D.path() / "empty.htm", "");
    EXPECT_EQ(FindWordsInFile((D.path() / "empty.htm").string(), nullptr, 0, false, S, false,
                              "x"),
              -1);
    twtest::WriteFileBytes(D.path() / "page.htm", "<p>Found here</p>");
    EXPECT_EQ(FindWordsInFile((D.path() / "page.htm").string(), nullptr, 0, false, S, false,
                              "here"),
              1);
    // The object was used by the two failed searches before, and the successful one still fills in
    // its own match.
    EXPECT_EQ(S.Context.Match, "here");
}

// The bytes can overrule the declaration. A page that declares UTF-8 but holds a lone E9 is read
// as Windows-1252, and one that declares UTF-16 but holds valid UTF-8 is read as UTF-8. Pure ASCII
// counts as UTF-8.
TEST(TextExtract, CharsetDetection) {
    struct Case {
        std::string Page;
        TPageCharset Want;
        std::string Name;
    };
    const std::vector<Case> Cases = {
        {"plain ascii", TPageCharset::Utf8, ""},
        {"caf\xC3\xA9", TPageCharset::Utf8, ""},
        {"caf\xE9", TPageCharset::Windows1252, ""},
        // Declared UTF-8 with bytes that are not UTF-8 is read as Windows-1252.
        {"<meta charset=utf-8>caf\xE9", TPageCharset::Windows1252, ""},
        {"<meta charset='KOI8-R'>", TPageCharset::Declared, "koi8-r"},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>", TPageCharset::Declared,
         "iso-8859-2"},
        {"<meta charset=utf-16>caf\xC3\xA9", TPageCharset::Utf8, ""},
        {"\xFE\xFF\0a", TPageCharset::Utf16BE, ""},
    };
    for (const Case& C : Cases) {
        // The name is filled for Declared results, in small letters ("KOI8-R" gives "koi8-r"), and
        // must stay empty for the others. A fresh string per row makes that visible.
        std::string Name;
        EXPECT_EQ(DetectPageCharset(C.Page, Name), C.Want) << C.Page;
        EXPECT_EQ(Name, C.Name) << C.Page;
    }
    // A declared charset iconv does not know falls back to the byte test.
    EXPECT_EQ(PageToUtf8("<meta charset=no-such-set>caf\xE9"),
              "<meta charset=no-such-set>caf\xC3\xA9");
    // 80 is the euro sign, U+20AC, and 92 is the right single quote, U+2019. 81 has no character
    // in Windows-1252 and becomes the replacement character U+FFFD, so no byte is silently lost.
    EXPECT_EQ(Windows1252ToUtf8("\x80\x81\x92"), "\xE2\x82\xAC\xEF\xBF\xBD\xE2\x80\x99");
}

}  // namespace
}  // namespace tw
