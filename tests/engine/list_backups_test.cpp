// Backup copies of the project list: which copies a save makes for given draws, a copy that
// cannot be written, and the weekday copy's once-a-day refresh.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/list_backups.h"
#include "foundation/datetime.h"
#include "foundation/file_util.h"
#include "foundation/safe_files.h"
#include "support/test_support.h"

using namespace tw;
namespace fs = std::filesystem;

namespace {

class ListBackups : public ::testing::Test {
protected:
    void SetUp() override { Dir = FromSystemPath(T.str()) + "\\"; }
    fs::path Path(const std::string& Ext) { return T.path() / ("quelby" + Ext); }
    twtest::TempDir T;
    std::string Dir;
};

// Draws answered from a script, in order; each call's bound is recorded.
TBackupDraw Scripted(std::deque<std::uint32_t> Values, std::vector<std::uint32_t>& Bounds) {
    return [Values, &Bounds](std::uint32_t Below) mutable {
        Bounds.push_back(Below);
        const std::uint32_t V = Values.front();
        Values.pop_front();
        return V;
    };
}

TEST_F(ListBackups, TheDrawsDecideTheOlderGenerations) {
    struct Row {
        const char* Name;
        std::deque<std::uint32_t> Draws;
        std::vector<const char*> Made;
    } Rows[] = {
        {"no draw hits: the previous list only", {0, 0, 0}, {".bak"}},
        {"one in ten", {5, 0, 0}, {".bak", ".bk1"}},
        {"first of the two in a hundred", {0, 55, 0}, {".bak", ".bk2"}},
        {"second of the two in a hundred", {0, 77, 0}, {".bak", ".bk2"}},
        {"the third draw", {0, 0, 27}, {".bak", ".bk3"}},
        {"the third draw's other value", {0, 0, 34}, {".bak", ".bk3"}},
        {"values next to the hits", {4, 56, 28}, {".bak"}},
        {"all at once", {5, 77, 34}, {".bak", ".bk1", ".bk2", ".bk3"}},
    };
    for (const Row& R : Rows) {
        for (const char* E : {".bak", ".bk1", ".bk2", ".bk3"}) fs::remove(Path(E));
        twtest::WriteFileBytes(Path(".dat").string(), R.Name);
        std::vector<std::uint32_t> Bounds;
        EXPECT_TRUE(RotateBackupCopies(Dir, "quelby", Scripted(R.Draws, Bounds)).empty()) << R.Name;
        EXPECT_EQ(Bounds, (std::vector<std::uint32_t>{10, 100, 100})) << R.Name;
        for (const char* E : {".bak", ".bk1", ".bk2", ".bk3"}) {
            const bool Want = std::find_if(R.Made.begin(), R.Made.end(),
                                           [&](const char* M) { return std::string(M) == E; }) != R.Made.end();
            EXPECT_EQ(fs::exists(Path(E)), Want) << R.Name << " " << E;
            if (Want) EXPECT_EQ(twtest::ReadFileBytes(Path(E).string()), R.Name) << E;
        }
    }
}

TEST_F(ListBackups, ACopyThatCannotBeWrittenIsNamedAndTheOthersAreMade) {
    std::vector<std::uint32_t> Bounds;
    // Nothing to copy: nothing made, nothing failed.
    EXPECT_TRUE(RotateBackupCopies(Dir, "quelby", Scripted({5, 55, 27}, Bounds)).empty());
    EXPECT_FALSE(fs::exists(Path(".bak")));

    twtest::WriteFileBytes(Path(".dat").string(), "list");
    fs::create_directory(Path(".bak"));
    const auto Failed = RotateBackupCopies(Dir, "quelby", Scripted({5, 0, 0}, Bounds));
    EXPECT_EQ(Failed, (std::vector<std::string>{"quelby.bak"}));
    EXPECT_EQ(twtest::ReadFileBytes(Path(".bk1").string()), "list");
    // A copy made for the first time is the user's alone.
    EXPECT_EQ(fs::status(Path(".bk1")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(ListBackups, TheWeekdayCopyIsRefreshedAtMostOnceADay) {
    const TDateTime Today = Now();
    const fs::path Weekly = Path(".bw" + std::to_string(DayOfWeek(Today)));
    twtest::WriteFileBytes(Path(".dat").string(), "monday");
    ASSERT_TRUE(RefreshWeekdayCopy(Dir, "quelby", Today));
    EXPECT_EQ(twtest::ReadFileBytes(Weekly.string()), "monday");
    // A copy of today stays.
    twtest::WriteFileBytes(Path(".dat").string(), "later that day");
    ASSERT_TRUE(RefreshWeekdayCopy(Dir, "quelby", Today));
    EXPECT_EQ(twtest::ReadFileBytes(Weekly.string()), "monday");
    // One from last week is replaced.
    fs::last_write_time(Weekly, fs::file_time_type::clock::now() - std::chrono::hours(24 * 7));
    ASSERT_TRUE(RefreshWeekdayCopy(Dir, "quelby", Today));
    EXPECT_EQ(twtest::ReadFileBytes(Weekly.string()), "later that day");
}

TEST_F(ListBackups, CopiesLeftReadableByOthersAreMadePrivate) {
    // The copies hold the list's encoded passwords: a copy an earlier version left readable by
    // others is private once it is written again.
    const TDateTime Today = Now();
    const fs::path Weekly = Path(".bw" + std::to_string(DayOfWeek(Today)));
    twtest::WriteFileBytes(Path(".dat").string(), "list");
    for (const fs::path& P : {Path(".bak"), Weekly}) {
        twtest::WriteFileBytes(P.string(), "old");
        fs::permissions(P, fs::perms(0644));
    }
    fs::last_write_time(Weekly, fs::file_time_type::clock::now() - std::chrono::hours(24 * 7));
    std::vector<std::uint32_t> Bounds;
    EXPECT_TRUE(RotateBackupCopies(Dir, "quelby", Scripted({0, 0, 0}, Bounds)).empty());
    EXPECT_TRUE(RefreshWeekdayCopy(Dir, "quelby", Today));
    for (const fs::path& P : {Path(".bak"), Weekly}) {
        EXPECT_EQ(twtest::ReadFileBytes(P.string()), "list") << P;
        EXPECT_EQ(fs::status(P).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write)
            << P;
    }
}

TEST_F(ListBackups, AKeptListStaysAsItWasThroughLaterSaves) {
    // Each row is one save: the copies are kept with its draws, then the new list is put in
    // place as the program does it (a new file under the list's name). Afterwards each copy
    // holds the list of the save it was made at.
    struct Row {
        const char* NewList;
        std::deque<std::uint32_t> Draws;
        const char* Bak;
        const char* Bk1;
    } Rows[] = {
        {"first", {5, 0, 0}, "original", "original"},
        {"second", {0, 0, 0}, "first", "original"},
        {"third", {0, 0, 0}, "second", "original"},
        {"fourth", {5, 0, 0}, "third", "third"},
    };
    twtest::WriteFileBytes(Path(".dat").string(), "original");
    for (const Row& R : Rows) {
        std::vector<std::uint32_t> Bounds;
        EXPECT_TRUE(RotateBackupCopies(Dir, "quelby", Scripted(R.Draws, Bounds)).empty()) << R.NewList;
        ASSERT_TRUE(ReplaceFileBeneath(Dir, Dir + "quelby.dat", R.NewList, true)) << R.NewList;
        EXPECT_EQ(twtest::ReadFileBytes(Path(".dat").string()), R.NewList);
        EXPECT_EQ(twtest::ReadFileBytes(Path(".bak").string()), R.Bak) << R.NewList;
        EXPECT_EQ(twtest::ReadFileBytes(Path(".bk1").string()), R.Bk1) << R.NewList;
        for (const char* E : {".bak", ".bk1"})
            EXPECT_EQ(fs::status(Path(E)).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write)
                << R.NewList << " " << E;
    }
}

TEST_F(ListBackups, AListNamedThroughALinkIsKeptAsAFileOfItsOwn) {
    // A list file that is a symbolic link is copied, never kept as a second link: the copy must
    // hold the list even when the link is changed or goes.
    const fs::path Elsewhere = T.path() / "elsewhere.dat";
    twtest::WriteFileBytes(Elsewhere.string(), "linked list");
    fs::create_symlink(Elsewhere, Path(".dat"));
    std::vector<std::uint32_t> Bounds;
    EXPECT_TRUE(RotateBackupCopies(Dir, "quelby", Scripted({0, 0, 0}, Bounds)).empty());
    fs::remove(Elsewhere);
    EXPECT_FALSE(fs::is_symlink(Path(".bak")));
    EXPECT_EQ(twtest::ReadFileBytes(Path(".bak").string()), "linked list");
}

}  // namespace
