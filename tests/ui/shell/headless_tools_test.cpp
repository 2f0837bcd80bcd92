// "/findcontents=" and "/backup=" through the program shell without a window: the work runs,
// the end is reported in one line, and nothing stays pending.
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

using namespace tw;
namespace fs = std::filesystem;

namespace {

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
        F->Dir = In(Dir.path()) + "\\";
        RootFolders().push_back(std::move(F));
        auto P = std::make_unique<TDClass>();
        P->Caption = "Daily";
        P->IID = 4771;
        Project = static_cast<TDClass*>(RootFolders()[0]->AddChild(std::move(P)));
        for (const char* Name : {"a.htm", "b.htm"}) {
            twtest::WriteFileBytes(Site / Name, std::string(Name) == "a.htm" ? "<p>the word</p>" : "<p>none</p>");
            Project->AddMapLine(In(Site / Name) + "\ttext/html");
        }
        Project->SaveUrlMap();
    }
    void TearDown() override {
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
        fs::remove(Report);
        S.StartContentSearch(R.Value);
        ASSERT_TRUE(twtest::PumpUntil([] { return PendingToolRuns() == 0; })) << R.Name;
        ASSERT_EQ(View.Reports.size(), 1u) << R.Name;
        EXPECT_EQ(View.Reports[0].rfind(R.Said, 0), 0u) << R.Name << ": " << View.Reports[0];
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
    S.BackupSelected(ToSystemPath(Archive));
    EXPECT_EQ(View.Reports, std::vector<std::string>{"backup: nothing selected to back up into " +
                                                     ToSystemPath(Archive)});
    View.Reports.clear();
    S.SelectObject(Project);
    S.BackupSelected(ToSystemPath(Archive));
    ASSERT_TRUE(twtest::PumpUntil([] { return PendingToolRuns() == 0; }, 20000));
    ASSERT_EQ(View.Reports.size(), 1u);
    EXPECT_EQ(View.Reports[0], "backup written: " + Archive);
    TZipReader Z(Archive);
    ASSERT_TRUE(Z.Ok());
    EXPECT_TRUE(Z.Has("quelby.dat"));
    EXPECT_TRUE(Z.Has("4771.map"));
}

}  // namespace
