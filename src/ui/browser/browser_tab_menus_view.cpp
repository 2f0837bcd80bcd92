// The tab strip's menus of the built-in browser: the context menu of the tabs, the list of open
// tabs behind the strip's corner button, and the fixed tab width.
#include <QAction>
#include <QFontMetrics>
#include <QMenu>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QPointer>
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "ui/browser/browser_tab_view.h"
#include "ui/browser/browser_tabs_view.h"

namespace tw {

// The width grows with the tab font: a text height of 11 pixels gives 150, one of 16 gives 2400 /
// 11 = 218. Multiplying before the integer division keeps the precision.
int TBrowserTabsView::FixedTabWidthFor() const {
    return std::abs(QFontMetrics(tabs_->tabBar()->font()).height()) * 150 / 11;
}

// Zero, or a negative width taken as zero, returns the tabs to their natural widths by clearing
// the style sheet. setChecked raises toggled, not triggered, so the action's handler does not run
// again and FixedTabWidthChanged is not emitted from here.
void TBrowserTabsView::SetFixedTabWidth(int Width) {
    fixedTabWidth_ = std::max(0, Width);
    QTabBar* Bar = tabs_->tabBar();
    Bar->setElideMode(fixedTabWidth_ > 0 ? Qt::ElideRight : Qt::ElideNone);
    Bar->setStyleSheet(fixedTabWidth_ > 0
                           ? QStringLiteral("QTabBar::tab { width: %1px; }").arg(fixedTabWidth_)
                           : QString());
    if (fixedWidth_) fixedWidth_->setChecked(fixedTabWidth_ > 0);
}

void TBrowserTabsView::CloseAllTabs() {
    // Closed from the end, so that a removal does not shift the indexes still to come. CloseTab
    // keeps its own rules: a busy save tab stays, and the last browser tab is replaced by a blank
    // one.
    for (int I = Count() - 1; I >= 0; --I) CloseTab(I);
}

void TBrowserTabsView::BuildTabMenus() {
    fixedWidth_ = new QAction(tr("&Fixed Page Title Width"), this);
    fixedWidth_->setObjectName("mpWBTFixedWidth");
    fixedWidth_->setCheckable(true);
    connect(fixedWidth_, &QAction::triggered, this, [this](bool On) {
        SetFixedTabWidth(On ? FixedTabWidthFor() : 0);
        emit FixedTabWidthChanged(fixedTabWidth_);
    });

    // The context menu of the strip: the tab clicked, or the current one.
    tabsMenu_ = new QMenu(this);
    tabsMenu_->setObjectName("pmWBTabs");
    auto* Close = tabsMenu_->addAction(tr("&Close"));
    Close->setObjectName("mpWBTClose2");
    auto* CloseAll = tabsMenu_->addAction(tr("Close &All"));
    CloseAll->setObjectName("mpWBTCloseAll");
    connect(CloseAll, &QAction::triggered, this, &TBrowserTabsView::CloseAllTabs);
    auto* NewWindow = tabsMenu_->addAction(tr("New &Browser Window"));
    NewWindow->setObjectName("mpWBTNewWindow");
    tabsMenu_->addSeparator();
    tabsMenu_->addAction(fixedWidth_);
    // popup() returns at once, so the clicked index must outlive the handler that finds it; the
    // three lambdas share it.
    auto Clicked = std::make_shared<int>(-1);
    connect(Close, &QAction::triggered, this, [this, Clicked] {
        // Checked again here, since tabs may have closed while the menu was open.
        if (*Clicked >= 0 && *Clicked < Count()) CloseTab(*Clicked);
    });
    connect(NewWindow, &QAction::triggered, this, [this, Clicked] {
        TBrowserTabView* T = Tab(*Clicked);
        if (T && T->HasDocument()) OpenTab(T->Location());
    });
    QTabBar* Bar = tabs_->tabBar();
    Bar->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Bar, &QWidget::customContextMenuRequested, this, [this, Bar, Clicked, Close, NewWindow](const QPoint& At) {
        // tabAt gives -1 beside the tabs; the current tab is meant then.
        const int I = Bar->tabAt(At);
        *Clicked = I >= 0 ? I : tabs_->currentIndex();
        const bool IsSaveTab = savePage_ && tabs_->widget(*Clicked) == savePage_;
        // Closing a lone tab would only swap it for a blank one, and a save tab at work must not
        // be closed.
        Close->setEnabled(Count() >= 2 && (!IsSaveTab || !savePageBusy_));
        TBrowserTabView* T = Tab(*Clicked);
        NewWindow->setEnabled(T && T->HasDocument());
        tabsMenu_->popup(Bar->mapToGlobal(At));
    });

    // The list of open tabs, in order; choosing one makes it current.
    tabList_ = new QMenu(this);
    tabList_->setObjectName("pmWBTabList");
    tabList_->setTitle(tr("Tab Li&st"));
    // Rebuilt at each opening, so captions, icons, order and the tick are those of the moment.
    connect(tabList_, &QMenu::aboutToShow, this, [this] {
        tabList_->clear();
        for (int I = 0; I < Count(); ++I) {
            QString Caption = tabs_->tabText(I);
            auto* A = tabList_->addAction(tabs_->tabIcon(I), Caption.isEmpty() ? tr("(untitled)") : Caption);
            A->setCheckable(true);
            A->setChecked(I == tabs_->currentIndex());
            // The widget is remembered rather than its index, which a moved or closed tab would
            // make wrong. indexOf also catches a widget that is alive but no longer in the strip.
            QPointer<QWidget> W(tabs_->widget(I));
            connect(A, &QAction::triggered, this, [this, W] {
                if (W && tabs_->indexOf(W) >= 0) tabs_->setCurrentWidget(W);
            });
        }
    });
    auto* List = new QToolButton(tabs_);
    List->setObjectName("tbWBTabList");
    List->setArrowType(Qt::DownArrow);
    List->setAutoRaise(true);
    List->setToolTip(tr("Open tabs"));
    List->setPopupMode(QToolButton::InstantPopup);
    List->setMenu(tabList_);
    tabs_->setCornerWidget(List, Qt::TopRightCorner);
}

}  // namespace tw
