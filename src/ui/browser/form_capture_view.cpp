/*
 * Turns a tab's navigation, or its request for a new window, into a new project, and keeps
 * remembered pages whose forms can be filled in again. A capture runs from Navigation or
 * CaptureNewWindow through StartCapture and TryComplete to Complete, which builds the request,
 * stores the cookies and opens the properties dialog. A form's data does not come with the
 * navigation: a script in the page reports it through TFormHookObject, so a form capture stays in
 * pending_ until a matching report or the timer. Cookies are mirrored from the engine's signals as
 * they change. Reading and filling page forms is asynchronous, so the callbacks check that their
 * objects still exist.
 */
#include "ui/browser/form_capture_view.h"

#include <QAction>
#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QToolBar>
#include <QWebChannel>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <algorithm>

#include "net/cookie_store.h"
#include "parse/start_url_lines.h"
#include "server/web_server.h"
#include "store/project.h"
#include "store/templates_list.h"
#include "ui/browser/browser_tab_view.h"
#include "ui/browser/browser_tabs_view.h"
#include "ui/dialogs/project_props.h"
#include "ui/shell/program_shell.h"

namespace tw {

namespace {

// Cookies of the browser kept for captures; the oldest go first beyond this.
constexpr std::size_t kMaxTrackedCookies = 4096;

QString Q(const std::string& S) { return QString::fromUtf8(S.data(), qsizetype(S.size())); }

// Name, domain and path together identify a cookie; the value is left out so that a changed value
// replaces the old entry.
bool SameCookie(const QNetworkCookie& A, const QNetworkCookie& B) {
    return A.name() == B.name() && A.domain() == B.domain() && A.path() == B.path();
}

// The starting-URL text as a new project takes it: the address (the first line) with its
// backslashes before the query as slashes and normalised as a starting line; the option lines
// after it as they are.
std::string StartingText(const std::string& Text) {
    std::string Out;
    std::size_t Start = 0;
    bool First = true;
    while (Start <= Text.size()) {
        std::size_t End = Text.find('\n', Start);
        if (End == std::string::npos) End = Text.size();
        std::string Line = Text.substr(Start, End - Start);
        if (!Line.empty() && Line.back() == '\r') Line.pop_back();
        if (First && !Line.empty()) {
            const std::size_t Query = std::min(Line.find('?'), Line.size());
            std::replace(Line.begin(), Line.begin() + std::ptrdiff_t(Query), '\\', '/');
            NormalizeStartUrlLine(Line);
        }
        // Empty lines are dropped and the rest joined by CRLF, whichever break they came with.
        if (!Line.empty()) {
            if (!Out.empty()) Out += "\r\n";
            Out += Line;
        }
        // Cleared after the first line even when that was empty, so an option line is never
        // treated as the address.
        First = false;
        Start = End + 1;
    }
    return Out;
}

}  // namespace

void TFormHookObject::report(const QString& Json) {
    // Outside input: bounded before it is read.
    if (std::size_t(Json.size()) > kMaxSubmitReportBytes) return;
    TFormSubmission S;
    std::string Error;
    if (!ReadFormSubmission(Json.toStdString(), S, Error)) return;
    Last = std::move(S);
    // The clock starts anew with each accepted report; the capture uses it to tell a fresh
    // submission from an old one.
    LastAge.start();
    // Called last, since the handler may complete a waiting capture at once and reads Last and
    // LastAge.
    if (Reported) Reported();
}

TFormHookObject* InstallFormSubmitHook(QWebEnginePage& Page) {
    // Built once and shared by the pages. Qt's channel client must stand before the hook script in
    // the same source, because the hook relies on it. If the resource cannot be opened the text is
    // empty and no script is installed.
    static const QString Script = [] {
        QFile Client(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        return Client.open(QIODevice::ReadOnly) ? QString::fromUtf8(Client.readAll()) + Q(FormSubmitHookScript())
                                                : QString();
    }();
    // The page owns the channel and the channel owns the hook, so both go with the page and nobody
    // deletes them by hand.
    auto* Channel = new QWebChannel(&Page);
    auto* Hook = new TFormHookObject(Channel);
    Channel->registerObject(Q(std::string(kFormHookObject)), Hook);
    // The channel and the script must share one world to meet. The application world also keeps
    // the channel out of reach of the page's own scripts.
    Page.setWebChannel(Channel, QWebEngineScript::ApplicationWorld);
    if (!Script.isEmpty()) {
        QWebEngineScript S;
        S.setName(QStringLiteral("tw-form-hook"));
        S.setSourceCode(Script);
        // Injected at document creation, so that the hook is there before the user can submit
        // anything.
        S.setInjectionPoint(QWebEngineScript::DocumentCreation);
        S.setWorldId(QWebEngineScript::ApplicationWorld);
        // Forms inside frames report too, matching Navigation, which lets a frame's form
        // submission be captured.
        S.setRunsOnSubFrames(true);
        Page.scripts().insert(S);
    }
    return Hook;
}

TFormCaptureControl::TFormCaptureControl(TBrowserTabsView& Browser, QWidget* Window)
    : QObject(Window), browser_(Browser), window_(Window) {
    setObjectName("FormCapture");
    pendingTimer_.setSingleShot(true);
    // The timeout makes TryComplete finish even without a report, so a form capture cannot stay
    // pending for good.
    connect(&pendingTimer_, &QTimer::timeout, this, [this] { TryComplete(true); });
    connect(&browser_, &TBrowserTabsView::TabCreated, this, &TFormCaptureControl::TabCreated);
    Keys = [] { return QGuiApplication::keyboardModifiers(); };
    // A new window asked for while a capture is armed (a link or form with a target, a script)
    // is captured instead of opened; a form's own report says it was one. A Ctrl-click (Alt not
    // held) opens the link in a new tab that comes to the front, once per address: the same
    // address Ctrl-clicked again opens nothing more.
    browser_.CaptureNewWindow = [this](TBrowserTabView* From, const QUrl& Url, TNewWindowKind Kind) {
        const Qt::KeyboardModifiers Held = Keys();
        const bool Ctrl = Held & Qt::ControlModifier, Alt = Held & Qt::AltModifier;
        // Unless armed or with Ctrl and Alt held, just a Ctrl click asking for a tab is handled
        // here; false leaves the request to the tabs view.
        if (!state_.Armed && !(Ctrl && Alt)) {
            if (!Ctrl || (Kind != TNewWindowKind::Tab && Kind != TNewWindowKind::BackgroundTab)) return false;
            if (DecideNavigation(state_, Url.toString(QUrl::FullyEncoded).toStdString(), true, false, false) ==
                TNavigationAction::OpenInNewTab)
                browser_.OpenTab(Url);
            // True even when no tab was opened. That is how a repeated address opens nothing more.
            return true;
        }
        // Disarmed before the capture starts, so one press of the button takes one navigation.
        SetArmed(false);
        // The hook is a grandchild of the page, through the channel; findChild searches the whole
        // tree by default and so reaches it.
        TFormHookObject* Hook = From->Page()->findChild<TFormHookObject*>();
        // A window request carries no navigation type. A report at most two seconds old that
        // matches the address is taken as proof that a form asked for it; otherwise the capture
        // treats it as a link.
        const bool Form = Hook && Hook->Last && Hook->LastAge.isValid() && Hook->LastAge.elapsed() <= 2000 &&
                          SubmissionMatches(*Hook->Last, Url.toString(QUrl::FullyEncoded).toStdString());
        StartCapture(From, Hook, Url, Form);
        return true;
    };
    ShowError = [this](const QString& Text) { QMessageBox::warning(window_, tr("Browser"), Text); };
}

TFormCaptureControl::~TFormCaptureControl() = default;

void TFormCaptureControl::AddCommandsTo(QMenu& Menu) {
    autoProject_ = Menu.addAction(tr("&Auto-Project"));
    autoProject_->setObjectName("tbWBCatchURL2");
    autoProject_->setCheckable(true);
    autoProject_->setToolTip(tr("The next page opened in the browser becomes a new project"));
    // The action's check mark and state_.Armed must agree. This carries the user's click into the
    // state, and SetArmed carries the state back to the action.
    connect(autoProject_, &QAction::toggled, this, [this](bool On) { state_.Armed = On; });
    // The toolbar shows the same action as the menu, so both are checked and unchecked together.
    if (auto* Bar = browser_.findChild<QToolBar*>(QStringLiteral("tbBrowser"))) Bar->addAction(autoProject_);

    remember_ = Menu.addMenu(tr("Remem&bered Pages"));
    remember_->setObjectName("pmRemember");
    // Owned by this object and not by the menu, because RebuildMenu clears the menu and adds this
    // action again; an action the menu owned would be deleted there.
    rememberPage_ = new QAction(tr("&Remember Page"), this);
    rememberPage_->setObjectName("miTRemember");
    rememberPage_->setToolTip(tr("Remember page"));
    connect(rememberPage_, &QAction::triggered, this, &TFormCaptureControl::RememberCurrentPage);
    connect(remember_, &QMenu::aboutToShow, this, [this] {
        // The first opening of the menu loads the remembered pages and fills the menu before it is
        // shown.
        Links();
        TBrowserTabView* T = browser_.Current();
        rememberPage_->setEnabled(T && T->HasDocument());
    });
    RebuildMenu();
}

void TFormCaptureControl::SetArmed(bool On) {
    // The state is set first, so this also works before AddCommandsTo has made the action. The
    // toggled signal then writes the same value once more.
    state_.Armed = On;
    if (autoProject_ && autoProject_->isChecked() != On) autoProject_->setChecked(On);
}

// ---- Capture ------------------------------------------------------------------------------------

void TFormCaptureControl::TabCreated(TBrowserTabView* Tab) {
    QWebEnginePage* Page = Tab->Page();
    // The cookie signals are connected once, on the profile of the first tab created.
    if (!cookiesWatched_) {
        cookiesWatched_ = true;
        QWebEngineCookieStore* Store = Page->profile()->cookieStore();
        connect(Store, &QWebEngineCookieStore::cookieAdded, this, &TFormCaptureControl::CookieAdded);
        connect(Store, &QWebEngineCookieStore::cookieRemoved, this, &TFormCaptureControl::CookieRemoved);
    }
    TFormHookObject* Hook = InstallFormSubmitHook(*Page);
    Hook->Reported = [this] {
        // Just a waiting form capture can use a report. One that arrives earlier stays in Last and
        // is found when the capture starts.
        if (pending_ && pending_->Form) TryComplete(false);
    };
    // The lambdas below may run after the tab or its page has gone, so they hold guarded pointers;
    // without a tab the navigation is let through.
    QPointer<TBrowserTabView> T(Tab);
    QPointer<TFormHookObject> H(Hook);
    Tab->AcceptNavigation = [this, T, H](const QUrl& Url, QWebEnginePage::NavigationType Type, bool Main) {
        return !T || Navigation(T, H, Url, Type, Main);
    };
    connect(Tab, &TBrowserTabView::LoadFinished, this, [this, T](bool Ok) {
        // Only the tab that Remind sent to a remembered page is filled, and a failed load leaves
        // the fill waiting.
        if (Ok && T && T == fillTab_) FillPending(T);
    });
}

bool TFormCaptureControl::Navigation(TBrowserTabView* Tab, TFormHookObject* Hook, const QUrl& Url,
                                     QWebEnginePage::NavigationType Type, bool MainFrame) {
    using N = QWebEnginePage::NavigationType;
    // Addresses the user typed, history steps, reloads and redirects are never captured, nor
    // what a frame loads unless a form sends it.
    if (Type == N::NavigationTypeTyped || Type == N::NavigationTypeBackForward ||
        Type == N::NavigationTypeReload || Type == N::NavigationTypeRedirect)
        return true;
    if (!MainFrame && Type != N::NavigationTypeFormSubmitted) return true;
    const Qt::KeyboardModifiers Held = Keys();
    // DecideNavigation clears Armed itself without touching the button. The earlier value is kept
    // so that SetArmed can uncheck the action afterwards.
    const bool WasArmed = state_.Armed;
    const std::string Address = Url.toString(QUrl::FullyEncoded).toStdString();
    switch (DecideNavigation(state_, Address, Held & Qt::ControlModifier, Held & Qt::AltModifier, false)) {
        case TNavigationAction::Proceed: return true;
        case TNavigationAction::Cancel: return false;
        case TNavigationAction::OpenInNewTab:
            // Ctrl held during something other than a link click, such as submitting a form, does
            // not divert it to a new tab.
            if (Type != N::NavigationTypeLinkClicked) return true;
            // The tab is opened from the event loop, after the engine's navigation call has
            // returned.
            QTimer::singleShot(0, this, [this, Url] { browser_.OpenTab(Url); });
            return false;
        case TNavigationAction::Capture: break;
    }
    if (WasArmed) SetArmed(false);
    StartCapture(Tab, Hook, Url, Type == N::NavigationTypeFormSubmitted);
    // The tab stays where it is: the navigation is cancelled and its address goes to the project.
    return false;
}

void TFormCaptureControl::StartCapture(TBrowserTabView* Tab, TFormHookObject* Hook, const QUrl& Url, bool Form) {
    // A second navigation during a pending capture is still cancelled by the caller, but it
    // neither replaces nor joins the first.
    if (pending_) return;  // one capture at a time
    TPending P;
    P.Tab = Tab;
    P.Hook = Hook;
    P.Url = Url;
    // The navigation has not taken place, so the tab's location is still the page the user came
    // from.
    P.Referer = Tab->Location().toString(QUrl::FullyEncoded).toStdString();
    P.Form = Form;
    pending_ = std::move(P);
    // Finished outside the engine's call: the report may still be on its way, and the dialog
    // must not run inside the engine's navigation.
    QTimer::singleShot(0, this, [this] { TryComplete(false); });
    // A link needs no report and completes at the first attempt, so the timer runs for forms
    // alone.
    if (pending_->Form) pendingTimer_.start(ReportWaitMs);
}

// Reached from the event loop right after the start, from an arriving report and from the timer.
// Whichever comes first with enough data finishes the capture, and later calls find pending_ empty
// and return.
void TFormCaptureControl::TryComplete(bool TimedOut) {
    if (!pending_) return;
    const TFormSubmission* Found = nullptr;
    if (pending_->Form) {
        TFormHookObject* H = pending_->Hook;
        // The report may precede the navigation. The extra second keeps such a report valid when
        // the attempt is made as late as the timeout.
        if (H && H->Last && H->LastAge.isValid() && H->LastAge.elapsed() <= ReportWaitMs + 1000 &&
            SubmissionMatches(*H->Last, pending_->Url.toString(QUrl::FullyEncoded).toStdString()))
            Found = &*H->Last;
        // Still pending: the next report or the timer calls again.
        if (!Found && !TimedOut) return;
    }
    pendingTimer_.stop();
    const TPending P = std::move(*pending_);
    std::optional<TFormSubmission> Copy;
    if (Found) {
        // Found points into the hook's Last, so the data is copied before the reset. Resetting
        // uses the report up, and a later capture of the same address needs a new one.
        Copy = *Found;
        P.Hook->Last.reset();
    }
    // Emptied before Complete, which can open dialogs that run the event loop; a timer or report
    // arriving meanwhile must not complete this capture again.
    pending_.reset();
    Complete(P, Copy ? &*Copy : nullptr);
}

void TFormCaptureControl::Complete(const TPending& P, const TFormSubmission* Submission) {
    TFormNavigation Nav;
    Nav.Url = P.Url.toString(QUrl::FullyEncoded).toStdString();
    Nav.Referer = P.Referer;
    Nav.Cookies = CookiesFor(P.Url);
    if (P.Form) {
        // Without the report the submitted data is unknown, and a project made from the address
        // alone would ask for a different page.
        if (!Submission)
            return Refuse(tr("The form's data did not reach the program, so nothing was captured."));
        std::string Error;
        if (!SubmissionNavigation(*Submission, Nav, Error)) return Refuse(Q(Error));
    }
    std::string Server;
    // The LocalServer function, when set, takes precedence over the running web server.
    if (LocalServer) {
        Server = LocalServer(P.Url);
    } else if (web::WebServerRunning()) {
        const std::string Host = P.Url.host().toLower().toStdString();
        Server = "http://" + std::string(Host == "localhost" ? "localhost" : "127.0.0.1") + ":" +
                 std::to_string(web::WebServerPort());
    }
    const TCapturedForm C = CaptureFormNavigation(Nav, Server);
    if (!C.Captured) return Refuse(Q(C.Error));
    // The project downloads with the cookies the browser holds for the site.
    StoreCapturedCookies(P.Url);
    emit Captured(C);
    ProjectFromCapture(C);
}

void TFormCaptureControl::ProjectFromCapture(const TCapturedForm& Form) {
    // Without a shell the Captured signal has still gone out, but no project is made.
    if (!Shell) return;
    if (MayAddProjects && !MayAddProjects()) return;
    TDClass P;
    P.SetDefaults();
    // The order counts: defaults, then the template, then the capture, so that the template cannot
    // overwrite the captured address and options.
    if (const TDClass* T = ProjectTemplates().GetDefaultTemplate()) P.AssignSettings(T, true);
    ApplyCapturedForm(P, Form);
    TPropsContext Context;
    Context.Settings = &Shell->Settings();
    if (!RunProjectProperties(window_, P, 0, std::move(Context))) return;
    // The folder is chosen now: the tree may have changed while the dialog was open.
    if (TQBClass* Made = Shell->NewProject(Shell->FolderForNewProject(), &P, StartingText(P.URL), ""))
        emit ProjectMade(Made);
}

void TFormCaptureControl::Refuse(const QString& Reason) {
    // The signal goes out before the message, and also when no ShowError is set.
    emit CaptureRefused(Reason);
    if (ShowError) ShowError(Reason);
}

void TFormCaptureControl::CookieAdded(const QNetworkCookie& Cookie) {
    // Removing the same cookie first keeps one entry for each and moves an updated one to the
    // newest end. It also frees its place: an update with 4096 entries held pushes out no other
    // cookie.
    CookieRemoved(Cookie);
    if (cookies_.size() >= kMaxTrackedCookies) cookies_.erase(cookies_.begin());
    cookies_.push_back(Cookie);
}

void TFormCaptureControl::CookieRemoved(const QNetworkCookie& Cookie) {
    std::erase_if(cookies_, [&](const QNetworkCookie& C) { return SameCookie(C, Cookie); });
}

std::vector<QNetworkCookie> TFormCaptureControl::CookiesOf(const QUrl& Url) const {
    const std::string Host = Url.host().toLower().toStdString();
    const std::string Path = Url.path().isEmpty() ? std::string("/") : Url.path().toStdString();
    const bool Secure = Url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    const QDateTime Now = QDateTime::currentDateTimeUtc();
    std::vector<QNetworkCookie> Out;
    for (const QNetworkCookie& C : cookies_) {
        // A secure cookie is passed over for a plain http address.
        if (C.isSecure() && !Secure) continue;
        // Session cookies have no expiry date to compare; others are dropped from the moment they
        // expire.
        if (!C.isSessionCookie() && C.expirationDate() <= Now) continue;
        std::string Domain = C.domain().toLower().toStdString();
        // A leading dot marks a cookie valid for subdomains: ".site.com" serves "a.site.com"
        // through CookieDomainMatch, while "site.com" needs exactly that host.
        const bool HostOnly = Domain.empty() || Domain.front() != '.';
        if (!HostOnly) Domain.erase(0, 1);
        if (HostOnly ? Domain != Host && !Domain.empty() : !CookieDomainMatch(Host, Domain)) continue;
        // A cookie without a domain, or with a lone dot, cannot be tied to a host and is left out.
        if (Domain.empty()) continue;
        if (!CookiePathMatch(Path, C.path().isEmpty() ? std::string("/") : C.path().toStdString())) continue;
        Out.push_back(C);
    }
    return Out;
}

std::string TFormCaptureControl::CookiesFor(const QUrl& Url) const {
    std::string Line;
    for (const QNetworkCookie& C : CookiesOf(Url)) {
        // The separator goes between cookies and not after the last, giving "a=1; b=2"; with no
        // match the line is empty and the capture gets no SetCookie line.
        if (!Line.empty()) Line += "; ";
        Line += C.name().toStdString() + "=" + C.value().toStdString();
    }
    return Line;
}

void TFormCaptureControl::StoreCapturedCookies(const QUrl& Url) const {
    // Each as the site set it (domain, path, expiry, flags); the store applies its own rules for
    // the captured address, as to a reply's cookies.
    std::string Header;
    for (const QNetworkCookie& C : CookiesOf(Url)) {
        QNetworkCookie Copy = C;
        // A host-only cookie stays host-only: its domain attribute is left out.
        if (!C.domain().startsWith(QLatin1Char('.'))) Copy.setDomain(QString());
        const QByteArray Raw = Copy.toRawForm(QNetworkCookie::Full);
        // The cookies are joined into one header text split by CRLF, so a line break inside one
        // would begin a header of its own.
        if (Raw.contains('\r') || Raw.contains('\n')) continue;
        Header += "Set-Cookie: " + Raw.toStdString() + "\r\n";
    }
    if (!Header.empty()) StoreReplyCookies(Url.toString(QUrl::FullyEncoded).toStdString(), Header);
}

// ---- Remembered pages ---------------------------------------------------------------------------

std::string TFormCaptureControl::LinksFolder() const {
    // The DataFolder function wins over the shell's folder. With neither, the result is empty, and
    // nothing is loaded or saved.
    if (DataFolder) return DataFolder();
    return Shell ? Shell->DataFolder() : std::string();
}

const std::vector<TRememberedLink>& TFormCaptureControl::Links() {
    if (!linksLoaded_) {
        // Set before the work, so the list is read once and later calls cannot replace entries
        // added since.
        linksLoaded_ = true;
        const std::string Folder = LinksFolder();
        if (!Folder.empty()) links_ = LoadRememberedLinks(Folder);
        RebuildMenu();
    }
    return links_;
}

void TFormCaptureControl::SaveLinks() {
    const std::string Folder = LinksFolder();
    if (Folder.empty()) return;
    std::string Error;
    if (!SaveRememberedLinks(Folder, links_, Error) && ShowError)
        ShowError(tr("The remembered pages could not be saved: %1").arg(Q(Error)));
}

void TFormCaptureControl::RememberCurrentPage() {
    TBrowserTabView* T = browser_.Current();
    if (!T || !T->HasDocument()) return;
    // The saved list must be loaded before the new page is added; otherwise SaveLinks would write
    // a list holding just this page.
    Links();
    QPointer<TBrowserTabView> Tab(T);
    QPointer<TFormCaptureControl> Self(this);
    // Title and address are taken now, because the script answers later and the tab may have moved
    // on by then.
    const QString Title = T->Page()->title();
    const QUrl Url = T->Location();
    T->Page()->runJavaScript(Q(FormReportScript()), QWebEngineScript::ApplicationWorld,
                             [Self, Tab, Title, Url](const QVariant& Json) {
                                 if (!Self) return;
                                 TFormDocument D;
                                 std::string Error;
                                 if (!ReadFormReport(Json.toString().toStdString(), D, Error)) {
                                     if (Self->ShowError)
                                         Self->ShowError(tr("The page's forms could not be read: %1").arg(Q(Error)));
                                     return;
                                 }
                                 const std::string Address = Url.toString(QUrl::FullyEncoded).toStdString();
                                 // The tab's address replaces whatever the page's report gave as
                                 // its own.
                                 D.Url = Address;
                                 TRememberedLink L = RememberedPage(
                                     (Title.isEmpty() ? Url.toDisplayString() : Title).toStdString(), Address, D);
                                 Self->links_.push_back(L);
                                 // The menu is rebuilt before saving, so the entry can be used in
                                 // this session even if the save fails.
                                 Self->RebuildMenu();
                                 Self->SaveLinks();
                                 emit Self->Remembered(L);
                             });
}

void TFormCaptureControl::Remind(const TRememberedLink& Link) {
    if (Link.Url.empty()) return;
    const QUrl Url(Q(Link.Url));
    // The fill is set before the navigation starts, so that it is in place when LoadFinished
    // arrives.
    fill_.Set(Link.Url, Link.Description);
    browser_.Navigate(Url, false);
    fillTab_ = browser_.Current();
}

void TFormCaptureControl::FillPending(TBrowserTabView* Tab) {
    std::string Remembered, Text;
    // Nothing waiting means nothing to do. Clearing fillTab_ afterwards keeps later loads in the
    // same tab from coming here again.
    if (!fill_.Take(Remembered, Text)) return;
    fillTab_.clear();
    QPointer<TBrowserTabView> T(Tab);
    QPointer<TFormCaptureControl> Self(this);
    // Two scripts run one after the other: the first reports the page's forms, PlanFormFill
    // matches them with the remembered text, and the second carries the plan out. Filled is
    // emitted with 0 when the report is unreadable or the plan is empty.
    Tab->Page()->runJavaScript(
        Q(FormReportScript()), QWebEngineScript::ApplicationWorld,
        [Self, T, Remembered, Text](const QVariant& Json) {
            if (!Self || !T) return;
            TFormDocument D;
            std::string Error;
            if (!ReadFormReport(Json.toString().toStdString(), D, Error)) return emit Self->Filled(0);
            // The address the tab really shows, not what the page says of itself: a page that
            // now redirects to another host gets nothing.
            D.Url = T->Location().toString(QUrl::FullyEncoded).toStdString();
            const std::vector<TFillAction> Plan = PlanFormFill(Text, Remembered, D);
            if (Plan.empty()) return emit Self->Filled(0);
            // The number announced is that of the planned actions; the script's own result is
            // ignored.
            const int Count = int(Plan.size());
            T->Page()->runJavaScript(Q(FormFillScript(Plan)), QWebEngineScript::ApplicationWorld,
                                     [Self, Count](const QVariant&) {
                                         if (Self) emit Self->Filled(Count);
                                     });
        });
}

void TFormCaptureControl::RebuildMenu() {
    if (!remember_) return;
    remember_->clear();
    remember_->addAction(rememberPage_);
    if (!links_.empty()) remember_->addSeparator();
    // A std::function gives the lambda a name it can call itself by for nested folders. It
    // captures by reference, which holds because it runs only within this call.
    std::function<void(QMenu&, const std::vector<TRememberedLink>&)> Fill =
        [&](QMenu& Menu, const std::vector<TRememberedLink>& Entries) {
            for (const TRememberedLink& L : Entries) {
                if (L.Folder) {
                    QMenu* Sub = Menu.addMenu(Q(L.Caption));
                    Fill(*Sub, L.Children);
                    continue;
                }
                // Menus read a single "&" as a shortcut mark, so "A & B" is passed as "A && B" to
                // show as written.
                QAction* A = Menu.addAction(Q(L.Caption).replace('&', QLatin1String("&&")));
                A->setToolTip(Q(L.Url));
                // The action keeps its own copy, since links_ can grow and move its entries while
                // the menu exists.
                const TRememberedLink Copy = L;
                connect(A, &QAction::triggered, this, [this, Copy] { Remind(Copy); });
            }
        };
    Fill(*remember_, links_);
}

}  // namespace tw
