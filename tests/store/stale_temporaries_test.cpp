// Leftover temporaries of killed writes: which files of a folder go, and which stay.
#include "store/stale_temporaries.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "foundation/file_util.h"
#include "platform/paths.h"
#include "store/download_store.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// The number of a process that has ended (a child that exits at once, reaped).
long EndedProcess() {
    const pid_t Child = ::fork();
    if (Child == 0) ::_exit(0);
    int Status = 0;
    ::waitpid(Child, &Status, 0);
    return long(Child);
}

std::string TemporaryName(long Pid, unsigned Counter) {
    char Name[80];
    std::snprintf(Name, sizeof Name, ".~tw%lx-%x-5f3c2a.tmp", Pid, Counter);
    return Name;
}

// Sets the file's times Seconds into the past (the link itself for a link).
void MakeOld(const fs::path& P, int Seconds) {
    const auto When = std::chrono::system_clock::now() - std::chrono::seconds(Seconds);
    const long S = long(std::chrono::system_clock::to_time_t(When));
    struct timespec Times[2] = {{S, 0}, {S, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, P.c_str(), Times, AT_SYMLINK_NOFOLLOW), 0) << P;
}

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

TEST(StaleTemporaries, OnlyOldLeftoversOfEndedProcessesGo) {
    twtest::TempDir Dir;
    const fs::path Folder = Dir.path() / "site" / "d1";
    fs::create_directories(Folder);
    fs::create_directories(Dir.path() / "outside");
    const long Gone = EndedProcess();
    const long Self = long(::getpid());
    const long Parent = long(::getppid());  // runs as long as this test does
    enum class Kind { File, Folder, Link };
    struct Row {
        const char* What;
        std::string Name;
        Kind Is;
        int AgeSeconds;  // how long before the run's start it was last changed (< 0: after)
        bool Removed;
    };
    const Row Rows[] = {
        {"own temporary of a killed run", TemporaryName(Gone, 1), Kind::File, 60, true},
        {"another of the same run", TemporaryName(Gone, 2), Kind::File, 3600, true},
        {"own temporary of this run", TemporaryName(Self, 3), Kind::File, 60, false},
        {"a running program's temporary", TemporaryName(Parent, 4), Kind::File, 60, false},
        {"changed after the run began", TemporaryName(Gone, 5), Kind::File, -5, false},
        {"a link named as a temporary", TemporaryName(Gone, 6), Kind::Link, 60, false},
        {"a folder named as a temporary", TemporaryName(Gone, 7), Kind::Folder, 60, false},
        {"upper-case letters", ".~TW1A2B-1-2.TMP", Kind::File, 60, false},
        {"no process part", ".~tw-1-2.tmp", Kind::File, 60, false},
        {"two parts only", ".~tw1a2b-1.tmp", Kind::File, 60, false},
        {"not hexadecimal", ".~tw1g2b-1-2.tmp", Kind::File, 60, false},
        {"another extension", ".~tw1a2b-1-2.tmp.html", Kind::File, 60, false},
        {"without the dot", "~tw1a2b-1-2.tmp", Kind::File, 60, false},
        {"a user's file", "notes.tmp", Kind::File, 60, false},
        {"a saved page", "index.html", Kind::File, 60, false},
    };
    for (const Row& R : Rows) {
        const fs::path P = Folder / R.Name;
        switch (R.Is) {
            case Kind::File: twtest::WriteFileBytes(P, "bytes"); break;
            case Kind::Folder: fs::create_directories(P); break;
            case Kind::Link:
                twtest::WriteFileBytes(Dir.path() / "outside" / "target", "keep");
                fs::create_symlink(Dir.path() / "outside" / "target", P);
                break;
        }
        MakeOld(P, R.AgeSeconds < 0 ? 0 : R.AgeSeconds);
    }
    // The run began 10 s ago: files changed 60 s and more ago are older, the others newer.
    const std::int64_t RunStart = NowNs() - std::int64_t(10) * 1000000000;
    const std::size_t Removed =
        tw::RemoveStaleTemporaries(tw::ToInternalSpelling(Dir.path() / "site"),
                                   tw::ToInternalSpelling(Folder), RunStart);
    std::size_t Expected = 0;
    for (const Row& R : Rows) {
        Expected += R.Removed;
        EXPECT_EQ(!fs::exists(fs::symlink_status(Folder / R.Name)), R.Removed) << R.What;
    }
    EXPECT_EQ(Removed, Expected);
    EXPECT_EQ(twtest::ReadFileBytes(Dir.path() / "outside" / "target"), "keep");
}

// A folder reached through a link is not swept: the walk below the root passes no link.
TEST(StaleTemporaries, NoFolderReachedThroughALink) {
    twtest::TempDir Dir;
    fs::create_directories(Dir.path() / "site");
    fs::create_directories(Dir.path() / "outside");
    const fs::path Leftover = Dir.path() / "outside" / TemporaryName(EndedProcess(), 1);
    twtest::WriteFileBytes(Leftover, "bytes");
    MakeOld(Leftover, 60);
    fs::create_directory_symlink(Dir.path() / "outside", Dir.path() / "site" / "link");
    EXPECT_EQ(tw::RemoveStaleTemporaries(tw::ToInternalSpelling(Dir.path() / "site"),
                                         tw::ToInternalSpelling(Dir.path() / "site" / "link"),
                                         NowNs()),
              0u);
    EXPECT_TRUE(fs::exists(Leftover));
}

// The store clears a folder's leftovers when it first writes there, and keeps the new file.
TEST(StaleTemporaries, TheStoreClearsAFolderItWritesTo) {
    twtest::TempDir Dir;
    const fs::path Folder = Dir.path() / "site" / "d2";
    fs::create_directories(Folder);
    // Older than this test program: a leftover of a program killed before it started.
    const fs::path Leftover = Folder / TemporaryName(EndedProcess(), 9);
    twtest::WriteFileBytes(Leftover, "cut");
    MakeOld(Leftover, 3600);
    tw::StoreRequest R;
    R.Root = tw::ToInternalSpelling(Dir.path() / "site");
    R.Target = tw::ToInternalSpelling(Folder / "page.html");
    R.Body = tw::StoreBytes::Of("<html>whole</html>");
    EXPECT_TRUE(tw::RunInStore(std::move(R)).Succeeded());
    EXPECT_FALSE(fs::exists(Leftover));
    EXPECT_EQ(twtest::ReadFileBytes(Folder / "page.html"), "<html>whole</html>");
}
