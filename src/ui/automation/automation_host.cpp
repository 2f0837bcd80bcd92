/*
 * Joins the automation service to the running shell in both directions. Client calls come in
 * through the functions of TAutomationHost and the global DispatchHooks table, which lead to the
 * shell's commands, tree and tools. Program events go out through handlers set on the queue
 * manager, projects, reply hooks and tree model, which call the service. StartAutomation ties this
 * together: it builds the host, registers the service, and only then sets the hooks and connects
 * the events. The closures hold the shell by reference, so it must outlive them, but hold the
 * service by QPointer, so events after its end are dropped.
 */
#include "ui/automation/automation_host.h"

#include <QPointer>
#include <QSet>
#include <QThread>
#include <cstdio>
#include <string>

#include "engine/get_rec.h"
#include "engine/queue.h"
#include "engine/queue_manager.h"
#include "engine/reply_common.h"
#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/version.h"
#include "server/index_finder.h"
#include "server/web_server.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "store/qb_class_names.h"
#include "tools/headless_tools.h"
#include "ui/automation/deleted_projects.h"
#include "ui/dialogs/backup_restore_dialog.h"
#include "ui/dialogs/cleanup_dialog.h"
#include "ui/main/project_tool_hosts.h"
#include "ui/automation/page_filters.h"
#include "ui/automation/project_index.h"
#include "ui/shell/program_shell.h"
#include "ui/shell/project_command_layer.h"
#include "ui/shell/project_paste.h"
#include "ui/shell/project_tree_model.h"
#include "ui/shell/shell_messages.h"

namespace tw {

namespace {

// Content searches a program keeps for its clients at most.
constexpr std::size_t kMaxContentSearches = 1024;

// The option lines the shell turned off, one per line, for the log.
std::string TurnedOffLines(const std::string& Before, const std::string& After) {
    // Both texts are walked in step and line k is compared with line k, so this relies on lines
    // being changed in place, not added or removed. Lines x, y against x, z give "y", the text
    // before the change.
    std::string out;
    size_t a = 0, b = 0;
    // The "<=" lets a last line without a line break take part: its end is set to the text's size,
    // and the next start then lies one past it and ends the loop.
    while (a <= Before.size() && b <= After.size()) {
        size_t ea = Before.find('\n', a), eb = After.find('\n', b);
        if (ea == std::string::npos) ea = Before.size();
        if (eb == std::string::npos) eb = After.size();
        if (Before.compare(a, ea - a, After, b, eb - b) != 0)
            out += (out.empty() ? "" : "; ") + Before.substr(a, ea - a);
        a = ea + 1;
        b = eb + 1;
    }
    return out;
}

// The clean-up started by a client: nobody watches it, so it opens nothing and asks nothing;
// errors go to the log.
class TUnattendedCleanUpHost : public TCleanUpHost {
public:
    void OpenPath(const std::string&) override {}
    bool Confirm(const std::string&, const std::string&) override { return false; }
    void ShowError(const std::string& Text) override {
        std::fprintf(stderr, "tarnwell: automation: clean-up: %s\n", Text.c_str());
    }
};

// A window that frees its host with itself.
template <typename Window, typename Host>
Window* WindowWithHost(std::unique_ptr<Host> H) {
    // The window keeps using the host it is given, so the host has to outlive it. QObject sends
    // destroyed from its own destructor, after the window class's destructor has run, so the host
    // is deleted only when the window no longer needs it. With WA_DeleteOnClose, closing the
    // window sets this off.
    auto* w = new Window(*H, nullptr);
    w->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(w, &QObject::destroyed, [h = H.release()] { delete h; });
    return w;
}

}  // namespace

TAutomationHost ShellAutomationHost(TProgramShell& Shell) {
    TAutomationHost h;
    h.Version = [] { return "Brevlin Tarnwell Build " + std::string(kProgramVersion); };
    h.Command = [&Shell](TMainCommand Command, TQBClass* Object, std::int64_t Number) {
        return Shell.Commands().Run(Command, Object, Number);
    };
    h.SaveChanges = [&Shell] { return Shell.SaveSettings(false); };
    h.Close = [&Shell] { Shell.CloseNow(); };
    h.Manager = [&Shell] { return Shell.Manager(); };
    h.Sequencer = [&Shell] { return &Shell.Sequencer(); };
    h.Select = [&Shell](TQBClass* Object) { Shell.SelectObject(Object); };
    h.MoveProject = [&Shell](TDClass& Project, TDContainer& Folder) {
        Shell.Commands().MoveProjectToFolder(Project, Folder, {});
    };
    h.AfterDownloadActions = [](std::int32_t IID) {
        // The request is posted as a message and not run inside the client's call. It carries the
        // IID, not a pointer, so nothing dangles if the project is deleted in between.
        auto m = std::make_unique<TShellMessage>(TMainMessage::AfterDownloadActions);
        m->Id = IID;
        PostShellMessage(std::move(m));
    };
    h.Backup = [](TQBClass& Node, const std::string& Archive) {
        return RunBackupCommand({&Node}, Archive, [](const std::string& Text) {
            std::fprintf(stderr, "tarnwell: automation: %s\n", Text.c_str());
        });
    };
    // One clean-up at a time; it deletes what it finds and closes by itself.
    h.CleanUnusedFiles = [] {
        // The QPointer turns null when the closed window is deleted, which lets the next request
        // start a clean-up. Until then a further request returns without doing anything.
        static QPointer<TdlgCleanUp> running;
        if (running) return;
        running = WindowWithHost<TdlgCleanUp>(std::make_unique<TUnattendedCleanUpHost>());
        running->SetAutomatic(true);
        running->show();
    };
    // The restore window over the folder, selected in the tree first: the window keeps no
    // pointer of its own to a folder that a later call may delete, it asks the selection.
    h.Restore = [&Shell](const std::string& Archive, TDContainer& Folder) {
        Shell.SelectObject(&Folder);
        TToolHostBase base{Shell, nullptr, {}, {}, nullptr};
        // Asked anew at each call, so it reports the selection of that moment; with nothing
        // selected the list is empty, never a list holding null.
        base.Selected = [&Shell] {
            TQBClass* s = Shell.SelectedObject();
            return s ? std::vector<TQBClass*>{s} : std::vector<TQBClass*>{};
        };
        auto* w = WindowWithHost<TdlgBR>(std::make_unique<TWindowBackupHost>(std::move(base)));
        w->SetRestore({Archive}, false, nullptr, "&Restore...");
        w->open();
    };
    // Shared because std::function must be copyable: every copy of FindProject uses the same
    // index, which is freed with the last copy.
    auto index = std::make_shared<TProjectIndex>(Shell.Tree());
    h.FindProject = [index](std::int32_t IID) { return index->Find(IID); };
    h.ClientsChanged = [](int Count) {
        std::fprintf(stderr, "tarnwell: automation: Objects: %d\n", Count);
    };
    return h;
}

void InstallShellDispatchHooks(TProgramShell& Shell) {
    // The table is global and its closures refer to Shell, so ClearDispatchHooks has to run before
    // the shell is destroyed. Hooks are set one by one here, which leaves the others in the table
    // as they were.
    TDispatchHooks& d = DispatchHooks();
    d.NodeRenamed = [&Shell](TQBClass& Node) { Shell.Tree().Renamed(&Node); };
    d.NodeAdded = [&Shell](TDContainer& Parent, TQBClass& Node) {
        Shell.Tree().Appended(&Parent, &Node);
    };
    d.StartProject = [&Shell](TDClass& P) { Shell.Commands().Run(TMainCommand::Start, &P); };
    d.StopProject = [&Shell](TDClass& P) { Shell.Commands().Run(TMainCommand::Stop, &P); };
    d.ProjectPaused = [&Shell](TDClass& P) { return Shell.Commands().IsPaused(P); };
    d.PauseProject = [&Shell](TDClass& P, bool Paused) { Shell.Commands().SetPaused(P, Paused); };
    // A project without a queue counts as having no records.
    d.QueuedRecords = [](TDClass& P) { return P.Queue ? P.Queue->GetCount() : 0; };
    // Content searches live until the program ends; their index is their place in the list.
    static std::vector<std::shared_ptr<TStringListSearch>> searches;
    // Turns a client's number into a search, or null when it is negative or past the end; the
    // three query hooks below rest on this check.
    auto search = [](std::int32_t Index) -> TStringListSearch* {
        return Index >= 0 && std::size_t(Index) < searches.size() ? searches[size_t(Index)].get()
                                                                   : nullptr;
    };
    d.StartSearch = [](TDClass& P, const std::string& Text) -> std::int32_t {
        // Nothing is ever taken out of the list, so numbers already given out stay valid, and once
        // 1024 searches have been stored each further start answers -1. The first search gets 0,
        // the last possible one 1023.
        if (searches.size() >= kMaxContentSearches) return -1;
        auto s = StartProjectSearch(P, Text);
        if (!s) return -1;
        searches.push_back(std::move(s));
        return std::int32_t(searches.size() - 1);
    };
    d.SearchComplete = [search](std::int32_t I, std::int32_t& Completed) {
        TStringListSearch* s = search(I);
        // For an unknown search the answer is false and Completed is left untouched.
        if (s) Completed = s->Progress();
        return s != nullptr;
    };
    d.SearchCount = [search](std::int32_t I, std::int32_t& Count) {
        TStringListSearch* s = search(I);
        if (s) Count = std::int32_t(s->Count());
        return s != nullptr;
    };
    d.SearchItem = [search](std::int32_t I, std::int32_t Item, std::string& Text, bool& Ok) {
        TStringListSearch* s = search(I);
        // The two failures are kept apart: an unknown search returns false, while a known search
        // without that item returns true with Ok false. With three items, Item 2 is the last that
        // sets Text.
        if (!s) return false;
        // One copy of the list serves both the range test and the read, so the two can't disagree
        // if the search finds more meanwhile.
        const auto items = s->Items();
        Ok = Item >= 0 && std::size_t(Item) < items.size();
        if (Ok) Text = items[size_t(Item)];
        return true;
    };
    d.DisableOutsideLines = [](TDClass& P) {
        // Copied first because the call below changes P.URL in place and the log needs the lines
        // as they were.
        const std::string before = P.URL;
        const int n = DisableOutsideProjectLines(P);
        if (n > 0)
            std::fprintf(stderr, "tarnwell: automation turned off in project %d: %s\n", int(P.IID),
                         TurnedOffLines(before, P.URL).c_str());
        return n;
    };
}

// Empties the whole table, including the RunFinished and ExportFinished hooks that
// ConnectAutomationEvents sets.
void ClearDispatchHooks() { DispatchHooks() = {}; }

void KeepDeletedProjects(TProgramShell& Shell) {
    // The store belongs to the hook set below and lives as long as that does.
    auto store = std::make_shared<TDeletedProjects>();
    Shell.Commands().ProjectDeleted = [store](TDClass& Project, const std::string& FolderPath) {
        // Opening is tried at each deletion until the store reports itself open, so a failed open
        // loses the row of this project but doesn't shut out later ones.
        if (!store->IsOpen()) {
            std::string folder = GetDataDir();
            if (folder.empty()) return;
            // back() needs a folder that isn't empty, which the return above ensures. Without the
            // closing backslash the file name would run into the folder's name.
            if (folder.back() != '\\') folder += '\\';
            std::string error;
            if (!store->Open(ToSystemPath(folder + std::string(kDeletedProjectsFile)), error)) {
                std::fprintf(stderr, "tarnwell: the deleted projects can't be kept: %s\n",
                             error.c_str());
                return;
            }
        }
        if (!store->Add(Project, FolderPath))
            std::fprintf(stderr, "tarnwell: deleted project %d not kept: %s\n", int(Project.IID),
                         store->Error().c_str());
    };
}

namespace {

// Sets a project's own notices to send their events (once per project; a project put back by
// Undo Delete keeps them). The notices the project had before still run first.
void WatchProject(TDClass& Project, QPointer<TAutomationService> Events) {
    // Keeps the ObjectId of each project already wrapped. Without it a project that enters the
    // tree a second time would be wrapped twice and send each event twice.
    static QSet<std::uint64_t> watched;
    if (watched.contains(Project.ObjectId())) return;
    watched.insert(Project.ObjectId());
    // The old handler is copied into the new one, which calls it first; assigning without this
    // would silence whoever set it.
    auto header = Project.OnReplyHeader;
    Project.OnReplyHeader = [header, Events](TDClass& P, TGetRec& Rec, const std::string& Text) {
        if (header) header(P, Rec, Text);
        // Events reads as null once the service is destroyed, so a project that outlives the
        // service just skips the call.
        if (Events) Events->HeaderReceived(P.IID, Rec.URL, Rec.Referer, Text);
    };
    auto moved = Project.OnStartMoved;
    Project.OnStartMoved = [moved, Events](TDClass& P, TGetRec& Rec) {
        if (moved) moved(P, Rec);
        if (Events) Events->ProjectURLMoved(P.IID, Rec.URL);
    };
}

// Every project at or below Object; New also sends OnNewProject for each.
void WatchProjectsBelow(TQBClass* Object, QPointer<TAutomationService> Events, bool New) {
    // Null is accepted and ignored. A project ends the descent, a folder passes the call on to its
    // children, and any other kind of node is skipped.
    if (!Object) return;
    if (Object->Kind == nkProject) {
        auto& p = static_cast<TDClass&>(*Object);
        // Watched before it is announced, so its notices already send events when clients first
        // hear of the project.
        WatchProject(p, Events);
        if (New && Events) Events->NewProject(p.IID);
        return;
    }
    if (Object->Kind == nkFolder)
        for (const auto& child : static_cast<TDContainer*>(Object)->Children)
            WatchProjectsBelow(child.get(), Events, New);
}

}  // namespace

void ConnectAutomationEvents(TProgramShell& Shell, TAutomationService& Service) {
    QPointer<TAutomationService> events(&Service);
    if (TQueueManager* m = Shell.Manager()) {
        auto before = m->OnFileSaved;
        m->OnFileSaved = [before, events](TGetRec& Rec, std::int64_t Size) {
            if (before) before(Rec, Size);
            // A record without a project has no IID to report, so it sends no event; the earlier
            // handler has still seen it.
            if (events && Rec.Project)
                events->FileSaved(Rec.Project->IID, Rec.URL, Rec.FName, Rec.MIMEType, Rec.Referer,
                                  Rec.AbsLev);
        };
    }
    // Unlike the queue's handler above, this one replaces whatever RunFinished held before.
    DispatchHooks().RunFinished = [events](TDClass& P) {
        if (events) events->DownloadComplete(P.IID);
    };
    // Pages pass the clients' filters before their parse (OnPageLoaded).
    TReplyHooks hooks = ReplyHooks();
    // The parse hook has to be set before this function runs: with none there is nothing to wrap,
    // and the reply hooks stay as they are.
    if (auto parse = hooks.ParseBacklog) {
        hooks.ParseBacklog = [parse, events](TGetRec& Rec) {
            TPageFilters* filters = events ? events->PageFilters() : nullptr;
            // A page goes to the filters only if some are set, it belongs to a project, it is HTML
            // and the call comes on the filters' own thread; otherwise it is parsed at once. The
            // type is searched as a substring, so "text/html; charset=utf-8" matches too. Filter
            // is given parse so that the page can still be parsed after filtering.
            if (filters && !filters->Empty() && Rec.Project &&
                Rec.MIMEType.find("text/html") != std::string::npos &&
                QThread::currentThread() == filters->thread())
                filters->Filter(Rec, parse);
            else
                parse(Rec);
        };
        SetReplyHooks(std::move(hooks));
    }
    // A stop reaches the pages waiting for the clients' filters as it reaches the backlog.
    if (TQueueManager* m = Shell.Manager()) {
        // The capture takes the old StopBacklog before the assignment replaces it. On a stop, the
        // pages held for filters are dealt with first, then the old handler runs for the backlog.
        m->Hooks.StopBacklog = [stop = m->Hooks.StopBacklog, events](TDClass* Project) {
            TPageFilters* filters = events ? events->PageFilters() : nullptr;
            if (filters && QThread::currentThread() == filters->thread()) filters->Stop(Project);
            if (stop) stop(Project);
        };
    }
    // Projects already in the tree are only watched; false keeps them from being announced as new.
    for (const auto& root : RootFolders()) WatchProjectsBelow(root.get(), events, false);
    DispatchHooks().ExportFinished = [events](std::int32_t IID) {
        if (events) events->ExportComplete(IID);
    };
    // Projects and folders added to the tree (new, pasted, dropped, put back).
    TProjectTreeModel& tree = Shell.Tree();
    // Service is the connection's context object, so Qt ends the connection when the service is
    // destroyed.
    QObject::connect(&tree, &QAbstractItemModel::rowsInserted, &Service,
                     [&tree, events](const QModelIndex& Parent, int First, int Last) {
                         // Last is inclusive. Only the top rows are walked here, as the call
                         // itself goes down into folders: a pasted folder with three projects is
                         // one row but sends three OnNewProject events.
                         for (int row = First; row <= Last; ++row)
                             WatchProjectsBelow(
                                 TProjectTreeModel::ObjectAt(tree.index(row, 0, Parent)), events,
                                 true);
                     });
    // A project's shown settings change (the properties dialog's OK, a new caption) with its
    // edit role; pictures and progress change other roles.
    QObject::connect(&tree, &QAbstractItemModel::dataChanged, &Service,
                     [events](const QModelIndex& First, const QModelIndex& Last,
                              const QList<int>& Roles) {
                         // An empty role list is Qt's way of saying that any role may have
                         // changed, so it counts as an edit.
                         if (!events || (!Roles.isEmpty() && !Roles.contains(Qt::EditRole))) return;
                         for (int row = First.row(); row <= Last.row(); ++row) {
                             // siblingAtRow keeps First's column and parent, so each changed row
                             // yields its object once however many columns changed.
                             TQBClass* o = TProjectTreeModel::ObjectAt(First.siblingAtRow(row));
                             if (o && o->Kind == nkProject)
                                 events->ProjectSettingsChanged(static_cast<TDClass*>(o)->IID);
                         }
                     });
}

std::unique_ptr<TAutomationService> StartAutomation(TProgramShell& Shell, QString& Error,
                                                    std::function<bool()> WindowShown) {
    TAutomationHost host = ShellAutomationHost(Shell);
    // A program the bus started for a client ends when its last client leaves, unless it is
    // kept (Persistent) or its window is shown.
    if (qEnvironmentVariableIsSet("DBUS_STARTER_ADDRESS"))
        host.LastClientLeft = [&Shell, WindowShown] {
            // An empty WindowShown counts as no window, so the program closes.
            if (!WindowShown || !WindowShown()) Shell.CloseNow();
        };
    auto service = std::make_unique<TAutomationService>(std::move(host));
    // Registration comes before any hook is set: on failure the service is freed and neither the
    // shell nor the global tables have been changed.
    if (!service->RegisterOnSessionBus(Error)) return nullptr;
    InstallShellDispatchHooks(Shell);
    TMainUI& ui = service->MainUI();
    const std::string version(kProgramVersion);
    // Cuts the version at its second dot, so "a.b.c" gives "a.b". With one dot or none the second
    // search finds nothing and the whole text stays; for none, npos + 1 wraps to 0, which is still
    // a valid start.
    ui.MajorMinor = version.substr(0, version.find('.', version.find('.') + 1));
    ui.StartPageEnabled = [] { return web::ShowWelcomePage(); };
    ui.SetStartPageEnabled = [](bool On) { web::SetShowWelcomePage(On); };
    ConnectAutomationEvents(Shell, *service);
    return service;
}

}  // namespace tw
