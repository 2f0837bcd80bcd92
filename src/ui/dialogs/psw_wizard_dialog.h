// TdlgPswWizard ("Website password Wizard"): finds out how a site asks for a login and records
// what a download needs to log in. The probe (the engine's HTTP client, asynchronous, its
// completion posted to the window's thread) decides the page: a 401 asks for a user name and
// password (and a domain when the site asks for NTLM) and closes with kPswWizardCredentials;
// anything else opens the site in a browser page where the user logs in with the box checked,
// and the submission (read by the browser's submit hook in every frame) is recorded as the project's
// address and option lines, with placeholders in place of the passwords, shown to the user and
// handed back with kPswWizardRecorded, the passwords apart. Certificate errors are refused, in the probe and in the page.
#pragma once

#include <QDialog>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/browser/psw_wizard.h"
#include "ui/browser/form_submit.h"
#include "ui/dialogs/dialog_table.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTimer;
class QWebEngineProfile;
class QWebEngineView;
class QWebEngineCookieStore;

namespace tw {

class THTTPClient;
class TPswWizardWebPage;
class TFormHookObject;

// The dialog's results besides Rejected (Close).
inline constexpr int kPswWizardRecorded = 1;     // OK: StartUrl holds the recorded text
inline constexpr int kPswWizardCredentials = 6;  // Yes: UserName() and Password()

enum class TPswWizardPage { Checking = 0, Credentials = 1, Browser = 2 };

// The controls by page, in the order they stand; page -1: below the pages.
struct TPswWizardControl {
    int Page;
    TControlKind Kind;
    const char* Name;
    const char* Caption;
};
extern const TPswWizardControl kPswWizardControls[];
extern const std::size_t kPswWizardControlCount;

// How long a form submission waits for its report before the user is told it was not read.
inline constexpr std::chrono::milliseconds kSubmitReportWait{3000};

struct TPswWizardContext {
    // The program's own web server ("http://127.0.0.1:<port>"); empty when it does not run.
    std::string LocalServer;
    // Shows the recorded lines (passwords masked) and asks whether to keep them; unset: a
    // question box.
    std::function<bool(const QString& Shown)> ConfirmRecorded;
    // Tells the user why nothing was recorded; unset: a message box.
    std::function<void(const QString& Why)> Inform;
};

class TdlgPswWizard : public QDialog {
    Q_OBJECT
public:
    TdlgPswWizard(std::string StartUrl, TPswWizardContext Context, QWidget* Parent = nullptr);
    ~TdlgPswWizard() override;

    // The text handed in; after kPswWizardRecorded the recorded text.
    std::string StartUrl;
    // After kPswWizardRecorded: the passwords the recorded text's placeholders stand for (the
    // project's PostPsws).
    std::string PostSecrets;
    // The address probed and opened.
    const std::string& Address() const { return address_; }
    TPswWizardPage Page() const;
    // The project's user name ("<domain>\<user>" with a domain) and password.
    std::string UserName() const;
    std::string Password() const;
    // The browser of page 2 once it exists.
    QWebEngineView* Browser() const { return view_; }
    // Why the browser page has no browser (a refused certificate); empty otherwise.
    QString BrowserRefusal() const;

    template <class T>
    T* Control(const char* Name) const {
        return findChild<T*>(QString::fromUtf8(Name));
    }

    // Runs once when first shown: the probe starts.
    void Start();

protected:
    void showEvent(QShowEvent* Event) override;

private:
    friend class TPswWizardWebPage;
    void ShowPage(TPswWizardPage Page);
    void ProbeDone(THTTPClient* Client);
    void OpenBrowser();
    void RefuseBrowser(const QString& Why);
    void UpdateSave();
    // A navigation of the page while the box is checked: false to stop it.
    bool Navigating(const QUrl& Url, bool FormSubmitted);
    void Reported();
    void Capture(const std::string& Target, const TFormSubmission* Submission);
    void Tell(const QString& Why);

    TPswWizardContext ctx_;
    std::string address_;
    bool started_ = false;
    QStackedWidget* pages_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* close_ = nullptr;
    std::unique_ptr<THTTPClient> probe_;
    std::vector<std::unique_ptr<THTTPClient>> doneProbes_;
    QWebEngineProfile* profile_ = nullptr;
    QWebEngineView* view_ = nullptr;
    TPswWizardWebPage* page_ = nullptr;
    TFormHookObject* hook_ = nullptr;  // belongs to the page
    std::vector<TBrowserCookie> cookies_;
    // The form submission waiting for its report.
    std::string waitingTarget_;
    QTimer* waitTimer_ = nullptr;
    bool capturing_ = false;
};

// Runs the wizard for the first address of a project's URL list. Null Result fields when
// cancelled.
struct TPswWizardResult {
    int Outcome = 0;          // QDialog::Rejected, kPswWizardRecorded or kPswWizardCredentials
    std::string UrlText;      // kPswWizardRecorded: the recorded text
    std::string UserName;     // kPswWizardCredentials
    std::string Password;     // kPswWizardCredentials
    std::string PostSecrets;  // kPswWizardRecorded: the passwords its placeholders stand for
};
TPswWizardResult RunPswWizard(QWidget* Parent, const std::string& FirstUrl, TPswWizardContext Context);

}  // namespace tw
