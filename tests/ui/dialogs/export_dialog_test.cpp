// The export window, offscreen: the destination rules between targets, the enabling table, the
// recent folders, the write probe, and an export run from the window to a ZIP that unzip accepts.
#include "ui/dialogs/export_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeView>
#include <filesystem>

#include "foundation/file_util.h"
#include "store/descr_file.h"
#include "store/project.h"
#include "support/test_support.h"
#include "ui/dialogs/dialog_checks.h"

using namespace tw;

namespace {

namespace fs = std::filesystem;

// Checks the export window from its rules up to a finished archive. The first tests call the free
// functions for destination paths, default names, enabling, recent folders and the write probe
// with tables of cases. The later ones open the window over a host that keeps settings and
// messages in memory and a project whose three files exist on disk, as descriptions and in the URL
// map. They choose a target and path, press Export, run the event loop until the window is
// accepted or reports an error, and then look at the files and the stored settings.
TEST(ExportRules, DestinationFollowsTheTarget) {
    struct Row {
        const char* Path;
        int Target;
        const char* Result;
    } Rows[] = {
        {"/home/me/Export", 1, "/home/me/Export/Site.zip"},
        {"/home/me/Export/", 1, "/home/me/Export/Site.zip"},
        {"/home/me/Export//", 2, "/home/me/Export/Site.mht"},
        {"/home/me/Export/Site.zip", 2, "/home/me/Export/Site.mht"},
        {"/home/me/Export/Site.MHT", 8, "/home/me/Export/Site.maff"},
        {"/home/me/Export/Site.mht", 0, "/home/me/Export/"},
        {"/home/me/Export/Site.zip", 7, "/home/me/Export/"},
        {"/home/me/Export", 9, "/home/me/Export"},
        // A file of another kind is the user's choice: kept, and a ZIP gets that name.
        {"/home/me/out/list.txt", 1, "/home/me/out/list.txt"},
        {"/home/me/out/help.chm/", 6, "/home/me/out/help.chm"},
        {"/home/me/out/help.chm/", 1, "/home/me/out/help.chm/Site.zip"},
        {"/home/me/out/Site.zip", 3, "/home/me/out/Site.zip"},
        // A dot in a folder's name does not make it a file.
        {"/home/me.d/out", 4, "/home/me.d/out/Site.chm"},
    };
    // With the default name Site, /home/me/Export and target 1 give /home/me/Export/Site.zip,
    // while going from Site.mht to target 0 drops the file name and leaves the folder with its
    // slash. Extensions match in either case, as Site.MHT shows, and target 9 leaves the path as
    // it is. A closing slash decides that help.chm/ is a folder for target 1, but target 6 takes
    // it as the file and drops the slash.
    for (const Row& R : Rows) EXPECT_EQ(ExportPathForTarget(R.Path, R.Target, "Site"), R.Result) << R.Path << " " << R.Target;
}

TEST(ExportRules, DefaultNameFromTheCaption) {
    struct Row {
        const char* Caption;
        const char* Name;
    } Rows[] = {
        {"http://www.a.com/docs/", "www.a.comdocs"},
        {"My site: part 2", "My site part 2"},
        {"caf\xC3\xA9 & bar", "caf  bar"},
        {"x://y", "y"},
        {"long name with ://", "long name with "},
    };
    for (const Row& R : Rows) EXPECT_EQ(ExportDefaultName(R.Caption), R.Name) << R.Caption;
    // Long captions are cut to 64 characters.
    EXPECT_EQ(ExportDefaultName(std::string(100, 'a')).size(), 64u);
}

TEST(ExportRules, EnablingAndForcedValuesByTarget) {
    struct Row {
        int Target;
        // Target, Burn and Contents are the inputs; the eight flags after them are the expected
        // answers, in the order they are compared below.
        bool Burn, Contents;
        bool Naming, Path, Links, ContentsAutorun, Customize, Open, Fast, Ftp;
    } Rows[] = {
        {0, false, true, true, true, true, true, true, true, true, false},
        {0, false, false, true, true, true, true, false, true, true, false},
        {3, false, true, false, false, false, false, false, false, false, false},
        {5, false, true, false, true, false, true, true, true, false, false},
        {7, false, true, true, true, true, true, true, true, true, true},
        {8, false, true, false, true, true, false, false, true, false, false},
        {1, true, true, false, true, true, true, true, false, true, false},
    };
    for (const Row& R : Rows) {
        // The first two rows differ only in Contents, and only Customize follows it;
        // ContentsAutorun stays enabled so that the box can be ticked again.
        const TExportEnabling E = ExportEnablingFor(R.Target, R.Burn, R.Contents);
        EXPECT_EQ(E.Naming, R.Naming) << R.Target;
        EXPECT_EQ(E.Path, R.Path) << R.Target;
        EXPECT_EQ(E.LinkOptions, R.Links) << R.Target;
        EXPECT_EQ(E.ContentsAutorun, R.ContentsAutorun) << R.Target;
        EXPECT_EQ(E.Customize, R.Customize) << R.Target;
        EXPECT_EQ(E.Open, R.Open) << R.Target;
        EXPECT_EQ(E.Fast, R.Fast) << R.Target;
        EXPECT_EQ(E.FtpPage, R.Ftp) << R.Target;
    }
}

TEST(ExportRules, RecentFoldersHoldTenWithoutRepeats) {
    std::vector<std::string> Items;
    // Each folder goes in at the front, so after numbers 0 to 11 the two oldest, 0 and 1, have
    // fallen off and the list runs from 11 down to 2.
    for (int I = 0; I < 12; ++I) AddRecentExportFolder(Items, "/e/" + std::to_string(I) + "/");
    ASSERT_EQ(Items.size(), kMaxRecentExportFolders);
    EXPECT_EQ(Items.front(), "/e/11/");
    EXPECT_EQ(Items.back(), "/e/2/");
    // The same folder again, spelled without its slash, moves to the top once.
    AddRecentExportFolder(Items, "/e/5");
    ASSERT_EQ(Items.size(), kMaxRecentExportFolders);
    EXPECT_EQ(Items.front(), "/e/5");
    // The prefix matches both spellings, with and without the slash, and no other folder in the
    // list begins this way, so a count of one proves that the old entry was replaced.
    EXPECT_EQ(std::count_if(Items.begin(), Items.end(), [](const std::string& S) { return S.starts_with("/e/5"); }), 1);
}

TEST(ExportRules, WriteProbeLeavesNothingAndRefusesAFile) {
    twtest::TempDir Dir;
    // Both levels are new: the probe creates the folders it needs and leaves them, but whatever it
    // writes to test them is gone afterwards.
    EXPECT_TRUE(ExportFolderWritable(Dir.str() + "/new/deeper"));
    EXPECT_TRUE(fs::is_directory(Dir.path() / "new" / "deeper"));
    EXPECT_TRUE(fs::is_empty(Dir.path() / "new" / "deeper"));
    twtest::WriteFileBytes(Dir.path() / "plain", "x");
    // A plain file can neither be the destination folder nor have one below it, and an empty path
    // is refused as well.
    EXPECT_FALSE(ExportFolderWritable(Dir.str() + "/plain"));
    EXPECT_FALSE(ExportFolderWritable(Dir.str() + "/plain/below"));
    EXPECT_FALSE(ExportFolderWritable(""));
}

class FakeExportHost : public TExportHost {
public:
    std::vector<TQBClass*> Nodes;
    TExportSettings Stored;
    std::vector<std::string> Errors, Infos, Opened;
    // Held by shared pointer because the callback handed to the export keeps its own reference to
    // it and may be called when the host can no longer be relied on.
    std::shared_ptr<std::vector<std::pair<int, std::string>>> Exported =
        std::make_shared<std::vector<std::pair<int, std::string>>>();
    std::string Chosen;

    std::vector<TQBClass*> Selection() override { return Nodes; }
    TExportSettings Settings() override { return Stored; }
    void SaveSettings(const TExportSettings& S) override { Stored = S; }
    std::function<void(std::int32_t, const std::string&)> ProjectExported() override {
        // Copying the pointer keeps the host's address out of the callback.
        auto Out = Exported;
        return [Out](std::int32_t IID, const std::string& E) { Out->emplace_back(IID, E); };
    }
    void OpenResult(const std::string& Path) override { Opened.push_back(Path); }
    std::string ChooseDirectory(const std::string&) override { return Chosen; }
    void ShowError(const std::string& Text) override { Errors.push_back(Text); }
    void ShowInformation(const std::string& Text) override { Infos.push_back(Text); }
};

// A project with two stored pages and a picture, and its URL map.
class ExportWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // The program's form of the dl folder that Put writes to. The closing backslash is needed,
        // since Put appends the relative path directly.
        Store = FromSystemPath(Dir.str()) + "\\dl\\";
        P.IID = 9311;
        P.Caption = "Site A";
        P.Dir = Store;
        P.URL = "http://www.a.com/index.htm";
        Put("www.a.com/index.htm", "text/html", "<html><body><a href=\"b.htm\">B</a><img src=\"p.png\"></body></html>");
        Put("www.a.com/b.htm", "text/html", "<html><body><a href=\"index.htm\">Home</a></body></html>");
        // The length is given so that the file has exactly 12 bytes, which the counting test adds
        // up.
        Put("www.a.com/p.png", "image/png", std::string("\x89PNG\r\n\x1a\n0000", 12));
        // Saved after the last Put, so that the map file holds all three lines.
        P.SaveUrlMap();
        Host.Nodes = {&P};
    }
    void TearDown() override {
        P.CloseUrlMap();
        DeleteFile(P.UrlMapFileName());
    }
    // Stores one file the way a download would leave it: the bytes on disk, a description record
    // in the same folder and a map line with path, type and address separated by tabs. Rel uses
    // forward slashes and serves as both the disk path and the address.
    void Put(const std::string& Rel, const std::string& Type, const std::string& Bytes) {
        const fs::path F = Dir.path() / "dl" / Rel;
        fs::create_directories(F.parent_path());
        twtest::WriteFileBytes(F, Bytes);
        TDescr3Rec D;
        D.Name = F.filename().string();
        D.MIME = Type;
        WriteDescr(FromSystemPath(F.parent_path().string()), D, false);
        std::string Internal = Rel;
        // Only the map's path column takes backslashes; the address keeps Rel as given.
        std::replace(Internal.begin(), Internal.end(), '/', '\\');
        P.AddMapLine(Store + Internal + "\t" + Type + "\thttp://" + Rel);
    }
    QTreeView* Tree(TdlgExport& D) { return D.findChild<QTreeView*>("cbPutTo1"); }
    QString PathOf(TdlgExport& D) { return D.findChild<QComboBox*>("edtPath")->currentText(); }

    twtest::TempDir Dir;
    std::string Store;
    TDClass P;
    FakeExportHost Host;
};

TEST_F(ExportWindow, TargetsSwapTheDestinationAndAnOptionStringSelectsFtp) {
    Host.Stored.LastExportDir = Dir.str() + "/out";
    TdlgExport D(Host);
    twtest::CheckTable(D, kExportControls);
    D.show();
    // The project's name reaches the title only once events have run after show, so the test waits
    // for the title to change before it reads the window.
    ASSERT_TRUE(QTest::qWaitFor([&] { return D.windowTitle() != "Export"; }, 10000));
    EXPECT_EQ(D.windowTitle(), "Export - Project: \"Site A\"");
    EXPECT_EQ(PathOf(D).toStdString(), Dir.str() + "/out");
    D.SelectTarget(1);
    // The file name comes from the project's caption. Each change of target starts from the path
    // now in the box, so the zip name turns into the mht name and then, for target 0, into the
    // bare folder with a slash.
    EXPECT_EQ(PathOf(D).toStdString(), Dir.str() + "/out/Site A.zip");
    D.SelectTarget(2);
    EXPECT_EQ(PathOf(D).toStdString(), Dir.str() + "/out/Site A.mht");
    D.SelectTarget(0);
    EXPECT_EQ(PathOf(D).toStdString(), Dir.str() + "/out/");
    // The FTP fields show for the upload target only; its position-4 digit selects it.
    auto* Ftp = D.findChild<QLineEdit*>("edtFTP");
    EXPECT_FALSE(Ftp->isVisible());
    D.ApplyExportFlags("100701110100101");
    EXPECT_EQ(D.Target(), 7);
    EXPECT_TRUE(Ftp->isVisible());
    EXPECT_EQ(D.findChild<QLineEdit*>("edtPass")->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(D.findChild<QRadioButton*>("rbFilenames1")->isChecked());
    EXPECT_FALSE(D.findChild<QCheckBox*>("cbPreserveOnline")->isChecked());
    // The MAFF target forces CD names and contents; a disabled target cannot be selected.
    D.SelectTarget(8);
    EXPECT_TRUE(D.findChild<QRadioButton*>("rbFilenames2")->isChecked());
    EXPECT_FALSE(D.findChild<QRadioButton*>("rbFilenames2")->isEnabled());
    EXPECT_TRUE(D.findChild<QCheckBox*>("cbContents")->isChecked());
    D.DisableTarget(1);
    D.SelectTarget(1);
    // The request for the disabled target 1 is ignored and the earlier choice, 8, stays.
    EXPECT_EQ(D.Target(), 8);
    D.reject();
}

TEST_F(ExportWindow, AnUnwritablePathStartsNothing) {
    // A file stands where the destination needs a folder, so the path cannot be created.
    twtest::WriteFileBytes(Dir.path() / "taken", "x");
    TdlgExport D(Host);
    D.show();
    D.SelectTarget(1);
    D.SetPath(QString::fromStdString(Dir.str() + "/taken/Site.zip"));
    QTest::mouseClick(D.findChild<QPushButton*>("btnExport"), Qt::LeftButton);
    ASSERT_EQ(Host.Errors, std::vector<std::string>{"The path is invalid"});
    EXPECT_FALSE(D.Running());
    EXPECT_TRUE(Host.Stored.Items.empty());  // nothing remembered either
    // The window stays open with its button, so the user can correct the path.
    EXPECT_TRUE(D.findChild<QPushButton*>("btnExport")->isVisible());
    D.reject();
}

TEST_F(ExportWindow, ExportsAZipThatUnzipAcceptsAndRemembersTheChoices) {
    // The destination folder is already in the list, so the export must move or keep it and not
    // add a third entry.
    Host.Stored.Items = {Dir.str() + "/out/", "/elsewhere/"};
    // The fourth digit is 0 here, so the 1 found there at the end must come from this run.
    Host.Stored.Params = "101000100100000";
    TdlgExport D(Host);
    D.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return D.windowTitle() != "Export"; }, 10000));
    D.SelectTarget(1);
    D.SetPath(QString::fromStdString(Dir.str() + "/out/site.zip"));
    QTest::keyClick(D.findChild<QPushButton*>("btnExport"), Qt::Key_Space);
    // The export runs while events are handled. Waiting for either outcome lets a failed export
    // end the wait early, and the next check then shows its message.
    ASSERT_TRUE(QTest::qWaitFor([&] { return D.result() == QDialog::Accepted || !D.LastError().empty(); }, 60000));
    ASSERT_EQ(D.LastError(), "");
    const fs::path Zip = Dir.path() / "out" / "site.zip";
    ASSERT_TRUE(fs::exists(Zip));
    // With -t unzip reads every entry and checks its CRC, so exit code 0 means more than a
    // readable directory.
    EXPECT_EQ(twtest::RunProgram({"unzip", "-tq", Zip.string()}).exitCode, 0);
    const std::string Entries = twtest::RunProgram({"unzip", "-Z1", Zip.string()}).out;
    EXPECT_NE(Entries.find("index.htm"), std::string::npos) << Entries;
    EXPECT_NE(Entries.find("p.png"), std::string::npos) << Entries;
    // The project's result is reported (and so reaches the automation clients).
    ASSERT_EQ(Host.Exported->size(), 1u);
    // The number is the IID given to the project in SetUp.
    EXPECT_EQ(Host.Exported->front().first, 9311);
    // The folder went to the top of the recent list once; the option string names the ZIP target.
    EXPECT_EQ(Host.Stored.LastExportDir, Dir.str() + "/out/");
    ASSERT_EQ(Host.Stored.Items.size(), 2u);
    EXPECT_EQ(Host.Stored.Items.front(), Dir.str() + "/out/");
    ASSERT_EQ(Host.Stored.Params.size(), 15u);
    EXPECT_EQ(Host.Stored.Params[3], '1');
}

TEST_F(ExportWindow, AnAutoexportOptionStringIsNotStored) {
    Host.Stored.Params = "100000000000000";
    TdlgExport D(Host);
    // Given before show, with 2 as the fourth digit against 0 in the stored string, so the target
    // tells which of the two was applied.
    D.SetOptionsPreset("100200000000000");
    D.SetPath(QString::fromStdString(Dir.str() + "/mht"));
    D.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return D.windowTitle() != "Export"; }, 10000));
    EXPECT_EQ(D.Target(), 2);  // the stored string was not applied over the preset
    QTest::mouseClick(D.findChild<QPushButton*>("btnExport"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return D.result() == QDialog::Accepted || !D.LastError().empty(); }, 60000));
    ASSERT_EQ(D.LastError(), "");
    // The path had no file name, so the export added the caption and the target's extension.
    EXPECT_TRUE(fs::exists(Dir.path() / "mht" / "Site A.mht"));
    EXPECT_EQ(Host.Stored.Params, "100000000000000");
}

TEST_F(ExportWindow, CountAddsTheMappedFiles) {
    TdlgExport D(Host);
    D.show();
    QTest::keyClick(&D, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(Host.Infos.size(), 1u);
    // The line break before the 3 keeps a longer number such as 13 from matching.
    EXPECT_NE(Host.Infos.front().find("\r\n3 file(s)."), std::string::npos) << Host.Infos.front();
    // The pages have 64 and 54 bytes and the picture 12, together 130.
    EXPECT_NE(Host.Infos.front().find("is 130 bytes"), std::string::npos) << Host.Infos.front();
    D.reject();
}

}  // namespace
