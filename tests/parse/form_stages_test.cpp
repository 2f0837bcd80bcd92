// Form capture inside the HTML walk: the records a page's forms make.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "parse/extractor_stages.h"
#include "parse/forms.h"
#include "parse/html_walk.h"
#include "parse/parser_thread.h"
#include "platform/digest.h"
#include "parse_step_support.h"

namespace {

using namespace tw;

// Runs the real tag walk with form capture installed, but keeps the results in vectors: Made holds
// the records handed to AddFoundLink, Accepted the links the walk itself collects. Both grow with
// each parsed page, so a test that parses twice and counts must clear them in between.
class FormStages : public h22test::ParseStepFixture {
protected:
    void SetUp() override {
        ParseStepFixture::SetUp();
        TParseStages S = DefaultParseStages();
        S.AddFoundLink = [this](ParseState& St, TGetRecPtr Rec) {
            // The flag is read at the moment the record arrives, so Forced[i] belongs to Made[i]
            // as long as both are cleared together.
            Forced.push_back(LinkContext(St).ForceFoundLinks);
            Made.push_back(std::move(Rec));
        };
        // The collector is set on the parse state just before the walk starts, so that links met
        // by the walk land in Accepted.
        S.TagWalk = [this](ParseState& St) {
            LinkContext(St).Collect = &Accepted;
            HtmlTagWalk(St);
        };
        SetParseStages(std::move(S));
        InstallFormCapture();
        Project->Lev = 5;
        Project->EnableForms = true;
        Project->URL = "http://example.com/";
        Project->User = "jo";
        // The ampersand makes a missing escape visible: a correct body holds s3%26cret, while a
        // raw one would split into two fields.
        Project->Psw = "s3&cret";
    }
    // Returns the saved page text, so a test can check both the requests made and how the links
    // were rewritten.
    std::string Page(const std::string& Html, const std::string& Url = "http://example.com/page.htm") {
        auto R = Rec("page.htm", "text/html", Url);
        R->Lev = 3;
        Parse(*R, Html);
        return Target(*R);
    }
    // The pointers are borrowed from Made and die when it is cleared. Only bodies that begin with
    // the event target match; a list that posts itself back puts its own field first, so the tests
    // for such controls search the whole body instead.
    std::vector<const TGetRec*> PostBacks() const {
        std::vector<const TGetRec*> Out;
        for (const auto& R : Made)
            if (R->PostData.starts_with("__EVENTTARGET=")) Out.push_back(R.get());
        return Out;
    }
    std::vector<TGetRecPtr> Accepted, Made;
    std::vector<bool> Forced;  // whether each made record passes the parser's duplicate test
};

TEST_F(FormStages, SelectTimesRadioMakesSixGetRequests) {
    Page("<html><body><form action=\"/search\" method=\"get\"><input type=hidden name=q value=\"a b\">"
         "<select name=size><option value=s>S<option value=m>M<option value=l>L</select>"
         "<input type=radio name=c value=red><input type=radio name=c value=blue></form></body></html>");
    // The set removes repeats, so comparing both sizes with 3 options times 2 radio values proves
    // six requests that all differ, not six records with some address twice.
    std::set<std::string> Urls;
    for (const auto& R : Made) Urls.insert(R->URL);
    EXPECT_EQ(Made.size(), 6u);
    EXPECT_EQ(Urls.size(), 6u);
    EXPECT_TRUE(Urls.count("http://example.com/search?q=a+b&size=m&c=blue")) << ::testing::PrintToString(Urls);
    // The select's name and its choices are not links of the page.
    for (const auto& R : Accepted)
        EXPECT_EQ(R->URL.find("?"), std::string::npos) << R->URL;
    // The failure message indexes Accepted[0], which is harmless when the vector is empty because
    // the message is evaluated only if the check fails.
    EXPECT_TRUE(Accepted.empty()) << Accepted[0]->URL;
}

// One textarea suppresses the request of the whole form, although the other field has a usable
// value.
TEST_F(FormStages, TextAreaMeansNoRequest) {
    Page("<form action=\"/post.cgi\" method=post><input name=a value=1><textarea name=t></textarea></form>");
    EXPECT_TRUE(Made.empty());
}

TEST_F(FormStages, LoginFormOnlyToTheProjectHost) {
    Project->pswMethod = 4;
    Page("<form action=\"/login\" method=\"post\"><input name=username value=\"\">"
         "<input type=password name=password value=\"\"></form>");
    ASSERT_EQ(Made.size(), 1u);
    EXPECT_EQ(Made[0]->PostData, "username=jo&password=s3%26cret");
    EXPECT_FALSE(Made[0]->FNameFromPost);  // the password never names a file
    // Without this the record of the first form would still be there and the emptiness check below
    // would fail.
    Made.clear();
    Page("<form action=\"http://elsewhere.example.net/login\" method=\"post\"><input name=username value=\"\">"
         "<input type=password name=password value=\"\"></form>");
    // A login form for another host makes no request at all here, rather than one with empty
    // credentials.
    EXPECT_TRUE(Made.empty());
}

}  // namespace

namespace {

// With this method the action is followed as a plain address: the field a=1 appears neither in the
// URL nor in a body.
TEST_F(FormStages, MethodLinkIsAPageLink) {
    Page("<form action=\"/next.htm\" method=\"link\"><input name=a value=1></form>");
    ASSERT_EQ(Made.size(), 1u);
    EXPECT_EQ(Made[0]->URL, "http://example.com/next.htm");
    EXPECT_TRUE(Made[0]->PostData.empty());
}

TEST_F(FormStages, FormsOffMakesNothing) {
    Project->EnableForms = false;
    Page("<form action=\"/search\"><input name=q value=x></form>");
    EXPECT_TRUE(Made.empty());
}

// Neither form is closed, and the second opens inside the first. The field y must belong to /b
// alone, and the end of the page must still complete that form. Whether /a is requested with x
// alone is left open.
TEST_F(FormStages, UnclosedAndNestedForms) {
    Page("<form action=\"/a\"><input name=x value=1><form action=\"/b\"><input name=y value=2>");
    std::set<std::string> Urls;
    for (const auto& R : Made) Urls.insert(R->URL);
    EXPECT_TRUE(Urls.count("http://example.com/b?y=2")) << ::testing::PrintToString(Urls);
    EXPECT_FALSE(Urls.count("http://example.com/a?x=1&y=2")) << ::testing::PrintToString(Urls);
}

}  // namespace

namespace {

// The %s is a marker that AspNetPage replaces with a script, not a printf format. The values hold
// characters that need escaping, such as $, + and /, and the action is relative with a query, so
// address resolution is exercised too.
const char* const kAspNetPage =
    "<html><body><form name=\"aspnetForm\" method=\"post\" action=\"./Default.aspx?cat=7\" id=\"aspnetForm\">"
    "<input type=\"hidden\" name=\"__VIEWSTATE\" id=\"__VIEWSTATE\" value=\"ab+c/=\" />"
    "<input type=\"hidden\" name=\"__EVENTVALIDATION\" value=\"ev1\" />"
    "<input type=\"text\" name=\"ctl00$Search\" value=\"a b\" />"
    "<a href=\"javascript:__doPostBack('ctl00$Main$Grid','Page$2')\">2</a>"
    "</form>%s</body></html>";

std::string AspNetPage(const std::string& Script = "") {
    std::string S(kAspNetPage);
    S.replace(S.find("%s"), 2, Script);
    return S;
}

// Two encodings are at work. In the body $ becomes %24; in the local file name the percent sign of
// that escape is itself written as _25, which gives _2524, and the question mark of the action
// becomes @. So Page$2 is posted as Page%242 and linked as Page_25242.
TEST_F(FormStages, PostBackLinkPostsTheControlNameWithEncodedDollars) {
    const std::string Saved = Page(AspNetPage(), "http://example.com/shop/list.aspx");
    const auto P = PostBacks();
    ASSERT_EQ(P.size(), 1u);
    EXPECT_EQ(P[0]->URL, "http://example.com/shop/Default.aspx?cat=7");
    EXPECT_EQ(P[0]->PostData,
              "__EVENTTARGET=ctl00%24Main%24Grid&__EVENTARGUMENT=Page%242&__VIEWSTATE=ab%2Bc%2F%3D"
              "&__EVENTVALIDATION=ev1&ctl00%24Search=a+b");
    EXPECT_TRUE(P[0]->FNameFromPost);
    EXPECT_FALSE(P[0]->SecretBody);
    // The saved page links to the answer's local name; the state fields are not part of it.
    EXPECT_NE(Saved.find("href=\"Default.aspx@cat=7@__EVENTTARGET=ctl00_2524Main_2524Grid"
                         "&__EVENTARGUMENT=Page_25242&ctl00_2524Search=a+b\""),
              std::string::npos)
        << Saved;
    EXPECT_EQ(Saved.find("javascript:__doPostBack"), std::string::npos);
}

// The script stands after the form and its link, so the choice of separator has to come from the
// whole page and not from the part the walk has already passed. Only the target changes to colons,
// sent as %3A; the argument keeps its dollar sign.
TEST_F(FormStages, PostBackTargetsJoinedWithColonsWhereTheScriptSaysSo) {
    Page(AspNetPage("<script>theForm.__EVENTTARGET.value = eventTarget.split(\"$\").join(\":\");</script>"));
    const auto P = PostBacks();
    ASSERT_EQ(P.size(), 1u);
    EXPECT_TRUE(P[0]->PostData.starts_with("__EVENTTARGET=ctl00%3AMain%3AGrid&__EVENTARGUMENT=Page%242"))
        << P[0]->PostData;
}

// The page has a form, but not an ASP.NET one, so there is nothing to post to and the script link
// must reach the saved page unchanged.
TEST_F(FormStages, PostBackWithoutAnAspNetFormIsCopied) {
    const std::string Saved =
        Page("<a href=\"javascript:__doPostBack('x$y','')\">x</a><form action=\"/a\"></form>");
    EXPECT_TRUE(PostBacks().empty());
    EXPECT_NE(Saved.find("javascript:__doPostBack('x$y','')"), std::string::npos) << Saved;
}

TEST_F(FormStages, LoginBodyIsMarkedSecret) {
    Project->pswMethod = 4;
    Page("<form action=\"/login\" method=\"post\"><input name=username value=\"\">"
         "<input type=password name=password value=\"\"></form>");
    ASSERT_EQ(Made.size(), 1u);
    EXPECT_TRUE(Made[0]->SecretBody);
    // The mark has to survive Assign; a copy without it would be treated as an ordinary body, for
    // example when its visited key is built.
    TGetRec Copy;
    Copy.Assign(*Made[0]);
    EXPECT_TRUE(Copy.SecretBody);
}

// With GET the fields travel in the address, so the password must not be filled in. The search
// uses only the start of the password because the part after it would be escaped, and it also
// passes when no request is made.
TEST_F(FormStages, GetLoginFormGetsNoCredentials) {
    Project->pswMethod = 4;
    Page("<form action=\"/login\" method=\"get\"><input name=username value=\"\">"
         "<input type=password name=password value=\"\"></form>");
    for (const auto& R : Made) EXPECT_EQ(R->URL.find("s3"), std::string::npos) << R->URL;
}

}  // namespace

namespace {

// Both the field name and the value must fit. The value "nobody" is no address, the field "other"
// has an address under an unrelated name, and the [at] spelling is not converted, which leaves two
// of the five.
TEST_F(FormStages, EmailFieldsAreCollectedWhenTheRunCollectsThem) {
    Project->Emails = std::make_unique<TStringList>();
    Page("<form action=\"/send\" method=post><input type=hidden name=Recipient value=\"info@example.com\">"
         "<input name=user_email value=\"nobody\"><input name=other value=\"x@y.example\">"
         "<input type=hidden name=E-Mail value=\"sales@example.com\">"
         "<input type=hidden name=Email2 value=\"sales[at]example[dot]com\"></form>");
    ASSERT_EQ(Project->Emails->Count(), 2) << Project->Emails->Text();
    EXPECT_TRUE(Project->Emails->IndexOf("info@example.com") >= 0) << Project->Emails->Text();
    EXPECT_TRUE(Project->Emails->IndexOf("sales@example.com") >= 0) << Project->Emails->Text();
}

TEST_F(FormStages, TitleGoesToTheRecordsTitleNotice) {
    auto R = Rec("page.htm", "text/html", "http://example.com/page.htm");
    std::vector<std::string> Titles;
    // The notice must be in place before Parse runs. It receives the raw title text with &amp;
    // undecoded, and the empty second title causes no call.
    R->Work().OnTitle = [&](TGetRec& Page, const std::string& Title) {
        EXPECT_EQ(Page.URL, "http://example.com/page.htm");
        Titles.push_back(Title);
    };
    Parse(*R, "<html><head><TITLE lang=en>Price List &amp; More</TITLE></head><body><title></title></body></html>");
    EXPECT_EQ(Titles, (std::vector<std::string>{"Price List &amp; More"}));
}

}  // namespace

namespace {

// A parameter value can hold several things besides a file. The address ends at & or &amp;, so the
// options after it stay in the saved page; intro.swf?son=track.mp3 yields both the movie and the
// track; and width=400,height=300 has the same name=value shape but must not be taken for a link.
TEST_F(FormStages, FlashParametersOfferTheirFiles) {
    const std::string Saved = Page(
        "<object><param name='flashvars' value='file=http://example.com/v.flv&autostart=true'>"
        "<param name='movie' value='intro.swf?son=track.mp3'><param name='size' value='width=400,height=300'>"
        "<embed src=\"p.swf\" flashvars=\"config=http://example.com/cfg/player.xml&amp;autoplay=1\"></object>"
        "<embed flashvars=\"a=1\" src=\"q.swf\">");
    std::set<std::string> Urls;
    for (const auto& R : Accepted) Urls.insert(R->URL);
    for (const char* U : {"http://example.com/v.flv", "http://example.com/intro.swf",
                          "http://example.com/track.mp3", "http://example.com/cfg/player.xml",
                          "http://example.com/q.swf"})
        EXPECT_TRUE(Urls.count(U)) << U << " " << ::testing::PrintToString(Urls);
    for (const auto& U : Urls) EXPECT_EQ(U.find("width"), std::string::npos) << U;
    EXPECT_NE(Saved.find("&autostart=true'"), std::string::npos) << Saved;
    EXPECT_NE(Saved.find("value='width=400,height=300'"), std::string::npos) << Saved;
}

}  // namespace

namespace {

TEST_F(FormStages, PostBacksOfOnePageStayWithinTheirBudget) {
    // The filler consists of letters that need no escaping, so the state takes the same 900 KiB in
    // each body as in the page.
    std::string Html = "<form method=\"post\" action=\"list.aspx\" id=\"aspnetForm\">"
                       "<input type=\"hidden\" name=\"__VIEWSTATE\" value=\"" +
                       std::string(900 * 1024, 'v') + "\" />";
    // With 80 links the page asks for more than the 72 bodies that fit, so the last one, g$79, is
    // sure to fall outside the budget.
    for (int I = 0; I < 80; ++I)
        Html += "<a href=\"javascript:__doPostBack('g$" + std::to_string(I) + "','')\">x</a>";
    Html += "</form>";
    const std::string Saved = Page(Html);
    const auto P = PostBacks();
    // Each body carries the 900 KiB state: the page's budget holds 72 of them.
    EXPECT_EQ(P.size(), tw::kMaxPostBackBytes / (900 * 1024 + 120)) << P.size();
    EXPECT_NE(Saved.find("javascript:__doPostBack('g$79','')"), std::string::npos);  // copied
}

}  // namespace

namespace {

// The call is nested in a setTimeout string, so its quotes arrive as a backslash plus a character
// reference and both layers must be undone to find the control. Each option then makes one body
// with the choice first, then the target and the state. The option value is decoded before it is
// escaped: a&amp;b is sent as a%26b.
TEST_F(FormStages, ListThatPostsItselfBackAsksOncePerChoice) {
    Page("<form method=\"post\" action=\"cars.aspx\" id=\"aspnetForm\">"
         "<input type=\"hidden\" name=\"__VIEWSTATE\" value=\"vs\" />"
         "<select name=\"ctl00$Make\" onchange=\"javascript:setTimeout(&#39;__doPostBack(\\&#39;ctl00$Make\\&#39;,\\&#39;\\&#39;)&#39;, 0)\" id=\"m\">"
         "<option value=\"ford\">Ford</option><option value=\"a&amp;b\">AB</option></select></form>");
    std::vector<std::string> Bodies;
    for (const auto& R : Made)
        if (R->PostData.find("__EVENTTARGET=") != std::string::npos) Bodies.push_back(R->PostData);
    // Sorting takes the order of the requests out of the comparison.
    std::sort(Bodies.begin(), Bodies.end());
    EXPECT_EQ(Bodies, (std::vector<std::string>{
                          "ctl00%24Make=a%26b&__EVENTTARGET=ctl00%24Make&__VIEWSTATE=vs",
                          "ctl00%24Make=ford&__EVENTTARGET=ctl00%24Make&__VIEWSTATE=vs"}));
}

// The button's own name and value are sent along with the target, as a browser does for the button
// pressed. In the saved page the click handler turns into a jump to the local name of the answer,
// which leaves out the view state.
TEST_F(FormStages, DelayedClickBecomesAJumpToTheSavedAnswer) {
    const std::string Saved = Page(
        "<form method=\"post\" action=\"list.aspx\" id=\"aspnetForm\">"
        "<input type=\"hidden\" name=\"__VIEWSTATE\" value=\"vs\" />"
        "<input type=\"submit\" name=\"ctl00$Go\" value=\"Go\" onclick=\"javascript:setTimeout(&#39;__doPostBack(\\&#39;ctl00$Go\\&#39;,\\&#39;\\&#39;)&#39;, 0)\" /></form>");
    std::vector<std::string> Bodies;
    for (const auto& R : Made)
        if (R->PostData.find("__EVENTTARGET=") != std::string::npos) Bodies.push_back(R->PostData);
    EXPECT_EQ(Bodies, (std::vector<std::string>{"__EVENTTARGET=ctl00%24Go&ctl00%24Go=Go&__VIEWSTATE=vs"}));
    EXPECT_NE(Saved.find("onclick=\"javascript:window.location='list.aspx@__EVENTTARGET=ctl00_2524Go&ctl00_2524Go=Go'\""),
              std::string::npos)
        << Saved;
}

}  // namespace

namespace {

TEST_F(FormStages, RepeatedFormRequestsOnlyWhenTheProjectAllowsThem) {
    const std::string Form = "<form action=\"/s\"><input name=q value=1></form>";
    for (const bool Skip : {true, false}) {
        // Both settings run through the same fixture, so Made and Forced are emptied each time;
        // otherwise the second round would count the flag of the first. Skipping duplicates means
        // the record is not forced past the duplicate test.
        Project->SkipFormDuplicates = Skip;
        Made.clear();
        Forced.clear();
        Page(Form);
        ASSERT_EQ(Forced.size(), 1u);
        EXPECT_EQ(Forced[0], !Skip);
    }
}

}  // namespace

// The visited set is written beside the queue file: a login body must leave no trace there that
// would let anyone check a guessed password, while the same login still meets itself in a run.
TEST(FoundLinkKeys, SecretBodiesAreKeyedByADigestOfThisProcessOnly) {
    auto Rec = [](std::string Body, bool Secret) {
        TGetRec R;
        R.URL = "http://a.example/login";
        R.PostData = std::move(Body);
        R.SecretBody = Secret;
        return FoundLinkKey(R);
    };
    // An ordinary body becomes part of the key as it is, minus the ASP.NET state, so pages that
    // differ only in their view state share one key.
    EXPECT_EQ(Rec("q=1&__VIEWSTATE=x", false), "http://a.example/login?q=1");
    const std::string K1 = Rec("user=u&pass=hunter2", true);
    EXPECT_EQ(K1.find("hunter2"), std::string::npos);
    // A plain MD5 of the body could be computed again from the body alone, so the key must not
    // contain that either.
    EXPECT_EQ(K1.find(DigestToHex(Md5Digest("user=u&pass=hunter2"))), std::string::npos);
    // A reverse search limited to position 0 is a starts-with test: the address stays readable and
    // only the body is replaced.
    EXPECT_EQ(K1.rfind("http://a.example/login?", 0), 0u);
    EXPECT_EQ(K1, Rec("user=u&pass=hunter2", true));
    EXPECT_NE(K1, Rec("user=u&pass=hunter3", true));
}
