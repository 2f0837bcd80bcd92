// The folder tree of a project's downloaded site: a tree model over the download folder on disk
// or over a project's URL map, shown as the URLs the files came from.
//
// TDirTree is the model; TDirTreeView is the tree view that shows one (tool tips, selection of
// SelectPath). There is never a widget per row.
//
// Nodes: one root (level 0: "Web Sites" on disk, RootCaption over a map), host folders below it
// (their local names "scheme@host" shown as "scheme://host"; a folder whose name ends in ".lock"
// makes its children host folders too), then folders and files. Folders come first in order of
// their lower-case names, then files in the file order (CompareNames). A folder is read only when
// it is first expanded or a path is looked up through it; until then it has no rows but says it
// has children (canFetchMore).
//
// Reading: on disk a folder expanded in a view is listed on a worker thread and its rows arrive
// in one insertion, so a folder of any size never stalls the window; the walk below Directory
// never follows a symbolic link (a link shows as a file and never opens), so a link loop or a
// link out of the folder leads nowhere. Over a map the map is the owner's object and is read on
// the calling thread. FindNodeByPath, FillNode and the adders work on the calling thread.
//
// Names: node texts are the stored bytes (UTF-8 as the store writes them); the view shows text
// that is not valid UTF-8 byte for byte as Latin-1. Letter case of names and of Directory is
// kept; paths are compared with Directory without regard to ASCII case.
//
// Main thread only, apart from the worker's listing, which touches no model state.
#pragma once

#include <QAbstractItemModel>
#include <QIcon>
#include <QTreeView>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tw {

class TMapStringsBase;

// Image numbers of the nodes (images below 4 mark folders).
inline constexpr int kDirImageHost = 1;
inline constexpr int kDirImageFolder = 2;
inline constexpr int kDirImageFolderOpen = 3;
inline constexpr int kDirImageFile = 4;

// The most entries one folder listing takes (a folder with more shows its first ones).
inline constexpr std::size_t kDirTreeMaxEntries = 1000000;
// The length above which a node's local path is shortened as the store shortens names.
inline constexpr std::size_t kDirTreeMaxPathLength = 210;
// The virtual root of map entries that have no folder on disk.
inline constexpr std::string_view kDirTreeVirtualRoot = "ww:\\";

struct TDirNode;
struct TDirFillResult;

class TDirTree : public QAbstractItemModel {
    Q_OBJECT
public:
    // Asked for the image of every file node: Folder (the full folder holding the file, ending in
    // "\"), TypeText (the map's type text; may be changed), ImageIndex (4 on entry), FileName.
    using TGetIndexEvent =
        std::function<void(const std::string& Folder, std::string& TypeText, int& ImageIndex,
                           const std::string& FileName)>;
    // Progress of a fill: Position entries added so far of Max + 1; (-1, -1) when a fill ends.
    using TProgressEvent = std::function<void(int Position, int Max)>;

    enum Role { ImageRole = Qt::UserRole + 1, MissingRole, IsFolderRole };

    explicit TDirTree(QObject* Parent = nullptr);
    ~TDirTree() override;

    // ---- Properties ----
    bool Active() const { return active_; }
    void SetActive(bool Value);
    const std::string& Directory() const { return directory_; }
    // Shows the folder Value (backslash spelling; a "\" is added unless it ends in one). Changing
    // it while active reads the root again.
    void SetDirectory(std::string_view Value);
    TGetIndexEvent OnGetIndex;
    TProgressEvent OnProgress;

    // ---- Fields the owner sets before Active is switched on ----
    TMapStringsBase* Map = nullptr;  // the map of map mode; not owned
    int RootMode = 1;                // 1: the disk; any other value: the map
    std::string RootCaption;         // the root's text in map mode
    std::string SelectPath;          // a local path selected after the next fill of the root
    bool SortByExtension = false;    // files by extension, then name
    std::string OverflowPrefix = "%&";  // with "ovr", the prefix of overflow folders
    bool ShowMissing = false;        // show map entries missing on disk, greyed

    // Images of the views (index = image number); standard icons where none is given.
    std::vector<QIcon> Images;

    // ---- Nodes ----
    // Drops fills that are still running; their results are never applied.
    void CancelFill();
    // Reads a folder node's children on this thread: always when Force, else only when the
    // node was never read. A node below the root whose folder cannot be listed is removed (and
    // Node is then invalid).
    // False when the node was removed.
    bool FillNode(TDirNode* Node, bool Force);
    // The node's path relative to Directory ("\"-separated, folders end in "\").
    std::string GetNodePath(const TDirNode* Node) const;
    // The node's URL text: the texts from the host down, each followed by "\".
    std::string GetNodeUrl(const TDirNode* Node) const;
    // The node of a local path (full, under Directory, or relative), reading folders on the way;
    // null when not found.
    TDirNode* FindNodeByPath(std::string_view Path);
    // Disk mode: adds one downloaded file (full path) and the folders above it that are shown
    // already; a folder on the way that was never read ends the walk (reading it shows the file).
    // The file node, or null.
    TDirNode* AddFilePath(std::string_view Path);
    // Map mode: adds one map line ("path", optionally TAB type text, optionally TAB more) below
    // Node (the root). The file node, or null.
    TDirNode* AddMapEntry(TDirNode* Node, std::string_view Line);
    // Finds or inserts a child of Node by its text in sorted place; null for a never-shown name
    // or a folder below a node that was never read.
    TDirNode* InsertChild(TDirNode* Node, std::string_view Name, bool IsFolder);
    // The first child of Node, or the root when Node is null.
    TDirNode* FirstChild(const TDirNode* Node) const;
    // -1, 0 or 1 in the file order.
    int CompareNames(std::string_view A, std::string_view B) const;

    // Node of an index and back (null / invalid for the other).
    TDirNode* NodeAt(const QModelIndex& Index) const;
    QModelIndex IndexOf(const TDirNode* Node) const;
    // Node facts.
    static const std::string& NodeText(const TDirNode* Node);
    static int NodeLevel(const TDirNode* Node);
    static bool NodeIsFolder(const TDirNode* Node);
    static bool NodeWasRead(const TDirNode* Node);
    static int NodeChildCount(const TDirNode* Node);
    static TDirNode* NodeChild(const TDirNode* Node, int Row);
    int NodeImage(const TDirNode* Node) const;

    // Whether a folder fill runs on a worker now.
    bool Filling() const { return !pending_.empty(); }

    // Display text of stored bytes: UTF-8 when valid, else byte for byte.
    static QString DisplayText(std::string_view Stored);
    // The process-wide download root remembered by AddMapEntry (empty until one is found).
    static std::string CachedDownloadRoot();
    static void ClearCachedDownloadRoot();

    // QAbstractItemModel
    QModelIndex index(int Row, int Column, const QModelIndex& Parent = {}) const override;
    QModelIndex parent(const QModelIndex& Child) const override;
    int rowCount(const QModelIndex& Parent = {}) const override;
    int columnCount(const QModelIndex& Parent = {}) const override;
    bool hasChildren(const QModelIndex& Parent = {}) const override;
    bool canFetchMore(const QModelIndex& Parent) const override;
    void fetchMore(const QModelIndex& Parent) override;
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
    // Rows below the top may be dragged when DragRows is set.
    Qt::ItemFlags flags(const QModelIndex& Index) const override;
    bool DragRows = false;

public slots:
    // Forwards a fill's progress to OnProgress (the worker posts it here).
    void Progress(int Position, int Max);

signals:
    // The node of SelectPath was found after a fill of the root (invalid when it was not).
    void PathSelected(const QModelIndex& Index);

private:
    struct TFillHub;
    using TFillResult = TDirFillResult;

    bool MapMode() const { return RootMode != 1; }
    bool VirtualRoot() const;
    void Refill();
    void ClearNodes();
    std::string FolderOf(const TDirNode* Node, std::string& RelativePath) const;
    std::unique_ptr<TFillResult> ReadFolder(const TDirNode* Node) const;
    void StartFill(TDirNode* Node);
    void ApplyFill(std::uint64_t Id, std::unique_ptr<TFillResult> Result);
    // False when the node was removed instead.
    bool PutChildren(TDirNode* Node, std::unique_ptr<TFillResult> Result);
    void RemoveNode(TDirNode* Node);
    void ForgetPending(TDirNode* Node);
    void ContinueSelect();
    bool IsHostLevel(const TDirNode* Node) const;
    std::string EncodeNodeText(const TDirNode* Node) const;
    // Finds or adds the folder of local name LocalName below Parent (images set when new).
    TDirNode* AddFolder(TDirNode* Parent, std::string_view LocalName);
    // Adds the folders of Rest below Current, then its file (Root + the folder's path goes to
    // OnGetIndex, which may change TypeText). With PendingPath (disk mode) a folder being read
    // keeps PendingPath for its listing and a folder never read ends the walk.
    TDirNode* AddBelow(TDirNode* Current, std::string_view Root, std::string_view Rest,
                       std::string& TypeText, std::string_view PendingPath);
    void InsertRow(TDirNode* Parent, std::size_t Row, std::unique_ptr<TDirNode> Child);

    bool active_ = false;
    std::string directory_;
    std::unique_ptr<TDirNode> root_;  // the invisible parent of the root node
    std::shared_ptr<TFillHub> hub_;
    std::unordered_map<std::uint64_t, TDirNode*> pending_;
    std::uint64_t nextFill_ = 1;
    std::string selectPath_;  // SelectPath taken by the last refill, until found
};

// The tree view of a TDirTree: selects and shows the node of SelectPath when it is found.
class TDirTreeView : public QTreeView {
    Q_OBJECT
public:
    explicit TDirTreeView(QWidget* Parent = nullptr);
    TDirTree& Tree() { return *tree_; }

private:
    TDirTree* tree_;  // a child of the view
};

}  // namespace tw
