/*
 * Feeds short literal texts to the link extractors and compares what they report with hand-counted
 * results. Most extractors return offset ranges into the text they were given, so the tests cut
 * those ranges out of the same string with Texts and compare names instead of numbers. The CSS
 * extractor returns bare start offsets, and the title and mirror helpers work on plain strings.
 */
#include "parse/content_extractors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw {
namespace {

// The spans are offsets into the extractor's input, so Low must be that same text. End is
// exclusive. The pieces are copied, so the result does not depend on the view staying alive.
std::vector<std::string> Texts(std::string_view Low, const std::vector<TFoundSpan>& Spans) {
    std::vector<std::string> Out;
    for (const auto& S : Spans) Out.emplace_back(Low.substr(S.Begin, S.End - S.Begin));
    return Out;
}
using V = std::vector<std::string>;

// A start after @import is the offset of the opening quote, as in 8 for the first case, while a
// start after url( is the offset just past the parenthesis, even where a space follows, as in 24.
// For "url(" the start is 4, the length of the text, so a caller must check the bound before
// reading there.
TEST(FindCssUrlStarts, ImportAndUrlForms) {
    struct Case {
        std::string Text;
        std::vector<std::size_t> Starts;
    } Cases[] = {
        {"@import \"a.css\";", {8}},
        {"@import url(a.css);", {12}},  // one link, found through url(
        {"b{background:url('')}", {}},
        {"b{background:url(\"\")}", {}},
        {"b{background:url('+ x +')}", {}},
        {"a{x:url(a.png)} b{y:url( 'b.png' )}", {8, 24}},
        {"@import 'unterminated", {}},
        {"@import", {}},
        {"url(", {4}},
    };
    for (const auto& C : Cases) EXPECT_EQ(FindCssUrlStarts(C.Text), C.Starts) << C.Text;
}

// The last -t has no name before the line end and yields no span, hence two spans from three
// markers.
TEST(FindTocLinks, NamesAfterT) {
    const std::string T = "x -t \"sub.toc\" -t(page.htm);-t\n";
    const auto S = FindTocLinks(T);
    ASSERT_EQ(S.size(), 2u);
    EXPECT_EQ(Texts(T, S), (V{"sub.toc", "page.htm"}));
    EXPECT_EQ(S[0].Row, TExtractRow::Frame);
    EXPECT_EQ(S[1].Row, TExtractRow::Anchor);
}

// A line of one character is no link, but two characters are enough. The carriage return stays
// outside the span, and a text that begins with the package signature bytes yields nothing, not
// even its file.bin line.
TEST(FindPlaylistLinks, CommentsAndShortLinesCopied) {
    struct Case {
        std::string Text;
        V Links;
    } Cases[] = {
        {"#extm3u\n#extinf:10,x\nseg1.ts\r\nx\nhttp://h/a.ts", {"seg1.ts", "http://h/a.ts"}},
        {"#EXT-X-STREAM-INF:BANDWIDTH=1\nlow/index.m3u8\n", {"low/index.m3u8"}},
        {"\xed\xab\xee\xdb rpm package\nfile.bin\n", {}},
        {"", {}},
        {"ab", {"ab"}},
    };
    for (const auto& C : Cases) EXPECT_EQ(Texts(C.Text, FindPlaylistLinks(C.Text)), C.Links) << C.Text;
}

TEST(FindAsxLinks, StreamsReferencesAndMirrors) {
    {
        const std::string T = "[reference]\r\nref1=http://h/a.asf\r\nref2=http://m/a.asf\r\n";
        const auto R = FindAsxLinks(T);
        EXPECT_TRUE(R.ReferenceList);
        EXPECT_TRUE(R.MirrorList);
        EXPECT_EQ(Texts(T, R.Spans), (V{"http://h/a.asf", "http://m/a.asf"}));
    }
    {
        const std::string T = "<asx><entry><ref href=\"mms://h/a\"/><ref href=\"http://h/b\"/></asx>";
        const auto R = FindAsxLinks(T);
        EXPECT_FALSE(R.MirrorList);
        EXPECT_EQ(Texts(T, R.Spans), (V{"mms://h/a", "http://h/b"}));
    }
    {
        const std::string T = "x\nref1=stream.rm\n";
        EXPECT_EQ(Texts(T, FindAsxLinks(T).Spans), (V{"stream.rm"}));
    }
    {
        // The separator line marks the addresses around it as mirrors of one stream, and the last
        // address may end at the end of the text.
        const std::string T = "rtsp://h/a.rm\n--stop--\nrtsp://m/a.rm";
        const auto R = FindAsxLinks(T);
        EXPECT_TRUE(R.MirrorList);
        EXPECT_EQ(Texts(T, R.Spans), (V{"rtsp://h/a.rm", "rtsp://m/a.rm"}));
    }
}

TEST(FindXmlUrlElements, OnlyTypedUrls) {
    const std::string T =
        "<metalink><file name=\"a\"><resources><url type=\"http\">http://a/f</url>"
        "<url>http://b/f</url><url type=\"ftp\" location=\"de\">ftp://c/f</url><url type=\"x\">";
    EXPECT_EQ(Texts(T, FindXmlUrlElements(T)), (V{"http://a/f", "ftp://c/f"}));
}

// A line counts when it starts with seg or bin and has a third field. Runs of blanks and tabs
// separate fields, and quotes are left out of the span.
TEST(FindAuthorwareMapLinks, ThirdField) {
    const std::string T = "seg 1 \"part1.aas\" x\r\nbin  2\tlib.a32\nseg only\nfoo 1 no.aas\n";
    const auto S = FindAuthorwareMapLinks(T);
    EXPECT_EQ(Texts(T, S), (V{"part1.aas", "lib.a32"}));
}

TEST(FindDmbProjectLinks, NamesBeforeMarkers) {
    const std::string T = std::string("x/dir/pic.gif::y\\page.htm\xff\xff z.htm::");
    const auto S = FindDmbProjectLinks(T);
    EXPECT_EQ(Texts(T, S), (V{"pic.gif", "page.htm"}));
    ASSERT_EQ(S.size(), 2u);
    EXPECT_EQ(S[0].Row, TExtractRow::Image);
    EXPECT_EQ(S[1].Row, TExtractRow::Anchor);
}

TEST(FindUrlLines, RestOfLine) {
    const std::string T = "[internetshortcut]\r\nurl=http://h/p?a=b\r\nurl=\n";
    EXPECT_EQ(Texts(T, FindUrlLines(T)), (V{"http://h/p?a=b"}));
}

// The last argument is an exclusive end: 22 is the offset of the closing tag, while 15 is where
// the title text begins and so leaves nothing.
TEST(PageTitleText, AfterStartTag) {
    const std::string T = "<title lang=en>My Page</title>";
    EXPECT_EQ(PageTitleText(T, 0, 22), "My Page");
    EXPECT_EQ(PageTitleText(T, 0, 15), "");
    EXPECT_EQ(PageTitleText("<title", 0, 6), "");
}

TEST(AddMirrorAddress, SortedNoDuplicatesNotOwn) {
    std::vector<std::string> A;
    AddMirrorAddress(A, "mms://a", "mms://c");
    AddMirrorAddress(A, "mms://a", "mms://b");
    AddMirrorAddress(A, "mms://a", "mms://c");
    AddMirrorAddress(A, "mms://a", "mms://a");
    EXPECT_EQ(A, (V{"mms://b", "mms://c"}));
}

}  // namespace
}  // namespace tw
