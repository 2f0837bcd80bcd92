#include "parse/tag_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parse_text.h"
#include "tag_scan_reference.h"
#include "store/project.h"

namespace tw {
namespace {

using twtest::PageText;

TEST(TagTable, RowsAndGrouping) {
    const TTagTable& T = TemplateTagTable();
    for (int I = 0; I < kTagCount; ++I) {
        const std::string_view Tag = T[static_cast<std::size_t>(I)].TagText();
        ASSERT_FALSE(Tag.empty()) << I;
        if (I < kFirstEventRow)
            EXPECT_EQ(Tag[0], '<') << I;
        else
            EXPECT_EQ(Tag.substr(0, 2), "on") << I;
    }
    EXPECT_EQ(T[0].TagText(), "<im");
    EXPECT_EQ(T[3].Attr1.Name(), "->");
    EXPECT_TRUE(T[3].Attr1.IsEndMarker());
    EXPECT_EQ(T[3].Attr2.Name(), "-!>");
    EXPECT_FALSE(T[23].Attr1.IsEndMarker());
    EXPECT_EQ(T[26].Attr3Name(), "data-content");
    EXPECT_EQ(T[26].Kind3, TLinkKind::lkPage);
    EXPECT_EQ(T[42].Kind, TLinkKind::lkMedia);
    EXPECT_EQ(T[42].Kind3, TLinkKind::lkEmbedded);
    EXPECT_EQ(T[47].TagText(), "<!--doctype ");
    EXPECT_EQ(T[58].TagText(), "onchange");
    EXPECT_EQ(T[4].LevelStep, 0);
    EXPECT_EQ(T[2].LevelStep, 1);
}

TEST(NextTag, FindsTheFirstRowAtEachPlace) {
    struct Case {
        const char* Text;
        int Row;
        int Offset;
    };
    const Case Cases[] = {
        {"<abbr>x</abbr>", -1, -1},
        {"<a>", 2, 0},
        {"<a href=x>", 2, 0},
        {"xx<A\nHREF=x>", 2, 2},
        {"<a", 2, 0},
        {"<applet code=x>", 1, 0},
        {"<table>", 14, 0},
        {"<td>", 15, 0},
        {"<th>", 16, 0},
        {"<track src=x>", 43, 0},
        {"<tr>", 44, 0},
        {"<input type=image>", 12, 0},
        {"<xml src=a>", 34, 0},
        {"<!--doctype html>", 3, 0},
        {"<!-- c -->", 3, 0},
        {"</form>", 23, 0},
        {"<?import x>", 48, 0},
        {"<amp-img src=a>", 46, 0},
        {"<amp-video src=a>", 45, 0},
        {"<li>", -1, -1},
        {"<li class=x>", 41, 0},
        {"<img src=a>", 0, 0},
        {"<image>", 0, 0},
        {"<v:shape>", 31, 0},
        {"some text onclick=x", 51, 10},
        {"<b onMouseOver=x>", 52, 3},
        {"onmouseout", 53, 0},
        {"onload", 57, 0},
        {"one two on", -1, -1},
        {"abc<", -1, -1},
        {"abc<i", -1, -1},
        {"xo", -1, -1},
        {"", -1, -1},
    };
    for (const Case& C : Cases) {
        PageText T(C.Text);
        const int Row = NextTag(T.State, T.At(0));
        EXPECT_EQ(Row, C.Row) << C.Text;
        if (Row >= 0) EXPECT_EQ(T.Offset(T.State.TagTable[static_cast<std::size_t>(Row)].Found), C.Offset) << C.Text;
    }
}

TEST(NextTag, NulBytesInsideTheTextArePassedOver) {
    PageText T(std::string("a\0b<img src=x>", 14));
    EXPECT_EQ(NextTag(T.State, T.At(0)), 0);
    EXPECT_EQ(T.Offset(T.State.TagTable[0].Found), 3);
}

TEST(NextTag, EveryPlaceAroundTheBlockWidth) {
    // The wide scan looks at 16 bytes at a time: a tag at every offset, "on" split over a
    // block border, and text ending right after a candidate.
    for (std::size_t Pad = 0; Pad < 40; ++Pad) {
        const std::string Text = std::string(Pad, 'x') + "<iframe src=a>";
        PageText T(Text);
        ASSERT_EQ(NextTag(T.State, T.At(0)), 10) << Pad;
        EXPECT_EQ(T.Offset(T.State.TagTable[10].Found), static_cast<std::ptrdiff_t>(Pad));
        const std::string Ev = std::string(Pad, 'x') + "onsubmit";
        PageText E(Ev);
        EXPECT_EQ(NextTag(E.State, E.At(0)), 56) << Pad;
        const std::string Tail = std::string(Pad, 'x') + "o";
        PageText N(Tail);
        EXPECT_EQ(NextTag(N.State, N.At(0)), -1) << Pad;
    }
}

TEST(NextTag, EveryRowAtEveryPlaceAmongNearMisses) {
    // Each row's text after near misses ("on" in words, tags of no row) at every offset of
    // the 16-byte steps, with and without text after it: the first row in table order whose
    // text stands there is found, at its place.
    const TTagTable& Table = TemplateTagTable();
    const std::string Noise = "on one bon <b </i upon <br> ";
    for (int I = 0; I < kTagCount; ++I) {
        const std::string_view Tag = Table[static_cast<std::size_t>(I)].TagText();
        for (const std::string Tail : {std::string(" x>"), std::string()}) {
            const std::string At = std::string(Tag) + Tail;
            int Want = I;
            for (int J = 0; J < kFirstEventRow && I < kFirstEventRow; ++J) {
                const std::string_view Other = Table[static_cast<std::size_t>(J)].TagText();
                if (At.compare(0, Other.size(), Other) != 0) continue;
                if (Other.size() == 2 && At.size() > 2 && At[2] >= 'a' && At[2] <= 'z') continue;
                Want = J;
                break;
            }
            for (std::size_t Pad = 0; Pad < 40; ++Pad) {
                std::string Text;
                while (Text.size() < Pad) Text += Noise;
                Text.resize(Pad);
                PageText T(Text + At);
                ASSERT_EQ(NextTag(T.State, T.At(0)), Want) << Text + At;
                EXPECT_EQ(T.Offset(T.State.TagTable[static_cast<std::size_t>(Want)].Found),
                          static_cast<std::ptrdiff_t>(Pad))
                    << Text + At;
            }
        }
    }
}

TEST(NextTag, WalksThroughAPage) {
    PageText T("<html><body background=b.gif><a href=x>Go</a><img src=i.gif onload=f()></body>");
    std::vector<int> Rows;
    const char* P = T.At(0);
    for (int Row = NextTag(T.State, P); Row >= 0; Row = NextTag(T.State, P)) {
        Rows.push_back(Row);
        P = T.State.TagTable[static_cast<std::size_t>(Row)].Found + 1;
    }
    EXPECT_EQ(Rows, (std::vector<int>{6, 2, 0, 57}));
}

TEST(NextTag, PendingTagIsReportedWhenTheScanReachesIt) {
    PageText T("<a onclick=\"go()\" href=\"x.htm\">x</a><img src=y>");
    const char* Href = FindAttributeValue(T.State, T.At(0), "href", false, true, true, false);
    EXPECT_EQ(Href, nullptr);
    ASSERT_EQ(T.State.PendingTag, kTagVar);
    EXPECT_EQ(T.Offset(T.State.PendingTagPos), 18);
    // The handler comes first, then the pending value, then the rest.
    EXPECT_EQ(NextTag(T.State, T.At(1)), 51);
    EXPECT_EQ(NextTag(T.State, T.At(4)), kTagVar);
    EXPECT_EQ(T.Offset(T.State.TagTable[kTagVar].Found), 18);
    EXPECT_EQ(T.State.PendingTag, -1);
    EXPECT_EQ(T.State.PendingTagPos, nullptr);
    EXPECT_EQ(NextTag(T.State, T.At(19)), 0);
}

TEST(NextTag, PendingTagAlreadyPassedComesAtOnce) {
    PageText T("<a onclick=x href=y><img>");
    T.State.PendingTag = kTagVar;
    T.State.PendingTagPos = T.At(14);
    EXPECT_EQ(NextTag(T.State, T.At(20)), kTagVar);
    EXPECT_EQ(NextTag(T.State, T.At(20)), 0);
}

TEST(NextTag, TenMegabytesWithoutATag) {
    const std::string Big(10 * 1024 * 1024, 'n');
    PageText T(Big + "<a");
    EXPECT_EQ(NextTag(T.State, T.At(0)), 2);
    PageText U(Big);
    EXPECT_EQ(NextTag(U.State, U.At(0)), -1);
}

struct AttrCase {
    const char* Name;
    std::string Html;
    const char* Attr;
    bool IgnoreQuotes, WordStart, Retry, MultiLine;
    int Offset;  // -1: null
};

TEST(FindAttributeValue, Table) {
    const std::string Big(10 * 1024 * 1024, 'a');
    const AttrCase Cases[] = {
        {"plain", "<a href=\"x\">", "href", false, true, true, false, 3},
        {"gt inside quoted value", "<img alt=\"a > b\" src=\"p.gif\">", "src", false, true, true, false, 17},
        {"name inside another value", "<img alt='x src=y' src=\"p.gif\">", "src", false, true, false, false, 19},
        {"open quote hides it", "<img alt=\"oops src=\"p.gif\">", "src", false, true, false, false, -1},
        {"retry ignores quotes", "<img alt=\"oops src=\"p.gif\">", "src", false, true, true, false, 15},
        {"word start", "<img lowsrc=\"a\" src=\"b\">", "src", false, true, false, false, 16},
        {"anywhere without word start", "<img lowsrc=\"a\" src=\"b\">", "src", false, false, false, false, 8},
        {"underscore continues a word", "<img my_src=a src=b>", "src", false, true, false, false, 14},
        {"end of tag", "<img src=a>", ">", false, true, false, false, 10},
        {"double quote", "<img \"x\">", "\"", false, true, false, false, 5},
        {"lt inside quotes", "<a title=\"<b>\" href=\"x\">", "href", false, true, false, false, 15},
        {"lt outside quotes ends", "<a title=x <b href=\"x\">", "href", false, true, true, false, -1},
        {"closing tag word passes", "<a title=x </b href=y>", "href", false, true, true, false, 15},
        {"tag ends first", "<a title=x> href=y", "href", false, true, true, false, -1},
        {"gt in quote not after equals", "<a \"x>y\" href=z>", "href", false, true, false, false, -1},
        {"line end closes quote", "<img title=\"broken\nsrc=a.gif>", "src", false, true, false, true, 19},
        {"line end ignored single-line", "<img title=\"broken\nsrc=a.gif>", "src", false, true, false, false, -1},
        {"line end after alt keeps quote", "<img alt=\"broken\nsrc=a.gif\" src=b>", "src", false, true, false, true, 28},
        {"blanks after equals in name", "<meta content=x url=  y.htm>", "url=y", false, true, false, false, 16},
        {"nul ends", std::string("<img \0src=a>", 12), "src", false, true, true, false, -1},
        {"unterminated quote at end", "<img alt=\"aaaa", "src", false, true, true, true, -1},
        {"ten megabytes without gt", "<img " + Big, "src", false, true, true, true, -1},
        {"ten megabytes in a quote", "<img alt=\"" + Big, "src", false, true, true, true, -1},
        {"event before url attribute", "<img onmouseover=\"a()\" src=\"b.gif\">", "src", false, true, true, false, -1},
        {"event after url attribute", "<img src=\"b.gif\" onclick=\"a()\">", "src", false, true, true, false, 5},
        {"event before other attribute", "<a onclick=\"x\" title=\"t\">", "title", false, true, true, false, 15},
    };
    for (const AttrCase& C : Cases) {
        PageText T(C.Html);
        const char* R = FindAttributeValue(T.State, T.At(0), C.Attr, C.IgnoreQuotes, C.WordStart,
                                           C.Retry, C.MultiLine);
        EXPECT_EQ(T.Offset(R), C.Offset) << C.Name;
    }
}

TEST(FindAttributeValue, EventHandlerMakesThePendingTagAndRetryKeepsIt) {
    // The quoted handler holds "src" too: a second pass with quotes ignored would find that one.
    PageText T("<img onclick=\"this.src='x'\" src=\"b.gif\">");
    EXPECT_EQ(FindAttributeValue(T.State, T.At(0), "src", false, true, true, false), nullptr);
    EXPECT_EQ(T.State.PendingTag, kTagVar);
    EXPECT_EQ(T.Offset(T.State.PendingTagPos), 28);
}

// The walk's look-up with both line modes: the answer and the pending position are those of
// the two calls it stands for.
TEST(FindAttributeOnEitherLines, AnswersAsBothCalls) {
    struct Case {
        const char* Name;
        std::string Html;
        const char* Attr;
        int Offset;   // -1: null
        int Pending;  // offset of the pending position, -1: none
    };
    const Case Cases[] = {
        {"found at once", "<td class=\"x\" background=\"b.gif\">", "background", 14, -1},
        {"missing, quotes, one line", "<td class=\"memItemLeft\" align=\"right\">", "background", -1, -1},
        {"missing, no quotes", "<td class=x>", "style", -1, -1},
        {"only inside a value: the retry finds it", "<td class=\"style\">", "style", 11, -1},
        {"retry stops at the first gt", "<td title=\"a>b\" x> style", "style", -1, -1},
        {"retry pends after a handler", "<img onclick=\"x\" alt=\"src\">", "src", -1, 22},
        {"line end: only the pass without line ends gets past the quoted gt", "<img title=\"a>\nb\" src=c>", "src", 18, -1},
        {"line end: found once the quote closes", "<img title=\"broken\nsrc=a.gif>", "src", 19, -1},
        {"line end, nothing anywhere", "<a class=\"x\"\nid=\"y\">", "href", -1, -1},
        {"handler pends, line end after it", "<a onclick=\"x\"\nhref=\"y\">", "href", -1, 15},
        {"nul ends both", std::string("<td class=\"a\0\" style=b>", 23), "style", -1, -1},
        {"lt in a value ends only the retry", "<td title=\"<b\" style=x>", "style", 15, -1},
    };
    for (const Case& C : Cases) {
        PageText T(C.Html);
        const char* R = FindAttributeOnEitherLines(T.State, T.At(0), C.Attr, false, true);
        EXPECT_EQ(T.Offset(R), C.Offset) << C.Name;
        EXPECT_EQ(T.State.PendingTag >= 0 ? T.Offset(T.State.PendingTagPos) : -1, C.Pending)
            << C.Name;
        // The same as the two calls.
        PageText U(C.Html);
        const char* Want = FindAttributeValue(U.State, U.At(0), C.Attr, false, true, true, true);
        if (!Want) Want = FindAttributeValue(U.State, U.At(0), C.Attr, false, true, true, false);
        EXPECT_EQ(U.Offset(Want), C.Offset) << C.Name;
        EXPECT_EQ(U.State.PendingTag >= 0 ? U.Offset(U.State.PendingTagPos) : -1, C.Pending)
            << C.Name;
    }
}

// A name looked up after another name of the same tag, with what that look-up read carried over,
// answers as a look-up of its own: value, null and pending position alike, whichever of the
// readers made the first look-up and makes the second.
TEST(FindAttributeOnEitherLines, NamesAfterOthersOfTheSameTagAnswerAsAlone) {
    const std::string Tags[] = {
        "<td class=\"memItemLeft\" align=\"right\" valign=\"top\">x",
        "<td class=\"x\" style=\"color:red\">",
        "<td a=\"x\n>\" style=\"\">",            // the pass with line ends closing quotes ends early
        "<td title=\"a>b\" x> style=1",          // a gt inside a value after "="
        "<td title='a>b' style=x>",
        "<td class=\"style\" x=1>",              // the names only inside values: the retry
        "<a class=\"reference\" href=\"os.html\">os</a>",
        "<a onclick=\"go()\" class=x href=\"y\">", // a handler puts the link off
        "<img onmouseover=\"a\" alt=\"srcset\" src=i.gif>",
        "<td title=\"<b\" style=x>",
        std::string("<td class=\"a\0\" style=b>", 23),
        "<div data-content=\"x\" src=y style=z>",
        "<td background\n=b.gif style=\"c\"\n>",
        "<td class=\"broken\nstyle=a>",
    };
    const std::string_view Names[] = {"background", "style", "url", "srcset", "src", "href",
                                      "data-content", "x", "\"", ">"};
    struct Look {
        bool EitherLines, IgnoreQuotes, Retry, MultiLine;
    };
    const Look Looks[] = {{true, false, true, true},   {true, true, true, true},
                          {false, false, true, true},  {false, false, true, false},
                          {false, false, false, true}, {false, false, false, false},
                          {false, true, false, true}};
    auto Find = [](PageText& P, std::string_view Name, const Look& L, TTagReading* R) {
        P.State.PendingTag = -1;
        P.State.PendingTagPos = nullptr;
        const char* F = L.EitherLines
                            ? FindAttributeOnEitherLines(P.State, P.At(0), Name, L.IgnoreQuotes, true, R)
                            : FindAttributeValue(P.State, P.At(0), Name, L.IgnoreQuotes, true, L.Retry,
                                                 L.MultiLine, R);
        return std::pair(P.Offset(F), P.State.PendingTag >= 0 ? P.Offset(P.State.PendingTagPos) : -1);
    };
    for (const std::string& Tag : Tags) {
        PageText T(Tag), Alone(Tag);
        for (std::string_view A : Names)
            for (const Look& LA : Looks)
                for (std::string_view B : Names)
                    for (std::size_t LB = 0; LB < std::size(Looks); ++LB) {
                        TTagReading Reading;
                        Find(T, A, LA, &Reading);
                        SCOPED_TRACE(Tag + " / " + std::string(A) + " then " + std::string(B) +
                                     " by reader " + std::to_string(LB));
                        EXPECT_EQ(Find(T, B, Looks[LB], &Reading), Find(Alone, B, Looks[LB], nullptr));
                    }
    }
}

// The walk looks up several names of one tag with one reading, the tag read once: each answer
// (value, null, pending position) is that of the name's own passes over the tag, whatever the
// names looked up before it. The tags repeat attributes, spell them in other letter cases, leave
// out values or quotes, hide names and handlers' names inside values, and hold more quoted
// values than the reading keeps.
TEST(FindAttributeOnEitherLines, OneReadingAnswersEveryNameAsItsOwnPasses) {
    std::string ManyQuoted = "<td";
    for (int I = 0; I < 20; ++I) ManyQuoted += " a" + std::to_string(I) + "=\"v\"";
    const std::string Tags[] = {
        "<a href=\"one.html\" href=\"two.html\">",             // repeated attribute: the first
        "<A HREF=\"x.html\" Style=\"color:red\">",             // letter case (the text is lowered)
        "<td background style=\"s\">",                         // a name without a value
        "<td background=b.gif style=c>",                       // values without quotes
        "<td title=href style='url(x.png)'>",                  // a name as an unquoted value
        "<a title=\"href=no.html\" href=yes.html>",            // a name inside a quoted value
        "<a data-href=\"d.html\" href=\"h.html\">",            // a name after "-" is a word start
        "<a xhref=\"d.html\" _href=\"u\" href=\"h.html\">",    // after a letter or "_" it is not
        "<a title=\"onclick=go\" href=\"h.html\">",            // a handler's name inside a value
        "<a onclick=\"go()\" href=\"h.html\">",                // a handler puts the link off
        "<a title='x\"y' href=h.html>",                        // a double quote inside single ones
        "<a title=\"x>y\" href=h.html>",                       // a ">" inside a value after "="
        "<a title x\">y\" href=h.html>",                       // a ">" in quotes not after "="
        "<a title=\"<b>\" href=h.html>",                       // a "<" inside a value
        "<a title=x </a href=h.html>",                         // a "<" of a closing tag word
        "<a title=x <b href=h.html>",                          // a "<" that ends the tag
        "<a title=\"open href=h.html>",                        // a quote left open
        "<td class=\"style\" x=1>",                            // the name only inside a value
        "<img src=\"a.gif\" srcset=\"b.gif 2x\" lowsrc=c.gif>",
        "<td background=\"a.gif\"\nstyle=\"b\">",              // a line end: the passes answer
        "<div data-content=\"x\" src=y style=z>",
        ManyQuoted + " style=\"s\">",                          // more words than kept
        ManyQuoted + " a=\"x\" style=\"s\" a1=\"y",            // and a quote left open
        "<td a=\"1\" b=\"2\" c=\"3\" d=\"4\" e=\"5\" f=\"6\" g=\"7\" h=\"8\" i=\"9\" j=\"0\" "
        "k=\"1\" l=\"2\" m=\"3\" n=\"4\" o=\"5\" style>",   // as many words as kept
        "<a href=\"x.html\" onclick=\"go()\">",               // a handler after the link
        "<a xonclick=\"y\" href=\"h.html\">",                 // a handler's name inside a word
        "<img onclick=\"x\" alt=\"src\">",                    // the retry's match after a handler
        "<img alt=\"onclick src\" title=x>",                   // both inside one value
    };
    const std::string_view Names[] = {"background", "style", "url", "href", "src", "srcset",
                                      "lowsrc", "data-content", "rel", "x", "title"};
    struct Look {
        bool EitherLines, Retry, MultiLine;
    };
    const Look Looks[] = {{true, true, true}, {false, true, false}, {false, true, true},
                          {false, false, true}, {false, false, false}};
    auto Find = [](PageText& P, std::string_view Name, const Look& L, TTagReading* R) {
        P.State.PendingTag = -1;
        P.State.PendingTagPos = nullptr;
        const char* F = L.EitherLines
                            ? FindAttributeOnEitherLines(P.State, P.At(0), Name, false, true, R)
                            : FindAttributeValue(P.State, P.At(0), Name, false, true, L.Retry,
                                                 L.MultiLine, R);
        return std::pair(P.Offset(F), P.State.PendingTag >= 0 ? P.Offset(P.State.PendingTagPos) : -1);
    };
    for (const std::string& Tag : Tags)
        for (const Look& L : Looks) {
            PageText T(Tag), Alone(Tag);
            TTagReading Reading;
            for (std::string_view Name : Names) {
                SCOPED_TRACE(Tag + " / " + std::string(Name));
                EXPECT_EQ(Find(T, Name, L, &Reading), Find(Alone, Name, L, nullptr));
            }
        }
    // The answers themselves for a few of them.
    struct Case {
        const char* Tag;
        const char* Name;
        long Offset;   // -1: null
        long Pending;  // -1: none
    };
    const Case Cases[] = {
        {"<a href=\"one.html\" href=\"two.html\">", "href", 3, -1},
        {"<a title=\"href=no.html\" href=yes.html>", "href", 24, -1},
        {"<a data-href=\"d.html\" href=\"h.html\">", "href", 8, -1},
        {"<a xhref=\"d.html\" _href=\"u\" href=\"h.html\">", "href", 28, -1},
        {"<a title=\"onclick=go\" href=\"h.html\">", "href", 22, -1},
        {"<a onclick=\"go()\" href=\"h.html\">", "href", -1, 18},
        {"<td class=\"style\" x=1>", "style", 11, -1},
        {"<img onclick=\"x\" alt=\"src\">", "src", -1, 22},
        {"<a title=x <b href=h.html>", "href", -1, -1},
    };
    for (const Case& C : Cases) {
        PageText T(C.Tag);
        TTagReading Reading;
        EXPECT_EQ(Find(T, "x-none", Looks[0], &Reading), std::pair(-1L, -1L)) << C.Tag;
        EXPECT_EQ(Find(T, C.Name, Looks[0], &Reading), std::pair(C.Offset, C.Pending)) << C.Tag;
    }
}

// The readers take a 16-byte block's stops at once and look for a known-absent name a block
// at a time: every answer and pending position stays that of the earlier readers
// (tag_scan_reference.h), wherever the tag lies against the blocks and wherever the text ends.
// Each fixture is put after 0 to 17 bytes of text and cut at every length, so that its quotes,
// angles, names and line ends fall on every place of a block, in the last bytes before the
// text's NUL that are read one at a time, and at a text end inside the tag.
TEST(FindAttributeOnEitherLines, SameAnswersAsTheEarlierReadersAtEveryBlockPlace) {
    const std::string Fixtures[] = {
        "<a class=\"el\" href=\"a01234.html#ga1b2\" title=\"std::vector\">x</a>",
        "<TD CLASS='memItemLeft' ALIGN=\"right\" valign=top style=\"color:red\">",  // cases, both quotes
        "<img alt=\"a > b\" src=\"p.gif\" srcset=\"q.gif 2x\">",                   // ">" in a quoted value
        "<img alt=\"oops src=\"p.gif\">",                                          // a quote left open
        "<td background nowrap style>",                                           // names without values
        "<a onclick=\"go()\" href=\"h.html\">",                                    // a handler puts it off
        "<img onmouseover=\"x\" alt=\"src\">",                                     // the retry pends
        "<td title=\"a\nb\" style=\"c\"\nbackground=d>",                           // line ends
        "<img alt=\"broken\nsrc=a.gif\" src=b>",                                   // line end after alt=
        std::string("<td class=\"a\0b\" style=x href=y>", 30),                    // a NUL byte
        "<!-- <a href=\"c.html\"> -->",                                            // a comment
        "<script src=\"s.js\">var a = \"<a href='x'>\";</script>",                  // a script body
        "<style>td { background: url(b.png) }</style>",                            // a style body
        "<a title=x </a href=h.html <b style=s>",                                  // closing tag word, "<"
        "<a href=\"x\"href=\"y\"style=\"z\"lowsrc=w>",                             // names after quotes
        "<div data-content=\"x\" src=y style=z url=u>",
    };
    const std::string_view Names[] = {"href", "src", "style", "url", "background", "srcset",
                                      "data-content", "title", "x-none", ">", "\""};
    struct Look {
        bool EitherLines, IgnoreQuotes, Retry, MultiLine;
    };
    const Look Looks[] = {{true, false, true, true},   {true, true, true, true},
                          {false, false, true, false}, {false, false, false, true},
                          {false, true, false, false}};
    using Answer = std::pair<long, long>;
    auto Ask = [](PageText& P, std::size_t TagAt, std::string_view Name, const Look& L,
                  TTagReading* R, bool Earlier) {
        P.State.PendingTag = -1;
        P.State.PendingTagPos = nullptr;
        const char* Tag = P.At(TagAt);
        const char* F =
            L.EitherLines
                ? (Earlier ? scan_reference::FindAttributeOnEitherLines(P.State, Tag, Name, L.IgnoreQuotes, true, R)
                           : FindAttributeOnEitherLines(P.State, Tag, Name, L.IgnoreQuotes, true, R))
                : (Earlier ? scan_reference::FindAttributeValue(P.State, Tag, Name, L.IgnoreQuotes, true,
                                                                L.Retry, L.MultiLine, R)
                           : FindAttributeValue(P.State, Tag, Name, L.IgnoreQuotes, true, L.Retry,
                                                L.MultiLine, R));
        return Answer(P.Offset(F), P.State.PendingTag >= 0 ? P.Offset(P.State.PendingTagPos) : -1);
    };
    int Compared = 0;
    for (const std::string& Fixture : Fixtures)
        for (std::size_t Lead = 0; Lead <= 17; ++Lead)
            for (std::size_t Cut = 1; Cut <= Fixture.size(); ++Cut) {
                PageText T(std::string(Lead, 'o') + Fixture.substr(0, Cut));
                for (const Look& L : Looks) {
                    TTagReading Now, Before;
                    for (std::string_view Name : Names) {
                        const Answer Want = Ask(T, Lead, Name, L, &Before, true);
                        const Answer Got = Ask(T, Lead, Name, L, &Now, false);
                        if (Got != Want)
                            ADD_FAILURE() << "lead " << Lead << ", cut " << Cut << ": " << Fixture
                                          << " / " << Name << " got " << Got.first << ","
                                          << Got.second << " want " << Want.first << ","
                                          << Want.second;
                        ++Compared;
                    }
                }
            }
    EXPECT_GT(Compared, 50000);
    // A few answers themselves, with the name's bytes around a block's edge: the name's first
    // byte last in one block and its second first in the next, the name found after a reading
    // that stopped at the tag's end, and the name as the last bytes before the tag's end.
    struct Case {
        std::string Html;
        const char* First;  // looked up first, with the reading carried
        const char* Name;
        long Offset;  // -1: null
    };
    const Case Cases[] = {
        {"<a class=\"e\" hre=\"x\" href=\"y\">", "x-none", "href", 21},     // "h" at 21, "r" at 22
        {"<a cl=\"e\" title=\"x\" href=y>", "x-none", "href", 20},          // "h" the 16th byte past "<"
        {"<a cl=\"e\" title=\"x\" w=1 href>", "x-none", "href", 24},        // the name ends at ">"
        {std::string(40, 'o') + "<td class=\"q\" style>", "background", "style", 54},
        {"<td class=\"memItemLeft\" align=\"right\" valign=\"top\">", "background", "style", -1},
    };
    for (const Case& C : Cases) {
        PageText T(C.Html);
        const std::size_t TagAt = C.Html.find('<');
        TTagReading Reading;
        Ask(T, TagAt, C.First, Looks[0], &Reading, false);
        EXPECT_EQ(Ask(T, TagAt, C.Name, Looks[0], &Reading, false).first, C.Offset) << C.Html;
    }
}

TEST(FindAttributeValueBack, GoesBackToTheTag) {
    PageText T("text <a title=x href=y>z");
    EXPECT_EQ(T.Offset(FindAttributeValueBack(T.State, T.At(16), "href", false, false, false)), 16);
    EXPECT_EQ(FindAttributeValueBack(T.State, nullptr, "href", false, false, false), nullptr);
    PageText U("no tag href=y");
    EXPECT_EQ(FindAttributeValueBack(U.State, U.At(8), "href", false, false, false), nullptr);
}

TEST(SkipToAttrValue, Table) {
    struct Case {
        const char* Text;
        bool StopAtLineEnd;
        int ValueAt;  // -1: null
        int EndAt;
    };
    const Case Cases[] = {
        {"src = (x.gif)", false, 7, 12},
        {"src=\"a b.gif\">", false, 5, 12},
        {"src='a.gif'", false, 5, 10},
        {"src=a.gif title=x", false, 4, 9},
        {"src=a.gif>", false, 4, 9},
        {"src=\"a.gif", false, 5, 10},
        {"src=\"a\nb\"", true, 5, 6},
        {"src=\"a\nb\"", false, 5, 8},
        {"src=\t\r\n/x", false, 7, 9},
        // A ">" inside a quoted value: the value's own when its closing quote follows.
        {"href=\"a#<T>_x<U>\" title=y>", false, 6, 16},
        {"href=\"a#<T>\">", false, 6, 11},
        {"href=\"x.htm>text</a> <a href=\"y.htm\">", false, 6, 11},
        {"href=\"x.htm>text \"quoted\" more", false, 6, 11},
        {"href=\"x.htm>no quote at all", false, 6, 11},
        {"href=\"x>\ny\"", true, 6, 7},
        {"href=\"x>\ny\"", false, 6, 10},
        {"src=@x", false, -1, -1},
        {"src x", false, -1, -1},
        {"src=", false, -1, -1},
        {"src", false, -1, -1},
    };
    for (const Case& C : Cases) {
        PageText T(C.Text);
        const char* P = T.At(0);
        const char* E = SkipToAttrValue(T.State, P, C.StopAtLineEnd);
        EXPECT_EQ(T.Offset(P), C.ValueAt) << C.Text;
        EXPECT_EQ(T.Offset(E), C.EndAt) << C.Text;
    }
}

TEST(AttrNames, MatchAndSkip) {
    struct Case {
        const char* Text;
        const char* Name;
        int Match;    // MatchAttrName: 0 kept, -1 null
        int MatchEq;  // MatchAttrNameEq: offset or -1
        int Skip;     // SkipAttrName: offset or -1
    };
    const Case Cases[] = {
        {"src=\"x\"", "src", 0, 4, 4},
        {"src2 = \"x\"", "src", 0, 6, 6},
        {"href2=x", "href", -1, -1, 6},
        {"srcset=\"x\"", "src", -1, -1, 7},
        {"href \"x\"", "href", -1, -1, -1},
        {"data-src=x", "data-src", 0, 9, 9},
        {"d0=x", "d", -1, -1, -1},
        {"src", "src", -1, -1, -1},
    };
    for (const Case& C : Cases) {
        PageText T(C.Text);
        const char* P = T.At(0);
        MatchAttrName(T.State, P, C.Name);
        EXPECT_EQ(T.Offset(P), C.Match) << C.Text;
        P = T.At(0);
        MatchAttrNameEq(T.State, P, C.Name);
        EXPECT_EQ(T.Offset(P), C.MatchEq) << C.Text;
        P = T.At(0);
        SkipAttrName(T.State, P);
        EXPECT_EQ(T.Offset(P), C.Skip) << C.Text;
    }
}

TEST(IsClosingTagWord, Table) {
    const std::pair<const char*, bool> Cases[] = {
        {"</b x", true}, {"</span >", true}, {"</b>", false}, {"</ x", false},
        {"<b x", false}, {"</b", false},     {"</b1 x", false},
    };
    for (const auto& [Text, Expected] : Cases) {
        PageText T(Text);
        EXPECT_EQ(IsClosingTagWord(T.State, T.At(0)), Expected) << Text;
    }
}

TEST(IsPrecededByWord, Table) {
    struct Case {
        const char* Text;
        int Pos;
        const char* Word;
        bool Dots;
        bool Expected;
    };
    const Case Cases[] = {
        {"<script src=\"a.js\">", 13, "src", false, true},
        {"<script xsrc=\"a.js\">", 14, "src", false, false},
        {"data=x", 5, "src", false, false},
        {"window.location=\"x\"", 17, "window.location", true, true},
        {"window.location=\"x\"", 17, "window.location", false, false},
        {"window.location=\"x\"", 17, "location", false, true},
        {"\xe9=x", 2, "src", false, false},
        {"src", 0, "src", false, false},
        {"  src  ( x", 9, "src", false, true},
    };
    for (const Case& C : Cases) {
        PageText T(C.Text);
        EXPECT_EQ(IsPrecededByWord(T.State, T.At(static_cast<std::size_t>(C.Pos)), C.Word, C.Dots), C.Expected)
            << C.Text << " " << C.Word;
    }
}

TEST(SplitTagAttributes, WordsInTheirOwnCase) {
    PageText T("x <IMG SRC='A.GIF'\tWIDTH=1> y");
    EXPECT_EQ(SplitTagAttributes(T.State, T.At(8)),
              (std::vector<std::string>{"<IMG", "SRC='A.GIF'", "WIDTH=1"}));
    PageText U("<A HREF=x");
    EXPECT_EQ(SplitTagAttributes(U.State, U.At(0)), (std::vector<std::string>{"<A", "HREF=x"}));
}

TEST(TagTexts, LinkAltNameFlashVars) {
    struct Case {
        std::string Html;
        const char* Link;
    };
    const Case Cases[] = {
        {"<a href=x>Hello World</a>", "Hello World"},
        {"<A HREF=X><B>Bold</B></A>", "Bold"},
        {"<a href=x><font color=red>Red</font></a>", "Red"},
        {"<a href=x>a > b</a>", ""},
        {"<a href=x>tab\there\n</a>", "tabhere"},
        {"<a href=x>\n\n\tA\x01\x02" "B\r</a>", "AB"},
        {"<a href=x>" + std::string(499, 'y') + "\nzz</a>", nullptr},
        {"<a href=x>" + std::string(600, 'z') + "</a>", nullptr},
        {"<a href=x>no end", ""},
        {"<a href=x", ""},
        // The same past the first 16 bytes of the text.
        {"<a href=x>" + std::string(20, 'q') + " > b</a>", ""},
        {"<a href=x>" + std::string(20, 'q') + "<font size=2>Red</font></a>", "Red"},
        {"<a href=x>" + std::string(40, 'q') + " no end", ""},
    };
    for (const Case& C : Cases) {
        PageText T(C.Html);
        const std::string Text = TagLinkText(T.State, T.At(0));
        if (C.Link)
            EXPECT_EQ(Text, C.Link) << C.Html;
        else
            EXPECT_EQ(Text, C.Html[10] == 'z' ? std::string(500, 'z') : std::string(499, 'y'));
    }
    PageText A("<IMG ALT=\"A Pic\" src=x>");
    EXPECT_EQ(TagAltText(A.State, A.At(0)), "a pic");
    PageText B("<img alt=pic src=x>");
    EXPECT_EQ(TagAltText(B.State, B.At(0)), "pic");
    PageText C("<img src=x> alt=\"y\"");
    EXPECT_EQ(TagAltText(C.State, C.At(0)), "");
    PageText D("<input name='q' value=1>");
    EXPECT_EQ(TagNameText(D.State, D.At(0)), "q");
    PageText E("<img alt=\"unterminated");
    EXPECT_EQ(TagAltText(E.State, E.At(0)), "unterminated");
    PageText F("<embed src=a.swf flashvars=\"a=1&b=2\">");
    const char* End = nullptr;
    const char* V = FlashVarsValue(F.State, F.At(0), End);
    ASSERT_NE(V, nullptr);
    EXPECT_EQ(std::string(V, End), "a=1&b=2");
    PageText G("<embed flashvars=\"\">");
    EXPECT_EQ(FlashVarsValue(G.State, G.At(0), End), nullptr);
    EXPECT_EQ(End, nullptr);
}

TEST(ReadToQuote, StopsAtQuotesNulAndEnd) {
    PageText T("abc\"def");
    const char* P = T.At(0);
    EXPECT_EQ(CopyToQuote(T.State, P), "abc");
    EXPECT_EQ(T.Offset(P), 0);
    EXPECT_EQ(ReadToQuote(T.State, P), "abc");
    EXPECT_EQ(T.Offset(P), 3);
    PageText U("no quote");
    P = U.At(3);
    EXPECT_EQ(ReadToQuote(U.State, P), "quote");
    EXPECT_EQ(U.Offset(P), 8);
    PageText V(std::string("a\0b'", 4));
    P = V.At(0);
    EXPECT_EQ(ReadToQuote(V.State, P), "a");
}

TEST(SmallRoutines, Table) {
    EXPECT_EQ(CutQuery("http://a/b?c=1?d"), "http://a/b");
    EXPECT_EQ(CutQuery("http://a/b"), "http://a/b");
    EXPECT_EQ(NormalizeSlashes("a\\b\\c"), "a/b/c");
    EXPECT_EQ(NormalizeSlashes("\\x2F\\a/X2Fb"), "//a/b");
    EXPECT_EQ(NormalizeSlashes("a/x2fb"), "a/x2fb");
    EXPECT_TRUE(IsHashedLocalName("page_0123ABCD"));
    EXPECT_FALSE(IsHashedLocalName("page_0123abcd"));
    EXPECT_FALSE(IsHashedLocalName("0123456789"));
    EXPECT_TRUE(IsHashedLocalName("x0123456789"));
    EXPECT_FALSE(IsHashedLocalName("page_0123ABCG"));
}

TEST(InVisualBlock, FirstBlockStartingBeforeDecides) {
    PageText T("x");
    EXPECT_TRUE(InVisualBlock(T.State, 5));
    const std::vector<TVisualBlock> Blocks = {{10, 5}, {1, 3}};
    T.State.VisualBlocks = &Blocks;
    EXPECT_TRUE(InVisualBlock(T.State, 12));
    EXPECT_FALSE(InVisualBlock(T.State, 15));
    EXPECT_TRUE(InVisualBlock(T.State, 2));
    EXPECT_FALSE(InVisualBlock(T.State, 5));
    EXPECT_FALSE(InVisualBlock(T.State, 0));
}

TEST(ToOrigPos, CarriesToTheCasedText) {
    PageText T("<A HREF=X>");
    EXPECT_EQ(*ToOrigPos(T.State, T.At(3)), 'H');
    T.State.CasedText = nullptr;
    EXPECT_EQ(ToOrigPos(T.State, T.At(3)), T.At(3));
}

TEST(LocalPathOfUrl, WithAndWithoutProject) {
    PageText T("x");
    EXPECT_EQ(LocalPathOfUrl(T.State, "dir/a.htm#frag"), "dir\\a.htm");
    EXPECT_EQ(LocalPathOfUrl(T.State, "page"), "page\\default.htm");
    TDClass Project;
    T.State.Project = &Project;
    T.State.DownloadDir = "\\tmp\\dl";
    EXPECT_EQ(LocalPathOfUrl(T.State, "http://a.com/x/y.htm#f"), "\\tmp\\dl\\a.com\\x\\y.htm");
    EXPECT_EQ(LocalPathOfUrl(T.State, "http://a.com/x/"), "\\tmp\\dl\\a.com\\x\\default.htm");
}

}  // namespace
}  // namespace tw
