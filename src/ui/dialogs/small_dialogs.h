// The small shared dialogs: the authentication prompt (TdlgAskPwd), the image dimensions filter
// (TdlgImgDimensions) and the progress window (TdlgProgress). Each builds its controls from its
// table, which its tests use too.
#pragma once

#include <QDialog>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "store/project.h"
#include "ui/dialogs/dialog_table.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace tw {

// ---- Authentication prompt ----------------------------------------------------------------------

inline constexpr TDialogControl kAskPwdControls[] = {
    {"lblHeading", TControlKind::Label, "Please enter username and password", ""},
    {"lblSiteCaption", TControlKind::Label, "&Site:", ""},
    {"lblSite", TControlKind::Label, "", ""},
    {"lblRealmCaption", TControlKind::Label, "&Realm:", ""},
    {"lblRealm", TControlKind::Label, "", ""},
    {"lblUser", TControlKind::Label, "&User name:", ""},
    {"edtUser", TControlKind::Edit, "", ""},
    {"lblPassword", TControlKind::Label, "&Password:", ""},
    {"edtPassword", TControlKind::Edit, "", ""},
    {"Button1", TControlKind::Button, "OK", ""},
    {"Button2", TControlKind::Button, "Cancel", ""},
};

class TdlgAskPwd : public QDialog {
    Q_OBJECT
public:
    TdlgAskPwd(const QString& Site, const QString& Realm, QWidget* Parent = nullptr);
    // "user:password" after OK (":" for two empty boxes), empty after Cancel.
    std::string Answer() const;
    // The caller's protocol in one call: show modally and answer.
    static std::string Ask(QWidget* Parent, const std::string& Url, const std::string& Realm);

protected:
    void showEvent(QShowEvent* Event) override;
};

// Makes the window the engine's credentials prompt: records whose server asks for a password
// wait in the credentials queue, and a one-second timer of the window asks about them one at a
// time with TdlgAskPwd.
void InstallAuthenticationPrompt(QWidget& Window);

// ---- Image dimensions filter --------------------------------------------------------------------

struct TImageBoundRow {
    int Index;               // into ImgDim: 0 smallest width, 1 largest width, 2 smallest height, 3 largest height
    const char* Check;       // check box
    const char* Caption;
    const char* Edit;
    int FormDefault;
};
inline constexpr TImageBoundRow kImageBoundRows[] = {
    {0, "cbLowWidth", "&Width", "edtLowWidth", 20},
    {2, "cbLowHeight", "&Height", "edtLowHeight", 20},
    {1, "cbHighWidth", "Wi&dth", "edtHighWidth", 1000},
    {3, "cbHighHeight", "Hei&ght", "edtHighHeight", 1000},
};
inline constexpr int kMaxImageBound = 32500;

class TdlgImgDimensions : public QDialog {
    Q_OBJECT
public:
    explicit TdlgImgDimensions(TImageDimensions& Project, QWidget* Parent = nullptr);
    void FormShow();
    void btnOKClick();

private:
    void UpdateEnabling();
    TImageDimensions& project_;
};

// ---- Progress window ----------------------------------------------------------------------------

class TdlgProgress : public QDialog {
    Q_OBJECT
public:
    explicit TdlgProgress(QWidget* Parent = nullptr);

    // Set before showing.
    QString AbortQuestion = "Do you want to abort?";
    std::function<void()> OnAbort;  // asks the worker to stop; may be empty
    // Waiting mode: the dialog closes by itself when the count (records waiting for parsing)
    // reaches 0, and shows the share done since it was shown.
    std::function<std::int64_t()> WaitingCount;
    // Answers the abort question (tests replace the message box).
    std::function<bool(const QString&)> Confirm;

    QProgressBar* Bar() const { return bar_; }
    QLabel* Line() const { return line_; }

public slots:
    // Thread-safe when reached through queued connections: each carries its own values.
    void SetRange(int Maximum);
    void SetPosition(int Position);
    void StepBy1();
    void ShowText(const QString& Text);
    void Finish();
    // One timer tick of the waiting mode.
    void WaitTick();

protected:
    void showEvent(QShowEvent* Event) override;
    void reject() override;

private:
    QLabel* line_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QTimer* timer_ = nullptr;
    std::int64_t startCount_ = 0;
};

}  // namespace tw
