// The built-in browser: the tab strip with its toolbar (Back, Forward, Reload, Stop, the address
// box with its typed history, the search box) over one Qt WebEngine profile.
//
// Nothing of the browser engine starts until a tab is first needed: the strip is empty and the
// profile is made with the first tab. The profile keeps nothing on disk (no cookies, cache or
// history of its own between runs). Downloads a page asks for are never written by the engine:
// each is cancelled and handed to the program (DownloadRequested), which owns the download
// folder. New windows follow DecidePopup; certificate errors are refused (browser_tab_view):
// for a refused host the user is asked whether to accept its certificate for this run. A
// server's request for a password goes to the program's credentials prompt.
//
// The page commands: find in the page (a find bar), zoom, images on or off, automatic refresh,
// print to a PDF file, the Back and Forward history menus, paste-and-go (Ctrl+Shift+V).
//
// Closing never removes the last tab: it gets a fresh page instead. Addresses of closed tabs
// are kept (TClosedTabs) for Reopen Closed Tab. Main thread only.
#pragma once

#include <QPointer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/browser/browser_events.h"
#include "ui/browser/browser_history.h"
#include "ui/browser/browser_page.h"

class QAction;
class QAuthenticator;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QTabWidget;
class QTimer;
class QToolBar;
class QVBoxLayout;
class QWebEngineCertificateError;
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
    TPopupBehavior PopupBehavior() const { return popups_; }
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
    // The browser's profile (made on first use); the save-page tab's page lives on it too.
    QWebEngineProfile& SharedProfile() { return Profile(); }
    // The save-page tab: View (owned by its caller) shown among the tabs from its first job on,
    // selected when it is added; while Busy its caption is red and it cannot be closed.
    void ShowSavePageTab(QWidget* View, bool Busy);

    // Page commands on the current tab.
    void ShowFindBar();
    void FindNext(bool Backward);
    QLineEdit* FindBox() const { return find_; }
    QLabel* FindStatus() const { return findStatus_; }
    void Zoom(int Direction);  // > 0 in, < 0 out, 0 back to 100 %
    void SetShowImages(bool On);
    bool ShowImages() const { return showImages_; }
    void SetRefreshMinutes(int Minutes);
    // What one minute of automatic refresh lasts (shorter in tests).
    void SetRefreshUnit(std::chrono::milliseconds Unit) { refreshUnit_ = Unit; }
    void PrintToPdf(const QString& FileName);
    // Opens the clipboard's text as a typed address or search, without domain completion.
    void PasteAndGo();
    // Opens Url and marks the words of SearchText in the page once it has loaded.
    void BrowseHighlighted(const QUrl& Url, const std::string& SearchText);
    void BrowseHighlighted(const std::string& Address, const std::string& SearchText);
    // The Back (Forward false) or Forward history of the current tab, nearest first, at most
    // kMaxHistoryMenu entries, as the drop-down menus show them.
    static constexpr int kMaxHistoryMenu = 10;
    void FillHistoryMenu(QMenu& Menu, bool Forward);
    // The addresses of the open tabs, in order (empty ones left out).
    std::vector<std::string> Locations() const;
    TCertificateExceptions& CertificateExceptions() { return certificates_; }

    // ---- The tab strip's menus ----
    // Tabs of one fixed width in pixels (0: as wide as their captions); "Fixed Page Title
    // Width" switches between 0 and FixedTabWidthFor the strip's font.
    void SetFixedTabWidth(int Width);
    int FixedTabWidth() const { return fixedTabWidth_; }
    int FixedTabWidthFor() const;
    // Closes every tab but the save-page tab while it is busy (a fresh page stays).
    void CloseAllTabs();
    // The tab strip's context menu ("pmWBTabs") and the tab list ("pmWBTabList"), filled when
    // they open.
    QMenu* TabsMenu() const { return tabsMenu_; }
    QMenu* TabList() const { return tabList_; }

    // Asked when a page's certificate was refused: whether to accept the host's certificate
    // for this run. Default: a question box.
    std::function<bool(const QString& Host, const QString& Description)> AskCertificateException;
    // Asked when a server wants a user name and password: "user:password", empty to cancel.
    // Default: the program's credentials prompt.
    std::function<std::string(const std::string& Url, const std::string& Realm)> AskCredentials;
    // Asked first when an ordinary tab's page asks for a new window (a link with a target, a
    // form sent to another window, a script, a Ctrl-click or middle click: Kind tells how): true
    // takes the request, and no window opens.
    std::function<bool(TBrowserTabView* From, const QUrl& Url, TNewWindowKind Kind)> CaptureNewWindow;
    // Chooses the PDF file for Print to PDF; empty cancels. Default: a save dialog.
    std::function<QString()> ChoosePdfFile;
    // Chooses a local file for Open File; empty cancels. Default: an open dialog.
    std::function<QString()> ChooseFileToOpen;
    // Opens a chosen local file in the current tab; it is kept in the typed history.
    void OpenFileInBrowser();
    // Run once tabs were closed and no other closed for Delay: the memory the closed pages
    // freed goes back to the system (default ReturnFreeMemoryToSystem).
    std::function<void()> ReleaseMemory;
    void SetMemoryReleaseDelay(std::chrono::milliseconds Delay) { releaseDelay_ = Delay; }
    // Set as Home Page: HomePageChosen with the current tab's address (empty without a page).
    void SetCurrentPageAsHome();

signals:
    // A page asked for a download; the engine has cancelled it.
    void DownloadRequested(const QString& Url, const QString& FileName, const QString& Referer);
    void StatusText(const QString& Text);
    void ShowImagesChanged(bool On);
    // Set as Home Page: the current tab's address (empty when it shows no page).
    void HomePageChosen(const QString& Url);
    void PageSource(const QString& Caption, const QString& Html);
    // The current tab shows another address, or another tab became current.
    void CurrentAddressChanged(const QUrl& Url);
    // The fixed tab width was changed from the menu (0: none).
    void FixedTabWidthChanged(int Width);
    // An ordinary tab was made, before its first page opens.
    void TabCreated(TBrowserTabView* Tab);

private:
    QWebEngineProfile& Profile();
    void Connect(TBrowserTabView* Tab);
    void NewWindow(TBrowserTabView* From, QWebEngineNewWindowRequest& Request);
    void CurrentChanged();
    // Runs the find bar's search again in the current tab while the bar is open.
    void FindAgain();
    void ShowAddress(const QUrl& Url);
    void UpdateButtons();
    int IndexOf(const TBrowserTabView* Tab) const;
    void CertificateQuestion(const QWebEngineCertificateError& Error);
    void Authenticate(const QUrl& Url, QAuthenticator* Answer);
    void BuildFindBar(QVBoxLayout* Layout);
    void BuildTabMenus();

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
    TCertificateExceptions certificates_;
    bool askingCertificate_ = false;
    QWidget* findBar_ = nullptr;
    QLineEdit* find_ = nullptr;
    QLabel* findStatus_ = nullptr;
    bool showImages_ = true;
    std::chrono::milliseconds refreshUnit_ = std::chrono::minutes(1);
    int fixedTabWidth_ = 0;
    QMenu* tabsMenu_ = nullptr;
    QMenu* tabList_ = nullptr;
    QAction* fixedWidth_ = nullptr;
    QPointer<QWidget> savePage_;
    bool savePageBusy_ = false;
    QTimer* releaseTimer_ = nullptr;
    std::chrono::milliseconds releaseDelay_ = std::chrono::seconds(5);
};

}  // namespace tw
