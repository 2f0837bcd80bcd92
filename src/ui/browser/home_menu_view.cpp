/*
 * Rebuilds the Home button's drop-down at every opening instead of keeping it up to date: the
 * menu's aboutToShow signal runs Fill, which empties the menu and adds the bookmark folders and
 * the commands anew. Opening a file and setting the home page go straight to the tabs view, while
 * the welcome page goes through a callback that the owner assigns.
 */
#include "ui/browser/home_menu_view.h"

#include <QAction>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

#include "ui/browser/bookmark_menu_view.h"
#include "ui/browser/browser_tabs_view.h"
#include "ui/shell/ui_strings.h"

namespace tw {

namespace {

constexpr int kUisOpenFile = 98;
constexpr int kUisSetAsHomePage = 115;
constexpr int kUisWelcomePage = 127;

QString Text(int N) { return QString::fromStdString(UIString(N)); }

}  // namespace

THomeMenu::THomeMenu(QMenu& Menu, TBrowserTabsView& Browser, TBookmarkMenu* Bookmarks, QObject* Parent)
    : QObject(Parent), menu_(Menu), browser_(Browser), bookmarks_(Bookmarks) {
    menu_.setObjectName("pmHome2");
    connect(&menu_, &QMenu::aboutToShow, this, &THomeMenu::Fill);
}

void THomeMenu::AttachToButton(QMenu& Menu, QToolBar& Bar, QAction& Home) {
    // Without a tool button for Home on Bar the cast gives null and nothing is attached.
    // MenuButtonPopup keeps a click on the button itself for Home; only its arrow opens the menu.
    if (auto* Button = qobject_cast<QToolButton*>(Bar.widgetForAction(&Home))) {
        Button->setMenu(&Menu);
        Button->setPopupMode(QToolButton::MenuButtonPopup);
    }
}

void THomeMenu::Fill() {
    // The folders of the last opening go with their entries.
    for (QMenu* Old : menu_.findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly)) Old->deleteLater();
    // clear() drops the entries but not the submenus, which are child widgets of the menu and
    // would pile up with each opening; hence the loop before it.
    menu_.clear();
    if (bookmarks_) {
        bookmarks_->AddFoldersTo(menu_, [this](const std::string&, const std::string& Url) {
            browser_.Navigate(QUrl(QString::fromStdString(Url)), false);
        });
        menu_.addSeparator();
    }
    QAction* Open = menu_.addAction("&" + Text(kUisOpenFile) + "...");
    Open->setObjectName("tbWBOpenFile");
    connect(Open, &QAction::triggered, &browser_, &TBrowserTabsView::OpenFileInBrowser);
    QAction* Welcome = menu_.addAction("&" + Text(kUisWelcomePage));
    Welcome->setObjectName("tbWBWelcomePage");
    // The callback is looked at on each opening, so one assigned after construction counts from
    // the next opening on.
    Welcome->setEnabled(static_cast<bool>(WelcomePage));
    connect(Welcome, &QAction::triggered, this, [this] {
        if (WelcomePage) WelcomePage();
    });
    menu_.addSeparator();
    QAction* Home = menu_.addAction("&" + Text(kUisSetAsHomePage));
    Home->setObjectName("tbWBSetHomePage");
    connect(Home, &QAction::triggered, &browser_, &TBrowserTabsView::SetCurrentPageAsHome);
}

}  // namespace tw
