// The window's project commands from the keyboard: rename in place, new folder, duplicate,
// Delete with its question and Undo Delete, Only Project Properties, Cut, Start, Pause and Stop,
// and the save at the end of the desktop session.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QDialog>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QPushButton>
#include <QLineEdit>
#include <QStatusBar>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/queue.h"
#include "foundation/file_util.h"
#include "foundation/map_strings.h"
#include "foundation/message_box.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "store/templates_list.h"
#include "support/test_support.h"
#include "bittorrent/torrent.h"
#include "bittorrent/torrent_fixtures.h"
#include "ui/dialogs/torrent_dialog.h"
#include "ui/main/main_form.h"
#include "ui/main/project_tool_hosts.h"
#include "ui/main/project_tree_commands.h"
#include "ui/main/start_page.h"
#include "ui/shell/project_command_layer.h"
#include "ui/shell/project_command_tools.h"
#include "ui/shell/project_tree_model.h"

using namespace tw;
namespace fs = std::filesystem;

namespace {

class TreeCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ResetEngineGlobals();
        Form = std::make_unique<TMainForm>(std::vector<std::string>{});
        ASSERT_TRUE(Form->FormCreate());
        Form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        Shell().Settings().SetBool(TSetting::ConfirmDel, true);
        Shell().Settings().SetBool(TSetting::ConfirmDelPFiles, true);
        SetMessageBoxPresenter([this](TMessageBoxKind, std::string_view Message, std::string_view) {
            Asked.emplace_back(Message);
            return Answer;
        });
        // The tree read at the start holds what earlier tests saved: this test's folder has its
        // own caption.
        Folder = Shell().AddFolder(nullptr, ::testing::UnitTest::GetInstance()->current_test_info()->name());
        Project = Shell().NewProject(Folder, nullptr, "http://127.0.0.1:1/", "target");
    }
    void TearDown() override {
        SetMessageBoxPresenter({});
        // The settings are saved for the next window of this process: no protection password
        // may be left behind to be asked for there.
        Shell().Settings().SetBool(TSetting::PPAddProject, false);
        Shell().Settings().SetText(TSetting::Protection, "");
        Shell().SelectObject(Shell().Tree().NodeAt(0));
        Form.reset();
        ResetEngineGlobals();
    }
    TProgramShell& Shell() { return Form->Shell(); }
    QTreeView& Tree() { return *Form->Tree(); }
    void Select(TQBClass* O) {
        Shell().SelectObject(O);
        Tree().setFocus();
    }
    void Key(QKeySequence Seq) {
        QTest::keySequence(Form.get(), Seq);
        QApplication::processEvents();
    }

    std::unique_ptr<TMainForm> Form;
    TDContainer* Folder = nullptr;
    TDClass* Project = nullptr;
    std::vector<std::string> Asked;
    int Answer = IDYES;
};

TEST_F(TreeCommands, EveryCommandHasItsKey) {
    const std::vector<std::pair<const char*, QKeySequence>> Keys = {
        {"miDStart", QKeySequence(Qt::Key_F5)},
        {"miDSUpdate", QKeySequence(Qt::CTRL | Qt::Key_F5)},
        {"miDSRestart", QKeySequence(Qt::SHIFT | Qt::Key_F5)},
        {"miDStop", QKeySequence(Qt::Key_F6)},
        {"miFNFolder", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N)},
        // Ctrl+D is the description's and Shift+Delete the tree's Cut (MainFormKeys.KeysOfTheKeyTable).
        {"miFDuplicate", QKeySequence()},
        {"miFRename", QKeySequence(Qt::Key_F2)},
        {"miFDelSelected", QKeySequence(QKeySequence::Delete)},
        {"mpEDeleteProjectOnly", QKeySequence()},
        {"miECut", QKeySequence(QKeySequence::Cut)},
        {"miEUndoDel", QKeySequence(QKeySequence::Undo)},
    };
    for (const auto& [Name, Key] : Keys) {
        auto* A = Form->findChild<QAction*>(Name);
        ASSERT_NE(A, nullptr) << Name;
        EXPECT_EQ(A->shortcut(), Key) << Name;
    }
    // Pause: the download controls' item, else the tree's own.
    auto* Pause = Form->findChild<QAction*>("mpPause");
    if (!Pause) Pause = Form->findChild<QAction*>("tbPauseDownload");
    ASSERT_NE(Pause, nullptr);
    EXPECT_EQ(Pause->shortcut(), QKeySequence(Qt::Key_F7));
    // One Start and one Download menu only.
    EXPECT_EQ(Form->findChildren<QAction*>("miDStart").size(), 1);
    EXPECT_EQ(Form->findChildren<QMenu*>("miDownload").size(), 1);
    // The menus without keys are reached by their accelerators.
    for (const char* Name : {"miDSContinue", "miDSPreview", "miTRestoreMap"}) {
        auto* A = Form->findChild<QAction*>(Name);
        ASSERT_NE(A, nullptr) << Name;
        EXPECT_TRUE(A->text().contains('&')) << Name;
    }
}

// Properties on a folder opens the folder's window; a new download folder there, confirmed,
// takes the files of the folder's downloaded projects along under the progress window.
TEST_F(TreeCommands, FolderPropertiesMoveTheFoldersFiles) {
    twtest::TempDir Dir;
    const fs::path Old = Dir.path() / "Download" / "old", New = Dir.path() / "Download" / "new";
    Folder->Dir = FromSystemPath(Old.string()) + "\\";
    Project->LastStart = 45000.5;
    for (int K = 0; K < 30; ++K) {
        const fs::path File = Old / "site.test" / ("p" + std::to_string(K) + ".html");
        fs::create_directories(File.parent_path());
        std::ofstream(File) << K;
        Project->GetUrlMap()->Add(FromSystemPath(File.string()) + "\t1");
    }
    Select(Folder);
    bool Shown = false;
    QTimer::singleShot(0, [&] {
        auto* D = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(D, nullptr);
        EXPECT_EQ(D->objectName(), "dlgFolderProp");
        Shown = true;
        D->findChild<QLineEdit*>("edtCaption")->setText("Moved sites");
        D->findChild<QLineEdit*>("edtODirectory")->setText(QString::fromStdString(FromSystemPath(New.string())));
        D->findChild<QPushButton*>("btnOK")->click();
    });
    Key(QKeySequence(Qt::ALT | Qt::Key_Return));
    ASSERT_TRUE(Shown);
    EXPECT_EQ(Folder->Caption, "Moved sites");
    EXPECT_EQ(Folder->Dir, FromSystemPath(New.string()) + "\\");
    ASSERT_EQ(Asked.size(), 1u);
    EXPECT_EQ(Asked[0], "Do you want to move downloaded Project files to the new location?");
    EXPECT_FALSE(Shell().Commands().FilesMoving(*Project)) << "the window waited for the move";
    for (int K = 0; K < 30; ++K)
        EXPECT_TRUE(fs::exists(New / "site.test" / ("p" + std::to_string(K) + ".html"))) << K;
    EXPECT_FALSE(fs::exists(Old / "site.test"));
    std::string Line;
    Project->GetUrlMap()->Get(0, Line);
    EXPECT_EQ(Line.rfind(FromSystemPath(New.string()) + "\\site.test\\", 0), 0u) << Line;
    Project->CloseUrlMap();
    Project->DeleteUrlMap();
}

TEST_F(TreeCommands, RenameInPlaceNewFolderAndDuplicate) {
    Select(Folder);
    Key(QKeySequence(Qt::Key_F2));
    auto* Editor = Tree().findChild<QLineEdit*>();
    ASSERT_NE(Editor, nullptr) << "F2 opens the caption's editor";
    Editor->selectAll();
    QTest::keyClicks(Editor, "a/b:c");
    QTest::keyClick(Editor, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(Folder->Caption, "a_b_c") << "a folder keeps no path characters";

    Select(Project);
    Form->findChild<QAction*>("miFDuplicate")->trigger();
    ASSERT_EQ(Folder->ChildCount(), 2);
    auto* Copy = static_cast<TDClass*>(Folder->Children[1].get());
    EXPECT_EQ(Copy->URL, Project->URL);
    EXPECT_NE(Copy->IID, Project->IID);

    Select(Folder);
    Key(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
    ASSERT_EQ(Folder->ChildCount(), 3);
    auto* Made = dynamic_cast<TDContainer*>(Folder->Children[2].get());
    ASSERT_NE(Made, nullptr);
    auto* NameEditor = Tree().findChild<QLineEdit*>();
    ASSERT_NE(NameEditor, nullptr) << "a new folder opens for its name";
    NameEditor->selectAll();
    QTest::keyClicks(NameEditor, "Sub");
    QTest::keyClick(NameEditor, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(Made->Caption, "Sub");
}

TEST_F(TreeCommands, DeleteAsksUndoBringsBackCutCopiesFirst) {
    const std::int32_t Id = Project->IID;
    // No to the question: nothing goes.
    Answer = IDNO;
    Select(Project);
    Key(QKeySequence(QKeySequence::Delete));
    ASSERT_EQ(Asked.size(), 1u);
    EXPECT_EQ(Asked[0], "Do you want to remove\r\n'target' ?");
    EXPECT_EQ(FindProjectById(Id), Project);
    // Yes: it goes (no files: no files question), and Ctrl+Z brings it back.
    Answer = IDYES;
    Asked.clear();
    Key(QKeySequence(QKeySequence::Delete));
    EXPECT_EQ(Asked.size(), 1u);
    EXPECT_EQ(FindProjectById(Id), nullptr);
    auto* Undo = Form->findChild<QAction*>("miEUndoDel");
    ASSERT_TRUE(Undo->isEnabled());
    Key(QKeySequence(QKeySequence::Undo));
    EXPECT_FALSE(Undo->isEnabled());
    auto* Back = dynamic_cast<TDClass*>(Shell().SelectedObject());
    ASSERT_NE(Back, nullptr);
    EXPECT_EQ(Back->Caption, "target");
    EXPECT_EQ(Back->ParentFolder, Folder);

    // Cut: the object text on the clipboard, then the Delete command.
    Select(Back);
    Asked.clear();
    Key(QKeySequence(QKeySequence::Cut));
    EXPECT_NE(QGuiApplication::clipboard()->text().indexOf("target"), -1);
    EXPECT_EQ(Asked, std::vector<std::string>{"Do you want to remove\r\n'target' ?"});
    EXPECT_EQ(Folder->ChildCount(), 0);

    // The session's end saves the undo list with the settings.
    Form->SessionEnding();
    const std::string UndoFile = ToSystemPath(Shell().DataFolder() + "Undo.dat");
    EXPECT_NE(twtest::ReadFileBytes(UndoFile).find("target"), std::string::npos);
}

TEST_F(TreeCommands, StartPauseAndStopFromTheKeyboard) {
    Select(Project);
    Project->LastStart = 0;
    // A port nothing listens on: the run is prepared and its record waits or fails at once.
    Key(QKeySequence(Qt::Key_F5));
    EXPECT_NE(Project->LastStart, 0) << "F5 prepared a run";
    if (Project->Queue) {
        Key(QKeySequence(Qt::Key_F7));
        if (Project->Queue) EXPECT_TRUE(Project->Queue->Paused);
    }
    Key(QKeySequence(Qt::Key_F6));
    EXPECT_EQ(Project->Queue, nullptr) << "F6 stopped it";
}

}  // namespace

namespace {

// The template commands work on the program's list: New Template adds the template edited with
// OK to the user group; the names the list uses come from the window's translated names list.
TEST_F(TreeCommands, TemplateCommandsWorkOnTheProgramsList) {
    auto* Names = Form->findChild<QComboBox*>("cbTemplateNames");
    ASSERT_NE(Names, nullptr);
    EXPECT_FALSE(Names->isVisible());
    ASSERT_EQ(Names->count(), int(kTemplateNameCount));
    EXPECT_EQ(Names->itemText(15).toStdString(), TemplateNames()[15]);
    TTemplatesList& List = ProjectTemplates();
    const int Before = List.GetCount();
    std::vector<std::string> Opened;
    Form->TreeCommands()->RunToolDialog = [&](QDialog& D) {
        Opened.push_back(D.metaObject()->className());
        D.show();  // loads the dialog's fields
        if (auto* Ok = D.findChild<QPushButton*>("btnOK")) Ok->click();
        D.hide();
    };
    Form->findChild<QAction*>("mpATemplate")->trigger();
    ASSERT_EQ(List.GetCount(), Before + 1);
    TDClass* Made = List.GetTemplate(List.IndexOf(List.Groups().back()->Children.empty()
                                                      ? nullptr
                                                      : dynamic_cast<TDClass*>(List.Groups().back()->Children.back().get())));
    ASSERT_NE(Made, nullptr);
    EXPECT_EQ(Made->Caption, "New Template");
    EXPECT_EQ(List.GroupOf(List.IndexOf(Made)), kGroupUser);
    Form->findChild<QAction*>("miFDProperties")->trigger();
    EXPECT_EQ(Opened, (std::vector<std::string>{"tw::TdlgProp", "tw::TdlgTemplates"}));
    // What this test made is not saved for the next one.
    EXPECT_TRUE(List.Remove(List.IndexOf(Made)));
    // Publishing sits in the Tools menu; without a selected project it does nothing.
    auto* Publish = Form->findChild<QAction*>("miTPublish");
    ASSERT_NE(Publish, nullptr);
    EXPECT_EQ(Publish->text(), "P&ublish Project...");
    Select(Folder);
    Publish->trigger();
}

// The tool and dialog items: each is in the window; Data mining, Find Contents and Backup open
// their windows (Backup after its archive was chosen); those whose dialog this version lacks say
// so; Save and Load text file round-trip the selection, Load asks for the protection password
// when adding projects is protected; Delete files keeps the project.
TEST_F(TreeCommands, ToolItemsDoTheirWorkOrSaySo) {
    auto Trigger = [&](const char* Name) {
        auto* A = Form->findChild<QAction*>(Name);
        EXPECT_NE(A, nullptr) << Name;
        if (A) A->trigger();
        QApplication::processEvents();
    };
    TProjectTreeCommands& C = *Form->TreeCommands();
    twtest::TempDir Dir;
    const QString File = QString::fromStdString((Dir.path() / "saved.txt").string());
    std::vector<QString> Titles;
    C.ChooseFile = [&](const QString& Title, const QString& Proposed, bool Save) {
        Titles.push_back(Title + "|" + Proposed + "|" + (Save ? "save" : "open"));
        return Save ? File + ".txt" : File;
    };
    // The tools' windows open over the selection (each closed at once here).
    std::vector<std::string> Opened;
    std::string ExportShown;  // the export window's target and destination
    C.RunToolDialog = [&](QDialog& D) {
        Opened.push_back(D.metaObject()->className());
        if (auto* E = qobject_cast<TdlgExport*>(&D))
            ExportShown = std::to_string(E->Target()) + " " + E->findChild<QComboBox*>("edtPath")->currentText().toStdString();
    };
    // A project's "autoexport=" line gives the export window its target and destination.
    Project->AdditionalOptions = "AutoExport=" + FromSystemPath(Dir.str() + "/auto/site.mht") + ";100200000000000";
    Select(Project);
    for (const auto& E : OpenCommands()) {
        ASSERT_NE(Form->findChild<QAction*>(E.Name), nullptr) << E.Name;
        const bool Handled = E.Command == TOpenCommand::SaveTextFile || E.Command == TOpenCommand::LoadTextFile ||
                             E.Command == TOpenCommand::Description || E.Command == TOpenCommand::DeleteProjectFiles ||
                             E.Command == TOpenCommand::DeleteWebsiteFiles || E.Command == TOpenCommand::TorrentFile;
        const bool Window = E.Command == TOpenCommand::About || E.Command == TOpenCommand::DataMining ||
                            E.Command == TOpenCommand::FindContents ||
                            E.Command == TOpenCommand::Backup || E.Command == TOpenCommand::Restore ||
                            E.Command == TOpenCommand::Statistics || E.Command == TOpenCommand::SelectMapFiles ||
                            E.Command == TOpenCommand::BitTorrents || E.Command == TOpenCommand::ManageTemplates ||
                            E.Command == TOpenCommand::NewTemplate || E.Command == TOpenCommand::Export ||
                            E.Command == TOpenCommand::SiteMap || E.Command == TOpenCommand::Migration;
        if (Handled) continue;
        if (E.Command == TOpenCommand::Wizard) {
            // The Project Wizard shows the start page's tasks, whose tiles open the notebook.
            Trigger(E.Name);
            EXPECT_TRUE(Form->StartPage()->Shown()) << E.Name;
            EXPECT_EQ(Form->StartPage()->CurrentTab(), TStartTab::Tasks);
            Form->StartPage()->CloseUp();
            continue;
        }
        if (Window) {
            const std::size_t Before = Opened.size(), Chosen = Titles.size();
            Trigger(E.Name);
            EXPECT_EQ(Opened.size(), Before + 1) << E.Name;
            if (E.Command == TOpenCommand::Backup) {
                // The archive is chosen first, named after the selection.
                ASSERT_EQ(Titles.size(), Chosen + 1);
                EXPECT_EQ(Titles.back(), "Backup|target.bzq|save");
            }
            continue;
        }
        Form->statusBar()->clearMessage();
        Trigger(E.Name);
        EXPECT_EQ(Form->statusBar()->currentMessage().toStdString(), NotAvailableText(E)) << E.Name;
    }

    // New Template edits the new template first; closed without OK it is not added.
    EXPECT_EQ(ExportShown, "2 " + Dir.str() + "/auto/site.mht");
    EXPECT_EQ(Opened, (std::vector<std::string>{"tw::TdlgMakeSiteMap", "tw::TdlgExport", "tw::TdlgTemplates",
                                                "tw::TdlgProp", "tw::TdlgDataMine", "tw::TdlgCSearch", "tw::TdlgBR",
                                                "tw::TdlgBR", "tw::TdlgMigration", "tw::TdlgStatistics", "tw::TdlgMapSelect",
                                                "tw::TdlgBTAll", "tw::TdlgAbout"}));
    // A ".bzq" file argument opens the restore window on that archive, once the loop runs,
    // without choosing a file first.
    const std::size_t ChosenBefore = Titles.size(), OpenedBefore = Opened.size();
    Shell().OpenBackupFile((Dir.path() / "given.bzq").string());
    EXPECT_EQ(Opened.size(), OpenedBefore) << "not inside the argument's handling";
    ASSERT_TRUE(twtest::PumpUntil([&] { return Opened.size() == OpenedBefore + 1; }, 10000));
    EXPECT_EQ(Opened.back(), "tw::TdlgBR");
    EXPECT_EQ(Titles.size(), ChosenBefore);
    Titles.clear();
    Trigger("tbHETextFile");
    ASSERT_EQ(Titles.size(), 1u);
    EXPECT_EQ(Titles[0], "Save Project to text file|target.txt|save");
    ASSERT_TRUE(fs::exists(Dir.path() / "saved.txt")) << "the doubled extension is taken off";

    // Protected: a wrong password loads nothing, the right one loads the project.
    Shell().Settings().SetBool(TSetting::PPAddProject, true);
    Shell().Settings().SetText(TSetting::Protection, "stored");
    int Asks = 0;
    bool Right = false;
    C.AskPassword = [&] {
        ++Asks;
        return Right;
    };
    Select(Folder);
    Trigger("tbHITextFile");
    EXPECT_EQ(Asks, 1);
    EXPECT_EQ(Folder->ChildCount(), 1);
    Right = true;
    Trigger("tbHITextFile");
    ASSERT_EQ(Folder->ChildCount(), 2);
    auto* Loaded = static_cast<TDClass*>(Folder->Children[1].get());
    EXPECT_EQ(Loaded->Caption, "target");
    EXPECT_NE(Loaded->IID, Project->IID);

    // The description of the selected project is edited in place.
    C.EditDescription = [](std::string& Stored) {
        Stored += "more";
        return true;
    };
    Select(Project);
    Trigger("mpTDescription");
    EXPECT_EQ(Project->Descr, "more");

    // Delete files asks twice and leaves the project in its folder.
    Asked.clear();
    Trigger("miEDeleteFiles");
    EXPECT_EQ(Asked.size(), 2u);
    EXPECT_EQ(Project->ParentFolder, Folder);
}

}  // namespace

namespace {

// A signal closes the window as Exit does, unasked: the project list and the undo list are on
// disk afterwards, and the process goes on to its own end (the signal's default action would
// have ended it with nothing saved).
TEST_F(TreeCommands, ClosingSignalsSaveEveryList) {
    for (int Signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(Signal);
        if (Signal != SIGTERM) {
            Form.reset();
            ResetEngineGlobals();
            Form = std::make_unique<TMainForm>(std::vector<std::string>{});
            ASSERT_TRUE(Form->FormCreate());
            Form->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
            Folder = Shell().AddFolder(nullptr, "signal folder");
        }
        Shell().Settings().SetInt(TSetting::ConfirmExit, 1);  // a close that asks: the signal must not
        const std::string Kept = "kept by signal " + std::to_string(Signal);
        const std::string Gone = "deleted before signal " + std::to_string(Signal);
        Shell().NewProject(Folder, nullptr, "http://127.0.0.1:1/k", Kept);
        TDClass* Deleted = Shell().NewProject(Folder, nullptr, "http://127.0.0.1:1/d", Gone);
        Shell().Settings().SetBool(TSetting::ConfirmDel, false);
        ASSERT_TRUE(Shell().Commands().DeleteNodes({Deleted}, {}));
        Asked.clear();
        ASSERT_EQ(raise(Signal), 0);
        ASSERT_TRUE(twtest::PumpUntil([&] { return Form->isHidden(); }, 10000)) << "the window closes";
        EXPECT_TRUE(Asked.empty()) << "nobody is asked";
        const std::string Data = Shell().DataFolder();
        EXPECT_NE(twtest::ReadFileBytes(ToSystemPath(Data + "quelby.dat")).find(Kept), std::string::npos);
        EXPECT_NE(twtest::ReadFileBytes(ToSystemPath(Data + "Undo.dat")).find(Gone), std::string::npos);
    }
}

}  // namespace

namespace {

// The tools' settings kept by the window's hosts: the search history one entry a line (an empty
// entry or one holding a line break is left out rather than split), the data-mining settings as typed.
TEST_F(TreeCommands, ToolHostsKeepTheirSettings) {
    TToolHostBase Base{Shell(), Form.get()};
    TWindowContentSearchHost Search(Base);
    Search.SetFindHistory({"first words", "two\r\nlines", "", "last"});
    EXPECT_EQ(Shell().Settings().Text(TSetting::CbFind), "first words\r\nlast");
    EXPECT_EQ(Search.FindHistory(), (std::vector<std::string>{"first words", "last"}));
    Search.SetSearchSettings(5);
    EXPECT_EQ(Search.SearchSettings(), 5);
    TWindowDataMineHost Mine(Base);
    Mine.SetToolCommand("grep -l x %1");
    Mine.SetFilterSet(3);
    EXPECT_EQ(Shell().Settings().Text(TSetting::LastDMPath), "grep -l x %1");
    EXPECT_EQ(Mine.FilterSet(), 3);

    // The restore's additions and removals go through the tree's model (checked by Qt's model
    // tester): a project added to a folder, a folder added at the top, a project replaced.
    QAbstractItemModelTester Tester(&Shell().Tree(), QAbstractItemModelTester::FailureReportingMode::Warning);
    TProjectTreeModel& Model = Shell().Tree();
    {
        TWindowBackupHost Restore(Base);
        const int Rows = Model.rowCount(Model.IndexOf(Folder));
        auto P = std::make_unique<TDClass>();
        P->Caption = "restored";
        TQBClass* Added = Restore.AddObject(Folder, std::move(P));
        ASSERT_NE(Added, nullptr);
        EXPECT_EQ(Model.rowCount(Model.IndexOf(Folder)), Rows + 1);
        EXPECT_TRUE(Model.IndexOf(Added).isValid());
        auto F = std::make_unique<TDContainer>();
        F->Caption = "restored folder";
        TQBClass* Top = Restore.AddObject(nullptr, std::move(F));
        ASSERT_NE(Top, nullptr);
        EXPECT_EQ(RootFolders().back().get(), Top);
        EXPECT_TRUE(Model.IndexOf(Top).isValid());
        Restore.RemoveProject(*static_cast<TDClass*>(Added));
        EXPECT_FALSE(Model.IndexOf(Added).isValid());
        EXPECT_EQ(Model.rowCount(Model.IndexOf(Folder)), Rows);
        EXPECT_EQ(Folder->ExtractChild(Added), nullptr) << "out of the list";
    }
}

}  // namespace

namespace {

// "Torrent File...": a refused file makes nothing; a torrent becomes a project whose folder the
// details window proposed, and the project's Properties then open its details.
TEST_F(TreeCommands, TorrentFileMakesABitTorrentProject) {
    bt::TClientSettings NoListener;
    NoListener.BTNoSeed = true;
    bt::SetClientSettings(NoListener);
    Shell().Settings().SetBool(TSetting::PPAddProject, false);  // no password asked
    twtest::TempDir Dir;
    const fs::path Good = Dir.path() / " shared files .torrent", Bad = Dir.path() / "bad.torrent";
    std::ofstream(Good, std::ios::binary) << bttest::MakeTorrent({{{"f"}, bttest::Pattern(40)}}, 16);
    std::ofstream(Bad, std::ios::binary) << "d4:infoi1ee";
    TProjectTreeCommands& C = *Form->TreeCommands();
    fs::path Chosen = Bad;
    C.ChooseFile = [&](const QString&, const QString&, bool) { return QString::fromStdString(Chosen.string()); };
    std::vector<std::string> Opened;
    QString Proposed;
    C.RunToolDialog = [&](QDialog& D) {
        Opened.push_back(D.metaObject()->className());
        if (auto* T = dynamic_cast<TdlgTorrent*>(&D)) Proposed = T->Folder();
    };
    Select(Folder);
    const int Before = Folder->ChildCount();
    Form->findChild<QAction*>("tbHITorrent")->trigger();
    EXPECT_EQ(Folder->ChildCount(), Before);
    EXPECT_TRUE(Opened.empty());
    EXPECT_TRUE(Form->statusBar()->currentMessage().startsWith("Not a torrent file"));

    Chosen = Good;
    Form->findChild<QAction*>("tbHITorrent")->trigger();
    ASSERT_EQ(Folder->ChildCount(), Before + 1);
    ASSERT_EQ(Opened, std::vector<std::string>{"tw::TdlgTorrent"});
    auto* Made = static_cast<TDClass*>(Folder->Children.back().get());
    ASSERT_FALSE(Made->TorrentProject.empty());
    // Its start runs the torrent: the address names the file as one (not an http address).
    EXPECT_EQ(Made->URL, "bttp://" + Good.string());
    EXPECT_EQ(Made->Caption, Good.string());
    bt::TorrentPtr T = bt::FindTorrent(Made->TorrentProject);
    ASSERT_TRUE(T);
    EXPECT_TRUE(Proposed.endsWith("/BitTorrent/shared files")) << Proposed.toStdString();
    EXPECT_EQ(Made->Dir, FromSystemPath(Proposed.toStdString()) + "\\");
    {
        CriticalSectionGuard G(bt::BitTorrentLock());
        EXPECT_EQ(T->Directory, Made->Dir);
        EXPECT_EQ(T->ProjectName, Made->Caption);
    }
    // Properties of the BitTorrent project: its details, not the project dialog.
    Shell().Commands().Window.OpenProperties(*Made);
    EXPECT_EQ(Opened.back(), "tw::TdlgTorrent");
    EXPECT_EQ(Opened.size(), 2u);
    bt::FreeTorrentList();
}

}  // namespace
