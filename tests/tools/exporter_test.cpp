// The exporter over a small store: folder, ZIP, MAFF, MHT, text and help-file targets, names and
// links, the option string and the destination rules.
#include "tools/exporter.h"

#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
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
    // Declared first, so it exists before the constructor body builds paths from it, and is
    // destroyed after the other members.
    twtest::TempDir Dir;
    std::string Store, MapFile;
    // Keys use forward slashes. The bytes are kept so that a test can compare an exported file
    // with its source.
    std::map<std::string, std::pair<std::string, std::string>> Files;  // rel -> type, bytes

    // The four files cover the main cases of renaming: a page ending in .php, a name with a space
    // that is linked as %20 with a fragment, and an image without an extension. The files are
    // written first, then the map that lists them.
    Site() {
        Store = FromSystemPath(Dir.str() + "/dl/");
        MapFile = FromSystemPath(Dir.str() + "/1.mpx");
        Add("www.a.com/index.htm", "text/html",
            "<html><head><title>Home</title></head><body><a href=\"docs/list.php\">List</a> "
            "<a href=\"docs/page%20two.htm#top\">Two</a> <img src=\"img/photo\"></body></html>");
        Add("www.a.com/docs/list.php", "text/html",
            "<html><body><a href=\"../index.htm\">Back</a></body></html>");
        Add("www.a.com/docs/page two.htm", "text/html", "<html><body><p>two words</p></body></html>");
        // The literal has 15 characters, so a length of 16 takes in its closing zero byte. An
        // export that handled the image as a C string would lose that byte.
        Add("www.a.com/img/photo", "image/jpeg", std::string("\xFF\xD8\xFF\xE0 jpeg bytes", 16));
        TMapStrings Map;
        // EXPECT rather than ASSERT, because ASSERT returns from the function and cannot be used
        // in a constructor.
        EXPECT_TRUE(Map.Open(MapFile));
        // Each map line holds the stored path, the content type and the URL, split by tabs. Only
        // the stored path takes backslashes.
        for (const auto& [Rel, F] : Files)
            Map.Add(Store + Rel2(Rel) + "\t" + F.first + "\thttp://" + Rel);
        // Closed here, before an export run opens the same file.
        Map.CloseFile();
    }
    // Static, so that BulkStore can use it without building a Site.
    static std::string Rel2(std::string R) {
        std::replace(R.begin(), R.end(), '/', '\\');
        return R;
    }
    // Also records the name and type in the folder's description data, so the type is there as
    // well as in the URL map written later.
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
    // Makes a new node on each call, so a test can start several runs over the same store.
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

// The target must be set before the destination, because it decides how the path is read: "out" is
// a folder for a folder export, while "site.zip" is a file name within its folder.
TExportOptions Options(const Site& S, TExportTarget Target, const std::string& Out) {
    TExportOptions O;
    O.Target = Target;
    SetExportDestination(FromSystemPath(S.Dir.str() + "/" + Out), O);
    O.SelectionCaption = "Site A";
    return O;
}

// Files are renamed by content type, so links have to follow: docs/list.php becomes docs/list.htm,
// and img/photo, an image/jpeg, becomes img/photo.jpg. Both the new names and the links to them
// are checked.
TEST(Exporter, FolderExportRenamesAndRelinks) {
    Site S;
    TExportOptions O = Options(S, TExportTarget::Folder, "out");
    O.MakeReport = true;
    std::vector<std::pair<int, std::string>> Finished;
    TExportReports R;
    // Captures Finished by reference, so the vector is declared before the run and outlives it.
    R.ProjectFinished = [&](std::int32_t IID, const std::string& E) { Finished.emplace_back(IID, E); };
    TExportRun Run(O, {S.Node()}, DefaultContentsTemplates(), R);
    ASSERT_TRUE(Run.Run()) << Run.Message();
    const fs::path Out = S.Dir.path() / "out";
    EXPECT_TRUE(fs::exists(Out / "www.a.com/docs/list.htm"));
    EXPECT_TRUE(fs::exists(Out / "www.a.com/img/photo.jpg"));
    EXPECT_TRUE(fs::exists(Out / "www.a.com/docs/page two.htm"));
    const std::string Home = twtest::ReadFileBytes(Out / "www.a.com/index.htm");
    EXPECT_NE(Home.find("href=\"docs/list.htm\""), std::string::npos) << Home;
    // The file on disk has a plain space in its name, while the link keeps %20 and its fragment.
    EXPECT_NE(Home.find("href=\"docs/page%20two.htm#top\""), std::string::npos) << Home;
    EXPECT_NE(Home.find("src=\"img/photo.jpg\""), std::string::npos) << Home;
    const std::string List = twtest::ReadFileBytes(Out / "www.a.com/docs/list.htm");
    // The renamed page itself must still lead back to the index by a relative link.
    EXPECT_NE(List.find("href=\"../index.htm\""), std::string::npos) << List;
    const std::string Contents = twtest::ReadFileBytes(Out / "contents.htm");
    EXPECT_NE(Contents.find("href=\"www.a.com/index.htm\">Site A</a>"), std::string::npos) << Contents;
    // Only the name of an image changes; its bytes must arrive as they were.
    EXPECT_EQ(twtest::ReadFileBytes(Out / "www.a.com/img/photo.jpg"), S.Files["www.a.com/img/photo"].second);
    ASSERT_EQ(Finished.size(), 1u);
    EXPECT_NE(Finished[0].second.find(" - "), std::string::npos);
    EXPECT_NE(twtest::ReadFileBytes(Out / "report.txt").find("Project: Site A"), std::string::npos);
    // The working folder must be gone once the run has ended.
    EXPECT_FALSE(fs::exists(Out / ".~twexport"));
}

// Both formats are ZIP containers, so unzip and bsdtar can check them alike. They differ in
// layout: the plain archive has its files at the top, the MAFF one has them all under "1/".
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
            // Takes the listing line by line; P is the start of a name and E its newline. The step
            // relies on a newline after the last name too, as npos + 1 would wrap to 0.
            for (std::size_t P = 0, E; P < L.out.size(); P = E + 1) {
                E = L.out.find('\n', P);
                EXPECT_EQ(L.out.substr(P, 2), "1/") << L.out;
            }
        } else {
            EXPECT_NE(L.out.find("contents.htm\n"), std::string::npos) << L.out;
            EXPECT_NE(L.out.find("www.a.com/img/photo.jpg\n"), std::string::npos) << L.out;
        }
        // ZIP names use forward slashes, so a backslash would mean that an internal path got in
        // unconverted.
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
    // Unpacked with chmlib's own tool, so the help file is read by code other than the exporter's.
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

// The new extension is added to the full name and does not replace the old one: "page two.htm"
// becomes "page two.htm.txt".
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
    // Stopped before it starts: Run() must honour a flag already set and not clear it on entry.
    Run.Stop();
    EXPECT_FALSE(Run.Run());
    EXPECT_FALSE(fs::exists(S.Dir.path() / "stop.zip"));
}

// A store of many binary files in a few folders, copied as they are by a folder export (no
// link conversion, names kept).
struct BulkStore {
    twtest::TempDir Dir;
    std::string Store, MapFile;
    // The position in this list is the file's number I, from which Fill() works out its size and
    // letter.
    std::vector<std::string> Rels;

    BulkStore(int Files, std::size_t Size) {
        Store = FromSystemPath(Dir.str() + "/dl/");
        MapFile = FromSystemPath(Dir.str() + "/1.mpx");
        TMapStrings Map;
        EXPECT_TRUE(Map.Open(MapFile));
        for (int I = 0; I < Files; ++I) {
            // The remainder spreads the files over five folders, d0 to d4: file 7 is d2/f7.bin.
            Rels.push_back("bulk.example.com/d" + std::to_string(I % 5) + "/f" + std::to_string(I) + ".bin");
            Map.Add(Store + Site::Rel2(Rels.back()) + "\tapplication/octet-stream\thttp://" + Rels.back());
        }
        Map.CloseFile();
        // The map holds only paths, types and URLs, so the contents can be written after it and
        // changed later without touching it.
        Fill(Size, 'a');
    }
    // Gives every file new bytes (I and Seed make each one different).
    void Fill(std::size_t Size, char Seed) {
        for (std::size_t I = 0; I < Rels.size(); ++I) {
            fs::create_directories((Dir.path() / "dl" / Rels[I]).parent_path());
            std::string B(Size + I, char(Seed + I % 7));
            // The file's own path goes over its first bytes, so a copy that landed under another
            // name is seen. The minimum keeps the length unchanged when the file is shorter than
            // its path.
            B.replace(0, std::min(B.size(), Rels[I].size()), Rels[I].substr(0, std::min(B.size(), Rels[I].size())));
            twtest::WriteFileBytes(Dir.path() / "dl" / Rels[I], B);
        }
    }
    TExportNode Node() const {
        TExportNode N;
        N.Project.IID = 2;
        N.Project.Caption = "Bulk";
        N.Project.UrlText = "http://bulk.example.com/";
        N.Project.BaseDir = N.Project.DownloadDir = Store;
        N.Project.MapFile = MapFile;
        N.Project.LTMethod = 2;
        return N;
    }
    // The contents page and extension changes are turned off, so the export can be compared with
    // the store name by name.
    TExportOptions Options(const fs::path& Out) const {
        TExportOptions O;
        O.Target = TExportTarget::Folder;
        O.StandardExtensions = false;
        O.MakeContents = false;
        SetExportDestination(FromSystemPath(Out.string()), O);
        return O;
    }
    // Files of the export that are not whole copies of their source, and temporaries left.
    int Damaged(const fs::path& Out, int* Present = nullptr) const {
        int Bad = 0, Here = 0;
        for (const auto& Rel : Rels) {
            // A file that is not there does not count as damaged, since a stopped or failed run
            // may leave files out. Callers that need them all check Present.
            if (!fs::exists(Out / Rel)) continue;
            ++Here;
            // The comparison gives 1 for a file that differs and 0 for a whole one.
            Bad += twtest::ReadFileBytes(Out / Rel) != twtest::ReadFileBytes(Dir.path() / "dl" / Rel);
        }
        // The folder may not exist if the run ended early, and the iterator would throw on it.
        if (fs::exists(Out))
            for (const auto& E : fs::recursive_directory_iterator(Out))
                Bad += E.path().filename().string().starts_with(".~tw");
        if (Present) *Present = Here;
        return Bad;
    }
};

// Several files copied at once, into a new folder and then over the files of the first export:
// every file whole and in place, nothing left beside them.
TEST(Exporter, ConcurrentCopiesOfAFolderExportArriveWhole) {
    BulkStore S(120, 20000);
    const fs::path Out = S.Dir.path() / "out";
    // The letters used are a to g in the first round and n to t in the second, so a file left over
    // from the first export can never pass for a new one.
    for (char Seed : {'a', 'n'}) {
        SCOPED_TRACE(Seed == 'a' ? "a new folder" : "over the first export");
        S.Fill(20000, Seed);
        TExportRun Run(S.Options(Out), {S.Node()}, DefaultContentsTemplates());
        ASSERT_TRUE(Run.Run()) << Run.Message();
        int Present = 0;
        EXPECT_EQ(S.Damaged(Out, &Present), 0);
        // Needed beside the check for damage, which passes when nothing was copied at all.
        EXPECT_EQ(Present, int(S.Rels.size()));
    }
}

// Stopped while copies run on several workers: the run ends as stopped, the copies not begun
// are dropped, and what is in the export folder is whole.
TEST(Exporter, ConcurrentCopiesStoppedMidRunLeaveOnlyWholeFiles) {
    // 48 files of 3 MiB each, 144 MiB in all, give the copies enough work to be still under way
    // when the stop comes.
    BulkStore S(48, 3 << 20);
    const fs::path Out = S.Dir.path() / "out";
    // The callback needs the flag, but only the run can supply it, and the run takes the callback
    // when it is made. So the pointer is captured by reference while empty and filled in before
    // Run() is called.
    std::shared_ptr<std::atomic<bool>> Stop;
    TExportReports R;
    R.Progress = [&](int Percent) {
        // At least 25, not exactly, because the percentage may skip values.
        if (Percent >= 25) *Stop = true;
    };
    TExportRun Run(S.Options(Out), {S.Node()}, DefaultContentsTemplates(), R);
    Stop = Run.StopFlag();
    EXPECT_FALSE(Run.Run());
    EXPECT_EQ(Run.Message(), "The export was stopped.");
    int Present = 0;
    EXPECT_EQ(S.Damaged(Out, &Present), 0);
    // Fewer than 24 of the 48 files. A quarter is about 12, which leaves room for copies already
    // begun when the flag was set.
    EXPECT_LT(Present, int(S.Rels.size()) / 2);
}

// A disk that fills up mid-run: the export ends as a failure, and no damaged file (nor a
// temporary) is left in the folder.
TEST(Exporter, FullDiskEndsAFolderExportAsFailure) {
    // 16 files of 256 KiB need 4 MiB, four times what the small file system below holds.
    BulkStore S(16, 256 << 10);
    const fs::path Out = S.Dir.path() / "out";
    // The mount point has to exist before mount() is called.
    fs::create_directories(Out);
    // A small memory file system where mounting is allowed, else a file-size limit on the process.
    const bool Mounted = ::mount("tw_export_test", Out.c_str(), "tmpfs", 0, "size=1m,mode=0755") == 0;
    struct rlimit Old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &Old), 0);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that the exporter can report.
    const auto OldSignal = std::signal(SIGXFSZ, SIG_IGN);
    if (!Mounted) {
        struct rlimit Lim = Old;
        // Only the soft limit is lowered, so it can be raised again without privileges. At 128 KiB
        // not one of the 256 KiB files can be written whole. The sources were written earlier, by
        // the constructor.
        Lim.rlim_cur = 128 << 10;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &Lim), 0);
    }
    TExportRun Run(S.Options(Out), {S.Node()}, DefaultContentsTemplates());
    const bool Ok = Run.Run();
    // Put back before the results are checked, so that the limit covers the export alone.
    if (!Mounted) EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &Old), 0);
    std::signal(SIGXFSZ, OldSignal);
    EXPECT_FALSE(Ok);
    EXPECT_TRUE(Run.Message().starts_with("Cannot write ")) << Run.Message();
    // Must come before the unmount, which takes the exported files out of view.
    EXPECT_EQ(S.Damaged(Out), 0);
    // Detaches the mount even if something still uses it, so that the temporary folder can be
    // removed.
    if (Mounted) EXPECT_EQ(::umount2(Out.c_str(), MNT_DETACH), 0);
}

TEST(Exporter, RefusedTargets) {
    Site S;
    // These targets must fail with a message for the user, not silently.
    for (auto T : {TExportTarget::BrowserCache, TExportTarget::ViewerExe}) {
        TExportRun Run(Options(S, T, "x.exe"), {S.Node()}, DefaultContentsTemplates());
        EXPECT_FALSE(Run.Run());
        EXPECT_FALSE(Run.Message().empty());
    }
}

TEST(Exporter, OptionStringAndDestination) {
    TExportOptions O;
    // One character per option, fifteen in all. Formatting the result gives the same string back
    // except for the second character, where the "1" read here is written as "2".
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
    // In burn mode the given pattern wins over the options: StandardExtensions is still on and
    // would give "1", yet the first character is the pattern's "0".
    EXPECT_EQ(FormatExportFlags(O, "0x0xxxxxxxxxxxx").substr(0, 2), "0x");
    TExportOptions T;
    // A string of four characters is accepted too, and sets both the name format and the target.
    ApplyExportFlags("0127", T);
    EXPECT_EQ(T.NamesFormat, 2);  // any character but '0' selects Joliet
    EXPECT_EQ(T.Target, TExportTarget::FtpUpload);

    TAutoExport A;
    // The option is found after other text, and its value is split at semicolons into destination,
    // flags and upload address. The semicolon at the end is not part of the address.
    ASSERT_TRUE(ParseAutoExport("x;AutoExport=/m/site.zip;111100100100010;ftp://h/d;", A));
    EXPECT_EQ(A.Destination, "/m/site.zip");
    EXPECT_EQ(A.Flags, "111100100100010");
    EXPECT_EQ(A.FtpUrl, "ftp://h/d");
    // The name matches in lower case as well. A still holds the first result, so the flags of that
    // parse must not carry over.
    ASSERT_TRUE(ParseAutoExport("autoexport=/m/out", A));
    EXPECT_FALSE(A.HasFlags);

    TExportOptions D;
    D.Target = TExportTarget::Chm;
    // For a single-file target the closing backslash is dropped and the rest is split at the last
    // one: "\out\site.chm\" gives the folder "\out\" and the file "site.chm".
    SetExportDestination("\\out\\site.chm\\", D);
    EXPECT_EQ(D.ExportFolder, "\\out\\");
    EXPECT_EQ(D.ExportFileName, "site.chm");
    D.Target = TExportTarget::Folder;
    // For a folder target the whole path is the folder, and the backslash it lacks is added. In
    // both cases ExportFolder ends with one, so a file name can be joined to it directly.
    SetExportDestination("\\out\\dir", D);
    EXPECT_EQ(D.ExportFolder, "\\out\\dir\\");
}

}  // namespace
}  // namespace tw
