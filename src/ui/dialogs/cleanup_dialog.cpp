// The clean-up window.
#include "ui/dialogs/cleanup_dialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "foundation/strsearch.h"
#include "foundation/web_util.h"
#include "platform/paths.h"

namespace tw {

namespace {

// Deletes listed files on a worker and reports the share done, then the count.
template <class Done>
class TDeleteWorker : public Thread {
public:
    // Both lists are taken by value and moved in, so the worker owns its data and the window can
    // change its own lists while the deletion runs.
    TDeleteWorker(std::vector<TUnusedFile> Files, std::vector<std::string> Roots, WindowHandle Report)
        : files_(std::move(Files)), roots_(std::move(Roots)), report_(Report) {}

protected:
    // Runs on the worker thread and reports only through PostToolEvent. A progress step carries
    // its Percent; the closing message sets only Deleted and keeps the Percent that Done starts
    // with, which is how the receiver tells the two apart.
    void Execute() override {
        Done End;
        End.Deleted = DeleteUnusedFiles(files_, roots_, [this](int Percent) {
            Done Step;
            Step.Percent = Percent;
            PostToolEvent(report_, std::move(Step));
        });
        PostToolEvent(report_, std::move(End));
    }

private:
    std::vector<TUnusedFile> files_;
    std::vector<std::string> roots_;
    WindowHandle report_;
};

}  // namespace

// ---- The tree ----------------------------------------------------------------------------------

int TUnusedTreeModel::Child(int Parent, const std::string& Caption, const std::string& Prefix,
                            const std::string& Path, bool File) {
    // Siblings are matched by lower-case caption, so "Img" and "img" under one parent share a
    // node. The first spelling stays, and a later call gets the existing id with its other
    // arguments ignored.
    const std::string Key = LowerAscii(Caption);
    const auto It = nodes_[std::size_t(Parent)].ByName.find(Key);
    if (It != nodes_[std::size_t(Parent)].ByName.end()) return It->second;
    // The id is the node's place in nodes_. Model indexes carry the same number as their internal
    // id, so nodes must not be moved or removed between two resets.
    const int Id = int(nodes_.size());
    Node N;
    N.Caption = Caption;
    N.Prefix = Prefix;
    N.Path = Path;
    N.File = File;
    N.Parent = Parent;
    // The row is the number of siblings before this one is added, so it equals the node's place in
    // the parent's Children.
    N.Row = int(nodes_[std::size_t(Parent)].Children.size());
    // Adding a node can reallocate nodes_, so the parent is looked up by number again afterwards;
    // a reference taken earlier would dangle.
    nodes_.push_back(std::move(N));
    nodes_[std::size_t(Parent)].Children.push_back(Id);
    nodes_[std::size_t(Parent)].ByName.emplace(Key, Id);
    return Id;
}

// Builds the whole tree anew from the flat list. Everything between beginResetModel and
// endResetModel is hidden from the view, and indexes held from before are invalid afterwards.
void TUnusedTreeModel::Reset(const std::vector<TUnusedFile>& Files, const std::vector<std::string>& Roots) {
    beginResetModel();
    nodes_.clear();
    Node Top;
    Top.Caption = kUnusedTopCaption;
    Top.Prefix = std::string(kUnusedTop) + '\x13';
    nodes_.push_back(std::move(Top));
    for (const TUnusedFile& F : Files) {
        // F.Root is a position in Roots; an entry that points outside the list gets no node.
        if (F.Root >= Roots.size()) continue;
        const std::string Root = AddTrailingSlash(Roots[F.Root]);
        // The path must lie below its root, compared without regard to ASCII case. A path no
        // longer than the root would leave no name for a leaf.
        if (F.Path.size() <= Root.size() || LowerAscii(F.Path.substr(0, Root.size())) != LowerAscii(Root))
            continue;
        // The first file of a root creates its node, and later files of that root find it again by
        // caption.
        int At = Child(0, Root, UnusedKey(Root, ""), Root, false);
        std::size_t From = Root.size();
        // Takes one folder per pass. With root "C:\d\" and path "C:\d\a\b.htm", From is 5 and Cut
        // is 6: the folder "a" gets the path "C:\d\a\" and the key for "a\". From becomes 7, no
        // further backslash is found, and "b.htm" becomes the leaf.
        for (;;) {
            const std::size_t Cut = F.Path.find('\\', From);
            if (Cut == std::string::npos) {
                Child(At, F.Path.substr(From), F.Key, F.Path, true);
                break;
            }
            const std::string Below = F.Path.substr(Root.size(), Cut + 1 - Root.size());
            At = Child(At, F.Path.substr(From, Cut - From), UnusedKey(Root, Below), F.Path.substr(0, Cut + 1),
                       false);
            From = Cut + 1;
        }
    }
    endResetModel();
}

std::string TUnusedTreeModel::PrefixOf(const QModelIndex& Index) const {
    return Index.isValid() ? nodes_[std::size_t(Index.internalId())].Prefix : std::string();
}

bool TUnusedTreeModel::IsFile(const QModelIndex& Index) const {
    return Index.isValid() && nodes_[std::size_t(Index.internalId())].File;
}

std::string TUnusedTreeModel::PathOf(const QModelIndex& Index) const {
    return Index.isValid() ? nodes_[std::size_t(Index.internalId())].Path : std::string();
}

// Compares the stored path exactly, case included; folder paths end in a backslash. The search
// starts at 1 because node 0 is the top, which has no path.
QModelIndex TUnusedTreeModel::Find(const std::string& Path) const {
    for (std::size_t I = 1; I < nodes_.size(); ++I)
        if (nodes_[I].Path == Path) return createIndex(nodes_[I].Row, 0, quintptr(I));
    return {};
}

QModelIndex TUnusedTreeModel::index(int Row, int Column, const QModelIndex& Parent) const {
    if (Column != 0 || nodes_.empty()) return {};
    // The invisible Qt root has one child, the top, which is node 0 at row 0.
    if (!Parent.isValid()) return Row == 0 ? createIndex(0, 0, quintptr(0)) : QModelIndex();
    const std::vector<int>& List = nodes_[std::size_t(Parent.internalId())].Children;
    if (Row < 0 || Row >= int(List.size())) return {};
    return createIndex(Row, 0, quintptr(List[std::size_t(Row)]));
}

QModelIndex TUnusedTreeModel::parent(const QModelIndex& Child) const {
    if (!Child.isValid()) return {};
    const int P = nodes_[std::size_t(Child.internalId())].Parent;
    // The top has Parent -1 and so returns an invalid index. For other nodes the result needs the
    // parent's own row among its siblings, not the child's row.
    return P < 0 ? QModelIndex() : createIndex(nodes_[std::size_t(P)].Row, 0, quintptr(P));
}

int TUnusedTreeModel::rowCount(const QModelIndex& Parent) const {
    // No nodes exist before the first Reset, so the top may not be reported yet. By Qt convention
    // only column 0 has children.
    if (nodes_.empty() || Parent.column() > 0) return 0;
    if (!Parent.isValid()) return 1;
    return int(nodes_[std::size_t(Parent.internalId())].Children.size());
}

int TUnusedTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant TUnusedTreeModel::data(const QModelIndex& Index, int Role) const {
    if (!Index.isValid() || Role != Qt::DisplayRole) return {};
    return QString::fromStdString(nodes_[std::size_t(Index.internalId())].Caption);
}

// ---- The window --------------------------------------------------------------------------------

TdlgCleanUp::TdlgCleanUp(TCleanUpHost& Host, QWidget* Parent)
    : QDialog(Parent),
      host_(Host),
      scanReceiver_([this](TCleanUpEvent& E) { OnScan(E); }),
      deleteReceiver_([this](TDeleteDone& D) { OnDeleted(D); }) {
    setWindowTitle("Clean downloaded sites");
    model_ = new TUnusedTreeModel(this);
    // The controls are created from the table first; the findChild calls below look them up by the
    // names in that table, so a renamed entry must be renamed here too.
    BuildDialogControls(*this, kCleanUpControls);
    lblStatus_ = findChild<QLabel*>("lblStatus");
    bar_ = findChild<QProgressBar*>("prProgress");
    tree_ = findChild<QTreeView*>("DirTree");
    // setModel gives the view a new selection model, so it has to come before the connection to
    // selectionChanged below.
    tree_->setModel(model_);
    tree_->setRootIsDecorated(true);
    tree_->setHeaderHidden(true);
    tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    btnMaps_ = findChild<QPushButton*>("btnMaps");
    btnDelSel_ = findChild<QPushButton*>("btnDelSel");
    btnDelAll_ = findChild<QPushButton*>("btnDelAll");
    btnAbort_ = findChild<QPushButton*>("btnAbort");
    btnClose_ = findChild<QPushButton*>("btnClose");
    bar_->setRange(0, 100);
    // Nothing can be deleted until a scan has delivered its lists; OnScan and Refill enable these
    // controls.
    for (QPushButton* B : {btnMaps_, btnDelSel_, btnDelAll_}) B->setEnabled(false);
    tree_->setEnabled(false);
    btnClose_->setVisible(false);
    connect(btnAbort_, &QPushButton::clicked, this, [this] { btnAbortClick(); });
    connect(btnClose_, &QPushButton::clicked, this, [this] { close(); });
    connect(btnDelAll_, &QPushButton::clicked, this, [this] { btnDelAllClick(); });
    connect(btnDelSel_, &QPushButton::clicked, this, [this] { btnDelSelClick(); });
    connect(btnMaps_, &QPushButton::clicked, this, [this] { btnMapsClick(); });
    connect(tree_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { DirTreeChange(); });
    connect(tree_, &QTreeView::doubleClicked, this, [this](const QModelIndex& I) {
        // A double click on a folder is left to the tree, which expands or collapses it.
        if (model_->IsFile(I)) OpenSelected();
    });
    connect(tree_, &QWidget::customContextMenuRequested, this, [this](const QPoint& At) {
        const QModelIndex I = tree_->indexAt(At);
        // Empty space and the top row get no menu, as the top is neither a file nor a directory.
        if (!I.isValid() || !I.parent().isValid()) return;
        // A right click outside the selection selects just that row. Inside a selection of several
        // rows it changes nothing, so Delete applies to them all.
        if (!tree_->selectionModel()->isSelected(I))
            tree_->selectionModel()->select(I, QItemSelectionModel::ClearAndSelect);
        QMenu Menu(this);
        Menu.addAction(kCleanUpOpenItem, this, [this] { OpenSelected(); });
        Menu.addAction(kCleanUpDeleteItem, this, [this] { btnDelSelClick(); });
        Menu.exec(tree_->viewport()->mapToGlobal(At));
    });
    resize(560, 460);
}

// The scan worker frees itself and can outlive the window. The shared flag is cleared first, so
// that its OnTerminate handler no longer touches this object.
TdlgCleanUp::~TdlgCleanUp() {
    *alive_ = false;
    if (scanner_) scanner_->Stop();
}

void TdlgCleanUp::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    // Qt sends a show event each time the window is shown again; the scan starts only the first
    // time.
    if (!shown_) {
        shown_ = true;
        // Starts the scan from the event loop, after the show event is done, since FormShow may
        // already close the window with reject().
        QTimer::singleShot(0, this, [this] { FormShow(); });
    }
}

void TdlgCleanUp::FormShow() {
    auto* T = new TCleanUp(CleanUpJobOf(), scanReceiver_.Handle());
    T->SetFreeOnTerminate(true);
    auto Alive = alive_;
    // The handler holds its own share of the flag, so the flag can still be read when the window
    // is gone. Clearing scanner_ keeps Stop() from being called on a freed worker.
    T->OnTerminate = [this, Alive](Thread*) {
        if (*Alive) scanner_ = nullptr;
    };
    scanner_ = T;
    // A worker that did not start will not free itself, so it is deleted here, after scanner_ has
    // been cleared.
    if (!T->Start()) {
        scanner_ = nullptr;
        delete T;
        host_.ShowError("The scan could not be started.");
        reject();
    }
}

void TdlgCleanUp::OnScan(TCleanUpEvent& E) {
    switch (E.Signal) {
        case TCleanUpSignal::Scale:
            bar_->setValue(0);
            // The last position counts as 100 percent. A Count of 201 gives a scale of 200, and
            // Position 50 then shows 25.
            scale_ = E.Count - 1;
            return;
        case TCleanUpSignal::Status:
            lblStatus_->setText(QString::fromStdString(E.Text));
            return;
        case TCleanUpSignal::Position:
            // A Count of 1 gives scale 0, which must not be divided by. The smaller of position
            // and scale keeps the bar from passing 100.
            if (scale_ > 0) bar_->setValue(int(std::min(E.Position, scale_) * 100 / scale_));
            return;
        case TCleanUpSignal::Done:
            break;
    }
    TCleanUpResult& R = E.Result;
    // A stopped scan is where Abort and a postponed close end: the window goes away and the lists
    // are not taken over.
    if (R.Stopped) {
        QDialog::reject();
        return;
    }
    ApplyKnownDownloadDirs(R);
    btnAbort_->setVisible(false);
    btnClose_->setVisible(true);
    bar_->setValue(0);
    lblStatus_->setText(QString::fromStdString(R.Error));
    // After a failed scan the error text stays in the status line, the tree and the delete buttons
    // stay disabled, and Close is available.
    if (!R.Ok) return;
    unused_ = std::move(R.Unused);
    roots_ = std::move(R.Roots);
    unusedMaps_ = std::move(R.UnusedMaps);
    btnMaps_->setEnabled(!unusedMaps_.empty());
    // The tree need not be filled first: btnDelAllClick either accepts at once or starts the
    // deletion, which calls Refill itself.
    if (automatic_) {
        btnDelAllClick();
        return;
    }
    Refill();
}

// Brings tree and buttons in line with unused_ and deleting_, so call it after changing either.
// The reset drops the selection without a selectionChanged signal, which is why DirTreeChange is
// called directly.
void TdlgCleanUp::Refill() {
    model_->Reset(unused_, roots_);
    tree_->setEnabled(true);
    tree_->expand(model_->index(0, 0));
    btnDelAll_->setEnabled(!unused_.empty() && !deleting_);
    DirTreeChange();
}

void TdlgCleanUp::DirTreeChange() {
    bool Below = false;
    // Only the top has no valid parent, so selecting it alone does not enable the button.
    for (const QModelIndex& I : tree_->selectionModel()->selectedIndexes()) Below = Below || I.parent().isValid();
    btnDelSel_->setEnabled(Below && !deleting_);
}

void TdlgCleanUp::btnAbortClick() {
    // Only asks the worker to stop; the window closes later, when OnScan receives the stopped
    // result.
    if (scanner_) scanner_->Stop();
}

void TdlgCleanUp::closeEvent(QCloseEvent* Event) {
    if (scanner_) {
        scanner_->Stop();  // the window closes when the scan has stopped
        Event->ignore();
        return;
    }
    QDialog::closeEvent(Event);
}

void TdlgCleanUp::Delete(std::vector<TUnusedFile> Files) {
    // One deletion runs at a time; a second request is dropped, not queued.
    if (Files.empty() || deleting_) return;
    // The files go from the list now; the worker deletes them.
    std::set<std::string> Gone;
    // The keys are collected before Files is moved into the worker.
    for (const TUnusedFile& F : Files) Gone.insert(F.Key);
    unused_.erase(std::remove_if(unused_.begin(), unused_.end(),
                                 [&Gone](const TUnusedFile& F) { return Gone.count(F.Key) != 0; }),
                  unused_.end());
    deleting_ = true;
    // The worker gets roots_ as well, because each file names its root by position in that list.
    auto* W = new TDeleteWorker<TDeleteDone>(std::move(Files), roots_, deleteReceiver_.Handle());
    W->SetFreeOnTerminate(true);
    // Refill runs with deleting_ already set, so both delete buttons are disabled. It also comes
    // before Start, after which W may free itself and must not be used.
    Refill();
    if (!W->Start()) {
        delete W;
        // A default TDeleteDone has Percent -1, so OnDeleted takes its closing branch and clears
        // deleting_.
        TDeleteDone D;
        OnDeleted(D);
    }
}

void TdlgCleanUp::OnDeleted(TDeleteDone& D) {
    // Zero or more is a progress step; the default -1 marks the end of the deletion.
    if (D.Percent >= 0) {
        bar_->setValue(D.Percent);
        return;
    }
    deleting_ = false;
    bar_->setValue(0);
    Refill();
    if (automatic_) accept();
}

void TdlgCleanUp::btnDelAllClick() {
    // Delete returns at once for an empty list and no closing message would follow, so automatic
    // mode has to accept here.
    if (automatic_ && unused_.empty()) {
        accept();
        return;
    }
    // Delete takes its argument by value, so this passes a copy that survives the removal from
    // unused_.
    Delete(unused_);
}

// A selected folder stands for the files whose keys begin with its prefix. If a folder with three
// files is selected together with one of them, that file is found twice, but Seen lets it through
// once and three files are deleted.
void TdlgCleanUp::btnDelSelClick() {
    std::vector<TUnusedFile> Files;
    std::set<std::string> Seen;
    for (const QModelIndex& I : tree_->selectionModel()->selectedIndexes()) {
        if (!I.parent().isValid()) continue;
        const std::string Prefix = model_->PrefixOf(I);
        for (TUnusedFile& F : UnusedWithPrefix(unused_, Prefix))
            if (Seen.insert(F.Key).second) Files.push_back(std::move(F));
    }
    // The selection comes in no useful order; sorting by key makes the order of deletion
    // independent of how the rows were picked.
    std::sort(Files.begin(), Files.end(), [](const TUnusedFile& A, const TUnusedFile& B) { return A.Key < B.Key; });
    Delete(std::move(Files));
}

void TdlgCleanUp::OpenSelected() {
    const QModelIndexList Sel = tree_->selectionModel()->selectedIndexes();
    // With several rows selected only the first is opened, and nothing happens if that one is the
    // top.
    if (Sel.isEmpty() || !Sel.front().parent().isValid()) return;
    host_.OpenPath(model_->PathOf(Sel.front()));
}

void TdlgCleanUp::btnMapsClick() {
    if (unusedMaps_.empty()) return;
    const std::string Question =
        "Do you want to remove " + std::to_string(unusedMaps_.size()) + " unused Project Map files?";
    // The question's title is the button's caption without the "&" mark.
    if (!host_.Confirm(Question, StripMenuAccelerator(btnMaps_->text().toStdString()))) return;
    // Unlike the unused files, the map files are deleted right here and not on a worker. The list
    // is then emptied, so the button stays disabled.
    DeleteUnusedMapFiles(unusedMaps_, DefaultDataFolder());
    unusedMaps_.clear();
    btnMaps_->setEnabled(false);
}

}  // namespace tw
