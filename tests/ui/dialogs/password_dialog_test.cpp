// The password windows: the right password opens, a wrong one is refused, and what is stored
// never holds the password.
#include "ui/dialogs/password_dialog.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>

#include "foundation/encodings.h"
#include "foundation/password_hash.h"
#include "store/folder.h"
#include "store/project.h"
#include "ui/dialogs/dialog_checks.h"

using namespace tw;

namespace {

// Drives the password windows by code: it puts text into the edits, clicks OK and reads the
// dialog's result, its messages and the stored value. PasswordRun builds a fresh TdlgPassword for
// each attempt and replaces ShowError with a collector, so a refusal adds to Errors instead of
// opening a message that somebody would have to close. The protecting tests look at the Protection
// field of local projects. Stored hashes are made in each test, so nothing depends on a fixed hash
// string.
struct PasswordRun {
    std::vector<QString> Errors;
    // Types Typed into the window over Stored and presses OK; answers whether it closed with OK.
    bool Try(const std::string& Stored, bool ProgramMode, const QString& Typed) {
        TdlgPassword D(Stored, ProgramMode);
        D.ShowError = [this](const QString& T) { Errors.push_back(T); };
        auto* E = D.findChild<QLineEdit*>("edtPassword1");
        EXPECT_EQ(E->echoMode(), QLineEdit::Password);
        E->setText(Typed);
        D.findChild<QPushButton*>("btnOK")->click();
        if (D.result() != QDialog::Accepted) EXPECT_TRUE(E->text().isEmpty());  // asked again, empty
        // The window is not run modally: click() returns after the OK handler has run. A QDialog
        // starts with result 0, which is Rejected, so a refused attempt reads as false.
        return D.result() == QDialog::Accepted;
    }
};

TEST(PasswordDialog, ChecksAgainstTheStoredHash) {
    const std::string Project = HashProtectionPassword("Secret");
    const std::string Program = HashProtectionPassword("Program1");
    struct Case {
        const std::string* Stored;
        bool ProgramMode;
        const char* Typed;
        bool Opens;
    } Cases[] = {
        {&Project, false, "Secret", true},
        {&Project, false, "secret", false},  // letters in another case
        {&Project, false, "", false},
        {&Program, true, "Program1", true},
        {&Program, true, "Secret", false},  // a project's password is not the program's
        {&Project, false, "Secret ", false},
    };
    for (const Case& C : Cases) {
        PasswordRun R;
        EXPECT_EQ(R.Try(*C.Stored, C.ProgramMode, C.Typed), C.Opens) << C.Typed;
        if (!C.Opens) {
            // ASSERT, because the next line indexes Errors[0].
            ASSERT_EQ(R.Errors.size(), 1u) << C.Typed;
            EXPECT_EQ(R.Errors[0], "Password is invalid");
        }
    }
}

TEST(ProtectDialog, ProtectsTheSelectedProjectsOnly) {
    TDClass A, B;
    TDContainer Folder;
    B.Protection = HashProtectionPassword("before");
    TdlgProtect D({&A, &Folder, &B});
    twtest::CheckTable(D, kProtectControls);
    std::vector<QString> Errors;
    D.ShowError = [&](const QString& T) { Errors.push_back(T); };
    D.findChild<QLineEdit*>("edtPassword1")->setText("pw one");
    D.findChild<QLineEdit*>("edtPassword2")->setText("pw two");
    D.findChild<QPushButton*>("btnOK")->click();
    EXPECT_NE(D.result(), QDialog::Accepted);
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors[0], "Passwords do not match");
    EXPECT_TRUE(A.Protection.empty());

    // Only the second edit is retyped, so a mismatch must leave "pw one" in the first edit.
    D.findChild<QLineEdit*>("edtPassword2")->setText("pw one");
    D.findChild<QPushButton*>("btnOK")->click();
    EXPECT_EQ(D.result(), QDialog::Accepted);
    for (const TDClass* P : {&A, &B}) {
        EXPECT_TRUE(IsPasswordHash(P->Protection));
        EXPECT_EQ(P->Protection.find("pw one"), std::string::npos);
        // The encoded form can be turned back into the password, so it must not be stored either.
        EXPECT_EQ(P->Protection.find(AltBase64Encode("pw one")), std::string::npos);
        EXPECT_TRUE(ProtectionPasswordMatches(P->Protection, "pw one"));
    }
    EXPECT_NE(A.Protection, B.Protection);  // salted
    EXPECT_TRUE(D.findChild<QLineEdit*>("edtPassword1")->text().isEmpty());
}

TEST(ProtectDialog, EmptyPasswordTwiceRemovesTheProtection) {
    TDClass A;
    A.Protection = HashProtectionPassword("x");
    EXPECT_EQ(ProtectProjects({&A}, ""), 1);
    EXPECT_TRUE(A.Protection.empty());
    PasswordRun R;
    // A window opened here would wait with nobody to answer it.
    EXPECT_TRUE(AskPassword(nullptr, A.Protection, false));  // nothing left to ask
}

}  // namespace
