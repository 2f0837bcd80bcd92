// TDownloadMonitor: the views of the running engine in the main window. It makes the Queue page
// (for the left page control), the bottom panel with its "Connections" and "Log" pages, and the
// "Monitor" menu with the commands of the three views, and it feeds them: it hooks itself into
// the queue manager's log, queue-event and pool callbacks (calling the ones installed before
// it, so the log files are still written) and takes the log lines threads post.
//
// Engine callbacks arrive on the main thread; once Detach ran (the window closes) they reach
// the views no more. The views are models (color_log, queue_list_model, connections_model):
// no widget per row.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/queue_manager.h"
#include "ui/monitor/queue_commands.h"

class QAction;
class QComboBox;
class QMenu;
class QTabWidget;
class QTimer;
class QTreeView;
class QWidget;

namespace tw {

class TColorLog;
class TConnectionsModel;
class TLogRouter;
class TQueueListModel;
class TDClass;

class TDownloadMonitor : public QObject {
    Q_OBJECT
public:
    explicit TDownloadMonitor(QWidget* Window);
    ~TDownloadMonitor() override;

    // Makes the views; Window owns them once they are placed.
    QWidget* QueuePage() const { return queuePage_; }
    QTabWidget* BottomPanel() const { return bottom_; }
    // Fills the "Monitor" menu (pause, the log's and the queue's commands).
    void BuildMenu(QMenu& Menu);

    // Starts feeding the views from the manager (null: nothing to show).
    void Attach(TQueueManager* Manager);
    // Gives the manager's callbacks back as they were; nothing reaches the views afterwards.
    void Detach();

    // The project selected in the tree: its queue becomes the one the Queue page lists.
    void ProjectSelected(TDClass* Project);
    // A log line a thread posted ("source:text", Code its group).
    void PostedLogLine(int Code, const std::string& Line);
    // The queue manager's status text (status bar), set by the window.
    std::function<void(const std::string&)> OnStatusText;
    // "Select Project" of a connection: the window selects the project's node.
    std::function<void(TDClass&)> OnSelectProject;
    // "Setup..." of the connections' count: the window opens the connection options.
    std::function<void()> OnConnectionSetup;

    TColorLog& Log() const { return *log_; }
    TQueueListModel& Queue() const { return *queue_; }
    TConnectionsModel& Connections() const { return *connections_; }
    TLogRouter& Router() const { return *router_; }
    QTreeView* LogView() const { return logView_; }
    QTreeView* QueueView() const { return queueView_; }
    QTreeView* ConnectionsView() const { return connView_; }

    // ---- Commands (the menu's and the views' popups) ----
    void SetLogging(bool On);
    void SetTrackLog(bool On);
    void SetLogFilters(bool On);  // Check all / Uncheck all
    void SetLogLimit(int Lines);
    void CopyLog();
    void CopyLogUrl();
    void SaveLog();
    void FindInLog();
    bool TogglePauseAll();
    void ToggleSitePause();
    void SetSiteLimit(int Limit);
    void AbortDisableSelected();
    void AbortDisableServer();
    void CopyPostRequests();
    void RemoveFiltered();
    // The queue list's own commands: the selected rows' URLs to the clipboard, the shown
    // queue's project selected in the tree, the selected rows aborted, the list saved to a text
    // file (ChooseListFile names it; empty: cancelled).
    void CopyQueueUrls();
    void FindQueueProject();
    void AbortQueueRows();
    void SaveQueueList();
    std::function<QString()> ChooseListFile;
    void AbortSelectedConnections(bool Restart);
    void CopySelectedConnections(bool Referers);
    void FinalizeSelectedConnections();
    // Idle connections drawn in grey (the popup's check follows).
    void SetHighlight(bool On);
    // Opens the file a busy RTSP stream records with the desktop's player.
    void PlaySelectedConnection();
    void SelectConnectionProject();

    // ---- The Queue page's list of queues ("cbQueues") ----
    // The list gets the caption of every queue's project in the manager's order; the shown
    // queue stays chosen while it is listed, else the first is shown. An empty list is
    // disabled and the page shows no rows.
    void FillQueueList();
    // The queue of the chosen entry becomes the shown one (none when nothing is chosen).
    void ShowSelectedQueue();
    QComboBox* QueueChooser() const { return queues_; }

    // ---- The Queue page's popup ("pmQueue") ----
    QMenu* QueueMenu() const { return queueMenu_; }
    // Readies the popup for the queue shown and its selection (also when it opens).
    void PrepareQueuePopup();
    // "Abort & Disable" of a prefix the popup offered (the folder, server or a folder level).
    void AbortDisablePrefix(const std::string& Prefix);
    // The selected rows' items to the front of the queue or behind all of it; the selection is
    // cleared.
    void MoveSelectedQueueRows(bool ToTop);
    void SelectAllQueueRows();
    void InvertQueueSelection();
    // The selected rows' referrers on the clipboard.
    void CopySelectedReferers();
    // The connection that fetches the selected row's item becomes the current row of the
    // connections list, which gets the focus.
    void SelectQueueConnection();
    // The URL of the first selected row; empty without a queue or a selection.
    std::string SelectedQueueUrl() const;
    // The URLs of every selected row in the list's order, and the project of the queue shown
    // (null without one).
    std::vector<std::string> SelectedQueueUrls() const;
    TDClass* ShownQueueProject() const;
    // "Select by mask...": the mask window over the queue's rows, offering the URL of the row
    // that was selected when the popup last opened.
    void SelectQueueByMask();
    // The Referer column and the widths the two columns have while it shows.
    void SetShowReferers(bool Show);
    bool ShowReferers() const;
    void SetRefererWidths(int UrlWidth, int RefererWidth);
    // The widths of the URL and Referer columns (the current ones while the Referer column
    // shows, else the remembered ones).
    std::pair<int, int> RefererWidths() const;
    // The colouring of the queue rows ("ColorizeQueue": 0 by server, 1 by file type, 255
    // none), kept by the window; "C&olorize" shows it pressed and sets it.
    std::function<int()> ColorMode;
    std::function<void(int)> SetColorMode;
    // What the popup offered when it last opened (the tests look).
    const TQueueAbortCaptions& AbortCaptions() const { return captions_; }
    const std::string& MaskText() const { return maskText_; }

private:
    void BuildViews(QWidget* Window);
    void ChooseShownQueue();
    void ApplyLogOptions();
    std::vector<int> SelectedRows(QTreeView* View) const;
    // The selected busy connections with the URL each works on now.
    std::vector<TConnectionTarget> SelectedBusyConnections() const;

    QWidget* window_;
    TQueueManager* manager_ = nullptr;
    TColorLog* log_ = nullptr;
    TQueueListModel* queue_ = nullptr;
    TConnectionsModel* connections_ = nullptr;
    std::unique_ptr<TLogRouter> router_;
    QWidget* queuePage_ = nullptr;
    QTabWidget* bottom_ = nullptr;
    QTreeView* queueView_ = nullptr;
    QTreeView* connView_ = nullptr;
    QTreeView* logView_ = nullptr;
    QAction* highlight_ = nullptr;
    QMenu* queueMenu_ = nullptr;
    QComboBox* queues_ = nullptr;
    QMenu* limits_ = nullptr;
    QAction* sitePause_ = nullptr;
    QAction* abortServer_ = nullptr;
    QAction* abortFolder_ = nullptr;
    QAction* abortFolder1_ = nullptr;
    QAction* abortFolder2_ = nullptr;
    QAction* selectConnection_ = nullptr;
    QAction* showReferers_ = nullptr;
    QMenu* colorize_ = nullptr;
    TQueueAbortCaptions captions_;
    std::string maskText_;
    std::vector<std::string> maskHistory_;
    int urlWidth_ = 300, refererWidth_ = 300;
    QTimer* tick_ = nullptr;
    QTimer* trackTimer_ = nullptr;  // the log view's tracking of the newest line
    std::int32_t selectedProject_ = 0;  // the selected project's id, 0 none
    std::string lastFind_;
    // The callbacks installed before this monitor's.
    TQueueManager::LogEvent prevLog_;
    std::function<bool(const THTTPClient&)> prevWantsDialogue_;
    TQueueManager::QueueEventEvent prevQueueEvent_;
    TQueueManager::IndexEvent prevChannels_;
    TQueueManager::IndexEvent prevQueues_;
};

}  // namespace tw
