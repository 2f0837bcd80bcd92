// The main window's view commands: the bottom panel's six views (Download Monitor, System
// Monitor, Program Monitor, Schedule Manager, Sequencer, Log) with "LowerTab", the panel shown or
// hidden, the width of the left page control ("PrTreeWidth" and the resize rule), the project
// tree's drawing and its folders' "Expanded" marks, the queue list's colours ("ColorizeQueue"),
// the site map's single-click browsing and closing of unused folders (kept in the settings),
// the browser's Home, Print, Print Preview and text-size commands, and Help > Contents.
#pragma once

#include <QObject>
#include <functional>
#include <string>

class QAction;
class QMainWindow;
class QMenu;
class QSplitter;
class QTabWidget;
class QToolBar;
class QTreeView;
class QWidget;

namespace tw {

class TBrowserTabsView;
class TProgramShell;
class TSiteMapPanel;

// The views of the bottom panel, in the order of their buttons.
enum class TBottomView { DownloadMonitor, SystemMonitor, ProgramMonitor, ScheduleManager, Sequencer, Log };
inline constexpr int kBottomViewCount = 6;

// What choosing a bottom view does: the page shown (its objectName), the "LowerTab" value it
// stores (-1: none), and which commands of the panel are shown.
struct TBottomViewLayout {
    const char* Page = "";
    int LowerTab = -1;
    bool SequencerCommands = false;
    bool LogCommands = false;
    bool ScheduleSelector = false;
};
TBottomViewLayout BottomViewLayout(TBottomView View);
// The view "LowerTab" opens at start (0 Download Monitor, 1 System Monitor, 2 Program Monitor;
// anything else the System Monitor).
TBottomView BottomViewOfLowerTab(int LowerTab);

class TViewCommands : public QObject {
    Q_OBJECT
public:
    struct TParts {
        QTabWidget* Bottom = nullptr;      // "pnlBottom"
        QTabWidget* LeftPages = nullptr;   // "pgcItem"
        QSplitter* TopSplitter = nullptr;  // the left pages, the browser and the whois panel
        QWidget* Whois = nullptr;
        TBrowserTabsView* Browser = nullptr;
        QTreeView* Tree = nullptr;
        QTreeView* QueueList = nullptr;
        TSiteMapPanel* SiteMap = nullptr;
    };
    TViewCommands(TProgramShell& Shell, QMainWindow& Window, const TParts& Parts);

    // The bottom views and the panel toggle in the Monitor and View menus.
    void AddPanelCommands(QMenu& Monitor, QMenu& View);
    // Home, Print, Print Preview and the text sizes in the Browser menu (Home also on its bar).
    void AddBrowserCommands(QMenu& Browser, QToolBar* Bar);
    // Help > Contents.
    void AddHelpCommands(QMenu& Help);

    void ChooseBottomView(TBottomView View);
    TBottomView CurrentBottomView() const;
    void SetBottomPanelShown(bool Shown);
    // The Home command; FromToolbar: the toolbar's button, which opens the stored home page.
    void Home(bool FromToolbar);
    // Text size 0 (smallest) to 4 (largest) for the current tab.
    void SetTextSize(int Size);
    // Prints the current tab's page (Preview: through a preview window first).
    void Print(bool Preview);
    // The window was resized: the left page control keeps room for the browser.
    void WindowResized();

    // Opens an address outside the program (tests replace it); only https addresses reach it.
    std::function<void(const std::string& Url)> OpenOutside;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void BottomPageChanged();
    void ExpandStoredFolders();

    TProgramShell& shell_;
    QMainWindow& window_;
    TParts parts_;
    QAction* panel_ = nullptr;
    QAction* textSizes_[5] = {};
};

}  // namespace tw
