// Folder routines on a temporary folder: creating folder paths, the guarded tree delete (empty
// path, root, download root, links out of the tree), copying, listing with sizes and patterns,
// the data folder, and string lists as files.
#include "foundation/folder_util.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "foundation/file_strings.h"
#include "foundation/file_util.h"
#include "foundation/string_list.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace tw;

namespace {

// The folder routines take paths in the program's own form and std::filesystem takes system paths,
// so a path is converted here before a routine gets it. Tests can then append further parts with
// backslashes.
std::string In(const fs::path& P) { return FromSystemPath(P.string()); }

// Sets the download root for one test and clears it afterwards.
struct RootGuard {
    explicit RootGuard(const std::string& Root) { SetDownloadRoot(Root); }
    // Runs even when an ASSERT leaves the test early, so a root set here can't make deletes in
    // later tests be refused. It clears the root rather than restoring an earlier one.
    ~RootGuard() { SetDownloadRoot(""); }
};

// Builds nested folders, an empty one and files with one distinct digit each, so a content check
// tells which file was read. P and its missing parents are created too.
void MakeTree(const fs::path& P) {
    fs::create_directories(P / "a" / "b" / "c");
    fs::create_directories(P / "empty");
    twtest::WriteFileBytes(P / "top.txt", "1");
    twtest::WriteFileBytes(P / "a" / "x.htm", "2");
    twtest::WriteFileBytes(P / "a" / "b" / "c" / "deep.bin", "3");
    // The lone byte E9 before a dot is not valid UTF-8, so this name survives only where names are
    // handled as plain bytes.
    twtest::WriteFileBytes(P / "a" / "b" / "caf\xE9.txt", "4");
}

}  // namespace

TEST(FolderUtilForce, CreatesEveryLevel) {
    twtest::TempDir dir;
    std::string root = In(dir.path());
    ForceDirectoriesFull(root + "\\one\\two\\three");
    EXPECT_TRUE(fs::is_directory(dir.path() / "one" / "two" / "three"));
    // ONE and Two must resolve to the existing one and two, and the dot and backslash after four
    // are dropped.
    ForceDirectoriesFullW(root + "\\ONE\\Two\\four.\\");
    EXPECT_TRUE(fs::is_directory(dir.path() / "one" / "two" / "four")) << "existing case reused";
    EXPECT_FALSE(fs::exists(dir.path() / "ONE"));

    std::string folder;
    // What follows the last backslash counts as a file name: only the folders before it are made,
    // and folder receives them without a trailing backslash.
    ForceFileDirectories(root + "\\f\\g\\file.txt", folder);
    EXPECT_EQ(folder, root + "\\f\\g");
    EXPECT_TRUE(fs::is_directory(dir.path() / "f" / "g"));
    EXPECT_FALSE(fs::exists(dir.path() / "f" / "g" / "file.txt"));
    // Nothing follows the last backslash, so the whole path is the folder part.
    ForceFileDirectoriesW(root + "\\h\\", folder);
    EXPECT_EQ(folder, root + "\\h");
    EXPECT_TRUE(fs::is_directory(dir.path() / "h"));
    ForceFileDirectoriesUtf8(root + "\\caf\xC3\xA9\\x\\y.txt");
    EXPECT_TRUE(fs::is_directory(dir.path() / "caf\xC3\xA9" / "x"));
    // folder still holds the path from the earlier call; a name without a folder part must
    // overwrite it with an empty string.
    ForceFileDirectories("justaname.txt", folder);
    EXPECT_EQ(folder, "");

    // A file in the way: nothing is made beyond it, and nothing fails loudly.
    twtest::WriteFileBytes(dir.path() / "file", "x");
    ForceDirectoriesFull(root + "\\file\\sub");
    EXPECT_FALSE(fs::exists(dir.path() / "file" / "sub"));
}

TEST(FolderUtilDelete, DeletesWholeTree) {
    twtest::TempDir dir;
    MakeTree(dir.path() / "Tree");
    EXPECT_TRUE(DeleteFolderTree(In(dir.path() / "TREE")));
    EXPECT_FALSE(fs::exists(dir.path() / "Tree"));
    // A folder that is already absent counts as success, so a delete can be repeated.
    EXPECT_TRUE(DeleteFolderTree(In(dir.path() / "Tree"))) << "gone already";

    MakeTree(dir.path() / "T2");
    EXPECT_TRUE(ShellDeleteFolder(In(dir.path() / "t2")));
    EXPECT_FALSE(fs::exists(dir.path() / "T2"));
    EXPECT_TRUE(fs::exists(dir.path())) << "the parent stays";
    twtest::WriteFileBytes(dir.path() / "plain", "x");
    EXPECT_FALSE(DeleteFolderTree(In(dir.path() / "plain"))) << "a file is not a folder";
    EXPECT_FALSE(ShellDeleteFolder(In(dir.path() / "plain")));
    EXPECT_TRUE(fs::exists(dir.path() / "plain"));
}

TEST(FolderUtilDelete, RefusesDangerousTargets) {
    twtest::TempDir dir;
    // Two levels down, so the root has parents inside the temporary folder. Deleting either parent
    // would take the root with it.
    fs::path dl = dir.path() / "home" / "Download";
    MakeTree(dl / "site");
    RootGuard guard(In(dl) + "\\");

    // These are empty or root paths, paths that resolve to the current folder, the download root
    // in several spellings, and its parents. The entry ending in site\.. looks like a path below
    // the root but climbs back to it, so comparing plain text would not be enough.
    const std::string refused[] = {
        "",
        "\\",
        "/",
        "\\..",
        ".",
        "a\\..",
        In(dl),
        In(dl) + "\\",
        In(dl) + "\\.",
        In(dl) + "\\site\\..",
        In(dir.path() / "home" / "DOWNLOAD"),
        In(dir.path() / "home"),
        In(dir.path()),
    };
    for (const std::string& f : refused) {
        EXPECT_FALSE(DeleteFolderTree(f)) << "'" << f << "'";
        EXPECT_FALSE(ShellDeleteFolder(f)) << "'" << f << "'";
    }
    // Refusing must also mean that nothing was removed before the call returned false.
    EXPECT_TRUE(fs::exists(dl / "site" / "a" / "b" / "c" / "deep.bin"));

    // A link that leads to the download root is removed as a link only.
    fs::create_directory_symlink(dl, dir.path() / "alias");
    EXPECT_TRUE(DeleteFolderTree(In(dir.path() / "alias")));
    // symlink_status examines the link itself, so a leftover link would show whatever it points
    // to.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "alias")));
    EXPECT_TRUE(fs::exists(dl / "site" / "top.txt"));

    // Below the root is fine.
    EXPECT_TRUE(DeleteFolderTree(In(dl / "site")));
    EXPECT_FALSE(fs::exists(dl / "site"));
    EXPECT_TRUE(fs::is_directory(dl));
}

TEST(FolderUtilDelete, NeverFollowsLinksOutOfTheTree) {
    twtest::TempDir dir;
    fs::path outside = dir.path() / "outside";
    MakeTree(outside);
    fs::path tree = dir.path() / "tree";
    fs::create_directories(tree / "sub");
    twtest::WriteFileBytes(tree / "sub" / "own.txt", "own");
    fs::create_directory_symlink(outside, tree / "dirlink");
    fs::create_directory_symlink(outside / "a", tree / "sub" / "deeplink");
    fs::create_symlink(outside / "top.txt", tree / "filelink");
    // A check that follows links reports this one as missing, yet the entry has to go or its
    // folder can't be removed.
    fs::create_symlink(dir.path() / "nowhere", tree / "dangling");

    EXPECT_TRUE(DeleteFolderTree(In(tree)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    // Everything the links pointed at is untouched.
    EXPECT_EQ(twtest::ReadFileBytes(outside / "top.txt"), "1");
    EXPECT_EQ(twtest::ReadFileBytes(outside / "a" / "x.htm"), "2");
    EXPECT_TRUE(fs::exists(outside / "a" / "b" / "c" / "deep.bin"));
    EXPECT_TRUE(fs::exists(outside / "empty"));
}

TEST(FolderUtilDelete, WhatCannotBeDeletedStays) {
    // Permission bits don't hold back root, so the case needs a process without those rights.
    twtest::RunUnprivileged([](const fs::path& base) {
        MakeTree(base / "t");
        // Removing an entry needs write permission on the folder containing it. Here b can be
        // listed and entered, but its entries can't be removed.
        fs::permissions(base / "t" / "a" / "b", fs::perms::owner_read | fs::perms::owner_exec,
                        fs::perm_options::replace);
        EXPECT_FALSE(DeleteFolderTree(In(base / "t")));
        EXPECT_TRUE(fs::exists(base / "t" / "a" / "b" / "caf\xE9.txt"));
        // One failure makes the result false but doesn't stop the work: deletable files elsewhere
        // in the tree are gone.
        EXPECT_FALSE(fs::exists(base / "t" / "top.txt"));
        EXPECT_FALSE(fs::exists(base / "t" / "a" / "x.htm"));
        // Write permission comes back so that the remaining tree can be cleaned up.
        fs::permissions(base / "t" / "a" / "b", fs::perms::owner_all);
    });
}

TEST(FolderUtilCopy, CopiesContentsIntoTarget) {
    twtest::TempDir dir;
    MakeTree(dir.path() / "src");
    fs::create_symlink("top.txt", dir.path() / "src" / "link");
    // The target holds A\X.HTM where the source has a\x.htm, so the copy must merge names that
    // differ only in case.
    fs::create_directories(dir.path() / "dst" / "A");
    twtest::WriteFileBytes(dir.path() / "dst" / "A" / "X.HTM", "old");
    twtest::WriteFileBytes(dir.path() / "dst" / "keep", "k");

    EXPECT_TRUE(ShellCopyFolderContents(In(dir.path() / "src") + "\\", In(dir.path() / "dst")));
    EXPECT_EQ(twtest::ReadFileBytes(dir.path() / "dst" / "top.txt"), "1");
    EXPECT_EQ(twtest::ReadFileBytes(dir.path() / "dst" / "A" / "X.HTM"), "2")
        << "overwritten under its existing spelling";
    EXPECT_FALSE(fs::exists(dir.path() / "dst" / "a"));
    EXPECT_EQ(twtest::ReadFileBytes(dir.path() / "dst" / "A" / "b" / "c" / "deep.bin"), "3");
    EXPECT_EQ(twtest::ReadFileBytes(dir.path() / "dst" / "A" / "b" / "caf\xE9.txt"), "4");
    EXPECT_TRUE(fs::is_directory(dir.path() / "dst" / "empty"));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "dst" / "link"));
    EXPECT_EQ(twtest::ReadFileBytes(dir.path() / "dst" / "keep"), "k");

    EXPECT_TRUE(ShellCopyFolderContents(In(dir.path() / "src"), In(dir.path() / "new" / "deep")));
    EXPECT_TRUE(fs::exists(dir.path() / "new" / "deep" / "top.txt"));
    // With no source the call fails before the target folder is made.
    EXPECT_FALSE(ShellCopyFolderContents(In(dir.path() / "none"), In(dir.path() / "x")));
    EXPECT_FALSE(fs::exists(dir.path() / "x"));
}

TEST(FolderUtilList, EntriesTagsSizesAndPatterns) {
    twtest::TempDir dir;
    fs::create_directories(dir.path() / "Sub");
    twtest::WriteFileBytes(dir.path() / "b.HTM", "12345");
    twtest::WriteFileBytes(dir.path() / "a.txt", "");
    twtest::WriteFileBytes(dir.path() / "C.htm", "1");
    twtest::WriteFileBytes(dir.path() / "noext", "12");
    {
        // A file of 5,000,000,000 bytes is listed with that size.
        FileHandle h = CreateNewFile(In(dir.path() / "big.bin"));
        // One byte written at offset 4,999,999,999 makes the size 5,000,000,000. That exceeds 32
        // bits, where it would wrap to 705,032,704.
        ASSERT_TRUE(Seek64(h, 4999999999));
        ASSERT_TRUE(WriteExact(h, "z", 1));
        CloseFile(h);
    }
    TStringList list;
    list.Add("kept");
    // The result counts the five files and one folder added, not the entry already in the list.
    // Passing true appends a tab and the size to files.
    EXPECT_EQ(ListFolderEntries(In(dir.path()), list, true, "*.*"), 6);
    ASSERT_EQ(list.Count(), 7);
    EXPECT_EQ(list[0], "kept") << "entries are appended";
    // Order ignores case: by byte value C.htm and Sub would come first.
    EXPECT_EQ(list[1], "a.txt\t0");
    EXPECT_EQ(list[2], "b.HTM\t5");
    EXPECT_EQ(list[3], "big.bin\t5000000000");
    EXPECT_EQ(list[4], "C.htm\t1");
    EXPECT_EQ(list[5], "noext\t2");
    // A folder carries no size and is marked by the object value 1, where files have 0.
    EXPECT_EQ(list[6], "Sub");
    EXPECT_EQ(list.ObjectInt(6), 1);
    EXPECT_EQ(list.ObjectInt(4), 0);

    list.Clear();
    EXPECT_EQ(ListFolderEntries(In(dir.path()), list, false, "*.htm"), 2);
    EXPECT_EQ(list.Text(), "b.HTM\r\nC.htm\r\n");
    list.Clear();
    EXPECT_EQ(ListFolderEntries(In(dir.path() / "nope"), list, false), 0);
    EXPECT_EQ(list.Count(), 0);
}

TEST(FolderUtilList, PatternTable) {
    struct Case {
        const char* name;
        const char* pattern;
        bool match;
    };
    // A final .* also matches a name with no dot, so abc fits abc.* while abcd doesn't. Otherwise
    // the pattern must cover the whole name, which is why x.html fails *.htm. An empty pattern
    // matches.
    const Case cases[] = {
        {"x.htm", "*.*", true},
        {"noext", "*.*", true},
        {"x.htm", "*", true},
        {"X.HTM", "*.htm", true},
        {"x.html", "*.htm", false},
        {"x.htm", "?.htm", true},
        {"xy.htm", "?.htm", false},
        {"que123.tmp", "que*.tmp", true},
        {"abc", "abc.*", true},
        {"abc.d", "abc.*", true},
        {"abcd", "abc.*", false},
        {"a.b.c", "*.c", true},
        {"", "*", true},
        {"P12.mpx", "p*.MPX", true},
        {"x", "", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchesFilePattern(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
}

TEST(FolderUtilDirs, ProgramAndDataFolders) {
    std::string prog = GetProgramDir();
    ASSERT_FALSE(prog.empty());
    EXPECT_NE(prog.back(), '\\');
    EXPECT_TRUE(FileExistsNotDir(prog + "\\foundation_tests"));

    // With a null buffer getcwd allocates the result, hence the free calls below.
    char* cwd = getcwd(nullptr, 0);
    std::string data = InitDataDir();
    EXPECT_EQ(data, GetDataDir());
    EXPECT_TRUE(DirectoryExistsW(data));
    std::string home = In(twtest::TestHome());
    EXPECT_EQ(data.compare(0, home.size(), home), 0) << data << " lies under TARNWELL_HOME";
    char* now = getcwd(nullptr, 0);
    EXPECT_EQ(ToSystemPath(data), now) << "the data folder became the current folder";
    free(now);
    // The current folder belongs to the whole process, so later tests need it back. ADD_FAILURE
    // doesn't return, so cwd is still freed.
    if (chdir(cwd) != 0) ADD_FAILURE() << "can't go back";
    free(cwd);

    SetDataDir("\\x\\y\\");
    EXPECT_EQ(GetDataDir(), "\\x\\y");
    // Puts the real data folder back, since the setting outlives this test.
    SetDataDir(data);
}

TEST(FileStrings, LoadAndSave) {
    twtest::TempDir dir;
    std::string name = In(dir.path() / "lines.txt");
    TStringList list;
    list.Add("one");
    list.Add("");
    list.Add("thr=ee");
    ASSERT_TRUE(SaveToFile(list, name));
    EXPECT_EQ(twtest::ReadFileBytes(dir.path() / "lines.txt"), "one\r\n\r\nthr=ee\r\n");

    // Holds LF, CR, CRLF and a last line without an ending. CRLF must count as one break, giving
    // four lines, and the load replaces the old entry instead of appending.
    twtest::WriteFileBytes(dir.path() / "mixed.txt", "a\nb\rc\r\nd");
    TStringList back;
    back.Add("old");
    ASSERT_TRUE(LoadFromFile(back, In(dir.path() / "mixed.txt")));
    EXPECT_EQ(back.Text(), "a\r\nb\r\nc\r\nd\r\n");
    EXPECT_FALSE(LoadFromFile(back, In(dir.path() / "none.txt")));
    EXPECT_EQ(back.Count(), 4) << "unchanged after a failed load";
    // Saving doesn't create the missing folder.
    EXPECT_FALSE(SaveToFile(list, In(dir.path() / "no" / "x.txt")));

    // The name still holds the 15 bytes saved first, so a size of 0 shows that saving replaces the
    // old contents.
    TStringList empty;
    ASSERT_TRUE(SaveToFile(empty, name));
    EXPECT_EQ(fs::file_size(dir.path() / "lines.txt"), 0u);
}
