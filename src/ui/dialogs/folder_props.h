// A folder's properties ("Folder Properties"): its name, its own download folder, its
// description and the user name and password the local web server asks of other computers for
// the folder's projects. The dialog edits a copy of the folder (WorkingFolder); the caller
// copies it back on OK. When the download folder of an existing folder changes and some of its
// projects were downloaded, OK offers to move their files (the caller's MoveFiles runs the move
// and waits for it).
#pragma once

#include <QDialog>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ui/dialogs/dialog_table.h"

class QCheckBox;
class QLabel;
class QLineEdit;

namespace tw {

class TDContainer;
class TMoveSignals;
class TShellSettings;
struct TMoveCounts;

inline constexpr TDialogControl kFolderPropControls[] = {
    {"lblHeader", TControlKind::Label, "Folder name and download directory", ""},
    {"pnlGeneral", TControlKind::Label, "General ", ""},
    {"lblCaption", TControlKind::Label, "Folder &name:", ""},
    {"edtCaption", TControlKind::Edit, "", ""},
    {"pnlFDD", TControlKind::Label, "Folder download directory ", ""},
    {"cbFDD", TControlKind::Check, "&Enable", ""},
    {"edtODirectory", TControlKind::Edit, "", ""},
    {"btnBrowse", TControlKind::Button, "&Browse...", ""},
    {"lblDDWarning", TControlKind::Label, "Note: it is not recommended to use path longer than 60 symbols.", ""},
    {"btnApplyFDD", TControlKind::Button, "&Apply to all subfolders", ""},
    {"sbDescr", TControlKind::Button, "&Description...", ""},
    {"pnlPassword", TControlKind::Label, "Password protection", ""},
    {"cbPPInternalServer", TControlKind::Check, "Protect access to the Internal &server from other computers", ""},
    {"lblPPSrvUser", TControlKind::Label, "&Username:", ""},
    {"edtPPSrvUser", TControlKind::Edit, "", ""},
    {"lblPPSrvPsw", TControlKind::Label, "&Password:", ""},
    {"edtPPSrvPsw", TControlKind::Edit, "", ""},
    {"btnOK", TControlKind::Button, "OK", ""},
    {"btnCancel", TControlKind::Button, "Cancel", ""},
};

inline constexpr int kFolderNameMaxLength = 70;
inline constexpr int kLongFolderPathWarning = 60;
inline constexpr const char* kMoveFilesQuestion = "Do you want to move downloaded Project files to the new location?";
inline constexpr const char* kAbortMoveQuestion = "Do you want to abort moving the files?";

// The folder name typed: trimmed; from the third character on, each of "*/:?\ becomes "_"
// (so "C:" keeps its colon). Empty stays empty.
std::string FolderNameOf(std::string_view Typed);

// "Apply to all subfolders": every folder beneath Folder, at every depth, takes Folder's
// download root as its own.
void GiveSubfoldersTheRoot(TDContainer& Folder);

// Whether a folder has a project of its own (a direct child) that was downloaded at least once.
bool FolderHasDownloadedProjects(const TDContainer& Folder);

class TdlgFolderProp : public QDialog {
    Q_OBJECT
public:
    // Working: the copy the dialog edits (filled by the caller). Folder: the folder itself, or
    // null while a new folder is made (then no move is offered). Settings: where the
    // integration folder's name is kept (may be null).
    TdlgFolderProp(TDContainer& Working, TDContainer* Folder, TShellSettings* Settings, QWidget* Parent = nullptr);

    // Set when the user confirmed "Apply to all subfolders".
    bool ApplyToSubfolders = false;

    // Yes/No questions (the program's message box unless replaced).
    std::function<bool(const QString& Question)> Confirm;
    // Picks a folder starting at Start; empty when cancelled (a folder picker unless replaced).
    std::function<QString(const QString& Start)> ChooseFolder;
    // Edits the stored description; true when it was stored (the description editor unless
    // replaced).
    std::function<bool(std::string& Descr)> EditDescription;
    // Moves the files of Folder's projects to NewRoot and waits for it. Without it nothing moves.
    std::function<void(TDContainer& Folder, const std::string& NewRoot)> MoveFiles;

    // The download root shown and the enabling of its controls by the check box.
    void ApplyOwnDirState();
    // The note's colour by the path's length.
    void UpdateDirWarning();
    // OK: the controls into WorkingFolder (offering the move first); then the dialog closes.
    void Store();

protected:
    void showEvent(QShowEvent* Event) override;

private:
    TDContainer& working_;
    TDContainer* folder_;
    TShellSettings* settings_;
    QLineEdit* caption_ = nullptr;
    QCheckBox* ownDir_ = nullptr;
    QLineEdit* dir_ = nullptr;
    QLabel* warning_ = nullptr;
    QCheckBox* protect_ = nullptr;
    QLineEdit* user_ = nullptr;
    QLineEdit* password_ = nullptr;
};

// The folder's Properties command: the dialog over a copy of Folder; on OK the copy goes back
// into the folder and, when asked, every subfolder at every depth takes the folder's download
// root. MoveFiles as above. True when closed with OK.
bool RunFolderProperties(QWidget* Parent, TDContainer& Folder, TShellSettings* Settings,
                         std::function<void(TDContainer& Folder, const std::string& NewRoot)> MoveFiles);

// Runs a move of downloaded files under the progress window and waits for its end. Start
// begins the move with the stop flag (set by Abort, after the question "Do you want to abort
// moving the files?"), the signals for the window and the end; it answers false when nothing
// started (then nothing is waited for). Confirm answers the abort question (a message box
// unless given). Answers whether a move ran.
using TMoveStarter = std::function<bool(std::shared_ptr<std::atomic<bool>> Stop, std::shared_ptr<TMoveSignals> Signals,
                                        std::function<void(const TMoveCounts&)> Done)>;
bool RunMoveWithProgress(QWidget* Parent, const TMoveStarter& Start,
                         std::function<bool(const QString& Question)> Confirm = {});

}  // namespace tw
