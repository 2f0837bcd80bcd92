/*
 * Adds the sorting, marking, copying and disabling commands to the window's menus, gives the tree
 * its keys, and builds the New and Paste submenus that end in one entry per project template. The
 * constructor wires the fixed commands, while AddNewMenu and AddPasteMenu each add a submenu when
 * called. Sorting, marking and copying from the tree start from SelectedNodes; the changes then go
 * through the shell and its tree model. Template entries are rebuilt whenever their menu is about
 * to open, and each carries an index that is looked up when the entry is chosen.
 */
#include "ui/main/tree_menu_commands.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QMenu>
#include <QPainter>
#include <QWidgetAction>
#include <QShortcut>
#include <QTabWidget>
#include <QTreeView>
#include <algorithm>

#include "foundation/clipboard.h"
#include "store/engine_globals.h"
#include "store/templates_list.h"
#include "store/folder.h"
#include "store/project.h"
#include "ui/browser/site_map_view.h"
#include "ui/main/project_edit_commands.h"
#include "ui/shell/program_shell.h"
#include "ui/shell/project_command_layer.h"
#include "ui/shell/project_popup_rules.h"
#include "ui/shell/project_tree_model.h"
#include "ui/shell/settings_table.h"

namespace tw {

namespace {

// The engraved "Templates" caption on a line that parts the template entries of a menu.
class TTemplatesSeparator : public QWidget {
public:
    TTemplatesSeparator(const QString& Caption, QWidget* Parent) : QWidget(Parent), caption_(Caption) {
        setMinimumHeight(fontMetrics().height() + 4);
        // The 40 extra pixels leave a stretch of line visible on both sides of the caption.
        setMinimumWidth(fontMetrics().horizontalAdvance(caption_) + 40);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter P(this);
        const int Y = height() / 2;
        P.setPen(palette().color(QPalette::Disabled, QPalette::Text));
        P.drawLine(5, Y, width() - 6, Y);
        P.setPen(palette().color(QPalette::Light));
        // A light copy one pixel right and down of the dark line gives the engraved look; the
        // caption is drawn twice for the same effect.
        P.drawLine(6, Y + 1, width() - 5, Y + 1);
        const QString Text = " " + caption_ + " ";
        QRect Box = fontMetrics().boundingRect(Text);
        Box.moveCenter(rect().center());
        // Blanks the line behind the caption. The spaces added around the text widen the box, so
        // the line stops short of the letters.
        P.fillRect(Box, palette().color(QPalette::Window));
        P.setPen(palette().color(QPalette::Light));
        P.drawText(Box.translated(1, 1), Qt::AlignCenter, Text);
        P.setPen(palette().color(QPalette::Disabled, QPalette::Text));
        P.drawText(Box, Qt::AlignCenter, Text);
    }

private:
    QString caption_;
};

// The entries of the New menu before its template entries.
constexpr int kNewMenuFixedEntries = 4;

}  // namespace

// The tree is the parent, so this object and its connections end with the tree. Map, Clipboard and
// Download may be null: without a map the URL copy uses the tree, without a clipboard helper the
// copy and paste keys do nothing, and without a Download menu there is no Start All entry.
TTreeMenuCommands::TTreeMenuCommands(TProgramShell& Shell, QTreeView& Tree, QTabWidget& Pages, TSiteMapPanel* Map,
                                     TProjectEditCommands* Clipboard, QMenu& Edit, QMenu* Download)
    : QObject(&Tree), shell_(Shell), tree_(Tree), pages_(Pages), map_(Map), clipboard_(Clipboard) {
    setObjectName("TreeMenuCommands");
    const auto Add = [this](QMenu& Menu, const QString& Text, const char* Name, auto Slot) {
        QAction* A = Menu.addAction(Text);
        A->setObjectName(Name);
        connect(A, &QAction::triggered, this, Slot);
        return A;
    };
    Edit.addSeparator();
    QMenu* Sort = Edit.addMenu(tr("S&ort"));
    Sort->setObjectName("mpTSort");
    Add(*Sort, tr("By &name"), "mpTSName", [this] { this->Sort(TTreeSortKey::Name); });
    Add(*Sort, tr("By &download time"), "mpTSTime", [this] { this->Sort(TTreeSortKey::DownloadTime); });
    Add(*Sort, tr("By &URL"), "mpTSURL", [this] { this->Sort(TTreeSortKey::Url); });
    Add(Edit, tr("Mar&k as read"), "mpTMarkRead", [this] { MarkUnread(false); });
    Add(Edit, tr("Mar&k as unread"), "mpTMarkUnRead", [this] { MarkUnread(true); });
    Add(Edit, tr("Copy &URL"), "mpTCopyURL", [this] { CopyUrl(); });
    Add(Edit, tr("Dis&able from loading"), "mpTDisable", [this] { DisableFromLoading(); });
    // The slot receives the check state after the click and stores it as the setting.
    QAction* Monitor = Add(Edit, tr("&Monitor clipboard"), "mpTClipboard", [this](bool On) {
        shell_.Settings().SetBool(TSetting::MClipboard, On);
    });
    Monitor->setCheckable(true);
    connect(&Edit, &QMenu::aboutToShow, Monitor, [this, Monitor] {
        // Read again at each opening, since the setting can change elsewhere. setChecked does not
        // emit triggered, so this refresh never writes the setting back.
        Monitor->setChecked(shell_.Settings().Bool(TSetting::MClipboard));
    });
    Monitor->setChecked(shell_.Settings().Bool(TSetting::MClipboard));
    if (Download) {
        Download->addSeparator();
        Add(*Download, tr("Start A&ll"), "miDStartAll", [this] { StartAll(); });
    }

    // The tree's own keys, while it has the keyboard (a caption being edited keeps them).
    const auto Key = [this](QKeySequence Seq, const char* Name, auto Slot) {
        auto* S = new QShortcut(Seq, &tree_, nullptr, nullptr, Qt::WidgetShortcut);
        S->setObjectName(Name);
        connect(S, &QShortcut::activated, this, Slot);
    };
    Key(QKeySequence(Qt::CTRL | Qt::Key_Insert), "keyTreeCopy", [this] {
        if (clipboard_) clipboard_->Copy();
    });
    Key(QKeySequence(Qt::SHIFT | Qt::Key_Insert), "keyTreePaste", [this] {
        if (clipboard_) clipboard_->Paste(false, false);
    });
    Key(QKeySequence(Qt::SHIFT | Qt::Key_Delete), "keyTreeCut", [this] {
        // Cutting goes through the window's own action, looked up at the key press, so the key
        // obeys that action's enabled state and does nothing where the window lacks it.
        if (auto* Cut = tree_.window()->findChild<QAction*>("miECut"); Cut && Cut->isEnabled()) Cut->trigger();
    });
    Key(QKeySequence(Qt::ControlModifier | Qt::KeypadModifier | Qt::Key_Plus), "keyTreeExpandAll", [this] { tree_.expandAll(); });
    Key(QKeySequence(Qt::ControlModifier | Qt::KeypadModifier | Qt::Key_Minus), "keyTreeCollapseAll",
        [this] { tree_.collapseAll(); });
    // Shift+F10: the tree's pop-up menu just below the current node, scrolled into view first.
    Key(QKeySequence(Qt::SHIFT | Qt::Key_F10), "keyTreePopup", [this] {
        const QModelIndex I = tree_.currentIndex();
        // The signal is emitted by hand below, so the policy is checked first: the tree itself
        // would send it under CustomContextMenu alone.
        if (!I.isValid() || tree_.contextMenuPolicy() != Qt::CustomContextMenu) return;
        tree_.scrollTo(I);
        // Taken after scrollTo, because the rectangle is in viewport coordinates and scrolling
        // moves it. A node with left 40, top 100 and height 20 has its bottom at 119, so the menu
        // is asked for at (60, 119).
        const QRect Node = tree_.visualRect(I);
        emit tree_.customContextMenuRequested(QPoint(Node.left() + Node.height(), Node.bottom()));
    });
    // Enter browses the selection offline, as the Browse command does.
    for (const Qt::Key K : {Qt::Key_Return, Qt::Key_Enter})
        Key(QKeySequence(K), K == Qt::Key_Return ? "keyTreeBrowse" : "keyTreeBrowseEnter", [this] {
            if (auto* Browse = tree_.window()->findChild<QAction*>("miTBrowse"); Browse && Browse->isEnabled())
                Browse->trigger();
        });
}

void TTreeMenuCommands::AddNewMenu(QMenu& File) {
    QMenu* New = new QMenu(tr("&New"), &File);
    New->setObjectName("pmdNew");
    // For an empty File menu value(0) is null, and insertMenu then appends instead of inserting at
    // the top.
    File.insertMenu(File.actions().value(0), New);
    QAction* Project = New->addAction(tr("&Project..."));
    Project->setObjectName("miFNewProject");
    Project->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    Project->setShortcutContext(Qt::WindowShortcut);
    // The default index is read when the command runs, so a default chosen after the menu was
    // built is respected.
    connect(Project, &QAction::triggered, this, [this] { NewProjectFromTemplate(ProjectTemplates().DefaultTemplateIndex); });
    QAction* Folder = New->addAction(tr("&Folder"));
    Folder->setObjectName("mpAFolder");
    connect(Folder, &QAction::triggered, this, [this] {
        // Hands over to the window's existing folder command rather than making the folder here;
        // the wizard entry below works the same way.
        if (auto* A = tree_.window()->findChild<QAction*>("miFNFolder")) A->trigger();
    });
    QAction* Wizard = New->addAction(tr("Project &Wizard..."));
    Wizard->setObjectName("miFWizard");
    connect(Wizard, &QAction::triggered, this, [this] {
        if (auto* A = tree_.window()->findChild<QAction*>("tbWizard")) A->trigger();
    });
    auto* Separator = new QWidgetAction(New);
    Separator->setObjectName("miFNTemplates");
    Separator->setDefaultWidget(new TTemplatesSeparator(tr("Templates"), New));
    New->addAction(Separator);
    connect(New, &QMenu::aboutToShow, this, [this, New] { FillNewMenu(*New); });
    // Filled now as well as at each opening, so the template actions already exist before the menu
    // is first shown.
    FillNewMenu(*New);
}

void TTreeMenuCommands::FillNewMenu(QMenu& Menu) {
    // Tags count from one, as in FillTemplateEntries: a default index of 2 gives tag 3, the tag of
    // that template's own entry.
    if (auto* P = Menu.findChild<QAction*>("miFNewProject"))
        P->setProperty("tag", ProjectTemplates().DefaultTemplateIndex + 1);
    FillTemplateEntries(Menu, kNewMenuFixedEntries, "miFNTemplate", &TTreeMenuCommands::NewProjectFromTemplate);
}

// Keeps the first Keep entries of Menu, removes the rest and appends one entry per template. Run
// receives the zero-based template index, while object names and tags use that index plus one.
void TTreeMenuCommands::FillTemplateEntries(QMenu& Menu, int Keep, const char* Prefix,
                                            void (TTreeMenuCommands::*Run)(int)) {
    // This is a copy of the action list, so removing entries from the menu does not shift the
    // indexes the loop walks.
    const QList<QAction*> Old = Menu.actions();
    for (int I = Keep; I < Old.size(); ++I) {
        Menu.removeAction(Old[I]);
        // The entry leaves the menu at once but is freed later from the event loop, so an action
        // still delivering a signal is not destroyed under it.
        Old[I]->deleteLater();
    }
    const TTemplatesList& List = ProjectTemplates();
    for (int I = 0; I < List.GetCount(); ++I) {
        const TDClass* T = List.GetTemplate(I);
        // A skipped slot still uses up its number: with slot 1 null, slots 0 and 2 are named with
        // 1 and 3 and pass 0 and 2 to Run, so the index keeps matching the list.
        if (!T) continue;
        QAction* A = Menu.addAction(QString::fromStdString(T->Caption));
        A->setObjectName(QString("%1%2").arg(Prefix).arg(I + 1));
        A->setStatusTip(A->text());
        A->setProperty("tag", I + 1);
        connect(A, &QAction::triggered, this, [this, I, Run] { (this->*Run)(I); });
    }
}

void TTreeMenuCommands::AddPasteMenu(QMenu& Edit) {
    QMenu* Paste = new QMenu(tr("Paste &with Template"), &Edit);
    Paste->setObjectName("pmdPaste");
    Edit.addMenu(Paste);
    QAction* Plain = Paste->addAction(tr("&Paste"));
    Plain->setObjectName("miEPastePlain");
    connect(Plain, &QAction::triggered, this, [this] {
        if (clipboard_) clipboard_->Paste(false, false);
    });
    auto* Separator = new QWidgetAction(Paste);
    Separator->setObjectName("miEPTemplates");
    Separator->setDefaultWidget(new TTemplatesSeparator(tr("Templates"), Paste));
    Paste->addAction(Separator);
    connect(Paste, &QMenu::aboutToShow, this, [this, Paste] {
        // The 2 keeps the plain Paste entry and the separator, and must grow with any fixed entry
        // added above.
        FillTemplateEntries(*Paste, 2, "miEPTemplate", &TTreeMenuCommands::PasteWithTemplate);
    });
    FillTemplateEntries(*Paste, 2, "miEPTemplate", &TTreeMenuCommands::PasteWithTemplate);
}

void TTreeMenuCommands::PasteWithTemplate(int Index) {
    if (clipboard_) clipboard_->Paste(false, false, ProjectTemplates().GetTemplate(Index));
}

// An index without a template falls back to the default template. If no project is made, the
// selection stays as it was and no properties open.
void TTreeMenuCommands::NewProjectFromTemplate(int Index) {
    const TDClass* Template = ProjectTemplates().GetTemplate(Index);
    TDClass* P = shell_.NewProject(nullptr, Template ? Template : ProjectTemplates().GetDefaultTemplate(), "http://",
                                   "New Project");
    if (!P) return;
    // Selected before the properties open, so the shell already points at the new project. The
    // properties hook may be unset, and the project is then just created and selected.
    shell_.SelectObject(P);
    if (shell_.Commands().Window.OpenProperties) shell_.Commands().Window.OpenProperties(*P);
}

// Returns the objects of the selected rows, or the current node's object when the rows yield none.
// The result can be empty, in which case the callers' loops do nothing.
std::vector<TQBClass*> TTreeMenuCommands::SelectedNodes() const {
    std::vector<TQBClass*> Nodes;
    for (const QModelIndex& I : tree_.selectionModel()->selectedRows())
        if (TQBClass* O = TProjectTreeModel::ObjectAt(I)) Nodes.push_back(O);
    if (Nodes.empty())
        if (TQBClass* O = TProjectTreeModel::ObjectAt(tree_.currentIndex())) Nodes.push_back(O);
    return Nodes;
}

void TTreeMenuCommands::Sort(TTreeSortKey Key) {
    std::vector<TDContainer*> Done;
    for (TQBClass* Node : SelectedNodes()) {
        TDContainer* Folder = FolderToSort(*Node);
        // Several selected nodes can lead to the same folder; it is sorted at the first and
        // skipped at the others. A null result means there is nothing to sort for that node.
        if (!Folder || std::find(Done.begin(), Done.end(), Folder) != Done.end()) continue;
        Done.push_back(Folder);
        shell_.Tree().SortChildren(*Folder, [Key](const TQBClass& A, const TQBClass& B) {
            return TreeSortLess(A, B, Key);
        });
    }
}

void TTreeMenuCommands::MarkUnread(bool Unread) {
    for (TQBClass* Node : SelectedNodes()) {
        auto* P = dynamic_cast<TDClass*>(Node);
        // Nodes that are not projects are passed over, and a selected folder does not pass the
        // mark on to its children.
        if (!P) continue;
        if (Unread)
            P->Flags |= kUnreadFlag;
        else
            P->Flags &= ~kUnreadFlag;
        shell_.Tree().Renamed(P);  // the node is painted again
    }
    shell_.SelectObject(shell_.SelectedObject());
}

void TTreeMenuCommands::CopyUrl() {
    std::string Text;
    // While the map page is in front its selected paths are copied; otherwise the URLs of the
    // projects selected in the tree are.
    if (map_ && pages_.currentWidget() == map_) {
        Text = CopiedMapText(map_->SelectedPaths());
    } else {
        std::vector<std::string> Urls;
        for (TQBClass* Node : SelectedNodes())
            if (auto* P = dynamic_cast<TDClass*>(Node)) Urls.push_back(P->URL);
        Text = CopiedUrlText(Urls);
    }
    // With nothing to copy, both the clipboard and lastCopied_ keep their earlier text.
    if (Text.empty()) return;
    // Recorded before the clipboard is tried, so it holds the text even when no clipboard can be
    // had.
    lastCopied_ = Text;
    if (TClipboard* C = GetClipboard()) C->SetText(Text);  // a busy clipboard is not an error
}

void TTreeMenuCommands::DisableFromLoading() {
    auto* P = dynamic_cast<TDClass*>(shell_.SelectedObject());
    // Works on the shell's one selected project, and just while the map page is in front, since
    // the paths to disable are those selected there.
    if (!P || !map_ || pages_.currentWidget() != map_) return;
    // Through the memo, so that its unsaved lines and the new entries both stay.
    DisableThroughMemo(*P, MapPathTexts(map_->SelectedPaths()), shell_.Commands().DisabledUrls);
}

void TTreeMenuCommands::StartAll() {
    // The folders are gathered first, so the loop that starts downloads does not iterate over the
    // root list itself. The pointers are borrowed; RootFolders keeps ownership.
    std::vector<TDContainer*> Roots;
    for (const auto& R : RootFolders())
        if (R) Roots.push_back(R.get());
    for (TDContainer* Folder : Roots) {
        const QModelIndex I = shell_.Tree().IndexOf(Folder);
        // Remembered so that each root ends as open or closed as it was, whatever selecting and
        // starting do to it.
        const bool Expanded = tree_.isExpanded(I);
        shell_.SelectObject(Folder);
        shell_.Commands().StartNodes({Folder}, 0);
        // The index is asked for again because a plain QModelIndex must not be kept across changes
        // to the model.
        tree_.setExpanded(shell_.Tree().IndexOf(Folder), Expanded);
    }
}

}  // namespace tw
