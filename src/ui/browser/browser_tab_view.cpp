#include "ui/browser/browser_tab_view.h"

#include <QPointer>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEngineHistory>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "ui/monitor/source_editor.h"

namespace tw {

TBrowserTabView::TBrowserTabView(QWebEngineProfile& Profile, bool SaveTab, QWidget* Parent)
    : QWidget(Parent), saveTab_(SaveTab) {
    auto* Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    view_ = new QWebEngineView(this);
    page_ = new QWebEnginePage(&Profile, view_);
    view_->setPage(page_);
    Layout->addWidget(view_);

    connect(page_, &QWebEnginePage::certificateError, this, [](const QWebEngineCertificateError& Error) {
        QWebEngineCertificateError Refused = Error;
        if (!kAcceptCertificateErrors) Refused.rejectCertificate();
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
        loading_ = false;
        emit LoadFinished(Ok);
    });
}

TBrowserTabView::~TBrowserTabView() {
    // The page goes before the view that shows it.
    view_->setPage(nullptr);
    delete page_;
}

QUrl TBrowserTabView::Location() const { return page_->url(); }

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
    const QString Caption = QString::fromUtf8(kPageSourcePrefix.data(), static_cast<int>(kPageSourcePrefix.size())) +
                            page_->url().toString();
    QPointer<TBrowserTabView> Self(this);
    page_->toHtml([Self, Caption](const QString& Html) {
        if (Self) emit Self->PageSource(Caption, Html);
    });
}

}  // namespace tw
