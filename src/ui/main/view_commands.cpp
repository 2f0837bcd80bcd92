/*
 * Connects the main window's widgets to the stored settings and to the rules in view_rules. The
 * constructor restores the stored state and then follows the widgets' signals; the Add functions,
 * called separately, create the menu actions, so the members holding those actions stay null until
 * then. Choices of a bottom view meet in ChooseBottomView, and BottomPageChanged stores the choice
 * and adjusts the panel. Widgets in TParts may be null, and the code tests for that before using
 * them. Resizing goes from the event filter through the event loop to WindowResized.
 */
#include "ui/main/view_commands.h"

#include <QAction>
#include <QActionGroup>
#include <QDesktopServices>
#include <QEvent>
#include <QEventLoop>
#include <QMainWindow>
#include <QMenu>
#include <QPageLayout>
#include <QPointer>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QSplitter>
#include <QTabWidget>
#include <QToolBar>
#include <QTreeView>
#include <QUrl>
#include <QWebEngineView>
#include <memory>

#include "foundation/program_options.h"
#include "server/web_server.h"
#include "store/folder.h"
#include "ui/browser/browser_tab_view.h"
#include "ui/browser/browser_tabs_view.h"
#include "ui/browser/site_map_view.h"
#include "ui/main/view_delegates.h"
#include "ui/main/view_rules.h"
#include "ui/shell/help_topics.h"
#include "ui/shell/program_shell.h"
#include "ui/shell/project_tree_model.h"

namespace tw {

namespace {

// QUrl lowers the scheme when it parses, so the comparison needs no case handling of its own.
bool IsHttpsAddress(const std::string& Url) {
    return QUrl(QString::fromStdString(Url)).scheme() == "https";
}

}  // namespace

// Fields a case leaves alone keep the struct's defaults. LowerTab therefore stays -1 for the
// Schedule Manager, the Sequencer and the Log, which marks them as views that are not remembered.
TBottomViewLayout BottomViewLayout(TBottomView View) {
    TBottomViewLayout L;
    switch (View) {
        case TBottomView::DownloadMonitor:
            L.Page = "PList";
            L.LowerTab = 0;
            break;
        case TBottomView::SystemMonitor:
            L.Page = "pnlMonitor";
            L.LowerTab = 1;
            break;
        case TBottomView::ProgramMonitor:
            L.Page = "pnlProgMonitor";
            L.LowerTab = 2;
            break;
        case TBottomView::ScheduleManager:
            L.Page = "pnlScheduleManager";
            L.ScheduleSelector = true;
            break;
        case TBottomView::Sequencer:
            L.Page = "pnlSequencer";
            L.SequencerCommands = true;
            break;
        case TBottomView::Log:
            L.Page = "Log4";
            L.LogCommands = true;
            break;
    }
    return L;
}

// Reverses the LowerTab values of BottomViewLayout; 1 needs no case because it shares the default
// with unknown values.
TBottomView BottomViewOfLowerTab(int LowerTab) {
    switch (LowerTab) {
        case 0: return TBottomView::DownloadMonitor;
        case 2: return TBottomView::ProgramMonitor;
        default: return TBottomView::SystemMonitor;
    }
}

// Reads the settings and the tree's model at once, so both must be ready before this object is
// made. The window becomes its parent and deletes it.
TViewCommands::TViewCommands(TProgramShell& Shell, QMainWindow& Window, const TParts& Parts)
    : QObject(&Window), shell_(Shell), window_(Window), parts_(Parts) {
    setObjectName("ViewCommands");
    OpenOutside = [](const std::string& Url) { QDesktopServices::openUrl(QUrl(QString::fromStdString(Url))); };
    if (parts_.TopSplitter) parts_.TopSplitter->installEventFilter(this);
    if (parts_.Tree) {
        // A view does not own its delegate, so the tree is also passed as the parent that deletes
        // it.
        parts_.Tree->setItemDelegate(new TProjectTreeDelegate(parts_.Tree));
        // A folder's node remembers whether it is open.
        const auto Follow = [](const QModelIndex& I, bool Open) {
            // The cast gives null for a node that is not a folder, and such nodes are left alone.
            if (auto* F = dynamic_cast<TDContainer*>(TProjectTreeModel::ObjectAt(I))) F->Expanded = Open;
        };
        connect(parts_.Tree, &QTreeView::expanded, this, [Follow](const QModelIndex& I) { Follow(I, true); });
        connect(parts_.Tree, &QTreeView::collapsed, this, [Follow](const QModelIndex& I) { Follow(I, false); });
        // Runs after the connections above; expanding a node here only writes the same true back
        // to its folder.
        ExpandStoredFolders();
    }
    if (parts_.QueueList) {
        // The delegate belongs to the list, so its callback holds the shell rather than this
        // object, and drawing does not depend on how long this object lives.
        TProgramShell* S = &shell_;
        parts_.QueueList->setItemDelegate(new TQueueRowDelegate(
            [S] { return QueueColoringOf(S->Settings().Int(TSetting::ColorizeQueue)); }, parts_.QueueList));
    }
    if (parts_.SiteMap) {
        TSiteMapPanel* Map = parts_.SiteMap;
        // Both stored values are set before the signals are connected, so restoring them does not
        // write them back to the settings.
        Map->SetSingleClickBrowsing(shell_.Settings().Bool(TSetting::SingleClickMap));
        Map->SetCloseUnusedFolders(shell_.Settings().Bool(TSetting::CloseFoldersMap));
        connect(Map, &TSiteMapPanel::SingleClickBrowsingChanged, this,
                [this](bool On) { shell_.Settings().SetBool(TSetting::SingleClickMap, On); });
        connect(Map, &TSiteMapPanel::CloseUnusedFoldersChanged, this,
                [this](bool On) { shell_.Settings().SetBool(TSetting::CloseFoldersMap, On); });
    }
    if (parts_.TopSplitter)
        connect(parts_.TopSplitter, &QSplitter::splitterMoved, this, [this] {
            // splitterMoved comes from dragging a handle, not from setSizes, so a width forced by
            // WindowResized is not stored as the user's choice. A hidden page control has no width
            // worth keeping.
            if (parts_.LeftPages && parts_.LeftPages->isVisible())
                shell_.Settings().SetInt(TSetting::PrTreeWidth, parts_.LeftPages->width());
        });
    if (parts_.Bottom) {
        connect(parts_.Bottom, &QTabWidget::currentChanged, this, [this] { BottomPageChanged(); });
        // With the signal connected first, this stores the tab again and sets the schedule
        // selector for the opening page. It also shows the panel, whatever its state was.
        ChooseBottomView(BottomViewOfLowerTab(shell_.Settings().Int(TSetting::LowerTab)));
    }
}

// Walks the model depth first and opens a folder before visiting its children. Folders inside a
// closed one are visited too, so they are already open when the user opens their parent.
void TViewCommands::ExpandStoredFolders() {
    QAbstractItemModel* M = parts_.Tree->model();
    if (!M) return;
    std::function<void(const QModelIndex&)> Walk = [&](const QModelIndex& Parent) {
        for (int R = 0; R < M->rowCount(Parent); ++R) {
            const QModelIndex I = M->index(R, 0, Parent);
            auto* F = dynamic_cast<TDContainer*>(TProjectTreeModel::ObjectAt(I));
            if (!F) continue;
            if (F->Expanded) parts_.Tree->setExpanded(I, true);
            Walk(I);
        }
    };
    Walk({});
}

// Expects the Monitor menu to hold its Download Monitor and Log actions already, since it finds
// them by object name.
void TViewCommands::AddPanelCommands(QMenu& Monitor, QMenu& View) {
    // Download Monitor and Log are in the Monitor menu already; the other views join them.
    QAction* Before = nullptr;
    const QList<QAction*> Items = Monitor.actions();
    for (qsizetype I = 0; I < Items.size(); ++I) {
        const QString Name = Items[I]->objectName();
        // Remembers the action after Log. If Log is last or absent, Before stays null and
        // insertAction appends to the end.
        if (Name == "tbDPLog") Before = I + 1 < Items.size() ? Items[I + 1] : nullptr;
        // Their own handlers show the page; the choice is followed here as any other.
        if (Name == "tbDPLog" || Name == "tbDPProgress") {
            const TBottomView Which = Name == "tbDPLog" ? TBottomView::Log : TBottomView::DownloadMonitor;
            connect(Items[I], &QAction::triggered, this, [this, Which] { ChooseBottomView(Which); });
        }
    }
    const struct {
        const char* Name;
        const char* Text;
        TBottomView View;
    } Views[] = {
        {"tbDPMonitor", QT_TR_NOOP("S&ystem Monitor"), TBottomView::SystemMonitor},
        {"tbDPProgramMonitor", QT_TR_NOOP("P&rogram Monitor"), TBottomView::ProgramMonitor},
        {"tbSchedMan", QT_TR_NOOP("Sc&hedule Manager"), TBottomView::ScheduleManager},
        {"tbDPSequencer", QT_TR_NOOP("Se&quencer"), TBottomView::Sequencer},
    };
    // Each action goes in front of the same Before, so the menu keeps the order of the table.
    for (const auto& V : Views) {
        auto* A = new QAction(tr(V.Text), &Monitor);
        A->setObjectName(V.Name);
        const TBottomView Which = V.View;
        connect(A, &QAction::triggered, this, [this, Which] { ChooseBottomView(Which); });
        Monitor.insertAction(Before, A);
    }
    panel_ = View.addAction(tr("Bottom &Panel"));
    panel_->setObjectName("miVMPanel");
    panel_->setCheckable(true);
    // isVisible() would be false for any panel while the window itself is not yet shown;
    // isHidden() tells only whether the panel itself is hidden.
    panel_->setChecked(parts_.Bottom && !parts_.Bottom->isHidden());
    // Uses triggered, not toggled: the setChecked in SetBottomPanelShown does not emit triggered,
    // so the two do not call each other in a loop.
    connect(panel_, &QAction::triggered, this, [this](bool On) { SetBottomPanelShown(On); });
}

void TViewCommands::SetBottomPanelShown(bool Shown) {
    if (!parts_.Bottom) return;
    parts_.Bottom->setVisible(Shown);
    if (panel_) panel_->setChecked(Shown);
}

// Finds the page by its object name. When there is no such page, the panel is still shown and
// keeps its current page.
void TViewCommands::ChooseBottomView(TBottomView View) {
    if (!parts_.Bottom) return;
    QWidget* Page = parts_.Bottom->findChild<QWidget*>(BottomViewLayout(View).Page);
    const int Index = Page ? parts_.Bottom->indexOf(Page) : -1;
    SetBottomPanelShown(true);
    // The tab widget signals only a real change of page. Choosing the page already shown needs the
    // direct call, or the setting and the selector would not be brought up to date.
    if (Index >= 0 && Index != parts_.Bottom->currentIndex())
        parts_.Bottom->setCurrentIndex(Index);  // BottomPageChanged follows
    else
        BottomPageChanged();
}

TBottomView TViewCommands::CurrentBottomView() const {
    QWidget* Page = parts_.Bottom ? parts_.Bottom->currentWidget() : nullptr;
    // The cast relies on the enumerators running from 0 without gaps and on kBottomViewCount
    // matching them. A null page ends the loop at once.
    for (int V = 0; V < kBottomViewCount && Page; ++V)
        if (Page->objectName() == BottomViewLayout(TBottomView(V)).Page) return TBottomView(V);
    return TBottomView::DownloadMonitor;
}

// Needs a non-null Bottom; both the signal connection and ChooseBottomView guarantee it.
void TViewCommands::BottomPageChanged() {
    const TBottomViewLayout L = BottomViewLayout(CurrentBottomView());
    // Views with -1 leave the setting alone: after System Monitor and then Log, the stored value
    // is still 1, and the next start opens System Monitor.
    if (L.LowerTab >= 0) shell_.Settings().SetInt(TSetting::LowerTab, L.LowerTab);
    // The schedule selector belongs to the Schedule Manager's page and shows with it.
    if (auto* Selector = parts_.Bottom->findChild<QWidget*>("dxcSSelect")) Selector->setVisible(L.ScheduleSelector);
}

void TViewCommands::AddBrowserCommands(QMenu& Browser, QToolBar* Bar) {
    auto* HomeAction = new QAction(tr("&Home"), this);
    HomeAction->setObjectName("tbWBHome2");
    HomeAction->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Home));
    // Passes true for the menu item as well as the bar's button, because both share this one
    // action.
    connect(HomeAction, &QAction::triggered, this, [this] { Home(true); });
    Browser.addAction(HomeAction);
    if (Bar) Bar->addAction(HomeAction);
    auto* PrintAction = Browser.addAction(tr("&Print..."));
    PrintAction->setObjectName("pmWBPrint");
    PrintAction->setShortcut(QKeySequence::Print);
    // With the action added to the browser panel below, the print shortcut works while the focus
    // is inside that panel, not from anywhere in the window.
    PrintAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    if (parts_.Browser) parts_.Browser->addAction(PrintAction);
    connect(PrintAction, &QAction::triggered, this, [this] { Print(false); });
    auto* Preview = Browser.addAction(tr("P&review..."));
    Preview->setObjectName("pmWBPreview");
    connect(Preview, &QAction::triggered, this, [this] { Print(true); });
    auto* Sizes = Browser.addMenu(tr("Te&xt Size"));
    Sizes->setObjectName("mpFSTextSize");
    // The group is exclusive by default, so checking one size unchecks the others.
    auto* Group = new QActionGroup(Sizes);
    const struct {
        const char* Name;
        const char* Text;
    } Items[kTextSizeCount] = {
        {"mpFSSmallest", QT_TR_NOOP("Sm&allest")}, {"mpFSSmaller", QT_TR_NOOP("&Smaller")},
        {"mpFSMedium", QT_TR_NOOP("&Medium")},     {"mpFSLarger", QT_TR_NOOP("&Larger")},
        {"mpFSLargest", QT_TR_NOOP("Lar&gest")},
    };
    for (int I = 0; I < kTextSizeCount; ++I) {
        auto* A = Sizes->addAction(tr(Items[I].Text));
        A->setObjectName(Items[I].Name);
        A->setCheckable(true);
        Group->addAction(A);
        textSizes_[I] = A;
        connect(A, &QAction::triggered, this, [this, I] { SetTextSize(I); });
    }
    // The item of the current page's size is shown down.
    connect(Sizes, &QMenu::aboutToShow, this, [this] {
        TBrowserTabView* T = parts_.Browser ? parts_.Browser->Current() : nullptr;
        // A zoom that matches no size gives -1, so nothing is checked: 0.9, for example, lies
        // between the sizes 0.8 and 1.0. Without a tab the items are also disabled.
        const int Size = T ? TextSizeOfZoom(T->Zoom()) : -1;
        for (int I = 0; I < kTextSizeCount; ++I) {
            textSizes_[I]->setEnabled(T != nullptr);
            textSizes_[I]->setChecked(I == Size);
        }
    });
}

void TViewCommands::AddHelpCommands(QMenu& Help) {
    auto* Contents = new QAction(tr("&Contents"), &Help);
    Contents->setObjectName("miHContents");
    connect(Contents, &QAction::triggered, this, [this] {
        // The address is tested at each click; one that is not https opens nothing.
        const std::string Url = HelpAddressOfTopic({});
        if (IsHttpsAddress(Url) && OpenOutside) OpenOutside(Url);
    });
    const QList<QAction*> Items = Help.actions();
    // Puts Contents first; for an empty menu the null position simply appends it.
    Help.insertAction(Items.isEmpty() ? nullptr : Items.front(), Contents);
}

// Does nothing when HomeAddress gives no address, as when the web server is disabled in the
// options.
void TViewCommands::Home(bool FromToolbar) {
    const auto Options = CurrentOptions();
    const auto Address = HomeAddress(Options->HTTPStart, web::WebServerPort(),
                                     shell_.Settings().Text(TSetting::HomePage), FromToolbar);
    if (Address && parts_.Browser) parts_.Browser->Browse(*Address, false);
}

void TViewCommands::SetTextSize(int Size) {
    TBrowserTabView* T = parts_.Browser ? parts_.Browser->Current() : nullptr;
    if (!T) return;
    // A size outside 0 to 4 sets zoom 1.0 and checks no item, since the range test below also
    // guards the array.
    T->SetZoom(TextSizeZoom(Size));
    if (Size >= 0 && Size < kTextSizeCount && textSizes_[Size]) textSizes_[Size]->setChecked(true);
}

void TViewCommands::Print(bool Preview) {
    TBrowserTabView* T = parts_.Browser ? parts_.Browser->Current() : nullptr;
    if (!T || !T->HasDocument() || !T->View()) return;
    // The dialogs run their own event loop, in which the tab can be closed; the QPointer then
    // turns null instead of dangling.
    QPointer<QWebEngineView> View = T->View();
    auto Printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    if (!Preview) {
        QPrintDialog Dialog(Printer.get(), &window_);
        Dialog.setObjectName("dlgPrint");
        if (Dialog.exec() != QDialog::Accepted || !View) return;
        // The page prints in the background; the printer lives until it is done.
        connect(View, &QWebEngineView::printFinished, this,
                [Printer](bool) mutable { Printer.reset(); }, Qt::SingleShotConnection);
        // print() returns before the page is printed, so the handler that releases the printer has
        // to be connected first. Its captured copy keeps the printer alive after this function
        // returns.
        View->print(Printer.get());
        return;
    }
    QPrintPreviewDialog Dialog(Printer.get(), &window_);
    Dialog.setObjectName("dlgPrintPreview");
    connect(&Dialog, &QPrintPreviewDialog::paintRequested, this, [View](QPrinter* P) {
        if (!View) return;
        // The preview draws when the page has printed; the window keeps answering meanwhile.
        QEventLoop Wait;
        // Connected before print() so the finish signal cannot be missed. The preview expects a
        // painted printer when this handler returns, hence the wait.
        connect(View, &QWebEngineView::printFinished, &Wait, &QEventLoop::quit);
        View->print(P);
        Wait.exec();
    });
    Dialog.exec();
}

// The filter sees the resize before the splitter handles it, so the call is queued until the new
// widths exist. The event itself is passed on unchanged.
bool TViewCommands::eventFilter(QObject* Watched, QEvent* Event) {
    // The rule looks at the widths the splitter gives its pages, once it has laid them out.
    if (Watched == parts_.TopSplitter && Event->type() == QEvent::Resize)
        QMetaObject::invokeMethod(this, [this] { WindowResized(); }, Qt::QueuedConnection);
    return QObject::eventFilter(Watched, Event);
}

// Takes width from the left pages and gives it to the browser when the rule asks for it. With a
// 340 wide splitter, left pages of 300, a visible browser of 40 and no whois panel, the rule gives
// 286.
void TViewCommands::WindowResized() {
    if (!parts_.LeftPages || !parts_.TopSplitter) return;
    TLeftPageFacts F;
    F.Visible = parts_.LeftPages->isVisible();
    F.Width = parts_.LeftPages->width();
    QWidget* BrowserPanel = parts_.Browser;
    F.BrowserVisible = BrowserPanel && BrowserPanel->isVisible();
    F.BrowserWidth = BrowserPanel ? BrowserPanel->width() : 0;
    F.ClientWidth = parts_.TopSplitter->width();
    F.WhoisVisible = parts_.Whois && parts_.Whois->isVisible();
    F.WhoisWidth = parts_.Whois ? parts_.Whois->width() : 0;
    const auto Width = LeftPageWidthAfterResize(F);
    if (!Width) return;
    QList<int> Sizes = parts_.TopSplitter->sizes();
    const int Left = parts_.TopSplitter->indexOf(parts_.LeftPages);
    const int Right = parts_.TopSplitter->indexOf(BrowserPanel);
    // indexOf gives -1 for a null widget or one that is not directly in the splitter; there is
    // then nothing to exchange.
    if (Left < 0 || Right < 0 || Left >= Sizes.size() || Right >= Sizes.size()) return;
    // The browser must get the difference before Sizes[Left] is overwritten. In the example it
    // grows by 14 to 54, and the total stays the same.
    Sizes[Right] += Sizes[Left] - *Width;
    Sizes[Left] = *Width;
    parts_.TopSplitter->setSizes(Sizes);
}

}  // namespace tw
