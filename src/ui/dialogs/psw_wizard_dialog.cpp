// The website password wizard: see psw_wizard_dialog.h.
#include "ui/dialogs/psw_wizard_dialog.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QNetworkCookie>

#include "net/http_client.h"
#include "ui/browser/form_capture_view.h"
#include "ui/dialogs/control_helpers.h"

namespace tw {

using K = TControlKind;

// The constructor builds the dialog from this table, in this order. Pages 0 to 2 index the stacked
// pages, a label with -1 goes above them, and buttons with a negative page go into the row below
// them. The names are looked up at run time through Control, so renaming one here means changing
// its lookups too.
const TPswWizardControl kPswWizardControls[] = {
    {-1, K::Label, "lblHeader", "Website password Wizard"},
    {0, K::Label, "lblChecking", "Checking URL:"},
    {0, K::Label, "lblCheckedUrl", ""},
    {1, K::Label, "lblCredentials", "The site requires a username a password. Please enter them here:"},
    {1, K::Edit, "edtDomain", "Domain:"},
    {1, K::Edit, "edtUsername", "Username:"},
    {1, K::Edit, "edtPassword", "Password:"},
    {2, K::Label, "lblBrowse",
     "Please browse to the web page with the logon form. Once you enter username/password, check the box below. "
     "Then click the Submit/Logon button on the web page."},
    {2, K::Check, "cbPsw", "Check this after entering username/password to remember them"},
    {2, K::Button, "btnBack", "Back"},
    {2, K::Button, "btnForward", "Forward"},
    {2, K::Button, "btnHome", "Home"},
    {2, K::Label, "lblRefused", ""},
    {-2, K::Button, "btnSave", "Save"},
    {-2, K::Button, "btnClose", "Close"},
};
// Computed here because the header declares the array without a bound, so its size is not known to
// other files.
const std::size_t kPswWizardControlCount = std::size(kPswWizardControls);

// The browser page: navigations go to the wizard first, certificate errors are refused.
class TPswWizardWebPage : public QWebEnginePage {
public:
    TPswWizardWebPage(QWebEngineProfile* Profile, TdlgPswWizard& Owner, QObject* Parent)
        : QWebEnginePage(Profile, Parent), owner_(Owner) {
        connect(this, &QWebEnginePage::certificateError, this, [this](QWebEngineCertificateError Error) {
            Error.rejectCertificate();
            owner_.Tell(QStringLiteral("The page was not opened: its certificate was refused (%1).")
                            .arg(Error.description()));
        });
    }

protected:
    // Returning false stops the navigation. The ignored last argument tells whether the main frame
    // is meant, so navigations of subframes pass through the same check.
    bool acceptNavigationRequest(const QUrl& Url, NavigationType Type, bool) override {
        return owner_.Navigating(Url, Type == NavigationTypeFormSubmitted);
    }

private:
    TdlgPswWizard& owner_;
};

namespace {

QString Q(const std::string& S) { return QString::fromStdString(S); }
std::string S(const QString& Q) { return Q.toStdString(); }

TBrowserCookie FromNetworkCookie(const QNetworkCookie& C) {
    TBrowserCookie B;
    B.Name = C.name().toStdString();
    B.Value = C.value().toStdString();
    B.Domain = C.domain().toStdString();
    B.Path = C.path().toStdString();
    B.Secure = C.isSecure();
    return B;
}

// A cookie is identified by name, domain and path. Value and Secure are left out, so a cookie set
// again with a new value counts as the same one and replaces the old entry.
bool SameCookie(const TBrowserCookie& A, const TBrowserCookie& B) {
    return A.Name == B.Name && A.Domain == B.Domain && A.Path == B.Path;
}

}  // namespace

TdlgPswWizard::TdlgPswWizard(std::string Start, TPswWizardContext Context, QWidget* Parent)
    : QDialog(Parent), StartUrl(std::move(Start)), ctx_(std::move(Context)) {
    setWindowTitle(QStringLiteral("Website password Wizard"));
    // Uses the member StartUrl, because the parameter Start has already been moved from.
    address_ = PasswordProbeAddress(StartUrl);
    auto* Top = new QVBoxLayout(this);
    pages_ = new QStackedWidget(this);
    auto* Buttons = new QHBoxLayout;
    Buttons->addStretch(1);
    QWidget* Pages[3] = {};
    QVBoxLayout* PageLayouts[3] = {};
    QFormLayout* CredentialRows = nullptr;
    QHBoxLayout* Navigation = nullptr;
    for (int P = 0; P < 3; ++P) {
        Pages[P] = new QWidget(pages_);
        PageLayouts[P] = new QVBoxLayout(Pages[P]);
        pages_->addWidget(Pages[P]);
    }
    for (std::size_t I = 0; I < kPswWizardControlCount; ++I) {
        const TPswWizardControl& C = kPswWizardControls[I];
        const QString Name = QString::fromUtf8(C.Name), Caption = QString::fromUtf8(C.Caption);
        QWidget* Owner = C.Page >= 0 ? Pages[C.Page] : this;
        switch (C.Kind) {
            case K::Label: {
                auto* L = new QLabel(Caption, Owner);
                L->setObjectName(Name);
                L->setWordWrap(true);
                L->setTextFormat(Qt::PlainText);
                if (C.Page == -1) {
                    Top->addWidget(L);
                    StylePageHeader(*L);
                } else {
                    PageLayouts[C.Page]->addWidget(L);
                }
                break;
            }
            case K::Edit: {
                // All edit rows share one form layout, created at the first edit and placed on
                // that edit's page. An edit added for another page would therefore still land
                // here.
                if (!CredentialRows) {
                    CredentialRows = new QFormLayout;
                    PageLayouts[C.Page]->addLayout(CredentialRows);
                }
                auto* E = new QLineEdit(Owner);
                E->setObjectName(Name);
                auto* L = new QLabel(Caption, Owner);
                // Swaps the three-letter prefix, so edtDomain gets the label lblDomain. ProbeDone
                // relies on that name to show or hide the label together with its field.
                L->setObjectName(QStringLiteral("lbl") + Name.mid(3));
                L->setBuddy(E);
                CredentialRows->addRow(L, E);
                break;
            }
            case K::Check: {
                auto* B = new QCheckBox(Caption, Owner);
                B->setObjectName(Name);
                PageLayouts[C.Page]->addWidget(B);
                break;
            }
            case K::Button: {
                auto* B = new QPushButton(Caption, Owner);
                B->setObjectName(Name);
                // Otherwise Enter could press whichever of these buttons Qt picks as the automatic
                // default. Only Save is made the default, further down.
                B->setAutoDefault(false);
                if (C.Page < 0) {
                    Buttons->addWidget(B);
                } else {
                    if (!Navigation) {
                        Navigation = new QHBoxLayout;
                        PageLayouts[C.Page]->addLayout(Navigation);
                    }
                    Navigation->addWidget(B);
                }
                break;
            }
            default:
                break;
        }
    }
    // Navigation exists only because the table has buttons on one of the pages. Without such a row
    // this pointer would be null.
    Navigation->addStretch(1);
    // The first two pages get a stretch to hold their controls at the top. The browser page gets
    // none here, since the web view takes the space, or RefuseBrowser adds a stretch.
    PageLayouts[0]->addStretch(1);
    PageLayouts[1]->addStretch(1);
    Top->addWidget(pages_, 1);
    Top->addLayout(Buttons);
    Control<QLabel>("lblCheckedUrl")->setText(Q(address_));
    Control<QLineEdit>("edtPassword")->setEchoMode(QLineEdit::Password);
    Control<QLabel>("lblRefused")->hide();
    save_ = Control<QPushButton>("btnSave");
    close_ = Control<QPushButton>("btnClose");
    save_->hide();
    save_->setDefault(true);
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
    // The user name is checked again here, so an empty one cannot close the dialog with the
    // credentials result.
    connect(save_, &QPushButton::clicked, this, [this] {
        if (!Control<QLineEdit>("edtUsername")->text().isEmpty()) done(kPswWizardCredentials);
    });
    connect(Control<QLineEdit>("edtUsername"), &QLineEdit::textChanged, this, &TdlgPswWizard::UpdateSave);
    connect(Control<QPushButton>("btnBack"), &QPushButton::clicked, this, [this] {
        if (view_) view_->back();
    });
    connect(Control<QPushButton>("btnForward"), &QPushButton::clicked, this, [this] {
        if (view_) view_->forward();
    });
    connect(Control<QPushButton>("btnHome"), &QPushButton::clicked, this, [this] {
        if (view_) view_->load(QUrl(Q(SiteHomeAddress(address_))));
    });
    waitTimer_ = new QTimer(this);
    waitTimer_->setSingleShot(true);
    waitTimer_->setInterval(kSubmitReportWait);
    connect(waitTimer_, &QTimer::timeout, this, [this] {
        // Clearing the target makes Reported ignore a report that comes too late. The box stays
        // checked, so the next submission is tried again.
        waitingTarget_.clear();
        Tell(QStringLiteral("The form's data did not arrive, so the login was not recorded. Please log in again."));
    });
    ShowPage(TPswWizardPage::Checking);
    resize(760, 560);
}

TdlgPswWizard::~TdlgPswWizard() {
    // Detached first, so freeing the client cannot call back into a dialog that is being
    // destroyed.
    if (probe_) probe_->OnDone = nullptr;
    probe_.reset();
    // The page (with the hook's channel) goes before its profile.
    hook_ = nullptr;
    // The page is a child of the view and goes with it. Qt WebEngine needs a page to be gone
    // before the profile it uses. Both pointers may be null if no browser was opened.
    delete view_;
    view_ = nullptr;
    delete profile_;
}

TPswWizardPage TdlgPswWizard::Page() const {
    // The cast holds because the constructor adds the pages in the order of the enum values.
    return static_cast<TPswWizardPage>(pages_->currentIndex());
}

std::string TdlgPswWizard::UserName() const {
    const QLineEdit* Domain = Control<QLineEdit>("edtDomain");
    // The domain counts only if its row was shown for NTLM. RunPswWizard asks after the dialog has
    // closed, when isVisible would be false for every control; isVisibleTo ignores that the dialog
    // itself is hidden.
    return CredentialsUserName(Domain->isVisibleTo(this) ? S(Domain->text()) : std::string(),
                               S(Control<QLineEdit>("edtUsername")->text()));
}

std::string TdlgPswWizard::Password() const {
    return S(Control<QLineEdit>("edtPassword")->text());
}

QString TdlgPswWizard::BrowserRefusal() const {
    const QLabel* L = Control<QLabel>("lblRefused");
    return L->isVisibleTo(this) ? L->text() : QString();
}

void TdlgPswWizard::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    if (started_) return;
    CenterFormOnOwner(*this);
    Start();
}

void TdlgPswWizard::Start() {
    // showEvent and direct callers both come through here, and the flag allows a single probe
    // however often the dialog is shown.
    if (started_) return;
    started_ = true;
    probe_.reset(CreateHttpRequest(
        address_, {}, {}, [this](THTTPClient* C, TDoneCode, std::intptr_t) { ProbeDone(C); }));
    // Without a client no completion will come, so the wizard moves on as if the probe had ended
    // with status 0, which leads to the browser page.
    if (!probe_) ProbeDone(nullptr);
}

void TdlgPswWizard::ShowPage(TPswWizardPage P) {
    pages_->setCurrentIndex(int(P));
}

void TdlgPswWizard::UpdateSave() {
    save_->setEnabled(!Control<QLineEdit>("edtUsername")->text().isEmpty());
}

void TdlgPswWizard::ProbeDone(THTTPClient* Client) {
    // Only the client held in probe_ counts. The completion must therefore arrive after Start has
    // stored the pointer; one that ran inside CreateHttpRequest would be dropped here.
    if (Client && probe_.get() != Client) return;
    const int Status = Client ? Client->Status() : 0;
    const bool Ntlm = Client && ReplyAsksForNtlm(Client->HeaderText());
    const TlsFailure Tls = Client ? Client->SecureFailure() : TlsFailure::None;
    const QString TlsText = Client ? Q(Client->SecureFailureText()) : QString();
    if (probe_) {
        // Freed once its completion has returned.
        doneProbes_.push_back(std::move(probe_));
        QMetaObject::invokeMethod(this, [this] { doneProbes_.clear(); }, Qt::QueuedConnection);
    }
    // Only a 401 leads to the credentials page. Any other status, such as 200, 403 or 0 for no
    // reply, goes on to the browser page, where the TLS failure is looked at.
    if (Status == 401) {
        Control<QLineEdit>("edtDomain")->setVisible(Ntlm);
        Control<QLabel>("lblDomain")->setVisible(Ntlm);
        ShowPage(TPswWizardPage::Credentials);
        // Save is hidden until now and appears only on this path. UpdateSave then sets its state,
        // which otherwise changes only when the user name is edited.
        save_->show();
        UpdateSave();
        Control<QLineEdit>(Ntlm ? "edtDomain" : "edtUsername")->setFocus();
        return;
    }
    ShowPage(TPswWizardPage::Browser);
    // After a TLS failure no browser is created, so view_, page_ and hook_ stay null. The client's
    // own text is preferred, with the general cause as a fallback.
    if (Tls != TlsFailure::None) {
        RefuseBrowser(QStringLiteral("The site cannot be opened: ") +
                      (TlsText.isEmpty() ? Q(TlsFailureCause(Tls)) : TlsText));
        return;
    }
    OpenBrowser();
}

void TdlgPswWizard::RefuseBrowser(const QString& Why) {
    auto* L = Control<QLabel>("lblRefused");
    L->setText(Why);
    L->show();
    for (const char* Name : {"btnBack", "btnForward", "btnHome"}) Control<QPushButton>(Name)->setEnabled(false);
    Control<QCheckBox>("cbPsw")->setEnabled(false);
    // Nothing fills the page: the texts stay at its top.
    static_cast<QVBoxLayout*>(L->parentWidget()->layout())->addStretch(1);
}

void TdlgPswWizard::OpenBrowser() {
    if (view_) return;
    // A profile of the wizard's own, kept in memory: the login's cookies are the ones it records.
    profile_ = new QWebEngineProfile(this);
    QWebEngineCookieStore* Cookies = profile_->cookieStore();
    connect(Cookies, &QWebEngineCookieStore::cookieAdded, this, [this](const QNetworkCookie& C) {
        const TBrowserCookie B = FromNetworkCookie(C);
        // The old entry is removed before the new one is added, so a cookie that is set again does
        // not appear twice. With 1,000 cookies held a new one is dropped, but a replacement still
        // fits, because the removal has freed a slot.
        std::erase_if(cookies_, [&](const TBrowserCookie& O) { return SameCookie(O, B); });
        if (cookies_.size() < 1000) cookies_.push_back(B);
    });
    connect(Cookies, &QWebEngineCookieStore::cookieRemoved, this, [this](const QNetworkCookie& C) {
        const TBrowserCookie B = FromNetworkCookie(C);
        std::erase_if(cookies_, [&](const TBrowserCookie& O) { return SameCookie(O, B); });
    });
    auto* Page = Control<QLabel>("lblBrowse")->parentWidget();
    view_ = new QWebEngineView(Page);
    view_->setObjectName(QStringLiteral("wbBrowser"));
    // The view is the page's parent, which the destructor relies on. The hook and its callback are
    // set before load below, so they are in place when the first page arrives.
    page_ = new TPswWizardWebPage(profile_, *this, view_);
    hook_ = InstallFormSubmitHook(*page_);
    hook_->Reported = [this] { Reported(); };
    view_->setPage(page_);
    static_cast<QVBoxLayout*>(Page->layout())->addWidget(view_, 1);
    view_->load(QUrl(Q(address_)));
}

void TdlgPswWizard::Tell(const QString& Why) {
    if (ctx_.Inform)
        ctx_.Inform(Why);
    else
        QMessageBox::information(this, windowTitle(), Why);
}

bool TdlgPswWizard::Navigating(const QUrl& Url, bool FormSubmitted) {
    // While a capture is queued or being confirmed, every navigation is stopped, whatever the box
    // says.
    if (capturing_) return false;  // a recorded login is being confirmed
    if (!Control<QCheckBox>("cbPsw")->isChecked()) return true;
    const std::string Target = S(Url.toString(QUrl::FullyEncoded));
    if (Target == "about:blank") return true;
    // The capture asks the user, so it runs after the engine's call has returned.
    auto Later = [this, Target](std::optional<TFormSubmission> Report) {
        // Set at once, so a second navigation cannot queue another capture before this one runs.
        // It is cleared just before Capture, which sets it again for its own question.
        capturing_ = true;
        QMetaObject::invokeMethod(this, [this, Target, Report] {
            capturing_ = false;
            // The pointer refers to the copy held by this queued function and is valid only during
            // the call, so Capture must not keep it.
            Capture(Target, Report ? &*Report : nullptr);
        }, Qt::QueuedConnection);
    };
    // With the box checked, a link or script navigation is taken as the login too, recorded by its
    // address alone.
    if (!FormSubmitted) {
        Later(std::nullopt);
        return false;
    }
    // The submission's report may come before or after the navigation.
    if (hook_ && hook_->Last && hook_->LastAge.isValid() && hook_->LastAge.elapsed() < 1000 &&
        SubmissionMatches(*hook_->Last, Target)) {
        // The report came first: it is under 1,000 ms old and matches the target. It is copied and
        // then cleared, so it cannot be matched to a later navigation. A report 1,200 ms old is
        // not used, and the navigation waits for a fresh one.
        TFormSubmission Report = *hook_->Last;
        hook_->Last.reset();
        Later(std::move(Report));
        return false;
    }
    // The navigation came first. It is stopped, and either Reported or the timer ends the wait.
    // Another submission meanwhile replaces the target and restarts the full 3,000 ms.
    waitingTarget_ = Target;
    waitTimer_->start();
    return false;
}

void TdlgPswWizard::Reported() {
    // A report that no navigation is waiting for stays in hook_->Last, where Navigating can still
    // pick it up.
    if (waitingTarget_.empty() || !hook_->Last || !SubmissionMatches(*hook_->Last, waitingTarget_)) return;
    waitTimer_->stop();
    const std::string Target = std::move(waitingTarget_);
    // A moved-from string has no guaranteed content, and an empty waitingTarget_ is what marks
    // that nothing is waiting.
    waitingTarget_.clear();
    const TFormSubmission Report = *hook_->Last;
    hook_->Last.reset();
    Capture(Target, &Report);
}

void TdlgPswWizard::Capture(const std::string& Target, const TFormSubmission* Submission) {
    auto* Box = Control<QCheckBox>("cbPsw");
    TLoginSubmission Login;
    Login.Target = Target;
    // The navigation was stopped, so the page's address is still that of the page the user
    // submitted from.
    Login.Referer = S(page_->url().toString(QUrl::FullyEncoded));
    // Only a post carries a body. For a get form the browser has already put the fields into
    // Target's query, so the address is enough.
    if (Submission && Submission->Method == "post") {
        TFormNavigation Nav;
        std::string Error;
        if (!SubmissionNavigation(*Submission, Nav, Error)) {
            // Unchecking the box after a failure lets the next navigations through, so the user
            // can go on browsing and has to check it again for another try.
            Box->setChecked(false);
            Tell(Q(Error));
            return;
        }
        Login.HasBody = true;
        Login.Body = std::move(Nav.Body);
        Login.ContentType = std::move(Nav.ContentType);
        Login.SecretNames = Submission->SecretNames;
    }
    Login.Cookies = CookieTextFor(cookies_, SiteAddressOfServed(Target, ctx_.LocalServer, true));
    const TRecordedLogin R = RecordLogin(Login, ctx_.LocalServer);
    if (!R.Recorded) {
        Box->setChecked(false);
        Tell(Q(R.Error));
        return;
    }
    capturing_ = true;  // the page may go on meanwhile; nothing more is recorded
    const QString Shown = Q(R.Text);
    // The message box gets plain line feeds, but only in a copy. The callback and the kept result
    // use the text with its original line ends.
    const bool Keep =
        ctx_.ConfirmRecorded
            ? ctx_.ConfirmRecorded(Shown)
            : QMessageBox::question(this, windowTitle(),
                                    QStringLiteral("These lines will replace the project's addresses:\n\n") +
                                        QString(Shown).replace(QStringLiteral("\r\n"), QStringLiteral("\n")) +
                                        (R.Secrets.empty() ? QString()
                                                           : QStringLiteral("\n\nThe passwords are kept apart from "
                                                                            "these lines, each in place of its placeholder.")),
                                    QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
    capturing_ = false;
    if (!Keep) {
        Box->setChecked(false);
        return;
    }
    // Until now StartUrl held the text handed in. Both results are set before done, because the
    // caller reads them once the dialog has ended.
    StartUrl = R.Text;
    PostSecrets = R.Secrets;
    done(kPswWizardRecorded);
}

TPswWizardResult RunPswWizard(QWidget* Parent, const std::string& FirstUrl, TPswWizardContext Context) {
    TdlgPswWizard D(FirstUrl, std::move(Context), Parent);
    TPswWizardResult R;
    // Blocks until the dialog ends. The results are copied out while D still exists, and only for
    // the outcome they belong to; after a cancel all the texts stay empty.
    R.Outcome = D.exec();
    if (R.Outcome == kPswWizardRecorded) {
        R.UrlText = D.StartUrl;
        R.PostSecrets = D.PostSecrets;
    } else if (R.Outcome == kPswWizardCredentials) {
        R.UserName = D.UserName();
        R.Password = D.Password();
    }
    return R;
}

}  // namespace tw
