// The project tree as an item model: one row per folder (TDContainer) and project (TDClass)
// of the store's root folders, kept in step with them. Every change of the tree's structure goes
// through the operations below, which change the store's lists and tell the views in the order
// item models require; other code never edits a folder's child list while a view is attached.
//
// Pictures: a folder shows image 2 (3 when selected); a project its own icon 40..57 ("Icon"
// 1..18), else 31, with an overlay and a state image from its run state (ProjectNodePictures).
// The model answers them through its roles; the view maps the numbers to pictures.
//
// Main thread only.
#pragma once

#include <QAbstractItemModel>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

namespace tw {

class TDClass;
class TDContainer;
class TQBClass;

// The drag format of nodes dragged inside the tree.
inline constexpr const char* kTreeNodesFormat = "application/x-tarnwell-tree-nodes";

// Picture numbers of a tree node (indexes into the tree's image list); -1 means none.
struct TNodePictures {
    int Image = -1;
    int SelectedImage = -1;
    int Overlay = -1;
    int State = -1;
    bool operator==(const TNodePictures&) const = default;
};

inline constexpr int kFolderImage = 2;
inline constexpr int kFolderSelectedImage = 3;
inline constexpr int kProjectImage = 31;
inline constexpr int kProjectIconBase = 39;  // + "Icon" 1..18
inline constexpr int kOverlayRunning = 34;
inline constexpr int kOverlayScheduled = 35;
inline constexpr int kOverlayPaused = 36;
inline constexpr int kOverlayDone = 37;
inline constexpr int kOverlayStartFailed = 38;
inline constexpr int kOverlayStopped = 39;
inline constexpr int kStateNoOverlay = 7;

// What the pictures of a project depend on besides the project.
struct TRunStateInput {
    bool GlobalPause = false;  // the engine's whole queue is paused
    bool QueuePaused = false;  // the project's own queue is paused
    bool BrowserSaves = false; // a page of the project is being saved through the browser
};

// The pictures of a project node: image by its icon, overlay and state by its run state
// (running, paused, scheduled, done, never run; start failed and stopped as corrections).
TNodePictures ProjectNodePictures(const TDClass& Project, const TRunStateInput& In);
// The pictures of a folder node.
TNodePictures FolderNodePictures();

// Node kinds of an object (null gives false).
bool IsProjectNode(const TQBClass* Object);
bool IsFolderNode(const TQBClass* Object);

class TProjectTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    // Roles beside Qt::DisplayRole (the caption).
    enum Role {
        ObjectRole = Qt::UserRole + 1,  // the TQBClass* as a quintptr
        ImageRole,                      // TNodePictures::Image
        SelectedImageRole,
        OverlayRole,
        StateRole,
        KindRole,                       // 101 folder, 102 project
    };

    explicit TProjectTreeModel(QObject* Parent = nullptr);
    ~TProjectTreeModel() override;

    // ---- The item model ----
    QModelIndex index(int Row, int Column, const QModelIndex& Parent = {}) const override;
    QModelIndex parent(const QModelIndex& Child) const override;
    int rowCount(const QModelIndex& Parent = {}) const override;
    int columnCount(const QModelIndex& Parent = {}) const override;
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
    // Every node can be dragged (inside the tree; projects also onto the schedule time line);
    // drops onto the tree are taken by its view's own handling, never by the model.
    Qt::ItemFlags flags(const QModelIndex& Index) const override;
    bool canDropMimeData(const QMimeData*, Qt::DropAction, int, int, const QModelIndex&) const override {
        return false;
    }
    // An edit of a caption in place goes to OnRename (every node is editable while it is set);
    // the object's caption is whatever OnRename made it.
    bool setData(const QModelIndex& Index, const QVariant& Value, int Role = Qt::EditRole) override;
    std::function<void(TQBClass& Object, const std::string& Text)> OnRename;
    // Drags of nodes inside the tree: every node can be dragged; the drag carries only a token
    // of this model (kTreeNodesFormat), and the drop takes the tree's selection (see
    // IsOwnTreeDrag), so nothing of the tree leaves the process and no other program's drag is
    // taken for one of ours.
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& Indexes) const override;
    Qt::DropActions supportedDragActions() const override;
    bool IsOwnTreeDrag(const QMimeData& Data) const;

    // ---- Objects and indexes ----

    // The object of an index; null for the invisible root.
    static TQBClass* ObjectAt(const QModelIndex& Index);
    // The index of an object of the tree; invalid when it is not in the tree.
    QModelIndex IndexOf(const TQBClass* Object) const;
    // The folder holding an object; null for a top-level folder (and for objects not in the
    // tree).
    TDContainer* ParentOf(const TQBClass* Object) const;
    // Every node in tree order (each node followed by its descendants).
    std::size_t NodeCount() const;
    // The N-th node in tree order; null when N is negative or not below the node count.
    TQBClass* NodeAt(std::int64_t N) const;
    // True when the object's row was announced to the views (it has a node); an object that
    // code outside the model appended to a list has none until Appended.
    bool HasNode(const TQBClass* Object) const;
    // The tree-order number of an object; -1 when it is not in the tree.
    std::int64_t NodeNumberOf(const TQBClass* Object) const;

    // ---- Changes of the tree ----

    // The store's root folders were replaced (loaded): every view starts again.
    void Reload();
    // Adds Object (a folder or a project) as the last child of Folder, or as a new top-level
    // folder when Folder is null (a project given no folder is refused). Answers the object
    // now owned by the tree, or null when it was refused.
    TQBClass* Add(TDContainer* Folder, std::unique_ptr<TQBClass> Object);
    // The same at position Row of the folder (clamped).
    TQBClass* Insert(TDContainer* Folder, int Row, std::unique_ptr<TQBClass> Object);
    // Takes an object out of the tree and hands it back (its children with it).
    std::unique_ptr<TQBClass> Take(const TQBClass* Object);
    // An object that code outside the model already appended to Folder's child list (or to
    // the root folders when Folder is null) gets its rows.
    void Appended(TDContainer* Folder, const TQBClass* Object);
    // The caption of an object changed.
    void Renamed(const TQBClass* Object);
    // Recomputes a project's pictures; views hear of it only when they changed.
    void UpdateProjectNodeImage(TDClass& Project, const TRunStateInput& In);
    // Sorts the top-level folders by caption (ASCII case ignored), so that the saved order
    // follows the displayed one.
    void SortTopFolders();
    // Sorts a folder's children (its list of objects and its rows alike) by Less, keeping the
    // order of equal ones.
    void SortChildren(TDContainer& Folder, const std::function<bool(const TQBClass&, const TQBClass&)>& Less);

private:
    QModelIndex IndexOfFolderChild(TDContainer* Folder, int Row) const;
    int RowOf(const TQBClass* Object) const;
    void Remember(TDContainer* Parent, TQBClass* Object);
    void Forget(TQBClass* Object);

    // The folder each folder of the tree hangs in (null: top level).
    std::unordered_map<const TQBClass*, TDContainer*> folderParent_;
    // Pictures last reported per project.
    std::unordered_map<const TDClass*, TNodePictures> pictures_;
};

}  // namespace tw
