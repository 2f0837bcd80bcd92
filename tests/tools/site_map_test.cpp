// XML site maps: the Last-Modified reader, escaping, the file limits checked with xmllint, and a
// whole run over a project's URL map and description records.
#include "tools/site_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/file_util.h"
#include "foundation/map_strings.h"
#include "foundation/strsearch.h"
#include "store/descr_file.h"
#include "support/test_support.h"

namespace tw::sitemap {
namespace {

TEST(SiteMap, LastModifiedDates) {
    struct Case {
        const char* Text;
        const char* Date;
    };
    const std::vector<Case> Cases = {
        {"Wed, 21 Oct 2015 07:28:00 GMT", "2015-10-21"},
        {"Sun, 6 Nov 1994 08:49:37 GMT", "1994-11-06"},
        {"Sun, 06 Nov 1994 08:49:37 GMT", "1994-11-06"},
        {"Sun, 06 Foo 1994 08:49:37 GMT", "1994-01-06"},
        {"Sun, 06 JAN 1994 08:49:37 GMT", "1994-01-06"},
        {"Sun, 06 Dec 1994 08:49:37 GMT", "1994-12-06"},
        {"Sunday, 06-Nov-94 08:49:37 GMT", ""},
        {"Sun Nov  6 08:49:37 1994", ""},
        {"Sun,, 6 Nov 1994 08:49:37 GMT", "1994-11-06"},
        {"Sun, 0 Nov 1994 08:49:37 GMT", ""},
        {"Sun, 32 Nov 1994 08:49:37 GMT", ""},
        {"Sun, 6 Nov 1900 08:49:37 GMT", ""},
        {"Sun, 6 Nov 99999 08:49:37 GMT", ""},
        {"Sun, x Nov 1994 08:49:37 GMT", ""},
        {"CSum=12345", ""},
        {"", ""},
    };
    for (const Case& C : Cases) EXPECT_EQ(LastModDate(C.Text), C.Date) << C.Text;
}

TEST(SiteMap, CommaParts) {
    EXPECT_EQ(CommaParts("Wed, 21 Oct"), (std::vector<std::string>{"Wed", "21", "Oct"}));
    EXPECT_EQ(CommaParts("a,,b"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(CommaParts("  a  b ,"), (std::vector<std::string>{"a", "b", ""}));
    EXPECT_TRUE(CommaParts("").empty());
}

TEST(SiteMap, EscapedUrls) {
    EXPECT_EQ(EscapeUrl("http://a.com/x?a=1&b='2'"), "http://a.com/x?a=1&amp;b=&apos;2&apos;");
    EXPECT_EQ(EscapeUrl("http://a.com/<\">"), "http://a.com/&lt;&quot;&gt;");
    EXPECT_EQ(EscapeUrl("http://a.com/caf\xc3\xa9"), "http://a.com/caf%C3%A9");
}

TEST(SiteMap, AutoSiteMapValue) {
    TOptions O;
    bool Recent = false;
    ApplyAutoSiteMap("/out/maps;1,3,5", O, Recent);
    EXPECT_EQ(O.Folder, "/out/maps");
    EXPECT_TRUE(Recent);
    EXPECT_EQ(O.Frequency, 3);
    EXPECT_EQ(O.Priority, "0.5");
    ApplyAutoSiteMap("/x;0,9,10", O, Recent);
    EXPECT_FALSE(Recent);
    EXPECT_EQ(O.Frequency, 3);  // out of range: kept
    EXPECT_EQ(O.Priority, "1.0");
    TOptions Keep;
    ApplyAutoSiteMap("/no/semicolon", Keep, Recent);
    EXPECT_EQ(Keep.Folder, "");
}

// xmllint's answer for an XPath expression over a file.
std::string XPath(const std::filesystem::path& File, const std::string& Expr) {
    const auto R = twtest::RunProgram({"xmllint", "--xpath", Expr, File.string()});
    EXPECT_EQ(R.exitCode, 0) << Expr;
    std::string Out = R.out;
    while (!Out.empty() && Out.back() == '\n') Out.pop_back();
    return Out;
}

struct Written {
    std::int32_t Files;
    std::vector<std::string> Counts;  // URLs per file
};

Written WriteN(const twtest::TempDir& Dir, std::int64_t N, std::size_t UrlLength) {
    TOptions O;
    O.Folder = Dir.str() + "/";
    O.Frequency = 3;
    O.Priority = "0.8";
    TWriter W(O);
    const std::string Pad(UrlLength, 'p');
    for (std::int64_t I = 0; I < N; ++I)
        EXPECT_TRUE(W.AddPage("http://a.com/" + std::to_string(I) + Pad + ".htm?x=1&y=2",
                              I % 2 ? "2015-10-21" : ""));
    EXPECT_TRUE(W.Finish("http://a.com/", "2026-01-02"));
    Written R{W.Files(), {}};
    auto Count = [](const std::string& Text, const std::string& What) {
        std::size_t N = 0;
        for (std::size_t P = Text.find(What); P != std::string::npos; P = Text.find(What, P + 1)) ++N;
        return std::to_string(N);
    };
    std::vector<std::string> Lint = {"xmllint", "--noout", (Dir.path() / kIndexFileName).string()};
    for (std::int32_t K = 1; K <= W.Files(); ++K) {
        const auto File = Dir.path() / TWriter::FileName(K);
        Lint.push_back(File.string());
        R.Counts.push_back(Count(twtest::ReadFileBytes(File), "<url>"));
        EXPECT_LE(std::filesystem::file_size(File), std::uintmax_t(kMaxFileBytes + 3000));
    }
    const auto Linted = twtest::RunProgram(Lint);
    EXPECT_EQ(Linted.exitCode, 0) << Linted.out;
    const auto Index = Dir.path() / kIndexFileName;
    std::string Locs;
    for (std::int32_t K = 1; K <= R.Files; ++K)
        Locs += "http://a.com/SiteMap" + std::to_string(K) + ".xml\n";
    EXPECT_EQ(XPath(Index, "//*[local-name()='loc']/text()"), Locs.substr(0, Locs.size() - 1));
    return R;
}

// 50,000 pages fill one file and leave no empty second one.
TEST(SiteMap, FiftyThousandPagesMakeOneFile) {
    twtest::TempDir Dir;
    const Written W = WriteN(Dir, 50000, 0);
    EXPECT_EQ(W.Files, 1);
    EXPECT_EQ(W.Counts, (std::vector<std::string>{"50000"}));
    EXPECT_FALSE(std::filesystem::exists(Dir.path() / "SiteMap2.xml"));
}

TEST(SiteMap, OnePageMoreStartsASecondFile) {
    twtest::TempDir Dir;
    const Written W = WriteN(Dir, 50001, 0);
    EXPECT_EQ(W.Counts, (std::vector<std::string>{"50000", "1"}));
}

// Long URLs: the byte limit closes a file before 50,000 URLs.
TEST(SiteMap, ByteLimitClosesAFile) {
    twtest::TempDir Dir;
    const Written W = WriteN(Dir, 2400, 5000);
    ASSERT_EQ(W.Files, 2);
    EXPECT_EQ(std::stoi(W.Counts[0]) + std::stoi(W.Counts[1]), 2400);
    EXPECT_LT(std::stoi(W.Counts[0]), 2400);
}

TEST(SiteMap, BlocksHoldOnlyWhatWasChosen) {
    twtest::TempDir Dir;
    TOptions O;
    O.Folder = Dir.str() + "/";
    TWriter W(O);
    ASSERT_TRUE(W.AddPage("http://a.com/", ""));
    ASSERT_TRUE(W.Finish("http://a.com/", "2026-01-02"));
    const std::string Text = twtest::ReadFileBytes(Dir.path() / "SiteMap1.xml");
    EXPECT_EQ(Text,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
              "<urlset xmlns=\"http://www.google.com/schemas/sitemap/0.84\">\r\n"
              "<url>\r\n  <loc>http://a.com/</loc>\r\n</url>\r\n</urlset>\r\n");
}

TEST(SiteMap, ProjectRunListsItsHtmlPages) {
    twtest::TempDir Dir;
    const std::string Store = Dir.str() + "/dl/";
    const std::string Page = Store + "www.a.com/docs/index.htm";
    const std::string Other = Store + "www.a.com/a&b.htm";
    const std::string Image = Store + "www.a.com/x.gif";
    for (const auto& F : {Page, Other, Image}) {
        std::filesystem::create_directories(std::filesystem::path(F).parent_path());
        twtest::WriteFileBytes(F, "x");
    }
    TDescr3Rec D;
    D.Name = "index.htm";
    D.Modf = "Wed, 21 Oct 2015 07:28:00 GMT";
    D.MIME = "text/html";
    WriteDescr(FromSystemPath(Store + "www.a.com/docs"), D, false);
    const std::string MapFile = Dir.str() + "/7.mpx";
    {
        TMapStrings Map;
        ASSERT_TRUE(Map.Open(FromSystemPath(MapFile)));
        Map.Add(FromSystemPath(Page) + "\ttext/html\thttp://www.a.com/docs/");
        Map.Add(FromSystemPath(Other) + "\ttext/html; charset=utf-8");
        Map.Add(FromSystemPath(Image) + "\timage/gif");
        Map.Add(FromSystemPath(Dir.str() + "/elsewhere/p.htm") + "\ttext/html");
        Map.Add("no tab at all");
        Map.CloseFile();
    }
    TProjectSnapshot P;
    P.MapFile = FromSystemPath(MapFile);
    P.DownloadDir = LowerAscii(FromSystemPath(Store));
    P.FirstUrl = "http://www.a.com/docs/";
    TOptions O;
    O.Folder = FromSystemPath(Dir.str() + "/maps/");
    std::atomic<bool> Stop{false};
    const TResult R = WriteSiteMaps(O, {P}, {}, Stop);
    ASSERT_TRUE(R.Ok) << R.Message;
    EXPECT_EQ(R.Pages, 2);
    const std::string Text = twtest::ReadFileBytes(Dir.path() / "maps" / "SiteMap1.xml");
    EXPECT_NE(Text.find("<loc>http://www.a.com/docs/index.htm</loc>\r\n  <lastmod>2015-10-21</lastmod>"),
              std::string::npos)
        << Text;
    EXPECT_NE(Text.find("<loc>http://www.a.com/a&amp;b.htm</loc>\r\n</url>"), std::string::npos)
        << Text;
    EXPECT_EQ(Text.find("x.gif"), std::string::npos);
    const std::string Index = twtest::ReadFileBytes(Dir.path() / "maps" / kIndexFileName);
    EXPECT_NE(Index.find("<loc>http://www.a.com/SiteMap1.xml</loc>"), std::string::npos) << Index;
}

}  // namespace
}  // namespace tw::sitemap
