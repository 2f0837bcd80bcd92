// The view commands in the real main window (offscreen): each bottom view shown by its command
// with "LowerTab" stored, the panel toggle, folders that remember being open, Help > Contents;
// the drawing of unread and coloured projects and of the queue's rows; the splash window's place,
// status text and end at the first tick; the tips a language file translates.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QMenu>
#include <QScreen>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <memory>
#include <string>
#include <vector>

#include "foundation/translation.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "ui/browser/site_map_view.h"
#include "ui/main/main_form.h"
#include "ui/main/project_popup.h"
#include "ui/main/splash_window.h"
#include "ui/main/view_commands.h"
#include "ui/main/view_delegates.h"
#include "ui/main/window_translation.h"
#include "ui/shell/help_topics.h"
#include "ui/shell/project_command_layer.h"
#include "ui/shell/project_tree_model.h"
#include "ui/shell/tips_text.h"

using namespace tw;

namespace {

// Runs the main window's view commands, its row drawing, the splash window and the tips, and reads
// the results from widgets, settings and style options. The fixture builds a fresh TMainForm for
// each of its tests and finds the parts by object name; the tests of the queue delegate, the
// splash and the tips do without it. Engine globals, settings and tips outlive a single window, so
// tests put back what they change. Some tests also save pictures under kShots, which no check
// reads.
const char* kShots = "/tmp/shots/viewcmds";

// The results of mkpath and save are not looked at, so a picture that cannot be written does not
// fail a test.
void Shot(QWidget& W, const QString& Name) {
    QDir().mkpath(kShots);
    W.grab().save(QString(kShots) + "/" + Name + ".png");
}

// The using line makes the protected initStyleOption public, so a test can ask for a row's font
// and colours without painting it.
struct TreeProbe : TProjectTreeDelegate {
    using TProjectTreeDelegate::initStyleOption;
    using TProjectTreeDelegate::TProjectTreeDelegate;
};
// Opened up like TreeProbe; the inherited constructor takes the callback that tells the current
// colouring.
struct QueueProbe : TQueueRowDelegate {
    using TQueueRowDelegate::initStyleOption;
    using TQueueRowDelegate::TQueueRowDelegate;
};

class ViewCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The globals are reset before the window exists, because the window is built on them.
        ResetEngineGlobals();
        Form = std::make_unique<TMainForm>(std::vector<std::string>{});
        // Construction alone is not enough: FormCreate must succeed before the window is shown and
        // searched. A failed ASSERT here skips the test body, but TearDown still runs.
        ASSERT_TRUE(Form->FormCreate());
        Form->resize(1200, 800);
        Form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        // Commands and Bottom belong to the window and are dead once Form is reset.
        Commands = Form->findChild<TViewCommands*>("ViewCommands");
        ASSERT_NE(Commands, nullptr);
        Bottom = Form->findChild<QTabWidget*>("pnlBottom");
        ASSERT_NE(Bottom, nullptr);
    }
    void TearDown() override {
        // The folders a test made go, so the next window of this process starts as it would.
        TProgramShell& S = Form->Shell();
        // Confirmations are turned off first, so that DeleteNodes has no question to wait on.
        S.Settings().SetBool(TSetting::ConfirmDel, false);
        S.Settings().SetBool(TSetting::ConfirmDelPFiles, false);
        if (!Added.empty()) EXPECT_TRUE(S.Commands().DeleteNodes(Added, {}));
        // The selection moves to the first node, so it does not rest on something a test made.
        S.SelectObject(S.Tree().NodeAt(0));
        // The window goes before the globals it uses, the reverse of SetUp.
        Form.reset();
        ResetEngineGlobals();
    }
    std::unique_ptr<TMainForm> Form;
    TViewCommands* Commands = nullptr;
    QTabWidget* Bottom = nullptr;
    // Nodes for TearDown to delete; the tree owns them. Tests add only their folder here, not the
    // projects inside it.
    std::vector<TQBClass*> Added;
};

TEST_F(ViewCommandsTest, EachBottomViewByItsCommand) {
    // The order of the rows matters, since LowerTab carries over. The log view stores no number of
    // its own and still reads 1 from the system monitor; the schedule manager and the sequencer
    // read 2 from the program monitor.
    const struct {
        const char* Command;
        TBottomView View;
        const char* Page;
        int LowerTab;  // -1: the one before stays
    } Rows[] = {
        {"tbDPMonitor", TBottomView::SystemMonitor, "pnlMonitor", 1},
        {"tbDPLog", TBottomView::Log, "Log4", 1},
        {"tbDPProgramMonitor", TBottomView::ProgramMonitor, "pnlProgMonitor", 2},
        {"tbSchedMan", TBottomView::ScheduleManager, "pnlScheduleManager", 2},
        {"tbDPSequencer", TBottomView::Sequencer, "pnlSequencer", 2},
        {"tbDPProgress", TBottomView::DownloadMonitor, "PList", 0},
    };
    auto* Panel = Form->findChild<QAction*>("miVMPanel");
    ASSERT_NE(Panel, nullptr);
    for (const auto& R : Rows) {
        // A hidden panel opens with the view chosen.
        Panel->trigger();
        ASSERT_FALSE(Bottom->isVisible()) << R.Command;
        EXPECT_FALSE(Panel->isChecked());
        auto* A = Form->findChild<QAction*>(R.Command);
        ASSERT_NE(A, nullptr) << R.Command;
        A->trigger();
        QApplication::processEvents();
        EXPECT_TRUE(Bottom->isVisible()) << R.Command;
        EXPECT_TRUE(Panel->isChecked()) << R.Command;
        ASSERT_NE(Bottom->currentWidget(), nullptr);
        EXPECT_EQ(Bottom->currentWidget()->objectName(), R.Page) << R.Command;
        EXPECT_EQ(Commands->CurrentBottomView(), R.View) << R.Command;
        EXPECT_EQ(Form->Shell().Settings().Int(TSetting::LowerTab), R.LowerTab) << R.Command;
        // isVisibleTo asks whether the selector itself is hidden within the panel, whatever the
        // state of the windows around it.
        if (auto* Selector = Bottom->findChild<QWidget*>("dxcSSelect"))
            EXPECT_EQ(Selector->isVisibleTo(Bottom), R.View == TBottomView::ScheduleManager) << R.Command;
        Shot(*Form, QString("panel_") + R.Page);
    }
    // A click on a tab of the panel is a choice too.
    Bottom->setCurrentWidget(Bottom->findChild<QWidget*>("pnlProgMonitor"));
    // The last row left 0 in the setting, so 2 can only come from this change of tab.
    EXPECT_EQ(Form->Shell().Settings().Int(TSetting::LowerTab), 2);
}

TEST_F(ViewCommandsTest, FoldersRememberBeingOpenAndHelpOpensOnline) {
    TProgramShell& S = Form->Shell();
    TDContainer* Folder = S.AddFolder(nullptr, "Opened");
    Added.push_back(Folder);
    // The project gives the folder a row to open.
    S.NewProject(Folder, nullptr, "http://127.0.0.1:1/", "inside");
    QTreeView& Tree = *Form->Tree();
    // The index is taken after both nodes are added, because a model index is not meant to be kept
    // across changes to the model.
    const QModelIndex I = S.Tree().IndexOf(Folder);
    Tree.expand(I);
    EXPECT_TRUE(Folder->Expanded);
    Tree.collapse(I);
    EXPECT_FALSE(Folder->Expanded);

    std::vector<std::string> Opened;
    // A recorder takes the place of the real opener, so the test sees the address and no browser
    // starts.
    Commands->OpenOutside = [&](const std::string& Url) { Opened.push_back(Url); };
    auto* Contents = Form->findChild<QAction*>("miHContents");
    ASSERT_NE(Contents, nullptr);
    Contents->trigger();
    ASSERT_EQ(Opened.size(), 1u);
    EXPECT_EQ(Opened[0], HelpAddressOfTopic({}));
    EXPECT_EQ(Opened[0].rfind("https://", 0), 0u);
}

// On the Map page the window's popup offers the site map's switches with their state, and an
// item switches the map and the setting kept for the next start.
TEST_F(ViewCommandsTest, MapSwitchesInThePopupShowTheirState) {
    TProgramShell& S = Form->Shell();
    TDContainer* Folder = S.AddFolder(nullptr, "Mapped");
    Added.push_back(Folder);
    auto* P = dynamic_cast<TDClass*>(S.NewProject(Folder, nullptr, "http://127.0.0.1:1/", "site"));
    ASSERT_NE(P, nullptr);
    // The project is selected before the Map page is chosen, so that the item pages belong to it.
    S.SelectObject(P);
    auto* Map = Form->findChild<TSiteMapPanel*>("pgSiteMap");
    auto* Pages = Form->findChild<QTabWidget*>("pgcItem");
    ASSERT_TRUE(Map && Pages);
    Pages->setCurrentWidget(Map);
    // Both directions are tried: starting from on, the item must be checked and switch map and
    // setting off; starting from off, the reverse.
    for (const bool On : {true, false}) {
        Map->SetSingleClickBrowsing(On);
        // Prepare comes after the switch is set, because the popup must show the state of that
        // moment.
        Form->ProjectPopup()->Prepare();
        QAction* Item = nullptr;
        for (QAction* A : Form->ProjectPopup()->Menu().findChildren<QAction*>())
            if (A->objectName() == "mpTSingleClickMap" && A->isVisible()) Item = A;
        ASSERT_NE(Item, nullptr);
        EXPECT_EQ(Item->isChecked(), On);
        Item->trigger();
        EXPECT_EQ(Map->SingleClickBrowsing(), !On);
        EXPECT_EQ(S.Settings().Bool(TSetting::SingleClickMap), !On);
    }
    // The last pass leaves the map and the setting on, so both are turned off again.
    Map->SetSingleClickBrowsing(false);
    S.Settings().SetBool(TSetting::SingleClickMap, false);
    Pages->setCurrentIndex(0);
}

TEST_F(ViewCommandsTest, UnreadProjectsBoldAndInTheirColour) {
    TProgramShell& S = Form->Shell();
    TDContainer* Folder = S.AddFolder(nullptr, "Drawn");
    Added.push_back(Folder);
    auto* Plain = dynamic_cast<TDClass*>(S.NewProject(Folder, nullptr, "http://127.0.0.1:1/", "plain"));
    auto* Unread = dynamic_cast<TDClass*>(S.NewProject(Folder, nullptr, "http://127.0.0.1:1/", "unread"));
    ASSERT_TRUE(Plain && Unread);
    // Bit 1 of Flags marks the project unread, which is what makes it bold.
    Unread->Flags |= 1;
    // Colours are stored as 0x00BBGGRR, so the low byte C0 is the red part and the check below
    // expects QColor(0xC0, 0, 0).
    Unread->Color = 0x0000C0;  // red
    TreeProbe Probe;
    const struct {
        TQBClass* Node;
        bool Selected;
        bool Bold;
        bool Red;
    } Rows[] = {
        {Plain, false, false, false},
        {Unread, false, true, true},
        {Unread, true, true, false},  // selected: the selection's colours
        {Folder, false, false, false},
    };
    for (const auto& R : Rows) {
        QStyleOptionViewItem O;
        // The option starts with the tree's own font and palette, so bold or red can only have
        // been added by the delegate.
        O.initFrom(Form->Tree());
        // The selected state must be set before initStyleOption, which decides by it whether to
        // use the project's colour.
        if (R.Selected) O.state |= QStyle::State_Selected;
        Probe.initStyleOption(&O, S.Tree().IndexOf(R.Node));
        EXPECT_EQ(O.font.bold(), R.Bold) << R.Node->Caption;
        // Comparing the match with Red also proves that the other rows do not get the colour.
        EXPECT_EQ(O.palette.color(QPalette::Text) == QColor(0xC0, 0, 0), R.Red) << R.Node->Caption;
    }
    Form->Tree()->expandAll();
    Shot(*Form->Tree(), "tree_unread");
}

TEST(ViewDelegates, QueueRowsByTheirColouring) {
    QStandardItemModel Model(0, 2);
    for (const char* Url : {"http://a.com/x.jpg", "http://a.com/dir/file", "http://b.org/y.png"})
        Model.appendRow({new QStandardItem(Url), new QStandardItem("http://referer.example/")});
    // The probe holds this variable by reference and asks for it again on each call, so assigning
    // Mode in the loop is enough to change the colouring.
    TQueueColoring Mode = TQueueColoring::ByExtension;
    QueueProbe Probe([&] { return Mode; });
    const struct {
        TQueueColoring Mode;
        int Row, Column;
        bool Selected;
        QColor Background;  // invalid: none painted
    } Rows[] = {
        {TQueueColoring::ByExtension, 0, 0, false, QColor(239, 231, 222)},
        {TQueueColoring::ByExtension, 0, 1, false, QColor(239, 231, 222)},  // the row's URL decides
        {TQueueColoring::ByExtension, 1, 0, false, QColor(190, 208, 224)},
        {TQueueColoring::ByHost, 0, 0, false, QColor(171, 254, 237)},
        {TQueueColoring::ByHost, 1, 0, false, QColor(171, 254, 237)},
        {TQueueColoring::None, 2, 0, false, QColor(255, 255, 255)},
        {TQueueColoring::ByExtension, 0, 0, true, QColor()},
    };
    for (const auto& R : Rows) {
        Mode = R.Mode;
        // A new option has no background brush, so NoBrush for the selected row shows that the
        // delegate left it alone.
        QStyleOptionViewItem O;
        if (R.Selected) O.state |= QStyle::State_Selected;
        Probe.initStyleOption(&O, Model.index(R.Row, R.Column));
        if (R.Background.isValid())
            EXPECT_EQ(O.backgroundBrush.color(), R.Background) << R.Row << " " << R.Column;
        else
            EXPECT_EQ(O.backgroundBrush.style(), Qt::NoBrush);
    }
}

TEST(SplashWindow, PlacedShownAndGoneAtTheFirstTick) {
    ResetEngineGlobals();
    EXPECT_FALSE(SplashWanted(true));
    // S is only borrowed: the first tick takes the splash away, and S must not be used after that.
    TdlgSplash* S = ShowSplash("1.2.3");
    ASSERT_EQ(CurrentSplash(), S);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(S));
    const QRect Screen = QGuiApplication::primaryScreen()->geometry();
    const TPoint At = SplashTopLeft(Screen.width(), Screen.height());
    // The computed place counts from the screen's corner, which need not be (0, 0) on a desktop
    // with several screens.
    EXPECT_EQ(S->pos(), QPoint(Screen.left() + At.X, Screen.top() + At.Y));
    EXPECT_EQ(S->size(), QSize(kSplashWidth, kSplashHeight));
    EXPECT_TRUE(S->windowFlags() & Qt::WindowStaysOnTopHint);
    SetSplashText("Loading settings...");
    EXPECT_EQ(S->State(), "Loading settings...");
    Shot(*S, "splash");
    {
        // The inner block destroys the window before the globals are reset below.
        TMainForm Form({});
        ASSERT_TRUE(Form.FormCreate());
        EXPECT_EQ(CurrentSplash(), S);
        // Building the main window reports its own progress, which replaces the text set above.
        EXPECT_EQ(S->State(), "Preparing toolbars...");
        // The tick is called directly, so the test does not wait for a timer.
        Form.Shell().SecondTick();
        EXPECT_EQ(CurrentSplash(), nullptr);
        SetSplashText("ignored");  // without a splash nothing happens
    }
    ResetEngineGlobals();
}

TEST(SplashWindow, TipsTranslatedByALanguageFile) {
    InstallWindowTranslation();
    // The English tips are read before any file is loaded, to compare with later.
    const std::vector<std::string> English = TipLines(BuiltInTipsText());
    const QString File = QDir::temp().filePath("tw_tips_test.int");
    // Box lines count from 0, so Box.2 is the third tip. The second row starts with the first
    // row's tip still in place, which is how it shows that the English text returns.
    const struct {
        const char* Text;
        int Translated;  // the tip a language file changed (-1: none)
        const char* Tip;
    } Rows[] = {
        {"[Intl File 4.0]\r\nLanguage=Test\r\n\r\n[TipForm]\r\nBox.2=Dritter Tipp\r\n", 2, "Dritter Tipp"},
        // A file without tips leaves the English ones, whatever was loaded before.
        {"[Intl File 4.0]\r\nLanguage=Test\r\n\r\n[MainForm]\r\nCaption=Test\r\n", -1, ""},
    };
    for (const auto& R : Rows) {
        QFile F(File);
        ASSERT_TRUE(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
        F.write(R.Text);
        // The file is closed so that its buffered bytes are on disk before it is loaded.
        F.close();
        ASSERT_TRUE(LoadLanguageWithTips(File.toStdString()));
        const std::vector<std::string> Now = TipLines(TipsText());
        // Equal sizes are required first, because the loop indexes both lists together.
        ASSERT_EQ(Now.size(), English.size());
        for (std::size_t I = 0; I < Now.size(); ++I)
            EXPECT_EQ(Now[I], int(I) == R.Translated ? std::string(R.Tip) : English[I]) << I;
        // The tip form is gone once the tips are taken.
        for (QWidget* W : QApplication::topLevelWidgets()) EXPECT_NE(W->objectName(), "TipForm");
    }
    QFile::remove(File);
    // Language and tips are shared by the process, so both are put back for the tests that follow.
    LoadLanguageText("");
    SetTipsText(std::string(BuiltInTipsText()));
}

}  // namespace
