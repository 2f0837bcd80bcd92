// TdlgOptions, the program's Options dialog: a tree of pages beside a stack of pages, a
// description line, a settings search box and OK, Cancel, Apply and Help. Every control of
// every page comes from one table (kind, objectName, caption and the setting it edits, with
// the value rule of options_values.h); the dialog builds its pages from it and its tests walk
// the same rows. LoadOptions fills the pages from a copy of the program options and of the main
// window's settings; StoreOptions writes them back in a fixed order of steps through
// UpdateOptions and the hooks (save, apply, web server, speed command), never a second record.
#pragma once

#include <QDialog>
#include <QStringList>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "foundation/program_options.h"
#include "ui/dialogs/settings_frame.h"
#include "ui/shell/options_values.h"
#include "ui/shell/settings_table.h"

class QTreeWidgetItem;

namespace tw {

// Page numbers: each tree node's position in the tree, parents before their children.
enum TOptionsPage : int {
    kPageInternet = 0, kPageConnection, kPageSpeed, kPageProxy, kPageDialup,
    kPageDownload, kPageCompletion,
    kPageProgram, kPageStartup, kPageExit, kPagePassword, kPageFiles, kPageConfirmations,
    kPageIntegration, kPageUpdates, kPageGeneral,
    kPageTools, kPageServer, kPageBrowsers, kPageViewers, kPageEditors, kPageInternalBrowser,
    kPageCount
};

struct TOptionsPageInfo {
    const char* TreeText;
    int Parent;             // page number of the parent node; -1 for a category
    const char* Notebook;   // the stack page's objectName ("Nil": the category page)
    const char* Description;
    const char* HelpTopic;  // empty: the topic stays as it was
};
extern const TOptionsPageInfo kOptionsPages[kPageCount];

enum class TOptionKind : std::uint8_t {
    Label, Edit, Password, Check, Radio, Combo, EditCombo, Time, Slider, Button, List, KeyEdit, Group,
    CheckList  // a list of checkable items (the external tools)
};

// What a control edits. Plain fields go through their member pointer or setting id; the named
// values have rules of their own (options_values.h).
enum class TOptionValue : std::uint8_t {
    None,
    OptBool,       // a Boolean field of the program options
    OptInt,        // an integer field shown as a number ("the integer of the text")
    OptText,       // a text field
    ShellBool,     // a Boolean main-window setting
    ShellText,     // a text main-window setting
    Connections, TimeOut, Pause, ConnRetries, UserAgentPreset, UserAgentCustom, UserAgentText,
    SpeedMode, SpeedLimited, SpeedText, RtspBandwidth, BitTorrentPeers,
    DialMode, DialRetries, DialInterval, DialLogin, DialPassword, HangUpAt, HangUpAtTime,
    ReportOn, ReportKind, ReportSound, ReportEMail, ReportIcq, ReportMoreOn, ReportMoreCount,
    CloseAt, CloseAtTime, Shutdown, ShutdownExtra, Hibernate,
    HideKey, Password1, Password2, ServerUser, ServerPassword,
    DownloadRoot, DiskSpace, TempFolder, ProjectsFolder, AutoSaveMinutes,
    ConfirmExitAlways, ConfirmExitActive, ConfirmURLMoved,
    ClipboardFilter, IntegrationFolderOn, IntegrationFolder,
    VersionCheckOn, VersionCheckDays, MapMode, MapSortByExtension, DoubleClick, MapCache,
    ParsingLimit, ServerStart, ServerPort, ServerLocalOnly, ShowMode, BrowserEngine,
};

struct TOptionControl {
    int Page;
    const char* Name;  // objectName
    TOptionKind Kind;
    const char* Caption;
    TOptionValue Value = TOptionValue::None;
    bool ProgramOptions::*Bool = nullptr;
    std::int32_t ProgramOptions::*Int = nullptr;
    std::string ProgramOptions::*Text = nullptr;
    TSetting Setting = TSetting::Count;
    int Tag = 0;                 // a radio button's value in its group
    const char* Group = nullptr; // a radio button's group
};
std::span<const TOptionControl> OptionControls();
const TOptionControl* FindOptionControl(const char* Name);

// What the dialog works on and what StoreOptions reaches.
struct TOptionsContext {
    TShellSettings* Settings = nullptr;  // the main window's settings (edited in place on store)
    std::string DataFolder;              // where "Proxy.dat" lives
    std::string LearnedAgent;            // the built-in browser's agent, when known
    std::int32_t ProcessorCount = 1;     // the parser limit's upper bound
    // Each StoreOptions step reports its name here first (tests record the order).
    std::function<void(const char* Step)> OnStep;
    // The server's access settings (local only, password, user, password hash) as stored: run
    // on every store, before WebServer.
    std::function<void(const TShellSettings&)> ServerAccess;
    std::function<void(TServerAction)> WebServer;
    std::function<void(int SpeedMode)> SpeedCommand;
    std::function<void()> Save;   // the program options and the settings to the store
    std::function<void()> Apply;  // ApplyOptions with the drive check
    std::function<void(const QString& Topic)> ShowHelp;
    // The version service asked by "Check now" (empty: the configured one).
    std::string VersionHost;
    // The current web server settings, before the store (Start and Port of the options).
    bool ServerRunning = false;
};

class TCheckUpdate;

class TdlgOptions : public TSettingsDialog {
    Q_OBJECT
public:
    explicit TdlgOptions(TOptionsContext Context, QWidget* Parent = nullptr);
    ~TdlgOptions() override;

    // Set by the opener before showing.
    int StartPage = kPageConnection;
    bool OpenAtSpeed = false;

    void LoadOptions();
    void StoreOptions();
    // What showing the dialog does (also run by showEvent): centre, load, remove the nodes the
    // program has no use for, choose the first page.
    void FormShow();

    // The proxy rows shown on the Proxy page.
    std::vector<TProxyRow> ProxyRows() const;
    void SetProxyRows(const std::vector<TProxyRow>& Rows);
    void btnPAutoDetectClick(const std::function<std::string(const char*)>& GetEnv);

protected:
    void showEvent(QShowEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void BuildPages();
    void OnTreeChange(QTreeWidgetItem* Current, QTreeWidgetItem* Previous);
    void Changed();
    void UpdateEnabling();
    void ShowSpeedLevel(int Level);
    void TakeSpeedLevel();
    void LoadProxyPage();
    void ProxyButtonsUpdate();
    void EditProxyRow(int Row);
    void btnCleanClick();
    void btnClearURLsDBClick();
    void btnNVCheckClick();
    void ShowFreeSpace();
    void FillToolsList();
    void ToolsSelectionChanged();
    void ToolsBoxesChanged();
    void btnOKClick();
    void btnApplyClick();
    bool PasswordsMatch() const;
    template <typename T> T* Control(const char* Name) const;
    void LoadControl(const TOptionControl& C);
    void StoreControl(const TOptionControl& C);

    TOptionsContext ctx_;
    ProgramOptions work_;
    TShellSettings settings_;
    std::array<std::int32_t, 4> speeds_{};
    int speedShown_ = 3;
    bool loading_ = false;
    bool switching_ = false;
    bool proxyShown_ = false;
    bool shownOnce_ = false;
    QTreeWidgetItem* previous_ = nullptr;
    std::vector<std::string> tools_;  // the working copy of the external tools list
    std::unique_ptr<TCheckUpdate> check_;
};

}  // namespace tw
