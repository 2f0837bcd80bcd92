// Form capture inside the HTML walk: the records a page's forms make.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "parse/extractor_stages.h"
#include "parse/html_walk.h"
#include "parse_step_support.h"

namespace {

using namespace tw;

class FormStages : public h22test::ParseStepFixture {
protected:
    void SetUp() override {
        ParseStepFixture::SetUp();
        TParseStages S = DefaultParseStages();
        S.AddFoundLink = [this](ParseState&, TGetRecPtr Rec) { Made.push_back(std::move(Rec)); };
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
        Project->Psw = "s3&cret";
    }
    void Page(const std::string& Html, const std::string& Url = "http://example.com/page.htm") {
        auto R = Rec("page.htm", "text/html", Url);
        R->Lev = 3;
        Parse(*R, Html);
    }
    std::vector<TGetRecPtr> Accepted, Made;
};

TEST_F(FormStages, SelectTimesRadioMakesSixGetRequests) {
    Page("<html><body><form action=\"/search\" method=\"get\"><input type=hidden name=q value=\"a b\">"
         "<select name=size><option value=s>S<option value=m>M<option value=l>L</select>"
         "<input type=radio name=c value=red><input type=radio name=c value=blue></form></body></html>");
    std::set<std::string> Urls;
    for (const auto& R : Made) Urls.insert(R->URL);
    EXPECT_EQ(Made.size(), 6u);
    EXPECT_EQ(Urls.size(), 6u);
    EXPECT_TRUE(Urls.count("http://example.com/search?q=a+b&size=m&c=blue")) << ::testing::PrintToString(Urls);
}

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
    Made.clear();
    Page("<form action=\"http://elsewhere.example.net/login\" method=\"post\"><input name=username value=\"\">"
         "<input type=password name=password value=\"\"></form>");
    EXPECT_TRUE(Made.empty());
}

}  // namespace

namespace {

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

TEST_F(FormStages, UnclosedAndNestedForms) {
    Page("<form action=\"/a\"><input name=x value=1><form action=\"/b\"><input name=y value=2>");
    std::set<std::string> Urls;
    for (const auto& R : Made) Urls.insert(R->URL);
    EXPECT_TRUE(Urls.count("http://example.com/b?y=2")) << ::testing::PrintToString(Urls);
    EXPECT_FALSE(Urls.count("http://example.com/a?x=1&y=2")) << ::testing::PrintToString(Urls);
}

}  // namespace
