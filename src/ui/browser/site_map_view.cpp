#include "ui/browser/site_map_view.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/browser/browser_navigate.h"
#include "ui/browser/site_map.h"
#include "ui/monitor/dir_tree.h"

namespace tw {

namespace {

// The pictures of the file types (image numbers of SiteMapImageForType), from the desktop's
// icon theme with the style's file icon where the theme has none.
std::vector<QIcon> SiteMapImages() {
    QStyle* Style = QApplication::style();
    const QIcon File = Style ? Style->standardIcon(QStyle::SP_FileIcon) : QIcon();
    const QIcon Folder = Style ? Style->standardIcon(QStyle::SP_DirIcon) : QIcon();
    const QIcon Host = Style ? Style->standardIcon(QStyle::SP_DriveNetIcon) : QIcon();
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
    for (const auto& T : Themed) Images[std::size_t(T.Image)] = QIcon::fromTheme(QLatin1String(T.Theme), File);
    return Images;
}

}  // namespace

TSiteMapPanel::TSiteMapPanel(QWidget* Parent) : QWidget(Parent) {
    setObjectName("pgSiteMap");
    auto* Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    view_ = new TDirTreeView(this);
    view_->setObjectName("SiteMap");
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setExpandsOnDoubleClick(false);
    Layout->addWidget(view_);
    setFocusProxy(view_);
    TDirTree& T = view_->Tree();
    T.Images = SiteMapImages();
    T.OnGetIndex = [](const std::string&, std::string& TypeText, int& ImageIndex, const std::string& FileName) {
        ImageIndex = SiteMapImageIndex(TypeText, FileName);
    };

    browse_ = new QAction(tr("B&rowse"), this);
    browse_->setObjectName("miTBrowse");
    browse_->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    browse_->setShortcutContext(Qt::WidgetShortcut);
    connect(browse_, &QAction::triggered, this, [this] { Browse(false); });
    browseNewTab_ = new QAction(tr("B&rowse in a new tab"), this);
    browseNewTab_->setObjectName("mpTBrowseNewTab");
    browseNewTab_->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
    browseNewTab_->setShortcutContext(Qt::WidgetShortcut);
    connect(browseNewTab_, &QAction::triggered, this, [this] { Browse(true); });
    view_->addAction(browse_);
    view_->addAction(browseNewTab_);
    view_->setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(view_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& Index) {
        if (!Index.isValid()) return;
        const auto Mods = QGuiApplication::keyboardModifiers();
        Browse(Mods.testFlag(Qt::ControlModifier) || Mods.testFlag(Qt::ShiftModifier));
    });
}

TDirTree& TSiteMapPanel::Tree() const { return view_->Tree(); }

void TSiteMapPanel::AddCommandsTo(QMenu& Menu) {
    // The menu's copies reach the panel from anywhere; the view's own keys stay with the view.
    auto* Open = Menu.addAction(browse_->text());
    Open->setObjectName("miTBrowseMap");
    connect(Open, &QAction::triggered, this, [this] { Browse(false); });
    auto* OpenNew = Menu.addAction(browseNewTab_->text());
    OpenNew->setObjectName("miTBrowseMapNewTab");
    connect(OpenNew, &QAction::triggered, this, [this] { Browse(true); });
}

void TSiteMapPanel::ShowFolder(const std::string& Directory) {
    if (Directory == folder_ && Tree().Active()) return;
    folder_ = Directory;
    TDirTree& T = Tree();
    T.SetActive(false);
    if (Directory.empty()) return;
    T.RootMode = 1;
    T.SetDirectory(Directory);
    T.SetActive(true);
}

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

bool TSiteMapPanel::FollowAddress(const QUrl& Address) {
    const TLocalRoute R = LocalRouteFor(nullptr, nullptr);
    return SelectStoredPath(StoredPathForAddress(Address.toString().toStdString(), R.ServerRunning, R.Port));
}

std::vector<std::string> TSiteMapPanel::SelectedItems() const {
    std::vector<std::string> Items;
    const TDirTree& T = Tree();
    QModelIndexList Rows = view_->selectionModel()->selectedRows();
    if (Rows.isEmpty() && view_->currentIndex().isValid()) Rows.append(view_->currentIndex());
    for (const QModelIndex& I : Rows) {
        const TDirNode* N = T.NodeAt(I);
        if (!N) continue;
        const bool IsRoot = TDirTree::NodeLevel(N) == 0;
        const bool HasChildren = TDirTree::NodeIsFolder(N);
        std::string Item = SiteMapBrowseItem(IsRoot ? std::string() : T.GetNodePath(N), IsRoot, HasChildren,
                                             T.OverflowPrefix);
        if (!Item.empty()) Items.push_back(std::move(Item));
    }
    return Items;
}

void TSiteMapPanel::Browse(bool NewTab) {
    const std::vector<std::string> Items = SelectedItems();
    if (Items.empty()) return;
    QStringList List;
    for (const std::string& I : Items) List.append(QString::fromStdString(I));
    emit OpenItems(List, NewTab || List.size() > 1);
}

}  // namespace tw
