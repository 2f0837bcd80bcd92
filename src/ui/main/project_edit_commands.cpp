/*
 * Connects the project tree with the clipboard, with drag and drop and with password protection.
 * Text that is pasted, dropped or caught from the clipboard is parsed and becomes projects in the
 * shell's tree model. An event filter on the tree's viewport tells the tree's own drags from
 * foreign data, and one timer drives both the repeated scrolling of a drag and the watching of the
 * clipboard. The object is a child of the tree view and leaves its pointers in the shell and the
 * shared clipboard until its destructor takes them back.
 */
#include "ui/main/project_edit_commands.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QKeySequence>
#include <QMenu>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QTreeView>

#include "engine/download_manager.h"
#include "foundation/strsearch.h"
#include "parse/start_url_lines.h"
#include "platform/thread_pool.h"
#include "store/folder.h"
#include "store/project.h"
#include "store/url_clean.h"
#include "ui/dialogs/add_page_dialog.h"
#include "ui/dialogs/password_dialog.h"
#include "ui/main/project_tool_hosts.h"
#include "ui/dialogs/project_props.h"
#include "ui/shell/drop_parser.h"
#include "ui/shell/idn_host.h"
#include "ui/dialogs/folder_props.h"
#include "ui/shell/program_shell.h"
#include "ui/shell/project_command_layer.h"
#include "ui/shell/project_commands.h"
#include "ui/shell/project_move.h"
#include "ui/shell/project_paste.h"
#include "ui/shell/project_tree_model.h"

namespace tw {

namespace {

constexpr std::string_view kVersionLine = "ZqVersion=Tarnwell 0.1.0";
constexpr std::string_view kDefaultFolder = "Default";

// The length is passed along, so a zero byte inside the text does not end it.
QString Q(const std::string& S) { return QString::fromUtf8(S.data(), qsizetype(S.size())); }

}  // namespace

// False means no clipboard or no plain text on it, and Text is then left as it was.
bool TDesktopClipboard::GetText(std::string& Text) {
    QClipboard* C = QGuiApplication::clipboard();
    if (C == nullptr) return false;
    const QMimeData* D = C->mimeData();
    if (D == nullptr || !D->hasText()) return false;
    const QByteArray B = C->text().toUtf8();
    Text.assign(B.constData(), std::size_t(B.size()));
    return true;
}

bool TDesktopClipboard::SetText(const std::string& Text) {
    QClipboard* C = QGuiApplication::clipboard();
    if (C == nullptr) return false;
    C->setText(Q(Text));
    return true;
}

TProjectEditCommands::TProjectEditCommands(TProgramShell& Shell, TShellView& View, QTreeView& Tree,
                                           QMenu& Menu)
    : QObject(&Tree), shell_(Shell), view_(View), tree_(Tree) {
    copy_ = Menu.addAction(tr("&Copy"));
    copy_->setObjectName("miECopy");
    copy_->setShortcut(QKeySequence::Copy);
    // Ctrl+C works just while the tree or a child has the focus, so text fields elsewhere keep
    // their own copy. For that the action must also be added to the tree, as is done below.
    copy_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(copy_, &QAction::triggered, this, [this] { Copy(); });
    // From the menu, Ctrl held nests pasted folders and Shift makes a project per line; the
    // keyboard's Ctrl+V (Ctrl+Shift+V: a project per line) never nests.
    paste_ = Menu.addAction(tr("&Paste") + "\t" + QKeySequence(QKeySequence::Paste).toString(QKeySequence::NativeText));
    paste_->setObjectName("miEPaste");
    connect(paste_, &QAction::triggered, this, [this] {
        // Asks for the keys held at this moment instead of those of the last event handled.
        const Qt::KeyboardModifiers M = QGuiApplication::queryKeyboardModifiers();
        Paste(M & Qt::ControlModifier, M & Qt::ShiftModifier);
    });
    // The menu entry shows the key as text and does not own it. Were it the entry's shortcut, the
    // Ctrl of Ctrl+V would still be held in the handler above and be read as the wish to nest.
    auto* Key = new QShortcut(QKeySequence::Paste, &tree_, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(Key, &QShortcut::activated, this, [this] { Paste(false, false); });
    auto* KeyLines = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V), &tree_, nullptr, nullptr,
                                   Qt::WidgetWithChildrenShortcut);
    connect(KeyLines, &QShortcut::activated, this, [this] { Paste(false, true); });
    tree_.addAction(copy_);
    addPageHost_ = std::make_unique<TWindowAddPageHost>(shell_);
    shell_.OnAddPage = [this](const std::string& Body) { ShowAddPage(Body); };
    protect_ = Menu.addAction(tr("Protect properties with a pass&word..."));
    protect_->setObjectName("miEProtect");
    connect(protect_, &QAction::triggered, this, [this] { Protect(); });
    AskProjectPassword = [this](const std::string& Stored) { return AskPassword(tree_.window(), Stored, false); };
    SetProtection = [this](const std::vector<TQBClass*>& Nodes) {
        TdlgProtect D(Nodes, tree_.window());
        return D.exec() == QDialog::Accepted;
    };
    tree_.setDragEnabled(true);
    tree_.setDefaultDropAction(Qt::MoveAction);
    tree_.setAcceptDrops(true);
    tree_.viewport()->setAcceptDrops(true);
    // Kept so that eventFilter can compare pointers without calling the tree. Drag events of an
    // item view arrive at its viewport, hence the filter there.
    viewport_ = tree_.viewport();
    viewport_->installEventFilter(this);
    SetClipboard(&clipboard_);
    // The drop menu of a link dropped onto a project without Ctrl.
    auto* DropMenu = new QMenu(&tree_);
    DropMenu->setObjectName("pmDragDrop");
    QAction* Create = DropMenu->addAction(tr("&Create a new Project"));
    Create->setObjectName("miDDCreate");
    QAction* AddLink = DropMenu->addAction(tr("&Add link to the selected Project"));
    AddLink->setObjectName("miDDAdd");
    QAction* AddRules = DropMenu->addAction(tr("Add link (apply &URL Substitutes)"));
    AddRules->setObjectName("miDDAddUS");
    // exec waits for the choice and gives null when the menu is closed without one, which becomes
    // None and ends the drop.
    ChooseDrop = [DropMenu, Create, AddLink, AddRules](QPoint At) {
        QAction* Chosen = DropMenu->exec(At);
        if (Chosen == Create) return TDropChoice::Create;
        if (Chosen == AddLink) return TDropChoice::Add;
        if (Chosen == AddRules) return TDropChoice::AddWithSubstitutions;
        return TDropChoice::None;
    };
    EditLinksHolder = [this](TDClass& Holder) { return RunProjectProperties(tree_.window(), Holder, 0); };
    auto* Tick = new QTimer(this);
    Tick->setObjectName("tmrPaste");
    connect(Tick, &QTimer::timeout, this, [this] {
        RepeatDragScroll();
        CatchClipboard();
    });
    // Four ticks a second: the pace of the scrolling at an edge and the longest usual delay before
    // a copied address is noticed.
    Tick->start(250);
}

// In a viewport 300 pixels high, y from 290 scrolls down and y below 10 scrolls up. At y = 150
// nothing scrolls and the remembered point is gone, since it is cleared first and set again just
// after a scroll.
bool TProjectEditCommands::DragScroll(QPoint At) {
    // Within 10 pixels of the bottom edge one line down, of the top edge one line up; the point
    // is remembered so that the tick repeats the scroll while the drag rests there.
    constexpr int kEdge = 10;
    scrollPoint_.reset();
    QScrollBar* Bar = tree_.verticalScrollBar();
    if (Bar == nullptr) return false;
    if (At.y() >= tree_.viewport()->height() - kEdge) Bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    else if (At.y() < kEdge) Bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    else return false;
    scrollPoint_ = At;
    return true;
}

void TProjectEditCommands::RepeatDragScroll() {
    // The point moves with every drag event, so a point still set is where the drag rests.
    if (!scrollPoint_ || !dragging_) {
        scrollPoint_.reset();
        return;
    }
    // DragScroll takes the point by value, which matters because it clears scrollPoint_ before
    // using it.
    DragScroll(*scrollPoint_);
}

void TProjectEditCommands::CatchClipboard() {
    const TShellSettings& S = shell_.Settings();
    // offerPending_ keeps a second address from being offered while a worker still waits for the
    // first answer.
    if (offerPending_ || !S.Bool(TSetting::MClipboard) || !S.Bool(TSetting::MUseDefaults) || !tree_.isVisible())
        return;
    std::string Text;
    if (!clipboard_.GetText(Text)) return;  // errors are ignored
    if (!TakeClipboardUrl(catch_, Text)) return;
    // Nothing is caught while a window waits for an answer (a wizard, the options, an export).
    if (QApplication::activeModalWidget() != nullptr) return;
    // A running download manager may take the URL first; asking it waits for its answer, so
    // a worker asks and the answer comes back as a posted call on this thread.
    struct TOffer {
        // Carries the address to the worker. The QPointer turns null if the commands object goes
        // away during the wait.
        std::string Url;
        QPointer<TProjectEditCommands> Owner;
    };
    // Captures nothing, so that it can be passed as a plain function pointer; its data comes
    // through Arg, and the unique_ptr frees it however the function ends.
    const auto Run = [](void* Arg) {
        std::unique_ptr<TOffer> O(static_cast<TOffer*>(Arg));
        const bool Accepted = OfferUrlToDownloadManager(O->Url);
        // The application object is the receiver because it lives on the main thread and does not
        // depend on Owner. Owner is tested there, right before its use.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [Owner = std::move(O->Owner), Url = std::move(O->Url), Accepted] {
                if (Owner) Owner->FinishClipboardCatch(Url, Accepted);
            },
            Qt::QueuedConnection);
    };
    auto* Offer = new TOffer{Text, QPointer<TProjectEditCommands>(this)};
    // FinishClipboardCatch clears this on both paths, with an answer or without a worker.
    offerPending_ = true;
    // On true the offer belongs to the worker and must not be touched here again; on false it is
    // still ours to delete.
    if (RunOnPooledWorker(Run, Offer)) return;
    // No worker: the URL is not offered, the catch goes on here.
    delete Offer;
    FinishClipboardCatch(Text, false);
}

// Second half of a catch, on the tree's thread. An accepted address belongs to the download
// manager and makes no project.
void TProjectEditCommands::FinishClipboardCatch(const std::string& Url, bool Accepted) {
    offerPending_ = false;
    if (Accepted) return;
    const TShellSettings& S = shell_.Settings();
    // Tested again, because the settings may have been switched off while the worker waited.
    if (!S.Bool(TSetting::MClipboard) || !S.Bool(TSetting::MUseDefaults)) return;
    catch_.FilterListed = S.Int(TSetting::ClipBoardFilter) != 0;
    catch_.FilterText = S.Text(TSetting::ClipBoardFilterText);
    catch_.IncomingFolder = S.Text(TSetting::IFolder);
    TDClass* P = MakeClipboardProject(shell_.Tree(), shell_.SelectedObject(), catch_, Url, kDefaultFolder);
    if (P == nullptr) return;
    shell_.SelectObject(P);
    if (S.Bool(TSetting::MAutoStart)) shell_.StartProject(*P);
}

// The dialog does not block and deletes itself when closed, so the returned pointer is good only
// until then.
TdlgAddPage* TProjectEditCommands::ShowAddPage(const std::string& Body) {
    auto* D = new TdlgAddPage(ParseAddPageBody(Body), *addPageHost_, tree_.window());
    D->setAttribute(Qt::WA_DeleteOnClose);
    D->show();
    D->raise();
    D->activateWindow();
    return D;
}

// Answers the number of projects handled, or 0 when the user stops at some point. The passwords
// are all asked before anything changes: with two protected projects, failing the second question
// leaves both as they were. Selected folders are passed on to SetProtection but neither counted
// nor asked for.
int TProjectEditCommands::Protect() {
    std::vector<TQBClass*> Nodes;
    if (QItemSelectionModel* S = tree_.selectionModel())
        for (const QModelIndex& I : S->selectedRows())
            if (TQBClass* O = TProjectTreeModel::ObjectAt(I)) Nodes.push_back(O);
    std::vector<TDClass*> Projects;
    for (TQBClass* N : Nodes)
        if (auto* P = dynamic_cast<TDClass*>(N)) Projects.push_back(P);
    if (Projects.empty()) return 0;
    // Changing a protection needs the password that guards it now.
    for (TDClass* P : Projects)
        if (!P->Protection.empty() && !AskProjectPassword(P->Protection)) return 0;
    if (!SetProtection(Nodes)) return 0;
    for (TDClass* P : Projects) shell_.Tree().Renamed(P);
    return int(Projects.size());
}

TProjectEditCommands::~TProjectEditCommands() {
    // A clipboard set by someone else in the meantime is left in place; ours must not stay
    // registered, as it ends with this object.
    if (GetClipboard() == &clipboard_) SetClipboard(nullptr);
    // The handler holds this object's address and must not outlive it.
    shell_.OnAddPage = nullptr;
}

// Copies the shell's selected object alone, even when several rows are marked. False when there is
// none or the clipboard can't be set.
bool TProjectEditCommands::Copy() {
    TQBClass* Selected = shell_.SelectedObject();
    if (Selected == nullptr) return false;
    return clipboard_.SetText(ProjectObjectsText({Selected}, kVersionLine));
}

// Takes one of three ways: markup without plain text is handled as a drop, text that is no project
// text makes projects from addresses, and project text is read and pasted as objects. The answer
// is whether anything was made.
bool TProjectEditCommands::Paste(bool Nest, bool EachLine, const TDClass* Template) {
    // A clipboard holding a piece of a page without plain text (a rich copy of a few links) is
    // taken as that piece dropped onto the tree: a project of its links, or of its page.
    if (const QMimeData* D = QGuiApplication::clipboard()->mimeData(); D != nullptr && !D->hasText() && D->hasHtml())
        return Drop(*D, nullptr, false);
    std::string Raw;
    if (!clipboard_.GetText(Raw)) return false;  // an unreadable clipboard ends the command
    std::string Text(TrimBlanks(Raw));
    // 8 is the length of the prefix; a shorter text compares unequal.
    if (Text.compare(0, 8, "https://") == 0) Text = UrlToUnicodeHost(Text);
    TProjectTreeModel& Model = shell_.Tree();
    if (!IsProjectObjectText(Text)) {
        TProjectFromUrl R;
        R.Text = Text;
        R.EachLine = EachLine;
        R.Template = Template;
        const std::vector<TDClass*> Made =
            CreateProjectsFromUrl(Model, shell_.SelectedObject(), R, kDefaultFolder);
        // Several new projects leave the selection where it was.
        if (Made.size() == 1) shell_.SelectObject(Made.front());
        return !Made.empty();
    }
    // The repaired text goes back to the clipboard, so the next paste starts from the mended form.
    if (RepairFlattenedLineBreaks(Text)) clipboard_.SetText(Text);  // a failure there is ignored
    TProjectObjects Read = ReadProjectObjects(Text);
    const int Disabled = Read.DisabledLines;
    const TPasteResult R = PasteProjects(Model, shell_.SelectedObject(), Nest, Read, kDefaultFolder);
    if (R.ToSelect) shell_.SelectObject(R.ToSelect);
    // The reports inform and undo nothing: the result below still counts what was pasted.
    if (Disabled > 0)
        view_.Report("pasted projects: " + std::to_string(Disabled) +
                     " lines that run programs or write files were turned off");
    if (Read.Truncated) view_.Report("the pasted text is too long: not all of it was read");
    return R.Pasted > 0;
}

// Without a node under the pointer Folder stays null and the selected object is passed along to
// place the project. On a project, Ctrl adds the link at once and otherwise the menu decides; its
// Create falls through to the code below and makes a new project in that project's folder.
bool TProjectEditCommands::Drop(const QMimeData& Data, TQBClass* Under, bool Ctrl, QPoint At) {
    const TDropResult D = ParseDrop(Data);
    TProjectTreeModel& Model = shell_.Tree();
    if (D.kind == TDropResult::Kind::None) return false;
    TDContainer* Folder = Under != nullptr ? FolderOfNode(Model, Under) : nullptr;
    if (Under != nullptr && Under->Kind == nkProject) {
        // The Kind test above is what permits this cast.
        auto& P = static_cast<TDClass&>(*Under);
        shell_.SelectObject(&P);
        TDropChoice Choice = TDropChoice::Add;
        if (!Ctrl) Choice = ChooseDrop ? ChooseDrop(At) : TDropChoice::None;
        if (Choice == TDropChoice::None) return false;
        if (Choice != TDropChoice::Create) {
            const bool Rules = Choice == TDropChoice::AddWithSubstitutions;
            // A single address adds one link, a fragment adds the links found in it together.
            if (D.kind == TDropResult::Kind::Url) {
                shell_.Commands().AddLink(P, D.Url, nullptr, Rules);
            } else {
                std::vector<std::string> Links;
                for (const auto& L : D.Links) Links.push_back(L.Url);
                shell_.Commands().AddLinks(P, Links, Rules);
            }
            return true;
        }
    }
    if (D.kind == TDropResult::Kind::Fragment) return MakeLinksProject(D, Folder);
    TProjectFromUrl R;
    R.Text = D.Url;
    R.Caption = D.Caption;
    R.Folder = Folder;
    const std::vector<TDClass*> Made = CreateProjectsFromUrl(Model, shell_.SelectedObject(), R, kDefaultFolder);
    if (!Made.empty()) shell_.SelectObject(Made.front());
    return !Made.empty();
}

bool TProjectEditCommands::MakeLinksProject(const TDropResult& D, TDContainer* Folder) {
    // The page as a project of level 1 that takes exactly the fragment's links.
    TProjectTreeModel& Model = shell_.Tree();
    TProjectFromUrl R;
    R.Text = D.Url;
    R.Caption = D.Caption;
    R.Folder = Folder;
    const std::vector<TDClass*> Made = CreateProjectsFromUrl(Model, shell_.SelectedObject(), R, kDefaultFolder);
    if (Made.empty()) return false;
    // The project is already in the tree while its properties are edited, so a cancel has to take
    // it out again.
    TDClass& P = *Made.front();
    P.Lev = 1;
    P.RFileBx = 2;
    P.RFileIn.Clear();
    for (const auto& L : D.Links) P.RFileIn.Add(L.Url);
    if (EditLinksHolder && !EditLinksHolder(P)) {
        // Cancelled: the project goes again, with anything made for its id.
        P.DeleteUrlMap();
        // Take hands the ownership back and Gone destroys the project at the end of this block, so
        // P must not be used after it. DeleteUrlMap therefore has to come first.
        std::unique_ptr<TQBClass> Gone = Model.Take(&P);
        return false;
    }
    shell_.Tree().Renamed(&P);
    shell_.SelectObject(&P);
    return true;
}

// Moves the marked rows, or the shell's selected object if no row is marked, and answers how many
// nodes moved.
int TProjectEditCommands::DropTreeNodesOnto(TQBClass* Target, bool Ctrl) {
    TProjectTreeModel& Model = shell_.Tree();
    std::vector<TQBClass*> Dragged;
    if (QItemSelectionModel* S = tree_.selectionModel())
        for (const QModelIndex& I : S->selectedRows())
            if (TQBClass* O = TProjectTreeModel::ObjectAt(I)) Dragged.push_back(O);
    if (Dragged.empty() && shell_.SelectedObject() != nullptr) Dragged.push_back(shell_.SelectedObject());
    // Passed to DropTreeNodes for a project whose files would change their place. ConfirmFilesMove
    // is asked first, else the window's Confirm; with neither set the answer counts as yes. A no
    // returns false without moving a file.
    const auto Offer = [this](const TProjectFilesMove& Move) {
        const std::string Question = kMoveFilesQuestion;
        const bool Yes = ConfirmFilesMove ? ConfirmFilesMove(Question)
                                          : (!shell_.Commands().Window.Confirm || shell_.Commands().Window.Confirm(Question));
        if (!Yes) return false;
        MoveFilesWithProgress(*Move.Project, Move.OldRoot, Move.NewRoot);
        return true;
    };
    const std::vector<TQBClass*> Moved = DropTreeNodes(Model, Dragged, Target, Ctrl, Offer);
    for (TQBClass* O : Moved)
        if (auto* P = dynamic_cast<TDClass*>(O)) shell_.Commands().RefreshPictures(*P);
    // The selection is built again from the moved nodes. Whole rows are selected because
    // selectedRows, used above and in Protect, leaves out rows selected in part.
    if (QItemSelectionModel* S = tree_.selectionModel(); S && !Moved.empty()) {
        S->clearSelection();
        for (TQBClass* O : Moved) S->select(Model.IndexOf(O), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        shell_.SelectObject(Moved.front());
    }
    return int(Moved.size());
}

// The callbacks refer to this method's arguments, so they must not be called after it has
// returned.
void TProjectEditCommands::MoveFilesWithProgress(TDClass& Project, const std::string& OldRoot,
                                                 const std::string& NewRoot) {
    // The drop goes on once the files are in place.
    RunMoveWithProgress(
        tree_.window(),
        [&](auto Stop, auto Signals, auto Done) {
            return shell_.Commands().MoveProjectFiles(Project, OldRoot, NewRoot, std::move(Stop), std::move(Done),
                                                      std::move(Signals));
        },
        [this](const QString& Question) {
            const std::string Q = Question.toStdString();
            return ConfirmFilesMove ? ConfirmFilesMove(Q)
                                    : (!shell_.Commands().Window.Confirm || shell_.Commands().Window.Confirm(Q));
        });
}

// True means the event is finished here, false leaves it to the tree. The first switch handles
// drags of the tree's own nodes, and whatever it breaks out of reaches the second one, which
// handles data from elsewhere.
bool TProjectEditCommands::eventFilter(QObject* Watched, QEvent* Event) {
    // Only the viewport's own drag events: the tree is not asked (it may be going away).
    if (Watched != viewport_) return false;
    if (Event->type() == QEvent::DragLeave) {
        dragging_ = false;
        scrollPoint_.reset();
        return false;
    }
    switch (Event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop: {
            // Enter and move events derive from QDropEvent, so one cast fits all three.
            auto* E = static_cast<QDropEvent*>(Event);
            if (!shell_.Tree().IsOwnTreeDrag(*E->mimeData())) break;
            const QModelIndex At = tree_.indexAt(E->position().toPoint());
            TQBClass* Under = TProjectTreeModel::ObjectAt(At);
            const bool Ctrl = E->modifiers() & Qt::ControlModifier;
            // The first marked row stands for the whole selection when acceptance is tested.
            TQBClass* Dragged = nullptr;
            if (QItemSelectionModel* S = tree_.selectionModel(); S && !S->selectedRows().isEmpty())
                Dragged = TProjectTreeModel::ObjectAt(S->selectedRows().front());
            // Together with scrollPoint_ this tells the timer whether to go on scrolling; a drop
            // ends both.
            dragging_ = Event->type() != QEvent::Drop;
            if (Event->type() == QEvent::Drop) scrollPoint_.reset();
            else DragScroll(E->position().toPoint());
            // A refused drag is still reported as handled, so that the tree does not accept it by
            // its own rules.
            if (!TreeDragAccepted(Dragged, Under, Ctrl)) {
                E->ignore();
                return true;
            }
            E->setDropAction(Qt::MoveAction);
            E->accept();
            if (Event->type() == QEvent::Drop) {
                // Carried out after the drag has ended.
                const QPersistentModelIndex Target(At);
                QTimer::singleShot(0, this, [this, Target, Ctrl] {
                    if (Target.isValid()) DropTreeNodesOnto(TProjectTreeModel::ObjectAt(Target), Ctrl);
                });
            }
            return true;
        }
        default:
            break;
    }
    switch (Event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* E = static_cast<QDropEvent*>(Event);
            // A source is set just for drags that began inside this program.
            if (E->source() != nullptr) return false;  // the tree's own drags
            const TDropEffect Effect = DropEffectFor(DropFormatsOf(*E->mimeData()), true);
            if (Effect == TDropEffect::None) {
                E->ignore();
                return true;
            }
            E->setDropAction(Effect == TDropEffect::Copy ? Qt::CopyAction : Qt::LinkAction);
            E->accept();
            return true;
        }
        case QEvent::Drop: {
            auto* E = static_cast<QDropEvent*>(Event);
            if (E->source() != nullptr) return false;
            TQBClass* Under = TProjectTreeModel::ObjectAt(tree_.indexAt(E->position().toPoint()));
            // The position is turned into screen coordinates because the drop menu opens there.
            Drop(*E->mimeData(), Under, E->modifiers() & Qt::ControlModifier,
                 static_cast<QWidget*>(Watched)->mapToGlobal(E->position().toPoint()));
            E->acceptProposedAction();
            return true;
        }
        default:
            return false;
    }
}

}  // namespace tw
