// The main window's side of saving pages into projects: see saved_pages_view.h.
#include "ui/browser/saved_pages_view.h"

#include <QAction>
#include <algorithm>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QStatusBar>
#include <QTabWidget>
#include <QTreeView>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "engine/queue_manager.h"
#include "net/cookie_store.h"
#include "server/web_server.h"
#include "store/project.h"
#include "ui/browser/browser_tab_view.h"
#include "ui/browser/browser_tabs_view.h"
#include "ui/browser/save_page.h"
#include "ui/browser/save_page_view.h"
#include "ui/browser/saved_pages.h"
#include "ui/shell/project_command_layer.h"

namespace tw {

// Ties saving pages to the main window: the Saved Pages list, the commands that save the page of
// the current browser tab, and the jobs that run in the save-page tab. Jobs go through Queue to a
// runner made on first use, whose signals come back here; the commands bypass it and read the
// source straight from the open tab. Both ways end in PageStored, which refreshes the list when it
// shows that project. The callbacks Log, Manager, Selected, NewProject and BrowseFile are tested
// before use, so the window may leave them unset.
TSavePageControl::TSavePageControl(TBrowserTabsView& Browser, QWidget* Window)
    : QObject(Window), browser_(Browser), window_(Window) {
    model_ = new TSavedPagesModel(this);
    list_ = new QTreeView(Window);
    list_->setObjectName("lvSavedPages");
    list_->setModel(model_);
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setToolTip(tr("Browse to a desired web page online in the Internal Browser and click Save Page button."));
    list_->header()->setStretchLastSection(true);
    // The context menu is made of the list's own actions, so the two added below serve both the
    // menu and the keyboard.
    list_->setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(list_, &QTreeView::activated, this, [this] { OpenSelected(); });
    auto* Open = new QAction(tr("&Browse"), list_);
    Open->setObjectName("mpSavedPageBrowse");
    connect(Open, &QAction::triggered, this, [this] { OpenSelected(); });
    list_->addAction(Open);
    auto* Delete = new QAction(tr("&Delete"), list_);
    Delete->setObjectName("miFDelSelected");
    Delete->setShortcut(QKeySequence::Delete);
    // Limits the Delete key to the list itself, so that it does not delete saved pages while
    // another widget has the focus.
    Delete->setShortcutContext(Qt::WidgetShortcut);
    connect(Delete, &QAction::triggered, this, [this] { DeleteSelected(); });
    list_->addAction(Delete);
    connect(model_, &TSavedPagesModel::CountChanged, this,
            [this](int) { emit BadgeChanged(QString::fromStdString(model_->Badge())); });
}

TSavePageControl::~TSavePageControl() { Close(); }

void TSavePageControl::Close() {
    // Stays set, so that a late Queue cannot make a new runner through EnsureRunner. The
    // destructor calls Close again, which then finds no runner.
    closed_ = true;
    if (runner_) runner_->Close();
    runner_.reset();
}

// Builds the runner with its web view only when the first job needs it. The signals are connected
// before it is returned, so news of that first job is not lost.
TSavePageRunner& TSavePageControl::EnsureRunner() {
    if (runner_) return *runner_;
    runner_ = std::make_unique<TSavePageRunner>(&browser_.SharedProfile());
    runner_->Tab().SetCookieSource([](const std::string& Url) { return CookiesForRequest(Url); });
    connect(runner_.get(), &TSavePageRunner::PendingCount, this, &TSavePageControl::PendingCount);
    connect(runner_.get(), &TSavePageRunner::Stored, this, &TSavePageControl::PageStored);
    connect(runner_.get(), &TSavePageRunner::JobFailed, this, [this](quint64, const QString& Text) {
        if (Log) Log(Text.toStdString());
    });
    connect(runner_.get(), &TSavePageRunner::BusyChanged, this,
            [this](bool Busy) { browser_.ShowSavePageTab(runner_->Tab().View(), Busy); });
    // A page that is never shown gets no frames: the tab is in the strip from the first job on.
    browser_.ShowSavePageTab(runner_->Tab().View(), true);
    return *runner_;
}

void TSavePageControl::PlaceIn(QTabWidget& Pages, QStatusBar& Status) {
    Pages.addTab(list_, tr("Saved Pages"));
    QPointer<QTabWidget> Tabs(&Pages);
    connect(this, &TSavePageControl::BadgeChanged, this, [this, Tabs](const QString& Badge) {
        if (!Tabs) return;
        // Looked up each time, since the tab's index can change; -1 means the list is no longer in
        // this tab widget.
        const int I = Tabs->indexOf(list_);
        // 100 rows give the badge ">99" and the text "Saved Pages (>99)"; no rows give an empty
        // badge and the plain title.
        if (I >= 0) Tabs->setTabText(I, Badge.isEmpty() ? tr("Saved Pages") : tr("Saved Pages (%1)").arg(Badge));
    });
    // The list is read again whenever its page comes to the front: pages stored meanwhile show.
    connect(&Pages, &QTabWidget::currentChanged, this, [this, Tabs] {
        if (Tabs && Tabs->currentWidget() == list_) model_->Reload();
    });
    auto* Row = new QLabel(&Status);
    Row->setObjectName("lblSavePage");
    Row->hide();
    Status.addPermanentWidget(Row);
    connect(this, &TSavePageControl::PendingCount, Row, [Row](int Count) {
        // -1 shows "opening", 3 shows "3 left", and 0 hides the label.
        Row->setText(Count < 0 ? tr("SAVE PAGE: opening") : tr("SAVE PAGE: %1 left").arg(Count));
        Row->setVisible(Count != 0);
    });
}

void TSavePageControl::ConnectProjectCommands(TCommandWindow& Window) {
    Window.StartBrowserDownload = [this](TDClass& P) { return StartBrowserDownload(P); };
    Window.SavePage = [this](TDClass& P, const std::string& Url) { Queue(P, Url, std::string(), 0, std::string()); };
    Window.CancelSavePages = [this](TDClass& P) { Cancel(P); };
}

void TSavePageControl::Queue(TDClass& Project, const std::string& Url, const std::string& Referer, int Level,
                             const std::string& PostData) {
    if (closed_) return;
    EnsureRunner().Queue(Project, Url, Referer, Level, PostData);
}

bool TSavePageControl::StartBrowserDownload(TDClass& Project) {
    const std::vector<TBrowserStartPage> Pages = PrepareBrowserDownload(Project);
    if (Pages.empty()) {
        if (Log) Log("Project \"" + Project.Caption + "\" has no page to open in the browser");
        return false;
    }
    for (const TBrowserStartPage& P : Pages) Queue(Project, P.Url, P.Referer, P.Level, P.PostData);
    // The project counts as running while its pages are saved.
    if (TQueueManager* M = Manager ? Manager() : nullptr) M->GetProjectQueue(Project);
    return true;
}

void TSavePageControl::Cancel(TDClass& Project) {
    if (runner_) runner_->Machine().CancelProjectSavePages(Project);
}

// Compares serials, as the project may be gone by the time the signal is handled. A page of
// another project needs no reload: ProjectSelected reads that list when it is chosen.
void TSavePageControl::PageStored(quint64 Serial) {
    if (model_->Project() && model_->Project()->Serial() == Serial) model_->Reload();
}

void TSavePageControl::SavePageToSelectedProject(int Level) {
    TBrowserTabView* T = browser_.Current();
    const std::string Url = T ? T->Location().toString().toStdString() : std::string();
    if (!T || !T->HasDocument() || !PageCommandsFor(Url, web::WebServerPort()).SavePage) {
        if (Log) Log("There is no web page in the browser to save");
        return;
    }
    // A folder or nothing selected: the page gets a project of its own.
    auto* P = dynamic_cast<TDClass*>(Selected ? Selected() : nullptr);
    if (!P) return SavePageToNewProject(Level);
    SavePageOfTab(*T, *P, Url, Level);
}

void TSavePageControl::SavePageToNewProject(int Level) {
    TBrowserTabView* T = browser_.Current();
    const std::string Url = T ? T->Location().toString().toStdString() : std::string();
    // Tested here too, because the menu calls this directly as well as through
    // SavePageToSelectedProject.
    if (!T || !T->HasDocument() || !PageCommandsFor(Url, web::WebServerPort()).SavePage) {
        if (Log) Log("There is no web page in the browser to save");
        return;
    }
    TDClass* P = NewProject ? NewProject(Url, T->Page()->title().toStdString()) : nullptr;
    if (!P) {
        if (Log) Log("No project could be made for the page " + Url);
        return;
    }
    // The project downloads its pages through the browser, from this page down Level links.
    P->PrevURL = Url;
    P->Lev = Level;
    P->DownloadWithBrowser = true;
    SavePageOfTab(*T, *P, Url, Level);
}

// Address, title and picture are taken at once, while the source comes later in the callback.
// Request carries the project's serial and not P, which may be deleted before then.
void TSavePageControl::SavePageOfTab(TBrowserTabView& T, TDClass& P, const std::string& Url, int Level) {
    const TSavePageRequest Request =
        BeginCommandPageSave(P, Url, T.Page()->title().toStdString(), Level, GrabPng(*T.View()));
    // The answer can come after this control is destroyed; nothing is stored then.
    QPointer<TSavePageControl> Self(this);
    T.Page()->toHtml([Self, Request](const QString& Html) {
        if (!Self) return;
        std::string Local, Error;
        const bool Stored = StorePageSource(Request, Html.toStdString(), Local, Error);
        if (!Error.empty() && Self->Log) Self->Log(Error);
        if (Stored) Self->PageStored(Request.ProjectSerial);
    });
}

void TSavePageControl::AddCommandsTo(QMenu& Menu) {
    auto* Sub = Menu.addMenu(tr("Save &Page"));
    Sub->setObjectName("tbWBSavePage2");
    Sub->setToolTip(tr("Save web page from the Internal browser"));
    const auto Add = [this, Sub](const QString& Text, const char* Name, int Level, const QKeySequence& Key) {
        auto* A = Sub->addAction(Text);
        A->setObjectName(Name);
        if (!Key.isEmpty()) {
            // Ctrl+S is also File > Save Changes: this one answers only while the browser has
            // the keyboard.
            A->setShortcut(Key);
            A->setShortcutContext(Qt::WidgetWithChildrenShortcut);
            // The shortcut's scope is the widgets the action was added to; in the menu alone it
            // would not answer in the browser.
            browser_.addAction(A);
        }
        connect(A, &QAction::triggered, this, [this, Level] { SavePageToSelectedProject(Level); });
    };
    Add(tr("Save Page to the selected &Project"), "tbBSavePageProject", 0, QKeySequence(Qt::CTRL | Qt::Key_S));
    Add(tr("Save Page with its &links"), "tbBSavePageLevel1", 1, QKeySequence());
    Sub->addSeparator();
    auto* New = Sub->addAction(tr("Save Page to a &new Project"));
    New->setObjectName("tbBSavePageNew");
    connect(New, &QAction::triggered, this, [this] { SavePageToNewProject(0); });
    // The commands follow the page shown when the menu opens.
    connect(Sub, &QMenu::aboutToShow, this, [this, Sub] {
        TBrowserTabView* T = browser_.Current();
        const bool Can = T && T->HasDocument() && PageCommandsFor(T->Location().toString().toStdString(), web::WebServerPort()).SavePage;
        for (QAction* A : Sub->actions()) A->setEnabled(Can);
    });
}

void TSavePageControl::ProjectSelected(TDClass* Project) {
    // Choosing the shown project again costs no read. A null Project always goes on to Load: when
    // the shown project was deleted, Project() is null too, and without the second test its rows
    // would stay in the list.
    if (Project == model_->Project() && Project) return;
    model_->Load(Project);
}

void TSavePageControl::DeleteSelected() {
    QModelIndexList Rows = list_->selectionModel()->selectedRows();
    // Deletes from the bottom up, because each deletion moves the rows below it: with rows 1 and 3
    // chosen, deleting 1 first would turn the old row 3 into row 2, and index 3 would hit the
    // wrong page.
    std::sort(Rows.begin(), Rows.end(), [](const QModelIndex& A, const QModelIndex& B) { return A.row() > B.row(); });
    for (const QModelIndex& I : Rows) {
        std::string Error;
        // A failure does not end the loop. Error is looked at apart, since a row can be deleted
        // while its file stayed.
        if (!model_->DeleteRow(I.row(), Error) && Log) Log("The saved page could not be deleted");
        if (!Error.empty() && Log) Log(Error);
    }
}

// Opens the current row, which is a single one even when several are selected. BrowseFile gets the
// project along with the stored name, since that name is relative to the project's download
// folder.
void TSavePageControl::OpenSelected() {
    const QModelIndex I = list_->currentIndex();
    const TSavedPageRow* R = I.isValid() ? model_->RowAt(I.row()) : nullptr;
    TDClass* P = model_->Project();
    if (R && P && BrowseFile) BrowseFile(R->FileName, *P);
}

}  // namespace tw
