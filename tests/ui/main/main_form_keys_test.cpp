// Keys sent to the real main window: F5 refreshes the browser while it has the keyboard and
// starts downloads elsewhere; Delete in the queue list aborts rows instead of deleting projects;
// the tree's keys and menu commands (sort, Copy URL, marks); F1 and the help pages; the colour
// schemes; the hot key's hide and show; the global grab on a real X server.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QDesktopServices>
#include <QPalette>
#include <QProcess>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTest>
#include <QTreeView>
#include <QUrl>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/clipboard.h"
#include "foundation/program_options.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "ui/browser/browser_tabs_view.h"
#include "ui/dialogs/project_props.h"
#include "ui/monitor/source_editor.h"
#include "ui/main/app_message_hook.h"
#include "ui/main/global_hot_key.h"
#include "ui/main/main_form.h"
#include "ui/main/tree_menu_commands.h"
#include "ui/monitor/download_monitor.h"
#include "ui/shell/color_schemes.h"
#include "ui/shell/help_topics.h"
#include "ui/shell/project_tree_model.h"
#include "store/templates_list.h"
#include "ui/shell/project_command_layer.h"
#include "ui/shell/settings_table.h"

using namespace tw;

// Receives the addresses QDesktopServices is asked to open (https only here).
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    UrlCatcher() { QDesktopServices::setUrlHandler("https", this, "Open"); }
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler("https"); }
    QStringList Opened;
public slots:
    void Open(const QUrl& Url) { Opened << Url.toString(); }
};

namespace {

class MainFormKeys : public ::testing::Test {
protected:
    void SetUp() override {
        ResetEngineGlobals();
        Form = std::make_unique<TMainForm>(std::vector<std::string>{});
        ASSERT_TRUE(Form->FormCreate());
        Form->show();
        QApplication::setActiveWindow(Form.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    }
    void TearDown() override {
        if (GetClipboard() == &Clipboard) SetClipboard(nullptr);
        if (Form) {
            // The tree is saved for the next window of this process as a first start leaves it.
            TProjectTreeModel& Tree = Form->Shell().Tree();
            std::vector<TDContainer*> Added;
            for (const auto& R : RootFolders())
                if (R && R->Caption != "Default") Added.push_back(R.get());
            for (TDContainer* F : Added) Tree.Take(F);
            Form->Shell().SelectObject(Tree.NodeAt(0));
        }
        Form.reset();
        ResetEngineGlobals();
    }
    QAction* Action(const char* Name) {
        auto* A = Form->findChild<QAction*>(Name);
        EXPECT_NE(A, nullptr) << Name;
        return A;
    }
    // Gives W the keyboard (its focus proxy, when it has one).
    void Focus(QWidget* W) {
        QApplication::setActiveWindow(Form.get());
        W->setFocus(Qt::OtherFocusReason);
        QApplication::processEvents();
        QWidget* Target = W;
        while (Target->focusProxy()) Target = Target->focusProxy();
        ASSERT_EQ(QApplication::focusWidget(), Target) << W->objectName().toStdString();
    }
    std::unique_ptr<TMainForm> Form;
    TMemoryClipboard Clipboard;
};

// F5 is the browser's Refresh while the browser has the keyboard (its address box too) and the
// Download menu's Start anywhere else: neither is lost to the other.
TEST_F(MainFormKeys, F5RefreshesTheBrowserWhileItHasTheKeyboardAndStartsElsewhere) {
    QAction* Reload = Action("tbWBRefr");
    QAction* Start = Action("miDStart");
    ASSERT_TRUE(Reload && Start);
    Reload->setEnabled(true);  // as with a page shown
    QSignalSpy Reloads(Reload, &QAction::triggered), Starts(Start, &QAction::triggered);
    auto* Address = Form->Browser()->findChild<QComboBox*>();
    ASSERT_NE(Address, nullptr);
    Focus(Address);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5);
    EXPECT_EQ(Reloads.count(), 1);
    EXPECT_EQ(Starts.count(), 0);

    Focus(Form->Tree());
    QTest::keyClick(Form->Tree(), Qt::Key_F5);
    EXPECT_EQ(Reloads.count(), 1);
    EXPECT_EQ(Starts.count(), 1);
}

// Delete in the queue list aborts its rows; in the tree it is the Delete command.
TEST_F(MainFormKeys, DeleteInTheQueueListAbortsRowsAndDeletesNoProject) {
    QAction* Abort = Action("mpQAbort");
    QAction* Delete = Action("miFDelSelected");
    ASSERT_TRUE(Abort && Delete);
    QSignalSpy Aborts(Abort, &QAction::triggered), Deletes(Delete, &QAction::triggered);
    auto* Tabs = Form->findChild<QTabWidget*>("pgcItem");
    Tabs->setCurrentWidget(Form->Monitor()->QueuePage());
    Focus(Form->Monitor()->QueueView());
    QTest::keyClick(Form->Monitor()->QueueView(), Qt::Key_Delete);
    EXPECT_EQ(Aborts.count(), 1);
    EXPECT_EQ(Deletes.count(), 0);
}

TEST_F(MainFormKeys, TreeKeysAndMenuCommands) {
    SetClipboard(&Clipboard);
    TProgramShell& S = Form->Shell();
    TDContainer* Top = S.AddFolder(nullptr, "Keys");
    TDContainer* Sub = S.AddFolder(Top, "zeta");
    S.NewProject(Sub, nullptr, "http://127.0.0.1:1/deep", "deep");
    auto* B = dynamic_cast<TDClass*>(S.NewProject(Top, nullptr, "http://127.0.0.1:1/b", "Bravo"));
    auto* A = dynamic_cast<TDClass*>(S.NewProject(Top, nullptr, "http://127.0.0.1:1/a\\x", "alpha"));
    ASSERT_TRUE(A && B);
    QTreeView& Tree = *Form->Tree();
    Focus(&Tree);
    // Ctrl with the keypad's "+" and "-": the whole tree opens and closes.
    QTest::keyClick(&Tree, Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_TRUE(Tree.isExpanded(S.Tree().IndexOf(Sub)));
    QTest::keyClick(&Tree, Qt::Key_Minus, Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_FALSE(Tree.isExpanded(S.Tree().IndexOf(Top)));
    Tree.expandAll();

    // Sort by name from a project: its folder's children, the sub-folder first.
    Tree.setCurrentIndex(S.Tree().IndexOf(B));
    Action("mpTSName")->trigger();
    std::vector<std::string> Order;
    for (const auto& C : Top->Children) Order.push_back(C->Caption);
    EXPECT_EQ(Order, (std::vector<std::string>{"zeta", "alpha", "Bravo"}));
    EXPECT_EQ(S.Tree().IndexOf(A).row(), 1);

    // Copy URL of two selected projects.
    Tree.selectionModel()->select(S.Tree().IndexOf(A), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    Action("mpTCopyURL")->trigger();
    std::string Copied;
    ASSERT_TRUE(Clipboard.GetText(Copied));
    EXPECT_TRUE(Copied == "http://127.0.0.1:1/b\r\nhttp://127.0.0.1:1/a/x" || Copied == "http://127.0.0.1:1/a/x\r\nhttp://127.0.0.1:1/b")
        << Copied;
    EXPECT_EQ(Form->TreeMenus()->LastCopied(), Copied);

    // Unread marks on both, then read again.
    Action("mpTMarkUnRead")->trigger();
    EXPECT_EQ(A->Flags & 1, 1);
    EXPECT_EQ(B->Flags & 1, 1);
    Action("mpTMarkRead")->trigger();
    EXPECT_EQ(A->Flags & 1, 0);
    EXPECT_EQ(B->Flags & 1, 0);

    // Monitor clipboard follows and sets the setting.
    QAction* Monitor = Action("mpTClipboard");
    const bool Was = S.Settings().Bool(TSetting::MClipboard);
    Monitor->setChecked(Was);
    Monitor->trigger();
    EXPECT_EQ(S.Settings().Bool(TSetting::MClipboard), !Was);
    Monitor->trigger();
    EXPECT_EQ(S.Settings().Bool(TSetting::MClipboard), Was);
}

// Ctrl+N and File > New make a project of the default template in the selected folder and open
// its properties; the menu lists one entry per template, each with its own.
TEST_F(MainFormKeys, NewMenuMakesProjectsFromTemplates) {
    TProgramShell& S = Form->Shell();
    std::vector<std::string> Opened;
    S.Commands().Window.OpenProperties = [&](TDClass& P) { Opened.push_back(P.Caption); };
    TDContainer* Folder = S.AddFolder(nullptr, "News");
    S.SelectObject(Folder);
    Focus(Form->Tree());
    QTest::keyClick(Form->Tree(), Qt::Key_N, Qt::ControlModifier);
    ASSERT_EQ(Folder->ChildCount(), 1);
    EXPECT_EQ(Opened, std::vector<std::string>{"New Project"});
    auto* New = Form->findChild<QMenu*>("pmdNew");
    ASSERT_NE(New, nullptr);
    emit New->aboutToShow();
    const TTemplatesList& List = ProjectTemplates();
    ASSERT_GT(List.GetCount(), 1);
    int Entries = 0;
    for (QAction* A : New->actions()) Entries += A->objectName().startsWith("miFNTemplate") && A->objectName() != "miFNTemplates";
    EXPECT_EQ(Entries, List.GetCount());
    auto* Second = New->findChild<QAction*>("miFNTemplate2");
    ASSERT_NE(Second, nullptr);
    EXPECT_EQ(Second->text().toStdString(), List.GetTemplate(1)->Caption);
    S.SelectObject(Folder);
    Second->trigger();
    ASSERT_EQ(Folder->ChildCount(), 2);
    EXPECT_EQ(Opened.size(), 2u);
}

// Paste with Template: URL text becomes a project with the chosen template's settings; plain
// Paste keeps a new project's defaults.
TEST_F(MainFormKeys, PasteWithTemplateStartsFromTheTemplatesSettings) {
    TProgramShell& S = Form->Shell();
    TDContainer* Folder = S.AddFolder(nullptr, "Pasted");
    TDClass* Template = ProjectTemplates().GetTemplate(1);
    ASSERT_NE(Template, nullptr);
    const std::int32_t Kept = Template->Lev;
    Template->Lev = 7;
    auto* Paste = Form->findChild<QMenu*>("pmdPaste");
    ASSERT_NE(Paste, nullptr);
    emit Paste->aboutToShow();
    QGuiApplication::clipboard()->setText("http://127.0.0.1:1/with-template");
    S.SelectObject(Folder);
    Paste->findChild<QAction*>("miEPTemplate2")->trigger();
    QGuiApplication::clipboard()->setText("http://127.0.0.1:1/plain");
    S.SelectObject(Folder);
    Paste->findChild<QAction*>("miEPastePlain")->trigger();
    Template->Lev = Kept;
    ASSERT_EQ(Folder->ChildCount(), 2);
    auto* WithTemplate = dynamic_cast<TDClass*>(Folder->Children[0].get());
    auto* Plain = dynamic_cast<TDClass*>(Folder->Children[1].get());
    ASSERT_TRUE(WithTemplate && Plain);
    EXPECT_EQ(WithTemplate->URL, "http://127.0.0.1:1/with-template");
    EXPECT_EQ(WithTemplate->Lev, 7);
    EXPECT_EQ(Plain->URL, "http://127.0.0.1:1/plain");
    EXPECT_NE(Plain->Lev, 7);
}

// F1 opens the topic of the area that has the keyboard; a help page is always the help site's
// https:// page.
TEST_F(MainFormKeys, F1AndHelpTopicsOpenTheHelpSite) {
    UrlCatcher Urls;
    Form->ShowHelpTopic("Options");
    Form->ShowHelpTopic("no such topic");
    const QString Base = QString::fromUtf8(kHelpBaseAddress.data(), qsizetype(kHelpBaseAddress.size()));
    EXPECT_EQ(Urls.Opened, (QStringList{Base + "#the-options-window", Base}));
    Urls.Opened.clear();
    Focus(Form->Tree());
    QTest::keyClick(Form->Tree(), Qt::Key_F1);
    EXPECT_EQ(Urls.Opened, QStringList{Base});  // "ProjectMapTabs" has no anchor of its own
    // A context number without a topic opens nothing.
    Urls.Opened.clear();
    Form->Tree()->setProperty(kHelpContextProperty, 513);
    QTest::keyClick(Form->Tree(), Qt::Key_F1);
    EXPECT_TRUE(Urls.Opened.isEmpty());
}

TEST_F(MainFormKeys, ColorSchemesAreChosenStoredAndReadBack) {
    const QColor Before = QApplication::palette().color(QPalette::Window);
    Action("miVSBlack")->trigger();
    if (qEnvironmentVariableIsSet("TW_SCREENSHOTS")) {
        QTest::qWait(100);
        Form->grab().save(qEnvironmentVariable("TW_SCREENSHOTS") + "/main_window_black.png");
    }
    EXPECT_EQ(Form->ColorScheme(), TColorScheme::Black);
    EXPECT_EQ(Form->Shell().Settings().Text(TSetting::RibbonStyle), "Office2013DarkGray");
    EXPECT_NE(QApplication::palette().color(QPalette::Window), Before);
    EXPECT_TRUE(Action("miVSBlack")->isChecked());
    Form->SetColorSchemeByName("Office2010Silver");
    EXPECT_TRUE(Action("miVSSilver")->isChecked());
    EXPECT_EQ(Form->Shell().Settings().Text(TSetting::RibbonStyle), "Office2013LightGray");
    Form->SetColorSchemeByName("Unknown");
    EXPECT_EQ(Form->ColorScheme(), TColorScheme::Blue);
    EXPECT_EQ(Form->Shell().Settings().Text(TSetting::RibbonStyle), "Office2013White");
}

// Without the tray the hot key hides the program completely and shows it again; with the tray
// it only shows.
TEST_F(MainFormKeys, HotKeyHidesAndShowsTheWindow) {
    UpdateOptions([](ProgramOptions& O) { O.SysTray = false; });
    Form->HotKeyPressed();
    EXPECT_TRUE(Form->isHidden());
    EXPECT_TRUE(Form->HiddenByHotKey());
    Form->HotKeyPressed();
    EXPECT_TRUE(Form->isVisible());
    EXPECT_FALSE(Form->isMinimized());
    EXPECT_FALSE(Form->HiddenByHotKey());
    UpdateOptions([](ProgramOptions& O) { O.SysTray = true; });
    Form->hide();
    Form->HotKeyPressed();
    EXPECT_TRUE(Form->isVisible());
    // No X server here: nothing is grabbed, and that is no error.
    if (QGuiApplication::platformName() != "xcb") EXPECT_FALSE(Form->RegisterGlobalHotKey(QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_H).toCombined()));
}

}  // namespace

// The grab on a real X server (run under xvfb-run with QT_QPA_PLATFORM=xcb and TW_EXPECT_X11
// set): Ctrl+Alt+H typed by xdotool reaches the program whichever window has the keyboard.
// Keys alone reach the ribbon: F10 gives it the keyboard, Tab walks to the "Advanced Settings"
// group's caption button, and Space opens the selected project's Properties at its Limits page.
// The plain Properties command then opens as the dialog remembers, not held at that page.
TEST_F(MainFormKeys, RibbonKeysOpenTheProjectsLimitsPage) {
    TProgramShell& S = Form->Shell();
    TDContainer* Folder = S.AddFolder(nullptr, "Ribbon");
    auto* P = dynamic_cast<TDClass*>(S.NewProject(Folder, nullptr, "http://127.0.0.1:1/r", "Ribboned"));
    ASSERT_NE(P, nullptr);
    S.SelectObject(P);
    Focus(Form->Tree());
    QTest::keyClick(Form->Tree(), Qt::Key_F10);
    auto* Ribbon = Form->findChild<QTabWidget*>("dxRibbon1");
    ASSERT_NE(Ribbon, nullptr);
    ASSERT_EQ(QApplication::focusWidget(), Ribbon->tabBar());
    while (Ribbon->currentWidget()->objectName() != "rtProperties") {
        const int Was = Ribbon->currentIndex();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
        ASSERT_NE(Ribbon->currentIndex(), Was);
    }
    int Tabs = 0;
    while (QApplication::focusWidget()->objectName() != "dxbPAdvancedCaptionButtons0") {
        ASSERT_LT(++Tabs, 40) << "the caption button is not on the keyboard's way";
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    int Shown = -1;
    QTimer::singleShot(0, [&] {
        auto* D = qobject_cast<TdlgProp*>(QApplication::activeModalWidget());
        if (D) Shown = D->CurrentPage();
        if (QWidget* M = QApplication::activeModalWidget()) M->close();
    });
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(Shown, kPropLimits);
    // The file-type buttons show the selected project's groups.
    auto* Docs = Ribbon->findChild<QToolButton*>("tbPFFDocs");
    ASSERT_NE(Docs, nullptr);
    EXPECT_EQ(Docs->isChecked(), !P->FT[ftDocs].Skip);
    Docs->click();
    EXPECT_EQ(Docs->isChecked(), !P->FT[ftDocs].Skip);
    // Stopped and Normal set the selected project's state.
    Ribbon->findChild<QToolButton*>("tbPSStopped")->click();
    EXPECT_TRUE(P->Stopped);
    Ribbon->findChild<QToolButton*>("tbPSNormal")->click();
    EXPECT_FALSE(P->Stopped);
    // The window's Browse, Summary and Description sit on the ribbon too.
    for (const char* Name : {"rbmiTBrowse", "rbmpTBrowseNewTab", "rbtbPSummary", "rbmpTDescription"}) {
        auto* B = Ribbon->findChild<QToolButton*>(Name);
        ASSERT_NE(B, nullptr) << Name;
        EXPECT_EQ(B->defaultAction(), Action(QString(Name).mid(2).toUtf8().constData())) << Name;
    }
    // "Legacy Menu" hides the ribbon (and says so for the next start); "Ribbon Menu" shows it.
    Action("tbSOld")->trigger();
    EXPECT_TRUE(Form->findChild<QToolBar*>("tbRibbon")->isHidden());
    EXPECT_TRUE(S.Settings().Bool(TSetting::RibbonInvisible));
    Action("tbVRibbon")->trigger();
    EXPECT_FALSE(Form->findChild<QToolBar*>("tbRibbon")->isHidden());
    EXPECT_FALSE(S.Settings().Bool(TSetting::RibbonInvisible));
    EXPECT_EQ(Ribbon->currentWidget()->objectName(), "rtHome");
}

// Alt and a letter opens one menu of the menu bar: no two menus share their letter (with Edit and
// the Editor both on E, Alt+E opened neither for sure).
TEST_F(MainFormKeys, EachMenuOfTheMenuBarHasItsOwnLetter) {
    std::map<QKeySequence, std::string> Seen;
    for (QAction* A : Form->menuBar()->actions()) {
        if (!A->menu() || !A->isVisible()) continue;
        const QKeySequence Letter = QKeySequence::mnemonic(A->text());
        if (Letter.isEmpty()) continue;
        const std::string Name = A->menu()->objectName().toStdString();
        const auto [It, New] = Seen.emplace(Letter, Name);
        EXPECT_TRUE(New) << Letter.toString().toStdString() << ": " << It->second << " and " << Name;
    }
    EXPECT_GE(Seen.size(), 8u);
}

// Legacy Menu: the ribbon goes, the standard bar comes with small pictures; Text Labels gives
// its buttons captions and at least the least width, Flat style flat buttons; both are stored.
// Ribbon Menu brings the ribbon back and puts the standard bar away.
TEST_F(MainFormKeys, LegacyMenuShowsTheStandardBar) {
    TProgramShell& S = Form->Shell();
    auto* Standard = Form->findChild<QToolBar*>("tbStandard");
    auto* Ribbon = Form->findChild<QToolBar*>("tbRibbon");
    ASSERT_TRUE(Standard && Ribbon);
    EXPECT_TRUE(Standard->isHidden());
    Action("tbSOld")->trigger();
    EXPECT_TRUE(Ribbon->isHidden());
    EXPECT_FALSE(Standard->isHidden());
    EXPECT_EQ(Standard->iconSize(), QSize(16, 16));
    EXPECT_TRUE(Action("miVTToolbar")->isChecked());
    ASSERT_FALSE(Standard->actions().isEmpty());
    for (const char* Name : {"miFNewProject", "miDStart", "miDStop", "miFProperties"})
        EXPECT_TRUE(Standard->actions().contains(Action(Name))) << Name;
    Action("miVTTextLabels")->setChecked(true);
    Action("miVTFlatToolbar")->setChecked(true);
    EXPECT_TRUE(S.Settings().Bool(TSetting::TextLabels));
    EXPECT_TRUE(S.Settings().Bool(TSetting::FlatToolbar4));
    const QFontMetrics Metrics(Standard->font());
    for (QAction* A : Standard->actions()) {
        auto* B = qobject_cast<QToolButton*>(Standard->widgetForAction(A));
        ASSERT_NE(B, nullptr);
        EXPECT_EQ(B->toolButtonStyle(), Qt::ToolButtonTextUnderIcon) << A->objectName().toStdString();
        EXPECT_GE(B->minimumWidth(), Metrics.height() * 60 / 11) << A->objectName().toStdString();
        EXPECT_TRUE(B->autoRaise());
    }
    Action("miVTTextLabels")->setChecked(false);
    for (QAction* A : Standard->actions())
        EXPECT_EQ(qobject_cast<QToolButton*>(Standard->widgetForAction(A))->toolButtonStyle(), Qt::ToolButtonIconOnly);
    // Standard Buttons hides the bar alone.
    Action("miVTToolbar")->setChecked(false);
    EXPECT_TRUE(Standard->isHidden());
    Action("miVTToolbar")->setChecked(true);
    Action("tbVRibbon")->trigger();
    EXPECT_FALSE(Ribbon->isHidden());
    EXPECT_TRUE(Standard->isHidden());
    EXPECT_FALSE(Action("miVTToolbar")->isChecked());
    Action("miVTFlatToolbar")->setChecked(false);
}

// The keys of the key table where two commands once shared one: Ctrl+D is the description
// (Duplicate has none), Shift+Delete in the tree is Cut (Only Project Properties has none),
// Ctrl+Alt+T is Apply Template, Ctrl+Shift+O a new editor, F3 the browser's find again.
TEST_F(MainFormKeys, KeysOfTheKeyTable) {
    TProgramShell& S = Form->Shell();
    TDContainer* Folder = S.AddFolder(nullptr, "Keyed");
    auto* P = dynamic_cast<TDClass*>(S.NewProject(Folder, nullptr, "http://127.0.0.1:1/k", "Keyed"));
    ASSERT_NE(P, nullptr);
    S.SelectObject(P);
    Focus(Form->Tree());
    const struct {
        const char* Action;
        QKeySequence Key;
    } Owners[] = {
        {"mpTDescription", QKeySequence(Qt::CTRL | Qt::Key_D)},
        {"mpTTemplate", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_T)},
        {"mpWBTNewEditWindow", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O)},
        {"keyBrowserFindNext", QKeySequence(Qt::Key_F3)},
    };
    for (const auto& O : Owners) {
        QAction* A = Action(O.Action);
        ASSERT_NE(A, nullptr);
        EXPECT_TRUE(A->shortcuts().contains(O.Key)) << O.Action;
    }
    EXPECT_TRUE(Action("miFDuplicate")->shortcut().isEmpty());
    EXPECT_TRUE(Action("mpEDeleteProjectOnly")->shortcut().isEmpty());

    // Each pressed in the tree: its own command answers, and nothing else of the window.
    QTimer Closer;
    QObject::connect(&Closer, &QTimer::timeout, [] {
        if (QWidget* M = QApplication::activeModalWidget()) M->close();
    });
    Closer.start(20);
    const struct {
        QKeySequence Key;
        const char* Answers;
        const char* Silent;
    } Presses[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_D), "mpTDescription", "miFDuplicate"},
        {QKeySequence(Qt::SHIFT | Qt::Key_Delete), "miECut", "mpEDeleteProjectOnly"},
        {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_T), "mpTTemplate", "mpWBTNewWindow"},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O), "mpWBTNewEditWindow", "tbEDOpen2"},
    };
    for (const auto& K : Presses) {
        QSignalSpy Answered(Action(K.Answers), &QAction::triggered), Silent(Action(K.Silent), &QAction::triggered);
        Focus(Form->Tree());
        QTest::keySequence(Form->Tree(), K.Key);
        EXPECT_EQ(Answered.count(), 1) << K.Answers;
        EXPECT_EQ(Silent.count(), 0) << K.Silent;
    }
    Closer.stop();
    // Ctrl+Shift+O left a new editor tab on the Editor page.
    EXPECT_EQ(Form->SourceEditors()->Count(), 1);

    // F3 without a searched text opens the browser's find bar.
    QLineEdit* Find = Form->Browser()->FindBox();
    ASSERT_NE(Find, nullptr);
    Find->clear();
    Focus(Form->Tree());
    QTest::keyClick(Form->Tree(), Qt::Key_F3);
    EXPECT_TRUE(Find->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), Find);
}

TEST(GlobalHotKey, GrabbedKeyReachesTheProgramOnX11) {
    if (QGuiApplication::platformName() != "xcb") {
        if (qEnvironmentVariableIsSet("TW_EXPECT_X11")) FAIL() << "no X server: " << qPrintable(QGuiApplication::platformName());
        GTEST_SKIP() << "needs an X server";
    }
    TGlobalHotKey Key;
    ASSERT_TRUE(Key.Register(HotKeyFromSetting(QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_H).toCombined())));
    QSignalSpy Pressed(&Key, &TGlobalHotKey::Pressed);
    ASSERT_EQ(QProcess::execute("xdotool", {"key", "ctrl+alt+h"}), 0);
    EXPECT_TRUE(Pressed.wait(3000));
    // Another key is not ours; a key let go is not ours either.
    ASSERT_EQ(QProcess::execute("xdotool", {"key", "ctrl+alt+g"}), 0);
    QTest::qWait(300);
    EXPECT_EQ(Pressed.count(), 1);
    Key.Unregister();
    ASSERT_EQ(QProcess::execute("xdotool", {"key", "ctrl+alt+h"}), 0);
    QTest::qWait(300);
    EXPECT_EQ(Pressed.count(), 1);
}

#include "main_form_keys_test.moc"
