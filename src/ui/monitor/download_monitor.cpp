/*
 * Shows a queue manager's work in three lists (queue, connections, log) and carries out the
 * commands on their selections. The constructor builds the models and then the views and menus
 * over them; Attach hooks the manager's callbacks, and from then on its events flow to the log
 * router and the two list models, after any handler that was there before. A timer and the
 * manager's queue events keep ShownQueue, the queue list model and the combo box in step. Commands
 * read the selected rows, call a queue or connection function, and after a change clear the
 * selection and refresh. Detach must run before the manager goes, since it writes the old
 * callbacks back into it.
 */
#include "ui/monitor/download_monitor.h"

#include <QAction>
#include <QDesktopServices>
#include <QActionGroup>
#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QMenu>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "engine/get_rec.h"
#include "engine/queue.h"
#include "foundation/clipboard.h"
#include "foundation/file_util.h"
#include "foundation/message_box.h"
#include "foundation/program_options.h"
#include "foundation/version.h"
#include "net/http_client.h"
#include "store/folder.h"
#include "store/project.h"
#include "ui/monitor/color_log.h"
#include "ui/monitor/connections_model.h"
#include "ui/monitor/log_router.h"
#include "ui/monitor/queue_commands.h"
#include "ui/monitor/queue_list_model.h"
#include "ui/dialogs/select_mask_dialog.h"
#include "ui/shell/ui_strings.h"

namespace tw {

namespace {

// The length is passed along, so a zero byte inside the text does not cut it short.
QString Q(const std::string& S) { return QString::fromUtf8(S.data(), qsizetype(S.size())); }

// How often the monitor looks for a queue to list when none is listed.
constexpr int kTickMs = 1000;
// The log view follows the newest line at most this often.
constexpr int kTrackIntervalMs = 100;

// The log limits the menu offers.
constexpr int kLogLimits[] = {5000, 50000, 500000};

// The connection limits the queue menu offers (0: all the pool's connections).
constexpr int kSiteLimits[] = {0, 1, 2, 3, 5, 10, 15, 20};

// Empty text leaves the clipboard as it was, so a copy command that finds nothing to copy does not
// wipe what the user had there.
void PutOnClipboard(const std::string& Text) {
    if (Text.empty()) return;
    if (TClipboard* C = GetClipboard()) C->SetText(Text);  // a busy clipboard is not an error
}

// The common look of the three lists: flat, whole rows selected, several at a time. The popup is
// made of the view's own actions; the queue list replaces that policy with a menu of its own in
// BuildViews.
QTreeView* NewListView(QWidget* Parent, const char* Name) {
    auto* V = new QTreeView(Parent);
    V->setObjectName(Name);
    V->setRootIsDecorated(false);
    V->setUniformRowHeights(true);  // the view never measures rows it does not paint
    V->setItemsExpandable(false);
    V->setAllColumnsShowFocus(true);
    V->setSelectionMode(QAbstractItemView::ExtendedSelection);
    V->setSelectionBehavior(QAbstractItemView::SelectRows);
    V->setEditTriggers(QAbstractItemView::NoEditTriggers);
    V->setContextMenuPolicy(Qt::ActionsContextMenu);
    return V;
}

}  // namespace

// The models are created before BuildViews, which hands them to the views, and before
// ApplyLogOptions, which sets the log's limits. The timer is only prepared here; Attach starts it.
TDownloadMonitor::TDownloadMonitor(QWidget* Window) : QObject(Window), window_(Window) {
    setObjectName("DownloadMonitor");
    log_ = new TColorLog(this);
    queue_ = new TQueueListModel(this);
    connections_ = new TConnectionsModel(this);
    router_ = std::make_unique<TLogRouter>(*log_);
    router_->UpdateConnectionRow = [this](int Index, const std::string& Caption, const std::string& Status) {
        connections_->UpdateRow(Index, Caption, Status);
    };
    // The callback is looked up at each call, so OnStatusText may be set or changed after the
    // monitor is built.
    router_->SetStatusText = [this](const std::string& Text) {
        if (OnStatusText) OnStatusText(Text);
    };
    BuildViews(Window);
    ApplyLogOptions();
    tick_ = new QTimer(this);
    tick_->setInterval(kTickMs);
    connect(tick_, &QTimer::timeout, this, [this] { ChooseShownQueue(); });
}

// The manager's callbacks capture this object, so they must be given back before it goes. The
// models are child objects, deleted only after this body, so Detach can still use them.
TDownloadMonitor::~TDownloadMonitor() { Detach(); }

void TDownloadMonitor::BuildViews(QWidget* Window) {
    queuePage_ = new QWidget(Window);
    queuePage_->setObjectName("pgQueue");
    auto* QL = new QVBoxLayout(queuePage_);
    QL->setContentsMargins(0, 0, 0, 0);
    queues_ = new QComboBox(queuePage_);
    queues_->setObjectName("cbQueues");
    queues_->setEnabled(false);
    QL->addWidget(queues_);
    // This signal comes only from a choice by the user, so FillQueueList can set the current item
    // without landing in ShowSelectedQueue through it.
    connect(queues_, &QComboBox::activated, this, [this] { ShowSelectedQueue(); });
    queueView_ = NewListView(queuePage_, "QueueList");
    queueView_->setModel(queue_);
    QL->addWidget(queueView_);
    // Connected after setModel, because setting a model gives the view a new selection model and a
    // connection to the former one would be lost.
    connect(queueView_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { queue_->SetSelectedCount(int(queueView_->selectionModel()->selectedRows().size())); });

    bottom_ = new QTabWidget(Window);
    bottom_->setObjectName("pnlBottom");
    connView_ = NewListView(bottom_, "PList");
    connView_->setModel(connections_);
    // One width per column: the loop runs to ColumnCount, so a column added to the model needs a
    // width here too. The same holds for the log's widths below.
    const int ConnWidths[] = {80, 150, 120, 200, 600};
    for (int I = 0; I < TConnectionsModel::ColumnCount; ++I) connView_->setColumnWidth(I, ConnWidths[I]);
    connView_->header()->setSectionsClickable(true);
    // A click on Loaded or File size steps its unit.
    connect(connView_->header(), &QHeaderView::sectionClicked, this, [this](int Section) {
        // The step wraps at the number of modes: with three modes, mode 2 goes back to 0. The
        // other column's mode is passed through unchanged.
        if (Section == TConnectionsModel::LoadedColumn)
            connections_->SetModes((connections_->LoadedMode() + 1) % kLoadedModes, connections_->SizeMode());
        if (Section == TConnectionsModel::SizeColumn)
            connections_->SetModes(connections_->LoadedMode(), (connections_->SizeMode() + 1) % kSizeModes);
    });
    bottom_->addTab(connView_, tr("Connections"));

    logView_ = NewListView(bottom_, "Log4");
    logView_->setModel(log_);
    const int LogWidths[] = {100, 170, 700};
    for (int I = 0; I < TColorLog::ColumnCount; ++I) logView_->setColumnWidth(I, LogWidths[I]);
    // Tracking follows the newest line at most every kTrackIntervalMs: selecting and scrolling
    // per line made a busy log cost the window more than twenty times the adding itself.
    trackTimer_ = new QTimer(this);
    trackTimer_->setSingleShot(true);
    trackTimer_->setInterval(kTrackIntervalMs);
    connect(trackTimer_, &QTimer::timeout, this, [this] {
        // The state is looked at again here, since tracking may have been switched off or the log
        // cleared while the timer ran. The row is taken from the count now, not from the line that
        // started the timer.
        if (!log_->AutoScroll || log_->Count() == 0) return;
        const QModelIndex I = log_->index(log_->Count() - 1, 0);
        logView_->selectionModel()->setCurrentIndex(
            I, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        logView_->scrollTo(I);
    });
    connect(log_, &TColorLog::LineAdded, this, [this](int Row) {
        // A running timer is not started again. Restarting it per line would let a steady stream
        // of lines put the scrolling off for good; this way 500 lines within 100 ms cause one
        // scroll to the last of them.
        if (!log_->AutoScroll || Row < 0 || trackTimer_->isActive()) return;
        trackTimer_->start();
    });
    bottom_->addTab(logView_, tr("Log"));

    // The views' popups: the commands that act on their selection.
    const auto Add = [this](QTreeView* View, const QString& Text, const char* Name, auto Slot,
                            QKeySequence Key = {}) {
        auto* A = new QAction(Text, View);
        A->setObjectName(Name);
        if (!Key.isEmpty()) {
            A->setShortcut(Key);
            A->setShortcutContext(Qt::WidgetShortcut);
        }
        connect(A, &QAction::triggered, this, Slot);
        View->addAction(A);
        return A;
    };
    Add(connView_, tr("&Abort"), "pmiCancel", [this] { AbortSelectedConnections(false); }, QKeySequence::Delete);
    Add(connView_, tr("&Restart"), "pmiRestart", [this] { AbortSelectedConnections(true); });
    Add(connView_, tr("Copy &URL"), "pmiCopy", [this] { CopySelectedConnections(false); }, QKeySequence::Copy);
    Add(connView_, tr("Copy R&eferer URL"), "pmiReferer", [this] { CopySelectedConnections(true); });
    Add(connView_, tr("&Finalize"), "pmiFinalize", [this] { FinalizeSelectedConnections(); });
    Add(connView_, tr("Pla&y"), "pmiPlay", [this] { PlaySelectedConnection(); });
    Add(connView_, tr("Select &Project"), "pmiSelectProject", [this] { SelectConnectionProject(); });
    highlight_ = new QAction(tr("&Highlight Active Connections"), connView_);
    highlight_->setObjectName("pmiConnsHighlight");
    highlight_->setCheckable(true);
    // Ticked before the signal is connected, so building the menu does not run the handler.
    highlight_->setChecked(connections_->Highlight);
    connect(highlight_, &QAction::toggled, this, [this](bool On) {
        connections_->Highlight = On;
        connView_->viewport()->update();
    });
    connView_->addAction(highlight_);
    // The number of connections: the pool's size, checked when the menu opens.
    auto* Count = new QMenu(tr("&Connections"), connView_);
    Count->setObjectName("pmiConnectionsCnt");
    auto* CountGroup = new QActionGroup(Count);
    for (const int N : kPoolSizes) {
        auto* A = Count->addAction(QString::number(N));
        A->setObjectName(QString("miPC%1").arg(N));
        A->setCheckable(true);
        A->setData(N);
        CountGroup->addAction(A);
        connect(A, &QAction::triggered, this, [N] { SetPoolSize(N); });
    }
    Count->addSeparator();
    connect(Count->addAction(tr("&Setup...")), &QAction::triggered, this, [this] {
        if (OnConnectionSetup) OnConnectionSetup();
    });
    // Works because the Setup item is the last one added; an item added between the two statements
    // would take the name instead.
    Count->actions().back()->setObjectName("miPCSetup");
    connect(Count, &QMenu::aboutToShow, this, [this, Count] {
        // Without a manager the size compared is 0. A pool size that is not among the offered ones
        // leaves them all unticked. Setup is not checkable and is passed over.
        const int Pool = manager_ ? int(manager_->Clients.size()) : 0;
        for (QAction* A : Count->actions())
            if (A->isCheckable()) A->setChecked(A->data().toInt() == Pool);
    });
    connView_->addAction(Count->menuAction());
    Add(logView_, tr("Co&py to Clipboard"), "pmLCopy", [this] { CopyLog(); }, QKeySequence::Copy);
    Add(logView_, tr("Copy &URL"), "miLCopyURL", [this] { CopyLogUrl(); });
    Add(logView_, tr("&Clear"), "pmLClear", [this] { log_->Clear(); }, QKeySequence(Qt::CTRL | Qt::Key_F8));
    Add(logView_, tr("&Find"), "pmLFind", [this] { FindInLog(); }, QKeySequence::Find);

    // The Queue page's popup, readied each time it opens. Its items with keys sit on the list
    // too, so their keys answer while the list has the focus.
    queueMenu_ = new QMenu(tr("&Queue"), queueView_);
    queueMenu_->setObjectName("pmQueue");
    queueView_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(queueView_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& At) { queueMenu_->popup(queueView_->viewport()->mapToGlobal(At)); });
    // The same menu object is also put into the main menu by BuildMenu, and this signal readies it
    // in both places.
    connect(queueMenu_, &QMenu::aboutToShow, this, [this] { PrepareQueuePopup(); });
    const auto Item = [this](const QString& Text, const char* Name, auto Slot, QKeySequence Key = {}) {
        auto* A = queueMenu_->addAction(Text);
        A->setObjectName(Name);
        if (!Key.isEmpty()) {
            A->setShortcut(Key);
            A->setShortcutContext(Qt::WidgetShortcut);
            queueView_->addAction(A);
        }
        connect(A, &QAction::triggered, this, Slot);
        return A;
    };
    sitePause_ = Item(tr("&Pause the selected site download"), "mpQPause", [this] { ToggleSitePause(); });
    sitePause_->setCheckable(true);
    limits_ = queueMenu_->addMenu(tr("Connections &Limit"));
    limits_->setObjectName("mpQConnections");
    auto* LimitGroup = new QActionGroup(limits_);
    for (int L : kSiteLimits) {
        auto* A = limits_->addAction(L == 0 ? tr("&Use all available connections") : QString::number(L));
        // The limit 0 stands for no limit of its own and gets the name "mpQCAll", by which
        // PrepareQueuePopup finds it again; the others are named by number, such as "mpQC5".
        A->setObjectName(L == 0 ? QString("mpQCAll") : QString("mpQC%1").arg(L));
        A->setCheckable(true);
        A->setChecked(L == 0);
        A->setData(L);
        LimitGroup->addAction(A);
        connect(A, &QAction::triggered, this, [this, L] { SetSiteLimit(L); });
    }
    queueMenu_->addSeparator();
    Item(tr("Copy &URL"), "mpQCopyURL", [this] { CopyQueueUrls(); }, QKeySequence::Copy);
    Item(tr("Find Pr&oject"), "mpQSelectProject", [this] { FindQueueProject(); });
    Item(tr("&Abort"), "mpQAbort", [this] { AbortQueueRows(); }, QKeySequence::Delete);
    Item(tr("&Save to text file..."), "mpQSaveList", [this] { SaveQueueList(); });
    queueMenu_->addSeparator();
    Item(tr("Abort && Disable: The Current &URL(s)"), "mpQACurrentURL", [this] { AbortDisableSelected(); });
    // The folder items start without a text. PrepareQueuePopup writes their captions, and the
    // click uses the prefix stored in captions_ at that time, so the item acts on exactly what it
    // showed.
    abortFolder_ = Item({}, "mpQAFolder", [this] { AbortDisablePrefix(captions_.Folder); });
    abortServer_ = Item(tr("Abort && Disable: the &Server"), "mpQAServer", [this] { AbortDisableServer(); });
    abortFolder1_ = Item({}, "mpQAFolder1", [this] { AbortDisablePrefix(captions_.Folder1); });
    abortFolder2_ = Item({}, "mpQAFolder2", [this] { AbortDisablePrefix(captions_.Folder2); });
    Item(tr("Copy POST re&quest"), "mpQCopyPOST", [this] { CopyPostRequests(); });
    Item(tr("Copy &Referer"), "mpQCopyReferer", [this] { CopySelectedReferers(); });
    Item(tr("Remove &Filtered URLs"), "tbQRemoveFiltered", [this] { RemoveFiltered(); });
    queueMenu_->addSeparator();
    selectConnection_ = Item(tr("Select &Connection"), "mpQSelectConnection", [this] { SelectQueueConnection(); });
    Item(tr("Select by &mask..."), "mpQSelectMask", [this] { SelectQueueByMask(); },
         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    Item(tr("S&elect All"), "mpQSelectAll", [this] { SelectAllQueueRows(); });
    Item(tr("&Invert Selection"), "mpQInvertSelection", [this] { InvertQueueSelection(); });
    queueMenu_->addSeparator();
    Item(tr("Move to &Top"), "mpQMoveToTop", [this] { MoveSelectedQueueRows(true); });
    Item(tr("Move to &Bottom"), "mpQMoveToBottom", [this] { MoveSelectedQueueRows(false); });
    queueMenu_->addSeparator();
    showReferers_ = queueMenu_->addAction(tr("Show Re&ferers"));
    showReferers_->setObjectName("mpQShowReferers");
    showReferers_->setCheckable(true);
    connect(showReferers_, &QAction::toggled, this, [this](bool On) { SetShowReferers(On); });
    colorize_ = queueMenu_->addMenu(tr("C&olorize"));
    colorize_->setObjectName("mpQColorize");
    auto* Modes = new QActionGroup(colorize_);
    struct TMode {
        const char* Text;
        const char* Name;
        int Mode;
    };
    // The mode travels as the action's data, which PrepareQueuePopup compares with ColorMode to
    // place the tick; 255 means no colouring.
    for (const TMode& M : {TMode{"By &server name", "mpQCoServer", 0}, TMode{"By file &type", "mpQCoExtension", 1},
                           TMode{"&None", "mpQCoNone", 255}}) {
        auto* A = colorize_->addAction(tr(M.Text));
        A->setObjectName(M.Name);
        A->setCheckable(true);
        A->setData(M.Mode);
        Modes->addAction(A);
        const int Mode = M.Mode;
        connect(A, &QAction::triggered, this, [this, Mode] {
            if (SetColorMode) SetColorMode(Mode);
            queueView_->viewport()->update();
        });
    }
}

// Brings the popup in line with the selection and the shown queue each time it opens. It also
// fills captions_ and maskText_, which the abort items and the mask window read later, so they
// hold the state of the last opening. With no row or several rows selected both stay empty.
void TDownloadMonitor::PrepareQueuePopup() {
    const std::vector<int> Rows = SelectedRows(queueView_);
    const bool One = Rows.size() == 1;
    maskText_.clear();
    captions_ = {};
    TQueue* Shown = queue_->Queue();
    bool Busy = false;
    if (Shown && One) {
        std::int32_t Id = 0;
        Shown->GetRowUrl(Rows.front(), Id, maskText_);
        captions_ = QueueAbortCaptions(maskText_);
        // Looked up only for a single row: the item that jumps to the connection makes sense only
        // when that row is being loaded now.
        Busy = manager_ && QueueRowConnection(*manager_, *Shown, Rows.front()) >= 0;
    }
    // A caption shows the prefix itself: an "&" in it is no accelerator.
    const auto Target = [One](QAction* A, const std::string& Caption, bool Show) {
        if (!Caption.empty()) A->setText(Q(Caption).replace('&', "&&"));
        // With zero or several rows selected all four items are hidden, whatever the captions say.
        A->setVisible(One && Show);
    };
    Target(abortFolder_, captions_.Folder, captions_.ShowFolder);
    Target(abortServer_, captions_.Server, captions_.ShowServer);
    Target(abortFolder1_, captions_.Folder1, captions_.ShowFolder1);
    Target(abortFolder2_, captions_.Folder2, captions_.ShowFolder2);
    selectConnection_->setVisible(Busy);
    selectConnection_->setEnabled(Busy);
    const int Mode = ColorMode ? ColorMode() : 255;
    for (QAction* A : colorize_->actions())
        A->setChecked(A->data().toInt() == Mode || (A->objectName() == "mpQCoNone" && Mode != 0 && Mode != 1));
    sitePause_->setEnabled(Shown != nullptr);
    sitePause_->setChecked(Shown && Shown->Paused);
    limits_->menuAction()->setVisible(Shown != nullptr);
    limits_->setEnabled(Shown != nullptr);
    const std::int32_t Limit = Shown ? Shown->MaxConnections : 0;
    bool Pressed = false;
    // Finds the item of the queue's limit: 5 ticks "mpQC5". A limit of 0, or one the menu does not
    // offer such as 4, sets no tick here and falls to "all connections" below.
    for (QAction* A : limits_->actions())
        if (A->isCheckable() && A->data().toInt() == Limit && Limit != 0) A->setChecked(Pressed = true);
    if (!Pressed)
        if (auto* All = limits_->findChild<QAction*>("mpQCAll")) All->setChecked(true);
}

// Prefix refers to a string inside captions_, so captions_ must not be changed before the abort
// call is done. The local Q hides the file's Q() text helper in this method, as in the others that
// name the queue so.
void TDownloadMonitor::AbortDisablePrefix(const std::string& Prefix) {
    TQueue* Q = queue_->Queue();
    if (!Q || Prefix.empty()) return;
    AbortAndDisable(*Q, TAbortScope::Prefix, Prefix, {});
    // The rows behind the selection may be gone or have moved, so it is dropped before the list is
    // read again; kept row numbers would point at other URLs.
    queueView_->clearSelection();
    queue_->Refresh();
}

void TDownloadMonitor::MoveSelectedQueueRows(bool ToTop) {
    TQueue* Q = queue_->Queue();
    if (!Q) return;
    // Painting is held back until the rows are moved and the list is refreshed, so no half-done
    // state is drawn. An early return between the two calls would leave the list frozen.
    queueView_->setUpdatesEnabled(false);
    MoveQueueRows(*Q, SelectedRows(queueView_), ToTop);
    queueView_->clearSelection();
    queue_->Refresh();
    queueView_->setUpdatesEnabled(true);
}

void TDownloadMonitor::SelectAllQueueRows() {
    const int Rows = queue_->rowCount();
    // An empty list has no last row to build a range from. With rows, the whole list is selected
    // as one range, which is far cheaper than selecting row by row.
    if (Rows == 0) return;
    queueView_->selectionModel()->select(QItemSelection(queue_->index(0, 0), queue_->index(Rows - 1, 0)),
                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

void TDownloadMonitor::InvertQueueSelection() {
    const int Rows = queue_->rowCount();
    if (Rows == 0) return;
    // The same single range as in SelectAllQueueRows, toggled: selected rows are dropped and the
    // others taken.
    queueView_->selectionModel()->select(QItemSelection(queue_->index(0, 0), queue_->index(Rows - 1, 0)),
                                         QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
}

void TDownloadMonitor::CopySelectedReferers() {
    if (TQueue* Q = queue_->Queue()) PutOnClipboard(CopyQueueReferers(*Q, SelectedRows(queueView_)));
}

// Jumps from the first selected queue row to the connection loading it. The pool number doubles as
// the row in the connections list, hence the check against that list's row count.
void TDownloadMonitor::SelectQueueConnection() {
    TQueue* Q = queue_->Queue();
    const auto Rows = SelectedRows(queueView_);
    if (!Q || !manager_ || Rows.empty()) return;
    const int Pool = QueueRowConnection(*manager_, *Q, Rows.front());
    if (Pool < 0 || Pool >= connections_->rowCount()) return;
    const QModelIndex I = connections_->index(Pool, 0);
    connView_->selectionModel()->setCurrentIndex(I, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    connView_->scrollTo(I);
    bottom_->setCurrentWidget(connView_);
    connView_->setFocus();
}

// Takes the topmost selected row, since SelectedRows is sorted; empty when there is no queue or no
// selection.
std::string TDownloadMonitor::SelectedQueueUrl() const {
    TQueue* Q = queue_->Queue();
    const auto Rows = SelectedRows(queueView_);
    if (!Q || Rows.empty()) return {};
    std::int32_t Id = 0;
    std::string Url;
    Q->GetRowUrl(Rows.front(), Id, Url);
    return Url;
}

std::vector<std::string> TDownloadMonitor::SelectedQueueUrls() const {
    std::vector<std::string> Urls;
    TQueue* Q = queue_->Queue();
    if (!Q) return Urls;
    for (const int Row : SelectedRows(queueView_)) {
        std::int32_t Id = 0;
        std::string Url;
        Q->GetRowUrl(Row, Id, Url);
        // Rows that give no URL are left out, so the result can be shorter than the selection and
        // its positions do not match the rows.
        if (!Url.empty()) Urls.push_back(std::move(Url));
    }
    return Urls;
}

TDClass* TDownloadMonitor::ShownQueueProject() const {
    TQueue* Q = queue_->Queue();
    return Q ? Q->Project : nullptr;
}

namespace {

// The mask window's view of the Queue page.
class TQueueMaskHost : public TQueueSelectHost {
public:
    // Keeps references only: the view and the history must outlive the host. Writing the history
    // changes the monitor's own list, so masks are remembered from one opening of the window to
    // the next.
    TQueueMaskHost(QTreeView& View, std::vector<std::string>& History) : view_(View), history_(History) {}
    std::vector<std::string> MaskHistory() override { return history_; }
    void SetMaskHistory(const std::vector<std::string>& History) override { history_ = History; }
    // Entry R is the text of row R, the same numbering that RowSelection and ApplySelection use;
    // leaving a row out here would shift the selection.
    std::vector<std::string> RowUrls() override {
        std::vector<std::string> Urls;
        const QAbstractItemModel* M = view_.model();
        for (int R = 0; R < M->rowCount(); ++R) Urls.push_back(M->index(R, 0).data().toString().toStdString());
        return Urls;
    }
    std::vector<bool> RowSelection() override {
        std::vector<bool> Selected(std::size_t(view_.model()->rowCount()), false);
        for (const QModelIndex& I : view_.selectionModel()->selectedRows())
            if (I.row() < int(Selected.size())) Selected[std::size_t(I.row())] = true;
        return Selected;
    }
    // Replaces the selection with the marked rows. Both the flags and FirstMatch are checked
    // against the current row count, because the list can change while the window is open.
    void ApplySelection(const std::vector<bool>& Selected, int FirstMatch) override {
        const QAbstractItemModel* M = view_.model();
        QItemSelection S;
        for (std::size_t R = 0; R < Selected.size() && int(R) < M->rowCount(); ++R)
            if (Selected[R]) S.select(M->index(int(R), 0), M->index(int(R), 0));
        view_.selectionModel()->select(S, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        if (FirstMatch >= 0 && FirstMatch < M->rowCount()) view_.scrollTo(M->index(FirstMatch, 0));
    }

private:
    QTreeView& view_;
    std::vector<std::string>& history_;
};

}  // namespace

void TDownloadMonitor::SelectQueueByMask() {
    TQueueMaskHost Host(*queueView_, maskHistory_);
    TdlgSelectMask Dialog(Host, window_);
    // The URL found when the popup last opened is the starting mask; it is empty if that opening
    // did not find exactly one selected row.
    Dialog.InitialMask = maskText_;
    Dialog.exec();
    queueView_->setFocus();
}

void TDownloadMonitor::SetShowReferers(bool Show) {
    // The menu tick leads. When it differs, only the tick is changed; its signal calls this method
    // again with both equal, and that second call does the work. This keeps the tick and the
    // columns in step whoever asks.
    if (showReferers_->isChecked() != Show) {
        showReferers_->setChecked(Show);  // comes back here through its signal
        return;
    }
    // Reads as Show == (columnCount() > 1): two columns mean referers are shown already, so there
    // is nothing to do.
    if (Show == queue_->columnCount() > 1) return;
    if (Show) {
        // The referer column has to exist before its width can be set. When hiding, the order is
        // reversed: the widths are read first, because the column is gone afterwards.
        queue_->SetShowReferers(true);
        queueView_->setColumnWidth(TQueueListModel::UrlColumn, urlWidth_);
        queueView_->setColumnWidth(TQueueListModel::RefererColumn, refererWidth_);
    } else {
        urlWidth_ = queueView_->columnWidth(TQueueListModel::UrlColumn);
        refererWidth_ = queueView_->columnWidth(TQueueListModel::RefererColumn);
        queue_->SetShowReferers(false);
        // A lone URL column is made very wide, so that long URLs can be scrolled instead of cut
        // off.
        queueView_->setColumnWidth(TQueueListModel::UrlColumn, 10000);
    }
}

bool TDownloadMonitor::ShowReferers() const { return showReferers_->isChecked(); }

// The widths are always stored, but applied at once only while referers are shown; otherwise
// SetShowReferers uses them when the column appears.
void TDownloadMonitor::SetRefererWidths(int UrlWidth, int RefererWidth) {
    urlWidth_ = UrlWidth;
    refererWidth_ = RefererWidth;
    if (ShowReferers()) {
        queueView_->setColumnWidth(TQueueListModel::UrlColumn, urlWidth_);
        queueView_->setColumnWidth(TQueueListModel::RefererColumn, refererWidth_);
    }
}

std::pair<int, int> TDownloadMonitor::RefererWidths() const {
    // While referers are hidden the URL column has its single-column width of 10000, so the
    // remembered widths are answered instead of the live ones.
    if (!ShowReferers()) return {urlWidth_, refererWidth_};
    return {queueView_->columnWidth(TQueueListModel::UrlColumn), queueView_->columnWidth(TQueueListModel::RefererColumn)};
}

void TDownloadMonitor::BuildMenu(QMenu& Menu) {
    // The bottom panel's pages.
    const auto ShowPage = [this, &Menu](const QString& Text, const char* Name, QWidget* Page) {
        auto* A = Menu.addAction(Text);
        A->setObjectName(Name);
        connect(A, &QAction::triggered, this, [this, Page] {
            // The bottom panel may be hidden, and choosing a page of it has to bring it back.
            bottom_->show();
            bottom_->setCurrentWidget(Page);
            Page->setFocus();
        });
    };
    ShowPage(tr("Download Mo&nitor"), "tbDPProgress", connView_);
    ShowPage(tr("Lo&g"), "tbDPLog", logView_);
    Menu.addSeparator();
    auto* Pause = Menu.addAction(Q(UIString(uisPause)));
    Pause->setObjectName("miDSuspend");
    Pause->setCheckable(true);
    Pause->setShortcut(QKeySequence(Qt::Key_Pause));
    connect(Pause, &QAction::triggered, this, [this, Pause] {
        // The click has already flipped the tick; it is then set to the state TogglePauseAll
        // answers, so without a manager it goes back to unticked. Setting it raises no second
        // trigger.
        const bool Paused = TogglePauseAll();
        Pause->setChecked(Paused);
        QString T = Q(UIString(Paused ? uisResume : uisPause));
        Pause->setText(T.remove(T.indexOf('&'), 1));
    });
    Menu.addSeparator();

    Menu.addMenu(queueMenu_);

    auto* LogMenu = Menu.addMenu(tr("&Log"));
    LogMenu->setObjectName("LogPopup");
    const auto O = CurrentOptions();
    auto* Logging = LogMenu->addAction(tr("Start &Logging"));
    Logging->setObjectName("pmLLogMessages");
    Logging->setCheckable(true);
    Logging->setChecked(O->UseLog);
    connect(Logging, &QAction::toggled, this, [this](bool On) { SetLogging(On); });
    auto* Track = LogMenu->addAction(tr("&Track Log"));
    Track->setObjectName("pmLTrack");
    Track->setCheckable(true);
    Track->setChecked(O->TrackLog);
    connect(Track, &QAction::toggled, this, [this](bool On) { SetTrackLog(On); });

    auto* Filter = LogMenu->addMenu(tr("Fil&ter"));
    Filter->setObjectName("pmLFilter");
    struct TFilterItem {
        const char* Text;
        const char* Name;
        bool ProgramOptions::*Field;
    };
    // Static, because the handler that runs when the menu opens reads the table long after
    // BuildMenu has returned. Each entry names an option by member pointer, so one handler serves
    // all the filters.
    static const TFilterItem kFilters[] = {
        {"&Connect Status", "pmLFConnect", &ProgramOptions::FConnect},
        {"&Download Progress", "pmLFDownload", &ProgramOptions::FProgress},
        {"D&isconnect status", "pmLFDisconnect", &ProgramOptions::FDisconnect},
        {"Detai&ls", "pmLFDetails", &ProgramOptions::FDetails},
        {"&Queue messages", "pmLFQueue", &ProgramOptions::FQueue},
        {"Requests to Internal &Web server", "pmLFInternalWebSrv", &ProgramOptions::FIntWebSrv},
    };
    for (const TFilterItem& F : kFilters) {
        auto* A = Filter->addAction(tr(F.Text));
        A->setObjectName(F.Name);
        A->setCheckable(true);
        auto Field = F.Field;
        connect(A, &QAction::toggled, this, [Field](bool On) { UpdateOptions([&](ProgramOptions& P) { P.*Field = On; }); });
    }
    // The check marks show the options each time the menu opens.
    connect(Filter, &QMenu::aboutToShow, this, [Filter] {
        const auto Now = CurrentOptions();
        for (const TFilterItem& F : kFilters)
            if (auto* A = Filter->findChild<QAction*>(F.Name)) {
                // Without the blocker, setting a tick would run the toggle handler and write the
                // option back while the menu is merely being brought up to date.
                QSignalBlocker B(A);
                A->setChecked((*Now).*(F.Field));
            }
    });
    Filter->addSeparator();
    connect(Filter->addAction(tr("C&heck all")), &QAction::triggered, this, [this] { SetLogFilters(true); });
    connect(Filter->addAction(tr("&Uncheck all")), &QAction::triggered, this, [this] { SetLogFilters(false); });

    auto* Limit = LogMenu->addMenu(tr("Log Limi&t"));
    auto* LimitLines = new QActionGroup(Limit);
    for (int L : kLogLimits) {
        auto* A = Limit->addAction(tr("%1 lines").arg(QLocale().toString(L)));
        A->setObjectName(QString("miLFL%1").arg(L));
        A->setCheckable(true);
        A->setChecked(log_->MaxLines() == L);
        LimitLines->addAction(A);
        connect(A, &QAction::triggered, this, [this, L] { SetLogLimit(L); });
    }
    LogMenu->addSeparator();
    // The same action objects as in the list's own popup are shared, so names, keys and state
    // exist once. Actions added to the view after this point do not appear here.
    LogMenu->addActions(logView_->actions());
    auto* Save = LogMenu->addAction(tr("&Save Log to a File"));
    Save->setObjectName("pmLSave");
    connect(Save, &QAction::triggered, this, [this] { SaveLog(); });

    auto* Conn = Menu.addMenu(tr("&Connections"));
    Conn->setObjectName("ProgressPopup");
    Conn->addActions(connView_->actions());
}

// Takes over the manager's callbacks, keeping the former ones to call first. A null Manager just
// leaves everything detached.
void TDownloadMonitor::Attach(TQueueManager* Manager) {
    // Needed even for the same manager: without it the monitor's own handlers would be saved as
    // the former ones and would then call themselves without end.
    Detach();
    manager_ = Manager;
    connections_->Attach(Manager);
    queue_->Attach(Manager);
    if (!Manager) return;
    prevLog_ = Manager->OnLog;
    // The monitor's log shows every line of the dialogue.
    prevWantsDialogue_ = std::move(Manager->OnWantsDialogue);
    Manager->OnWantsDialogue = nullptr;
    prevQueueEvent_ = Manager->OnQueueEvent;
    prevChannels_ = Manager->OnChannelsChanged;
    prevQueues_ = Manager->OnQueuesChanged;
    Manager->OnLog = [this](THTTPClient* Client, const std::string& Text, int Flags, int Code) {
        if (prevLog_) prevLog_(Client, Text, Flags, Code);
        router_->HandleQueueLog(Client, Text, Flags, Code);
    };
    Manager->OnQueueEvent = [this](void* Sender, std::intptr_t Item, const std::string& Text, int Code) {
        if (prevQueueEvent_) prevQueueEvent_(Sender, Item, Text, Code);
        queue_->HandleQueueEvent(Code);
    };
    Manager->OnChannelsChanged = [this](TQueueManager& Sender, int Index, int Kind) {
        if (prevChannels_) prevChannels_(Sender, Index, Kind);
        connections_->PoolChanged();
    };
    Manager->OnQueuesChanged = [this](TQueueManager& Sender, int Index, int Kind) {
        if (prevQueues_) prevQueues_(Sender, Index, Kind);
        // The queue that goes is still listed while this runs: the list follows at once after.
        queue_->ScheduleRefresh();
        // Runs on the next turn of the event loop, when the manager's list has been changed. Bound
        // to this object, the call is dropped if the monitor is destroyed first.
        QTimer::singleShot(0, this, [this] { FillQueueList(); });
    };
    tick_->start();
    ChooseShownQueue();
}

// Puts back the callbacks saved by Attach, overwriting what is there now. A handler that someone
// else hooked on top after Attach is lost by this, so nested hooks must be undone in reverse
// order. A second call finds no manager and returns.
void TDownloadMonitor::Detach() {
    if (tick_) tick_->stop();
    if (!manager_) return;
    manager_->OnLog = std::move(prevLog_);
    manager_->OnWantsDialogue = std::move(prevWantsDialogue_);
    prevWantsDialogue_ = nullptr;
    manager_->OnQueueEvent = std::move(prevQueueEvent_);
    manager_->OnChannelsChanged = std::move(prevChannels_);
    manager_->OnQueuesChanged = std::move(prevQueues_);
    // A moved-from function has no defined content, so each one is emptied to keep a later Attach
    // from starting with leftovers.
    prevLog_ = nullptr;
    prevQueueEvent_ = nullptr;
    prevChannels_ = nullptr;
    prevQueues_ = nullptr;
    manager_ = nullptr;
    queue_->Attach(nullptr);
    connections_->Attach(nullptr);
}

void TDownloadMonitor::ProjectSelected(TDClass* Project) {
    // The id is kept, not the pointer: the project may be deleted before ChooseShownQueue next
    // looks for it.
    selectedProject_ = Project ? Project->IID : 0;
    // The selected project's queue is shown; a project without one leaves the shown queue.
    if (manager_ && Project && Project->Queue && Project->Queue != manager_->ShownQueue) {
        manager_->ShownQueue = Project->Queue;
        queue_->Attach(manager_);
        FillQueueList();
        return;
    }
    ChooseShownQueue();
}

// Decides which queue is shown: the present one while it still exists, else the selected
// project's, else the first, else none. Called by every tick as well as by Attach and
// ProjectSelected, so it has to be cheap when nothing has changed.
void TDownloadMonitor::ChooseShownQueue() {
    if (!manager_) return;
    const auto& Queues = manager_->Queues;
    TQueue* Want = manager_->ShownQueue;
    // A queue chosen from the list stays shown while it is there.
    if (!Want || std::find(Queues.begin(), Queues.end(), Want) == Queues.end()) {
        Want = nullptr;
        if (TDClass* P = selectedProject_ ? FindProjectById(selectedProject_) : nullptr; P && P->Queue) Want = P->Queue;
        if (!Want && !Queues.empty()) Want = Queues.front();
    }
    if (Want != manager_->ShownQueue) {
        // ShownQueue is set before the model is attached again, here and wherever else it changes;
        // the model and the combo box then follow the same value.
        manager_->ShownQueue = Want;
        queue_->Attach(manager_);
        FillQueueList();
        return;
    }
    // A cheap check for the usual tick: the combo box is rebuilt only when the number of queues
    // differs from its own.
    if (queues_->count() != int(Queues.size())) FillQueueList();
    queue_->ScheduleRefresh();
}

void TDownloadMonitor::FillQueueList() {
    QSignalBlocker Quiet(queues_);
    queues_->clear();
    if (!manager_) {
        queues_->setEnabled(false);
        return;
    }
    const auto& Queues = manager_->Queues;
    int Shown = -1;
    for (std::size_t I = 0; I < Queues.size(); ++I) {
        const TQueue* Each = Queues[I];
        // One item per queue, in the order of the manager's list, even when the queue has no
        // project and the text is empty. ShowSelectedQueue uses the item's position as the index
        // into Queues, so skipping one would show the wrong queue.
        queues_->addItem(Each && Each->Project ? Q(Each->Project->Caption) : QString());
        if (Each == manager_->ShownQueue) Shown = int(I);
    }
    queues_->setEnabled(!Queues.empty());
    if (Queues.empty()) {
        // With no queues left the pointer would refer to one that is gone, so it is cleared and
        // the model is attached again to let go of it.
        if (manager_->ShownQueue) {
            manager_->ShownQueue = nullptr;
            queue_->Attach(manager_);
        }
        queue_->Refresh();
        return;
    }
    queues_->setCurrentIndex(Shown >= 0 ? Shown : 0);
    // The shown queue is not in the list any more. The first item is current by now, and this
    // makes it the manager's shown queue too.
    if (Shown < 0) ShowSelectedQueue();
}

void TDownloadMonitor::ShowSelectedQueue() {
    if (!manager_) return;
    const int I = queues_->currentIndex();
    const auto& Queues = manager_->Queues;
    // The queues can have changed since the combo box was filled, so the position is checked; one
    // outside the list, or no current item (-1), means no queue.
    TQueue* Want = I >= 0 && std::size_t(I) < Queues.size() ? Queues[std::size_t(I)] : nullptr;
    if (Want != manager_->ShownQueue) {
        manager_->ShownQueue = Want;
        queue_->Attach(manager_);
    }
    queue_->Refresh();
}

void TDownloadMonitor::PostedLogLine(int Code, const std::string& Line) {
    // Lines that arrive while no manager is attached are dropped.
    if (manager_) router_->HandlePostedLine(Code, Line);
}

void TDownloadMonitor::ApplyLogOptions() {
    const auto O = CurrentOptions();
    log_->AutoScroll = O->TrackLog;
    log_->SetMaxLines(O->LogLimit);
}

void TDownloadMonitor::SetLogging(bool On) { UpdateOptions([On](ProgramOptions& P) { P.UseLog = On; }); }

// The option is for later starts and the other readers of the options; the log object keeps its
// own copy, which has to be set as well to take effect now.
void TDownloadMonitor::SetTrackLog(bool On) {
    UpdateOptions([On](ProgramOptions& P) { P.TrackLog = On; });
    log_->AutoScroll = On;
}

void TDownloadMonitor::SetLogFilters(bool On) {
    UpdateOptions([On](ProgramOptions& P) {
        // Sets FRejects too, which has no item of its own in the filter menu. The ticks follow
        // when the menu opens next.
        P.FConnect = P.FProgress = P.FDisconnect = P.FDetails = P.FQueue = P.FRejects = P.FIntWebSrv = On;
    });
}

void TDownloadMonitor::SetLogLimit(int Lines) {
    UpdateOptions([Lines](ProgramOptions& P) { P.LogLimit = Lines; });
    log_->SetMaxLines(Lines);
}

// The selection model gives no promise about the order of its rows. Sorted, they let callers take
// front() as the topmost row and handle rows from top to bottom.
std::vector<int> TDownloadMonitor::SelectedRows(QTreeView* View) const {
    std::vector<int> Rows;
    for (const QModelIndex& I : View->selectionModel()->selectedRows()) Rows.push_back(I.row());
    std::sort(Rows.begin(), Rows.end());
    return Rows;
}

void TDownloadMonitor::CopyLog() { PutOnClipboard(log_->CopyText(SelectedRows(logView_))); }

void TDownloadMonitor::CopyLogUrl() {
    const auto Rows = SelectedRows(logView_);
    if (Rows.empty()) return;
    PutOnClipboard(LogLineUrl(log_->Line(Rows.front())));
}

void TDownloadMonitor::SaveLog() {
    const QString Name = QFileDialog::getSaveFileName(window_, tr("Save Messages Log"), {},
                                                      tr("Log Files (*.log);;All Files (*)"));
    if (Name.isEmpty()) return;
    QString File = Name;
    if (!File.contains('.')) File += ".log";
    std::string Error;
    if (!log_->SaveToFile(File.toStdString(), "Tarnwell." + std::string(kProgramVersion), Error))
        ShowErrorBox(Error, UIString(uisError));
}

void TDownloadMonitor::FindInLog() {
    bool Ok = false;
    const QString What = QInputDialog::getText(window_, tr("Find"), tr("Find what:"), QLineEdit::Normal,
                                               Q(lastFind_), &Ok);
    if (!Ok || What.isEmpty()) return;
    lastFind_ = What.toStdString();
    logView_->setFocus();
    const QModelIndex Current = logView_->currentIndex();
    // The search is given the current row, or -1 when the log has none, and the hit becomes the
    // current row below, so repeating the command continues from there.
    const int Row = log_->Find(Current.isValid() ? Current.row() : -1, lastFind_, false);
    if (Row < 0) {
        ShowInfoBox(UIString(uisNoMatchingData), UIString(uisInformation));
        return;
    }
    const QModelIndex I = log_->index(Row, 0);
    logView_->selectionModel()->setCurrentIndex(I, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    logView_->scrollTo(I);
}

// Answers whether downloads are paused afterwards, which the menu uses for its tick and text;
// without a manager nothing happens and the answer is false.
bool TDownloadMonitor::TogglePauseAll() { return manager_ && tw::TogglePauseAll(*manager_); }

void TDownloadMonitor::ToggleSitePause() {
    if (TQueue* Q = queue_->Queue(); Q && manager_) ToggleQueuePause(*manager_, *Q);
}

void TDownloadMonitor::SetSiteLimit(int Limit) {
    if (TQueue* Q = queue_->Queue(); Q && manager_) SetQueueConnectionLimit(*manager_, *Q, Limit);
}

void TDownloadMonitor::AbortDisableSelected() {
    TQueue* Q = queue_->Queue();
    if (!Q) return;
    AbortAndDisable(*Q, TAbortScope::SelectedRows, {}, SelectedRows(queueView_));
    queueView_->clearSelection();
    queue_->Refresh();
}

void TDownloadMonitor::AbortDisableServer() {
    TQueue* Q = queue_->Queue();
    const auto Rows = SelectedRows(queueView_);
    // Works on exactly one row. The server prefix is computed from the row's URL here instead of
    // being read from captions_, so the command does not depend on the popup having been opened.
    if (!Q || Rows.size() != 1) return;
    std::int32_t Id = 0;
    std::string Url;
    Q->GetRowUrl(Rows.front(), Id, Url);
    const std::string Mask = QueueAbortCaptions(Url).Server;
    if (Mask.empty()) return;
    AbortAndDisable(*Q, TAbortScope::Prefix, Mask, {});
    queueView_->clearSelection();
    queue_->Refresh();
}

void TDownloadMonitor::CopyPostRequests() {
    if (TQueue* Q = queue_->Queue()) PutOnClipboard(CopyQueuePostData(*Q, SelectedRows(queueView_)));
}

void TDownloadMonitor::RemoveFiltered() {
    if (TQueue* Q = queue_->Queue()) Q->RemoveRejectedItems();
    queue_->Refresh();
}

void TDownloadMonitor::CopyQueueUrls() {
    if (TQueue* Q = queue_->Queue()) PutOnClipboard(tw::CopyQueueUrls(*Q, SelectedRows(queueView_)));
}

void TDownloadMonitor::FindQueueProject() {
    TQueue* Q = queue_->Queue();
    if (!Q || !Q->Project || !OnSelectProject) return;
    OnSelectProject(*Q->Project);
}

void TDownloadMonitor::AbortQueueRows() {
    TQueue* Q = queue_->Queue();
    if (!Q) return;
    queueView_->setUpdatesEnabled(false);
    tw::AbortQueueRows(*Q, SelectedRows(queueView_));
    queueView_->clearSelection();
    queue_->Refresh();
    queueView_->setUpdatesEnabled(true);
}

void TDownloadMonitor::SaveQueueList() {
    TQueue* Q = queue_->Queue();
    if (!Q) return;
    // ChooseListFile, when set, takes the place of the file dialog; an empty name from either one
    // cancels.
    const QString Name = ChooseListFile ? ChooseListFile()
                                        : QFileDialog::getSaveFileName(window_, tr("Save the Queue"), {},
                                                                       tr("Text Files (*.txt);;All Files (*)"));
    if (Name.isEmpty()) return;
    std::string Error;
    // The visible state of the referer column is passed on, so the text is built for what the list
    // shows.
    if (!SaveQueueListFile(Name.toStdString(), QueueListText(*Q, ShowReferers()), Error))
        ShowErrorBox(Error, UIString(uisError));
}

void TDownloadMonitor::AbortSelectedConnections(bool Restart) {
    if (!manager_) return;
    // The targets are fixed before the question is asked: a connection that becomes busy while the
    // box is open is not added. Only an abort asks; a restart goes ahead at once.
    const std::vector<TConnectionTarget> Targets = SelectedBusyConnections();
    if (Targets.empty()) return;
    if (!Restart && AskYesNo(UIString(uisStopLoadingFile), UIString(uisConfirmation)) != IDYES) return;
    AbortConnections(*manager_, Targets, Restart);
}

std::vector<TConnectionTarget> TDownloadMonitor::SelectedBusyConnections() const {
    std::vector<TConnectionTarget> Targets;
    for (int Row : SelectedRows(connView_))
        if (THTTPClient* C = connections_->ClientAt(Row); C && C->IsBusy()) Targets.push_back({Row, C->GetURL()});
    return Targets;
}

// Goes through the menu action, whose signal sets the model's flag and repaints; setting the flag
// directly would leave the tick wrong. An unchanged value does nothing.
void TDownloadMonitor::SetHighlight(bool On) { highlight_->setChecked(On); }

void TDownloadMonitor::FinalizeSelectedConnections() {
    if (manager_) FinalizeConnections(*manager_, SelectedBusyConnections());
}

void TDownloadMonitor::PlaySelectedConnection() {
    const auto Rows = SelectedRows(connView_);
    if (Rows.empty()) return;
    THTTPClient* C = connections_->ClientAt(Rows.front());
    // Only a busy RTSP connection that has already captured some play time can be played; in every
    // other case the command quietly does nothing.
    if (!C || !C->IsBusy() || C->Protocol() != PROTO_RTSP || !ClientDriver().HasCapturedPlayTime(*C)) return;
    // The cast relies on the owner record of such a client being a TGetRec. The stored file name
    // is turned into a system path before it is handed to the desktop's player.
    const auto* Rec = static_cast<const TGetRec*>(C->OwnerRecord);
    if (!Rec || Rec->FName.empty()) return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(ToSystemPath(Rec->FName))));
}

void TDownloadMonitor::SelectConnectionProject() {
    const auto Rows = SelectedRows(connView_);
    // Needs exactly one selected row, since only one project can be shown as the answer.
    if (!manager_ || Rows.size() != 1 || !OnSelectProject) return;
    if (TDClass* P = ConnectionProject(*manager_, Rows.front())) OnSelectProject(*P);
}

void TDownloadMonitor::CopySelectedConnections(bool Referers) {
    if (manager_) PutOnClipboard(CopyConnectionTexts(*manager_, SelectedRows(connView_), Referers));
}

}  // namespace tw
