// Writes beneath a root: names outside the root and names holding NUL are refused, links planted
// inside the root (before the call or while it runs) never lead a read or write outside, hard
// links and FIFOs are not written through or waited on, and a replacement killed at any point
// leaves the old or the new file whole.
#include "foundation/safe_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace tw;
using namespace std::string_literals;

namespace {

std::string In(const fs::path& P) { return FromSystemPath(P.string()); }

std::string ReadHandle(FileHandle H) {
    std::string s;
    char buf[4096];
    int64_t n = 0;
    while (ReadSome(H, buf, sizeof buf, n) && n > 0) s.append(buf, size_t(n));
    return s;
}

// Every entry below Folder, as relative paths.
std::vector<std::string> ListTree(const fs::path& Folder) {
    std::vector<std::string> r;
    for (auto& e : fs::recursive_directory_iterator(Folder))
        r.push_back(fs::relative(e.path(), Folder).string());
    std::sort(r.begin(), r.end());
    return r;
}

// A download root and, beside it, a folder that must never be written ("outside").
struct RootAndOutside {
    twtest::TempDir dir;
    fs::path root = dir.path() / "root";
    fs::path outside = dir.path() / "outside";
    RootAndOutside() {
        fs::create_directories(root);
        fs::create_directories(outside);
        twtest::WriteFileBytes(outside / "victim.txt", "precious");
    }
    bool OutsideUntouched() const {
        return ListTree(outside) == std::vector<std::string>{"victim.txt"} &&
               twtest::ReadFileBytes(outside / "victim.txt") == "precious";
    }
};

}  // namespace

// Runs the link tests with the kernel's confined open and with the component walk.
class SafeFilesWalk : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { UseKernelBeneathOpen(GetParam()); }
    void TearDown() override { UseKernelBeneathOpen(true); }
};
INSTANTIATE_TEST_SUITE_P(KernelOrWalk, SafeFilesWalk, ::testing::Bool());

TEST_P(SafeFilesWalk, CreateOpenAppendAndReadBeneathTheRoot) {
    RootAndOutside t;
    std::string root = In(t.root);
    FileHandle h = CreateFileBeneath(root, root + "\\a\\b\\page.htm");
    ASSERT_NE(h, InvalidHandle);
    EXPECT_TRUE(WriteExact(h, "hello", 5));
    CloseFile(h);
    EXPECT_EQ(twtest::ReadFileBytes(t.root / "a" / "b" / "page.htm"), "hello");

    // Another letter case and trailing dots reach the same file; append, then read back.
    h = OpenFileBeneath(root, root + "\\A.\\B\\Page.HTM", BeneathAccess::Append);
    ASSERT_NE(h, InvalidHandle);
    EXPECT_TRUE(WriteExact(h, " world", 6));
    CloseFile(h);
    h = OpenFileBeneath(root, root + "\\a\\b\\page.htm", BeneathAccess::Read);
    ASSERT_NE(h, InvalidHandle);
    EXPECT_EQ(ReadHandle(h), "hello world");
    CloseFile(h);
    EXPECT_EQ(ListTree(t.root), (std::vector<std::string>{"a", "a/b", "a/b/page.htm"}));

    // Create truncates; CreateReadWrite keeps the content; ReadWrite never creates.
    h = OpenFileBeneath(root, root + "\\a\\b\\page.htm", BeneathAccess::CreateReadWrite);
    ASSERT_NE(h, InvalidHandle);
    EXPECT_EQ(HandleFileSize(h), 11);
    CloseFile(h);
    h = CreateFileBeneath(root, root + "\\a\\b\\page.htm");
    ASSERT_NE(h, InvalidHandle);
    EXPECT_EQ(HandleFileSize(h), 0);
    CloseFile(h);
    EXPECT_EQ(OpenFileBeneath(root, root + "\\a\\new.htm", BeneathAccess::ReadWrite),
              InvalidHandle);
    EXPECT_EQ(errno, ENOENT);
    // Without CreateFolders a missing folder is an error.
    EXPECT_EQ(CreateFileBeneath(root, root + "\\c\\x.htm", false), InvalidHandle);
    EXPECT_FALSE(fs::exists(t.root / "c"));

    EXPECT_TRUE(CreateFoldersBeneath(root, root + "\\d\\e"));
    EXPECT_TRUE(fs::is_directory(t.root / "d" / "e"));
    EXPECT_TRUE(RenameBeneath(root, root + "\\a\\b\\page.htm", root + "\\d\\e\\moved.htm", false));
    EXPECT_TRUE(fs::exists(t.root / "d" / "e" / "moved.htm"));
    EXPECT_TRUE(DeleteFileBeneath(root, root + "\\D\\E\\MOVED.htm"));
    EXPECT_FALSE(fs::exists(t.root / "d" / "e" / "moved.htm"));
    EXPECT_FALSE(DeleteFileBeneath(root, root + "\\d")) << "never a folder";
    EXPECT_TRUE(t.OutsideUntouched());
}

TEST(SafeFiles, MissingRootIsMadeOnCreate) {
    twtest::TempDir dir;
    std::string root = In(dir.path() / "new" / "root");
    FileHandle h = CreateFileBeneath(root, root + "\\f.txt");
    ASSERT_NE(h, InvalidHandle);
    CloseFile(h);
    EXPECT_TRUE(fs::exists(dir.path() / "new" / "root" / "f.txt"));
}

// A file created in its folder only: a folder that is missing (the root too) is never made
// for it, whatever the letter case it is asked with.
TEST(SafeFiles, CreateInFolderMakesNoFolder) {
    twtest::TempDir dir;
    fs::create_directories(dir.path() / "Site" / "Sub");
    twtest::WriteFileBytes(dir.path() / "plain", "p");
    struct Row {
        const char* root;  // beneath the temporary folder
        const char* name;  // beneath the root
        bool made;
        int error;
        const char* onDisk;  // the file made, beneath the temporary folder
    };
    const Row rows[] = {
        {"Site", "Descr.QB3", true, 0, "Site/Descr.QB3"},
        {"site", "d.qb3", true, 0, "Site/d.qb3"},
        {"Site", "sub\\d.qb3", true, 0, "Site/Sub/d.qb3"},
        {"Gone", "d.qb3", false, ENOENT, nullptr},
        {"Site", "gone\\d.qb3", false, ENOENT, nullptr},
        {"plain", "d.qb3", false, ENOTDIR, nullptr},
    };
    for (const Row& r : rows) {
        const std::string root = In(dir.path() / r.root);
        errno = 0;
        const FileHandle h =
            OpenFileBeneath(root, root + "\\" + r.name, BeneathAccess::CreateInFolder);
        EXPECT_EQ(h != InvalidHandle, r.made) << r.root << " " << r.name;
        if (h != InvalidHandle) {
            CloseFile(h);
            EXPECT_TRUE(fs::is_regular_file(dir.path() / r.onDisk)) << r.onDisk;
        } else {
            EXPECT_EQ(errno, r.error) << r.root << " " << r.name;
        }
    }
    EXPECT_FALSE(fs::exists(dir.path() / "Gone"));
    EXPECT_FALSE(fs::exists(dir.path() / "Site" / "gone"));
    EXPECT_FALSE(fs::exists(dir.path() / "Site" / "Gone"));
}

TEST(SafeFiles, NamesOutsideTheRootOrHoldingNulAreRefused) {
    RootAndOutside t;
    std::string root = In(t.root);
    std::string outside = In(t.outside);
    struct Case {
        std::string root, name;
        int err;
    } cases[] = {
        {root, root + "\\..\\outside\\x.txt", EXDEV},
        {root, root + "\\a\\..\\..\\outside\\x.txt", EXDEV},
        {root, outside + "\\x.txt", EXDEV},
        {root, In(t.dir.path() / "rootx" / "x.txt"), EXDEV},  // a prefix in text only
        {root, "relative\\x.txt", EXDEV},
        {root, root, EISDIR},
        {root, root + "\\", EISDIR},
        {root, root + "\\a\0b.txt"s, EINVAL},
        {root, root + "\\a\0\\..\\..\\outside\\x.txt"s, EINVAL},
        {root + "\0"s, root + "\\x.txt", EINVAL},
        {"", "\\x.txt", EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errno = 0;
        EXPECT_EQ(CreateFileBeneath(c.root, c.name), InvalidHandle);
        EXPECT_EQ(errno, c.err);
        EXPECT_EQ(OpenFileBeneath(c.root, c.name, BeneathAccess::CreateReadWrite), InvalidHandle);
        EXPECT_FALSE(ReplaceFileBeneath(c.root, c.name, "x"));
        AtomicFileWriter w;
        EXPECT_FALSE(w.Open(c.root, c.name));
        EXPECT_FALSE(DeleteFileBeneath(c.root, c.name));
    }
    EXPECT_FALSE(RenameBeneath(root, outside + "\\victim.txt", root + "\\v.txt", false));
    EXPECT_FALSE(RenameBeneath(root, root + "\\v.txt", outside + "\\v.txt", false));
    EXPECT_FALSE(DeleteFileBeneath(root, outside + "\\victim.txt"));
    EXPECT_TRUE(t.OutsideUntouched());
    EXPECT_TRUE(ListTree(t.root).empty());
}

TEST_P(SafeFilesWalk, PlantedLinksAreNeverFollowed) {
    // Every write path against a link planted as a folder, as the file itself, and as a
    // dangling link to a file outside that does not exist yet.
    struct Op {
        const char* what;
        std::function<bool(const std::string&, const std::string&)> run;
    } ops[] = {
        {"create",
         [](const std::string& R, const std::string& N) {
             FileHandle h = CreateFileBeneath(R, N);
             if (h == InvalidHandle) return false;
             WriteExact(h, "evil", 4);
             CloseFile(h);
             return true;
         }},
        {"read-write",
         [](const std::string& R, const std::string& N) {
             FileHandle h = OpenFileBeneath(R, N, BeneathAccess::ReadWrite);
             if (h == InvalidHandle) return false;
             WriteExact(h, "evil", 4);
             CloseFile(h);
             return true;
         }},
        {"append",
         [](const std::string& R, const std::string& N) {
             FileHandle h = OpenFileBeneath(R, N, BeneathAccess::Append);
             if (h == InvalidHandle) return false;
             WriteExact(h, "evil", 4);
             CloseFile(h);
             return true;
         }},
        {"create-read-write",
         [](const std::string& R, const std::string& N) {
             FileHandle h = OpenFileBeneath(R, N, BeneathAccess::CreateReadWrite);
             if (h == InvalidHandle) return false;
             WriteExact(h, "evil", 4);
             CloseFile(h);
             return true;
         }},
        {"read",
         [](const std::string& R, const std::string& N) {
             FileHandle h = OpenFileBeneath(R, N, BeneathAccess::Read);
             if (h == InvalidHandle) return false;
             std::string s = ReadHandle(h);
             CloseFile(h);
             return s != "precious";  // reading the victim would be a leak
         }},
        {"folders",
         [](const std::string& R, const std::string& N) { return CreateFoldersBeneath(R, N); }},
    };
    enum class Plant { FolderLink, FileLink, DanglingLink };
    for (Plant plant : {Plant::FolderLink, Plant::FileLink, Plant::DanglingLink}) {
        for (const Op& op : ops) {
            SCOPED_TRACE(std::string(op.what) + " plant " + std::to_string(int(plant)));
            RootAndOutside t;
            std::string root = In(t.root);
            std::string name;
            if (plant == Plant::FolderLink) {
                fs::create_directory_symlink(t.outside, t.root / "sub");
                name = root + "\\sub\\victim.txt";
            } else if (plant == Plant::FileLink) {
                fs::create_symlink(t.outside / "victim.txt", t.root / "page.htm");
                name = root + "\\page.htm";
            } else {
                fs::create_symlink(t.outside / "new.txt", t.root / "page.htm");
                name = root + "\\page.htm";
            }
            op.run(root, name);
            // A different letter case must not find the link either.
            std::string upper = name;
            for (char& c : upper.replace(0, root.size(), "")) c = char(toupper(c));
            op.run(root, root + upper);
            EXPECT_TRUE(t.OutsideUntouched());
        }
    }
    // Atomic replacement and rename replace the link itself, never what it points to.
    RootAndOutside t;
    std::string root = In(t.root);
    fs::create_symlink(t.outside / "victim.txt", t.root / "page.htm");
    fs::create_directory_symlink(t.outside, t.root / "sub");
    EXPECT_TRUE(ReplaceFileBeneath(root, root + "\\page.htm", "new"));
    EXPECT_FALSE(fs::is_symlink(t.root / "page.htm"));
    EXPECT_EQ(twtest::ReadFileBytes(t.root / "page.htm"), "new");
    EXPECT_FALSE(ReplaceFileBeneath(root, root + "\\sub\\victim.txt", "new"));
    EXPECT_FALSE(RenameBeneath(root, root + "\\page.htm", root + "\\sub\\moved.txt", false));
    EXPECT_FALSE(RenameBeneath(root, root + "\\sub\\victim.txt", root + "\\stolen.txt", false));
    EXPECT_TRUE(t.OutsideUntouched());
}

// The root may be reached through a link of its own (a download folder on another disk): every
// routine still works beneath it, on the first call of a thread and the ones after, and a link
// planted beneath such a root is still never followed.
TEST_P(SafeFilesWalk, ARootReachedThroughALinkServesEveryRoutineAndLinksBeneathItStayRefused) {
    enum class Way { RootIsALink, ParentOfRootIsALink };
    for (Way way : {Way::RootIsALink, Way::ParentOfRootIsALink}) {
        SCOPED_TRACE(int(way));
        RootAndOutside t;
        fs::path real = t.dir.path() / "real";
        fs::create_directories(real / "store");
        fs::path linked;
        if (way == Way::RootIsALink) {
            linked = t.dir.path() / "link-to-store";
            fs::create_directory_symlink(real / "store", linked);
        } else {
            fs::create_directory_symlink(real, t.dir.path() / "link-to-real");
            linked = t.dir.path() / "link-to-real" / "store";
        }
        const std::string root = In(linked);
        fs::create_directory_symlink(t.outside, real / "store" / "planted");
        // Twice each: the second call finds what the first one learnt about the root.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            const std::string n = std::to_string(round);
            ASSERT_TRUE(ReplaceFileBeneath(root, root + "\\sub\\page" + n + ".htm", "p" + n));
            EXPECT_EQ(twtest::ReadFileBytes(real / "store" / "sub" / ("page" + n + ".htm")), "p" + n);
            FileHandle h = OpenFileBeneath(root, root + "\\descr" + n, BeneathAccess::CreateInFolder);
            ASSERT_NE(h, InvalidHandle);
            EXPECT_TRUE(WriteExact(h, "d", 1));
            CloseFile(h);
            h = OpenFileBeneath(root, root + "\\descr" + n, BeneathAccess::Append);
            ASSERT_NE(h, InvalidHandle);
            EXPECT_TRUE(WriteExact(h, "e", 1));
            CloseFile(h);
            EXPECT_EQ(twtest::ReadFileBytes(real / "store" / ("descr" + n)), "de");
            EXPECT_TRUE(FolderExistsBeneath(root, root + "\\SUB"));
            EXPECT_TRUE(CreateFoldersBeneath(root, root + "\\sub\\deep" + n));
            EXPECT_TRUE(fs::is_directory(real / "store" / "sub" / ("deep" + n)));
            // Beneath the linked root, the planted link is refused by every routine.
            EXPECT_EQ(OpenFileBeneath(root, root + "\\planted\\victim.txt", BeneathAccess::Read),
                      InvalidHandle);
            EXPECT_FALSE(ReplaceFileBeneath(root, root + "\\planted\\victim.txt", "evil"));
            EXPECT_FALSE(CreateFoldersBeneath(root, root + "\\planted\\made"));
            EXPECT_FALSE(FolderExistsBeneath(root, root + "\\planted"));
            EXPECT_TRUE(t.OutsideUntouched());
        }
    }
}

TEST_P(SafeFilesWalk, ConcurrentLinkSwappedInBetweenNeverLeadsOutside) {
    // Another thread turns a folder and a file of the root into links to the outside and back,
    // as fast as it can, while this one keeps writing through them.
    RootAndOutside t;
    std::string root = In(t.root);
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        std::error_code ec;
        while (!stop.load()) {
            fs::remove_all(t.root / "sub", ec);
            fs::create_directory(t.root / "sub", ec);
            fs::remove_all(t.root / "sub", ec);
            fs::create_directory_symlink(t.outside, t.root / "sub", ec);
            fs::remove(t.root / "page.htm", ec);
            fs::create_symlink(t.outside / "victim.txt", t.root / "page.htm", ec);
            std::this_thread::yield();
            fs::remove(t.root / "page.htm", ec);
        }
    });
    int opened = 0;
    for (int i = 0; i < 1500; ++i) {
        FileHandle h = CreateFileBeneath(root, root + "\\sub\\victim.txt");
        if (h != InvalidHandle) {
            ++opened;
            WriteExact(h, "evil", 4);
            CloseFile(h);
        }
        h = OpenFileBeneath(root, root + "\\page.htm", BeneathAccess::CreateReadWrite);
        if (h != InvalidHandle) {
            WriteExact(h, "evil", 4);
            CloseFile(h);
        }
        ReplaceFileBeneath(root, root + "\\sub\\victim.txt", "evil");
    }
    stop = true;
    swapper.join();
    EXPECT_TRUE(t.OutsideUntouched());
}

TEST(SafeFiles, HardLinksAreNotWrittenThroughAndFifosDoNotBlock) {
    RootAndOutside t;
    std::string root = In(t.root);
    fs::create_hard_link(t.outside / "victim.txt", t.root / "linked.htm");
    // A create puts a new file in the link's place; other write opens are refused.
    EXPECT_EQ(OpenFileBeneath(root, root + "\\linked.htm", BeneathAccess::ReadWrite),
              InvalidHandle);
    EXPECT_EQ(OpenFileBeneath(root, root + "\\linked.htm", BeneathAccess::Append), InvalidHandle);
    FileHandle h = CreateFileBeneath(root, root + "\\linked.htm");
    ASSERT_NE(h, InvalidHandle);
    WriteExact(h, "new", 3);
    CloseFile(h);
    EXPECT_EQ(twtest::ReadFileBytes(t.root / "linked.htm"), "new");
    EXPECT_TRUE(t.OutsideUntouched());

    ASSERT_EQ(mkfifo((t.root / "pipe").c_str(), 0600), 0);
    for (BeneathAccess a : {BeneathAccess::Read, BeneathAccess::ReadWrite, BeneathAccess::Append,
                            BeneathAccess::CreateReadWrite, BeneathAccess::CreateInFolder})
        EXPECT_EQ(OpenFileBeneath(root, root + "\\pipe", a), InvalidHandle);
    EXPECT_EQ(CreateFileBeneath(root, root + "\\pipe"), InvalidHandle);
}

TEST_P(SafeFilesWalk, ASecondNameIsGivenOnlyToARegularFileBeneathTheRoot) {
    enum class Setup { Plain, TargetExists, TargetIsFolder, SourceIsLink, SourceMissing,
                       TargetOutside, TargetBehindFolderLink, SourceBehindFolderLink };
    struct Row {
        const char* Name;
        Setup How;
        const char* From;
        const char* To;
        int Error;  // 0: the second name is made
    } Rows[] = {
        {"a new second name", Setup::Plain, "list.dat", "list.bak", 0},
        {"an older file under the name is replaced", Setup::TargetExists, "list.dat", "list.bak", 0},
        {"in another folder beneath the root, made on the way", Setup::Plain, "list.dat",
         "old\\list.bak", 0},
        {"a folder is never replaced", Setup::TargetIsFolder, "list.dat", "list.bak", EISDIR},
        {"a link is not given a second name", Setup::SourceIsLink, "list.dat", "list.bak", EINVAL},
        {"nothing to name", Setup::SourceMissing, "list.dat", "list.bak", ENOENT},
        {"a name outside the root", Setup::TargetOutside, "list.dat", "..\\outside\\list.bak", -1},
        {"a name behind a planted folder link", Setup::TargetBehindFolderLink, "list.dat",
         "sub\\list.bak", -1},
        {"a file behind a planted folder link", Setup::SourceBehindFolderLink, "sub\\victim.txt",
         "list.bak", -1},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Name);
        RootAndOutside t;
        const std::string root = In(t.root);
        if (R.How != Setup::SourceMissing && R.How != Setup::SourceIsLink)
            twtest::WriteFileBytes(t.root / "list.dat", "the list");
        if (R.How == Setup::TargetExists) twtest::WriteFileBytes(t.root / "list.bak", "older");
        if (R.How == Setup::TargetIsFolder) fs::create_directory(t.root / "list.bak");
        if (R.How == Setup::SourceIsLink) fs::create_symlink(t.outside / "victim.txt", t.root / "list.dat");
        if (R.How == Setup::TargetBehindFolderLink || R.How == Setup::SourceBehindFolderLink)
            fs::create_directory_symlink(t.outside, t.root / "sub");
        const std::vector<std::string> Before = ListTree(t.root);
        errno = 0;
        const bool Made = LinkBeneath(root, root + "\\" + R.From, root + "\\" + R.To);
        const int Error = errno;
        EXPECT_TRUE(t.OutsideUntouched());
        if (R.Error == 0) {
            ASSERT_TRUE(Made) << std::strerror(Error);
            const fs::path To = t.root / ToSystemPath(R.To);
            EXPECT_EQ(twtest::ReadFileBytes(To), "the list");
            EXPECT_TRUE(fs::equivalent(To, t.root / "list.dat"));
            // Nothing else is left: no temporary beside the new name.
            std::vector<std::string> After = ListTree(t.root);
            std::vector<std::string> Want = Before;
            for (const std::string& Name : {fs::relative(To, t.root).string(),
                                            fs::relative(To, t.root).parent_path().string()})
                if (!Name.empty() && std::find(Want.begin(), Want.end(), Name) == Want.end())
                    Want.push_back(Name);
            std::sort(Want.begin(), Want.end());
            EXPECT_EQ(After, Want);
        } else {
            EXPECT_FALSE(Made);
            if (R.Error > 0) EXPECT_EQ(Error, R.Error);
            // Nothing is made, nothing replaced.
            EXPECT_EQ(ListTree(t.root), Before);
            if (R.How == Setup::TargetIsFolder) EXPECT_TRUE(fs::is_directory(t.root / "list.bak"));
        }
    }
}

TEST(SafeFiles, ReplaceKeepsModeLeavesNoTemporaryAndAbandonKeepsTheOld) {
    twtest::TempDir dir;
    std::string root = In(dir.path());
    twtest::WriteFileBytes(dir.path() / "Data.txt", "old");
    fs::permissions(dir.path() / "Data.txt", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(ReplaceFileBeneath(root, root + "\\data.txt", "new content", true));
    EXPECT_EQ(ListTree(dir.path()), std::vector<std::string>{"Data.txt"});
    EXPECT_EQ(twtest::ReadFileBytes(dir.path() / "Data.txt"), "new content");
    EXPECT_EQ(fs::status(dir.path() / "Data.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    {
        AtomicFileWriter w;
        ASSERT_TRUE(w.Open(root, root + "\\Data.txt"));
        EXPECT_TRUE(w.Write("half", 4));
        EXPECT_EQ(ListTree(dir.path()).size(), 2u) << "the temporary lies beside the target";
    }  // destroyed uncommitted
    EXPECT_EQ(ListTree(dir.path()), std::vector<std::string>{"Data.txt"});
    EXPECT_EQ(twtest::ReadFileBytes(dir.path() / "Data.txt"), "new content");

    AtomicFileWriter w;
    ASSERT_TRUE(w.Open(root, root + "\\sub\\fresh.bin"));
    ASSERT_NE(w.Handle(), InvalidHandle);
    EXPECT_TRUE(w.Write("abc", 3));
    EXPECT_TRUE(w.Commit());
    EXPECT_EQ(w.Handle(), InvalidHandle);
    EXPECT_EQ(twtest::ReadFileBytes(dir.path() / "sub" / "fresh.bin"), "abc");
    EXPECT_FALSE(w.Commit()) << "nothing left to commit";

    // A folder in the target's place is not replaced.
    fs::create_directory(dir.path() / "folder");
    EXPECT_FALSE(ReplaceFileBeneath(root, root + "\\folder", "x"));
    EXPECT_TRUE(fs::is_directory(dir.path() / "folder"));
}

// A writer that keeps an existing file: a file of the name (in any letter case) at the open, or
// one that appears before the commit, stays as it is, and no temporary is left.
TEST(SafeFiles, AWriterThatKeepsExistingFilesNeverReplacesOne) {
    const struct {
        const char* Name;
        bool Keep;
        const char* Before;       // made before the open, or null
        const char* Meanwhile;    // made between the open and the commit, or null
        bool Opens, Commits;
    } Cases[] = {
        {"free name", true, nullptr, nullptr, true, true},
        {"taken", true, "t.txt", nullptr, false, false},
        {"taken in other letters", true, "T.TXT", nullptr, false, false},
        {"taken meanwhile", true, nullptr, "t.txt", true, false},
        {"taken meanwhile in other letters", true, nullptr, "t.TxT", true, false},
        // A writer that may replace: a file that took the free name meanwhile is replaced whole.
        {"free name, replacing", false, nullptr, nullptr, true, true},
        {"taken meanwhile, replacing", false, nullptr, "t.txt", true, true},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        twtest::TempDir dir;
        const std::string root = In(dir.path());
        if (C.Before) twtest::WriteFileBytes(dir.path() / C.Before, "theirs");
        AtomicFileWriter w;
        errno = 0;
        ASSERT_EQ(w.Open(root, root + "\\t.txt", C.Keep), C.Opens);
        if (!C.Opens) {
            EXPECT_EQ(errno, EEXIST);
        } else {
            EXPECT_TRUE(w.Write("mine", 4));
            if (C.Meanwhile) twtest::WriteFileBytes(dir.path() / C.Meanwhile, "theirs");
            errno = 0;
            EXPECT_EQ(w.Commit(), C.Commits);
            if (!C.Commits) EXPECT_EQ(errno, EEXIST);
        }
        const char* Theirs = C.Before ? C.Before : C.Meanwhile;
        if (Theirs && C.Keep) {
            EXPECT_EQ(ListTree(dir.path()), std::vector<std::string>{Theirs});
            EXPECT_EQ(twtest::ReadFileBytes(dir.path() / Theirs), "theirs");
        } else {
            EXPECT_EQ(ListTree(dir.path()), std::vector<std::string>{"t.txt"});
            EXPECT_EQ(twtest::ReadFileBytes(dir.path() / "t.txt"), "mine");
        }
    }
}

TEST(SafeFiles, ANewFileIsSeenInItsFolderOnlyWhole) {
    // A file that replaces nothing shows under no name while it is written: a kill then leaves
    // nothing behind, and the folder changes once.
    const struct {
        const char* Name;
        bool Commit;
    } Cases[] = {{"committed", true}, {"abandoned", false}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        twtest::TempDir dir;
        const std::string root = In(dir.path());
        AtomicFileWriter w;
        ASSERT_TRUE(w.Open(root, root + "\\sub\\new.txt"));
        ASSERT_TRUE(w.Write("whole", 5));
        EXPECT_EQ(ListTree(dir.path()), std::vector<std::string>{"sub"});
        if (C.Commit) {
            ASSERT_TRUE(w.Commit());
            EXPECT_EQ(ListTree(dir.path()), (std::vector<std::string>{"sub", "sub/new.txt"}));
            EXPECT_EQ(twtest::ReadFileBytes(dir.path() / "sub" / "new.txt"), "whole");
        } else {
            w.Abandon();
            EXPECT_EQ(ListTree(dir.path()), std::vector<std::string>{"sub"});
        }
    }
}

// A file written without a name gets it by its descriptor, or through /proc where the kernel
// refuses that: either way the file is named whole, a name taken meanwhile is replaced whole, and
// a folder removed meanwhile fails the commit.
class SafeFilesLinkForm : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { SetLinkByDescriptorForTest(GetParam()); }
    void TearDown() override { SetLinkByDescriptorForTest(true); }
};
INSTANTIATE_TEST_SUITE_P(DescriptorOrProc, SafeFilesLinkForm, ::testing::Bool());

TEST_P(SafeFilesLinkForm, ANewFileIsNamedWholeAndAGoneFolderFailsTheCommit) {
    enum class Meanwhile { Nothing, NameTaken, FolderGone };
    const struct {
        const char* Name;
        Meanwhile Event;
        bool Committed;
        const char* Left;  // the file's content afterwards; null: no file
    } Cases[] = {
        {"nothing", Meanwhile::Nothing, true, "new"},
        {"name taken", Meanwhile::NameTaken, true, "new"},
        {"folder gone", Meanwhile::FolderGone, false, nullptr},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        twtest::TempDir dir;
        const std::string root = In(dir.path());
        const fs::path Page = dir.path() / "sub" / "page.html";
        AtomicFileWriter w;
        ASSERT_TRUE(w.Open(root, root + "\\sub\\page.html"));
        ASSERT_TRUE(w.Write("new", 3));
        if (C.Event == Meanwhile::NameTaken) twtest::WriteFileBytes(Page, "other");
        if (C.Event == Meanwhile::FolderGone) fs::remove_all(dir.path() / "sub");
        EXPECT_EQ(w.Commit(), C.Committed);
        if (C.Left) {
            EXPECT_EQ(twtest::ReadFileBytes(Page), C.Left);
            EXPECT_EQ(ListTree(dir.path()), (std::vector<std::string>{"sub", "sub/page.html"}));
        } else {
            EXPECT_FALSE(fs::exists(Page));
        }
    }
}

TEST(SafeFiles, KilledInTheMiddleOfAReplaceLeavesOldOrNewWhole) {
    twtest::TempDir dir;
    std::string root = In(dir.path());
    // Two contents large enough that a write takes several system calls.
    const std::string a(300000, 'a'), b(200000, 'b');
    ASSERT_TRUE(ReplaceFileBeneath(root, root + "\\state.dat", a));
    std::mt19937 rng(12345);
    int sawA = 0, sawB = 0;
    for (int round = 0; round < 25; ++round) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0;; ++i)
                ReplaceFileBeneath(root, root + "\\state.dat", (i & 1) ? a : b, (i & 2) != 0);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        std::string now = twtest::ReadFileBytes(dir.path() / "state.dat");
        ASSERT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
        (now == a ? sawA : sawB)++;
    }
    // Left-over temporaries carry the recognisable name.
    for (const std::string& n : ListTree(dir.path()))
        if (n != "state.dat") {
            EXPECT_EQ(n.rfind(".~tw", 0), 0u) << n;
        }
    EXPECT_GT(sawA + sawB, 0);
}

// Each file system is flushed once, through the first descriptor given for it (the one opened
// earliest, which alone is told of every write-back error since); a descriptor that cannot be
// told is a failed flush of its own, and a failed flush is reported for its file system.
TEST(SafeFiles, FileSystemsAreFlushedThroughTheFirstDescriptorOfEach) {
    twtest::TempDir dir;
    const auto Open = [](const fs::path& p, int flags) { return ::open(p.c_str(), flags | O_CLOEXEC, 0600); };
    const int a = Open(dir.path() / "a", O_RDWR | O_CREAT);
    const int b = Open(dir.path() / "b", O_RDWR | O_CREAT);
    const int folder = Open(dir.path(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_GE(folder, 0);
    // A second file system when there is one (a memory file system).
    int other = Open("/dev/shm", O_RDONLY | O_DIRECTORY);
    struct stat here {}, there {};
    ASSERT_EQ(::fstat(a, &here), 0);
    if (other >= 0 && (::fstat(other, &there) != 0 || there.st_dev == here.st_dev)) {
        ::close(other);
        other = -1;
    }
    int closed = ::dup(a);
    ::close(closed);
    const struct {
        const char* name;
        std::vector<int> given;
        int failing;  // the descriptor whose flush fails (-1: none)
        std::vector<int> flushed;
        std::vector<int> errors;  // per file system flushed or not told, in the order given
    } cases[] = {
        {"earliest first", {a, b, folder}, -1, {a}, {0}},
        {"another order", {folder, b, a}, -1, {folder}, {0}},
        {"a failed flush", {b, a}, b, {b}, {EIO}},
        {"a descriptor not told", {closed, b}, -1, {b}, {EBADF, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> flushed;
        SetFileSystemFlushForTest([&](int fd) {
            flushed.push_back(fd);
            return fd == c.failing ? EIO : 0;
        });
        std::vector<dev_t> of;
        const auto result = FlushFileSystemsThrough(c.given, &of);
        SetFileSystemFlushForTest({});
        EXPECT_EQ(flushed, c.flushed);
        std::vector<int> errors;
        for (const auto& f : result) errors.push_back(f.Error);
        EXPECT_EQ(errors, c.errors);
        ASSERT_EQ(of.size(), c.given.size());
        for (std::size_t i = 0; i < of.size(); ++i)
            EXPECT_EQ(of[i], c.given[i] == closed ? dev_t(-1) : here.st_dev) << i;
    }
    if (other >= 0) {
        std::vector<int> flushed;
        SetFileSystemFlushForTest([&](int fd) {
            flushed.push_back(fd);
            return 0;
        });
        const auto result = FlushFileSystemsThrough({b, other, a, folder});
        SetFileSystemFlushForTest({});
        EXPECT_EQ(flushed, (std::vector<int>{b, other}));
        ASSERT_EQ(result.size(), 2u);
        EXPECT_EQ(result[1].Device, there.st_dev);
        ::close(other);
    }
    // Without the seam the system's flush answers.
    const auto real = FlushFileSystemsThrough({a});
    ASSERT_EQ(real.size(), 1u);
    EXPECT_EQ(real[0].Error, 0);
    for (int fd : {a, b, folder}) ::close(fd);
}

TEST(SafeFiles, BatchRenamesOnlyAtItsFlushAndAFailedFileSparesTheOthers) {
    twtest::TempDir dir;
    const std::string root = In(dir.path());
    ASSERT_TRUE(ReplaceFileBeneath(root, root + "\\old.txt", "old"));
    auto Writer = [&](const std::string& Name, const std::string& Data) {
        auto w = std::make_unique<AtomicFileWriter>();
        EXPECT_TRUE(w->Open(root, root + "\\" + Name));
        EXPECT_TRUE(w->Write(Data.data(), std::int64_t(Data.size())));
        return w;
    };
    struct Case {
        const char* what;
        std::size_t maxPending;
        std::vector<std::pair<std::string, std::string>> files;
        bool flushByHand;  // else the batch is destroyed with files pending
    } cases[] = {
        {"flushed by hand", 10, {{"a.txt", "A"}, {"sub\\b.txt", "B"}, {"old.txt", "new"}}, true},
        {"flushed when destroyed", 10, {{"c.txt", "C"}, {"old.txt", "newer"}}, false},
        {"flushed when full", 2, {{"d.txt", "D"}, {"e.txt", "E"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto Now = [&](const std::string& name) {
            std::string path = name;
            std::replace(path.begin(), path.end(), '\\', '/');
            return fs::exists(dir.path() / path) ? twtest::ReadFileBytes(dir.path() / path) : "(none)"s;
        };
        std::vector<std::string> before;
        for (const auto& f : c.files) before.push_back(Now(f.first));
        {
            AtomicFileBatch batch(c.maxPending);
            for (std::size_t i = 0; i < c.files.size(); ++i) {
                EXPECT_TRUE(batch.Add(Writer(c.files[i].first, c.files[i].second)));
                if (i + 1 < c.maxPending) {
                    // Until the flush every target keeps what it had.
                    for (std::size_t j = 0; j < c.files.size(); ++j) EXPECT_EQ(Now(c.files[j].first), before[j]);
                }
            }
            if (c.flushByHand) EXPECT_TRUE(batch.Flush());
            EXPECT_EQ(batch.Failures(), 0u);
        }
        for (const auto& [name, data] : c.files) EXPECT_EQ(Now(name), data) << name;
        for (const std::string& n : ListTree(dir.path())) EXPECT_EQ(n.find(".~tw"), std::string::npos) << n;
    }

    // A target that became a folder before the flush fails alone: its temporary goes, the other
    // file lands, and the batch reports the failure. A writer that never opened is refused.
    AtomicFileBatch batch;
    EXPECT_TRUE(batch.Add(Writer("f.txt", "F")));
    EXPECT_TRUE(batch.Add(Writer("g.txt", "G")));
    fs::create_directory(dir.path() / "f.txt");
    EXPECT_FALSE(batch.Add(std::make_unique<AtomicFileWriter>()));
    EXPECT_FALSE(batch.Flush());
    EXPECT_EQ(batch.Failures(), 2u);
    EXPECT_TRUE(fs::is_directory(dir.path() / "f.txt"));
    EXPECT_EQ(twtest::ReadFileBytes(dir.path() / "g.txt"), "G");
    for (const std::string& n : ListTree(dir.path())) EXPECT_EQ(n.find(".~tw"), std::string::npos) << n;
}

// A tree of new files long enough for the early write-backs to begin while it fills (and for
// one to be running at the last flush, or at the batch's end without one): every file is whole
// afterwards, and the batch counts no failure.
TEST(SafeFiles, BatchNamingNewFilesAtOnceKeepsEveryFileAcrossEarlyWriteBacks) {
    for (const bool flushAtEnd : {true, false}) {
        SCOPED_TRACE(flushAtEnd ? "last flush" : "batch ended without one");
        twtest::TempDir dir;
        const std::string root = In(dir.path());
        const std::size_t files = AtomicFileBatch::kEarlyWriteBackFiles * 3 + 7;
        {
            AtomicFileBatch batch(16, BatchNaming::NewNamesAtOnce);
            for (std::size_t i = 0; i < files; ++i) {
                auto w = std::make_unique<AtomicFileWriter>();
                ASSERT_TRUE(w->Open(root, root + "\\d" + std::to_string(i % 7) + "\\f" + std::to_string(i)));
                const std::string data(100 + i % 50, char('a' + i % 26));
                ASSERT_TRUE(w->Write(data.data(), std::int64_t(data.size())));
                ASSERT_TRUE(batch.Add(std::move(w)));
            }
            if (flushAtEnd) {
                EXPECT_TRUE(batch.Flush(true));
                EXPECT_EQ(batch.Failures(), 0u);
            }
        }
        std::size_t seen = 0;
        for (std::size_t i = 0; i < files; ++i) {
            const fs::path p = dir.path() / ("d" + std::to_string(i % 7)) / ("f" + std::to_string(i));
            ASSERT_EQ(twtest::ReadFileBytes(p), std::string(100 + i % 50, char('a' + i % 26))) << p;
            ++seen;
        }
        EXPECT_EQ(seen, files);
        for (const std::string& n : ListTree(dir.path())) EXPECT_EQ(n.find(".~tw"), std::string::npos) << n;
    }
}

TEST(SafeFiles, BatchNamingNewFilesAtOnceReplacesNothingBeforeItsFlush) {
    twtest::TempDir dir;
    const std::string root = In(dir.path());
    ASSERT_TRUE(ReplaceFileBeneath(root, root + "\\old.txt", "old"));
    fs::create_directory(dir.path() / "outside");
    twtest::WriteFileBytes(dir.path() / "outside" / "secret.txt", "secret");
    fs::create_symlink(dir.path() / "outside" / "secret.txt", dir.path() / "link.txt");
    auto Now = [&](const std::string& name) {
        const fs::path p = dir.path() / name;
        if (fs::is_symlink(p)) return "(link)"s;
        if (fs::is_directory(p)) return "(folder)"s;
        return fs::exists(p) ? twtest::ReadFileBytes(p) : "(none)"s;
    };
    struct Case {
        const char* name;
        enum class Made { Nothing, File, Folder } made;  // by another program between open and add
        std::string afterAdd, afterFlush;
        bool fails;
    } cases[] = {
        {"new.txt", Case::Made::Nothing, "NEW new.txt", "NEW new.txt", false},
        {"sub/deeper/new.txt", Case::Made::Nothing, "NEW sub/deeper/new.txt", "NEW sub/deeper/new.txt", false},
        {"old.txt", Case::Made::Nothing, "old", "NEW old.txt", false},
        {"raced.txt", Case::Made::File, "theirs", "NEW raced.txt", false},
        // A folder in the way is never replaced: that file fails alone.
        {"folder.txt", Case::Made::Folder, "(folder)", "(folder)", true},
        // A link in the way is replaced as a name; what it points to is never written.
        {"link.txt", Case::Made::Nothing, "(link)", "NEW link.txt", false},
    };
    AtomicFileBatch batch(16, BatchNaming::NewNamesAtOnce);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string inRoot = c.name;
        std::replace(inRoot.begin(), inRoot.end(), '/', '\\');
        auto w = std::make_unique<AtomicFileWriter>();
        ASSERT_TRUE(w->Open(root, root + "\\" + inRoot));
        const std::string data = "NEW "s + c.name;
        ASSERT_TRUE(w->Write(data.data(), std::int64_t(data.size())));
        if (c.made == Case::Made::File) twtest::WriteFileBytes(dir.path() / c.name, "theirs");
        if (c.made == Case::Made::Folder) fs::create_directory(dir.path() / c.name);
        EXPECT_TRUE(batch.Add(std::move(w)));
        EXPECT_EQ(Now(c.name), c.afterAdd);
    }
    EXPECT_EQ(batch.PendingCount(), 4u);
    EXPECT_FALSE(batch.Flush(true));
    EXPECT_EQ(batch.Failures(), 1u);
    for (const Case& c : cases) EXPECT_EQ(Now(c.name), c.afterFlush) << c.name;
    EXPECT_EQ(twtest::ReadFileBytes(dir.path() / "outside" / "secret.txt"), "secret");
    for (const std::string& n : ListTree(dir.path())) EXPECT_EQ(n.find(".~tw"), std::string::npos) << n;
}
