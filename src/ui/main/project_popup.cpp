#include "ui/main/project_popup.h"

#include <QAction>
#include <QActionGroup>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QTabWidget>
#include <QTreeView>
#include <algorithm>
#include <string_view>

#include "engine/queue.h"
#include "engine/queue_manager.h"
#include "store/folder.h"
#include "foundation/file_util.h"
#include "store/local_path.h"
#include "store/project.h"
#include "ui/monitor/dir_tree.h"
#include "ui/monitor/queue_commands.h"
#include "ui/shell/program_shell.h"
#include "ui/shell/project_command_layer.h"
#include "ui/shell/project_tree_model.h"

namespace tw {

namespace {

// The unread bit of a project's "Flags".
constexpr std::int32_t kUnreadBit = 1;

// The limits the connection limit item offers (0: all connections).
constexpr int kLimits[] = {1, 2, 3, 5, 10, 15, 20, 0};

using TRule = TPopupItemState TProjectPopupItems::*;

// One item of the popup: its name, the window's action it stands for (tried in turn), and the
// rule that shows it.
struct TPopupEntry {
    const char* Name;
    // Object names looked up in the main window; the first one found wins and null fills an unused
    // slot. The item's own name may differ, as "mpTProtect" stands for "miEProtect".
    const char* Sources[2];
    // A pointer to member that picks this item's state out of the TProjectPopupItems worked out
    // for the opening. It is null for separators, which Prepare handles before reading it.
    TRule Rule;
};

// The items in menu order; null names are separators.
const TPopupEntry kEntries[] = {
    {"mpTBrowseNewTab", {"mpTBrowseNewTab", nullptr}, &TProjectPopupItems::BrowseNewTab},
    {"mpTRefresh", {"mpTRefresh", nullptr}, &TProjectPopupItems::Refresh},
    {"mpTCloseFolders", {"mpTCloseFolders", nullptr}, &TProjectPopupItems::CloseFolders},
    {"mpTSingleClickMap", {"mpTSingleClickMap", nullptr}, &TProjectPopupItems::SingleClickMap},
    {"mpTDisable", {"mpTDisable", nullptr}, &TProjectPopupItems::Disable},
    {"mpTSelectFiles", {"mpTSelectFiles", nullptr}, &TProjectPopupItems::SelectFiles},
    {"mpTCopyURL", {"mpTCopyURL", nullptr}, &TProjectPopupItems::CopyUrl},
    {nullptr, {nullptr, nullptr}, nullptr},
    {"tbPauseDownload", {"mpPause", "tbPauseDownload"}, &TProjectPopupItems::Pause},
    {"mpSuspendToFile", {"mpSuspendToFile", nullptr}, &TProjectPopupItems::SuspendToFile},
    {"mpAddToSeq", {"mpAddToSeq", nullptr}, &TProjectPopupItems::AddToSeq},
    {nullptr, {nullptr, nullptr}, nullptr},
    {"mpTTemplate", {"mpTTemplate", nullptr}, &TProjectPopupItems::PageLinks},
    {"miFExport", {"miFExport", nullptr}, &TProjectPopupItems::PageLinks},
    {"miTDatamine", {"miTDatamine", nullptr}, &TProjectPopupItems::Datamine},
    // Statistics are a project's, as its protection is.
    {"mpTStatistics", {"mpTStatistics", nullptr}, &TProjectPopupItems::Protect},
    {"mpTDescription", {"mpTDescription", nullptr}, &TProjectPopupItems::Description},
    {"mpTProtect", {"miEProtect", nullptr}, &TProjectPopupItems::Protect},
};

}  // namespace

// Answers the local path of the project's start page, or an empty string when there is no download
// folder, no name or no such file. The name is switched to forward slashes for
// AppendDefaultDocument and back to backslashes for the disk.
std::string ProjectItemFile(TDClass& Project) {
    std::string Name = Project.GetStartPagePath(false);
    std::replace(Name.begin(), Name.end(), '\\', '/');
    Name = AppendDefaultDocument(Name);
    std::replace(Name.begin(), Name.end(), '/', '\\');
    while (!Name.empty() && Name.front() == '\\') Name.erase(0, 1);
    std::string Root = Project.GetDownloadDir();
    // Must come before Root.back(), which is undefined on an empty string.
    if (Root.empty() || Name.empty()) return {};
    if (Root.back() != '\\') Root += '\\';
    // Two places are tried. With Root "D:\x\" and Name "a\b" these are "D:\x\a\b" and then the
    // default document inside a folder "D:\x\a\b". The substr(1) drops the slash passed in,
    // leaving the bare document name. A path that leads out of Root is passed over even if the
    // file exists.
    for (std::string File : {Root + Name, Root + Name + "\\" + AppendDefaultDocument("/").substr(1)})
        if (LocalPathStaysInside(File, Root) && FileExistsNotDir(File)) return File;
    return {};
}

// The window owns this object as its QObject parent, while the menu has no parent and belongs to
// menu_ alone.
TProjectPopup::TProjectPopup(TProgramShell& Shell, QMainWindow& Window, QTreeView& Tree, QTabWidget& Pages)
    : QObject(&Window), shell_(Shell), window_(Window), tree_(Tree), pages_(Pages), menu_(std::make_unique<QMenu>()) {
    setObjectName("ProjectPopup");
    menu_->setObjectName("ProjectsPopup");
    connect(menu_.get(), &QMenu::aboutToShow, this, [this] { Prepare(); });
    tree_.setContextMenuPolicy(Qt::CustomContextMenu);
    // A scroll area reports this position in its viewport's coordinates, so the viewport does the
    // mapping, not the tree.
    connect(&tree_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& At) { Popup(tree_.viewport()->mapToGlobal(At)); });
    tree_.installEventFilter(this);
}

// Until this is called mapView_ is unset, which Facts and Prepare test for. The view is not owned
// here.
void TProjectPopup::AttachMapView(QTreeView& View) {
    mapView_ = &View;
    View.setContextMenuPolicy(Qt::CustomContextMenu);
    connect(&View, &QWidget::customContextMenuRequested, this,
            [this, &View](const QPoint& At) { Popup(View.viewport()->mapToGlobal(At)); });
}

bool TProjectPopup::eventFilter(QObject* Watched, QEvent* Event) {
    // While a caption is edited the keys go to its editor, not to the tree.
    if (Watched != &tree_ || Event->type() != QEvent::KeyPress)
        return QObject::eventFilter(Watched, Event);
    const auto* K = static_cast<QKeyEvent*>(Event);
    // The menu key (Shift+F10 is the tree's own key of the window's key table).
    if (K->key() != Qt::Key_Menu || K->modifiers() != Qt::NoModifier) return QObject::eventFilter(Watched, Event);
    // The key is consumed afterwards by answering true, so the tree does not handle it as well.
    PopupAtSelectedNode();
    return true;
}

void TProjectPopup::PopupAtSelectedNode() {
    const QModelIndex Current = tree_.currentIndex();
    if (!Current.isValid()) return;
    // A node outside the visible part is scrolled into view first.
    tree_.scrollTo(Current);
    // Read after scrollTo, because the rectangle depends on the scroll position. A row with left
    // 40, top 100 and height 20 has its bottom at 119, so the menu opens at (60, 119) in the
    // viewport.
    const QRect Node = tree_.visualRect(Current);
    Popup(tree_.viewport()->mapToGlobal(QPoint(Node.left() + Node.height(), Node.bottom())));
}

TProjectPopup::~TProjectPopup() = default;

// Null for a folder as well as for no selection, so callers have to test the result.
TDClass* TProjectPopup::SelectedProject() const { return dynamic_cast<TDClass*>(shell_.SelectedObject()); }

TProjectPopupFacts TProjectPopup::Facts() const {
    TProjectPopupFacts F;
    const QWidget* Page = pages_.currentWidget();
    const QString Name = Page ? Page->objectName() : QString();
    if (Name == "pgProjects")
        F.Page = TItemPage::Projects;
    else if (Page && Page->inherits("tw::TSiteMapPanel"))
        F.Page = TItemPage::Map;
    else if (Name == "pgQueue")
        F.Page = TItemPage::Queue;
    else if (Name == "pgSavedPages")
        F.Page = TItemPage::SavedPages;
    else if (Name == "pgLevels")
        F.Page = TItemPage::Levels;
    else
        F.Page = TItemPage::Other;
    TQBClass* Node = shell_.SelectedObject();
    F.Node = dynamic_cast<TDClass*>(Node) ? TPopupNode::Project : Node ? TPopupNode::Folder : TPopupNode::None;
    F.SelectedNodes = int(tree_.selectionModel()->selectedRows().size());
    // The shell can have a selected object while the tree has no selected row; it then counts as
    // one node.
    if (F.SelectedNodes == 0 && Node) F.SelectedNodes = 1;
    if (TDClass* P = SelectedProject()) {
        F.Unread = (P->Flags & kUnreadBit) != 0;
        F.Stopped = P->Stopped;
        F.HasQueue = P->Queue != nullptr;
        if (P->Queue) {
            F.QueuePaused = P->Queue->Paused;
            F.QueueLimit = P->Queue->MaxConnections;
        }
        // Records may be waiting without a queue object, so the project's own counts are looked at
        // too.
        F.HasQueuedRecords = P->Queue || P->QueuedCount > 0 || P->ParsePendingCount > 0;
    }
    F.MapMode = shell_.Settings().Int(TSetting::MapMode);
    if (F.Page == TItemPage::Map && mapView_) {
        const QModelIndex Entry = mapView_->currentIndex();
        F.MapEntryBelowTop = Entry.isValid() && Entry.parent().isValid();
        F.MapEntryIcon = Entry.isValid() ? Entry.data(TDirTree::ImageRole).toInt() : -1;
        F.MapFocused = mapView_->hasFocus();
    }
    // An unset std::function throws when called, hence the test first; unset means not shown.
    F.BrowserShown = BrowserShown && BrowserShown();
    return F;
}

void TProjectPopup::Prepare() {
    const TProjectPopupItems Items = ProjectPopupItems(Facts());
    // The items of the last opening go now (their sub-menus with them): none of them runs
    // while the menu is readied.
    menu_->clear();
    // clear() does not delete the sub-menus created below with menu_ as parent; without this each
    // opening would leave two more behind.
    qDeleteAll(menu_->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly));
    qDeleteAll(menu_->findChildren<QAction*>(QString(), Qt::FindDirectChildrenOnly));
    const auto Proxy = [](QMenu& Into, const char* Name, QAction* Source, const TPopupItemState& S) {
        auto* A = new QAction(Source->icon(), Source->text(), &Into);
        A->setObjectName(Name);
        A->setCheckable(Source->isCheckable() || S.Checked);
        A->setChecked(S.Checked || (Source->isCheckable() && Source->isChecked()));
        A->setVisible(S.Visible);
        A->setEnabled(S.Enabled && Source->isEnabled());
        connect(A, &QAction::triggered, Source, [Source] { Source->trigger(); });
        Into.addAction(A);
        return A;
    };
    // On the Map page the map's own commands come first.
    if (mapView_ && Facts().Page == TItemPage::Map) {
        for (QAction* Own : mapView_->actions())
            Proxy(*menu_, Own->objectName().toUtf8().constData(), Own, TPopupItemState{Own->isVisible(), true, false});
        menu_->addSeparator();
    }
    for (const TPopupEntry& E : kEntries) {
        if (!E.Name) {
            menu_->addSeparator();
            continue;
        }
        // For "tbPauseDownload" the window's "mpPause" is tried first. If no name is found the
        // item is left out of the menu.
        QAction* Source = nullptr;
        for (const char* S : E.Sources)
            if (S && !Source) Source = window_.findChild<QAction*>(S);
        if (Source) Proxy(*menu_, E.Name, Source, Items.*E.Rule);
    }

    // The project's state.
    auto* State = new QMenu(tr("S&tate"), menu_.get());
    State->menuAction()->setObjectName("tbProjectState");
    State->setObjectName("tbProjectStateMenu");
    // Visibility is set on the menu's action, which is the entry in the parent menu; the QMenu's
    // own visibility is whether it is popped up.
    State->menuAction()->setVisible(Items.State.Visible);
    menu_->addMenu(State);
    for (const char* Name : {"mpTMarkUnRead", "mpTMarkRead"})
        if (QAction* Source = window_.findChild<QAction*>(Name))
            Proxy(*State, Name, Source, std::string_view(Name) == "mpTMarkUnRead" ? Items.MarkUnRead : Items.MarkRead);
    // Prefers the window's action of that name; without one it adds an item that calls SetStopped
    // itself.
    const auto StateItem = [&](const char* Name, const QString& Text, bool Stopped, const TPopupItemState& S) {
        if (QAction* Source = window_.findChild<QAction*>(Name)) return Proxy(*State, Name, Source, S);
        auto* A = State->addAction(Text);
        A->setObjectName(Name);
        A->setVisible(S.Visible);
        connect(A, &QAction::triggered, this, [this, Stopped] { SetStopped(Stopped); });
        return A;
    };
    StateItem("tbPSNormal", tr("&Normal"), false, Items.StateNormal);
    StateItem("tbPSStopped", tr("&Stopped"), true, Items.StateStopped);

    // The connection limit of the project's queue.
    auto* Limits = new QMenu(tr("Connections &Limit"), menu_.get());
    Limits->menuAction()->setObjectName("mpQConnections");
    Limits->setObjectName("mpQConnectionsMenu");
    Limits->menuAction()->setVisible(Items.Connections.Visible);
    Limits->menuAction()->setEnabled(Items.Connections.Enabled);
    menu_->addMenu(Limits);
    // The group is exclusive by default, so at most one limit is ticked, and it goes with its
    // sub-menu. A limit not in kLimits, such as 7, ticks none.
    auto* Group = new QActionGroup(Limits);
    for (const int L : kLimits) {
        auto* A = Limits->addAction(L == 0 ? tr("&Use all available connections") : QString::number(L));
        // A limit of 5 gives "mpQC5", and 0 gives "mpQCAll".
        A->setObjectName(L == 0 ? QString("mpQCAll") : QString("mpQC%1").arg(L));
        A->setCheckable(true);
        A->setChecked(L == Items.LimitItem);
        Group->addAction(A);
        connect(A, &QAction::triggered, this, [this, L] { SetQueueLimit(L); });
    }

    auto* Edit = new QAction(tr("E&dit"), menu_.get());
    Edit->setObjectName("miTEdit");
    Edit->setVisible(Items.Protect.Visible && OpenInEditor);  // a project on the Projects page
    Edit->setEnabled(Items.Description.Visible);                // one of them
    connect(Edit, &QAction::triggered, this, [this] { EditSelectedFile(); });
    menu_->addAction(Edit);

    // Properties last, as the tree's menus end with it.
    menu_->addSeparator();
    if (QAction* Source = window_.findChild<QAction*>("miFProperties"))
        Proxy(*menu_, "miFProperties", Source, TPopupItemState{true, true, false});
}

void TProjectPopup::EditSelectedFile() {
    TDClass* P = SelectedProject();
    if (!P || !OpenInEditor) return;
    const std::string File = ProjectItemFile(*P);
    if (File.empty()) {
        // With nothing on disk to open, the user gets a message and the editor is not called.
        shell_.Report("no downloaded file of \"" + P->Caption + "\" to edit");
        return;
    }
    OpenInEditor(File);
}

void TProjectPopup::Popup(QPoint At) {
    // Without a selected object no menu opens. popup() returns at once, so the menu has to outlive
    // this call.
    if (!shell_.SelectedObject()) return;
    menu_->popup(At);
}

// Works on the selected rows; folders among them fail the cast and are skipped, so two projects
// and a folder change two projects.
void TProjectPopup::SetStopped(bool Stopped) {
    std::vector<TDClass*> Projects;
    for (const QModelIndex& I : tree_.selectionModel()->selectedRows())
        if (auto* P = dynamic_cast<TDClass*>(TProjectTreeModel::ObjectAt(I))) Projects.push_back(P);
    // With no project among the rows, the shell's selected project is taken instead.
    if (Projects.empty())
        if (TDClass* P = SelectedProject()) Projects.push_back(P);
    for (TDClass* P : Projects) {
        P->Stopped = Stopped;
        // The flag alone does not update the tree, so the pictures are refreshed per project.
        shell_.Commands().RefreshPictures(*P);
    }
}

// Applies to the shell's one selected project, unlike SetStopped, and does nothing unless it has a
// queue and there is a manager.
void TProjectPopup::SetQueueLimit(int Limit) {
    TDClass* P = SelectedProject();
    TQueueManager* M = shell_.Manager();
    if (P && P->Queue && M) SetQueueConnectionLimit(*M, *P->Queue, Limit);
}

}  // namespace tw
