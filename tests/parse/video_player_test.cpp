// Video pages: the address finder's recognisers, the player element search, the size of the new
// element, and the replacement of a player in place (within the reserve, or not at all).
#include <gtest/gtest.h>

#include <cstring>

#include "foundation/encodings.h"
#include "parse/parse_state.h"
#include "parse/video_apply.h"
#include "parse/video_finder.h"
#include "parse/video_player.h"

namespace {

using namespace tw;

// Checks the way from a page to its replaced player. The site data built here feeds
// FindVideoDownloadUrl, which is tried with no engine for the site recognisers and with a rule
// engine for rule files and their sessions; it answers with an address, a marker and the element's
// position. The later tests take the stages after it one by one: finding the player's element,
// reading its size, building the new markup and writing it over the old element in both copies of
// the page text.
TVideoSites Sites() {
    return ParseVideoSites(
        "# sites\n"
        "PlayerSiteA=/a-player/\n"
        "SiteBPrefix=http://b.test/video/\n"
        "SiteCFragment=/Movie/\n"
        "SiteDWatchPrefix=http://d.test/\n"
        "SiteDPlayerPrefix=http://player.d.test/video/\n"
        "SiteDRedirect=http://player.d.test/play_redirect?q=hd&\n"
        "SiteEPrefix1=http://e.test/watch/\n"
        "SiteEPrefix2=https://www.e.test/watch/\n"
        "SiteEBase=http://media.e.test/flv/\n"
        "SiteETable1=abcdefghij\n"
        "SiteETable2=klmnopqrst\n"
        "SiteETable3=uvwxyz0123\n"
        "SiteENameOrder=11 22 t1 33 14 25 t2 36 17 21\n"
        "SiteFPlayerPrefix=http://f.test/embed/\n"
        "SiteFDelivery=http://cdn.f.test/\n"
        "VideoInfoHost=v.test\n"
        "IFramePlayerPrefix=http://iframe.test/embed/\n");
}

// Escapes are undone by the form they appear in: \/ in JSON, %3A in script text. Letter case does
// not matter in /MOVIE/ or .MP4, but the result keeps the page's spelling. Addresses of the wrong
// kind, such as .mp3 for site B, .txt for site C or a foreign host for site F, give nothing. The
// redirect needs both signature and timestamp. Several frames give one line each, with one marker
// line for each address.
TEST(VideoFinder, RecognisersTable) {
    struct Case {
        const char* Url;
        const char* Page;
        const char* Download;
        const char* Marker;
    } const Cases[] = {
        {"http://x/a-player/1", "{\"encoded_location\": \"http:\\/\\/a\\/v.flv\"}", "http://a/v.flv", ""},
        {"http://b.test/video/1", "so.addVariable('flv_url=http%3A%2F%2Fb%2Fv.flv&amp;x')", "http://b/v.flv", ""},
        {"http://b.test/video/2", "flv_url=http%3A%2F%2Fb%2Fv.mp3&amp;", "", ""},
        {"http://c.test/MOVIE/3", "x file: 'http%3A//c/clip.MP4' y", "http://c/clip.MP4", ""},
        {"http://c.test/movie/4", "file: 'http://c/clip.txt'", "", ""},
        {"http://d.test/55", "<meta content=\"http://player.d.test/video/55?autoplay=1\">",
         "http://player.d.test/video/55", "vimeo"},
        {"http://player.d.test/video/55", "a=\"http://cdn/x/55.mp4?t=1\"", "http://cdn/x/55.mp4?t=1", ""},
        {"http://player.d.test/video/55?x", "{\"timestamp\":123,\"signature\":\"abc\"}",
         "http://player.d.test/play_redirect?q=hd&clip_id=55&sig=abc&time=123", ""},
        {"http://player.d.test/video/55", "{\"timestamp\":123}", "", ""},
        {"http://e.test/watch/1234567", "<p>any page</p>", "http://media.e.test/flv/0001234/gr02jk5vcq.flv", ""},
        {"http://e.test/watch/0", "<p>any page</p>", "", ""},
        {"http://f.test/embed/9", "{\"url\": \"http://cdn.f.test/9.mp4\"}", "http://cdn.f.test/9.mp4", ""},
        {"http://f.test/embed/9", "{\"url\": \"http://evil.test/9.mp4\"}", "", ""},
        {"http://other.test/p",
         "<iframe src=\"http://player.d.test/video/1?autoplay=1\"></iframe><iframe src=\"http://player.d.test/video/2\">",
         "http://player.d.test/video/1\r\nhttp://player.d.test/video/2\r\n", "vimeoframe\r\nvimeoframe\r\n"},
        {"http://other.test/p", "<p>no player</p>", "", ""},
    };
    const TVideoSites S = Sites();
    for (const Case& C : Cases) {
        // With no engine, the answer can come only from the site recognisers.
        const TVideoFind F = FindVideoDownloadUrl(C.Page, C.Url, "", S, nullptr);
        EXPECT_EQ(F.DownloadUrl, C.Download) << C.Url << " " << C.Page;
        EXPECT_EQ(F.Marker, C.Marker) << C.Url;
        // An empty answer must also report no element, so that a caller has no range to replace.
        if (std::string_view(C.Download).empty()) {
            EXPECT_EQ(F.ElementStart, -1);
            EXPECT_EQ(F.ElementEnd, -1);
        }
    }
}

// Site E's address, worked by hand: for 1234567 the weighted digit sum is 140, its digit sum 5,
// so the check number is "05" and each table is read at its digit plus 5; for 42 (padded
// 0000042) they are 38 and 11.
TEST(VideoFinder, SiteEAddressTable) {
    // An order entry such as 25 means table 2 at digit 5, and t1 or t2 is a character of the check
    // number. For 1234567 entry 11 reads table 1 at 1+5=6, "g"; entry 25 reads table 2 at 5+5=10,
    // which wraps to 0, "k". The folder is the number without its last three digits, padded to
    // seven: 0001234.
    const TVideoSites S = Sites();
    struct Case {
        const char* Url;
        const char* Address;
    } const Cases[] = {
        {"http://e.test/watch/1234567", "http://media.e.test/flv/0001234/gr02jk5vcq.flv"},
        {"https://www.e.test/watch/1234567?list=9#t=3", "http://media.e.test/flv/0001234/gr02jk5vcq.flv"},
        {"http://e.test/watch/42", "http://media.e.test/flv/0000000/bl1vbl1zdl.flv"},
        {"http://e.test/watch/000", ""},
        {"http://e.test/watch/12a", ""},
        {"http://e.test/watch/", ""},
        {"http://e.test/watch/1234567890123456789", ""},
    };
    // A query or fragment after the number is cut off. A number of zero, no number, a letter among
    // the digits, or 19 digits give an empty address.
    for (const Case& C : Cases) EXPECT_EQ(SiteEVideoAddress(C.Url, S), C.Address) << C.Url;

    // Site data that cannot give ten characters gives nothing.
    for (const char* Order : {"11 22", "11 22 t1 33 14 25 t2 36 17 21 11", "11 22 t3 33 14 25 t2 36 17 21",
                              "11 22 t1 33 14 25 t2 36 17 2", "41 22 t1 33 14 25 t2 36 17 21",
                              "18 22 t1 33 14 25 t2 36 17 21 "}) {
        // A new copy for each order, so that the order is the one thing that differs from the
        // working data.
        TVideoSites Bad = S;
        Bad.SiteENameOrder = Order;
        EXPECT_EQ(SiteEVideoAddress("http://e.test/watch/42", Bad), "") << Order;  // "18": no 8th digit
    }
    // The tables and the base address are required too: with one of them empty the result is
    // empty, not a partial address.
    TVideoSites NoTable = S;
    NoTable.SiteETable2.clear();
    EXPECT_EQ(SiteEVideoAddress("http://e.test/watch/42", NoTable), "");
    TVideoSites NoBase = S;
    NoBase.SiteEBase.clear();
    EXPECT_EQ(SiteEVideoAddress("http://e.test/watch/42", NoBase), "");
}

TEST(VideoFinder, FlashPlayerGivesItsElement) {
    const std::string Before = "<p>x</p>";
    const std::string Player =
        "<object data=\"/js/player.swf\" width=400><param name=\"flashvars\" value=\"file=http://m.test/v.flv&amp;a=1\">"
        "</object>";
    const std::string Page = Before + Player + "<p>after</p>";
    const TVideoFind F = FindVideoDownloadUrl(Page, "http://p.test/", "", TVideoSites{}, nullptr);
    EXPECT_EQ(F.DownloadUrl, "http://m.test/v.flv");
    // Positions count from 1. Before is 8 characters long, so the element starts at 9, and the end
    // is the position just behind its closing tag. The address stops at &amp;, so the following
    // a=1 is not part of it.
    EXPECT_EQ(F.ElementStart, static_cast<long>(Before.size()) + 1);
    EXPECT_EQ(F.ElementEnd, static_cast<long>(Before.size() + Player.size()) + 1);

    const std::string Script = "<script>jwplayer('x').setup({ flashplayer: \"/player.swf\", file: \"http://m.test/s.mp4\" });</script>";
    const TVideoFind G = FindVideoDownloadUrl(Script, "http://p.test/", "", TVideoSites{}, nullptr);
    EXPECT_EQ(G.DownloadUrl, "http://m.test/s.mp4");
    // For a player set up in a script, the element is the whole script, tags included, here from
    // the first character of the page.
    EXPECT_EQ(G.ElementStart, 1);
    EXPECT_EQ(G.ElementEnd, static_cast<long>(Script.size()) + 1);
    // An object that never closes decides nothing.
    EXPECT_EQ(FindVideoDownloadUrl("<object data=\"/player.swf\"><param name=\"flashvars\" value=\"file=http://m/v\">",
                                   "http://p/", "", TVideoSites{}, nullptr).ElementStart, -1);
}

TEST(VideoFinder, RuleFilesNeedAKeyAndAnswerSessions) {
    auto R = TVHRule::ReadFromStrings(
        "Name=R\nKeySubstrings=/clip/\nStepCount=2\n0.ParamParsingCount=0\n0.DomainNames=r.test\n"
        "0.TemplateRequestURL=http://r.test/info\n1.ParamParsingCount=0\n1.TemplateDirectDownloadURL=http://r.test/m.mp4\n");
    ASSERT_TRUE(R);
    TVideoRuleEngine E(BuildVideoRuleSet({*R}));
    // Without a key in the URL the rules are not asked.
    EXPECT_EQ(FindVideoDownloadUrl("", "http://r.test/page", "", TVideoSites{}, &E).DownloadUrl, "");
    // /clip/ in the address is what lets the page reach the rules when it carries no marker.
    const TVideoFind F = FindVideoDownloadUrl("", "http://r.test/clip/1", "", TVideoSites{}, &E);
    // Addresses to fetch for a next step are in Base64, while the final media address below is
    // plain text; both end with CR LF.
    EXPECT_EQ(F.DownloadUrl, Base64Encode("http://r.test/info") + "\r\n");
    EXPECT_EQ(F.Marker, std::to_string(kFirstVideoSessionId));
    // The marker of the first answer is the session id, and handing it back here makes the engine
    // run step 1 instead of step 0.
    const TVideoFind G = FindVideoDownloadUrl("", "http://r.test/clip/info", F.Marker, TVideoSites{}, &E);
    EXPECT_EQ(G.DownloadUrl, "http://r.test/m.mp4\r\n");
}

TEST(VideoFinder, ThreeStepChainKeepsItsSession) {
    auto R = TVHRule::ReadFromStrings(
        "Name=R\nKeySubstrings=/clip/\nStepCount=3\n0.ParamParsingCount=0\n0.DomainNames=r.test\n"
        "0.TemplateRequestURL=http://r.test/info1\n1.ParamParsingCount=0\n1.TemplateRequestURL=http://r.test/info2\n"
        "2.ParamParsingCount=0\n2.TemplateDirectDownloadURL=http://r.test/m.mp4\n");
    ASSERT_TRUE(R);
    TVideoRuleEngine E(BuildVideoRuleSet({*R}));
    const TVideoFind A = FindVideoDownloadUrl("", "http://r.test/clip/1", "", TVideoSites{}, &E);
    EXPECT_EQ(A.DownloadUrl, Base64Encode("http://r.test/info1") + "\r\n");
    // An empty marker would turn the next call into a first visit without a key, so the test stops
    // here instead of failing misleadingly below.
    ASSERT_FALSE(A.Marker.empty());
    // /info1 holds no key substring; the session id alone brings the page to its rule.
    const TVideoFind B = FindVideoDownloadUrl("", "http://r.test/info1", A.Marker, TVideoSites{}, &E);
    EXPECT_EQ(B.DownloadUrl, Base64Encode("http://r.test/info2") + "\r\n");
    ASSERT_FALSE(B.Marker.empty());
    // The first session was taken and a new one was opened for the last step, so the count stays
    // at one.
    EXPECT_EQ(E.WaitingSessions(), 1u);
    const TVideoFind C = FindVideoDownloadUrl("", "http://r.test/info2", B.Marker, TVideoSites{}, &E);
    EXPECT_EQ(C.DownloadUrl, "http://r.test/m.mp4\r\n");
    // The last step opens no session, so nothing is left waiting.
    EXPECT_EQ(E.WaitingSessions(), 0u);
}

// Only the scheme changes. The host is compared without case, yet WWW keeps its spelling in the
// request.
TEST(VideoFinder, WatchPageRequestsGoOverHttps) {
    auto R = TVHRule::ReadFromStrings(
        "Name=W\nKeySubstrings=/e/\nStepCount=2\n0.ParamParsingCount=0\n0.DomainNames=e.test\n"
        "0.TemplateRequestURL=http://WWW.video.test/watch?v=1\n1.ParamParsingCount=0\n"
        "1.TemplateDirectDownloadURL=http://m/x.mp4\n");
    ASSERT_TRUE(R);
    TVideoRuleEngine E(BuildVideoRuleSet({*R}));
    TVideoSites S;
    S.VideoSiteHost = "www.video.test";
    EXPECT_EQ(FindVideoDownloadUrl("", "http://e.test/e/1", "", S, &E).DownloadUrl,
              Base64Encode("https://WWW.video.test/watch?v=1") + "\r\n");
    // With another site host configured, the same request keeps http.
    S.VideoSiteHost = "other.test";
    EXPECT_EQ(FindVideoDownloadUrl("", "http://e.test/e/1", "", S, &E).DownloadUrl,
              Base64Encode("http://WWW.video.test/watch?v=1") + "\r\n");
}

// An address that is not the placeholder stays untouched even when the page offers one, and so
// does a placeholder the page cannot fill. Text behind a carriage return is kept after the new
// address. In the signature row, sig=ABC is appended as signature=ABC, and itag=5, which the
// address already has, is not added again. An audio stream is passed over for the next one, while
// an FLV stream that comes first is taken although an MP4 follows.
TEST(VideoFinder, StreamMapTable) {
    struct Case {
        const char* Name;
        const char* Url;
        const char* Page;
        const char* Want;
    } const Cases[] = {
        {"not a placeholder", "http://x/v.mp4", "\"http://r.test/generate_204?id=1\"", "http://x/v.mp4"},
        {"direct form", "http:///videoplayback?", "a=\"http:\\/\\/r1.test\\/generate_204?id=1\\u0026ip=2\";",
         "http://r1.test/videoplayback?id=1&ip=2"},
        {"suffix kept", "http:///videoplayback?\rTAIL", "a=\"http://r1.test/generate_204?id=1\"",
         "http://r1.test/videoplayback?id=1\rTAIL"},
        {"combined stream", "http:///videoplayback?",
         "\"map\": \"type=video%2Fmp4%3B+codecs%3D%22avc1.64001F%2C+mp4a.40.2%22\\u0026itag=22"
         "\\u0026url=https%3A%2F%2Fr.test%2Fvideoplayback%3Fid%3D1\\u0026quality=hd720,"
         "type=video%2F3gpp\\u0026url=https%3A%2F%2Fr.test%2Fother\"",
         "https://r.test/videoplayback?id=1&quality=hd720"},
        {"FLV first ends the search", "http:///videoplayback?",
         "type=video%2Fx-flv\\u0026url=http%3A%2F%2Fr.test%2Fflv,"
         "type=video%2Fmp4\\u0026url=http%3A%2F%2Fr.test%2Fmp4",
         "http://r.test/flv"},
        {"audio skipped for the candidate", "http:///videoplayback?",
         "\\u0026url=http%3A%2F%2Fr.test%2Fa%3Fmime%3Daudio%252Fmp4,x\\u0026url=http%3A%2F%2Fr.test%2Fb",
         "http://r.test/b"},
        {"signature apart, second itag dropped", "http:///videoplayback?",
         "\"sig=ABC\\u0026url=http%3A%2F%2Fr.test%2Fs%3Fitag%3D5\\u0026itag=5\"",
         "http://r.test/s?itag=5&signature=ABC"},
        {"doubly encoded FLV", "http:///videoplayback?",
         "x-flv%26url%3Dhttp%253A%252F%252Fr.test%252Fd.flv%26itag%3D5%2Cfallback_host",
         "http://r.test/d.flv"},
        {"WebM taken at once", "http:///videoplayback?",
         "\\u0026url=http%3A%2F%2Fr.test%2Fc,\\u0026url=http%3A%2F%2Fr.test%2Fw%3Fmime%3Dvideo%252Fwebm\\u0026x=1",
         "http://r.test/w?mime=video%2Fwebm"},
        {"plain JSON", "http:///videoplayback?", "{\"url\":\"https://r.test/videoplayback?j=1\"}",
         "https://r.test/videoplayback?j=1"},
        {"escaped JSON", "http:///videoplayback?", "{\\\"url\\\":\\\"https:\\/\\/r.test\\/videoplayback?j=2\\\"}",
         "https://r.test/videoplayback?j=2"},
        {"no marker", "http:///videoplayback?", "src=\"http:\\/\\/r.test\\/videoplayback?id=9\\u0026a=1,b\\\"",
         "http://r.test/videoplayback?id=9&a=1"},
        {"quoted address not http", "http:///videoplayback?", "src=\"ftp://r.test/videoplayback?id=9\"",
         "http:///videoplayback?"},
        {"nothing", "http:///videoplayback?", "<p>no player</p>", "http:///videoplayback?"},
    };
    for (const Case& C : Cases) {
        // The address is both input and output, so each row works on its own copy.
        std::string Url = C.Url;
        ExtractStreamUrlsFromPlayer(Url, C.Page);
        EXPECT_EQ(Url, C.Want) << C.Name;
    }
}

// The host is matched without case and both schemes count, but the path must be the watch page:
// /other on the same host gives an empty answer.
TEST(VideoFinder, WatchPagesOfTheStreamSiteReadTheStreamMap) {
    TVideoSites S;
    S.VideoSiteHost = "www.g.test";
    const char* Page = "{\"url\":\"https://r.test/videoplayback?j=1\"}";
    for (const char* Url : {"http://www.g.test/watch?v=1", "https://WWW.G.TEST/watch?v=1"})
        EXPECT_EQ(FindVideoDownloadUrl(Page, Url, "", S, nullptr).DownloadUrl, "https://r.test/videoplayback?j=1") << Url;
    // Nothing in the page: the placeholder stays, and the player stage skips it.
    EXPECT_EQ(FindVideoDownloadUrl("<p>", "https://www.g.test/watch?v=1", "", S, nullptr).DownloadUrl,
              "http:///videoplayback?");
    EXPECT_EQ(FindVideoDownloadUrl(Page, "https://www.g.test/other", "", S, nullptr).DownloadUrl, "");
}

// The rule's template yields the placeholder itself, which is then filled from the page the rule
// was applied to. Unlike the watch page above, an unfilled one does not reach the caller.
TEST(VideoFinder, RuleAnswersOfTheStreamSiteReadTheStreamMap) {
    auto R = TVHRule::ReadFromStrings(
        "Name=G\nKeySubstrings=/clip/\nStepCount=1\n0.ParamParsingCount=0\n0.DomainNames=g.test\n"
        "0.TemplateDirectDownloadURL=http:///videoplayback?\n");
    ASSERT_TRUE(R);
    TVideoRuleEngine E(BuildVideoRuleSet({*R}));
    TVideoSites S;
    S.VideoSiteHost = "www.g.test";
    // The filled address stays a result line and keeps its CR LF.
    EXPECT_EQ(FindVideoDownloadUrl("{\"url\":\"https://r.test/videoplayback?j=1\"}", "http://g.test/clip/1", "", S, &E)
                  .DownloadUrl,
              "https://r.test/videoplayback?j=1\r\n");
    // A placeholder the page cannot fill is dropped.
    EXPECT_EQ(FindVideoDownloadUrl("<p>", "http://g.test/clip/1", "", S, &E).DownloadUrl, "");
}

// The link ends at its first line break. The page address is added as eurl, escaped, when the link
// goes to the video info host and the page lies on another host; a page on v.test itself, or a
// link to w.test, leaves the link as it is.
TEST(VideoPlayer, VideoInfoLinks) {
    const TVideoSites S = Sites();
    EXPECT_EQ(ExtractVideoInfoLinks("http://v.test/get_video_info?id=1\r\nx", "http://p.test/a b", S),
              "http://v.test/get_video_info?id=1&eurl=" + PercentEscapeSpecials("http://p.test/a b"));
    EXPECT_EQ(ExtractVideoInfoLinks("http://v.test/get_video_info?id=1", "http://v.test/watch", S),
              "http://v.test/get_video_info?id=1");
    EXPECT_EQ(ExtractVideoInfoLinks("http://w.test/x\ry", "http://p.test/", S), "http://w.test/x");
}

TEST(VideoPlayer, ElementSearchTable) {
    // The first frame holds none of the markers and must be passed over. The second closes with
    // <\/iframe>, the form used inside script strings, so it is found only through the alternative
    // end tag.
    const std::string T = "<iframe src=a></iframe><iframe src=\"http://iframe.test/embed/1\"><\\/iframe>tail";
    auto E = FindElementWithAnyMarker(T, 0, "<iframe", "</iframe>", T.size(), {"zzz", "iframe.test/embed/"}, "<\\/iframe>");
    ASSERT_TRUE(E);
    // Searching from 1 skips the first frame at position 0 and gives the second one's start.
    EXPECT_EQ(E->Open, T.find("<iframe", 1));
    EXPECT_EQ(E->Marker, T.find("iframe.test/embed/"));
    EXPECT_EQ(E->End, T.find("tail"));
    // The second frame opens at 23, beyond the limit of 10.
    EXPECT_FALSE(FindElementWithAnyMarker(T, 0, "<iframe", "</iframe>", 10, {"iframe.test/embed/"}, ""));
    // The marker is there but the element never closes, so there is no match. The limit of 100
    // lies past the end of this 13-character text and must be tolerated.
    EXPECT_FALSE(FindElementWithAnyMarker("<iframe src=x", 0, "<iframe", "</iframe>", 100, {"src"}, ""));
}

// Sizes come from attributes, from the style or, when asked for, from the page's max-width. A size
// found in the element is written out again in quotes, and its number is cut at the first
// character that does not belong: "2x" gives 2, while a percent sign stays. With no size anywhere
// the text is empty.
TEST(VideoPlayer, SizeTextTable) {
    struct Case {
        const char* Element;
        const char* Size;
        bool MaxWidth;
        const char* Page;
        const char* Expected;
    } const Cases[] = {
        {"<iframe width=\"640\" height='360' src=x></iframe>", "", false, "", " width=\"640\" height=\"360\" "},
        {"<div style=\"width: 640px; height: 360px\"></div>", "", false, "", " width=\"640\" height=\"360\" "},
        {"<div></div>", "", true, "<style>@media (max-width: 660px) {}</style>", " width=\"660\" height=\"400\" "},
        {"<div></div>", " width=600 height=480 ", false, "", " width=600 height=480 "},
        {"<iframe src=x></iframe>", "", false, "", ""},
        // Nothing but digits of a hostile value reaches the new element.
        {"<embed width=\"1\" onload=alert(1) height=\"2x\" onerror=x>", "", false, "", " width=\"1\" height=\"2\" "},
        {"<embed width=\"100%\" height=\"50%\">", "", false, "", " width=\"100%\" height=\"50%\" "},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(VideoSizeText(C.Element, C.Size, C.MaxWidth, false, C.Page), C.Expected) << C.Element;
    // With the fourth argument set, the size passed in is used although the element has its own
    // width and height.
    EXPECT_EQ(VideoSizeText("<iframe width=1 height=2>", " width=100% height=100% ", false, true, ""),
              " width=100% height=100% ");
}

// The range takes in a script that follows the player closely. In the first row the line break and
// the script add 1 + 22 = 23 characters to the object. In the div row the element is 51 characters
// and the script 20, which gives 71.
TEST(VideoPlayer, GenericPlayerRangeTable) {
    const std::string Obj = "<object data=x></object>";
    // One character more than the permitted gap, so the script behind it counts as the page's own
    // and stays outside the range.
    const std::string Far = std::string(kMaxPlayerGap + 1, 'p');
    struct Case {
        std::string Page;
        std::size_t Start, End;  // End 0: none
    } const Cases[] = {
        {"<p>" + Obj + "\n<script>go();</script><p>after", 3, 3 + Obj.size() + 23},
        {"<p>" + Obj + Far + "<script>page();</script>", 3, 3 + Obj.size()},
        {"<p>" + Obj, 3, 3 + Obj.size()},
        {"<div style=\"display:none\" id=\"video_player\">x</div><script>a()</script>", 0, 71},
        {"<p>no player</p><script></script>", 0, 0},
    };
    for (const Case& C : Cases) {
        const auto R = GenericPlayerRange(C.Page, 0);
        if (C.End == 0) {
            EXPECT_FALSE(R) << C.Page;
            continue;
        }
        // Stops the test before an empty result is dereferenced.
        ASSERT_TRUE(R) << C.Page;
        EXPECT_EQ(R->first, C.Start) << C.Page;
        EXPECT_EQ(R->second, C.End) << C.Page;
    }
}

// A quote in the address becomes &quot; and "<" becomes %3C, so the address can end neither the
// attribute nor the tag. The size text is inserted unchanged and brings its own blanks.
TEST(VideoPlayer, MarkupEndsItsElementAndQuotesTheSource) {
    EXPECT_EQ(VideoElementMarkup("http://m/a.mp4?x=\"1\"<", " width=\"1\" "),
              "<video src=\"http://m/a.mp4?x=&quot;1&quot;%3C\" controls=\"controls\" width=\"1\" ></video>");
}

// A page text with Reserve bytes of room behind it in both copies.
struct RoomyPage {
    // The extra byte holds the terminating zero. Both buffers are cleared first, so the text ends
    // in a zero wherever it stops.
    RoomyPage(std::string_view Text, std::size_t Reserve) : Len(Text.size()) {
        Low = std::make_unique<char[]>(Len + Reserve + 1);
        Cased = std::make_unique<char[]>(Len + Reserve + 1);
        std::memset(Low.get(), 0, Len + Reserve + 1);
        std::memset(Cased.get(), 0, Len + Reserve + 1);
        // Lowering adds 32 to A to Z and changes no lengths, so one offset names the same
        // character in both copies.
        for (std::size_t I = 0; I < Len; ++I) {
            Cased[I] = Text[I];
            Low[I] = (Text[I] >= 'A' && Text[I] <= 'Z') ? static_cast<char>(Text[I] + 32) : Text[I];
        }
        State.SetText(Low.get(), Cased.get(), Len);
        // The capacities include the terminating zero, which makes Reserve exactly the number of
        // characters the text can grow by.
        State.LowCap = State.CasedCap = Len + Reserve + 1;
    }
    std::string LowText() const { return std::string(State.LowText, State.TextLength()); }
    std::string CasedText() const { return std::string(State.CasedText, State.TextLength()); }
    std::size_t Len;
    // Declared before State, so the buffers outlive the object that points into them.
    std::unique_ptr<char[]> Low, Cased;
    ParseState State;
};

// The long element has 16 + 80 + 9 = 105 characters, more than the markup. The short one has 7, so
// it needs a reserve of the markup's length less 7; the last row gives one byte less and must be
// refused.
TEST(VideoPlayer, ReplacementInPlaceTable) {
    const std::string Head = "<P>Head</P>", Tail = "<P>Tail</P>";
    const std::string Long = "<OBJECT WIDTH=1>" + std::string(80, 'x') + "</OBJECT>";
    const std::string Short = "<EMBED>";
    const std::string Markup = VideoElementMarkup("http://M/v.mp4", "");
    struct Case {
        std::string Element;
        std::size_t Reserve;
        bool Replaced;
    } const Cases[] = {
        {Long, 0, true},                                    // fits in the old element: blanks behind
        {Short, Markup.size() - Short.size(), true},        // fits with the reserve: the tail moves
        {Short, Markup.size() - Short.size() - 1, false},   // does not fit: the page stays as it is
    };
    for (const Case& C : Cases) {
        RoomyPage P(Head + C.Element + Tail, C.Reserve);
        // Offsets here count from 0 and the end is exclusive, unlike the finder's positions, which
        // count from 1.
        const bool Done = ReplacePageElement(P.State, Head.size(), Head.size() + C.Element.size(), Markup);
        EXPECT_EQ(Done, C.Replaced) << C.Element;
        if (!Done) {
            // A refusal must come before the first write, since a half-moved tail could not be
            // restored.
            EXPECT_EQ(P.CasedText(), Head + C.Element + Tail);
            continue;
        }
        std::string Expected = Head + Markup;
        // Blanks fill what the shorter markup leaves of the old element, so the tail keeps its
        // offset.
        if (C.Element.size() > Markup.size()) Expected += std::string(C.Element.size() - Markup.size(), ' ');
        Expected += Tail;
        EXPECT_EQ(P.CasedText(), Expected);
        std::string Lowered = Expected;
        for (char& Ch : Lowered) Ch = (Ch >= 'A' && Ch <= 'Z') ? static_cast<char>(Ch + 32) : Ch;
        EXPECT_EQ(P.LowText(), Lowered);
        // When the tail moves, the terminating zero has to move with it.
        EXPECT_EQ(*P.State.TextEnd, '\0');
    }
    // Nothing before the text already written, nothing past the end.
    RoomyPage P(Head + Long + Tail, 100);
    // Puts the read position one character into the element, so its start counts as already
    // written.
    P.State.TextPos = P.State.LowText + Head.size() + 1;
    // The markup is shorter than the element and there is reserve to spare, so the refusal can
    // only be due to the position.
    EXPECT_FALSE(ReplacePageElement(P.State, Head.size(), Head.size() + Long.size(), Markup));
    // This start is exactly the read position and therefore allowed; what is refused is the end,
    // one past the text.
    EXPECT_FALSE(ReplacePageElement(P.State, Head.size() + 1, P.Len + 1, Markup));
}

}  // namespace
