/*
 * Shows one torrent's files, pieces and peers, and lets the user start, stop and steer it. Refresh
 * carries one snapshot of the torrent into the models, the piece bar and the labels; a timer
 * drives it, and so do torrent messages, which OnTorrentMessage gathers into one delayed refresh.
 * Menu commands go from the kMenuItems table to Run, which works on the live torrent and takes
 * BitTorrentLock around its fields. The flag runs_ marks a transfer started by this window and
 * decides whether Stop is shown and whether closing ends the transfer. Every way of closing passes
 * through done, which lets go of the torrent once.
 */
#include "ui/dialogs/torrent_dialog.h"

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>
#include <QThread>

#include "foundation/file_util.h"
#include "foundation/textconv.h"
#include "net/torrent_hook.h"
#include "platform/socket.h"
#include "ui/monitor/torrent_models.h"

namespace tw {

namespace {

using C = TTorrentCommand;

// The last field chooses the menu: true for the peers, false for the files. UpdateMenus finds the
// actions by the names given here and uses them directly, so a name must be changed in both
// places. A doubled ampersand in a caption shows as one.
const std::vector<TTorrentMenuItem> kMenuItems = {
    {C::Abort, "mpAbort", "&Abort", true},
    {C::Ban, "mpBan", "Abort && &Ban peer", true},
    {C::Reconnect, "mpReconnect", "&Reconnect", true},
    {C::HelpPeer, "miHelp", "&Help other peer", true},
    {C::UpdateTracker, "mpUpdateTracker", "&Update tracker", true},
    {C::CheckIntegrity, "mpCheckIntegrity", "&Check Integrity", true},
    {C::Pause, "mpPause", "&Pause", true},
    {C::OpenFolder, "mpOpenFolder", "Open &Folder", false},
    {C::OpenFile, "mpOpenFile", "&Open File", false},
    {C::CheckAll, "mpCheckAll", "&Check all files", false},
    {C::UncheckAll, "mpUncheckAll", "&Uncheck all files", false},
    {C::CheckSelected, "mpCheckSelected", "Ch&eck the selected files", false},
    {C::UncheckSelected, "mpUncheckSelected", "U&ncheck the selected files", false},
    {C::CheckIntegrityFiles, "mpCheckIntegrity1", "Check &Integrity", false},
};

// Bounds of the remembered layout: sizes beyond these are not a window's.
constexpr int kMaxLayoutValue = 20000;

// Milliseconds since the first call, from one clock shared by the whole process. SetPeers and
// ApplyDeferred must get their times from the same clock, since the model can only compare times
// counted from one start.
std::int64_t NowMs() {
    static QElapsedTimer Clock = [] {
        QElapsedTimer T;
        T.start();
        return T;
    }();
    return Clock.elapsed();
}

QString Q(const std::string& S) { return QString::fromStdString(S); }

// The "Has pieces" column: each row's bar from the cache of bars per bitfield.
class TPeerBarDelegate : public QStyledItemDelegate {
public:
    TPeerBarDelegate(TTorrentPeersModel& Model, QObject* Parent) : QStyledItemDelegate(Parent), model_(Model) {}
    void paint(QPainter* P, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
        // The base class paints first, so that the selection and background lie under the bar.
        QStyledItemDelegate::paint(P, Option, Index);
        if (Index.column() != TTorrentPeersModel::HasPiecesColumn) return;
        const QByteArray Bytes = Index.data(TTorrentPeersModel::BitFieldRole).toByteArray();
        const std::vector<std::uint8_t> Bits(Bytes.begin(), Bytes.end());
        // Leaves a margin of two pixels on each side: a cell of 100 by 20 gets a bar of 96 by 16.
        // Cells too small for any bar are skipped in the next line.
        const QRect R = Option.rect.adjusted(2, 2, -2, -2);
        if (R.width() < 2 || R.height() < 1) return;
        P->drawPixmap(R.topLeft(), cache_.Bar(Bits, model_.PieceCount(), R.size()));
    }
    void Clear() { cache_.Clear(); }

private:
    TTorrentPeersModel& model_;
    // Mutable because paint is const, yet adds the bars it draws to the cache.
    mutable TPieceBarCache cache_;
};

}  // namespace

// The window's bar of the pieces held: drawn off screen once per bitfield and size, then
// copied; the piece under the mouse goes to the status bar.
class TPieceBarView : public QWidget {
public:
    explicit TPieceBarView(QWidget* Parent) : QWidget(Parent) {
        setObjectName("pbBlocks");
        setMouseTracking(true);
        setMinimumHeight(18);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    void SetPieces(const std::vector<std::uint8_t>& Bits, std::int32_t Count) {
        // Refresh calls this at least twice a second, so equal pieces return early and keep the
        // finished drawing.
        if (Bits == bits_ && Count == count_) return;
        bits_ = Bits;
        count_ = Count;
        // An empty pixmap differs in size from the widget, which is how paintEvent learns that it
        // must draw the bar again.
        cache_ = QPixmap();
        update();
    }
    std::function<void(int X, int Width)> OnHover;

protected:
    void paintEvent(QPaintEvent*) override {
        // Catches both a resized widget and the cache emptied by SetPieces. Otherwise a repaint
        // only copies the pixmap.
        if (cache_.size() != size()) {
            cache_ = QPixmap(size().expandedTo(QSize(1, 1)));
            QPainter P(&cache_);
            DrawPieceBar(P, QRect(QPoint(0, 0), cache_.size()), bits_, count_);
        }
        QPainter P(this);
        P.drawPixmap(0, 0, cache_);
        P.setPen(palette().color(QPalette::Mid));
        // drawRect paints one pixel beyond the given width and height, so without the -1 the right
        // and bottom edges would fall outside the widget.
        P.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    void mouseMoveEvent(QMouseEvent* E) override {
        if (OnHover) OnHover(int(E->position().x()), width());
    }
    void leaveEvent(QEvent*) override {
        // An X of -1 tells the receiver that the mouse has left, so that it can clear the piece
        // number.
        if (OnHover) OnHover(-1, width());
    }

private:
    std::vector<std::uint8_t> bits_;
    std::int32_t count_ = 0;
    QPixmap cache_;
};

const std::vector<TTorrentMenuItem>& TorrentMenuItems() { return kMenuItems; }

// Reads the comma-separated numbers by position, in the order TorrentLayoutText writes them.
// Missing, unreadable or out-of-range parts become 0, which SetLayout takes as "leave as it is".
// "640,480,,abc,30000" gives 640, 480 and then zeros, since 30000 is over the bound.
TTorrentLayout ParseTorrentLayout(const std::string& Text) {
    TTorrentLayout L{};
    std::size_t Pos = 0;
    for (int I = 0; I < tlCount && Pos <= Text.size(); ++I) {
        const std::size_t Comma = Text.find(',', Pos);
        const std::string Part = Text.substr(Pos, Comma == std::string::npos ? std::string::npos : Comma - Pos);
        bool Ok = false;
        const int V = QString::fromStdString(Part).trimmed().toInt(&Ok);
        L[std::size_t(I)] = Ok && V > 0 && V <= kMaxLayoutValue ? V : 0;
        if (Comma == std::string::npos) break;
        Pos = Comma + 1;
    }
    return L;
}

// Writes every value, zeros too, because the reader knows a value only by its position.
std::string TorrentLayoutText(const TTorrentLayout& Layout) {
    std::string S;
    for (std::size_t I = 0; I < Layout.size(); ++I) {
        if (I) S += ',';
        S += std::to_string(Layout[I]);
    }
    return S;
}

// Builds the folder from the download folder, "BitTorrent" and the file's bare name:
// "C:\Downloads" with "C:\in\Show.S01.torrent" gives "C:\Downloads\BitTorrent\Show.S01\" in full.
// The result ends in a backslash, so file names can be appended directly.
std::string ProposedTorrentFolder(const std::string& DownloadDir, const std::string& TorrentFile) {
    std::string Name = TorrentFile.substr(TorrentFile.find_last_of("\\/") == std::string::npos
                                              ? 0
                                              : TorrentFile.find_last_of("\\/") + 1);
    const std::size_t Dot = Name.find_last_of('.');
    // Only the part after the last dot goes, so other dots in the name stay. A file called just
    // ".torrent" leaves no name, and the folder then ends at "BitTorrent".
    if (Dot != std::string::npos) Name.resize(Dot);
    Name = QString::fromStdString(Name).trimmed().toStdString();
    std::string Dir = DownloadDir;
    if (!Dir.empty() && Dir.back() != '\\') Dir += '\\';
    Dir += "BitTorrent\\";
    if (!Name.empty()) Dir += Name + "\\";
    return Dir;
}

TdlgTorrent::TdlgTorrent(bt::TorrentPtr Torrent, bool Existing, QWidget* Parent)
    : QDialog(Parent), torrent_(std::move(Torrent)), existing_(Existing) {
    setObjectName("dlgTorrent");
    setWindowTitle(tr("BitTorrent download details"));
    resize(640, 480);
    // This and ShowDiscarded are replaceable callbacks; a caller can set others after
    // construction, and the code tests them before each call.
    OpenPath = [](const std::string& Path) { QDesktopServices::openUrl(QUrl::fromLocalFile(Q(Path))); };
    ShowDiscarded = [this](const QString& Text) {
        QMessageBox::information(this, tr("Discarded pieces with hash errors"), Text);
    };
    // The receiver of the torrent's messages. Its handle goes to BeginTransfer, so it must exist
    // until the torrent has been stopped; done keeps that order.
    target_ = std::make_unique<MessageTarget>([this](MsgId M, WParam W, LParam L) { return OnTorrentMessage(M, W, L); });

    files_ = new TTorrentFilesModel(this);
    peers_ = new TTorrentPeersModel(this);

    auto* Top = new QVBoxLayout(this);
    // The files.
    lvFiles_ = new QTreeView(this);
    lvFiles_->setObjectName("lvFiles");
    lvFiles_->setRootIsDecorated(false);
    lvFiles_->setUniformRowHeights(true);
    lvFiles_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvFiles_->setModel(files_);
    lvFiles_->setContextMenuPolicy(Qt::CustomContextMenu);
    // The bar of pieces with its counts.
    auto* Panel1 = new QWidget(this);
    Panel1->setObjectName("Panel1");
    auto* BarRow = new QHBoxLayout(Panel1);
    BarRow->setContentsMargins(0, 0, 0, 0);
    auto* Label1 = new QLabel(tr("Downloaded pieces:"), Panel1);
    Label1->setObjectName("Label1");
    done_ = new QLabel(Panel1);
    done_->setObjectName("Label2");
    auto* Label3 = new QLabel(tr("of"), Panel1);
    Label3->setObjectName("Label3");
    progress_ = new QLabel(Panel1);
    progress_->setObjectName("Label4");
    BarRow->addWidget(Label1);
    BarRow->addWidget(done_);
    BarRow->addWidget(Label3);
    BarRow->addWidget(progress_);
    bar_ = new TPieceBarView(Panel1);
    BarRow->addWidget(bar_, 1);
    // The peers.
    lvPeers_ = new QTreeView(this);
    lvPeers_->setObjectName("lvPeers");
    lvPeers_->setRootIsDecorated(false);
    lvPeers_->setUniformRowHeights(true);
    lvPeers_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvPeers_->setModel(peers_);
    lvPeers_->setItemDelegate(new TPeerBarDelegate(*peers_, lvPeers_));
    lvPeers_->setContextMenuPolicy(Qt::CustomContextMenu);
    lvPeers_->setMouseTracking(true);
    // Mouse moves in a tree view arrive at its viewport, not at the view, so the filter for the
    // "Has pieces" column sits there. The key filters are set on the views themselves further
    // down.
    lvPeers_->viewport()->installEventFilter(this);

    splitter_ = new QSplitter(Qt::Vertical, this);
    splitter_->setObjectName("Splitter1");
    // The files must be added before the peers: SetLayout passes the two heights to setSizes in
    // this order.
    splitter_->addWidget(lvFiles_);
    splitter_->addWidget(lvPeers_);
    Top->addWidget(Panel1);
    Top->addWidget(splitter_, 1);

    // Folder and buttons of a torrent that does not run.
    panel2_ = new QWidget(this);
    panel2_->setObjectName("Panel2");
    auto* Row2 = new QHBoxLayout(panel2_);
    Row2->setContentsMargins(0, 0, 0, 0);
    auto* lblFolder = lblFolder_ = new QLabel(tr("Save in:"), panel2_);
    lblFolder->setObjectName("lblFolder");
    edtFolder_ = new QLineEdit(panel2_);
    edtFolder_->setObjectName("edtFolder");
    lblFolder->setBuddy(edtFolder_);
    btnBrowse_ = new QPushButton(tr("&Browse..."), panel2_);
    btnBrowse_->setObjectName("btnBrowse");
    auto* btnDownload = new QPushButton(tr("&Download"), panel2_);
    btnDownload->setObjectName("btnDownload");
    btnDownload->setDefault(true);
    auto* btnClose = new QPushButton(tr("&Close"), panel2_);
    btnClose->setObjectName("btnClose");
    Row2->addWidget(lblFolder);
    Row2->addWidget(edtFolder_, 1);
    Row2->addWidget(btnBrowse_);
    Row2->addWidget(btnDownload);
    Row2->addWidget(btnClose);
    Top->addWidget(panel2_);
    // A torrent already in the list keeps its folder, so the field shows it but cannot be edited.
    if (existing_) LockFolder();
    connect(btnBrowse_, &QPushButton::clicked, this, &TdlgTorrent::Browse);
    connect(btnDownload, &QPushButton::clicked, this, [this] { Download(); });
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);

    // The status bar: piece under the mouse, discarded pieces, write errors, and Stop.
    status_ = new QStatusBar(this);
    status_->setObjectName("StatusBar");
    status_->setSizeGripEnabled(false);
    for (int I = 0; I < 3; ++I) {
        panels_[I] = new QLabel(status_);
        panels_[I]->setObjectName(QString("StatusPanel%1").arg(I));
        status_->addWidget(panels_[I], I == 2 ? 1 : 0);
    }
    // A label has no click signal; eventFilter watches this one and lists the discarded pieces.
    panels_[1]->installEventFilter(this);
    btnStop_ = new QPushButton(tr("Stop"), status_);
    btnStop_->setObjectName("btnStop");
    btnStop_->hide();
    status_->addPermanentWidget(btnStop_);
    connect(btnStop_, &QPushButton::clicked, this, &TdlgTorrent::StopRun);
    Top->addWidget(status_);

    // The popup menus, from the table.
    pmPeer_ = new QMenu(this);
    pmPeer_->setObjectName("pmPeer");
    pmFiles_ = new QMenu(this);
    pmFiles_->setObjectName("pmFiles");
    for (const TTorrentMenuItem& Item : kMenuItems) {
        QMenu* Menu = Item.PeerMenu ? pmPeer_ : pmFiles_;
        // Places the submenu of download limits just above the tracker entry. It is not a row of
        // the table because its entries carry a number instead of a command.
        if (Item.Command == C::UpdateTracker) {
            mpDMax_ = Menu->addMenu(tr("A&ctive Downloads"));
            mpDMax_->setObjectName("mpDMax");
            for (int N : kActiveDownloadChoices) {
                QAction* A = mpDMax_->addAction(QString::number(N));
                A->setObjectName(QString("mpDMax%1").arg(N));
                A->setCheckable(true);
                // UpdateMenus compares this number with the torrent's limit to tick the current
                // choice.
                A->setData(N);
                connect(A, &QAction::triggered, this, [this, N] { SetActiveDownloads(N); });
            }
        }
        QAction* A = Menu->addAction(tr(Item.Caption));
        A->setObjectName(Item.Name);
        if (Item.Command == C::Pause) A->setCheckable(true);
        const C Command = Item.Command;
        connect(A, &QAction::triggered, this, [this, Command] { Run(Command); });
    }
    // States are worked out each time a menu is about to open, not while the window refreshes. The
    // handler sets the actions of both menus, whichever one opens.
    connect(pmPeer_, &QMenu::aboutToShow, this, &TdlgTorrent::UpdateMenus);
    connect(pmFiles_, &QMenu::aboutToShow, this, &TdlgTorrent::UpdateMenus);
    connect(lvPeers_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& P) { pmPeer_->popup(lvPeers_->viewport()->mapToGlobal(P)); });
    connect(lvFiles_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& P) { pmFiles_->popup(lvFiles_->viewport()->mapToGlobal(P)); });
    connect(files_, &TTorrentFilesModel::CheckedChanged, this, &TdlgTorrent::ApplyChecks);
    connect(lvFiles_, &QTreeView::doubleClicked, this, [this](const QModelIndex& I) {
        // Answers a double click with the open command only for a complete file; on others it does
        // nothing.
        if (files_->IsComplete(I.row())) Run(C::OpenFile);
    });
    lvFiles_->installEventFilter(this);
    lvPeers_->installEventFilter(this);

    bar_->OnHover = [this](int X, int Width) {
        const std::int32_t Count = peers_->PieceCount();
        panels_[0]->setText(X < 0 || Count <= 0 ? QString() : tr("Piece: %1").arg(TorrentPieceAt(X, Width, Count)));
    };

    refresh_ = new QTimer(this);
    refresh_->setInterval(500);
    connect(refresh_, &QTimer::timeout, this, &TdlgTorrent::Refresh);
    refresh_->start();
    deferred_ = new QTimer(this);
    deferred_->setInterval(int(TTorrentPeersModel::kDeferMs));
    // Runs the model's own delay: updates it held back in SetPeers are applied here once they are
    // due, even when no new snapshot arrives.
    connect(deferred_, &QTimer::timeout, this, [this] { peers_->ApplyDeferred(NowMs()); });
    deferred_->start();
    // Messages of a busy torrent come in bursts: one refresh for a burst.
    soon_ = new QTimer(this);
    soon_->setSingleShot(true);
    soon_->setInterval(50);
    connect(soon_, &QTimer::timeout, this, &TdlgTorrent::Refresh);

    if (torrent_) {
        bool Running = false;
        std::int32_t Top = 0;
        std::string Hint;
        {
            // The values are copied out under the lock, and the lock ends with this block, before
            // ShowRunning and Refresh do their work.
            CriticalSectionGuard G(bt::BitTorrentLock());
            // A torrent counts as running when a window receives its messages or when it still has
            // peers, so one started elsewhere shows its peer list too.
            Running = torrent_->ClientWindow != kNoWindow || !torrent_->Peers.empty();
            Top = torrent_->TopItem;
            if (!torrent_->Directory.empty()) edtFolder_->setText(Q(ToSystemPath(torrent_->Directory)));
            Hint = Int64ToStrSep(torrent_->PieceSize);
        }
        Label1->setToolTip(tr("Piece size: %1").arg(Q(Hint)));
        ShowRunning(Running);
        Refresh();
        lvFiles_->header()->resizeSections(QHeaderView::ResizeToContents);
        // Goes back to the row that was on top when the window last closed. It has to follow
        // Refresh, which fills the rows, and a remembered row the list no longer has is ignored.
        if (Top > 0 && Top < files_->rowCount()) lvFiles_->scrollTo(files_->index(Top, 0), QAbstractItemView::PositionAtTop);
    } else {
        ShowRunning(false);
    }
}

// A check still running keeps its own share of the torrent and deletes its thread when it ends;
// the window waits for nothing.
TdlgTorrent::~TdlgTorrent() = default;

// Answers kNoWindow once done has dropped the target.
WindowHandle TdlgTorrent::Target() const { return target_ ? target_->handle() : kNoWindow; }

// Swaps the folder row for the peer list. Stop depends on runs_ and not on Running, because a
// transfer started elsewhere is not this window's to stop. Callers must therefore set runs_ before
// they call.
void TdlgTorrent::ShowRunning(bool Running) {
    panel2_->setVisible(!Running);
    lvPeers_->setVisible(Running);
    btnStop_->setVisible(runs_);
}

// isHidden tells whether the list itself was hidden. isVisible would also be false before the
// dialog opens and after it closes, which is just when SetLayout and Layout are used.
bool TdlgTorrent::PeersShown() const { return !lvPeers_->isHidden(); }

void TdlgTorrent::SetFolder(const QString& Folder) { edtFolder_->setText(Folder); }

void TdlgTorrent::LockFolder() {
    lblFolder_->setEnabled(false);
    edtFolder_->setEnabled(false);
    btnBrowse_->setEnabled(false);
}

QString TdlgTorrent::Folder() const { return edtFolder_->text().trimmed(); }

// Zeros are skipped one by one, so a partly filled layout changes only what it knows.
void TdlgTorrent::SetLayout(const TTorrentLayout& L) {
    if (L[tlWidth] > 0 && L[tlHeight] > 0) resize(L[tlWidth], L[tlHeight]);
    auto Col = [](QTreeView* V, int Column, int Width) {
        if (Width > 0) V->header()->resizeSection(Column, Width);
    };
    Col(lvPeers_, 0, L[tlPeerCol0]);
    Col(lvPeers_, 1, L[tlPeerCol1]);
    Col(lvPeers_, 2, L[tlPeerCol2]);
    Col(lvPeers_, 3, L[tlPeerCol3]);
    Col(lvPeers_, 4, L[tlPeerCol4]);
    Col(lvFiles_, 0, L[tlFileCol0]);
    Col(lvFiles_, 1, L[tlFileCol1]);
    Col(lvFiles_, 2, L[tlFileCol2]);
    Col(lvFiles_, 3, L[tlFileCol3]);
    Col(lvFiles_, 4, L[tlFileCol4]);
    if (L[tlFilesHeight] > 0 && PeersShown()) {
        const int Total = splitter_->height();
        // The peers are asked for at least 40 pixels: with 400 in total and 380 for the files they
        // get 40, not 20. The splitter then fits both to its real height.
        splitter_->setSizes({L[tlFilesHeight], std::max(Total - L[tlFilesHeight], 40)});
    }
}

// Counterpart of SetLayout, and usable after the dialog has closed, as the widgets still exist.
TTorrentLayout TdlgTorrent::Layout() const {
    TTorrentLayout L{};
    L[tlWidth] = width();
    L[tlHeight] = height();
    auto Col = [](QTreeView* V, int Column) { return V->header()->sectionSize(Column); };
    L[tlPeerCol0] = Col(lvPeers_, 0);
    L[tlPeerCol1] = Col(lvPeers_, 1);
    L[tlPeerCol2] = Col(lvPeers_, 2);
    L[tlPeerCol3] = Col(lvPeers_, 3);
    L[tlPeerCol4] = Col(lvPeers_, 4);
    L[tlFileCol0] = Col(lvFiles_, 0);
    L[tlFileCol1] = Col(lvFiles_, 1);
    L[tlFileCol2] = Col(lvFiles_, 2);
    L[tlFileCol3] = Col(lvFiles_, 3);
    L[tlFileCol4] = Col(lvFiles_, 4);
    // While the peers are hidden the file list fills the splitter, and its height says nothing
    // about the division, so the value stays 0.
    if (PeersShown()) L[tlFilesHeight] = lvFiles_->height();
    // Keeps the values within the range ParseTorrentLayout accepts, so a stored width is not
    // thrown away on reading.
    for (int& V : L) V = std::clamp(V, 0, kMaxLayoutValue);
    return L;
}

void TdlgTorrent::Refresh() {
    if (!torrent_) return;
    // One snapshot feeds all parts, so the files, the bar and the counts shown together belong to
    // the same moment.
    const bt::TorrentSnapshot S = torrent_->Snapshot();
    files_->SetFiles(S.Files);
    // The piece count goes in before the peers, because the delegate draws their bars with the
    // model's count.
    peers_->SetPieceCount(S.PieceCount);
    peers_->SetPeers(S.Peers, NowMs());
    bar_->SetPieces(S.BitField, S.PieceCount);
    // Pieces held are the total less those left: 200 with 50 left shows 150. The bound at 0 covers
    // a snapshot where more are left than counted.
    done_->setText(QString::number(std::max(S.PieceCount - S.PieceLeft, 0)));
    progress_->setText(Q(TorrentProgressText(S.PieceCount, S.PieceLeft)));
    // The label is touched only when the number has changed since it was last shown.
    if (S.DiscardedCount != discardedShown_) {
        discardedShown_ = S.DiscardedCount;
        panels_[1]->setText(S.DiscardedCount > 0 ? tr("Discarded: %1").arg(S.DiscardedCount) : QString());
    }
    // The size is in whole kilobytes, rounded down: two failed writes of 40000 bytes together show
    // as "Write errors: 2 (39 kb)".
    panels_[2]->setText(S.PendingWriteCount > 0 ? tr("Write errors: %1 (%2 kb)")
                                                      .arg(S.PendingWriteCount)
                                                      .arg(S.PendingWriteBytes / 1024)
                                                : QString());
    // The torrent ended its run by itself (stopped elsewhere, failed): the window lets it go.
    if (runs_ && !S.Running) {
        runs_ = false;
        ShowRunning(false);
    }
    if (!S.FailureReason.empty() && runs_) panels_[0]->setText(Q(S.FailureReason));
}

LResult TdlgTorrent::OnTorrentMessage(MsgId Msg, WParam W, LParam L) {
    // Texts come with WM_BT_STATUS; the window shows states from its snapshots, so the text
    // only frees.
    if (Msg == WM_BT_STATUS && L) delete reinterpret_cast<std::string*>(L);
    (void)W;
    switch (Msg) {
        case WM_BT_PEER_REMOVED:
        case WM_BT_STATUS:
        case WM_BT_BITFIELD:
        case WM_BT_ANNOUNCED:
        case WM_BT_RECEIVED:
            if (Msg == WM_BT_RECEIVED && torrent_) torrent_->Progress();  // lets the next count come
            // A timer already waiting is not started again. The refresh thus comes about 50 ms
            // after the first message of a burst; starting it anew each time would put it off for
            // as long as messages keep coming.
            if (!soon_->isActive()) soon_->start();
            return 0;
        default:
            // A run from the window has no completion handling (WM_BT_FINISHED): it goes on
            // seeding until Stop.
            return 0;
    }
}

// Has two meanings. For a new torrent it only records the wish to start and closes the window,
// leaving the start to the caller. For a listed one it begins the transfer here and the window
// stays open to show it.
bool TdlgTorrent::Download() {
    if (!torrent_) return false;
    if (!existing_) {
        if (Folder().isEmpty()) {
            panels_[0]->setText(tr("Choose the folder for the files"));
            return false;
        }
        // Must be set before accept, which closes the dialog and hands control back to the caller
        // that reads it.
        startRequested_ = true;
        accept();
        return true;
    }
    std::string Error;
    std::string Dir = FromSystemPath(Folder().toStdString());
    // A refused start leaves the window as it was, with the reason in the first status panel.
    if (!torrent_->BeginTransfer(Target(), Dir, Error)) {
        panels_[0]->setText(Q(Error));
        return false;
    }
    runs_ = true;
    ShowRunning(true);
    Refresh();
    return true;
}

// Acts only on a transfer this window started. runs_ is cleared before ShowRunning, which reads it
// to hide the Stop button.
void TdlgTorrent::StopRun() {
    if (!runs_ || !torrent_) return;
    runs_ = false;
    torrent_->Stop(true);
    ShowRunning(false);
    Refresh();
}

// accept and reject both end here, and detached_ makes the cleanup happen once however often the
// dialog is closed. The order matters: pending check marks are applied and the torrent is stopped
// while the message target still exists, and the target goes last.
void TdlgTorrent::done(int Result) {
    if (!detached_) {
        detached_ = true;
        ApplyChecks();
        // The window lets go of the torrent: a run of its own stops (an announce says so), and
        // no message is posted to it afterwards.
        if (runs_ && torrent_) torrent_->Stop(true);
        runs_ = false;
        if (torrent_) {
            CriticalSectionGuard G(bt::BitTorrentLock());
            // The row at the upper edge of the view is the first one visible; the next window on
            // this torrent scrolls to it.
            const QModelIndex TopIndex = lvFiles_->indexAt(QPoint(1, 1));
            torrent_->TopItem = TopIndex.isValid() ? TopIndex.row() : 0;
        }
        refresh_->stop();
        deferred_->stop();
        soon_->stop();
        target_.reset();
    }
    QDialog::done(Result);
}

// Copies the check marks of the file list to the torrent. Only a real difference leads to
// UpdateSelection, so calling it without changes, as done does, costs little.
void TdlgTorrent::ApplyChecks() {
    if (!torrent_) return;
    const std::vector<bool> Checked = files_->Checked();
    {
        CriticalSectionGuard G(bt::BitTorrentLock());
        // Marks are matched to files by position, so lists of different length cannot be matched
        // and nothing is applied.
        if (Checked.size() != torrent_->Files.size()) return;
        bool Changed = false;
        for (std::size_t I = 0; I < Checked.size(); ++I) {
            if (torrent_->Files[I]->Enabled == Checked[I]) continue;
            torrent_->Files[I]->Enabled = Checked[I];
            Changed = true;
        }
        if (!Changed) return;
        torrent_->UpdateSelection();
    }
    // Outside the lock, and skipped while the window is closing.
    if (!detached_) Refresh();
}

std::vector<int> TdlgTorrent::SelectedRows(QTreeView& View) const {
    std::vector<int> Rows;
    if (!View.selectionModel()) return Rows;
    for (const QModelIndex& I : View.selectionModel()->selectedRows()) Rows.push_back(I.row());
    // The selection model lists rows in the order they were selected; sorting makes the first
    // entry the topmost row, which OpenFile and HelpPeer rely on.
    std::sort(Rows.begin(), Rows.end());
    return Rows;
}

// Peers are passed on as "host:port" keys because row numbers belong to the model, while the
// commands search the live peer list, which can change in the meantime.
std::vector<std::string> TdlgTorrent::SelectedPeerKeys() const {
    std::vector<std::string> Keys;
    for (int R : SelectedRows(*lvPeers_)) Keys.push_back(peers_->KeyAt(R));
    return Keys;
}

// Sets the actions of both menus from the selection and the torrent's present state.
void TdlgTorrent::UpdateMenus() {
    auto Find = [this](const char* Name) { return findChild<QAction*>(Name); };
    const std::vector<int> Files = SelectedRows(*lvFiles_);
    bool AnyChecked = false, AnyUnchecked = false;
    for (int R : Files) {
        const auto* F = files_->FileAt(R);
        if (F && F->Enabled) AnyChecked = true;
        if (F && !F->Enabled) AnyUnchecked = true;
    }
    // The current row wins over the selection, as in Run, so the entry is enabled for the very
    // file the command would open.
    const int Current = lvFiles_->currentIndex().isValid() ? lvFiles_->currentIndex().row() : (Files.empty() ? -1 : Files.front());
    Find("mpOpenFolder")->setEnabled(!Files.empty());
    Find("mpOpenFile")->setEnabled(!Files.empty() && files_->IsComplete(Current));
    Find("mpCheckSelected")->setEnabled(AnyUnchecked);
    Find("mpUncheckSelected")->setEnabled(AnyChecked);
    // Both integrity entries follow the same rule as Run: no second check beside a running one,
    // and none during this window's own transfer.
    Find("mpCheckIntegrity1")->setEnabled(!Checking() && !runs_);
    Find("mpCheckIntegrity")->setEnabled(!Checking() && !runs_);

    // Abort and Reconnect need a peer with a connection.
    bool Connected = false;
    int DMax = 0;
    bool Paused = false;
    if (torrent_) {
        // The keys are gathered before the lock is taken, which then covers only the walk through
        // the peers.
        const std::vector<std::string> Keys = SelectedPeerKeys();
        CriticalSectionGuard G(bt::BitTorrentLock());
        for (const auto& P : torrent_->Peers)
            if (P->Socket.load() >= 0 &&
                std::find(Keys.begin(), Keys.end(), P->Host + ":" + std::to_string(P->Port)) != Keys.end())
                Connected = true;
        DMax = torrent_->DMaxPeers;
        Paused = torrent_->Paused[1];
    }
    Find("mpAbort")->setEnabled(Connected);
    Find("mpReconnect")->setEnabled(Connected);
    // A ban needs only a selected peer, not an open connection, because it is recorded by address.
    Find("mpBan")->setEnabled(!SelectedPeerKeys().empty());
    Find("miHelp")->setEnabled(Connected);
    Find("mpPause")->setChecked(Paused);
    // Exactly the entry equal to the limit is ticked; a limit that is not among the choices leaves
    // all of them unticked.
    for (QAction* A : mpDMax_->actions()) A->setChecked(A->data().toInt() == DMax);
}

void TdlgTorrent::SetActiveDownloads(int N) {
    if (!torrent_) return;
    {
        CriticalSectionGuard G(bt::BitTorrentLock());
        torrent_->DMaxPeers = N;
    }
    // Called after the lock is released and with the new limit already in place.
    torrent_->StartPeers();
}

// Ends the connections of the peers named by the keys. Peers that are gone or have no socket are
// passed over, so old keys do no harm.
void TdlgTorrent::AbortPeers(const std::vector<std::string>& Keys, bool Reconnect) {
    if (!torrent_) return;
    CriticalSectionGuard G(bt::BitTorrentLock());
    for (const auto& P : torrent_->Peers) {
        if (std::find(Keys.begin(), Keys.end(), P->Host + ":" + std::to_string(P->Port)) == Keys.end()) continue;
        const int S = P->Socket.load();
        if (S < 0) continue;
        // The reason is stored before the socket is shut down, so that whoever the shutdown wakes
        // already finds it.
        P->EndReason = int(Reconnect ? bt::TPeer::End::Reconnect : bt::TPeer::End::Aborted);
        ShutdownSocket(S);
    }
}

// Carries out a menu command. Selections are read again here, not taken from the time the menu
// opened, so each case tests for itself whether there is anything to act on.
void TdlgTorrent::Run(TTorrentCommand Command) {
    if (!torrent_) return;
    switch (Command) {
        case C::Abort:
        case C::Reconnect:
            AbortPeers(SelectedPeerKeys(), Command == C::Reconnect);
            return;
        case C::Ban: {
            const std::vector<std::string> Keys = SelectedPeerKeys();
            if (Keys.empty()) return;
            {
                CriticalSectionGuard G(bt::BitTorrentLock());
                // The list starts and ends with a comma and has one between entries, so a key is
                // searched with commas on both sides. That way "a:1" is not found inside ",a:12,"
                // by mistake, and banning twice adds nothing.
                if (torrent_->BannedPeers.empty()) torrent_->BannedPeers = ",";
                for (const auto& K : Keys)
                    if (torrent_->BannedPeers.find("," + K + ",") == std::string::npos) torrent_->BannedPeers += K + ",";
            }
            // The ban is recorded first and the connections are ended afterwards, without the
            // reconnect reason. The lock was released above because AbortPeers takes it itself.
            AbortPeers(Keys, false);
            return;
        }
        case C::HelpPeer: {
            // Only the first selected peer is helped, the topmost one in the list, and only if it
            // is connected.
            const std::vector<std::string> Keys = SelectedPeerKeys();
            if (Keys.empty()) return;
            bt::PeerPtr Peer;
            {
                CriticalSectionGuard G(bt::BitTorrentLock());
                for (const auto& P : torrent_->Peers)
                    if (P->Host + ":" + std::to_string(P->Port) == Keys.front() && P->Socket.load() >= 0) Peer = P;
            }
            // Peer keeps its own reference, so it can be used after the lock has ended. TakenOver
            // has a lock of its own, and the two locks are not held together here.
            if (Peer && torrent_->TryTakeOver(*Peer, true)) {
                CriticalSectionGuard T(bt::TakeOverLock());
                Peer->TakenOver = true;
            }
            return;
        }
        case C::UpdateTracker:
            torrent_->Announce("");
            return;
        case C::CheckIntegrity:
        case C::CheckIntegrityFiles: {
            // Every piece is read back and hashed: on a worker, never while the window runs the
            // torrent (its peers write meanwhile).
            if (Checking() || runs_) return;
            // The worker gets its own reference to the torrent and nothing of the window, so the
            // check can go on after the window is gone.
            bt::TorrentPtr T = torrent_;
            panels_[0]->setText(tr("Checking..."));
            checking_ = QThread::create([T] { T->CheckIntegrity(); });
            // The thread object is its own context here, so it is deleted even when the window no
            // longer exists. The next connection has the window as context and falls away with it.
            connect(checking_, &QThread::finished, checking_, &QObject::deleteLater);
            connect(checking_, &QThread::finished, this, [this] {
                checking_ = nullptr;
                panels_[0]->clear();
                Refresh();
            });
            checking_->start();
            return;
        }
        case C::Pause: {
            // Flips the same entry UpdateMenus reads for the tick; the torrent's own value
            // decides, not the state of the menu item.
            CriticalSectionGuard G(bt::BitTorrentLock());
            torrent_->Paused[1] = !torrent_->Paused[1];
            return;
        }
        case C::OpenFolder:
        case C::OpenFile: {
            const std::vector<int> Rows = SelectedRows(*lvFiles_);
            int Row = lvFiles_->currentIndex().isValid() ? lvFiles_->currentIndex().row() : (Rows.empty() ? -1 : Rows.front());
            const auto* F = files_->FileAt(Row);
            if (!F) return;
            if (Command == C::OpenFile && !files_->IsComplete(Row)) return;
            std::string Dir;
            {
                CriticalSectionGuard G(bt::BitTorrentLock());
                Dir = torrent_->Directory;
            }
            if (Dir.empty()) return;
            // Joined without a separator, so the directory must end in a backslash.
            std::string Path = Dir + F->Filename;
            // Keeps everything up to the last backslash: "C:\dl\Show\a.bin" opens "C:\dl\Show\" as
            // the folder. A file in a subfolder thus opens that subfolder, not the torrent's
            // directory.
            if (Command == C::OpenFolder) Path.resize(Path.find_last_of('\\') + 1);
            if (OpenPath) OpenPath(ToSystemPath(Path));
            return;
        }
        case C::CheckAll:
        case C::UncheckAll:
            // An empty row list means all files to SetChecked.
            files_->SetChecked({}, Command == C::CheckAll);
            ApplyChecks();
            return;
        case C::CheckSelected:
        case C::UncheckSelected: {
            const std::vector<int> Rows = SelectedRows(*lvFiles_);
            // Needed because of that meaning of an empty list: without this test, the command with
            // nothing selected would change every file.
            if (Rows.empty()) return;
            files_->SetChecked(Rows, Command == C::CheckSelected);
            ApplyChecks();
            return;
        }
    }
}

QString TdlgTorrent::StatusText(int Panel) const {
    return Panel >= 0 && Panel < 3 ? panels_[Panel]->text() : QString();
}

QString TdlgTorrent::ProgressText() const { return done_->text() + " " + tr("of") + " " + progress_->text(); }

// A cancelled dialog answers an empty path, and the folder already entered stays.
void TdlgTorrent::Browse() {
    const QString Dir = QFileDialog::getExistingDirectory(this, tr("Directory to save files:"), Folder());
    if (!Dir.isEmpty()) edtFolder_->setText(Dir);
}

// Serves three kinds of watched widgets: the discarded panel, the viewport of the peers and the
// two lists. Mouse events are only observed and go on to their widget; a menu key is used up here.
bool TdlgTorrent::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == panels_[1] && Event->type() == QEvent::MouseButtonRelease && torrent_) {
        std::string Lines;
        {
            // The lines are copied under the lock and shown after it, since a message box waits
            // for the user and would hold up the torrent meanwhile.
            CriticalSectionGuard G(bt::BitTorrentLock());
            for (const auto& L : torrent_->Discarded) Lines += L + "\n";
        }
        if (!Lines.empty() && ShowDiscarded) ShowDiscarded(Q(Lines));
        return false;
    }
    if (Watched == lvPeers_->viewport() && Event->type() == QEvent::MouseMove) {
        const QPoint P = static_cast<QMouseEvent*>(Event)->position().toPoint();
        const QModelIndex I = lvPeers_->indexAt(P);
        if (I.isValid() && I.column() == TTorrentPeersModel::HasPiecesColumn && peers_->PieceCount() > 0) {
            const QRect R = lvPeers_->visualRect(I);
            // The position is counted from the left edge of the cell, so the piece number holds
            // however far the view is scrolled sideways.
            panels_[0]->setText(tr("Piece: %1").arg(TorrentPieceAt(P.x() - R.left(), R.width(), peers_->PieceCount())));
        } else {
            panels_[0]->clear();
        }
        return false;
    }
    // The menus from the keyboard: the menu key or Shift+F10 on either list; space toggles the
    // current file's check box (the view does that itself).
    if ((Watched == lvFiles_ || Watched == lvPeers_) && Event->type() == QEvent::KeyPress) {
        auto* K = static_cast<QKeyEvent*>(Event);
        if (K->key() == Qt::Key_Menu || (K->key() == Qt::Key_F10 && K->modifiers() == Qt::ShiftModifier)) {
            auto* View = static_cast<QTreeView*>(Watched);
            QMenu* Menu = View == lvFiles_ ? pmFiles_ : pmPeer_;
            // The menu opens at the current row. Without one the rectangle is empty, and the menu
            // appears near the top left corner of the list.
            Menu->popup(View->viewport()->mapToGlobal(View->visualRect(View->currentIndex()).center()));
            return true;
        }
    }
    return QDialog::eventFilter(Watched, Event);
}

}  // namespace tw
