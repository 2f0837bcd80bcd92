/*
 * Puts the project commands into the window's menus and carries them out. The constructor adds
 * actions or adopts those already there, sets the default hooks for file choice, password and
 * description, and fills the hooks of the shell's command window, so menu items, keys and requests
 * from the shell end in the same code. Handlers take their nodes from Selection() or the shell's
 * selected object and leave the work to the shell's commands or a dialog. RunOpenCommand checks
 * what a command requires before running it, and OpenToolWindow gives each tool dialog its host.
 * After an edit the tree model hears of it through Renamed.
 */
#include "ui/main/project_tree_commands.h"

#include <QApplication>

#include <QAction>
#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QItemSelectionModel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTreeView>
#include <cstdio>

#include "foundation/file_util.h"
#include "foundation/message_box.h"
#include "store/folder.h"
#include "store/project.h"
#include "foundation/version.h"
#include "store/templates_list.h"
#include "ui/dialogs/make_site_map.h"
#include "ui/dialogs/apply_template.h"
#include "ui/dialogs/descr_editor.h"
#include "ui/dialogs/folder_props.h"
#include "ui/dialogs/migration_wizard.h"
#include "ui/dialogs/new_project_wizard.h"
#include "ui/dialogs/options_command.h"
#include "ui/dialogs/password_dialog.h"
#include "ui/dialogs/project_props.h"
#include "ui/dialogs/props_summary.h"
#include "ui/dialogs/stats_dialog.h"
#include "ui/main/about_box.h"
#include "ui/main/new_project_notebook.h"
#include "ui/main/project_edit_commands.h"
#include "ui/main/project_tool_hosts.h"
#include "ui/shell/program_shell.h"
#include "ui/shell/project_commands.h"
#include "ui/shell/project_command_layer.h"
#include "ui/shell/project_tree_model.h"
#include "server/web_server.h"
#include "ui/dialogs/psw_wizard_dialog.h"
#include "ui/dialogs/substitution_dialog.h"
#include "ui/dialogs/torrent_commands.h"
#include "ui/shell/ui_strings.h"

namespace tw {

namespace {

// What the Project Properties dialog keeps in the window's settings.
TPropsContext PropsContextOf(TProgramShell& Shell) {
    // Built anew for each use. Its callbacks hold Shell by reference, so a context must not
    // outlive the shell.
    TPropsContext C;
    C.Settings = &Shell.Settings();
    C.Substitutions = [&Shell](TDClass& Edited) {
        return RunSubstitutionRules(QApplication::activeWindow(), Edited, &Shell.Settings());
    };
    // A new download folder takes the downloaded files along when the user says so.
    C.MoveFiles = [&Shell](TDClass& Edited, const std::string& OldBase, const std::string& NewBase) {
        // The files belong to the project found by the id of the edited object, and that one is
        // moved. If it is not found, its LastStart is 0 or its files are already moving, the
        // answer is false without a question.
        TDClass* P = FindProjectById(Edited.IID);
        if (!P || P->LastStart == 0 || Shell.Commands().FilesMoving(*P)) return false;
        TCommandWindow& W = Shell.Commands().Window;
        // With no Confirm hook the move goes ahead unasked; only an explicit no stops it.
        if (W.Confirm && !W.Confirm(kMoveFilesQuestion)) return false;
        // Written by the completion callback and read after RunMoveWithProgress returns. It lives
        // in this frame, so the callback must not come later than that. It stays false if the
        // callback does not come at all.
        bool Moved = false;
        RunMoveWithProgress(QApplication::activeWindow(), [&](auto Stop, auto Signals, auto Done) {
            return Shell.Commands().MoveProjectFiles(
                *P, OldBase, NewBase, std::move(Stop),
                [&Moved, Done](const TMoveCounts& Counts) {
                    // The result is recorded before Done passes the counts on, so it is in place
                    // when the progress side learns that the move is over. A count of 0 moved
                    // files gives false, 1 or more gives true.
                    Moved = Counts.Moved > 0;
                    Done(Counts);
                },
                std::move(Signals));
        });
        return Moved;
    };
    C.PasswordWizard = [](const std::string& FirstUrl) {
        TPswWizardContext W;
        // The local server is offered to the wizard only while its port is positive; otherwise
        // LocalServer keeps its initial value.
        if (const int Port = web::WebServerPort(); Port > 0) W.LocalServer = "http://127.0.0.1:" + std::to_string(Port);
        return RunPswWizard(QApplication::activeWindow(), FirstUrl, std::move(W));
    };
    return C;
}

// The Start family: caption, object name, the run-mode tag, the key.
struct TStartItem {
    const char* Caption;
    const char* Name;
    // Handed to Start() when the item is triggered, where StartModeForTag turns it into a run
    // mode.
    int Tag;
    // Empty for an item without a key.
    QKeySequence Key;
};

}  // namespace

// Works in a fixed order: Download menu, File items, Edit items, the table of open commands, then
// the hooks. The object is a child of Tree and is deleted with it; the references it keeps must
// stay valid until then. Clipboard may be null, which turns Cut off.
TProjectTreeCommands::TProjectTreeCommands(TProgramShell& Shell, QMainWindow& Window, QTreeView& Tree,
                                           QMenu& File, QMenu& Edit, TProjectEditCommands* Clipboard,
                                           QAction* Before)
    : QObject(&Tree), shell_(Shell), window_(Window), tree_(Tree), clipboard_(Clipboard) {
    // Appends an action to Menu and connects it to Slot. The object name matters: later lookups by
    // findChild use it to see that a command already exists. Passing this as the context ends the
    // connection together with this object.
    auto Add = [this](QMenu& Menu, const QString& Caption, const char* Name, QKeySequence Key, auto Slot) {
        QAction* A = Menu.addAction(Caption);
        A->setObjectName(Name);
        if (!Key.isEmpty()) A->setShortcut(Key);
        // The keys work wherever the focus is in the window, menus closed.
        A->setShortcutContext(Qt::WindowShortcut);
        connect(A, &QAction::triggered, this, Slot);
        return A;
    };

    // The Download menu may exist already (the download controls' Start, Stop and Pause): its
    // items get their keys, the rest of the Start family joins them at the top.
    auto* Download = Window.findChild<QMenu*>("miDownload");
    // With Before null, Qt puts the new menu at the end of the menu bar.
    if (!Download) {
        Download = new QMenu(tr("&Download"), &Window);
        Download->setObjectName("miDownload");
        Window.menuBar()->insertMenu(Before, Download);
    }
    // The first item the menu had before this code adds its own, or null when it was empty.
    // Inserting before this fixed item keeps the new ones in the order of the calls; with null,
    // insertAction appends, which gives the same order.
    QAction* Top = Download->actions().value(0);
    auto Item = [&](const QString& Caption, const char* Name, QKeySequence Key, auto Slot) {
        // An action of this name anywhere in the window is adopted. It keeps its handler and any
        // key it has; only a missing key is filled in, and Slot is not connected, so the command
        // does not run twice.
        if (auto* Existing = Window.findChild<QAction*>(Name)) {
            if (Existing->shortcut().isEmpty()) Existing->setShortcut(Key);
            Existing->setShortcutContext(Qt::WindowShortcut);
            return Existing;
        }
        QAction* A = Add(*Download, Caption, Name, Key, Slot);
        // Add has put the action at the end, so it is taken out and inserted again above the old
        // items.
        Download->removeAction(A);
        Download->insertAction(Top, A);
        return A;
    };
    const TStartItem Starts[] = {
        {"&Start", "miDStart", 0, QKeySequence(Qt::Key_F5)},
        {"&Download updated and new files", "miDSUpdate", 1, QKeySequence(Qt::CTRL | Qt::Key_F5)},
        {"&Restart Download", "miDSRestart", 2, QKeySequence(Qt::SHIFT | Qt::Key_F5)},
        {"Download &missing files", "miDSContinue", 3, QKeySequence()},
        {"Site &Map", "miDSPreview", 10, QKeySequence()},
        {"Restore Project Ma&p", "miTRestoreMap", 8, QKeySequence()},
    };
    for (const auto& S : Starts) {
        // Copied into the lambda, because the table and the loop variable are gone by the time the
        // item is triggered.
        const int Tag = S.Tag;
        QAction* A = Item(tr(S.Caption), S.Name, S.Key, [this, Tag] { Start(Tag); });
        // Set on adopted actions too, so the run mode can be read from the item whoever made it.
        A->setProperty("tag", Tag);
    }
    Item(tr("Sto&p"), "miDStop", QKeySequence(Qt::Key_F6), [this] { Stop(); });
    // Three cases: an mpPause without a key gets F7, one with its own key is left alone, and only
    // when there is none is an item made here. The local variable hides the method of the same
    // name, hence this->Pause() in the handler.
    if (auto* Pause = Window.findChild<QAction*>("mpPause"); Pause && Pause->shortcut().isEmpty())
        Pause->setShortcut(QKeySequence(Qt::Key_F7));
    else if (!Pause)
        Item(tr("P&ause"), "tbPauseDownload", QKeySequence(Qt::Key_F7), [this] { this->Pause(); });
    // Divides the added items from the older ones; a menu that was empty needs no line.
    if (Top) Download->insertSeparator(Top);

    // Placed above the older File items first; what Prepend adds then lands above it.
    File.insertSeparator(File.actions().value(0));
    // Each item goes to the very top, so the menu shows them in reverse order of the calls: New
    // Folder, added last, comes first and Summary stands just above the separator. A new item's
    // place follows from where its call stands.
    auto Prepend = [&](const QString& Caption, const char* Name, QKeySequence Key, auto Slot) {
        QAction* A = Add(File, Caption, Name, Key, Slot);
        File.removeAction(A);
        File.insertAction(File.actions().value(0), A);
    };
    // In menu order (each goes before the separator).
    Prepend(tr("S&ummary..."), "tbPSummary", QKeySequence(), [this] {
        // The dialog gets null when nothing or a folder is selected.
        TdlgProjectSummary D(dynamic_cast<TDClass*>(shell_.SelectedObject()), &window_);
        D.OpenPropertiesAt = [this](TDClass& P, int Page) {
            // Renamed is called only when the properties were accepted, so a cancelled dialog does
            // not touch the row.
            if (RunProjectProperties(&window_, P, Page, PropsContextOf(shell_))) shell_.Tree().Renamed(&P);
        };
        D.exec();
    });
    Prepend(tr("Appl&y Template..."), "mpTTemplate", QKeySequence(), [this] {
        TApplyTemplateContext C;
        C.Templates = &ProjectTemplates();
        C.Settings = &shell_.Settings();
        // Only the shell's single selected object is offered, not the whole multiple selection.
        if (TQBClass* Selected = shell_.SelectedObject()) C.Selection.push_back(Selected);
        C.ProjectChanged = [this](TDClass& P) { shell_.Tree().Renamed(&P); };
        // Edits waiting in the disabled-addresses editor are written to their project first, so
        // that they cannot be written over the template's result afterwards.
        C.BeforeApply = [this] { shell_.Commands().DisabledUrls.WriteBack(); };
        C.ExclusionsCopied = [this](TDClass& P) {
            // The disabled-addresses editor shows the project's new list, unmodified.
            TDisabledUrlMemo& Memo = shell_.Commands().DisabledUrls;
            // Another project in the editor stays as it is, with its unsaved text.
            if (Memo.Project() != &P) return;
            // Null goes first, so that the second call is a change of project for the editor and
            // not a repeat of the one it shows.
            Memo.Show(nullptr);
            Memo.Show(&P);
        };
        RunApplyTemplate(&window_, std::move(C));
    });
    Prepend(tr("&Properties..."), "miFProperties", QKeySequence(Qt::ALT | Qt::Key_Return), [this] {
        // A project goes through the window hook set at the end of this constructor, a folder to
        // FolderProperties; with nothing selected neither branch runs. The hook is read when the
        // item is triggered, so its being set later does no harm.
        if (auto* P = dynamic_cast<TDClass*>(shell_.SelectedObject())) shell_.Commands().Window.OpenProperties(*P);
        else if (auto* F = dynamic_cast<TDContainer*>(shell_.SelectedObject())) FolderProperties(*F);
    });
    // Shift+Delete is the tree's Cut; Ctrl+D the description.
    Prepend(tr("O&nly Project Properties"), "mpEDeleteProjectOnly", QKeySequence(),
            [this] { Delete(true); });
    Prepend(tr("&Delete"), "miFDelSelected", QKeySequence(QKeySequence::Delete), [this] { Delete(false); });
    Prepend(tr("&Rename"), "miFRename", QKeySequence(Qt::Key_F2), [this] { Rename(); });
    Prepend(tr("D&uplicate"), "miFDuplicate", QKeySequence(), [this] { Duplicate(); });
    Prepend(tr("New &Folder"), "miFNFolder", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N), [this] { NewFolder(); });

    Edit.addSeparator();
    Add(Edit, tr("Cu&t"), "miECut", QKeySequence(QKeySequence::Cut), [this] { Cut(); });
    // Kept in a member because Delete and UndoDelete must adjust whether it is enabled.
    undo_ = Add(Edit, tr("&Undo Delete"), "miEUndoDel", QKeySequence(QKeySequence::Undo), [this] { UndoDelete(); });
    undo_->setEnabled(!shell_.Undo().Empty());

    // The tool and dialog commands, each in its menu; an item another part of the window made
    // already keeps its own handler.
    QMenu* Tools = Window.findChild<QMenu*>("miTools");
    QMenu* Help = Window.findChild<QMenu*>("miHelp");
    for (const TOpenCommandEntry& E : OpenCommands()) {
        // Found by name, an existing item is left in its place with its own handler, and no second
        // one is added.
        if (Window.findChild<QAction*>(E.Name)) continue;
        QMenu* Menu = &File;
        if (E.Menu == TOpenCommandMenu::Edit) Menu = &Edit;
        if (E.Menu == TOpenCommandMenu::Tools || E.Menu == TOpenCommandMenu::Help) {
            // A reference to the pointer, so that a menu made here is remembered in Tools or Help.
            // The next entry for the same menu then finds it, and one menu serves them all.
            QMenu*& Found = E.Menu == TOpenCommandMenu::Tools ? Tools : Help;
            if (!Found) {
                Found = Window.menuBar()->addMenu(E.Menu == TOpenCommandMenu::Tools ? tr("&Tools") : tr("&Help"));
                Found->setObjectName(E.Menu == TOpenCommandMenu::Tools ? "miTools" : "miHelp");
            }
            Menu = Found;
        }
        const TOpenCommand Command = E.Command;
        Add(*Menu, tr(E.Caption), E.Name, QKeySequence(), [this, Command] { RunOpenCommand(Command); });
    }
    // Must follow the loop, which may have created the Tools menu. If there is still none, the
    // command is not added.
    if (Tools) Add(*Tools, tr("P&ublish Project..."), "miTPublish", QKeySequence(), [this] { RunPublishCommand(shell_, &window_); });
    // A member hook, not a direct call, so that one replacement serves all the commands that ask
    // for a file. The tool hosts get a copy of it.
    ChooseFile = [this](const QString& Title, const QString& Proposed, bool Save) {
        return Save ? QFileDialog::getSaveFileName(&window_, Title, Proposed)
                    : QFileDialog::getOpenFileName(&window_, Title, Proposed);
    };
    AskPassword = [this] {
        const std::string& Stored = shell_.Settings().Text(TSetting::Protection);
        // The qualified name calls the free function; plain AskPassword would mean this member
        // hook. Without a stored password the answer is no, so callers that allow free access must
        // test for that case themselves, as MayAddProjects does.
        return !Stored.empty() && tw::AskPassword(&window_, Stored, true);
    };
    EditDescription = [this](std::string& Stored) { return TdlgPDescr::Edit(&window_, Stored); };

    // The tree edits captions only through Rename (F2): a double click has its own action.
    tree_.setEditTriggers(QAbstractItemView::EditKeyPressed);
    // Lets several rows be selected at once, which Selection() gathers for the commands.
    tree_.setSelectionMode(QAbstractItemView::ExtendedSelection);
    connect(&tree_, &QTreeView::doubleClicked, this, [this](const QModelIndex& I) {
        shell_.Commands().DoubleClick(TProjectTreeModel::ObjectAt(I));
    });

    // The hooks are stored in the shell but hold this object, so they are valid only as long as it
    // lives.
    TCommandWindow& W = shell_.Commands().Window;
    W.Confirm = [](const std::string& Question) {
        return AskYesNo(Question, UIString(uisConfirmation)) == IDYES;
    };
    W.ShowProgram = [this](bool Show) {
        if (Show)
            window_.show();
        else
            window_.hide();
    };
    W.OpenTool = [this](TMainCommand Command, TQBClass*) {
        if (Command == TMainCommand::OpenOptions) {
            RunOptionsCommand(&window_, shell_, 11, false);
            return;
        }
        if (Command == TMainCommand::OpenWizard) {
            // Goes through RunOpenCommand, not straight to the wizard, so that the start page and
            // the password check apply here as well.
            RunOpenCommand(TOpenCommand::Wizard);
            return;
        }
        shell_.Report("this tool is not available in this version");
    };
    W.BrowseOffline = [this](TDClass& P) {
        shell_.Report("the built-in browser is not available in this version (\"" + P.Caption + "\")");
    };
    W.OpenProperties = [this](TDClass& P) {
        // A true result means that the torrent dialog has served the project, and the ordinary
        // properties stay closed.
        if (ShowProjectTorrent(shell_, &window_, P, RunToolDialog)) return;
        if (RunProjectProperties(&window_, P, 0, PropsContextOf(shell_))) shell_.Tree().Renamed(&P);
    };
}

// The window's shell goes before the window's children: the hooks are never called after this.
TProjectTreeCommands::~TProjectTreeCommands() {
    // The names come from the data mining host. The result of remove is ignored, so a file that is
    // already gone does no harm.
    for (const std::string& F : deleteWithWindow_) std::remove(F.c_str());
}

// Returns the current node first, then the other selected rows without repeating it. With A, B and
// C selected and C current, C leads and A and B follow. Commands that take one node rely on this
// and use the front. The current node counts even when its row is not selected, and the list is
// empty only when there is no node at all.
std::vector<TQBClass*> TProjectTreeCommands::Selection() const {
    std::vector<TQBClass*> Nodes;
    TQBClass* Current = TProjectTreeModel::ObjectAt(tree_.currentIndex());
    // The tree may have no current index while the shell still knows a selected object; that one
    // then takes the first place.
    if (!Current) Current = shell_.SelectedObject();
    if (Current) Nodes.push_back(Current);
    if (QItemSelectionModel* M = tree_.selectionModel())
        for (const QModelIndex& I : M->selectedRows())
            if (TQBClass* O = TProjectTreeModel::ObjectAt(I); O && O != Current) Nodes.push_back(O);
    return Nodes;
}

void TProjectTreeCommands::Start(int Tag) {
    // The shown page may take the start for itself: a true from the hook ends the command here.
    // Modes with SkipPageStarts do not ask it and go straight to the selected nodes.
    if (!StartModeForTag(Tag).SkipPageStarts && StartOnShownPage && StartOnShownPage()) return;
    shell_.Commands().StartNodes(Selection(), Tag);
}

void TProjectTreeCommands::Stop() { shell_.Commands().StopNodes(Selection()); }

void TProjectTreeCommands::Pause() {
    // Acts on the shell's one selected object and only if it is a project, unlike Start and Stop,
    // which take the whole selection.
    if (auto* P = dynamic_cast<TDClass*>(shell_.SelectedObject())) shell_.Commands().TogglePause(*P);
}

void TProjectTreeCommands::NewFolder() {
    TQBClass* Selected = shell_.SelectedObject();
    TDContainer* Parent = FolderOfNode(shell_.Tree(), Selected);
    auto* Made = shell_.Commands().Run(TMainCommand::CreateFolder, Parent);
    // No folder was made, so there is nothing to select or name.
    if (!Made) return;
    shell_.SelectObject(Made);
    // The new row is selected first and then opened for editing, so that the user can type its
    // name at once. The index is asked for only now, when the folder has its place in the model.
    tree_.edit(shell_.Tree().IndexOf(Made));
}

void TProjectTreeCommands::FolderProperties(TDContainer& Folder) {
    const auto Move = [this](TDContainer& F, const std::string& NewRoot) {
        // The dialog calls this when the folder's files are to move to a new root. Done goes
        // straight to the command, since no result is needed here, unlike in PropsContextOf.
        RunMoveWithProgress(&window_, [&](auto Stop, auto Signals, auto Done) {
            return shell_.Commands().MoveFolderFiles(F, NewRoot, std::move(Stop), std::move(Done), std::move(Signals));
        });
    };
    if (!RunFolderProperties(&window_, Folder, &shell_.Settings(), Move)) return;
    shell_.Tree().Renamed(&Folder);
}

void TProjectTreeCommands::Duplicate() {
    if (auto* P = dynamic_cast<TDClass*>(shell_.SelectedObject())) shell_.Commands().Duplicate(*P);
}

void TProjectTreeCommands::Rename() {
    const QModelIndex I = shell_.Tree().IndexOf(shell_.SelectedObject());
    // Without a row for the selected object there is nothing to edit.
    if (I.isValid()) tree_.edit(I);
}

// KeepFiles is true for the command that removes only the project and leaves its files. The undo
// item is refreshed only when the deletion took place, because a refused one leaves the undo store
// as it was.
void TProjectTreeCommands::Delete(bool KeepFiles) {
    TProjectCommands::TDeleteSource Source;
    Source.KeepFiles = KeepFiles;
    if (shell_.Commands().DeleteNodes(Selection(), Source)) undo_->setEnabled(!shell_.Undo().Empty());
}

void TProjectTreeCommands::Cut() {
    // The copy must succeed before anything is deleted; otherwise the nodes would be gone without
    // being on the clipboard.
    if (!clipboard_ || !clipboard_->Copy()) return;
    Delete(false);
}

void TProjectTreeCommands::UndoDelete() {
    shell_.Commands().UndoDelete();
    // Read again from the store, as more deletions may be waiting to be undone.
    undo_->setEnabled(!shell_.Undo().Empty());
}

// The checks run in this order: a known command, a node if one is needed, the start page for the
// wizard, then the password. A command that cannot run therefore ends before the user is asked for
// a password.
void TProjectTreeCommands::RunOpenCommand(TOpenCommand Command) {
    const TOpenCommandEntry* E = FindOpenCommand(Command);
    if (!E) return;
    if (E->NeedsNode && !shell_.SelectedObject()) return;
    // The start page's tiles ask for the password themselves when one is chosen.
    if (Command == TOpenCommand::Wizard && ShowStartPageTasks && ShowStartPageTasks()) return;
    // Placed after the start page branch, so that the user is not asked twice.
    if (E->Protected && !MayAddProjects()) return;
    switch (Command) {
        case TOpenCommand::DeleteProjectFiles:
        case TOpenCommand::DeleteWebsiteFiles:
            // Both commands delete files of the whole selection, with the default options.
            shell_.Commands().DeleteFiles(Selection(), {});
            return;
        case TOpenCommand::SaveTextFile:
            SaveToTextFile();
            return;
        case TOpenCommand::LoadTextFile:
            LoadFromTextFile();
            return;
        case TOpenCommand::Description:
            Description();
            return;
        case TOpenCommand::Wizard:
            // With the ribbon (and so the start page's tasks) hidden, the classic wizard stands in.
            if (shell_.Settings().Bool(TSetting::RibbonInvisible))
                RunWizard();
            else
                NewProjectNotebook();
            return;
        case TOpenCommand::Migration:
            RunMigration();
            return;
        case TOpenCommand::ManageTemplates:
        case TOpenCommand::NewTemplate:
            // The base and the properties context are temporaries that live until this call ends,
            // which covers the references RunTemplatesCommand keeps in its callbacks. The list for
            // deletion and the browser hook stay unset, as the template commands use neither.
            RunTemplatesCommand(TToolHostBase{shell_, &window_, [this] { return Selection(); }, ChooseFile},
                                Command == TOpenCommand::ManageTemplates, PropsContextOf(shell_), RunToolDialog);
            return;
        case TOpenCommand::About: {
            TdlgAbout Box(&window_);
            Box.DataFolder = shell_.DataFolder();
            // RunToolDialog, when set, takes the place of exec for the dialogs opened here.
            if (RunToolDialog) RunToolDialog(Box);
            else Box.exec();
            return;
        }
        case TOpenCommand::DataMining:
        case TOpenCommand::FindContents:
        case TOpenCommand::Backup:
        case TOpenCommand::Restore:
        case TOpenCommand::Statistics:
        case TOpenCommand::SelectMapFiles:
        case TOpenCommand::Export:
            OpenToolWindow(Command);
            return;
        case TOpenCommand::SiteMap: {
            // The selected projects and folders, listed in the order they were selected.
            TdlgMakeSiteMap Dialog(&window_);
            Dialog.SetSelection(Selection());
            if (RunToolDialog) RunToolDialog(Dialog);
            else Dialog.exec();
            return;
        }
        case TOpenCommand::BitTorrents:
            ShowTorrentList(shell_, &window_, RunToolDialog);
            return;
        case TOpenCommand::TorrentFile:
            OpenTorrentFileCommand();
            return;
        default:
            // Commands of the table without a case above end in a message, so a menu item is never
            // silent.
            shell_.Report(NotAvailableText(*E));
    }
}

// Opens one tool with a host made for it. The host is declared before the dialog in every case
// that has one, so it is destroyed after it and the dialog's reference stays valid. Given is used
// by Restore alone, as an archive chosen beforehand.
void TProjectTreeCommands::OpenToolWindow(TOpenCommand Command, const std::string& Given) {
    TToolHostBase Base{shell_, &window_};
    Base.Selected = [this] { return Selection(); };
    Base.ChooseFile = ChooseFile;
    Base.DeleteWithWindow = &deleteWithWindow_;
    Base.Browse = BrowseUrl;
    auto Run = [this](QDialog& D) {
        if (RunToolDialog) RunToolDialog(D);
        else D.exec();
    };
    switch (Command) {
        case TOpenCommand::DataMining: {
            TWindowDataMineHost Host(std::move(Base));
            TdlgDataMine Dialog(Host, &window_);
            Run(Dialog);
            return;
        }
        case TOpenCommand::FindContents: {
            TWindowContentSearchHost Host(std::move(Base));
            TdlgCSearch Dialog(Host, &window_);
            Run(Dialog);
            return;
        }
        case TOpenCommand::Backup: {
            const std::vector<TQBClass*> Nodes = Selection();
            if (Nodes.empty()) return;
            // Base is asked for the file before it is moved into the host; after the move its
            // hooks could no longer be relied on. The name proposed comes from the first node.
            const std::string Archive = Base.Choose(tr("Backup"), QString::fromStdString(ProposedFileName(*Nodes.front(), ".bzq")), true);
            if (Archive.empty()) return;
            TWindowBackupHost Host(std::move(Base));
            TdlgBR Dialog(Host, &window_);
            Dialog.SetBackup(WithSingleExtension(Archive, ".bzq"), nullptr, "&Backup...");
            Run(Dialog);
            return;
        }
        case TOpenCommand::Restore: {
            // An archive passed in skips the file dialog; an empty Given asks for one.
            const std::string Archive = Given.empty() ? Base.Choose(tr("Restore"), {}, false) : Given;
            if (Archive.empty()) return;
            TWindowBackupHost Host(std::move(Base));
            TdlgBR Dialog(Host, &window_);
            Dialog.SetRestore({Archive}, false, nullptr, "&Restore...");
            Run(Dialog);
            return;
        }
        case TOpenCommand::Statistics: {
            // One project's statistics: a selected folder has none.
            const std::vector<TQBClass*> Nodes = Selection();
            auto* Project = Nodes.empty() ? nullptr : dynamic_cast<TDClass*>(Nodes.front());
            if (!Project) return;
            TdlgStatistics Dialog(&window_);
            Dialog.SetProject(Project);
            Run(Dialog);
            return;
        }
        case TOpenCommand::SelectMapFiles: {
            TWindowMapSelectHost Host(std::move(Base));
            // The host is asked before the dialog is made: with a folder or nothing in front there
            // is no map to choose from, and no window opens.
            if (!Host.SelectedProject()) return;
            TdlgMapSelect Dialog(Host, &window_);
            Run(Dialog);
            return;
        }
        case TOpenCommand::Export: {
            TWindowExportHost Host(std::move(Base));
            TdlgExport Dialog(Host, &window_);
            // One selected project with an "autoexport=" line: its destination and options.
            const std::vector<TQBClass*> Nodes = Selection();
            TAutoExport A;
            // Applies only when exactly one node is selected and it is a project whose options
            // parse. With two projects selected the dialog opens without presets, even if both
            // have the line.
            if (auto* P = Nodes.size() == 1 ? dynamic_cast<TDClass*>(Nodes.front()) : nullptr;
                P && ParseAutoExport(P->AdditionalOptions, A)) {
                // Flags and destination are taken separately, so a line that gives only one of
                // them leaves the dialog's own value for the other.
                if (A.HasFlags) Dialog.SetOptionsPreset(A.Flags);
                if (!A.Destination.empty()) Dialog.SetPath(QString::fromStdString(ToSystemPath(A.Destination)));
            }
            Run(Dialog);
            return;
        }
        default:
            return;
    }
}

void TProjectTreeCommands::OpenTorrentFileCommand() {
    if (!ChooseFile) return;
    const QString Chosen = ChooseFile(tr("Open BitTorrent file"), {}, false);
    // An empty choice means that the dialog was cancelled.
    if (!Chosen.isEmpty()) OpenTorrentFile(shell_, &window_, Chosen.toStdString(), RunToolDialog);
}

void TProjectTreeCommands::OpenPropertiesAt(TDClass& P, int Page) {
    if (RunProjectProperties(&window_, P, Page, PropsContextOf(shell_))) shell_.Tree().Renamed(&P);
}

void TProjectTreeCommands::NewProjectNotebook() {
    TNotebookHooks Hooks;
    // Tells whether the notebook was accepted, however it was shown. RunToolDialog returns
    // nothing, so after it the answer is read from the dialog's result.
    Hooks.Run = [this](TNewProjectNotebook& Notebook) {
        if (!RunToolDialog) return Notebook.exec() == QDialog::Accepted;
        RunToolDialog(Notebook);
        return Notebook.result() == QDialog::Accepted;
    };
    Hooks.OpenProperties = [this](TDClass& P) {
        if (RunProjectProperties(&window_, P, 0, PropsContextOf(shell_))) shell_.Tree().Renamed(&P);
    };
    RunNewProjectNotebook(shell_, &window_, TWizardTask::Regular, nullptr, Hooks);
}

void TProjectTreeCommands::RunWizard() {
    TWizardContext Context;
    Context.Settings = &shell_.Settings();
    RunNewProjectWizard(shell_, &window_, std::move(Context), RunToolDialog, [this](TDClass& P) {
        // Uses the window hook rather than the dialog directly, so that a torrent project gets its
        // own dialog here too.
        if (shell_.Commands().Window.OpenProperties) shell_.Commands().Window.OpenProperties(P);
    });
}

void TProjectTreeCommands::RunMigration() {
    // An import replaced the data folder: quit without writing the old project list over it.
    if (!RunMigrationWizard(shell_, &window_, RunToolDialog)) return;
    auto& Flags = shell_.CommandLine().Flags;
    // The flags must be set before close(), since closing is what leads to the exit that reads
    // them.
    Flags.KeepFiles = true;
    Flags.ExitWithoutConfirmation = true;
    window_.close();
}

// No password is asked when the setting for adding projects is off or when no password is stored.
// With both in place the hook decides, and an unset hook means no.
bool TProjectTreeCommands::MayAddProjects() {
    if (!shell_.Settings().Bool(TSetting::PPAddProject) || shell_.Settings().Text(TSetting::Protection).empty())
        return true;
    return AskPassword && AskPassword();
}

void TProjectTreeCommands::SaveToTextFile() {
    const std::vector<TQBClass*> Nodes = Selection();
    if (Nodes.empty() || !ChooseFile) return;
    const QString Chosen = ChooseFile(tr("Save Project to text file"),
                                      QString::fromStdString(ProposedFileName(*Nodes.front(), ".txt")), true);
    if (Chosen.isEmpty()) return;
    std::string Error;
    // Takes the whole selection, copied into a list of const pointers because saving does not
    // change the nodes. On failure Error holds the text to report.
    if (!SaveProjectsToTextFile(std::vector<const TQBClass*>(Nodes.begin(), Nodes.end()),
                                WithSingleExtension(Chosen.toStdString(), ".txt"),
                                "ZqVersion=Tarnwell " + std::string(kProgramVersion), Error))
        shell_.Report(Error);
}

void TProjectTreeCommands::LoadFromTextFile() {
    if (!ChooseFile) return;
    const QString Chosen = ChooseFile(tr("Load Project from text file"), {}, false);
    if (Chosen.isEmpty()) return;
    TLoadedProjects Loaded =
        LoadProjectsFromTextFile(shell_.Tree(), shell_.SelectedObject(), Chosen.toStdString(), UIString(0));
    if (!Loaded.Error.empty()) {
        // After a failed load the selection stays as it was.
        shell_.Report(Loaded.Error);
        return;
    }
    if (Loaded.Pasted.ToSelect) shell_.SelectObject(Loaded.Pasted.ToSelect);
    // The user is told how many lines were changed while loading, since the projects then differ
    // from the file. With 3 such lines the message says 3; with none there is no message.
    if (Loaded.DisabledLines > 0)
        shell_.Report("projects loaded from " + Chosen.toStdString() + ": " + std::to_string(Loaded.DisabledLines) +
                      " lines that run programs or write files were turned off");
}

void TProjectTreeCommands::Description() {
    TQBClass* O = shell_.SelectedObject();
    // Points into the selected project or folder and stays null for other nodes, which have no
    // description to edit here.
    std::string* Stored = nullptr;
    if (auto* P = dynamic_cast<TDClass*>(O)) Stored = &P->Descr;
    else if (auto* F = dynamic_cast<TDContainer*>(O)) Stored = &F->Descr;
    if (!Stored || !EditDescription) return;
    // The editor works on a copy, so a cancelled edit leaves the stored description untouched.
    std::string Text = *Stored;
    if (EditDescription(Text)) *Stored = Text;
}

}  // namespace tw
