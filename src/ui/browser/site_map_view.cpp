/*
 * Shows a tree of stored files, read either from a folder on disk (RootMode 1) or from a project's
 * URL map (RootMode 0), and turns the selection into items for the browser. Clicks, keys and menu
 * actions meet in Browse, which emits OpenItems. Reading a map, a file's date or an unread folder
 * runs on the thread pool; the result is posted back to the main thread and dropped when its
 * counter (loadId_, detailsId_, findId_) has moved on. The tree holds a bare pointer to map_, so
 * it is switched off and its pointer cleared before the map is replaced or freed.
 */
#include "ui/browser/site_map_view.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QThreadPool>
#include <QSplitter>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/browser/browser_navigate.h"
#include "ui/browser/site_map.h"
#include "foundation/datetime.h"
#include "foundation/file_util.h"
#include "foundation/map_strings.h"
#include "foundation/strsearch.h"
#include "ui/monitor/dir_tree.h"
#include "ui/shell/ui_strings.h"

namespace tw {

namespace {
constexpr int kUisDownloadedWord = 11;  // "Downloaded"
}  // namespace

// The position in the vector is the picture number that the tree and SiteMapImageIndex use; a
// number without an icon of its own keeps the plain file icon.
std::vector<QIcon> SiteMapImages() {
    QStyle* Style = QApplication::style();
    const QIcon File = Style ? Style->standardIcon(QStyle::SP_FileIcon) : QIcon();
    const QIcon Folder = Style ? Style->standardIcon(QStyle::SP_DirIcon) : QIcon();
    const QIcon Host = Style ? Style->standardIcon(QStyle::SP_DriveNetIcon) : QIcon();
    // The slots run from 0 to 59, and 59 is the highest number set below; a higher picture number
    // needs a longer vector.
    std::vector<QIcon> Images(60, File);
    Images[kDirImageHost] = Host;
    Images[kDirImageFolder] = Folder;
    Images[kDirImageFolderOpen] = Folder;
    const struct {
        int Image;
        const char* Theme;
    } Themed[] = {
        {12, "text-html"},       {13, "text-plain"},          {14, "image-x-generic"},
        {15, "x-office-document"}, {16, "audio-x-generic"},   {17, "audio-midi"},
        {18, "video-x-generic"}, {19, "video-x-generic"},     {20, "package-x-generic"},
        {21, "application-x-executable"}, {22, "x-office-document"}, {23, "help-contents"},
        {24, "font-x-generic"},  {25, "font-x-generic"},      {26, "audio-x-generic"},
        {58, "text-x-script"},   {59, "text-css"},
    };
    // The file icon is the fallback for a name the desktop's icon theme does not have.
    for (const auto& T : Themed) Images[std::size_t(T.Image)] = QIcon::fromTheme(QLatin1String(T.Theme), File);
    return Images;
}

// Builds the tree inside a splitter, hands it its pictures, makes the actions and connects the
// signals. The tree stays empty until ShowFolder or one of the map calls fills it.
TSiteMapPanel::TSiteMapPanel(QWidget* Parent) : QWidget(Parent) {
    setObjectName("pgSiteMap");
    auto* Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    view_ = new TDirTreeView(this);
    view_->setObjectName("SiteMap");
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // A double click opens the row in the browser, so it must not open or close the folder as
    // well.
    view_->setExpandsOnDoubleClick(false);
    // Rows are dragged onto the disabled-URL panel.
    view_->setDragEnabled(true);
    view_->setDragDropMode(QAbstractItemView::DragOnly);
    split_ = new QSplitter(Qt::Vertical, this);
    split_->setObjectName("splSiteMap");
    split_->setChildrenCollapsible(false);
    split_->addWidget(view_);
    Layout->addWidget(split_);
    // Focus given to the panel lands on the tree, where the widget shortcuts below work.
    setFocusProxy(view_);
    TDirTree& T = view_->Tree();
    T.DragRows = true;
    T.Images = SiteMapImages();
    // Only ImageIndex is written; type and name are just read, so a row gets its picture by the
    // same rule as SiteMapImageIndex.
    T.OnGetIndex = [](const std::string&, std::string& TypeText, int& ImageIndex, const std::string& FileName) {
        ImageIndex = SiteMapImageIndex(TypeText, FileName);
    };

    browse_ = new QAction(tr("B&rowse"), this);
    browse_->setObjectName("acMapBrowse");
    // Return and the keypad's Enter are separate keys in Qt, so both are listed.
    browse_->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    // Works only while the tree itself has the focus, so Return typed in the panel below it is
    // left alone.
    browse_->setShortcutContext(Qt::WidgetShortcut);
    connect(browse_, &QAction::triggered, this, [this] { Browse(false); });
    browseNewTab_ = new QAction(tr("B&rowse in a new tab"), this);
    browseNewTab_->setObjectName("acMapBrowseNewTab");
    browseNewTab_->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
    browseNewTab_->setShortcutContext(Qt::WidgetShortcut);
    connect(browseNewTab_, &QAction::triggered, this, [this] { Browse(true); });
    auto* Find = new QAction(tr("&Find..."), this);
    Find->setObjectName("miEFindFiles");
    // Ctrl+F is the browser's find in page, wherever the keyboard is.
    Find->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
    Find->setShortcutContext(Qt::WidgetShortcut);
    connect(Find, &QAction::triggered, this, [this] { AskFind(); });
    auto* Again = new QAction(tr("Find &Next"), this);
    Again->setObjectName("miEFindNext");
    Again->setShortcut(QKeySequence::FindNext);
    Again->setShortcutContext(Qt::WidgetShortcut);
    connect(Again, &QAction::triggered, this, [this] {
        // With no text from an earlier search there is nothing to repeat, so the user is asked
        // first.
        if (findText_.isEmpty()) return AskFind();
        askedFind_ = true;
        FindNext(findText_, matchCase_);
    });
    // askedFind_ tells a search begun by the user from one begun by a direct call of FindNext:
    // only the first shows a message when nothing is found. It is cleared after either outcome.
    connect(this, &TSiteMapPanel::FindDone, this, [this](bool Found) {
        if (!Found && askedFind_)
            QMessageBox::information(this, tr("Information"), tr("Cannot find matching data."));
        askedFind_ = false;
    });
    auto* Refresh = new QAction(tr("Refres&h"), this);
    Refresh->setObjectName("mpTRefresh");
    connect(Refresh, &QAction::triggered, this, [this] { this->Refresh(); });
    singleClickAction_ = new QAction(tr("Single &click browsing"), this);
    singleClickAction_->setObjectName("mpTSingleClickMap");
    singleClickAction_->setCheckable(true);
    // Listens to triggered and not toggled: setChecked in the setter emits only toggled, so
    // setting the switch from code does not report a change by the user.
    connect(singleClickAction_, &QAction::triggered, this, [this](bool On) {
        SetSingleClickBrowsing(On);
        emit SingleClickBrowsingChanged(On);
    });
    closeFoldersAction_ = new QAction(tr("Close unused &folders"), this);
    closeFoldersAction_->setObjectName("mpTCloseFolders");
    closeFoldersAction_->setCheckable(true);
    connect(closeFoldersAction_, &QAction::triggered, this, [this](bool On) {
        SetCloseUnusedFolders(On);
        emit CloseUnusedFoldersChanged(On);
    });
    view_->addAction(browse_);
    view_->addAction(browseNewTab_);
    view_->addAction(Find);
    view_->addAction(Again);
    // Refresh and the two switches are items of the window's popup on the Map page.
    view_->setContextMenuPolicy(Qt::ActionsContextMenu);
    // Index only tells that a row was hit; what opens is the selection, through Browse. Ctrl or
    // Shift asks for a new tab.
    const auto Open = [this](const QModelIndex& Index) {
        if (!Index.isValid()) return;
        const auto Mods = QGuiApplication::keyboardModifiers();
        Browse(Mods.testFlag(Qt::ControlModifier) || Mods.testFlag(Qt::ShiftModifier));
    };
    // This handler and the next test singleClick_ in opposite ways, so a double click does not
    // open the row twice.
    connect(view_, &QAbstractItemView::doubleClicked, this, [this, Open](const QModelIndex& Index) {
        if (!singleClick_) Open(Index);
    });
    connect(view_, &QAbstractItemView::clicked, this, [this, Open](const QModelIndex& Index) {
        if (singleClick_) Open(Index);
    });
    // Both signals are needed: the details depend on the current row and on how many rows are
    // selected. When both come for one click, detailsId_ lets only the later request answer.
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { UpdateDetails(); });
    connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { UpdateDetails(); });
    connect(view_, &QTreeView::expanded, this, [this](const QModelIndex& Index) {
        if (!closeFolders_) return;
        const QModelIndex Parent = Index.parent();
        const QAbstractItemModel* M = view_->model();
        // Only rows under the same parent are closed, so the folders above the opened one stay
        // open.
        for (int R = 0; R < M->rowCount(Parent); ++R)
            if (R != Index.row()) view_->collapse(M->index(R, 0, Parent));
    });
}

// map_ is destroyed with the members, before QWidget deletes the child view, so the tree has to
// let go of it here.
TSiteMapPanel::~TSiteMapPanel() {
    // The tree goes after the map it reads.
    Tree().SetActive(false);
    Tree().Map = nullptr;
}

TDirTree& TSiteMapPanel::Tree() const { return view_->Tree(); }

void TSiteMapPanel::SetSingleClickBrowsing(bool On) {
    singleClick_ = On;
    singleClickAction_->setChecked(On);
    // The row under the pointer is marked while a click opens it.
    view_->setMouseTracking(On);
    view_->viewport()->setAttribute(Qt::WA_Hover, On);
}

void TSiteMapPanel::SetCloseUnusedFolders(bool On) {
    closeFolders_ = On;
    closeFoldersAction_->setChecked(On);
}

void TSiteMapPanel::Refresh() {
    TDirTree& T = Tree();
    if (folder_.empty() || !T.Active()) return;
    // The fill of the root selects the row again (and opens the folders above it).
    const QModelIndex Current = view_->currentIndex();
    // The path is taken before the tree is switched off, because neither the index nor its node
    // can be relied on after that.
    const std::string Path = Current.isValid() ? T.GetNodePath(T.NodeAt(Current)) : std::string();
    T.SetActive(false);
    T.SelectPath = Path;
    T.SetActive(true);
}

// Shows a folder of the disk and drops the project map. Loads and searches still running are made
// stale through their counters.
void TSiteMapPanel::ShowFolder(const std::string& Directory) {
    ++loadId_;  // a map still being read is not shown
    loadingOwner_ = 0;
    // The same folder shown again keeps its open rows and selection. The load was already
    // cancelled above, so a late map cannot replace the folder.
    if (Directory == folder_ && Tree().Active() && !ShowsMap()) return;
    folder_ = Directory;
    ++findId_;  // a search of the folder shown before is dropped
    finding_ = false;
    TDirTree& T = Tree();
    T.SetActive(false);
    T.Map = nullptr;
    map_.reset();
    mapOwner_ = 0;
    startItem_.clear();
    // An empty directory leaves the panel empty and the tree switched off.
    if (Directory.empty()) return;
    T.RootMode = 1;
    T.SetDirectory(Directory);
    T.SetActive(true);
}

// Takes over Map and shows it at once; Directory is the folder its paths lie in. The calling order
// matters: switch the tree off, clear its pointer, replace map_, set all properties, and only then
// switch it on.
void TSiteMapPanel::ShowProjectMap(std::unique_ptr<TMapStringsBase> Map, const std::string& Caption,
                                   const std::string& Directory, std::uint64_t Owner, const std::string& StartItem) {
    folder_ = Directory;
    ++loadId_;
    loadingOwner_ = 0;
    ++findId_;
    finding_ = false;
    TDirTree& T = Tree();
    T.SetActive(false);
    T.Map = nullptr;
    map_ = std::move(Map);
    // Owner 0 stands for "no map", and ShowsMapOf never accepts it.
    mapOwner_ = map_ ? Owner : 0;
    startItem_ = StartItem;
    T.RootMode = 0;
    T.Map = map_.get();
    T.RootCaption = Caption;
    std::string Select = StartItem;
    // The tree's paths use "\", so "site/index.htm" selects "site\index.htm"; startItem_ keeps the
    // "/" form that SelectedItems hands to the browser.
    std::replace(Select.begin(), Select.end(), '/', '\\');
    // Must be set before SetActive(true), since the fill of the root uses it.
    T.SelectPath = Select;
    T.SetDirectory(Directory);
    T.SetActive(true);
    view_->expand(T.IndexOf(T.FirstChild(nullptr)));
}

// Copies FileMap into memory on a pool thread and then calls ShowProjectMap on the main thread.
// Until then the panel keeps what it shows. MapShown is emitted only for a load that was not
// overtaken.
void TSiteMapPanel::LoadProjectMap(std::unique_ptr<TMapStringsBase> FileMap, const std::string& Caption,
                                   const std::string& Directory, std::uint64_t Owner, const std::string& StartItem) {
    // Each load takes a new number, so of several loads in a row only the last is shown.
    const std::uint64_t Id = ++loadId_;
    loadingOwner_ = Owner;
    QPointer<TSiteMapPanel> Self(this);
    // Shared ownership lets the task's lambda be copied and keeps the map alive until the pool
    // thread is done with it.
    std::shared_ptr<TMapStringsBase> From(std::move(FileMap));
    QThreadPool::globalInstance()->start([Self, Id, From, Caption, Directory, Owner, StartItem] {
        // The pages of the file are read here; the window gets the paths in memory, where the
        // files saved from now on join them.
        auto Memory = std::make_shared<std::unique_ptr<TMapStringsBase>>(std::make_unique<TMapStringsA>());
        // Without a file map the new one is simply empty; it is still shown under Owner, and
        // AddMapLine can fill it.
        if (From) {
            // Entries beyond kMaxMapEntries are left out, which bounds the memory used.
            const std::int32_t Count = std::min<std::int32_t>(From->Count(), kMaxMapEntries);
            std::string Line;
            for (std::int32_t I = 0; I < Count; ++I) {
                Line.clear();
                From->Get(I, Line);
                if (!Line.empty()) (*Memory)->Add(Line);
            }
        }
        // Posted to the application object and not to the panel, which may be deleted while the
        // thread reads. Self is looked at only on the main thread, where the panel lives.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [Self, Id, Memory, Caption, Directory, Owner, StartItem] {
                if (!Self || Id != Self->loadId_) return;
                Self->loadingOwner_ = 0;
                // The map is moved out of its shared holder, so the panel becomes its only owner.
                Self->ShowProjectMap(std::move(*Memory), Caption, Directory, Owner, StartItem);
                emit Self->MapShown(Owner);
            },
            Qt::QueuedConnection);
    });
}

bool TSiteMapPanel::ShowsMap() const { return Tree().Active() && Tree().RootMode != 1; }

bool TSiteMapPanel::ShowsMapOf(std::uint64_t Owner) const { return Owner != 0 && ShowsMap() && mapOwner_ == Owner; }

// Adds one map line, a path followed by TAB and its fields, to the map on show. True means that
// the line was added, even when the row could not be selected.
bool TSiteMapPanel::AddMapLine(const std::string& Line, bool Select) {
    if (!ShowsMap() || !map_) return false;
    TDirTree& T = Tree();
    const std::string Path = Line.substr(0, Line.find('\t'));
    // The path must be longer than the map's directory and begin with it, letter case aside; a
    // file stored elsewhere has no row here.
    if (Path.size() <= T.Directory().size() || !LowerAscii(Path).starts_with(LowerAscii(T.Directory()))) return false;
    // The panel's own copy learns it first: a folder read later holds the file.
    map_->Add(Line);
    // Shown at once where its folder is open already; a folder never read shows it when read.
    T.AddMapEntry(T.FirstChild(nullptr), Line);
    if (Select && SelectStoredPath(Path)) view_->expand(view_->currentIndex().parent());
    return true;
}

// Sends the status text for the current row. It is empty unless a map is shown and the row is a
// single file: the root, hosts, folders and a selection of several rows have no details.
void TSiteMapPanel::UpdateDetails() {
    // Counted up before the early returns too, so that a date still being read for the last row
    // cannot overwrite the empty text.
    const std::uint64_t Id = ++detailsId_;
    TDirTree& T = Tree();
    const TDirNode* N = T.NodeAt(view_->currentIndex());
    if (!ShowsMap() || !map_ || !N || TDirTree::NodeLevel(N) == 0 || T.NodeImage(N) < kDirImageFile ||
        view_->selectionModel()->selectedRows().size() > 1) {
        emit MapFileDetails(QString());
        return;
    }
    std::string Path = T.GetNodePath(N);
    while (!Path.empty() && Path.back() == '\\') Path.pop_back();
    // The map is searched by full path, while the tree's path is relative to its directory and may
    // end in separators.
    Path = T.Directory() + Path;
    const std::int32_t I = map_->IndexOf(Path);
    if (I < 0) {
        emit MapFileDetails(QString());
        return;
    }
    std::string Line;
    map_->Get(I, Line);
    const std::size_t Tab = Line.find('\t');
    const std::string Fields = Tab == std::string::npos ? std::string() : Line.substr(Tab + 1);
    // Without the callback the project counts as having 0 levels; a line with "L=2" then gives -2
    // and an empty text.
    const int Levels = ProjectLevels ? ProjectLevels(mapOwner_) : 0;
    // The file's date is read away from the window.
    QPointer<TSiteMapPanel> Self(this);
    QThreadPool::globalInstance()->start([Self, Id, Path, Fields, Levels] {
        const TDateTime Date = GetFileDateTime(Path);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [Self, Id, Fields, Levels, Date] {
                if (!Self || Id != Self->detailsId_) return;
                // A date that is not above zero leaves out the "Downloaded" part; level and size
                // are still shown.
                const std::string DateText =
                    Date > 0 ? ", " + UIString(kUisDownloadedWord) + ": " + FormatDateTimeText(Date) : std::string();
                emit Self->MapFileDetails(QString::fromStdString(SiteMapFileDetails(Fields, Levels, DateText)));
            },
            Qt::QueuedConnection);
    });
}

// The addresses of the selected file rows with "/" separators and no trailing one. Only selected
// rows count here; the current row does not stand in for an empty selection.
std::vector<std::string> TSiteMapPanel::SelectedFileUrls() const {
    std::vector<std::string> Urls;
    const TDirTree& T = Tree();
    for (const QModelIndex& I : view_->selectionModel()->selectedRows()) {
        const TDirNode* N = T.NodeAt(I);
        if (!N || TDirTree::NodeLevel(N) == 0 || T.NodeImage(N) < kDirImageFile) continue;
        std::string Url = T.GetNodeUrl(N);
        while (!Url.empty() && (Url.back() == '\\' || Url.back() == '/')) Url.pop_back();
        std::replace(Url.begin(), Url.end(), '\\', '/');
        if (!Url.empty()) Urls.push_back(std::move(Url));
    }
    return Urls;
}

// Makes the row of a stored path the current one, which also updates the details. When the tree
// has no such row it returns false and the selection stays as it was.
bool TSiteMapPanel::SelectStoredPath(const std::string& Path) {
    if (Path.empty() || !Tree().Active()) return false;
    TDirNode* N = Tree().FindNodeByPath(Path);
    if (!N) return false;
    const QModelIndex I = Tree().IndexOf(N);
    if (!I.isValid()) return false;
    view_->setCurrentIndex(I);
    view_->scrollTo(I);
    return true;
}

// Moves the selection to the row of the page a tab shows. An address that is no stored file gives
// an empty path, which SelectStoredPath refuses.
bool TSiteMapPanel::FollowAddress(const QUrl& Address) {
    const TLocalRoute R = LocalRouteFor(nullptr, nullptr);
    return SelectStoredPath(StoredPathForAddress(Address.toString().toStdString(), R.ServerRunning, R.Port));
}

// What Browse opens, one item for each selected row. Rows for which nothing is left to open are
// passed over.
std::vector<std::string> TSiteMapPanel::SelectedItems() const {
    std::vector<std::string> Items;
    const TDirTree& T = Tree();
    QModelIndexList Rows = view_->selectionModel()->selectedRows();
    // With nothing selected the current row counts, so the keys still work after the selection was
    // cleared.
    if (Rows.isEmpty() && view_->currentIndex().isValid()) Rows.append(view_->currentIndex());
    for (const QModelIndex& I : Rows) {
        const TDirNode* N = T.NodeAt(I);
        if (!N) continue;
        const bool IsRoot = TDirTree::NodeLevel(N) == 0;
        const bool HasChildren = TDirTree::NodeIsFolder(N);
        // Over a map the root opens the project's start page.
        std::string Item = IsRoot && ShowsMap() && !startItem_.empty()
                               ? startItem_
                               : SiteMapBrowseItem(IsRoot ? std::string() : T.GetNodePath(N), IsRoot, HasChildren,
                                                   T.OverflowPrefix);
        if (!Item.empty()) Items.push_back(std::move(Item));
    }
    return Items;
}

// Unlike SelectedItems, this keeps the tree's own spelling of the path, tells folders from files,
// and does not fall back to the current row.
std::vector<TMapPath> TSiteMapPanel::SelectedPaths() const {
    std::vector<TMapPath> Paths;
    const TDirTree& T = Tree();
    for (const QModelIndex& I : view_->selectionModel()->selectedRows())
        if (const TDirNode* N = T.NodeAt(I)) Paths.push_back({T.GetNodePath(N), TDirTree::NodeIsFolder(N)});
    return Paths;
}

void TSiteMapPanel::SetBottom(QWidget* Panel, int Height) {
    if (!Panel) return;
    split_->addWidget(Panel);
    // When the window grows, the tree takes the extra height and the panel below keeps its own.
    split_->setStretchFactor(0, 1);
    split_->setStretchFactor(1, 0);
    // The splitter may have no real height yet. With a height of 30 and a panel of 150 the total
    // becomes 250, shared as 100 for the tree and 150 for the panel.
    const int Total = std::max(split_->height(), Height + 100);
    split_->setSizes({Total - Height, Height});
}

// The height to give to SetBottom another time; 0 when there is no panel below the tree.
int TSiteMapPanel::BottomHeight() const {
    const QList<int> Sizes = split_->sizes();
    return Sizes.size() > 1 ? Sizes[1] : 0;
}

void TSiteMapPanel::Browse(bool NewTab) {
    const std::vector<std::string> Items = SelectedItems();
    if (Items.empty()) return;
    QStringList List;
    for (const std::string& I : Items) List.append(QString::fromStdString(I));
    // Several items go to new tabs even when none were asked for, or they would replace each other
    // in the current one.
    emit OpenItems(List, NewTab || List.size() > 1);
}

void TSiteMapPanel::AskFind() {
    bool Ok = false;
    const QString Text = QInputDialog::getText(this, tr("Find"), tr("Find:"), QLineEdit::Normal, findText_, &Ok);
    if (!Ok || Text.isEmpty()) return;
    // Set before the search begins, because FindDone can be emitted before FindNext returns.
    askedFind_ = true;
    FindNext(Text, false);
}

// Looks for the next row after the current one and does not wrap round at the end. While a folder
// is being searched on disk, further calls are ignored. Text and case are kept for Find Next.
void TSiteMapPanel::FindNext(const QString& Text, bool MatchCase) {
    if (finding_ || Text.isEmpty() || !Tree().Active()) return;
    findText_ = Text;
    matchCase_ = MatchCase;
    ContinueFind(view_->currentIndex(), true);
}

QModelIndex TSiteMapPanel::NextRow(const QModelIndex& I, bool Descend) const {
    const TDirTree& T = Tree();
    if (!I.isValid()) return T.index(0, 0);
    if (Descend && T.rowCount(I) > 0) return T.index(0, 0, I);
    for (QModelIndex At = I; At.isValid(); At = At.parent()) {
        const QModelIndex Next = At.sibling(At.row() + 1, 0);
        if (Next.isValid()) return Next;
    }
    return {};
}

// Walks the rows already loaded and stops at the first match. At a folder not read yet it hands
// over to a pool thread and returns; DiskFindDone takes the walk up again from there. Descend
// counts only for the first step.
void TSiteMapPanel::ContinueFind(QModelIndex After, bool Descend) {
    TDirTree& T = Tree();
    const Qt::CaseSensitivity Case = matchCase_ ? Qt::CaseSensitive : Qt::CaseInsensitive;
    for (QModelIndex I = NextRow(After, Descend); I.isValid(); I = NextRow(I, true)) {
        const TDirNode* N = T.NodeAt(I);
        if (!N || TDirTree::NodeLevel(N) == 0) continue;  // the root is no file
        // Compared with the text shown in the row, not with its full path.
        if (T.data(I).toString().contains(findText_, Case)) {
            view_->setCurrentIndex(I);
            view_->scrollTo(I);
            emit FindDone(true);
            return;
        }
        // A folder never read: its files are searched on the disk, away from the window.
        if (TDirTree::NodeIsFolder(N) && T.rowCount(I) == 0 && T.hasChildren(I)) {
            // Blocks FindNext until DiskFindDone has run or another folder or map is shown.
            finding_ = true;
            const std::uint64_t Id = ++findId_;
            // The thread works on copies of the path and the text, since the tree belongs to the
            // main thread.
            const std::string Folder = T.Directory() + T.GetNodePath(N);
            const std::string Text = findText_.toStdString();
            const bool MatchCase = matchCase_;
            QPointer<TSiteMapPanel> Self(this);
            QThreadPool::globalInstance()->start([Self, Id, Folder, Text, MatchCase] {
                std::string Found = FindFileInFolder(Folder, Text, MatchCase);
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [Self, Id, Folder, Found = std::move(Found)] {
                        if (Self) Self->DiskFindDone(Id, Folder, Found);
                    },
                    Qt::QueuedConnection);
            });
            return;
        }
    }
    emit FindDone(false);
}

void TSiteMapPanel::DiskFindDone(std::uint64_t Id, const std::string& Folder, const std::string& Found) {
    // Showing another folder or map raises findId_ and clears finding_, so a result for the
    // earlier tree ends here.
    if (Id != findId_ || !finding_) return;
    finding_ = false;
    // A file on disk that has no row in the tree, such as one the project's map does not list,
    // counts as not found.
    if (!Found.empty() && SelectStoredPath(Found)) {
        emit FindDone(true);
        return;
    }
    // Nothing there: on after that folder.
    const TDirNode* N = Tree().FindNodeByPath(Folder);
    // The folder's row can be gone by now, for example after a refresh; with no place to go on
    // from, the search ends.
    if (!N) {
        emit FindDone(false);
        return;
    }
    // Descend is false because the disk search has covered everything below this folder. The walk
    // goes on with the row after it and may start a disk search for the next unread folder.
    ContinueFind(Tree().IndexOf(N), false);
}

}  // namespace tw
