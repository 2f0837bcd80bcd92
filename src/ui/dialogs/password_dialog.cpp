// The password windows.
#include "ui/dialogs/password_dialog.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "foundation/password_hash.h"
#include "store/project.h"
#include "ui/shell/ui_strings.h"

namespace tw {

namespace {

// The program's name is only the title of the error boxes here; the window titles are set in the
// constructors.
constexpr const char* kProgramName = "Tarnwell";
constexpr int kUisPasswordsDiffer = 117;
constexpr int kUisPasswordInvalid = 118;

// A message of the program's language, or its English text before a language is loaded.
QString Message(int Id, const char* English) {
    const std::string& Text = UIString(Id);
    return Text.empty() ? QString(English) : QString::fromStdString(Text);
}

// Wipes a password from an edit once it has been read.
void Forget(QLineEdit* E) {
    // The focus goes back to the emptied edit, so the user can type again at once.
    E->clear();
    E->setFocus();
}

// With the input method off, an IME does not compose the password in a window of its own, outside
// the masked edit.
void PasswordEdit(QLineEdit* E) {
    E->setEchoMode(QLineEdit::Password);
    E->setAttribute(Qt::WA_InputMethodEnabled, false);
}

}  // namespace

int ProtectProjects(const std::vector<TQBClass*>& Nodes, const std::string& Password) {
    int Changed = 0;
    for (TQBClass* N : Nodes) {
        // The cast gives null for a folder and for a null entry, and both are skipped without
        // being counted.
        auto* P = dynamic_cast<TDClass*>(N);
        if (P == nullptr) continue;
        // The hash is made anew for each project. Since it is salted, two projects given the same
        // password need not store the same text.
        P->Protection = HashProtectionPassword(Password);
        ++Changed;
    }
    return Changed;
}

TdlgPassword::TdlgPassword(std::string Stored, bool ProgramMode, QWidget* Parent)
    : QDialog(Parent), stored_(std::move(Stored)), programMode_(ProgramMode) {
    setWindowTitle("Please enter the password");
    BuildDialogControls(*this, kPasswordControls);
    edit_ = findChild<QLineEdit*>("edtPassword1");
    PasswordEdit(edit_);
    auto* OK = findChild<QPushButton*>("btnOK");
    OK->setDefault(true);
    connect(OK, &QPushButton::clicked, this, &TdlgPassword::Check);
    connect(findChild<QPushButton*>("btnCancel"), &QPushButton::clicked, this, &QDialog::reject);
    // The box is a replaceable hook, so a caller can take the message without a modal window
    // stopping it.
    ShowError = [this](const QString& Text) { QMessageBox::critical(this, kProgramName, Text); };
}

void TdlgPassword::Check() {
    // An empty stored value matches nothing here, not even an empty edit; AskPassword lets that
    // case through before it builds a window.
    const bool Matches = !stored_.empty() && ProtectionPasswordMatches(stored_, edit_->text().toStdString());
    if (Matches) {
        edit_->clear();
        accept();
        return;
    }
    // The edit is emptied before the error box opens, so the wrong password does not stay in it
    // while the box waits.
    Forget(edit_);
    ShowError(Message(kUisPasswordInvalid, "Password is invalid"));
}

TdlgProtect::TdlgProtect(std::vector<TQBClass*> Nodes, QWidget* Parent) : QDialog(Parent), nodes_(std::move(Nodes)) {
    setWindowTitle("Protect properties with a password");
    BuildDialogControls(*this, kProtectControls);
    first_ = findChild<QLineEdit*>("edtPassword1");
    second_ = findChild<QLineEdit*>("edtPassword2");
    PasswordEdit(first_);
    PasswordEdit(second_);
    auto* OK = findChild<QPushButton*>("btnOK");
    OK->setDefault(true);
    connect(OK, &QPushButton::clicked, this, &TdlgProtect::Apply);
    connect(findChild<QPushButton*>("btnCancel"), &QPushButton::clicked, this, &QDialog::reject);
    ShowError = [this](const QString& Text) { QMessageBox::critical(this, kProgramName, Text); };
}

void TdlgProtect::Apply() {
    // Two empty edits are equal and pass, which is how a protection is cleared. After a mismatch
    // only the second edit is emptied; the first keeps its text for another try.
    if (first_->text() != second_->text()) {
        second_->clear();
        ShowError(Message(kUisPasswordsDiffer, "Passwords do not match"));
        return;
    }
    ProtectProjects(nodes_, first_->text().toStdString());
    first_->clear();
    second_->clear();
    accept();
}

bool AskPassword(QWidget* Parent, const std::string& Stored, bool ProgramMode) {
    // No stored password means no window: the action goes on at once. Otherwise only a matching
    // password ends the dialog with Accepted; Cancel gives false.
    if (Stored.empty()) return true;
    TdlgPassword D(Stored, ProgramMode, Parent);
    return D.exec() == QDialog::Accepted;
}

}  // namespace tw
