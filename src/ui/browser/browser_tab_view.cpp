/*
 * Wraps one web engine page and its view as a tab widget and turns the page's events into the
 * tab's own signals. The constructor does this wiring: load start and finish keep loading_, which
 * the refresh timer consults, and a successful finish also runs a highlight left waiting by
 * Highlight. Certificate errors are accepted, refused, or held while a signal asks for an answer.
 * Page source and script results come back later through callbacks that first check that the tab
 * still exists. The save tab takes a stricter path: no navigation hook, no user exceptions and no
 * login requests.
 */
#include "ui/browser/browser_tab_view.h"

#include <QAuthenticator>
#include <QPointer>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEngineFindTextResult>
#include <QWebEngineHistory>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "ui/browser/browser_page.h"
#include "ui/monitor/source_editor.h"

namespace tw {

namespace {

// The tab's page: its navigations are put to the tab's AcceptNavigation first.
class TTabPage : public QWebEnginePage {
public:
    TTabPage(QWebEngineProfile* Profile, TBrowserTabView& Tab, QObject* Parent)
        : QWebEnginePage(Profile, Parent), tab_(Tab) {}

protected:
    bool acceptNavigationRequest(const QUrl& Url, NavigationType Type, bool MainFrame) override {
        // The save tab does not consult the hook even when one is set.
        if (tab_.SaveTab() || !tab_.AcceptNavigation) return true;
        return tab_.AcceptNavigation(Url, Type, MainFrame);
    }

private:
    TBrowserTabView& tab_;
};

}  // namespace

QString HostOf(const QUrl& Url) {
    const QString Host = Url.host().toLower();
    return Url.port() < 0 ? Host : Host + ":" + QString::number(Url.port());
}

TBrowserTabView::TBrowserTabView(QWebEngineProfile& Profile, bool SaveTab, QWidget* Parent)
    : QWidget(Parent), saveTab_(SaveTab) {
    auto* Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    view_ = new QWebEngineView(this);
    page_ = new TTabPage(&Profile, *this, view_);
    view_->setPage(page_);
    Layout->addWidget(view_);

    connect(page_, &QWebEnginePage::certificateError, this, [this](const QWebEngineCertificateError& Error) {
        // The signal hands over a const error, while answering changes it. Copies stand for the
        // same pending error, so an answer given to one decides the load.
        QWebEngineCertificateError Answer = Error;
        const QString Host = HostOf(Error.url());
        if (kAcceptCertificateErrors ||
            (!saveTab_ && Error.isOverridable() && exceptions_ && exceptions_->Allows(Host.toStdString()))) {
            Answer.acceptCertificate();
            return;
        }
        // The save tab asks nobody, and an error that the engine does not let be overridden leaves
        // nothing to ask.
        if (saveTab_ || !Error.isOverridable()) {
            Answer.rejectCertificate();
            return;
        }
        // The load waits for the user's answer; refused unless the user allows the host.
        Answer.defer();
        emit CertificateQuestion(Answer);
    });
    connect(page_, &QWebEnginePage::authenticationRequired, this, [this](const QUrl& Url, QAuthenticator* A) {
        if (!saveTab_) emit AuthenticationRequired(Url, A);
    });
    connect(page_, &QWebEnginePage::findTextFinished, this,
            [this](const QWebEngineFindTextResult& R) {
                if (quietFinds_) return;  // the answer to a search of FindTextAfresh's own
                emit FindResult(R.activeMatch(), R.numberOfMatches());
            });
    connect(page_, &QWebEnginePage::pdfPrintingFinished, this, &TBrowserTabView::PdfPrinted);
    // The timer repeats: a tick that falls into a running load, or on a blank tab, is skipped and
    // the next one tries again.
    connect(&refresh_, &QTimer::timeout, this, [this] {
        if (!loading_ && HasDocument()) Reload();
    });
    connect(page_, &QWebEnginePage::newWindowRequested, this,
            [this](QWebEngineNewWindowRequest& Request) { emit NewWindowRequested(Request); });
    connect(page_, &QWebEnginePage::titleChanged, this, &TBrowserTabView::TitleChanged);
    connect(page_, &QWebEnginePage::urlChanged, this, &TBrowserTabView::UrlChanged);
    connect(page_, &QWebEnginePage::iconChanged, this, &TBrowserTabView::IconChanged);
    connect(page_, &QWebEnginePage::linkHovered, this, &TBrowserTabView::StatusText);
    connect(page_, &QWebEnginePage::loadStarted, this, [this] {
        loading_ = true;
        emit LoadStarted();
    });
    connect(page_, &QWebEnginePage::loadProgress, this, &TBrowserTabView::LoadProgress);
    connect(page_, &QWebEnginePage::loadFinished, this, [this](bool Ok) {
        // Lowered before LoadFinished goes out, because the strip reads Loading() in its handler
        // to set Refresh and Stop. After a failed load a waiting highlight keeps waiting for the
        // next one that succeeds.
        loading_ = false;
        if (Ok && highlightPending_) {
            highlightPending_ = false;
            RunHighlight();
        }
        emit LoadFinished(Ok);
    });
}

TBrowserTabView::~TBrowserTabView() {
    // The page goes before the view that shows it.
    view_->setPage(nullptr);
    // The page is a child of the view and refers back to this tab, so it is deleted here while the
    // tab is still whole.
    delete page_;
}

QUrl TBrowserTabView::Location() const { return page_->url(); }

// A new tab is given about:blank, so that address counts as no document, just like an empty one.
bool TBrowserTabView::HasDocument() const {
    const QUrl U = page_->url();
    return !U.isEmpty() && U != QUrl("about:blank");
}

void TBrowserTabView::Load(const QUrl& Url) { page_->load(Url); }
void TBrowserTabView::Back() { page_->triggerAction(QWebEnginePage::Back); }
void TBrowserTabView::Forward() { page_->triggerAction(QWebEnginePage::Forward); }
void TBrowserTabView::Reload() { page_->triggerAction(QWebEnginePage::Reload); }
void TBrowserTabView::Stop() { page_->triggerAction(QWebEnginePage::Stop); }

void TBrowserTabView::RequestPageSource() {
    // The caption is made now, since the page may have moved to another address by the time its
    // HTML arrives.
    const QString Caption = QString::fromUtf8(kPageSourcePrefix.data(), static_cast<int>(kPageSourcePrefix.size())) +
                            page_->url().toString();
    QPointer<TBrowserTabView> Self(this);
    page_->toHtml([Self, Caption](const QString& Html) {
        if (Self) emit Self->PageSource(Caption, Html);
    });
}

void TBrowserTabView::FindText(const QString& Text, bool Backward) {
    page_->findText(Text, Backward ? QWebEnginePage::FindBackward : QWebEnginePage::FindFlags());
}

void TBrowserTabView::FindTextAfresh(const QString& Text) {
    // The engine does not look again for words that its last search in the frame did not find,
    // nor for words that begin with them, even once another page is in the frame: a search for
    // a control character, which no page shows, comes first. The finds ended by the next one
    // answer at once, and those answers are not passed on.
    quietFinds_ = true;
    page_->findText(QStringLiteral("\x01"));
    page_->findText(QString());
    quietFinds_ = false;
    // Sent once the flag is down, so that this search's own answer reaches FindResult.
    page_->findText(Text);
}

void TBrowserTabView::SetZoom(double Factor) { page_->setZoomFactor(Factor); }
double TBrowserTabView::Zoom() const { return page_->zoomFactor(); }

// Minutes is only the number shown; Period drives the timer. Unless both are positive the refresh
// is off, so 5 minutes with a zero period is stored as 0. Setting it again starts the wait anew.
void TBrowserTabView::SetRefresh(int Minutes, std::chrono::milliseconds Period) {
    refreshMinutes_ = Minutes > 0 && Period.count() > 0 ? Minutes : 0;
    refresh_.stop();
    if (refreshMinutes_ > 0) refresh_.start(Period);
}

// One request is held at a time: a later call replaces a waiting one, and a call for now also
// cancels the wait.
void TBrowserTabView::Highlight(const std::string& SearchText, bool Scroll, bool AfterNextLoad) {
    highlight_ = SearchText;
    highlightScroll_ = Scroll;
    highlightPending_ = AfterNextLoad;
    if (!AfterNextLoad) RunHighlight();
}

void TBrowserTabView::RunHighlight() {
    const std::string Script = HighlightScript(highlight_, highlightScroll_);
    // The words are used up by one run, so later loads in this tab are not marked again. Without
    // any word to mark, Highlighted is not emitted.
    highlight_.clear();
    if (Script.empty()) return;
    QPointer<TBrowserTabView> Self(this);
    page_->runJavaScript(QString::fromStdString(Script), [Self](const QVariant& Count) {
        if (Self) emit Self->Highlighted(Count.toInt());
    });
}

void TBrowserTabView::PrintToPdf(const QString& FileName) { page_->printToPdf(FileName); }

}  // namespace tw
