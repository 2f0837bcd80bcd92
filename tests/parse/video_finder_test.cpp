// Video records' marks: a rule chain's session ids and the short site markers of players are
// told apart, so a page queued for a site's player never takes a waiting session, and a page
// fetched for a rule step continues its own chain once (and is not offered to the rules again
// before the tag walk).
#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/encodings.h"
#include "parse/video_apply.h"
#include "parse/video_finder.h"
#include "parse/video_player.h"
#include "parse_step_support.h"

namespace {

using namespace tw;

// Three steps: watch page -> step page -> info page -> media. Pages of the rule's host whose
// address holds "/watch/" or "/step/" are offered to it.
const char* kChain =
    "Name=Chain\n"
    "KeySubstrings=/watch/,/step/\n"
    "StepCount=3\n"
    "0.ParamParsingCount=1\n0.0.ParsingSourceCount=1\n0.0.0.ParsingSource=url\n"
    "0.0.ParsingRulesCount=1\n0.0.0.ParsingRule=urlparams\n"
    "0.DomainNames=r.test\n"
    "0.TemplateRequestURL=http://r.test/step/?v={:v}\n"
    "1.ParamParsingCount=1\n1.0.ParsingSourceCount=1\n1.0.0.ParsingSource=url\n"
    "1.0.ParsingRulesCount=1\n1.0.0.ParsingRule=urlparams\n"
    "1.TemplateRequestURL=http://r.test/info?v={:v}\n"
    "2.ParamParsingCount=1\n2.0.ParsingSourceCount=1\n2.0.0.ParsingSource=url\n"
    "2.0.ParsingRulesCount=1\n2.0.0.ParsingRule=urlparams\n"
    "2.TemplateDirectDownloadURL=http://media.test/{:v}.mp4\n";

std::shared_ptr<const TVideoRuleSet> ChainRules() {
    auto R = TVHRule::ReadFromStrings(kChain);
    EXPECT_TRUE(R);
    return BuildVideoRuleSet({*R});
}

std::string Request(const std::string& Url) { return Base64Encode(Url) + "\r\n"; }

const char* const kSiteMarkers[] = {"2", "3"};

TEST(VideoMarks, SessionIdsAndSiteMarkersTable) {
    const std::string First = std::to_string(kFirstVideoSessionId);
    struct Case {
        std::string Mark;
        bool Session, PageMark;
    } const Cases[] = {
        {"", false, false},
        {"2", false, true},  // the site markers of the hosting services' players
        {"3", false, true},
        {"vimeo", false, true},
        {"vimeoframe", false, false},
        {First, true, true},
        {std::to_string(kFirstVideoSessionId - 1), false, true},
        {std::to_string(kFirstVideoSessionId + 12345), true, true},
        {"9999999999999999999", true, true},    // 19 digits
        {"18446744073709551617", false, true},  // 20 digits: no session id
        {First + "x", false, true},
        {"-" + First, false, true},
        {" " + First, false, true},
    };
    for (const Case& C : Cases) {
        EXPECT_EQ(IsVideoSessionId(C.Mark), C.Session) << "[" << C.Mark << "]";
        EXPECT_EQ(IsVideoPageMark(C.Mark), C.PageMark) << "[" << C.Mark << "]";
    }
}

// Two chains wait (the sessions the Part's numbering would have called "2" and "3"); a page of a
// hosting service's player queued with each site marker comes back.
TEST(VideoMarks, SiteMarkerNeverTakesAWaitingSessionTable) {
    for (const char* Marker : kSiteMarkers) {
        TVideoRuleEngine E(ChainRules());
        const TVideoFind A = FindVideoDownloadUrl("", "http://r.test/watch/?v=a", "", TVideoSites{}, &E);
        const TVideoFind B = FindVideoDownloadUrl("", "http://r.test/watch/?v=b", "", TVideoSites{}, &E);
        ASSERT_EQ(A.DownloadUrl, Request("http://r.test/step/?v=a"));
        ASSERT_EQ(B.DownloadUrl, Request("http://r.test/step/?v=b"));
        EXPECT_TRUE(IsVideoSessionId(A.Marker)) << A.Marker;
        EXPECT_TRUE(IsVideoSessionId(B.Marker)) << B.Marker;
        EXPECT_NE(A.Marker, Marker);
        EXPECT_NE(B.Marker, Marker);
        ASSERT_EQ(E.WaitingSessions(), 2u);

        // The player page on the rule's host without a rule key: not a chain's page at all.
        const TVideoFind P = FindVideoDownloadUrl("<iframe src=\"x\"></iframe>", "http://r.test/embed/1?v=p", Marker,
                                                  TVideoSites{}, &E);
        EXPECT_EQ(P.DownloadUrl, "") << Marker;
        EXPECT_EQ(P.Marker, "") << Marker;
        EXPECT_EQ(E.WaitingSessions(), 2u) << Marker;
        // With a rule key in its address it starts the rule's own chain from the first step,
        // and the waiting chains stay.
        const TVideoFind K = FindVideoDownloadUrl("", "http://r.test/watch/?v=k", Marker, TVideoSites{}, &E);
        EXPECT_EQ(K.DownloadUrl, Request("http://r.test/step/?v=k")) << Marker;
        EXPECT_TRUE(IsVideoSessionId(K.Marker));
        EXPECT_EQ(E.WaitingSessions(), 3u) << Marker;

        // Each chain's own page goes on with its session, once.
        EXPECT_EQ(FindVideoDownloadUrl("", "http://r.test/step/?v=a", A.Marker, TVideoSites{}, &E).DownloadUrl,
                  Request("http://r.test/info?v=a"));
        EXPECT_EQ(FindVideoDownloadUrl("", "http://r.test/step/?v=b", B.Marker, TVideoSites{}, &E).DownloadUrl,
                  Request("http://r.test/info?v=b"));
        EXPECT_EQ(E.WaitingSessions(), 3u);  // two taken, two left for the info pages
    }
}

// The engine itself: a site marker is not looked up even when the page would fit the session.
TEST(VideoMarks, EngineLooksUpSessionIdsOnly) {
    for (const char* Marker : kSiteMarkers) {
        TVideoRuleEngine E(ChainRules());
        const TVideoAnswer A = E.Apply("", "http://r.test/watch/?v=a", "", "", "");
        ASSERT_EQ(A.SessionId, std::to_string(kFirstVideoSessionId));
        const TVideoAnswer P = E.Apply("", "http://r.test/info?v=a", "", Marker, "");
        // The first step of the page's rule, not the session's next one.
        EXPECT_EQ(P.RequestUrls, Request("http://r.test/step/?v=a")) << Marker;
        EXPECT_EQ(P.DirectUrls, "") << Marker;
        EXPECT_EQ(E.WaitingSessions(), 2u) << Marker;
        const TVideoAnswer S = E.Apply("", "http://r.test/step/?v=a", "", A.SessionId, "");
        EXPECT_EQ(S.RequestUrls, Request("http://r.test/info?v=a"));
    }
}

// A page that comes back with a session id whose session no longer waits (taken, expired, or
// never made) starts the rule of its host from the first step.
TEST(VideoMarks, SessionThatNoLongerExistsStartsFromTheFirstStepTable) {
    TVideoRuleEngine E(ChainRules());
    const TVideoFind A = FindVideoDownloadUrl("", "http://r.test/watch/?v=a", "", TVideoSites{}, &E);
    ASSERT_TRUE(IsVideoSessionId(A.Marker));
    ASSERT_EQ(FindVideoDownloadUrl("", "http://r.test/step/?v=a", A.Marker, TVideoSites{}, &E).DownloadUrl,
              Request("http://r.test/info?v=a"));
    struct Case {
        std::string Session, Url, Download;
    } const Cases[] = {
        {A.Marker, "http://r.test/step/?v=a", Request("http://r.test/step/?v=a")},        // taken
        {std::to_string(kFirstVideoSessionId + 500), "http://r.test/info?v=c",             // never made
         Request("http://r.test/step/?v=c")},
        {std::to_string(kFirstVideoSessionId + 500), "http://other.test/info?v=c", ""},   // no rule for the host
    };
    for (const Case& C : Cases) {
        const TVideoFind F = FindVideoDownloadUrl("", C.Url, C.Session, TVideoSites{}, &E);
        EXPECT_EQ(F.DownloadUrl, C.Download) << C.Url;
        EXPECT_EQ(IsVideoSessionId(F.Marker), !C.Download.empty()) << C.Url;
    }
}

// The whole parse step over the pages of a three-step chain, with the process's rules (read
// once per process, so the test runs in a process of its own).
class VideoChainStageTest : public h22test::ParseStepFixture {
protected:
    struct TFound {
        std::string Url, Mark, PresetName;
    };
    std::vector<TFound> Found;

    void InstallRules() {
        std::filesystem::create_directories(Data.path() / "rules");
        twtest::WriteFileBytes(Data.path() / "rules" / "chain.fmc", kChain);
        InstallVideoPlayerStages(Data.path().string());
        InstallRecordingStages(*CurrentParseStages());
        TParseStages S = *CurrentParseStages();
        S.AddFoundLink = [this](ParseState&, TGetRecPtr R) {
            Found.push_back({R->URL, R->Ext().VideoRule, R->Ext().PresetName});
        };
        SetParseStages(std::move(S));
    }
    // Parses Page as the record (URL, mark) saved as Name; the links it queued.
    std::vector<TFound> Page(const std::string& Name, const std::string& Mime, const std::string& Url,
                             const std::string& Mark, const std::string& Text, std::string* FName = nullptr) {
        Found.clear();
        auto R = Rec(Name, Mime, Url);
        if (!Mark.empty()) R->Work().VideoRule = Mark;
        Parse(*R, Text);
        if (FName) *FName = R->FName;
        return Found;
    }
    // Checks the chain; the failures are written to stderr, the result is the exit code.
    int Chain() {
        int Bad = 0;
        auto Expect = [&](bool Ok, const std::string& What) {
            if (!Ok) {
                std::fprintf(stderr, "FAILED: %s\n", What.c_str());
                ++Bad;
            }
        };
        InstallRules();
        const std::string Player = "<object data=\"/p.swf\" width=\"640\" height=\"360\"></object>";
        const auto W = Page("watch.htm", "text/html", "http://r.test/watch/?v=7", "",
                            "<html><body>" + Player + "<p>x</p></body></html>");
        Expect(W.size() == 1 && W[0].Url == "http://r.test/step/?v=7" && IsVideoSessionId(W[0].Mark),
               "the watch page queues the step page with a session");
        if (W.size() != 1) return 1;
        TVideoRuleEngine& E = VideoRuleEngineOnce("");
        Expect(E.WaitingSessions() == 1, "one session waits after the watch page");

        // The step page: an HTML page whose address holds a rule key. Its session's step runs
        // once; the player stage does not start the chain again from it.
        std::string StepFile;
        const auto S = Page("step.htm", "text/html", "http://r.test/step/?v=7", W[0].Mark,
                            "<html><body>" + Player + "<p>step</p></body></html>", &StepFile);
        Expect(S.size() == 1, "the step page queues one page, not " + std::to_string(S.size()));
        if (S.empty()) return 1;
        Expect(S[0].Url == "http://r.test/info?v=7" && IsVideoSessionId(S[0].Mark) && S[0].Mark != W[0].Mark,
               "the step page queues the info page with the next session");
        Expect(S[0].PresetName == StepFile, "the info page takes the step page's file: " + S[0].PresetName);
        Expect(E.WaitingSessions() == 1, "one session waits after the step page, not " +
                                             std::to_string(E.WaitingSessions()));

        // Pages of hosting services' players, queued with the site markers, on the rule's host.
        for (const char* Marker : kSiteMarkers) {
            const auto H = Page("embed.htm", "text/html", "http://r.test/embed/1", Marker,
                                "<html><body><p>player</p></body></html>");
            Expect(H.empty(), std::string("a player page with marker ") + Marker + " queues nothing");
            Expect(E.WaitingSessions() == 1, std::string("marker ") + Marker + " leaves the session waiting");
        }

        // The info page, saved under the step page's name: the media takes that name too, the
        // one the watch page's player points at.
        const auto I = Page("step.htm", "application/json", "http://r.test/info?v=7", S[0].Mark, "{\"id\": 7}");
        Expect(I.size() == 1 && I[0].Url == "http://media.test/7.mp4", "the info page queues the media");
        Expect(!I.empty() && I[0].PresetName == StepFile, "the media takes the step page's file");
        Expect(E.WaitingSessions() == 0, "no session waits at the end");
        return Bad == 0 ? 0 : 1;
    }
};

TEST_F(VideoChainStageTest, StepPageIsHandledByItsRuleOnceAndTheMediaTakesTheLinkedName) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(Chain()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
