// "/findcontents=", "/backup=", "/restore=" and a ".bzq" argument through the program shell
// without a window: the work runs, the end is reported in one line, and nothing stays pending.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/file_util.h"
#include "foundation/zip_reader.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "support/test_support.h"
#include "tools/headless_tools.h"
#include "ui/shell/program_shell.h"
#include "ui/shell/project_tree_model.h"

using namespace tw;
namespace fs = std::filesystem;

namespace {

// Runs the shell's tool commands against a tree of one folder with one project and reads the
// outcome from the lines a recording view collects and from the files on disk. A command can
// return before its work is done, so the tests pump the event loop until PendingToolRuns() is zero
// and look at the results after that. The folder list is shared by the whole process, so the
// fixture resets the engine globals before and after a test. The reports are cleared between runs,
// so that one run must leave exactly one line.
struct RecordingView : TShellView {
    std::vector<std::string> Reports;
    void Report(const std::string& Text) override { Reports.push_back(Text); }
};

std::string In(const fs::path& P) { return FromSystemPath(P.string()); }

class HeadlessTools : public ::testing::Test {
protected:
    void SetUp() override {
        ResetEngineGlobals();
        Site = Dir.path() / "site";
        fs::create_directories(Site);
        auto F = std::make_unique<TDContainer>();
        F->Caption = "News";
        // The pages lie in Site, a sub-folder of this directory, so a restore into the folder can
        // put them back at the same place.
        F->Dir = In(Dir.path()) + "\\";
        RootFolders().push_back(std::move(F));
        auto P = std::make_unique<TDClass>();
        P->Caption = "Daily";
        P->IID = 4771;
        // The tree owns the project from here on; Project is a plain pointer that goes stale once
        // the tree drops the object.
        Project = static_cast<TDClass*>(RootFolders()[0]->AddChild(std::move(P)));
        for (const char* Name : {"a.htm", "b.htm"}) {
            // The word searched for stands in a.htm alone, so b.htm is the counter-example that
            // must stay out of the report.
            twtest::WriteFileBytes(Site / Name, std::string(Name) == "a.htm" ? "<p>the word</p>" : "<p>none</p>");
            // A map line is the file's path, a tab and the content type. The two lines written
            // here are the two files the restore test counts.
            Project->AddMapLine(In(Site / Name) + "\ttext/html");
        }
        Project->SaveUrlMap();
    }
    void TearDown() override {
        // The map is closed before its file is deleted, and the globals are reset last because the
        // file name is asked of a project the tree owns.
        Project->CloseUrlMap();
        DeleteFile(Project->UrlMapFileName());
        ResetEngineGlobals();
    }
    twtest::TempDir Dir;
    fs::path Site;
    TDClass* Project = nullptr;
    RecordingView View;
};

TEST_F(HeadlessTools, FindContentsSearchesWritesTheReportAndSaysSo) {
    TProgramShell S(View);
    const fs::path Report = Dir.path() / "found.htm";
    // Value holds the place to search, the report file and the words, parted by commas. The place
    // is a folder caption with "/all" or a number; the caption matches in another case, "news" for
    // "News".
    struct Row {
        const char* Name;
        std::string Value;
        const char* Said;
    } Rows[] = {
        {"the folder by caption", "news/all," + In(Report) + ",word", "findcontents: 1 file(s) found"},
        {"the first folder's first child", "0," + In(Report) + ",word", "findcontents: 1 file(s) found"},
        {"no comma", "5", "findcontents: nothing to search for"},
        {"an unknown folder", "Sports/all," + In(Report) + ",word", "findcontents: nothing to search for"},
    };
    for (const Row& R : Rows) {
        View.Reports.clear();
        // Without this the second row could pass on the report page that the first row wrote.
        fs::remove(Report);
        S.StartContentSearch(R.Value);
        ASSERT_TRUE(twtest::PumpUntil([] { return PendingToolRuns() == 0; })) << R.Name;
        ASSERT_EQ(View.Reports.size(), 1u) << R.Name;
        // rfind with position 0 tests for a beginning, so a line may go on after the expected
        // words.
        EXPECT_EQ(View.Reports[0].rfind(R.Said, 0), 0u) << R.Name << ": " << View.Reports[0];
        // The refusals read "nothing to search for" and do not contain "found", so the page is
        // read just for the two rows that write one.
        if (std::string(R.Said).find("found") != std::string::npos) {
            const std::string Html = twtest::ReadFileBytes(Report);
            EXPECT_NE(Html.find("a.htm"), std::string::npos) << R.Name;
            EXPECT_EQ(Html.find("b.htm"), std::string::npos) << R.Name;
        }
    }
}

TEST_F(HeadlessTools, BackupOfTheSelectedProject) {
    TProgramShell S(View);
    const std::string Archive = In(Dir.path() / "daily.bzq");
    // Nothing is selected yet, so the refusal is checked right after the call, without pumping.
    S.BackupSelected(ToSystemPath(Archive));
    EXPECT_EQ(View.Reports, std::vector<std::string>{"backup: nothing selected to back up into " +
                                                     ToSystemPath(Archive)});
    View.Reports.clear();
    S.SelectObject(Project);
    S.BackupSelected(ToSystemPath(Archive));
    ASSERT_TRUE(twtest::PumpUntil([] { return PendingToolRuns() == 0; }, 20000));
    ASSERT_EQ(View.Reports.size(), 1u);
    // The archive went in as a system path but is reported in the program's own form; the refusal
    // above names it as a system path.
    EXPECT_EQ(View.Reports[0], "backup written: " + Archive);
    TZipReader Z(Archive);
    ASSERT_TRUE(Z.Ok());
    EXPECT_TRUE(Z.Has("quelby.dat"));
    // The map inside the archive is named after the project's IID, 4771 from SetUp.
    EXPECT_TRUE(Z.Has("4771.map"));
}

// A restore in automatic mode replaces the project of the same caption; an archive given as a
// file argument keeps it and adds the restored one beside it. Either way the tree's model shows
// every change, and the files come back below the folder's directory.
TEST_F(HeadlessTools, RestoreReplacesOnlyInAutomaticMode) {
    TProgramShell S(View);
    const std::string Archive = In(Dir.path() / "daily.bzq");
    S.SelectObject(Project);
    S.BackupSelected(ToSystemPath(Archive));
    ASSERT_TRUE(twtest::PumpUntil([] { return PendingToolRuns() == 0; }, 20000));
    // The first row replaces this project, so its map must not stay open on the file.
    Project->CloseUrlMap();
    TDContainer* News = RootFolders()[0].get();
    TProjectTreeModel& Model = S.Tree();
    struct Row {
        const char* Name;
        bool FileArgument;
        int Children;  // the folder's projects after the restore
    } Rows[] = {
        {"/restore= replaces the project", false, 1},
        {"a .bzq argument keeps it", true, 2},
    };
    // The rows build on each other: the first replaces the project and leaves one child, the
    // second adds to that one and makes two.
    for (const Row& R : Rows) {
        View.Reports.clear();
        // With a.htm gone, finding its text again shows that the restore wrote it; b.htm is still
        // there and is counted among the two files as well.
        fs::remove(Site / "a.htm");
        if (R.FileArgument)
            S.OpenBackupFile(ToSystemPath(Archive));
        else
            S.RestoreBackup(ToSystemPath(Archive));
        ASSERT_TRUE(twtest::PumpUntil([] { return PendingToolRuns() == 0; }, 20000)) << R.Name;
        ASSERT_EQ(View.Reports.size(), 1u) << R.Name;
        EXPECT_EQ(View.Reports[0], "restore: 2 file(s) restored from " + Archive) << R.Name;
        EXPECT_EQ(twtest::ReadFileBytes(Site / "a.htm"), "<p>the word</p>") << R.Name;
        ASSERT_EQ(News->ChildCount(), R.Children) << R.Name;
        EXPECT_EQ(Model.rowCount(Model.IndexOf(News)), R.Children) << R.Name;
        for (const auto& C : News->Children) EXPECT_TRUE(Model.IndexOf(C.get()).isValid()) << R.Name;
        auto* Restored = static_cast<TDClass*>(News->Children.back().get());
        EXPECT_EQ(Restored->Caption, "Daily") << R.Name;
        EXPECT_TRUE(Restored->OptionsUntrusted.load()) << R.Name;
        // The maps are closed after the checks, so that the next row and the clean-up below meet
        // no open map file.
        for (const auto& C : News->Children) static_cast<TDClass*>(C.get())->CloseUrlMap();
        // The project the fixture removes at the end is the one still first in the folder.
        Project = static_cast<TDClass*>(News->Children.front().get());
    }
    // The map file name comes from the object, so the file is deleted before ExtractChild hands
    // the project over and reset() destroys it.
    while (News->ChildCount() > 1) {
        auto* Extra = static_cast<TDClass*>(News->Children.back().get());
        DeleteFile(Extra->UrlMapFileName());
        News->ExtractChild(Extra).reset();
    }

    // An archive that holds nothing restorable says so and leaves the tree alone.
    View.Reports.clear();
    // The bytes begin like a ZIP entry and then break off, so the signature alone must not pass
    // for an archive.
    twtest::WriteFileBytes(Dir.path() / "cut.bzq", "PK\x03\x04 cut short");
    S.RestoreBackup((Dir.path() / "cut.bzq").string());
    ASSERT_TRUE(twtest::PumpUntil([] { return PendingToolRuns() == 0; }, 20000));
    ASSERT_EQ(View.Reports.size(), 1u);
    EXPECT_EQ(View.Reports[0].rfind("restore: nothing restored from ", 0), 0u) << View.Reports[0];
    EXPECT_EQ(News->ChildCount(), 1);
}

}  // namespace
