// The Options dialog.
#include "ui/dialogs/options_dialog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDesktopServices>
#include <QListWidget>
#include <QPointer>
#include <QUrl>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "foundation/debug_log.h"
#include "foundation/version.h"
#include "foundation/encodings.h"
#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/string_list.h"
#include "setup/check_update.h"
#include "ui/dialogs/cleanup_dialog.h"
#include "ui/dialogs/control_helpers.h"
#include "ui/dialogs/dialer_form.h"
#include "ui/dialogs/proxy_url_detect.h"
#include "ui/dialogs/set_proxy_dialog.h"

namespace tw {

// Shows and edits the program's options from two tables, one of pages and one of controls.
// BuildPages makes the widgets, LoadOptions copies the live options and settings into work_ and
// settings_ and from there into the widgets, and StoreOptions takes the way back, publishing the
// options group by group before it applies and saves. Widgets are found by object name, which ties
// the control table to the enabling rules and the special cases. loading_ and switching_ mark the
// dialog's own writes, so that these do not enable Apply.
const TOptionsPageInfo kOptionsPages[kPageCount] = {
    {"Internet", -1, "Nil", "", ""},
    {"Connection", kPageInternet, "Connection", "Internet connection", "InternetConnection"},
    {"Speed", kPageInternet, "Speed", "Limit downloading speed", "InternetSpeed"},
    {"Proxy Servers", kPageInternet, "Proxy", "Proxy Server type and password settings", "ProxyServer"},
    {"Dial up", kPageInternet, "Dialup", "Dialup when downloading Internet sites", "OptDialUp"},
    {"Download", -1, "Nil", "", ""},
    {"Completion", kPageDownload, "Completion", "Behavior when Project download completes", "OptionsComplete"},
    {"Program", -1, "Nil", "", ""},
    {"Startup", kPageProgram, "Appearance", "Program startup settings", "OptionsAppearance"},
    {"Exit", kPageProgram, "Events", "Disconnect, exit & shutdown system", "OptionsEvents"},
    {"Password Protection", kPageProgram, "Admin", "Protect program features with a password",
     "OptionsAdministration"},
    {"Files", kPageProgram, "Download", "The location where the downloaded files will be saved",
     "OptionsDirectory"},
    {"Confirmations", kPageProgram, "Confirmations", "Confirm certain actions", "OptionsConfirm"},
    {"Integration", kPageProgram, "Integration", "System integration", "OptIntegration"},
    {"Updates", kPageProgram, "NewVersion", "Check for new version", "OptionsNewVersion"},
    {"General", kPageProgram, "Map", "Special settings that effect the entire program", "OptionsMap"},
    {"Tools", -1, "Nil", "", ""},
    {"Internal Server", kPageTools, "IB", "Internal Web server to emulate online browsing",
     "OptionsAdministration"},
    {"External Browsers", kPageTools, "Tools", "A list of browsers used to browse web sites", "ToolsList"},
    {"Viewers", kPageTools, "Nil", "", ""},
    {"Editors", kPageTools, "Nil", "", ""},
    {"Internal Browser", kPageTools, "InternalBrowser", "Internal Web Browser settings",
     "OptionsInternalBrowser"},
};

namespace {

// From this length on the download root's path is warned about.
constexpr int kLongPathWarning = 60;
// The files of the long-URL database that "Clear URLs database" deletes.
constexpr const char* kUrlDatabaseFiles[] = {"URL2s.dat", "URL2s.bbk", "URL2s.blb", "URL2s.dbk", "URL2s.ibk", "URL2s.idx"};

// The clean-up window's requests, answered from the options dialog.
class TOptionsCleanUpHost : public TCleanUpHost {
public:
    explicit TOptionsCleanUpHost(QWidget* Parent) : parent_(Parent) {}
    void OpenPath(const std::string& Path) override {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(ToSystemPath(Path))));
    }
    bool Confirm(const std::string& Question, const std::string& Title) override {
        return QMessageBox::question(parent_, QString::fromStdString(Title), QString::fromStdString(Question)) ==
               QMessageBox::Yes;
    }
    void ShowError(const std::string& Text) override {
        QMessageBox::critical(parent_, "Error", QString::fromStdString(Text));
    }

private:
    // Not owned: it is the options dialog, over which the question and error boxes open. The host
    // itself is a local of btnCleanClick and does not outlive it.
    QWidget* parent_;
};

// The server password box shows this many placeholders while a password is set (only its hash
// is kept, not its length).
constexpr int kServerPasswordPlaceholders = 8;

using K = TOptionKind;
using V = TOptionValue;

// The base of every table row. It fills the first five fields and leaves the rest at their
// defaults; the helpers below add the member pointer, the setting, or the group and tag that the
// row's value kind needs.
TOptionControl Ctl(int P, const char* N, K Kind, const char* Cap, V Val = V::None) {
    TOptionControl C{P, N, Kind, Cap, Val};
    return C;
}
TOptionControl Lbl(int P, const char* N, const char* Cap) { return Ctl(P, N, K::Label, Cap); }
// Binds a check box to a ProgramOptions member by pointer: LoadControl reads it from work_ and
// StoreControl writes it back there. A new row also needs its member copied in one of the Publish
// steps of StoreOptions, otherwise the change ends in work_ and is lost.
TOptionControl OptCheck(int P, const char* N, const char* Cap, bool ProgramOptions::*F) {
    TOptionControl C = Ctl(P, N, K::Check, Cap, V::OptBool);
    C.Bool = F;
    return C;
}
// Binds a check box to a shell setting. Unlike OptCheck it needs no step of its own in
// StoreOptions, because settings_ is handed back whole.
TOptionControl ShellCheck(int P, const char* N, const char* Cap, TSetting S) {
    TOptionControl C = Ctl(P, N, K::Check, Cap, V::ShellBool);
    C.Setting = S;
    return C;
}
// The text counterpart of OptCheck, with the same need for a Publish step. The caption is empty
// because the label row before it in the table names the box.
TOptionControl OptEditText(int P, const char* N, std::string ProgramOptions::*F) {
    TOptionControl C = Ctl(P, N, K::Edit, "", V::OptText);
    C.Text = F;
    return C;
}
// Group names the button group and Tag is the button's number in it, in most groups the stored
// value itself. Tags need not follow the order on the page: for a moved URL, Ask is 1, Download is
// 2 and Stop is 0.
TOptionControl Radio(int P, const char* N, const char* Cap, const char* Group, int Tag, V Val) {
    TOptionControl C = Ctl(P, N, K::Radio, Cap, Val);
    C.Group = Group;
    C.Tag = Tag;
    return C;
}

// The order of the rows matters. It is the order on the page, an editable control joins the label,
// box or radio button directly before it, and loading and storing run through the rows in the same
// order. The rows of one page stand together, since BuildPages starts a new layout row whenever
// the page changes.
std::vector<TOptionControl> BuildControlTable() {
    return {
        // Connection
        Lbl(kPageConnection, "lblOChanels", "Number of &connections:"),
        Ctl(kPageConnection, "edtOChanels", K::Edit, "", V::Connections),
        Lbl(kPageConnection, "lblOTimeout", "&Timeout (seconds):"),
        Ctl(kPageConnection, "edtOTimeout", K::Edit, "", V::TimeOut),
        Lbl(kPageConnection, "lblOPause", "&Delay between downloads:"),
        Ctl(kPageConnection, "edtOPause", K::Edit, "", V::Pause),
        Lbl(kPageConnection, "lblORetries", "Limit number of &retries to:"),
        Ctl(kPageConnection, "edtORetries", K::Edit, "", V::ConnRetries),
        OptCheck(kPageConnection, "cbIECookies", "&Use Microsoft Internet Explorer cookies",
                 &ProgramOptions::IECookies),
        Lbl(kPageConnection, "lblUAgent", "Agent identification "),
        Radio(kPageConnection, "rbUA1", "&Preset:", "UA", 1, V::UserAgentPreset),
        Ctl(kPageConnection, "cbUAgent", K::Combo, "", V::UserAgentPreset),
        Radio(kPageConnection, "rbUA2", "Cu&stom:", "UA", 2, V::UserAgentCustom),
        Ctl(kPageConnection, "edtUAgent", K::Edit, "", V::UserAgentText),
        OptCheck(kPageConnection, "cbNTLM", "Use alternative connection method (for NTL&M authentication, etc.)",
                 &ProgramOptions::NTLMProxy),
        OptCheck(kPageConnection, "cbPASV", "PAS&V mode for FTP downloads", &ProgramOptions::FTPPasv),
        ShellCheck(kPageConnection, "cbKeepSystemActive", "Keep system from sleeping mode during downloads",
                   TSetting::KeepSystemActive),
        // Speed
        Radio(kPageSpeed, "brHigh", "&High", "pnlSpeed", 0, V::SpeedMode),
        Radio(kPageSpeed, "rbMedium", "&Medium", "pnlSpeed", 1, V::SpeedMode),
        Radio(kPageSpeed, "rbLow", "&Low", "pnlSpeed", 2, V::SpeedMode),
        Radio(kPageSpeed, "rbBackground", "&Background", "pnlSpeed", 3, V::SpeedMode),
        Ctl(kPageSpeed, "cbSetSpeedLimit", K::Check, "Limit download &speed", V::SpeedLimited),
        Ctl(kPageSpeed, "edtSpeed", K::Edit, "", V::SpeedText),
        Lbl(kPageSpeed, "lblSpeedUnit", "bytes/sec"),
        Lbl(kPageSpeed, "lblRTSPBandwidth", "Maximum &RTSP bandwidth:"),
        Ctl(kPageSpeed, "cbRTSPBandwidth", K::Combo, "", V::RtspBandwidth),
        OptCheck(kPageSpeed, "cbGZIP", "Increase speed using &GZIP encoding", &ProgramOptions::AcceptGZIP),
        Lbl(kPageSpeed, "lblBTConns", "&Number of connections by default:"),
        Ctl(kPageSpeed, "edtBTConns", K::Edit, "", V::BitTorrentPeers),
        // Proxy
        Ctl(kPageProxy, "lvProxies", K::List, ""),
        Ctl(kPageProxy, "btnPAdd", K::Button, "&Add..."),
        Ctl(kPageProxy, "btnPEdit", K::Button, "&Edit..."),
        Ctl(kPageProxy, "btnPRemove", K::Button, "&Remove"),
        Ctl(kPageProxy, "btnPLoad", K::Button, "&Load..."),
        Ctl(kPageProxy, "btnPSave", K::Button, "&Save..."),
        Ctl(kPageProxy, "btnPAutoDetect", K::Button, "Auto &Detect"),
        // Dial up
        Radio(kPageDialup, "rbDial1", "&Do not dial automatically", "Dial", 0, V::DialMode),
        Radio(kPageDialup, "rbDial2", "&Enable internal dialer", "Dial", 1, V::DialMode),
        Lbl(kPageDialup, "lblDialNote",
            "The internal dialer is not available on this system: use an external dial command "
            "(for example \"nmcli connection up <name>\")."),
        Radio(kPageDialup, "rbDial3", "&Use external dialer", "Dial", 2, V::DialMode),
        Lbl(kPageDialup, "lblLogin", "&Login name:"),
        Ctl(kPageDialup, "edtLogin", K::Edit, "", V::DialLogin),
        Lbl(kPageDialup, "lblPassword", "&Password:"),
        Ctl(kPageDialup, "edtPassword", K::Password, "", V::DialPassword),
        Lbl(kPageDialup, "lblRetries", "&Retry broken connection (times):"),
        Ctl(kPageDialup, "edtRetries", K::Edit, "", V::DialRetries),
        Lbl(kPageDialup, "lblInterval", "&Interval between attempts (secs):"),
        Ctl(kPageDialup, "edtInterval", K::Edit, "", V::DialInterval),
        Lbl(kPageDialup, "lblDEDial", "&Command line to dial: "),
        OptEditText(kPageDialup, "edtDEDial", &ProgramOptions::AEDial),
        Lbl(kPageDialup, "lblDEHangup", "Command line to &hangup:"),
        OptEditText(kPageDialup, "edtDEHangup", &ProgramOptions::AEHangup),
        OptCheck(kPageDialup, "cbHangUp", "&Disconnect modem connection when all downloads are complete",
                 &ProgramOptions::ADisconnect),
        Ctl(kPageDialup, "cbHangUpAt", K::Check, "Stop downloading and d&isconnect at", V::HangUpAt),
        Ctl(kPageDialup, "dtHangUp", K::Time, "", V::HangUpAtTime),
        // Completion
        Ctl(kPageCompletion, "cbACPReport", K::Check, "Report about Project download completion by", V::ReportOn),
        Radio(kPageCompletion, "rbACPReport1", "&Sound:", "pnlACPReport", 0, V::ReportKind),
        Ctl(kPageCompletion, "cbACPSound", K::EditCombo, "", V::ReportSound),
        Radio(kPageCompletion, "rbACPReport2", "&E-mail:", "pnlACPReport", 1, V::ReportKind),
        Ctl(kPageCompletion, "edtACPEMail", K::Edit, "", V::ReportEMail),
        Radio(kPageCompletion, "rbACPReport3", "IC&Q UIN:", "pnlACPReport", 2, V::ReportKind),
        Ctl(kPageCompletion, "edtACPICQ", K::Edit, "", V::ReportIcq),
        OptCheck(kPageCompletion, "cbACPEDetailed", "Send the &detailed list of all new and updated files",
                 &ProgramOptions::ReportDetailed),
        OptCheck(kPageCompletion, "cbACPEStats", "Send d&ownload statistics", &ProgramOptions::ReportStats),
        Ctl(kPageCompletion, "cbRMore", K::Check, "&When more than ", V::ReportMoreOn),
        Ctl(kPageCompletion, "edtRMore", K::Edit, "", V::ReportMoreCount),
        Lbl(kPageCompletion, "lblRMore", "new or updated files downloaded"),
        Lbl(kPageCompletion, "lblSMTP", "SMT&P server address:"),
        OptEditText(kPageCompletion, "cbSMTP", &ProgramOptions::SMTPHost),
        Lbl(kPageCompletion, "lblSMTPNote",
            "Note: you can specify SMTP server username and port: user:password@smtp_host:port"),
        // Startup
        ShellCheck(kPageStartup, "cbASplash", "Display splash s&creen at startup", TSetting::SplashWindow),
        Lbl(kPageStartup, "lblHideKey", "&Hide main window when using the key:"),
        Ctl(kPageStartup, "hkHideKey", K::KeyEdit, "", V::HideKey),
        OptCheck(kPageStartup, "cbTray", "Run in system &tray", &ProgramOptions::SysTray),
        ShellCheck(kPageStartup, "cbXButton", "The &X button minimizes the main window", TSetting::XMinButton),
        ShellCheck(kPageStartup, "cbAMinimize", "&Minimize on start", TSetting::StartMinimized),
        ShellCheck(kPageStartup, "cbATrayBalloon", "Show tray balloon when Project download completes",
                   TSetting::ShowTrayBalloon),
        // Exit
        OptCheck(kPageExit, "cbClose", "&Exit program when all downloads are complete", &ProgramOptions::AClose),
        Ctl(kPageExit, "cbCloseAt", K::Check, "E&xit at", V::CloseAt),
        Ctl(kPageExit, "dtClose", K::Time, "", V::CloseAtTime),
        Ctl(kPageExit, "cbShutdown", K::Check, "&Shutdown the system after program exit", V::Shutdown),
        Ctl(kPageExit, "cbShutdown2",
            K::Check, "Extra &compatibility shutdown mode (use only when the standard method fails)",
            V::ShutdownExtra),
        Ctl(kPageExit, "cbHibernate", K::Check, "&Hibernate the system without exiting the program", V::Hibernate),
        // Password protection
        Lbl(kPagePassword, "lblPP1", "Pass&word:"),
        Ctl(kPagePassword, "edtPP1", K::Password, "", V::Password1),
        Lbl(kPagePassword, "lblPP2", "Please &retype:"),
        Ctl(kPagePassword, "edtPP2", K::Password, "", V::Password2),
        Lbl(kPagePassword, "lblPPMismatch", "Passwords do not match"),
        ShellCheck(kPagePassword, "cbPPOptions", "Protect the &Options dialog", TSetting::PPOptions),
        ShellCheck(kPagePassword, "cbPPAdd", "Protect &adding new Projects and folders", TSetting::PPAddProject),
        ShellCheck(kPagePassword, "cbPPInternalServer", "Protect access to the Internal &server from other computers",
                   TSetting::HTTPSrvPasswordProtect),
        Lbl(kPagePassword, "lblPPSrvUser", "&Username:"),
        Ctl(kPagePassword, "edtPPSrvUser", K::Edit, "", V::ServerUser),
        Lbl(kPagePassword, "lblPPSrvPsw", "&Password:"),
        Ctl(kPagePassword, "edtPPSrvPsw", K::Password, "", V::ServerPassword),
        Ctl(kPagePassword, "btnResetOptions", K::Button, "Reset options..."),
        // Files
        Lbl(kPageFiles, "lblODirectory", "Download directory "),
        Ctl(kPageFiles, "edtODirectory", K::Edit, "", V::DownloadRoot),
        Ctl(kPageFiles, "btnBrowse", K::Button, "&Browse..."),
        Lbl(kPageFiles, "lblDSFree", "Free space:"),
        Ctl(kPageFiles, "edtDSFree", K::Edit, ""),
        Lbl(kPageFiles, "lblPathNote", "Note: it is not recommended to use path longer than 60 symbols."),
        Lbl(kPageFiles, "lblDSLimit", "Disk free &space limit (MB):"),
        Ctl(kPageFiles, "edtDSLimit", K::Edit, "", V::DiskSpace),
        Lbl(kPageFiles, "lblDTemp", "&Temporary directory:"),
        Ctl(kPageFiles, "edtDTemp", K::Edit, "", V::TempFolder),
        Ctl(kPageFiles, "Button1", K::Button, "&Browse..."),
        OptCheck(kPageFiles, "cbDirOverload", "Pre&vent download directories from overloading",
                 &ProgramOptions::DirOverload),
        Lbl(kPageFiles, "lblOProjectsDir", "Projects, templates and maps directory "),
        Ctl(kPageFiles, "edtOProjectsDir", K::Edit, "", V::ProjectsFolder),
        Ctl(kPageFiles, "btnBrowse1", K::Button, "Br&owse..."),
        ShellCheck(kPageFiles, "bxAutoSave", "&Save changes every", TSetting::BAutoSave),
        Ctl(kPageFiles, "edtAutoSave", K::Edit, "", V::AutoSaveMinutes),
        Lbl(kPageFiles, "lblAutoSave", "minutes"),
        Ctl(kPageFiles, "btnClean", K::Button, "&Clean..."),
        Ctl(kPageFiles, "btnClearURLsDB", K::Button, "Clear URLs database..."),
        // Confirmations
        ShellCheck(kPageConfirmations, "cbACDelete", "When &deleting files", TSetting::ConfirmDel),
        ShellCheck(kPageConfirmations, "cbACDelPFiles", "When deleting &Project files", TSetting::ConfirmDelPFiles),
        ShellCheck(kPageConfirmations, "cbACHangup", "When &hanging up a connection", TSetting::ConfirmHangup),
        Ctl(kPageConfirmations, "cbACExit", K::Check, "When &exiting program", V::ConfirmExitAlways),
        Ctl(kPageConfirmations, "cbACExitDownload", K::Check, "&Only when there are active downloads",
            V::ConfirmExitActive),
        ShellCheck(kPageConfirmations, "cbACFolderStart", "When a &folder is about to start downloading its Projects",
                   TSetting::ConfirmFolderStart),
        ShellCheck(kPageConfirmations, "cbACRestore", "Whe&n restoring Projects with the same names",
                   TSetting::ConfirmRestore),
        ShellCheck(kPageConfirmations, "cbACResetOptions", "When resetting the program Opt&ions",
                   TSetting::ConfirmResetOptions),
        Lbl(kPageConfirmations, "lblURLMoved", "When the Project URL is moved "),
        Radio(kPageConfirmations, "rbACMAsk", "&Ask for confirmation", "URLMoved", 1, V::ConfirmURLMoved),
        Radio(kPageConfirmations, "rbACMDownload", "&Start downloading the new URL", "URLMoved", 2, V::ConfirmURLMoved),
        Radio(kPageConfirmations, "rbACMStop", "S&top the download", "URLMoved", 0, V::ConfirmURLMoved),
        // Integration
        ShellCheck(kPageIntegration, "cbOIClipboard", "Monitor &clipboard", TSetting::MClipboard),
        Ctl(kPageIntegration, "cbICFilter", K::Combo, "", V::ClipboardFilter),
        Lbl(kPageIntegration, "lblICFilter", "&URLs that end with (comma-separated list):"),
        [] {
            // The one edit bound straight to a text setting. No helper sets Setting on an edit, so
            // the row is made in place.
            TOptionControl C = Ctl(kPageIntegration, "meICFilter", K::Edit, "", V::ShellText);
            C.Setting = TSetting::ClipBoardFilterText;
            return C;
        }(),
        ShellCheck(kPageIntegration, "cbOIDefaults", "&Use default template", TSetting::MUseDefaults),
        ShellCheck(kPageIntegration, "cbOIAutoStart", "&Automatically start download", TSetting::MAutoStart),
        Ctl(kPageIntegration, "cbIPFolder", K::Check, "Place Projects in the &folder:", V::IntegrationFolderOn),
        Ctl(kPageIntegration, "cbIFolder", K::EditCombo, "", V::IntegrationFolder),
        // Updates
        Ctl(kPageUpdates, "cbNVCheck", K::Check, "&Every", V::VersionCheckOn),
        Ctl(kPageUpdates, "tbNVCheck", K::Slider, "", V::VersionCheckDays),
        Lbl(kPageUpdates, "lblNVPeriod", ""),
        Ctl(kPageUpdates, "btnNVCheck", K::Button, "&Check now"),
        Lbl(kPageUpdates, "lblStatus", ""),
        // General
        Lbl(kPageGeneral, "lblMapMode", "Site map "),
        Radio(kPageGeneral, "rbAMap1", "Map displays only &Websites belonging to the selected Project", "rgMapMode", 0,
              V::MapMode),
        Radio(kPageGeneral, "rbAMap2", "Map displays &all downloaded Websites", "rgMapMode", 1, V::MapMode),
        Radio(kPageGeneral, "rbAMapSort1", "&Name", "MapSort", 0, V::MapSortByExtension),
        Radio(kPageGeneral, "rbAMapSort2", "&Extension", "MapSort", 1, V::MapSortByExtension),
        Lbl(kPageGeneral, "lblDblClick", "Double click on a Project "),
        Radio(kPageGeneral, "rbODblClick1", "&View the Project in browser", "rgDblClkAction", 0, V::DoubleClick),
        Radio(kPageGeneral, "rbODblClick2", "&Open the Project Properties", "rgDblClkAction", 1, V::DoubleClick),
        Lbl(kPageGeneral, "lblMPXMemValue", "Limit memory used by each Project map by:"),
        Ctl(kPageGeneral, "tbMPXMemLimit", K::Slider, "", V::MapCache),
        Lbl(kPageGeneral, "lblParsingLimit", "Limit parsing to use CPU cores:"),
        Ctl(kPageGeneral, "edtParsingLimit", K::Edit, "", V::ParsingLimit),
        // Internal server
        Ctl(kPageServer, "cbHTTPStart", K::Check, "Enable on &port:", V::ServerStart),
        Ctl(kPageServer, "edtOHTTPPort", K::Edit, "", V::ServerPort),
        Ctl(kPageServer, "cbOHTTPLocal", K::Check, "Allow local &access only", V::ServerLocalOnly),
        Lbl(kPageServer, "lblICProtect", "Protect with password"),
        // External browsers
        Ctl(kPageBrowsers, "bxOToolsList", K::CheckList, ""),
        Lbl(kPageBrowsers, "lblOBrCaption", "Program na&me:"),
        Ctl(kPageBrowsers, "edtOBrCaption", K::Edit, ""),
        Lbl(kPageBrowsers, "lblOBrFile", "&File:"),
        Ctl(kPageBrowsers, "edtOBrFile", K::Edit, ""),
        Ctl(kPageBrowsers, "btnOBrBrowse", K::Button, "&Browse..."),
        Lbl(kPageBrowsers, "lblOBrHotkey", "&Hotkey:"),
        Ctl(kPageBrowsers, "hkOBrFile", K::KeyEdit, ""),
        Ctl(kPageBrowsers, "btnOBrAdd", K::Button, "<<       &Add"),
        Ctl(kPageBrowsers, "btnOBrChange", K::Button, "<   Cha&nge"),
        Ctl(kPageBrowsers, "btnOBrRemove", K::Button, ">> &Remove"),
        Ctl(kPageBrowsers, "btnADetect", K::Button, "Auto &Detect"),
        Lbl(kPageBrowsers, "lblShowMode", "Window mode:"),
        Ctl(kPageBrowsers, "cbShowMode", K::Combo, "", V::ShowMode),
        // Internal browser
        Radio(kPageInternalBrowser, "rbIBIE", "&Internet Explorer 11", "IBEngine", 0, V::BrowserEngine),
        Radio(kPageInternalBrowser, "rbIBChrome", "&Chromium", "IBEngine", 1, V::BrowserEngine),
    };
}

// An editable control that takes the row of the label or check box before it.
bool SharesRow(K Kind) {
    // The answer also decides the stretch in BuildPages: these kinds fill the width left in their
    // row, while boxes, buttons and lists are added without stretch.
    return Kind == K::Edit || Kind == K::Password || Kind == K::Combo || Kind == K::EditCombo ||
           Kind == K::Time || Kind == K::Slider || Kind == K::KeyEdit;
}

// Takes the part of the day after the last midnight, so 0.75 gives 64800 seconds and 18:00. floor
// keeps the fraction at or above zero for negative values too. A fraction just under 1 can round
// to 86400, and the remainder turns that into 00:00 instead of an invalid time.
QTime TimeOfDay(TDateTime T) {
    const double Frac = T - std::floor(T);
    return QTime(0, 0).addSecs(int(std::lround(Frac * 86400.0)) % 86400);
}

// The reverse of TimeOfDay: 18:00 gives 64800 / 86400 = 0.75. Midnight gives 0, which the options
// read as no time set, so StoreControl raises it slightly.
TDateTime DayFraction(const QTime& T) { return QTime(0, 0).secsTo(T) / 86400.0; }

// Q and S convert between the program's UTF-8 strings and Qt's, and are used wherever text crosses
// into or out of a widget.
QString Q(const std::string& S) { return QString::fromStdString(S); }
std::string S(const QString& Q) { return Q.toStdString(); }

}  // namespace

// The table is built at the first call and kept until the program ends, so the span, and the
// pointers FindOptionControl gives out, stay valid.
std::span<const TOptionControl> OptionControls() {
    static const std::vector<TOptionControl> Table = BuildControlTable();
    return Table;
}

// Compares the text of the names, not their addresses, and answers null when no row has the name.
const TOptionControl* FindOptionControl(const char* Name) {
    for (const TOptionControl& C : OptionControls())
        if (std::string_view(C.Name) == Name) return &C;
    return nullptr;
}

// ---- Construction -------------------------------------------------------------------------------

TdlgOptions::TdlgOptions(TOptionsContext Context, QWidget* Parent)
    : TSettingsDialog("OptionsTree7", Parent), ctx_(std::move(Context)) {
    setObjectName("dlgOptions");
    setWindowTitle("Options");
    // A working copy: the dialog edits settings_, and StoreOptions writes it back. LoadOptions
    // takes a fresh copy when the window is first shown.
    if (ctx_.Settings) settings_ = *ctx_.Settings;
    // The tree: numbered in order, parents before their children.
    FillPageTree(kOptionsPages);
    BuildPages();

    StartTreeSearch();
    // Connected once the tree and the pages stand, because OnTreeChange looks up page controls by
    // name and uses them at once.
    connect(tree_, &QTreeWidget::currentItemChanged, this, &TdlgOptions::OnTreeChange);
    connect(btnOK_, &QPushButton::clicked, this, &TdlgOptions::btnOKClick);
    connect(btnApply_, &QPushButton::clicked, this, &TdlgOptions::btnApplyClick);
    // The topic is read at the click, so Help follows the page that is open at that moment.
    connect(btnHelp_, &QPushButton::clicked, this, [this] {
        if (ctx_.ShowHelp) ctx_.ShowHelp(helpTopic_);
    });
    btnApply_->setEnabled(false);
    resize(820, 560);
}

TdlgOptions::~TdlgOptions() = default;

// Looks a widget up by object name and type on every call. The name must belong to a widget made
// by BuildPages and T must fit its kind, since findChild answers null otherwise and the callers
// use the result directly.
template <typename T>
T* TdlgOptions::Control(const char* Name) const {
    return findChild<T*>(QString::fromLatin1(Name));
}

// Works in two passes: the first makes a widget for each table row and lays it out, the second
// fills fixed lists and wires single controls by name. The second pass depends on the names set in
// the first. No option values are put in here; that is left to LoadOptions.
void TdlgOptions::BuildPages() {
    // The category page: its one label is hidden; its caption is the category's description.
    QWidget* Nil = StackPage("Nil");
    auto* NilLabel = new QLabel(kSelectSubcategory, Nil);
    NilLabel->setObjectName("lblNil");
    NilLabel->hide();
    // Entries with the notebook "Nil" (the categories, Viewers and Editors) share the page made
    // above; each of the others has a notebook name of its own.
    for (const TOptionsPageInfo& P : kOptionsPages)
        if (std::string_view(P.Notebook) != "Nil") StackPage(P.Notebook);

    QWidget* LastLead = nullptr;  // a label or box that the next editable control joins
    // The layout row made last. It is kept after LastLead is used up, so that the unit label can
    // still be put behind the speed box.
    QHBoxLayout* LastRow = nullptr;
    int LastPage = -1;
    for (const TOptionControl& C : OptionControls()) {
        // C.Page indexes kOptionsPages, so the entries of that table must stand in the order of
        // the kPage numbers; a shifted entry would put controls on the wrong page.
        QWidget* Page = StackPage(kOptionsPages[C.Page].Notebook);
        auto* Layout = static_cast<QVBoxLayout*>(Page->layout());
        // A new page starts with no open row, so its first editable control cannot join a label
        // that stands on the page before it.
        if (C.Page != LastPage) LastLead = nullptr, LastRow = nullptr, LastPage = C.Page;
        QWidget* W = nullptr;
        switch (C.Kind) {
            case K::Label: {
                auto* L = new QLabel(C.Caption, Page);
                // Captions longer than 60 characters wrap, so that a long note does not force the
                // dialog to its full width on one line.
                L->setWordWrap(std::string_view(C.Caption).size() > 60);
                W = L;
                break;
            }
            case K::Edit: W = new QLineEdit(Page); break;
            case K::Password: {
                auto* E = new QLineEdit(Page);
                E->setEchoMode(QLineEdit::Password);
                W = E;
                break;
            }
            case K::Check: W = new QCheckBox(C.Caption, Page); break;
            // The button joins the group named in its row under its tag. groups_ is read later by
            // the same name, in the speed wiring below and when tags are stored.
            case K::Radio: W = NewGroupedRadio(C.Caption, Page, C.Group, C.Tag); break;
            case K::Combo: W = new QComboBox(Page); break;
            case K::EditCombo: {
                auto* Cb = new QComboBox(Page);
                Cb->setEditable(true);
                W = Cb;
                break;
            }
            case K::Time: {
                auto* T = new QTimeEdit(Page);
                T->setDisplayFormat("HH:mm");
                // A starting value for the case that no time is stored: LoadControl then leaves
                // the box as it is, and it shows the current time.
                T->setTime(QTime::currentTime());
                W = T;
                break;
            }
            case K::Slider: W = new QSlider(Qt::Horizontal, Page); break;
            case K::Button: W = new QPushButton(C.Caption, Page); break;
            case K::List: {
                auto* List = new QTreeWidget(Page);
                // ProxyRows and SetProxyRows use these columns by number, 0 to 3, so a change of
                // order has to be made there too. The password has no column; it travels as hidden
                // data of column 0.
                List->setColumnCount(4);
                List->setHeaderLabels({"Type", "Server", "Port", "User"});
                List->setRootIsDecorated(false);
                W = List;
                break;
            }
            case K::KeyEdit: W = new QKeySequenceEdit(Page); break;
            case K::Group: W = new QGroupBox(C.Caption, Page); break;
            case K::CheckList: W = new QListWidget(Page); break;
        }
        // The name is what Control, LoadControl and StoreControl search by, so a widget left
        // without it could not be reached by them.
        W->setObjectName(C.Name);
        // An editable control goes into the row of the lead before it: edtOChanels joins
        // lblOChanels. The buddy link sends the label's key, Alt+C here, to the box. A check box
        // or radio button keeps its own key and gets no buddy.
        if (SharesRow(C.Kind) && LastLead && LastRow) {
            LastRow->addWidget(W, 1);
            if (auto* L = qobject_cast<QLabel*>(LastLead)) L->setBuddy(W);
            // A lead takes one editable control; a second one in a row starts a line of its own.
            LastLead = nullptr;
        } else if (C.Kind == K::Label && LastRow && !LastLead && !std::string_view(C.Caption).empty() &&
                   std::string_view(C.Name).rfind("lblSpeedUnit", 0) == 0) {
            // Chosen by name: lblSpeedUnit stands behind edtSpeed, while other labels after a box,
            // such as lblAutoSave, begin a new row. LastLead must be used up by then, which
            // edtSpeed does by joining cbSetSpeedLimit.
            LastRow->addWidget(W);
        } else {
            LastRow = new QHBoxLayout;
            LastRow->addWidget(W, SharesRow(C.Kind) ? 1 : 0);
            LastRow->addStretch(0);
            Layout->addLayout(LastRow);
            // Labels, check boxes and radio buttons can be joined by the next control. After a
            // button, a list or a lone edit nothing is open, and the next editable control gets
            // its own row.
            const bool Leads = C.Kind == K::Label || C.Kind == K::Check || C.Kind == K::Radio;
            LastLead = Leads ? W : nullptr;
        }
        // Every change enables Apply.
        if (auto* E = qobject_cast<QLineEdit*>(W)) connect(E, &QLineEdit::textEdited, this, &TdlgOptions::Changed);
        else if (auto* B = qobject_cast<QCheckBox*>(W)) connect(B, &QCheckBox::toggled, this, &TdlgOptions::Changed);
        else if (auto* R = qobject_cast<QRadioButton*>(W)) connect(R, &QRadioButton::toggled, this, &TdlgOptions::Changed);
        else if (auto* Cb = qobject_cast<QComboBox*>(W)) {
            // Line edits above report only typing (textEdited), but combo boxes, buttons, times
            // and sliders also signal when code sets them. Changed therefore tests loading_ and
            // switching_ before it enables Apply.
            connect(Cb, &QComboBox::currentIndexChanged, this, &TdlgOptions::Changed);
            if (Cb->isEditable()) connect(Cb, &QComboBox::editTextChanged, this, &TdlgOptions::Changed);
        } else if (auto* T = qobject_cast<QTimeEdit*>(W)) connect(T, &QTimeEdit::timeChanged, this, &TdlgOptions::Changed);
        else if (auto* Sl = qobject_cast<QSlider*>(W)) connect(Sl, &QSlider::valueChanged, this, &TdlgOptions::Changed);
        else if (auto* Kq = qobject_cast<QKeySequenceEdit*>(W))
            connect(Kq, &QKeySequenceEdit::keySequenceChanged, this, &TdlgOptions::Changed);
    }
    // Done after the last row is placed: the stretch takes the spare height and holds the rows at
    // the top, and one added earlier would stand between rows.
    for (auto& [Name, Page] : stackPages_) {
        (void)Name;
        static_cast<QVBoxLayout*>(Page->layout())->addStretch(1);
    }

    // Fixed lists and ranges.
    auto* Presets = Control<QComboBox>("cbUAgent");
    for (int I = 0; I < kUserAgentPresetCount; ++I) Presets->addItem(Q(UserAgentPresetName(I)));
    // Connected after the items are in, because the first item added moves the index to 0. A
    // chosen preset is copied into edtUAgent, and that box is what StoreControl reads. While
    // loading, or at index -1, the typed text is left alone.
    connect(Presets, &QComboBox::currentIndexChanged, this, [this](int Index) {
        if (loading_ || Index < 0) return;
        Control<QLineEdit>("edtUAgent")->setText(Q(UserAgentPreset(Index, ctx_.LearnedAgent)));
    });
    auto* Rtsp = Control<QComboBox>("cbRTSPBandwidth");
    // Items stand in the order of kRtspBandwidths, as StoreControl uses the item number to index
    // that table.
    for (const TRtspBandwidth& B : kRtspBandwidths) Rtsp->addItem(B.Text);
    auto* Filter = Control<QComboBox>("cbICFilter");
    // The item numbers are the stored values: 0 for the first text, 1 for the second. The same
    // holds for the window modes below, 0 to 2. Reordering the texts would change what existing
    // settings mean.
    Filter->addItems({"Do not accept", "Accept only"});
    Control<QComboBox>("cbShowMode")->addItems({"Normal", "Maximized", "Minimized"});
    Control<QComboBox>("cbACPSound")->addItem("Standard beep");
    auto* Days = Control<QSlider>("tbNVCheck");
    Days->setRange(2, 90);
    connect(Days, &QSlider::valueChanged, this,
            [this](int V) { Control<QLabel>("lblNVPeriod")->setText(QString::number(V) + " days"); });
    auto* Cache = Control<QSlider>("tbMPXMemLimit");
    Cache->setRange(1, 100);
    // The slider counts megabytes; LoadControl and StoreControl convert from and to the option by
    // a factor of 1024.
    connect(Cache, &QSlider::valueChanged, this, [this](int V) {
        Control<QLabel>("lblMPXMemValue")->setText("Limit memory used by each Project map by: " + QString::number(V) + " Mb");
    });
    Control<QLabel>("lblPPMismatch")->hide();
    // This button stays off for good, as no rule in UpdateEnabling touches it. LoadControl shows a
    // stored mode of 1 as no dialling, and StoreControl turns tag 1 into 0.
    Control<QRadioButton>("rbDial2")->setEnabled(false);

    // Leaving a box puts a bad text right.
    auto OnLeave = [this](const char* Name, std::function<std::string(std::string_view)> Rule) {
        // Rule answers the text the box should hold. The box is written only when that differs, so
        // a good entry keeps its cursor and gives no needless signal. editingFinished comes with
        // Enter or with the loss of focus; StoreControl still reads the text through its own
        // conversion.
        auto* E = Control<QLineEdit>(Name);
        connect(E, &QLineEdit::editingFinished, this, [E, Rule] {
            const std::string Fixed = Rule(S(E->text()));
            if (Q(Fixed) != E->text()) E->setText(Q(Fixed));
        });
    };
    OnLeave("edtOChanels", [this](std::string_view T) {
        // The limit is read when the box is left, not here, since LoadOptions replaces settings_
        // later.
        return ConnectionsTextOnLeave(T, settings_.Int(TSetting::ConnectionsLimit));
    });
    OnLeave("edtOTimeout", [](std::string_view T) { return TimeOutTextOnLeave(T); });
    OnLeave("edtORetries", [](std::string_view T) { return RetriesTextOnLeave(T); });
    OnLeave("edtOHTTPPort", [](std::string_view T) { return ServerPortTextOnLeave(T); });

    // Enabling rules.
    for (const char* Name : {"rbUA1", "rbUA2", "rbDial1", "rbDial2", "rbDial3", "cbHangUpAt", "cbClose", "cbCloseAt",
                             "cbShutdown", "cbACPReport", "rbACPReport1", "rbACPReport2", "rbACPReport3", "cbRMore",
                             "cbTray", "bxAutoSave", "cbACExit", "cbOIDefaults", "cbOIAutoStart", "cbIPFolder",
                             "cbNVCheck", "cbHTTPStart", "cbOHTTPLocal", "cbSetSpeedLimit"})
        connect(findChild<QAbstractButton*>(Name), &QAbstractButton::toggled, this, &TdlgOptions::UpdateEnabling);
    // Keeps the notice and OK in step with the two boxes. Apply is not switched here, so
    // btnApplyClick tests the passwords itself.
    auto PasswordChange = [this] {
        const bool Same = PasswordsMatch();
        Control<QLabel>("lblPPMismatch")->setVisible(!Same);
        btnOK_->setEnabled(Same);
    };
    // textChanged, not textEdited, so the placeholders set by LoadControl count as well. Between
    // the loading of the first and the second box they differ for a moment; LoadOptions works the
    // result out again at its end.
    connect(Control<QLineEdit>("edtPP1"), &QLineEdit::textChanged, this, PasswordChange);
    connect(Control<QLineEdit>("edtPP2"), &QLineEdit::textChanged, this, PasswordChange);
    connect(groups_["pnlSpeed"], &QButtonGroup::idClicked, this, [this](int Tag) {
        // The order matters: the boxes still show the level being left, and ShowSpeedLevel
        // overwrites them. Tags run against the levels: tag 0, High, is level 3, and tag 3,
        // Background, is level 0. idClicked comes from a click, not from code that checks a
        // button.
        TakeSpeedLevel();
        ShowSpeedLevel(3 - Tag);
    });
    // The hot-key box records Esc; the Cancel button must not take it meanwhile.
    Control<QKeySequenceEdit>("hkHideKey")->installEventFilter(this);

    // Proxy page.
    auto* List = Control<QTreeWidget>("lvProxies");
    connect(List, &QTreeWidget::currentItemChanged, this, [this] { ProxyButtonsUpdate(); });
    // Fires for a changed tick, and also while SetProxyRows fills the list. A caller that only
    // loads sets loading_ around that call.
    connect(List, &QTreeWidget::itemChanged, this, [this] { Changed(); });
    connect(List, &QTreeWidget::itemDoubleClicked, this,
            [this, List](QTreeWidgetItem* Item) { EditProxyRow(List->indexOfTopLevelItem(Item)); });
    connect(Control<QPushButton>("btnPAdd"), &QPushButton::clicked, this, [this] { EditProxyRow(-1); });
    connect(Control<QPushButton>("btnPEdit"), &QPushButton::clicked, this, [this, List] {
        if (List->currentItem()) EditProxyRow(List->indexOfTopLevelItem(List->currentItem()));
    });
    connect(Control<QPushButton>("btnPRemove"), &QPushButton::clicked, this, [this, List] {
        QTreeWidgetItem* Item = List->currentItem();
        if (!Item) return;
        const int Index = List->indexOfTopLevelItem(Item);
        // Deleting the item also takes it out of the tree, so its index is fetched beforehand.
        delete Item;
        const int Count = List->topLevelItemCount();
        // Selects the row that moved into the gap, or the new last row. With three rows, removing
        // row 2 gives min(2, 1) = 1; removing row 0 keeps 0.
        if (Count > 0) List->setCurrentItem(List->topLevelItem(std::min(Index, Count - 1)));
        Changed();
        ProxyButtonsUpdate();
    });
    connect(Control<QPushButton>("btnPLoad"), &QPushButton::clicked, this, [this] {
        const QString File = QFileDialog::getOpenFileName(this, "Load", {}, "Text files (*.txt);;All files (*)");
        if (File.isEmpty()) return;
        std::error_code Ec;
        // The size is asked before anything is read, so a huge file is not pulled into memory. The
        // form with the error code reports a missing or unreadable file through Ec instead of
        // throwing.
        const auto Size = std::filesystem::file_size(S(File), Ec);
        if (Ec || Size > kMaxProxyFileBytes) {
            QMessageBox::warning(this, "Error", "The file cannot be read or is larger than 4 MB: " + File);
            return;
        }
        std::ifstream In(S(File), std::ios::binary);
        const std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
        // Loaded rows go behind the ones already there; loading does not replace the list.
        // SetProxyRows then rebuilds the whole tree from the joined rows.
        std::vector<TProxyRow> Rows = ProxyRows();
        for (TProxyRow& R : ProxyRowsOfText(Text)) Rows.push_back(std::move(R));
        SetProxyRows(Rows);
        Changed();
    });
    connect(Control<QPushButton>("btnPSave"), &QPushButton::clicked, this, [this] {
        const QString File = QFileDialog::getSaveFileName(this, "Save", {}, "Text files (*.txt);;All files (*)");
        if (File.isEmpty()) return;
        std::ofstream Out(S(File), std::ios::binary | std::ios::trunc);
        Out << ProxyListText(ProxyRows());
        if (!Out.good()) QMessageBox::warning(this, "Error", "Cannot write " + File);
    });
    connect(Control<QPushButton>("btnPAutoDetect"), &QPushButton::clicked, this, [this] {
        btnPAutoDetectClick([](const char* Name) {
            // getenv answers null for an unset variable, and a std::string must not be made from
            // null; such a variable counts as empty.
            const char* V = std::getenv(Name);
            return std::string(V ? V : "");
        });
    });
    connect(Control<QPushButton>("btnResetOptions"), &QPushButton::clicked, this, [this] {
        if (settings_.Bool(TSetting::ConfirmResetOptions) &&
            QMessageBox::question(this, "Tarnwell", "Are you sure you want to reset all Tarnwell settings?") !=
                QMessageBox::Yes)
            return;
        // LoadOptions then reads everything again from the live options and the shell's settings,
        // so edits made in this window but not yet applied are dropped too.
        DefaultOptions();
        LoadOptions();
    });
    connect(Control<QLabel>("lblICProtect"), &QLabel::linkActivated, this,
            [this] { tree_->setCurrentItem(NodeOfPage(kPagePassword)); });
    // Replaces the plain caption from the table, because linkActivated fires only for a link in
    // the text. The target "#" is a dummy: the handler opens the password page whatever the link
    // says.
    Control<QLabel>("lblICProtect")->setText("<a href=\"#\">Protect with password</a>");
    // Files page: the free space under the download root, the path length note, the clean-ups.
    auto* Free = Control<QLineEdit>("edtDSFree");
    // The box only shows a figure: it cannot be edited or reached with the Tab key, and its table
    // row has no value kind, so it is neither loaded nor stored.
    Free->setReadOnly(true);
    Free->setFocusPolicy(Qt::NoFocus);
    connect(Control<QLineEdit>("edtODirectory"), &QLineEdit::textChanged, this, &TdlgOptions::ShowFreeSpace);
    connect(Control<QLineEdit>("edtOProjectsDir"), &QLineEdit::textChanged, this, &TdlgOptions::ShowFreeSpace);
    connect(Control<QPushButton>("btnClean"), &QPushButton::clicked, this, &TdlgOptions::btnCleanClick);
    connect(Control<QPushButton>("btnClearURLsDB"), &QPushButton::clicked, this, &TdlgOptions::btnClearURLsDBClick);
    // Updates page.
    Control<QLabel>("lblStatus")->hide();
    // Messages of the update check are shown letter for letter; in automatic mode a label would
    // take text that looks like markup as rich text.
    Control<QLabel>("lblStatus")->setTextFormat(Qt::PlainText);
    connect(Control<QPushButton>("btnNVCheck"), &QPushButton::clicked, this, &TdlgOptions::btnNVCheckClick);
    // External browsers page.
    auto* Tools = Control<QListWidget>("bxOToolsList");
    connect(Tools, &QListWidget::currentRowChanged, this, &TdlgOptions::ToolsSelectionChanged);
    connect(Tools, &QListWidget::itemChanged, this, [this, Tools](QListWidgetItem* Item) {
        // Row N of the list belongs to tools_[N], and every change below has to keep the two in
        // step. loading_ filters out the signals of the dialog's own writes, and the range test
        // those that come while the two differ in length.
        const int Row = Tools->row(Item);
        if (loading_ || Row < 0 || Row >= int(tools_.size())) return;
        // Only the tick is taken from the item. The line is parsed and written back, so name, path
        // and hot key stay as stored.
        TToolLine T = ParseToolLine(tools_[std::size_t(Row)]);
        T.Offered = Item->checkState() == Qt::Checked;
        tools_[std::size_t(Row)] = ToolLineText(T);
        Changed();
    });
    connect(Control<QLineEdit>("edtOBrCaption"), &QLineEdit::textChanged, this, &TdlgOptions::ToolsBoxesChanged);
    connect(Control<QLineEdit>("edtOBrFile"), &QLineEdit::textChanged, this, &TdlgOptions::ToolsBoxesChanged);
    auto BoxesTool = [this](bool Offered) {
        TToolLine T;
        T.Name = S(Control<QLineEdit>("edtOBrCaption")->text());
        T.Path = S(Control<QLineEdit>("edtOBrFile")->text());
        const QKeySequence K = Control<QKeySequenceEdit>("hkOBrFile")->keySequence();
        // An empty sequence has no first key to read, so it is tested first and stored as 0. Of a
        // longer sequence only the first key combination is kept.
        T.HotKey = K.isEmpty() ? 0 : K[0].toCombined();
        T.Offered = Offered;
        return T;
    };
    connect(Control<QPushButton>("btnOBrAdd"), &QPushButton::clicked, this, [this, Tools, BoxesTool] {
        // A new browser goes to the end of the list, ticked. FillToolsList then empties the entry
        // boxes, so Add stays off until name and file are filled again.
        tools_.push_back(ToolLineText(BoxesTool(true)));
        FillToolsList();
        Control<QLineEdit>("edtOBrCaption")->setFocus();
        Control<QPushButton>("btnOBrAdd")->setEnabled(false);
        Control<QPushButton>("btnOBrRemove")->setEnabled(Tools->count() > 0 && Tools->currentRow() >= 0);
        Changed();
    });
    connect(Control<QPushButton>("btnOBrChange"), &QPushButton::clicked, this, [this, Tools, BoxesTool] {
        const int Row = Tools->currentRow();
        if (Row < 0 || Row >= int(tools_.size())) return;
        // The tick belongs to the list, not to the entry boxes, so it is carried over from the
        // item being changed.
        const TToolLine T = BoxesTool(Tools->item(Row)->checkState() == Qt::Checked);
        tools_[std::size_t(Row)] = ToolLineText(T);
        // setText fires itemChanged, whose handler would rewrite the line just stored and count as
        // a second change.
        loading_ = true;
        Tools->item(Row)->setText(Q(T.Name));
        loading_ = false;
        Changed();
    });
    connect(Control<QPushButton>("btnOBrRemove"), &QPushButton::clicked, this, [this, Tools] {
        const int Row = Tools->currentRow();
        if (Row < 0 || Row >= int(tools_.size())) return;
        // The line goes first, then the item. Taking the item can move the current row and signal
        // it, and the handler then reads tools_ with the row already gone.
        tools_.erase(tools_.begin() + Row);
        loading_ = true;
        delete Tools->takeItem(Row);
        loading_ = false;
        if (Tools->count() > 0) Tools->setCurrentRow(std::min(Row, Tools->count() - 1));
        // Called outright because setCurrentRow gives no signal when the row number stays the
        // same, and is skipped when the list is empty. The buttons and entry boxes would otherwise
        // still speak of the removed row.
        ToolsSelectionChanged();
        Changed();
    });
    connect(Control<QPushButton>("btnOBrBrowse"), &QPushButton::clicked, this, [this] {
        const QString File = QFileDialog::getOpenFileName(this, "Program", Control<QLineEdit>("edtOBrFile")->text());
        if (!File.isEmpty()) Control<QLineEdit>("edtOBrFile")->setText(File);
    });
    connect(Control<QPushButton>("btnADetect"), &QPushButton::clicked, this, [this] {
        AddDetectedTools(tools_, DetectInstalledBrowsers());
        FillToolsList();
        Changed();
    });
    for (const char* Name : {"btnBrowse", "Button1", "btnBrowse1"}) {
        // Pairs each browse button with the box it fills. Box points at a string literal, so the
        // handler can keep the bare pointer after this loop has ended.
        const char* Box = std::string_view(Name) == "btnBrowse" ? "edtODirectory"
                          : std::string_view(Name) == "Button1" ? "edtDTemp"
                                                                : "edtOProjectsDir";
        connect(findChild<QPushButton*>(Name), &QPushButton::clicked, this, [this, Box] {
            auto* E = Control<QLineEdit>(Box);
            const QString Dir = QFileDialog::getExistingDirectory(this, "Select directory:", E->text());
            // A cancelled folder dialog answers an empty text, which leaves the box as it was.
            if (!Dir.isEmpty()) E->setText(Dir);
        });
    }
}

// ---- Page switching -----------------------------------------------------------------------------

void TdlgOptions::OnTreeChange(QTreeWidgetItem* Current, QTreeWidgetItem* Previous) {
    // There is no current item after the tree's selection is cleared, as FormShow does before it
    // picks the start page.
    if (!Current) return;
    // Showing a page can fill its controls, and their signals must not count as edits. switching_
    // holds back Changed, and the state of Apply from before the switch is put back at the end.
    const bool ApplyWas = btnApply_->isEnabled();
    switching_ = true;
    const int N = Current->data(0, kPageNumberRole).toInt();
    lblDescr_->clear();
    if (N >= 0 && N < kPageCount) {
        const TOptionsPageInfo& P = kOptionsPages[N];
        ShowPage(P.Notebook, P.Description, P.HelpTopic);
        // The proxy rows are read from work_ at the first visit, not at each one, so edits survive
        // a change of page. StoreOptions relies on proxyShown_ as well: while it is false the tree
        // is empty and must not be stored.
        if (N == kPageProxy && !proxyShown_) LoadProxyPage();
        if (N == kPageFiles) ShowFreeSpace();
        // Refilled from tools_ at each visit. Finished edits are already in tools_ and stay; text
        // typed into the entry boxes but not added is cleared.
        if (N == kPageBrowsers) FillToolsList();
    }
    // Viewers and Editors also count here, because the test goes by the notebook "Nil" and not by
    // the place in the tree.
    const bool Category = N < 0 || N >= kPageCount || std::string_view(kOptionsPages[N].Notebook) == "Nil";
    switching_ = false;
    btnApply_->setEnabled(ApplyWas);
    // Runs last, with switching_ and Apply already put back, because selecting another item would
    // enter this method again.
    OpenFirstChild(Category, Current, Previous);
}

void TdlgOptions::Changed() {
    // The single gate to Apply for the widget signals: changes made while loading or while
    // switching pages are dropped.
    if (!switching_ && !loading_) btnApply_->setEnabled(true);
}

void TdlgOptions::FormShow() {
    CenterFormOnOwner(*this);
    LoadOptions();
    // Only tree nodes go; the pages and their controls stay. With the Updates node gone,
    // LoadControl and StoreControl still find its widgets by name.
    for (int N : {kPageEditors, kPageViewers}) delete NodeOfPage(N);
    if (settings_.Bool(TSetting::HideCheckNewVersion)) delete NodeOfPage(kPageUpdates);
    tree_->expandAll();
    tree_->setFocus();
    tree_->clearSelection();
    // With no current item, setting the start item below counts as a change and brings
    // OnTreeChange, even if that item was current before.
    tree_->setCurrentItem(nullptr);
    const int First = OpenAtSpeed ? kPageSpeed : StartPage;
    // OpenAtSpeed wins over StartPage. If the wanted node was removed above, nothing is selected.
    if (QTreeWidgetItem* Item = NodeOfPage(First)) tree_->setCurrentItem(Item);
    for (int I = 0; I < notebook_->count(); ++I)
        if (QWidget* Page = notebook_->widget(I)) StylePageHeader(*lblDescr_), (void)Page;
    // Comes last, after the loading and the first page switch, so the window opens with nothing to
    // apply.
    btnApply_->setEnabled(false);
}

void TdlgOptions::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    // A show event also comes when a hidden or minimized window returns. Loading again then would
    // throw away the user's edits.
    if (!shownOnce_) {
        shownOnce_ = true;
        FormShow();
    }
}

void TdlgOptions::keyPressEvent(QKeyEvent* Event) {
    // Reached by keys that the focused control did not use itself. F1 goes through the Help
    // button, so both take the same topic.
    if (Event->key() == Qt::Key_F1) {
        btnHelp_->click();
        return;
    }
    if (Event->key() == Qt::Key_F4) {
        edtFind_->setFocus();
        return;
    }
    QDialog::keyPressEvent(Event);
}

bool TdlgOptions::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == edtFind_) {
        // Enter in the search box runs the search at once instead of closing the dialog.
        if (Event->type() == QEvent::FocusIn) btnOK_->setDefault(false), btnOK_->setAutoDefault(false);
        // OK gets its default role back once the search box is left, so Enter confirms the dialog
        // again from the other controls.
        if (Event->type() == QEvent::FocusOut) btnOK_->setDefault(true);
        if (Event->type() == QEvent::KeyPress) {
            const int Key = static_cast<QKeyEvent*>(Event)->key();
            if (Key == Qt::Key_Return || Key == Qt::Key_Enter) {
                // The pending delayed search is stopped first, otherwise it would run a second
                // time for the same text. Answering true then swallows the key.
                tmrTreeSearch_->stop();
                find_.Search(edtFind_->text());
                return true;
            }
        }
    } else if (Event->type() == QEvent::ShortcutOverride || Event->type() == QEvent::KeyPress) {
        // The hot-key box keeps Esc for itself.
        if (static_cast<QKeyEvent*>(Event)->key() == Qt::Key_Escape) {
            // Accepting the ShortcutOverride event makes Qt deliver Esc as an ordinary key press
            // instead of a shortcut. Answering false lets the box receive the event and record the
            // key.
            Event->accept();
            return false;
        }
    }
    // Takes F4 before the watched box sees it; the hot-key box would record it as its key.
    // Answering true ends the event here, so it does not also reach keyPressEvent.
    if (Event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(Event)->key() == Qt::Key_F4) {
        edtFind_->setFocus();
        return true;
    }
    return QDialog::eventFilter(Watched, Event);
}

// ---- Enabling -------------------------------------------------------------------------------------

void TdlgOptions::UpdateEnabling() {
    // Works every rule out anew from the present ticks and keeps no state, so it can be called at
    // any time and in any order. Each button in the list in BuildPages calls it when toggled; a
    // new rule that reads another button needs that button added there.
    auto Checked = [this](const char* N) { return findChild<QAbstractButton*>(N)->isChecked(); };
    auto Enable = [this](const char* N, bool On) { findChild<QWidget*>(N)->setEnabled(On); };
    Enable("edtUAgent", Checked("rbUA2"));
    Enable("cbUAgent", Checked("rbUA1"));
    Enable("edtSpeed", Checked("cbSetSpeedLimit"));
    const bool Ext = Checked("rbDial3");
    // The login, retry and command boxes serve the external dialer alone, so they follow its radio
    // button together.
    for (const char* N : {"edtDEDial", "edtDEHangup", "edtLogin", "edtPassword", "edtRetries", "edtInterval"})
        Enable(N, Ext);
    Enable("dtHangUp", Checked("cbHangUpAt"));
    Enable("dtClose", Checked("cbCloseAt"));
    // Shutting down follows the program's exit, so it needs one of the two exit boxes. The extra
    // mode and hibernation need cbShutdown ticked as well: with cbCloseAt on and cbShutdown off,
    // cbShutdown can be set but the other two are greyed.
    const bool ShutdownOn = Checked("cbClose") || Checked("cbCloseAt");
    Enable("cbShutdown", ShutdownOn);
    Enable("cbShutdown2", ShutdownOn && Checked("cbShutdown"));
    Enable("cbHibernate", ShutdownOn && Checked("cbShutdown"));
    const bool Report = Checked("cbACPReport");
    for (const char* N : {"rbACPReport1", "rbACPReport2", "rbACPReport3"}) Enable(N, Report);
    // Each detail box needs both the report tick and its own kind. With E-mail chosen and
    // reporting on, the address and its two options are open while the sound and ICQ boxes are
    // greyed.
    Enable("cbACPSound", Report && Checked("rbACPReport1"));
    for (const char* N : {"edtACPEMail", "cbACPEDetailed", "cbACPEStats"}) Enable(N, Report && Checked("rbACPReport2"));
    Enable("edtACPICQ", Report && Checked("rbACPReport3"));
    Enable("cbRMore", Report);
    Enable("edtRMore", Report && Checked("cbRMore"));
    Enable("lblRMore", Report && Checked("cbRMore"));
    for (const char* N : {"cbXButton", "cbAMinimize", "cbATrayBalloon"}) Enable(N, Checked("cbTray"));
    Enable("edtAutoSave", Checked("bxAutoSave"));
    Enable("lblAutoSave", Checked("bxAutoSave"));
    Enable("cbACExitDownload", Checked("cbACExit"));
    Enable("cbOIAutoStart", Checked("cbOIDefaults"));
    // A chain: the default template opens automatic start, both together open the folder tick, and
    // all three open the folder name. Each line tests the whole chain, because a greyed box keeps
    // its tick.
    Enable("cbIPFolder", Checked("cbOIDefaults") && Checked("cbOIAutoStart"));
    Enable("cbIFolder", Checked("cbOIDefaults") && Checked("cbOIAutoStart") && Checked("cbIPFolder"));
    Enable("tbNVCheck", Checked("cbNVCheck"));
    Enable("lblNVPeriod", Checked("cbNVCheck"));
    Enable("edtOHTTPPort", Checked("cbHTTPStart"));
    Enable("cbOHTTPLocal", Checked("cbHTTPStart"));
    // Hidden, not greyed: the link to the password page matters once other computers may connect.
    Control<QLabel>("lblICProtect")->setVisible(!Checked("cbOHTTPLocal"));
}

// ---- Speed levels -------------------------------------------------------------------------------

void TdlgOptions::ShowSpeedLevel(int Level) {
    // A level outside 0 to 3 is ignored, because it indexes speeds_ and becomes speedShown_.
    if (Level < 0 || Level > 3) return;
    speedShown_ = Level;
    // The sign holds the tick and the size holds the number, so a limit that is switched off is
    // still remembered. 5000 shows a ticked box with 5000; -5000 shows an unticked box with the
    // same 5000.
    const std::int32_t V = speeds_[Level];
    const bool WasSwitching = switching_;
    switching_ = true;
    Control<QCheckBox>("cbSetSpeedLimit")->setChecked(V >= 0);
    // Widened to 64 bits before the sign is turned, because the smallest 32-bit value has no
    // positive counterpart in 32 bits.
    Control<QLineEdit>("edtSpeed")->setText(QString::number(V < 0 ? -std::int64_t(V) : V));
    Control<QLineEdit>("edtSpeed")->setEnabled(V >= 0);
    switching_ = WasSwitching;
}

void TdlgOptions::TakeSpeedLevel() {
    // All four levels share one tick and one box, so what they show has to be taken into speeds_
    // before another level is shown and before the options are stored.
    speeds_[speedShown_] = SpeedLevelFromPage(Control<QCheckBox>("cbSetSpeedLimit")->isChecked(),
                                              S(Control<QLineEdit>("edtSpeed")->text()), speeds_[speedShown_]);
}

// ---- Proxy page ---------------------------------------------------------------------------------

void TdlgOptions::LoadProxyPage() {
    std::vector<TProxyRow> Rows;
    for (int I = 0; I < work_.ProxyList.Count(); ++I)
        if (std::optional<TProxyRow> Row = ProxyRowOfLine(work_.ProxyList[I])) Rows.push_back(std::move(*Row));
    // The old value is kept and put back instead of false, so a caller that is itself loading
    // stays marked as loading. Filling the list fires itemChanged for each row.
    const bool Was = loading_;
    loading_ = true;
    SetProxyRows(Rows);
    loading_ = Was;
    proxyShown_ = true;
}

// The tree is the only place where edited rows are kept; this reads them all back, ticks and
// hidden passwords included. A port text that is no number reads as 0.
std::vector<TProxyRow> TdlgOptions::ProxyRows() const {
    std::vector<TProxyRow> Rows;
    auto* List = Control<QTreeWidget>("lvProxies");
    for (int I = 0; I < List->topLevelItemCount(); ++I) {
        const QTreeWidgetItem* Item = List->topLevelItem(I);
        TProxyRow R;
        R.Type = S(Item->text(0));
        R.Host = S(Item->text(1));
        R.Port = Item->text(2).toInt();
        R.User = S(Item->text(3));
        R.Password = S(Item->data(0, Qt::UserRole).toString());
        R.On = Item->checkState(0) == Qt::Checked;
        Rows.push_back(std::move(R));
    }
    return Rows;
}

// Replaces the whole list. The old items and the selection are lost, so the buttons are brought up
// to date at the end, and a caller that wants a row selected does it afterwards. loading_ is left
// to the caller.
void TdlgOptions::SetProxyRows(const std::vector<TProxyRow>& Rows) {
    auto* List = Control<QTreeWidget>("lvProxies");
    List->clear();
    for (const TProxyRow& R : Rows) {
        auto* Item = new QTreeWidgetItem(List, {Q(R.Type), Q(R.Host), QString::number(R.Port), Q(R.User)});
        // The password is kept as item data and is not displayed; ProxyRows reads it from the same
        // role.
        Item->setData(0, Qt::UserRole, Q(R.Password));
        Item->setFlags(Item->flags() | Qt::ItemIsUserCheckable);
        Item->setCheckState(0, R.On ? Qt::Checked : Qt::Unchecked);
    }
    ProxyButtonsUpdate();
}

void TdlgOptions::ProxyButtonsUpdate() {
    auto* List = Control<QTreeWidget>("lvProxies");
    const bool Selected = List->currentItem() != nullptr;
    Control<QPushButton>("btnPEdit")->setEnabled(Selected);
    Control<QPushButton>("btnPRemove")->setEnabled(Selected);
    Control<QPushButton>("btnPSave")->setEnabled(List->topLevelItemCount() > 0);
}

// A row number inside the list edits that row; any other, such as the -1 from Add, appends a new
// one. The list is read, changed in one place and rebuilt as a whole, so the edited or new row has
// to be selected again afterwards.
void TdlgOptions::EditProxyRow(int Row) {
    std::vector<TProxyRow> Rows = ProxyRows();
    TdlgSetProxy D(this);
    if (Row >= 0 && Row < int(Rows.size())) D.SetRow(Rows[Row]);
    if (D.exec() != QDialog::Accepted) return;
    TProxyRow R = D.Row();
    if (Row >= 0 && Row < int(Rows.size())) {
        // The tick is not part of the row dialog's answer here: an edited row keeps its own, a new
        // one starts switched on.
        R.On = Rows[Row].On;
        Rows[Row] = R;
    } else {
        R.On = true;
        Rows.push_back(R);
        Row = int(Rows.size()) - 1;
    }
    SetProxyRows(Rows);
    auto* List = Control<QTreeWidget>("lvProxies");
    List->setCurrentItem(List->topLevelItem(Row));
    Changed();
}

// Asks the sources in turn: the desktop's auto-configuration file, the environment read through
// GetEnv, then the desktop's manual settings. The first one that serves replaces the list as a
// whole; it is not merged with the rows already there, and if none gives a row the list ends
// empty.
void TdlgOptions::btnPAutoDetectClick(const std::function<std::string(const char*)>& GetEnv) {
    // The desktop's own settings, as gsettings prints them.
    auto Get = [](const char* Schema, const char* Key) {
        QProcess P;
        P.start("gsettings", {"get", Schema, Key});
        // Waits at most two seconds for each question, with the window standing still meanwhile. A
        // missing gsettings program, a timeout or a failed query each give an empty text, which
        // the callers treat as not set.
        if (!P.waitForFinished(2000) || P.exitCode() != 0) return std::string();
        return GsettingsValue(P.readAllStandardOutput().toStdString());
    };
    const std::string Mode = Get("org.gnome.system.proxy", "mode");
    // In automatic mode the desktop names a proxy auto-configuration file: its proxies are
    // offered first, and a chosen one becomes the list.
    if (const std::string Url = Mode == "auto" ? Get("org.gnome.system.proxy", "autoconfig-url") : std::string();
        !Url.empty()) {
        TdlgProxyURLDetect Detect(Url, this);
        // Cancelling falls through to the environment and the desktop's settings below. Accepting
        // ends the search here, even when no row was chosen.
        if (Detect.exec() == QDialog::Accepted) {
            std::vector<TProxyRow> Chosen;
            if (std::optional<TProxyRow> Row = Detect.SelectedRow()) Chosen.push_back(*Row);
            SetProxyRows(Chosen);
            // Marks the list as the real one, so StoreOptions writes it and a later visit to the
            // page does not load over it from work_.
            proxyShown_ = true;
            Changed();
            return;
        }
    }
    std::vector<TProxyRow> Rows = ProxiesOfEnvironment(GetEnv);
    // The desktop's hosts are asked for only if the environment named no proxy, and only in manual
    // mode. In other modes just the mode is passed on.
    if (Rows.empty()) {
        TDesktopProxy D;
        D.Mode = Mode;
        if (D.Mode == "manual") {
            D.HttpHost = Get("org.gnome.system.proxy.http", "host");
            D.HttpPort = IntOfText(Get("org.gnome.system.proxy.http", "port"), 0);
            D.SocksHost = Get("org.gnome.system.proxy.socks", "host");
            D.SocksPort = IntOfText(Get("org.gnome.system.proxy.socks", "port"), 0);
        }
        Rows = ProxiesOfDesktop(D);
    }
    SetProxyRows(Rows);
    proxyShown_ = true;
    Changed();
}

// ---- Loading ------------------------------------------------------------------------------------

bool TdlgOptions::PasswordsMatch() const {
    // Untouched boxes match too, because LoadControl fills both with the same number of
    // placeholders.
    return Control<QLineEdit>("edtPP1")->text() == Control<QLineEdit>("edtPP2")->text();
}

void TdlgOptions::LoadOptions() {
    // Stays set to the end, so that none of the many writes below enables Apply.
    loading_ = true;
    work_ = *CurrentOptions();
    if (work_.ConnRetries < 0) {
        // A negative count stands for no limit and is shown as such from the start.
        work_.ConnRetries = 1000000;
        // The live options get the same value at once, without waiting for OK, so that the copy in
        // work_ and the options it came from agree.
        UpdateOptions([](ProgramOptions& O) { O.ConnRetries = 1000000; });
    }
    if (ctx_.Settings) settings_ = *ctx_.Settings;
    tools_ = ToolLinesOfText(settings_.Text(TSetting::Browsers));
    FillToolsList();
    speeds_ = work_.Speeds;
    // Rows whose value depends on several controls, the user agent and the speed levels, are
    // skipped by LoadControl and set by the lines that follow.
    for (const TOptionControl& C : OptionControls()) LoadControl(C);
    // A stored mode outside 0 to 3 is drawn into the range. Mode 3 shows speeds_[3] and checks tag
    // 3 - 3 = 0, High; mode 0 checks tag 3, Background.
    ShowSpeedLevel(std::clamp(work_.SpeedMode, 0, 3));
    CheckRadioByTag(*groups_["pnlSpeed"], 3 - std::clamp(work_.SpeedMode, 0, 3));
    // The user agent: a preset when one matches, the typed text otherwise.
    std::string Agent = work_.UAgent;
    auto* Presets = Control<QComboBox>("cbUAgent");
    // Clears the choice, so that picking the matched preset below is a real selection. The handler
    // on this box ignores both while loading_ is set.
    Presets->setCurrentIndex(-1);
    Control<QRadioButton>("rbUA2")->setChecked(true);
    const int Preset = MatchUserAgentPreset(Agent, ctx_.LearnedAgent);
    // Agent is written back after the match, so work_ holds the text as the match left it.
    work_.UAgent = Agent;
    Control<QLineEdit>("edtUAgent")->setText(Q(Agent));
    if (Preset >= 0) {
        Presets->setCurrentIndex(Preset);
        Control<QRadioButton>("rbUA1")->setChecked(true);
    }
    // A marker at the end says the text was entered as custom. It is cut off for display and the
    // Custom button wins, even if a preset matched. StoreControl puts the marker back while Custom
    // is checked.
    if (!Agent.empty() && Agent.back() == kCustomAgentMarker) {
        Control<QLineEdit>("edtUAgent")->setText(Q(Agent.substr(0, Agent.size() - 1)));
        Control<QRadioButton>("rbUA2")->setChecked(true);
    }
    // Throws away the shown rows; the next visit to the proxy page fills them from the fresh
    // work_.
    proxyShown_ = false;
    Control<QTreeWidget>("lvProxies")->clear();
    // Needed although toggled buttons call it as well: a button that already stood at its loaded
    // value gives no signal.
    UpdateEnabling();
    const bool Same = PasswordsMatch();
    Control<QLabel>("lblPPMismatch")->setVisible(!Same);
    btnOK_->setEnabled(Same);
    loading_ = false;
}

void TdlgOptions::LoadControl(const TOptionControl& C) {
    // The widget is cast to each type the switch may need, and the casts that do not fit give
    // null. Each case uses the pointer that suits its value kind, so a table row must pair the
    // value with a fitting control kind.
    QWidget* W = findChild<QWidget*>(C.Name);
    auto* E = qobject_cast<QLineEdit*>(W);
    auto* B = qobject_cast<QAbstractButton*>(W);
    auto* Cb = qobject_cast<QComboBox*>(W);
    auto* T = qobject_cast<QTimeEdit*>(W);
    auto* Sl = qobject_cast<QSlider*>(W);
    auto Num = [&](std::int32_t Value) { E->setText(QString::number(Value)); };
    // Called once for each radio button of a group; the one whose tag equals the stored value is
    // checked.
    auto Radio = [&](int Tag) { B->setChecked(C.Tag == Tag); };
    const ProgramOptions& O = work_;
    switch (C.Value) {
        case V::None: break;
        case V::OptBool: B->setChecked(O.*C.Bool); break;
        case V::OptInt: Num(O.*C.Int); break;
        case V::OptText: E->setText(Q(O.*C.Text)); break;
        case V::ShellBool: B->setChecked(settings_.Bool(C.Setting)); break;
        case V::ShellText: E->setText(Q(settings_.Text(C.Setting))); break;
        case V::Connections: Num(O.HTTPCount); break;
        // Kept in milliseconds, shown in seconds: 60000 shows as 60.
        case V::TimeOut: Num(O.TimeOut / 1000); break;
        case V::Pause: E->setText(Q(FormatDelayRange(O.NPause, O.NRndPause, O.ZeroRndPause))); break;
        case V::ConnRetries: Num(O.ConnRetries); break;
        case V::UserAgentPreset: case V::UserAgentCustom: case V::UserAgentText: break;  // after the rows
        case V::SpeedMode: case V::SpeedLimited: case V::SpeedText: break;                // after the rows
        case V::RtspBandwidth: Cb->setCurrentIndex(RtspItemOfValue(settings_.Int(TSetting::StreamsBandwidth))); break;
        case V::BitTorrentPeers: Num(settings_.Int(TSetting::DefMaxPeers)); break;
        // Everything but 2 shows as no automatic dialling, including 1, whose button is disabled.
        case V::DialMode: Radio(O.AConnect == 2 ? 2 : 0); break;
        case V::DialRetries: Num(O.Retries); break;
        case V::DialInterval: Num(O.ADiscTime); break;
        case V::DialLogin: E->setText(Q(O.ALogin)); break;
        case V::DialPassword: E->setText(Q(O.APassword)); break;
        case V::HangUpAt: B->setChecked(O.AHangupAt != 0); break;
        // 0 means that no time is set; the box then keeps the time it was made with.
        case V::HangUpAtTime: if (O.AHangupAt != 0) T->setTime(TimeOfDay(O.AHangupAt)); break;
        case V::CloseAt: B->setChecked(O.ACloseAt != 0); break;
        case V::CloseAtTime: if (O.ACloseAt != 0) T->setTime(TimeOfDay(O.ACloseAt)); break;
        case V::ReportOn: B->setChecked(CompletionReportView(O.CompletionReport).On); break;
        case V::ReportKind: {
            const int Kind = CompletionReportView(O.CompletionReport).Kind;
            // A negative kind names no button, so the group is left as it is.
            if (Kind >= 0) Radio(Kind);
            break;
        }
        case V::ReportSound: case V::ReportEMail: case V::ReportIcq: {
            const int Kind = CompletionReportView(O.CompletionReport).Kind;
            const int Mine = C.Value == V::ReportSound ? 0 : C.Value == V::ReportEMail ? 1 : 2;
            // The three kinds share the one ReportString. It is shown in the box of the stored
            // kind and the other two stay empty, so an address does not turn up as a sound.
            const QString Text = Kind == Mine ? Q(O.ReportString) : QString();
            if (Cb) Cb->setEditText(Text);
            else E->setText(Text);
            break;
        }
        case V::ReportMoreOn: B->setChecked(ReportMoreView(O.ReportMore).On); break;
        case V::ReportMoreCount: Num(ReportMoreView(O.ReportMore).Count); break;
        case V::Shutdown: B->setChecked(O.AShutdown != 0); break;
        // AShutExtra holds two switches: bit 1 for the extra mode and bit 2 for hibernation. A
        // value of 3 ticks both boxes.
        case V::ShutdownExtra: B->setChecked((O.AShutExtra & 1) != 0); break;
        case V::Hibernate: B->setChecked((O.AShutExtra & 2) != 0); break;
        case V::HideKey:
            static_cast<QKeySequenceEdit*>(W)->setKeySequence(QKeySequence(settings_.Int(TSetting::HideKey)));
            break;
        case V::Password1: case V::Password2: {
            // Of the password only the number of characters is known. That many placeholders are
            // shown, at least 1 so that a set password is visible and at most 64. With no password
            // both boxes are empty.
            const std::int32_t Length = settings_.Text(TSetting::Protection).empty()
                                            ? 0 : std::clamp(settings_.Int(TSetting::PDigNumber), 1, 64);
            E->setText(QString(Length, QChar(kPasswordPlaceholder)));
            break;
        }
        case V::ServerUser: E->setText(Q(AltBase64Decode(settings_.Text(TSetting::HU)))); break;
        case V::ServerPassword:
            // Only a hash is kept: a set password shows as placeholders.
            E->setText(settings_.Text(TSetting::HP).empty() ? QString()
                                                            : QString(kServerPasswordPlaceholders, QChar(kPasswordPlaceholder)));
            break;
        case V::DownloadRoot: E->setText(Q(O.PathPrefix)); break;
        case V::DiskSpace: Num(O.DiskSpace); break;
        case V::TempFolder: E->setText(Q(O.TempDirectory)); break;
        case V::ProjectsFolder: E->setText(Q(settings_.Text(TSetting::CurrentDir))); break;
        case V::AutoSaveMinutes: Num(settings_.Int(TSetting::IAutoSave)); break;
        // ConfirmExit holds two bits: 1 for asking at exit, 2 for asking only during downloads. A
        // value of 3 ticks both.
        case V::ConfirmExitAlways: B->setChecked((settings_.Int(TSetting::ConfirmExit) & 1) != 0); break;
        case V::ConfirmExitActive: B->setChecked((settings_.Int(TSetting::ConfirmExit) & 2) != 0); break;
        case V::ConfirmURLMoved: {
            const int M = settings_.Int(TSetting::ConfirmURLMoved);
            Radio(M == 1 || M == 2 ? M : 0);
            break;
        }
        case V::ClipboardFilter: Cb->setCurrentIndex(std::clamp(settings_.Int(TSetting::ClipBoardFilter), 0, 1)); break;
        // No separate switch is stored: a folder name that is not empty means on. StoreControl
        // saves an empty name when the box is off.
        case V::IntegrationFolderOn: B->setChecked(!settings_.Text(TSetting::IFolder).empty()); break;
        case V::IntegrationFolder: Cb->setEditText(Q(settings_.Text(TSetting::IFolder))); break;
        case V::VersionCheckOn: B->setChecked(VersionCheckView(settings_.Int(TSetting::NVCheck)).On); break;
        case V::VersionCheckDays:
            Sl->setValue(VersionCheckView(settings_.Int(TSetting::NVCheck)).Days);
            // Written outright because the slider sends no signal when the loaded value equals the
            // one it already has, and the label would stay empty.
            Control<QLabel>("lblNVPeriod")->setText(QString::number(Sl->value()) + " days");
            break;
        // MapMode packs two choices: bit 0 for which sites the map shows, bit 1 for the sort
        // order. The value 2 means the selected project's sites, sorted by extension.
        case V::MapMode: Radio(settings_.Int(TSetting::MapMode) & 1); break;
        case V::MapSortByExtension: Radio((settings_.Int(TSetting::MapMode) >> 1) & 1); break;
        case V::DoubleClick: Radio(settings_.Int(TSetting::DblClkAction)); break;
        // Kilobytes to megabytes, held to the slider's range: 5120 gives 5, and anything under
        // 1024 shows as 1.
        case V::MapCache: Sl->setValue(std::clamp(O.MPXCacheMax / 1024, 1, 100)); break;
        case V::ParsingLimit: {
            const std::int32_t Limit = settings_.Int(TSetting::MaxParsers);
            // With no limit stored the box shows the number of processors, which is also the
            // largest value StoreOptions accepts.
            Num(Limit > 0 ? Limit : ctx_.ProcessorCount);
            break;
        }
        case V::ServerStart: B->setChecked(O.HTTPStart); break;
        case V::ServerPort: Num(O.HTTPPort); break;
        case V::ServerLocalOnly: B->setChecked(settings_.Bool(TSetting::HTTPLocalAccess)); break;
        case V::ShowMode: Cb->setCurrentIndex(std::clamp(settings_.Int(TSetting::ShowMode), 0, 2)); break;
        case V::BrowserEngine: Radio(settings_.Bool(TSetting::AllowChrome) ? 1 : 0); break;
    }
}

// ---- Storing ------------------------------------------------------------------------------------

void TdlgOptions::StoreControl(const TOptionControl& C) {
    // Takes one control into work_ or settings_ and changes nothing outside the dialog. Where two
    // controls make up one value, one of the two cases writes it and the other just breaks.
    QWidget* W = findChild<QWidget*>(C.Name);
    auto* E = qobject_cast<QLineEdit*>(W);
    auto* B = qobject_cast<QAbstractButton*>(W);
    auto* Cb = qobject_cast<QComboBox*>(W);
    auto* T = qobject_cast<QTimeEdit*>(W);
    auto* Sl = qobject_cast<QSlider*>(W);
    auto Text = [&] { return S(E ? E->text() : Cb ? Cb->currentText() : QString()); };
    auto Checked = [&](const char* N) { return findChild<QAbstractButton*>(N)->isChecked(); };
    auto GroupTag = [&] { return GetCheckedRadioTag(*groups_[C.Group]); };
    ProgramOptions& O = work_;
    switch (C.Value) {
        case V::None: break;
        case V::OptBool: O.*C.Bool = B->isChecked(); break;
        // A text that is not a number keeps the old value.
        case V::OptInt: O.*C.Int = IntOfText(Text(), O.*C.Int); break;
        case V::OptText: O.*C.Text = Text(); break;
        case V::ShellBool: settings_.SetBool(C.Setting, B->isChecked()); break;
        case V::ShellText: settings_.SetText(C.Setting, Text()); break;
        case V::Connections: O.HTTPCount = ConnectionsOfText(Text(), settings_.Int(TSetting::ConnectionsLimit)); break;
        case V::TimeOut: O.TimeOut = TimeOutOfText(Text()); break;
        case V::Pause: ParseDelayRange(Text(), O.NPause, O.NRndPause, O.ZeroRndPause); break;
        case V::ConnRetries: O.ConnRetries = RetriesOfText(Text()); break;
        case V::UserAgentText: {
            std::string Agent = Text();
            // The marker lets LoadOptions tell a custom text from a preset with the same words. A
            // preset is stored as the plain text that choosing it put into this box.
            if (Checked("rbUA2")) Agent += kCustomAgentMarker;
            O.UAgent = Agent;
            break;
        }
        case V::UserAgentPreset: case V::UserAgentCustom: break;
        case V::SpeedMode: case V::SpeedLimited: case V::SpeedText: break;  // in their step
        case V::RtspBandwidth:
            // With no item chosen the index is -1, which must not be used on the table; the stored
            // value stays.
            if (Cb->currentIndex() >= 0)
                settings_.SetInt(TSetting::StreamsBandwidth, kRtspBandwidths[Cb->currentIndex()].Stored);
            break;
        case V::BitTorrentPeers: {
            const std::int32_t N = IntOfText(Text(), settings_.Int(TSetting::DefMaxPeers));
            // A count outside 1 to 100 is dropped and the old one stays; it is not moved to the
            // nearest limit.
            if (N >= 1 && N <= 100) settings_.SetInt(TSetting::DefMaxPeers, N);
            break;
        }
        // Each button of the group passes here, and only the checked one may write; otherwise the
        // last row would win. The same test guards the other radio cases.
        case V::DialMode: if (B->isChecked()) O.AConnect = C.Tag == 1 ? 0 : C.Tag; break;
        case V::DialRetries: O.Retries = IntOfText(Text(), 99); break;
        case V::DialInterval: O.ADiscTime = std::max(1, IntOfText(Text(), 10)); break;
        case V::DialLogin: O.ALogin = Text(); break;
        case V::DialPassword: O.APassword = Text(); break;
        case V::HangUpAt: break;
        // Midnight is the fraction 0, which would read as switched off, so at least 1e-9 of a day
        // is stored. That is far below a second and loads again as 00:00. The exit time below
        // follows the same rule.
        case V::HangUpAtTime: O.AHangupAt = Checked("cbHangUpAt") ? std::max(DayFraction(T->time()), 1e-9) : 0; break;
        case V::CloseAt: break;
        case V::CloseAtTime: O.ACloseAt = Checked("cbCloseAt") ? std::max(DayFraction(T->time()), 1e-9) : 0; break;
        case V::ReportOn: break;
        case V::ReportKind:
            // The report tick and the chosen kind are stored as one number, which is why ReportOn
            // has nothing to do by itself.
            if (B->isChecked()) O.CompletionReport = CompletionReportValue(Checked("cbACPReport"), C.Tag);
            break;
        case V::ReportSound: case V::ReportEMail: case V::ReportIcq: {
            const int Mine = C.Value == V::ReportSound ? 0 : C.Value == V::ReportEMail ? 1 : 2;
            // All three boxes pass here, but only the one of the chosen kind may write
            // ReportString; an empty box of another kind would otherwise erase it.
            if (GetCheckedRadioTag(*groups_["pnlACPReport"]) == Mine &&
                findChild<QAbstractButton*>(Mine == 0 ? "rbACPReport1" : Mine == 1 ? "rbACPReport2" : "rbACPReport3")
                    ->isChecked())
                O.ReportString = Text();
            break;
        }
        case V::ReportMoreOn: break;
        case V::ReportMoreCount: O.ReportMore = ReportMoreValue(Checked("cbRMore"), Text()); break;
        case V::Shutdown: O.AShutdown = B->isChecked() ? 1 : 0; break;
        // Replaces its own bit and keeps the other: with 2 stored, ticking the extra mode gives 3,
        // and unticking it again gives 2.
        case V::ShutdownExtra: O.AShutExtra = (O.AShutExtra & ~1) | (B->isChecked() ? 1 : 0); break;
        case V::Hibernate: O.AShutExtra = (O.AShutExtra & ~2) | (B->isChecked() ? 2 : 0); break;
        case V::HideKey: {
            const QKeySequence K = static_cast<QKeySequenceEdit*>(W)->keySequence();
            settings_.SetInt(TSetting::HideKey, K.isEmpty() ? 0 : K[0].toCombined());
            break;
        }
        case V::Password1: {
            const std::string P1 = Text(), P2 = S(Control<QLineEdit>("edtPP2")->text());
            // An empty answer leaves the stored password untouched. Otherwise the new value and
            // its length are set together, as the length decides how many placeholders LoadControl
            // shows.
            if (std::optional<std::string> Stored = ProtectionAfterBoxes(P1, P2)) {
                settings_.SetText(TSetting::Protection, *Stored);
                // Counted as Qt counts characters, not as UTF-8 bytes: an "ä" adds 1 to the
                // placeholders, not 2.
                settings_.SetInt(TSetting::PDigNumber, std::int32_t(QString::fromStdString(P1).size()));
            }
            break;
        }
        case V::Password2: break;
        case V::ServerUser: settings_.SetText(TSetting::HU, AltBase64Encode(Text())); break;
        case V::ServerPassword:
            // This password has no second box, so the same text stands for both entries.
            if (std::optional<std::string> Stored = ProtectionAfterBoxes(Text(), Text()))
                settings_.SetText(TSetting::HP, *Stored);
            break;
        case V::DownloadRoot: break;  // in the last step
        case V::DiskSpace: O.DiskSpace = IntOfText(Text(), 5); break;
        case V::TempFolder: break;  // in the last step
        case V::ProjectsFolder: {
            std::string Dir = Text();
            // The folder is kept with backslashes whichever way it was typed: "a/b" is stored as
            // "a\b".
            std::replace(Dir.begin(), Dir.end(), '/', '\\');
            settings_.SetText(TSetting::CurrentDir, Dir);
            break;
        }
        case V::AutoSaveMinutes: settings_.SetInt(TSetting::IAutoSave, std::max(1, IntOfText(Text(), 5))); break;
        case V::ConfirmExitAlways:
            // Both exit boxes are written here in one number, so ConfirmExitActive has nothing
            // left to store.
            settings_.SetInt(TSetting::ConfirmExit, (Checked("cbACExit") ? 1 : 0) | (Checked("cbACExitDownload") ? 2 : 0));
            break;
        case V::ConfirmExitActive: break;
        case V::ConfirmURLMoved: if (B->isChecked()) settings_.SetInt(TSetting::ConfirmURLMoved, C.Tag); break;
        case V::ClipboardFilter: settings_.SetInt(TSetting::ClipBoardFilter, Cb->currentIndex()); break;
        case V::IntegrationFolderOn: break;
        case V::IntegrationFolder:
            settings_.SetText(TSetting::IFolder, Checked("cbIPFolder") ? Text() : std::string());
            break;
        case V::VersionCheckOn: break;
        case V::VersionCheckDays:
            settings_.SetInt(TSetting::NVCheck, VersionCheckValue(Checked("cbNVCheck"), Sl->value()));
            break;
        case V::MapMode:
            // Changes bit 0 and keeps the sort order in bit 1: with 3 stored, choosing the first
            // map mode (tag 0) gives 2. The sort case below does the reverse and shifts its tag by
            // one place.
            if (B->isChecked()) settings_.SetInt(TSetting::MapMode, (settings_.Int(TSetting::MapMode) & ~1) | C.Tag);
            break;
        case V::MapSortByExtension:
            if (B->isChecked())
                settings_.SetInt(TSetting::MapMode, (settings_.Int(TSetting::MapMode) & ~2) | (C.Tag << 1));
            break;
        case V::DoubleClick: if (B->isChecked()) settings_.SetInt(TSetting::DblClkAction, GroupTag()); break;
        case V::MapCache: O.MPXCacheMax = Sl->value() * 1024; break;
        case V::ParsingLimit: break;  // in the last step
        case V::ServerStart: break;   // in the web server step
        case V::ServerPort: break;
        case V::ServerLocalOnly: break;
        case V::ShowMode: settings_.SetInt(TSetting::ShowMode, Cb->currentIndex()); break;
        case V::BrowserEngine: if (B->isChecked()) settings_.SetBool(TSetting::AllowChrome, C.Tag == 1); break;
    }
}

void TdlgOptions::StoreOptions() {
    auto Step = [this](const char* Name) {
        if (ctx_.OnStep) ctx_.OnStep(Name);
    };
    // The controls into the working copies first; the steps then hand them over in their order.
    const ProgramOptions Before = *CurrentOptions();
    // Taken before StoreControl writes to settings_; the web server step compares this state with
    // the new one.
    const TShellSettings SettingsBefore = settings_;
    for (const TOptionControl& C : OptionControls()) StoreControl(C);
    ProgramOptions& W = work_;
    // Each step changes just the members it names in the live options, not the whole record, so
    // other members keep what the program has set meanwhile. An option that no step names does not
    // leave work_.
    auto Publish = [](const std::function<void(ProgramOptions&)>& Change) { UpdateOptions(Change); };

    Step("dial-up credentials");
    Publish([&](ProgramOptions& O) {
        O.ALogin = W.ALogin;
        O.APassword = W.APassword;
    });
    Step("connections");
    Publish([&](ProgramOptions& O) {
        O.HTTPCount = W.HTTPCount;
        O.TimeOut = W.TimeOut;
        O.ConnRetries = W.ConnRetries;
        O.NPause = W.NPause;
        O.NRndPause = W.NRndPause;
        O.ZeroRndPause = W.ZeroRndPause;
    });
    Step("web server");
    {
        // The old state comes from the copies made at the top, because this step is about to
        // overwrite both the options and the setting.
        const TServerSettings Old{Before.HTTPStart, Before.HTTPPort, SettingsBefore.Bool(TSetting::HTTPLocalAccess)};
        TServerSettings New;
        New.Start = Control<QCheckBox>("cbHTTPStart")->isChecked();
        New.Port = IntOfText(S(Control<QLineEdit>("edtOHTTPPort")->text()), 800);
        // An unreadable port already reads as 800, and a number outside the range becomes 800 too:
        // 0 is not kept.
        if (New.Port < 1 || New.Port > kMaxServerPort) New.Port = 800;
        New.LocalOnly = Control<QCheckBox>("cbOHTTPLocal")->isChecked();
        // Opening the server to other computers without its password is refused.
        if (!New.LocalOnly && !settings_.Bool(TSetting::HTTPSrvPasswordProtect)) {
            New.LocalOnly = true;
            Control<QCheckBox>("cbOHTTPLocal")->setChecked(true);
            QMessageBox::warning(this, "Options",
                                 "Access from other computers needs the Internal server's password: turn on "
                                 "\"Protect access to the Internal server from other computers\" first.");
        }
        settings_.SetBool(TSetting::HTTPLocalAccess, New.LocalOnly);
        Publish([&](ProgramOptions& O) {
            O.HTTPStart = New.Start;
            O.HTTPPort = New.Port;
        });
        // Goes before the server is restarted, so the new start finds the new access rules. It
        // runs even when no restart follows, as a changed user or password alone needs it.
        if (ctx_.ServerAccess) ctx_.ServerAccess(settings_);
        const TServerAction Action = ServerActionOnStore(Old, New);
        if (Action != TServerAction::None && ctx_.WebServer) ctx_.WebServer(Action);
    }
    Step("cookies");
    Publish([&](ProgramOptions& O) {
        O.IECookies = W.IECookies;
        O.NTLMProxy = W.NTLMProxy;
        O.FTPPasv = W.FTPPasv;
    });
    Step("proxy list");
    // If the page was not opened the tree is empty, and storing it would wipe the proxy list.
    if (proxyShown_) {
        TStringList Lines;
        for (const TProxyRow& R : ProxyRows())
            if (!R.Host.empty()) Lines.Add(ProxyLineOfRow(R));
        Publish([&](ProgramOptions& O) { O.ProxyList.Assign(Lines); });
        std::string Error;
        // The file is written only if a data folder is known. A failure is shown, but the new list
        // is already live and the remaining steps go on.
        if (!ctx_.DataFolder.empty() && !SaveProxyFile(ctx_.DataFolder, Lines, Error))
            QMessageBox::warning(this, "Error", Q(Error));
    }
    Step("projects folder and tools");
    // The browser lines live in tools_ while the dialog is open and become one text setting here.
    settings_.SetText(TSetting::Browsers, ToolListText(tools_));
    Step("confirmations, map, tray, double click, auto-save, hide key");
    Publish([&](ProgramOptions& O) { O.SysTray = W.SysTray; });
    Step("user agent, splash, disk space");
    Publish([&](ProgramOptions& O) {
        O.UAgent = W.UAgent;
        O.DiskSpace = W.DiskSpace;
    });
    // Nothing is published under this name: its values are shell settings, already in settings_,
    // and reach the program at the apply step. Other steps without a Publish work the same way.
    Step("clipboard and default template");
    Step("dial-up, hang-up, shut-down and times");
    Publish([&](ProgramOptions& O) {
        O.AConnect = W.AConnect;
        O.Retries = W.Retries;
        O.ADiscTime = W.ADiscTime;
        O.AEDial = W.AEDial;
        O.AEHangup = W.AEHangup;
        O.ADisconnect = W.ADisconnect;
        O.AClose = W.AClose;
        O.AShutdown = W.AShutdown;
        O.AShutExtra = W.AShutExtra;
        O.AHangupAt = W.AHangupAt;
        O.ACloseAt = W.ACloseAt;
    });
    // Dialling switched on: the one dialer window is there from now on (it dials when a download
    // needs the line).
    if (W.AConnect == 2) DialerWindow(true);
    Step("browser menus and the folder for new projects");
    Step("mail server and completion report");
    Publish([&](ProgramOptions& O) {
        O.SMTPHost = W.SMTPHost;
        O.CompletionReport = W.CompletionReport;
        O.ReportString = W.ReportString;
        O.ReportMore = W.ReportMore;
        O.ReportDetailed = W.ReportDetailed;
        O.ReportStats = W.ReportStats;
    });
    Step("speed levels");
    {
        // The level on show may have edits that are not in speeds_ yet; changing level is the only
        // other time they are taken.
        TakeSpeedLevel();
        const int Level = 3 - GetCheckedRadioTag(*groups_["pnlSpeed"]);
        Publish([&](ProgramOptions& O) {
            // Levels equal to the live ones are skipped, so just the edited ones pass through
            // SpeedLevelToStore.
            for (int I = 0; I < 4; ++I)
                if (speeds_[I] != O.Speeds[I]) O.Speeds[I] = SpeedLevelToStore(speeds_[I]);
            O.SpeedMode = Level;
        });
        if (ctx_.SpeedCommand) ctx_.SpeedCommand(Level);
    }
    Step("directory overload, clipboard filter, RTSP and GZIP");
    Publish([&](ProgramOptions& O) {
        O.DirOverload = W.DirOverload;
        O.AcceptGZIP = W.AcceptGZIP;
        O.MPXCacheMax = W.MPXCacheMax;
    });
    Step("password, protection and version check");
    Step("apply");
    // The settings go back before Apply, so that it works with the new settings and the new
    // options together.
    if (ctx_.Settings) *ctx_.Settings = settings_;
    if (ctx_.Apply) ctx_.Apply();
    Step("download root, temporary folder, parser limit and browser");
    {
        const std::string Root = NormalizeDownloadRoot(S(Control<QLineEdit>("edtODirectory")->text()));
        const std::string Cur = CurrentOptions()->PathPrefix;
        auto Fold = [](std::string X) {
            // Folds A to Z only. A root that differs just in letter case counts as the same, so
            // "C:\Sites\" against "c:\sites\" changes nothing.
            for (char& Ch : X) Ch = (Ch >= 'A' && Ch <= 'Z') ? char(Ch - 'A' + 'a') : Ch;
            return X;
        };
        if (Fold(Root) != Fold(Cur))
            Publish([&](ProgramOptions& O) {
                O.PathPrefix = Root;
                // The new root is also entered in the list of download roots, not only made the
                // current one.
                O.DDs.Add(Root);
            });
        std::string Temp = S(Control<QLineEdit>("edtDTemp")->text());
        // An unchanged folder is not probed again.
        const bool TempChanged = Temp != CurrentOptions()->TempDirectory;
        // Cut after the comparison above, which needs the text as it stands in the box. The probe
        // path adds its own backslash, and the stored folder gets it back: "T\" is probed as "T"
        // and stored as "T\".
        if (!Temp.empty() && Temp.back() == '\\') Temp.pop_back();
        if (TempChanged && !Temp.empty()) {
            ForceDirectoriesFull(Temp);
            const std::string Probe = Temp + "\\temp_zq.$$$";
            // The folder is taken over only if it exists and a test file really appears in it;
            // otherwise the old temporary folder stays. The file is removed again, with a note in
            // the header if it is still there.
            if (DirectoryExistsW(Temp) && SaveStrToFile(Probe, "") && FileExistsNotDir(Probe)) {
                Publish([&](ProgramOptions& O) { O.TempDirectory = Temp + "\\"; });
                if (!DeleteFile(Probe) && FileExistsNotDir(Probe))
                    lblDescr_->setText(Q("The test file " + Probe + " could not be deleted."));
            }
        }
        const std::int32_t Parsers = IntOfText(S(Control<QLineEdit>("edtParsingLimit")->text()), -1);
        // Accepts 1 up to the number of processors. An unreadable text becomes -1 and fails the
        // test, so the old limit stays.
        if (Parsers > 0 && Parsers <= ctx_.ProcessorCount) settings_.SetInt(TSetting::MaxParsers, Parsers);
    }
    // A second hand-over, because the parser limit was set after the first one and would otherwise
    // be missing from what is saved.
    if (ctx_.Settings) *ctx_.Settings = settings_;
    Step("save");
    if (ctx_.Save) ctx_.Save();
    // Some values, such as the download root and the temporary folder, went straight to the live
    // options. Reading them back keeps work_ right for a second Apply.
    work_ = *CurrentOptions();
}

// ---- Files page: free space and clean-ups -------------------------------------------------------

void TdlgOptions::ShowFreeSpace() {
    const QString Root = Control<QLineEdit>("edtODirectory")->text();
    std::string Path = S(Root);
    std::replace(Path.begin(), Path.end(), '/', '\\');
    // -1 stands for unknown and shows as an empty box; an empty path is not asked about at all.
    const std::int64_t Free = Path.empty() ? -1 : DiskFreeForPath(Path);
    // Adding half a megabyte before dividing rounds to the nearest one: 1572864 bytes, 1.5 MB,
    // shows as 2 MB.
    Control<QLineEdit>("edtDSFree")->setText(Free < 0 ? QString()
                                                      : QString::number((Free + 524288) / 1048576) + " MB Free");
    // A long path is warned about in red and bold.
    auto* Note = Control<QLabel>("lblPathNote");
    // The root path itself is measured, in characters, and a length of exactly 60 already warns.
    // It runs at each change of the text, so a shortened path must also return to plain type and
    // the dialog's own colour.
    const bool Long = Root.size() >= kLongPathWarning;
    QFont F = Note->font();
    F.setBold(Long);
    Note->setFont(F);
    QPalette P = Note->palette();
    P.setColor(QPalette::WindowText, Long ? QColor(Qt::red) : palette().color(QPalette::WindowText));
    Note->setPalette(P);
}

void TdlgOptions::btnCleanClick() {
    if (QMessageBox::question(this, "Confirmation",
                              "This will search for all unused downloaded files and sites and offer to remove them "
                              "selectively.\n\nDo you want to continue?") != QMessageBox::Yes)
        return;
    // Declared before the window that holds on to it, so it is destroyed after it.
    TOptionsCleanUpHost Host(this);
    TdlgCleanUp D(Host, this);
    D.exec();
}

void TdlgOptions::btnClearURLsDBClick() {
    if (QMessageBox::question(this, "Confirmation",
                              "This action cleans database with very long URLs truncated to shorter filenames.\r\n"
                              "Do you want to continue?") != QMessageBox::Yes)
        return;
    // Takes the folder that stands in the box now, even if it has not been applied yet.
    std::string Dir = S(Control<QLineEdit>("edtOProjectsDir")->text());
    std::replace(Dir.begin(), Dir.end(), '/', '\\');
    if (!Dir.empty() && Dir.back() != '\\') Dir += '\\';
    bool Left = false;
    for (const char* Name : kUrlDatabaseFiles) {
        const std::string File = Dir + Name;
        // Anything left under one of these names (a file that could not go, a folder) is a failure.
        if (FileExistsNotDir(File)) DeleteFile(File);
        if (PathExists(File)) Left = true;
    }
    if (Left)
        QMessageBox::critical(this, "Error",
                              "Failed to clean the database. Please start the program and repeat the action before "
                              "starting any download.");
}

// ---- Updates page -------------------------------------------------------------------------------

void TdlgOptions::btnNVCheckClick() {
    auto* Button = Control<QPushButton>("btnNVCheck");
    auto* Status = Control<QLabel>("lblStatus");
    Button->setEnabled(false);  // until the dialog closes
    // Owned by the dialog, since the check goes on after this method returns and reports through
    // the callbacks below.
    check_ = std::make_unique<TCheckUpdate>();
    check_->CurrentBuild = kProgramBuild;
    check_->Host = ctx_.VersionHost;
    // Becomes null when the dialog is destroyed, so a late report does nothing. Status is a child
    // of the dialog and is gone with it, so the same test covers it.
    QPointer<TdlgOptions> Self = this;
    check_->OnLog = [Self, Status](TCheckUpdate*, const std::string& Text, int, int) {
        if (!Self) return;
        Status->setVisible(true);
        Status->setText(Q(Text));
    };
    check_->OnResult = [Self](TCheckUpdate*, const std::string& Version, const std::string& Url) {
        if (!Self) return;
        // An offer needs both a version and an address; if either is missing, the answer counts as
        // no newer version.
        if (!Version.empty() && !Url.empty()) {
            if (QMessageBox::question(Self, "Information",
                                      "New version detected:\n\n" + Q(Version) +
                                          "\n\nDo you want to download and install it?") == QMessageBox::Yes)
                QDesktopServices::openUrl(QUrl(Q(Url)));
        } else {
            QMessageBox::information(Self, "Information", "You have the most recent version of Tarnwell.");
        }
    };
    Status->setVisible(true);
    // Set before Check is called, so that a message logged during the call replaces this text and
    // not the other way round.
    Status->setText("Check for new version");
    // The hint about the setting appears only if the check did not start, none is running, and no
    // host is named either by the caller or in the configuration. Other failures keep the text
    // they logged.
    if (!check_->Check() && !check_->Running() && check_->Host.empty() && ConfiguredVersionHost().empty())
        Status->setText("No version service is set (the setting \"VersionHost\").");
}

// ---- External browsers page ---------------------------------------------------------------------

void TdlgOptions::FillToolsList() {
    auto* List = Control<QListWidget>("bxOToolsList");
    const bool Was = loading_;
    loading_ = true;
    List->clear();
    // By reference, because a line without its flag is completed in tools_ itself.
    for (std::string& Line : tools_) {
        const TToolLine T = ParseToolLine(Line);
        // A line without its flag character is offered, and gets the flag.
        if (Line.empty() || (Line.back() != 'x' && Line.back() != 'o')) Line += 'x';
        auto* Item = new QListWidgetItem(Q(T.Name), List);
        Item->setFlags(Item->flags() | Qt::ItemIsUserCheckable);
        Item->setCheckState(T.Offered ? Qt::Checked : Qt::Unchecked);
    }
    // Puts back what was there before: LoadOptions calls this in the middle of its own loading and
    // must stay marked.
    loading_ = Was;
    for (const char* Box : {"edtOBrCaption", "edtOBrFile"}) Control<QLineEdit>(Box)->clear();
    Control<QKeySequenceEdit>("hkOBrFile")->clear();
    // Clearing the list and the boxes leaves no row chosen, so the buttons are worked out again
    // for that state.
    ToolsSelectionChanged();
}

void TdlgOptions::ToolsSelectionChanged() {
    auto* List = Control<QListWidget>("bxOToolsList");
    const int Row = List->currentRow();
    // Rules out -1, when no row is chosen, and a row beyond tools_ while the list and the lines
    // are being changed one after the other.
    const bool Selected = Row >= 0 && Row < int(tools_.size());
    Control<QPushButton>("btnOBrRemove")->setEnabled(Selected);
    if (Selected) {
        const TToolLine T = ParseToolLine(tools_[std::size_t(Row)]);
        Control<QLineEdit>("edtOBrCaption")->setText(Q(T.Name));
        Control<QLineEdit>("edtOBrFile")->setText(Q(T.Path));
        Control<QKeySequenceEdit>("hkOBrFile")->setKeySequence(QKeySequence(T.HotKey));
    }
    // Called outright because setText sends no signal when the new text equals the old, yet Change
    // also depends on the row that was just chosen.
    ToolsBoxesChanged();
}

void TdlgOptions::ToolsBoxesChanged() {
    // Name and file are both required, the hot key is not. Add needs nothing more, while Change
    // also needs a chosen row to overwrite.
    const bool Filled = !Control<QLineEdit>("edtOBrCaption")->text().isEmpty() &&
                        !Control<QLineEdit>("edtOBrFile")->text().isEmpty();
    Control<QPushButton>("btnOBrAdd")->setEnabled(Filled);
    Control<QPushButton>("btnOBrChange")->setEnabled(Filled && Control<QListWidget>("bxOToolsList")->currentRow() >= 0);
}

void TdlgOptions::btnOKClick() {
    // Nothing is stored and the window stays open while the two passwords differ.
    if (!PasswordsMatch()) return;
    StoreOptions();
    accept();
}

void TdlgOptions::btnApplyClick() {
    // Needed here because a mismatch greys OK but not Apply.
    if (!PasswordsMatch()) return;
    StoreOptions();
    // Set after storing, because StoreOptions may tick the local-access box itself, and that
    // signal would enable Apply again.
    btnApply_->setEnabled(false);
}

}  // namespace tw
