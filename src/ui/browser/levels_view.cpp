/*
 * Turns the links of parsed pages into a lazily filled Qt tree and acts on its rows. Expanding an
 * unread row makes the view call fetchMore, whose signal starts a read in the panel; the answer
 * returns through PageDone, which hands the links to the model. Nodes are owned from the top row
 * down, while an id map lets an answer find its node without holding a pointer. Late answers meet
 * two guards: a generation number for a rebuilt tree and a shared pointer cell for a destroyed
 * panel.
 */
#include "ui/browser/levels_view.h"

#include <QAction>
#include <QActionGroup>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "engine/get_rec.h"
#include "engine/queue_manager.h"
#include "foundation/clipboard.h"
#include "engine/run_prepare.h"
#include "foundation/strsearch.h"
#include "store/local_path.h"
#include "store/project.h"
#include "ui/browser/site_map.h"
#include "ui/browser/site_map_view.h"
#include "ui/shell/tree_menus.h"

namespace tw {

namespace {

QString Q(const std::string& S) { return QString::fromUtf8(S.data(), qsizetype(S.size())); }

// The side of a row's picture.
constexpr int kPictureSize = 16;

// Picture with the running mark (a green arrow in its lower left corner), never dimmed.
QIcon WithRunningMark(const QIcon& Picture) {
    // A null picture still gets a transparent canvas, so the arrow can be drawn for rows without
    // an image.
    QPixmap P = Picture.isNull() ? QPixmap(kPictureSize, kPictureSize) : Picture.pixmap(kPictureSize, kPictureSize);
    if (Picture.isNull()) P.fill(Qt::transparent);
    QPainter Paint(&P);
    Paint.setRenderHint(QPainter::Antialiasing);
    Paint.setPen(QColor(0, 90, 0));
    Paint.setBrush(QColor(40, 180, 40));
    // With y growing downwards, x from 1 to 8 and y from 8 to 15 lie in the lower left quarter of
    // the 16-pixel square. The corners are fixed numbers and must change along with kPictureSize.
    const QPointF Arrow[] = {{1.0, 8.0}, {8.0, 11.5}, {1.0, 15.0}};
    Paint.drawPolygon(Arrow, 3);
    Paint.end();
    QIcon Marked;
    // Qt would otherwise derive a greyed picture for the disabled state; the same pixmap in both
    // states prevents that.
    Marked.addPixmap(P, QIcon::Normal);
    Marked.addPixmap(P, QIcon::Disabled);
    return Marked;
}

}  // namespace

// ---- The model ----------------------------------------------------------------------------------

TLevelsModel::TLevelsModel(QObject* Parent) : QAbstractItemModel(Parent) {}

TLevelsModel::~TLevelsModel() = default;

// Frees the nodes between the two reset calls, so views drop their indexes, whose internal
// pointers would otherwise dangle. nextId_ keeps running: an id from an old tree never finds a
// node of a new one.
void TLevelsModel::Clear() {
    if (!top_) return;
    beginResetModel();
    top_.reset();
    byId_.clear();
    endResetModel();
}

// Registers the node but does not attach it: the caller must store the result in the tree, since
// byId_ keeps a raw pointer. Ids start at 1, which leaves 0 free for the panel to mean the start
// page.
std::unique_ptr<TLevelsModel::Node> TLevelsModel::MakeNode(const TLevelsLink& Link, Node* Parent) {
    auto N = std::make_unique<Node>();
    N->Id = ++nextId_;
    N->Caption = Q(Link.Caption);
    N->Url = Link.Url;
    N->Kind = Link.Kind;
    N->LocalFile = Link.LocalFile;
    N->Exists = Link.Exists;
    N->Expandable = Link.Expandable();
    N->Image = SiteMapImageIndex({}, Link.Url);
    N->Parent = Parent;
    byId_[N->Id] = N.get();
    return N;
}

// The page is first dressed as a link so MakeNode can build the row, then the picture and flags
// are overwritten. Filled is set at once because the links are at hand, which keeps fetchMore from
// requesting the start page again.
void TLevelsModel::SetTop(const TLevelsPage& Page) {
    Clear();
    TLevelsLink Self;
    Self.Caption = Page.Title.empty() ? Page.Url : Page.Title;
    Self.Url = Page.Url;
    Self.Exists = Page.Exists;
    Self.LocalFile = Page.LocalFile;
    beginInsertRows({}, 0, 0);
    top_ = MakeNode(Self, nullptr);
    top_->Image = SiteMapImageIndex(Page.Mime, Page.LocalFile.empty() ? Page.Url : Page.LocalFile);
    top_->Expandable = Page.Exists;
    top_->Filled = true;
    // The children are attached inside the top row's own insertion, so they need no
    // beginInsertRows of their own.
    for (const TLevelsLink& L : Page.Links) top_->Children.push_back(MakeNode(L, top_.get()));
    endInsertRows();
}

// Takes the answer to a FillRequested signal. The flags change before the rows go in, so a view
// that queries the node during the insertion no longer finds it fetchable. A node that already has
// children keeps them and ignores the new links.
void TLevelsModel::SetChildren(std::uint64_t Id, const std::vector<TLevelsLink>& Links) {
    Node* N = Find(Id);
    if (!N) return;
    N->Filling = false;
    N->Filled = true;
    const QModelIndex At = IndexOf(N);
    if (!Links.empty() && N->Children.empty()) {
        // Qt wants the last row inclusive: 3 links are announced as rows 0 to 2. An empty list
        // would give -1, hence the test above.
        beginInsertRows(At, 0, int(Links.size()) - 1);
        for (const TLevelsLink& L : Links) N->Children.push_back(MakeNode(L, N));
        endInsertRows();
    }
    // A page without links loses its expansion mark.
    emit dataChanged(At, At);
}

// Matching the end of the caption lets one saved file change several rows: "Host/A.htm" is lowered
// to "host/a.htm" and fits each caption that ends so in lower case. An empty Url is refused first,
// because every caption ends with an empty text.
int TLevelsModel::FileSaved(const std::string& Url, bool Page) {
    if (Url.empty()) return 0;
    const QString Tail = Q(Url).toLower();
    int Changed = 0;
    for (const auto& [Id, N] : byId_) {
        if (N->Exists || !N->Caption.toLower().endsWith(Tail)) continue;
        N->Exists = true;
        N->Running = false;
        // Filled and Filling are reset along with this, so expanding a saved page requests a read,
        // while any other file stays without an expansion mark.
        N->Expandable = Page;
        N->Filled = false;
        N->Filling = false;
        const QModelIndex At = IndexOf(N);
        // The signal goes out while byId_ is being walked, so a connected slot must not remove
        // nodes.
        emit dataChanged(At, At);
        ++Changed;
    }
    return Changed;
}

void TLevelsModel::MarkRunning(Node& N) {
    if (N.Running) return;
    N.Running = true;
    const QModelIndex At = IndexOf(&N);
    emit dataChanged(At, At, {Qt::DecorationRole, RunningRole});
}

// Each createIndex call in this model stores a Node, which makes the cast valid. An index kept
// past Clear must not be passed in, as its node is gone.
TLevelsModel::Node* TLevelsModel::NodeAt(const QModelIndex& Index) const {
    return Index.isValid() ? static_cast<Node*>(Index.internalPointer()) : nullptr;
}

TLevelsModel::Node* TLevelsModel::Find(std::uint64_t Id) const {
    const auto It = byId_.find(Id);
    return It == byId_.end() ? nullptr : It->second;
}

// Searches the parent's children for the row, so the cost grows with the number of siblings. A
// node without a parent is accepted just when it is the current top row.
QModelIndex TLevelsModel::IndexOf(const Node* N) const {
    if (!N) return {};
    if (!N->Parent) return N == top_.get() ? createIndex(0, 0, const_cast<Node*>(N)) : QModelIndex();
    const auto& Siblings = N->Parent->Children;
    for (std::size_t I = 0; I < Siblings.size(); ++I)
        if (Siblings[I].get() == N) return createIndex(int(I), 0, const_cast<Node*>(N));
    return {};
}

QModelIndex TLevelsModel::index(int Row, int Column, const QModelIndex& Parent) const {
    if (Row < 0 || Column != 0) return {};
    if (!Parent.isValid()) return Row == 0 && top_ ? createIndex(0, 0, top_.get()) : QModelIndex();
    const Node* P = NodeAt(Parent);
    if (!P || std::size_t(Row) >= P->Children.size()) return {};
    return createIndex(Row, 0, P->Children[std::size_t(Row)].get());
}

QModelIndex TLevelsModel::parent(const QModelIndex& Child) const {
    const Node* N = NodeAt(Child);
    return N ? IndexOf(N->Parent) : QModelIndex();
}

int TLevelsModel::rowCount(const QModelIndex& Parent) const {
    if (!Parent.isValid()) return top_ ? 1 : 0;
    const Node* N = NodeAt(Parent);
    return N ? int(N->Children.size()) : 0;
}

int TLevelsModel::columnCount(const QModelIndex&) const { return 1; }

QVariant TLevelsModel::data(const QModelIndex& Index, int Role) const {
    const Node* N = NodeAt(Index);
    if (!N) return {};
    switch (Role) {
        case Qt::DisplayRole:
            return N->Caption;
        case Qt::ToolTipRole:
            return Q(N->Url);
        case Qt::DecorationRole: {
            const bool Known = N->Image >= 0 && std::size_t(N->Image) < Images.size();
            if (!N->Running) return Known ? QVariant(Images[std::size_t(N->Image)]) : QVariant();
            // A marked picture is drawn once for an image index and then kept, unknown indexes
            // included, which get the bare arrow. Entries are not redrawn when Images changes, so
            // Images has to be set before rows are marked.
            auto It = running_.find(N->Image);
            if (It == running_.end())
                It = running_.emplace(N->Image, WithRunningMark(Known ? Images[std::size_t(N->Image)] : QIcon())).first;
            return It->second;
        }
        case RunningRole:
            return N->Running;
        case Qt::ForegroundRole:
            // A link never downloaded is dimmed.
            if (!N->Exists) return QGuiApplication::palette().brush(QPalette::Disabled, QPalette::Text);
            return {};
        default:
            return {};
    }
}

// An unread row answers from Expandable, so the view offers an expansion mark before any link is
// known; once Filled, the real children decide.
bool TLevelsModel::hasChildren(const QModelIndex& Parent) const {
    if (!Parent.isValid()) return top_ != nullptr;
    const Node* N = NodeAt(Parent);
    if (!N) return false;
    return N->Filled ? !N->Children.empty() : N->Expandable;
}

bool TLevelsModel::canFetchMore(const QModelIndex& Parent) const {
    const Node* N = NodeAt(Parent);
    return N && N->Expandable && !N->Filled && !N->Filling;
}

// Repeats the tests of canFetchMore, since a caller may come straight here. Filling is set before
// the signal, so a second request during the read does nothing; SetChildren ends that state.
void TLevelsModel::fetchMore(const QModelIndex& Parent) {
    Node* N = NodeAt(Parent);
    if (!N || !N->Expandable || N->Filled || N->Filling) return;
    N->Filling = true;
    emit FillRequested(N->Id, Q(N->Url));
}

// ---- The page ------------------------------------------------------------------------------------

TLevelsPanel::TLevelsPanel(QWidget* Parent)
    : QWidget(Parent), self_(std::make_shared<TLevelsPanel*>(this)) {
    setObjectName("pgLevels");
    auto* Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    Layout->setSpacing(0);
    auto* Bar = new QHBoxLayout;
    Bar->setContentsMargins(0, 0, 0, 0);
    auto* Scopes = new QActionGroup(this);
    Scopes->setExclusive(true);
    const struct {
        const char* Name;
        const char* Text;
        TLevelsScope Scope;
    } Buttons[] = {
        {"tbLevelsShowAll", QT_TR_NOOP("Show All Links"), TLevelsScope::All},
        {"tbLevelsShowStarting", QT_TR_NOOP("Show Only Site Links"), TLevelsScope::Site},
        {"tbLevelsShowExternal", QT_TR_NOOP("Show Only External Links"), TLevelsScope::External},
    };
    for (const auto& B : Buttons) {
        auto* A = new QAction(tr(B.Text), this);
        A->setObjectName(QLatin1String(B.Name));
        A->setCheckable(true);
        A->setChecked(B.Scope == TLevelsScope::All);
        Scopes->addAction(A);
        const TLevelsScope Scope = B.Scope;
        // The signal triggered does not fire for setChecked, so SetScope can check a button
        // without calling itself again.
        connect(A, &QAction::triggered, this, [this, Scope] { SetScope(Scope); });
        auto* Button = new QToolButton(this);
        Button->setObjectName(QLatin1String(B.Name) + QLatin1String("Button"));
        Button->setDefaultAction(A);
        Button->setAutoRaise(true);
        scopeButtons_[int(Scope)] = Button;
        Bar->addWidget(Button);
    }
    Bar->addStretch(1);
    Layout->addLayout(Bar);

    model_ = new TLevelsModel(this);
    model_->Images = SiteMapImages();
    connect(model_, &TLevelsModel::FillRequested, this,
            [this](quint64 Id, const QString& Url) { ReadPage(Id, Url.toStdString()); });
    view_ = new QTreeView(this);
    view_->setObjectName("tvLevels");
    view_->setHeaderHidden(true);
    view_->setUniformRowHeights(true);
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Activated opens and closes rows on a double click; Qt's own toggling on top of it would undo
    // the change.
    view_->setExpandsOnDoubleClick(false);
    view_->setModel(model_);
    Layout->addWidget(view_);
    setFocusProxy(view_);

    auto* Browse = new QAction(tr("B&rowse"), this);
    Browse->setObjectName("acLevelsBrowse");
    Browse->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    // Together with addActions on view_ below, this makes Enter work just while the tree itself
    // has the focus.
    Browse->setShortcutContext(Qt::WidgetShortcut);
    connect(Browse, &QAction::triggered, this, [this] { this->Browse(false); });
    auto* BrowseNewTab = new QAction(tr("B&rowse in a new tab"), this);
    BrowseNewTab->setObjectName("acLevelsBrowseNewTab");
    BrowseNewTab->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
    BrowseNewTab->setShortcutContext(Qt::WidgetShortcut);
    connect(BrowseNewTab, &QAction::triggered, this, [this] { this->Browse(true); });
    auto* Start = new QAction(tr("&Start"), this);
    Start->setObjectName("acLevelsStart");
    connect(Start, &QAction::triggered, this, [this] { StartSelected(); });
    view_->addActions({Browse, BrowseNewTab, Start});
    // This call creates menu_, so it has to come before the scope entries are added.
    BuildMenu();
    menu_->addSeparator();
    menu_->addActions(Scopes->actions());
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& At) { PreparedMenu().popup(view_->viewport()->mapToGlobal(At)); });
    connect(view_, &QAbstractItemView::doubleClicked, this, &TLevelsPanel::Activated);
}

// Creates entries separate from the view's own actions, so PreparedMenu can grey them for the
// current row without switching off the Enter shortcuts.
void TLevelsPanel::BuildMenu() {
    menu_ = new QMenu(this);
    menu_->setObjectName("pmLevels");
    const auto Item = [this](const QString& Text, const char* Name, auto Slot) {
        QAction* A = menu_->addAction(Text);
        A->setObjectName(QLatin1String(Name));
        connect(A, &QAction::triggered, this, Slot);
        return A;
    };
    menuBrowse_ = Item(tr("B&rowse"), "pmLevelsBrowse", [this] { Browse(false); });
    menuBrowseNewTab_ = Item(tr("B&rowse in a new tab"), "pmLevelsBrowseNewTab", [this] { Browse(true); });
    menuStart_ = Item(tr("&Start"), "pmLevelsStart", [this] { StartSelected(); });
    menu_->addSeparator();
    menuCopyUrl_ = Item(tr("Copy &URL"), "pmLevelsCopyURL", [this] { CopyUrls(); });
    menuEdit_ = Item(tr("E&dit"), "pmLevelsEdit", [this] { EditCurrent(); });
}

QMenu& TLevelsPanel::PreparedMenu() {
    // A link row (below the start page) takes the row commands; Edit wants its saved file.
    const TLevelsModel::Node* N = model_->NodeAt(view_->currentIndex());
    const bool LinkRow = N && N->Parent;
    for (QAction* A : {menuBrowse_, menuBrowseNewTab_, menuStart_, menuCopyUrl_}) A->setEnabled(LinkRow);
    menuEdit_->setEnabled(LinkRow && N->Exists && EditFile);
    return *menu_;
}

void TLevelsPanel::CopyUrls() {
    const std::string Text = CopiedUrlText(SelectedUrls());
    if (Text.empty()) return;
    if (TClipboard* C = GetClipboard()) C->SetText(Text);  // a busy clipboard is not an error
}

void TLevelsPanel::EditCurrent() {
    const TLevelsModel::Node* N = model_->NodeAt(view_->currentIndex());
    if (!N || !N->Parent || !N->Exists || N->LocalFile.empty() || !EditFile) return;
    EditFile(N->LocalFile);
}

int TLevelsPanel::FileSaved(const TGetRec& Rec) {
    // Only the project shown; a record without a file has nothing to show.
    TDClass* P = SelectedProject ? SelectedProject() : nullptr;
    // The selected project's own pointer is compared, because project_ is a separate copy that
    // Rec.Project does not point to.
    if (!P || Rec.Project != P || !project_ || Rec.FName.empty()) return 0;
    // A substring test, so a type with a parameter, as in "text/html; charset=utf-8", still counts
    // as a page.
    const bool Page = Rec.MIMEType.find("text/html") != std::string::npos;
    const int Changed = model_->FileSaved(Rec.URL, Page);
    // The tree asks again which rows can be opened.
    if (Changed > 0) view_->doItemsLayout();
    return Changed;
}

TLevelsPanel::~TLevelsPanel() {
    // Reads still running answer nobody.
    *self_ = nullptr;
}

void TLevelsPanel::SetScope(TLevelsScope Scope) {
    scope_ = Scope;
    if (QToolButton* B = scopeButtons_[int(Scope)]; B && B->defaultAction()) B->defaultAction()->setChecked(true);
    Rebuild();
}

// Raising the generation makes PageDone drop the reads in flight without counting them, which is
// why reading_ can go straight to 0. With no project selected the tree stays empty and project_
// null, so ReadPage and Browse do nothing.
void TLevelsPanel::Rebuild() {
    ++generation_;
    reading_ = 0;
    model_->Clear();
    project_.reset();
    siteRoot_.clear();
    TDClass* P = SelectedProject ? SelectedProject() : nullptr;
    if (!P) return;
    project_ = LevelsProjectCopy(*P);
    const std::string Url = LevelsStartUrl(P->PrevURL, P->URL);
    siteRoot_ = LevelsSiteRoot(Url);
    ReadPage(0, Url);
}

// The job gets its own share of the project copy and the present scope and root, so a later
// rebuild does not alter a read under way.
void TLevelsPanel::ReadPage(std::uint64_t NodeId, const std::string& Url) {
    if (!project_) return;
    TLevelsJob Job;
    Job.Project = project_;
    Job.PageUrl = Url;
    Job.Scope = scope_;
    Job.SiteRoot = siteRoot_;
    ++reading_;
    const std::uint64_t Generation = generation_;
    // A weak pointer lets the cell die with the panel although a read is pending. The answer locks
    // it and also tests the stored pointer, which the destructor sets to null.
    std::weak_ptr<TLevelsPanel*> Self = self_;
    StartLevelsRead(std::move(Job), [Self, Generation, NodeId](TLevelsPage Page) {
        const auto Alive = Self.lock();
        if (Alive && *Alive) (*Alive)->PageDone(Generation, NodeId, std::move(Page));
    });
}

void TLevelsPanel::PageDone(std::uint64_t Generation, std::uint64_t NodeId, TLevelsPage Page) {
    // This test must come before the count: a stale answer would otherwise lower reading_ for a
    // read of the current tree.
    if (Generation != generation_) return;
    if (reading_ > 0) --reading_;
    if (NodeId == 0) {
        model_->SetTop(Page);
        if (const QModelIndex Top = model_->index(0, 0); Top.isValid()) {
            view_->expand(Top);
            if (!view_->currentIndex().isValid()) view_->setCurrentIndex(Top);
        }
    } else {
        model_->SetChildren(NodeId, Page.Links);
    }
    emit PageRead();
}

// With 0 or 1 selected rows the current row is used instead; from 2 on the selection counts. The
// top row has no Parent and is left out, so selecting it together with two links gives at most two
// URLs.
std::vector<std::string> TLevelsPanel::SelectedUrls() const {
    std::vector<std::string> Urls;
    QModelIndexList Rows = view_->selectionModel()->selectedRows();
    if (Rows.size() < 2) {
        Rows.clear();
        if (view_->currentIndex().isValid()) Rows.append(view_->currentIndex());
    }
    for (const QModelIndex& I : Rows) {
        const TLevelsModel::Node* N = model_->NodeAt(I);
        if (N && N->Parent && !N->Url.empty()) Urls.push_back(N->Url);
    }
    return Urls;
}

// Chooses rows as SelectedUrls does but also accepts the top row. Double slashes are squeezed in a
// loop, since one pass over "a///b" can leave "a//b". Two or more items ask for new tabs whatever
// NewTab says.
void TLevelsPanel::Browse(bool NewTab) {
    if (!project_) return;
    QStringList Items;
    QModelIndexList Rows = view_->selectionModel()->selectedRows();
    if (Rows.size() < 2) {
        Rows.clear();
        if (view_->currentIndex().isValid()) Rows.append(view_->currentIndex());
    }
    for (const QModelIndex& I : Rows) {
        const TLevelsModel::Node* N = model_->NodeAt(I);
        if (!N || N->Url.empty()) continue;
        // The row's local copy, relative to the download folder.
        std::string Name = N->Url;
        std::int32_t Extra = 0;
        project_->UrlToLocalName(Name, false, nullptr, Extra);
        while (Name.find("//") != std::string::npos) Name = FastStringReplace(Name, "//", "/", rfReplaceAll);
        StripDefaultDocument(Name);
        if (!Name.empty()) Items.append(Q(Name));
    }
    if (!Items.isEmpty()) emit OpenItems(Items, NewTab || Items.size() > 1);
}

// Queues into the selected project, not into the copy the tree reads from. Each Url is a copy
// because StripDefaultDocument edits it. The manager is started once after the loop, and left
// alone when nothing was queued or it is paused.
int TLevelsPanel::StartSelected() {
    TDClass* P = SelectedProject ? SelectedProject() : nullptr;
    if (!P) return 0;
    int Queued = 0;
    for (std::string Url : SelectedUrls()) {
        StripDefaultDocument(Url);
        if (!Url.empty() && AddUrlToQueue(*P, Url, nullptr, false)) ++Queued;
    }
    if (Queued > 0)
        if (TQueueManager* M = Manager ? Manager() : nullptr; M && !M->Paused) M->StartDownloads(false);
    return Queued;
}

void TLevelsPanel::Activated(const QModelIndex& Index) {
    const TLevelsModel::Node* N = model_->NodeAt(Index);
    if (!N) return;
    const auto Mods = QGuiApplication::keyboardModifiers();
    const bool NewTab = Mods.testFlag(Qt::ControlModifier) || Mods.testFlag(Qt::ShiftModifier);
    // A link never downloaded is downloaded; a page with rows opens and closes; others open.
    if (!N->Exists && N->Parent) {
        // That link alone, whatever else the selection held.
        view_->selectionModel()->setCurrentIndex(Index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        model_->MarkRunning(*model_->NodeAt(Index));
        StartSelected();
    } else if (model_->hasChildren(Index)) {
        // Expanding an unread row makes the view fetch it, so this path can lead to ReadPage.
        view_->setExpanded(Index, !view_->isExpanded(Index));
    } else {
        Browse(NewTab);
    }
}

}  // namespace tw
