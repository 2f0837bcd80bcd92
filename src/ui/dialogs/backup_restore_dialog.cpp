// The backup and restore window.
#include "ui/dialogs/backup_restore_dialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include "foundation/web_util.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"

namespace tw {

// ---- The folder chooser ------------------------------------------------------------------------

TFolderChooserModel::TFolderChooserModel(QObject* Parent) : QAbstractItemModel(Parent) {}

// Appends Folder and then its subfolders depth first, so a node's position in nodes_ is its id.
// Root A with subfolder B and a second root C get ids 0, 1 and 2, with rows 0, 0 and 1. Children
// that are not TDContainer are skipped and take no row.
void TFolderChooserModel::Add(TDContainer* Folder, int Parent) {
    const int Id = int(nodes_.size());
    Node N;
    N.Folder = Folder;
    N.Parent = Parent;
    // Siblings may refer into nodes_, and the push_back on nodes_ can move its elements. It must
    // be used up before that call and not touched after it.
    std::vector<int>& Siblings = Parent < 0 ? top_ : nodes_[std::size_t(Parent)].Children;
    N.Row = int(Siblings.size());
    Siblings.push_back(Id);
    nodes_.push_back(std::move(N));
    for (const auto& C : Folder->Children)
        if (auto* Sub = dynamic_cast<TDContainer*>(C.get())) Add(Sub, Id);
}

// Ids are positions in nodes_, so an index made before a rebuild means nothing afterwards; the
// model reset makes attached views drop theirs. The nodes hold plain folder pointers, so the model
// must be rebuilt before use if folders have been deleted.
void TFolderChooserModel::Rebuild() {
    beginResetModel();
    nodes_.clear();
    top_.clear();
    for (const auto& F : RootFolders()) Add(F.get(), -1);
    endResetModel();
}

// Linear search by address. A folder that is not in the model gives an invalid index, which
// callers have to test before selecting it.
QModelIndex TFolderChooserModel::IndexOf(const TDContainer* Folder) const {
    for (std::size_t I = 0; I < nodes_.size(); ++I)
        if (nodes_[I].Folder == Folder) return createIndex(nodes_[I].Row, 0, quintptr(I));
    return {};
}

TDContainer* TFolderChooserModel::FolderAt(const QModelIndex& Index) const {
    return Index.isValid() ? nodes_[std::size_t(Index.internalId())].Folder : nullptr;
}

// The internal id of an index is the node's position in nodes_. parent(), data() and FolderAt()
// rely on this to find the node without walking the tree.
QModelIndex TFolderChooserModel::index(int Row, int Column, const QModelIndex& Parent) const {
    const std::vector<int>& List = Parent.isValid() ? nodes_[std::size_t(Parent.internalId())].Children : top_;
    if (Column != 0 || Row < 0 || Row >= int(List.size())) return {};
    return createIndex(Row, 0, quintptr(List[std::size_t(Row)]));
}

// An index needs the parent's own row among its siblings, which is why each node stores Row.
// Top-level folders have parent -1 and answer the invalid index, Qt's sign for the root.
QModelIndex TFolderChooserModel::parent(const QModelIndex& Child) const {
    if (!Child.isValid()) return {};
    const int P = nodes_[std::size_t(Child.internalId())].Parent;
    return P < 0 ? QModelIndex() : createIndex(nodes_[std::size_t(P)].Row, 0, quintptr(P));
}

int TFolderChooserModel::rowCount(const QModelIndex& Parent) const {
    // By Qt's convention only column 0 has children.
    if (Parent.column() > 0) return 0;
    return int(Parent.isValid() ? nodes_[std::size_t(Parent.internalId())].Children.size() : top_.size());
}

int TFolderChooserModel::columnCount(const QModelIndex&) const { return 1; }

// The caption is read from the folder at each call, not stored in the node, so the folder must
// still exist.
QVariant TFolderChooserModel::data(const QModelIndex& Index, int Role) const {
    if (!Index.isValid() || Role != Qt::DisplayRole) return {};
    return QString::fromStdString(nodes_[std::size_t(Index.internalId())].Folder->Caption);
}

// ---- The directory chooser ---------------------------------------------------------------------

void TRestoreRowsModel::Reset(std::vector<TRestoreRow> Rows) {
    beginResetModel();
    rows_ = std::move(Rows);
    endResetModel();
}

// An empty directory or a row out of range is ignored, so a row keeps the directory it had.
void TRestoreRowsModel::SetDirectory(int Row, const std::string& Directory) {
    if (Row < 0 || Row >= int(rows_.size()) || Directory.empty()) return;
    rows_[std::size_t(Row)].Directory = Directory;
    emit dataChanged(index(Row, 0), index(Row, 0));
}

// The rows form a flat table, so a valid parent has no children.
int TRestoreRowsModel::rowCount(const QModelIndex& Parent) const {
    return Parent.isValid() ? 0 : int(rows_.size());
}

int TRestoreRowsModel::columnCount(const QModelIndex& Parent) const { return Parent.isValid() ? 0 : 2; }

// The edit role answers the same text as the display role, so an editor opens on the current
// directory instead of an empty field.
QVariant TRestoreRowsModel::data(const QModelIndex& Index, int Role) const {
    if (!Index.isValid() || (Role != Qt::DisplayRole && Role != Qt::EditRole)) return {};
    const TRestoreRow& R = rows_[std::size_t(Index.row())];
    return QString::fromStdString(Index.column() == 0 ? R.Directory : R.StoredFolders);
}

bool TRestoreRowsModel::setData(const QModelIndex& Index, const QVariant& Value, int Role) {
    if (!Index.isValid() || Index.column() != 0 || Role != Qt::EditRole) return false;
    const std::string Dir = Value.toString().trimmed().toStdString();
    // Text that is blank after trimming is refused, and the row keeps its former directory.
    if (Dir.empty()) return false;
    SetDirectory(Index.row(), Dir);
    return true;
}

Qt::ItemFlags TRestoreRowsModel::flags(const QModelIndex& Index) const {
    Qt::ItemFlags F = QAbstractTableModel::flags(Index);
    if (Index.column() == 0) F |= Qt::ItemIsEditable;
    return F;
}

QVariant TRestoreRowsModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
    if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole) return {};
    return Section == 0 ? QString("Download directory") : QString("Stored Folders");
}

// ---- The window --------------------------------------------------------------------------------

TdlgBR::TdlgBR(TBackupRestoreHost& Host, QWidget* Parent)
    : QDialog(Parent),
      host_(Host),
      backupReceiver_([this](TBackupEvent& E) {
          switch (E.Signal) {
              case TBackupSignal::Scale: Scale(E.Count); break;
              case TBackupSignal::Status: lblStatus_->setText(QString::fromStdString(E.Text)); break;
              case TBackupSignal::Position: Progress(E.Position); break;
              case TBackupSignal::Warning: host_.ShowError(E.Text); break;
              case TBackupSignal::Finished:
                  // A failure without a text closes the window without a message.
                  if (!E.Ok && !E.Text.empty()) host_.ShowError(E.Text);
                  Done(nullptr);
                  break;
          }
      }),
      restoreReceiver_([this](TRestoreEvent& E) {
          switch (E.Signal) {
              case TRestoreSignal::Scale: Scale(E.Count); break;
              case TRestoreSignal::Status: lblStatus_->setText(QString::fromStdString(E.Text)); break;
              case TRestoreSignal::Position: Progress(E.Position); break;
              case TRestoreSignal::Finished:
                  if (E.Failed > 0)
                      host_.ShowError(std::to_string(E.Failed) + " restored file(s) could not be written.");
                  Done(E.LastAdded);
                  break;
          }
      }) {
    setWindowTitle("Progress");
    setModal(true);
    // Both models are children of the window, which deletes them.
    folders_ = new TFolderChooserModel(this);
    rows_ = new TRestoreRowsModel(this);
    BuildDialogControls(*this, kBackupRestoreControls);
    lblStatus_ = findChild<QLabel*>("lblStatus");
    lblRate_ = findChild<QLabel*>("lblRate");
    bar_ = findChild<QProgressBar*>("prProgress");
    tree_ = findChild<QTreeView*>("Tree");
    list_ = findChild<QTreeView*>("List");
    // The view creates its selection model when a model is set, so this has to come before the
    // connect to selectionChanged below.
    tree_->setModel(folders_);
    tree_->setRootIsDecorated(true);
    list_->setModel(rows_);
    btnOK_ = findChild<QPushButton*>("btnOK");
    btnCancel_ = findChild<QPushButton*>("btnCancel");
    bar_->setRange(0, 100);
    tree_->setHeaderHidden(true);
    list_->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::DoubleClicked);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    // The window opens as a plain progress display; the choosers and the rate label are shown only
    // when a restore needs them.
    for (QWidget* W : std::initializer_list<QWidget*>{tree_, list_, btnOK_, lblRate_}) W->setVisible(false);
    connect(tree_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { TreeChange(); });
    connect(btnOK_, &QPushButton::clicked, this, [this] { btnOKClick(); });
    connect(btnCancel_, &QPushButton::clicked, this, [this] { btnCancelClick(); });
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& At) {
        const int Row = list_->indexAt(At).row();
        // A click below the last row hits no item and gives row -1, for which there is no menu.
        if (Row < 0) return;
        QMenu Menu(this);
        for (const std::string& D : host_.DownloadDirectories())
            Menu.addAction(QString::fromStdString(D), this, [this, Row, D] { DirectoryMenuClick(Row, D); });
        Menu.addAction("&Browse...", this, [this, Row] { BrowseRowDirectory(Row); });
        // A scroll area reports the menu position in viewport coordinates, so the viewport does
        // the mapping to the screen.
        Menu.exec(list_->viewport()->mapToGlobal(At));
    });
    rateTimer_ = new QTimer(this);
    rateTimer_->setInterval(1000);
    connect(rateTimer_, &QTimer::timeout, this, [this] { ShowRate(); });
    resize(460, 140);
}

TdlgBR::~TdlgBR() {
    *alive_ = false;
    // The flag is cleared first: an OnTerminate that comes later shares it through its own copy
    // and then leaves the destroyed window's members alone.
    if (backuper_) backuper_->Stop();
    if (restorer_) restorer_->Stop();
}

// Only stores the job. It has to be called before the window is shown, since FormShow() reads
// these values. Preset is not owned and must outlive the use made of it here.
void TdlgBR::SetBackup(std::string Archive, TDClass* Preset, std::string MenuCaption) {
    backup_ = true;
    archive_ = std::move(Archive);
    preset_ = Preset;
    menuCaption_ = std::move(MenuCaption);
}

void TdlgBR::SetRestore(std::vector<std::string> Archives, bool Automatic, TDContainer* PresetFolder,
                        std::string MenuCaption) {
    backup_ = false;
    archives_ = std::move(Archives);
    automatic_ = Automatic;
    presetFolder_ = PresetFolder;
    menuCaption_ = std::move(MenuCaption);
}

void TdlgBR::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    // A dialog can be shown more than once, but the job may start only the first time.
    if (!shown_) {
        shown_ = true;
        // Queued so that the window is up before work begins that may report an error or close it.
        // With this as context the call is dropped if the window is destroyed first.
        QTimer::singleShot(0, this, [this] { FormShow(); });
    }
}

void TdlgBR::FormShow() {
    if (backup_) {
        // "&Backup..." for a project named Shop gives the title "Backup Shop". With several nodes
        // selected, only the first is named.
        std::string Caption = StripMenuAccelerator(menuCaption_);
        const std::vector<TQBClass*> Sel = host_.Selection();
        if (preset_) Caption += " " + preset_->Caption;
        else if (!Sel.empty()) Caption += " " + Sel.front()->Caption;
        setWindowTitle(QString::fromStdString(Caption));
        StartBackup();
    } else {
        setWindowTitle(QString::fromStdString(StripMenuAccelerator(menuCaption_) + " Projects"));
        ReadArchives();
    }
}

void TdlgBR::StartBackup() {
    const std::vector<TQBClass*> Sel = host_.Selection();
    if (!preset_ && Sel.empty()) {
        reject();
        return;
    }
    auto* B = new TBackuper(BackupJobOf(Sel, preset_, archive_), backupReceiver_.Handle());
    // The worker deletes itself when it ends, so backuper_ is valid only until OnTerminate clears
    // it. Both are set up before Start(), because the thread may end at once.
    B->SetFreeOnTerminate(true);
    auto Alive = alive_;
    B->OnTerminate = [this, Alive](Thread*) {
        if (*Alive) backuper_ = nullptr;
    };
    backuper_ = B;
    // A thread that never started will not free itself, so it is deleted here. backuper_ is
    // cleared first, or reject() would call Stop() on a deleted object and Running() would keep
    // the window open.
    if (!B->Start()) {
        backuper_ = nullptr;
        delete B;
        host_.ShowError("The backup could not be started.");
        reject();
    }
}

void TdlgBR::ReadArchives() {
    // Runs in the window's own thread, before any worker exists. A set without objects ends the
    // window, with a message only if the error text is not empty.
    set_ = ReadBackupArchives(archives_);
    if (set_.Objects.empty()) {
        if (*RestoreReadError(set_)) host_.ShowError(RestoreReadError(set_));
        reject();
        return;
    }
    if (RestoreNeedsDirectories(set_)) ShowDirectoryChooser();
    else ShowFolderChooser();
}

void TdlgBR::ShowFolderChooser() {
    chooser_ = true;
    setWindowTitle("Choose folder to place the Project");
    lblStatus_->setVisible(false);
    bar_->setVisible(false);
    folders_->Rebuild();
    // Expands the rows present now, so it has to follow Rebuild().
    tree_->expandAll();
    // TreeChange() ignores selections while the tree is hidden, so the tree is shown before the
    // default folder is selected below; that selection then enables OK.
    tree_->setVisible(true);
    btnOK_->setVisible(true);
    btnOK_->setEnabled(false);
    btnOK_->setDefault(true);
    resize(width(), height() + 100);
    // The folder selected in the tree, or the folder of a selected project.
    const std::vector<TQBClass*> Sel = host_.Selection();
    TDContainer* Pick = Sel.empty() ? nullptr : DefaultRestoreFolder(Sel.front());
    if (Pick && folders_->IndexOf(Pick).isValid())
        tree_->selectionModel()->select(folders_->IndexOf(Pick), QItemSelectionModel::ClearAndSelect);
    if (presetFolder_ || automatic_) {
        // When the selection gave no folder, automatic mode takes the default one. Without a
        // selected row btnOKClick() would return at once and the window would stay waiting.
        if (automatic_ && !presetFolder_ && !tree_->selectionModel()->hasSelection())
            if (TDContainer* First = DefaultRestoreFolder(nullptr))
                tree_->selectionModel()->select(folders_->IndexOf(First), QItemSelectionModel::ClearAndSelect);
        btnOKClick();
    }
}

void TdlgBR::TreeChange() {
    if (chooser_ && tree_->isVisible()) btnOK_->setEnabled(tree_->selectionModel()->hasSelection());
}

void TdlgBR::ShowDirectoryChooser() {
    chooser_ = true;
    setWindowTitle("Choose folders to place Projects");
    lblStatus_->setVisible(false);
    bar_->setVisible(false);
    rows_->Reset(RestoreDirectoryRows(set_, automatic_));
    list_->setVisible(true);
    list_->resizeColumnToContents(0);
    btnOK_->setVisible(true);
    // No selection is needed here, so OK is available from the start.
    btnOK_->setEnabled(true);
    btnOK_->setDefault(true);
    resize(width(), height() + 100);
    if (automatic_) btnOKClick();
}

void TdlgBR::DirectoryMenuClick(int Row, const std::string& Directory) {
    rows_->SetDirectory(Row, AddTrailingSlash(Directory));
}

void TdlgBR::BrowseRowDirectory(int Row) {
    if (Row < 0 || Row >= int(rows_->Rows().size())) return;
    const std::string Chosen = host_.ChooseDirectory(rows_->Rows()[std::size_t(Row)].Directory);
    // An empty answer means the user cancelled, and the row stays as it is.
    if (!Chosen.empty()) DirectoryMenuClick(Row, Chosen);
}

void TdlgBR::btnOKClick() {
    // Ignores OK before a chooser is open and after a restore has begun, since set_ is moved away
    // below and can serve only one run.
    if (!chooser_ || Running()) return;
    TDContainer* Target = presetFolder_;
    // The target is the preset folder, else the folder selected in the tree, else the default one.
    // A visible tree is the sign that the folder chooser was used, so this must be settled before
    // the tree is hidden.
    if (!Target && tree_->isVisible()) {
        const QModelIndexList Sel = tree_->selectionModel()->selectedIndexes();
        if (Sel.isEmpty()) return;
        Target = folders_->FolderAt(Sel.front());
    }
    // A project read with folders has no folder chosen for it: it goes to the first one.
    if (!Target) Target = DefaultRestoreFolder(nullptr);
    // Cleared before the tree is hidden, so that later selection changes no longer reach the OK
    // button.
    chooser_ = false;
    tree_->setVisible(false);
    list_->setVisible(false);
    btnOK_->setVisible(false);
    lblStatus_->setVisible(true);
    bar_->setVisible(true);
    setWindowTitle("Progress");
    resize(width(), 140);
    TRestorePlan Plan;
    Plan.Set = std::move(set_);
    Plan.TargetFolder = Target;
    Plan.Rows = rows_->Rows();
    Plan.ConfirmRestore = host_.ConfirmRestore();
    auto* R = new TRestorer(std::move(Plan), host_, restoreReceiver_.Handle());
    R->SetFreeOnTerminate(true);
    auto Alive = alive_;
    R->OnTerminate = [this, Alive](Thread*) {
        if (*Alive) restorer_ = nullptr;
    };
    // The counter is shared, so ShowRate() can still read it after the worker has deleted itself.
    // It is fetched before Start(), while R is certain to exist.
    rate_ = R->Counter();
    restorer_ = R;
    lblRate_->setVisible(true);
    rateTimer_->start();
    // As in StartBackup(), the pointer is cleared before the delete so that reject() really closes
    // the window.
    if (!R->Start()) {
        restorer_ = nullptr;
        delete R;
        host_.ShowError("The restore could not be started.");
        reject();
    }
}

void TdlgBR::ShowRate() {
    if (!rate_) {
        lblRate_->setVisible(false);
        return;
    }
    // Reads and zeroes the count in one atomic step, so a file counted meanwhile is not lost. The
    // timer ticks every 1000 ms, so 12 files since the last tick show as "12 files/second."
    lblRate_->setText(QString::number(rate_->exchange(0)) + " files/second.");
}

void TdlgBR::Scale(std::int64_t Count) {
    bar_->setValue(0);
    // Positions count from zero, so the last one, Count - 1, stands for 100 percent. A Count of 5
    // gives scale 4, and position 1 shows 25.
    scale_ = Count - 1;
}

void TdlgBR::Progress(std::int64_t Position) {
    if (Position < 0) return;
    // A Count of 1 or less leaves no scale to divide by, and the bar stays at 0. Positions beyond
    // the scale are capped: 7 of 4 shows 100.
    if (scale_ > 0) bar_->setValue(int(std::min(Position, scale_) * 100 / scale_));
}

// Common end of both workers, reached through their Finished events. Select is null after a
// backup.
void TdlgBR::Done(TQBClass* Select) {
    rateTimer_->stop();
    rate_.reset();
    bar_->setValue(0);
    if (Select) host_.SelectNode(*Select);
    host_.Notify("Done: " + windowTitle().toStdString());
    accept();
}

void TdlgBR::btnCancelClick() { reject(); }

void TdlgBR::reject() {
    // A running worker is told to stop; its end closes the window.
    if (backuper_) backuper_->Stop();
    if (restorer_) restorer_->Stop();
    // Running() stays true until OnTerminate clears the pointer, so with a worker active this call
    // leaves the window open and Done() closes it later.
    if (!Running()) QDialog::reject();
}

void TdlgBR::closeEvent(QCloseEvent* Event) {
    // Closing from the title bar acts like Cancel: the worker is told to stop and the event is
    // ignored, which keeps the window alive for the worker's last events.
    if (Running()) {
        reject();
        Event->ignore();
        return;
    }
    QDialog::closeEvent(Event);
}

}  // namespace tw
