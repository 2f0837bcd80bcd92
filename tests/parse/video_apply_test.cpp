// Video-site rule application: steps, chains of steps with their sessions, the operations, the
// rule script in the project's own interpreter, and the page values.
#include <gtest/gtest.h>

#include <thread>

#include "foundation/encodings.h"
#include "parse/video_apply.h"

namespace {

using namespace tw;
using Clock = TVideoRuleEngine::Clock;

// Exercises the rule engine from rule text to result lines. SetOf turns rule texts into a shared
// set, a TVideoRuleEngine is built on it, and Apply runs one step for one page; when a further
// step exists, the answer carries a session id that the next Apply must hand back to go on. The
// later tests call the parts below the engine directly: the parsing operations, the value list,
// the script runner and the page values. A text that does not parse is reported as a failure and
// left out of the set.
std::shared_ptr<const TVideoRuleSet> SetOf(std::initializer_list<const char*> Texts) {
    std::vector<TVHRule> Rules;
    for (const char* T : Texts) {
        auto R = TVHRule::ReadFromStrings(T);
        EXPECT_TRUE(R) << T;
        if (R) Rules.push_back(std::move(*R));
    }
    return BuildVideoRuleSet(std::move(Rules));
}

const char* kOneStep =
    "Name=One\n"
    "KeySubstrings=/watch/\n"
    "StepCount=1\n"
    "0.ParamParsingCount=1\n"
    "0.0.ParsingSourceCount=1\n"
    "0.0.0.ParsingSource=string\tdata-file=\"\t\"\n"
    "0.0.ParsingRulesCount=1\n"
    "0.0.0.ParsingRule=string\tfile\t\t\n"
    "0.DomainNames=one.test\n"
    "0.TemplateDirectDownloadURL=http://one.test/media/{:file}\n"
    "0.TemplateVideoTitleExtract={:PAGETITLE}\n"
    "0.TemplateRequestURL=http://one.test/never\n";

// Step 0 turns the address parameters into values, so v=42 fills both the request and the title.
// Step 1 names no domain, as it is reached through the session; it cuts the media address out of
// JSON and then turns each \/ in it back into a plain slash.
const char* kTwoStep =
    "Name=Two\n"
    "KeySubstrings=/play/\n"
    "StepCount=2\n"
    "0.ParamParsingCount=1\n"
    "0.0.ParsingSourceCount=1\n"
    "0.0.0.ParsingSource=url\n"
    "0.0.ParsingRulesCount=1\n"
    "0.0.0.ParsingRule=urlparams\n"
    "0.DomainNames=two.test\n"
    "0.TemplateRequestURL=http://two.test/info?v={:v}\n"
    "0.TemplateVideoTitleExtract=Clip {:v}\n"
    "1.ParamParsingCount=1\n"
    "1.0.ParsingSourceCount=1\n"
    "1.0.0.ParsingSource=string\t\"media\": \"\t\"\n"
    "1.0.ParsingRulesCount=2\n"
    "1.0.0.ParsingRule=string\tm\t\t\n"
    "1.0.1.ParsingRule=replaceall\tm\t\\/\t/\n"
    "1.TemplateDirectDownloadURL={:m}\n";

// Without a carriage return, find gives npos and substr returns the whole string.
std::string FirstLineOf(const std::string& S) { return S.substr(0, S.find('\r')); }

// The id of the N-th session after a fresh load (N from 0).
std::string SessionNo(std::uint64_t N) { return std::to_string(kFirstVideoSessionId + N); }

TEST(VideoApply, OneStepResultLines) {
    TVideoRuleEngine E(SetOf({kOneStep}));
    const auto A = E.Apply("<title>A clip</title><div data-file=\"c.mp4\"></div>", "http://one.test/watch/1", "", "", "");
    // The order is part of the check: the rule name comes first, then the address, then the title.
    EXPECT_EQ(A.Results, (std::vector<std::string>{"RuleName=One", "DirectDownloadURL=http://one.test/media/c.mp4",
                                                   "VideoTitle=A clip"}));
    EXPECT_EQ(A.DirectUrls, "http://one.test/media/c.mp4\r\n");
    // A request template without a next step emits no request and leaves no session.
    EXPECT_TRUE(A.RequestUrls.empty());
    EXPECT_EQ(E.WaitingSessions(), 0u);
}

TEST(VideoApply, TwoStepChainCarriesValuesAndSessionsAreTakenOnce) {
    TVideoRuleEngine E(SetOf({kOneStep, kTwoStep}));
    const Clock::time_point T0 = Clock::now();
    // T0 is passed to each call of this test, so session age stays zero however slowly the test
    // runs.
    const auto A = E.Apply("<p>player</p>", "http://www.two.test/play/?v=42&x=1", "", "", "", T0);
    EXPECT_EQ(A.SessionId, SessionNo(0));  // the first session after a fresh load
    // A request line has the form id=address, with the address in Base64, so the "=" inside the
    // query cannot be mixed up with the separator.
    EXPECT_EQ(A.Results, (std::vector<std::string>{"RuleName=Two",
                                                   "RequestURL=" + SessionNo(0) + "=" + Base64Encode("http://two.test/info?v=42"),
                                                   "VideoTitle=Clip 42"}));
    EXPECT_EQ(Base64DecodeLoose(FirstLineOf(A.RequestUrls)), "http://two.test/info?v=42");
    EXPECT_EQ(E.WaitingSessions(), 1u);

    const char* Info = "{\"media\": \"http:\\/\\/two.test\\/m\\/clip.mp4\"}";
    // Step 1 has no title template and reads the page text, not the address, so "Clip 42" can come
    // only from what the session kept of step 0.
    const auto B = E.Apply(Info, "http://two.test/info?v=42", "", SessionNo(0), "", T0);
    EXPECT_EQ(B.Results, (std::vector<std::string>{"RuleName=Two", "DirectDownloadURL=http://two.test/m/clip.mp4",
                                                   "VideoTitle=Clip 42"}));
    EXPECT_EQ(E.WaitingSessions(), 0u);
    // The same id again finds no session: the rule starts from its first step.
    const auto C = E.Apply(Info, "http://two.test/info?v=42", "", SessionNo(0), "", T0);
    // The fresh start reads v=42 from the address and opens the second session. The address lacks
    // /play/, which shows that Apply picks the rule by host and does not ask for the key
    // substring.
    EXPECT_EQ(C.SessionId, SessionNo(1));
    EXPECT_TRUE(C.DirectUrls.empty());
}

TEST(VideoApply, SessionsWhosePageNeverArrivesExpire) {
    TVideoRuleEngine E(SetOf({kTwoStep}));
    const Clock::time_point T0 = Clock::now();
    const auto A = E.Apply("", "http://two.test/play/?v=7", "", "", "", T0);
    ASSERT_EQ(A.SessionId, SessionNo(0));
    // One second past the lifetime is enough to lose the session, although the page text would
    // have satisfied step 1.
    const auto Late = E.Apply("{\"media\": \"http://x/y.mp4\"}", "http://two.test/info?v=7", "", SessionNo(0), "",
                              T0 + kVideoSessionLifetime + std::chrono::seconds(1));
    EXPECT_TRUE(Late.DirectUrls.empty());  // the session was gone: first step again
    EXPECT_EQ(Late.SessionId, SessionNo(1));
    // The list is bounded however many pages never come back.
    for (std::size_t I = 0; I < kMaxVideoSessions + 10; ++I) E.Apply("", "http://two.test/play/?v=1", "", "", "", T0);
    EXPECT_LE(E.WaitingSessions(), kMaxVideoSessions);
}

TEST(VideoApply, NoRulesOrNoRuleForThePageGiveNothing) {
    TVideoRuleEngine None(SetOf({}));
    EXPECT_TRUE(None.Apply("x", "http://one.test/watch/1", "", "", "").Results.empty());
    TVideoRuleEngine E(SetOf({kOneStep}));
    EXPECT_TRUE(E.Apply("data-file=\"a\"", "http://notone.test/watch/1", "", "", "").Results.empty());
    // Empty page text falls back to the alternative text, empty page URL to the player URL.
    EXPECT_EQ(E.Apply("", "", "http://one.test/p", "", "data-file=\"b.mp4\"").DirectUrls,
              "http://one.test/media/b.mp4\r\n");
}

// In the first row %20 and + become blanks, while the malformed %zz and the cut-off %4 vanish,
// which leaves "a b cd". Marks and value names ignore letter case, an empty end mark takes the
// rest of the text, and of two parameters with the same name the later one wins.
TEST(VideoApply, OperationsTable) {
    struct Case {
        const char* Text;
        const char* Operation;
        const char* Name;
        const char* Expected;
    } const Cases[] = {
        {"a%20b+c%zzd%4", "decode\tx\turlencoding", "x", "a b cd"},
        {"a%41", "decode\tx\tURLEncoding", "x", "aA"},
        {"a%41", "decode\tx\tbase64", "x", ""},
        {"aXbXc", "replaceall\tx\tX\t--", "x", "a--b--c"},
        {"abc", "replaceall\tx\t\t--", "x", "abc"},
        {"<B>bold</b> rest", "string\tx\t<b>\t</B>", "x", "bold"},
        {"no start here", "string\tx\t<b>\t</b>", "x", ""},
        {"head <b>to the end", "string\tx\t<b>\t", "x", "to the end"},
        {"http://h/p?a=1&b=&c=x%20y&d", "urlparams", "c", "x%20y"},
        {"http://h/p?a=1&b=&c=x%20y&d", "urlparams", "b", ""},
        {"a=1&A=2", "urlparams", "a", "2"},
    };
    for (const Case& C : Cases) {
        // A fresh list for each row keeps a value of x from an earlier row from hiding a missing
        // result.
        std::vector<std::string> V;
        // Finding nothing is not a failure: rows that expect an empty value must still return
        // true.
        EXPECT_TRUE(RunParsingRules(C.Text, C.Operation, V));
        EXPECT_EQ(VideoValue(V, C.Name), C.Expected) << C.Text << " / " << C.Operation;
    }
}

// Names are compared without case, and the later spelling replaces the earlier one, hence "A=2".
// An empty value is not stored as an entry.
TEST(VideoApply, SettingValues) {
    std::vector<std::string> V;
    SetVideoValue(V, "a", "1");
    SetVideoValue(V, "A", "2");
    SetVideoValue(V, "b", "");
    EXPECT_EQ(V, std::vector<std::string>{"A=2"});
    // "A" already takes one place, so this loop offers six names more than the list may hold, and
    // the surplus must be dropped.
    for (std::size_t I = 0; I < kMaxVideoValues + 5; ++I) SetVideoValue(V, "n" + std::to_string(I), "x");
    EXPECT_EQ(V.size(), kMaxVideoValues);
}

// Fields are separated by tabs and rules by line ends, so the code travels in Base64. The argument
// goes in as it is and must not hold a tab.
std::string ScriptOp(std::string_view Argument, std::string_view Code) {
    return "script\t" + std::string(Argument) + "\t" + Base64Encode(Code);
}

// Main's return value is read as name=value lines. For "ab-42" the first row returns id=42, noeq
// and q=5, and the line without "=" does not disturb its neighbours. The growing string starts
// with 16 characters and doubles each round, so 26 rounds would bring it to 2^30. Code that does
// not parse, or that defines no Main, fails as well.
TEST(VideoApply, RuleScriptRunsInOwnInterpreterUnderCaps) {
    struct Case {
        const char* Code;
        const char* Argument;
        bool Ok;
        const char* Name;
        const char* Expected;
    } const Cases[] = {
        {"function Main(s) { return 'id=' + s.split('-')[1] + '\\nnoeq\\nq=' + s.length; }", "{:SOURCEHTML}", true,
         "id", "42"},
        {"function Main(s) { return 'q=' + s.length; }", "{:SOURCEHTML}", true, "q", "5"},
        // No host objects: nothing of the browser world is there.
        {"function Main(s) { return 'w=' + typeof window + ',' + typeof document + ',' + typeof alert; }", "", true,
         "w", "undefined,undefined,undefined"},
        // Quotes and backslashes in the argument stay text.
        {"function Main(s) { return 'v=' + s; }", "a\"b\\c');x('", true, "v", "a\"b\\c');x('"},
        // The step cap ends an endless loop; the memory cap a growing string.
        {"function Main(s) { while (true) {} }", "", false, "", ""},
        {"function Main(s) { var t = 'xxxxxxxxxxxxxxxx'; while (true) t = t + t; }", "", false, "", ""},
        {"function Main(s) { return ", "", false, "", ""},
        {"var notMain = 1;", "", false, "", ""},
    };
    for (const Case& C : Cases) {
        std::vector<std::string> V;
        EXPECT_EQ(RunParsingRules("ab-42", ScriptOp(C.Argument, C.Code), V), C.Ok) << C.Code;
        // Values are compared for successful rows only; for the others the return value is the
        // whole check.
        if (C.Ok) EXPECT_EQ(VideoValue(V, C.Name), C.Expected) << C.Code;
    }
}

TEST(VideoApply, FailedScriptEndsTheApplication) {
    const std::string Rule = std::string("Name=S\nStepCount=1\n0.ParamParsingCount=1\n0.0.ParsingSourceCount=1\n") +
                             "0.0.0.ParsingSource=url\n0.0.ParsingRulesCount=1\n0.0.0.ParsingRule=" +
                             ScriptOp("", "function Main(s) { for (;;) {} }") +
                             "\n0.DomainNames=s.test\n0.TemplateDirectDownloadURL=http://s.test/x.mp4\n";
    TVideoRuleEngine E(SetOf({Rule.c_str()}));
    const auto A = E.Apply("", "http://s.test/v", "", "", "");
    // The download template is a fixed address that needs no value, so its absence shows that the
    // failure stops the output itself.
    EXPECT_TRUE(A.Failed);
    EXPECT_TRUE(A.DirectUrls.empty());
}

// In the first row the parameters keep their page order, the embed source follows under its own
// name, and the second object's parameter b is not listed. Without an object the player address
// stands in for the embed source.
TEST(VideoApply, PageValuesTable) {
    struct Case {
        const char* Page;
        const char* Player;
        std::vector<std::string> Expected;
    } const Cases[] = {
        {"<object><param name=movie value=\"p.swf\"><param name='flashvars' value='a=1'>"
         "<embed src=\"e.swf\" type=x></object><object><param name=b value=2></object>",
         "", {"movie=p.swf", "flashvars=a=1", "{:EMBED.SRC}=e.swf"}},
        {"<object><embed src=first></object><OBJECT><EMBED SRC=\"last.swf\"></OBJECT>", "", {"{:EMBED.SRC}=last.swf"}},
        {"<p>nothing</p>", "http://p/player", {"{:EMBED.SRC}=http://p/player"}},
        {"<object><param name=x value=1>", "", {}},  // an object that never closes
    };
    for (const Case& C : Cases) EXPECT_EQ(GetEmbedSrc(C.Page, C.Player), C.Expected) << C.Page;
    // Line breaks and tabs are removed without leaving a blank, so "A" and "clip" join.
    EXPECT_EQ(GetPageTitle("<TITLE lang=en>A\r\n\tclip</title>"), "Aclip");
    EXPECT_EQ(GetPageTitle("<p>none</p>"), "");
}

TEST(VideoApply, ConcurrentApplicationsOfOneRule) {
    TVideoRuleEngine E(SetOf({kOneStep, kTwoStep}));
    std::vector<std::thread> Threads;
    // Sized before the threads start, so each thread writes its own element and the vector never
    // reallocates under them; no lock is needed.
    std::vector<std::string> Got(4);
    for (int T = 0; T < 4; ++T) {
        // T is captured by value because the loop changes it while the threads run. The rest is
        // captured by reference, which holds because the threads are joined before those locals
        // end.
        Threads.emplace_back([&, T] {
            for (int I = 0; I < 50; ++I) {
                const std::string N = std::to_string(T);
                const auto A = E.Apply("<title>t" + N + "</title><i data-file=\"f" + N + ".mp4\">",
                                       "http://one.test/watch/" + N, "", "", "");
                const auto B = E.Apply("", "http://two.test/play/?v=" + N, "", "", "");
                // This address carries no v, so the right "Clip" number proves that the thread got
                // back its own session and not another thread's.
                const auto C = E.Apply("{\"media\": \"m" + N + "\"}", "http://two.test/info", "", B.SessionId, "");
                Got[static_cast<std::size_t>(T)] = A.DirectUrls + A.Titles + C.DirectUrls + C.Titles;
            }
        });
    }
    // Got may be read only after the joins. Each round overwrites the slot, so the text compared
    // below is that of the last round.
    for (auto& T : Threads) T.join();
    for (int T = 0; T < 4; ++T) {
        const std::string N = std::to_string(T);
        EXPECT_EQ(Got[static_cast<std::size_t>(T)],
                  "http://one.test/media/f" + N + ".mp4\r\nt" + N + "\r\nm" + N + "\r\nClip " + N + "\r\n");
    }
    // Each of the 200 sessions opened by the four threads was taken by the call that followed it.
    EXPECT_EQ(E.WaitingSessions(), 0u);
}

}  // namespace
