// Search-word highlighting: words only in the page's text, one colour per word, in any ASCII
// letter case.
#include <gtest/gtest.h>

#include "server/web_highlight.h"

namespace tw::web {
namespace {

// The markup expected around a word: the opening tag of colour N, the word as the page spells it,
// and the closing tag.
std::string Tag(int N, std::string_view Word) { return std::string(kHighlightTags[N]) + std::string(Word) + "</B>"; }

// The word list arrives escaped, with %20 between words. Empty words take no colour, so in
// "a%20%20b" the b still gets colour 1. Where two words match at the same place, the earlier one
// in the list wins: "ab" before "abc" leaves the c unmarked. The tenth word, index 9, is back at
// colour 0, so there are nine colours.
TEST(WebHighlight, Cases) {
    struct Case {
        const char* Name;
        std::string Page, Words, Want;
    };
    const Case Cases[] = {
        {"two words, two colours", "<html>alpha beta</html>", "alpha%20beta",
         "<html>" + Tag(0, "alpha") + " " + Tag(1, "beta") + "</html>"},
        {"any ASCII case", "<body>OffLine</body>", "OFFLINE", "<body>" + Tag(0, "OffLine") + "</body>"},
        {"not in attributes", "<html><a title=\"word\">x</a></html>", "word", "<html><a title=\"word\">x</a></html>"},
        {"not in comments, after them yes", "<html><!-- word -->word</html>", "word",
         "<html><!-- word -->" + Tag(0, "word") + "</html>"},
        {"no page markers: unchanged", "plain word text", "word", "plain word text"},
        {"empty words between separators", "<html>a b</html>", "a%20%20b",
         "<html>" + Tag(0, "a") + " " + Tag(1, "b") + "</html>"},
        {"first word of the list wins", "<html>abc</html>", "ab%20abc", "<html>" + Tag(0, "ab") + "c</html>"},
        {"non-ASCII only in the same case", "<html>\xC3\x84rger \xC3\xA4rger</html>", "\xC3\xA4rger",
         "<html>\xC3\x84rger " + Tag(0, "\xC3\xA4rger") + "</html>"},
        {"tag without end stops the walk", "<html>word <b word", "word", "<html>" + Tag(0, "word") + " <b word"},
        {"a word never crosses into a tag", "<html>ab<i>c</i></html>", "ab<i", "<html>ab<i>c</i></html>"},
        {"tenth word takes the first colour again", "<html>j</html>", "a%20b%20c%20d%20e%20f%20g%20h%20i%20j",
         "<html>" + Tag(0, "j") + "</html>"},
    };
    for (const Case& C : Cases) {
        // HighlightWords changes the page in place, so it works on a copy.
        std::string Page = C.Page;
        HighlightWords(Page, C.Words);
        EXPECT_EQ(Page, C.Want) << C.Name;
    }
}

// The two numbers bound where a word may begin, the end included, not where it may stop. "abc"
// begins at 2 and runs on to index 4, while "bcd" would begin at 3 and is not considered. N is the
// index of the word in the list, here 1.
TEST(WebHighlight, FindFirstWordMayRunPastTheEnd) {
    std::size_t At = 0, N = 0;
    ASSERT_TRUE(FindFirstWord("xxabcd", 0, 2, {"bcd", "abc"}, At, N));
    EXPECT_EQ(At, 2u);
    EXPECT_EQ(N, 1u);
    // Between 4 and 5 no "abc" begins, so the answer is false.
    EXPECT_FALSE(FindFirstWord("xxabcd", 4, 5, {"abc"}, At, N));
}

}  // namespace
}  // namespace tw::web
