// One tab of the built-in browser: a Qt WebEngine view over a page of the browser's profile.
//
// The page refuses every certificate error unless the user allowed the host for this run
// (TCertificateExceptions; never in the save tab), asks the tab strip (through
// NewWindowRequested) what to do with a new window, and hands a server's request for a user
// name and password to the strip (AuthenticationRequired; the save tab answers none, the engine
// then cancels it). Everything here runs on the main thread: Qt WebEngine delivers its page
// events there.
#pragma once

#include <QTimer>
#include <QWebEnginePage>
#include <QWidget>
#include <chrono>
#include <functional>
#include <string>

#include "ui/browser/browser_events.h"

class QAuthenticator;
class QWebEngineCertificateError;
class QWebEngineNewWindowRequest;
class QWebEngineProfile;
class QWebEngineView;

namespace tw {

class TCertificateExceptions;

// The host and, when the address names one, the port: the key of a certificate exception.
QString HostOf(const QUrl& Url);

class TBrowserTabView : public QWidget {
    Q_OBJECT
public:
    // SaveTab: the tab that saves pages into projects (no pop-ups, no downloads).
    TBrowserTabView(QWebEngineProfile& Profile, bool SaveTab, QWidget* Parent = nullptr);
    ~TBrowserTabView() override;

    QWebEngineView* View() const { return view_; }
    QWebEnginePage* Page() const { return page_; }
    bool SaveTab() const { return saveTab_; }
    // The address shown (empty before the first load).
    QUrl Location() const;
    // Whether a page has loaded (a title or an address other than about:blank).
    bool HasDocument() const;
    bool Loading() const { return loading_; }

    void Load(const QUrl& Url);
    void Back();
    void Forward();
    void Reload();
    void Stop();
    // The page's HTML as the engine holds it now, through PageSource.
    void RequestPageSource();

    // Hosts whose certificate errors the user accepted (shared by the strip; may be null).
    void SetCertificateExceptions(const TCertificateExceptions* Exceptions) { exceptions_ = Exceptions; }
    // Finds Text in the page (empty: clears the find), reporting through FindResult.
    void FindText(const QString& Text, bool Backward);
    // Finds Text (not empty) from the start of the page as a new search, whatever was looked
    // for before: for a page that has changed since.
    void FindTextAfresh(const QString& Text);
    void SetZoom(double Factor);
    double Zoom() const;
    // Reloads the page once Period has passed since the last load or since it was set, Minutes
    // being what the menu shows (0: never).
    void SetRefresh(int Minutes, std::chrono::milliseconds Period);
    int RefreshMinutes() const { return refreshMinutes_; }
    // Marks the words of SearchText in the page (reported through Highlighted); with
    // AfterNextLoad, once the next load has finished.
    void Highlight(const std::string& SearchText, bool Scroll, bool AfterNextLoad);
    // Writes the page as a PDF file (reported through PdfPrinted).
    void PrintToPdf(const QString& FileName);
    // Asked before the page or one of its frames goes to Url (not in the save tab): false
    // cancels the navigation. Unset: every navigation goes ahead.
    std::function<bool(const QUrl& Url, QWebEnginePage::NavigationType Type, bool MainFrame)> AcceptNavigation;

signals:
    void TitleChanged(const QString& Title);
    void UrlChanged(const QUrl& Url);
    void IconChanged(const QIcon& Icon);
    void LoadStarted();
    void LoadProgress(int Percent);
    void LoadFinished(bool Ok);
    void StatusText(const QString& Text);
    // The page asks for a new window; the tab strip decides (DecidePopup) and, for
    // TPopupAction::Window, may open the request in a page of its own.
    void NewWindowRequested(QWebEngineNewWindowRequest& Request);
    void PageSource(const QString& Caption, const QString& Html);
    void FindResult(int Active, int Count);
    void Highlighted(int Count);
    void PdfPrinted(const QString& FileName, bool Ok);
    // A certificate error the user may accept for the host: the load waits until the receiver
    // accepts or rejects Error (deferred; refused when nobody answers).
    void CertificateQuestion(const QWebEngineCertificateError& Error);
    // The server asks for a user name and password; the receiver fills Answer before returning
    // (nothing filled: the request is cancelled).
    void AuthenticationRequired(const QUrl& Url, QAuthenticator* Answer);

private:
    void RunHighlight();

    QWebEnginePage* page_ = nullptr;
    QWebEngineView* view_ = nullptr;
    bool saveTab_ = false;
    bool loading_ = false;
    const TCertificateExceptions* exceptions_ = nullptr;
    QTimer refresh_;
    int refreshMinutes_ = 0;
    std::string highlight_;
    bool highlightScroll_ = false, highlightPending_ = false;
    bool quietFinds_ = false;  // answers of finds are not passed on
};

}  // namespace tw
