// The project tree's context menu in the window: its items for a project, a folder, a torrent
// project and two projects; its State items change the project; a protected project's
// properties always ask for the password, from the tree's double click too; the tray icon's
// click and the tray option bring a hidden window back.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/file_util.h"
#include "foundation/message_box.h"
#include "foundation/program_options.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "ui/main/main_form.h"
#include "ui/main/project_popup.h"
#include "ui/main/project_tree_commands.h"
#include "ui/shell/project_command_layer.h"
#include "ui/shell/project_tree_model.h"

using namespace tw;

namespace {

// Each test gets its own main window with one folder and, inside it, one project. The popup
// reflects the selection only after Prepare(), so a test selects nodes, calls Prepare() and then
// reads or triggers items. After a change to the project or the settings it has to call Prepare()
// again.
class ProjectPopupTest : public ::testing::Test {
protected:
    // The engine is reset before the window is built, and the options are copied before the window
    // can change them. A failed ASSERT here makes gtest skip the test body, but TearDown still
    // runs.
    void SetUp() override {
        ResetEngineGlobals();
        Saved = *CurrentOptions();
        Form = std::make_unique<TMainForm>(std::vector<std::string>{});
        ASSERT_TRUE(Form->FormCreate());
        Form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        // Any question the program asks is answered No at once; a real message box would wait for
        // a user and stall the run.
        SetMessageBoxPresenter([](TMessageBoxKind, std::string_view, std::string_view) { return IDNO; });
        // The running test's name serves as the folder's caption, which tells it apart from
        // folders other tests put in the tree.
        Folder = Shell().AddFolder(nullptr, ::testing::UnitTest::GetInstance()->current_test_info()->name());
        Project = Shell().NewProject(Folder, nullptr, "http://127.0.0.1:1/", "target");
        ASSERT_NE(Project, nullptr);
    }
    // The order matters: the selection can only be moved while the window exists, and the saved
    // options are published once no window is left. Folder and Project must not be used after
    // this.
    void TearDown() override {
        SetMessageBoxPresenter({});
        // The next window of this process starts on the first folder, not on this test's project.
        Form->Shell().SelectObject(Form->Shell().Tree().NodeAt(0));
        Form.reset();
        PublishOptions(Saved);
        ResetEngineGlobals();
    }
    TProgramShell& Shell() { return Form->Shell(); }
    TProjectPopup& Popup() { return *Form->ProjectPopup(); }
    // The item of the popup filled for the current selection (null: the window has no such
    // command).
    QAction* Item(const char* Name) {
        // The search is recursive, so an item owned by a submenu of the popup is found as well as
        // one at its top level.
        for (QAction* A : Popup().Menu().findChildren<QAction*>())
            if (A->objectName() == Name) return A;
        return nullptr;
    }
    // A missing item and a hidden one both give false, so a test that needs the item to exist also
    // checks Item() for null. QAction's visibility is a flag of its own, so the menu need not be
    // open.
    bool Shown(const char* Name) {
        QAction* A = Item(Name);
        return A && A->isVisible();
    }
    // Selects through the view's selection model. The first node replaces the old selection and
    // the following ones add to it, so {Project, Torrent} ends with both rows selected and Torrent
    // current. Nodes must be in the tree's model.
    void Select(std::initializer_list<TQBClass*> Nodes) {
        QTreeView& Tree = *Form->Tree();
        bool First = true;
        for (TQBClass* N : Nodes) {
            const QModelIndex I = Shell().Tree().IndexOf(N);
            Tree.selectionModel()->setCurrentIndex(
                I, (First ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::Select) |
                       QItemSelectionModel::Rows);
            First = false;
        }
        // Lets queued reactions to the new selection run before the caller fills the popup.
        QApplication::processEvents();
    }

    // Options as they were before the window was made; the tray test changes them for the whole
    // process, so TearDown puts them back.
    ProgramOptions Saved;
    std::unique_ptr<TMainForm> Form;
    // Borrowed pointers: the program's tree owns the folder and the project.
    TDContainer* Folder = nullptr;
    TDClass* Project = nullptr;
};

}  // namespace

TEST_F(ProjectPopupTest, ItemsForEachKindOfNode) {
    auto* Torrent = Shell().NewProject(Folder, nullptr, "http://127.0.0.1:1/t.torrent", "torrent");
    ASSERT_NE(Torrent, nullptr);
    // The project is made like an ordinary one and becomes the torrent case by this field, which
    // must be filled before Prepare() looks at the selection.
    Torrent->TorrentProject = "0123456789abcdef0123456789abcdef01234567";
    struct Row {
        const char* Name;
        std::vector<TQBClass*> Nodes;
        // Expected visibility, in the order of the checks below. The folder's row, for example,
        // expects the description alone of these five, while two projects lose the description and
        // keep state, protection and connections.
        bool State, Protect, Description, ConnectionsShown, Pause;
    };
    const Row Rows[] = {
        {"project", {Project}, true, true, true, true, false},
        {"torrent project", {Torrent}, true, true, true, true, false},
        {"folder", {Folder}, false, false, true, false, false},
        {"two projects", {Project, Torrent}, true, true, false, true, false},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Name);
        QTreeView& Tree = *Form->Tree();
        Tree.clearSelection();
        for (std::size_t I = 0; I < R.Nodes.size(); ++I)
            Tree.selectionModel()->setCurrentIndex(Shell().Tree().IndexOf(R.Nodes[I]),
                                                   (I == 0 ? QItemSelectionModel::ClearAndSelect
                                                           : QItemSelectionModel::Select) |
                                                       QItemSelectionModel::Rows);
        QApplication::processEvents();
        Popup().Prepare();
        EXPECT_EQ(Shown("tbProjectState"), R.State);
        EXPECT_EQ(Shown("mpTProtect"), R.Protect);
        EXPECT_EQ(Shown("mpTDescription"), R.Description);
        EXPECT_EQ(Shown("mpQConnections"), R.ConnectionsShown);
        EXPECT_EQ(Shown("tbPauseDownload"), R.Pause);
        // Nothing queued: no limit to set and nothing to suspend.
        ASSERT_NE(Item("mpQConnections"), nullptr);
        // Visible and enabled are separate: for a project this item is shown but greyed, for a
        // folder it is hidden and disabled too.
        EXPECT_FALSE(Item("mpQConnections")->isEnabled());
        ASSERT_NE(Item("mpSuspendToFile"), nullptr);
        EXPECT_FALSE(Item("mpSuspendToFile")->isEnabled());
        EXPECT_TRUE(Shown("miFProperties"));
        // The popup's items are not the window's: looking a command up finds one.
        EXPECT_EQ(Form->findChildren<QAction*>("mpTDescription").size(), 1);
    }
}

// The two items are complementary: a project that is not stopped offers only tbPSStopped, a
// stopped one only tbPSNormal.
TEST_F(ProjectPopupTest, StateItemsMarkTheProject) {
    Select({Project});
    Popup().Prepare();
    ASSERT_TRUE(Shown("tbPSStopped"));
    EXPECT_FALSE(Shown("tbPSNormal"));
    Item("tbPSStopped")->trigger();
    EXPECT_TRUE(Project->Stopped);
    // Triggering changes the project but the test expects the swapped items only after the popup
    // is filled again.
    Popup().Prepare();
    EXPECT_TRUE(Shown("tbPSNormal"));
    EXPECT_FALSE(Shown("tbPSStopped"));
    Item("tbPSNormal")->trigger();
    EXPECT_FALSE(Project->Stopped);
}

TEST_F(ProjectPopupTest, AnEntryRunsTheWindowsCommand) {
    Select({Project});
    Popup().Prepare();
    // The description item stands for the window's command: its effect is the command's.
    QAction* Own = Form->findChild<QAction*>("mpTDescription");
    ASSERT_NE(Own, nullptr);
    int Runs = 0;
    // Counts runs of the window's own action, a different object from the popup's item of the same
    // name. Runs is a local captured by reference, so the action must not fire after the test body
    // ends.
    QObject::connect(Own, &QAction::triggered, [&] { ++Runs; });
    // Stands in for the description editor, so no dialog opens. The text is changed in place, and
    // returning true accepts it; the project's Descr shows the result.
    Form->TreeCommands()->EditDescription = [](std::string& Stored) {
        Stored = "{\\rtf1 described}";
        return true;
    };
    Item("mpTDescription")->trigger();
    EXPECT_EQ(Runs, 1);
    EXPECT_EQ(Project->Descr, "{\\rtf1 described}");
}

TEST_F(ProjectPopupTest, ProtectedPropertiesAlwaysAskForThePassword) {
    Project->Protection = "not the hash of anything typed";
    Shell().Settings().SetInt(TSetting::DblClkAction, 1);
    Select({Project});
    struct Path {
        const char* Name;
        std::function<void()> Run;
    };
    // The double click is sent as the view's signal, so it needs no mouse position or visible row.
    const Path Paths[] = {
        {"double click", [this] { emit Form->Tree()->doubleClicked(Shell().Tree().IndexOf(Project)); }},
        {"Properties item", [this] {
             Popup().Prepare();
             Item("miFProperties")->trigger();
         }},
    };
    for (const Path& P : Paths) {
        SCOPED_TRACE(P.Name);
        std::vector<std::string> Opened;
        QTimer Watch;
        // A modal dialog runs its own event loop inside P.Run(), and this timer fires there: it
        // notes the dialog's class and cancels it. Without it Run() would not return. It keeps
        // polling, so a properties window opened after the cancelled password would be noted as a
        // second entry.
        QObject::connect(&Watch, &QTimer::timeout, [&] {
            if (auto* D = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                Opened.push_back(D->metaObject()->className());
                D->reject();
            }
        });
        Watch.start(20);
        P.Run();
        Watch.stop();
        // Must stop the test here if nothing opened, because front() on an empty vector is
        // undefined.
        ASSERT_FALSE(Opened.empty());
        EXPECT_EQ(Opened.front(), "tw::TdlgPassword");
        EXPECT_EQ(Opened.size(), 1u);  // cancelled: no properties
    }
}

TEST_F(ProjectPopupTest, TheTrayBringsTheWindowBack) {
    // The tray icon's click toggles: a window hidden to the tray comes back.
    Form->HideToTray();
    EXPECT_TRUE(Form->HiddenToTray());
    EXPECT_FALSE(Form->isVisible());
    Form->ShowCommand(true);
    EXPECT_TRUE(Form->isVisible());
    EXPECT_FALSE(Form->HiddenToTray());

    // Switching the tray off while the window is hidden to it shows the window again.
    UpdateOptions([](ProgramOptions& O) { O.SysTray = true; });
    // The window learns of a changed option through this call, so it follows each UpdateOptions.
    // The last check of the test relies on SysTray being left off by the second one.
    Form->ApplyTrayOption();
    Form->HideToTray();
    UpdateOptions([](ProgramOptions& O) { O.SysTray = false; });
    Form->ApplyTrayOption();
    EXPECT_TRUE(Form->isVisible());
    EXPECT_FALSE(Form->HiddenToTray());

    // Minimising to the tray needs the option.
    Form->MinimizeToTray();
    EXPECT_TRUE(Form->isVisible());
}

TEST_F(ProjectPopupTest, LeavingTheMapPageStoresWhatWasTyped) {
    auto* Pages = Form->findChild<QTabWidget*>("pgcItem");
    ASSERT_NE(Pages, nullptr);
    // Pages are found by the tree's parent and by class name, not by index, so the order of the
    // tabs does not matter.
    QWidget* Projects = Form->Tree()->parentWidget();
    QWidget* Map = nullptr;
    for (int I = 0; I < Pages->count(); ++I)
        if (Pages->widget(I)->inherits("tw::TSiteMapPanel")) Map = Pages->widget(I);
    ASSERT_NE(Map, nullptr);
    Select({Project});
    // One entry to start with makes an untouched list (still 1) distinguishable from one wiped by
    // leaving the page.
    Project->SkipURLs.Add("http://127.0.0.1:1/old/");
    TDisabledUrlMemo& Memo = Shell().Commands().DisabledUrls;

    // Left without typing: the list stays as it was.
    Pages->setCurrentWidget(Map);
    EXPECT_EQ(Memo.Project(), Project);
    Pages->setCurrentWidget(Projects);
    ASSERT_EQ(Project->SkipURLs.Count(), 1);

    // Typed lines are stored sorted when the page is left.
    Pages->setCurrentWidget(Map);
    EXPECT_FALSE(Form->findChild<QAction*>("miFRename")->isEnabled());
    // Replaces the whole text, so the old address goes too: the stored count becomes 2, not 3, and
    // z, a comes back as a, z.
    Memo.SetLines({"http://127.0.0.1:1/z/", "http://127.0.0.1:1/a/"});
    Pages->setCurrentWidget(Projects);
    ASSERT_EQ(Project->SkipURLs.Count(), 2);
    EXPECT_EQ(Project->SkipURLs[0], "http://127.0.0.1:1/a/");
    EXPECT_EQ(Project->SkipURLs[1], "http://127.0.0.1:1/z/");
    EXPECT_TRUE(Form->findChild<QAction*>("miFRename")->isEnabled());
}

TEST_F(ProjectPopupTest, EditOpensTheProjectsStartPage) {
    namespace fs = std::filesystem;
    Select({Project});
    // Nothing downloaded yet: nothing to edit.
    EXPECT_EQ(ProjectItemFile(*Project), "");
    Project->SetUrl("http://127.0.0.1:1/docs/page.htm");
    std::string Name = Project->GetStartPagePath(false);
    // Brings the name to the program's backslash form without leading separators, so that joining
    // it to Root gives exactly one between them: "/docs/page.htm" would become "docs\page.htm".
    std::replace(Name.begin(), Name.end(), '/', '\\');
    while (!Name.empty() && Name.front() == '\\') Name.erase(0, 1);
    std::string Root = Project->GetDownloadDir();
    if (Root.back() != '\\') Root += '\\';
    // Two forms of one path are kept: this one for the disk, Root + Name for comparison with what
    // the program returns.
    const fs::path OnDisk(ToSystemPath(Root + Name));
    fs::create_directories(OnDisk.parent_path());
    { std::ofstream(OnDisk) << "<html>page</html>"; }
    EXPECT_EQ(ProjectItemFile(*Project), Root + Name);

    std::vector<std::string> Opened;
    // Records the path instead of starting an editor.
    Popup().OpenInEditor = [&](const std::string& File) { Opened.push_back(File); };
    Popup().Prepare();
    ASSERT_TRUE(Shown("miTEdit"));
    Item("miTEdit")->trigger();
    EXPECT_EQ(Opened, std::vector<std::string>{Root + Name});
    // With the file gone the answer is empty again: the result depends on what is on disk at the
    // time of the call.
    fs::remove(OnDisk);
    EXPECT_EQ(ProjectItemFile(*Project), "");
}

TEST_F(ProjectPopupTest, TheProjectsItemShowsAndHidesTheLeftPages) {
    auto* Pages = Form->findChild<QTabWidget*>("pgcItem");
    // This local hides the fixture's Item() helper; it is the window's action, not one of the
    // popup's.
    auto* Item = Form->findChild<QAction*>("miVProjects");
    ASSERT_NE(Pages, nullptr);
    ASSERT_NE(Item, nullptr);
    EXPECT_TRUE(Pages->isVisible());
    // Alternating values make each step a real change, since setChecked signals nothing when the
    // state stays the same. The second round shows that the pages can be hidden again after coming
    // back.
    for (const bool On : {false, true, false, true}) {
        Item->setChecked(On);
        EXPECT_EQ(Pages->isVisible(), On);
    }
}

TEST_F(ProjectPopupTest, PostedOptionsAskTheOptionsPasswordFirst) {
    Shell().Settings().SetText(TSetting::Protection, "not the hash of anything typed");
    struct Row {
        bool Protect;
        std::vector<std::string> Dialogs;
    };
    const Row Rows[] = {
        {true, {"tw::TdlgPassword"}},  // cancelled: no options
        {false, {"tw::TdlgOptions"}},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Protect);
        Shell().Settings().SetBool(TSetting::PPOptions, R.Protect);
        std::vector<std::string> Opened;
        QTimer Watch;
        QObject::connect(&Watch, &QTimer::timeout, [&] {
            if (auto* D = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                Opened.push_back(D->metaObject()->className());
                D->reject();
            }
        });
        Watch.start(20);
        // The request is posted, so the dialog opens only once the event loop runs; the waits
        // below provide that.
        Form->PostShowOptions(1);
        QTest::qWait(50);
        // Waits up to 200 times 20 ms, about 4 seconds, for the expected dialog. The further 100
        // ms afterwards gives an unwanted second one time to appear, which the comparison of the
        // whole list would then catch.
        for (int I = 0; I < 200 && Opened.size() < R.Dialogs.size(); ++I) QTest::qWait(20);
        QTest::qWait(100);
        Watch.stop();
        EXPECT_EQ(Opened, R.Dialogs);
    }
    // Clears the protection text so that it does not stay behind in the settings for a later
    // window.
    Shell().Settings().SetText(TSetting::Protection, "");
}

TEST_F(ProjectPopupTest, MarkingReadAndUnreadFromThePopup) {
    Select({Project});
    // Bit 0 of Flags is the unread mark; the mask clears it alone and leaves the other flags as
    // they are.
    Project->Flags &= ~1;
    Popup().Prepare();
    ASSERT_NE(Item("mpTMarkUnRead"), nullptr);
    ASSERT_TRUE(Shown("mpTMarkUnRead"));
    EXPECT_FALSE(Shown("mpTMarkRead"));
    Item("mpTMarkUnRead")->trigger();
    EXPECT_NE(Project->Flags & 1, 0);
    Popup().Prepare();
    ASSERT_TRUE(Shown("mpTMarkRead"));
    EXPECT_FALSE(Shown("mpTMarkUnRead"));
    Item("mpTMarkRead")->trigger();
    EXPECT_EQ(Project->Flags & 1, 0);
    EXPECT_TRUE(Shown("mpTCopyURL"));
}

TEST_F(ProjectPopupTest, TheKeyboardOpensThePopupAtTheSelectedNode) {
    Select({Project});
    Form->Tree()->setFocus();
    // A window that fits well inside the screen, whatever earlier windows left open in the tree:
    // the menu has room below the node.
    Form->resize(Form->width(), 480);
    QApplication::processEvents();
    Form->Tree()->scrollTo(Shell().Tree().IndexOf(Project), QAbstractItemView::PositionAtTop);
    for (const QKeySequence& Key : {QKeySequence(Qt::SHIFT | Qt::Key_F10), QKeySequence(Qt::Key_Menu)}) {
        SCOPED_TRACE(Key.toString().toStdString());
        QTest::keySequence(Form->Tree(), Key);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Popup().Menu().isVisible(); }, 2000));
        // No Prepare() is called here: opening the menu by key has to fill it.
        EXPECT_TRUE(Shown("tbProjectState"));
        // Just below the node.
        const QRect Node = Form->Tree()->visualRect(Shell().Tree().IndexOf(Project));
        // visualRect is in the viewport's coordinates, so the viewport, not the tree, maps it to
        // the screen.
        const int Below = Form->Tree()->viewport()->mapToGlobal(Node.bottomLeft()).y();
        // One row's height of tolerance: with a 20 pixel row the menu's top may lie up to 20
        // pixels above or below the node's lower edge.
        EXPECT_NEAR(Popup().Menu().geometry().top(), Below, Node.height());
        // Closed so that the second key has to open it anew; a menu still open would satisfy the
        // wait at once.
        Popup().Menu().close();
    }
}

TEST_F(ProjectPopupTest, OnTheMapPageThePopupShowsTheMapsItems) {
    auto* Pages = Form->findChild<QTabWidget*>("pgcItem");
    QWidget* Map = nullptr;
    for (int I = 0; I < Pages->count(); ++I)
        if (Pages->widget(I)->inherits("tw::TSiteMapPanel")) Map = Pages->widget(I);
    ASSERT_NE(Map, nullptr);
    Select({Project});
    Shell().Settings().SetInt(TSetting::MapMode, 0);
    struct Row {
        bool OnMap;
        // PageLinks covers three items that are expected to appear and vanish together:
        // mpTTemplate, miFExport and miTDatamine.
        bool SelectFiles, PageLinks, Description;
    };
    // The map's row comes last on purpose: the MapMode check after the loop needs the map page
    // still showing.
    for (const Row R : {Row{false, false, true, true}, Row{true, true, false, false}}) {
        SCOPED_TRACE(R.OnMap);
        Pages->setCurrentWidget(R.OnMap ? Map : Form->Tree()->parentWidget());
        Popup().Prepare();
        EXPECT_EQ(Shown("mpTSelectFiles"), R.SelectFiles);
        EXPECT_EQ(Shown("mpTTemplate"), R.PageLinks);
        EXPECT_EQ(Shown("miFExport"), R.PageLinks);
        EXPECT_EQ(Shown("miTDatamine"), R.PageLinks);
        EXPECT_EQ(Shown("mpTDescription"), R.Description);
        // The map's own commands lead the popup on its page only.
        int MapItems = 0;
        for (QAction* Own : Map->findChildren<QAction*>())
            if (!Own->objectName().isEmpty() && Own->isVisible() && Popup().Menu().actions().size() > 0)
                for (QAction* A : Popup().Menu().actions())
                    if (A->isVisible() && A->objectName() == Own->objectName() && A->text() == Own->text()) ++MapItems;
        // Only whether there are matches counts, not how many: at least one visible item with the
        // map's name and text on its page, none on the projects page.
        EXPECT_EQ(MapItems > 0, R.OnMap);
    }
    // Still on the map page, the other mode alone must take the file selection item away.
    Shell().Settings().SetInt(TSetting::MapMode, 1);
    Popup().Prepare();
    EXPECT_FALSE(Shown("mpTSelectFiles"));
    Shell().Settings().SetInt(TSetting::MapMode, 0);
    Pages->setCurrentWidget(Form->Tree()->parentWidget());
}
