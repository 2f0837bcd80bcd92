/*
 * Fills a Qt item model with the folders and files below a directory, read from the disk or from a
 * map, and shows it in a tree view. A folder's fill goes from StartFill to BuildChildren, on a
 * pooled worker for the disk or in a queued call for a map, and comes back through ApplyFill and
 * PutChildren; FillNode does the same at once. The pending_ table ties a fill's number to its
 * node, so a result whose number is gone is dropped. The worker gets copies and answers through
 * the hub, so it does not touch the tree's nodes.
 */
#include "ui/monitor/dir_tree.h"

#include <QApplication>
#include <QBrush>
#include <QPalette>
#include <QStringDecoder>
#include <QStyle>
#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "foundation/map_strings.h"
#include "foundation/program_options.h"
#include "foundation/safe_files.h"
#include "foundation/strsearch.h"
#include "platform/message.h"
#include "platform/thread_pool.h"
#include "store/local_path.h"
#include "store/local_to_url.h"
#include "store/url_clean.h"
#include "ui/shell/ui_strings.h"

namespace tw {

namespace {

// UI string shown as the only node of a map tree without a map.
constexpr int kNoProjectSelected = 112;
// Progress is reported once per this many entries of a fill.
constexpr int kProgressStep = 1024;
// The image of a file node whose image was not asked for yet.
constexpr int kImageNotAsked = -2;

// Only S is lowered here, so Tail must be given in lower case; StartsWithNoCase lowers both sides.
bool EndsWithNoCase(std::string_view S, std::string_view Tail) {
    return S.size() >= Tail.size() && LowerAscii(S.substr(S.size() - Tail.size())) == Tail;
}

bool StartsWithNoCase(std::string_view S, std::string_view Head) {
    return S.size() >= Head.size() && LowerAscii(S.substr(0, Head.size())) == LowerAscii(Head);
}

// Names never shown: the folder's own entries, description files and primary copies.
bool NeverShown(std::string_view Name) {
    const std::string L = LowerAscii(Name);
    return L == "." || L == ".." || L == "descr.dat" || L == "descr.qb3" ||
           EndsWithNoCase(L, ".primary");
}

// Without a tab, find gives npos and the whole name comes back.
std::string CutAtTab(std::string_view S) { return std::string(S.substr(0, S.find('\t'))); }

void ReplaceFirst(std::string& S, std::string_view Old, std::string_view New) {
    const auto P = S.find(Old);
    if (P != std::string::npos) S.replace(P, Old.size(), New);
}

// One stored name back into the text it stands for (no scheme added).
std::string DecodeName(std::string S) {
    UnescapeLocalName(S, false, false);
    StripSessionIds(S);
    return S;
}

// A whole relative path back into its URL (the scheme added).
std::string DecodeWholePath(std::string S) {
    UnescapeLocalName(S, false, true);
    StripSessionIds(S);
    return S;
}

// A name shortened by the store ends in ten upper-case hexadecimal digits.
bool IsShortenedName(std::string_view Name) {
    // A name of exactly ten characters is not counted, since nothing would stand before the hash:
    // "0123456789" fails and "x0123456789" passes. Lower-case a to f fail too.
    if (Name.size() <= 10) return false;
    return std::all_of(Name.end() - 10, Name.end(),
                       [](char C) { return (C >= '0' && C <= '9') || (C >= 'A' && C <= 'F'); });
}

// Puts the extension in front of the name so that one plain compare sorts by extension and then by
// name: "a.gif" becomes ".gifa.gif". A name without a dot gets ". " in front, and as the space
// sorts below letters and digits, "readme" comes before "a.gif".
std::string ExtensionKey(std::string_view Name) {
    const auto Dot = Name.rfind('.');
    std::string Key = Dot == std::string_view::npos ? std::string(". ") : std::string(Name.substr(Dot));
    Key.append(Name);
    return Key;
}

// Compares bytes, so upper and lower case differ here, unlike the order of folders, which is by
// lower-case text. The result is brought down to -1, 0 or 1.
int CompareFileNames(std::string_view A, std::string_view B, bool ByExtension) {
    const int R = ByExtension ? ExtensionKey(A).compare(ExtensionKey(B)) : A.compare(B);
    return R < 0 ? -1 : (R > 0 ? 1 : 0);
}

}  // namespace

// One row of the tree. A node owns its children and points back to its parent without owning it.
// Its address serves as the internal pointer of its model index, so a node must stay at the same
// address while a view can know it; the unique_ptr elements allow the vector to move without
// moving the nodes.
struct TDirNode {
    TDirNode* Parent = nullptr;
    std::vector<std::unique_ptr<TDirNode>> Children;
    std::string Text;      // the shown text (stored bytes)
    // Kept beside Text because decoding and the removal of session ids can change a name, while
    // the owner is asked about a file by its stored name.
    std::string FileName;  // files: the stored name, without the type text
    std::string TypeText;  // files: the type text after the stored name's tab
    int Image = -1;
    int SelectedImage = -1;
    // Must equal the node's position in Parent->Children, because IndexOf builds the model index
    // from it without searching. Each insertion or removal renumbers the rows behind it.
    int Row = 0;
    // -1 for the hidden root, 0 for the shown root and 1 for the folders right below it. The host
    // rules and the encoding of paths depend on it.
    int Level = 0;
    bool Folder = false;
    bool Read = false;  // folders: the children were read
    bool Missing = false;
    std::uint64_t PendingFill = 0;         // the fill running for it, 0 for none
    std::vector<std::string> PendingAdds;  // file paths added while the fill ran
    // Children by kind and lower-case text, built on first use by InsertChild.
    std::unordered_map<std::string, TDirNode*> Named;
    bool NamedBuilt = false;
};

namespace {

// The leading letter keeps a folder and a file of the same name apart: "Images" gives "dimages"
// for the folder and "fimages" for the file.
std::string NamedKey(bool Folder, std::string_view Text) {
    return (Folder ? "d" : "f") + LowerAscii(Text);
}

}  // namespace

// The worker's way back: the tree, or null once it is gone. Held under the mutex while a
// result is posted, so a tree never receives an event after its destructor started.
struct TDirTree::TFillHub {
    std::mutex Mutex;
    TDirTree* Tree = nullptr;
};

// What a fill reads, taken on the main thread, and what it found.
struct TFillInput {
    std::string Root;    // Directory
    std::string Folder;  // the node's path below Root
    bool FromDisk = true;
    std::vector<std::pair<std::string, bool>> MapEntries;  // map mode: name, is folder
    bool MapFound = false;
    bool AllExist = false;  // the virtual root: every entry counts as present
    bool ShowMissing = false;
    bool SortByExtension = false;
    bool ChildrenAreHosts = false;
};

struct TDirFillResult {
    bool Found = false;
    std::vector<std::unique_ptr<TDirNode>> Children;  // folders, then files, in order
};

namespace {

using TProgressFn = std::function<void(int, int)>;

std::unique_ptr<TDirFillResult> BuildChildren(TFillInput In, const TProgressFn& Report);

}  // namespace

namespace {

// Works in two passes: it first drops hidden and repeated names and splits the rest into sorted
// folders and files, then makes a node for each one to be shown. It uses nothing but its input and
// Report, which is why it can run on a worker. Parent, Row and Level of the new nodes are left at
// their defaults for PutChildren to set.
std::unique_ptr<TDirFillResult> BuildChildren(TFillInput In, const TProgressFn& Report) {
    auto Result = std::make_unique<TDirFillResult>();
    std::vector<std::pair<std::string, bool>> Entries;
    std::unordered_set<std::string> OnDisk;  // lower-case names present, map mode
    if (In.FromDisk) {
        std::vector<BeneathEntry> Listed;
        Result->Found = ListFolderBeneath(In.Root, In.Root + In.Folder, Listed, kDirTreeMaxEntries);
        Entries.reserve(Listed.size());
        // A link is shown as a file and never read through.
        for (BeneathEntry& E : Listed) Entries.emplace_back(std::move(E.Name), E.IsFolder && !E.IsLink);
    } else {
        Result->Found = In.MapFound;
        Entries = std::move(In.MapEntries);
        // The disk folder is listed once into a set, so that each map entry costs one lookup
        // instead of one file check. Links are left out, so an entry that is a link on disk counts
        // as missing. If the listing fails, the set stays empty and every entry counts as missing.
        if (!In.AllExist) {
            std::vector<BeneathEntry> Listed;
            if (ListFolderBeneath(In.Root, In.Root + In.Folder, Listed, kDirTreeMaxEntries))
                for (const BeneathEntry& E : Listed)
                    if (!E.IsLink) OnDisk.insert(LowerAscii(E.Name));
        }
    }
    const auto Exists = [&](std::string_view Name) {
        return In.FromDisk || In.AllExist || OnDisk.count(LowerAscii(Name)) > 0;
    };

    std::unordered_set<std::string> Seen;
    std::vector<std::pair<std::string, std::string>> Folders;  // cut lower-case name, name
    std::vector<std::string> Files;
    for (auto& [Name, IsFolder] : Entries) {
        if (NeverShown(Name)) continue;
        // The key is the lower-case name without its type text, shared by folders and files. The
        // first entry wins: after "Index.htm" with a type text, a plain "index.htm" is dropped.
        std::string Cut = LowerAscii(CutAtTab(Name));
        if (!Seen.insert(Cut).second) continue;
        if (IsFolder)
            Folders.emplace_back(std::move(Cut), std::move(Name));
        else
            Files.push_back(std::move(Name));
    }
    // Pairs compare by the cut lower-case name first. Seen has made those names unique, so the
    // stored name never decides the order.
    std::sort(Folders.begin(), Folders.end());
    std::sort(Files.begin(), Files.end(), [&](const std::string& A, const std::string& B) {
        return CompareFileNames(A, B, In.SortByExtension) < 0;
    });

    const int Total = static_cast<int>(Folders.size() + Files.size());
    int Done = 0;
    const auto Step = [&] {
        // Reports the first entry, each 1024th and the last. With 3000 entries, Done is 0, 1024,
        // 2048 and 2999 at the reports, and the maximum is 2999. With no entries Step is not
        // called, so nothing is reported.
        if (Report && (Done % kProgressStep == 0 || Done == Total - 1)) Report(Done, Total - 1);
        ++Done;
    };
    Result->Children.reserve(Total);
    for (auto& [Cut, Name] : Folders) {
        // Counted before the test for missing entries, so that skipped ones move the progress too
        // and it still reaches Total - 1.
        Step();
        const bool Present = Exists(CutAtTab(Name));
        if (!Present && !In.ShowMissing) continue;
        auto Node = std::make_unique<TDirNode>();
        Node->Folder = true;
        Node->Missing = !Present;
        std::string Text = CutAtTab(Name);
        if (In.ChildrenAreHosts) {
            ReplaceFirst(Text, "@", "://");
            Node->Image = Node->SelectedImage = kDirImageHost;
        } else {
            Node->Image = kDirImageFolder;
            Node->SelectedImage = kDirImageFolderOpen;
        }
        Node->Text = DecodeName(std::move(Text));
        Result->Children.push_back(std::move(Node));
    }
    for (std::string& Stored : Files) {
        Step();
        const auto Tab = Stored.find('\t');
        std::string FileName = Stored.substr(0, Tab);
        const bool Present = Exists(FileName);
        if (!Present && !In.ShowMissing) continue;
        auto Node = std::make_unique<TDirNode>();
        Node->Missing = !Present;
        Node->TypeText = Tab == std::string::npos ? std::string() : Stored.substr(Tab + 1);
        if (IsShortenedName(FileName)) {
            // The hashed tail hides the name: the URL of the whole path gives its last segment.
            std::string Whole = LowerAscii(In.Folder + FileName);
            // What stands up to and including a ".lock" folder is not part of the URL. The 6 is
            // the length of ".lock" and its backslash, so "x.lock\http@host\dir\" leaves
            // "http@host\dir\".
            const auto Lock = Whole.find(".lock\\");
            if (Lock != std::string::npos) Whole.erase(0, Lock + 6);
            std::string Url = DecodeWholePath(std::move(Whole));
            const auto Query = Url.find_first_of("#?");
            const auto Slash = Url.rfind('/', Query == std::string::npos ? std::string::npos : Query);
            if (Slash != std::string::npos && (Query == std::string::npos || Slash < Query))
                Url.erase(0, Slash + 1);
            Node->Text = std::move(Url);
        } else {
            Node->Text = DecodeName(FileName);
        }
        Node->FileName = std::move(FileName);
        // Present files ask the owner for their image when first shown.
        Node->Image = Node->SelectedImage = Present ? kImageNotAsked : kDirImageFile;
        Result->Children.push_back(std::move(Node));
    }
    return Result;
}

}  // namespace

// ---- The tree ------------------------------------------------------------------------------

namespace {
std::mutex gCachedRootMutex;
// Shared by all trees of the process and guarded by the mutex above. AddMapEntry sets it to the
// download folder that matched last.
std::string gCachedRoot;
}  // namespace

// Returns a copy made under the lock, so the caller's text does not change when another thread
// sets or clears the root.
std::string TDirTree::CachedDownloadRoot() {
    std::lock_guard<std::mutex> Lock(gCachedRootMutex);
    return gCachedRoot;
}

void TDirTree::ClearCachedDownloadRoot() {
    std::lock_guard<std::mutex> Lock(gCachedRootMutex);
    gCachedRoot.clear();
}

TDirTree::TDirTree(QObject* Parent)
    : QAbstractItemModel(Parent), root_(std::make_unique<TDirNode>()), hub_(std::make_shared<TFillHub>()) {
    hub_->Tree = this;
    // The hidden root is never shown and stands for the invalid model index. Its level of -1 makes
    // InsertRow give the shown root level 0, and Read keeps it from being taken for a folder still
    // to be filled.
    root_->Level = -1;
    root_->Folder = true;
    root_->Read = true;
}

TDirTree::~TDirTree() {
    CancelFill();
    // A worker that is posting holds this mutex, so it either finishes before the pointer is
    // cleared or finds it null. The hub itself lives on in the shared_ptr of a job still running.
    std::lock_guard<std::mutex> Lock(hub_->Mutex);
    hub_->Tree = nullptr;
}

QString TDirTree::DisplayText(std::string_view Stored) {
    // Stateless makes a sequence cut off at the end of the text count as an error instead of being
    // kept for a next call.
    QStringDecoder Decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString Text = Decoder.decode(QByteArrayView(Stored.data(), static_cast<qsizetype>(Stored.size())));
    // The decoding is done by the conversion to QString above, so the error can be asked for only
    // now. Text that is not valid UTF-8 is shown as Latin-1, where each byte has a character: a
    // lone byte E9 appears as an e with an acute accent.
    if (Decoder.hasError() || Text.isEmpty())
        return QString::fromLatin1(Stored.data(), static_cast<qsizetype>(Stored.size()));
    return Text;
}

bool TDirTree::VirtualRoot() const { return directory_ == kDirTreeVirtualRoot; }

// An inactive tree holds no nodes and runs no fill. SetDirectory then just stores the folder, and
// the tree is filled when it becomes active.
void TDirTree::SetActive(bool Value) {
    if (Value == active_) return;
    active_ = Value;
    if (Value) {
        Refill();
    } else {
        CancelFill();
        ClearNodes();
    }
}

void TDirTree::SetDirectory(std::string_view Value) {
    std::string D(Value);
    // The closing separator lets relative paths be appended directly, and keeps the prefix tests
    // from matching a neighbour: "C:\web\" does not match "C:\web2\a". It is added before the
    // comparison, so giving the same folder without it causes no refill.
    if (!D.empty() && D.back() != '\\' && D.back() != '/') D.push_back('\\');
    if (D == directory_) return;
    directory_ = std::move(D);
    if (active_) Refill();
}

void TDirTree::ClearNodes() {
    if (root_->Children.empty()) return;
    beginResetModel();
    // pending_ holds plain pointers to nodes, so the fills below the root must be forgotten before
    // the nodes are destroyed.
    ForgetPending(root_.get());
    root_->Children.clear();
    root_->NamedBuilt = false;
    root_->Named.clear();
    endResetModel();
}

// Rebuilds the tree from its shown root. An empty directory leaves it without rows. Map mode reads
// the first level at once and the disk mode leaves it to a worker, so after a disk refill the root
// is there before its children are.
void TDirTree::Refill() {
    CancelFill();
    ClearNodes();
    if (directory_.empty()) return;
    auto Root = std::make_unique<TDirNode>();
    Root->Folder = true;
    Root->Image = Root->SelectedImage = 0;
    if (!MapMode()) {
        Root->Text = "Web Sites";
    } else if (!Map) {
        Root->Text = UIString(kNoProjectSelected);
        // Marks the message node as read, so that hasChildren is false and the view offers nothing
        // to open.
        Root->Read = true;
        InsertRow(root_.get(), 0, std::move(Root));
        return;
    } else {
        Root->Text = RootCaption;
    }
    // Taken before the move below; the node keeps its address when the ownership passes to the
    // tree.
    TDirNode* Node = Root.get();
    InsertRow(root_.get(), 0, std::move(Root));
    // The wanted path is used for one refill. It is moved to selectPath_, which lasts over the
    // fills that the walk has to wait for, and SelectPath is emptied so that a later refill does
    // not select it again.
    selectPath_ = std::move(SelectPath);
    SelectPath.clear();
    if (MapMode()) {
        // A view may already have asked for this fill while InsertRow told it of the new row.
        // FillNode drops such a request, and StartFill in the other branch ignores a second one
        // for the same node.
        FillNode(Node, true);
        ContinueSelect();
    } else {
        // A missing folder leaves the root without children.
        StartFill(Node);
    }
}

// Parent, level, the name table and the row numbers are all set between the begin and end calls,
// because views may ask for the new index as soon as endInsertRows runs. Row must lie between 0
// and the number of children.
void TDirTree::InsertRow(TDirNode* Parent, std::size_t Row, std::unique_ptr<TDirNode> Child) {
    beginInsertRows(Parent == root_.get() ? QModelIndex() : IndexOf(Parent), static_cast<int>(Row),
                    static_cast<int>(Row));
    Child->Parent = Parent;
    Child->Level = Parent->Level + 1;
    if (Parent->NamedBuilt) Parent->Named.emplace(NamedKey(Child->Folder, Child->Text), Child.get());
    Parent->Children.insert(Parent->Children.begin() + static_cast<std::ptrdiff_t>(Row), std::move(Child));
    // The inserted child and those pushed back by it get their new positions; the ones before Row
    // keep theirs.
    for (std::size_t I = Row; I < Parent->Children.size(); ++I) Parent->Children[I]->Row = static_cast<int>(I);
    endInsertRows();
}

// Does not stop a running worker. It takes the fill's number out of pending_, so ApplyFill finds
// nothing when the result comes and drops it. Files waiting for these fills are dropped as well.
void TDirTree::CancelFill() {
    for (auto& [Id, Node] : pending_) {
        Node->PendingFill = 0;
        Node->PendingAdds.clear();
    }
    pending_.clear();
}

// Takes the fills of a node and of the folders below it out of pending_. It must run before nodes
// are destroyed, as ApplyFill would otherwise follow a pointer to a node that is gone.
void TDirTree::ForgetPending(TDirNode* Node) {
    if (pending_.empty()) return;
    if (Node->PendingFill) pending_.erase(Node->PendingFill);
    Node->PendingFill = 0;
    for (auto& Child : Node->Children)
        if (Child->Folder) ForgetPending(Child.get());
}

// Host names stand right below the shown root, or one level deeper inside a ".lock" folder. Parent
// is read only at level 2, where there is one.
bool TDirTree::IsHostLevel(const TDirNode* Node) const {
    return Node->Level == 1 || (Node->Level == 2 && EndsWithNoCase(Node->Parent->Text, ".lock"));
}

std::string TDirTree::EncodeNodeText(const TDirNode* Node) const {
    std::string T = Node->Text;
    const bool Host = IsHostLevel(Node);
    if (Host) ReplaceFirst(T, "://", "@");
    if (!StartsWithNoCase(T, OverflowPrefix + "ovr")) UrlToLocalPath(T, Host, Host);
    return T;
}

namespace {

// The nodes from the host level down to Node (the root left out).
std::vector<const TDirNode*> NodesBelowRoot(const TDirNode* Node) {
    std::vector<const TDirNode*> Chain;
    for (const TDirNode* N = Node; N && N->Level > 0; N = N->Parent) Chain.push_back(N);
    std::reverse(Chain.begin(), Chain.end());
    return Chain;
}

}  // namespace

std::string TDirTree::GetNodePath(const TDirNode* Node) const {
    const std::vector<const TDirNode*> Chain = NodesBelowRoot(Node);
    std::string Path;
    for (const TDirNode* N : Chain) {
        if (!Path.empty()) Path.push_back('\\');
        Path += EncodeNodeText(N);
    }
    if (!Chain.empty() && Node->Folder) Path.push_back('\\');
    if (Path.size() > kDirTreeMaxPathLength) {
        const auto At = Path.find('@');
        const auto Slash = Path.rfind('\\');
        if (At != std::string::npos && At < 99) {
            // The host and 105 characters after the "@" stay readable and the rest becomes a hash.
            // With the "@" at 4, the first 110 characters are kept.
            const std::size_t Keep = At + 1 + 105;
            Path = Path.substr(0, Keep) + MakeShortHash(std::string_view(Path).substr(Keep));
        } else if (Slash != std::string::npos && Slash < 99) {
            // Without an early "@", 100 characters after the last backslash are kept; with that
            // backslash at 40, this keeps 141. The rest is lowered and its slashes are made alike
            // before hashing, so that spellings differing only in these give one hash. A path that
            // fits neither case is returned at full length.
            const std::size_t Keep = Slash + 1 + 100;
            std::string Rest = LowerAscii(std::string_view(Path).substr(Keep));
            std::replace(Rest.begin(), Rest.end(), '/', '\\');
            Path = Path.substr(0, Keep) + MakeShortHash(Rest);
        }
    }
    return Path;
}

std::string TDirTree::GetNodeUrl(const TDirNode* Node) const {
    std::string Url;
    for (const TDirNode* N : NodesBelowRoot(Node)) {
        const std::string& T = N->Text;
        if (StartsWithNoCase(T, OverflowPrefix + "ovr")) continue;
        if (IsHostLevel(N) && T.find("://") == std::string::npos) Url += "http://";
        Url += T;
        Url.push_back('\\');
    }
    return Url;
}

// Returns the full path of the node and hands out the relative one. Below the virtual root the
// full path gets the byte 13 hex in front of the relative part, unless it is there already or the
// relative part is empty; RelativePath itself is handed out without the added byte.
std::string TDirTree::FolderOf(const TDirNode* Node, std::string& RelativePath) const {
    RelativePath = GetNodePath(Node);
    if (VirtualRoot() && !RelativePath.empty() && RelativePath[0] != '\x13')
        return directory_ + '\x13' + RelativePath;
    return directory_ + RelativePath;
}

// Reads a folder on the calling thread and returns when it is done. It uses Map and OnProgress
// directly, so it must not be called from a worker. In map mode without a map nothing is found,
// and PutChildren then removes any node but the shown root.
std::unique_ptr<TDirFillResult> TDirTree::ReadFolder(const TDirNode* Node) const {
    TFillInput In;
    std::string Relative;
    const std::string Folder = FolderOf(Node, Relative);
    In.Root = directory_;
    In.Folder = Relative;
    In.FromDisk = !MapMode();
    In.AllExist = VirtualRoot();
    In.ShowMissing = ShowMissing;
    In.SortByExtension = SortByExtension;
    In.ChildrenAreHosts = Node->Level == 0 || (Node->Level == 1 && EndsWithNoCase(Node->Text, ".lock"));
    if (!In.FromDisk && Map) {
        TMapSearchRec Rec;
        In.MapFound = Map->FindFirst(Folder, Rec);
        // The search also ends when the entry limit is reached, so a larger folder shows only its
        // first entries.
        for (bool More = In.MapFound; More && In.MapEntries.size() < kDirTreeMaxEntries; More = Map->FindNext(Rec))
            In.MapEntries.emplace_back(Rec.Name, (Rec.Attr & 0x10) != 0);
    }
    return BuildChildren(std::move(In), [this](int Position, int Max) {
        if (OnProgress) OnProgress(Position, Max);
    });
}

// Starts a fill and returns before its result is put in. The node's number and the entry in
// pending_ are set first and belong together: both are there while the fill is awaited, and both
// are taken back if no worker can be had.
void TDirTree::StartFill(TDirNode* Node) {
    if (Node->PendingFill) return;
    const std::uint64_t Id = nextFill_++;
    Node->PendingFill = Id;
    pending_.emplace(Id, Node);
    if (MapMode()) {
        // The map is the owner's and is read here, after the view's request returns.
        QMetaObject::invokeMethod(this, [this, Id] {
            auto It = pending_.find(Id);
            // Between the request and this call the fill may have been cancelled or its node
            // removed, so the node is looked up by number instead of being captured.
            if (It == pending_.end()) return;
            ApplyFill(Id, ReadFolder(It->second));
        }, Qt::QueuedConnection);
        return;
    }
    // Everything the worker needs is copied here, so later changes to the directory, the options
    // or the nodes do not reach a running listing.
    TFillInput In;
    In.Root = directory_;
    In.Folder = GetNodePath(Node);
    In.ShowMissing = ShowMissing;
    In.SortByExtension = SortByExtension;
    In.ChildrenAreHosts = Node->Level == 0 || (Node->Level == 1 && EndsWithNoCase(Node->Text, ".lock"));
    // The listing runs on one of the program's pooled workers; its progress and result are
    // posted back through the hub, which the tree clears when it goes.
    struct TFillJob {
        std::shared_ptr<TFillHub> Hub;
        std::uint64_t Id;
        TFillInput In;
    };
    // The lambda captures nothing; all it needs comes through Arg. Taking Arg into a unique_ptr at
    // once frees the job however the function ends.
    const auto Run = [](void* Arg) {
        std::unique_ptr<TFillJob> J(static_cast<TFillJob*>(Arg));
        const std::shared_ptr<TFillHub> Hub = J->Hub;
        const auto Post = [&](auto Call) {
            std::lock_guard<std::mutex> Lock(Hub->Mutex);
            if (Hub->Tree) PostCall(Hub->Tree, std::move(Call));
        };
        auto Result = BuildChildren(std::move(J->In), [&](int Position, int Max) {
            // The call runs later than the check in Post, so it looks at the tree pointer again
            // before using it.
            Post([Hub, Position, Max] {
                if (Hub->Tree) Hub->Tree->Progress(Position, Max);
            });
        });
        // A unique_ptr captured by the call would make the call movable only; a shared_ptr keeps
        // it copyable. The result is moved out into a unique_ptr again when the call runs.
        std::shared_ptr<TFillResult> Shared(std::move(Result));
        Post([Hub, Id = J->Id, Shared = std::move(Shared)] {
            if (!Hub->Tree) return;
            auto Own = std::make_unique<TFillResult>(std::move(*Shared));
            Hub->Tree->ApplyFill(Id, std::move(Own));
        });
    };
    auto* Job = new TFillJob{hub_, Id, std::move(In)};
    // Once the worker has taken the job, Run owns and frees it. Only a refused job is deleted
    // here.
    if (RunOnPooledWorker(Run, Job)) return;
    delete Job;
    // No worker could be made: the node stays unread, so that opening it again tries again.
    pending_.erase(Id);
    Node->PendingFill = 0;
}

void TDirTree::Progress(int Position, int Max) {
    if (OnProgress) OnProgress(Position, Max);
}

// Takes the result of a fill on the tree's thread. The fill is taken out of pending_ first, so
// that the files added afterwards go into the tree instead of being queued again.
void TDirTree::ApplyFill(std::uint64_t Id, std::unique_ptr<TFillResult> Result) {
    auto It = pending_.find(Id);
    if (It == pending_.end()) return;  // cancelled, or its node is gone
    TDirNode* Node = It->second;
    pending_.erase(It);
    Node->PendingFill = 0;
    // Taken out of the node before PutChildren, which may destroy the node. The files may already
    // be in the new listing; InsertChild then finds the existing node and adds no second one.
    std::vector<std::string> Adds = std::move(Node->PendingAdds);
    Node->PendingAdds.clear();
    const bool Stays = PutChildren(Node, std::move(Result));
    Progress(-1, -1);
    if (Stays)
        for (const std::string& Path : Adds) AddFilePath(Path);
    // A selection walk that stopped at this folder goes on now that its children are there.
    ContinueSelect();
}

// Replaces the children of a node. It returns false when the folder was not found and the node was
// removed, after which the caller must not use the pointer. The shown root stays even when its
// folder is missing.
bool TDirTree::PutChildren(TDirNode* Node, std::unique_ptr<TFillResult> Result) {
    if (!Result->Found && Node->Level > 0) {
        RemoveNode(Node);
        return false;
    }
    // Set before the views hear of row changes, because canFetchMore would otherwise offer the
    // folder again and start another fill.
    Node->Read = true;
    const QModelIndex Index = IndexOf(Node);
    if (!Node->Children.empty()) {
        beginRemoveRows(Index, 0, static_cast<int>(Node->Children.size()) - 1);
        // The old children are moved out of the model first and destroyed after endRemoveRows,
        // when the views have let go of them and their fills are forgotten.
        std::vector<std::unique_ptr<TDirNode>> Gone = std::move(Node->Children);
        Node->Children.clear();
        endRemoveRows();
        for (auto& Child : Gone)
            if (Child->Folder) ForgetPending(Child.get());
    }
    // The table points to the old children, so it is emptied; InsertChild builds it anew when it
    // is needed.
    Node->Named.clear();
    Node->NamedBuilt = false;
    Node->Read = true;
    // beginInsertRows needs a last row not below the first, so an empty listing must end here.
    if (Result->Children.empty()) return true;
    beginInsertRows(Index, 0, static_cast<int>(Result->Children.size()) - 1);
    Node->Children = std::move(Result->Children);
    for (std::size_t I = 0; I < Node->Children.size(); ++I) {
        TDirNode* C = Node->Children[I].get();
        C->Parent = Node;
        C->Row = static_cast<int>(I);
        C->Level = Node->Level + 1;
    }
    endInsertRows();
    return true;
}

void TDirTree::RemoveNode(TDirNode* Node) {
    TDirNode* Parent = Node->Parent;
    const int Row = Node->Row;
    // Nothing below the node may start a fill while the views hear of its removal.
    Node->Read = true;
    ForgetPending(Node);
    beginRemoveRows(Parent == root_.get() ? QModelIndex() : IndexOf(Parent), Row, Row);
    if (Parent->NamedBuilt) Parent->Named.erase(NamedKey(Node->Folder, Node->Text));
    // Keeps the node alive until the end of the function, past the signals to the views.
    std::unique_ptr<TDirNode> Gone = std::move(Parent->Children[static_cast<std::size_t>(Row)]);
    Parent->Children.erase(Parent->Children.begin() + Row);
    for (std::size_t I = static_cast<std::size_t>(Row); I < Parent->Children.size(); ++I)
        Parent->Children[I]->Row = static_cast<int>(I);
    endRemoveRows();
    // Looks again for fills below the node, in case one was started while the views handled the
    // removal, before Gone destroys the nodes.
    ForgetPending(Gone.get());
}

// Reads a folder at once, for callers that need its children straight away. Without Force a folder
// already read is left alone, and a file counts as filled. False means that there is no node or
// that it was removed, so the pointer must not be used any more.
bool TDirTree::FillNode(TDirNode* Node, bool Force) {
    if (!Node || !Node->Folder) return Node != nullptr;
    if (!Force && Node->Read) return true;
    if (Node->PendingFill) {
        // This reading replaces the fill under way, whose late result then finds no entry and is
        // dropped. The files waiting for it are taken over and added below.
        pending_.erase(Node->PendingFill);
        Node->PendingFill = 0;
    }
    std::vector<std::string> Adds = std::move(Node->PendingAdds);
    Node->PendingAdds.clear();
    const bool Stays = PutChildren(Node, ReadFolder(Node));
    Progress(-1, -1);
    if (!Stays) return false;
    for (const std::string& Path : Adds) AddFilePath(Path);
    return true;
}

namespace {

// The parts of a local path below the tree's folder, each turned into the text of its node.
class TPathParts {
public:
    TPathParts(std::string_view Path, std::string_view Directory) : rest_(Path) {
        if (StartsWithNoCase(rest_, Directory)) rest_.erase(0, Directory.size());
    }
    // Also skips the backslashes before the next part, so it must be called before each Next;
    // otherwise Next would start on a backslash and return an empty part.
    bool AtEnd() {
        while (start_ < rest_.size() && rest_[start_] == '\\') ++start_;
        return start_ >= rest_.size();
    }
    // The next part's node text in lower case: host folders ("scheme@host", and the parts after
    // a ".lock" folder) get "://" back, and the name is decoded.
    std::string Next() {
        auto End = rest_.find('\\', start_);
        if (End == std::string::npos) End = rest_.size();
        std::string Part = rest_.substr(start_, End - start_);
        start_ = End;
        const bool Lock = EndsWithNoCase(Part, ".lock");
        if (hostLevel_) ReplaceFirst(Part, "@", "://");
        if (!Lock) hostLevel_ = false;
        return LowerAscii(DecodeName(std::move(Part)));
    }

private:
    std::string rest_;
    std::size_t start_ = 0;
    bool hostLevel_ = true;
};

// Goes through the children in order, so where a folder and a file share a name the folder is
// found, as folders come first.
TDirNode* ChildWithText(const TDirNode* Node, const std::string& LowerText) {
    for (const auto& Child : Node->Children)
        if (LowerAscii(Child->Text) == LowerText) return Child.get();
    return nullptr;
}

}  // namespace

// Walks from the shown root to the wanted path without blocking, and starts over from the top each
// time a fill arrives. The target folder itself is also read before it is selected. A part that is
// not found gives an invalid index, while a file met on the way ends the walk and is selected.
void TDirTree::ContinueSelect() {
    if (selectPath_.empty() || root_->Children.empty()) return;
    // Walk down as far as the folders are read; an unread folder is read on the worker and the
    // walk starts again when it arrives.
    TPathParts Parts(selectPath_, directory_);
    TDirNode* Current = root_->Children.front().get();
    while (Current && Current->Folder) {
        if (!Current->Read) {
            StartFill(Current);
            return;
        }
        if (Current->PendingFill) return;
        if (Parts.AtEnd()) break;
        Current = ChildWithText(Current, Parts.Next());
    }
    // Emptied before the signal, so that a slot which causes another fill does not start the same
    // walk again.
    selectPath_.clear();
    emit PathSelected(Current ? IndexOf(Current) : QModelIndex());
}

// The blocking counterpart of ContinueSelect: unread folders on the way are read at once. The last
// folder is returned without being read, an empty path gives the shown root, and a part that is
// not found gives null.
TDirNode* TDirTree::FindNodeByPath(std::string_view Path) {
    TPathParts Parts(Path, directory_);
    TDirNode* Current = FirstChild(nullptr);
    while (Current && !Parts.AtEnd()) {
        const std::string Want = Parts.Next();
        if (!FillNode(Current, false)) return nullptr;
        Current = ChildWithText(Current, Want);
    }
    return Current;
}

// Returns the existing child of that kind and name, compared without regard to case, or inserts a
// new one in its sorted place. Name is the decoded text. A folder is refused while its parent is
// unread, because the listing will bring it.
TDirNode* TDirTree::InsertChild(TDirNode* Node, std::string_view Name, bool IsFolder) {
    if (!Node || NeverShown(Name)) return nullptr;
    if (!Node->Read && IsFolder) return nullptr;
    // The table is built once by going through the children; after that each added file costs a
    // lookup, not a scan. InsertRow and RemoveNode keep it up to date from then on.
    if (!Node->NamedBuilt) {
        Node->Named.clear();
        for (auto& Child : Node->Children) Node->Named.emplace(NamedKey(Child->Folder, Child->Text), Child.get());
        Node->NamedBuilt = true;
    }
    auto Hit = Node->Named.find(NamedKey(IsFolder, Name));
    if (Hit != Node->Named.end()) return Hit->second;
    auto& Kids = Node->Children;
    // Relies on folders standing before files in each node, as BuildChildren and this method place
    // them.
    const auto FirstFile = std::partition_point(Kids.begin(), Kids.end(), [](const auto& C) { return C->Folder; });
    std::vector<std::unique_ptr<TDirNode>>::iterator At;
    if (IsFolder) {
        const std::string Lower = LowerAscii(Name);
        At = std::lower_bound(Kids.begin(), FirstFile, Lower,
                              [](const auto& C, const std::string& L) { return LowerAscii(C->Text) < L; });
    } else {
        At = std::lower_bound(FirstFile, Kids.end(), Name, [this](const auto& C, std::string_view N) {
            return CompareNames(C->Text, N) < 0;
        });
    }
    auto Child = std::make_unique<TDirNode>();
    Child->Text = std::string(Name);
    Child->Folder = IsFolder;
    Child->Missing = ShowMissing;
    Child->Image = Child->SelectedImage = IsFolder ? 0 : kDirImageFile;
    TDirNode* Raw = Child.get();
    InsertRow(Node, static_cast<std::size_t>(At - Kids.begin()), std::move(Child));
    return Raw;
}

TDirNode* TDirTree::AddFolder(TDirNode* Parent, std::string_view LocalName) {
    std::string Name(LocalName);
    // Only folders right below the shown root get "://" back here, before the name is decoded.
    if (Parent->Level == 0) ReplaceFirst(Name, "@", "://");
    TDirNode* Folder = InsertChild(Parent, DecodeName(std::move(Name)), true);
    // InsertChild gives a new folder image 0, so this picks out folders that have no proper image
    // yet. The views already know the row by then, hence the dataChanged.
    if (Folder && Folder->Image <= 0) {
        const bool Host = Folder->Level == 1;
        Folder->Image = Host ? kDirImageHost : kDirImageFolder;
        Folder->SelectedImage = Host ? kDirImageHost : kDirImageFolderOpen;
        const QModelIndex I = IndexOf(Folder);
        emit dataChanged(I, I);
    }
    return Folder;
}

// Follows Rest folder by folder, adding those that are missing, and puts the piece after the last
// backslash in as a file. "http@host\dir\a.htm" gives two folders and the file "a.htm"; a path
// ending in a backslash gives no file. PendingPath is the full path for files added from disk and
// empty for map entries, which skip the checks for unread folders.
TDirNode* TDirTree::AddBelow(TDirNode* Current, std::string_view Root, std::string_view Rest,
                            std::string& TypeText, std::string_view PendingPath) {
    std::size_t Start = 0;
    for (;;) {
        if (!PendingPath.empty()) {
            // A folder being read takes the file when its listing arrives; one never read shows
            // it when it is read.
            if (Current->PendingFill) {
                Current->PendingAdds.emplace_back(PendingPath);
                return nullptr;
            }
            // A folder just made by AddFolder is unread, so a file from disk ends the walk there
            // and appears once that folder is opened.
            if (!Current->Read) return nullptr;
        }
        const auto End = Rest.find('\\', Start);
        if (End == std::string_view::npos) break;
        const std::string_view Part = Rest.substr(Start, End - Start);
        Start = End + 1;
        if (Part.empty()) continue;
        Current = AddFolder(Current, Part);
        if (!Current) return nullptr;
    }
    const std::string FileName(Rest.substr(Start));
    if (FileName.empty() || NeverShown(FileName)) return nullptr;
    int Image = kDirImageFile;
    // The owner may change the type text and the image; AddMapEntry compares the type afterwards
    // to see whether the map entry must be written again.
    if (OnGetIndex) OnGetIndex(std::string(Root) + GetNodePath(Current), TypeText, Image, FileName);
    TDirNode* File = InsertChild(Current, DecodeName(FileName), false);
    if (!File) return nullptr;
    File->FileName = FileName;
    File->TypeText = TypeText;
    File->Image = File->SelectedImage = Image;
    const QModelIndex I = IndexOf(File);
    emit dataChanged(I, I);
    return File;
}

// Adds a file of the disk tree by its full path. Null does not have to mean failure: the file may
// be waiting for a running fill or for a folder to be opened.
TDirNode* TDirTree::AddFilePath(std::string_view Path) {
    if (MapMode() || directory_.empty() || !StartsWithNoCase(Path, directory_)) return nullptr;
    TDirNode* Root = FirstChild(nullptr);
    if (!Root) return nullptr;
    std::string TypeText;
    return AddBelow(Root, directory_, Path.substr(directory_.size()), TypeText, Path);
}

TDirNode* TDirTree::AddMapEntry(TDirNode* Node, std::string_view Line) {
    if (!Node) return nullptr;
    // A line holds the path, then optionally the type text and further text, separated by tabs.
    // The further text is kept as it stands, so that the entry can be written back complete.
    const auto Tab = Line.find('\t');
    const std::string Path(Line.substr(0, Tab));
    std::string TypeText, More;
    if (Tab != std::string_view::npos) {
        const std::string_view After = Line.substr(Tab + 1);
        const auto Tab2 = After.find('\t');
        TypeText = std::string(After.substr(0, Tab2));
        if (Tab2 != std::string_view::npos) More = std::string(After.substr(Tab2 + 1));
    }
    std::string Root;
    // The part to cut from the path is looked for in the tree's own directory first, then in the
    // folder that matched last, and last in the list of the options. This saves going through the
    // list for a run of files below one folder.
    if (!directory_.empty() && StartsWithNoCase(Path, directory_)) {
        Root = directory_;
    } else {
        // The lock ends with this block, before AddBelow calls the owner; an owner asking for
        // CachedDownloadRoot there would otherwise block on the same mutex.
        std::lock_guard<std::mutex> Lock(gCachedRootMutex);
        if (!gCachedRoot.empty() && StartsWithNoCase(Path, gCachedRoot)) {
            Root = gCachedRoot;
        } else {
            // The old folder did not match. If none in the list does either, the cache stays empty
            // and the entry is refused below.
            gCachedRoot.clear();
            const TStringList& Folders = CurrentOptions()->DDs;
            for (int I = 0; I < Folders.Count(); ++I) {
                std::string D = Folders[I];
                if (D.empty()) continue;
                if (D.back() != '\\') D.push_back('\\');
                if (StartsWithNoCase(Path, D)) {
                    gCachedRoot = D;
                    Root = gCachedRoot;
                    break;
                }
            }
        }
    }
    if (Root.empty()) return nullptr;
    std::string NewType = TypeText;
    TDirNode* File = AddBelow(Node, Root, std::string_view(Path).substr(Root.size()), NewType, {});
    // The entry goes back to the map only if the owner changed the type while the file was added,
    // with the further text after it.
    if (File && NewType != TypeText && Map) {
        std::string Entry = Path + '\t' + NewType;
        if (!More.empty()) Entry += '\t' + More;
        Map->Add(Entry);
    }
    return File;
}

// Null stands for the hidden root, so FirstChild(nullptr) is the shown root, or null in an empty
// tree.
TDirNode* TDirTree::FirstChild(const TDirNode* Node) const {
    const TDirNode* Of = Node ? Node : root_.get();
    return Of->Children.empty() ? nullptr : Of->Children.front().get();
}

int TDirTree::CompareNames(std::string_view A, std::string_view B) const {
    return CompareFileNames(A, B, SortByExtension);
}

// ---- Node facts ----------------------------------------------------------------------------

TDirNode* TDirTree::NodeAt(const QModelIndex& Index) const {
    return Index.isValid() ? static_cast<TDirNode*>(Index.internalPointer()) : nullptr;
}

QModelIndex TDirTree::IndexOf(const TDirNode* Node) const {
    // The hidden root has no index of its own; the invalid index is what Qt takes as the parent of
    // top rows.
    if (!Node || Node == root_.get()) return {};
    return createIndex(Node->Row, 0, const_cast<TDirNode*>(Node));
}

const std::string& TDirTree::NodeText(const TDirNode* Node) { return Node->Text; }
int TDirTree::NodeLevel(const TDirNode* Node) { return Node->Level; }
bool TDirTree::NodeIsFolder(const TDirNode* Node) { return Node->Folder; }
bool TDirTree::NodeWasRead(const TDirNode* Node) { return Node->Read; }
int TDirTree::NodeChildCount(const TDirNode* Node) { return static_cast<int>(Node->Children.size()); }
TDirNode* TDirTree::NodeChild(const TDirNode* Node, int Row) {
    return Row >= 0 && Row < NodeChildCount(Node) ? Node->Children[static_cast<std::size_t>(Row)].get() : nullptr;
}

// The owner is asked for a file's image when it is first needed, and the answer is kept, so a
// large folder costs nothing for rows never shown. The const_cast allows this from data(). The
// type text is passed as a copy, so the node keeps the one it was read with.
int TDirTree::NodeImage(const TDirNode* Node) const {
    if (Node->Image != kImageNotAsked) return Node->Image;
    auto* N = const_cast<TDirNode*>(Node);
    int Image = kDirImageFile;
    std::string Type = N->TypeText;
    if (OnGetIndex) {
        std::string Relative;
        OnGetIndex(FolderOf(N->Parent, Relative), Type, Image, N->FileName);
    }
    N->Image = N->SelectedImage = Image;
    return Image;
}

// ---- The model -----------------------------------------------------------------------------

QModelIndex TDirTree::index(int Row, int Column, const QModelIndex& Parent) const {
    const TDirNode* P = Parent.isValid() ? NodeAt(Parent) : root_.get();
    if (Column != 0 || !P || Row < 0 || Row >= NodeChildCount(P)) return {};
    return createIndex(Row, 0, P->Children[static_cast<std::size_t>(Row)].get());
}

QModelIndex TDirTree::parent(const QModelIndex& Child) const {
    const TDirNode* N = NodeAt(Child);
    return N ? IndexOf(N->Parent) : QModelIndex();
}

int TDirTree::rowCount(const QModelIndex& Parent) const {
    // By Qt's convention only column 0 has children.
    if (Parent.column() > 0) return 0;
    const TDirNode* P = Parent.isValid() ? NodeAt(Parent) : root_.get();
    return P ? NodeChildCount(P) : 0;
}

int TDirTree::columnCount(const QModelIndex&) const { return 1; }

bool TDirTree::hasChildren(const QModelIndex& Parent) const {
    const TDirNode* P = Parent.isValid() ? NodeAt(Parent) : root_.get();
    if (!P || Parent.column() > 0) return false;
    // An unread folder claims children, so that the view lets the user open it; only the fill
    // shows whether there are any.
    return !P->Children.empty() || (P->Folder && !P->Read);
}

bool TDirTree::canFetchMore(const QModelIndex& Parent) const {
    const TDirNode* P = NodeAt(Parent);
    // A running fill makes this false, so the view does not ask again while the listing is under
    // way.
    return P && P->Folder && !P->Read && !P->PendingFill;
}

void TDirTree::fetchMore(const QModelIndex& Parent) {
    TDirNode* P = NodeAt(Parent);
    if (P && P->Folder && !P->Read) StartFill(P);
}

Qt::ItemFlags TDirTree::flags(const QModelIndex& Index) const {
    Qt::ItemFlags F = QAbstractItemModel::flags(Index);
    // The top row has an invalid parent and so cannot be dragged; the rows below it can when
    // DragRows is set.
    if (DragRows && Index.isValid() && Index.parent().isValid()) F |= Qt::ItemIsDragEnabled;
    return F;
}

QVariant TDirTree::data(const QModelIndex& Index, int Role) const {
    const TDirNode* N = NodeAt(Index);
    if (!N) return {};
    switch (Role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return DisplayText(N->Text);
    case Qt::DecorationRole: {
        const int Image = NodeImage(N);
        // The owner's images come first. An image number without one, such as with an empty list,
        // falls back to the icons of the style.
        if (Image >= 0 && static_cast<std::size_t>(Image) < Images.size()) return Images[static_cast<std::size_t>(Image)];
        QStyle* Style = QApplication::style();
        if (!Style) return {};
        if (Image == kDirImageHost) return Style->standardIcon(QStyle::SP_DriveNetIcon);
        if (Image >= 0 && Image < kDirImageFile) return Style->standardIcon(QStyle::SP_DirIcon);
        return Style->standardIcon(QStyle::SP_FileIcon);
    }
    case Qt::ForegroundRole:
        if (N->Missing) return QBrush(QApplication::palette().color(QPalette::Disabled, QPalette::Text));
        return {};
    case ImageRole:
        return NodeImage(N);
    case MissingRole:
        return N->Missing;
    case IsFolderRole:
        return N->Folder;
    default:
        return {};
    }
}

// ---- The view ------------------------------------------------------------------------------

TDirTreeView::TDirTreeView(QWidget* Parent) : QTreeView(Parent), tree_(new TDirTree(this)) {
    setHeaderHidden(true);
    setUniformRowHeights(true);
    setModel(tree_);
    // The root shows its folders as soon as it has them.
    connect(tree_, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex& Parent, int First) {
        // Rows with an invalid parent are the shown root. Opening it here also leads the view to
        // fetch its children if they are still unread.
        if (!Parent.isValid()) expand(tree_->index(First, 0));
    });
    connect(tree_, &TDirTree::PathSelected, this, [this](const QModelIndex& Index) {
        // The wanted path was not found, so the current row stays as it is.
        if (!Index.isValid()) return;
        setCurrentIndex(Index);
        scrollTo(Index);
    });
}

}  // namespace tw
