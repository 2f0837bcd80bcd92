// The backup and restore window, offscreen, over a fake main window: a backup, then restores
// through the folder chooser and the directory chooser, and a broken archive.
#include "ui/dialogs/backup_restore_dialog.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <filesystem>

#include "foundation/file_util.h"
#include "foundation/program_options.h"
#include "foundation/strsearch.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "support/test_support.h"
#include "ui/dialogs/dialog_checks.h"

using namespace tw;
namespace fs = std::filesystem;

namespace {

// Backs up a project or a folder to an archive, removes the original and restores it through the
// window, then compares the tree of folders and the files on disk. FakeHost supplies the selection
// and the directory picker's answer, and records errors, notices and the node selected at the end.
// The fixture builds real files and a saved map in a temporary directory. A round trip calls
// RunBackup first and Forget next, so that whatever is found after the restore came from the
// archive. The root folders and the options are shared state, which TearDown puts back.
class FakeHost : public TBackupRestoreHost {
public:
    std::vector<TQBClass*> Selection() override { return Selected; }
    void SelectNode(TQBClass& Node) override { SelectedAtEnd = &Node; }
    // An empty Chosen stands for a picker that was cancelled.
    std::string ChooseDirectory(const std::string&) override { return Chosen; }
    void ShowError(const std::string& Text) override { Errors.push_back(Text); }
    void Notify(const std::string& Text) override { Notices.push_back(Text); }
    std::vector<TQBClass*> Selected;
    TQBClass* SelectedAtEnd = nullptr;
    std::string Chosen;
    std::vector<std::string> Errors, Notices;
};

// Turns a path of the system into the form the store uses; callers add the closing backslash when
// they mean a directory.
std::string In(const fs::path& P) { return FromSystemPath(P.string()); }

class BackupRestoreWindow : public ::testing::Test {
protected:
    void SetUp() override {
        RootFolders().clear();
        Root = Dir.path() / "Download";
        fs::create_directories(Root / "sites" / "h");
        // Points the download root at the temporary directory, so restored files land there.
        // PathPrefix is set first because DDs takes its value.
        UpdateOptions([this](ProgramOptions& O) {
            O.PathPrefix = In(Root) + "\\";
            O.DDs.Clear();
            O.DDs.Add(O.PathPrefix);
        });
        Sites = AddFolder("Sites", In(Root / "sites") + "\\");
        auto P = std::make_unique<TDClass>();
        P->Caption = "Docs";
        P->IID = 4751;
        // Sites owns the project; Project is only a pointer to it and is no longer valid once the
        // children are cleared.
        Project = static_cast<TDClass*>(Sites->AddChild(std::move(P)));
        for (const char* Name : {"index.htm", "a.htm"}) {
            twtest::WriteFileBytes(Root / "sites" / "h" / Name, std::string("page ") + Name);
            // A map line is the path, the type and extra fields, parted by tabs.
            Project->AddMapLine(In(Root / "sites" / "h" / Name) + "\ttext/html\tA=1");
        }
        Project->SaveUrlMap();
        // The archive lies beside the download root, not in it, so removing the site's files
        // leaves it alone.
        Archive = In(Dir.path() / "Docs.bzq");
    }
    void TearDown() override {
        // Maps of projects directly beneath a root folder are closed and then deleted. This comes
        // before the roots are cleared, since the projects give the file names.
        for (const auto& F : RootFolders())
            for (const auto& C : F->Children)
                if (auto* P = dynamic_cast<TDClass*>(C.get())) {
                    P->CloseUrlMap();
                    DeleteFile(P->UrlMapFileName());
                }
        RootFolders().clear();
        DefaultOptions();
    }
    TDContainer* AddFolder(const std::string& Caption, const std::string& Dir) {
        auto F = std::make_unique<TDContainer>();
        F->Caption = Caption;
        F->Dir = Dir;
        RootFolders().push_back(std::move(F));
        // The list holds owning pointers, so the folder itself stays put when the list grows and
        // the returned pointer remains good.
        return RootFolders().back().get();
    }
    void RunBackup(TQBClass* Node) {
        Host.Selected = {Node};
        TdlgBR D(Host);
        D.SetBackup(Archive);
        D.show();
        // The window does its work after show and closes by itself, so waiting for it to hide is
        // waiting for the backup. A failed ASSERT here leaves only this helper, and the calling
        // test goes on.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !D.isVisible(); }, 20000));
        EXPECT_EQ(D.result(), QDialog::Accepted);
        ASSERT_TRUE(fs::exists(ToSystemPath(Archive)));
        // Drops the notices of the backup, so that a test sees only those of its restore.
        Host.Notices.clear();
    }
    // The project and its files go away.
    void Forget() {
        // The map is closed and deleted while the project still exists; clearing the children
        // destroys it.
        Project->CloseUrlMap();
        DeleteFile(Project->UrlMapFileName());
        Sites->Children.clear();
        Project = nullptr;
        fs::remove_all(Root / "sites" / "h");
    }
    twtest::TempDir Dir;
    fs::path Root;
    TDContainer* Sites = nullptr;
    TDClass* Project = nullptr;
    std::string Archive;
    FakeHost Host;
};

TEST_F(BackupRestoreWindow, AProjectComesBackIntoTheFolderChosen) {
    RunBackup(Project);
    Forget();
    // Other has no directory of its own, so its files are expected beneath the download root
    // instead of beneath "sites".
    TDContainer* Other = AddFolder("Other", "");
    Host.Selected = {Sites};

    TdlgBR D(Host);
    twtest::CheckTable(D, kBackupRestoreControls);
    D.SetRestore({Archive});
    D.show();
    auto* Tree = D.findChild<QTreeView*>("Tree");
    auto* OK = D.findChild<QPushButton*>("btnOK");
    // The tree appears only after the window has been shown, so the test waits before it reads the
    // title or the selection.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Tree->isVisible(); }, 10000));
    EXPECT_EQ(D.windowTitle(), "Choose folder to place the Project");
    // The selected folder is offered first; OK waits for a folder.
    EXPECT_TRUE(OK->isEnabled());
    Tree->selectionModel()->clearSelection();
    EXPECT_FALSE(OK->isEnabled());
    Tree->selectionModel()->select(D.FolderModel().IndexOf(Other), QItemSelectionModel::ClearAndSelect);
    EXPECT_TRUE(OK->isEnabled());
    QTest::mouseClick(OK, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !D.isVisible(); }, 20000));
    EXPECT_EQ(D.result(), QDialog::Accepted);

    ASSERT_EQ(Other->ChildCount(), 1);
    EXPECT_EQ(Other->Children[0]->Caption, "Docs");
    // The node selected at the end must be the restored project itself, not the folder that was
    // picked.
    EXPECT_EQ(Host.SelectedAtEnd, Other->Children[0].get());
    EXPECT_EQ(Host.Notices, std::vector<std::string>{"Done: Progress"});
    // The files come back beneath the chosen folder's directory (the download root).
    EXPECT_EQ(twtest::ReadFileBytes(Root / "h" / "index.htm"), "page index.htm");
    EXPECT_EQ(twtest::ReadFileBytes(Root / "h" / "a.htm"), "page a.htm");
    EXPECT_TRUE(Host.Errors.empty());
}

TEST_F(BackupRestoreWindow, AFolderComesBackIntoTheDirectoryOfItsRow) {
    RunBackup(Sites);
    Forget();
    // Clearing the roots destroys Sites, so its pointer is reset at once. With no folder left, the
    // restore has to create it again.
    RootFolders().clear();
    Sites = nullptr;
    // The test never creates this directory; the restore has to make it.
    const fs::path Elsewhere = Dir.path() / "elsewhere";

    TdlgBR D(Host);
    D.SetRestore({Archive});
    D.show();
    auto* List = D.findChild<QTreeView*>("List");
    ASSERT_TRUE(QTest::qWaitFor([&] { return List->isVisible(); }, 10000));
    EXPECT_EQ(D.windowTitle(), "Choose folders to place Projects");
    ASSERT_EQ(D.RowsModel().Rows().size(), 1u);
    EXPECT_EQ(D.RowsModel().Rows()[0].StoredFolders, "Sites");
    // The row starts with the directory the folder had when it was backed up. Letter case is left
    // out of the comparison.
    EXPECT_EQ(LowerAscii(D.RowsModel().Rows()[0].Directory), LowerAscii(In(Root / "sites") + "\\"));
    // "Browse..." with a cancelled picker keeps the row; a chosen folder replaces it.
    D.BrowseRowDirectory(0);
    EXPECT_EQ(LowerAscii(D.RowsModel().Rows()[0].Directory), LowerAscii(In(Root / "sites") + "\\"));
    Host.Chosen = In(Elsewhere);
    D.BrowseRowDirectory(0);
    // The picker's answer has no closing backslash, and the row adds it.
    EXPECT_EQ(D.RowsModel().Rows()[0].Directory, In(Elsewhere) + "\\");
    QTest::mouseClick(D.findChild<QPushButton*>("btnOK"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !D.isVisible(); }, 20000));
    EXPECT_EQ(D.result(), QDialog::Accepted);
    ASSERT_EQ(RootFolders().size(), 1u);
    EXPECT_EQ(RootFolders()[0]->Caption, "Sites");
    EXPECT_EQ(twtest::ReadFileBytes(Elsewhere / "h" / "index.htm"), "page index.htm");
    // The files must be in the new directory only, not in the old one as well.
    EXPECT_FALSE(fs::exists(Root / "sites" / "h" / "index.htm"));
}

TEST_F(BackupRestoreWindow, ABrokenArchiveSaysSoAndCloses) {
    RunBackup(Project);
    const std::string Bytes = twtest::ReadFileBytes(ToSystemPath(Archive));
    const fs::path Cut = Dir.path() / "cut.bzq";
    // Half of a real archive: the beginning is genuine and the rest is cut off.
    twtest::WriteFileBytes(Cut, Bytes.substr(0, Bytes.size() / 2));
    TdlgBR D(Host);
    D.SetRestore({In(Cut)});
    D.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !D.isVisible(); }, 10000));
    EXPECT_EQ(D.result(), QDialog::Rejected);
    // Comparing the whole list also shows that the error is reported once, not once for each step
    // that fails.
    EXPECT_EQ(Host.Errors, std::vector<std::string>{kBrokenArchiveText});
}

}  // namespace
