// The player substitution inside the parse step: the page's video is queued and its player is
// replaced before the tag walk; a project that keeps video blocks is left alone.
#include <gtest/gtest.h>

#include "parse/video_finder.h"
#include "parse/video_player.h"
#include "parse_step_support.h"

namespace {

using namespace tw;

// Runs small HTML pages through the parse step and compares two results: the addresses queued in
// Links and the page text that is saved. Run parses under one fixed page address, so the tables
// whose outcome depends on the address build their records with Rec themselves. Tests for
// configured services call SetVideoSites before parsing and pass an empty set afterwards, because
// the setting would otherwise carry over into later tests. The rules test instead writes its files
// first and then installs the stages that read them.
class VideoStageTest : public h22test::VideoStageFixture {
protected:
    std::string Run(const std::string& Html) {
        auto R = Rec("page.htm", "text/html", "http://example.com/page.htm");
        Parse(*R, Html);
        return Target(*R);
    }
};

// The video address stands only in the flashvars parameter and ends at the &amp;, so a=1 is not
// part of it. The object carries no width or height, which matters for the size expected in the
// replacement.
const std::string kPlayer =
    "<object data=\"/p/player.swf\" type=\"application/x-shockwave-flash\">"
    "<param name=\"flashvars\" value=\"file=http://m.example.com/v.mp4&amp;a=1\"></object>";

TEST_F(VideoStageTest, PlayerIsQueuedAndReplaced) {
    const std::string Page = "<html><body><p>before</p>" + kPlayer + "<p>after</p></body></html>";
    const std::string Saved = Run(Page);
    EXPECT_EQ(Links, std::vector<std::string>{"http://m.example.com/v.mp4"});
    // With no size on the object, the replacement gets 600 by 480. The space before the closing
    // bracket belongs to the expected text.
    EXPECT_NE(Saved.find("<video src=\"http://m.example.com/v.mp4\" controls=\"controls\" width=\"600\" height=\"480\" "
                         "></video>"),
              std::string::npos)
        << Saved;
    EXPECT_EQ(Saved.find("player.swf"), std::string::npos) << Saved;
    EXPECT_NE(Saved.find("<p>after</p>"), std::string::npos) << Saved;
}

TEST_F(VideoStageTest, ProjectThatKeepsVideoBlocksIsLeftAlone) {
    // Despite its name, setting this leaves the blocks in the page: neither the object nor the
    // amp-video below is rewritten, and nothing is queued.
    Project->SkipVideoBlocks = true;
    const std::string Page = "<html><body>" + kPlayer + "<amp-video src=a.mp4></amp-video></body></html>";
    EXPECT_EQ(Run(Page), Page);
    EXPECT_TRUE(Links.empty());
}

TEST_F(VideoStageTest, AmpVideoReadsAsVideoAndPagesWithoutPlayersStay) {
    const std::string Saved = Run("<html><amp-video src=\"a.mp4\"></amp-video><p>x</p></html>");
    // The rename keeps the page length: "<amp-video" has 10 characters and "<video" 6, so 4 blanks
    // join the original space to make 5. The closing tag is not touched.
    EXPECT_EQ(Saved, "<html><video     src=\"a.mp4\"></amp-video><p>x</p></html>");
    EXPECT_TRUE(Links.empty());
}

}  // namespace

namespace {

using namespace tw;

// The one test that loads the process's rules and site data (they are read once per process).
TEST_F(VideoStageTest, EmbeddedPlayerOfTheVideoSiteIsLookedUpByItsRules) {
    std::filesystem::create_directories(Data.path() / "rules");
    // Written before the stages are installed, since the rules are read once and a later file
    // would not be seen.
    twtest::WriteFileBytes(Data.path() / "rules" / "site.fmc",
                           "Name=Site\nKeySubstrings=/watch?v=\nStepCount=1\n0.ParamParsingCount=1\n"
                           "0.0.ParsingSourceCount=1\n0.0.0.ParsingSource=url\n0.0.ParsingRulesCount=1\n"
                           "0.0.0.ParsingRule=urlparams\n0.DomainNames=watch.internal\n"
                           "0.TemplateDirectDownloadURL=http://media.video.test/{:v}.mp4\n");
    twtest::WriteFileBytes(Data.path() / "video-sites.txt",
                           "VideoSiteHost=www.video.test\nVideoSiteEmbedPath=/embed/\nVideoSiteWatchHost=watch.internal\n");
    InstallVideoPlayerStages(Data.path().string());
    // Has to follow the install above, because it works on the stages that are current at this
    // point.
    InstallRecordingStages(*CurrentParseStages());
    const std::string Saved =
        Run("<p>a</p><iframe width=\"640\" height=\"360\" src=\"https://www.video.test/embed/abc?rel=0\"></iframe>"
            "<iframe src=\"https://other.test/embed/x\"></iframe><p>b</p>");
    EXPECT_EQ(Links, std::vector<std::string>{"http://media.video.test/abc.mp4"});
    // The size comes from the iframe itself. The second iframe also has an /embed/ path, but its
    // host differs, so it stays.
    EXPECT_NE(Saved.find("<p>a</p><video src=\"http://media.video.test/abc.mp4\" controls=\"controls\" width=\"640\" "
                         "height=\"360\" ></video><iframe src=\"https://other.test/embed/x\"></iframe><p>b</p>"),
              std::string::npos)
        << Saved;
}

}  // namespace

namespace {

using namespace tw;

// The players of a configured video-hosting service: its pages, its player pages, and objects
// playing a video of its domain on other pages.
TEST_F(VideoStageTest, HostingServicePlayersTable) {
    SetVideoSites(ParseVideoSites("SiteCFragment=host.test/\nSiteBPrefix=http://other.test/\n"
                                  "HostingPagePrefix=http://host.test/movie/\nHostingPlayerPrefix1=http://host.test/player/\n"
                                  "HostingDomain=cdn.test\nHostingObjectName=vplayer\n"));
    // On the movie page the video replaces everything from the div's opening tag to the end of the
    // object, leaving the closing div. On the player page it takes the script's place, and
    // "player" in the div turns into "alayer". On the foreign page vplayer1 matches the configured
    // name by its beginning, the whole div goes, and flv_url is percent-decoded up to the &amp;.
    struct Case {
        const char* Url;
        std::string Page, Expected;
    } const Cases[] = {
        {"http://host.test/movie/1",
         "<p>a</p><div class=\"p\"><object width=\"1\"></object></div><script>x = { file: 'http://cdn.test/v.mp4' }</script>",
         "<p>a</p><video src=\"http://cdn.test/v.mp4\" controls=\"controls\" ></video>"
         "</div><script>x = { file: 'http://cdn.test/v.mp4' }</script>"},
        {"http://host.test/player/3",
         "<div id=player class=player></div><script>var c = { file: 'http://cdn.test/p.mp4' };</script>",
         "<div id=alayer class=alayer></div><video src=\"http://cdn.test/p.mp4\" controls=\"controls\" width=100% "
         "height=100% ></video>"},
        {"http://other.test/page",
         "<div class=\"w\"><object id=\"vplayer1\" data=\"x\"></object></div><p>b</p>"
         "<script>v = 'flv_url=http%3A%2F%2Fcdn.test%2Fw.flv&amp;';</script>",
         "<video src=\"http://cdn.test/w.flv\" controls=\"controls\" ></video>"
         "<p>b</p><script>v = 'flv_url=http%3A%2F%2Fcdn.test%2Fw.flv&amp;';</script>"},
    };
    for (const Case& C : Cases) {
        // Links belongs to the fixture and would keep the previous page's address, spoiling the
        // count below.
        Links.clear();
        auto R = Rec("page.htm", "text/html", C.Url);
        Parse(*R, C.Page);
        const std::string Saved = Target(*R);
        // Only the beginning of the saved page is compared, so text after the expected part is not
        // checked.
        EXPECT_EQ(Saved.substr(0, C.Expected.size()), C.Expected) << C.Url;
        EXPECT_EQ(Links.size(), 1u) << C.Url;
    }
    SetVideoSites({});
}

TEST_F(VideoStageTest, SitePagesTable) {
    SetVideoSites(ParseVideoSites("ImagePostPrefix=http://img.test/p/\nGenericPlayerExcluded=keep.test\n"
                                  "SiteBPrefix=http://\nNewsSiteHost=news.test\nPlayerDivSite2=div.test\n"));
    // Edits on the image pages keep the length. The quoted class value "clip-player x" takes 15
    // characters, so "autoplay" is followed by 7 blanks plus the original space. The img tag (17)
    // and the link's opening tag (13) become the 30 blanks, while the link's text and closing tag
    // remain.
    struct Case {
        const char* Url;
        std::string Page, Expected;
        // Expected number of queued addresses. Queuing and replacing are separate: the keep.test
        // page is saved unchanged, yet its video is still queued once.
        std::size_t Links;
    } const Cases[] = {
        {"http://img.test/p/1", "<video class=\"clip-player x\" src=\"v.mp4\"></video><img src=\"s.jpg\"><a href=\"/x\">x</a>",
         "<video class=autoplay        src=\"v.mp4\"></video>" + std::string(30, ' ') + "x</a>", 0},
        // A class value too short for "autoplay " is only blanked.
        {"http://img.test/p/2", "<video class=\"a\" src=\"v.mp4\"></video>", "<video class=    src=\"v.mp4\"></video>", 0},
        {"http://keep.test/page", "<object data=x></object><script>v='flv_url=http%3A%2F%2Fcdn.test%2Fw.flv&amp;';</script>",
         "<object data=x></object><script>v='flv_url=http%3A%2F%2Fcdn.test%2Fw.flv&amp;';</script>", 1},
        {"http://other.test/page", "<object data=x></object><script>v='flv_url=http%3A%2F%2Fcdn.test%2Fw.flv&amp;';</script>",
         "<video src=\"http://cdn.test/w.flv\"", 1},
        {"http://news.test/v", "<p>n</p><a href=\"#\" onclick=\"s_objectid='/video/?1'\">x</a><script>p()</script><p>e</p>"
         "<script>v='flv_url=http%3A%2F%2Fcdn.test%2Fn.flv&amp;';</script>",
         "<p>n</p><video src=\"http://cdn.test/n.flv\" controls=\"controls\" width=\"640\" height=\"360\" ></video>", 1},
        {"http://div.test/v", "<div id=\"player\"><object></object></div><div class=\"under-player-container\">u</div>"
         "<script>v='flv_url=http%3A%2F%2Fcdn.test%2Fd.flv&amp;';</script>",
         "<video src=\"http://cdn.test/d.flv\" controls=\"controls\" ></video>", 1},
    };
    for (const Case& C : Cases) {
        Links.clear();
        auto R = Rec("page.htm", "text/html", C.Url);
        Parse(*R, C.Page);
        EXPECT_EQ(Target(*R).substr(0, C.Expected.size()), C.Expected) << C.Url;
        EXPECT_EQ(Links.size(), C.Links) << C.Url;
    }
    SetVideoSites({});
}

}  // namespace

namespace {

using namespace tw;

// An iframe player of a configured service on a page without a video of its own: the player
// page is queued with the service's marker (its media comes back under the player page's name)
// and the iframe becomes a video element; other iframes stay.
TEST_F(VideoStageTest, IFramePlayersOfAServiceAreQueuedAndReplaced) {
    SetVideoSites(ParseVideoSites("IFramePlayerPrefix=http://player.svc.test/embed/\n"));
    const std::string Saved = Run(
        "<p>x</p><iframe src=\"http://player.svc.test/embed/7?a=1&amp;b=2\" width=\"320\" height=\"180\"></iframe>"
        "<iframe src=\"http://ads.test/embed/\"></iframe><iframe src=\"http://player.svc.test/embed/8\"></iframe>");
    // Cleared right after the parse; the checks below need only Links and the saved text.
    SetVideoSites({});
    EXPECT_EQ(Links, (std::vector<std::string>{"http://player.svc.test/embed/7?a=1&b=2", "http://player.svc.test/embed/8"}));
    // The second player has no size and its video element gets none, unlike the flashvars player
    // with its 600 by 480. The &amp; in the source is written as a plain & here, as in the queued
    // address.
    EXPECT_NE(Saved.find("<p>x</p><video src=\"http://player.svc.test/embed/7?a=1&b=2\" controls=\"controls\" "
                         "width=\"320\" height=\"180\" ></video><iframe src=\"http://ads.test/embed/\"></iframe>"
                         "<video src=\"http://player.svc.test/embed/8\" controls=\"controls\" ></video>"),
              std::string::npos)
        << Saved;
}

}  // namespace

namespace {

using namespace tw;

TEST_F(VideoStageTest, ScriptPlayersOfAServiceAreQueuedAndReplaced) {
    // The configured path has no scheme, yet it matches the script's full http address.
    SetVideoSites(ParseVideoSites("ScriptPlayerPath=cdn.svc.test/player/\n"));
    const std::string Saved =
        Run("<p>x</p><script type=\"text/javascript\" src=\"http://cdn.svc.test/player/v9.js?a=1&amp;b=2\"></script>"
            "<script src=\"other.js\"></script>");
    SetVideoSites({});
    EXPECT_EQ(Links, std::vector<std::string>{"http://cdn.svc.test/player/v9.js?a=1&b=2"});
    EXPECT_NE(Saved.find("<p>x</p><video src=\"http://cdn.svc.test/player/v9.js?a=1&b=2\" controls=\"controls\" ></video>"),
              std::string::npos)
        << Saved;
    // A script from elsewhere must survive, since removing it would break the saved page.
    EXPECT_NE(Saved.find("<script src=\"other.js\"></script>"), std::string::npos) << Saved;
}

}  // namespace
