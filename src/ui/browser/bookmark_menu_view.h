// The "Favorites" menu: the other browsers' bookmarks as submenus, then "Refresh Favorites" and
// "Multiple links...". The bookmarks are read on a pooled worker the first time the menu opens
// and on Refresh; submenus are filled when they open, so a store of many thousand bookmarks
// costs nothing until it is looked at. Captions are shown as plain text ("&" stays "&").
#pragma once

#include <QObject>
#include <functional>
#include <string>
#include <vector>

#include "tools/bookmarks/bookmarks.h"

class QMenu;

namespace tw {

class TBookmarkMenu : public QObject {
    Q_OBJECT
public:
    // Menu is filled by this object from now on.
    TBookmarkMenu(QMenu& Menu, TBookmarkPlaces Places, QObject* Parent = nullptr);

    // Reads the bookmarks again (the menu shows "Reading bookmarks..." meanwhile).
    void Refresh();
    // Puts read bookmarks into the menu (the worker's result).
    void SetGroups(std::vector<TBookmarkGroup> Groups);
    bool Loaded() const { return loaded_; }
    const std::vector<TBookmarkGroup>& Groups() const { return groups_; }

    using TOpen = std::function<void(const std::string& Caption, const std::string& Url)>;
    // A bookmark was chosen.
    TOpen OnUrl;
    // Puts the bookmark folders into another menu (the browser's Home drop-down), where a chosen
    // bookmark goes to Open instead of OnUrl: "Reading bookmarks..." while they are read, and the
    // first reading starts now when none was made yet.
    void AddFoldersTo(QMenu& Other, TOpen Open);
    // "Multiple links..." was chosen.
    std::function<void()> OnMultiple;

private:
    void Fill();
    void FillLevel(QMenu& Level, const TBookmarkNode& Folder, TOpen Open);

    QMenu& menu_;
    TBookmarkPlaces places_;
    std::vector<TBookmarkGroup> groups_;
    bool loaded_ = false;
    bool reading_ = false;
    // Raised on every refresh: a submenu made before it fills from nothing (its nodes are gone).
    unsigned generation_ = 0;
};

}  // namespace tw
