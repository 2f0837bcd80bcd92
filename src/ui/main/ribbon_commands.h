// The ribbon of the main window: a tab strip of command groups over the window's work area.
// Each group has a small caption button that opens the Options dialog or the selected project's
// Properties at the group's page. The Properties tab shows the selected project's file-type
// groups (a click flips whether a group is downloaded, the button's menu says where its files
// may come from), the buttons that open Properties at a page, the link translation and the
// project state; the Download tab holds the quick settings of the most used options.
//
// The tables below are what the ribbon builds and what its tests look up: button names,
// captions and the pages they open. The rules that decide things are plain functions.
#pragma once

#include <QTabWidget>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QAction;
class QMenu;
class QToolButton;

namespace tw {

class TDClass;
class TQuickSettingsBar;

// Where a caption or page button leads.
enum class TRibbonTarget {
    Options,     // the Options dialog at Page
    Properties,  // the selected project's Properties at Page
    OptionsCommand,  // the plain Options command (its own first page)
};

struct TRibbonPageButton {
    const char* Name;     // the button's objectName
    const char* Caption;  // "&" marks the key
    TRibbonTarget Target;
    int Page;             // the dialog's page number
};

// The file-type group buttons, in ribbon order; the index is the group's number on the ribbon
// (its tag): Pages/Text 0, Images 1, Video 2, Audio 3, Archive 4, User Defined 5, Other 6,
// Documents 7.
struct TFileFilterButton {
    const char* Name;   // the button
    const char* Menu;   // its menu of origins
    const char* Caption;
};
inline constexpr TFileFilterButton kFileFilterButtons[] = {
    {"tbPFFText", "pmFFText", "Pages/&Text"},    {"tbPFFImages", "pmFFImages", "&Images"},
    {"tbPFFVideo", "pmFFVideo", "&Video"},       {"tbPFFAudio", "pmFFAudio", "&Audio"},
    {"tbPFFArchive", "pmFFArchive", "Ar&chive"}, {"tbPFFUDef", "pmFFUDef", "&User Defined"},
    {"tbPFFOther", "pmFFOther", "&Other"},       {"tbPFFDocs", "pmFFDocs", "&Documents"},
};
inline constexpr int kRibbonFileGroups = 8;

// The origin choices of a group's menu; the index is the group's load-from mode.
struct TOriginItem {
    const char* Name;
    const char* Caption;
};
inline constexpr TOriginItem kOriginItems[] = {
    {"tbPFFLUF", "Load using &URL filters settings"},
    {"tbPFFLServer", "Load only from the starting &server"},
    {"tbPFFLDir", "Load only from the starting &directory"},
    {"tbPFFLAny", "Load from &any site"},
    {"tbPFFLDomain", "Load only from the starting do&main"},
};

// The project's group (its stored order) of a ribbon group number; -1 outside 0..7.
int ProjectGroupOfRibbonGroup(int RibbonGroup);
// The Properties page of a group's "Customize File Filters..."; 0 outside 0..7.
int CustomizePageOfRibbonGroup(int RibbonGroup);

// The link translation choices; the index is the project's mode.
inline constexpr TOriginItem kLinkTranslationItems[] = {
    {"tbPALOffline", "O&ffline"}, {"tbPALOnline", "O&n-line"}, {"tbPALNo", "N&o translation"}};

// The buttons that open the selected project's Properties at a page.
inline constexpr TRibbonPageButton kPropertiesPageButtons[] = {
    {"tbPUFURLExclusions", "URL &Exclusions...", TRibbonTarget::Properties, 16},
    {"tbPUFProtocol", "&Protocols...", TRibbonTarget::Properties, 17},
    {"tbPUFServer", "&Servers...", TRibbonTarget::Properties, 18},
    {"tbPUFDir", "&Directories...", TRibbonTarget::Properties, 19},
    {"tbPUFFile", "&Filenames...", TRibbonTarget::Properties, 20},
    {"tbPAContent", "C&ontent Filters...", TRibbonTarget::Properties, 21},
    {"tbPALimits", "&Limits...", TRibbonTarget::Properties, 23},
    {"tbPAParsing", "P&arsing...", TRibbonTarget::Properties, 24},
    {"tbPASchedule", "Sc&heduler...", TRibbonTarget::Properties, 26},
    {"tbPAPassword", "Pass&word...", TRibbonTarget::Properties, 4},
    {"tbPACopies", "File &Copies...", TRibbonTarget::Properties, 27},
    // The dated copies of earlier downloads are set on the download directory's page.
    {"tbPPreviousDownloads", "Pre&vious Versions...", TRibbonTarget::Properties, 6},
};

// The buttons that open the Options dialog at a page (the dialog's own page numbers).
inline constexpr TRibbonPageButton kOptionsPageButtons[] = {
    {"tbISSpeedCust", "&Customize...", TRibbonTarget::Options, 2},
    {"tbIPProxy", "&Proxy Servers...", TRibbonTarget::Options, 3},
    {"tbISDialup", "&Dial up...", TRibbonTarget::Options, 4},
    {"tbISHSCust", "C&ustomize...", TRibbonTarget::Options, 4},
    {"tbAFiles", "&Files...", TRibbonTarget::Options, 11},
    {"tbAIntegration", "&Integration...", TRibbonTarget::Options, 13},
    {"tbAConfirm", "C&onfirmations...", TRibbonTarget::Options, 12},
    {"tbACompletion", "Download &Notification...", TRibbonTarget::Options, 6},
    {"tbAVersions", "New &Versions...", TRibbonTarget::Options, 14},
    {"tbAMap", "&Map...", TRibbonTarget::Options, 15},
    {"tbAAppearance", "&Appearance...", TRibbonTarget::Options, 8},
    {"tbAdministration", "Ad&ministration...", TRibbonTarget::Options, 10},
};

// The ribbon's groups: caption, the caption button's name and where it leads, and the ribbon
// tab the group is on.
struct TRibbonGroup {
    const char* Tab;
    const char* Caption;
    TRibbonPageButton CaptionButton;
};
inline constexpr TRibbonGroup kRibbonGroups[] = {
    {"Home", "Browse & Edit", {"dxbManagerBar9CaptionButtons0", "", TRibbonTarget::Options, 18}},
    {"Properties", "File Filters", {"dxbPFileFiltersCaptionButtons0", "", TRibbonTarget::Properties, 8}},
    {"Properties", "URL Filters", {"dxbManagerBar24CaptionButtons0", "", TRibbonTarget::Properties, 16}},
    {"Properties", "Advanced Settings", {"dxbPAdvancedCaptionButtons0", "", TRibbonTarget::Properties, 23}},
    {"Properties", "Information", {"dxbManagerBar53CaptionButtons0", "", TRibbonTarget::Properties, 1}},
    {"Properties", "Versions", {"dxbManagerBar70CaptionButtons0", "", TRibbonTarget::Properties, 6}},
    {"Download", "Connections", {"dxbManagerBar18CaptionButtons0", "", TRibbonTarget::OptionsCommand, 0}},
    {"Internet", "Speed", {"dxbManagerBar27CaptionButtons0", "", TRibbonTarget::Options, 2}},
    {"Internet", "Proxy", {"dxbManagerBar23CaptionButtons0", "", TRibbonTarget::Options, 3}},
    {"Internet", "Dialup", {"dxbManagerBar28CaptionButtons0", "", TRibbonTarget::Options, 4}},
    {"Internet", "Shutdown", {"dxbManagerBar29CaptionButtons0", "", TRibbonTarget::Options, 9}},
    {"Advanced", "Files", {"dxbManagerBar22CaptionButtons0", "", TRibbonTarget::Options, 11}},
    {"Advanced", "Integration", {"dxbManagerBar33CaptionButtons0", "", TRibbonTarget::Options, 13}},
    {"Advanced", "Confirmations", {"dxbManagerBar34CaptionButtons0", "", TRibbonTarget::Options, 12}},
    {"Advanced", "Completion", {"dxbManagerBar35CaptionButtons0", "", TRibbonTarget::Options, 6}},
    {"Advanced", "New Versions", {"dxbManagerBar36CaptionButtons0", "", TRibbonTarget::Options, 14}},
    {"Advanced", "Map", {"dxbManagerBar37CaptionButtons0", "", TRibbonTarget::Options, 15}},
    {"Advanced", "Appearance", {"dxbManagerBar38CaptionButtons0", "", TRibbonTarget::Options, 8}},
    {"Advanced", "Administration", {"dxbManagerBar50CaptionButtons0", "", TRibbonTarget::Options, 10}},
};
// The ribbon's tabs in order, each with the help topic its help button opens.
struct TRibbonTab {
    const char* Name;     // the tab page's objectName
    const char* Caption;
    const char* HelpTopic;
};
inline constexpr TRibbonTab kRibbonTabs[] = {
    {"rtHome", "Home", "miFile"},           {"rtProperties", "Properties", "miProperties"},
    {"rtDownload", "Download", "miDownload"}, {"rtInternet", "Internet", "miInternet"},
    {"rtAdvanced", "Advanced", "miAdvanced"},
};
// The help topic of a ribbon tab by its caption; "miHelp" for any other.
std::string_view RibbonHelpTopic(std::string_view TabCaption);

// The picture sizes of the window's bars, where the image lists stood: small pictures are
// 16 pixels; the large buttons' 24 while the ribbon shows and 16 with the classic bars.
inline constexpr int kSmallImageSize = 16;
inline constexpr int kLargeImageSize = 24;
int LargeImageSize(bool RibbonShown);
// The width of a large button that shows its caption ("Text Labels"): at least
// |font height| x 60 / 11, else the caption's width plus 10.
int TextLabelWidth(int FontHeight, int CaptionWidth);
class TRibbon : public QTabWidget {
    Q_OBJECT
public:
    explicit TRibbon(QWidget* Parent = nullptr);

    // What the ribbon works on and through; unset hooks leave their commands without effect.
    std::function<TDClass*()> SelectedProject;
    std::function<std::vector<TDClass*>()> SelectedProjects;
    // Opens the project's Properties at a page (0: the dialog's default page).
    std::function<void(TDClass& Project, int Page)> OpenProperties;
    // Opens the Options dialog at a page; OptionsCommand: the plain Options command.
    std::function<void(int Page)> ShowOptions;
    std::function<void()> OptionsCommand;
    // A project's settings changed on the ribbon (its node is drawn again).
    std::function<void(TDClass& Project)> ProjectChanged;
    // Sets the Stopped flag of the selected projects.
    std::function<void(bool Stopped)> SetStopped;
    std::function<void(const std::string& Topic)> ShowHelpTopic;

    // The quick settings (on the Download tab).
    TQuickSettingsBar* QuickSettings() const { return quick_; }
    // Shows the selected project's file-type groups on their buttons: checked while the group
    // is downloaded; without a project the buttons are unchecked and off.
    void UpdateFileFilterButtons();
    // The group whose menu opened last (0..7).
    int LastFileFilterMenu() const { return lastMenu_; }
    // Gives the keyboard to the tab strip.
    void FocusRibbon();
    // Places actions of the window on a group (by its caption) as buttons named "rb" and the
    // action's name.
    void AddActions(std::string_view GroupCaption, std::span<QAction* const> Actions);

    // The commands (also what the buttons do).
    void Open(const TRibbonPageButton& Button);
    void FlipFileGroup(int RibbonGroup);
    void SetFileGroupOrigin(int RibbonGroup, int Mode);
    void SetLinkTranslation(int Mode);

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    QWidget* Group(QWidget* Tab, const TRibbonGroup& G);
    QWidget* TabPage(const char* Caption) const;
    QToolButton* PageButton(QWidget* Parent, const TRibbonPageButton& B);
    void BuildFileFilters(QWidget* Group);
    void BuildAdvanced(QWidget* Group);
    TQuickSettingsBar* quick_ = nullptr;
    void AddToGroup(QWidget* Body, QWidget* Item);
    void Change(TDClass& Project, const std::function<void(TDClass&)>& Edit);
    std::vector<std::pair<std::string_view, QWidget*>> groups_;
    int lastMenu_ = 0;
};

}  // namespace tw
