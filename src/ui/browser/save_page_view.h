// The save-page tab over Qt WebEngine, and the runner that drives TSavePageMachine with the
// two timers of the main window (the one-second tick and the three-second step).
//
// The tab is a page of its own on the browser's profile, in a view that the main window puts
// into its tab strip. The view must be shown while a job runs: a hidden page gets no frames, so
// its scroll events and the scripts that wait for a frame never run and a page that grows on
// scrolling would be saved short. Answers of the page (height, "load more" clicks, the source from
// toHtml) come back to the machine on the main thread; an answer that arrives after the tab is
// gone is dropped. Certificate errors are refused: a save-page job never adds an exception.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "ui/browser/save_page.h"

class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;
class QWidget;

namespace tw {

// The visible part of Widget as PNG bytes; empty when it cannot be drawn.
std::string GrabPng(QWidget& Widget);

class TSavePageTabView : public QObject, public TSavePageTab {
    Q_OBJECT
public:
    explicit TSavePageTabView(QWebEngineProfile* Profile, QObject* Parent = nullptr);
    ~TSavePageTabView() override;

    // The machine that hears the page's answers.
    void SetMachine(TSavePageMachine* Machine) { Machine_ = Machine; }
    // The view that shows the page (the tab strip may show it; it works hidden too).
    QWebEngineView* View() const { return View_.get(); }
    // Where the cookies for a page come from (the engine's store: the Cookie header value for
    // an address); they are put into the profile before the page is opened.
    void SetCookieSource(std::function<std::string(const std::string& Url)> Source) {
        Cookies_ = std::move(Source);
    }

    void Navigate(const std::string& Url, const std::string& Referer,
                  const std::string& PostData) override;
    bool Exists() const override { return Opened_; }
    bool IsLoading() const override { return Loading_; }
    bool HasDocument() const override;
    std::string Location() const override;
    std::string Title() const override;
    void Reload() override;
    void RunScript(std::string_view Script) override;
    void RequestPageHeight() override;
    void RequestExpand(const std::string& Script) override;
    void RequestSource() override;
    std::string Screenshot() override;

private:
    std::unique_ptr<QWebEngineView> View_;
    QWebEnginePage* Page_ = nullptr;  // owned by the view
    TSavePageMachine* Machine_ = nullptr;
    std::function<std::string(const std::string& Url)> Cookies_;
    bool Opened_ = false, Loading_ = false, Loaded_ = false;
};

// The job runner of the main window: the machine, its tab and its timers. The window connects
// the signals and hands jobs to Machine().
class TSavePageRunner : public QObject, public TSavePageWindow {
    Q_OBJECT
public:
    explicit TSavePageRunner(QWebEngineProfile* Profile, QObject* Parent = nullptr);
    ~TSavePageRunner() override;

    TSavePageMachine& Machine() { return *Machine_; }
    TSavePageTabView& Tab() { return *Tab_; }
    // A page to save (the machine's QueueSavePage), telling BusyChanged.
    void Queue(TDClass& Project, const std::string& Url, const std::string& Referer, std::int32_t Level,
               const std::string& PostData);
    // A job is current or waiting.
    bool Busy() const;
    // Stops the timers for good (the program is closing).
    void Close();

signals:
    void PendingCount(int Count);
    void Stored(quint64 ProjectSerial);
    void JobFailed(quint64 ProjectSerial, const QString& Text);
    void BusyChanged(bool Busy);

private:
    void SetStepTimer(bool On) override;
    void PendingCountChanged(int Count) override;
    void PageStored(TDClass& Project) override;
    void Failed(TDClass& Project, const std::string& Text) override;
    bool Closing() const override { return Closing_; }

    std::unique_ptr<TSavePageTabView> Tab_;
    std::unique_ptr<TSavePageMachine> Machine_;
    QTimer Step_, Tick_;
    bool Closing_ = false;
    bool Busy_ = false;
    void UpdateBusy();
};

}  // namespace tw
