#include "parse/walk_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "foundation/file_util.h"
#include "foundation/strsearch.h"
#include "parse/parse_output.h"
#include "parse/tag_scan.h"
#include "parse_text.h"
#include "support/test_support.h"

namespace tw {
namespace {

using twtest::PageText;

// A page whose output goes to a file, read back after a flush.
struct WalkPage : PageText {
    twtest::TempDir Dir;
    std::string Name = Dir.str() + "/out.htm";
    explicit WalkPage(std::string_view Text, bool Writable = true) : PageText(Text) {
        State.Writable = Writable;
        State.OutFile = CreateOutputFile(State, Name);
        AllocOutputBuffer(State);
    }
    ~WalkPage() { CloseFile(State.OutFile); }
    std::string Written() {
        OutFlush(State);
        return twtest::ReadFileBytes(Name);
    }
};

// The page-wide search answers as std::string_view::find, at the text's edges too (an empty
// text has no bytes to hand memmem).
TEST(FindText, AnswersAsStringViewFind) {
    struct Case {
        std::string_view Text, Needle;
        std::size_t From;
    };
    const Case Cases[] = {
        {"", "<script", 0},           {{}, "<script", 0},          {{}, "", 0},
        {"", "", 1},                  {"abc", "", 3},              {"abc", "", 4},
        {"<s<sc<script>", "<script", 0}, {"<s<sc<script>", "<script", 6},
        {"<s<sc<script>", "<script", 5}, {"<scrip", "<script", 0}, {"x<script", "<script", 9},
        {"aaaa", "aa", 1},            {"aaaa", "aa", 3},           {"a\0b<i", "<i", 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Text) + " / " + std::string(C.Needle) + " @" + std::to_string(C.From));
        EXPECT_EQ(FindText(C.Text, C.Needle, C.From), C.Text.find(C.Needle, C.From));
    }
}

TEST(FindText, EveryNeedleAtEveryPlaceOfTheWideSteps) {
    // Needles of one to nine bytes whose first bytes come often (near misses), placed at every
    // offset of a 16-byte step, at the text's very end and cut off by it; every answer as
    // std::string_view::find gives it, from every starting place.
    const std::string Noise = "<s<sc<scr<<ss< s";
    for (const std::string_view Needle : {"<", "<s", "<sc", "<scr", "<script", "<script>x", "ss"}) {
        for (std::size_t Pad = 0; Pad < 40; ++Pad) {
            std::string Text;
            while (Text.size() < Pad) Text += Noise;
            Text.resize(Pad);
            for (const std::string& T : {Text + std::string(Needle) + "tail", Text + std::string(Needle),
                                         Text + std::string(Needle.substr(0, Needle.size() - 1))}) {
                for (std::size_t From = 0; From <= T.size() + 1; ++From)
                    ASSERT_EQ(FindText(T, Needle, From), std::string_view(T).find(Needle, From))
                        << T << " / " << Needle << " @" << From;
                const char* Hit = FindBetween(T.data(), T.data() + T.size(), Needle);
                const std::size_t Want = T.find(Needle);
                EXPECT_EQ(Hit ? std::size_t(Hit - T.data()) : std::string::npos, Want) << T;
            }
        }
    }
}

// With the bytes after the range readable (a tag's stretch inside its page), the 16-place steps
// read on past the range's end: the answers stay those of the range alone, a needle cut off by
// the range's end or standing just after it included. The text lies in a buffer exactly as long
// as the text plus its NUL, which is the readable end.
TEST(FindBetween, ReadingOnPastTheRangeAnswersAsTheRangeAlone) {
    const std::string Noise = "<s<sc<scr<<ss< st";
    for (const std::string_view Needle : {"<s", "src", "style", "background", "data-content"}) {
        for (std::size_t Pad = 0; Pad < 34; ++Pad) {
            std::string Text;
            while (Text.size() < Pad) Text += Noise;
            Text.resize(Pad);
            Text += std::string(Needle) + "=x " + std::string(Needle) + std::string(20, 'y');
            const std::size_t Len = Text.size();
            const auto Buffer = std::make_unique<char[]>(Len + 1);
            std::memcpy(Buffer.get(), Text.data(), Len);
            Buffer[Len] = '\0';
            const char* B = Buffer.get();
            for (const std::size_t From : {std::size_t(0), std::size_t(1), Pad})
                for (std::size_t To = From; To <= Len; ++To) {
                    const std::size_t Want = std::string_view(B + From, To - From).find(Needle);
                    const char* Hit = FindBetween(B + From, B + To, Needle, B + Len + 1);
                    ASSERT_EQ(Hit ? std::size_t(Hit - (B + From)) : std::string::npos, Want)
                        << Text << " / " << Needle << " [" << From << ", " << To << ")";
                }
        }
    }
}

// A value's start read against lower-case prefixes answers as the lowered whole value does, for
// prefixes longer than the lowered head and values shorter than the prefix too.
TEST(LowerHead, StartsWithAnswersAsTheLoweredText) {
    const std::string Long = "HTTP://Example.COM/" + std::string(40, 'A') + "/Page.HTM";
    const std::string_view Texts[] = {"", "H", "HTTP:", "Http://x", "hTTp:\\U002F\\u002f", "\\\\Srv",
                                      "MAILTO&#58;x", "\xC3\x80Http://", Long};
    const std::string LongPrefix = LowerAscii(Long), Near = LongPrefix.substr(0, 50) + "b";
    const std::string_view Prefixes[] = {"", "h", "http:", "http://", "http://x", "http:\\u002f\\u002f",
                                         "\\\\", "mailto&#58;", "HTTP", LongPrefix, Near,
                                         std::string_view(LongPrefix).substr(0, 32),
                                         std::string_view(LongPrefix).substr(0, 33)};
    for (const std::string_view Text : Texts) {
        const TLowerHead Head(Text);
        for (const std::string_view Prefix : Prefixes) {
            SCOPED_TRACE(std::string(Text) + " / " + std::string(Prefix));
            EXPECT_EQ(Head.StartsWith(Prefix), LowerAscii(Text).starts_with(Prefix));
        }
    }
}

TEST(FindTagIndex, FirstRowBeginningWithTheName) {
    PageText T("x");
    T.State.CurTag = 7;
    const std::pair<const char*, int> Cases[] = {
        {"<input", 12}, {"<xml", 34}, {"<!--d", 47}, {"<!--", 3}, {"<a", 1},
        {"on", 51},     {"onload", 57}, {"</form", 23}, {"<zz", 7},  {"<IMG", 7},
    };
    for (const auto& [Name, Row] : Cases) EXPECT_EQ(FindTagIndex(Name, T.State), Row) << Name;
}

TEST(SkipCurrentTag, CopiesTheNameAndMovesToTheNextTag) {
    WalkPage P("<IMG SRC=a><A HREF=b>");
    SelectTag(P.State, NextTag(P.State, P.At(0)));
    ASSERT_EQ(P.State.CurTag, 0);
    SkipCurrentTag(P.State);
    EXPECT_EQ(P.Offset(P.State.TextPos), 3);
    EXPECT_EQ(P.State.CurTag, 2);
    EXPECT_EQ(P.State.CurKind, TLinkKind::lkPage);
    EXPECT_EQ(P.Offset(P.State.TagTable[2].Found), 11);
    SkipCurrentTag(P.State);
    EXPECT_EQ(P.State.CurTag, -1);
    EXPECT_EQ(P.Offset(P.State.TextPos), 13);
    EXPECT_EQ(P.Written(), "<IMG SRC=a><A");
}

TEST(SkipCurrentTag, NotWritableStillMoves) {
    WalkPage P("<td><tr>", false);
    SelectTag(P.State, NextTag(P.State, P.At(0)));
    SkipCurrentTag(P.State);
    EXPECT_EQ(P.Offset(P.State.TextPos), 3);
    EXPECT_EQ(P.State.CurTag, 44);
    EXPECT_EQ(P.Written(), "");
}

TEST(FlushPendingInsertion, WritesOnceTheWalkReachesIt) {
    struct Case {
        const char* Name;
        bool Writable;
        int TextPos;
        int CurTag;   // -1 none, else row 0 found at TagAt
        int TagAt;
        bool Expect;  // written
    };
    const Case Cases[] = {
        {"reached, tag after it", true, 0, 0, 12, true},
        {"reached, tag at it", true, 0, 0, 10, true},
        {"no current tag", true, 2, -1, 0, true},
        {"tag before it", true, 0, 0, 5, false},
        {"output already past", true, 10, 0, 12, false},
        {"not writable", false, 0, 0, 12, false},
    };
    for (const Case& C : Cases) {
        WalkPage P("0123456789<img src=x>", C.Writable);
        P.State.TextPos = const_cast<char*>(P.At(static_cast<std::size_t>(C.TextPos)));
        P.State.CurTag = C.CurTag;
        if (C.CurTag >= 0) P.State.TagTable[0].Found = P.At(static_cast<std::size_t>(C.TagAt));
        P.State.HasPendingInsertion = true;
        P.State.PendingInsertionPos = P.At(10);
        P.State.PendingInsertion = "<base href=x>";
        FlushPendingInsertion(P.State);
        EXPECT_EQ(!P.State.HasPendingInsertion, C.Expect) << C.Name;
        if (C.Expect) {
            EXPECT_EQ(P.Offset(P.State.TextPos), 10) << C.Name;
            EXPECT_EQ(P.Written(), std::string("0123456789").substr(static_cast<std::size_t>(C.TextPos)) +
                                       "<base href=x>")
                << C.Name;
        } else {
            EXPECT_EQ(P.Offset(P.State.TextPos), C.TextPos) << C.Name;
            EXPECT_EQ(P.Written(), "") << C.Name;
        }
    }
}

TEST(RemoveScriptBlocks, BecomesACommentOfTheSameLength) {
    struct Case {
        const char* Name;
        const char* Text;
        int TextPos;
        int Position;
        std::string Low;  // expected working text
    };
    const Case Cases[] = {
        {"block", "<p><SCRIPT src=x>var a;</SCRIPT><p>", 0, 20,
         "<p><!--" + std::string(22, ' ') + "--><p>"},
        {"last opening before position", "<script>a</script><script>b</script>", 0, 27,
         "<script>a</script><!--" + std::string(11, ' ') + "-->"},
        {"no closing", "<p><script>var a;", 0, 10, "<p><!--ipt>var a;"},
        {"none after TextPos", "<script>a</script>x", 10, 15, "<script>a</script>x"},
        {"no script", "<p>text</p>", 0, 5, "<p>text</p>"},
        {"closing needs its bracket", "<script>a</script >b</script>", 0, 3,
         "<!--" + std::string(22, ' ') + "-->"},
    };
    for (const Case& C : Cases) {
        PageText T(C.Text);
        T.State.TextPos = const_cast<char*>(T.At(static_cast<std::size_t>(C.TextPos)));
        const std::string Before = T.Cased();
        RemoveScriptBlocks(T.State, T.At(static_cast<std::size_t>(C.Position)));
        EXPECT_EQ(T.Low(), C.Low) << C.Name;
        ASSERT_EQ(T.Cased().size(), Before.size()) << C.Name;
        // The cased copy changed at exactly the same places, to the same bytes.
        for (std::size_t I = 0; I < Before.size(); ++I) {
            const bool Changed = T.Low()[I] != static_cast<char>(std::tolower(static_cast<unsigned char>(Before[I])));
            if (Changed) {
                EXPECT_EQ(T.Cased()[I], T.Low()[I]) << C.Name << " at " << I;
            } else {
                EXPECT_EQ(T.Cased()[I], Before[I]) << C.Name << " at " << I;
            }
        }
    }
}

}  // namespace
}  // namespace tw
