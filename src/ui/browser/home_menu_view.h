// The drop-down of the browser's Home button ("pmHome2"), filled each time it opens: the
// Favorites folders (a bookmark chosen here opens in the current tab, not as a project), then
// Open File..., Welcome Page and Set as Home Page.
//
// Main thread.
#pragma once

#include <QObject>
#include <functional>

class QAction;
class QMenu;
class QToolBar;

namespace tw {

class TBookmarkMenu;
class TBrowserTabsView;

class THomeMenu : public QObject {
    Q_OBJECT
public:
    // Menu is filled by this object from now on; Bookmarks may be null (no Favorites).
    THomeMenu(QMenu& Menu, TBrowserTabsView& Browser, TBookmarkMenu* Bookmarks, QObject* Parent = nullptr);

    // Makes Menu the drop-down of Home's button on Bar.
    static void AttachToButton(QMenu& Menu, QToolBar& Bar, QAction& Home);

    // Welcome Page: the Home command for the program's start page.
    std::function<void()> WelcomePage;

private:
    void Fill();

    QMenu& menu_;
    TBrowserTabsView& browser_;
    TBookmarkMenu* bookmarks_;
};

}  // namespace tw
