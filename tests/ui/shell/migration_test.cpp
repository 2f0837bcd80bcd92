// Moving projects between installations: the download folders listed for export, the checks and
// the preview of a copied data folder, and the import's staging and swap, killed at each step.
#include "ui/shell/migration.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "store/engine_globals.h"
#include "store/folder.h"
#include "foundation/program_options.h"
#include "store/project.h"
#include "store/tree_file.h"
#include "support/test_support.h"

using namespace tw;
namespace fs = std::filesystem;

namespace {

// Builds small project trees and data folders and runs the migration functions over them: the list
// of download roots, the preview of a project list, and the import of a whole folder.
// ImportDataFolder copies into a staging folder, swaps that with the data folder and keeps the old
// one as a backup. Its callback tells the stage reached, and the tests use it to cancel or to kill
// the process there. The import cases change the folders, so each builds them afresh by calling
// SetUp again.
std::unique_ptr<TDContainer> Folder(const std::string& Caption, const std::string& Dir) {
    auto F = std::make_unique<TDContainer>();
    F->Caption = Caption;
    F->Dir = Dir;
    return F;
}
TDClass* Project(TDContainer& In, const std::string& Caption, const std::string& Dir) {
    auto P = std::make_unique<TDClass>();
    // The defaults come first, so that they cannot overwrite the caption and directory set below.
    P->SetDefaults();
    P->Caption = Caption;
    P->Dir = Dir;
    // The folder takes ownership; the returned pointer is valid as long as the project stays in
    // it.
    return static_cast<TDClass*>(In.AddChild(std::move(P)));
}

TEST(Migration, DownloadRootsInListOrderWithoutInnerDoubles) {
    ResetEngineGlobals();
    const std::string Prefix = CurrentOptions()->PathPrefix;
    struct TCase {
        const char* Label;
        // A function and not a finished tree, because the folders are held by unique_ptr and could
        // not be copied into the table.
        std::function<TRootFolders()> Tree;
        std::vector<std::string> Roots;  // after the global root
    };
    const TCase Cases[] = {
        {"folder and project on the global root add nothing",
         [] {
             TRootFolders R;
             R.push_back(Folder("A", ""));
             Project(*R.back(), "p", "");
             return R;
         },
         {}},
        {"outer met first: the inner one is left out",
         [] {
             TRootFolders R;
             R.push_back(Folder("Outer", "\\dl\\Outer\\"));
             // The directory lies inside "\dl\Outer\" in another case and without a final
             // backslash, and still counts as covered.
             Project(*R.back(), "inner", "\\DL\\outer\\site");
             Project(*R.back(), "same as folder", "\\dl\\Outer\\");
             return R;
         },
         {"\\dl\\Outer\\"}},
        {"inner met first: both listed",
         [] {
             TRootFolders R;
             R.push_back(Folder("Inner", "\\dl\\Outer\\site\\"));
             // The outer folder does not remove the inner one already listed: a root is checked
             // just against those before it.
             R.push_back(Folder("Outer", "\\dl\\Outer\\"));
             return R;
         },
         {"\\dl\\Outer\\site\\", "\\dl\\Outer\\"}},
        {"subfolders depth first, in child order",
         [] {
             TRootFolders R;
             R.push_back(Folder("Top", ""));
             // Sub is filled first but attached between "first" and "last", so the expected order
             // a, b, c, d follows the children's places and not the order of creation.
             auto Sub = Folder("Sub", "\\b\\");
             Project(*Sub, "deep", "\\c\\");
             Project(*R.back(), "first", "\\a\\");
             R.back()->AddChild(std::move(Sub));
             Project(*R.back(), "last", "\\d\\");
             return R;
         },
         {"\\a\\", "\\b\\", "\\c\\", "\\d\\"}},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Label);
        const TRootFolders Roots = C.Tree();
        // The global root always leads the list. A prefix without a final separator gets a
        // backslash, while an empty one stays empty.
        std::vector<std::string> Want{Prefix.empty() || Prefix.back() == '\\' || Prefix.back() == '/' ? Prefix : Prefix + "\\"};
        Want.insert(Want.end(), C.Roots.begin(), C.Roots.end());
        EXPECT_EQ(MigrationDownloadRoots(Roots, Prefix), Want);
    }
}

// Project list text of a tree: one folder "Imported" with Projects projects and a sub-folder.
std::string ListText(int Projects) {
    // The tree has Projects + 3 nodes: the folder, its projects, Sub and the one project in it.
    // ListText(3) therefore gives 6.
    TRootFolders R;
    R.push_back(Folder("Imported", ""));
    for (int i = 0; i < Projects; ++i) Project(*R.back(), "site " + std::to_string(i), "");
    auto Sub = Folder("Sub", "");
    Project(*Sub, "deep", "");
    R.back()->AddChild(std::move(Sub));
    const twtest::TempDir Dir;
    const fs::path File = Dir.path() / "quelby.dat";
    // The text goes through the real writer and a temporary file, so the tests read what the
    // program saves. EXPECT is used because ASSERT cannot stand in a function that returns a
    // value.
    EXPECT_TRUE(SaveProjectTree(File.string(), R, "ZqVersion=test"));
    return twtest::ReadFileBytes(File);
}

TEST(Migration, PreviewOfHostileListText) {
    const std::string Good = ListText(3);
    TMigrationLimits Small;
    // Three nodes of six are shown, and the cut is told by Truncated, not by an error; a text over
    // MaxListBytes is an error instead.
    Small.MaxPreviewNodes = 3;
    TMigrationLimits Tiny;
    Tiny.MaxListBytes = 16;
    struct TCase {
        const char* Label;
        std::string Text;
        TMigrationLimits Limits;
        bool Error;
        std::size_t Nodes;
        bool Truncated;
    };
    const TCase Cases[] = {
        {"a saved list", Good, {}, false, 6, false},
        {"empty", "", {}, true, 0, false},
        {"garbage", std::string("\x00\xff[Object]\r\nType=\r\n\x01", 20), {}, true, 0, false},
        {"too large", Good, Tiny, true, 0, false},
        {"more nodes than shown", Good, Small, false, 3, true},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Label);
        const TMigrationPreview P = ReadMigrationPreview(C.Text, C.Limits);
        EXPECT_EQ(!P.Error.empty(), C.Error) << P.Error;
        // Zero in the table means that the number of nodes is not compared.
        if (C.Nodes) EXPECT_EQ(P.Nodes.size(), C.Nodes);
        EXPECT_EQ(P.Truncated, C.Truncated);
        EXPECT_LE(P.Nodes.size(), C.Limits.MaxPreviewNodes);
    }
    const TMigrationPreview P = ReadMigrationPreview(Good);
    ASSERT_EQ(P.Nodes.size(), 6u);
    EXPECT_EQ(P.Folders, 2);
    EXPECT_EQ(P.Projects, 4);
    EXPECT_EQ(P.Nodes[0].Caption, "Imported");
    EXPECT_TRUE(P.Nodes[0].Folder);
    // Nodes come depth first: Imported is 0, the three sites are 1 to 3, Sub is 4 and its project
    // 5. Depth counts from 0 at the top, so that project has 2.
    EXPECT_EQ(P.Nodes[4].Caption, "Sub");
    EXPECT_EQ(P.Nodes[5].Depth, 2);
}

void Write(const fs::path& File, const std::string& Text) {
    fs::create_directories(File.parent_path());
    twtest::WriteFileBytes(File, Text);
}
// A missing file reads as an empty string, so a comparison with a list fails plainly and does not
// depend on how the reader treats a missing file.
std::string Read(const fs::path& File) { return fs::exists(File) ? twtest::ReadFileBytes(File) : std::string(); }

class MigrationImport : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep runs at the same time out of each other's folders.
        Top = twtest::TestHome() / ("migration_" + std::to_string(::getpid()) + "_" +
                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Tests call SetUp again between cases, so it must clear away changed data, backups and
        // staging folders of the case before.
        fs::remove_all(Top);
        Data = Top / "data";
        Other = Top / "other";
        // One project against two makes the lists differ, so their text tells which folder is in
        // place.
        OldList = ListText(1);
        NewList = ListText(2);
        Write(Data / "quelby.dat", OldList);
        Write(Data / "tarnwell.lock", "");
        Write(Data / "DB" / "old.txt", "old");
        Write(Other / "quelby.dat", NewList);
        Write(Other / "tarnwell.lock", "theirs");
        Write(Other / "Templates.dat", "t");
        Write(Other / "DB" / "1" / "map.dat", std::string(100000, 'm'));
        // Both links lead out of the copied folder; an import that followed them would bring in
        // files from elsewhere on the system.
        fs::create_symlink("/etc/passwd", Other / "link");
        fs::create_directory_symlink("/etc", Other / "dirlink");
    }
    void TearDown() override { fs::remove_all(Top); }

public:
    // The previous data folder, whole: at its place, at the staging name or as a backup.
    bool OldDataWholeSomewhere() const {
        // List and old.txt must be found together in one folder, so data torn apart by a half-done
        // move does not count as whole.
        for (const auto& E : fs::directory_iterator(Top))
            if (E.is_directory() && Read(E.path() / "quelby.dat") == OldList && Read(E.path() / "DB" / "old.txt") == "old")
                return true;
        return false;
    }

    // Public because the Spoil functions reach Other through a plain MigrationImport reference,
    // which protected access from a derived test class does not allow.
    fs::path Top, Data, Other;
    std::string OldList, NewList;
};

TEST_F(MigrationImport, CopiesSwapsAndKeepsTheOldFolder) {
    EXPECT_EQ(CheckImportFolder(Other.string(), Data.string()), TImportFolderCheck::Ok);
    // The current folder is recognised in another case, with a final slash and with a "." in the
    // path, so that it cannot be imported into itself.
    EXPECT_EQ(CheckImportFolder((Top / "DATA").string(), Data.string()), TImportFolderCheck::CurrentDataFolder);
    EXPECT_EQ(CheckImportFolder(Data.string() + "/", Data.string()), TImportFolderCheck::CurrentDataFolder);
    EXPECT_EQ(CheckImportFolder((Top / "." / "data").string(), Data.string()), TImportFolderCheck::CurrentDataFolder);
    EXPECT_EQ(CheckImportFolder((Other / "DB").string(), Data.string()), TImportFolderCheck::NoProjects);

    const TMigrationResult R = ImportDataFolder(Other.string(), Data.string());
    ASSERT_TRUE(R.Ok) << R.Error;
    // The three are quelby.dat, Templates.dat and DB/1/map.dat. LeftOut is 2 although the lock
    // file and two links stay behind, so not everything skipped is counted.
    EXPECT_EQ(R.Files, 3u);
    EXPECT_EQ(R.LeftOut, 2u);
    EXPECT_EQ(Read(Data / "quelby.dat"), NewList);
    EXPECT_EQ(Read(Data / "DB" / "1" / "map.dat").size(), 100000u);
    // Their lock file and links did not come along; ours is kept with the old folder.
    EXPECT_FALSE(fs::exists(fs::symlink_status(Data / "link")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(Data / "dirlink")));
    EXPECT_FALSE(fs::exists(Data / "tarnwell.lock"));
    ASSERT_FALSE(R.Backup.empty());
    EXPECT_EQ(Read(fs::path(R.Backup) / "quelby.dat"), OldList);
    EXPECT_FALSE(fs::exists(MigrationStagingFolder(Data.string())));
    // The copied folder is left as it was.
    EXPECT_EQ(Read(Other / "tarnwell.lock"), "theirs");
}

TEST_F(MigrationImport, FailuresChangeNothing) {
    struct TCase {
        const char* Label;
        std::function<void(MigrationImport&)> Spoil;
        TMigrationLimits Limits;
    };
    TMigrationLimits FewFiles;
    // The limits are set just against the fixture: three files against 2, a map of 100000 bytes
    // against 1000, and DB/1 against a depth of 0.
    FewFiles.MaxFiles = 2;
    TMigrationLimits FewBytes;
    FewBytes.MaxBytes = 1000;
    TMigrationLimits Shallow;
    Shallow.MaxFolderDepth = 0;
    const TCase Cases[] = {
        {"too many files", [](MigrationImport&) {}, FewFiles},
        {"too many bytes", [](MigrationImport&) {}, FewBytes},
        {"nested too deep", [](MigrationImport&) {}, Shallow},
        {"a project list that reads as nothing", [](MigrationImport& T) { Write(T.Other / "quelby.dat", "garbage\r\n"); }, {}},
        {"no project list", [](MigrationImport& T) { fs::remove(T.Other / "quelby.dat"); }, {}},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Label);
        SetUp();
        C.Spoil(*this);
        const TMigrationResult R = ImportDataFolder(Other.string(), Data.string(), C.Limits);
        EXPECT_FALSE(R.Ok);
        EXPECT_FALSE(R.Error.empty());
        EXPECT_EQ(Read(Data / "quelby.dat"), OldList);
        EXPECT_EQ(Read(Data / "DB" / "old.txt"), "old");
        // A failed import also clears its staging folder away, so nothing is left beside the data.
        EXPECT_FALSE(fs::exists(MigrationStagingFolder(Data.string())));
    }
    // Cancelled before the swap: the same.
    SetUp();
    // Returning false from the callback stops the import. At Staged the copy is complete but
    // nothing has been swapped, the last point where stopping leaves the data folder in place.
    const TMigrationResult R = ImportDataFolder(Other.string(), Data.string(), {},
                                                [](TMigrationStage S, std::size_t) { return S != TMigrationStage::Staged; });
    EXPECT_FALSE(R.Ok);
    EXPECT_EQ(Read(Data / "quelby.dat"), OldList);
}

// A child process runs the import and is killed (SIGKILL) at a stage; whatever the stage, the
// previous data folder is whole somewhere, the data folder holds a complete list (old or new),
// and the next import succeeds without losing the old one.
TEST_F(MigrationImport, KilledAtEachStageLeavesTheOldDataWhole) {
    struct TCase {
        TMigrationStage Stage;
        std::size_t AtCount;
        bool NewInPlace;
    };
    for (const TCase& C : {TCase{TMigrationStage::Copying, 1, false}, TCase{TMigrationStage::Staged, 0, false},
                           TCase{TMigrationStage::Swapped, 0, true}}) {
        SCOPED_TRACE(int(C.Stage));
        SetUp();
        // The kill must hit a process of its own, and SIGKILL cannot be caught, so no clean-up
        // code runs, much as in a sudden end of the program.
        const pid_t Child = ::fork();
        ASSERT_GE(Child, 0);
        if (Child == 0) {
            ImportDataFolder(Other.string(), Data.string(), {}, [&](TMigrationStage S, std::size_t N) {
                if (S == C.Stage && N >= C.AtCount) ::kill(::getpid(), SIGKILL);
                return true;
            });
            ::_exit(0);
        }
        int Status = 0;
        ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
        // If the import never reached the stage, the child would leave through _exit(0) and the
        // test would stop here.
        ASSERT_TRUE(WIFSIGNALED(Status));
        EXPECT_EQ(WTERMSIG(Status), SIGKILL);
        // Before the swap the old list must still be in place; after it the new one is, and the
        // old data is then found under another name.
        EXPECT_EQ(Read(Data / "quelby.dat"), C.NewInPlace ? NewList : OldList);
        EXPECT_TRUE(OldDataWholeSomewhere());

        // The second import starts with whatever the killed one left, a partly filled staging
        // folder included, and must get past it.
        const TMigrationResult R = ImportDataFolder(Other.string(), Data.string());
        ASSERT_TRUE(R.Ok) << R.Error;
        EXPECT_EQ(Read(Data / "quelby.dat"), NewList);
        // After a kill at Swapped the data folder already holds the new list, so the second import
        // backs that up; the earlier backup with the old data must survive it.
        EXPECT_TRUE(OldDataWholeSomewhere());
        EXPECT_FALSE(fs::exists(MigrationStagingFolder(Data.string())));
    }
}

}  // namespace
