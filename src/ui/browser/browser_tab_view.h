// One tab of the built-in browser: a Qt WebEngine view over a page of the browser's profile.
//
// The page refuses every certificate error, asks the tab strip (through NewWindowRequested)
// what to do with a new window, and answers no authentication request of its own (the engine
// then cancels it). Everything here runs on the main thread: Qt WebEngine delivers its page
// events there.
#pragma once

#include <QWidget>

#include "ui/browser/browser_events.h"

class QWebEngineNewWindowRequest;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

namespace tw {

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

private:
    QWebEnginePage* page_ = nullptr;
    QWebEngineView* view_ = nullptr;
    bool saveTab_ = false;
    bool loading_ = false;
};

}  // namespace tw
