// The main window's side of saving pages into projects: the one save-page runner on the
// browser's profile with its tab among the browser tabs, the jobs of project starts and stops,
// the Save Page commands on the page the browser shows, and the Saved Pages list with its count.
//
// The runner is made with the first job (the browser engine starts only when it is needed) and
// goes in Close, before the browser's profile. Its tab is drawn red and cannot be closed while
// a job is current or waiting. Before a job's page opens, the engine's cookies for it are put
// into the profile. Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>

class QAction;
class QMenu;
class QStatusBar;
class QTabWidget;
class QTreeView;
class QWidget;

namespace tw {

class TBrowserTabView;
class TBrowserTabsView;
struct TCommandWindow;
class TDClass;
class TQBClass;
class TQueueManager;
class TSavePageRunner;
class TSavedPagesModel;

class TSavePageControl : public QObject {
    Q_OBJECT
public:
    TSavePageControl(TBrowserTabsView& Browser, QWidget* Window);
    ~TSavePageControl() override;

    // What the window gives: the engine's queue manager (null while there is none), the node
    // selected in the project tree, a line for the log, and the offline browsing of a file of a
    // project.
    std::function<TQueueManager*()> Manager;
    std::function<TQBClass*()> Selected;
    std::function<void(const std::string& Text)> Log;
    std::function<void(const std::string& File, TDClass& Project)> BrowseFile;
    // Makes a project for a page (its address and title) in the selected node's folder and
    // selects it; null when none was made.
    std::function<TDClass*(const std::string& Url, const std::string& Title)> NewProject;

    // Puts the Saved Pages list into Pages (its tab shows the count) and the "SAVE PAGE"
    // figure into Status.
    void PlaceIn(QTabWidget& Pages, QStatusBar& Status);
    // The project starts, "savepage=" pages and stops of the command layer come here.
    void ConnectProjectCommands(TCommandWindow& Window);

    // ---- Jobs ----
    // A page to save into Project at Level (the runner is made on first use).
    void Queue(TDClass& Project, const std::string& Url, const std::string& Referer, int Level,
               const std::string& PostData);
    // The start of a project that downloads with the browser: its starting pages become jobs
    // and it gets its queue so that it counts as running. False when it has no page to open.
    bool StartBrowserDownload(TDClass& Project);
    // The project stops (or goes): its jobs are dropped and its busy mark cleared.
    void Cancel(TDClass& Project);
    // The program closes: the runner and its page go (before the browser's profile).
    void Close();
    TSavePageRunner* Runner() const { return runner_.get(); }

    // ---- Save Page commands on the current browser tab ----
    // Into the selected project at Level (a folder or nothing selected: into a new project).
    void SavePageToSelectedProject(int Level);
    // Into a project made for the page (NewProject), captioned with its title, that downloads
    // with the browser from the page down Level links.
    void SavePageToNewProject(int Level);
    // "Save Page" and its sub-menu, for the window's menus; enabled as the shown page allows.
    void AddCommandsTo(QMenu& Menu);

    // ---- The Saved Pages list ----
    QTreeView* ListView() const { return list_; }
    TSavedPagesModel& Model() const { return *model_; }
    // The project selected in the tree (null: none); the list follows it.
    void ProjectSelected(TDClass* Project);
    // Deletes the selected rows of the list and their files.
    void DeleteSelected();
    // Opens the selected row's file in the browser.
    void OpenSelected();

signals:
    // The text of the Saved Pages tab's count ("" for none).
    void BadgeChanged(const QString& Badge);
    // The "SAVE PAGE" figure: pages waiting (-1 while a page opens, 0 none).
    void PendingCount(int Count);

private:
    TSavePageRunner& EnsureRunner();
    void SavePageOfTab(TBrowserTabView& Tab, TDClass& Project, const std::string& Url, int Level);
    void PageStored(quint64 Serial);

    TBrowserTabsView& browser_;
    QWidget* window_;
    std::unique_ptr<TSavePageRunner> runner_;
    TSavedPagesModel* model_ = nullptr;
    QTreeView* list_ = nullptr;
    bool closed_ = false;
};

}  // namespace tw
