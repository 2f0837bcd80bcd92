// Where reply bodies are spooled while they arrive, with which mode, and what is swept.
#include "engine/receive_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/program_options.h"
#include "platform/paths.h"
#include "queue_support.h"

using namespace tw;
using namespace h18test;

namespace {

class ReceiveFiles : public QueueFixture {
protected:
    void TearDown() override {
        UpdateOptions([](ProgramOptions& O) { O.TempDirectory = SystemTempFolder(); });
        QueueFixture::TearDown();
    }
    static mode_t ModeOf(const std::string& Name) {
        struct stat St {};
        EXPECT_EQ(::lstat(ToSystemPath(Name).c_str(), &St), 0) << Name;
        return St.st_mode & 0777;
    }
    static std::string Folder() {
        std::string F = GetDataDir();
        for (char& C : F)
            if (C == '/') C = '\\';
        if (F.back() != '\\') F += '\\';
        return F + "Temp\\";
    }
};

TEST_F(ReceiveFiles, LiveOwnerOnlyInTheDataFolderNotTheSharedTemporaryFolder) {
    UpdateOptions([](ProgramOptions& O) { O.TempDirectory = SystemTempFolder(); });
    ASSERT_EQ(ReceiveFolder(), Folder());
    int H = -1;
    const std::string Name = CreateReceiveFile(H);
    ASSERT_FALSE(Name.empty());
    ASSERT_NE(H, -1);
    CloseFile(H);
    EXPECT_TRUE(IsReceiveFile(Name));
    EXPECT_EQ(ModeOf(Name), 0600u);
    EXPECT_EQ(ModeOf(Folder()), 0700u);
    // A folder left readable by an earlier version is made owner-only again.
    ASSERT_EQ(::chmod(ToSystemPath(Folder()).c_str(), 0755), 0);
    const std::string Second = CreateReceiveFile(H);
    ASSERT_FALSE(Second.empty());
    CloseFile(H);
    EXPECT_EQ(ModeOf(Folder()), 0700u);
}

TEST_F(ReceiveFiles, NoFileIsMadeThroughALinkInPlaceOfTheFolder) {
    twtest::TempDir Elsewhere;
    const std::filesystem::path Data = ToSystemPath(GetDataDir());
    std::filesystem::create_directories(Data);
    std::filesystem::create_directory_symlink(Elsewhere.path(), Data / "Temp");
    int H = -1;
    EXPECT_EQ(CreateReceiveFile(H), "");
    EXPECT_EQ(H, -1);
    EXPECT_TRUE(std::filesystem::is_empty(Elsewhere.path()));
}

TEST_F(ReceiveFiles, OnlyOwnNamesDirectlyInTheFolderAreReceiveFiles) {
    const std::string F = Folder();
    const struct {
        std::string Name;
        bool Own;
    } Cases[] = {
        {F + "htt1A2B3.tmp", true},
        {F + "HTT00000.TMP", true},
        {F + "sub\\htt1A2B3.tmp", false},
        {F + "..\\htt1A2B3.tmp", false},
        {F + "page.tmp", false},
        {F + "htt1A2B3.html", false},
        {F + "htt.tmp", false},
        {SystemTempFolder() + "htt1A2B3.tmp", false},
        {GetDataDir() + "\\Download\\htt1A2B3.tmp", false},
        {"htt1A2B3.tmp", false},
    };
    for (const auto& C : Cases) EXPECT_EQ(IsReceiveFile(C.Name), C.Own) << C.Name;
}

TEST_F(ReceiveFiles, TheSweepTakesEveryLeftoverOfTheOwnFolderAndNothingElse) {
    int H = -1;
    const std::string Left = CreateReceiveFile(H);  // fresh: a killed run's file
    ASSERT_FALSE(Left.empty());
    CloseFile(H);
    const std::string Other = Folder() + "notes.tmp";
    ASSERT_TRUE(SaveStrToFile(Other, "x"));
    ASSERT_TRUE(CreateDir(Folder() + "htt12345.tmp"));  // a folder stays
    EXPECT_EQ(SweepReceiveFiles(), 1);
    EXPECT_FALSE(FileExistsNotDir(Left));
    EXPECT_TRUE(FileExistsNotDir(Other));
    EXPECT_TRUE(DirectoryExistsW(Folder() + "htt12345.tmp"));

    // A folder the user chose may be shared with other programs: used, never swept whole.
    twtest::TempDir Chosen;
    const std::string ChosenDir = Internal(Chosen.path()) + "\\";
    UpdateOptions([&](ProgramOptions& O) { O.TempDirectory = ChosenDir; });
    EXPECT_EQ(ReceiveFolder(), ChosenDir);
    const std::string InChosen = CreateReceiveFile(H);
    ASSERT_FALSE(InChosen.empty());
    CloseFile(H);
    EXPECT_EQ(ModeOf(InChosen), 0600u);
    EXPECT_EQ(SweepReceiveFiles(), 0);
    EXPECT_TRUE(FileExistsNotDir(InChosen));
}

}  // namespace
