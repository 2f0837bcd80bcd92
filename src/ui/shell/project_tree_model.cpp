/*
 * Serves the store's folder and project lists to Qt views as a one-column tree without copying the
 * structure: indexes carry object pointers, and rows are looked up in the live lists on request.
 * Two maps sit beside the lists, one with the parent of each announced folder and one with the
 * last pictures of each announced project; Remember fills them and Forget empties them. Insert and
 * Take wrap an edit of the lists in Qt's begin and end calls, and Add and Appended both finish in
 * Insert. The two sorts reorder a list and then remap the persistent indexes, so that selection
 * and expansion follow the objects.
 */
#include "ui/shell/project_tree_model.h"

#include <QCoreApplication>
#include <QMimeData>

#include <algorithm>

#include "foundation/strsearch.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"

namespace tw {

namespace {

constexpr int kIconCount = 18;
// The state image is the overlay minus this, or kStateNoOverlay.
constexpr int kStateFromOverlay = 33;

QString Caption(const TQBClass& O) {
    return QString::fromUtf8(O.Caption.data(), qsizetype(O.Caption.size()));
}

}  // namespace

// The run state is chosen by priority: active work first, then a schedule, then an earlier start.
// That gives the overlay, which two corrections may replace, and the state image is derived from
// the final overlay. For example, a project with Icon 5 that is running gets image 39 + 5 = 44,
// overlay 34 and state 34 - 33 = 1.
TNodePictures ProjectNodePictures(const TDClass& P, const TRunStateInput& In) {
    TNodePictures Pic;
    Pic.Image = (P.Icon >= 1 && P.Icon <= kIconCount) ? kProjectIconBase + P.Icon : kProjectImage;
    Pic.SelectedImage = Pic.Image;
    // Queued records, records waiting to be parsed or a page being saved through the browser each
    // count as work; with work present, either pause turns Running into Paused.
    const bool Active = P.QueuedCount.load() > 0 || P.ParsePendingCount.load() > 0 || In.BrowserSaves;
    enum class Run { Running, Paused, Scheduled, Done, NeverRun } S;
    if (Active && !In.GlobalPause && !In.QueuePaused) {
        S = Run::Running;
    } else if (Active) {
        S = Run::Paused;
    } else if (P.When >= 1) {
        S = Run::Scheduled;
    } else if (P.LastStart != 0) {
        S = Run::Done;
    } else {
        S = Run::NeverRun;
    }
    switch (S) {
        case Run::Running: Pic.Overlay = kOverlayRunning; break;
        case Run::Paused: Pic.Overlay = kOverlayPaused; break;
        case Run::Scheduled: Pic.Overlay = kOverlayScheduled; break;
        // The done overlay is for the default image 31; a project with its own icon (40 and up)
        // gets none here, though the corrections below can still set one.
        case Run::Done: Pic.Overlay = Pic.Image < kProjectIconBase + 1 ? kOverlayDone : -1; break;
        case Run::NeverRun: Pic.Overlay = -1; break;
    }
    // A run that saved nothing and ended on exactly one error failed to start.
    if (S == Run::Done && P.S200 + P.S304 + P.SAbr == 0 && P.S400 + P.SErr == 1)
        Pic.Overlay = kOverlayStartFailed;
    // Comes last so that it wins over done and start failed. Active or scheduled projects keep
    // their overlay even when they are marked stopped.
    if (P.Stopped && S != Run::Running && S != Run::Scheduled && S != Run::Paused)
        Pic.Overlay = kOverlayStopped;
    // Overlays 34 to 39 become states 1 to 6; without an overlay the state is 7, not -1.
    Pic.State = Pic.Overlay >= 0 ? Pic.Overlay - kStateFromOverlay : kStateNoOverlay;
    return Pic;
}

TNodePictures FolderNodePictures() {
    TNodePictures Pic;
    Pic.Image = kFolderImage;
    Pic.SelectedImage = kFolderSelectedImage;
    return Pic;
}

bool IsProjectNode(const TQBClass* Object) { return dynamic_cast<const TDClass*>(Object) != nullptr; }

bool IsFolderNode(const TQBClass* Object) {
    return dynamic_cast<const TDContainer*>(Object) != nullptr;
}

// ---- The model ------------------------------------------------------------------------------

TProjectTreeModel::TProjectTreeModel(QObject* Parent) : QAbstractItemModel(Parent) { Reload(); }

TProjectTreeModel::~TProjectTreeModel() = default;

// The static cast is valid because createIndex is given a TQBClass pointer throughout this class.
// The object must still be alive when the result is used.
TQBClass* TProjectTreeModel::ObjectAt(const QModelIndex& Index) {
    return Index.isValid() ? static_cast<TQBClass*>(Index.internalPointer()) : nullptr;
}

// A null Folder stands for the invisible root, whose rows are the store's root folders. A row out
// of range gives an invalid index.
QModelIndex TProjectTreeModel::IndexOfFolderChild(TDContainer* Folder, int Row) const {
    if (!Folder) {
        auto& Roots = RootFolders();
        if (Row < 0 || std::size_t(Row) >= Roots.size()) return {};
        // The cast to the base class comes before the pointer becomes a void pointer, since
        // ObjectAt reads it back as TQBClass and a derived pointer need not have the same address.
        return createIndex(Row, 0, static_cast<TQBClass*>(Roots[std::size_t(Row)].get()));
    }
    if (Row < 0 || Row >= Folder->ChildCount()) return {};
    return createIndex(Row, 0, Folder->Children[std::size_t(Row)].get());
}

QModelIndex TProjectTreeModel::index(int Row, int Column, const QModelIndex& Parent) const {
    if (Column != 0) return {};
    TQBClass* P = ObjectAt(Parent);
    // A valid parent that is a project has no rows. An invalid parent passes with P null, which
    // selects the root folders below.
    if (Parent.isValid() && !IsFolderNode(P)) return {};
    return IndexOfFolderChild(static_cast<TDContainer*>(P), Row);
}

// A project names its folder itself, while a folder is looked up in the map. Null is therefore
// ambiguous: a top-level folder and an unknown one give the same answer, and IndexOf tells them
// apart.
TDContainer* TProjectTreeModel::ParentOf(const TQBClass* Object) const {
    if (auto* P = dynamic_cast<const TDClass*>(Object)) return P->ParentFolder;
    auto It = folderParent_.find(Object);
    return It == folderParent_.end() ? nullptr : It->second;
}

int TProjectTreeModel::RowOf(const TQBClass* Object) const {
    TDContainer* Parent = ParentOf(Object);
    if (Parent) return Parent->IndexOfChild(Object);
    const auto& Roots = RootFolders();
    for (std::size_t I = 0; I < Roots.size(); ++I)
        if (Roots[I].get() == Object) return int(I);
    return -1;
}

QModelIndex TProjectTreeModel::IndexOf(const TQBClass* Object) const {
    if (!Object) return {};
    // Without this check a folder already in the root list but not yet announced would get an
    // index, since RowOf would find it there.
    if (IsFolderNode(Object) && !folderParent_.count(Object)) return {};
    const int Row = RowOf(Object);
    if (Row < 0) return {};
    return createIndex(Row, 0, const_cast<TQBClass*>(Object));
}

// The keys of the two maps double as the register of announced objects: pictures_ for projects,
// folderParent_ for folders.
bool TProjectTreeModel::HasNode(const TQBClass* Object) const {
    if (auto* P = dynamic_cast<const TDClass*>(Object)) return pictures_.count(P) > 0;
    return Object && folderParent_.count(Object) > 0;
}

QModelIndex TProjectTreeModel::parent(const QModelIndex& Child) const {
    TDContainer* Parent = ParentOf(ObjectAt(Child));
    return Parent ? IndexOf(Parent) : QModelIndex();
}

int TProjectTreeModel::rowCount(const QModelIndex& Parent) const {
    if (!Parent.isValid()) return int(RootFolders().size());
    // By Qt's convention for tree models, children hang below column 0.
    if (Parent.column() != 0) return 0;
    auto* F = dynamic_cast<TDContainer*>(ObjectAt(Parent));
    return F ? F->ChildCount() : 0;
}

int TProjectTreeModel::columnCount(const QModelIndex&) const { return 1; }

Qt::ItemFlags TProjectTreeModel::flags(const QModelIndex& Index) const {
    if (!Index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags F = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (IsProjectNode(ObjectAt(Index))) F |= Qt::ItemNeverHasChildren;
    // Editing is offered while a rename handler is set, because setData has nowhere else to send
    // the text.
    if (OnRename) F |= Qt::ItemIsEditable;
    return F | Qt::ItemIsDragEnabled;
}

namespace {

// The process id tells apart two running copies of the program, and the model's address two models
// within one process. The token is compared as bytes and never turned back into a pointer.
QByteArray TreeDragToken(const TProjectTreeModel* Model) {
    return QByteArray::number(qint64(QCoreApplication::applicationPid())) + ":" +
           QByteArray::number(quint64(reinterpret_cast<quintptr>(Model)));
}

}  // namespace

QStringList TProjectTreeModel::mimeTypes() const { return {QString::fromLatin1(kTreeNodesFormat)}; }

// The indexes decide just whether there is a drag at all; the nodes are not recorded in the data.
// The caller takes ownership of the returned object.
QMimeData* TProjectTreeModel::mimeData(const QModelIndexList& Indexes) const {
    if (Indexes.isEmpty()) return nullptr;
    auto* Data = new QMimeData;
    Data->setData(QString::fromLatin1(kTreeNodesFormat), TreeDragToken(this));
    return Data;
}

Qt::DropActions TProjectTreeModel::supportedDragActions() const { return Qt::MoveAction; }

bool TProjectTreeModel::IsOwnTreeDrag(const QMimeData& Data) const {
    return Data.data(QString::fromLatin1(kTreeNodesFormat)) == TreeDragToken(this);
}

// True means that the text was handed to OnRename, not that the caption changed. No dataChanged is
// emitted here; views hear of a new caption through Renamed.
bool TProjectTreeModel::setData(const QModelIndex& Index, const QVariant& Value, int Role) {
    TQBClass* O = ObjectAt(Index);
    if (!O || Role != Qt::EditRole || !OnRename) return false;
    OnRename(*O, Value.toString().toStdString());
    return true;
}

QVariant TProjectTreeModel::data(const QModelIndex& Index, int Role) const {
    const TQBClass* O = ObjectAt(Index);
    if (!O) return {};
    TNodePictures Pic;
    // Relies on the four picture roles being consecutive in the enum, from ImageRole to StateRole;
    // a role put between them would also enter this branch.
    if (Role >= ImageRole && Role <= StateRole) {
        if (auto* P = dynamic_cast<const TDClass*>(O)) {
            auto It = pictures_.find(P);
            // A project not yet announced has no stored pictures, so they are computed on the spot
            // as if nothing were paused.
            Pic = It != pictures_.end() ? It->second : ProjectNodePictures(*P, {});
        } else {
            Pic = FolderNodePictures();
        }
    }
    switch (Role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
        case Qt::ToolTipRole:
            return Caption(*O);
        case ObjectRole:
            return QVariant::fromValue(reinterpret_cast<quintptr>(O));
        case ImageRole:
            return Pic.Image;
        case SelectedImageRole:
            return Pic.SelectedImage;
        case OverlayRole:
            return Pic.Overlay;
        case StateRole:
            return Pic.State;
        case KindRole:
            return O->Kind;
        default:
            return {};
    }
}

// ---- Tree order -------------------------------------------------------------------------------

std::size_t TProjectTreeModel::NodeCount() const {
    std::size_t N = 0;
    std::function<void(const TDContainer&)> Walk = [&](const TDContainer& F) {
        ++N;
        for (const auto& C : F.Children) {
            if (auto* Sub = dynamic_cast<const TDContainer*>(C.get()))
                Walk(*Sub);
            else
                ++N;
        }
    };
    for (const auto& F : RootFolders())
        if (F) Walk(*F);
    return N;
}

// Counts down in depth-first order, a folder before its children. With roots A (p1, B (p2)) and C
// the numbers are A 0, p1 1, B 2, p2 3, C 4. For N = 2, A lowers Left to 1 and p1 to 0, so B is
// the match. A true result from Walk ends the outer walks as well.
TQBClass* TProjectTreeModel::NodeAt(std::int64_t N) const {
    if (N < 0) return nullptr;
    std::int64_t Left = N;
    TQBClass* Found = nullptr;
    std::function<bool(TDContainer&)> Walk = [&](TDContainer& F) {
        if (Left-- == 0) {
            Found = &F;
            return true;
        }
        for (const auto& C : F.Children) {
            if (auto* Sub = dynamic_cast<TDContainer*>(C.get())) {
                if (Walk(*Sub)) return true;
            } else if (Left-- == 0) {
                Found = C.get();
                return true;
            }
        }
        return false;
    };
    for (const auto& F : RootFolders())
        if (F && Walk(*F)) break;
    return Found;
}

// The inverse of NodeAt, so both must visit nodes in the same order. N counts the nodes passed
// before the match: in the example there, p2 is reached after A, p1 and B and gives 3.
std::int64_t TProjectTreeModel::NodeNumberOf(const TQBClass* Object) const {
    std::int64_t N = 0;
    bool Found = false;
    std::function<bool(const TDContainer&)> Walk = [&](const TDContainer& F) {
        if (&F == Object) return Found = true;
        ++N;
        for (const auto& C : F.Children) {
            if (auto* Sub = dynamic_cast<const TDContainer*>(C.get())) {
                if (Walk(*Sub)) return true;
            } else {
                if (C.get() == Object) return Found = true;
                ++N;
            }
        }
        return false;
    };
    for (const auto& F : RootFolders())
        if (F && Walk(*F)) break;
    return Found ? N : -1;
}

// ---- Changes ----------------------------------------------------------------------------------

void TProjectTreeModel::Remember(TDContainer* Parent, TQBClass* Object) {
    // Registers a whole subtree, so a folder inserted with its contents becomes known at once.
    // Parent is recorded for folders; a project's parent is read from the project. Pictures start
    // from a default run state until UpdateProjectNodeImage supplies the real one.
    if (auto* F = dynamic_cast<TDContainer*>(Object)) {
        folderParent_[F] = Parent;
        for (const auto& C : F->Children) Remember(F, C.get());
    } else if (auto* P = dynamic_cast<TDClass*>(Object)) {
        pictures_[P] = ProjectNodePictures(*P, {});
    }
}

void TProjectTreeModel::Forget(TQBClass* Object) {
    if (auto* F = dynamic_cast<TDContainer*>(Object)) {
        folderParent_.erase(F);
        for (const auto& C : F->Children) Forget(C.get());
    } else if (auto* P = dynamic_cast<TDClass*>(Object)) {
        pictures_.erase(P);
    }
}

void TProjectTreeModel::Reload() {
    beginResetModel();
    // The old keys may point to objects that are already gone, so the maps are cleared outright;
    // Forget would have to look into the objects.
    folderParent_.clear();
    pictures_.clear();
    for (const auto& F : RootFolders())
        if (F) Remember(nullptr, F.get());
    endResetModel();
}

TQBClass* TProjectTreeModel::Add(TDContainer* Folder, std::unique_ptr<TQBClass> Object) {
    const int End = Folder ? Folder->ChildCount() : int(RootFolders().size());
    return Insert(Folder, End, std::move(Object));
}

// Ownership passes in with the call, so a refused object is deleted on return. Callers that want
// to keep it must check its kind and the folder beforehand.
TQBClass* TProjectTreeModel::Insert(TDContainer* Folder, int Row, std::unique_ptr<TQBClass> Object) {
    if (!Object || (!IsFolderNode(Object.get()) && !IsProjectNode(Object.get()))) return nullptr;
    if (!Folder && !IsFolderNode(Object.get())) return nullptr;
    // A folder without a node has no valid index, and an invalid parent index would tell the views
    // that the row appeared at the top level.
    if (Folder && IsFolderNode(Folder) && !folderParent_.count(Folder)) return nullptr;
    const int Count = Folder ? Folder->ChildCount() : int(RootFolders().size());
    // With 3 children, -1 becomes 0 and 99 becomes 3, the place after the last child.
    Row = std::clamp(Row, 0, Count);
    const QModelIndex ParentIndex = Folder ? IndexOf(Folder) : QModelIndex();
    // Qt needs this before the list changes, with the row the object is about to take.
    beginInsertRows(ParentIndex, Row, Row);
    TQBClass* Raw = Object.get();
    if (Folder) {
        Folder->InsertChild(Row, std::move(Object));
    } else {
        auto& Roots = RootFolders();
        Roots.insert(Roots.begin() + Row,
                     std::unique_ptr<TDContainer>(static_cast<TDContainer*>(Object.release())));
    }
    // Must come before endInsertRows: views ask for indexes as soon as the rows are announced, and
    // IndexOf refuses a folder missing from the map.
    Remember(Folder, Raw);
    endInsertRows();
    return Raw;
}

// Gives null for an object without a place in the tree. Otherwise the caller becomes the owner,
// and the object's subtree leaves both maps with it.
std::unique_ptr<TQBClass> TProjectTreeModel::Take(const TQBClass* Object) {
    const QModelIndex I = IndexOf(Object);
    if (!I.isValid()) return nullptr;
    TDContainer* Folder = ParentOf(Object);
    // Parent and row are worked out while the object is still in its list; afterwards it could no
    // longer be located.
    beginRemoveRows(I.parent(), I.row(), I.row());
    std::unique_ptr<TQBClass> Out;
    if (Folder) {
        Out = Folder->ExtractChild(Object);
    } else {
        auto& Roots = RootFolders();
        Out.reset(Roots[std::size_t(I.row())].release());
        Roots.erase(Roots.begin() + I.row());
    }
    Forget(Out.get());
    endRemoveRows();
    return Out;
}

void TProjectTreeModel::Appended(TDContainer* Folder, const TQBClass* Object) {
    // The store's list already holds the object: its row is announced after the fact, with the
    // row taken back out of the count for the moment of the announcement.
    const int Row = Folder ? Folder->IndexOfChild(Object) : RowOf(Object);
    // The object must not have a node yet: announcing one that has would make the views count its
    // row twice.
    if (Row < 0) return;
    std::unique_ptr<TQBClass> Held;
    if (Folder) {
        Held = Folder->ExtractChild(Object);
    } else {
        auto& Roots = RootFolders();
        Held.reset(Roots[std::size_t(Row)].release());
        Roots.erase(Roots.begin() + Row);
    }
    // Goes back to the same row, this time with the announcement and the map entries that the
    // outside append lacked.
    Insert(Folder, Row, std::move(Held));
}

void TProjectTreeModel::Renamed(const TQBClass* Object) {
    const QModelIndex I = IndexOf(Object);
    if (I.isValid()) emit dataChanged(I, I, {Qt::DisplayRole, Qt::EditRole, Qt::ToolTipRole});
}

void TProjectTreeModel::UpdateProjectNodeImage(TDClass& Project, const TRunStateInput& In) {
    const TNodePictures Pic = ProjectNodePictures(Project, In);
    auto It = pictures_.find(&Project);
    // Projects without a node are ignored, and so are unchanged pictures, which keeps frequent
    // calls from causing repaints.
    if (It == pictures_.end() || It->second == Pic) return;
    // Stored before the signal, because views answer it by reading the pictures back through data.
    It->second = Pic;
    const QModelIndex I = IndexOf(&Project);
    if (I.isValid()) emit dataChanged(I, I, {ImageRole, SelectedImageRole, OverlayRole, StateRole});
}

void TProjectTreeModel::SortTopFolders() {
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList Before = persistentIndexList();
    std::vector<TQBClass*> Objects;
    // Persistent indexes hold row numbers that the sort makes stale, so the objects behind them
    // are noted first and looked up again afterwards.
    for (const QModelIndex& I : Before) Objects.push_back(ObjectAt(I));
    auto& Roots = RootFolders();
    // The stable sort keeps folders whose captions differ only in ASCII case in their present
    // order.
    std::stable_sort(Roots.begin(), Roots.end(), [](const auto& A, const auto& B) {
        return LowerAscii(A ? A->Caption : std::string()) < LowerAscii(B ? B->Caption : std::string());
    });
    QModelIndexList After;
    for (TQBClass* O : Objects) After.push_back(IndexOf(O));
    // Before and After must match position by position; this moves selections and expanded nodes
    // along with their objects.
    changePersistentIndexList(Before, After);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void TProjectTreeModel::SortChildren(TDContainer& Folder,
                                     const std::function<bool(const TQBClass&, const TQBClass&)>& Less) {
    const QModelIndex Parent = IndexOf(&Folder);
    emit layoutAboutToBeChanged({QPersistentModelIndex(Parent)}, QAbstractItemModel::VerticalSortHint);
    // The list covers the whole model, not just this folder. Indexes elsewhere are looked up again
    // too and keep their rows, since those lists did not move.
    const QModelIndexList Before = persistentIndexList();
    std::vector<TQBClass*> Objects;
    for (const QModelIndex& I : Before) Objects.push_back(ObjectAt(I));
    // Reorders the store's own child list, so the new order is also the one other code sees. Less
    // must be a strict ordering that answers false for equal objects.
    std::stable_sort(Folder.Children.begin(), Folder.Children.end(),
                     [&Less](const auto& A, const auto& B) { return A && B && Less(*A, *B); });
    QModelIndexList After;
    for (TQBClass* O : Objects) After.push_back(IndexOf(O));
    changePersistentIndexList(Before, After);
    emit layoutChanged({QPersistentModelIndex(Parent)}, QAbstractItemModel::VerticalSortHint);
}

}  // namespace tw
