#include "ui/monitor/time_line_pages.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QMenu>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <functional>

#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "ui/dialogs/schedule_dialog.h"
#include "ui/monitor/time_line.h"
#include "ui/monitor/time_line_sequencer.h"
#include "ui/shell/program_shell.h"
#include "ui/shell/project_command_layer.h"
#include "ui/shell/project_tree_model.h"
#include "ui/shell/ui_strings.h"

namespace tw {

// One walk of the model's folders (asking the model for node N walks from the start each time).
std::vector<TDClass*> ProjectsInTreeOrder(const TProjectTreeModel&) {
    std::vector<TDClass*> Projects;
    std::function<void(const TDContainer&)> Walk = [&](const TDContainer& F) {
        for (const auto& C : F.Children) {
            if (C->Kind == nkFolder)
                Walk(static_cast<const TDContainer&>(*C));
            else if (C->Kind == nkProject)
                Projects.push_back(static_cast<TDClass*>(C.get()));
        }
    };
    for (const auto& F : RootFolders())
        if (F) Walk(*F);
    return Projects;
}

QMenu* AddRecentDownloadsMenu(TProgramShell& Shell, QMenu& Parent, double ProgramStart) {
    constexpr int kUisDownloadComplete = 73, kUisDownloading = 47;
    auto* Menu = Parent.addMenu(QObject::tr("Recent Downloads"));
    Menu->setObjectName("tbVRecentDownloads");
    TProgramShell* S = &Shell;
    QObject::connect(Menu, &QMenu::aboutToShow, Menu, [S, Menu, ProgramStart] {
        Menu->clear();
        const TRecentDownloads R = CollectRecentDownloads(ProjectsInTreeOrder(S->Tree()), ProgramStart);
        auto Section = [&](int Caption, const std::vector<TDClass*>& Projects) {
            Menu->addSection(QString::fromStdString(UIString(Caption)).trimmed());
            for (TDClass* P : Projects) {
                auto* A = Menu->addAction(QString::fromStdString(P->Caption));
                A->setToolTip(QString::fromStdString(P->URL));
                // By id: the project may be gone when the menu is used.
                const std::int32_t IID = P->IID;
                QObject::connect(A, &QAction::triggered, Menu, [S, IID] {
                    if (TDClass* Q = FindProjectIn(RootFolders(), IID)) S->SelectObject(Q);
                });
            }
        };
        Section(kUisDownloadComplete, R.Recent);
        Section(kUisDownloading, R.Running);
    });
    return Menu;
}

TSchedulePages AddSchedulePages(TProgramShell& Shell, QTabWidget& Panel, QTreeView& Tree, QStatusBar* Status) {
    TSchedulePages Pages;
    auto* T = Pages.TimeLine = new TTimeLinePanel(&Panel);
    TProgramShell* S = &Shell;
    T->Projects = [S] { return ProjectsInTreeOrder(S->Tree()); };
    T->SelectedProject = [S] { return dynamic_cast<TDClass*>(S->SelectedObject()); };
    T->OnSelect = [S](TDClass& P) { S->SelectObject(&P); };
    T->OnOpen = [S](TDClass& P) {
        if (S->Commands().Window.OpenProperties) S->Commands().Window.OpenProperties(P);
    };
    T->OnChanged = [S](TDClass& P) { S->Tree().UpdateProjectNodeImage(P, {}); };
    // The tree tells its followers of changed settings with the edit role.
    T->OnSettingsChanged = [S](TDClass& P) { S->Tree().Renamed(&P); };
    if (Status) T->OnHint = [Status](const QString& Text) { Status->showMessage(Text); };
    Panel.addTab(T, QObject::tr("SCHEDULE MANAGER"));
    // Projects are dragged from the tree onto the time line (the tree takes its other drops itself).
    Tree.setDragEnabled(true);
    // The list follows the tree. New projects are listed at most five times a second, so a tree
    // that gains thousands of projects in a row (a paste, automation) is walked once per
    // interval, not once per project; a removal is followed at once, since the list holds the
    // projects themselves.
    auto* InsertTimer = new QTimer(T);
    InsertTimer->setSingleShot(true);
    InsertTimer->setInterval(200);
    QObject::connect(InsertTimer, &QTimer::timeout, T, [T] { T->Rebuild(); });
    QObject::connect(&Shell.Tree(), &QAbstractItemModel::rowsInserted, T, [InsertTimer] {
        if (!InsertTimer->isActive()) InsertTimer->start();
    });
    auto Rebuild = [T] { T->Rebuild(); };
    QObject::connect(&Shell.Tree(), &QAbstractItemModel::rowsRemoved, T, Rebuild);
    QObject::connect(&Shell.Tree(), &QAbstractItemModel::modelReset, T, Rebuild);
    T->Rebuild();

    auto* Q = Pages.Sequencer = new TSequencerPanel(Shell.Sequencer(), &Panel);
    Q->IsDownloading = [](std::int32_t IID) {
        const TDClass* P = FindProjectIn(RootFolders(), IID);
        return P && (P->QueuedCount.load() > 0 || P->ParsePendingCount.load() > 0);
    };
    Q->StopProject = [S](std::int32_t IID) {
        if (TDClass* P = FindProjectIn(RootFolders(), IID)) S->Commands().StopProject(*P);
    };
    Q->OnSelectProject = [S](std::int32_t IID) {
        if (TDClass* P = FindProjectIn(RootFolders(), IID)) S->SelectObject(P);
    };
    Q->OnStartAt = [S, Q] { RunSequencerSchedule(Q->window(), S->SequencerSchedule()); };
    Q->OnError = [Status](const QString& Text) {
        if (Status) Status->showMessage(Text, 15000);
    };
    // "Add to Sequencer": the tree's selection, as a drop of it would add it.
    auto* Add = new QAction(QObject::tr("Add to Se&quencer"), Q);
    Add->setObjectName("mpAddToSeq");
    QObject::connect(Add, &QAction::triggered, Q, [S, Q, TreeView = &Tree] {
        std::vector<TQBClass*> Nodes;
        for (const QModelIndex& I : TreeView->selectionModel()->selectedIndexes())
            if (I.column() == 0) Nodes.push_back(TProjectTreeModel::ObjectAt(I));
        if (Nodes.empty()) Nodes.push_back(S->SelectedObject());
        Q->AddNodes(Nodes, S->Tree());
    });
    Q->AddCommand(Add);
    Panel.addTab(Q, QObject::tr("SEQUENCER"));
    return Pages;
}

}  // namespace tw
