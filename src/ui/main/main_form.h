// TMainForm: the program's one main window and the owner of everything that lives as long as
// the program: the program shell (engine, project tree, settings, timers, sequencer), the
// single-instance server, the plug-ins, the tray icon.
//
// Life cycle: FormCreate (the shell's start-up, the window's controls) -> FormShow (once: the
// stored selection, the sequence file, the arguments of the start, interrupted runs) -> running
// -> closeEvent: FormCloseQuery (confirmation, hide to the tray) and FormClose (stop, save the
// queues, the settings and the data files, then the watchdog) -> FormDestroy (from the
// destructor: timers off, plug-ins' end, the shell's shut-down in order, the watchdog disarmed).
//
// Controls carry the names the rest of the program uses (objectName): "pgcItem" (the left page
// control), "pgProjects" (the Projects page), "Tree" (the project tree view), "miFile",
// "miFExit", "miVLanguages".
#pragma once

#include <QMainWindow>
#include <memory>
#include <string>
#include <vector>

#include "ui/automation/dbus_service.h"
#include "ui/shell/color_schemes.h"
#include "ui/shell/plugins.h"
#include "ui/shell/program_shell.h"
#include "ui/shell/watchdog.h"

class QAction;
class QMenu;
class QTabWidget;
class QTreeView;
class QSystemTrayIcon;

namespace tw {

class TBrowserTabsView;
class TCompletionWindow;
class TProjectNotices;
class TDownloadMonitor;
class TSystemMonitor;
class TSourceEditorTabs;
class TInstanceServer;
class TLogindPowerActions;
class TProjectEditCommands;
class TProjectTreeCommands;
class TProjectPopup;
class TBookmarkMenu;
class TSiteMapPanel;
class TLevelsPanel;
class TDisabledUrlsPanel;
class TWhoisPanel;
class TSavePageControl;
class TStatusHints;
class TdlgDXImages;
class TScreenshotMaker;
class TFormCaptureControl;
class TAppMessageHook;
class TGlobalHotKey;
class TTreeMenuCommands;
class TViewCommands;
class TWelcomeTimer;
class TRibbon;

class TMainForm : public QMainWindow, public TShellView {
    Q_OBJECT
public:
    // Arguments: the start's own arguments (argv[1..]), handled by FormShow.
    explicit TMainForm(std::vector<std::string> Arguments);
    ~TMainForm() override;

    // Builds the running program and the window. Answers false when the program cannot run
    // (the reason was reported).
    bool FormCreate();

    // The once-only work of the first showing (also for a start that stays hidden in the tray).
    void ShowOnce();
    // The program's first showing is done: once the local web server has its port, the data
    // folder is tested for write access (its alert shown when it cannot keep changes) and the
    // start page opens in the browser (TWelcomeTimer). Once per run.
    void StartWelcomeTimer();

    TProgramShell& Shell() { return shell_; }
    QTreeView* Tree() const { return tree_; }
    QMenu* LanguagesMenu() const { return languages_; }
    // Copy, Paste and drops of the Projects page (owned by the tree).
    TProjectEditCommands* EditCommands() const { return editCommands_; }
    // The log, queue and connection views ("pgQueue", "pnlBottom").
    TDownloadMonitor* Monitor() const { return monitor_; }
    TSystemMonitor* SystemMonitor() const { return systemMonitor_; }
    TSourceEditorTabs* SourceEditors() const { return sourceEditors_; }
    // The built-in browser ("BackPanel"), right of the left page control.
    TBrowserTabsView* Browser() const { return browser_; }
    // The status bar's message area (hints and the low-disk-space warning).
    TStatusHints* StatusHints() const { return statusHints_; }
    // Opens Url in the built-in browser: an address, or a path relative to Project's download
    // folder (else Folder's root, else the download root), through the local web server while
    // it runs, else as a file. NewTab: a new tab unless the current one shows nothing yet.
    void BrowseUrl(const std::string& Url, TDClass* Project, TDContainer* Folder, bool NewTab);
    // Whether the built-in browser is in use (View > Internal Browser); while it is not,
    // BrowseUrl hands the address to the desktop's browser (web addresses only).
    bool InternalBrowserShown() const;
    // The automation's IBNavigate: the current tab opens Url, kept in the typed history when AddToMru.
    void NavigateFromAutomation(const std::string& Url, bool AddToMru);
    // Reopens the browser and editor tabs of the last run ("BrowserTabs"), which is then emptied.
    void RestoreBrowserTabs();
    TProjectNotices* Notices() const { return notices_; }
    // Start, Stop, Pause, Delete, Rename and the tree's other commands (owned by the tree).
    TProjectTreeCommands* TreeCommands() const { return treeCommands_; }
    // The start page ("stkCentral"'s second page).
    TdlgDXImages* StartPage() const { return startPage_; }
    // Asks for the screenshot of Project's first page (queued behind a running one), unless
    // "NoPageScreenshots" or the page's kind says no.
    void TakeProjectScreenshot(TDClass& Project);
    TScreenshotMaker* Screenshots() const { return screenshots_; }
    // The desktop session ends (its commit-data request): the settings and data files are
    // saved now, as a close would, since the program may be killed without a close.
    void SessionEnding();

    // The Exit command: closes and quits (no hiding to the tray).
    void ExitApp();
    // The Show command: restores the window and brings it to the front, then the dialog open
    // over it (nothing while "never show" holds). From the tray icon a shown window that is
    // active comes forward only, and one under other windows goes to the tray instead while no
    // dialog of the program is open: the icon's click toggles the window.
    void ShowCommand(bool FromTray = false);
    // The window and its taskbar entry leave the screen until the Show command.
    void HideToTray();
    // HideToTray, only while "SysTray" is on.
    void MinimizeToTray();
    bool HiddenToTray() const { return hiddenToTray_; }
    // The tray icon after a change of "SysTray": gone (and the window shown again) when it is
    // off, made and shown when it is on.
    void ApplyTrayOption();
    // The Options command as posted (WParam the item, Page the options page), and what follows
    // its OK: the tray icon, the quick settings and the left page control's page state.
    void PostShowOptions(int Page);
    void ShowOptions(int Page);
    // The left page control shows exactly while "&Projects" of the View menu is checked; the
    // splitter beside the browser has a handle while both show.
    void UpdatePanelsLayout();
    // The project tree's context menu.
    TProjectPopup* ProjectPopup() const { return popup_; }
    // The ribbon over the work area ("dxRibbon1" on the tool bar "tbRibbon").
    TRibbon* Ribbon() const { return ribbon_; }
    // Whether a close goes ahead: asks by "ConfirmExit" (bit 0 ask; with bit 1 only while
    // downloads are queued), or hides to the tray instead while the tray icon is in use and
    // "XMinButton" is on and nobody asked to quit.
    bool FormCloseQuery();
    // Whether a tray icon is shown (the tray option and a system tray).
    bool TrayInUse() const;

    // ---- Keys, help and colour schemes (main_form_keys.cpp) ----
    // The application-wide key hook (a view's own key over the window's).
    TAppMessageHook* MessageHook() const { return hook_; }
    // Sort, mark, Copy URL and the tree's other menu commands.
    TTreeMenuCommands* TreeMenus() const { return treeMenus_; }
    // Opens the online help page of a topic name (the help's start page for an unknown name).
    void ShowHelpTopic(const std::string& Name);
    // Selects a colour scheme by a stored or a command's name and stores it ("RibbonStyle").
    void SetColorSchemeByName(const std::string& Name);
    TColorScheme ColorScheme() const { return scheme_; }
    // Grabs the global hot key of a "HideKey" value (0: none); answers whether it was taken.
    bool RegisterGlobalHotKey(std::int32_t ShortCut);
    // The hot key: shows the window when the tray option is on or the key hid it, else hides
    // the program completely (no taskbar entry).
    void HotKeyPressed();
    bool HiddenByHotKey() const { return hiddenByHotKey_; }

    // ---- Languages ----
    // Fills the Languages menu from the language files of the program folder.
    void BuildLanguageMenu();
    // Applies a language file (empty: the current one again) to every open window and the
    // UI string table, and checks its menu entry.
    void SetLanguage(const std::string& FileName);
    // The hidden command that writes the template of every translatable text ("zq.int" in the
    // program folder); answers whether it was written.
    bool WriteLanguageTemplateFile();

    // ---- TShellView ----
    void Report(const std::string& Text) override;
    void ShowWindow() override { ShowCommand(); }
    void CloseNow() override;
    void SelectionChanged(TQBClass* Object) override;
    bool OpenRestoreWindow(const std::string& Archive) override;
    void CloseWhenDone(bool Countdown) override;
    void HandleMessage(TShellMessage& Message) override;
    void CollectSettings(TShellSettings& Settings) override;
    void SaveWindowState(TRegistryE& Store) override;

protected:
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    // A minimised window goes to the tray while the tray icon shows (MinimizeToTray).
    void changeEvent(QEvent* Event) override;

private:
    void FormShow();
    void OpenInDesktopBrowser(const std::string& Address);
    // The Map page for the selected project: its URL map or its files on the disk ("MapMode").
    void ShowSiteMap(TDClass* Project);
    // A Browse item (a path below Project's download folder, else Folder's root) that is
    // streaming media goes to the desktop's media player; false when it is to be browsed.
    bool PlayStreamingItem(const std::string& Item, TDClass* Project, TDContainer* Folder);
    void FormClose();
    void FormDestroy();
    void BuildControls();
    void BuildFavoritesMenu();
    void ApplyStoredGeometry();
    void RestoreWindowState();
    void SelectNode(TQBClass* Object);
    void NodeSelected();
    // Select All: the current node and all its siblings join the selection.
    void SelectNodeAndSiblings();
    // The keys of the key table, the message hook, the help contexts, the colour scheme menu
    // and the global hot key (after the menus are made).
    void BuildKeysAndLooks();
    // What the ribbon works on (after the tree's commands and popup are made), its key and the
    // View menu's ribbon and tool bar commands.
    void BuildRibbonHooks();

    TProgramShell shell_;
    std::vector<std::string> arguments_;
    std::unique_ptr<TInstanceServer> instance_;
    std::unique_ptr<TLogindPowerActions> power_;
    std::unique_ptr<TAutomationService> automation_;
    TPluginHost plugins_;
    TWatchdog watchdog_;
    QTabWidget* pgcItem_ = nullptr;
    QTreeView* tree_ = nullptr;
    TProjectEditCommands* editCommands_ = nullptr;
    TDownloadMonitor* monitor_ = nullptr;
    TSystemMonitor* systemMonitor_ = nullptr;
    TCompletionWindow* completion_ = nullptr;
    TProjectNotices* notices_ = nullptr;
    TSourceEditorTabs* sourceEditors_ = nullptr;
    TBrowserTabsView* browser_ = nullptr;
    // The site map of the selected project ("Map" page), opening its rows in the browser.
    TSiteMapPanel* siteMap_ = nullptr;
    // The link levels of the selected project's pages ("Levels" page), read again when shown.
    TLevelsPanel* levels_ = nullptr;
    // The disabled URLs of the shown map's project, below the map.
    TDisabledUrlsPanel* disabledUrls_ = nullptr;
    // The whois and IP-location panel right of the browser (hidden until asked for).
    TWhoisPanel* whois_ = nullptr;
    // Pages saved into projects through the browser, and the Saved Pages list.
    TSavePageControl* savePages_ = nullptr;
    // The status bar's message area: hints and the low-disk-space warning.
    TStatusHints* statusHints_ = nullptr;
    // Forms captured as new projects (Auto-Project) and remembered pages filled back.
    TFormCaptureControl* formCapture_ = nullptr;
    TProjectTreeCommands* treeCommands_ = nullptr;
    TdlgDXImages* startPage_ = nullptr;
    TViewCommands* viewCommands_ = nullptr;
    TWelcomeTimer* welcome_ = nullptr;
    TScreenshotMaker* screenshots_ = nullptr;
    // The Favorites menu (other browsers' bookmarks).
    TBookmarkMenu* bookmarks_ = nullptr;
    QMenu* languages_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    TProjectPopup* popup_ = nullptr;
    TRibbon* ribbon_ = nullptr;
    // The tray icon is in use ("SysTray" was on when it was last set up), and the window is
    // hidden to it.
    bool trayActive_ = false;
    bool hiddenToTray_ = false;
    QAction* projectsShown_ = nullptr;
    QAction* internalBrowser_ = nullptr;
    bool layoutBusy_ = false;
    // The Projects page's node of the last selection change (compared only, never followed).
    const TQBClass* lastProjectsNode_ = nullptr;
    void PrepareTrayIcon();
    // The left page control shows another page: the disabled addresses typed on the page left
    // are stored, Rename answers on the Projects page only, the Map page edits the selected
    // project's disabled addresses.
    void ItemPageChanged();
    TAppMessageHook* hook_ = nullptr;
    TGlobalHotKey* hotKey_ = nullptr;
    TTreeMenuCommands* treeMenus_ = nullptr;
    TColorScheme scheme_ = TColorScheme::Blue;
    bool hiddenByHotKey_ = false;
    bool shown_ = false;
    bool exitFlag_ = false;
    bool closed_ = false;
    bool destroyed_ = false;
};

}  // namespace tw
