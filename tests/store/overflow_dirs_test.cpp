// Overflow folders: the overload test with its marker, lookups through the name sets and the
// disk, the path rewrites and the error texts.
#include "store/overflow_dirs.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "foundation/file_util.h"
#include "foundation/program_options.h"
#include "foundation/string_list.h"
#include "foundation/strsearch.h"
#include "platform/paths.h"
#include "platform/thread.h"
#include "store/download_store.h"
#include "store/project.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

class Overflow : public ::testing::Test {
protected:
    void SetUp() override {
        Saved = *tw::CurrentOptions();
        tw::UpdateOptions([](tw::ProgramOptions& O) {
            O.MaxOvrFiles = 100;
            O.DirOverload = true;
        });
        tw::ResetOverflowFolderCaches();
        tw::SetSkipOverflowCache(false);
        tw::SetOverflowRescanRoll([] { return 5; });  // always rescan
        Counts.SetSorted(true);
    }
    void TearDown() override {
        tw::WaitForThreads(10000);
        tw::SetOverflowRescanRoll(nullptr);
        tw::SetSkipOverflowCache(false);
        tw::ResetOverflowFolderCaches();
        tw::PublishOptions(Saved);
    }
    std::string In(const fs::path& Rel) const { return tw::ToInternalSpelling(Dir.path() / Rel); }
    void Touch(const fs::path& Rel) const {
        fs::create_directories((Dir.path() / Rel).parent_path());
        twtest::WriteFileBytes(Dir.path() / Rel, "x");
    }
    void Fill(const fs::path& Folder, int Files) const {
        for (int I = 0; I < Files; ++I) Touch(Folder / ("f" + std::to_string(I) + ".htm"));
    }
    void WaitForSets() const {
        ASSERT_TRUE(twtest::PumpUntil([] { return !tw::OverflowScanRunning(); }, 10000));
    }
    static int Find(const std::string& Folder, const std::string& Name, bool* Found = nullptr) {
        int Index = -99;
        const bool F = tw::FindOverflowFolder(nullptr, Folder, Name, false, Index);
        if (Found) *Found = F;
        return Index;
    }

    tw::ProgramOptions Saved;
    twtest::TempDir Dir;
    tw::TStringList Counts;
};

TEST_F(Overflow, HundredFilesMakeTheFolderOverloaded) {
    struct Row {
        int Files;
        int Primaries;  // ".primary" companions are not counted
        int Roll;
        bool Overloaded;
    };
    const Row Rows[] = {
        {99, 5, 5, false},
        {100, 0, 5, true},
        {100, 0, 4, false},  // no rescan this time, nothing remembered
        {150, 0, 5, true},
    };
    int N = 0;
    for (const auto& R : Rows) {
        SCOPED_TRACE(R.Files);
        const fs::path Folder = "case" + std::to_string(N++);
        Fill(Folder, R.Files);
        for (int I = 0; I < R.Primaries; ++I) Touch(Folder / ("p" + std::to_string(I) + ".htm.primary"));
        tw::SetOverflowRescanRoll([&] { return R.Roll; });
        EXPECT_EQ(tw::IsFolderOverloaded(In(Folder), Counts), R.Overloaded);
        ASSERT_TRUE(tw::FlushStore(10000));  // the marker is written by the download store
        EXPECT_EQ(tw::ReadOverflowMarker(In(Folder)), R.Overloaded ? 100 : -1);
        bool Found = true;
        EXPECT_EQ(Find(In(Folder), "new.htm", &Found), R.Overloaded ? 0 : -1);
        EXPECT_FALSE(Found);
        EXPECT_EQ(Find(In(Folder), "F1.HTM", &Found), -1);
        EXPECT_TRUE(Found);
    }
    // Remembered: the next test needs neither the disk count nor the dice.
    tw::SetOverflowRescanRoll([] { return 0; });
    EXPECT_TRUE(tw::IsFolderOverloaded(In("case1"), Counts));
    EXPECT_FALSE(tw::IsFolderOverloaded(In("case2"), Counts));

    // The next file goes to the first overflow folder and is found there afterwards, also once
    // the folder's name set is built.
    Touch(fs::path("case1") / "%&Ovr0" / "new.htm");
    bool Found = false;
    EXPECT_EQ(Find(In("case1"), "NEW.htm", &Found), 0);
    EXPECT_TRUE(Found);
    WaitForSets();
    EXPECT_TRUE(tw::FolderNameSetReady(In("case1")));
    EXPECT_EQ(Find(In("case1"), "new.htm", &Found), 0);
    EXPECT_TRUE(Found);
    EXPECT_EQ(Find(In("case1"), "f5.htm", &Found), -1);
    EXPECT_TRUE(Found);
}

// A folder far from full counts as overloaded once it has its first overflow folder (under the
// chosen symbol, which the fixed markers do not name); an entry of that name that is a file does
// not make it so.
TEST_F(Overflow, FirstOverflowFolderUnderTheChosenSymbolMakesTheFolderOverloaded) {
    tw::UpdateOptions([](tw::ProgramOptions& O) { O.OvrSymbol = "#"; });
    struct Row {
        const char* Folder;
        const char* Entry;  // made beside ten files; empty: none
        bool EntryIsFolder;
        bool Overloaded;
    };
    const Row Rows[] = {
        {"none", "", false, false},
        {"folder", "#ovr0", true, true},
        {"upper", "#OVR0", true, true},
        {"file", "#ovr0", false, false},
        {"later", "#ovr1", true, false},  // overflow folders are used from the first one on
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Folder);
        Fill(R.Folder, 10);
        if (*R.Entry && R.EntryIsFolder) fs::create_directories(Dir.path() / R.Folder / R.Entry);
        if (*R.Entry && !R.EntryIsFolder) Touch(fs::path(R.Folder) / R.Entry);
        EXPECT_EQ(tw::IsFolderOverloaded(In(R.Folder), Counts), R.Overloaded);
    }
}

TEST_F(Overflow, LookupsAndRewrites) {
    Touch("a/%&Ovrl.tmp");
    Touch("a/here.htm");
    Touch("a/%&ovr0/zero.htm");
    Touch("a/%&ovr0/%&Ovrl.tmp");  // the first overflow folder is full itself
    Touch("a/%&ovr1/b.htm");
    struct Row {
        const char* Name;
        bool Found;
        int Index;
        const char* Applied;  // ApplyOverflowFolder of a\<name>
    };
    const Row Rows[] = {
        {"here.htm", true, -1, "a\\here.htm"},
        {"zero.htm", true, 0, "a\\%&ovr0\\zero.htm"},
        {"B.HTM", true, 1, "a\\%&ovr1\\B.HTM"},
        {"new.htm", false, 1, "a\\new.htm"},  // ovr0 full: new files go to ovr1
    };
    for (int Pass = 0; Pass < 2; ++Pass) {  // from the disk, then from the name sets
        SCOPED_TRACE(Pass);
        for (const auto& R : Rows) {
            bool Found = !R.Found;
            EXPECT_EQ(Find(In("a"), R.Name, &Found), R.Index) << R.Name;
            EXPECT_EQ(Found, R.Found) << R.Name;
            std::string Path = In("a") + "\\" + R.Name;
            tw::ApplyOverflowFolder(Path, false);
            EXPECT_EQ(Path, In("") + R.Applied) << R.Name;
        }
        WaitForSets();
    }
}

TEST_F(Overflow, NameSetsAnswerUntilSkipped) {
    Touch("s/%&Ovrl.tmp");
    Touch("s/old.htm");
    Find(In("s"), "old.htm");
    WaitForSets();
    Touch("s/late.htm");  // sets are not refreshed
    struct Row {
        bool Skip;
        bool LateFound;
    };
    for (const Row R : {Row{false, false}, Row{true, true}}) {
        tw::SetSkipOverflowCache(R.Skip);
        bool Found = false;
        Find(In("s"), "late.htm", &Found);
        EXPECT_EQ(Found, R.LateFound) << R.Skip;
        Find(In("s"), "old.htm", &Found);
        EXPECT_TRUE(Found);
    }
    // With the switch nothing is remembered in the project's list.
    Fill("t", 100);
    EXPECT_TRUE(tw::IsFolderOverloaded(In("t"), Counts));
    EXPECT_EQ(Counts.Count(), 0);
}

TEST_F(Overflow, SetsAreKeyedByTheWholeFolderPath) {
    // Two folder names whose ELF hashes (and so their eight-character keys) are equal.
    ASSERT_EQ(tw::FolderKey(In("1A")), tw::FolderKey(In("0Q")));
    Touch("1A/%&Ovrl.tmp");
    Touch("1A/only1a.htm");
    Touch("0Q/%&Ovrl.tmp");
    Touch("0Q/only0q.htm");
    Find(In("1A"), "x");
    Find(In("0Q"), "x");
    WaitForSets();
    bool Found = true;
    Find(In("0Q"), "only1a.htm", &Found);
    EXPECT_FALSE(Found);
    Find(In("0Q"), "only0q.htm", &Found);
    EXPECT_TRUE(Found);
    Find(In("1A"), "only1a.htm", &Found);
    EXPECT_TRUE(Found);
}

TEST_F(Overflow, ProjectListAndOptionOff) {
    Touch("p/a.htm");
    tw::TDClass Project;
    Project.PerFolderCounts.AddObjectInt(tw::LowerAscii(In("p")), 100);
    int Index = -99;
    EXPECT_FALSE(tw::FindOverflowFolder(&Project, In("p"), "new.htm", false, Index));
    EXPECT_EQ(Index, 0);  // listed as full: new files go to the first overflow folder
    EXPECT_TRUE(tw::FindOverflowFolder(&Project, In("p"), "A.htm", false, Index));
    EXPECT_EQ(Index, -1);
    tw::UpdateOptions([](tw::ProgramOptions& O) { O.DirOverload = false; });
    Fill("q", 120);
    EXPECT_FALSE(tw::IsFolderOverloaded(In("q"), Counts));
    EXPECT_FALSE(tw::IsFolderOverloaded(In("missing"), Counts));
}

// "Nothing there" is said only when the disk was asked for the very name and had nothing of
// it: callers then skip their own look at the name.
TEST_F(Overflow, NothingThereOnlyWhenTheDiskHasNoEntryOfTheName) {
    Touch("plain/page.htm");
    fs::create_directories(Dir.path() / "plain" / "sub");
    Touch("full/%&Ovrl.tmp");
    tw::TDClass Listed;
    Listed.PerFolderCounts.AddObjectInt(tw::LowerAscii(In("listed")), 100);
    fs::create_directories(Dir.path() / "listed");
    struct Row {
        const char* Folder;
        const char* Name;
        const tw::TDClass* Project;
        bool Found;
        bool NothingThere;
    };
    const Row Rows[] = {
        {"plain", "new.htm", nullptr, false, true},
        {"plain", "page.htm", nullptr, true, false},
        {"plain", "PAGE.HTM", nullptr, true, false},  // another letter case is the same file
        {"plain", "sub", nullptr, true, false},       // a folder of the name
        {"plain", "SUB", nullptr, true, false},
        {"missing", "new.htm", nullptr, false, true},
        {"full", "new.htm", nullptr, false, false},  // overloaded: the name sets answer
        {"listed", "new.htm", &Listed, false, false},  // listed as full: goes elsewhere
    };
    for (const Row& R : Rows) {
        int Index = -99;
        bool Nothing = !R.NothingThere;
        EXPECT_EQ(tw::FindOverflowFolder(R.Project, In(R.Folder), R.Name, false, Index, &Nothing),
                  R.Found)
            << R.Folder << "\\" << R.Name;
        EXPECT_EQ(Nothing, R.NothingThere) << R.Folder << "\\" << R.Name;
        if (R.NothingThere) EXPECT_EQ(Index, -1) << R.Folder << "\\" << R.Name;
    }
    // A name made behind the program's back is seen at the next question.
    Touch("plain/late.htm");
    int Index = -99;
    bool Nothing = true;
    EXPECT_TRUE(tw::FindOverflowFolder(nullptr, In("plain"), "LATE.htm", false, Index, &Nothing));
    EXPECT_FALSE(Nothing);
    WaitForSets();
}

TEST(OverflowNames, StripAndMarkers) {
    struct Strip {
        const char* In;
        const char* Out;
    };
    const Strip Strips[] = {
        {"c:\\x\\%&ovr12\\y.htm", "c:\\x\\y.htm"},
        {"c:\\x\\%&OVR0\\a\\%&ovr1\\y.htm", "c:\\x\\a\\%&ovr1\\y.htm"},
        {"c:\\x\\%&ovr3", "c:\\x\\%&ovr3"},
        {"c:\\x\\ovr3\\y", "c:\\x\\ovr3\\y"},
        {"", ""},
    };
    for (const auto& S : Strips) EXPECT_EQ(tw::StripOverflowFolder(S.In), S.Out) << S.In;

    struct Marker {
        std::string Bytes;
        bool Ok;
        std::int32_t Count;
    };
    const Marker Markers[] = {
        {std::string("\x64\0\0\0", 4), true, 100},
        {std::string("\x10\x27\0\0\xff", 5), true, 10000},
        {std::string("\x64\0\0", 3), false, 0},
        {std::string("\xff\xff\xff\xff", 4), false, 0},
    };
    for (const auto& M : Markers) {
        std::int32_t Count = 0;
        EXPECT_EQ(tw::ParseOverflowMarker(M.Bytes, Count), M.Ok);
        if (M.Ok) EXPECT_EQ(Count, M.Count);
    }
    const std::string Key = tw::FolderKey("c:\\download\\site");
    ASSERT_EQ(Key.size(), 8u);
    for (char C : Key) EXPECT_TRUE(C >= '0' && C <= '?');
}

TEST(OverflowNames, FileErrorTexts) {
    struct Row {
        int Code;
        const char* Text;
    };
    const Row Rows[] = {{2, "File not found"}, {3, "Path not found"}, {5, "Access denied"},
                        {19, "The media is read-only"}, {39, "Disk full"}, {112, "Disk full"},
                        {1117, "I/O device error"}, {4, ""}, {0, ""}};
    for (const auto& R : Rows) EXPECT_EQ(tw::FileErrorText(R.Code), R.Text) << R.Code;
    struct Errno {
        int E;
        const char* Text;
    };
    const Errno Errnos[] = {{ENOSPC, "Disk full"}, {EDQUOT, "Disk full"}, {EACCES, "Access denied"},
                            {ENOENT, "File not found"}, {EROFS, "The media is read-only"},
                            {EIO, "I/O device error"}, {EINTR, ""}};
    for (const auto& E : Errnos) EXPECT_EQ(tw::FileErrorTextForErrno(E.E), E.Text) << E.E;
}

// Lookups from several threads while the scan thread builds the sets.
TEST_F(Overflow, ConcurrentLookupsWhileScanning) {
    for (int F = 0; F < 4; ++F) {
        const fs::path Folder = "c" + std::to_string(F);
        Touch(Folder / "%&Ovrl.tmp");
        Fill(Folder, 50);
        Touch(Folder / "%&ovr0" / "moved.htm");
    }
    std::atomic<int> Wrong{0};
    std::vector<std::thread> Threads;
    for (int T = 0; T < 8; ++T)
        Threads.emplace_back([&, T] {
            for (int I = 0; I < 200; ++I) {
                const std::string Folder = In("c" + std::to_string((T + I) % 4));
                int Index = -99;
                if (!tw::FindOverflowFolder(nullptr, Folder, "f" + std::to_string(I % 50) + ".htm", false, Index) || Index != -1)
                    ++Wrong;
                if (!tw::FindOverflowFolder(nullptr, Folder, "moved.htm", false, Index) || Index != 0)
                    ++Wrong;
            }
        });
    for (auto& Th : Threads) Th.join();
    EXPECT_EQ(Wrong.load(), 0);
}

}  // namespace

namespace {

// Overload checks (which write markers) and look-ups of several folders from several threads:
// files present are always found in place, and afterwards every folder is overloaded with its
// new files going to the first overflow folder.
TEST_F(Overflow, ConcurrentOverloadChecksAndLookups) {
    constexpr int kFolders = 6;
    for (int F = 0; F < kFolders; ++F) Fill("o" + std::to_string(F), 100);
    std::atomic<int> Wrong{0};
    std::vector<std::thread> Threads;
    for (int T = 0; T < 8; ++T)
        Threads.emplace_back([&, T] {
            for (int I = 0; I < 60; ++I) {
                const std::string Folder = In("o" + std::to_string((T + I) % kFolders));
                if (T % 2 == 0) {
                    if (!tw::IsFolderOverloaded(Folder, Counts)) ++Wrong;
                } else {
                    int Index = -99;
                    const std::string Name = "f" + std::to_string(I % 100) + ".htm";
                    if (!tw::FindOverflowFolder(nullptr, Folder, Name, false, Index) || Index != -1)
                        ++Wrong;
                    tw::FindOverflowFolder(nullptr, Folder, "new.htm", false, Index);
                    if (Index != -1 && Index != 0) ++Wrong;
                }
            }
        });
    for (auto& Th : Threads) Th.join();
    EXPECT_EQ(Wrong.load(), 0);
    ASSERT_TRUE(tw::FlushStore(10000));  // the markers are written by the download store
    for (int F = 0; F < kFolders; ++F) {
        const std::string Folder = In("o" + std::to_string(F));
        EXPECT_EQ(tw::ReadOverflowMarker(Folder), 100) << F;
        bool Found = true;
        EXPECT_EQ(Find(Folder, "new.htm", &Found), 0) << F;
        EXPECT_FALSE(Found);
    }
}

}  // namespace
