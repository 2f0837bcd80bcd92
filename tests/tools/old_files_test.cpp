// Old project files: which map lines are old, deleting and moving them (on one file system and
// across two), the folders this empties, and what is never touched.
#include "tools/old_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/hash_strings.h"
#include "store/folder.h"
#include "store/project.h"
#include "tools_fixture.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using twtools::In;

// Returns 0 when the path can't be read, so two missing paths would compare equal; use it with a
// file known to exist.
ino_t InodeOf(const fs::path& P) {
    // The word "struct" is required here, because the function stat hides the type of the same
    // name.
    struct stat St {};
    return ::stat(P.c_str(), &St) == 0 ? St.st_ino : 0;
}

// Sets up a download folder, site, with six mapped files. Two of them are entered in the project's
// OldFiles set, and the remaining four are what the tests expect to be listed, deleted or moved.
class OldFiles : public twtools::ToolsTest {
protected:
    void SetUp() override {
        ToolsTest::SetUp();
        Folder = AddFolder("Sites");
        Project = AddProject(Folder, "Site", 9201);
        PutFile("site\\h\\kept.htm", "kept");
        PutFile("site\\h\\old.htm", "old");
        // A companion without a map line of its own; it has to go along with old.htm.
        PutFile("site\\h\\old.htm.primary", "old original");
        PutFile("site\\h\\gone\\deep\\last.htm", "last");
        // The Descr.QB3 files must not keep their folders alive once last.htm is gone.
        PutFile("site\\h\\gone\\deep\\Descr.QB3", "r");
        PutFile("site\\h\\gone\\Descr.QB3", "r");
        PutFile("site\\h\\marked\\x.htm", "x");
        PutFile("site\\h\\marked\\%&Ovrl.tmp", "1");
        PutFile("site\\h\\%&ovr0\\over.htm", "over");
        PutFile("site\\only.htm", "directly in the download folder");
        Project->Dir = In(Root / "site") + "\\";
        SetMap(Project, {MapLine("site\\h\\kept.htm", "text/html"),
                         MapLine("site\\h\\old.htm", "text/html"),
                         MapLine("site\\h\\gone\\deep\\last.htm", "text/html"),
                         MapLine("site\\h\\marked\\x.htm", "text/html"),
                         MapLine("site\\h\\%&ovr0\\over.htm", "text/html"),
                         MapLine("site\\only.htm", "text/html")});
        // Despite its name, the set holds the files that are not old: a mapped file is listed as
        // old when its path is absent here.
        Project->OldFiles = std::make_unique<THashStrings>();
        Project->OldFiles->Add(In(Root / "site" / "h" / "kept.htm"));
        // Met in an overflow folder: named without it.
        Project->OldFiles->Add(In(Root / "site" / "h" / "over.htm"));
    }

    // Returns the old files relative to Root and sorted, so that the checks don't depend on the
    // order of the map.
    std::vector<std::string> OldNames() {
        std::vector<std::string> Out;
        for (const TOldFile& F : ListOldFiles(*Project))
            Out.push_back(fs::relative(ToSystemPath(F.Path), Root).string());
        std::sort(Out.begin(), Out.end());
        return Out;
    }

    TDContainer* Folder = nullptr;
    TDClass* Project = nullptr;
};

TEST_F(OldFiles, OldLinesAndTheMoveFolderOption) {
    EXPECT_EQ(OldNames(), (std::vector<std::string>{"site/h/gone/deep/last.htm", "site/h/marked/x.htm",
                                                    "site/h/old.htm", "site/only.htm"}));
    const auto Files = ListOldFiles(*Project);
    ASSERT_FALSE(Files.empty());
    // Rest is the part of the map line after the path, and it starts with the content type.
    EXPECT_EQ(Files[0].Rest.substr(0, 9), "text/html");

    struct Case {
        const char* Options;
        const char* Folder;
    };
    // The option name ignores case, blanks around the value are cut, and the folder gets a closing
    // backslash unless it has one. An empty value stays empty rather than becoming a lone
    // backslash, because an empty folder means deleting instead of moving.
    for (const Case& C : std::vector<Case>{{"deleteoldfiles", ""},
                                           {"MoveOldFiles=/arc;print", "/arc\\"},
                                           {"x;moveoldfiles= \\a\\b\\ ;y", "\\a\\b\\"},
                                           {"moveoldfiles=", ""}})
        EXPECT_EQ(MoveOldFilesFolder(C.Options), C.Folder) << C.Options;
}

TEST_F(OldFiles, DeletingRemovesEmptiedFoldersUpToTheDownloadFolder) {
    // Read before the deletion, for the comparison at the end.
    const auto Map = twtools::ReadMapFile(Project->UrlMapFileName());
    std::vector<int> Steps;
    const TOldFilesResult R = RemoveOldFiles(OldFilesJobOf(*Project, ListOldFiles(*Project), ""),
                                             [&](int P) { Steps.push_back(P); });
    // The four are old.htm, last.htm, x.htm and only.htm. Neither the companion nor the Descr.QB3
    // files are counted.
    EXPECT_EQ(R.Deleted, 4);
    EXPECT_TRUE(R.Kept.empty());
    EXPECT_FALSE(fs::exists(Root / "site" / "h" / "old.htm"));
    EXPECT_FALSE(fs::exists(Root / "site" / "h" / "old.htm.primary"));
    // "gone" and "deep" held nothing else; "marked" keeps its overflow marker; "h" still holds
    // files, and the download folder itself stays.
    EXPECT_FALSE(fs::exists(Root / "site" / "h" / "gone"));
    EXPECT_TRUE(fs::exists(Root / "site" / "h" / "marked" / "%&Ovrl.tmp"));
    EXPECT_TRUE(fs::exists(Root / "site" / "h" / "kept.htm"));
    EXPECT_TRUE(fs::exists(Root / "site"));
    EXPECT_EQ(R.FoldersRemoved, 2);
    // The bar: the first half for files, the second for folders, always rising.
    ASSERT_FALSE(Steps.empty());
    EXPECT_EQ(Steps.front(), 0);
    EXPECT_EQ(Steps.back(), 200);
    // The value 100 marks the change from files to folders, so it has to be reported itself and
    // not skipped over.
    EXPECT_TRUE(std::find(Steps.begin(), Steps.end(), 100) != Steps.end());
    EXPECT_TRUE(std::is_sorted(Steps.begin(), Steps.end()));
    // The map keeps its lines.
    EXPECT_EQ(twtools::ReadMapFile(Project->UrlMapFileName()), Map);
}

TEST_F(OldFiles, TheLastFileOfTheDownloadFolderLeavesTheFolder) {
    // Clears the fixture's files so that the download folder holds a single file. The set filled
    // in SetUp does not name that file, so it counts as old.
    fs::remove_all(Root / "site");
    PutFile("site\\h\\a\\only.htm", "x");
    SetMap(Project, {MapLine("site\\h\\a\\only.htm", "text/html")});
    const TOldFilesResult R = RemoveOldFiles(OldFilesJobOf(*Project, ListOldFiles(*Project), ""));
    // Removing the file empties a, and removing a empties h: two folders. The climb stops at site,
    // although site is now empty as well.
    EXPECT_EQ(R.FoldersRemoved, 2);
    EXPECT_TRUE(fs::exists(Root / "site"));
    EXPECT_TRUE(fs::exists(Root));
}

TEST_F(OldFiles, MovingOnOneFileSystemAndOutsideTheDownloadFolder) {
    const fs::path Archive = Temp.path() / "archive";
    // Noted before the move. The same inode at the new place shows that the file was renamed and
    // not copied.
    const ino_t Inode = InodeOf(Root / "site" / "h" / "old.htm");
    TOldFilesJob Job = OldFilesJobOf(*Project, ListOldFiles(*Project), In(Archive));
    // Added by hand, because the job should meet a path that does not lie under the project's
    // folder.
    Job.Paths.push_back(In(Temp.path() / "elsewhere.htm"));
    twtest::WriteFileBytes(Temp.path() / "elsewhere.htm", "outside");
    const TOldFilesResult R = RemoveOldFiles(Job);
    EXPECT_EQ(R.Moved, 4);
    // Paths under the archive are relative to the download folder: site/h/old.htm arrives as
    // h/old.htm, without "site".
    EXPECT_EQ(InodeOf(Archive / "h" / "old.htm"), Inode);
    EXPECT_FALSE(fs::exists(Root / "site" / "h" / "old.htm"));
    // The companion is deleted, not moved.
    EXPECT_FALSE(fs::exists(Root / "site" / "h" / "old.htm.primary"));
    EXPECT_FALSE(fs::exists(Archive / "h" / "old.htm.primary"));
    EXPECT_EQ(twtest::ReadFileBytes(Archive / "only.htm"), "directly in the download folder");
    // A file outside the download folder stays where it is, and is reported.
    EXPECT_TRUE(fs::exists(Temp.path() / "elsewhere.htm"));
    ASSERT_EQ(R.Kept.size(), 1u);
    EXPECT_NE(R.Kept[0].find("elsewhere.htm"), std::string::npos);
}

TEST_F(OldFiles, MovingToAnotherFileSystemCopiesThenDeletes) {
    struct stat A {}, B {};
    // These checks secure the precondition: a rename can't cross from one device to another, so
    // different device numbers force the copying path. On a single file system the test would pass
    // without exercising it.
    ASSERT_EQ(::stat("/dev/shm", &B), 0) << "a tmpfs at /dev/shm";
    ASSERT_EQ(::stat(Root.c_str(), &A), 0);
    ASSERT_NE(A.st_dev, B.st_dev) << "the test folder and /dev/shm share a file system";
    twtest::TempDir Unused;
    // The temporary folder only lends its unique name, which keeps test runs from sharing an
    // archive in /dev/shm.
    const fs::path Archive = fs::path("/dev/shm") / ("tw-old-" + Unused.path().filename().string());
    // Taken now, because the source file no longer exists after the move.
    const auto Time = fs::last_write_time(Root / "site" / "h" / "old.htm");
    const TOldFilesResult R =
        RemoveOldFiles(OldFilesJobOf(*Project, ListOldFiles(*Project), In(Archive)));
    EXPECT_EQ(R.Moved, 4);
    EXPECT_EQ(twtest::ReadFileBytes(Archive / "h" / "old.htm"), "old");
    // The copy must keep the modification time. Whole seconds are compared, since two file systems
    // may store fractions with different precision.
    EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(fs::last_write_time(Archive / "h" / "old.htm").time_since_epoch()),
              std::chrono::floor<std::chrono::seconds>(Time.time_since_epoch()));
    EXPECT_FALSE(fs::exists(Root / "site" / "h" / "old.htm"));
    EXPECT_FALSE(fs::exists(Root / "site" / "h" / "gone"));
    // The archive lies outside the test's own folder, so it has to be removed here. The checks
    // after the move are EXPECTs, which let the test run on to this line when they fail.
    fs::remove_all(Archive);
}

}  // namespace
}  // namespace tw
