/*
 * Runs the built-in browser's strip: the toolbar with its address and search boxes, the tabs, the
 * find bar and the menu commands, which mostly act on the current tab. Typed texts and searches
 * end in Navigate, which loads the current tab or has OpenTab make one over a shared profile;
 * Connect then leads that tab's signals back here. Changes of tab and loads bring the address box,
 * the buttons and the find bar back in step. Pop-ups, downloads, certificate errors and logins are
 * also decided here. Every page must be gone before the profile, which fixes the order of
 * destruction.
 */
#include "ui/browser/browser_tabs_view.h"

#include <QAction>
#include <QActionGroup>
#include <QAuthenticator>
#include <QClipboard>
#include <QColor>
#include <QComboBox>
#include <QCompleter>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEngineDownloadRequest>
#include <QWebEngineHistory>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <algorithm>
#include <cmath>

#include "foundation/strsearch.h"
#include "platform/memory_trim.h"
#include "ui/browser/browser_address.h"
#include "ui/browser/browser_tab_view.h"
#include "ui/dialogs/small_dialogs.h"

namespace tw {

namespace {

constexpr const char* kNewTabCaption = "New browser";
constexpr const char* kFirstTabCaption = "Internal Browser";

QString Q(const std::string& S) { return QString::fromUtf8(S.data(), static_cast<int>(S.size())); }

// The address of a "file://" text as a file URL (so that "#" and "?" in a file name stay part of
// the name); any other text as an encoded address.
QUrl UrlOf(const std::string& Address) {
    if (Address.starts_with("file://")) {
        // "file:///" followed by an absolute path has one slash too many for a local path.
        std::string Path = Address.substr(7);
        const std::size_t Slashes = Path.find_first_not_of('/');
        if (Slashes != std::string::npos && Slashes > 1) Path.erase(0, Slashes - 1);
        return QUrl::fromLocalFile(Q(Path));
    }
    // Tolerant parsing encodes what a typed address may hold raw, such as a space.
    return QUrl(Q(Address), QUrl::TolerantMode);
}

// InNewTab leaves the switch for the shared return, so a value outside the listed ones also counts
// as a tab.
TNewWindowKind KindOf(QWebEngineNewWindowRequest::DestinationType T) {
    switch (T) {
        case QWebEngineNewWindowRequest::InNewBackgroundTab: return TNewWindowKind::BackgroundTab;
        case QWebEngineNewWindowRequest::InNewWindow: return TNewWindowKind::Window;
        case QWebEngineNewWindowRequest::InNewDialog: return TNewWindowKind::Dialog;
        case QWebEngineNewWindowRequest::InNewTab: break;
    }
    return TNewWindowKind::Tab;
}

}  // namespace

TBrowserTabsView::TBrowserTabsView(QWidget* Parent)
    : QWidget(Parent), history_(this), searches_(kMaxSearches, kMaxTypedAddressBytes, this) {
    setObjectName("BackPanel");
    ReleaseMemory = ReturnFreeMemoryToSystem;
    releaseTimer_ = new QTimer(this);
    // Each closed tab starts this timer again, so a run of closings ends in a single release after
    // the last one.
    releaseTimer_->setSingleShot(true);
    connect(releaseTimer_, &QTimer::timeout, this, [this] {
        if (ReleaseMemory) ReleaseMemory();
    });
    auto* Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    Layout->setSpacing(0);
    bar_ = new QToolBar(this);
    bar_->setObjectName("tbBrowser");
    const auto MakeAction = [this](const QString& Text, const char* Name, QStyle::StandardPixmap Icon,
                                   const QKeySequence& Key, auto Slot) {
        auto* A = new QAction(style()->standardIcon(Icon), Text, this);
        A->setObjectName(Name);
        if (!Key.isEmpty()) A->setShortcut(Key);
        connect(A, &QAction::triggered, this, Slot);
        // Held by this widget as well as by the toolbar: the shortcut then belongs to the whole
        // browser area, which Refresh's narrower shortcut context below relies on.
        addAction(A);
        return A;
    };
    back_ = MakeAction(tr("&Back"), "tbWBBack", QStyle::SP_ArrowBack, QKeySequence(Qt::ALT | Qt::Key_Left), [this] {
        if (auto* T = Current()) T->Back();
    });
    forward_ = MakeAction(tr("&Forward"), "tbWBForw", QStyle::SP_ArrowForward, QKeySequence(Qt::ALT | Qt::Key_Right),
                          [this] {
                              if (auto* T = Current()) T->Forward();
                          });
    reload_ = MakeAction(tr("&Refresh"), "tbWBRefr", QStyle::SP_BrowserReload, QKeySequence(Qt::Key_F5), [this] {
        if (auto* T = Current()) T->Reload();
    });
    // F5 is also the Download menu's Start: Refresh answers it only while the browser has the
    // keyboard.
    reload_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    stop_ = MakeAction(tr("&Stop"), "tbWBStop", QStyle::SP_BrowserStop, QKeySequence(), [this] {
        if (auto* T = Current()) T->Stop();
    });
    bar_->addAction(back_);
    bar_->addAction(forward_);
    bar_->addAction(reload_);
    bar_->addAction(stop_);
    // Back and Forward drop down the tab's history.
    for (const auto& [A, Forward] : {std::pair{back_, false}, std::pair{forward_, true}}) {
        auto* M = new QMenu(this);
        M->setObjectName(Forward ? "pmForw" : "pmBack");
        const bool F = Forward;
        // Filled only as the menu opens, so it shows the history of whichever tab is current then.
        connect(M, &QMenu::aboutToShow, this, [this, M, F] { FillHistoryMenu(*M, F); });
        // The toolbar makes the button for an action itself, so it has to be asked for. In this
        // popup mode the arrow opens the menu while the button still goes a single step.
        if (auto* B = qobject_cast<QToolButton*>(bar_->widgetForAction(A))) {
            B->setMenu(M);
            B->setPopupMode(QToolButton::MenuButtonPopup);
        }
    }

    address_ = new QComboBox(bar_);
    address_->setObjectName("edtWBURL");
    address_->setEditable(true);
    // Every confirmed text is handled here; the box itself never inserts or merges entries.
    address_->setInsertPolicy(QComboBox::NoInsert);
    address_->setDuplicatesEnabled(true);
    address_->setModel(&history_);
    address_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The completer and the line edit exist only because the box was made editable above.
    address_->completer()->setCompletionMode(QCompleter::PopupCompletion);
    address_->completer()->setCaseSensitivity(Qt::CaseInsensitive);
    address_->setToolTip(tr("Address"));
    bar_->addWidget(address_);
    connect(address_->lineEdit(), &QLineEdit::returnPressed, this, [this] {
        // Ctrl held with Return is passed on, because it changes how the typed text is resolved.
        OpenTypedText(address_->lineEdit()->text(), QGuiApplication::keyboardModifiers() & Qt::ControlModifier);
    });
    connect(address_, &QComboBox::activated, this, [this](int Row) {
        // Ignored while ShowAddress or PasteAndGo is writing to the box, so that a text set by the
        // program is not taken for the user's choice.
        if (!addressUpdating_) OpenTypedText(address_->itemText(Row), false);
    });

    search_ = new QComboBox(bar_);
    search_->setObjectName("edtIB3Search");
    search_->setEditable(true);
    search_->setInsertPolicy(QComboBox::NoInsert);
    search_->setDuplicatesEnabled(true);
    search_->setModel(&searches_);
    search_->setMinimumWidth(160);
    search_->lineEdit()->setPlaceholderText(tr("Search the web"));
    bar_->addWidget(search_);
    connect(search_->lineEdit(), &QLineEdit::returnPressed, this, [this] { Search(search_->lineEdit()->text()); });
    connect(search_, &QComboBox::activated, this, [this](int Row) { Search(search_->itemText(Row)); });

    tabs_ = new QTabWidget(this);
    tabs_->setObjectName("tbWebBrowser7");
    tabs_->setTabsClosable(true);
    // Tabs can be dragged, so an index does not identify a tab for long; the handlers in Connect
    // look it up from the tab's pointer each time.
    tabs_->setMovable(true);
    tabs_->setDocumentMode(true);
    connect(tabs_, &QTabWidget::tabCloseRequested, this, &TBrowserTabsView::CloseTab);
    connect(tabs_, &QTabWidget::currentChanged, this, [this] { CurrentChanged(); });
    Layout->addWidget(bar_);
    Layout->addWidget(tabs_, 1);
    // Both builders need tabs_ or the layout as set up above, and the find bar lands below the
    // tabs because it is added last. With no tab yet, UpdateButtons disables all four buttons.
    BuildFindBar(Layout);
    BuildTabMenus();
    UpdateButtons();
}

// Builds the bar hidden. Typing searches forward at once; Return and the two arrow buttons step
// through the matches. The answers come back through the tab's FindResult, handled in Connect.
void TBrowserTabsView::BuildFindBar(QVBoxLayout* Layout) {
    findBar_ = new QWidget(this);
    findBar_->setObjectName("pnFind");
    auto* Row = new QHBoxLayout(findBar_);
    Row->setContentsMargins(4, 2, 4, 2);
    auto* Caption = new QLabel(tr("&Find:"), findBar_);
    find_ = new QLineEdit(findBar_);
    find_->setObjectName("edtFindInPage");
    find_->setClearButtonEnabled(true);
    Caption->setBuddy(find_);
    auto* Previous = new QToolButton(findBar_);
    Previous->setObjectName("btnFindPrevious");
    Previous->setArrowType(Qt::UpArrow);
    Previous->setToolTip(tr("Previous match (Shift+Enter)"));
    auto* Next = new QToolButton(findBar_);
    Next->setObjectName("btnFindNext");
    Next->setArrowType(Qt::DownArrow);
    Next->setToolTip(tr("Next match (Enter)"));
    findStatus_ = new QLabel(findBar_);
    findStatus_->setObjectName("lblFindStatus");
    findStatus_->setTextFormat(Qt::PlainText);
    auto* Close = new QToolButton(findBar_);
    Close->setObjectName("btnFindClose");
    Close->setText(tr("Close"));
    Close->setToolTip(tr("Close (Esc)"));
    Row->addWidget(Caption);
    Row->addWidget(find_, 1);
    Row->addWidget(Previous);
    Row->addWidget(Next);
    Row->addWidget(findStatus_);
    Row->addWidget(Close);
    findBar_->hide();
    Layout->addWidget(findBar_);
    connect(find_, &QLineEdit::textChanged, this, [this] { FindNext(false); });
    // returnPressed carries no modifiers, so Shift is read from the keyboard state to turn the
    // step backward.
    connect(find_, &QLineEdit::returnPressed, this,
            [this] { FindNext(QGuiApplication::keyboardModifiers() & Qt::ShiftModifier); });
    connect(Previous, &QToolButton::clicked, this, [this] { FindNext(true); });
    connect(Next, &QToolButton::clicked, this, [this] { FindNext(false); });
    // Hiding also ends the search in the current page, whose marks would otherwise stay, and gives
    // the page the keyboard. The words remain in the box, ready for the next ShowFindBar.
    const auto Hide = [this] {
        findBar_->hide();
        findStatus_->clear();
        if (auto* T = Current()) {
            T->FindText(QString(), false);
            T->View()->setFocus();
        }
    };
    connect(Close, &QToolButton::clicked, this, Hide);
    auto* Escape = new QAction(findBar_);
    Escape->setShortcut(QKeySequence(Qt::Key_Escape));
    // Escape closes the bar only while the keyboard is inside it; elsewhere in the browser the key
    // keeps its own meaning.
    Escape->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(Escape, &QAction::triggered, this, Hide);
    findBar_->addAction(Escape);
}

void TBrowserTabsView::ShowFindBar() {
    findBar_->show();
    find_->setFocus();
    // With the former words selected, typing replaces them and Return looks for them again.
    find_->selectAll();
}

void TBrowserTabsView::FindNext(bool Backward) {
    TBrowserTabView* T = Current();
    if (!T) return;
    // An empty text is still passed on, because it clears the marks in the page. The status must
    // be cleared here, since the FindResult handler ignores answers while the box is empty.
    if (find_->text().isEmpty()) findStatus_->clear();
    T->FindText(find_->text(), Backward);
}

void TBrowserTabsView::Zoom(int Direction) {
    TBrowserTabView* T = Current();
    if (!T) return;
    // The step starts from the tab's own factor, so tabs zoom independently: from 1.0 a Direction
    // of 1 gives 1.1, reported as "Zoom 110%", and 0 goes back to 100%.
    const double Factor = NextZoom(T->Zoom(), Direction);
    T->SetZoom(Factor);
    emit StatusText(tr("Zoom %1%").arg(std::lround(Factor * 100)));
}

// The choice is kept as well as applied, because the profile may not exist yet; Profile() reads it
// when it makes one.
void TBrowserTabsView::SetShowImages(bool On) {
    showImages_ = On;
    if (profile_) profile_->settings()->setAttribute(QWebEngineSettings::AutoLoadImages, On);
}

void TBrowserTabsView::SetRefreshMinutes(int Minutes) {
    TBrowserTabView* T = Current();
    if (!T) return;
    // "Never" passes 0 minutes, hence a zero period, on which the tab stops its timer. Only the
    // current tab is changed.
    T->SetRefresh(Minutes, Minutes * refreshUnit_);
}

void TBrowserTabsView::PrintToPdf(const QString& FileName) {
    TBrowserTabView* T = Current();
    if (!T || !T->HasDocument() || FileName.isEmpty()) return;
    T->PrintToPdf(FileName);
}

void TBrowserTabsView::OpenFileInBrowser() {
    // A chooser set from outside takes the place of the dialog. The chosen path then goes the same
    // way as a typed text, and an empty one, as after Cancel, does nothing.
    const QString File = ChooseFileToOpen ? ChooseFileToOpen()
                                          : QFileDialog::getOpenFileName(this, tr("Open file"), {}, tr("All files (*)"));
    if (!File.isEmpty()) OpenTypedText(File, false);
}

void TBrowserTabsView::SetCurrentPageAsHome() {
    TBrowserTabView* T = Current();
    // A blank tab, or none, reports an empty home page.
    emit HomePageChosen(T && T->HasDocument() ? T->Location().toString() : QString());
}

void TBrowserTabsView::PasteAndGo() {
    const QString Text = QGuiApplication::clipboard()->text();
    if (Text.trimmed().isEmpty()) return;
    addressUpdating_ = true;
    // The pasted text stays in the box if it cannot be resolved; otherwise OpenTypedText replaces
    // it with the resolved address.
    address_->setEditText(Text);
    addressUpdating_ = false;
    OpenTypedText(Text, false);
}

void TBrowserTabsView::BrowseHighlighted(const QUrl& Url, const std::string& SearchText) {
    Navigate(Url, false);
    // Asked for after Navigate, because with no browser tab in front Navigate makes one, and that
    // is the tab to mark. The load finishes later from the event loop, so the request is still in
    // time.
    if (auto* T = Current()) T->Highlight(SearchText, true, true);
}

void TBrowserTabsView::BrowseHighlighted(const std::string& Address, const std::string& SearchText) {
    BrowseHighlighted(UrlOf(Address), SearchText);
}

void TBrowserTabsView::FillHistoryMenu(QMenu& Menu, bool Forward) {
    Menu.clear();
    TBrowserTabView* T = Current();
    if (!T) return;
    QWebEngineHistory* H = T->Page()->history();
    QList<QWebEngineHistoryItem> Items = Forward ? H->forwardItems(kMaxHistoryMenu) : H->backItems(kMaxHistoryMenu);
    // Back items come oldest first; the menu starts with the nearest.
    if (!Forward) std::reverse(Items.begin(), Items.end());
    // The menu's entries can outlive the tab, so each holds a guarded pointer and its own copy of
    // the history item, and both are tested before the jump.
    QPointer<TBrowserTabView> Tab(T);
    for (const QWebEngineHistoryItem& Item : Items) {
        const QString Url = Item.url().toDisplayString();
        QString Title = Item.title().isEmpty() ? Url : Item.title();
        // A single "&" in a menu text marks the shortcut letter and would vanish: "R&D" has to be
        // given as "R&&D".
        auto* A = Menu.addAction(Title.replace('&', "&&"));
        A->setToolTip(Url);
        connect(A, &QAction::triggered, this, [Tab, Item] {
            if (Tab && Item.isValid()) Tab->Page()->history()->goToItem(Item);
        });
    }
}

// Blank tabs, and widgets in the strip that are not browser tabs, are left out, so positions in
// the result need not match tab indexes.
std::vector<std::string> TBrowserTabsView::Locations() const {
    std::vector<std::string> Out;
    for (int I = 0; I < Count(); ++I)
        if (Tab(I) && Tab(I)->HasDocument()) Out.push_back(Tab(I)->Location().toString().toStdString());
    return Out;
}

void TBrowserTabsView::CertificateQuestion(const QWebEngineCertificateError& Error) {
    QWebEngineCertificateError Answer = Error;
    const QString Host = HostOf(Error.url());
    emit StatusText(tr("The certificate of %1 is not valid: %2").arg(Host, Error.description()));
    // One question at a time; a second site meanwhile is refused.
    if (askingCertificate_) {
        Answer.rejectCertificate();
        return;
    }
    askingCertificate_ = true;
    // Asked after the engine's handler has returned; the load waits.
    QTimer::singleShot(0, this, [this, Answer, Host]() mutable {
        const QString Description = Answer.description();
        const bool Yes =
            AskCertificateException
                ? AskCertificateException(Host, Description)
                : QMessageBox::warning(this, tr("Certificate error"),
                                       tr("The certificate of %1 is not valid:\n%2\n\nOpen the site anyway? The "
                                          "exception lasts until the program closes.")
                                           .arg(Host, Description),
                                       QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
        askingCertificate_ = false;
        // Yes alone is not enough: Allow returns false for an empty host or once 256 hosts are
        // held, and the load is then refused. A host that was stored is accepted without a
        // question in every tab from now on, as they share certificates_.
        if (Yes && certificates_.Allow(Host.toStdString()))
            Answer.acceptCertificate();
        else
            Answer.rejectCertificate();
    });
}

// Must finish before it returns, because the engine reads Answer right afterwards; the question is
// therefore asked here and not put off as for certificates. A name or password inside the address
// is removed before it is shown.
void TBrowserTabsView::Authenticate(const QUrl& Url, QAuthenticator* Answer) {
    const std::string Realm = Answer->realm().toStdString();
    const std::string Url8 = Url.toString(QUrl::RemoveUserInfo).toStdString();
    const std::string Given = AskCredentials ? AskCredentials(Url8, Realm) : TdlgAskPwd::Ask(this, Url8, Realm);
    if (Given.empty()) {
        // A null authenticator cancels the request.
        *Answer = QAuthenticator();
        return;
    }
    // Split at the first colon, so a password may contain more of them: "ann:a:b" gives the user
    // "ann" and the password "a:b". Without a colon the whole text is the user name and the
    // password is empty.
    const std::size_t Colon = Given.find(':');
    Answer->setUser(QString::fromStdString(Given.substr(0, Colon)));
    Answer->setPassword(Colon == std::string::npos ? QString() : QString::fromStdString(Given.substr(Colon + 1)));
}

TBrowserTabsView::~TBrowserTabsView() {
    // The save-page tab's view belongs to its runner.
    if (savePage_) {
        // removeTab only takes the widget out of the strip; clearing its parent then keeps it from
        // being deleted along with this one.
        if (const int I = tabs_->indexOf(savePage_); I >= 0) tabs_->removeTab(I);
        savePage_->setParent(nullptr);
    }
    // Pages (tabs and pop-up windows) go before their profile.
    while (tabs_->count() > 0) delete tabs_->widget(0);
    for (QObject* C : children())
        if (auto* V = qobject_cast<QWebEngineView*>(C)) delete V;
    profile_.reset();
}

void TBrowserTabsView::LoadHistory() { history_.LoadStored(); }

// Made on first use and then shared by all tabs and pop-up windows. The reference holds until the
// destructor.
QWebEngineProfile& TBrowserTabsView::Profile() {
    if (!profile_) {
        // Off the record: nothing of the browsing is written to disk by the engine.
        profile_ = std::make_unique<QWebEngineProfile>();
        profile_->settings()->setAttribute(QWebEngineSettings::AutoLoadImages, showImages_);
        connect(profile_.get(), &QWebEngineProfile::downloadRequested, this, [this](QWebEngineDownloadRequest* D) {
            const QString Url = D->url().toString();
            QWebEnginePage* From = D->page();
            bool FromSaveTab = false;
            QString Referer;
            for (int I = 0; I < Count(); ++I)
                if (Tab(I) && Tab(I)->Page() == From) {
                    FromSaveTab = Tab(I)->SaveTab();
                    Referer = Tab(I)->Location().toString();
                }
            const QString Name = D->suggestedFileName();
            // The engine itself downloads nothing: its request is cancelled in every case, after
            // the address and name have been copied, and DecideDownload says whether the program
            // gets them.
            D->cancel();
            if (DecideDownload(Url.toStdString(), FromSaveTab) == TDownloadAction::HandToProgram)
                emit DownloadRequested(Url, Name, Referer);
        });
    }
    return *profile_;
}

int TBrowserTabsView::Count() const { return tabs_->count(); }

// Null for an index out of range and for a widget that is not a browser tab, which the strip may
// also hold; callers have to test for it.
TBrowserTabView* TBrowserTabsView::Tab(int Index) const {
    return qobject_cast<TBrowserTabView*>(tabs_->widget(Index));
}

TBrowserTabView* TBrowserTabsView::Current() const { return Tab(tabs_->currentIndex()); }

int TBrowserTabsView::IndexOf(const TBrowserTabView* T) const {
    return T ? tabs_->indexOf(const_cast<TBrowserTabView*>(T)) : -1;
}

// Called once for each new tab, before it is put in the strip and before its first load, so that
// no signal of that load is missed.
void TBrowserTabsView::Connect(TBrowserTabView* T) {
    T->SetCertificateExceptions(&certificates_);
    connect(T, &TBrowserTabView::CertificateQuestion, this, &TBrowserTabsView::CertificateQuestion);
    // Answered before the engine goes on: the connection is direct.
    connect(T, &TBrowserTabView::AuthenticationRequired, this, &TBrowserTabsView::Authenticate,
            Qt::DirectConnection);
    connect(T, &TBrowserTabView::FindResult, this, [this, T](int Active, int Matches) {
        // An answer may come after the user has changed tabs or emptied the box; it would then
        // describe something no longer shown.
        if (T != Current() || find_->text().isEmpty()) return;
        findStatus_->setText(Matches > 0 ? tr("%1 of %2").arg(Active).arg(Matches) : tr("Not found"));
    });
    connect(T, &TBrowserTabView::Highlighted, this, [this](int Marks) {
        emit StatusText(tr("%n search word(s) marked", nullptr, Marks));
    });
    connect(T, &TBrowserTabView::PdfPrinted, this, [this](const QString& File, bool Ok) {
        emit StatusText(Ok ? tr("The page was printed to %1").arg(File) : tr("Cannot print the page to %1").arg(File));
    });
    connect(T, &TBrowserTabView::TitleChanged, this, [this, T](const QString& Title) {
        const int I = IndexOf(T);
        if (I < 0) return;
        const std::string Caption = TabCaption(Title.toStdString(), kNewTabCaption);
        tabs_->setTabText(I, Q(Caption));
        // A tooltip that looks like HTML is drawn as such, so a page's title is escaped to appear
        // as plain text.
        tabs_->setTabToolTip(I, Title.toHtmlEscaped());
    });
    connect(T, &TBrowserTabView::IconChanged, this, [this, T](const QIcon& Icon) {
        const int I = IndexOf(T);
        if (I >= 0) tabs_->setTabIcon(I, Icon);
    });
    connect(T, &TBrowserTabView::UrlChanged, this, [this, T](const QUrl& Url) {
        // Tabs in the background change address without touching the box; CurrentChanged shows
        // theirs when they come forward.
        if (T == Current()) ShowAddress(Url);
    });
    const auto Busy = [this, T] {
        if (T == Current()) UpdateButtons();
    };
    connect(T, &TBrowserTabView::LoadStarted, this, Busy);
    connect(T, &TBrowserTabView::LoadFinished, this, Busy);
    // A page that could not be loaded (no such file, no answer, a refused certificate) says so;
    // the engine shows its own error page in the tab.
    connect(T, &TBrowserTabView::LoadFinished, this, [this, T](bool Ok) {
        // A tab no longer in the strip has nothing to report to the user.
        if (!Ok && IndexOf(T) >= 0) emit StatusText(tr("Cannot load %1").arg(T->Location().toDisplayString()));
        if (T == Current()) FindAgain();
    });
    connect(T, &TBrowserTabView::StatusText, this, &TBrowserTabsView::StatusText);
    connect(T, &TBrowserTabView::PageSource, this, &TBrowserTabsView::PageSource);
    connect(T, &TBrowserTabView::NewWindowRequested, this,
            [this, T](QWebEngineNewWindowRequest& R) { NewWindow(T, R); });
    // The tab is not in the strip yet and nothing is loading, so a receiver can still set
    // AcceptNavigation ahead of the first navigation, but IndexOf gives -1 for it.
    emit TabCreated(T);
}

TBrowserTabView* TBrowserTabsView::OpenTab(const QUrl& Url, bool Background) {
    auto* T = new TBrowserTabView(Profile(), false, tabs_);
    Connect(T);
    // The caption is chosen while the new tab is not yet counted, so Count() is 0 for the first
    // one. In an empty strip the added tab becomes current even when Background is set.
    const int I = tabs_->addTab(T, tr(Count() == 0 ? kFirstTabCaption : kNewTabCaption));
    if (!Background) tabs_->setCurrentIndex(I);
    // Loaded last: the title, icon and address handlers need the tab to be in the strip to act on
    // it.
    T->Load(Url.isEmpty() ? QUrl("about:blank") : Url);
    UpdateButtons();
    return T;
}

void TBrowserTabsView::Navigate(const QUrl& Url, bool NewTab) {
    TBrowserTabView* T = Current();
    // NewTab is followed only when the current tab shows something; a blank one is reused. Without
    // a browser tab in front a new one is opened whatever NewTab says.
    if (!T || (NewTab && T->HasDocument())) {
        OpenTab(Url);
        return;
    }
    T->Load(Url);
}

void TBrowserTabsView::Browse(const std::string& Address, bool NewTab) { Navigate(UrlOf(Address), NewTab); }

void TBrowserTabsView::CloseTab(int Index) {
    if (savePage_ && tabs_->widget(Index) == savePage_) {
        // Removed but not deleted, as the view has another owner. savePage_ keeps pointing to it,
        // and ShowSavePageTab can put it back.
        if (!savePageBusy_) tabs_->removeTab(Index);
        return;
    }
    TBrowserTabView* T = Tab(Index);
    if (!T) return;
    // Read before the tab is deleted below; ReopenClosedTab takes it from here.
    closed_.Add(T->Location().toString().toStdString());
    if (Count() == 1) {
        // The last tab stays: it gets a fresh page.
        auto* Fresh = new TBrowserTabView(Profile(), false, tabs_);
        Connect(Fresh);
        // Inserted before the old tab is deleted, so the strip is not empty in between, and
        // connected first as in OpenTab.
        tabs_->insertTab(0, Fresh, tr(kFirstTabCaption));
        tabs_->setCurrentIndex(0);
        delete T;
        Fresh->Load(QUrl("about:blank"));
    } else {
        delete T;
    }
    CurrentChanged();
    // The engine lets go of a closed page's memory over the next moments; once the closing has
    // stopped for a while, the freed pages go back to the system.
    releaseTimer_->start(releaseDelay_);
}

void TBrowserTabsView::CloseCurrentTab() { CloseTab(tabs_->currentIndex()); }

void TBrowserTabsView::ReopenClosedTab() {
    const std::string Url = closed_.TakeLast();
    // An empty text means that there is no closed tab left to bring back.
    if (!Url.empty()) OpenTab(QUrl(Q(Url)));
}

// The common way in for the address box, pasted text and chosen files. A text that resolves to
// nothing leaves the page and the box alone; only those resolved as an address enter the history,
// while other kinds are just opened.
void TBrowserTabsView::OpenTypedText(const QString& Text, bool Ctrl) {
    const TTypedAddress A = ResolveTypedAddress(Text.toStdString(), Ctrl);
    if (A.What == TTypedAddress::Kind::None) return;
    if (A.What == TTypedAddress::Kind::Address) history_.Accept(A.Url);
    // Shown at once, without waiting for the engine to report the new address.
    ShowAddress(UrlOf(A.Url));
    Navigate(UrlOf(A.Url), false);
}

void TBrowserTabsView::Search(const QString& Text) {
    const std::string T = Text.toStdString();
    if (TrimBlanks(T).empty()) return;
    // The list keeps the words as typed, while the search itself uses them without blanks at the
    // ends.
    searches_.Add(T, true);
    // Setting the index from code does not raise activated, so this does not start a second
    // search.
    search_->setCurrentIndex(0);
    Navigate(QUrl(Q(WebSearchUrl(TrimBlanks(T)))), false);
}

// First a hook may take the request over, except from the save tab; then DecidePopup chooses by
// address, kind and origin. Returning without openIn gives the page no window.
void TBrowserTabsView::NewWindow(TBrowserTabView* From, QWebEngineNewWindowRequest& R) {
    if (!From->SaveTab() && CaptureNewWindow && CaptureNewWindow(From, R.requestedUrl(), KindOf(R.destination())))
        return;
    TPopupRequest P;
    P.Url = R.requestedUrl().toString().toStdString();
    P.Kind = KindOf(R.destination());
    P.FromSaveTab = From->SaveTab();
    switch (DecidePopup(P, popups_)) {
        case TPopupAction::Cancel: return;
        // These three cases load the address afresh instead of handing over the request, so the
        // new page has no tie to the one that asked. The window below does use the request itself.
        case TPopupAction::SameTab: From->Load(R.requestedUrl()); return;
        case TPopupAction::NewTab: OpenTab(R.requestedUrl()); return;
        case TPopupAction::BackgroundTab: OpenTab(R.requestedUrl(), true); return;
        case TPopupAction::Window: {
            // A window of its own over the same profile; it goes when closed, or with the browser.
            auto* W = new QWebEngineView(this);
            // A child of this widget, yet a top-level window of its own; being a child lets the
            // destructor find it.
            W->setWindowFlag(Qt::Window);
            W->setAttribute(Qt::WA_DeleteOnClose);
            auto* Page = new QWebEnginePage(&Profile(), W);
            W->setPage(Page);
            R.openIn(Page);
            W->resize(800, 600);
            W->show();
            return;
        }
    }
}

// Runs on the strip's signal and directly after a tab is closed. With no browser tab in front the
// address is emptied and the buttons are disabled.
void TBrowserTabsView::CurrentChanged() {
    TBrowserTabView* T = Current();
    ShowAddress(T ? T->Location() : QUrl());
    UpdateButtons();
    FindAgain();
}

void TBrowserTabsView::FindAgain() {
    // The find bar tells about the page shown: its words are looked for again in a tab brought
    // to the front and in a page that has just loaded (a find made while it loaded saw none).
    if (!findBar_ || findBar_->isHidden() || find_->text().isEmpty()) return;
    // Cleared until the new answer comes, or the count of the former page would stand beside this
    // one.
    findStatus_->clear();
    if (TBrowserTabView* T = Current()) T->FindTextAfresh(find_->text());
}

void TBrowserTabsView::ShowAddress(const QUrl& Url) {
    addressUpdating_ = true;
    // A blank page leaves the box empty for typing, while the signal below still carries the real
    // address.
    address_->setEditText(Url.isEmpty() || Url == QUrl("about:blank") ? QString() : Url.toString());
    addressUpdating_ = false;
    emit CurrentAddressChanged(Url);
}

// Refresh and Stop exclude each other by the tab's loading state. Back and Forward are brought up
// to date only when this runs: on a change of tab and at the start and end of a load in the
// current one.
void TBrowserTabsView::UpdateButtons() {
    TBrowserTabView* T = Current();
    QWebEngineHistory* H = T ? T->Page()->history() : nullptr;
    back_->setEnabled(H && H->canGoBack());
    forward_->setEnabled(H && H->canGoForward());
    reload_->setEnabled(T && !T->Loading());
    stop_->setEnabled(T && T->Loading());
}

// Called again whenever the busy state changes. Only a tab not yet in the strip, or closed since,
// is added and brought forward; one already there is just recoloured.
void TBrowserTabsView::ShowSavePageTab(QWidget* View, bool Busy) {
    if (!View) return;
    savePage_ = View;
    savePageBusy_ = Busy;
    int I = tabs_->indexOf(View);
    if (I < 0) {
        // Made with its first job, it comes forward: a page that is not drawn is not scrolled
        // either, and pages that grow when scrolled would be saved short.
        I = tabs_->addTab(View, tr("Save Page"));
        tabs_->setCurrentIndex(I);
    }
    // An invalid colour gives the tab its normal text colour back.
    tabs_->tabBar()->setTabTextColor(I, Busy ? QColor(Qt::red) : QColor());
    tabs_->setTabToolTip(I, Busy ? tr("Saving pages into a project") : QString());
}

// Fills a menu owned by the caller. New actions belong to that menu, but their slots work on this
// view; the toolbar's actions, the tab list and the fixed width action are the very same objects,
// so their state agrees wherever they appear.
void TBrowserTabsView::AddCommandsTo(QMenu& Menu) {
    const auto Add = [this, &Menu](const QString& Text, const char* Name, const QKeySequence& Key, auto Slot) {
        auto* A = Menu.addAction(Text);
        A->setObjectName(Name);
        A->setShortcut(Key);
        connect(A, &QAction::triggered, this, Slot);
        return A;
    };
    Add(tr("New &Tab"), "mpWBTNewTab", QKeySequence(Qt::CTRL | Qt::Key_T), [this] {
        OpenTab(QUrl());
        address_->setFocus();
    });
    Add(tr("&Close Tab"), "mpWBTClose", QKeySequence(Qt::CTRL | Qt::Key_W), [this] { CloseCurrentTab(); });
    Add(tr("Reopen Closed Ta&b"), "mpWBTReopen", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T),
        [this] { ReopenClosedTab(); });
    Add(tr("Close A&ll Tabs"), "mpWBTCloseAll2", QKeySequence(), [this] { CloseAllTabs(); });
    // Also the menu of the corner button; it refills itself on opening in either place.
    Menu.addMenu(tabList_);
    Menu.addAction(fixedWidth_);
    Menu.addSeparator();
    Add(tr("Open &Address"), "mpWBTAddress", QKeySequence(Qt::CTRL | Qt::Key_L), [this] {
        address_->setFocus();
        address_->lineEdit()->selectAll();
    });
    Menu.addAction(back_);
    Menu.addAction(forward_);
    Menu.addAction(reload_);
    Menu.addAction(stop_);
    Add(tr("&Page Source"), "mpFSViewSource", QKeySequence(Qt::CTRL | Qt::Key_U), [this] {
        if (auto* T = Current(); T && T->HasDocument()) T->RequestPageSource();
    });
    Add(tr("Open &File..."), "mpWBOpenFile", QKeySequence(), [this] { OpenFileInBrowser(); });
    Add(tr("Set as &Home Page"), "mpWBSetHome", QKeySequence(), [this] { SetCurrentPageAsHome(); });
    // Ctrl+Shift+V is also the project tree's "a project per line" paste: this one answers only
    // while the browser has the keyboard, so neither key is ambiguous.
    auto* PasteGo = Add(tr("Paste and &Go"), "mpWBPasteGo", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V),
                        [this] { PasteAndGo(); });
    PasteGo->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // Its shortcut context looks at the widgets that hold the action, so this one has to hold it
    // too; the menu alone would not do.
    addAction(PasteGo);
    Menu.addSeparator();
    Add(tr("&Find in Page..."), "mpWBFind", QKeySequence(QKeySequence::Find), [this] { ShowFindBar(); });
    auto* In = Add(tr("Zoom &In"), "mpWBZoomIn", QKeySequence(Qt::CTRL | Qt::Key_Plus), [this] { Zoom(1); });
    // setShortcuts replaces the key given just above, so Ctrl+Plus is listed again beside
    // Ctrl+Equal, which serves keyboards where "+" needs Shift.
    In->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)});
    Add(tr("Zoom &Out"), "mpWBZoomOut", QKeySequence(Qt::CTRL | Qt::Key_Minus), [this] { Zoom(-1); });
    Add(tr("Actual Si&ze"), "mpWBZoomReset", QKeySequence(Qt::CTRL | Qt::Key_0), [this] { Zoom(0); });
    auto* Images = Add(tr("Show &Images"), "mpFSShowImages", QKeySequence(), [this](bool On) {
        SetShowImages(On);
        emit ShowImagesChanged(On);
    });
    Images->setCheckable(true);
    // Setting the tick does not raise triggered, so filling the menu does not emit
    // ShowImagesChanged.
    Images->setChecked(showImages_);
    auto* Refresh = Menu.addMenu(tr("Auto&Refresh"));
    Refresh->setObjectName("mpWBTAutoRefresh");
    // The group is exclusive, so choosing one period unticks the others.
    auto* Group = new QActionGroup(Refresh);
    for (int Minutes : kRefreshMinutes) {
        auto* A = Refresh->addAction(Minutes == 0 ? tr("&Never") : tr("Every %n minute(s)", nullptr, Minutes));
        A->setObjectName(QString("mpWBTR%1").arg(Minutes));
        A->setCheckable(true);
        A->setData(Minutes);
        Group->addAction(A);
        connect(A, &QAction::triggered, this, [this, Minutes] { SetRefreshMinutes(Minutes); });
    }
    // Each tab has its own period, so the tick is set anew at every opening: a tab refreshed every
    // 5 minutes ticks the entry whose data is 5, one without refresh ticks "Never" (0).
    connect(Refresh, &QMenu::aboutToShow, this, [this, Refresh] {
        TBrowserTabView* T = Current();
        for (QAction* A : Refresh->actions()) {
            A->setEnabled(T && T->HasDocument());
            A->setChecked(T && A->data().toInt() == T->RefreshMinutes());
        }
    });
    Menu.addSeparator();
    Add(tr("Print to P&DF..."), "mpWBPrintPdf", QKeySequence(), [this] {
        TBrowserTabView* T = Current();
        // Tested before the dialog, so that no file name is asked for in vain. PrintToPdf tests
        // again for the tab current after the dialog, and ignores the empty name of a cancelled
        // one.
        if (!T || !T->HasDocument()) return;
        const QString File = ChoosePdfFile ? ChoosePdfFile()
                                           : QFileDialog::getSaveFileName(this, tr("Print to PDF"), {},
                                                                          tr("PDF files (*.pdf)"));
        PrintToPdf(File);
    });
}

}  // namespace tw
