// The two password windows. TdlgPassword ("Please enter the password") asks for a password
// before a guarded action: the protection of a project, or the program's password (which guards
// the options and the adding of projects). TdlgProtect ("Protect properties with a password")
// sets or clears the protection of the selected projects.
//
// Passwords are never kept: what is stored is a salted hash (foundation/password_hash.h),
// compared in constant time; the edits show "*" only.
#pragma once

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "ui/dialogs/dialog_table.h"

class QLineEdit;

namespace tw {

class TDClass;
class TQBClass;

inline constexpr TDialogControl kPasswordControls[] = {
    {"lblPassword1", TControlKind::Label, "&Password:", ""},
    {"edtPassword1", TControlKind::Edit, "", ""},
    {"btnOK", TControlKind::Button, "OK", ""},
    {"btnCancel", TControlKind::Button, "Cancel", ""},
};

inline constexpr TDialogControl kProtectControls[] = {
    {"lblPassword1", TControlKind::Label, "&Password:", ""},
    {"edtPassword1", TControlKind::Edit, "", ""},
    {"lblPassword2", TControlKind::Label, "Please &retype:", ""},
    {"edtPassword2", TControlKind::Edit, "", ""},
    {"btnOK", TControlKind::Button, "OK", ""},
    {"btnCancel", TControlKind::Button, "Cancel", ""},
};

// Sets the protection of every project among Nodes (folders are left alone): the salted hash of
// Password, or none for an empty one. Answers the number of projects changed.
int ProtectProjects(const std::vector<TQBClass*>& Nodes, const std::string& Password);

class TdlgPassword : public QDialog {
    Q_OBJECT
public:
    // Stored: the stored protection the typed password must match (a project's, or the
    // program's in program mode).
    TdlgPassword(std::string Stored, bool ProgramMode, QWidget* Parent = nullptr);
    bool ProgramMode() const { return programMode_; }
    // The error box ("Password is invalid"); a message box unless replaced.
    std::function<void(const QString& Text)> ShowError;
    // OK: closes with OK when the password matches, else tells and stays open.
    void Check();

private:
    std::string stored_;
    bool programMode_;
    QLineEdit* edit_ = nullptr;
};

class TdlgProtect : public QDialog {
    Q_OBJECT
public:
    // Nodes: the tree's selection.
    TdlgProtect(std::vector<TQBClass*> Nodes, QWidget* Parent = nullptr);
    std::function<void(const QString& Text)> ShowError;
    // OK: two different passwords are refused; otherwise the projects are protected.
    void Apply();

private:
    std::vector<TQBClass*> nodes_;
    QLineEdit* first_ = nullptr;
    QLineEdit* second_ = nullptr;
};

// Asks for the password of Stored (nothing is asked when it is empty); true when the action may
// go on.
bool AskPassword(QWidget* Parent, const std::string& Stored, bool ProgramMode);

}  // namespace tw
