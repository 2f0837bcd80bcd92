// The built-in browser: the tab strip with its toolbar (Back, Forward, Reload, Stop, the address
// box with its typed history, the search box) over one Qt WebEngine profile.
//
// Nothing of the browser engine starts until a tab is first needed: the strip is empty and the
// profile is made with the first tab. The profile keeps nothing on disk (no cookies, cache or
// history of its own between runs). Downloads a page asks for are never written by the engine:
// each is cancelled and handed to the program (DownloadRequested), which owns the download
// folder. New windows follow DecidePopup; certificate errors are refused (browser_tab_view).
//
// Closing never removes the last tab: it gets a fresh page instead. Addresses of closed tabs
// are kept (TClosedTabs) for Reopen Closed Tab. Main thread only.
#pragma once

#include <QWidget>
#include <memory>

#include "ui/browser/browser_events.h"
#include "ui/browser/browser_history.h"

class QAction;
class QComboBox;
class QMenu;
class QTabWidget;
class QToolBar;
class QWebEngineNewWindowRequest;
class QWebEngineProfile;
class QWebEngineView;

namespace tw {

class TBrowserTabView;

class TBrowserTabsView : public QWidget {
    Q_OBJECT
public:
    explicit TBrowserTabsView(QWidget* Parent = nullptr);
    ~TBrowserTabsView() override;

    void SetPopupBehavior(TPopupBehavior B) { popups_ = B; }
    // Reads the typed history from the settings store.
    void LoadHistory();

    // Opens Url in the current tab; in a new tab when NewTab and the current tab already shows
    // a page (or there is none yet).
    void Navigate(const QUrl& Url, bool NewTab);
    // Navigate for an address text as LocalAddressFor gives it ("file://" texts name the file).
    void Browse(const std::string& Address, bool NewTab);
    // A new tab for Url (about:blank when empty), selected unless Background.
    TBrowserTabView* OpenTab(const QUrl& Url, bool Background = false);
    // Closes a tab; the last one gets a fresh page instead.
    void CloseTab(int Index);
    void CloseCurrentTab();
    void ReopenClosedTab();
    // What the address box does with a confirmed text (Ctrl: domain completion).
    void OpenTypedText(const QString& Text, bool Ctrl);
    void Search(const QString& Text);

    int Count() const;
    TBrowserTabView* Tab(int Index) const;
    TBrowserTabView* Current() const;
    QTabWidget* Tabs() const { return tabs_; }
    QComboBox* AddressBox() const { return address_; }
    QComboBox* SearchBox() const { return search_; }
    TTypedUrlHistory& History() { return history_; }
    TRecentTextModel& Searches() { return searches_; }
    const TClosedTabs& Closed() const { return closed_; }
    // The browser's commands with their keys, for the window's menu.
    void AddCommandsTo(QMenu& Menu);

signals:
    // A page asked for a download; the engine has cancelled it.
    void DownloadRequested(const QString& Url, const QString& FileName, const QString& Referer);
    void StatusText(const QString& Text);
    void PageSource(const QString& Caption, const QString& Html);
    // The current tab shows another address, or another tab became current.
    void CurrentAddressChanged(const QUrl& Url);

private:
    QWebEngineProfile& Profile();
    void Connect(TBrowserTabView* Tab);
    void NewWindow(TBrowserTabView* From, QWebEngineNewWindowRequest& Request);
    void CurrentChanged();
    void ShowAddress(const QUrl& Url);
    void UpdateButtons();
    int IndexOf(const TBrowserTabView* Tab) const;

    std::unique_ptr<QWebEngineProfile> profile_;
    TPopupBehavior popups_ = TPopupBehavior::NewTab;
    TTypedUrlHistory history_;
    TRecentTextModel searches_;
    TClosedTabs closed_;
    QToolBar* bar_ = nullptr;
    QComboBox* address_ = nullptr;
    QComboBox* search_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QAction* back_ = nullptr;
    QAction* forward_ = nullptr;
    QAction* reload_ = nullptr;
    QAction* stop_ = nullptr;
    bool addressUpdating_ = false;
};

}  // namespace tw
