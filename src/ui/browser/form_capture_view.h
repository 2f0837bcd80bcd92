// The window's side of captured forms and remembered pages in the built-in browser.
//
// Capture: with Auto-Project on (or Ctrl and Alt held), the next navigation of an ordinary tab
// is cancelled and becomes a new project; the browser's cookies for its address go into the
// engine's cookie store, so that the project downloads with them. A Ctrl-click (the engine's new
// tab request) opens the link in a new tab at the front, once per address. Every ordinary tab gets the submit hook of
// form_submit in each of its frames, in a script world of its own that the page's scripts
// cannot reach, reporting over the page's web channel to a hook object; a form navigation is
// paired with its frame's report, which gives the body the form sent. The capture
// (form_capture) then opens the Project Properties dialog preset, and OK adds the project; it
// stays untrusted until the user confirms its lines there.
//
// Remembered pages: Remember Page stores the forms of the current page (form_text, no
// password values) as an item of the Remembered Pages menu, kept in "links.dat" (owner-only,
// written whenever the list changes). Choosing an item opens its page and, once it has loaded,
// fills the forms back, only into a document of the remembered page's host (a page that now
// redirects elsewhere gets nothing). The page is read and filled by scripts in the same
// separate world. Main thread only.
#pragma once

#include <QElapsedTimer>
#include <QNetworkCookie>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/browser/form_capture.h"
#include "ui/browser/form_submit.h"
#include "ui/browser/form_text.h"
#include "ui/shell/remembered_links.h"

class QAction;
class QMenu;
class QWidget;

namespace tw {

class TBrowserTabView;
class TBrowserTabsView;
class TProgramShell;
class TQBClass;

// The object a tab's frames report their form submissions to over the web channel. Only
// report() is meant for the page; what it is given is outside input.
class TFormHookObject : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // The last readable report and when it came.
    std::optional<TFormSubmission> Last;
    QElapsedTimer LastAge;
    std::function<void()> Reported;
    Q_INVOKABLE void report(const QString& Json);
};

// Puts the submit hook into every frame Page opens from now on (the web channel's client and
// the hook in the application's script world) and answers the object its reports reach; the
// channel and the object belong to Page.
TFormHookObject* InstallFormSubmitHook(QWebEnginePage& Page);

class TFormCaptureControl : public QObject {
    Q_OBJECT
public:
    TFormCaptureControl(TBrowserTabsView& Browser, QWidget* Window);
    ~TFormCaptureControl() override;

    // What the window gives. Shell: the project made from a capture goes into its tree (null:
    // Captured is only told). LocalServer: the base address of the program's web server for a
    // captured address ("http://127.0.0.1:<port>"; default: from the running server).
    // DataFolder: where "links.dat" lives (default: the shell's).
    TProgramShell* Shell = nullptr;
    std::function<std::string(const QUrl& Url)> LocalServer;
    std::function<std::string()> DataFolder;
    // Whether projects may be added now (the program's protection password); unset: yes.
    std::function<bool()> MayAddProjects;
    // Tells the user why nothing was captured or remembered (default: a message box).
    std::function<void(const QString& Text)> ShowError;
    // How long a form navigation waits for its frame's report.
    int ReportWaitMs = 5000;
    // The keys held now (default: the application's).
    std::function<Qt::KeyboardModifiers()> Keys;

    // Auto-Project ("tbWBCatchURL2"), Remember Page ("miTRemember") and the Remembered Pages
    // menu ("pmRemember") for the window's Browser menu; Auto-Project also on the browser's bar.
    void AddCommandsTo(QMenu& Menu);
    QAction* AutoProjectAction() const { return autoProject_; }
    void SetArmed(bool On);
    bool Armed() const { return state_.Armed; }

    // A capture made into a project: the Project Properties dialog over a new project with the
    // default template's settings and the capture; on OK the project goes into the selected
    // folder (untrusted unless the user confirmed its lines in the dialog).
    void ProjectFromCapture(const TCapturedForm& Form);

    // Remembers the forms of the current tab's page (reported through Remembered).
    void RememberCurrentPage();
    // Opens Link's page in the current tab and fills its forms once it has loaded.
    void Remind(const TRememberedLink& Link);
    // The remembered pages, read from "links.dat" on first use.
    const std::vector<TRememberedLink>& Links();
    QMenu* RememberMenu() const { return remember_; }

signals:
    // A capture was made (before the dialog opens).
    void Captured(const tw::TCapturedForm& Form);
    // A capture was refused; Reason tells why.
    void CaptureRefused(const QString& Reason);
    // The project a capture made, once the dialog was accepted.
    void ProjectMade(tw::TQBClass* Project);
    void Remembered(const tw::TRememberedLink& Link);
    // A remembered page was filled with Actions values (0: nothing of it fitted the page).
    void Filled(int Actions);

private:
    struct TPending {
        QPointer<TBrowserTabView> Tab;
        QPointer<TFormHookObject> Hook;
        QUrl Url;
        std::string Referer;
        bool Form = false;
    };
    void TabCreated(TBrowserTabView* Tab);
    bool Navigation(TBrowserTabView* Tab, TFormHookObject* Hook, const QUrl& Url,
                    QWebEnginePage::NavigationType Type, bool MainFrame);
    void StartCapture(TBrowserTabView* Tab, TFormHookObject* Hook, const QUrl& Url, bool Form);
    void TryComplete(bool TimedOut);
    void Complete(const TPending& P, const TFormSubmission* Submission);
    void Refuse(const QString& Reason);
    // The browser's cookies that go with a request for Url; as one Cookie line.
    std::vector<QNetworkCookie> CookiesOf(const QUrl& Url) const;
    std::string CookiesFor(const QUrl& Url) const;
    // Puts the browser's cookies for a captured Url into the engine's cookie store (when it is on).
    void StoreCapturedCookies(const QUrl& Url) const;
    void CookieAdded(const QNetworkCookie& Cookie);
    void CookieRemoved(const QNetworkCookie& Cookie);
    void FillPending(TBrowserTabView* Tab);
    void RebuildMenu();
    void SaveLinks();
    std::string LinksFolder() const;

    TBrowserTabsView& browser_;
    QWidget* window_;
    TCaptureState state_;
    std::optional<TPending> pending_;
    QTimer pendingTimer_;
    QAction* autoProject_ = nullptr;
    QAction* rememberPage_ = nullptr;
    QMenu* remember_ = nullptr;
    std::vector<TRememberedLink> links_;
    bool linksLoaded_ = false;
    TPendingFormFill fill_;
    QPointer<TBrowserTabView> fillTab_;
    bool cookiesWatched_ = false;
    std::vector<QNetworkCookie> cookies_;
};

}  // namespace tw
