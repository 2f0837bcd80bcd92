// Files saved under names the local path scheme gave them ("site.css?v=2" saved as
// "site.css@v=2"): the parse step still knows their kind, and a saved page parsed again (an
// update run, a page found unchanged) reads its rewritten links back into the URLs they came
// from, so that they are fetched again under those URLs, with the stored date.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/content_class.h"
#include "engine/url_normalize.h"
#include "parse/html_walk.h"
#include "parse/parse_step_support.h"

namespace h22test {
namespace {

namespace fs = std::filesystem;

std::string Native(std::string S) {
    for (char& C : S)
        if (C == '\\') C = '/';
    return S;
}

class SavedNames : public ParseStepFixture {
protected:
    // A record for Url with its local name from the path scheme.
    std::unique_ptr<TGetRec> Mapped(const std::string& Url, const std::string& Mime) {
        auto R = std::make_unique<TGetRec>();
        R->URL = Url;
        R->Project = Project;
        R->MIMEType = Mime;
        std::string Frag, Norm;
        EXPECT_TRUE(NormalizeRecordUrl(*R, Frag, 1, false, false, nullptr, Norm, false)) << Url;
        return R;
    }

    // Parses Bytes for R from a file of its own, as a fresh download is parsed or as a saved
    // file is parsed again.
    TParseOutcome ParseAs(TGetRec& R, const std::string& Bytes, bool FreshDownload) {
        fs::create_directories(fs::path(Native(R.FName)).parent_path());
        std::string Src = R.FName;
        if (FreshDownload) {
            Src = Internal(Temp.path()) + "\\fresh" + std::to_string(++Serial);
            twtest::WriteFileBytes(Temp.path() / ("fresh" + std::to_string(Serial)), Bytes);
        } else {
            std::ofstream(Native(R.FName), std::ios::binary) << Bytes;
        }
        TParseCall C;
        C.SourceFile = Src;
        C.TargetFile = R.FName;
        C.Writable = FreshDownload;
        C.DeleteSource = FreshDownload;
        return ProcessDownloadedFile(R, C);
    }

    // The link from the saved page to the saved file of TargetUrl, as the rewriting writes it.
    std::string SavedLink(const TGetRec& Page, const std::string& TargetUrl) {
        auto T = Mapped(TargetUrl, "");
        return fs::path(Native(T->FName))
            .lexically_relative(fs::path(Native(Page.FName)).parent_path())
            .generic_string();
    }
};

// ---- Kind by content type and the URL's extension ---------------------------------------------

struct KindCase {
    const char* Url;
    const char* Mime;
    const char* Body;
    const char* Stage;
};

TEST_F(SavedNames, KindComesFromTheUrlExtensionNotTheNamesQueryTail) {
    const KindCase Cases[] = {
        {"http://h.example/static/site.css?v=2", "text/plain", ".a{background:url(bg.png)}", "css"},
        {"http://h.example/static/site.css?v=2", "", ".a{background:url(bg.png)}", "css"},
        {"http://h.example/static/site.css?v=2", "text/css", ".a{background:url(bg.png)}", "css"},
        {"http://h.example/static/app.js?v=3", "application/octet-stream", "var a = 1;", "script"},
        {"http://h.example/static/app.js?v=3", "text/html", "var a = '/x.png';", "script"},
        {"http://h.example/static/app.js?v=3&w=a/b", "text/html", "var a = '/x.png';", "script"},
        {"http://h.example/page.html?x=1", "text/html", "<html><body>x</body></html>", "walk"},
        {"http://h.example/page.php?file=a.css", "text/html", "<html><body>x</body></html>",
         "walk"},
    };
    for (const KindCase& C : Cases) {
        Stages.clear();
        auto R = Mapped(C.Url, C.Mime);
        ASSERT_NE(R->FName.find('@'), std::string::npos) << "the name carries the query: " << R->FName;
        ParseAs(*R, C.Body, true);
        EXPECT_NE(std::find(Stages.begin(), Stages.end(), std::string(C.Stage)), Stages.end())
            << C.Url << " (" << C.Mime << ") ran: " << ::testing::PrintToString(Stages);
        // The file found unchanged in an update run is parsed again for the same reason.
        EXPECT_TRUE(IsParsableContent(C.Mime, R->FName, R->URL)) << C.Url;
    }
}

TEST_F(SavedNames, ParsableByNameTableWithQueryTails) {
    struct Case {
        const char* Mime;
        const char* Name;
        const char* Url;
        bool Parsable;
    };
    const Case Cases[] = {
        {"text/plain", "d\\h.example\\site.css@v=2", "http://h.example/site.css?v=2", true},
        {"text/plain", "d\\h.example\\site.css@v=2", "", false},
        {"application/octet-stream", "d\\h.example\\app.js@v=3", "http://h.example/app.js?v=3", true},
        {"application/octet-stream", "d\\h.example\\a.zip@v=3", "http://h.example/a.zip?v=3", false},
        {"image/png", "d\\h.example\\i.png@v=1", "http://h.example/i.png?v=1", false},
        // The extension is the path's, not one inside the query.
        {"text/plain", "d\\h.example\\get@f=a.css", "http://h.example/get?f=a.css", false},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(IsParsableContent(C.Mime, C.Name, C.Url), C.Parsable) << C.Name << " " << C.Url;
}

// ---- Saved pages parsed again ------------------------------------------------------------------

class SavedPageWalk : public SavedNames {
protected:
    void SetUp() override {
        SavedNames::SetUp();
        SetParseStages(h22test::CollectingWalkStages(Accepted));
        Project->Lev = 5;
        Project->URL = "http://h.example/";
    }

    std::vector<std::string> Walk(TGetRec& Page, const std::string& Html, bool FreshDownload) {
        std::vector<std::string> Found;
        Page.Lev = 3;
        Page.Img = true;
        Page.Work().OnFoundLink = [&Found](TGetRec&, const std::string& Link, std::int32_t) {
            Found.push_back(Link);
        };
        ParseAs(Page, Html, FreshDownload);
        return Found;
    }

    std::vector<TGetRecPtr> Accepted;
};

TEST_F(SavedPageWalk, RewrittenLinksAreReadBackAsTheirUrls) {
    auto Page = Mapped("http://h.example/d/p.html?x=1", "text/html");
    const std::vector<std::string> Targets = {
        "http://h.example/static/site.css?v=2",
        "http://h.example/d/list.html?a=1&b=2",
        "http://h.example/d/next.html",
        "http://h.example/img/logo.png",
        "http://other.example/x/y.png",
    };
    std::string Html = "<html><head>";
    for (const auto& T : Targets) {
        const std::string Link = SavedLink(*Page, T);
        ASSERT_FALSE(Link.empty()) << T;
        Html += T.find(".css") != std::string::npos
                    ? "<link rel=stylesheet href=\"" + Link + "\">"
                    : "<a href=\"" + Link + "\">l</a>";
    }
    Html += "</head><body></body></html>";
    const auto Found = Walk(*Page, Html, false);
    for (const auto& T : Targets)
        EXPECT_NE(std::find(Found.begin(), Found.end(), T), Found.end())
            << T << " not among " << ::testing::PrintToString(Found) << "\npage:\n" << Html;
    for (const auto& F : Found) EXPECT_EQ(F.find('@'), std::string::npos) << F;
}

TEST_F(SavedPageWalk, FreshDownloadsKeepTheirLinksAsWritten) {
    auto Page = Mapped("http://h.example/d/p.html", "text/html");
    const auto Found =
        Walk(*Page, "<html><body><a href=\"mail@box.html\">m</a><a href=\"a_3Ab.html\">c</a>"
                    "</body></html>",
             true);
    EXPECT_NE(std::find(Found.begin(), Found.end(), "http://h.example/d/mail@box.html"), Found.end())
        << ::testing::PrintToString(Found);
    EXPECT_NE(std::find(Found.begin(), Found.end(), "http://h.example/d/a_3Ab.html"), Found.end())
        << ::testing::PrintToString(Found);
}

}  // namespace
}  // namespace h22test
