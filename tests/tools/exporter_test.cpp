// The exporter over a small store: folder, ZIP, MAFF, MHT, text and help-file targets, names and
// links, the option string and the destination rules.
#include "tools/exporter.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "foundation/file_util.h"
#include "foundation/map_strings.h"
#include "foundation/strsearch.h"
#include "store/descr_file.h"
#include "support/test_support.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

// A downloaded site: files under Store with their content types, and the project's URL map.
struct Site {
    twtest::TempDir Dir;
    std::string Store, MapFile;
    std::map<std::string, std::pair<std::string, std::string>> Files;  // rel -> type, bytes

    Site() {
        Store = FromSystemPath(Dir.str() + "/dl/");
        MapFile = FromSystemPath(Dir.str() + "/1.mpx");
        Add("www.a.com/index.htm", "text/html",
            "<html><head><title>Home</title></head><body><a href=\"docs/list.php\">List</a> "
            "<a href=\"docs/page%20two.htm#top\">Two</a> <img src=\"img/photo\"></body></html>");
        Add("www.a.com/docs/list.php", "text/html",
            "<html><body><a href=\"../index.htm\">Back</a></body></html>");
        Add("www.a.com/docs/page two.htm", "text/html", "<html><body><p>two words</p></body></html>");
        Add("www.a.com/img/photo", "image/jpeg", std::string("\xFF\xD8\xFF\xE0 jpeg bytes", 16));
        TMapStrings Map;
        EXPECT_TRUE(Map.Open(MapFile));
        for (const auto& [Rel, F] : Files)
            Map.Add(Store + Rel2(Rel) + "\t" + F.first + "\thttp://" + Rel);
        Map.CloseFile();
    }
    static std::string Rel2(std::string R) {
        std::replace(R.begin(), R.end(), '/', '\\');
        return R;
    }
    void Add(const std::string& Rel, const std::string& Type, const std::string& Bytes) {
        Files[Rel] = {Type, Bytes};
        const fs::path P = Dir.path() / "dl" / Rel;
        fs::create_directories(P.parent_path());
        twtest::WriteFileBytes(P, Bytes);
        TDescr3Rec D;
        D.Name = P.filename().string();
        D.MIME = Type;
        WriteDescr(FromSystemPath(P.parent_path().string()), D, false);
    }
    TExportNode Node() const {
        TExportNode N;
        N.Project.IID = 1;
        N.Project.Caption = "Site A";
        N.Project.UrlText = "http://www.a.com/index.htm";
        N.Project.BaseDir = Store;
        N.Project.DownloadDir = Store;
        N.Project.MapFile = MapFile;
        return N;
    }
};

TExportOptions Options(const Site& S, TExportTarget Target, const std::string& Out) {
    TExportOptions O;
    O.Target = Target;
    SetExportDestination(FromSystemPath(S.Dir.str() + "/" + Out), O);
    O.SelectionCaption = "Site A";
    return O;
}

TEST(Exporter, FolderExportRenamesAndRelinks) {
    Site S;
    TExportOptions O = Options(S, TExportTarget::Folder, "out");
    O.MakeReport = true;
    std::vector<std::pair<int, std::string>> Finished;
    TExportReports R;
    R.ProjectFinished = [&](std::int32_t IID, const std::string& E) { Finished.emplace_back(IID, E); };
    TExportRun Run(O, {S.Node()}, DefaultContentsTemplates(), R);
    ASSERT_TRUE(Run.Run()) << Run.Message();
    const fs::path Out = S.Dir.path() / "out";
    EXPECT_TRUE(fs::exists(Out / "www.a.com/docs/list.htm"));
    EXPECT_TRUE(fs::exists(Out / "www.a.com/img/photo.jpg"));
    EXPECT_TRUE(fs::exists(Out / "www.a.com/docs/page two.htm"));
    const std::string Home = twtest::ReadFileBytes(Out / "www.a.com/index.htm");
    EXPECT_NE(Home.find("href=\"docs/list.htm\""), std::string::npos) << Home;
    EXPECT_NE(Home.find("href=\"docs/page%20two.htm#top\""), std::string::npos) << Home;
    EXPECT_NE(Home.find("src=\"img/photo.jpg\""), std::string::npos) << Home;
    const std::string List = twtest::ReadFileBytes(Out / "www.a.com/docs/list.htm");
    EXPECT_NE(List.find("href=\"../index.htm\""), std::string::npos) << List;
    const std::string Contents = twtest::ReadFileBytes(Out / "contents.htm");
    EXPECT_NE(Contents.find("href=\"www.a.com/index.htm\">Site A</a>"), std::string::npos) << Contents;
    EXPECT_EQ(twtest::ReadFileBytes(Out / "www.a.com/img/photo.jpg"), S.Files["www.a.com/img/photo"].second);
    ASSERT_EQ(Finished.size(), 1u);
    EXPECT_NE(Finished[0].second.find(" - "), std::string::npos);
    EXPECT_NE(twtest::ReadFileBytes(Out / "report.txt").find("Project: Site A"), std::string::npos);
    EXPECT_FALSE(fs::exists(Out / ".~twexport"));
}

TEST(Exporter, ZipAndMaffArchives) {
    Site S;
    for (auto [Target, Name] : {std::pair{TExportTarget::Zip, "site.zip"}, std::pair{TExportTarget::Maff, "site.maff"}}) {
        TExportRun Run(Options(S, Target, Name), {S.Node()}, DefaultContentsTemplates());
        ASSERT_TRUE(Run.Run()) << Run.Message();
        const fs::path A = S.Dir.path() / Name;
        EXPECT_EQ(twtest::RunProgram({"unzip", "-tq", A.string()}).exitCode, 0);
        const auto L = twtest::RunProgram({"bsdtar", "-tf", A.string()});
        ASSERT_EQ(L.exitCode, 0);
        if (Target == TExportTarget::Maff) {
            for (const auto& Line : {"1/index.htm\n", "1/index.html\n", "1/www.a.com/docs/list.htm\n"})
                EXPECT_NE(L.out.find(Line), std::string::npos) << L.out;
            for (std::size_t P = 0, E; P < L.out.size(); P = E + 1) {
                E = L.out.find('\n', P);
                EXPECT_EQ(L.out.substr(P, 2), "1/") << L.out;
            }
        } else {
            EXPECT_NE(L.out.find("contents.htm\n"), std::string::npos) << L.out;
            EXPECT_NE(L.out.find("www.a.com/img/photo.jpg\n"), std::string::npos) << L.out;
        }
        EXPECT_EQ(L.out.find('\\'), std::string::npos);
        EXPECT_EQ(L.out.find(".~tw"), std::string::npos);
    }
}

TEST(Exporter, MhtPartsAreOnlineUrls) {
    Site S;
    TExportRun Run(Options(S, TExportTarget::Mht, "site.mht"), {S.Node()}, DefaultContentsTemplates());
    ASSERT_TRUE(Run.Run()) << Run.Message();
    const std::string M = twtest::ReadFileBytes(S.Dir.path() / "site.mht");
    EXPECT_NE(M.find("Content-Location: http://www.a.com/img/photo\r\n"), std::string::npos);
    EXPECT_NE(M.find("Content-Location: http://www.a.com/index.htm\r\n"), std::string::npos);
    EXPECT_NE(M.find("Content-Location: http://contents.htm\r\n"), std::string::npos);
}

TEST(Exporter, HelpFileWithContentsSearches) {
    Site S;
    TExportRun Run(Options(S, TExportTarget::ChmWithContents, "site.chm"), {S.Node()}, DefaultContentsTemplates());
    ASSERT_TRUE(Run.Run()) << Run.Message();
    const fs::path Chm = S.Dir.path() / "site.chm";
    const fs::path X = S.Dir.path() / "x";
    ASSERT_EQ(twtest::RunProgram({"extract_chmLib", Chm.string(), X.string()}).exitCode, 0);
    EXPECT_TRUE(fs::exists(X / "www.a.com/docs/list.htm"));
    EXPECT_TRUE(fs::exists(X / "contents.htm"));
    EXPECT_TRUE(fs::exists(X / "toc.hhc"));
    // A second export to the same file is refused and changes nothing.
    const auto Size = fs::file_size(Chm);
    TExportRun Again(Options(S, TExportTarget::ChmWithContents, "site.chm"), {S.Node()}, DefaultContentsTemplates());
    EXPECT_FALSE(Again.Run());
    EXPECT_NE(Again.Message().find("Cannot update existing file"), std::string::npos);
    EXPECT_EQ(fs::file_size(Chm), Size);
}

TEST(Exporter, TextOnlyReplacesPagesByText) {
    Site S;
    TExportRun Run(Options(S, TExportTarget::TextOnly, "txt"), {S.Node()}, DefaultContentsTemplates());
    ASSERT_TRUE(Run.Run()) << Run.Message();
    const std::string T = twtest::ReadFileBytes(S.Dir.path() / "txt/www.a.com/docs/page two.htm.txt");
    EXPECT_NE(T.find("two words"), std::string::npos) << T;
    EXPECT_EQ(T.find("<p>"), std::string::npos);
}

TEST(Exporter, StoppedRunLeavesNoArchive) {
    Site S;
    TExportRun Run(Options(S, TExportTarget::Zip, "stop.zip"), {S.Node()}, DefaultContentsTemplates());
    Run.Stop();
    EXPECT_FALSE(Run.Run());
    EXPECT_FALSE(fs::exists(S.Dir.path() / "stop.zip"));
}

TEST(Exporter, RefusedTargets) {
    Site S;
    for (auto T : {TExportTarget::BrowserCache, TExportTarget::ViewerExe}) {
        TExportRun Run(Options(S, T, "x.exe"), {S.Node()}, DefaultContentsTemplates());
        EXPECT_FALSE(Run.Run());
        EXPECT_FALSE(Run.Message().empty());
    }
}

TEST(Exporter, OptionStringAndDestination) {
    TExportOptions O;
    ApplyExportFlags("111100100100010", O);
    EXPECT_TRUE(O.StandardExtensions);
    EXPECT_EQ(O.NamesFormat, 2);
    EXPECT_TRUE(O.PreserveOnline);
    EXPECT_EQ(O.Target, TExportTarget::Zip);
    EXPECT_TRUE(O.MakeContents);
    EXPECT_TRUE(O.AddOriginalUrl);
    EXPECT_TRUE(O.MakeReport);
    EXPECT_FALSE(O.AutorunCD);
    EXPECT_EQ(FormatExportFlags(O), "121100100100010");  // Joliet is written as "2"
    O.BurnMode = true;
    EXPECT_EQ(FormatExportFlags(O, "0x0xxxxxxxxxxxx").substr(0, 2), "0x");
    TExportOptions T;
    ApplyExportFlags("0127", T);
    EXPECT_EQ(T.NamesFormat, 2);  // any character but '0' selects Joliet
    EXPECT_EQ(T.Target, TExportTarget::FtpUpload);

    TAutoExport A;
    ASSERT_TRUE(ParseAutoExport("x;AutoExport=/m/site.zip;111100100100010;ftp://h/d;", A));
    EXPECT_EQ(A.Destination, "/m/site.zip");
    EXPECT_EQ(A.Flags, "111100100100010");
    EXPECT_EQ(A.FtpUrl, "ftp://h/d");
    ASSERT_TRUE(ParseAutoExport("autoexport=/m/out", A));
    EXPECT_FALSE(A.HasFlags);

    TExportOptions D;
    D.Target = TExportTarget::Chm;
    SetExportDestination("\\out\\site.chm\\", D);
    EXPECT_EQ(D.ExportFolder, "\\out\\");
    EXPECT_EQ(D.ExportFileName, "site.chm");
    D.Target = TExportTarget::Folder;
    SetExportDestination("\\out\\dir", D);
    EXPECT_EQ(D.ExportFolder, "\\out\\dir\\");
}

}  // namespace
}  // namespace tw
