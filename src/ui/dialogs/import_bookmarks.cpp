// The bookmark import window and the import itself.
#include "ui/dialogs/import_bookmarks.h"

#include <QComboBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyle>
#include <QTreeView>
#include <mutex>

#include "engine/command_line.h"
#include "foundation/message_box.h"
#include "platform/message.h"
#include "platform/thread_pool.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "store/templates_list.h"
#include "ui/shell/program_shell.h"

namespace tw {

namespace {

// Turns bookmark groups into a selectable tree and the selected nodes into projects and folders. A
// pooled worker reads the groups and posts them to the dialog's thread, where SetGroups keeps them
// in groups_ and builds tree items holding raw pointers to the nodes there. SelectionChanged
// maintains order_, the rows in the order they were picked, and Import turns that into nodes,
// finds the target folder and makes the objects through the shell. Because items and selected
// nodes point into groups_, it must stay unchanged while they are in use, and Build must run
// before SetGroups.
constexpr int kNodeRole = Qt::UserRole + 1;

// Counts links at any depth but not folders or separators: a folder with two links, a separator
// and a subfolder of three links gives 5.
int LinksBelow(const TBookmarkNode& Node) {
    int Links = 0;
    for (const TBookmarkNode& Child : Node.Children)
        Links += Child.Kind == TBookmarkNode::TKind::Link ? 1 : LinksBelow(Child);
    return Links;
}

// Gives null when the index carries no node. The pointer leads into the dialog's groups_ and dies
// when SetGroups replaces them.
const TBookmarkNode* NodeOf(const QModelIndex& Index) {
    return static_cast<const TBookmarkNode*>(Index.data(kNodeRole).value<void*>());
}

// Depth is 1 for a node placed directly in the import target and grows by one per folder. Result
// is shared by the whole recursion, so the counts add up across branches.
void ImportNode(TProgramShell& Shell, TDContainer& Target, const TBookmarkNode& Node, const TDClass* Template,
                int Depth, TBookmarkImportResult& Result) {
    using TKind = TBookmarkNode::TKind;
    if (Node.Kind == TKind::Link) {
        if (Shell.NewProject(&Target, Template, Node.Url, Node.Caption)) ++Result.Projects;
        return;
    }
    if (Node.Kind != TKind::Folder) return;
    TDContainer* Folder = Shell.AddFolder(&Target, Node.Caption);
    // Without the folder its children have no place to go, so the whole branch is skipped; these
    // links do not enter LinksLeftOut.
    if (!Folder) return;
    ++Result.Folders;
    // The folder at this depth has already been made and counted; its children are not. With the
    // limit at 32, a folder reached at Depth 32 stays empty, and the links anywhere below it are
    // added to LinksLeftOut.
    if (Depth >= kMaxImportFolderDepth) {
        if (!Node.Children.empty()) Result.DepthCut = true;
        Result.LinksLeftOut += LinksBelow(Node);
        return;
    }
    for (const TBookmarkNode& Child : Node.Children) ImportNode(Shell, *Folder, Child, Template, Depth + 1, Result);
}

}  // namespace

TImportTemplates ProgramImportTemplates() {
    TImportTemplates T;
    const TTemplatesList& List = ProjectTemplates();
    for (int I = 0; I < List.GetCount(); ++I)
        if (const TDClass* Template = List.GetTemplate(I)) T.Names.push_back(Template->Caption);
    T.DefaultIndex = List.DefaultTemplateIndex;
    // Looks the template up when called, not when the struct is filled, so no template pointer is
    // held while the dialog is open.
    T.Template = [](int Index) -> const TDClass* {
        const TTemplatesList& Now = ProjectTemplates();
        if (const TDClass* Chosen = Now.GetTemplate(Index)) return Chosen;
        return Now.GetDefaultTemplate();
    };
    return T;
}

// A project without a parent folder, or no selection at all (dynamic_cast of null gives null),
// falls through to the first top-level folder. The result can be null when the tree is empty and
// AddFolder makes nothing, so callers must check it.
TDContainer* BookmarkImportTarget(TProgramShell& Shell) {
    TQBClass* Selected = Shell.SelectedObject();
    if (auto* F = dynamic_cast<TDContainer*>(Selected)) return F;
    if (auto* P = dynamic_cast<TDClass*>(Selected); P && P->ParentFolder) return P->ParentFolder;
    if (!RootFolders().empty()) return RootFolders().front().get();
    return Shell.AddFolder(nullptr, std::string(kDefaultFolderCaption));
}

// Null entries are skipped. Depth is counted from Target, however deep Target itself lies.
TBookmarkImportResult ImportBookmarkNodes(TProgramShell& Shell, TDContainer& Target,
                                          const std::vector<const TBookmarkNode*>& Nodes, const TDClass* Template) {
    TBookmarkImportResult Result;
    for (const TBookmarkNode* Node : Nodes)
        if (Node) ImportNode(Shell, Target, *Node, Template, 1, Result);
    return Result;
}

void ReadBookmarksInBackground(QObject& Receiver, TBookmarkPlaces Places,
                               std::function<void(std::vector<TBookmarkGroup>)> Done) {
    struct TJob {
        QPointer<QObject> Receiver;
        TBookmarkPlaces Places;
        std::function<void(std::vector<TBookmarkGroup>)> Done;
    };
    const auto Run = [](void* Arg) {
        // The worker owns the job from here and frees it on return, which is why Done is moved out
        // of it into the posted call.
        std::unique_ptr<TJob> J(static_cast<TJob*>(Arg));
        auto Groups = std::make_shared<std::vector<TBookmarkGroup>>(ReadInstalledBookmarks(J->Places));
        // The receiver is checked again on its own thread: it may go while the call waits.
        QPointer<QObject> Receiver = J->Receiver;
        if (!Receiver) return;
        PostCall(Receiver.data(), [Receiver, Done = std::move(J->Done), Groups] {
            if (Receiver) Done(std::move(*Groups));
        });
    };
    auto* Job = new TJob{&Receiver, std::move(Places), std::move(Done)};
    // True means the worker now owns Job, so it must not be touched after this. On false it still
    // belongs to this function, which deletes it below.
    if (RunOnPooledWorker(Run, Job)) return;
    // No worker could be made: the reading is done here instead, so the window still fills.
    auto Groups = ReadInstalledBookmarks(Job->Places);
    // Done is taken out before the job is deleted. On this path it runs before the function
    // returns, which for the dialog means still inside its constructor.
    auto Finish = std::move(Job->Done);
    delete Job;
    Finish(std::move(Groups));
}

TdlgMultipleImport::TdlgMultipleImport(TProgramShell& Shell, TImportTemplates Templates, TBookmarkPlaces Places,
                                       QWidget* Parent)
    : QDialog(Parent), shell_(Shell), templates_(std::move(Templates)) {
    // Build comes first because SetGroups may already run within the next call when no worker is
    // available, and it needs the model, tree and label.
    Build();
    ReadBookmarksInBackground(*this, std::move(Places),
                              [this](std::vector<TBookmarkGroup> Groups) { SetGroups(std::move(Groups)); });
}

TdlgMultipleImport::TdlgMultipleImport(TProgramShell& Shell, TImportTemplates Templates,
                                       std::vector<TBookmarkGroup> Groups, QWidget* Parent)
    : QDialog(Parent), shell_(Shell), templates_(std::move(Templates)) {
    Build();
    SetGroups(std::move(Groups));
}

TdlgMultipleImport::~TdlgMultipleImport() = default;

void TdlgMultipleImport::Build() {
    setWindowTitle("Import multiple Bookmarks/Favorites");
    BuildDialogControls(*this, kImportBookmarksControls);
    // The names must match those in kImportBookmarksControls; a renamed control would leave a null
    // pointer here.
    tree_ = findChild<QTreeView*>("trLinks");
    status_ = findChild<QLabel*>("lblStatus");
    cbTemplate_ = findChild<QComboBox*>("cbTemplate");
    ok_ = findChild<QPushButton*>("btnOK");
    // Captions and errors come from files: never rich text.
    status_->setTextFormat(Qt::PlainText);
    status_->setWordWrap(true);
    cbTemplate_->setEditable(false);
    for (const std::string& Name : templates_.Names) cbTemplate_->addItem(QString::fromStdString(Name));
    // An index out of range, such as -1, leaves the combo box on the entry Qt chose itself, the
    // first one if there is any.
    if (templates_.DefaultIndex >= 0 && templates_.DefaultIndex < int(templates_.Names.size()))
        cbTemplate_->setCurrentIndex(templates_.DefaultIndex);
    model_ = new QStandardItemModel(this);
    tree_->setModel(model_);
    tree_->setHeaderHidden(true);
    tree_->setRootIsDecorated(true);
    tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Must follow setModel, which gives the view a new selection model; a connection made earlier
    // would be to the old one.
    connect(tree_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { SelectionChanged(); });
    ok_->setDefault(true);
    ok_->setEnabled(false);
    connect(ok_, &QPushButton::clicked, this, [this] { Import(); });
    connect(findChild<QPushButton*>("btnCancel"), &QPushButton::clicked, this, [this] { reject(); });
    resize(520, 480);
}

void TdlgMultipleImport::SetGroups(std::vector<TBookmarkGroup> Groups) {
    // Rows and remembered indexes go before groups_ is replaced, since the items point at the old
    // nodes.
    order_.clear();
    model_->clear();
    groups_ = std::move(Groups);
    const QIcon FolderIcon = style()->standardIcon(QStyle::SP_DirIcon);
    const QIcon LinkIcon = style()->standardIcon(QStyle::SP_FileLinkIcon);
    // An explicit stack instead of recursion: the depth is the readers' limit, but a stack
    // costs nothing here.
    struct TPending {
        const TBookmarkNode* Node;
        QStandardItem* Parent;
    };
    std::vector<TPending> Stack;
    std::string Errors;
    // Walked backwards so that the first group ends on top of the stack and is shown first. Errors
    // are put in front for the same reason: "B", then "A" gives "A" above "B". A group without
    // children gets no row, but its error is still shown.
    for (auto G = groups_.rbegin(); G != groups_.rend(); ++G) {
        if (!G->Error.empty()) Errors = G->Error + (Errors.empty() ? "" : "\n") + Errors;
        if (!G->Folder.Children.empty()) Stack.push_back({&G->Folder, model_->invisibleRootItem()});
    }
    while (!Stack.empty()) {
        const TPending P = Stack.back();
        Stack.pop_back();
        if (P.Node->Kind == TBookmarkNode::TKind::Separator) continue;
        const bool Folder = P.Node->Kind == TBookmarkNode::TKind::Folder;
        auto* Item = new QStandardItem(Folder ? FolderIcon : LinkIcon, QString::fromStdString(P.Node->Caption));
        Item->setData(QVariant::fromValue(static_cast<void*>(const_cast<TBookmarkNode*>(P.Node))), kNodeRole);
        if (!Folder) Item->setToolTip(QString::fromStdString(P.Node->Url));
        Item->setEditable(false);
        P.Parent->appendRow(Item);
        // Pushed in reverse so the first child is popped next; rows are appended in pop order,
        // which keeps siblings in their bookmark order.
        for (auto C = P.Node->Children.rbegin(); C != P.Node->Children.rend(); ++C) Stack.push_back({&*C, Item});
    }
    loaded_ = true;
    if (model_->rowCount() == 0 && Errors.empty()) Errors = "No bookmarks of another browser were found.";
    status_->setText(QString::fromStdString(Errors));
    status_->setVisible(!Errors.empty());
    SelectionChanged();
}

// With A1 picked first, then A3 from the same folder and B1 from another, order_ becomes A1, A3
// and B1 is deselected. Since siblings cannot contain one another, a folder and something inside
// it are never both imported.
void TdlgMultipleImport::SelectionChanged() {
    auto* Selection = tree_->selectionModel();
    // The nodes still selected keep their order; new ones join at the end, and only siblings
    // of the first are kept selected.
    std::vector<QPersistentModelIndex> Kept;
    for (const auto& I : order_)
        if (I.isValid() && Selection->isSelected(I)) Kept.push_back(I);
    order_ = std::move(Kept);
    QModelIndexList Stray;
    for (const QModelIndex& I : Selection->selectedRows()) {
        if (std::find(order_.begin(), order_.end(), QPersistentModelIndex(I)) != order_.end()) continue;
        if (!order_.empty() && I.parent() != order_.front().parent()) {
            Stray.push_back(I);
            continue;
        }
        order_.emplace_back(I);
    }
    // Each deselection emits selectionChanged and enters this method again, so it has to wait
    // until order_ is complete and the loop over the selected rows is over. The nested call finds
    // order_ intact and drops any strays left.
    for (const QModelIndex& I : Stray)
        Selection->select(I, QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    ok_->setEnabled(!order_.empty());
}

std::vector<const TBookmarkNode*> TdlgMultipleImport::SelectedNodes() const {
    std::vector<const TBookmarkNode*> Out;
    for (const auto& I : order_)
        if (I.isValid())
            if (const TBookmarkNode* N = NodeOf(I)) Out.push_back(N);
    return Out;
}

void TdlgMultipleImport::Import() {
    const std::vector<const TBookmarkNode*> Nodes = SelectedNodes();
    if (Nodes.empty()) return;
    const int Index = cbTemplate_->currentIndex();
    const TDClass* Template = nullptr;
    // An index outside the names is passed as -1, meaning none chosen; without a lookup function
    // the template stays null.
    if (templates_.Template) Template = templates_.Template(Index >= 0 && Index < int(templates_.Names.size()) ? Index : -1);
    // The target is settled at OK, not when the dialog opens. If there is none, nothing is made
    // and the dialog stays open.
    TDContainer* Target = BookmarkImportTarget(shell_);
    if (!Target) return;
    result_ = ImportBookmarkNodes(shell_, *Target, Nodes, Template);
    if (result_.DepthCut)
        ShowErrorBox("Bookmark folders nested deeper than " + std::to_string(kMaxImportFolderDepth) +
                         " levels were made as empty folders; the " + std::to_string(result_.LinksLeftOut) +
                         " bookmarks in them were not imported.",
                     "Import multiple Bookmarks/Favorites");
    accept();
}

}  // namespace tw
