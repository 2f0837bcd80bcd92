// The main window over the program shell: a first start shows the folder "Default" in the
// project tree; Select All and the tree's extended selection; the Map page and the whois panel;
// a captured form becomes a project through the properties dialog; no key is claimed twice where
// both claims can answer.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QShortcut>
#include <QGuiApplication>
#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QItemSelectionModel>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <QTimer>
#include <QStackedWidget>
#include <QSignalSpy>
#include <QToolButton>
#include <QTreeView>
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <memory>
#include <vector>

#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "store/project_options.h"
#include "ui/browser/form_capture_view.h"
#include "ui/browser/site_map_view.h"
#include "ui/browser/whois_panel_view.h"
#include "ui/browser/browser_tabs_view.h"
#include "ui/main/main_form.h"
#include "ui/shell/project_tree_model.h"

using namespace tw;

TEST(MainForm, FirstStartShowsTheDefaultFolder) {
    ResetEngineGlobals();
    {
        TMainForm Form({});
        ASSERT_TRUE(Form.FormCreate());
        QTreeView* Tree = Form.Tree();
        ASSERT_NE(Tree, nullptr);
        ASSERT_EQ(Tree->model()->rowCount(), 1);
        EXPECT_EQ(Tree->model()->index(0, 0).data().toString(), "Default");
        EXPECT_EQ(Tree->objectName(), "Tree");
    }
    ResetEngineGlobals();
}

namespace {

std::vector<TQBClass*> SelectedObjects(QTreeView& Tree) {
    std::vector<TQBClass*> Out;
    for (const QModelIndex& I : Tree.selectionModel()->selectedRows()) Out.push_back(TProjectTreeModel::ObjectAt(I));
    std::sort(Out.begin(), Out.end());
    return Out;
}

std::vector<TQBClass*> Sorted(std::vector<TQBClass*> V) {
    std::sort(V.begin(), V.end());
    return V;
}

}  // namespace

// Ctrl+A in the tree selects the current node with its siblings (nothing of other folders), not
// while the Queue page is shown; a plain click narrows the selection to the node clicked, and
// the tree commands then see every selected node.
TEST(MainForm, SelectAllTakesTheSiblingsAndAPlainClickNarrowsTheSelection) {
    ResetEngineGlobals();
    {
        auto Form = std::make_unique<TMainForm>(std::vector<std::string>{});
        ASSERT_TRUE(Form->FormCreate());
        Form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        TProgramShell& S = Form->Shell();
        TDContainer* Folder = S.AddFolder(nullptr, "Siblings");
        TDContainer* Other = S.AddFolder(nullptr, "Elsewhere");
        std::vector<TQBClass*> Projects;
        for (const char* Caption : {"one", "two", "three"})
            Projects.push_back(S.NewProject(Folder, nullptr, "http://127.0.0.1:1/", Caption));
        S.NewProject(Other, nullptr, "http://127.0.0.1:1/", "apart");
        QTreeView& Tree = *Form->Tree();
        Tree.expandAll();
        S.SelectObject(Projects[1]);
        Tree.setFocus();
        QApplication::processEvents();
        ASSERT_EQ(SelectedObjects(Tree), std::vector<TQBClass*>{Projects[1]});

        auto* Tabs = Form->findChild<QTabWidget*>("pgcItem");
        ASSERT_NE(Tabs, nullptr);
        Tabs->setCurrentIndex(1);  // the Queue page
        auto* SelectAll = Form->findChild<QAction*>("miESelectAll");
        ASSERT_NE(SelectAll, nullptr);
        SelectAll->trigger();
        EXPECT_EQ(SelectedObjects(Tree), std::vector<TQBClass*>{Projects[1]}) << "Queue page shown";

        Tabs->setCurrentIndex(0);
        Tree.setFocus();
        QApplication::processEvents();
        QTest::keySequence(&Tree, QKeySequence::SelectAll);
        QApplication::processEvents();
        EXPECT_EQ(SelectedObjects(Tree), Sorted(Projects));

        const QRect Row = Tree.visualRect(S.Tree().IndexOf(Projects[2]));
        ASSERT_TRUE(Row.isValid());
        QTest::mouseClick(Tree.viewport(), Qt::LeftButton, Qt::NoModifier, Row.center());
        QApplication::processEvents();
        EXPECT_EQ(SelectedObjects(Tree), std::vector<TQBClass*>{Projects[2]});
        // Ctrl+click adds one (later than a double click would be).
        QTest::qWait(QApplication::doubleClickInterval() + 100);
        const QRect First = Tree.visualRect(S.Tree().IndexOf(Projects[0]));
        QTest::mouseClick(Tree.viewport(), Qt::LeftButton, Qt::ControlModifier, First.center());
        QApplication::processEvents();
        EXPECT_EQ(SelectedObjects(Tree), Sorted({Projects[0], Projects[2]}));
        // The tree and its selection are saved for the next window of this process: the first
        // node is left selected, as after a first start.
        S.SelectObject(S.Tree().NodeAt(0));
    }
    ResetEngineGlobals();
}

// The Map page shows the selected project's download folder and is reached by its key; the
// whois panel right of the browser is shown and hidden by its command.
TEST(MainForm, MapPageFollowsTheSelectedProjectAndWhoisPanelToggles) {
    ResetEngineGlobals();
    {
        auto Form = std::make_unique<TMainForm>(std::vector<std::string>{});
        ASSERT_TRUE(Form->FormCreate());
        Form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        TProgramShell& S = Form->Shell();
        TDContainer* Folder = S.AddFolder(nullptr, "Mapped");
        auto* P = dynamic_cast<TDClass*>(S.NewProject(Folder, nullptr, "http://127.0.0.1:1/", "site"));
        ASSERT_NE(P, nullptr);
        QTreeView& Tree = *Form->Tree();
        Tree.expandAll();
        S.SelectObject(P);
        Tree.setCurrentIndex(S.Tree().IndexOf(P));
        QApplication::processEvents();

        auto* Map = Form->findChild<TSiteMapPanel*>("pgSiteMap");
        ASSERT_NE(Map, nullptr);
        EXPECT_EQ(Map->Folder(), P->GetDownloadDir());
        auto* Tabs = Form->findChild<QTabWidget*>("pgcItem");
        auto* MapKey = Form->findChild<QAction*>("miVSiteMap");
        ASSERT_TRUE(Tabs && MapKey);
        MapKey->trigger();
        EXPECT_EQ(Tabs->currentWidget(), Map);

        auto* Whois = Form->findChild<TWhoisPanel*>("pcWhois");
        auto* WhoisKey = Form->findChild<QAction*>("tbWWWhoisL");
        ASSERT_TRUE(Whois && WhoisKey);
        EXPECT_FALSE(Whois->isVisible());
        WhoisKey->trigger();
        EXPECT_TRUE(Whois->isVisible());
        QTest::mouseClick(Whois->findChild<QToolButton*>("btnWhoisClose"), Qt::LeftButton);
        EXPECT_FALSE(Whois->isVisible());
        EXPECT_FALSE(WhoisKey->isChecked());
        S.SelectObject(S.Tree().NodeAt(0));
    }
    ResetEngineGlobals();
}

// The capture's dialog: OK puts the project into the selected folder with the captured text,
// untrusted and skipping log-out links; Cancel adds nothing.
TEST(MainForm, ACapturedFormBecomesAnUntrustedProjectOnOk) {
    ResetEngineGlobals();
    {
        TMainForm Form({});
        ASSERT_TRUE(Form.FormCreate());
        TProgramShell& S = Form.Shell();
        auto* Capture = Form.findChild<TFormCaptureControl*>("FormCapture");
        ASSERT_NE(Capture, nullptr);
        const TCapturedForm C = CaptureFormNavigation(
            {"https://site.example/login", "https://site.example/", "user=ann&q=a+b", "", "sid=1"}, {});
        ASSERT_TRUE(C.Captured);
        for (const bool Ok : {false, true}) {
            SCOPED_TRACE(Ok ? "OK" : "Cancel");
            TDContainer* Folder = S.AddFolder(nullptr, Ok ? "Accepted" : "Cancelled");
            S.SelectObject(Folder);
            bool Answered = false;
            QTimer Answer;
            QObject::connect(&Answer, &QTimer::timeout, [&] {
                auto* D = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                if (!D || Answered) return;
                Answered = true;
                Ok ? D->accept() : D->reject();
            });
            Answer.start(50);
            Capture->ProjectFromCapture(C);
            EXPECT_TRUE(Answered);
            ASSERT_EQ(Folder->Children.size(), Ok ? 1u : 0u);
            if (!Ok) continue;
            auto* P = dynamic_cast<TDClass*>(Folder->Children[0].get());
            ASSERT_NE(P, nullptr);
            EXPECT_EQ(P->URL, C.UrlText);
            EXPECT_EQ(P->Caption, "https://site.example/login");
            EXPECT_TRUE(P->IgnoreLogout);
            EXPECT_FALSE(ProjectOptionsTrusted(*P));
        }
        S.SelectObject(S.Tree().NodeAt(0));
    }
    ResetEngineGlobals();
}

// A key claimed by two commands that can answer at once does nothing at all (Qt finds it
// ambiguous): two commands of the whole window, or one of the whole window and one of the project
// tree (the window's commands are used from the tree). A key of another view may repeat a window
// key only because the window's message hook gives it to the view while the view has the
// keyboard: each such pair is checked by pressing the key in the view, where the view's command
// must answer and the window's must not (F5 in the browser was lost this way).
TEST(MainForm, NoKeyIsClaimedTwiceWhereBothClaimsCanAnswer) {
    ResetEngineGlobals();
    {
        TMainForm Form({});
        ASSERT_TRUE(Form.FormCreate());
        struct Claim {
            std::string Name;
            bool WholeWindow;
            bool Tree;
        };
        std::map<QKeySequence, std::vector<Claim>> Claims;
        std::set<const QObject*> Seen;
        auto Add = [&](const QObject* O, const QKeySequence& Key, Qt::ShortcutContext Context, bool InTree) {
            if (Key.isEmpty() || !Seen.insert(O).second) return;
            const bool Whole = Context == Qt::WindowShortcut || Context == Qt::ApplicationShortcut;
            Claims[Key].push_back({O->objectName().toStdString(), Whole, InTree});
        };
        ASSERT_NE(Form.menuBar(), nullptr);
        for (QAction* A : Form.menuBar()->actions())
            if (QMenu* M = A->menu())
                for (QAction* B : M->findChildren<QAction*>() + M->actions())
                    for (const QKeySequence& K : B->shortcuts()) Add(B, K, B->shortcutContext(), false);
        for (QShortcut* S : Form.findChildren<QShortcut*>())
            Add(S, S->key(), S->context(), S->parentWidget() == Form.Tree());
        for (const auto& [Key, List] : Claims) {
            const auto Whole = std::count_if(List.begin(), List.end(), [](const Claim& C) { return C.WholeWindow; });
            const auto Tree = std::count_if(List.begin(), List.end(), [](const Claim& C) { return C.Tree; });
            if (Whole == 0 || (Whole == 1 && Tree == 0)) continue;
            std::string Names;
            for (const Claim& C : List) Names += " " + C.Name + (C.WholeWindow ? "(window)" : C.Tree ? "(tree)" : "(view)");
            ADD_FAILURE() << Key.toString().toStdString() << " is claimed by" << Names;
        }

        // Every view command whose key a window command also holds, pressed in its view.
        Form.show();
        QApplication::setActiveWindow(&Form);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&Form));
        // A command that opens a window of its own (a question, a search box) is answered at once.
        QTimer Closer;
        QObject::connect(&Closer, &QTimer::timeout, [] {
            if (QWidget* M = QApplication::activeModalWidget()) M->close();
        });
        Closer.start(20);
        std::vector<QAction*> WindowActions;
        for (QAction* A : Form.findChildren<QAction*>())
            if ((A->shortcutContext() == Qt::WindowShortcut || A->shortcutContext() == Qt::ApplicationShortcut) &&
                !A->associatedObjects().isEmpty())
                WindowActions.push_back(A);
        int Checked = 0;
        for (QAction* View : Form.findChildren<QAction*>()) {
            const Qt::ShortcutContext C = View->shortcutContext();
            if (C != Qt::WidgetShortcut && C != Qt::WidgetWithChildrenShortcut) continue;
            QWidget* Owner = nullptr;
            for (QObject* O : View->associatedObjects())
                if (auto* W = qobject_cast<QWidget*>(O); W && !qobject_cast<QMenu*>(W) && !qobject_cast<QMenuBar*>(W) &&
                                                         !qobject_cast<QToolButton*>(W) && !qobject_cast<QToolBar*>(W))
                    Owner = W;
            if (!Owner || Owner->window() != &Form) continue;
            for (const QKeySequence& Key : View->shortcuts()) {
                std::vector<QAction*> Others;
                for (QAction* W : WindowActions)
                    if (W->shortcuts().contains(Key)) Others.push_back(W);
                if (Others.empty()) continue;
                // The view shown and given the keyboard.
                for (QWidget* W = Owner; W && W != &Form; W = W->parentWidget()) {
                    if (auto* Stack = qobject_cast<QStackedWidget*>(W->parentWidget())) Stack->setCurrentWidget(W);
                    if (!W->isVisible()) W->show();
                }
                QApplication::setActiveWindow(&Form);
                Owner->setFocus(Qt::OtherFocusReason);
                QApplication::processEvents();
                if (QApplication::focusWidget() != Owner) {
                    ADD_FAILURE() << View->objectName().toStdString() << ": its view "
                                  << Owner->objectName().toStdString() << " takes no keyboard (focus: "
                                  << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none")
                                  << ", active: " << (QApplication::activeWindow() == &Form) << ")";
                    continue;
                }
                const bool Enabled = View->isEnabled();
                View->setEnabled(true);
                QSignalSpy Answered(View, &QAction::triggered);
                std::vector<std::unique_ptr<QSignalSpy>> Spies;
                for (QAction* W : Others) Spies.push_back(std::make_unique<QSignalSpy>(W, &QAction::triggered));
                QTest::keySequence(Owner, Key);
                QApplication::processEvents();
                View->setEnabled(Enabled);
                ++Checked;
                EXPECT_EQ(Answered.count(), 1) << Key.toString().toStdString() << " in the view of "
                                               << View->objectName().toStdString() << " is lost";
                for (std::size_t I = 0; I < Others.size(); ++I)
                    EXPECT_EQ(Spies[I]->count(), 0) << Key.toString().toStdString() << " in the view of "
                                                    << View->objectName().toStdString() << " also ran "
                                                    << Others[I]->objectName().toStdString();
            }
        }
        EXPECT_GT(Checked, 0);
    }
    ResetEngineGlobals();
}

// The window fits the screen: the stored size (1300 x 800 at a first start) is cut to the free
// area, and nothing inside (the ribbon's row of groups was 1,284 pixels) asks for more than a
// 1024-pixel screen gives.
TEST(MainForm, FitsTheScreenWhateverTheStoredSize) {
    ResetEngineGlobals();
    {
        TMainForm Form({});
        ASSERT_TRUE(Form.FormCreate());
        const QRect Free = QGuiApplication::primaryScreen()->availableGeometry();
        EXPECT_LE(Form.minimumSizeHint().width(), 1024);
        EXPECT_LE(Form.width(), Free.width());
        EXPECT_LE(Form.height(), Free.height());
        Form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form));
        EXPECT_LE(Form.width(), Free.width());
    }
    ResetEngineGlobals();
}

namespace {

// Browser > Browser Popups: one checked choice, shown from the stored setting at start, stored
// and handed to the browser when chosen.
TEST(MainForm, BrowserPopupsChooseWhereANewWindowGoes) {
    ResetEngineGlobals();
    {
        TMainForm Form({});
        ASSERT_TRUE(Form.FormCreate());
        TShellSettings& S = Form.Shell().Settings();
        const int Before = S.Int(TSetting::BrowserPopupBehavior);
        // The stored choice is the one shown checked at start.
        const char* Shown = Before == 0 ? "mpWBPopup" : Before == 1 ? "mpWBSameTab" : "mpWBNewTab";
        EXPECT_TRUE(Form.findChild<QAction*>(Shown)->isChecked());
        const struct {
            const char* Item;
            int Stored;
            TPopupBehavior Behavior;
        } Rows[] = {
            {"mpWBPopup", 0, TPopupBehavior::Window},
            {"mpWBSameTab", 1, TPopupBehavior::SameTab},
            {"mpWBNewTab", 2, TPopupBehavior::NewTab},
        };
        for (const auto& R : Rows) {
            SCOPED_TRACE(R.Item);
            auto* A = Form.findChild<QAction*>(R.Item);
            ASSERT_NE(A, nullptr);
            A->trigger();
            EXPECT_EQ(S.Int(TSetting::BrowserPopupBehavior), R.Stored);
            EXPECT_EQ(Form.Browser()->PopupBehavior(), R.Behavior);
            for (const auto& Other : Rows)
                EXPECT_EQ(Form.findChild<QAction*>(Other.Item)->isChecked(), &Other == &R) << Other.Item;
        }
        S.SetInt(TSetting::BrowserPopupBehavior, Before);
    }
    ResetEngineGlobals();
}

}  // namespace
