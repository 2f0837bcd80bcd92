// TdlgDXImages, the start page: a full-window page of the main window's central stack (the
// "backstage") with a column of commands and four tabs. "Tasks" holds tiles that open the
// new-project notebook for one kind of download each, and one tile per template; the notebook
// takes the tab's place until it makes its project or goes back to the tiles. "Recent & Active"
// shows the last finished projects and those downloading since the program started,
// "Information" the selected project's summary, statistics, file-type chart and screenshot,
// "Help" the window's help commands and the program's version.
//
// Every group of tiles is a QListView in icon mode over a TTileModel of its own. The commands
// of the tiles and buttons are the window's own actions, found by their object names, so a
// command the window lacks has no tile. Nothing here reads the disk on the main thread: the
// file-type counts come from the statistics scan (tools/stats_project.h, TStats), and the
// screenshots are looked for and decoded by a worker that posts the pictures back.
#pragma once

#include <QAbstractListModel>
#include <QColor>
#include <QImage>
#include <QListView>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/stats_project.h"
#include "tools/tool_common.h"
#include "ui/dialogs/dialog_table.h"
#include "ui/shell/start_page_rules.h"
#include "ui/shell/wizard_project.h"

class QLabel;
class QMainWindow;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QStringListModel;
class QTimer;
class QAction;

namespace tw {

class TDClass;
class TNewProjectNotebook;
class TProgramShell;
// A picture the worker looked for (defined with the page).
struct TStartPicture;

enum class TStartTab { Tasks = 0, Recent = 1, Information = 2, Help = 3 };

// ---- Tables --------------------------------------------------------------------------------------

enum class TTaskGroup { Website, Templates, Convert, Search };

struct TTaskTile {
    const char* Name;     // the tile's name
    const char* Caption;
    const char* Detail;   // a second line; empty for none
    TTaskGroup Group;
    TWizardTask Task;
    bool Hidden;
};

inline constexpr TTaskTile kTaskTiles[] = {
    {"tciRegular", "Regular Website", "", TTaskGroup::Website, TWizardTask::Regular, false},
    {"tciSocial", "Social Media", "", TTaskGroup::Website, TWizardTask::Social, false},
    {"tciWebArchive", "web.archive.org", "", TTaskGroup::Website, TWizardTask::WebArchive, false},
    {"tciInstagram", "Instagram Photo Album", "", TTaskGroup::Website, TWizardTask::PhotoAlbum, false},
    {"tciFBPhotos", "Facebook Account Photos", "", TTaskGroup::Website, TWizardTask::AccountPhotos, false},
    {"tciCHM", "HTML Help (CHM)", "", TTaskGroup::Convert, TWizardTask::ExportCHM, false},
    {"tciEXE", "Compressed EXE Viewer", "", TTaskGroup::Convert, TWizardTask::ExportEXE, false},
    {"tciMHT", "MHT Archive", "", TTaskGroup::Convert, TWizardTask::ExportMHT, false},
    {"tciMAFF", "MAFF Archive", "", TTaskGroup::Convert, TWizardTask::ExportMAFF, false},
    {"tciSearchSite", "Words on Web pages", "Download Website and save pages that contain certain words",
     TTaskGroup::Search, TWizardTask::SearchWords, false},
    {"tciSearchEMail", "E-mail addresses", "Download Website and collect all E-mail addresses in a text file",
     TTaskGroup::Search, TWizardTask::CollectEMails, false},
    {"tciChanges", "Changed files", "", TTaskGroup::Search, TWizardTask::ChangedFiles, true},
};

// The captions of the groups of the Tasks tab, by TTaskGroup.
inline constexpr const char* kTaskGroupCaptions[] = {"Download Website", "My Templates", "Download site and convert",
                                                     "Search for"};

// A tile or button that runs one of the window's commands (the action named Command), with the
// command's caption (its first "&" removed, and its first "..." when DropEllipsis) and its hint.
struct TCommandTile {
    const char* Name;
    const char* Command;
    bool DropEllipsis;
};
// The Help tab's tiles.
inline constexpr TCommandTile kHelpTiles[] = {
    {"btnContents", "miHContents", false},  {"btnForums", "miHForum", false},
    {"btnNewFeature", "miHNewFeature", false}, {"btnProblem", "tbHReportProblem", false},
    {"btnRelease", "tbHRelease", true},     {"btnNewVersion", "miHCheck", false},
};
// The Help tab's tile of the maker's web site (opened over HTTPS by the desktop).
inline constexpr TDialogControl kWebsiteTile = {"btnWebsite", TControlKind::Button, "Web Site", ""};
// The Information tab's tiles (commands on the selected project).
inline constexpr TCommandTile kInformationTiles[] = {
    {"btnProperties", "miFProperties", true},
    {"btnDescription", "mpTDescription", true},
    {"btnProtect", "miEProtect", true},
};
// The column of the backstage: the window's commands around the tab buttons (an empty Command
// is the place of the tabs).
inline constexpr const char* kMenuCommands[] = {"miFPrint", "", "miOptions", "miFDProperties", "miFSaveChanges",
                                                "miFExit"};
inline constexpr const char* kTabCaptions[] = {"Tasks", "Recent && Active", "Information", "Help"};
inline constexpr const char* kTabNames[] = {"tbTasks", "tbRecent", "tbSummary", "tbHelp"};

// Tiles per group of the Recent & Active tab.
inline constexpr std::size_t kRecentTiles = 10;
// The thumbnails of the Recent & Active tiles.
inline constexpr int kThumbnailWidth = 129, kThumbnailHeight = 97;
// Screenshot files larger than this, or pictures with more pixels, are not shown.
inline constexpr std::int64_t kMaxScreenshotBytes = 32 << 20;
inline constexpr std::int64_t kMaxScreenshotPixels = 40'000'000;

// ---- Tiles ---------------------------------------------------------------------------------------

struct TTile {
    QString Name;       // the tile's name (tciRegular, btnContents, ...)
    QString Caption;
    QString Detail;     // second line
    QImage Picture;
    QColor Color;       // the tile's background
    bool Large = false;
    // What the tile stands for: a task, a template (its flat index at the build), a project's
    // id or a command's action.
    TWizardTask Task = TWizardTask::Regular;
    const TDClass* Template = nullptr;
    std::int32_t ProjectId = 0;
    QAction* Command = nullptr;
    QString Url;  // an https address the tile opens
};

class TTileModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum TRole { DetailRole = Qt::UserRole + 1, NameRole, LargeRole };
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& Parent = {}) const override;
    QVariant data(const QModelIndex& Index, int Role) const override;
    void SetTiles(std::vector<TTile> Tiles);
    void SetPicture(int Row, const QImage& Picture);
    const TTile* TileAt(int Row) const;
    int RowOf(const QString& Name) const;
    const std::vector<TTile>& Tiles() const { return tiles_; }

private:
    std::vector<TTile> tiles_;
};

// Draws a tile: its colour, its picture at the left, the caption and the second line.
class TTileDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;
    QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;
};

// A group's tiles in icon mode: a click, Enter or Space chooses a tile; with DoubleClickChooses
// a click only makes a tile current and a double click (or Enter) chooses it.
class TTileView : public QListView {
    Q_OBJECT
public:
    explicit TTileView(QWidget* Parent = nullptr);
    bool DoubleClickChooses = false;
    // Fits the view's height to its tiles (the page scrolls, not the group).
    void FitHeight();

signals:
    void Chosen(int Row);

protected:
    void keyPressEvent(QKeyEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

private:
    QPersistentModelIndex pressed_;
};

// The file-type chart: one bar per kind of kChartKinds with its caption left and its text right.
class TFileTypeChart : public QWidget {
    Q_OBJECT
public:
    explicit TFileTypeChart(QWidget* Parent = nullptr);
    struct TBar {
        QString Caption, Text;
        std::int64_t Value = 0;
    };
    void SetBars(std::vector<TBar> Bars);
    const std::vector<TBar>& Bars() const { return bars_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    std::vector<TBar> bars_;
};

// The chart's bars for the counts of a scan: counts as values, FormatCategoryText as texts, in
// the order of kChartKinds. Captions are the categories' names.
std::vector<TFileTypeChart::TBar> ChartBars(const TMapStatsCounts& Counts);

// ---- The page ------------------------------------------------------------------------------------

class TdlgDXImages : public QWidget {
    Q_OBJECT
public:
    // Adds itself to Stack (the window's central stack, whose page 0 is the window's own work
    // area) and takes its commands from Window's actions.
    TdlgDXImages(TProgramShell& Shell, QMainWindow& Window, QStackedWidget& Stack);
    ~TdlgDXImages() override;

    // What the page asks of the window.
    // Whether projects may be added now (the protection password when it is set).
    std::function<bool()> MayAddProjects;
    // Opens a project's properties (Page 0: the first page), as the window's Properties does.
    std::function<void(TDClass& Project, int Page)> OpenPropertiesAt;
    // Shows a project in the tree (the Recent & Active tiles, a project the notebook made).
    std::function<void(TDClass& Project)> ShowProject;
    // The page was left (the window's own work area is shown again).
    std::function<void()> OnClosed;
    // Asks for a project's screenshot (the preview's "Click here to preview your Web site.").
    std::function<void(TDClass& Project)> TakeScreenshot;

    // A language file was loaded: the page's own section of it ("[dlgDXImages]": the Help
    // tab's copyright and site texts among others) is applied at the next opening.
    void LanguageLoaded() { languageTextsDone_ = false; }

    // Shows the backstage with Tab active (the open event), and hides it (the close event).
    void Popup(TStartTab Tab);
    void CloseUp();
    bool Shown() const { return shown_; }
    TStartTab CurrentTab() const;
    void SetTab(TStartTab Tab);

    // The tiles of a tab's group by their list's name ("lvWebsite", "lvTemplates", "lvConvert",
    // "lvSearch", "lvFinished", "lvUnfinished", "lvInformation", "lvHelp").
    TTileView* Group(const char* Name) const;
    // Runs the tile's action, as a click (or Enter) does.
    void TileClicked(const QString& Group, int Row);
    // The notebook while the Tasks tab shows it (null while it shows the tiles).
    TNewProjectNotebook* Notebook() const { return notebook_; }
    // Leaves the notebook for the tiles.
    void btnWBack1Click();

    // Rebuilds the template tiles when they were never built or the templates changed.
    void BuildTemplateTiles();
    // Fills the Recent & Active tiles from the tree as it is now.
    void BuildRecentTiles();
    // Looks for the selected project's screenshot again (on the worker).
    void ReloadScreenshot();
    // A screenshot job of project IID ended (Stored: its picture is in place): the Information
    // tab's picture and the project's Recent & Active tile are read again.
    void ScreenshotDone(std::int32_t IID, bool Stored);
    // Whether a scan this page started still runs.
    bool OwnStatsRunning() const { return ownStats_; }
    const QStringListModel& StatisticsRows() const { return *statsRows_; }
    TFileTypeChart& Chart() const { return *chart_; }

protected:
    void keyPressEvent(QKeyEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void BuildMenu();
    QWidget* BuildTasksTab();
    QWidget* BuildRecentTab();
    QWidget* BuildInformationTab();
    QWidget* BuildHelpTab();
    TTileView* AddGroup(QWidget* Page, const char* Name, const QString& Caption);
    void LoadCommandTexts();
    void FillInformation();
    void OpenNotebook(TWizardTask Task, const TDClass* Template);
    void NotebookFinished(int Result);
    void StatsEvent(TStatsEvent& E);
    void PictureArrived(TStartPicture& E);
    void LoadPictures(std::vector<std::pair<int, std::string>> Files);
    TDClass* SelectedProject() const;
    // The preview was clicked while the project has no picture.
    void PreviewClicked();
    void ShowNoPicture(bool NoPicture);

    TProgramShell& shell_;
    QMainWindow& window_;
    QStackedWidget& stack_;
    QStackedWidget* tabs_ = nullptr;
    QStackedWidget* nbNew_ = nullptr;
    std::array<QPushButton*, 4> tabButtons_{};
    TNewProjectNotebook* notebook_ = nullptr;
    const TDClass* notebookTemplate_ = nullptr;
    bool shown_ = false;
    bool templateTilesBuilt_ = false;
    bool languageTextsDone_ = false;
    double programStart_ = 0;
    // Information tab.
    QLabel* summary_ = nullptr;
    QStringListModel* statsRows_ = nullptr;
    QProgressBar* progress_ = nullptr;
    TFileTypeChart* chart_ = nullptr;
    QLabel* screenshot_ = nullptr;
    QLabel* noPreview_ = nullptr;
    QPushButton* previewClick_ = nullptr;  // "Click here to preview your Web site."
    QLabel* generating_ = nullptr;         // "Generating preview. May take a while..."
    QTimer* checkScreenshot_ = nullptr;
    bool ownStats_ = false;
    bool noScreenshot_ = false;
    std::int32_t shownProject_ = 0;  // the project the Information tab was filled for
    std::unique_ptr<TToolReceiver<TStatsEvent>> statsReceiver_;
    // Pictures: results of an older request are dropped.
    int pictureRequest_ = 0;
    int screenshotRequest_ = 0, thumbnailRequest_ = 0;
    bool screenshotPending_ = false;
    std::unique_ptr<TToolReceiver<TStartPicture>> pictureReceiver_;
};

}  // namespace tw
