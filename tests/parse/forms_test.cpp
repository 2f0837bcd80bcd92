/*
 * Calls the form functions directly, without a page walk or a project. Fields are added to
 * TFormFields in page order, BuildFormQueries turns them into query texts in which the choices of
 * a list or radio group stand side by side, each ended by a TAB, and ExpandAlternativeTexts
 * multiplies those into single requests. The postback tests check two results built from the same
 * call: the body to send and the local file name to link to. Nearly all inputs are literals, so
 * the expected texts show the exact encoding.
 */
#include "parse/forms.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace tw {
namespace {

using V = std::vector<std::string>;

// Character references are decoded before escaping, so a&amp;b gives a%26b and not an escaped
// "amp;". A TAB becomes %09, which keeps a raw TAB free to separate alternatives. Bytes above 127
// are escaped one by one.
TEST(FormEncode, ReservedBytesEscaped) {
    const std::pair<std::string, std::string> Cases[] = {
        {"a b", "a+b"},           {"x&y=z", "x%26y%3Dz"},  {"a&amp;b", "a%26b"},
        {"ctl00$main$btn", "ctl00%24main%24btn"},          {"t\tab", "t%09ab"},
        {"100%", "100%25"},       {"&gt;", "%3E"},         {"\xc3\xa9", "%C3%A9"},
        {"-._~", "-._~"},         {"", ""},
    };
    for (const auto& [In, Out] : Cases) EXPECT_EQ(FormEncode(In), Out) << In;
}

// The first group varies fastest: all three sizes appear with red before blue is used. Three
// options times two radio values give six texts from a single query.
TEST(FormFields, SelectTimesRadioGivesSixRequests) {
    TFormFields F(true);
    F.AddInput("q", "x y", TInputKind::Other, true);
    F.AddSelect("size");
    for (const char* O : {"s", "m", "l"}) F.AddOption(O);
    F.AddInput("c", "red", TInputKind::Radio, true);
    F.AddInput("c", "blue", TInputKind::Radio, true);
    const auto Q = BuildFormQueries(F, {});
    ASSERT_EQ(Q.Queries.size(), 1u);
    EXPECT_EQ(Q.Queries[0], "q=x+y&size=s\tm\tl\t&c=red\tblue\t");
    const auto All = ExpandAlternativeTexts(Q.Queries[0]);
    EXPECT_EQ(All, (V{"q=x+y&size=s&c=red", "q=x+y&size=m&c=red", "q=x+y&size=l&c=red",
                      "q=x+y&size=s&c=blue", "q=x+y&size=m&c=blue", "q=x+y&size=l&c=blue"}));
}

// The second radio button comes after the list but is inserted back into its own group, giving
// a=1\t2\t. A group with a single choice still ends in a TAB.
TEST(FormFields, RadioJoinsItsOwnGroupOnly) {
    TFormFields F(true);
    F.AddInput("a", "1", TInputKind::Radio, true);
    F.AddSelect("s");
    F.AddOption("x");
    F.AddInput("a", "2", TInputKind::Radio, true);  // not into the select's alternatives
    const auto Q = BuildFormQueries(F, {});
    EXPECT_EQ(Q.Queries[0], "a=1\t2\t&s=x\t");
}

// Each named button stands for a separate way to submit the form. The one with an empty value adds
// no field, so its query is just k=v.
TEST(FormFields, SubmitButtons) {
    TFormFields F(false);
    F.AddInput("k", "v", TInputKind::Other, true);
    F.AddInput("", "Go", TInputKind::Submit, false);  // no name: not sent
    F.AddInput("go", "Search now", TInputKind::Submit, true);
    F.AddInput("alt", "", TInputKind::Submit, true);
    const auto Q = BuildFormQueries(F, {});
    EXPECT_TRUE(Q.FromSubmits);
    EXPECT_EQ(Q.Queries, (V{"k=v&go=Search+now", "k=v"}));
}

// The credentials fill the empty values behind the recognised names and are escaped like other
// values, so p&ss=1 becomes p%26ss%3D1. Both flags must be true; with either one off the query is
// still built, with the values left empty.
TEST(FormLogin, CredentialsAfterTheirNames) {
    TFormFields F(false);
    F.AddInput("username", "", TInputKind::Other, true);
    F.AddInput("password", "", TInputKind::Other, true);
    F.AddInput("keep", "1", TInputKind::Other, true);
    TFormLogin L{true, true, "jo e", "p&ss=1"};
    auto Q = BuildFormQueries(F, L);
    EXPECT_TRUE(Q.CredentialsUsed);
    EXPECT_EQ(Q.Queries, (V{"username=jo+e&password=p%26ss%3D1&keep=1"}));
    // Not in login mode, or an action elsewhere: the empty values are sent.
    L.LoginMode = false;
    EXPECT_EQ(BuildFormQueries(F, L).Queries, (V{"username=&password=&keep=1"}));
    L.LoginMode = true;
    L.Allowed = false;
    Q = BuildFormQueries(F, L);
    EXPECT_FALSE(Q.CredentialsUsed);
    EXPECT_EQ(Q.Queries, (V{"username=&password=&keep=1"}));
}

// The argument is the query text written so far, so a match needs the field name at its very end
// with nothing behind the equals sign; password=abc already has a value. Brackets arrive escaped
// as %5b and %5d, and case does not matter.
TEST(FormLogin, CredentialNames) {
    const std::pair<const char*, TCredential> Cases[] = {
        {"username=", TCredential::User},      {"USER=", TCredential::User},
        {"login%5busername%5d=", TCredential::User}, {"my_userid=", TCredential::User},
        {"name=", TCredential::User},          {"names=", TCredential::None},
        {"password=", TCredential::Password},  {"pass=", TCredential::Password},
        {"x%5bpassword%5d=", TCredential::Password}, {"password=abc", TCredential::None},
        {"q=", TCredential::None},
    };
    for (const auto& [T, C] : Cases) EXPECT_EQ(CredentialAfter(T), C) << T;
}

// Host and port must agree, with port 80 equal to no port for http. Going from http to https is
// accepted, the reverse is not. Text before @ is not the host, a longer name that merely starts
// with the login host is another host, and a relative action is refused, so the caller has to
// resolve it first.
TEST(FormLogin, CredentialsOnlyToTheLoginHost) {
    const struct {
        const char *Action, *Login;
        bool Ok;
    } Cases[] = {
        {"http://site.example/login", "http://site.example/", true},
        {"https://site.example/login", "http://site.example/", true},
        {"http://site.example/login", "https://site.example/", false},
        {"http://SITE.example:80/x", "http://site.example/", true},
        {"http://site.example:8080/x", "http://site.example/", false},
        {"http://evil.example/login", "http://site.example/", false},
        {"http://site.example.evil/x", "http://site.example/", false},
        {"http://site.example@evil.example/x", "http://site.example/", false},
        {"ftp://site.example/x", "ftp://site.example/", false},
        {"login.php", "http://site.example/", false},
    };
    for (const auto& C : Cases) EXPECT_EQ(CredentialsAllowedFor(C.Action, C.Login), C.Ok) << C.Action;
}

TEST(ExpandAlternativeTexts, Cases) {
    const struct {
        std::string Text;
        V Out;
    } Cases[] = {
        {"a=1&b=2", {"a=1&b=2"}},
        {"a=1\t2\t3\t&b=x\ty\t",
         {"a=1&b=x", "a=2&b=x", "a=3&b=x", "a=1&b=y", "a=2&b=y", "a=3&b=y"}},
        {"http://h/p?a=1\t2\t", {"http://h/p?a=1", "http://h/p?a=2"}},
        {"x\ty", {"x\ty"}},               // no name before the TAB: expansion stops
        {"a=1\t2&b\tc", {"a=1&b\tc", "a=2&b\tc"}},  // the second TAB has no "=" of its own
        {"a=1\t\t", {"a=1"}},
        {"", {""}},
    };
    for (const auto& C : Cases) EXPECT_EQ(ExpandAlternativeTexts(C.Text), C.Out) << C.Text;
}

// Full expansion would give 50 to the power of 50 texts, so the limit has to act while expanding.
// The results kept must still be complete: all different, and with no TAB left from a group not
// yet expanded.
TEST(ExpandAlternativeTexts, FiftySelectsOfFiftyOptionsStopAtTheLimit) {
    TFormFields F(true);
    for (int S = 0; S < 50; ++S) {
        F.AddSelect("s" + std::to_string(S));
        for (int O = 0; O < 50; ++O) F.AddOption("o" + std::to_string(O));
    }
    const auto Q = BuildFormQueries(F, {});
    const auto All = ExpandAlternativeTexts(Q.Queries.at(0));
    ASSERT_EQ(All.size(), kMaxFormAlternatives);
    EXPECT_EQ(std::set<std::string>(All.begin(), All.end()).size(), All.size());
    for (const auto& A : All) EXPECT_EQ(A.find('\t'), std::string::npos);
}

// A state field is removed together with the & in front of it, whatever its case, which is why one
// at the very start of the text stays.
TEST(StripAspNetStateFields, Cases) {
    const std::pair<std::string, std::string> Cases[] = {
        {"a=1&__VIEWSTATE=abc&__EVENTVALIDATION=def&c=3", "a=1&c=3"},
        {"a=1&__VIEWSTATE=abc&__viewstateencrypted=&__eventvalidation=x", "a=1"},
        {"a=1&__REQUESTDIGEST=0x1&b=2&__EVENTVALIDATION=q", "a=1&b=2"},
        {"__VIEWSTATE=first&a=1", "__VIEWSTATE=first&a=1"},
        {"a=1", "a=1"},
    };
    // The pair is taken by value because the function edits its argument in place and the table is
    // const.
    for (auto [In, Out] : Cases) {
        StripAspNetStateFields(In);
        EXPECT_EQ(In, Out);
    }
}

// The attribute is given with its leading space and equals sign, so that it cannot match the tail
// of a longer name. A bare value ends at a blank or at >, and a quote that is not closed before
// the limit gives an empty result.
TEST(ReadTagAttribute, QuotedAndBare) {
    const std::string T = "<select name=\"ctl00$dd\" id='x y' size=3 onchange=go()>";
    EXPECT_EQ(ReadTagAttribute(T, 0, " name=", T.size()), "ctl00$dd");
    EXPECT_EQ(ReadTagAttribute(T, 0, " id=", T.size()), "x y");
    EXPECT_EQ(ReadTagAttribute(T, 0, " size=", T.size()), "3");
    EXPECT_EQ(ReadTagAttribute(T, 0, " value=", T.size()), "");
    EXPECT_EQ(ReadTagAttribute("<a name=\"open", 0, " name=", 13), "");
}

// An option without a value attribute is passed over instead of using its label, and values are
// returned with their character references undecoded. The limit 5 lies inside the opening tag,
// before the first option.
TEST(CollectOptionValues, UpToTheSelectEnd) {
    const std::string T =
        "<select><option value=\"1\">a<option>b<option value='x&#39;y'>c</select><option value=9>";
    EXPECT_EQ(CollectOptionValues(T, 0, T.size()), (V{"1", "x&#39;y"}));
    EXPECT_TRUE(CollectOptionValues(T, 0, 5).empty());
}

TEST(ShortenPostBackLink, LongLinksEndInAWideHash) {
    const std::string Short = "Default.aspx@__EVENTTARGET=x";
    EXPECT_EQ(ShortenPostBackLink(Short), Short);
    const std::string Base = "Default.aspx@" + std::string(200, 'a');
    const std::string A = ShortenPostBackLink(Base + "1"), B = ShortenPostBackLink(Base + "2");
    // The 13 characters up to and including @ are followed by 105 kept characters and a
    // 16-character hash.
    EXPECT_EQ(A.size(), 13u + 105u + 16u);
    EXPECT_NE(A, B);
    // The inputs differ only in their last character, far behind the cut at 13 + 105 = 118, so the
    // hash alone tells the two names apart.
    EXPECT_EQ(A.substr(0, 118), B.substr(0, 118));
}

}  // namespace
}  // namespace tw

namespace {

using namespace tw;

TEST(BuildPostBack, Forms) {
    struct Case {
        const char* value;
        bool colons;
        bool ok;
        const char* body;
        const char* local;
    };
    // A second argument that is present but empty still sends __EVENTARGUMENT=, while a call with
    // one argument leaves the field out. In the third case the references are decoded first and
    // then the script's doubled backslash becomes one, sent as %5C and named _255C.
    const Case Cases[] = {
        {"javascript:__doPostBack('a$b','')", false, true, "__EVENTTARGET=a%24b&__EVENTARGUMENT=",
         "p.aspx@__EVENTTARGET=a_2524b&__EVENTARGUMENT="},
        {"__doPostBack('a$b')", false, true, "__EVENTTARGET=a%24b", "p.aspx@__EVENTTARGET=a_2524b"},
        {"javascript:__doPostBack(&#39;g$1&#39;,&#39;Sort$x\\\\y&#39;)", false, true,
         "__EVENTTARGET=g%241&__EVENTARGUMENT=Sort%24x%5Cy",
         "p.aspx@__EVENTTARGET=g_25241&__EVENTARGUMENT=Sort_2524x_255Cy"},
        {"javascript:__doPostBack('a$b','c$d')", true, true,
         "__EVENTTARGET=a%3Ab&__EVENTARGUMENT=c%24d", "p.aspx@__EVENTTARGET=a_253Ab&__EVENTARGUMENT=c_2524d"},
        {"javascript:__doPostBack('unclosed", false, false, "", ""},
        {"javascript:alert('x')", false, false, "", ""},
    };
    for (const auto& C : Cases) {
        TAspNetForm F{"p.aspx", C.colons};
        TPostBack Out;
        ASSERT_EQ(BuildPostBack(C.value, F, {}, Out), C.ok) << C.value;
        if (!C.ok) continue;
        EXPECT_EQ(Out.Body, C.body) << C.value;
        EXPECT_EQ(Out.LocalLink, C.local) << C.value;
    }
    TPostBack Out;
    EXPECT_FALSE(BuildPostBack("__doPostBack('a')", TAspNetForm{}, {}, Out));  // no ASP.NET form
}

// Fields goes only into the body and LocalFields only into the link. The first gets its & when it
// is joined, the second already begins with one. Only the link is shortened, counted from the
// first @; the percent sign in the action's query becomes _25, so 1%2 turns into 1_252.
TEST(BuildPostBack, LongLocalLinksEndInAHash) {
    TAspNetForm F{"list.aspx?a=1%2", false};
    TAspNetState S;
    S.Fields = "__VIEWSTATE=x";
    S.LocalFields = "&" + std::string(300, 'q') + "=1";
    TPostBack Out;
    ASSERT_TRUE(BuildPostBack("__doPostBack('t')", F, S, Out));
    EXPECT_TRUE(Out.LocalLink.starts_with("list.aspx@a=1_252@__EVENTTARGET=t&")) << Out.LocalLink;
    EXPECT_EQ(Out.LocalLink.size(), std::string("list.aspx@").size() + 105 + 16);
    EXPECT_EQ(Out.Body, "__EVENTTARGET=t&__VIEWSTATE=x");
}

// Collecting starts at __VIEWSTATE and stops at the form end in either case, so before and after
// are left out. The checkbox and the unquoted value are skipped too. The local fields omit the two
// state fields, and a page without a view state yields nothing.
TEST(CollectAspNetState, FieldsAfterTheViewStateUpToTheFormEnd) {
    const std::string Page =
        "<input type=\"text\" name=\"before\" value=\"1\">"
        "<input type=\"hidden\" name=\"__VIEWSTATE\" value=\"a+b/c=\">"
        "<input type=\"hidden\" name=\"__EVENTVALIDATION\" value=\"e\">"
        "<input type=\"text\" name=\"ctl00$q\" value=\"x:y\">"
        "<input type=\"checkbox\" name=\"c\" value=\"1\">"
        "<input type=\"text\" name=\"bare\" value=x>"
        "</FORM><input type=\"text\" name=\"after\" value=\"2\">";
    const TAspNetState S = CollectAspNetState(Page);
    EXPECT_EQ(S.Fields, "__VIEWSTATE=a%2Bb%2Fc%3D&__EVENTVALIDATION=e&ctl00%24q=x%3Ay");
    EXPECT_EQ(S.LocalFields, "&ctl00_2524q=x_253Ay");
    EXPECT_TRUE(CollectAspNetState("<input type=\"text\" name=\"a\" value=\"1\">").Fields.empty());
}

// The script text is given in lowercase. Either quote style is accepted, but the separators must
// be exactly $ and a colon.
TEST(PageJoinsEventTargetWithColons, ExactScriptLine) {
    EXPECT_TRUE(PageJoinsEventTargetWithColons(
        "x theform.__eventtarget.value = eventtarget.split(\"$\").join(\":\"); y"));
    EXPECT_TRUE(PageJoinsEventTargetWithColons("theform.__eventtarget.value = eventtarget.split('$').join(':');"));
    EXPECT_FALSE(PageJoinsEventTargetWithColons("theform.__eventtarget.value = eventtarget.split(\"$\").join(\"_\");"));
    EXPECT_FALSE(PageJoinsEventTargetWithColons("theform.__eventtarget.value = eventtarget;"));
}

}  // namespace
