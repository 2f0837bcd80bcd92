// The Favorites menu over the bookmark readers.
#include "ui/browser/bookmark_menu_view.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

#include "ui/dialogs/import_bookmarks.h"

namespace tw {

namespace {

// A menu shows "&" as the mark of its key: a caption's own "&" is doubled.
QString MenuText(const std::string& Caption) {
    // "Q&A" becomes "Q&&A", which the menu draws as "Q&A".
    return QString::fromStdString(Caption).replace(QLatin1Char('&'), QLatin1String("&&"));
}

}  // namespace

TBookmarkMenu::TBookmarkMenu(QMenu& Menu, TBookmarkPlaces Places, QObject* Parent)
    : QObject(Parent), menu_(Menu), places_(std::move(Places)) {
    connect(&menu_, &QMenu::aboutToShow, this, [this] {
        if (!loaded_ && !reading_) Refresh();
    });
    // Puts the fixed entries in place before the first reading, while groups_ is still empty.
    Fill();
}

void TBookmarkMenu::Refresh() {
    // Set before Fill, which then shows the reading line in place of the old folders and disables
    // the Refresh entry.
    reading_ = true;
    Fill();
    ReadBookmarksInBackground(*this, places_, [this](std::vector<TBookmarkGroup> Groups) { SetGroups(std::move(Groups)); });
}

void TBookmarkMenu::SetGroups(std::vector<TBookmarkGroup> Groups) {
    // This destroys the nodes that older submenus refer to. Fill must follow before control
    // returns to the event loop, because raising generation_ is what stops those submenus from
    // reading them.
    groups_ = std::move(Groups);
    reading_ = false;
    loaded_ = true;
    Fill();
}

void TBookmarkMenu::Fill() {
    ++generation_;
    // The submenus of the last filling go with their entries.
    for (QMenu* Old : menu_.findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly)) Old->deleteLater();
    // clear() removes the entries but leaves submenus as children of the menu, which is why they
    // are deleted separately above.
    menu_.clear();
    if (reading_) {
        menu_.addAction(tr("Reading bookmarks..."))->setEnabled(false);
    } else {
        for (const TBookmarkGroup& G : groups_) {
            if (G.Folder.Children.empty()) continue;
            QMenu* Sub = menu_.addMenu(MenuText(G.Folder.Caption));
            // OnUrl is read when a link is chosen, so it may be set or changed after the menu is
            // filled.
            FillLevel(*Sub, G.Folder, [this](const std::string& Caption, const std::string& Url) {
                if (OnUrl) OnUrl(Caption, Url);
            });
        }
    }
    menu_.addSeparator()->setObjectName("IFavN1");
    QAction* Refresh = menu_.addAction(tr("Refresh Favorites"));
    Refresh->setObjectName("IFavRefresh");
    Refresh->setStatusTip(tr("Reread Bookmarks, Favorites and Hotlists menu"));
    Refresh->setEnabled(!reading_);
    // The local action hides the method of the same name, hence this->.
    connect(Refresh, &QAction::triggered, this, [this] { this->Refresh(); });
    QAction* More = menu_.addAction(tr("&Multiple links..."));
    More->setObjectName("IFavMore");
    More->setStatusTip(tr("Favorites multiple links"));
    connect(More, &QAction::triggered, this, [this] {
        if (OnMultiple) OnMultiple();
    });
}

// Fill works on menu_ alone, so a reading line put into Other is not replaced when the reading
// ends; the folders appear there after another call.
void TBookmarkMenu::AddFoldersTo(QMenu& Other, TOpen Open) {
    if (!loaded_ && !reading_) Refresh();
    if (reading_) {
        Other.addAction(tr("Reading bookmarks..."))->setEnabled(false);
        return;
    }
    for (const TBookmarkGroup& G : groups_) {
        if (G.Folder.Children.empty()) continue;
        FillLevel(*Other.addMenu(MenuText(G.Folder.Caption)), G.Folder, Open);
    }
}

// Folder is held by reference and must lie inside groups_. Nothing is added here, only the handler
// that does it on opening.
void TBookmarkMenu::FillLevel(QMenu& Level, const TBookmarkNode& Folder, TOpen Open) {
    // The folder's own entries are made when it opens, once per reading.
    const unsigned Generation = generation_;
    // Shared because the handler is a const lambda and could not change a plain captured bool.
    auto Filled = std::make_shared<bool>(false);
    connect(&Level, &QMenu::aboutToShow, this, [this, &Level, &Folder, Generation, Filled, Open] {
        // The generation is compared before Folder is touched, since after a new reading that
        // reference no longer points to a live node.
        if (*Filled || Generation != generation_) return;
        *Filled = true;
        for (const TBookmarkNode& Child : Folder.Children) {
            switch (Child.Kind) {
                case TBookmarkNode::TKind::Separator:
                    Level.addSeparator();
                    break;
                case TBookmarkNode::TKind::Folder:
                    // The recursion only connects the child's handler, so one opening builds one
                    // level, however deep the folders go.
                    FillLevel(*Level.addMenu(MenuText(Child.Caption)), Child, Open);
                    break;
                case TBookmarkNode::TKind::Link: {
                    QAction* A = Level.addAction(MenuText(Child.Caption));
                    A->setStatusTip(QString::fromStdString(Child.Url));
                    A->setToolTip(QString::fromStdString(Child.Url));
                    // Caption and address are copied, so the action does not depend on the node
                    // that made it.
                    connect(A, &QAction::triggered, this, [Open, Caption = Child.Caption, Url = Child.Url] {
                        if (Open) Open(Caption, Url);
                    });
                    break;
                }
            }
        }
    });
}

}  // namespace tw
