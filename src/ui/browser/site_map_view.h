// The site map panel: the downloaded files of the selected project as a tree beside the browser,
// either from the disk (TDirTree over the project's download folder, read folder by folder on a
// worker as they are opened) or from the project's URL map (the tree's map mode over a copy of
// the map that the panel owns, so that the project may close or replace its own meanwhile; the
// files the running project saves are added as they come). A double click, Enter or the Browse
// command opens the selected rows in the browser; the row of the page the current tab shows is
// selected as the tab moves.
//
// Main thread.
#pragma once

#include <QStringList>
#include <QModelIndex>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/shell/tree_menus.h"

class QAction;
class QIcon;
class QSplitter;
class QUrl;

namespace tw {

// The pictures of the file types (image numbers of SiteMapImageForType), from the desktop's
// icon theme with the style's file icon where the theme has none.
std::vector<QIcon> SiteMapImages();

class TDirTree;
class TDirTreeView;
class TMapStringsBase;

class TSiteMapPanel : public QWidget {
    Q_OBJECT
public:
    explicit TSiteMapPanel(QWidget* Parent = nullptr);
    ~TSiteMapPanel() override;

    // Shows the files below Directory (internal spelling) from the disk; an empty text shows
    // nothing.
    void ShowFolder(const std::string& Directory);
    const std::string& Folder() const { return folder_; }
    // Shows a project's URL map (the panel keeps Map, and adds to it what AddMapLine adds): its entries below Directory (the project's
    // download folder) under a root captioned Caption. Owner names the project (its serial);
    // StartItem is what the root opens (the project's start page, relative to Directory) and
    // the row selected first.
    void ShowProjectMap(std::unique_ptr<TMapStringsBase> Map, const std::string& Caption,
                        const std::string& Directory, std::uint64_t Owner, const std::string& StartItem);
    // The same for the project's map file: FileMap (a copy the project opened for another
    // thread) is read into memory on a pooled worker, at most kMaxMapEntries entries, and
    // shown when done, unless another map or folder was asked for meanwhile (MapShown then
    // reports it).
    static constexpr int kMaxMapEntries = 2000000;
    void LoadProjectMap(std::unique_ptr<TMapStringsBase> FileMap, const std::string& Caption,
                        const std::string& Directory, std::uint64_t Owner, const std::string& StartItem);
    // Whether the map of the project with serial Owner is shown, or being read for showing.
    bool ShowsMapOf(std::uint64_t Owner) const;
    bool LoadsMapOf(std::uint64_t Owner) const { return Owner != 0 && loadingOwner_ == Owner; }
    bool ShowsMap() const;
    // A file its project saved (a URL map line: path, TAB type, ...) joins the shown map; with
    // Select, its folder opens and its row is selected. False when it is not below the map's
    // folder.
    bool AddMapLine(const std::string& Line, bool Select);
    // The levels of the project with serial Owner ("Lev"), for the file rows' details.
    std::function<int(std::uint64_t Owner)> ProjectLevels;
    // The addresses of the selected file rows (GetNodeUrl without the trailing separator, "\"
    // as "/").
    std::vector<std::string> SelectedFileUrls() const;

    // Selects and shows the row of a stored file (full path, internal spelling). False when
    // the map does not hold it; the selection then stays.
    bool SelectStoredPath(const std::string& Path);
    // Selects the row of the file the browser shows at Address (a page of the local web server
    // or a file:// address).
    bool FollowAddress(const QUrl& Address);

    // What the selected rows open, in the order they were selected.
    std::vector<std::string> SelectedItems() const;
    // The stored paths of the selected rows (internal spelling) and whether each is a folder,
    // for Copy URL.
    std::vector<TMapPath> SelectedPaths() const;
    // Puts Panel below the map, Height pixels high; the user moves the border between them.
    void SetBottom(QWidget* Panel, int Height);
    // The height of the panel below the map; 0 without one.
    int BottomHeight() const;
    // Opens the selected rows: in new tabs when there are several or NewTab.
    void Browse(bool NewTab);

    // Selects the next row after the current one whose text contains Text (ASCII case ignored
    // unless MatchCase). A folder never read is searched on the disk on a worker; FindDone
    // reports the end. Nothing while a search runs.
    void FindNext(const QString& Text, bool MatchCase = false);
    bool Finding() const { return finding_; }

    // Single-click browsing: a click on a row opens it (a double click then does nothing more);
    // off, a double click opens it.
    void SetSingleClickBrowsing(bool On);
    bool SingleClickBrowsing() const { return singleClick_; }
    // Close unused folders: opening a folder closes the other folders beside it.
    void SetCloseUnusedFolders(bool On);
    bool CloseUnusedFolders() const { return closeFolders_; }
    // Reads the shown folder from the disk again, keeping the selected row.
    void Refresh();

    TDirTreeView& View() const { return *view_; }
    TDirTree& Tree() const;

signals:
    // Items are paths relative to the shown folder ("/"-separated); NewTab opens each in a tab
    // of its own.
    void OpenItems(const QStringList& Items, bool NewTab);
    // A search ended: a row was selected, or nothing matched.
    void FindDone(bool Found);
    // The details of the one file row selected over a map (its level, size and date; empty for
    // any other selection), told after the file's date was read on a worker.
    void MapFileDetails(const QString& Text);
    // A map asked for through LoadProjectMap is shown.
    void MapShown(std::uint64_t Owner);
    // The user switched single-click browsing or the closing of unused folders.
    void SingleClickBrowsingChanged(bool On);
    void CloseUnusedFoldersChanged(bool On);

private:
    // Walks on in the tree's order from the row after After (from the top when invalid);
    // Descend: After's own rows come first.
    void ContinueFind(QModelIndex After, bool Descend);
    QModelIndex NextRow(const QModelIndex& I, bool Descend) const;
    void DiskFindDone(std::uint64_t Id, const std::string& Folder, const std::string& Found);
    void AskFind();
    void UpdateDetails();

    TDirTreeView* view_ = nullptr;
    QSplitter* split_ = nullptr;
    QString findText_;
    bool matchCase_ = false;
    bool finding_ = false;
    bool askedFind_ = false;  // the user's Find: a failure is reported in a box
    std::uint64_t findId_ = 0;
    QAction* browse_ = nullptr;
    QAction* browseNewTab_ = nullptr;
    QAction* singleClickAction_ = nullptr;
    QAction* closeFoldersAction_ = nullptr;
    bool singleClick_ = false;
    bool closeFolders_ = false;
    std::string folder_;
    std::unique_ptr<TMapStringsBase> map_;
    std::uint64_t mapOwner_ = 0;
    std::uint64_t loadingOwner_ = 0;
    std::uint64_t loadId_ = 0;
    std::uint64_t detailsId_ = 0;
    std::string startItem_;
};

}  // namespace tw
