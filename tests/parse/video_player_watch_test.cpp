// Watch pages of the configured video site: each page layout's marker picks the player area that
// is commented out and the element the video element replaces; incomplete layouts leave the page
// as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "parse/html_walk.h"
#include "parse/parse_state.h"
#include "parse/video_finder.h"
#include "parse/video_player.h"
#include "parse_step_support.h"

namespace {

using namespace tw;

const std::string kSrc = "http://m.test/v.mp4";

std::string Lower(std::string S) {
    for (char& C : S) C = (C >= 'A' && C <= 'Z') ? static_cast<char>(C + 32) : C;
    return S;
}

// A page text with Reserve bytes of room behind it in both copies; TextPos at From.
struct WatchPage {
    WatchPage(std::string_view Text, std::size_t Reserve, std::size_t From = 0) : Len(Text.size()) {
        Low = std::make_unique<char[]>(Len + Reserve + 1);
        Cased = std::make_unique<char[]>(Len + Reserve + 1);
        std::memset(Low.get(), 0, Len + Reserve + 1);
        std::memset(Cased.get(), 0, Len + Reserve + 1);
        std::memcpy(Cased.get(), Text.data(), Len);
        const std::string L = Lower(std::string(Text));
        std::memcpy(Low.get(), L.data(), Len);
        State.SetText(Low.get(), Cased.get(), Len);
        State.LowCap = State.CasedCap = Len + Reserve + 1;
        State.TextPos = State.LowText + From;
    }
    std::string LowText() const { return std::string(State.LowText, State.TextLength()); }
    std::string CasedText() const { return std::string(State.CasedText, State.TextLength()); }
    std::size_t Len;
    std::unique_ptr<char[]> Low, Cased;
    ParseState State;
};

// The video element written over Element (blanks behind it when the element was longer).
std::string Over(const std::string& Element, const std::string& Size) {
    std::string M = VideoElementMarkup(kSrc, Size);
    if (Element.size() > M.size()) M += std::string(Element.size() - M.size(), ' ');
    return M;
}

const std::string kSized = " width=\"640\" height=\"385\" ";

TEST(VideoWatchPage, LayoutTable) {
    // Row 1 (the player written by script): the script holding the markup, and the staged-player
    // area up to the script of the upgrade notice.
    const std::string SwfScript = "<script>var swfHTML = (isIE) ? \"<object width=\\\"640\\\" height=\\\"385\\\">"
                                  "<param name=\\\"movie\\\"></object>\" : \"<embed src=\\\"p.swf\\\">\"; put(swfHTML);</script>";
    const std::string Notice = "<script>function sendBrowserUpgradeGen(){}</script>";
    // Row 2 (an element with id movie_player): its object, else its embed.
    const std::string Object = "<object id=\"movie_player\" width=\"480\" height=\"360\" data=\"p.swf\">"
                               "<param name=\"flashvars\" value=\"a=1&amp;b=2&amp;c=3\"></object>";
    const std::string Embed = "<embed id=\"movie_player\" src=\"p.swf\" width=\"480\" height=\"360\" "
                              "flashvars=\"a=1&amp;b=2&amp;c=3&amp;d=4\"></embed>";
    // Row 3: the player div with a script around it.
    const std::string DivScripts = "<script>var a = 1;</script><div id=\"watch-player\" class=\"flash-player wide\"></div>"
                                   "<script>write('x', 640, 385);</script>";
    // Row 4: the video container's content up to the second "</div>" before the main container.
    const std::string Content = "<div id=\"player\"><embed src=\"p.swf\" flashvars=\"a=1&amp;b=2\"></div><div id=\"x\">"
                                "</div><div id=\"y\"></div>";
    // Row 6: the player-api div, the player script after it, the next div 100 characters on.
    const std::string ApiScript = "<script>var ytplayer = {config: {}}; " + std::string(100, ' ') + "</script><p>x</p>";
    const std::string Style = "<style>@media (max-width: 660px) {}</style>";
    const std::string Sized660 = " width=\"660\" height=\"400\" ";
    struct Case {
        const char* Name;
        std::string Page, Expected;
        std::size_t Reserve = 0;
    } const Cases[] = {
        {"script player, staged-player area",
         "<p>top</p><div id=\"staged-player\"><p>Upgrade</p></div>" + Notice + "<div id=\"w\"></div>" + SwfScript +
             "<p>end</p>",
         "<p>top</p><!-- id=\"staged-player\"><p>Upgrade</p></d-->" + Notice + "<div id=\"w\"></div>" +
             Over(SwfScript, kSized) + "<p>end</p>"},
        {"script player, upgrade box area",
         "<div id=\"browser-upgrade-outer-box\" class=\"b\"><button>Get it</button></div>" + SwfScript,
         "<!-- id=\"browser-upgrade-outer-box\" class=\"b\"><button>Get it</button></d-->" + Over(SwfScript, kSized)},
        {"script player without an area", "<p>a</p>" + SwfScript + "<p>b</p>",
         "<p>a</p>" + Over(SwfScript, kSized) + "<p>b</p>"},
        {"object with id movie_player",
         "<div id=\"browser-upgrade-outer-box\"><button>Get it</button></div><p>a</p>" + Object + "<p>b</p>",
         "<!-- id=\"browser-upgrade-outer-box\"><button>Get it</button></d--><p>a</p>" +
             Over(Object, " width=\"480\" height=\"360\" ") + "<p>b</p>"},
        {"embed with id movie_player", "<p>a</p>" + Embed + "<p>b</p>",
         "<p>a</p>" + Over(Embed, " width=\"480\" height=\"360\" ") + "<p>b</p>"},
        {"flash-player div", "<p>a</p>" + DivScripts + "<p>b</p>", "<p>a</p>" + Over(DivScripts, "") + "<p>b</p>"},
        {"video container", Style + "<div id=\"c\"><div id=\"watch7-video\">" + Content +
                                "</div></div>\n<div id=\"watch7-main-container\"><p>m</p></div>",
         Style + "<div id=\"c\"><div id=\"watch7-video\">" + Over(Content, Sized660) +
             "</div></div>\n<div id=\"watch7-main-container\"><p>m</p></div>"},
        {"info container: inserted", "<div id=\"info-container\"><p>i</p></div>",
         "<div id=\"info-container\">" + VideoElementMarkup(kSrc, "") + "<p>i</p></div>", 200},
        {"marker tag at the end of the text", "<p>x</p><div id=\"info-container\">",
         "<p>x</p><div id=\"info-container\">" + VideoElementMarkup(kSrc, ""), 200},
        {"theater background: inserted", Style + "<div class=\"t\" id=\"theater-background\"></div>",
         Style + "<div class=\"t\" id=\"theater-background\">" + VideoElementMarkup(kSrc, Sized660) + "</div>", 200},
        {"player-api by id",
         "<div id=\"player-mole-container\"><div id=\"player-api\" class=\"player-width\"></div></div>" + ApiScript +
             "<div class=\"next\"></div>",
         "<-iv id=\"player-mole-container\"><!-- id=\"player-api\" class=\"player-width\"></d--></div>" +
             Over(ApiScript, "") + "<div class=\"next\"></div>"},
        {"player-api by class", "<div class=\"player-api player-width\"><p>old</p></div>" + ApiScript + "<div id=\"n\">",
         "<!-- class=\"player-api player-width\"><p>old</p></d-->" + Over(ApiScript, "") + "<div id=\"n\">"},
        // The rows are tried in their order, not by their place in the page.
        {"movie_player before player-api", "<div id=\"player-api\"></div>" + ApiScript + "<div id=\"n\">" + Object,
         "<div id=\"player-api\"></div>" + ApiScript + "<div id=\"n\">" + Over(Object, " width=\"480\" height=\"360\" ")},
        // Mended: a comment around the new element would hide it; the area stays.
        {"element inside the area",
         "<div id=\"staged-player\">" + SwfScript + "</div>" + Notice, "<div id=\"staged-player\">" +
             Over(SwfScript, kSized) + "</div>" + Notice},
        // The area's marks would be cut by the element: no comment rather than one left open.
        {"area overlapping the element", "<div id=\"player-api\">" + ApiScript + "</div><div id=\"n\">",
         "<div id=\"player-api\">" + Over(ApiScript + "</div>", "") + "<div id=\"n\">"},
    };
    for (const Case& C : Cases) {
        WatchPage P(C.Page, C.Reserve);
        ASSERT_TRUE(ReplaceWatchPagePlayer(P.State, kSrc)) << C.Name;
        EXPECT_EQ(P.CasedText(), C.Expected) << C.Name;
        EXPECT_EQ(P.LowText(), Lower(C.Expected)) << C.Name;
        if (C.Reserve == 0) EXPECT_EQ(P.State.TextLength(), C.Page.size()) << C.Name;
        EXPECT_EQ(*P.State.TextEnd, '\0') << C.Name;
    }
}

// Layouts whose element has no end, pages without a marker, and a player that does not fit:
// nothing of the page changes (no comment, no mark left behind either).
TEST(VideoWatchPage, IncompleteLayoutsLeaveThePageAlone) {
    const std::string Tail = "<div id=\"n\"></div>";
    struct Case {
        const char* Name;
        std::string Page;
        std::size_t Reserve = 200;
    } const Cases[] = {
        {"no marker", "<div id=\"player\"><object data=\"p.swf\"></object></div>"},
        {"script never ends", "<div id=\"browser-upgrade-outer-box\"><button>b</button></div><script>var swfhtml = "
                              "(isIE) ? \"<object"},
        {"no script before the marker", "var swfhtml = (isIE) ? \"<object\"</script>"},
        {"movie_player without object or embed end", "<object id=\"movie_player\"><embed src=x>"},
        {"flash-player div without its script end", "<script>a()</script><div id=\"watch-player\" class=\"flash-player\">"},
        {"container without the main container", "<div id=\"watch7-video\"><p>v</p></div></div>"},
        {"container with one div end", "<div id=\"watch7-video\"><p>v</p></div><div id=\"watch7-main-container\">"},
        {"player-api without a script", "<div id=\"player-mole-container\"><div id=\"player-api\"></div></div>" + Tail},
        {"player-api without a div 100 on", "<div id=\"player-mole-container\"><div id=\"player-api\"></div></div>"
                                            "<script>p()</script><div id=\"n\">"},
        {"insertion without room", "<div id=\"info-container\"></div>", 0},
        {"markers at the end of the text", "<p>x</p><div id=\"watch7-video\""},
        {"unterminated player-api tag", "<div id=\"player-api\" class=\"player-api"},
    };
    for (const Case& C : Cases) {
        WatchPage P(C.Page, C.Reserve);
        EXPECT_FALSE(ReplaceWatchPagePlayer(P.State, kSrc)) << C.Name;
        EXPECT_EQ(P.CasedText(), C.Page) << C.Name;
        EXPECT_EQ(P.LowText(), Lower(C.Page)) << C.Name;
    }
}

// Everything found, but the video element is longer than the player and there is no room behind
// the text: the comment and the container's mark are taken back.
TEST(VideoWatchPage, PlayerThatDoesNotFitTakesItsEditsBack) {
    const std::string Page = "<div id=\"player-mole-container\"><div id=\"player-api\"></div></div><script>p()</script>" +
                             std::string(100, ' ') + "<div id=\"n\"></div>";
    const std::string LongSrc = "http://m.test/" + std::string(200, 'a') + ".mp4";
    WatchPage P(Page, 0);
    EXPECT_FALSE(ReplaceWatchPagePlayer(P.State, LongSrc));
    EXPECT_EQ(P.CasedText(), Page);
    EXPECT_EQ(P.LowText(), Lower(Page));
    // With room for it, the same page takes the player and its edits.
    WatchPage Q(Page, 200);
    ASSERT_TRUE(ReplaceWatchPagePlayer(Q.State, LongSrc));
    const std::string Marked = "<-iv id=\"player-mole-container\"><!-- id=\"player-api\"></d--></div>";
    EXPECT_EQ(Q.CasedText().substr(0, Marked.size()), Marked);
}

// Markers before the text already written (TextPos) are not the page's.
TEST(VideoWatchPage, MarkersBeforeTextPosAreIgnored) {
    const std::string Head = "<div id=\"info-container\"></div>";
    const std::string Rest = "<div id=\"theater-background\"></div>";
    WatchPage P(Head + Rest, 200, Head.size());
    ASSERT_TRUE(ReplaceWatchPagePlayer(P.State, kSrc));
    EXPECT_EQ(P.CasedText(), Head + "<div id=\"theater-background\">" + VideoElementMarkup(kSrc, "") + "</div>");
}

// Hostile pages: a megabyte of repeated markers, nested and unterminated divs. Every search
// reads each tag once, so these pass in one go.
TEST(VideoWatchPage, RepeatedAndUnterminatedMarkers) {
    auto Fill = [](std::string_view Unit) {
        std::string S;
        S.reserve((1u << 20) + Unit.size());
        while (S.size() < (1u << 20)) S += Unit;
        return S;
    };
    struct Case {
        const char* Name;
        std::string Page;
        bool Replaced;
    } const Cases[] = {
        {"player-api divs, no script", Fill("<div id=\"player-api\">"), false},
        {"attributes without a tag", Fill("id=\"movie_player\" class=\"player-api "), false},
        {"nested divs, no end", Fill("<div><div class=\"x\">"), false},
        {"staged-player divs before the marker",
         Fill("<div id=\"staged-player\">") + "<object id=\"movie_player\"></object>", true},
        {"container, divs ends only", "<div id=\"watch7-video\">" + Fill("</div>"), false},
        {"tag opens only", Fill("<"), false},
        {"script markers", Fill("var swfhtml = (isie) ? \"<object"), false},
    };
    for (const Case& C : Cases) {
        WatchPage P(C.Page, 256);
        EXPECT_EQ(ReplaceWatchPagePlayer(P.State, kSrc), C.Replaced) << C.Name;
        if (!C.Replaced) EXPECT_EQ(P.CasedText(), C.Page) << C.Name;
    }
}

// ---- Inside the parse step ---------------------------------------------------------------------

class VideoWatchStageTest : public h22test::VideoStageFixture {
protected:
    void TearDown() override {
        SetVideoSites({});
        VideoStageFixture::TearDown();
    }
    std::string Run(const std::string& Url, const std::string& Html) {
        Links.clear();
        auto R = Rec("page.htm", "text/html", Url);
        Parse(*R, Html);
        return Target(*R);
    }
};

// The stream address of a watch page is queued and plays in the element of the page's layout.
TEST_F(VideoWatchStageTest, WatchPageOfTheSiteGetsItsPlayer) {
    SetVideoSites(ParseVideoSites("VideoSiteHost=www.video.test\n"));
    const std::string Page = "<div id=\"info-container\"><p>i</p></div>"
                             "<script>var c = {\"url\":\"https://r.test/videoplayback?id=7\"};</script>";
    const std::string Saved = Run("https://www.video.test/watch?v=abc", Page);
    EXPECT_EQ(Links, std::vector<std::string>{"https://r.test/videoplayback?id=7"});
    EXPECT_EQ(Saved, "<div id=\"info-container\"><video src=\"https://r.test/videoplayback?id=7\" controls=\"controls\" "
                     "></video><p>i</p></div><script>var c = {\"url\":\"https://r.test/videoplayback?id=7\"};</script>");
}

// The site is the URL's host (or a subdomain of it), not a text anywhere in the URL.
TEST_F(VideoWatchStageTest, SiteIsTheHostOfThePage) {
    SetVideoSites(ParseVideoSites("VideoSiteHost=video.test\nSiteBPrefix=http://\n"));
    const std::string Page = "<div id=\"theater-background\"></div><script>v='flv_url=http%3A%2F%2Fcdn.test%2Fw.flv&amp;';"
                             "</script>";
    const std::string Inserted = "<div id=\"theater-background\"><video src=\"http://cdn.test/w.flv\" "
                                 "controls=\"controls\" ></video></div>";
    struct Case {
        const char* Url;
        bool Watch;
    } const Cases[] = {
        {"http://video.test/watch?v=1", true},
        {"http://www.VIDEO.test/watch?v=1", true},
        {"http://user@video.test:8080/watch?v=1", true},
        {"http://notvideo.test/watch?v=1", false},
        {"http://other.test/watch?u=video.test", false},
        {"http://video.test.other.test/watch", false},
    };
    for (const Case& C : Cases) {
        const std::string Saved = Run(C.Url, Page);
        EXPECT_EQ(Links, std::vector<std::string>{"http://cdn.test/w.flv"}) << C.Url;
        if (C.Watch) EXPECT_EQ(Saved.substr(0, Inserted.size()), Inserted) << C.Url;
        else EXPECT_EQ(Saved, Page) << C.Url;
    }
}

// With the real tag walk: the new element's source is followed like any video source and written
// as the link to the saved file.
TEST_F(VideoWatchStageTest, TagWalkFollowsTheNewVideoSource) {
    SetVideoSites(ParseVideoSites("VideoSiteHost=www.video.test\n"));
    std::vector<TGetRecPtr> Accepted;
    TParseStages S = DefaultParseStages();
    S.VideoPlayerSubstitution = VideoPlayerSubstitution;
    S.FindVideoDownloadUrl = VideoPageMediaUrl;
    S.TagWalk = [&Accepted](ParseState& St) {
        LinkContext(St).Collect = &Accepted;
        HtmlTagWalk(St);
    };
    SetParseStages(std::move(S));
    Project->Lev = 5;
    Project->URL = "http://www.video.test/";
    auto R = Rec("watch.htm", "text/html", "http://www.video.test/watch?v=abc");
    R->Lev = 3;
    const std::string ApiScript =
        "<script>var c = {\"url\":\"http://www.video.test/videoplayback?id=7\"};" + std::string(100, ' ') + "</script>";
    Parse(*R, "<div id=\"player-api\" class=\"w\"></div>" + ApiScript + "<div id=\"n\"></div>");
    const std::string Saved = Target(*R);
    bool Followed = false;
    for (const auto& A : Accepted) Followed |= A->URL == "http://www.video.test/videoplayback?id=7";
    EXPECT_TRUE(Followed);
    // The source now names the saved file beside the page.
    EXPECT_NE(Saved.find("></d--><video src=\"videoplayback@id=7\" controls=\"controls\" ></video>"), std::string::npos)
        << Saved;
    EXPECT_NE(Saved.find("<!-- id=\"player-api\" class=\"w\"></d-->"), std::string::npos) << Saved;
}

}  // namespace
