// TdlgExport ("Export"): the one window through which an export starts. The user picks a target,
// a destination and the options; the window checks that the destination can be written,
// remembers the choices (the option string, the last folder and at most ten recent folders),
// runs the exporter on its worker thread (tools/exporter.h) and shows its progress. Idle ->
// exporting (controls disabled; Cancel or closing asks the exporter to stop and waits for its
// end; Hide closes the window and lets the export go on) -> ended (the result is opened when
// asked for, the window closes with OK). A failed run returns to idle with its message.
//
// The rules between a target and the destination (file extension swapped, default name from
// the selection, folder targets dropping a file name) and the enabling table are plain
// functions, so their tests need no window.
#pragma once

#include <QDialog>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/exporter.h"
#include "ui/dialogs/dialog_table.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStandardItemModel;
class QTreeView;

namespace tw {

class TDClass;
class TQBClass;

inline constexpr TDialogControl kExportControls[] = {
    {"lblDescr", TControlKind::Label, "", ""},
    {"cbPutTo1", TControlKind::List, "", ""},  // the targets
    {"Label32", TControlKind::Label, "Destination directory to copy downloaded Web sites ", ""},
    {"edtPath", TControlKind::Combo, "", ""},  // recent folders in its list
    {"lblFilesLinks", TControlKind::Label, "File names and links translation ", ""},
    {"rbFilenames1", TControlKind::Radio, "Keep as-is", "1"},
    {"rbFilenames2", TControlKind::Radio, "Joliet - CD-R 64 symbols", ""},
    {"cbStandardExt", TControlKind::Check, "Use standard e&xtensions for files with known file types", "1"},
    {"cbPreserveOnline", TControlKind::Check, "Preser&ve online links", "1"},
    {"cbDisablePopups", TControlKind::Check, "D&isable popup links", ""},
    {"cbOriginalURL", TControlKind::Check, "Add ori&ginal URL to HTML files", "1"},
    {"lblOptions", TControlKind::Label, "Other options ", ""},
    {"cbAutorunCD", TControlKind::Check, "Make Autorun &CD", ""},
    {"cbPlainDir", TControlKind::Check, "Do not create &subdirectories", ""},
    {"cbRecentFiles", TControlKind::Check, "Export rece&ntly loaded files only", ""},
    {"cbContents", TControlKind::Check, "Create c&ontents file", "1"},
    {"cbFastExport", TControlKind::Check, "Fas&ter Export", ""},
    {"cbOpen", TControlKind::Check, "O&pen file when export completes", ""},
    {"cbReport", TControlKind::Check, "Cre&ate report.txt file", ""},
    {"Label31", TControlKind::Label, "FTP server ", ""},
    {"edtFTP", TControlKind::Edit, "", "ftp://ftp.example.com:21/pub/site/"},
    {"lblUser", TControlKind::Label, "User &name:", ""},
    {"edtUser", TControlKind::Edit, "", ""},
    {"lblPass", TControlKind::Label, "Pass&word:", ""},
    {"edtPass", TControlKind::Edit, "", ""},  // shown as "*"
    {"cbFTPDelete", TControlKind::Check, "Delete exported files after finishing the &upload", ""},
    {"lblProgress", TControlKind::Label, "", ""},
    {"pbExport", TControlKind::Progress, "", ""},
    {"btnBrowse", TControlKind::Button, "B&rowse...", ""},
    {"btnCustomize", TControlKind::Button, "C&ustomize...", ""},
    {"sbSumm", TControlKind::Button, "Cou&nt", ""},  // "Count the Project size"
    {"btnHelp", TControlKind::Button, "&Help", ""},
    {"btnExport", TControlKind::Button, "&Export", ""},
    {"btnHide", TControlKind::Button, "Hi&de", ""},
    {"btnClose", TControlKind::Button, "Cancel", ""},
};

// The targets offered, in tree order, with their captions. The browser-cache and viewer targets
// have no Linux counterpart and are not offered.
struct TExportTargetEntry {
    int Target;
    const char* Caption;
};
inline constexpr TExportTargetEntry kExportTargets[] = {
    {0, "Folder on a disk"},   {1, "ZIP archive"},           {2, "MHT archive"},
    {4, "HTML Help (CHM file)"}, {6, "HTML Help with Contents"}, {7, "Upload to FTP site"},
    {8, "MAFF Archive"},       {9, "Text Only"},
};

inline constexpr std::size_t kMaxRecentExportFolders = 10;

// The file extension of a file target (".zip" ...), empty for folder targets.
std::string_view ExportTargetExtension(int Target);
// True when the part after the last "/" holds a ".".
bool ExportPathHasExtension(std::string_view Path);
// The folder of an export: "/" appended when missing, doubled trailing "/" removed.
std::string ExportFolderOf(std::string_view Path);
// The default file name from a caption: an address's scheme ("://" in the first six characters)
// and what precedes it removed, only characters a CD name may hold, at most 64.
std::string ExportDefaultName(std::string_view Caption);
// The destination after the target changed to Target (Path in the system's spelling).
std::string ExportPathForTarget(std::string_view Path, int Target, std::string_view DefaultName);
// The recent folders with Folder at the top, once, at most ten.
void AddRecentExportFolder(std::vector<std::string>& Items, const std::string& Folder);
// Makes the folder (and its parents) and writes and removes a file of a unique name in it;
// false when any of that fails.
bool ExportFolderWritable(const std::string& Folder);
// Which controls are enabled for a target.
struct TExportEnabling {
    bool Naming = true;        // naming radio buttons and standard extensions
    bool Path = true;          // destination and Browse
    bool LinkOptions = true;   // online links, no subfolders, original URL, popups
    bool ContentsAutorun = true;
    bool Customize = true;
    bool Open = true;
    bool Fast = true;
    bool FtpPage = false;
};
TExportEnabling ExportEnablingFor(int Target, bool BurnMode, bool ContentsChecked);

// The settings the window reads and keeps.
struct TExportSettings {
    std::string LastExportDir;       // system spelling
    std::vector<std::string> Items;  // recent folders, newest first
    std::string Params;              // the option string
    std::string ReplaceChar;         // "ExportReplaceChar"
    bool SkipHtml = false;           // "SkipHTMLOnExport"
};

// What the window needs of the main window.
class TExportHost {
public:
    virtual ~TExportHost() = default;
    // The selected projects and folders (the preset project overrides them).
    virtual std::vector<TQBClass*> Selection() = 0;
    virtual TExportSettings Settings() = 0;
    // Keeps LastExportDir, Items and Params.
    virtual void SaveSettings(const TExportSettings& S) = 0;
    // What to do when a project has been exported (its new "Exported" value; clients are
    // told). Called on the main thread, possibly after the window and this host are gone (the
    // export goes on when the window is hidden), so it must not refer to either.
    virtual std::function<void(std::int32_t IID, const std::string& Exported)> ProjectExported() = 0;
    virtual void OpenResult(const std::string& Path) = 0;
    virtual std::string ChooseDirectory(const std::string& Start) = 0;
    virtual void ShowError(const std::string& Text) = 0;
    virtual void ShowInformation(const std::string& Text) = 0;
    virtual void ShowHelp(const std::string& Topic) { (void)Topic; }
};

class TdlgExport : public QDialog {
    Q_OBJECT
public:
    explicit TdlgExport(TExportHost& Host, QWidget* Parent = nullptr);
    ~TdlgExport() override;

    // Set before showing.
    void SetPresetProject(TDClass* Project) { preset_ = Project; }
    void SetAutoStart(bool On) { autoStart_ = On; }
    // An "autoexport=" option string: applied now, the stored one is then not applied and
    // this export does not replace it.
    void SetOptionsPreset(std::string_view Flags);
    void SetPath(const QString& Path);

    void ApplyExportFlags(std::string_view Flags);
    void SelectTarget(int Target);
    void DisableTarget(int Target);
    int Target() const;
    void cbPutToChange();

    void FormShow();
    void btnExportClick();
    void btnCloseClick();
    void btnHideClick();
    void btnBrowseClick();
    void sbSummClick();

    bool Running() const { return running_; }
    const std::string& LastError() const { return lastError_; }
    // The option string of the controls.
    std::string OptionString() const;

protected:
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;

private:
    void SetRunning(bool Running);
    void Ended(bool Ok, const QString& Message);
    void Attach(const std::shared_ptr<TExporterSignals>& Signals);
    TExportOptions Options() const;
    std::string DefaultName() const;
    std::string SelectionCaption() const;
    std::vector<TQBClass*> Nodes() const;

    TExportHost& host_;
    TExportSettings settings_;
    QTreeView* tree_ = nullptr;
    QStandardItemModel* targets_ = nullptr;
    QComboBox* edtPath_ = nullptr;
    QLineEdit *edtFTP_ = nullptr, *edtUser_ = nullptr, *edtPass_ = nullptr;
    QRadioButton *rbFilenames1_ = nullptr, *rbFilenames2_ = nullptr;
    QCheckBox *cbStandardExt_ = nullptr, *cbPreserveOnline_ = nullptr, *cbDisablePopups_ = nullptr,
              *cbOriginalURL_ = nullptr, *cbAutorunCD_ = nullptr, *cbPlainDir_ = nullptr,
              *cbRecentFiles_ = nullptr, *cbContents_ = nullptr, *cbFastExport_ = nullptr,
              *cbOpen_ = nullptr, *cbReport_ = nullptr, *cbFTPDelete_ = nullptr;
    QLabel *lblDescr_ = nullptr, *lblProgress_ = nullptr;
    QProgressBar* pbExport_ = nullptr;
    QPushButton *btnBrowse_ = nullptr, *btnCustomize_ = nullptr, *sbSumm_ = nullptr, *btnExport_ = nullptr,
                *btnHide_ = nullptr, *btnClose_ = nullptr;
    TDClass* preset_ = nullptr;
    bool autoStart_ = false, saveOptions_ = true, optionsPreset_ = false, hideRequested_ = false;
    bool running_ = false, shown_ = false;
    std::string lastError_, exportFolder_, output_;
    std::shared_ptr<std::atomic<bool>> stop_;
};

}  // namespace tw
