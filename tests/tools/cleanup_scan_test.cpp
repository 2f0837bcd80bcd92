// Clean-up of unused files in a throwaway download root: what is listed, what the scan removes
// by itself, what deleting the list removes, and that nothing else changes (a SHA-256 manifest
// of the mapped files, a sentinel tree beside the roots and a link target outside).
#include "tools/cleanup_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "foundation/program_options.h"
#include "foundation/strsearch.h"
#include "platform/paths.h"
#include "store/folder.h"
#include "store/project.h"
#include "tools_fixture.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using twtools::In;

// Builds a download root of mapped and unmapped files, runs the clean-up scan over it and checks
// both the returned lists and what is left on disk. The scan's result feeds the later steps:
// Unused and Roots go to DeleteUnusedFiles, UnusedMaps to DeleteUnusedMapFiles, and the whole
// result to ApplyKnownDownloadDirs. Since the scan already removes some files itself, the place
// where a manifest is taken decides which step it measures. The last two tests use no files and
// check key strings and image indexes.
class CleanUp : public twtools::ToolsTest {
protected:
    void SetUp() override {
        ToolsTest::SetUp();
        Folder = AddFolder("Sites");
        Project = AddProject(Folder, "Site", 9101);
        // Mapped files.
        PutFile("h\\index.htm", "index");
        // Neither this companion nor the description files are in the map, yet they are not
        // listed, because they belong to a mapped page or to a folder still in use.
        PutFile("h\\index.htm.primary", "original");
        PutFile("h\\sub\\page.htm", "page");
        PutFile("h\\Descr.QB3", "records");
        // Unmapped ones.
        PutFile("h\\stale.htm", "stale");
        PutFile("h\\deep\\er\\one.htm", "one");
        PutFile("h\\deep\\er\\Descr.QB3", "records");
        // This one mapped file keeps the folder "deep" and its description file alive when "er"
        // below it is emptied.
        PutFile("h\\deep\\keep.htm", "kept by the map");
        PutFile("h\\deep\\Descr.QB3", "records");
        PutFile("h\\orphan.htm.primary", "its page is gone");
        PutFile("h\\unmapped.htm", "unmapped page");
        PutFile("h\\unmapped.htm.primary", "its original");
        PutFile("top.htm", "directly in the root");
        // The lower-case name checks that a description file is recognised whatever its case.
        PutFile("h\\onlydescr\\descr.qb3", "x");
        fs::create_directories(Root / "h" / "onlydescr" / "empty");
        SetMap(Project, {MapLine("h\\index.htm", "text/html"), MapLine("h\\sub\\page.htm", "text/html"),
                         MapLine("h\\deep\\keep.htm", "text/html")});
        // Beside the roots and outside: must never change.
        Sentinel = Temp.path() / "sentinel";
        fs::create_directories(Sentinel / "a");
        twtest::WriteFileBytes(Sentinel / "a" / "file.htm", "sentinel");
        // A scan that followed this link would list or delete the sentinel's file through the
        // root.
        fs::create_directory_symlink(Sentinel, Root / "h" / "link");
        // No project here has the id 9177, so this is an abandoned map file. The next two names do
        // not stand for a project id and must be left alone.
        twtest::WriteFileBytes(Data / "9177.mpx", "x");
        twtest::WriteFileBytes(Data / "abc.map", "x");
        twtest::WriteFileBytes(Data / "0.map", "x");
    }

    void TearDown() override {
        // With an error code, remove does not throw when the test has already deleted the file.
        std::error_code Ec;
        for (const char* F : {"9177.mpx", "abc.map", "0.map"}) fs::remove(Data / F, Ec);
        ToolsTest::TearDown();
    }

    TCleanUpResult Scan() {
        // Stop stays false, so the scan runs to its end.
        std::atomic<bool> Stop{false};
        return RunCleanUpScan(CleanUpJobOf(), Stop, {});
    }

    // Turns the stored backslash paths into names relative to Base with forward slashes. A set is
    // returned, so callers compare without regard to order.
    static std::set<std::string> Names(const TCleanUpResult& R, const fs::path& Base) {
        std::set<std::string> S;
        for (const TUnusedFile& F : R.Unused)
            S.insert(fs::relative(ToSystemPath(F.Path), Base).string());
        return S;
    }

    TDContainer* Folder = nullptr;
    TDClass* Project = nullptr;
    fs::path Sentinel;
};

TEST_F(CleanUp, ListsUnmappedFilesAndRemovesOnlyCertainGarbage) {
    // Taken before the scan, because the scan itself deletes files.
    const auto SentinelBefore = twtools::Manifest(Sentinel);
    const TCleanUpResult R = Scan();
    ASSERT_TRUE(R.Ok) << R.Error;
    EXPECT_EQ(Names(R, Root), (std::set<std::string>{"h/stale.htm", "h/deep/er/one.htm",
                                                     "h/unmapped.htm"}));
    // The companion of a gone page went during the scan; so did the folder holding only a
    // description file and an empty folder.
    EXPECT_FALSE(fs::exists(Root / "h" / "orphan.htm.primary"));
    EXPECT_FALSE(fs::exists(Root / "h" / "onlydescr"));
    // Its page still exists, so this companion waits until the page is deleted from the list.
    EXPECT_TRUE(fs::exists(Root / "h" / "unmapped.htm.primary"));
    EXPECT_TRUE(fs::exists(Root / "top.htm"));
    EXPECT_TRUE(fs::is_symlink(Root / "h" / "link"));
    EXPECT_EQ(twtools::Manifest(Sentinel), SentinelBefore);
    // Map files of projects that are gone; names that are no project id are not.
    ASSERT_EQ(R.UnusedMaps.size(), 1u);
    EXPECT_EQ(fs::path(ToSystemPath(R.UnusedMaps[0])).filename(), "9177.mpx");
    // The keys.
    EXPECT_EQ(R.Unused[0].Key.substr(0, 5), std::string("ww:\\\x13"));
    // The first entry is the one under "deep" because the list is in path order.
    EXPECT_EQ(R.Unused[0].Key, UnusedKey(In(Root) + "\\", "h\\deep\\er\\one.htm"));
}

TEST_F(CleanUp, DeletingTheListChangesNothingElse) {
    const TCleanUpResult R = Scan();
    ASSERT_TRUE(R.Ok);
    // Taken after the scan, so that only the effect of DeleteUnusedFiles shows in the difference.
    auto Before = twtools::Manifest(Root);
    const auto SentinelBefore = twtools::Manifest(Sentinel);
    // The result counts listed files only: six entries vanish from the tree, but the companion,
    // the description file and the folder are not counted.
    EXPECT_EQ(DeleteUnusedFiles(R.Unused, R.Roots), 3);
    auto After = twtools::Manifest(Root);
    std::vector<std::pair<std::string, std::string>> Gone;
    // Both manifests must be sorted for set_difference. Whole pairs are compared, so a file whose
    // content changed would show up here as well as a deleted one.
    std::set_difference(Before.begin(), Before.end(), After.begin(), After.end(),
                        std::back_inserter(Gone));
    std::vector<std::string> GoneNames;
    for (const auto& G : Gone) GoneNames.push_back(G.first);
    // The listed files with their companions, and the folder "er" that they emptied with its
    // description file; "deep" keeps its file and its description file.
    EXPECT_EQ(GoneNames, (std::vector<std::string>{"h/deep/er", "h/deep/er/Descr.QB3",
                                                   "h/deep/er/one.htm", "h/stale.htm",
                                                   "h/unmapped.htm", "h/unmapped.htm.primary"}));
    EXPECT_EQ(twtools::Manifest(Sentinel), SentinelBefore);
    EXPECT_EQ(DeleteUnusedMapFiles(R.UnusedMaps, DefaultDataFolder()), 1);
    EXPECT_FALSE(fs::exists(Data / "9177.mpx"));
    EXPECT_TRUE(fs::exists(Data / "abc.map"));
}

TEST_F(CleanUp, DeepEmptiedFoldersGoUpToButNotIncludingTheRoot) {
    fs::remove_all(Root / "h");
    fs::remove(Root / "top.htm");
    // With an empty map no file is in use, so both pages made below are listed.
    SetMap(Project, {});
    PutFile("a\\b\\c\\d\\leaf.htm", "leaf");
    PutFile("a\\b\\c\\d\\Descr.QB3", "r");
    PutFile("a\\b\\c\\Descr.QB3", "r");
    PutFile("a\\side.htm", "side");
    PutFile("a\\Descr.QB3", "r");
    const TCleanUpResult R = Scan();
    ASSERT_TRUE(R.Ok);
    // Only the leaf: side.htm is in the list too, so delete just the leaf's prefix.
    const std::string Prefix = UnusedKey(In(Root) + "\\", "a\\b\\");
    // The prefix ends in a backslash and covers "b" with everything below it, which leaves
    // a\side.htm out.
    const auto Leaf = UnusedWithPrefix(R.Unused, Prefix);
    ASSERT_EQ(Leaf.size(), 1u);
    // Removing the leaf leaves only a description file in "d", so that folder goes, then "c" and
    // "b" in the same way. The climb stops at "a", which still holds side.htm.
    DeleteUnusedFiles(Leaf, R.Roots);
    EXPECT_FALSE(fs::exists(Root / "a" / "b"));
    EXPECT_TRUE(fs::exists(Root / "a" / "Descr.QB3"));
    EXPECT_TRUE(fs::exists(Root / "a" / "side.htm"));
    // Now the rest: the root stays.
    DeleteUnusedFiles(R.Unused, R.Roots);
    // The full list still names the leaf deleted above, so the second call must cope with a path
    // that is already gone.
    EXPECT_FALSE(fs::exists(Root / "a"));
    EXPECT_TRUE(fs::exists(Root));
}

TEST_F(CleanUp, AnUnreadableMapListsAndDeletesNothing) {
    TDClass* Broken = AddProject(Folder, "Broken", 9102);
    // Without a readable map the files of this project would all look unused, so one bad map has
    // to stop the whole scan. The error must name the project.
    twtest::WriteFileBytes(ToSystemPath(Broken->UrlMapFileName()), std::string(3000, '\xff'));
    const auto Before = twtools::Manifest(Root);
    const TCleanUpResult R = Scan();
    EXPECT_FALSE(R.Ok);
    EXPECT_NE(R.Error.find("Broken"), std::string::npos) << R.Error;
    EXPECT_TRUE(R.Unused.empty());
    EXPECT_EQ(twtools::Manifest(Root), Before);
}

TEST_F(CleanUp, NothingIsScannedWhileAProjectDownloads) {
    Project->Running = true;
    const auto Before = twtools::Manifest(Root);
    const TCleanUpResult R = Scan();
    // Cleared before any check, so that tear-down does not meet a running project.
    Project->Running = false;
    EXPECT_FALSE(R.Ok);
    EXPECT_NE(R.Error.find("downloading"), std::string::npos);
    EXPECT_EQ(twtools::Manifest(Root), Before);
}

TEST_F(CleanUp, RootsThatAreNeverScannedAndKnownDirectories) {
    // This folder is never created, unlike the second one, which gets a file.
    const fs::path Gone = Temp.path() / "gone";
    const fs::path Second = Temp.path() / "second";
    // The path climbs out of the root, which puts the file in the folder that Second names.
    PutFile("..\\second\\x\\y.htm", "y");
    UpdateOptions([&](ProgramOptions& O) {
        O.DDs.Add(In(Gone) + "\\");
        O.DDs.Add(In(Second) + "\\");
        // This root and the two after it, the home folder and the parent of the data folder, are
        // the three refusals expected below.
        O.DDs.Add("\\");
        O.DDs.Add(In(HomeFolderPath()) + "\\");
        O.DDs.Add(In(fs::path(ToSystemPath(DefaultDataFolder())).parent_path()) + "\\");
    });
    const TCleanUpResult R = Scan();
    ASSERT_TRUE(R.Ok) << R.Error;
    std::set<std::string> Refused(R.Refused.begin(), R.Refused.end());
    EXPECT_TRUE(Refused.count("\\"));
    EXPECT_TRUE(Refused.count(In(HomeFolderPath()) + "\\"));
    EXPECT_EQ(Refused.size(), 3u);
    EXPECT_TRUE(std::any_of(R.Unused.begin(), R.Unused.end(), [](const TUnusedFile& F) {
        return EndsWith(F.Path, "\\x\\y.htm");
    }));
    // The folder that no longer exists leaves the known download directories.
    ApplyKnownDownloadDirs(R);
    // Read after the update, so the loop sees the changed list.
    const auto O = CurrentOptions();
    bool HasGone = false, HasSecond = false;
    for (int I = 0; I < O->DDs.Count(); ++I) {
        HasGone = HasGone || O->DDs[I] == In(Gone) + "\\";
        HasSecond = HasSecond || O->DDs[I] == In(Second) + "\\";
    }
    EXPECT_FALSE(HasGone);
    EXPECT_TRUE(HasSecond);
}

TEST(CleanUpKeys, EscapingAndDecoding) {
    // The root is lower-cased and its colon and backslashes become an underscore with their hex
    // code, 3A and 5C. Only the closing backslash stays as it is.
    EXPECT_EQ(EscapedUnusedRoot("C:\\Download\\"), "c_3A_5Cdownload\\");
    // A root without a closing backslash gets one.
    EXPECT_EQ(EscapedUnusedRoot("\\home\\Me\\dl"), "_5Chome_5Cme_5Cdl\\");
    // Only the root part is escaped; the rest of the path keeps its backslashes and is
    // lower-cased.
    EXPECT_EQ(UnusedKey("\\d\\", "Host\\A.htm"), std::string("ww:\\\x13") + "_5Cd\\host\\a.htm");
    std::string Root, Path;
    ASSERT_TRUE(DecodeUnusedKey(UnusedKey("C:\\Download\\", "h\\a.htm"), Root, Path));
    // Decoding cannot bring the capitals back, so the decoded paths are in lower case.
    EXPECT_EQ(Root, "c:\\download\\");
    EXPECT_EQ(Path, "c:\\download\\h\\a.htm");
    EXPECT_FALSE(DecodeUnusedKey("elsewhere", Root, Path));
    // The entries are in sorted order, which puts those sharing a prefix side by side.
    const std::vector<TUnusedFile> Sorted = {{"a\\b", "", 0}, {"a\\c\\d", "", 0}, {"a\\c\\e", "", 0},
                                             {"a\\cd", "", 0}};
    EXPECT_EQ(UnusedWithPrefix(Sorted, "a\\c\\").size(), 2u);
    // The prefix is compared as plain text, so without the closing backslash a\cd matches too. A
    // caller that means a folder must pass the backslash.
    EXPECT_EQ(UnusedWithPrefix(Sorted, "a\\c").size(), 3u);
    EXPECT_EQ(UnusedWithPrefix(Sorted, "b").size(), 0u);
}

TEST(CleanUpKeys, ImagesByExtension) {
    struct Case {
        const char* Ext;
        int Index;
    };
    // An extension has to match as a whole: "ml", an empty one and "htm,html" all get 27, where a
    // substring search in a list of extensions could find a false match.
    for (const Case& C : std::vector<Case>{{"htm", 12}, {"ml", 27}, {"tif", 14}, {"rtf", 15},
                                           {"css", 59}, {"js", 58}, {"z", 20}, {"", 27},
                                           {"htm,html", 27}, {"woff2", 24}})
        EXPECT_EQ(CleanUpImageIndex(C.Ext), C.Index) << C.Ext;
}

}  // namespace
}  // namespace tw
