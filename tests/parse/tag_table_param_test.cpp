// The <param> row of the tag walk: which parameter values become links, and that the saved page
// keeps the values it does not rewrite byte for byte.
#include <gtest/gtest.h>

#include <algorithm>

#include "foundation/file_util.h"
#include "parse/html_walk.h"
#include "parse/parse_step.h"
#include "parse_step_support.h"

namespace {

using namespace tw;

class ParamRowTest : public h22test::ParseStepFixture {
protected:
    void SetUp() override {
        ParseStepFixture::SetUp();
        SetParseStages(h22test::CollectingWalkStages(Accepted));
        Project->Lev = 5;
    }
    void TearDown() override {
        SetParseStages(DefaultParseStages());
        ParseStepFixture::TearDown();
    }
    std::vector<std::string> Walk(const std::string& Html) {
        Accepted.clear();
        auto R = Rec("page.htm", "text/html", "http://example.com/watch/one.html");
        R->Lev = 3;
        Parse(*R, Html);
        Saved = LoadFileToStr(R->FName);
        std::vector<std::string> Urls;
        for (auto& A : Accepted) Urls.push_back(A->URL);
        std::sort(Urls.begin(), Urls.end());
        Urls.erase(std::unique(Urls.begin(), Urls.end()), Urls.end());
        return Urls;
    }
    std::vector<TGetRecPtr> Accepted;
    std::string Saved;
};

TEST_F(ParamRowTest, ParameterValuesTable) {
    struct Case {
        std::string Param;
        std::vector<std::string> Links;
        bool KeptAsIs;  // the saved page holds the tag unchanged
    } Cases[] = {
        // Lists of name=value pairs are settings, whatever the param is called.
        {"<param name=\"flashvars\" value=\"vid=clip1&amp;autostart=1\">", {}, true},
        {"<param name=\"vars\" value=\"config=setup.xml&autostart=1\">", {}, true},
        {"<param name=\"initparams\" value=\"mediaurl=clip1.wmv,autostart=1\">", {}, true},
        {"<param name=\"src\" value=\"vid=clip1&autostart=1\">", {}, true},
        // Their absolute addresses are links, read like flashvars (the name after the value).
        {"<param value=\"a=1&u=http://m.example.com/v.flv\" name=\"flashvars\">",
         {"http://m.example.com/v.flv"}, false},
        // Addresses and file names stay links.
        {"<param name=\"movie\" value=\"/static/player.swf\">", {"http://example.com/static/player.swf"}, false},
        {"<param name=\"src\" value=\"media/clip.mov\">", {"http://example.com/watch/media/clip.mov"}, false},
        {"<param name=\"movie\" value=\"player.swf?vid=clip1&autostart=1\">",
         {"http://example.com/watch/player.swf?vid=clip1&autostart=1"}, false},
        {"<param name=\"wmode\" value=\"transparent\">", {}, true},
    };
    for (const Case& C : Cases) {
        const std::string Page = "<html><body><object data=\"\">" + C.Param + "</object><p>after</p></body></html>";
        EXPECT_EQ(Walk(Page), C.Links) << C.Param;
        if (C.KeptAsIs) EXPECT_NE(Saved.find(C.Param), std::string::npos) << C.Param << "\n" << Saved;
        EXPECT_NE(Saved.find("</object><p>after</p>"), std::string::npos) << Saved;
    }
}

}  // namespace
