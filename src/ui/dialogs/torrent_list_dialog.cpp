#include "ui/dialogs/torrent_list_dialog.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

#include "foundation/file_util.h"
#include "ui/dialogs/torrent_dialog.h"
#include "ui/monitor/torrent_models.h"

namespace tw {

TdlgBTAll::TdlgBTAll(QWidget* Parent) : QDialog(Parent) {
    setObjectName("dlgBTAll");
    setWindowTitle(tr("BitTorrent downloads"));
    resize(720, 360);
    ConfirmDelete = [this] {
        return QMessageBox::question(this, windowTitle(), tr("Do you want to remove the torrent(s)?"),
                                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    ChooseListFile = [this] {
        return FromSystemPath(QFileDialog::getOpenFileName(this, tr("Import Peers"), {},
                                                            tr("BitTorrent peers file (BTPeers.dat);;All files (*)"))
                                  .toStdString());
    };
    ShowMessage = [this](const QString& Text) { QMessageBox::information(this, windowTitle(), Text); };
    OpenDetails = [this](const bt::TorrentPtr& T) {
        TdlgTorrent D(T, true, this);
        D.exec();
    };

    model_ = new TTorrentListModel(this);
    auto* Top = new QVBoxLayout(this);
    lvBT_ = new QTreeView(this);
    lvBT_->setObjectName("lvBT");
    lvBT_->setRootIsDecorated(false);
    lvBT_->setUniformRowHeights(true);
    lvBT_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvBT_->setModel(model_);
    lvBT_->setContextMenuPolicy(Qt::CustomContextMenu);
    lvBT_->installEventFilter(this);
    Top->addWidget(lvBT_, 1);

    pmPeers_ = new QMenu(this);
    pmPeers_->setObjectName("pmPeers");
    QAction* Check = pmPeers_->addAction(tr("&Check Integrity"));
    Check->setObjectName("mpCheckIntegrity");
    QAction* Delete = pmPeers_->addAction(tr("&Delete"));
    Delete->setObjectName("mpDelete");
    connect(Check, &QAction::triggered, this, &TdlgBTAll::CheckIntegrity);
    connect(Delete, &QAction::triggered, this, [this] { DeleteSelected(); });
    connect(pmPeers_, &QMenu::aboutToShow, this, &TdlgBTAll::UpdateEnabling);
    connect(lvBT_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& P) { pmPeers_->popup(lvBT_->viewport()->mapToGlobal(P)); });
    connect(lvBT_, &QTreeView::doubleClicked, this, [this] { OpenSelected(); });

    auto* Buttons = new QHBoxLayout;
    btnImport_ = new QPushButton(tr("&Import Peers"), this);
    btnImport_->setObjectName("btnImport");
    btnCheck_ = new QPushButton(tr("&Check Integrity"), this);
    btnCheck_->setObjectName("btnCheck");
    btnCheck_->setEnabled(false);
    auto* btnClose = new QPushButton(tr("Close"), this);
    btnClose->setObjectName("btnClose");
    Buttons->addWidget(btnImport_);
    Buttons->addWidget(btnCheck_);
    Buttons->addStretch(1);
    Buttons->addWidget(btnClose);
    Top->addLayout(Buttons);
    connect(btnImport_, &QPushButton::clicked, this, [this] {
        const std::string File = ChooseListFile ? ChooseListFile() : std::string();
        if (!File.empty()) Import(File);
    });
    connect(btnCheck_, &QPushButton::clicked, this, &TdlgBTAll::CheckIntegrity);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
    connect(lvBT_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TdlgBTAll::UpdateEnabling);

    Fill();
}

void TdlgBTAll::Fill() {
    // Read once per run (the client usually has read it at its first torrent already).
    bt::LoadTorrentList(bt::TorrentListFile(), false);
    model_->SetTorrents(bt::AllTorrents());
    for (int C = 0; C < TTorrentListModel::ColumnCount; ++C) lvBT_->resizeColumnToContents(C);
    UpdateEnabling();
}

std::vector<int> TdlgBTAll::SelectedRows() const {
    std::vector<int> Rows;
    for (const QModelIndex& I : lvBT_->selectionModel()->selectedRows()) Rows.push_back(I.row());
    std::sort(Rows.begin(), Rows.end());
    return Rows;
}

void TdlgBTAll::UpdateEnabling() {
    const std::size_t N = SelectedRows().size();
    btnCheck_->setEnabled(N == 1 && !Busy());
    btnImport_->setEnabled(!Busy());
    findChild<QAction*>("mpCheckIntegrity")->setEnabled(N == 1 && !Busy());
    findChild<QAction*>("mpDelete")->setEnabled(N > 0 && !Busy());
}

void TdlgBTAll::RunOnWorker(std::function<void()> Work, std::function<void()> After) {
    if (worker_) return;
    worker_ = QThread::create(std::move(Work));
    connect(worker_, &QThread::finished, worker_, &QObject::deleteLater);
    connect(worker_, &QThread::finished, this, [this, After = std::move(After)] {
        worker_ = nullptr;
        After();
        UpdateEnabling();
        emit WorkDone();
    });
    worker_->start();
    UpdateEnabling();
}

void TdlgBTAll::Import(const std::string& FileName) {
    RunOnWorker([FileName] { bt::LoadTorrentList(FileName, true); }, [this] { model_->SetTorrents(bt::AllTorrents()); });
}

void TdlgBTAll::CheckIntegrity() {
    const std::vector<int> Rows = SelectedRows();
    if (Rows.size() != 1) return;
    bt::TorrentPtr T = model_->TorrentAt(Rows.front());
    if (!T) return;
    {
        CriticalSectionGuard G(bt::BitTorrentLock());
        if (T->ClientWindow != kNoWindow) {
            if (ShowMessage) ShowMessage(tr("The torrent is being downloaded; stop its download first."));
            return;
        }
    }
    RunOnWorker([T] { T->CheckIntegrity(); }, [this, T] { model_->RefreshTorrent(T); });
}

int TdlgBTAll::DeleteSelected() {
    const std::vector<int> Rows = SelectedRows();
    if (Rows.empty() || Busy()) return 0;
    if (ConfirmDelete && !ConfirmDelete()) return 0;
    int Deleted = 0, Kept = 0;
    for (auto It = Rows.rbegin(); It != Rows.rend(); ++It) {
        bt::TorrentPtr T = model_->TorrentAt(*It);
        if (!T) continue;
        std::string Hash;
        {
            CriticalSectionGuard G(bt::BitTorrentLock());
            // A project's download holds the torrent as its transfer: it stays.
            if (T->ClientWindow != kNoWindow) {
                ++Kept;
                continue;
            }
            Hash = T->InfoHash;
        }
        bt::TorrentPtr Removed = bt::RemoveTorrent(Hash);
        model_->RemoveTorrent(Hash);
        // Nothing runs it; its peers (incoming ones of the listener) stop with it.
        if (Removed) Removed->Stop(false);
        ++Deleted;
    }
    if (Kept && ShowMessage)
        ShowMessage(tr("%1 torrent(s) being downloaded were kept; stop their projects first.").arg(Kept));
    UpdateEnabling();
    return Deleted;
}

void TdlgBTAll::OpenSelected() {
    const QModelIndex I = lvBT_->currentIndex();
    bt::TorrentPtr T = model_->TorrentAt(I.isValid() ? I.row() : -1);
    if (!T || !OpenDetails) return;
    OpenDetails(T);
    model_->RefreshTorrent(T);
}

bool TdlgBTAll::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == lvBT_ && Event->type() == QEvent::KeyPress) {
        auto* K = static_cast<QKeyEvent*>(Event);
        if (K->key() == Qt::Key_Delete) {
            DeleteSelected();
            return true;
        }
        if (K->key() == Qt::Key_Return || K->key() == Qt::Key_Enter) {
            OpenSelected();
            return true;
        }
        if (K->key() == Qt::Key_Menu || (K->key() == Qt::Key_F10 && K->modifiers() == Qt::ShiftModifier)) {
            pmPeers_->popup(lvBT_->viewport()->mapToGlobal(lvBT_->visualRect(lvBT_->currentIndex()).center()));
            return true;
        }
    }
    return QDialog::eventFilter(Watched, Event);
}

}  // namespace tw
