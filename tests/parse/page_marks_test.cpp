// The one scan of a page for the markers of the stages before the tag walk: it finds what a
// search of each marker finds, it is forgotten once the text changes, and the stages that start
// from it save every page as they do without it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parse/html_walk.h"
#include "parse/page_marks.h"
#include "parse/parse_state.h"
#include "parse/script_scan.h"
#include "parse/video_player.h"
#include "parse/walk_helpers.h"
#include "parse_step_support.h"

namespace {

using namespace tw;

constexpr std::size_t kNone = std::string_view::npos;

TPageMarkPlaces Searched(std::string_view Text) {
    TPageMarkPlaces P;
    for (std::size_t I = 0; I < kPageMarkCount; ++I) P[I] = FindText(Text, kPageMarkTexts[I]);
    return P;
}
TPageMarkPlaces SearchedLast(std::string_view Text) {
    TPageMarkPlaces P;
    for (std::size_t I = 0; I < kPageMarkCount; ++I) {
        P[I] = kNone;
        for (std::size_t At = FindText(Text, kPageMarkTexts[I]); At != kNone; At = FindText(Text, kPageMarkTexts[I], At + 1))
            P[I] = At;
    }
    return P;
}

TEST(PageMarks, FindsTheFirstPlaceOfEachMarker) {
    const std::string Pad(40, 'x');
    const struct {
        std::string Text;
        TPageMarkPlaces Expected;
    } Cases[] = {
        {"", {kNone, kNone, kNone}},
        {"<p>plain page</p>" + Pad, {kNone, kNone, kNone}},
        {"<script>" + Pad, {0, kNone, kNone}},
        {Pad + "<script", {40, kNone, kNone}},              // at the very end
        {Pad + Pad + "<scrip", {kNone, kNone, kNone}},      // cut short
        {Pad + "<SCRIPT>" + Pad, {kNone, kNone, kNone}},    // bytes compared exactly
        {"<amp-video" + Pad + "<script" + Pad + "<script", {50, 0, kNone}},
        {Pad + "<scr<script<amp-vide<amp-video", {44, 60, kNone}},
        {Pad + "x/player.swf\"" + Pad + "/player.swf\"", {kNone, kNone, 41}},
        {"<!-- <script> -->" + Pad + "/player.swf'/player.swf\"", {5, kNone, 69}},
        {std::string("<amp-\0video<amp-video", 21) + Pad, {kNone, 11, kNone}},
    };
    for (const auto& C : Cases) {
        TPageMarkPlaces Last;
        EXPECT_EQ(FindPageMarks(C.Text, &Last), C.Expected) << C.Text;
        EXPECT_EQ(FindPageMarks(C.Text), Searched(C.Text)) << C.Text;
        EXPECT_EQ(Last, SearchedLast(C.Text)) << C.Text;
    }
}

TEST(PageMarks, EveryPlaceInAndAroundTheBlocksIsFound) {
    // Each marker at every offset of a text whose length makes the blocks end at every place.
    for (std::size_t Mark = 0; Mark < kPageMarkCount; ++Mark)
        for (std::size_t Len = 0; Len < 90; ++Len)
            for (std::size_t At = 0; At + kPageMarkTexts[Mark].size() <= Len + 1; ++At) {
                std::string T(Len, 's');
                T.replace(At, std::min(kPageMarkTexts[Mark].size(), Len - At), kPageMarkTexts[Mark]);
                T.resize(Len);
                // A second, later place of the marker never replaces the first; it is the last.
                T += kPageMarkTexts[Mark];
                TPageMarkPlaces Last;
                ASSERT_EQ(FindPageMarks(T, &Last), Searched(T)) << Mark << " " << Len << " " << At;
                ASSERT_EQ(Last, SearchedLast(T)) << Mark << " " << Len << " " << At;
                T.resize(Len);
                ASSERT_EQ(FindPageMarks(T, &Last), Searched(T)) << Mark << " " << Len << " " << At;
                ASSERT_EQ(Last, SearchedLast(T)) << Mark << " " << Len << " " << At;
            }
}

// The working text of a state over Text (lower case already).
struct TTextState {
    explicit TTextState(const std::string& Text) : Low(Text), Cased(Text) {
        St.SetText(Low.data(), Cased.data(), Text.size());
    }
    std::string Low, Cased;
    ParseState St;
};

TEST(PageMarks, NotedPlacesHoldOnlyForTheTextTheyWereNotedOn) {
    const std::string Text = "<p>a</p><script>x</script><p>b</p>";
    const std::size_t Script = Text.find("<script");
    {
        TTextState T(Text);
        EXPECT_FALSE(KnownMarkPlace(T.St, TPageMark::Script, 0));  // not noted
        NotePageMarks(T.St);
        EXPECT_EQ(KnownMarkPlace(T.St, TPageMark::Script, 0), Script);
        EXPECT_EQ(KnownMarkPlace(T.St, TPageMark::Script, Script), Script);
        EXPECT_EQ(KnownMarkPlace(T.St, TPageMark::AmpVideo, 3), kNone);
        EXPECT_EQ(KnownMarkPlace(T.St, TPageMark::Script, Script + 1), kNone);  // past the last
        EXPECT_EQ(KnownMarkPlace(T.St, TPageMark::Script, Text.size()), kNone);
        EXPECT_FALSE(KnownMarkPlace(T.St, TPageMark::Script, Text.size() + 1));
        // An edit may make or unmake a marker anywhere.
        T.St.EditBoth(0, "<", "<");
        EXPECT_FALSE(KnownMarkPlace(T.St, TPageMark::Script, 0));
        EXPECT_FALSE(KnownMarkPlace(T.St, TPageMark::AmpVideo, 0));
    }
    {
        // Between the first and the last place the next one is not known.
        TTextState T(Text + Text);
        NotePageMarks(T.St);
        EXPECT_EQ(KnownMarkPlace(T.St, TPageMark::Script, Script), Script);
        EXPECT_FALSE(KnownMarkPlace(T.St, TPageMark::Script, Script + 1));
        EXPECT_FALSE(KnownMarkPlace(T.St, TPageMark::Script, Text.size() + Script));
        EXPECT_EQ(KnownMarkPlace(T.St, TPageMark::Script, Text.size() + Script + 1), kNone);
    }
    {
        // Noted from the cursor on: nothing is known of the text before it.
        TTextState T(Text);
        T.St.TextPos += 8;
        NotePageMarks(T.St);
        EXPECT_FALSE(KnownMarkPlace(T.St, TPageMark::Script, 0));
        EXPECT_EQ(KnownMarkPlace(T.St, TPageMark::Script, 8), Script);
        // The text grown behind the marks' back.
        T.St.TextEnd -= 1;
        EXPECT_FALSE(KnownMarkPlace(T.St, TPageMark::Script, 8));
        T.St.TextEnd += 1;
        T.St.Marks.Forget();
        EXPECT_FALSE(KnownMarkPlace(T.St, TPageMark::Script, 8));
    }
}

// The parse step with the stages that read the marks, against the same stages with the marks
// forgotten before the first of them (each then searches the whole page itself).
class PageMarksStageTest : public h22test::ParseStepFixture {
protected:
    std::string Run(const std::string& Html, bool Marks, std::vector<std::string>& Found) {
        TParseStages S = DefaultParseStages();
        S.HtmlAdditions = [Marks](ParseState& St) {
            if (!Marks) St.Marks.Forget();
            HtmlAdditions(St);
        };
        S.VideoPlayerSubstitution = VideoPlayerSubstitution;
        S.FindVideoDownloadUrl = VideoPageMediaUrl;
        S.TagWalk = WithScriptBlocksDecoded(HtmlTagWalk);
        InstallRecordingStages(std::move(S));
        Links.clear();
        auto R = Rec("p" + std::to_string(Serial) + ".htm", "text/html", "http://example.com/page.htm");
        Parse(*R, Html);
        Found = Links;
        return Target(*R);
    }
};

std::string Padded(std::string S, std::size_t N) { return S + std::string(N, ' '); }

TEST_F(PageMarksStageTest, PagesAreSavedAsWithoutTheMarks) {
    const std::string Tracker = "<script>_gaq.push(['_track']);</script>";
    const std::string Fixed =
        "<script language=\"javascript\" type=\"text/javascript\" src=\"/js/_tracker.js\"></script>";
    const std::string Encoded =
        Padded("<script>document.write(unescape('%3Ca%20href%3D%22x.htm%22%3E'));", 40) + "</script>";
    const std::string Player =
        "<object data=\"/p/player.swf\" type=\"application/x-shockwave-flash\">"
        "<param name=\"flashvars\" value=\"file=http://m.example.com/v.mp4&amp;a=1\"></object>";
    const std::string Body = "<p><a href=\"a.htm\">a</a></p>";
    const std::vector<std::string> Pages = {
        "<html><body>" + Body + "</body></html>",
        Tracker + Body,                                             // at offset 0
        "<html>" + Body + Tracker,                                  // at the end
        "<html>" + Body + "<SCRIPT>_GAQ.PUSH(['_track']);</SCRIPT>",  // other letter case
        "<html>" + Body + "<!-- " + Tracker + " -->" + Body,          // inside a comment
        "<html>" + Body + Fixed + Body + Fixed,
        "<html>" + Body + Encoded + Body,
        "<HTML>" + Body + "<ScRiPt>document.write(unescape('%3Cb%3E'));" + std::string(40, ' ') + "</sCrIpT>",
        "<html>" + Body + "<script>document.write(unescape('%3Cb",    // cut in the middle
        "<html>" + Body + "<scr",
        "<html><body>" + Body + Player + Body + "</body></html>",
        "<html>" + Player,
        "<html>" + Body + "<OBJECT DATA=\"/P/PLAYER.SWF\"><PARAM NAME=\"FLASHVARS\" VALUE=\"FILE=http://m.example.com/W.mp4\"></OBJECT>",
        "<html>" + Body + "<amp-video src=\"a.mp4\"></amp-video>" + Tracker + Player,
        "<html>" + Body + "<AMP-VIDEO src=\"b.mp4\"></AMP-VIDEO><amp-video",
        "<html>" + Tracker + "<amp-video src=\"a.mp4\"></amp-video>" + Encoded + Player + Fixed,
        "<html><script>a()</script>" + Body + Encoded + "<script>b()</script>" + Body + Encoded + Body,
    };
    for (const std::string& Page : Pages) {
        std::vector<std::string> With, Without;
        const std::string A = Run(Page, true, With);
        const std::string B = Run(Page, false, Without);
        EXPECT_EQ(A, B) << Page;
        EXPECT_EQ(With, Without) << Page;
        EXPECT_FALSE(A.empty()) << Page;
    }
}

}  // namespace
