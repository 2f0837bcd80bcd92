// The page table and the control table of the Project Properties dialog, and the small text
// rules of its pages.
#include <QString>
#include <cctype>
#include <limits>
#include <string_view>
#include <vector>

#include "foundation/text_lines.h"
#include "store/project.h"
#include "ui/dialogs/project_props.h"

namespace tw {

// Keeps the dialog's pages and controls as constant rows and turns field text into values. In
// kPropPages the second column gives the parent page, or -1 for a page with none, and a parent
// stands ahead of its children. BuildPropTable makes the control rows through the small helpers
// from Ctl to In; PropControls builds that table once and shares it, and FindPropControl looks up
// one row in it by name. The text functions at the end keep no state, so their results depend on
// their arguments alone.
const TPropPageInfo kPropPages[kPropPageCount] = {
    {"Project", -1, "empty", "", ""},
    {"Address", kPropProject, "Address", "Project name and address", "PropProject"},
    {"Level", kPropProject, "Level", "Limit pages to download by the depth level", "PropProject"},
    {"File Modification", kPropProject, "FM", "Update downloaded site mode", "PropProject"},
    {"Passwords", kPropProject, "Passwords", "Passwords used for protected web sites", "PropPassword"},
    {"URL Macros", kPropProject, "URLMacros", "Automate starting URL with variable macros", "Macros"},
    {"Download Directory", kPropProject, "DownOptions", "The location where the downloaded files will be saved",
     "PropAdv"},
    {"File Filters", -1, "empty", "", ""},
    {"Text", kPropFileFilters, "FileType", "File types selection - Text", "PropFT"},
    {"Images", kPropFileFilters, "FileType", "File types selection - Images", "PropFT"},
    {"Videos", kPropFileFilters, "FileType", "File types selection - Videos", "PropFT"},
    {"Audios", kPropFileFilters, "FileType", "File types selection - Audios", "PropFT"},
    {"Archives", kPropFileFilters, "FileType", "File types selection - Archives", "PropFT"},
    {"User Defined", kPropFileFilters, "FileType", "File types selection - User Defined", "PropFT"},
    {"Other", kPropFileFilters, "FileType", "File types selection - Other", "PropFT"},
    {"URL Filters", -1, "empty", "", ""},
    {"URL Exclusions", kPropUrlFilters, "URL Filters", "Disable URLs from downloading", "URLFilters"},
    {"Protocols", kPropUrlFilters, "newp", "Limit protocols", "PropFilters"},
    {"Servers", kPropUrlFilters, "newr", "Limit servers using keywords", "PropFilters"},
    {"Directories", kPropUrlFilters, "newd", "Limit directories using keywords", "PropFilters"},
    {"Filenames", kPropUrlFilters, "newf", "Limit files using keywords", "PropFilters"},
    {"Content Filters", -1, "Content5", "Filter downloaded pages using contents keywords", "PropContent"},
    {"Advanced", -1, "empty", "", ""},
    {"Limits", kPropAdvanced, "Advanced", "Download limits", "PropLimits"},
    {"Parsing", kPropAdvanced, "Parsing", "Advanced parsing settings", "PropAdv"},
    {"Link Conversion", kPropAdvanced, "Links", "Select link translation mode", "PropLinks"},
    {"Scheduling", kPropAdvanced, "Shed", "When the Project should be downloaded", "PropSchedule"},
    {"File Copies", kPropAdvanced, "Copies", "Keep old files when downloading newer versions", "PropCopies"},
    {"Data Mining", -1, "DataMining", "Keep old files when downloading newer versions", "PropDataMine"},
    {"Data Extraction", -1, "KDZ", "Keep old files when downloading newer versions", "PropDataMine"},
    {"Reports", -1, "Reports", "Downloaded URLs and Errors Report", "PropDataMine"},
};

namespace {

using K = TPropKind;
using V = TPropValue;

// The base of the other row helpers, which call it and then set the extra members they need. Val
// defaults to V::None, which marks a row with no stored value of its own: edtMacro is such a row,
// and the macro page fills and reads it by name in EnterMacroPage and WriteBackMacro.
TPropControl Ctl(int P, const char* N, K Kind, const char* Cap, V Val = V::None) {
    return TPropControl{P, N, Kind, Cap, Val};
}
// A label row passes no value kind, so it stays at V::None. The name still matters, because it is
// the key by which FindPropControl finds the row.
TPropControl Lbl(int P, const char* N, const char* Cap) { return Ctl(P, N, K::Label, Cap); }
// Binds a check box to a bool member of TDClass. F is a pointer to member, so the row names the
// field without referring to any particular project. Inverted is for fields that say the opposite
// of the caption, such as "Explore PDF files" over SkipPDFFiles.
TPropControl Check(int P, const char* N, const char* Cap, bool TDClass::*F, bool Inverted = false) {
    // The inversion is carried by the value kind here, V::NotBool in place of V::Bool. C.Inverted
    // is left alone; that member is set by CFCheck, so the two ways must not be mixed up when a
    // row is changed.
    TPropControl C = Ctl(P, N, K::Check, Cap, Inverted ? V::NotBool : V::Bool);
    C.Bool = F;
    return C;
}
// Makes one button of a choice. Group ties the buttons together and Tag is the number this button
// stands for, while Val is the same for the whole group. Two groups may also share one value kind:
// SPswMain and SPswHow on the Passwords page both use V::PswMethod.
TPropControl Radio(int P, const char* N, const char* Cap, const char* Group, int Tag, V Val) {
    TPropControl C = Ctl(P, N, K::Radio, Cap, Val);
    C.Group = Group;
    // The tag is a choice number, not the place of the button on the page. The SPro group uses 1
    // and 3 with no 0, and in SPswMain the button with 3 comes before the one with 2, so buttons
    // can be moved but their tags must move with them.
    C.Tag = Tag;
    return C;
}
// Binds an edit field to a 32-bit member. The caption is empty because the words beside the field
// are rows of their own, as "minutes" in lblSLTime is for edtSLTime.
TPropControl IntEdit(int P, const char* N, std::int32_t TDClass::*F, std::int32_t Default) {
    TPropControl C = Ctl(P, N, K::Edit, "", V::Int);
    C.Int = F;
    // The default differs from field to field, so it travels in the row: 0 for edtFMModf, 5000 for
    // edtSLNumber and 100 for edtSLTime. It is only recorded here; building the row does not write
    // it into a project.
    C.Default = Default;
    return C;
}
// Makes a check box for one flag of the content filters, with the page fixed. Bit is a mask and
// not a bit number: 0x20 is the flag itself. Each row uses a mask of its own, so a new row needs
// one that is not taken yet.
TPropControl CFCheck(const char* N, const char* Cap, int Bit, bool Inverted = false) {
    TPropControl C = Ctl(kPropContentFilters, N, K::Check, Cap, V::CFBit);
    C.Tag = Bit;
    // Marks a flag whose sense is opposite to the caption. It is set for 0x10 and 0x40, the save
    // and graphics boxes for pages where keywords are found; their counterparts for pages without
    // keywords, 0x01 and 0x02, are not inverted.
    C.Inverted = Inverted;
    return C;
}
// Makes a check box for one protocol, with the page fixed. Unlike CFCheck it takes a bit number,
// running from 0 for HTTP to 7 for BitTorrent, so 3 means the fourth bit and not the mask 0x03.
// The helper sets no panel; the callers wrap it in In to place it in gbUFProtocols.
TPropControl Prot(const char* N, const char* Cap, int Bit) {
    TPropControl C = Ctl(kPropProtocols, N, K::Check, Cap, V::ProtocolBit);
    C.Tag = Bit;
    return C;
}
// A check box over a member that is an integer and not a bool, as RPathBx and RFileBx are. A
// pointer to such a member cannot go into C.Bool, so the row uses C.Int together with its own
// value kind, V::IntBox.
TPropControl IntBox(int P, const char* N, const char* Cap, std::int32_t TDClass::*F) {
    TPropControl C = Ctl(P, N, K::Check, Cap, V::IntBox);
    C.Int = F;
    return C;
}
// Makes the small "..." button beside a keyword field. Mode tells the three such buttons apart: 0
// on the Servers page, 1 on Directories and 2 on Filenames. It is kept in Tag and the row has no
// stored value.
TPropControl Browse(int P, const char* N, int Mode) {
    TPropControl C = Ctl(P, N, K::Button, "...");
    C.Tag = Mode;
    return C;
}
// A panel whose controls stand side by side.
TPropControl Row(int P, const char* N) {
    TPropControl C = Ctl(P, N, K::Panel, "");
    // On a panel the tag is a layout mark. Panels made straight through Ctl, such as gbFT1 or
    // gbCFmt, leave it at its default. Tag therefore has to be read together with the kind of the
    // row: a choice number for Radio, a mask for CFCheck, a bit number for Prot, a mode for
    // Browse.
    C.Tag = 1;
    return C;
}
// Puts a finished row into the panel of the given name. The row comes in by value, so the function
// changes its own copy and returns it, which lets it wrap any other helper inside the table. Panel
// must match the name of a panel row exactly; in the table that row stands before the controls
// that refer to it.
TPropControl In(TPropControl C, const char* Panel) {
    C.Panel = Panel;
    return C;
}

// Lists the controls page by page. Each row carries its page number, so the blocks need not follow
// the order of kPropPages: Reports stands before Content filters here, yet comes last there. Names
// must be unique over the whole table and not just within a page, because FindPropControl searches
// all rows and stops at the first match. An ampersand in a button caption marks the shortcut
// letter in Qt, so a literal one has to be doubled.
std::vector<TPropControl> BuildPropTable() {
    return {
        // Address
        Lbl(kPropAddress, "lblCaption", "Name "),
        Ctl(kPropAddress, "edtCaption", K::Edit, "", V::Caption),
        Lbl(kPropAddress, "lblAddress", "Starting web address "),
        Ctl(kPropAddress, "edtURLs3", K::UrlEditor, "", V::UrlText),
        Lbl(kPropAddress, "lblF11a", "(F12 - list commands)"),
        Lbl(kPropAddress, "lblUntrusted",
            "This project came from outside: its marked lines (programs to run, files to write or delete) and file "
            "macros stay off until you trust them."),
        Ctl(kPropAddress, "btnTrustLines", K::Button, "&Trust marked lines..."),
        Ctl(kPropAddress, "sbDescr", K::Button, "&Description..."),
        Lbl(kPropAddress, "lblProjectID", "Project ID:"),
        Lbl(kPropAddress, "lblMethod", "Download method "),
        Radio(kPropAddress, "rbDownloadPages", "Use internal download code", "DownloadMethod", 0, V::DownloadMethod),
        Radio(kPropAddress, "rbSavePages", "Open every page in the Internal Browser and save", "DownloadMethod", 1,
              V::DownloadMethod),
        Ctl(kPropAddress, "cbSPScroll", K::Check, "Scroll every page down to load whole contents", V::ScrollOn),
        Ctl(kPropAddress, "edtSPScroll", K::Edit, "", V::ScrollCount),
        Lbl(kPropAddress, "lblSPScroll", "times"),
        Check(kPropAddress, "cbSPScripts", "Enable scripts in saved page", &TDClass::SavePageScripts),
        // Level
        Lbl(kPropLevel, "lblLevelHead", "Level "),
        Ctl(kPropLevel, "cbLevel", K::Check, "&Level limit:", V::LevelOn),
        Ctl(kPropLevel, "edtLev", K::Edit, "", V::LevelCount),
        Lbl(kPropLevel, "lblLevel1", "Level 0 downloads the starting pages only; each level more follows the links "
                                     "of the pages before it one step further."),
        Lbl(kPropLevel, "lblLevel2", "Files linked from a page (images, styles, scripts) belong to its level."),
        Lbl(kPropLevel, "lblLevel3", "Without a limit, every page the filters allow is downloaded."),
        // File modification
        Lbl(kPropFileModification, "lblFMHead", "File modification check "),
        Radio(kPropFileModification, "rbFM1", "Download only &Modified and new files", "FMGroup", 0, V::FMGroup),
        Radio(kPropFileModification, "rbFM2", "Download &All files", "FMGroup", 1, V::FMGroup),
        Radio(kPropFileModification, "rbFM3", "Do &not download existing files", "FMGroup", 2, V::FMGroup),
        Radio(kPropFileModification, "rbFM4", "&Skip existing files on levels higher than", "FMGroup", 3, V::FMGroup),
        IntEdit(kPropFileModification, "edtFMModf", &TDClass::FM3Lev, 0),
        Check(kPropFileModification, "cbFMCheckSize", "&Compare file sizes", &TDClass::CheckSize),
        Check(kPropFileModification, "cbFMSkipMedia", "Skip &existing Media files", &TDClass::SkipMedia),
        // Passwords
        Lbl(kPropPasswords, "lblPswHead", "Protected sites and site areas "),
        Ctl(kPropPasswords, "btnPswWizard", K::Button, "Website Password Wizard..."),
        Ctl(kPropPasswords, "lblPswShowAdvanced", K::Link, "Show advanced settings"),
        Ctl(kPropPasswords, "pnlPswAdvanced", K::Panel, ""),
        In(Radio(kPropPasswords, "rbSPsw0", "&Use this user name and password", "SPswMain", kPswOwnCredentials, V::PswMethod),
           "pnlPswAdvanced"),
        In(Radio(kPropPasswords, "rbSPsw1", " to &log on to protected Web and FTP sites", "SPswHow", 0, V::PswMethod),
           "pnlPswAdvanced"),
        In(Radio(kPropPasswords, "rbSPsw5", "in &HTML forms", "SPswHow", 4, V::PswMethod), "pnlPswAdvanced"),
        In(Lbl(kPropPasswords, "lblSUserName", "User &name:"), "pnlPswAdvanced"),
        In([] {
               // The lambda is called on the spot, so its result is an ordinary row in the list.
               // It is written out because none of the helpers sets C.Text, the pointer to a text
               // member that V::Text needs.
               TPropControl C = Ctl(kPropPasswords, "edtSPUsername", K::Edit, "", V::Text);
               C.Text = &TDClass::User;
               return C;
           }(),
           "pnlPswAdvanced"),
        In(Lbl(kPropPasswords, "lblSPassword", "&Password:"), "pnlPswAdvanced"),
        In([] {
               // The row differs from the user name in its kind, K::Password in place of K::Edit.
               // Its value goes the same way, through V::Text and a pointer to a text member.
               TPropControl C = Ctl(kPropPasswords, "edtSPPassword", K::Password, "", V::Text);
               C.Text = &TDClass::Psw;
               return C;
           }(),
           "pnlPswAdvanced"),
        In(Lbl(kPropPasswords, "Label23", "Note: for NTLM authorization, enter DOMAIN\\User in the user name field."),
           "pnlPswAdvanced"),
        In(Radio(kPropPasswords, "rbSPsw2", "P&rompt for user name and password on protected Websites", "SPswMain", 1,
                 V::PswMethod),
           "pnlPswAdvanced"),
        In(Radio(kPropPasswords, "rbSPsw4", "&Stop download if Website is protected", "SPswMain", 3, V::PswMethod),
           "pnlPswAdvanced"),
        In(Radio(kPropPasswords, "rbSPsw3", "&Ignore protected Websites and continue downloading", "SPswMain", 2,
                 V::PswMethod),
           "pnlPswAdvanced"),
        In(Radio(kPropPasswords, "rbSPswURL", "&Use recorded password in the URLs field", "SPswMain", 5, V::PswMethod),
           "pnlPswAdvanced"),
        Ctl(kPropPasswords, "lblPassword", K::Link,
            "Click here to read more on how to download password-protected Websites."),
        // Download directory
        // URL macros: one line of the URL text built with the insert buttons and tested.
        Lbl(kPropMacros, "lblMacroHead", "Starting URL "),
        Ctl(kPropMacros, "edtMacro", K::Edit, ""),
        Lbl(kPropMacros, "lblHint",
            "Type the base part of the URL (protocol and domain name,) then use macros for variable parts. You can "
            "type macros manually or insert them at the cursor position using the buttons below. Click the Help "
            "button for more information. "),
        Lbl(kPropMacros, "lblMacroNumbers", "Insert Numbers or Letters "),
        Row(kPropMacros, "pnlMacroNumbers"),
        In(Ctl(kPropMacros, "btn0", K::Button, "0 - 9"), "pnlMacroNumbers"),
        In(Ctl(kPropMacros, "btn00", K::Button, "00 - 99"), "pnlMacroNumbers"),
        In(Ctl(kPropMacros, "btn000", K::Button, "000 - 999"), "pnlMacroNumbers"),
        In(Ctl(kPropMacros, "btnCustNum", K::Button, "Custom..."), "pnlMacroNumbers"),
        In(Ctl(kPropMacros, "btnAZ", K::Button, "A - Z"), "pnlMacroNumbers"),
        In(Ctl(kPropMacros, "btnABCD", K::Button, "AB, CD, EF"), "pnlMacroNumbers"),
        Lbl(kPropMacros, "lblMacroDates", "Insert Dates "),
        Row(kPropMacros, "pnlMacroDates"),
        In(Ctl(kPropMacros, "btnCurDate", K::Button, "Day Number"), "pnlMacroDates"),
        In(Ctl(kPropMacros, "btnWeekdays", K::Button, "Weekday"), "pnlMacroDates"),
        In(Ctl(kPropMacros, "btnMonths", K::Button, "Month"), "pnlMacroDates"),
        In(Ctl(kPropMacros, "btnCustDate", K::Button, "Custom..."), "pnlMacroDates"),
        In(Ctl(kPropMacros, "btnYesterday", K::Button, "Yesterday"), "pnlMacroDates"),
        In(Ctl(kPropMacros, "btnTomorrow", K::Button, "Tomorrow"), "pnlMacroDates"),
        Lbl(kPropMacros, "lblMacroResults", "Test Results "),
        Ctl(kPropMacros, "btnTest", K::Button, "T&est"),
        Ctl(kPropMacros, "lvTestResults", K::ResultList, ""),
        Lbl(kPropDownloadDir, "lblDDHead", "Download Directory "),
        Ctl(kPropDownloadDir, "cbFDD", K::Check, "Ena&ble", V::OwnDir),
        Ctl(kPropDownloadDir, "edtODirectory", K::Edit, "", V::DirText),
        Ctl(kPropDownloadDir, "btnDDBrowse", K::Button, "Br&owse..."),
        Lbl(kPropDownloadDir, "lblDDWarning", "Note: it is not recommended to use path longer than 60 symbols."),
        Lbl(kPropDownloadDir, "lblDDExists", "If the specified directory doesn't exist, it will be created automatically."),
        Check(kPropDownloadDir, "cbConvertFileNames", "Use U&nicode symbols in filenames", &TDClass::ConvertFileNames),
        Ctl(kPropDownloadDir, "cbCArchives", K::Combo, "", V::ArchiveDetail),
        // File types (one page for every group; the page edits the group shown)
        Lbl(kPropText, "Label19", "File sizes "),
        Ctl(kPropText, "cbFTSLow", K::Check, "M&inimum size"),
        Ctl(kPropText, "edtFTSLow", K::Edit, ""),
        Lbl(kPropText, "lblFTSLow", "kb"),
        Ctl(kPropText, "cbFTSHigh", K::Check, "Ma&ximum size"),
        Ctl(kPropText, "edtFTSHigh", K::Edit, ""),
        Lbl(kPropText, "lblFTSHigh", "kb"),
        Lbl(kPropText, "Label20", "Location "),
        Ctl(kPropText, "cbFTLocation", K::Combo, ""),
        Ctl(kPropText, "cbFTPriority", K::Check, "&Priority download"),
        Ctl(kPropText, "btnImageSize", K::Button, "Image &dimensions..."),
        Check(kPropText, "cbIgnoreLogout1", "Ignore lo&gout, delete links and captcha images", &TDClass::IgnoreLogout),
        Ctl(kPropText, "gbFT1", K::Panel, ""),
        In(Lbl(kPropText, "Label21", "Extensions "), "gbFT1"),
        In(Ctl(kPropText, "lbFT", K::CheckList, ""), "gbFT1"),
        In(Ctl(kPropText, "edtFTE", K::Edit, ""), "gbFT1"),
        In(Ctl(kPropText, "btnFTAdd", K::Button, "<<        &Add"), "gbFT1"),
        In(Ctl(kPropText, "btnFTDel", K::Button, ">> &Remove"), "gbFT1"),
        In(Ctl(kPropText, "btnSelAll", K::Button, "A&ll"), "gbFT1"),
        In(Ctl(kPropText, "btnSelNone", K::Button, "&None"), "gbFT1"),
        // URL exclusions
        Lbl(kPropExclusions, "lblSkipHead", "Skip the following URLs while downloading "),
        Ctl(kPropExclusions, "edtSkipURLs", K::Memo, "", V::SkipUrls),
        Lbl(kPropExclusions, "lblUFTestHead", "Test a URL against URL Filters "),
        Ctl(kPropExclusions, "edtUFTest", K::Combo, ""),
        Ctl(kPropExclusions, "btnUFTest", K::Button, "&Test"),
        // Protocols
        Lbl(kPropProtocols, "lblProtHead", "Load files from the following protocols "),
        Radio(kPropProtocols, "rbUFProt1", "Load a&ll protocols", "rgUFProt", 0, V::ProtocolMode),
        Radio(kPropProtocols, "rbUFProt2", "L&oad only the starting protocol", "rgUFProt", 1, V::ProtocolMode),
        Radio(kPropProtocols, "rbUFProt3", "&Custom protocols configuration", "rgUFProt", 2, V::ProtocolMode),
        Lbl(kPropProtocols, "lblProtHead2", "Custom protocols "),
        Ctl(kPropProtocols, "gbUFProtocols", K::Panel, ""),
        In(Prot("cbUP0", "Load from &Websites (HTTP protocol)", 0), "gbUFProtocols"),
        In(Prot("cbUP1", "Load from &FTP sites (FTP protocol)", 1), "gbUFProtocols"),
        In(Prot("cbUP2", "Load from local f&iles (file:// URLs)", 2), "gbUFProtocols"),
        In(Prot("cbUP3", "Load from &Secure Websites (HTTPS protocol)", 3), "gbUFProtocols"),
        In(Prot("cbUP4", "Load from MS &Media Player streams (MMS protocol)", 4), "gbUFProtocols"),
        In(Prot("cbUP5", "Load from &Real streams (RTSP protocol)", 5), "gbUFProtocols"),
        In(Prot("cbUP6", "Load from R&eal streams (PNM protocol)", 6), "gbUFProtocols"),
        In(Prot("cbUP7", "Load from &BitTorrent protocol", 7), "gbUFProtocols"),
        // Servers
        Lbl(kPropServers, "lblSrvHead", "Load files from the following servers "),
        Ctl(kPropServers, "cbSPro2", K::Check, "Download files &only within the starting", V::SrvsOn),
        Radio(kPropServers, "rbSProSrv", "&Server", "SPro", 1, V::SrvsKind),
        Radio(kPropServers, "rbSProDmn", "Do&main", "SPro", 3, V::SrvsKind),
        Ctl(kPropServers, "cbOtherSrvLev", K::Check, "Download u&p to", V::OtherSrvLevOn),
        Ctl(kPropServers, "edtOtherSrvLev", K::Edit, "", V::OtherSrvLevCount),
        Lbl(kPropServers, "lblOtherSrvLev", "links on other servers"),
        Check(kPropServers, "cbOtherSrvDir", "in all directories", &TDClass::OtherSrvDir),
        Check(kPropServers, "cbWWW", "", &TDClass::ConvertWWW),
        Ctl(kPropServers, "lblWWW", K::Label, "Convert %s links to %s"),
        Lbl(kPropServers, "lblSrvNote", "Note: Some File Filters categories do not use URL Filters settings in their "
                                        "Location box."),
        Ctl(kPropServers, "cbLSrvs2", K::Tabs, ""),
        Ctl(kPropServers, "lbLSrvs", K::CheckList, ""),
        Lbl(kPropServers, "lblLSrvs", "Key&word:"),
        Ctl(kPropServers, "edtLSrvs", K::Edit, ""),
        Browse(kPropServers, "SpeedButton1", 0),
        Ctl(kPropServers, "btnLSAdd", K::Button, "&Add        >>"),
        Ctl(kPropServers, "btnLSDel", K::Button, "&Remove <<"),
        // Directories
        Lbl(kPropDirectories, "lblDirHead", "Load files from the following directories "),
        IntBox(kPropDirectories, "cbUFDir2", "Download files &only within the starting directory and below",
               &TDClass::RPathBx),
        Lbl(kPropDirectories, "lblDirNote", "Note: Some File Filters categories do not use URL Filters settings in "
                                            "their Location box."),
        Ctl(kPropDirectories, "cbLDirs2", K::Tabs, ""),
        Ctl(kPropDirectories, "lbLPath", K::CheckList, ""),
        Lbl(kPropDirectories, "lblLPath", "Key&word:"),
        Ctl(kPropDirectories, "edtLPath", K::Edit, ""),
        Browse(kPropDirectories, "SpeedButton2", 1),
        Ctl(kPropDirectories, "btnLPAdd", K::Button, "&Add        >>"),
        Ctl(kPropDirectories, "btnLPDel", K::Button, "&Remove <<"),
        // File names
        Lbl(kPropFilenames, "lblFileHead", "Load files with the following filenames "),
        IntBox(kPropFilenames, "cbUFFile2", "Download files &only with the starting filename", &TDClass::RFileBx),
        Ctl(kPropFilenames, "cbLFiles2", K::Tabs, ""),
        Ctl(kPropFilenames, "lbLFile", K::CheckList, ""),
        Lbl(kPropFilenames, "lblLFile", "Key&word:"),
        Ctl(kPropFilenames, "edtLFile", K::Edit, ""),
        Browse(kPropFilenames, "SpeedButton3", 2),
        Ctl(kPropFilenames, "btnLFAdd", K::Button, "&Add        >>"),
        Ctl(kPropFilenames, "btnLFDel", K::Button, "&Remove <<"),
        // Reports
        Lbl(kPropReports, "lblReportsHead", "Make database with details on site errors and links"),
        Radio(kPropReports, "rbReportErrors1", "Do not record errors and Website structure", "ReportErrors", 0,
              V::ReportKind),
        Radio(kPropReports, "rbReportErrors2", "Record only errors", "ReportErrors", 1, V::ReportKind),
        Radio(kPropReports, "rbReportErrors3", "Record errors and complete Website structure to find all error sources",
              "ReportErrors", 2, V::ReportKind),
        Ctl(kPropReports, "cbReportClear", K::Check, "Clear previous report when starting a new download",
            V::ReportClear),
        Lbl(kPropReports, "lblWarcHead", "Record download in a WARC file"),
        Ctl(kPropReports, "cbRWARC", K::Check, "Enable", V::WarcOn),
        Ctl(kPropReports, "edtRWARC", K::Edit, "", V::WarcFile),
        Ctl(kPropReports, "btnRWARCBrowse", K::Button, "Br&owse..."),
        // Content filters
        Lbl(kPropContentFilters, "lblCFHead1", "Text keywords "),
        Lbl(kPropContentFilters, "lblCFKeywords5", "&Keywords:"),
        [] {
            // Built in place like the user name and password rows, since it too needs C.Text. It
            // is not wrapped in In, so it names no panel.
            TPropControl C = Ctl(kPropContentFilters, "edtCFKeywords5", K::Edit, "", V::Text);
            C.Text = &TDClass::CFKeywords;
            return C;
        }(),
        CFCheck("cbSearchInTags5", "Search inside HTML &tags", 0x20),
        Lbl(kPropContentFilters, "lblCFHead2", "When keywords are found in a page "),
        Radio(kPropContentFilters, "rbFoundAny", "At least one keyword is found", "CFFound", 0, V::CFFoundAll),
        Radio(kPropContentFilters, "rbFoundAll", "All the keywords are found", "CFFound", 1, V::CFFoundAll),
        CFCheck("cbSaveOnKw5", "Sa&ve these pages", 0x10, true),
        CFCheck("cbGraphOnKw5", "Download all &graphics from these pages", 0x40, true),
        CFCheck("cbStopOnKw5", "St&op downloading pages when keywords are found", 0x08),
        Ctl(kPropContentFilters, "cbCRedownload", K::Check, "Redownload the page up to", V::CFRetriesOn),
        Ctl(kPropContentFilters, "edtCRedownload", K::Edit, "", V::CFRetriesCount),
        Lbl(kPropContentFilters, "lblCRedownload", "times"),
        CFCheck("cbPauseOnKw", "Pause download", 0x800),
        Lbl(kPropContentFilters, "lblCFHead3", "When keywords are not found in a page "),
        Radio(kPropContentFilters, "rbFoundNone", "No keywords are found", "CFNotFound", 0, V::CFNotFoundAny),
        Radio(kPropContentFilters, "rbNotFoundAny", "Only some keywords are found", "CFNotFound", 1, V::CFNotFoundAny),
        CFCheck("cbSaveNoKw5", "Sav&e these pages", 0x01),
        CFCheck("cbGraphNoKw5", "Download all g&raphics from these pages", 0x02),
        CFCheck("cbStopNoKw5", "Sto&p downloading pages when keywords are not found", 0x80),
        CFCheck("cbPauseNoKw", "Pause download", 0x1000),
        // Limits
        Lbl(kPropLimits, "lblLimitsHead", "Limits "),
        Check(kPropLimits, "bxSLTSize", "Stop downloading a Website if its total &size exceeds", &TDClass::LimBTSize),
        Ctl(kPropLimits, "edtSLTSize", K::Edit, "", V::LimTSize),
        Lbl(kPropLimits, "lblSLTSize", "KBytes"),
        Check(kPropLimits, "bxSLNumber", "Stop downloading if the total number of &files exceeds", &TDClass::LimBNumber),
        IntEdit(kPropLimits, "edtSLNumber", &TDClass::LimNumber, 5000),
        Check(kPropLimits, "bxSLTime", "Stop downloading if download &time exceeds", &TDClass::LimBTime),
        IntEdit(kPropLimits, "edtSLTime", &TDClass::LimTime, 100),
        Lbl(kPropLimits, "lblSLTime", "minutes"),
        // Parsing
        Lbl(kPropParsing, "lblParsingHead", "Parsing "),
        Check(kPropParsing, "cbCheckFiles", "&Check files integrity", &TDClass::NoFileCheck, true),
        Check(kPropParsing, "cbIgnoreErrors", "Suppress Website &errors", &TDClass::IgnoreErrors),
        Check(kPropParsing, "cbExploreDirs", "E&xplore all possible subdirectories", &TDClass::ExploreDirs),
        Check(kPropParsing, "cbExploreForms", "Explore HT&ML Forms", &TDClass::EnableForms),
        Check(kPropParsing, "cbExploreSSMaps", "Download server-side image m&aps", &TDClass::ExploreSSMaps),
        Check(kPropParsing, "cbComplexScripts", "E&valuate script calculations", &TDClass::ParseComplexScripts),
        Check(kPropParsing, "cbKeepAdwords", "Keep A&dwords and analytics scripts", &TDClass::KeepAdwords),
        Check(kPropParsing, "cbVideoBlocks", "Explore &Flash video links", &TDClass::SkipVideoBlocks, true),
        Check(kPropParsing, "cbPDFFiles", "Explore PDF files", &TDClass::SkipPDFFiles, true),
        Check(kPropParsing, "cbConvertWebArchive", "Convert &Wayback Machine snapshot links to the original site",
              &TDClass::ConvertWebArchive),
        Check(kPropParsing, "cbIndex", "Inde&x downloaded files for faster search", &TDClass::IndexFiles),
        Ctl(kPropParsing, "btnSubst", K::Button, "&URL Substitutes..."),
        // Link conversion
        Lbl(kPropLinkConversion, "lblLinksHead", "Change links in downloaded files "),
        Radio(kPropLinkConversion, "rbLOffline", "&Offline Conversion", "LTMethod", 0, V::LTMethod),
        Lbl(kPropLinkConversion, "lblLOffline", "All links in downloaded files point to offline locations regardless "
                                                "of whether they were downloaded or not."),
        Radio(kPropLinkConversion, "rbLOnline", "On-&line Conversion", "LTMethod", 1, V::LTMethod),
        Lbl(kPropLinkConversion, "lblLOnline",
            "Only the links that are allowed for download will point to offline locations. Restricted links "
            "(because of insufficient Level setting, URL Filters limitations, etc.) will point to their original "
            "online documents and files."),
        Check(kPropLinkConversion, "cbNoFollow", "&Mark online links as \"nofollow\"", &TDClass::LTNoFollow),
        Ctl(kPropLinkConversion, "btnLTExceptions", K::Button, "E&xceptions..."),
        Radio(kPropLinkConversion, "rbNotTranslate", "&No Conversion", "LTMethod", 2, V::LTMethod),
        Lbl(kPropLinkConversion, "lblNotTranslate",
            "Create a mirror copy of a Website with all original links. (Warning: It might be impossible to browse "
            "a Project offline if it was downloaded using this mode.)"),
        Radio(kPropLinkConversion, "rbLMixed", "Mixed", "LTMethod", 3, V::LTMethod),
        Lbl(kPropLinkConversion, "lblLMixed",
            "Keep all restricted links intact. All downloaded links will point offline."),
        // Scheduling
        Lbl(kPropScheduling, "lblShedHead", "Automatic Project download on the given schedule "),
        Lbl(kPropScheduling, "lblWhen", "Download &intervals:"),
        Ctl(kPropScheduling, "WhenBox", K::Combo, "", V::When),
        Lbl(kPropScheduling, "Label24", "&Time:"),
        Lbl(kPropScheduling, "Label5", "&Time interval:"),
        Ctl(kPropScheduling, "dtpSTime", K::Time, "", V::ScheduleTime),
        Lbl(kPropScheduling, "Label26", "&Weekday:"),
        Ctl(kPropScheduling, "WeekdayBox", K::CheckList, "", V::Weekdays),
        Lbl(kPropScheduling, "Label27", "&Day:"),
        Ctl(kPropScheduling, "DayEdit", K::Edit, "", V::Day),
        Lbl(kPropScheduling, "Label28", "&Month:"),
        Ctl(kPropScheduling, "MonthBox", K::Combo, "", V::Month),
        Check(kPropScheduling, "OnceBox", "&Only once", &TDClass::Once),
        Check(kPropScheduling, "cbCheckInet", "Check for Internet connection before starting the download",
              &TDClass::CheckInet),
        // File copies
        Lbl(kPropFileCopies, "lblCopiesHead", "Make copies of older files instead of overwriting them "),
        Ctl(kPropFileCopies, "bxLKeepCopies", K::Check, "&Keep old files:", V::CopiesOn),
        Ctl(kPropFileCopies, "edtLKeepCopies", K::Edit, "", V::CopiesCount),
        Lbl(kPropFileCopies, "lblLKeepCopies", "copies"),
        Check(kPropFileCopies, "cbMSIECache", "&Copy files to MS Internet Explorer cache", &TDClass::MSIECache),
        Lbl(kPropFileCopies, "lblCopiesHead2", "Old file copies filename format "),
        Ctl(kPropFileCopies, "gbCFmt", K::Panel, ""),
        In(Radio(kPropFileCopies, "rbFCFmt1", "Filename.htm(7)", "CopiesFmt", 0, V::CopiesFmt), "gbCFmt"),
        In(Radio(kPropFileCopies, "rbFCFmt2", "Filename_7.htm", "CopiesFmt", 1, V::CopiesFmt), "gbCFmt"),
        In(Radio(kPropFileCopies, "rbFCFmt3", "Filename(7).htm", "CopiesFmt", 2, V::CopiesFmt), "gbCFmt"),
        Ctl(kPropFileCopies, "cbFCUseDate", K::Check, "Use file &date/time in the following format: ", V::CopiesDateOn),
        Ctl(kPropFileCopies, "edtFCDate", K::Edit, "", V::CopiesDate),
        Check(kPropFileCopies, "cbFCZeros", "Add leading &zeros", &TDClass::CopiesZeros),
    };
}

}  // namespace

// Gives read access to the one control table of the program. The rows hold names, captions and
// pointers to members but no project values, so a single table serves any number of dialogs and
// projects.
std::span<const TPropControl> PropControls() {
    // The table is built on the first call and kept until the program ends; C++ guarantees that
    // this happens once even when two threads arrive together. Being const, the vector cannot grow
    // or move its rows, so spans and row pointers handed out stay valid.
    static const std::vector<TPropControl> Table = BuildPropTable();
    // The vector turns into a span, which is a pointer and a length: no rows are copied, and the
    // caller does not own them.
    return Table;
}

// Goes through the rows in order and returns the first whose name is equal. The comparison is
// exact and minds case, so "edtMacro" is found and "edtmacro" is not. Name must not be null,
// because comparing it with a string view reads it up to its ending zero.
const TPropControl* FindPropControl(const char* Name) {
    for (const TPropControl& C : PropControls())
        if (std::string_view(C.Name) == Name) return &C;
    // An unknown name gives null and not an error, so a caller has to test the result before using
    // it. A pointer that is not null points into the shared table and must not be deleted.
    return nullptr;
}

// Reads a whole decimal number from field text and falls back to Default for anything else. " 250
// " gives 250 and "-3" gives -3, as the sign is not restricted here, while "12kb", "5,000" and a
// number too large for 64 bits give Default. A caller that needs a lower limit has to apply it
// afterwards.
std::int64_t PropNumber64(const QString& Text, std::int64_t Default) {
    const QString T = Text.trimmed();
    // An empty field, or one with only blanks, means that nothing was entered, so it takes the
    // default and not zero.
    if (T.isEmpty()) return Default;
    bool Ok = false;
    // With base 10 named, leading zeros do not change the meaning: "010" is 10 and not 8, and
    // "0x10" is refused.
    const qlonglong N = T.toLongLong(&Ok, 10);
    // Ok has to decide, because a failed conversion returns 0, which could not be told from a 0
    // that was typed.
    return Ok ? std::int64_t(N) : Default;
}

// The 32-bit form of PropNumber64, for members such as those IntEdit binds. A number outside the
// range is replaced by Default; it is neither cut to the nearest limit nor wrapped round.
std::int32_t PropNumber(const QString& Text, std::int32_t Default) {
    // Reading in 64 bits first is what makes the range test possible. Default widens without loss,
    // and since it fits 32 bits it passes the test below when it comes back.
    const std::int64_t N = PropNumber64(Text, Default);
    // For example "2147483647" is the largest text accepted, while "2147483648" is read well
    // enough in 64 bits, fails here and gives Default.
    if (N < std::numeric_limits<std::int32_t>::min() || N > std::numeric_limits<std::int32_t>::max()) return Default;
    // The cast loses nothing, because the test above has limited N to the 32-bit range.
    return std::int32_t(N);
}

std::string TemplateUrlText(std::string_view Text) {
    std::string Out;
    // Tells whether a line has been kept yet. Testing Out for emptiness would not do: if the first
    // kept line is blank, Out is still empty, and the break after that line would be lost.
    bool First = true;
    for (std::string_view L : SplitLineBreaks(Text, true)) {
        const std::size_t At = L.find("://");
        const bool Address = At != std::string_view::npos && At <= 13;
        // The macro has to open the line: "x{:0..9}" is kept, and so is a line with a blank before
        // the brace. On a line shorter than two characters substr simply returns what there is, so
        // an empty line is no special case.
        const bool Macro = L.substr(0, 2) == "{:";
        if (Address || Macro) continue;
        // The break goes in front of each kept line but the first, so the result neither starts
        // nor ends with an added one, and dropped lines leave no gap behind.
        if (!First) Out += "\r\n";
        Out += L;
        // Reached for kept lines only, since the continue above skips it; dropped lines at the top
        // must not count as the first.
        First = false;
    }
    return Out;
}

// Works out what a field should hold when it follows another one, given the present text of both.
// It returns either Follower unchanged or the whole of Leader, never a mixture. A follower that
// matches none of the three tests is left as it is: "My site" stays when the leader becomes
// "example".
QString FollowingText(const QString& Follower, const QString& Leader) {
    if (Leader.isEmpty()) return Follower;
    QString F = Follower;
    if (F == "http://")
        F = Leader;
    else if (F == Leader.left(Leader.size() - 1))
        F = Leader;
    if (F.left(7) == Leader.left(7)) F = Leader;
    return F;
}

}  // namespace tw
