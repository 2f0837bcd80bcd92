// The migration wizard offscreen: the export pages over a project tree, and the import pages
// over folders on disk (the refused choices, the preview, the question, the import on its
// worker and a failed one that leaves the data folder as it was).
#include "ui/dialogs/migration_wizard.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>
#include <filesystem>

#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "store/tree_file.h"
#include "support/test_support.h"

using namespace tw;
namespace fs = std::filesystem;

namespace {

// Drives the migration wizard by calling its page steps directly and checks what it leaves on
// disk. The fixture makes two folders with a project list each, the wizard's own data folder and
// one to import from, and keeps the bytes of both lists for comparison. Questions, notices and
// errors go through callbacks into vectors, so nothing waits for a user. Each test fills Roots, or
// leaves it empty, before it creates a wizard, because that decides whether the wizard starts on
// export or import.
std::unique_ptr<TDContainer> Folder(const std::string& Caption, const std::string& Dir) {
    auto F = std::make_unique<TDContainer>();
    F->Caption = Caption;
    F->Dir = Dir;
    return F;
}

// TW_SCREENSHOT_DIR keeps a picture of the wizard's page.
void Grab(TdlgMigration& D) {
    // Without the variable nothing is shown or saved. The page index is part of the file name, so
    // a later picture of the same page replaces the earlier one.
    if (const char* Dir = getenv("TW_SCREENSHOT_DIR")) {
        D.show();
        D.grab().save(QString("%1/migration-wizard-%2.png").arg(Dir).arg(D.PageIndex()));
    }
}

class MigrationWizard : public ::testing::Test {
protected:
    void SetUp() override {
        // The engine's global state is reset before and after each test, so that no test depends
        // on what another one left there.
        ResetEngineGlobals();
        Data = Home.path() / "data";
        Other = Home.path() / "other";
        fs::create_directories(Data);
        fs::create_directories(Other);
        TRootFolders Mine;
        Mine.push_back(Folder("Mine", ""));
        Mine.back()->AddChild(std::make_unique<TDClass>());
        // The two lists differ in folder and project captions, so a byte comparison tells which
        // one the data folder holds.
        ASSERT_TRUE(SaveProjectTree((Data / "quelby.dat").string(), Mine, ""));
        TRootFolders Theirs;
        Theirs.push_back(Folder("Theirs", ""));
        auto P = std::make_unique<TDClass>();
        P->Caption = "their site";
        Theirs.back()->AddChild(std::move(P));
        ASSERT_TRUE(SaveProjectTree((Other / "quelby.dat").string(), Theirs, ""));
        OldList = twtest::ReadFileBytes(Data / "quelby.dat");
        NewList = twtest::ReadFileBytes(Other / "quelby.dat");
        Ctx.DataFolder = Data.string();
        // The wizard gets a pointer to the fixture's tree, which stays empty here; a test adds its
        // folders before creating the wizard.
        Ctx.Roots = &Roots;
        Ctx.PathPrefix = (Home.path() / "dl").string() + "/";
        // Answer is read when the question is asked, so a test can change it between two wizards
        // that share this context.
        Ctx.Confirm = [this](const std::string& Text) {
            Asked.push_back(Text);
            return Answer;
        };
        Ctx.Inform = [this](const std::string& Text) { Informed.push_back(Text); };
        Ctx.Error = [this](const std::string& Text) { Errors.push_back(Text); };
    }
    void TearDown() override { ResetEngineGlobals(); }

    twtest::TempDir Home;
    fs::path Data, Other;
    std::string OldList, NewList;
    TRootFolders Roots;
    TMigrationContext Ctx;
    bool Answer = true;
    std::vector<std::string> Asked, Informed, Errors;
};

TEST_F(MigrationWizard, ExportShowsTheDataFolderAndTheExistingDownloadRoots) {
    // SetUp only names dl in PathPrefix and does not create it. It has to exist for the folder
    // page to list it.
    fs::create_directories(Home.path() / "dl");
    fs::create_directories(Home.path() / "sites");
    Roots.push_back(Folder("A", (Home.path() / "sites").string() + "/"));
    Roots.back()->AddChild(std::make_unique<TDClass>());
    Roots.push_back(Folder("Gone", (Home.path() / "missing").string() + "/"));
    TdlgMigration D(Ctx);
    // Entries of the control table with an empty name have no widget that could be found by name,
    // so they are skipped.
    for (std::size_t i = 0; i < kMigrationControlCount; ++i)
        if (*kMigrationControls[i].Name) EXPECT_NE(D.findChild<QWidget*>(kMigrationControls[i].Name), nullptr) << kMigrationControls[i].Name;
    // A tree with projects starts on export.
    EXPECT_TRUE(D.findChild<QRadioButton*>("rbExport")->isChecked());
    Grab(D);
    D.GoNext();
    EXPECT_EQ(D.PageIndex(), 1);
    EXPECT_EQ(D.findChild<QLineEdit*>("edtProjects")->text().toStdString(), Data.string());
    Grab(D);
    D.GoNext();
    EXPECT_EQ(D.PageIndex(), 2);
    // Only folders that exist are rows.
    EXPECT_EQ(D.FolderRows(), (std::vector<std::string>{(Home.path() / "dl").string(), (Home.path() / "sites").string()}));
    Grab(D);
    D.GoBack();
    EXPECT_EQ(D.PageIndex(), 1);
    D.GoNext();
    // Page 2 is the last export page, so this step accepts the dialog. Export asks nothing and
    // leaves the project list as it was.
    D.GoNext();
    EXPECT_EQ(D.result(), QDialog::Accepted);
    EXPECT_TRUE(Asked.empty());
    EXPECT_EQ(twtest::ReadFileBytes(Data / "quelby.dat"), OldList);
}

TEST_F(MigrationWizard, ImportRefusesTheDataFolderAndFoldersWithoutProjects) {
    TdlgMigration D(Ctx);
    // An empty tree starts on import.
    EXPECT_TRUE(D.findChild<QRadioButton*>("rbImport")->isChecked());
    D.GoNext();
    // Import goes from page 0 straight to page 3; pages 1 and 2 belong to export.
    EXPECT_EQ(D.PageIndex(), 3);
    auto* Next = D.findChild<QPushButton*>("btnNext");
    EXPECT_FALSE(Next->isEnabled());
    struct TCase {
        fs::path Folder;
        const char* Error;
    };
    fs::create_directories(Home.path() / "empty");
    fs::create_directories(Home.path() / "garbage");
    twtest::WriteFileBytes(Home.path() / "garbage" / "quelby.dat", "\x01\x02 not a list");
    // DATA differs from the data folder only in letter case and is still refused as the folder in
    // use. The empty folder has no list at all, and the garbage one has a list that cannot be
    // parsed.
    for (const TCase& C : {TCase{Home.path() / "DATA", "Sorry, this folder contains Projects used by the current Tarnwell copy."},
                           TCase{Home.path() / "empty", "Sorry, this folder doesn't contain Tarnwell Projects."},
                           TCase{Home.path() / "garbage", "Sorry, the Projects of this folder cannot be read"}}) {
        SCOPED_TRACE(C.Folder.string());
        Errors.clear();
        D.ChooseImportFolder(C.Folder.string());
        ASSERT_EQ(Errors.size(), 1u);
        // Only the start of the message is compared, since more text may follow it.
        EXPECT_EQ(Errors[0].rfind(C.Error, 0), 0u) << Errors[0];
        EXPECT_FALSE(Next->isEnabled());
        EXPECT_TRUE(D.ImportFolder().empty());
    }
    // A refusal is not final: a good folder chosen afterwards enables Next and fills the preview.
    D.ChooseImportFolder(Other.string());
    EXPECT_TRUE(Next->isEnabled());
    auto* Preview = qobject_cast<QStandardItemModel*>(D.findChild<QTreeView*>("Tree")->model());
    ASSERT_EQ(Preview->rowCount(), 1);
    EXPECT_EQ(Preview->item(0)->text(), "Theirs");
    ASSERT_EQ(Preview->item(0)->rowCount(), 1);
    EXPECT_EQ(Preview->item(0)->child(0)->text(), "their site");
    D.findChild<QTreeView*>("Tree")->expandAll();
    Grab(D);
}

TEST_F(MigrationWizard, ImportAsksThenReplacesTheDataFolderOnAWorker) {
    Roots.push_back(Folder("Mine", ""));
    Roots.back()->AddChild(std::make_unique<TDClass>());
    TdlgMigration D(Ctx);
    // The tree holds a project, so the wizard starts on export and import has to be chosen by
    // hand.
    D.findChild<QRadioButton*>("rbImport")->setChecked(true);
    D.GoNext();
    D.ChooseImportFolder(Other.string());
    // "No" closes the wizard and copies nothing.
    Answer = false;
    D.GoNext();
    ASSERT_EQ(Asked.size(), 1u);
    EXPECT_NE(Asked[0].find("overwrite the Projects you already have?\nWarning:"), std::string::npos);
    // Declining also ends with Accepted. Only kMigrationImported says that the data folder was
    // replaced.
    EXPECT_EQ(D.result(), QDialog::Accepted);
    EXPECT_EQ(twtest::ReadFileBytes(Data / "quelby.dat"), OldList);

    TdlgMigration D2(Ctx);
    D2.findChild<QRadioButton*>("rbImport")->setChecked(true);
    D2.GoNext();
    D2.ChooseImportFolder(Other.string());
    Answer = true;
    // The spy is set up before the step that starts the worker, so the signal cannot be missed.
    QSignalSpy Finished(&D2, &TdlgMigration::ImportFinished);
    D2.GoNext();
    EXPECT_EQ(D2.PageIndex(), 4);
    ASSERT_EQ(Informed.size(), 1u);
    // Escape does not close the window while the copy runs.
    D2.reject();
    // wait() only notices signals that arrive after it is called, so one that has already come is
    // looked for first.
    ASSERT_TRUE(Finished.count() > 0 || Finished.wait(120000));
    EXPECT_TRUE(Finished.at(0).at(0).toBool());
    EXPECT_EQ(D2.result(), kMigrationImported);
    EXPECT_EQ(twtest::ReadFileBytes(Data / "quelby.dat"), NewList);
    // The replaced data folder must survive beside the new one, under a name starting with
    // data.before-import-, with the old list in it unchanged.
    bool BackupFound = false;
    for (const auto& E : fs::directory_iterator(Home.path()))
        if (E.path().filename().string().rfind("data.before-import-", 0) == 0)
            BackupFound = twtest::ReadFileBytes(E.path() / "quelby.dat") == OldList;
    EXPECT_TRUE(BackupFound);
}

TEST_F(MigrationWizard, AFailedImportIsReportedAndChangesNothing) {
    TdlgMigration D(Ctx);
    D.GoNext();
    D.ChooseImportFolder(Other.string());
    // The list goes bad between the choice and the copy: the staged copy fails its check.
    twtest::WriteFileBytes(Other / "quelby.dat", "garbage");
    QSignalSpy Finished(&D, &TdlgMigration::ImportFinished);
    // Answer keeps its default of true, so a question would not stop the copy from starting.
    D.GoNext();
    ASSERT_TRUE(Finished.count() > 0 || Finished.wait(120000));
    // The signal also comes after a failure, with false as its argument.
    EXPECT_FALSE(Finished.at(0).at(0).toBool());
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_NE(Errors[0].find("Your Projects are unchanged."), std::string::npos) << Errors[0];
    // The wizard returns to the page where the folder is chosen instead of closing.
    EXPECT_EQ(D.PageIndex(), 3);
    EXPECT_NE(D.result(), kMigrationImported);
    EXPECT_EQ(twtest::ReadFileBytes(Data / "quelby.dat"), OldList);
}

}  // namespace
