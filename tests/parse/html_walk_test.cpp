// The HTML walk: link values resolved as browsers resolve them, accepted or refused by levels and
// filters, and rewritten to links that name the saved files on disk.
#include "parse/html_walk.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "engine/url_normalize.h"
#include "foundation/file_util.h"
#include "foundation/url_resolve.h"
#include "parse/parse_output.h"
#include "parse/script_scan.h"
#include "parse/tag_scan.h"
#include "parse_step_support.h"
#include "parse_text.h"

namespace {

using namespace tw;
namespace fs = std::filesystem;

class HtmlWalkTest : public h22test::ParseStepFixture {
protected:
    void SetUp() override {
        ParseStepFixture::SetUp();
        SetParseStages(h22test::CollectingWalkStages(Accepted));
        Project->Lev = 5;
    }

    // Parses Html as the page at Url; Found receives every normalised link the walk reported.
    std::string Walk(const std::string& Html, const std::string& Url, bool WithProject = true,
                     int Lev = 3) {
        auto R = Rec("page.htm", "text/html", Url);
        if (!WithProject) R->Project = nullptr;
        R->Lev = Lev;
        R->Img = true;  // the project's pages ask for their images
        R->Work().OnFoundLink = [this](TGetRec&, const std::string& Link, std::int32_t) {
            Found.push_back(Link);
        };
        Parse(*R, Html);
        Last = std::move(R);
        return LoadFileToStr(Last->FName);
    }

    std::vector<std::string> Found;
    std::vector<TGetRecPtr> Accepted;
    std::unique_ptr<TGetRec> Last;
};

// What a browser does with the escapes of a file:// URL on its way to the disk.
std::string PercentDecode(const std::string& Link) {
    std::string Decoded;
    for (size_t I = 0; I < Link.size(); ++I) {
        if (Link[I] == '%' && I + 2 < Link.size() && std::isxdigit((unsigned char)Link[I + 1]) &&
            std::isxdigit((unsigned char)Link[I + 2])) {
            Decoded += char(std::stoi(Link.substr(I + 1, 2), nullptr, 16));
            I += 2;
        } else {
            Decoded += Link[I];
        }
    }
    return Decoded;
}

std::string Lower(std::string S) {
    for (char& C : S) C = char(std::tolower((unsigned char)C));
    return S;
}

// Scheme and host in lower case, "/" for an empty path, "%7E" as "~" (an unreserved character
// and its escape are the same URL): the form every URL of a project takes.
std::string Canon(const std::string& Url) {
    std::string U = Url;
    for (size_t I; (I = Lower(U).find("%7e")) != std::string::npos;) U.replace(I, 3, "~");
    UrlParts P = SplitUrlReference(U);
    P.scheme = Lower(P.scheme);
    P.authority = Lower(P.authority);
    if (P.hasAuthority && P.path.empty()) P.path = "/";
    P.hasFragment = false;
    return JoinUrlParts(P);
}

// ---- Resolution as browsers resolve (node's WHATWG URL) over values from real pages --------------------------

TEST_F(HtmlWalkTest, RelativeValuesResolveAsBrowsersDo) {
    std::ifstream In(std::string(TW_SOURCE_DIR) + "/tests/parse/data/urljoin_cases.tsv");
    ASSERT_TRUE(In) << "tests/parse/data/urljoin_cases.tsv";
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> ByPage;
    std::string Line;
    int Cases = 0;
    while (std::getline(In, Line)) {
        std::istringstream L(Line);
        std::string Base, Value, Expected;
        std::getline(L, Base, '\t');
        std::getline(L, Value, '\t');
        std::getline(L, Expected, '\t');
        // Fragments of the page itself are not followed; other schemes are not links.
        if (Value.empty() || Value[0] == '#' || Value.find('"') != std::string::npos) continue;
        if (Expected.rfind("http", 0) != 0) continue;
        ByPage[Base].emplace_back(Value, Expected);
        ++Cases;
    }
    EXPECT_GT(Cases, 200);
    for (const auto& [Base, Values] : ByPage) {
        std::string Html = "<html><body>\n";
        for (const auto& V : Values) Html += "<a href=\"" + V.first + "\">x</a>\n";
        Html += "</body></html>\n";
        Found.clear();
        Walk(Html, Base, false);
        ASSERT_EQ(Found.size(), Values.size()) << Base;
        for (size_t I = 0; I < Values.size(); ++I)
            EXPECT_EQ(Canon(Found[I]), Canon(Values[I].second))
                << "page " << Base << " value " << Values[I].first;
    }
}

// ---- Rewritten links name the saved files ------------------------------------------------------

TEST_F(HtmlWalkTest, EveryRewrittenLinkNamesTheSavedFile) {
    const std::string PageUrl = "http://site.example/Docs/Guide/Start.html";
    const std::vector<std::string> Targets = {
        "http://site.example/Docs/Guide/Next.html",
        "http://site.example/Docs/Guide/img/Logo%20Big.PNG",
        "http://site.example/Docs/Other/Page.html",
        "http://site.example/index.html",
        "http://site.example/Docs/search.php?q=a&b=2",
        "http://site.example/Docs/Guide/sub/",
        "http://cdn.example.net/lib/jquery.min.js",
        "http://site.example/Docs/Guide/Next.html#part-2",
    };
    const std::vector<std::string> Values = {
        "Next.html", "img/Logo%20Big.PNG", "../Other/Page.html", "/index.html",
        "../search.php?q=a&amp;b=2", "sub/", "http://cdn.example.net/lib/jquery.min.js",
        "Next.html#part-2",
    };
    // The saved files, where the file-name form puts them.
    auto FileOf = [&](const std::string& Url) {
        TGetRec R;
        R.URL = Url;
        R.Project = Project;
        std::string Frag, Norm;
        NormalizeRecordUrl(R, Frag, 1, false, false, nullptr, Norm, false);
        return R.FName;
    };
    for (const auto& T : Targets) {
        const std::string F = FileOf(T);
        ASSERT_FALSE(F.empty()) << T;
        std::string Native = F;
        for (char& C : Native)
            if (C == '\\') C = '/';
        fs::create_directories(fs::path(Native).parent_path());
        std::ofstream(Native) << "x";
    }
    std::string Html = "<html><head><link rel=stylesheet href=\"" + Values[1] + "\"></head><body>";
    for (const auto& V : Values) Html += "<a href=\"" + V + "\">t</a>\n";
    Html += "<img src='img/Logo%20Big.PNG'></body></html>";
    auto R = Rec("x", "text/html", PageUrl);
    R->Lev = 3;
    R->FName = FileOf(PageUrl);
    std::string PageNative = R->FName;
    for (char& C : PageNative)
        if (C == '\\') C = '/';
    fs::create_directories(fs::path(PageNative).parent_path());
    Parse(*R, Html);
    const std::string Out = LoadFileToStr(R->FName);
    ASSERT_FALSE(Out.empty());
    std::regex Href(R"((?:href|src)=["']([^"']*)["'])");
    int Checked = 0;
    for (auto It = std::sregex_iterator(Out.begin(), Out.end(), Href); It != std::sregex_iterator();
         ++It) {
        std::string Link = (*It)[1];
        ASSERT_EQ(Link.find("://"), std::string::npos) << "not rewritten: " << Link;
        Link = Link.substr(0, Link.find('#'));
        // A browser decodes the escapes of a file:// URL on its way to the disk.
        std::string Decoded;
        for (size_t I = 0; I < Link.size(); ++I) {
            if (Link[I] == '%' && I + 2 < Link.size() + 0 && std::isxdigit((unsigned char)Link[I + 1]) &&
                std::isxdigit((unsigned char)Link[I + 2])) {
                Decoded += char(std::stoi(Link.substr(I + 1, 2), nullptr, 16));
                I += 2;
            } else {
                Decoded += Link[I];
            }
        }
        const fs::path Target = fs::path(PageNative).parent_path() / Decoded;
        EXPECT_TRUE(fs::is_regular_file(Target)) << Link << " -> " << Target;
        ++Checked;
    }
    EXPECT_EQ(Checked, int(Values.size()) + 2);
}

// A link found again, on its page or on a later page of the same thread, gives what it gave when
// found first: the same found URL, the same accepted record and the same rewritten link. Each
// value is first walked alone on a thread of its own; then a page holds every value three times.
TEST_F(HtmlWalkTest, LinksFoundAgainGiveWhatTheirFirstFindingGave) {
    const std::string PageUrl = "http://site.example/Docs/Guide/Start.html";
    const std::vector<std::string> Values = {
        "Next.html",         // relative
        "Next.html#part-2",  // fragments of one page
        "Next.html#part-3",
        "http://site.example/Docs/Guide/Next.html",  // absolute
        "NEXT.html",                                 // case
        "HTTP://SITE.Example:80/Docs/Guide/Next.html",
        "search.php?q=a&amp;b=2",  // query
        "search.php?q=a&b=2#r",
        "../Other/Page.html",  // climbs
        "../../../../up.html",
        "./a/.../b/../c.html",
        "a&#46;html",                  // an entity
        "//cdn.example.net/lib/x.js",  // other hosts
        "http://other.example/p.html",
        "http://user:pw@site.example/private.html",  // credentials
        "http://127.0.0.1/admin",                    // refused by the rules
        "file:///etc/passwd",
        "ftp://files.example/pub/a.txt#b",
        "sub/",
    };
    struct Finding {
        std::vector<std::string> found, accepted, written;
    };
    std::regex Anchor(R"re(<a href="([^"]*)">)re");
    const auto WalkPage = [&](const std::vector<std::string>& Page) {
        std::string Html = "<html><body>\n";
        for (const std::string& V : Page) Html += "<a href=\"" + V + "\">t</a>\n";
        Html += "</body></html>\n";
        Found.clear();
        Accepted.clear();
        Finding F;
        const std::string Out = Walk(Html, PageUrl);
        F.found = Found;
        for (const TGetRecPtr& A : Accepted)
            F.accepted.push_back(A->URL + " | " + A->FName + " | " + A->Path + " | " + A->RFile +
                                 " | " + std::to_string(A->Depth) + " | " + A->URLPsw + " | " +
                                 std::to_string(A->Lev) + " | " + A->Referer + " | " + A->LName);
        for (auto It = std::sregex_iterator(Out.begin(), Out.end(), Anchor);
             It != std::sregex_iterator(); ++It)
            F.written.push_back((*It)[1]);
        return F;
    };
    std::vector<Finding> Alone;
    for (const std::string& V : Values) {
        Finding F;
        std::thread([&] { F = WalkPage({V}); }).join();
        ASSERT_EQ(F.written.size(), 1u) << V;
        Alone.push_back(std::move(F));
    }
    std::vector<std::string> Page;
    for (int Copy = 0; Copy < 3; ++Copy) Page.insert(Page.end(), Values.begin(), Values.end());
    const Finding All = WalkPage(Page);
    Finding Expected;
    for (int Copy = 0; Copy < 3; ++Copy)
        for (const Finding& F : Alone) {
            Expected.found.insert(Expected.found.end(), F.found.begin(), F.found.end());
            Expected.accepted.insert(Expected.accepted.end(), F.accepted.begin(), F.accepted.end());
            Expected.written.insert(Expected.written.end(), F.written.begin(), F.written.end());
        }
    EXPECT_EQ(All.found, Expected.found);
    EXPECT_EQ(All.accepted, Expected.accepted);
    EXPECT_EQ(All.written, Expected.written);
}

// A documentation site from Debian (cmake-doc) saved page by page: every internal link of every
// sampled saved page names a saved file, and none is left pointing at the server.
TEST_F(HtmlWalkTest, DocumentationSiteLinksNameSavedFiles) {
    const fs::path Root = "/usr/share/doc/cmake-data/html";
    ASSERT_TRUE(fs::is_directory(Root)) << "cmake-doc is not installed (scripts/deps/h23.apt)";
    const std::string Site = "http://docs.example.org/cmake/html/";
    Project->URL = Site + "index.html";
    auto FileOf = [&](const std::string& Url) {
        TGetRec R;
        R.URL = Url;
        R.Project = Project;
        std::string Frag, Norm;
        NormalizeRecordUrl(R, Frag, 1, false, false, nullptr, Norm, false);
        std::string F = R.FName;
        for (char& C : F)
            if (C == '\\') C = '/';
        return F;
    };
    std::vector<fs::path> Pages;
    for (auto& E : fs::recursive_directory_iterator(Root)) {
        if (E.is_directory()) continue;  // broken links to other packages' scripts included
        const std::string Rel = E.path().lexically_relative(Root).string();
        const std::string F = FileOf(Site + Rel);
        ASSERT_FALSE(F.empty()) << Rel;
        fs::create_directories(fs::path(F).parent_path());
        if (E.path().extension() == ".html") Pages.push_back(E.path());
        else std::ofstream(F) << "x";
    }
    std::sort(Pages.begin(), Pages.end());
    const std::string SiteFolder = fs::path(FileOf(Site + "index.html")).parent_path().string();
    std::vector<fs::path> Sample;
    for (size_t I = 0; I < Pages.size(); I += std::max<size_t>(1, Pages.size() / 40))
        Sample.push_back(Pages[I]);
    // Every page exists before any is parsed (links to pages are checked on disk).
    for (const auto& P : Pages) std::ofstream(FileOf(Site + P.lexically_relative(Root).string())) << "x";
    std::regex Href(R"((?:href|src)=["']([^"']*)["'])");
    int Checked = 0;
    for (const auto& P : Sample) {
        const std::string Url = Site + P.lexically_relative(Root).string();
        auto R = Rec("x", "text/html", Url);
        R->Lev = 3;
        R->Img = true;
        R->FName = FileOf(Url);
        for (char& C : R->FName)
            if (C == '/') C = '\\';
        std::ifstream In(P, std::ios::binary);
        std::stringstream Body;
        Body << In.rdbuf();
        Parse(*R, Body.str());
        std::string Saved = FileOf(Url);
        const std::string Out = LoadFileToStr(Saved);
        ASSERT_FALSE(Out.empty()) << Url;
        for (auto It = std::sregex_iterator(Out.begin(), Out.end(), Href); It != std::sregex_iterator();
             ++It) {
            std::string Link = (*It)[1];
            if (Link.empty() || Link[0] == '#' || Link.rfind("mailto:", 0) == 0) continue;
            if (Link.find("://") != std::string::npos) {
                EXPECT_EQ(Link.find("docs.example.org"), std::string::npos) << Url << ": " << Link;
                continue;
            }
            Link = Link.substr(0, Link.find('#'));
            const fs::path Target =
                (fs::path(Saved).parent_path() / PercentDecode(Link)).lexically_normal();
            // Links to other servers name where their copies would lie (not downloaded here).
            if (Target.string().rfind(SiteFolder, 0) != 0) continue;
            EXPECT_TRUE(fs::exists(Target)) << Url << ": " << Link;
            ++Checked;
        }
    }
    EXPECT_GT(Checked, 1000);
}

struct RelCase {
    const char* Base;
    const char* Local;
    const char* Link;
};
class MakeRelativeLinkTable : public ::testing::TestWithParam<RelCase> {};
TEST_P(MakeRelativeLinkTable, Link) {
    const RelCase& C = GetParam();
    EXPECT_EQ(MakeRelativeLinkFrom(C.Base, C.Local), C.Link);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, MakeRelativeLinkTable,
    ::testing::Values(
        RelCase{"host/dir/page.htm", "host/dir/img/a.gif", "img/a.gif"},
        RelCase{"host/dir/page.htm", "host/other/b.htm", "../other/b.htm"},
        RelCase{"host/dir/page.htm", "HOST/DIR/IMG/A.GIF", "IMG/A.GIF"},
        RelCase{"host/dir/page.htm", "other.host/x.htm", "../../other.host/x.htm"},
        RelCase{"host/dir/page.htm", "host/dir/page.htm#s", "#s"},
        RelCase{"host/page.htm", "host/a/b/c.htm", "a/b/c.htm"},
        RelCase{"host/a/b/c/page.htm", "host/x.htm", "../../../x.htm"},
        RelCase{"host/dir2/p.htm", "host/dir/p.htm", "../dir/p.htm"},
        // Long names, shared for a block of 16 bytes or more: the links differ in
        // case, in the kind of separator, at each end of a block, after it, or
        // not at all; one is the page with a fragment, one names a folder.
        RelCase{"dl\\127.0.0.1_3A4000\\libstdc++\\user\\a01234.html",
                "dl\\127.0.0.1_3A4000\\libstdc++\\user\\a05678.html", "a05678.html"},
        RelCase{"dl\\127.0.0.1_3A4000\\libstdc++\\user\\a01234.html",
                "DL\\127.0.0.1_3A4000\\LIBSTDC++\\User\\a05678.html", "a05678.html"},
        RelCase{"dl\\127.0.0.1_3A4000\\libstdc++\\user\\a01234.html",
                "dl/127.0.0.1_3A4000/libstdc++/user/img/a.png", "img/a.png"},
        RelCase{"dl\\127.0.0.1_3A4000\\libstdc++\\user\\a01234.html",
                "dl\\127.0.0.1_3A4000\\libstdc++\\user\\a01234.html#a5f3", "#a5f3"},
        RelCase{"dl\\127.0.0.1_3A4000\\libstdc++\\user\\a01234.html",
                "dl\\127.0.0.1_3A4000\\index.html", "../../index.html"},
        RelCase{"dl\\127.0.0.1_3A4000\\libstdc++\\user\\a01234.html", "dl\\other.example\\x.htm",
                "../../../other.example\\x.htm"},
        RelCase{"abcdefghijklmno\\pqrstuvwxyzabcd\\efghijklmnopqrs\\page.htm",
                "abcdefghijklmno\\pqrstuvwxyzabcd\\efghijklmnopqrs\\next.htm", "next.htm"},
        RelCase{"abcdefghijklmno\\pqrstuvwxyzabcd\\efghijklmnopqrs\\page.htm",
                "abcdefghijklmno\\pqrstuvwxyzabcE\\x.htm", "../../pqrstuvwxyzabcE\\x.htm"},
        RelCase{"abcdefghijklmno\\pqrstuvwxyzabcd\\efghijklmnopqrs\\page.htm",
                "abcdefghijklmno\\pqrstuvwxyzabcde\\x.htm", "../../pqrstuvwxyzabcde\\x.htm"},
        RelCase{"abcdefghijklmno\\pqrstuvwxyzabcd\\efghijklmnopqrs\\page.htm",
                "abcdefghijklmnoXpqrstuvwxyzabcd\\x.htm",
                "../../../abcdefghijklmnoXpqrstuvwxyzabcd\\x.htm"},
        RelCase{"abcdefghijklmnop\\qrstuvwxyzabcdef\\page.htm",
                "abcdefghijklmnop\\qrstuvwxyzabcdeg\\page.htm", "../qrstuvwxyzabcdeg\\page.htm"},
        RelCase{"abcdefghijklmnop\\qrstuvwxyzabcdef\\page.htm", "abcdefghijklmnop",
                "../../abcdefghijklmnop"},
        RelCase{"abcdefghijklmnop\\qrstuvwxyzabcdef\\page.htm",
                "abcdefghijklmnop\\qrstuvwxyzabcdef\\page.htm", "page.htm"},
        RelCase{"abcdefghijklmnop\\qrstuvwxyzabcdef\\",
                "abcdefghijklmnop\\qrstuvwxyzabcdef\\sub\\deeper\\file.htm",
                "qrstuvwxyzabcdef\\sub\\deeper\\file.htm"},
        // A page's name is kept in lower case; its links' letters are lowered to
        // compare (ASCII letters only: the bytes around "A" to "Z" and beyond 0x7f
        // stay as they are).
        RelCase{"dl/127.0.0.1_3a4000/libstdc++/user/a01234.html",
                "dl/127.0.0.1_3A4000/libstdc++/user/a05678.html", "a05678.html"},
        RelCase{"dl/127.0.0.1_3a4000/libstdc++/user/a01234.html",
                "dl/127.0.0.1_3A4000/LIBSTDC++/USER/A01234.HTML#Top", "A01234.HTML#Top"},
        RelCase{"dl/127.0.0.1_3a4000/libstdc++/user/a01234.html",
                "dl/127.0.0.1_3A4000/libstdc++/usEr2/a.html", "../usEr2/a.html"},
        RelCase{"dl/\xc3\xa9t\xc3\xa9/caf\xc3\xa9-bar-baz-qux/page.htm",
                "dl/\xc3\xa9T\xc3\xa9/CAF\xc3\xa9-BAR-baz-qux/next.htm", "next.htm"},
        RelCase{"dl/\xc3\xa9t\xc3\xa9/caf\xc3\xa9-bar-baz-qux/page.htm",
                "dl/\xc3\x89t\xc3\xa9/caf\xc3\xa9-bar-baz-qux/next.htm",
                "../../\xc3\x89t\xc3\xa9/caf\xc3\xa9-bar-baz-qux/next.htm"},
        RelCase{"abcdefghijklmnop/qrstuvwxyz[@`{~/page.htm",
                "ABCDEFGHIJKLMNOP/QRSTUVWXYZ[@`{~/next.htm", "next.htm"},
        RelCase{"abcdefghijklmnop/qrstuvwxyzabcdef/page.htm",
                "abcdefghijklmnop/qrstuvwxyzabcdeF/page.htm", "page.htm"},
        RelCase{"abc`efghijklmnop/qrstuvwxyzabcdef/page.htm",
                "abc@efghijklmnop/qrstuvwxyzabcdef/next.htm",
                "../../abc@efghijklmnop/qrstuvwxyzabcdef/next.htm"},
        RelCase{"abc{efghijklmnop/qrstuvwxyzabcdef/page.htm",
                "abc[efghijklmnop/qrstuvwxyzabcdef/next.htm",
                "../../abc[efghijklmnop/qrstuvwxyzabcdef/next.htm"}));

// ---- Levels and refusals -----------------------------------------------------------------------

TEST_F(HtmlWalkTest, LastLevelPageFollowsImagesNotPages) {
    Project->URL = "http://h.example/";
    Walk("<a href='next.htm'>n</a><img src='pic.gif'><frame src='f.htm'>", "http://h.example/p.htm",
         true, 0);
    std::vector<std::string> Urls;
    for (auto& R : Accepted) Urls.push_back(R->URL);
    EXPECT_EQ(std::count(Urls.begin(), Urls.end(), "http://h.example/next.htm"), 0);
    bool Pic = false;
    for (auto& R : Accepted)
        if (R->URL == "http://h.example/pic.gif") {
            Pic = true;
            EXPECT_TRUE(R->ExpectImage);
            EXPECT_EQ(R->Lev, 0);
        }
    EXPECT_TRUE(Pic);
}

TEST_F(HtmlWalkTest, LevelsGoDownForLinksButNotFrames) {
    Project->URL = "http://h.example/";
    Walk("<a href='a.htm'>a</a><iframe src='f.htm'></iframe>", "http://h.example/p.htm", true, 2);
    for (auto& R : Accepted) {
        if (R->URL == "http://h.example/a.htm") EXPECT_EQ(R->Lev, 1);
        if (R->URL == "http://h.example/f.htm") EXPECT_EQ(R->Lev, 2);
        EXPECT_EQ(R->Referer, "http://h.example/p.htm");
    }
    EXPECT_EQ(Accepted.size(), 2u);
}

TEST_F(HtmlWalkTest, LocalFilesAndOwnMachineAreRefused) {
    Project->URL = "http://h.example/";
    const std::string Out = Walk(
        "<a href='file:///etc/passwd'>a</a><a href='\\\\server\\share\\x.htm'>b</a>"
        "<img src='http://127.0.0.1/x.gif'><img src='http://localhost:800/y.gif'>"
        "<img src='http://[::1]/z.gif'><a href='ok.htm'>ok</a>"
        "<link rel=canonical href=\"file:///usr/share/doc/x/index.html\">",
        "http://h.example/p.htm");
    ASSERT_EQ(Accepted.size(), 1u);
    EXPECT_EQ(Accepted[0]->URL, "http://h.example/ok.htm");
    // A local file named by a server's page stays as written: no local name of the copy comes
    // of it (an update run would read such a name back into a request to the server).
    EXPECT_NE(Out.find("href='file:///etc/passwd'"), std::string::npos) << Out;
    EXPECT_NE(Out.find("href=\"file:///usr/share/doc/x/index.html\""), std::string::npos) << Out;
}

// The credentials and cookie of a protected page go on with its links only on its own server
// (credentials: same scheme, host and port; cookie: same host); a link's own credentials stay.
TEST_F(HtmlWalkTest, CredentialsAndCookieStayOnTheParentsServer) {
    Project->URL = "http://h.example/";
    struct Case {
        const char* href;
        const char* psw;
        const char* cookie;
    } cases[] = {
        {"same.htm", "u:secret", "sid=1"},
        {"HTTP://H.EXAMPLE:80/upper.htm", "u:secret", "sid=1"},
        {"https://h.example/tls.htm", "", "sid=1"},
        {"http://h.example:8080/port.htm", "", "sid=1"},
        {"http://other.example/x.htm", "", ""},
        {"http://h.example.evil.example/y.htm", "", ""},
        {"http://v:own@other.example/z.htm", "v:own", ""},
    };
    std::string Html;
    for (const auto& C : cases) Html += std::string("<a href='") + C.href + "'>l</a>";
    auto R = Rec("page.htm", "text/html", "http://h.example/p.htm");
    R->Lev = 3;
    R->URLPsw = "u:secret";
    R->Cookie = "sid=1";
    Parse(*R, Html);
    ASSERT_EQ(Accepted.size(), std::size(cases));
    for (std::size_t I = 0; I < std::size(cases); ++I) {
        EXPECT_EQ(Accepted[I]->URLPsw, cases[I].psw) << cases[I].href;
        EXPECT_EQ(Accepted[I]->Cookie, cases[I].cookie) << cases[I].href;
    }
}

TEST_F(HtmlWalkTest, ImagesOfADisabledGroupAreNotFollowed) {
    Project->URL = "http://h.example/";
    Project->FT[1].Skip = true;
    const std::string Out = Walk("<img src='a.gif'><a href='b.htm'>b</a>", "http://h.example/d/p.htm");
    ASSERT_EQ(Accepted.size(), 1u);
    EXPECT_EQ(Accepted[0]->URL, "http://h.example/d/b.htm");
    // Method 0 rewrites the link all the same.
    EXPECT_NE(Out.find("<img src='a.gif'>"), std::string::npos) << Out;
}

// ---- Rewriting choices -------------------------------------------------------------------------

TEST_F(HtmlWalkTest, TranslationMethods) {
    Project->URL = "http://h.example/";
    Project->LTMethod = 2;
    std::string Out = Walk("<a href='http://h.example/a.htm'>x</a><a href='b.htm'>y</a>",
                           "http://h.example/p.htm");
    EXPECT_NE(Out.find("href='http://h.example/a.htm'"), std::string::npos) << Out;
    EXPECT_NE(Out.find("href='b.htm'"), std::string::npos) << Out;
    Accepted.clear();
    Project->LTMethod = 1;
    Project->LTNoFollow = true;
    Project->Lev = 0;
    Out = Walk("<a href=\"http://elsewhere.example/z.htm\">x</a>", "http://h.example/p.htm", true, 0);
    EXPECT_NE(Out.find("href=\"http://elsewhere.example/z.htm\" rel=\"nofollow\""), std::string::npos)
        << Out;
}

// Under the on-line conversion a link matching an exception is made local when LTExcMode is 0
// and written on-line for any other stored number; a link matching none is written on-line
// because it is not loaded.
TEST_F(HtmlWalkTest, LinkExceptionModeDecidesForMatchingLinks) {
    Project->URL = "http://h.example/";
    Project->LTMethod = 1;
    Project->LTExceptions.Add("*z.htm");
    const struct {
        std::int32_t Stored;
        const char* Link;
        bool Online;
    } cases[] = {
        {0, "http://elsewhere.example/z.htm", false}, {1, "http://elsewhere.example/z.htm", true},
        {2, "http://elsewhere.example/z.htm", true},  {-1, "http://elsewhere.example/z.htm", true},
        {INT32_MIN, "http://elsewhere.example/z.htm", true},
        {0, "http://elsewhere.example/y.htm", true},  {1, "http://elsewhere.example/y.htm", true},
    };
    for (const auto& c : cases) {
        Project->LTExcMode = c.Stored;
        Accepted.clear();
        const std::string Out =
            Walk(std::string("<a href=\"") + c.Link + "\">x</a>", "http://h.example/p.htm", true, 0);
        EXPECT_EQ(Out.find(std::string("href=\"") + c.Link + "\"") != std::string::npos, c.Online)
            << c.Stored << " " << c.Link << "\n" << Out;
    }
}

TEST_F(HtmlWalkTest, EmptyHrefStillNamesThePageItself) {
    Project->URL = "http://h.example/";
    const std::string Out = Walk("<a href=\"\">self</a><a href=''>self</a>", "http://h.example/p.htm");
    EXPECT_NE(Out.find("<a href=\"\">self</a><a href=''>self</a>"), std::string::npos) << Out;
}

// A tag written inside a JSON or script string, or inside an attribute, quotes its values with
// escaped quotes. The backslash before the closing quote is the string's: with it the link read
// "library/t.html\", a request for ".../t.html/" that no page names, and the saved text lost
// the backslash, so the string no longer parsed.
TEST_F(HtmlWalkTest, EscapedQuotesAroundAValueAreNotPartOfTheLink) {
    Project->URL = "http://h.example/";
    struct Case {
        const char* Html;
        const char* Link;
        const char* KeptText;  // the escaped closing quote, still in the saved page
    };
    const Case Cases[] = {
        {R"(<pre>{"x": "<a href=\"library/t.html\">t</a>"}</pre>)", "http://h.example/d/library/t.html",
         R"(\">t</a>"}</pre>)"},
        {R"(<div data-x="<a href=\&quot;library/s.html\&quot;>"></div>)",
         "http://h.example/d/library/s.html", R"(\&quot;>"></div>)"},
        {R"(<pre>{"x": "<a href=\'library/u.html\'>u</a>"}</pre>)", "http://h.example/d/library/u.html",
         R"(\'>u</a>"}</pre>)"},
        // Not escaped: a backslash before an ordinary closing quote stays the link's own.
        {R"(<a href="library/v.html\">v</a>)", "http://h.example/d/library/v.html/", R"(">v</a>)"},
    };
    for (const Case& C : Cases) {
        Found.clear();
        const std::string Out = Walk(C.Html, "http://h.example/d/p.htm");
        ASSERT_EQ(Found.size(), 1u) << C.Html;
        EXPECT_EQ(Canon(Found[0]), Canon(C.Link)) << C.Html;
        EXPECT_NE(Out.find(C.KeptText), std::string::npos) << C.Html << "\n" << Out;
    }
}

TEST_F(HtmlWalkTest, ScriptSourcesAreFollowedAndRewritten) {
    Project->URL = "http://h.example/";
    const std::string Out = Walk("<script src=\"http://h.example/js/app.js\"></script><p>x</p>",
                                 "http://h.example/d/p.htm");
    ASSERT_EQ(Accepted.size(), 1u);
    EXPECT_EQ(Accepted[0]->URL, "http://h.example/js/app.js");
    EXPECT_NE(Out.find("<script src=\"../js/app.js\"></script>"), std::string::npos) << Out;
}

TEST_F(HtmlWalkTest, ScriptSourcesAreFollowedWithTheScriptStageInstalled) {
    // The program installs the script stage; a script tag's own src must still be fetched.
    TParseStages S = *CurrentParseStages();
    S.ApplySiteScriptRules = ApplySiteScriptRules;
    SetParseStages(std::move(S));
    Project->URL = "http://h.example/";
    const std::string Out = Walk(
        "<script id=\"o\" src=\"/_static/jquery.js\"></script>"
        "<script src=\"app.js\">var u = 'images/photo.jpg';</script><p>x</p>",
        "http://h.example/d/p.htm");
    std::vector<std::string> Urls;
    for (const auto& R : Accepted) Urls.push_back(R->URL);
    std::sort(Urls.begin(), Urls.end());
    const std::vector<std::string> Expected = {"http://h.example/_static/jquery.js",
                                               "http://h.example/d/app.js",
                                               "http://h.example/d/images/photo.jpg"};
    EXPECT_EQ(Urls, Expected);
    EXPECT_NE(Out.find("<script id=\"o\" src=\"../_static/jquery.js\"></script>"), std::string::npos) << Out;
    EXPECT_NE(Out.find("<script src=\"app.js\">"), std::string::npos) << Out;
}

TEST_F(HtmlWalkTest, RedirectStubIsFollowedWithoutALevel) {
    Project->URL = "http://h.example/";
    Walk("<HTML><HEAD><META HTTP-EQUIV=\"Refresh\" CONTENT=\"0; URL=moved/new.htm\">"
         "<TITLE>302 File moved</TITLE></HEAD></HTML>",
         "http://h.example/p.htm", true, 0);
    ASSERT_EQ(Accepted.size(), 1u);
    EXPECT_EQ(Accepted[0]->URL, "http://h.example/moved/new.htm");
    Accepted.clear();
    // Any other refresh on a last-level page costs the level it does not have.
    Walk("<html><meta http-equiv=refresh content=\"0; url=moved/new.htm\"></html>",
         "http://h.example/p.htm", true, 0);
    EXPECT_TRUE(Accepted.empty());
}

TEST_F(HtmlWalkTest, CounterPixelLinkIsSkipped) {
    Project->URL = "http://h.example/";
    Walk("<a border=0 href=\"http://h.example/count\"><img width=\"1\" height=\"1\" hspace=\"1\" "
         "border=\"0\" alt=\"\" src=\"c.gif\"></a>",
         "http://h.example/p.htm");
    for (auto& R : Accepted) EXPECT_NE(R->URL, "http://h.example/count");
}

TEST_F(HtmlWalkTest, FormRowsGoToTheFormHook) {
    static int Calls = 0;
    Calls = 0;
    SetFormTagHook([](ParseState&) { ++Calls; });
    Project->URL = "http://h.example/";
    Walk("<form action='f.cgi'><input type=hidden name=a value=1><input type=image src='b.gif'>"
         "</form>",
         "http://h.example/p.htm");
    SetFormTagHook(nullptr);
    EXPECT_EQ(Calls, 3);  // form, hidden field, form end; the image input is an image
    bool Image = false;
    for (auto& R : Accepted) Image = Image || R->URL == "http://h.example/b.gif";
    EXPECT_TRUE(Image);
}

TEST_F(HtmlWalkTest, BaseHrefResolvesAndIsDropped) {
    Project->URL = "http://h.example/";
    const std::string Out = Walk(
        "<html><head><base href=\"http://h.example/deep/er/\"></head><a href='x.htm'>x</a>",
        "http://h.example/p.htm");
    ASSERT_FALSE(Accepted.empty());
    EXPECT_EQ(Accepted[0]->URL, "http://h.example/deep/er/x.htm");
    EXPECT_EQ(Out.find("href=\"http://h.example/deep"), std::string::npos) << Out;
    EXPECT_NE(Out.find("href='deep/er/x.htm'"), std::string::npos) << Out;
}

TEST_F(HtmlWalkTest, BaseHrefOddities) {
    Project->URL = "http://h.example/";
    const char* Pages[] = {
        "<base href>", "<base href=''>", "<base href='//'>", "<base href='javascript:x'>",
        "<base href=\"http://h.example:80\">", "<base href='/'>", "<base href='?x#y'>",
        "<base href='example.com'>", "<base href=\"http://h.example/a b/\">",
        "<base href=\"" "http://h.example/" "\"><base href=\"http://h.example/2/\">",
    };
    for (const char* B : Pages) {
        Accepted.clear();
        const std::string Out = Walk(std::string(B) + "<a href='x.htm'>x</a>", "http://h.example/p.htm");
        EXPECT_FALSE(Out.empty()) << B;
    }
}

TEST_F(HtmlWalkTest, CssUrlsInStyleBlocksAndAttributes) {
    Project->URL = "http://h.example/";
    const std::string Out = Walk(
        "<style>body{background:url( 'img/a.png' )} .x{background:url(a(1).gif);}"
        "@import \"s.css\"; .e{background:url()}</style>"
        "<div style=\"background:url(&quot;b.gif&quot;)\">d</div>",
        "http://h.example/p.htm");
    std::vector<std::string> Urls;
    for (auto& R : Accepted) Urls.push_back(R->URL);
    for (const char* U : {"http://h.example/img/a.png", "http://h.example/a(1).gif",
                          "http://h.example/s.css", "http://h.example/b.gif"})
        EXPECT_NE(std::find(Urls.begin(), Urls.end(), U), Urls.end()) << U;
    EXPECT_EQ(Urls.size(), 4u);
}

TEST_F(HtmlWalkTest, SrcsetCandidatesAndLazyImages) {
    Project->URL = "http://h.example/";
    Walk("<img srcset=\"a.jpg 1x, b.jpg 2x\" src=\"c.jpg\">"
         "<img data-src=\"real.png\" src=\"data:image/svg+xml;base64,AAAA\">",
         "http://h.example/p.htm");
    std::vector<std::string> Urls;
    for (auto& R : Accepted) Urls.push_back(R->URL);
    for (const char* U : {"http://h.example/a.jpg", "http://h.example/b.jpg", "http://h.example/c.jpg",
                          "http://h.example/real.png"})
        EXPECT_NE(std::find(Urls.begin(), Urls.end(), U), Urls.end()) << U;
}

// ---- Bad input -----------------------------------------------------------------------------------

TEST_F(HtmlWalkTest, UnterminatedBlocksEndTheWalkWithTheRestCopied) {
    Project->URL = "http://h.example/";
    struct Case {
        const char* Html;
        bool LinkBefore;
    } Cases[] = {
        {"<a href='a.htm'>a</a><script>var x = '<a href=\"b.htm\">';", true},
        {"<a href='a.htm'>a</a><!-- never closed <a href='b.htm'>b</a>", true},
        {"<a href='a.htm'>a</a><title>never closed <a href='b.htm'>", true},
        {"<a href='a.htm'>a</a><style>p{background:url(b.png)", true},
    };
    for (const auto& C : Cases) {
        Accepted.clear();
        const std::string Out = Walk(C.Html, "http://h.example/p.htm");
        const std::string In = C.Html;
        // The tail after the first link is unchanged.
        const size_t Tail = In.find("</a>");
        EXPECT_NE(Out.find(In.substr(Tail)), std::string::npos) << C.Html << "\n" << Out;
        EXPECT_GE(Accepted.size(), 1u) << C.Html;
    }
}

TEST_F(HtmlWalkTest, MegabyteAttributeIsCopiedNotFollowed) {
    Project->URL = "http://h.example/";
    const std::string Big(1 << 20, 'x');
    const std::string Html = "<a href=\"" + Big + "\">a</a><a href='ok.htm'>b</a><img alt=\"" + Big +
                             "\" src='i.gif'><a href=\"" + Big;
    const std::string Out = Walk(Html, "http://h.example/p.htm");
    EXPECT_EQ(Out.size() >= Html.size() - 100, true);
    std::vector<std::string> Urls;
    for (auto& R : Accepted) Urls.push_back(R->URL);
    EXPECT_NE(std::find(Urls.begin(), Urls.end(), "http://h.example/ok.htm"), Urls.end());
    EXPECT_NE(std::find(Urls.begin(), Urls.end(), "http://h.example/i.gif"), Urls.end());
}

// ---- Image maps --------------------------------------------------------------------------------

TEST_F(HtmlWalkTest, ServerSideImageMapBecomesAClientMap) {
    Project->URL = "http://h.example/";
    Project->ExploreSSMaps = true;
    const std::string Out = Walk("<a href='map.cgi'><img src='m.gif' ismap></a>",
                                 "http://h.example/p.htm");
    size_t Areas = 0;
    for (size_t P = Out.find("<AREA"); P != std::string::npos; P = Out.find("<AREA", P + 1)) ++Areas;
    EXPECT_EQ(Areas, 104u);
    EXPECT_NE(Out.find("COORDS=\"0,0,29,29\" HREF=\"map.cgi@15,15\""), std::string::npos) << Out.substr(0, 400);
    EXPECT_NE(Out.find("COORDS=\"0,29,29,59\""), std::string::npos);
    EXPECT_NE(Out.find("<img USEMAP=\"#ZqBrv"), std::string::npos);
    size_t Requests = 0;
    for (auto& R : Accepted)
        if (R->URL.find("map.cgi?") != std::string::npos) ++Requests;
    EXPECT_EQ(Requests, 104u);
}

TEST_F(HtmlWalkTest, HugeImageMapIsCapped) {
    Project->URL = "http://h.example/";
    Project->ExploreSSMaps = true;
    const std::string Out = Walk(
        "<a href='map.cgi'><img src='m.gif' width=100000 height=100000 ismap></a>",
        "http://h.example/p.htm");
    size_t Areas = 0;
    for (size_t P = Out.find("<AREA"); P != std::string::npos; P = Out.find("<AREA", P + 1)) ++Areas;
    EXPECT_EQ(Areas, size_t(kImageMapMaxCells));
}

TEST_F(HtmlWalkTest, ImageMapNotConverted) {
    Project->URL = "http://h.example/";
    Project->ExploreSSMaps = true;
    for (const char* H : {"<a href='m.cgi'><img src='m.gif' ismap usemap='#x'></a>",
                          "<a href='m.cgi'><img src='m.gif'></a>",
                          "<a href='m.cgi'><img src='m.gif' width=0 ismap></a>",
                          "<a href='m.cgi'><img2 src='m.gif' ismap></a>"}) {
        const std::string Out = Walk(H, "http://h.example/p.htm");
        EXPECT_EQ(Out.find("<MAP"), std::string::npos) << H;
    }
}

// ---- Additions -----------------------------------------------------------------------------------

TEST_F(HtmlWalkTest, SavedFromComment) {
    EXPECT_EQ(SavedFromComment("http://h.example/a.htm"),
              "<!-- saved from url=(0022)http://h.example/a.htm -->");
    EXPECT_EQ(SavedFromComment("http://h/a?x=<b>--c"),
              "<!-- saved from url=(0027)http://h/a?x=%3Cb%3E%2D%2Dc -->");
    Project->URL = "http://h.example/";
    Project->AddOriginalUrl = true;
    const std::string Out = Walk("<html><a href='a.htm'>a</a></html>", "http://h.example/p.htm-->");
    EXPECT_EQ(Out.rfind("<!-- saved from url=(", 0), 0u) << Out;
    EXPECT_EQ(Out.find("-->", 10), Out.find(" -->") + 1) << Out;
}

TEST_F(HtmlWalkTest, TrackerScriptsBecomeComments) {
    Project->URL = "http://h.example/";
    const std::string In =
        "<p>a</p><script>var _gaq = _gaq || []; _gaq.push(['_setAccount']);</script><p>b</p>";
    std::string Out = Walk(In, "http://h.example/p.htm");
    EXPECT_EQ(Out.size(), In.size());
    EXPECT_NE(Out.find("<!--ipt>"), std::string::npos) << Out;
    EXPECT_NE(Out.find("</scri-->"), std::string::npos) << Out;
    Project->KeepAdwords = true;
    Out = Walk(In, "http://h.example/p.htm");
    EXPECT_EQ(Out, In);
}

TEST_F(HtmlWalkTest, TrackerPatternsCountOnlyWithinTheirScriptsWindow) {
    Project->URL = "http://h.example/";
    const std::string Pad(200, ' ');
    struct Case {
        std::string In;
        std::size_t Disabled;  // scripts that became comments
    } Cases[] = {
        {"<script>x = \"useragent\"; y = \"?m=1\";</script>", 1},
        {"<script>x = \"useragent\";</script>", 0},
        {"<script>y = \"?m=1\";</script>", 0},
        {"<script>URCHINTRACKER();</script>", 1},
        {"<script>urchintracker()</script>", 0},
        // No end within reach: only the first 150 bytes are looked at.
        {"<script>" + Pad + "urchintracker();", 0},
        {"<script>" + Pad + "urchintracker();</script>", 1},
        // The pattern right at the window's end, and cut by it.
        {"<script>" + std::string(126, ' ') + "urchintracker();" + Pad, 1},
        {"<script>" + std::string(127, ' ') + "urchintracker();" + Pad, 0},
        // The next script tag ends the window of the one before.
        {"<script>a</script><script src=x>urchintracker();</script>", 1},
        {"<script>_gaq.push([1]);</script><script>var gajshost = 1;</script><p>", 2},
        {"<p>_gaq.push([1]);</p>", 0},
    };
    for (const Case& C : Cases) {
        const std::string Out = Walk(C.In, "http://h.example/p.htm");
        EXPECT_EQ(Out.size(), C.In.size()) << C.In;
        std::size_t N = 0;
        for (std::size_t At = Out.find("<!--ipt"); At != std::string::npos; At = Out.find("<!--ipt", At + 1)) ++N;
        EXPECT_EQ(N, C.Disabled) << C.In << "\n" << Out;
    }
}

// A tracker tag of the fixed form is turned off ("<acript") whether or not the project keeps
// tracker scripts, unless a tracker script's comment took its closing tag first.
TEST_F(HtmlWalkTest, FixedTrackerTagsAreTurnedOffUnlessATrackerCommentTookThem) {
    Project->URL = "http://h.example/";
    const std::string F =
        "<script language=\"javascript\" type=\"text/javascript\" src=\"/js/_tracker.js\"></script>";
    struct Case {
        std::string In;
        std::size_t Off, Commented;        // fixed tags turned off, tracker scripts commented
        std::size_t OffKept, CommentedKept;  // the same with tracker scripts kept
    } Cases[] = {
        {F, 1, 0, 1, 0},
        {"<p>" + F + "<p>" + F + F, 3, 0, 3, 0},
        {"<script>urchintracker();</script>" + F, 1, 1, 1, 0},
        // A tracker script within reach of the fixed tag's window comments the fixed tag too.
        {F + "<script>urchintracker();</script>", 0, 2, 1, 0},
        {F + std::string(80, ' ') + "<script>urchintracker();</script>", 1, 1, 1, 0},
        // The tracker script has no closing tag of its own: its comment ends at the fixed tag's.
        {"<script>urchintracker();" + F, 0, 1, 1, 0},
        {"<script>urchintracker();" + F + F, 1, 1, 2, 0},
        {"<SCRIPT language=\"javascript\" type=\"text/javascript\" src=\"/js/_tracker.js\"></SCRIPT>", 1, 0, 1, 0},
    };
    auto Count = [](const std::string& Out, std::string_view What) {
        std::size_t N = 0;
        for (std::size_t At = Out.find(What); At != std::string::npos; At = Out.find(What, At + 1)) ++N;
        return N;
    };
    for (const bool Keep : {false, true}) {
        Project->KeepAdwords = Keep;
        for (const Case& C : Cases) {
            const std::string Out = Walk(C.In, "http://h.example/p.htm");
            SCOPED_TRACE(C.In + (Keep ? " (trackers kept)" : "") + "\n" + Out);
            EXPECT_EQ(Out.size(), C.In.size());
            EXPECT_EQ(Count(Out, "<acript") + Count(Out, "<aCRIPT"), Keep ? C.OffKept : C.Off);
            EXPECT_EQ(Count(Out, "<!--ipt") + Count(Out, "<!--IPT"), Keep ? C.CommentedKept : C.Commented);
        }
    }
}

}  // namespace
