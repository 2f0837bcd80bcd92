// The main window's own settings: the named values under the settings key
// ("SOFTWARE\Brevlin\Tarnwell\Parameters", beside the program options), from one table of
// name, type, default and range. TShellSettings holds the values in memory; ReadFrom reads the
// ones present in the store, WriteTo writes every value the program writes.
//
// Reading: a missing value keeps its default; a value of the wrong type also takes its default
// and the reading goes on with the next one, so that a later save does not overwrite the other
// stored values with defaults. Out-of-range values are clamped or replaced as their row says.
// The few values with rules of their own (window position against the desktop, the column
// widths, the installation identifier, the protection password, the read-once installer values)
// have routines below.
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/password_hash.h"

namespace tw {

class TRegistryE;

enum class TSettingType : std::uint8_t { Int, Bool, Text };

// What a value outside its range becomes.
enum class TSettingRange : std::uint8_t {
    Any,      // every value is kept
    Clamp,    // the nearest bound
    Default,  // the default
};

// How a value travels between the store and the program.
enum class TSettingAccess : std::uint8_t {
    ReadWrite,
    ReadOnly,   // read, never written
    WriteOnly,  // written, never read back
};

// The table: X(Id, "Name", Type, IntDefault, "TextDefault", Lo, Hi, Range, Access).
// Defaults for window sizes that the layout decides are the layout's own starting values.
#define TW_SHELL_SETTINGS(X)                                                                        \
    /* Window and panels */                                                                         \
    X(Left, "Left", Int, -100000, "", INT_MIN, INT_MAX, Any, ReadWrite)                             \
    X(Top, "Top", Int, -100000, "", INT_MIN, INT_MAX, Any, ReadWrite)                               \
    X(Width, "Width", Int, 1300, "", 1, INT_MAX, Default, ReadWrite)                                \
    X(Height, "Height", Int, 800, "", 400, INT_MAX, Clamp, ReadWrite)                               \
    X(Maximized, "Maximized", Bool, 1, "", 0, 1, Any, ReadWrite)                                    \
    X(PrTreeWidth, "PrTreeWidth", Int, 272, "", 0, INT_MAX, Clamp, ReadWrite)                       \
    X(ProjectsWidth, "ProjectsWidth", Int, 272, "", INT_MIN, INT_MAX, Any, WriteOnly)               \
    X(ProgressHeight, "ProgressHeight", Int, 200, "", 1, INT_MAX, Clamp, ReadWrite)                 \
    X(ProgressTag, "ProgressTag", Int, 200, "", 0, INT_MAX, Clamp, ReadWrite)                       \
    X(DisabledUrlsHeight, "pnlDisabledURLs.Height", Int, 100, "", 0, INT_MAX, Clamp, ReadWrite)     \
    X(ProgressWidths, "Progress.Widths", Text, 0, "", 0, 0, Any, ReadWrite)                         \
    X(LogWidths, "Log.Widths", Text, 0, "", 0, 0, Any, ReadWrite)                                   \
    X(QueueCol0, "QueueCol0", Int, 300, "", 0, INT_MAX, Clamp, ReadWrite)                           \
    X(QueueCol1, "QueueCol1", Int, 300, "", 0, INT_MAX, Clamp, ReadWrite)                           \
    X(BottomPanelOpen, "BottomPanelOpen", Bool, 1, "", 0, 1, Any, ReadWrite)                        \
    X(LowerTab, "LowerTab", Int, 1, "", INT_MIN, INT_MAX, Any, ReadWrite)                           \
    X(WBTabsWidth, "WBTabsWidth", Int, 0, "", 0, INT_MAX, Clamp, ReadWrite)                         \
    X(TreeSelected, "TreeSelected", Int, -1, "", INT_MIN, INT_MAX, Any, ReadWrite)                  \
    /* View toggles and display choices */                                                          \
    X(InternalBrowser, "InternalBrowser", Bool, 1, "", 0, 1, Any, ReadWrite)                        \
    X(MessagesPanel, "MessagesPanel", Bool, 1, "", 0, 1, Any, ReadWrite)                            \
    X(ToolBar, "ToolBar", Bool, 1, "", 0, 1, Any, ReadOnly)                                         \
    X(StatusBar, "StatusBar", Bool, 1, "", 0, 1, Any, ReadWrite)                                    \
    X(TextLabels, "TextLabels", Bool, 0, "", 0, 1, Any, ReadWrite)                                  \
    X(FlatToolbar4, "FlatToolbar4", Bool, 0, "", 0, 1, Any, ReadWrite)                              \
    X(RibbonInvisible, "RibbonInvisible", Bool, 0, "", 0, 1, Any, ReadWrite)                        \
    X(RibbonMinimized, "RibbonMinimized", Bool, 0, "", 0, 1, Any, ReadWrite)                        \
    X(RibbonStyle, "RibbonStyle", Text, 0, "Office2013White", 0, 0, Any, ReadWrite)                 \
    X(ShowOnStart, "ShowOnStart", Bool, 0, "", 0, 1, Any, ReadWrite)                                \
    X(RibbonHomeOrder, "RibbonHomeOrder", Int, 0, "", INT_MIN, INT_MAX, Any, ReadWrite)             \
    X(RibbonQATBelow, "Ribbon.QATBelow", Bool, 0, "", 0, 1, Any, ReadWrite)                         \
    X(AIntlFontHeight, "AIntlFontHeight", Int, 0, "", 0, 72, Default, ReadWrite)                    \
    X(IBShowImages, "IBShowImages", Bool, 1, "", 0, 1, Any, ReadWrite)                              \
    X(SingleClickMap, "SingleClickMap", Bool, 0, "", 0, 1, Any, ReadWrite)                          \
    X(CloseFoldersMap, "CloseFoldersMap", Bool, 0, "", 0, 1, Any, ReadWrite)                        \
    X(QueueShowReferers, "QueueShowReferers", Bool, 0, "", 0, 1, Any, ReadWrite)                    \
    X(KeepWordWrap, "KeepWordWrap", Bool, 0, "", 0, 1, Any, ReadWrite)                              \
    X(MapMode, "MapMode", Int, 0, "", INT_MIN, INT_MAX, Any, ReadWrite)                             \
    X(ShowMode, "ShowMode", Int, 0, "", INT_MIN, INT_MAX, Any, ReadWrite)                           \
    X(DblClkAction, "DblClkAction", Int, 0, "", INT_MIN, INT_MAX, Any, ReadWrite)                   \
    X(LSizeDisplay, "LSizeDisplay", Int, 0, "", INT_MIN, INT_MAX, Any, ReadWrite)                   \
    X(LoadedCol, "LoadedCol", Int, 0, "", INT_MIN, INT_MAX, Any, ReadWrite)                         \
    X(SizeCol, "SizeCol", Int, 0, "", INT_MIN, INT_MAX, Any, ReadWrite)                             \
    X(SMChoice, "SMChoice", Int, 0, "", INT_MIN, INT_MAX, Any, ReadWrite)                           \
    X(ColorizeQueue, "ColorizeQueue", Int, 1, "", INT_MIN, INT_MAX, Any, ReadWrite)                 \
    X(ConnsHighlight, "ConnsHighlight", Bool, 1, "", 0, 1, Any, ReadWrite)                          \
    X(BrowserPopupBehavior, "BrowserPopupBehavior", Int, 2, "", 0, 2, Default, ReadWrite)           \
    /* Behaviour and confirmations */                                                               \
    X(ConfirmExit, "ConfirmExit", Int, 3, "", INT_MIN, INT_MAX, Any, ReadWrite)                     \
    X(ConfirmDel, "ConfirmDel", Bool, 1, "", 0, 1, Any, ReadWrite)                                  \
    X(ConfirmHangup, "ConfirmHangup", Bool, 0, "", 0, 1, Any, ReadWrite)                            \
    X(ConfirmDelPFiles, "ConfirmDelPFiles", Bool, 1, "", 0, 1, Any, ReadWrite)                      \
    X(ConfirmURLMoved, "ConfirmURLMoved", Int, 1, "", 0, 2, Default, ReadWrite)                     \
    X(ConfirmFolderStart, "ConfirmFolderStart", Bool, 0, "", 0, 1, Any, ReadWrite)                  \
    X(ConfirmRestore, "ConfirmRestore", Bool, 1, "", 0, 1, Any, ReadWrite)                          \
    X(ConfirmResetOptions, "ConfirmResetOptions", Bool, 1, "", 0, 1, Any, ReadWrite)                \
    X(BAutoSave, "bAutoSave", Bool, 1, "", 0, 1, Any, ReadWrite)                                    \
    X(IAutoSave, "iAutoSave", Int, 10, "", 1, INT_MAX, Clamp, ReadWrite)                            \
    X(SplashWindow, "Splash Window", Bool, 1, "", 0, 1, Any, ReadWrite)                             \
    X(XMinButton, "XMinButton", Bool, 1, "", 0, 1, Any, ReadWrite)                                  \
    X(StartMinimized, "StartMinimized", Bool, 0, "", 0, 1, Any, ReadWrite)                          \
    X(ShowTrayBalloon, "ShowTrayBalloon", Bool, 1, "", 0, 1, Any, ReadWrite)                        \
    X(KeepSystemActive, "KeepSystemActive", Bool, 0, "", 0, 1, Any, ReadWrite)                      \
    X(HideKey, "HideKey", Int, 0, "", INT_MIN, INT_MAX, Any, ReadWrite)                             \
    X(AllowChrome, "AllowChrome", Bool, 1, "", 0, 1, Any, ReadWrite)                                \
    X(NoPageScreenshots, "NoPageScreenshots", Bool, 0, "", 0, 1, Any, ReadWrite)                    \
    X(SkipIndexInDD, "SkipIndexInDD", Bool, 0, "", 0, 1, Any, ReadWrite)                            \
    X(HomePage, "HomePage", Text, 0, "", 0, 0, Any, ReadWrite)                                      \
    X(IEUAgent, "IEUAgent", Text, 0, "", 0, 0, Any, ReadWrite)                                      \
    X(BrowserTabs, "BrowserTabs", Text, 0, "", 0, 0, Any, ReadWrite)                                \
    X(ShowWelcomePage, "ShowWelcomePage", Bool, 1, "", 0, 1, Any, ReadWrite)                        \
    X(GlobalAcceptLanguage, "GlobalAcceptLanguage", Text, 0, "", 0, 0, Any, ReadWrite)              \
    X(CurrentLanguage, "CurrentLanguage", Text, 0, "", 0, 0, Any, ReadWrite)                        \
    /* Clipboard catcher and browser integration */                                                 \
    X(MClipboard, "MClipboard", Bool, 0, "", 0, 1, Any, ReadWrite)                                  \
    X(MUseDefaults, "MUseDefaults", Bool, 0, "", 0, 1, Any, ReadWrite)                              \
    X(MAutoStart, "MAutoStart", Bool, 0, "", 0, 1, Any, ReadWrite)                                  \
    X(ClipBoardFilter, "ClipBoardFilter", Int, 0, "", INT_MIN, INT_MAX, Any, ReadWrite)             \
    X(ClipBoardFilterText, "ClipBoardFilterText", Text, 0, "ZIP,ARJ,RAR,LHA,LZH,XLS,DOC,WAV,AVI", 0, \
      0, Any, ReadWrite)                                                                            \
    X(IECntxMenuCatch, "IECntxMenuCatch", Bool, 1, "", 0, 1, Any, ReadWrite)                        \
    X(OperaCntxMenuCatch, "OperaCntxMenuCatch", Bool, 1, "", 0, 1, Any, ReadWrite)                  \
    X(BrowsersDetected, "BrowsersDetected", Bool, 0, "", 0, 1, Any, ReadWrite)                      \
    X(Browsers, "Browsers", Text, 0, "", 0, 0, Any, ReadWrite)                                      \
    /* Remembered folders, dialogs and lists */                                                     \
    X(CurrentDir, "CurrentDir", Text, 0, "", 0, 0, Any, ReadWrite)                                  \
    X(SToFileDir, "SToFileDir", Text, 0, "", 0, 0, Any, ReadWrite)                                  \
    X(RFromFileDir, "RFromFileDir", Text, 0, "", 0, 0, Any, WriteOnly)                              \
    X(LastExportDir, "LastExportDir", Text, 0, "", 0, 0, Any, ReadWrite)                            \
    X(LastFilterDir, "LastFilterDir", Text, 0, "", 0, 0, Any, ReadWrite)                            \
    X(LastFilterSet, "LastFilterSet", Int, 227, "", INT_MIN, INT_MAX, Any, ReadWrite)               \
    X(LastDMPath, "LastDMPath", Text, 0, "", 0, 0, Any, ReadWrite)                                  \
    X(IFolder, "IFolder", Text, 0, "", 0, 0, Any, ReadWrite)                                        \
    X(UndoPlace, "UndoPlace", Text, 0, "", 0, 0, Any, ReadWrite)                                    \
    X(ExportParams, "ExportParams", Text, 0, "", 0, 0, Any, ReadWrite)                              \
    X(ExportItems, "ExportItems", Text, 0, "", 0, 0, Any, ReadWrite)                                \
    X(ExportReplaceChar, "ExportReplaceChar", Text, 0, "", 0, 0, Any, ReadOnly)                     \
    X(SkipHTMLOnExport, "SkipHTMLOnExport", Int, 0, "", INT_MIN, INT_MAX, Any, ReadOnly)            \
    X(DataMineItems, "DataMineItems", Text, 0, "", 0, 0, Any, ReadWrite)                            \
    X(PropSelects, "PropSelects", Int, 0, "", INT_MIN, INT_MAX, Any, ReadWrite)                     \
    X(PropTestURLs, "PropTestURLs", Text, 0, "", 0, 0, Any, ReadWrite)                              \
    X(ATemplStates, "ATemplStates", Int, -1, "", INT_MIN, INT_MAX, Any, ReadWrite)                  \
    X(ATemplJoin, "ATemplJoin", Int, 0, "", INT_MIN, INT_MAX, Any, ReadWrite)                       \
    X(ATemplIndex, "ATemplIndex", Int, -1, "", INT_MIN, INT_MAX, Any, ReadWrite)                    \
    X(ShowWizard, "ShowWizard", Bool, 0, "", 0, 1, Any, ReadWrite)                                  \
    X(CSearchPos, "CSearchPos", Int, 0, "", INT_MIN, INT_MAX, Any, ReadWrite)                       \
    X(CSearchSize, "CSearchSize", Int, 0, "", INT_MIN, INT_MAX, Any, ReadWrite)                     \
    X(CbFind, "cbFind", Text, 0, "", 0, 0, Any, ReadWrite)                                          \
    X(CSearchSettings, "CSearchSettings", Int, 0, "", INT_MIN, INT_MAX, Any, ReadWrite)             \
    X(URLSubstsLeft, "URLSubsts.Left", Int, -1, "", INT_MIN, INT_MAX, Any, ReadWrite)               \
    X(URLSubstsTop, "URLSubsts.Top", Int, -1, "", INT_MIN, INT_MAX, Any, ReadWrite)                 \
    X(URLSubstsRight, "URLSubsts.Right", Int, -1, "", INT_MIN, INT_MAX, Any, ReadWrite)             \
    X(URLSubstsBottom, "URLSubsts.Bottom", Int, -1, "", INT_MIN, INT_MAX, Any, ReadWrite)           \
    X(URLSubsts0, "URLSubsts.0", Int, -1, "", INT_MIN, INT_MAX, Any, ReadWrite)                     \
    X(URLSubsts1, "URLSubsts.1", Int, -1, "", INT_MIN, INT_MAX, Any, ReadWrite)                     \
    X(URLSubsts2, "URLSubsts.2", Int, -1, "", INT_MIN, INT_MAX, Any, ReadWrite)                     \
    X(URLSubsts3, "URLSubsts.3", Int, -1, "", INT_MIN, INT_MAX, Any, ReadWrite)                     \
    X(URLSubstsTestURL, "URLSubsts.TestURL", Text, 0, "", 0, 0, Any, ReadWrite)                     \
    X(URLSubstsTestRef, "URLSubsts.TestRef", Text, 0, "", 0, 0, Any, ReadWrite)                     \
    X(ShareNick, "ShareNick", Text, 0, "", 0, 0, Any, ReadWrite)                                    \
    X(ZqGuid, "Zq_GUID", Text, 0, "", 0, 0, Any, ReadWrite)                                         \
    X(Protection, "Protection", Text, 0, "", 0, 0, Any, ReadWrite)                                  \
    X(PDigNumber, "PDigNumber", Int, 0, "", INT_MIN, INT_MAX, Any, ReadWrite)                       \
    X(PPOptions, "PPOptions", Bool, 0, "", 0, 1, Any, ReadWrite)                                    \
    X(PPAddProject, "PPAddProject", Bool, 0, "", 0, 1, Any, ReadWrite)                              \
    X(LastRunPos, "LastRunPos", Text, 0, "", 0, 0, Any, WriteOnly)                                  \
    /* Local web server and exported contents page */                                              \
    X(HTTPLocalAccess, "HTTPLocalAccess", Bool, 1, "", 0, 1, Any, ReadWrite)                        \
    X(HTTPSrvPasswordProtect, "HTTPSrv.PasswordProtect", Bool, 0, "", 0, 1, Any, ReadWrite)         \
    X(HU, "HU", Text, 0, "", 0, 0, Any, ReadWrite)                                                  \
    X(HP, "HP", Text, 0, "", 0, 0, Any, ReadWrite)                                                  \
    X(ASPAsHTML, "ASPAsHTML", Bool, 0, "", 0, 1, Any, ReadWrite)                                    \
    X(ContentsHeader, "ContentsHeader", Text, 0,                                                    \
      "<head><title>Exported Projects</title></head><body bgcolor=\"white\">\r\n<font "             \
      "face=\"Arial\" size=\"2\"><b>Exported Projects:</b><p><ul>\r\n",                             \
      0, 0, Any, ReadWrite)                                                                         \
    X(ContentsBody, "ContentsBody", Text, 0, "<li><a href=\"%URL%\">%Caption%</a><p>", 0, 0, Any,   \
      ReadWrite)                                                                                    \
    X(ContentsEnding, "ContentsEnding", Text, 0, "</ul></font></body></html>", 0, 0, Any, ReadWrite) \
    /* Engine, sequencer, BitTorrent and updates */                                                 \
    X(MaxParsers, "MaxParsers", Int, 0, "", 0, INT_MAX, Clamp, ReadWrite)                           \
    X(StreamsBandwidth, "StreamsBandwidth", Int, 1544000, "", 1, INT_MAX, Default, ReadWrite)       \
    X(HTTPUseCache, "HTTPUseCache", Bool, 0, "", 0, 1, Any, ReadWrite)                              \
    X(ConnectionsLimit, "ConnectionsLimit", Int, 500, "", 2, 500, Default, ReadOnly)                \
    X(BTValues, "BT.Values", Text, 0, "", 0, 0, Any, ReadWrite)                                     \
    X(BTSrvPort, "BTSrvPort", Int, 0, "", 1, 65535, Default, ReadWrite)                             \
    X(DefMaxPeers, "DefMaxPeers", Int, 10, "", 1, INT_MAX, Default, ReadWrite)                      \
    X(BTUplOverride, "BTUplOverride", Int, 0, "", INT_MIN, INT_MAX, Any, ReadOnly)                  \
    X(BTDownOverride, "BTDownOverride", Int, 0, "", INT_MIN, INT_MAX, Any, ReadOnly)                \
    X(BTNoSeed, "BTNoSeed", Bool, 0, "", 0, 1, Any, ReadOnly)                                       \
    X(SQSuspend, "SQSuspend", Bool, 1, "", 0, 1, Any, ReadWrite)                                    \
    X(SQLoop, "SQLoop", Bool, 1, "", 0, 1, Any, ReadWrite)                                          \
    X(SQAutoRemove, "SQAutoRemove", Bool, 0, "", 0, 1, Any, ReadWrite)                              \
    X(SeqSchedule, "SeqSchedule", Text, 0, "", 0, 0, Any, ReadWrite)                                \
    X(NVCheck, "NVCheck", Int, 30, "", INT_MIN, INT_MAX, Any, ReadWrite)                            \
    X(NVLastCheck, "NVLastCheck", Int, 0, "", INT_MIN, INT_MAX, Any, ReadWrite)                     \
    X(HideCheckNewVersion, "HideCheckNewVersion", Bool, 0, "", 0, 1, Any, ReadOnly)

enum class TSetting : int {
#define TW_SETTING_ID(Id, ...) Id,
    TW_SHELL_SETTINGS(TW_SETTING_ID)
#undef TW_SETTING_ID
        Count
};
inline constexpr int kSettingCount = int(TSetting::Count);

struct TSettingDef {
    TSetting Id;
    std::string_view Name;
    TSettingType Type;
    std::int32_t IntDefault;
    std::string_view TextDefault;
    std::int32_t Lo, Hi;
    TSettingRange Range;
    TSettingAccess Access;
};

// The table, in reading and writing order.
const std::array<TSettingDef, kSettingCount>& SettingDefs();
const TSettingDef& SettingDef(TSetting Id);
// The row of a value name (ASCII case ignored, as the store matches names); null when none.
const TSettingDef* FindSettingDef(std::string_view Name);

// A stored value that could not be taken, for the report of the reading.
struct TSettingProblem {
    std::string Name;
    std::string Why;
};

class TShellSettings {
public:
    // Every value at its default; BTSrvPort a random port from 10000 to 64999, NVLastCheck
    // today's day number, CurrentDir the data folder.
    explicit TShellSettings(std::string DataFolder = {});

    std::int32_t Int(TSetting Id) const;
    bool Bool(TSetting Id) const { return Int(Id) != 0; }
    const std::string& Text(TSetting Id) const;
    void SetInt(TSetting Id, std::int32_t V);
    void SetBool(TSetting Id, bool V) { SetInt(Id, V ? 1 : 0); }
    void SetText(TSetting Id, std::string V);

    // Reads every value present in the store (open on the settings key), ReadOnly ones
    // included, WriteOnly ones never; answers the values that could not be taken (each kept its
    // default). Ranges are applied; the protection password is converted to its hashed form.
    std::vector<TSettingProblem> ReadFrom(TRegistryE& Store);
    // Writes every value but the ReadOnly ones and those in Skip (text values even when
    // empty). Answers false when a write failed; the others are still written.
    bool WriteTo(TRegistryE& Store, const std::vector<TSetting>& Skip = {}) const;

    // The data folder the settings were made for.
    const std::string& DataFolder() const { return dataFolder_; }

private:
    std::array<std::int32_t, kSettingCount> ints_{};
    std::array<std::string, kSettingCount> texts_{};
    std::string dataFolder_;
};

// ---- Values with rules of their own -------------------------------------------------------------

// A window coordinate against the desktop's span [Lo, Hi]: a value before Lo or beyond Hi
// becomes 0 (a value exactly on Hi is kept).
std::int32_t ClampToDesktop(std::int32_t V, std::int32_t Lo, std::int32_t Hi);
// "Progress.Widths": five integers joined by "," (missing or bad parts count 0); when the
// first is below 2 the widths are 70, 77, 70, 150 and 700.
std::array<std::int32_t, 5> ConnectionColumnWidths(std::string_view Text);
// The text form of a list of widths ("70,77,70,150,700").
std::string JoinWidths(const std::vector<std::int32_t>& Widths);
// An installation identifier of the right shape: 38 characters, "{" first, "}" last and "-"
// at the 10th, 15th, 20th and 25th character.
bool WellFormedGuid(std::string_view Guid);
// A new identifier of that shape.
std::string NewGuid();


// The installer's read-once values under the maker's key, applied to the settings:
// "InstLang" (a language file: it replaces CurrentLanguage, which is then written at once) and
// "InstZqNVCheck" (1 turns NVCheck negative, 30 positive, 0 becoming -30 or 30; written back at
// once whenever the value was above 0). Both are deleted as they are read. Answers whether a
// language came from the installer.
bool TakeInstallerValues(TShellSettings& Settings, TRegistryE& Store);

// The new-version check interval after the installer's choice (see above): Choice 1 makes it
// negative, 30 positive; any other choice leaves it.
std::int32_t ApplyInstallerVersionCheck(std::int32_t NVCheck, std::int32_t Choice);

// Today as a whole day number (days since 30 December 1899).
std::int32_t TodayDayNumber();

}  // namespace tw
