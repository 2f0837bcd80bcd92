// TdlgInstall, the install wizard: the program file that carries the install archive shows it
// instead of the main window. Pages in order: Welcome (the language), Folder, Ready (the
// desktop entries), Copy (the install on a worker, with progress) and Finish (the new-version
// check, starting the program). With "/S" it presses Next by itself every 10 ms and asks
// nothing. Every control and its setting come from kInstallControls, which the wizard builds
// from and its tests find controls by; every caption is translated by the chosen language
// file's section "dlgInstall" ("<name>.Caption"), the message texts with them.
#pragma once

#include <QWizard>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/message.h"
#include "setup/install_places.h"
#include "setup/install_session.h"
#include "setup/installer_texts.h"
#include "setup/language_files.h"
#include "ui/dialogs/dialog_table.h"

class QTemporaryDir;
class QTimer;

namespace tw {

class TInstallThread;

// The pages, in the order the wizard shows them (their ids).
enum class TInstallPage { Welcome = 0, Folder, Ready, Copy, Finish };

// What a control stands for when the wizard ends.
enum class TInstallSetting {
    None,
    Language,        // the chosen language file
    InstallFolder,   // the folder to install into
    DesktopLink,     // ShortcutChoices::desktopLink
    UninstallEntry,  // ShortcutChoices::uninstallEntry
    VersionCheck,    // InstallChoices::versionCheck
    RunProgram,      // start the installed program after Finish
};

struct TInstallControl {
    TInstallPage Page;
    TDialogControl Control;  // captions: "%s" is the product's title
    TInstallSetting Setting;
};

inline constexpr TInstallControl kInstallControls[] = {
    {TInstallPage::Welcome, {"lblWelcome", TControlKind::Label, "Welcome to the %s Setup", ""}, TInstallSetting::None},
    {TInstallPage::Welcome,
     {"lblCloseOthers", TControlKind::Label,
      "It is strongly recommended that you exit all other programs before continuing.", ""},
     TInstallSetting::None},
    {TInstallPage::Welcome, {"lblLanguage", TControlKind::Label, "Please select program &language:", ""}, TInstallSetting::None},
    {TInstallPage::Welcome, {"cbLanguages", TControlKind::Combo, "", ""}, TInstallSetting::Language},
    {TInstallPage::Folder, {"lblFolder", TControlKind::Label, "Setup will install %s in the following &folder.", ""}, TInstallSetting::None},
    {TInstallPage::Folder, {"lblDir", TControlKind::Edit, "", ""}, TInstallSetting::InstallFolder},
    {TInstallPage::Folder, {"btnBrowse", TControlKind::Button, "Bro&wse...", ""}, TInstallSetting::None},
    {TInstallPage::Ready, {"lblReady", TControlKind::Label, "You are now ready to install %s.", ""}, TInstallSetting::None},
    {TInstallPage::Ready, {"cbDesktop", TControlKind::Check, "Add shortcut to &Desktop", "1"}, TInstallSetting::DesktopLink},
    {TInstallPage::Ready,
     {"cbUninstall", TControlKind::Check, "Add uninstall shortcut to the &applications menu", "1"},
     TInstallSetting::UninstallEntry},
    {TInstallPage::Copy, {"lblCopying", TControlKind::Label, "Copying Files...", ""}, TInstallSetting::None},
    {TInstallPage::Copy, {"lblCopyFile", TControlKind::Label, "Copying file:", ""}, TInstallSetting::None},
    {TInstallPage::Copy, {"lblFile", TControlKind::Label, "", ""}, TInstallSetting::None},
    {TInstallPage::Copy, {"pbFile", TControlKind::Progress, "", ""}, TInstallSetting::None},
    {TInstallPage::Finish, {"lblDone", TControlKind::Label, "%s has been successfully installed.", ""}, TInstallSetting::None},
    {TInstallPage::Finish,
     {"lblNVNote", TControlKind::Label,
      "The program can look now and then whether a new version is out. It only tells you; it "
      "never downloads anything by itself.",
      ""},
     TInstallSetting::None},
    {TInstallPage::Finish,
     {"cbNVCheck", TControlKind::Check, "&Enable automatic periodic check for new versions", "1"},
     TInstallSetting::VersionCheck},
    {TInstallPage::Finish, {"cbRun", TControlKind::Check, "&Run %s now", "1"}, TInstallSetting::RunProgram},
};

// The page titles (hidden labels, translated like the controls), in page order.
inline constexpr InstallerText kInstallPageTitles[] = {
    {"ilPageWelcome", "Welcome"},
    {"ilPageFolder", "Installation Folder"},
    {"ilPageReady", "Ready to Install"},
    {"ilPageCopy", "Installing"},
    {"ilPageFinish", "Setup Complete"},
};

// The button words (hidden labels).
inline constexpr InstallerText kInstallButtonTexts[] = {
    {"ilNext", "&Next"},
    {"ilBack", "< &Back"},
    {"ilCancel", "Cancel"},
    {"ilFinish", "&Finish"},
    {"ilFolderRefused", "%s cannot be installed into this folder: %s"},
    {"ilSelectFolder", "Select Destination Directory"},
};

// Message numbers of the wizard's own target.
inline constexpr MsgId WM_INSTALL_CHECK_APP = 0x83E9;

// What the wizard is started with.
struct TInstallSetup {
    SetupOptions Options;
    std::filesystem::path Source = "/proc/self/exe";  // the file that carries the archive
    InstallPlaces Places = DefaultInstallPlaces();     // its install folder is the default
    std::string PreferredLanguage;                     // "zq_de.int"; may be empty
    std::string SystemLanguage;                        // "de"; may be empty
    std::filesystem::path ProgramFolder;               // where language files lie beside the program
};

// The language file a start of the installer or uninstaller prefers: the program's language
// ("CurrentLanguage" under the settings key, its file name), else the one the last install
// chose; empty when neither is set.
std::string PreferredLanguageFile();

// The settings and switches an installer start begins with (the earlier install's choices, the
// system's language).
TInstallSetup InstallSetupFromStart(const SetupOptions& Options);

class TdlgInstall : public QWizard {
    Q_OBJECT
public:
    explicit TdlgInstall(TInstallSetup Setup, QWidget* Parent = nullptr);
    ~TdlgInstall() override;

    // 0 installed or cancelled, 1 failed (or a running copy could not be closed).
    int ExitCode() const { return exitCode_; }
    const TInstallerTexts& Texts() const { return texts_; }
    const std::vector<LanguageEntry>& Languages() const { return languages_; }
    // The language file whose texts are shown.
    const std::string& LanguageFile() const { return languageFile_; }
    // The folder the install goes to (the folder edit's text), and the outcome once Copy ended.
    std::filesystem::path InstallFolder() const;
    const InstallOutcome* Outcome() const;
    // The check for a running copy has been made (Next on the first page waits for it).
    bool CheckedForRunningCopy() const { return checkedApp_; }

    // Replaces the folder browser (tests); it gets the current folder and answers the chosen
    // one, or an empty text when cancelled.
    std::function<QString(const QString& Start)> BrowseForFolder;
    // Starts the installed program after Finish (tests replace it).
    std::function<void(const std::filesystem::path& Program)> StartProgram;

    void cbLanguagesChange();
    void btnBrowseClick();

    void reject() override;
    void accept() override;
    bool validateCurrentPage() override;

protected:
    void showEvent(QShowEvent* Event) override;

private:
    class Page;
    void FormCreate();
    void BuildPage(TInstallPage Id);
    void ApplyTexts();
    void PageChanged(int Id);
    void UpdateButtons();
    LResult OnMessage(MsgId Msg, WParam W, LParam L);
    void MsgCheckApp();
    void RunningCopyClosed(bool Closed);
    void StartCopy();
    void CopyEnded(bool Ok);
    void ShowInstallProblem(const std::string& Detail);
    void SilentStep();
    void StoreChoices();
    QString Formatted(std::string_view Name) const;

    TInstallSetup setup_;
    TInstallerTexts texts_;
    std::vector<LanguageEntry> languages_;
    std::filesystem::path languageFolder_;
    std::string languageFile_;
    std::unique_ptr<QTemporaryDir> temp_;
    std::unique_ptr<MessageTarget> target_;
    std::unique_ptr<TInstallThread> thread_;
    std::thread closer_;
    QTimer* nextTimer_ = nullptr;
    Page* pages_[5] = {};
    int exitCode_ = 0;
    bool shown_ = false;
    bool checkedApp_ = false;
    bool copyDone_ = false;
    bool copyRunning_ = false;
};

}  // namespace tw
