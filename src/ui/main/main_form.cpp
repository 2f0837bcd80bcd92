#include "ui/main/main_form.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSessionManager>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "engine/queue_manager.h"
#include "foundation/encodings.h"
#include "foundation/message_box.h"
#include "foundation/program_options.h"
#include "foundation/settings_store.h"
#include "foundation/textconv.h"
#include "foundation/folder_util.h"
#include "foundation/translation.h"
#include "engine/get_rec.h"
#include "engine/url_map_entry.h"
#include "foundation/map_strings.h"
#include "engine/run_prepare.h"
#include "server/web_server.h"
#include "store/descr_file.h"
#include "store/local_path.h"
#include "ui/browser/browse_rules.h"
#include "ui/browser/browser_navigate.h"
#include "ui/browser/browser_page.h"
#include "ui/browser/browser_tab_view.h"
#include "ui/browser/browser_tabs_view.h"
#include "ui/browser/disabled_urls_view.h"
#include "ui/browser/levels_view.h"
#include "ui/browser/form_capture_view.h"
#include "ui/browser/home_menu_view.h"
#include "ui/browser/welcome.h"
#include "ui/browser/site_map_view.h"
#include "ui/monitor/dir_tree.h"
#include "ui/browser/whois_panel_view.h"
#include "parse/start_url_lines.h"
#include "store/templates_list.h"
#include "ui/dialogs/dialer_form.h"
#include "ui/dialogs/options_command.h"
#include "ui/dialogs/options_dialog.h"
#include "ui/dialogs/print_dialog.h"
#include "ui/dialogs/proxy_bypass.h"
#include "ui/dialogs/small_dialogs.h"
#include "ui/dialogs/templates_dialog.h"
#include "ui/automation/automation_host.h"
#include "ui/automation/deleted_projects_window.h"
#include "ui/browser/bookmark_menu_view.h"
#include "ui/browser/saved_pages_view.h"
#include "ui/dialogs/import_bookmarks.h"
#include "ui/main/status_hints.h"
#include "ui/main/power_logind.h"
#include "ui/main/project_edit_commands.h"
#include "ui/main/project_popup.h"
#include "ui/main/project_tree_commands.h"
#include "ui/main/ribbon_commands.h"
#include "ui/main/ribbon_settings.h"
#include "ui/main/version_check.h"
#include "ui/main/splash_window.h"
#include "ui/main/view_commands.h"
#include "ui/main/signal_close.h"
#include "ui/main/screenshot_maker.h"
#include "ui/main/start_page.h"
#include "ui/main/window_translation.h"
#include "store/folder.h"
#include "store/project.h"
#include "ui/monitor/completion_window.h"
#include "ui/monitor/dir_tree.h"
#include "ui/monitor/connections_model.h"
#include "ui/monitor/project_notices.h"
#include "ui/monitor/queue_commands.h"
#include "ui/monitor/url_moved.h"
#include "ui/dialogs/project_props.h"
#include "ui/shell/browser_tabs.h"
#include "ui/shell/handoff_request.h"
#include "ui/shell/project_command_layer.h"
#include "ui/monitor/download_control.h"
#include "ui/monitor/color_log.h"
#include "ui/monitor/download_monitor.h"
#include "ui/monitor/source_editor.h"
#include "ui/monitor/system_monitor.h"
#include "ui/monitor/time_line_pages.h"
#include "ui/shell/scheduler.h"
#include "ui/shell/languages.h"
#include "ui/shell/instance.h"
#include "ui/shell/project_tree_model.h"
#include "ui/shell/shell_messages.h"
#include "ui/shell/project_commands.h"
#include "ui/shell/project_popup_rules.h"
#include "ui/shell/ui_strings.h"
#include "ui/shell/tips_text.h"

namespace tw {

namespace {

QString Q(const std::string& S) { return QString::fromUtf8(S.data(), qsizetype(S.size())); }

// The program's title.
constexpr const char* kAppTitle = "Brevlin Tarnwell";
// The value of "Left" and "Top" that means "never stored".
constexpr std::int32_t kUnsetPosition = -100000;
// The narrowest the ribbon's row gets; its groups beyond it are cut at the window's edge.
constexpr int kRibbonMinimumWidth = 400;
// Seconds of the countdown before the program closes by itself.
constexpr int kCloseCountdownSeconds = 20;
// The sub-key of the settings key that holds the window's bar layout.
constexpr std::string_view kToolbarKey = "Toolbar";

// The tips the program's own pages ask the automation object for, in the code page it answers in.
void PublishTips(TAutomationService* Automation) {
    if (!Automation) return;
    std::vector<std::string> Tips = TipLines(TipsText());
    for (std::string& T : Tips) T = Utf8ToAnsiSafe(T);
    Automation->MainUI().Tips = std::move(Tips);
}

// A countdown box; true when it ran out, false when it was cancelled.
bool RunCountdown(QWidget* Parent, int Seconds) {
    QMessageBox Box(Parent);
    Box.setObjectName("dlgCountdown");
    Box.setIcon(QMessageBox::Information);
    Box.setWindowTitle(Q(UIString(uisConfirmation)));
    Box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    int Left = Seconds;
    auto Text = [&] { Box.setText(QObject::tr("The downloads are done. The program closes in %1 seconds.").arg(Left)); };
    Text();
    QTimer Tick;
    QObject::connect(&Tick, &QTimer::timeout, [&] {
        if (--Left <= 0) {
            Box.done(QMessageBox::Ok);
            return;
        }
        Text();
    });
    Tick.start(1000);
    return Box.exec() == QMessageBox::Ok;
}

}  // namespace

TMainForm::TMainForm(std::vector<std::string> Arguments)
    : shell_(*this), arguments_(std::move(Arguments)) {
    setObjectName("MainForm");
}

TMainForm::~TMainForm() { FormDestroy(); }

bool TMainForm::FormCreate() {
    setWindowTitle(kAppTitle);
    SetSplashText(tr("Loading settings..."));
    // The splash goes with the first tick of the one-second timer.
    shell_.OnFirstTick = [] { CloseSplash(); };
    LoadBuiltInUIStrings();
    shell_.LoadOptions();
    shell_.ReadSettings();
    SetSplashText(tr("Preparing toolbars..."));
    shell_.StartEngine();
    MakeTemplateNamesList(*this);
    shell_.LoadTree(arguments_);
    // One program per data folder: a headless run on it would write the same list and queues.
    if (std::string Busy; !shell_.LockDataFolder(Busy)) {
        std::fprintf(stderr, "tarnwell: %s\n", Busy.c_str());
        CloseSplash();  // it would stand over the message
        ShowErrorBox(Busy, kAppTitle);
        closed_ = true;  // nothing of this start is saved over the other program's files
        return false;
    }
    shell_.StartWebServer();
    // The start page's "Do not show it at start-up" switches the server's flag; it is kept as
    // "ShowWelcomePage".
    web::SetShowWelcomePage(shell_.Settings().Bool(TSetting::ShowWelcomePage));
    BuildControls();
    monitor_->Attach(shell_.Manager());
    ApplyStoredGeometry();
    RestoreWindowState();
    InstallWindowTranslation();
    BuildLanguageMenu();
    // The language of the settings (or the installer's), else English.
    if (shell_.Settings().Text(TSetting::CurrentLanguage).empty())
        shell_.Settings().SetText(TSetting::CurrentLanguage, std::string(kEnglishLanguageFile));
    SetLanguage({});

    // The single-instance server: a second start reaches this window through it.
    instance_ = std::make_unique<TInstanceServer>();
    instance_->OnRefused = [](const std::string& Why) {
        std::fprintf(stderr, "tarnwell: second start: %s\n", Why.c_str());
    };
    instance_->OnShow = [this] { ShowCommand(); };
    instance_->OnArgument = [this](const std::string& A) { shell_.HandleArg(A); };
    std::string Error;
    const std::string Folder = InstanceSocketFolder(Error);
    if (Folder.empty() || !instance_->Listen(InstanceSocketPath(Folder), Error))
        std::fprintf(stderr, "tarnwell: second starts cannot reach this program: %s\n", Error.c_str());

    // The end of the desktop session: save now, the session may end the program unasked.
    if (auto* App = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(App, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { SessionEnding(); });

    power_ = std::make_unique<TLogindPowerActions>();
    SetPowerActions(power_.get());
    for (const auto& Problem : plugins_.LoadAll()) Report(Problem);
    // Scripts and other programs reach the projects over the session bus.
    QString BusError;
    automation_ = StartAutomation(shell_, BusError, [this] { return isVisible(); });
    PublishTips(automation_.get());
    if (!automation_) std::fprintf(stderr, "tarnwell: no automation: %s\n", qPrintable(BusError));
    else {
        automation_->Host().Expand = [this](TDContainer& Folder, bool On) {
            if (tree_) tree_->setExpanded(shell_.Tree().IndexOf(&Folder), On);
        };
        automation_->Host().Navigate = [this](const std::string& Url, bool AddToMru) {
            NavigateFromAutomation(Url, AddToMru);
        };
    }
    KeepDeletedProjects(shell_);
    // The completion actions of ended runs and the launcher progress (after the automation
    // clients, which hear of an ended run first).
    completion_ = new TCompletionWindow(shell_, *this, tray_);
    completion_->FileSaved = [this](TGetRec& Rec) {
        if (levels_ && pgcItem_->currentWidget() == levels_) levels_->FileSaved(Rec);
        // The saved file joins the project's map while the Map page shows it; the first file of
        // a run is selected.
        if (siteMap_ && Rec.Project && siteMap_->ShowsMapOf(Rec.Project->Serial()) && SavedFileGoesToUrlMap(Rec))
            siteMap_->AddMapLine(UrlMapEntry(Rec, 0), Rec.Project->LFiles.load() == 1);
    };
    completion_->FirstPageSaved = [this](TDClass& P) { TakeProjectScreenshot(P); };
    shell_.StartTimers();
    return true;
}

void TMainForm::TakeProjectScreenshot(TDClass& Project) {
    if (screenshots_ && !shell_.Closing())
        screenshots_->Take(Project, shell_.Settings().Bool(TSetting::NoPageScreenshots));
}

// An automation client's address for the current tab. Only web and file addresses are taken:
// a script address would run in whatever page the tab shows. A navigation asked for this way
// is never captured as a project; Auto-Project is on again once its page has loaded.
void TMainForm::NavigateFromAutomation(const std::string& Url, bool AddToMru) {
    if (!browser_) return;
    const QUrl Address(QString::fromStdString(Url), QUrl::StrictMode);
    const QString Scheme = Address.scheme().toLower();
    const bool Web = Scheme == QLatin1String("http") || Scheme == QLatin1String("https") ||
                     Scheme == QLatin1String("ftp") || Scheme == QLatin1String("file");
    if (!Address.isValid() || (!Web && Address != QUrl(QStringLiteral("about:blank")))) return;
    if (AddToMru) browser_->History().Accept(Url);
    const bool Armed = formCapture_ && formCapture_->Armed();
    if (Armed) formCapture_->SetArmed(false);
    browser_->Navigate(Address, false);
    TBrowserTabView* Tab = browser_->Current();
    if (!Armed) return;
    if (!Tab) {
        formCapture_->SetArmed(true);
        return;
    }
    auto Once = std::make_shared<QMetaObject::Connection>();
    *Once = connect(Tab, &TBrowserTabView::LoadFinished, this, [this, Once](bool) {
        disconnect(*Once);
        if (formCapture_) formCapture_->SetArmed(true);
    });
}

void TMainForm::BrowseUrl(const std::string& Url, TDClass* Project, TDContainer* Folder, bool NewTab) {
    const std::string Address = BrowseAddressFor(Url, Project, Folder);
    if (!InternalBrowserShown()) return OpenInDesktopBrowser(Address);
    if (browser_) browser_->Browse(Address, NewTab);
}

bool TMainForm::InternalBrowserShown() const { return browser_ && internalBrowser_ && internalBrowser_->isChecked(); }

void TMainForm::OpenInDesktopBrowser(const std::string& Address) {
    // Only a web address goes out: a file or another scheme would run whatever program the
    // desktop binds to it.
    if (MayOpenOutside(Address) && QDesktopServices::openUrl(QUrl(QString::fromStdString(Address), QUrl::StrictMode)))
        return;
    ShowErrorBox(UIString(4), UIString(uisError) + "...");  // "Cannot launch default Browser"
}

bool TMainForm::PlayStreamingItem(const std::string& Item, TDClass* Project, TDContainer* Folder) {
    if (!HasStreamingExtension(Item)) return false;
    std::string Root = Project ? Project->GetDownloadDir() : Folder ? Folder->GetBaseDir() : std::string();
    std::string Relative = Item;
    std::replace(Relative.begin(), Relative.end(), '/', '\\');
    Relative.erase(0, Relative.find_first_not_of('\\'));
    if (Root.empty() || Relative.empty() || ("\\" + Relative + "\\").find("\\..\\") != std::string::npos) return false;
    if (Root.back() != '\\') Root += '\\';
    const std::string Path = Root + Relative;
    // The stored type from the description cache only: the window never waits for the disk.
    TDescr3Rec Rec;
    bool Known = false;
    std::string DescrFolder, DescrName;
    const bool Found = SplitDescrForPath(Path, DescrFolder, DescrName) &&
                       ReadDescrCached(DescrFolder, DescrName, Rec, Known);
    if (!PlaysAsStream(Item, Known && Found, Rec.MIME)) return false;
    // The desktop's media player for the file's type; without one the item is browsed.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(ToSystemPath(Path))));
}

void TMainForm::RestoreBrowserTabs() {
    if (!browser_) return;
    const std::vector<TBrowserTab> Tabs = DecodeBrowserTabs(shell_.Settings().Text(TSetting::BrowserTabs));
    shell_.Settings().SetText(TSetting::BrowserTabs, "");
    for (const TBrowserTab& T : Tabs) {
        if (T.Source) {
            sourceEditors_->OpenSourceEditorTab(T.Location, "", nullptr);
            pgcItem_->setCurrentWidget(sourceEditors_);
        } else {
            browser_->Browse(T.Location, true);
        }
    }
}

void TMainForm::BuildControls() {
    auto* File = menuBar()->addMenu(tr("&File"));
    File->setObjectName("miFile");
    // Prints every page of the selected project (with the built-in browser shown).
    QAction* Print = File->addAction(tr("Pri&nt..."));
    Print->setObjectName("miFPrint");
    Print->setToolTip(tr("Print all Web pages loaded by the selected Project"));
    connect(File, &QMenu::aboutToShow, this, [this, Print] {
        Print->setEnabled(dynamic_cast<TDClass*>(shell_.SelectedObject()) && browser_ && browser_->isVisible());
    });
    connect(Print, &QAction::triggered, this, [this] {
        auto* P = dynamic_cast<TDClass*>(shell_.SelectedObject());
        if (!P || !browser_ || !browser_->isVisible()) return;
        TdlgPrint Dialog(this);
        Dialog.SetProject(P);
        Dialog.exec();
    });
    QAction* Exit = File->addAction(tr("E&xit"));
    Exit->setObjectName("miFExit");
    Exit->setShortcut(QKeySequence::Quit);
    connect(Exit, &QAction::triggered, this, &TMainForm::ExitApp);
    auto* View = menuBar()->addMenu(tr("&View"));
    View->setObjectName("miView");
    languages_ = View->addMenu(tr("&Languages"));
    languages_->setObjectName("miVLanguages");
    // Never shown and never translated itself: reachable as a command for those who make
    // language files.
    auto* Intl = new QAction(tr("Intl"), this);
    Intl->setObjectName("Intl1");
    Intl->setProperty("tag", 1973);
    Intl->setVisible(false);
    connect(Intl, &QAction::triggered, this, [this] { WriteLanguageTemplateFile(); });
    addAction(Intl);
    auto* Tools = menuBar()->addMenu(tr("&Tools"));
    Tools->setObjectName("miTools");
    QAction* Options = Tools->addAction(tr("&Options..."));
    Options->setObjectName("miOptions");
    connect(Options, &QAction::triggered, this, [this] { PostShowOptions(1); });
    BuildFavoritesMenu();
    InstallAuthenticationPrompt(*this);
    // Downloads that need the line wait for the outside dialer; its window exists from the start
    // when dialling is set.
    shell_.LineReady = [] { return LineReadyForDownloads(); };
    InstallDialerEvents(
        [this] {
            if (TQueueManager* M = shell_.Manager()) M->StartDownloads(false);
        },
        [this] {
            if (TQueueManager* M = shell_.Manager()) M->StopAll();
        });
    if (CurrentOptions()->AConnect == 2) DialerWindow(true);
    // The local web server stays reachable when the desktop sends connections through a proxy.
    AddLocalhostToProxyBypass(this);

    pgcItem_ = new QTabWidget(this);
    pgcItem_->setObjectName("pgcItem");
    auto* Projects = new QWidget(pgcItem_);
    Projects->setObjectName("pgProjects");
    auto* Layout = new QVBoxLayout(Projects);
    Layout->setContentsMargins(0, 0, 0, 0);
    tree_ = new QTreeView(Projects);
    tree_->setObjectName("Tree");
    tree_->setHeaderHidden(true);
    tree_->setModel(&shell_.Tree());
    tree_->setUniformRowHeights(true);
    Layout->addWidget(tree_);
    pgcItem_->addTab(Projects, tr("Projects"));
    // The download monitor: the Queue page beside the projects, its panel below them.
    monitor_ = new TDownloadMonitor(this);
    statusHints_ = new TStatusHints(*statusBar(), Q(UIString(uisReady)));
    {
        auto* Tick = new QTimer(statusHints_);
        connect(Tick, &QTimer::timeout, statusHints_, [H = statusHints_] { H->Tick(); });
        Tick->start(1000);
    }
    monitor_->OnStatusText = [this](const std::string& Text) { statusHints_->ShowHint(Q(Text)); };
    monitor_->OnSelectProject = [this](TDClass& P) {
        SelectNode(&P);
        if (pgcItem_) pgcItem_->setCurrentIndex(0);
    };
    monitor_->OnConnectionSetup = [this] { RunOptionsCommand(this, shell_, kPageConnection, false); };
    monitor_->Connections().SetModes(shell_.Settings().Int(TSetting::LoadedCol), shell_.Settings().Int(TSetting::SizeCol));
    monitor_->SetHighlight(shell_.Settings().Bool(TSetting::ConnsHighlight));
    pgcItem_->addTab(monitor_->QueuePage(), tr("Queue"));
    // Source editor tabs, with their commands in the "Editor" menu.
    sourceEditors_ = new TSourceEditorTabs(pgcItem_);
    sourceEditors_->setObjectName("pgEditor");
    sourceEditors_->WordWrap = shell_.Settings().Bool(TSetting::KeepWordWrap);
    pgcItem_->addTab(sourceEditors_, tr("Editor"));
    auto* EditorMenu = menuBar()->addMenu(tr("Edit&or"));
    EditorMenu->setObjectName("miEditor");
    sourceEditors_->AddCommandsTo(EditorMenu);
    connect(sourceEditors_, &TSourceEditorTabs::WordWrapChanged, this,
            [this](bool On) { shell_.Settings().SetBool(TSetting::KeepWordWrap, On); });
    // The charts: two more pages of the bottom panel, the speed chart in the status bar.
    systemMonitor_ = new TSystemMonitor(this);
    systemMonitor_->AddPages(*monitor_->BottomPanel());
    systemMonitor_->Speed = [this] { return shell_.AverageSpeed(); };
    systemMonitor_->QueuedFiles = [this] { return QueuedFileCount(shell_.Manager()); };
    AddSchedulePages(shell_, *monitor_->BottomPanel(), *tree_, statusBar());
    AddRecentDownloadsMenu(shell_, *View, LocalDateTimeOf(shell_.Clock().NowSeconds()));
    // The built-in browser, right of the left page control. Its engine starts with the first
    // tab. A download a page asks for is handed in as a link, as a browser's hand-off is.
    browser_ = new TBrowserTabsView(this);
    browser_->SetPopupBehavior(PopupBehaviorFrom(shell_.Settings().Int(TSetting::BrowserPopupBehavior)));
    browser_->LoadHistory();
    connect(browser_, &TBrowserTabsView::StatusText, this, [this](const QString& Text) {
        statusHints_->ShowHint(Text.isEmpty() ? std::nullopt : std::optional<QString>(Text));
    });
    connect(browser_, &TBrowserTabsView::DownloadRequested, this,
            [this](const QString& Url, const QString& FileName, const QString& Referer) {
                THandoffRequest R;
                R.Link.Url = Url.toStdString();
                R.Link.Caption = FileName.toStdString();
                R.Link.Referer = Referer.toStdString();
                shell_.HandleArg(EncodeHandoffArgument(R));
            });
    connect(browser_, &TBrowserTabsView::PageSource, this, [this](const QString& Caption, const QString& Html) {
        const std::string Text = Html.toStdString();
        sourceEditors_->OpenSourceEditorTab(Caption.toStdString(), "text/html", &Text);
        pgcItem_->setCurrentWidget(sourceEditors_);
    });
    auto* BrowserMenu = new QMenu(tr("&Browser"), this);
    BrowserMenu->setObjectName("miBrowser");
    menuBar()->insertMenu(Tools->menuAction(), BrowserMenu);
    browser_->AddCommandsTo(*BrowserMenu);
    // Where a page's new window goes ("BrowserPopupBehavior"): one checked choice of three.
    {
        auto* Popups = BrowserMenu->addMenu(tr("Browser &Popups"));
        Popups->setObjectName("mpWBBrowserPopups");
        auto* Group = new QActionGroup(Popups);
        const int Current = int(PopupBehaviorFrom(shell_.Settings().Int(TSetting::BrowserPopupBehavior)));
        const struct {
            const char* Name;
            const char* Caption;
            TPopupBehavior Behavior;
        } Choices[] = {
            {"mpWBNewTab", QT_TR_NOOP("Open in a New &Tab"), TPopupBehavior::NewTab},
            {"mpWBSameTab", QT_TR_NOOP("Open in the &Same Tab"), TPopupBehavior::SameTab},
            {"mpWBPopup", QT_TR_NOOP("Open in a Popup &Window"), TPopupBehavior::Window},
        };
        for (const auto& C : Choices) {
            QAction* A = Popups->addAction(tr(C.Caption));
            A->setObjectName(C.Name);
            A->setCheckable(true);
            A->setChecked(int(C.Behavior) == Current);
            Group->addAction(A);
            connect(A, &QAction::triggered, this, [this, B = C.Behavior] {
                shell_.Settings().SetInt(TSetting::BrowserPopupBehavior, int(B));
                browser_->SetPopupBehavior(B);
            });
        }
    }
    // The site map of the selected project: its rows open in the browser, and the row of the
    // page the current tab shows is selected.
    siteMap_ = new TSiteMapPanel(pgcItem_);
    pgcItem_->addTab(siteMap_, tr("Map"));
    const auto OpenItems = [this](const QStringList& Items, bool NewTab) {
        auto* P = dynamic_cast<TDClass*>(shell_.SelectedObject());
        // The local server's pages missing on disk belong to the project browsed last.
        if (P && !Items.isEmpty()) web::SetLastBrowsedProject(P->IID);
        for (qsizetype I = 0; I < Items.size(); ++I)
            if (!PlayStreamingItem(Items[I].toStdString(), P, P ? P->ParentFolder : nullptr))
                BrowseUrl(Items[I].toStdString(), P, P ? P->ParentFolder : nullptr, NewTab || I > 0);
    };
    connect(siteMap_, &TSiteMapPanel::OpenItems, this, OpenItems);
    // The details of a file row over the project's map go to the status bar.
    siteMap_->ProjectLevels = [this](std::uint64_t Owner) {
        auto* P = dynamic_cast<TDClass*>(shell_.SelectedObject());
        return P && P->Serial() == Owner ? int(P->Lev) : 0;
    };
    connect(siteMap_, &TSiteMapPanel::MapFileDetails, this, [this](const QString& Text) {
        if (pgcItem_->currentWidget() == siteMap_ && !Text.isEmpty()) statusHints_->ShowHint(Text);
    });
    // The disabled URLs of the project whose map is shown, below the map.
    disabledUrls_ = new TDisabledUrlsPanel(shell_.Commands().DisabledUrls, siteMap_);
    disabledUrls_->MapView = &siteMap_->View();
    disabledUrls_->MapHasRows = [this] {
        for (const TMapPath& M : siteMap_->SelectedPaths())
            if (!M.Path.empty()) return true;
        return false;
    };
    disabledUrls_->DisableMapRows = [this] {
        if (auto* P = dynamic_cast<TDClass*>(shell_.SelectedObject()))
            DisableThroughMemo(*P, MapPathTexts(siteMap_->SelectedPaths()), shell_.Commands().DisabledUrls);
    };
    siteMap_->SetBottom(disabledUrls_, shell_.Settings().Int(TSetting::DisabledUrlsHeight));
    // The Levels page: every showing starts again from all links of the start page.
    levels_ = new TLevelsPanel(pgcItem_);
    levels_->SelectedProject = [this] { return dynamic_cast<TDClass*>(shell_.SelectedObject()); };
    levels_->Manager = [this] { return shell_.Manager(); };
    pgcItem_->addTab(levels_, tr("Levels"));
    connect(levels_, &TLevelsPanel::OpenItems, this, OpenItems);
    connect(pgcItem_, &QTabWidget::currentChanged, levels_, [this] {
        if (pgcItem_->currentWidget() == levels_) levels_->SetScope(TLevelsScope::All);
    });
    connect(browser_, &TBrowserTabsView::CurrentAddressChanged, siteMap_, &TSiteMapPanel::FollowAddress);
    auto* MapPage = BrowserMenu->addAction(tr("Site &Map"));
    MapPage->setObjectName("miVSiteMap");
    MapPage->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_M));
    connect(MapPage, &QAction::triggered, this, [this] {
        pgcItem_->setCurrentWidget(siteMap_);
        siteMap_->setFocus();
    });
    auto* LevelsPage = BrowserMenu->addAction(tr("&Levels"));
    LevelsPage->setObjectName("miVLevels");
    LevelsPage->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L));
    connect(LevelsPage, &QAction::triggered, this, [this] {
        pgcItem_->setCurrentWidget(levels_);
        levels_->setFocus();
    });
    // Browse: the Map page's selected rows, the selected saved page, the Queue page's selected
    // URLs, else the selected projects' start pages.
    QAction* BrowseHere = nullptr;
    for (const bool NewTab : {false, true}) {
        auto* Browse = BrowserMenu->addAction(NewTab ? tr("B&rowse in a new tab") : tr("B&rowse"));
        Browse->setObjectName(NewTab ? "mpTBrowseNewTab" : "miTBrowse");
        if (!NewTab) BrowseHere = Browse;
        connect(Browse, &QAction::triggered, this, [this, NewTab] {
            QWidget* Page = pgcItem_->currentWidget();
            if (Page == siteMap_) return siteMap_->Browse(NewTab);
            if (Page == levels_) return levels_->Browse(NewTab);
            if (savePages_ && Page == savePages_->ListView()) return savePages_->OpenSelected();
            const auto Mods = QGuiApplication::keyboardModifiers();
            const auto InNewTab = [NewTab, Mods](std::size_t Items) {
                return BrowseInNewTab(Items, NewTab, Mods & Qt::ShiftModifier, Mods & Qt::ControlModifier);
            };
            if (monitor_ && Page == monitor_->QueuePage()) {
                const std::vector<std::string> Urls = monitor_->SelectedQueueUrls();
                TDClass* P = monitor_->ShownQueueProject();
                if (P && !Urls.empty()) web::SetLastBrowsedProject(P->IID);
                for (std::size_t I = 0; I < Urls.size(); ++I)
                    BrowseUrl(Urls[I], P, P ? P->ParentFolder : nullptr, InNewTab(Urls.size()) || I > 0);
                return;
            }
            std::vector<TDClass*> Projects;
            for (const QModelIndex& I : tree_->selectionModel()->selectedRows())
                if (auto* P = dynamic_cast<TDClass*>(TProjectTreeModel::ObjectAt(I))) Projects.push_back(P);
            for (std::size_t I = 0; I < Projects.size(); ++I) {
                TDClass& P = *Projects[I];
                // Browsing a project reads its news: the node is no longer drawn bold.
                if (P.Flags & kUnreadFlag) {
                    P.Flags &= ~kUnreadFlag;
                    shell_.Tree().Renamed(&P);
                }
                if (const auto Days = NotUpdatedWarningDays(P.URL, P.LastStart, P.LastEnd, Now())) {
                    // "You have not updated the Project for %s days"
                    std::string Text = UIString(116);
                    if (const auto At = Text.find("%s"); At != std::string::npos) Text.replace(At, 2, std::to_string(*Days));
                    ShowErrorBox(Text, UIString(uisInformation));
                }
                if (I == 0) web::SetLastBrowsedProject(P.IID);
                if (!PlayStreamingItem(P.GetStartPagePath(false), Projects[I], P.ParentFolder))
                    BrowseUrl(P.GetStartPagePath(false), Projects[I], P.ParentFolder, InNewTab(Projects.size()) || I > 0);
            }
        });
    }
    // Browse with AutoSave: pages missing from the browsed copy are downloaded into its project
    // when the browser asks for them (Ctrl held: only those the project's filters take), until
    // another project is selected.
    auto* AutoSave = BrowserMenu->addAction(tr("Browse with &AutoSave"));
    AutoSave->setObjectName("tbBrowseAutoSave");
    AutoSave->setToolTip(tr("Browse and click on links to missing pages to complete a partial download"));
    connect(AutoSave, &QAction::triggered, this, [this, BrowseHere] {
        web::SetAutoSave(true);
        shell_.Commands().CheckAddedLinks = QGuiApplication::keyboardModifiers() & Qt::ControlModifier;
        BrowseHere->trigger();
    });
    // Browse With: the selected project's starting URLs and its dated archive folders, each
    // opened from the downloaded copy in the current tab.
    auto* BrowseWith = BrowserMenu->addMenu(tr("Browse &With"));
    BrowseWith->setObjectName("miVBrowseWith");
    const auto OpenWith = [this](std::string Url, const std::string& Archive) {
        auto* P = dynamic_cast<TDClass*>(shell_.SelectedObject());
        if (!P) return;
        web::SetLastBrowsedProject(P->IID);
        if (P->Flags & kUnreadFlag) {
            P->Flags &= ~kUnreadFlag;
            shell_.Tree().Renamed(P);
        }
        if (!Archive.empty()) Url = P->PrevURL;
        std::int32_t Extra = 0;
        const std::string Path = BrowseWithPath(Archive, P->UrlToLocalName(Url, false, nullptr, Extra));
        if (!Path.empty()) BrowseUrl(Path, P, P->ParentFolder, false);
    };
    connect(BrowseWith, &QMenu::aboutToShow, this, [this, BrowseWith, OpenWith] {
        BrowseWith->clear();
        auto* P = dynamic_cast<TDClass*>(shell_.SelectedObject());
        if (!P) return;
        const auto Caption = [](const std::string& Text) { return QString::fromStdString(Text).replace('&', "&&"); };
        for (const std::string& Url : BrowseWithUrls(P->URL, P->PrevURL))
            connect(BrowseWith->addAction(Caption(Url)), &QAction::triggered, this, [OpenWith, Url] { OpenWith(Url, {}); });
        const std::vector<TArchiveFolder> Archives = BrowseWithArchives(P->ArchivesList);
        if (!Archives.empty()) BrowseWith->addSeparator();
        for (const TArchiveFolder& A : Archives) {
            QAction* Item = BrowseWith->addAction(Caption(FormatDateTimeText(A.Date)));
            Item->setToolTip(QString::fromStdString(A.Entry));
            connect(Item, &QAction::triggered, this, [OpenWith, Entry = A.Entry] { OpenWith({}, Entry); });
        }
    });
    // The page the current tab shows, from the site or from its downloaded copy: a local page
    // offers the site, another page the copy below the selected project's or folder's folder.
    auto* Online = BrowserMenu->addAction(tr("Browse Current URL &Online"));
    Online->setObjectName("mpFSBrowseOnline");
    auto* Offline = BrowserMenu->addAction(tr("Browse Current URL O&ffline"));
    Offline->setObjectName("mpFSBrowseOffline");
    connect(BrowserMenu, &QMenu::aboutToShow, this, [this, Online, Offline] {
        TBrowserTabView* T = browser_->Current();
        const std::string Address = T && T->HasDocument() ? T->Location().toString().toStdString() : "";
        const bool Local = IsLocalBrowserAddress(Address, web::WebServerPort());
        Online->setVisible(Local);
        Offline->setVisible(!Local);
        Online->setEnabled(!Address.empty());
        Offline->setEnabled(!Address.empty());
    });
    connect(Online, &QAction::triggered, this, [this] {
        TBrowserTabView* T = browser_->Current();
        if (!T || !T->HasDocument()) return;
        const std::string Site = OnlineAddressOf(T->Location().toString().toStdString());
        if (!Site.empty()) browser_->Browse(Site, false);
    });
    connect(Offline, &QAction::triggered, this, [this] {
        TBrowserTabView* T = browser_->Current();
        if (!T || !T->HasDocument()) return;
        std::string Url = T->Location().toString().toStdString();
        TQBClass* Selected = shell_.SelectedObject();
        if (auto* P = dynamic_cast<TDClass*>(Selected)) {
            std::int32_t Extra = 0;
            const std::string Name = P->UrlToLocalName(Url, false, nullptr, Extra);
            return BrowseUrl(Name, P, P->ParentFolder, false);
        }
        if (auto* F = dynamic_cast<TDContainer*>(Selected)) {
            UrlToRelativeName(nullptr, Url, false, true, false, nullptr, nullptr, {});
            return BrowseUrl(Url, nullptr, F, false);
        }
        BrowseUrl(Url, nullptr, nullptr, false);
    });
    browser_->SetShowImages(shell_.Settings().Bool(TSetting::IBShowImages));
    browser_->SetFixedTabWidth(shell_.Settings().Int(TSetting::WBTabsWidth));
    connect(browser_, &TBrowserTabsView::FixedTabWidthChanged, this,
            [this](int Width) { shell_.Settings().SetInt(TSetting::WBTabsWidth, Width); });
    connect(browser_, &TBrowserTabsView::HomePageChosen, this,
            [this](const QString& Url) { shell_.Settings().SetText(TSetting::HomePage, Url.toStdString()); });
    connect(browser_, &TBrowserTabsView::ShowImagesChanged, this,
            [this](bool On) { shell_.Settings().SetBool(TSetting::IBShowImages, On); });
    // The tabs of the last run (kept by CollectSettings) open again on request.
    QAction* Restore = BrowserMenu->addAction(tr("Restore Browser &Tabs"));
    Restore->setObjectName("tbTRestoreTabs");
    Restore->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_R));
    connect(BrowserMenu, &QMenu::aboutToShow, this, [this, Restore] {
        Restore->setEnabled(!shell_.Settings().Text(TSetting::BrowserTabs).empty());
    });
    connect(Restore, &QAction::triggered, this, [this] { RestoreBrowserTabs(); });
    savePages_ = new TSavePageControl(*browser_, this);
    savePages_->Manager = [this] { return shell_.Manager(); };
    savePages_->Selected = [this] { return shell_.SelectedObject(); };
    savePages_->Log = [this](const std::string& Text) { monitor_->Log().AddLine(Text, "SAVE PAGE", 0); };
    savePages_->BrowseFile = [this](const std::string& File, TDClass& P) { BrowseUrl(File, &P, nullptr, true); };
    savePages_->NewProject = [this](const std::string& Url, const std::string& Title) -> TDClass* {
        TProjectFromUrl R;
        R.Text = Url;
        R.Caption = Title;
        R.CleanUp = false;
        const std::vector<TDClass*> Made = CreateProjectsFromUrl(shell_.Tree(), shell_.SelectedObject(), R, UIString(uisDefault));
        if (Made.empty() || !Made.front()) return nullptr;
        shell_.SelectObject(Made.front());
        return Made.front();
    };
    savePages_->AddCommandsTo(*BrowserMenu);
    savePages_->PlaceIn(*pgcItem_, *statusBar());
    savePages_->ConnectProjectCommands(shell_.Commands().Window);
    formCapture_ = new TFormCaptureControl(*browser_, this);
    formCapture_->Shell = &shell_;
    formCapture_->MayAddProjects = [this] { return !treeCommands_ || treeCommands_->MayAddProjects(); };
    formCapture_->AddCommandsTo(*BrowserMenu);
    connect(formCapture_, &TFormCaptureControl::ProjectMade, this, [this](TQBClass* Made) {
        if (pgcItem_) pgcItem_->setCurrentIndex(0);
        SelectNode(Made);
        if (tree_) tree_->setFocus();
    });
    auto* Top = new QSplitter(Qt::Horizontal, this);
    Top->setObjectName("splSiteMapBrowser");
    Top->addWidget(pgcItem_);
    Top->addWidget(browser_);
    whois_ = new TWhoisPanel(Top);
    whois_->hide();
    Top->addWidget(whois_);
    auto* WhoisShown = BrowserMenu->addAction(tr("&Whois Lookup"));
    WhoisShown->setObjectName("tbWWWhoisL");
    WhoisShown->setCheckable(true);
    WhoisShown->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H));
    connect(WhoisShown, &QAction::toggled, whois_, [this](bool On) {
        whois_->setVisible(On);
        if (On) whois_->setFocus();
    });
    connect(whois_, &TWhoisPanel::Closed, WhoisShown, [WhoisShown] { WhoisShown->setChecked(false); });
    auto* WhoisProject = BrowserMenu->addAction(tr("Whois of the Selected &Project"));
    WhoisProject->setObjectName("miFWhois");
    connect(WhoisProject, &QAction::triggered, this, [this, WhoisShown] {
        auto* P = dynamic_cast<TDClass*>(shell_.SelectedObject());
        if (!P) return;
        WhoisShown->setChecked(true);
        whois_->LookUp(P->URL);
    });
    connect(whois_, &TWhoisPanel::OpenMap, this, [](const QString& Address) {
        const QUrl Url(Address);
        if (Url.scheme() == "https" || Url.scheme() == "http") QDesktopServices::openUrl(Url);
    });
    Top->setStretchFactor(0, 2);
    Top->setStretchFactor(1, 3);
    auto* Split = new QSplitter(Qt::Vertical, this);
    Split->setObjectName("splMonitor");
    Split->addWidget(Top);
    Split->addWidget(monitor_->BottomPanel());
    Split->setStretchFactor(0, 3);
    Split->setStretchFactor(1, 2);
    // The window's work area, and over it, full-window, the start page.
    auto* Central = new QStackedWidget(this);
    Central->setObjectName("stkCentral");
    Central->addWidget(Split);
    setCentralWidget(Central);
    // The ribbon over the work area: command groups, the selected project's filters and the
    // quick settings of the most used options (they show again what the Options dialog stored).
    ribbon_ = new TRibbon(this);
    auto* RibbonBar = new QToolBar(tr("Ribbon"), this);
    RibbonBar->setObjectName("tbRibbon");
    RibbonBar->setMovable(false);
    // The ribbon's groups never make the window wider than the screen: on a narrow screen its
    // last groups are cut at the window's edge instead of the whole window's right side.
    ribbon_->setMinimumWidth(kRibbonMinimumWidth);
    RibbonBar->addWidget(ribbon_);
    addToolBar(RibbonBar);
    auto* MonitorMenu = new QMenu(tr("&Monitor"), this);
    MonitorMenu->setObjectName("miMonitor");
    menuBar()->insertMenu(Tools->menuAction(), MonitorMenu);
    monitor_->BuildMenu(*MonitorMenu);
    auto* DownloadMenu = new QMenu(tr("&Download"), this);
    DownloadMenu->setObjectName("miDownload");
    menuBar()->insertMenu(MonitorMenu->menuAction(), DownloadMenu);
    auto* Control = new TDownloadControl(shell_, this);
    Control->BuildMenu(*DownloadMenu);
    // On the Levels page Start queues the page's selected links.
    Control->StartOnShownPage = [this] {
        // On the Map page Start queues the addresses of the selected files into the project.
        if (pgcItem_->currentWidget() == siteMap_) {
            auto* P = dynamic_cast<TDClass*>(shell_.SelectedObject());
            const std::vector<std::string> Urls = siteMap_->SelectedFileUrls();
            if (!P || Urls.empty()) return false;
            bool Queued = false;
            for (std::string Url : Urls) {
                StripDefaultDocument(Url);
                if (!Url.empty() && AddUrlToQueue(*P, Url, nullptr, false)) Queued = true;
            }
            if (TQueueManager* M = shell_.Manager(); Queued && M && !M->Paused) M->StartDownloads(false);
            return true;
        }
        if (pgcItem_->currentWidget() != levels_) return false;
        levels_->StartSelected();
        return true;
    };
    Control->BuildIconMenu(*View);
    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { NodeSelected(); });
    // The Edit menu: the clipboard commands of the Projects page and drops onto the tree.
    auto* Edit = new QMenu(tr("&Edit"), this);
    Edit->setObjectName("miEdit");
    menuBar()->insertMenu(View->menuAction(), Edit);
    editCommands_ = new TProjectEditCommands(shell_, *this, *tree_, *Edit);
    treeCommands_ = new TProjectTreeCommands(shell_, *this, *tree_, *File, *Edit, editCommands_, View->menuAction());
    treeCommands_->StartOnShownPage = Control->StartOnShownPage;
    // Help > Check for New Version: one check at a time; its status shows on the status bar. A
    // check, by hand or automatic, counts as the last one from today.
    if (auto* Help = findChild<QMenu*>("miHelp")) {
        auto* Versions = new TVersionCheck(this);
        Versions->Status = [this](const QString& Text) { statusHints_->ShowHint(Text); };
        QAction* Check = Help->addAction(tr("Check for &New Version"));
        Check->setObjectName("miHCheck");
        connect(Check, &QAction::triggered, Versions, [this, Versions] {
            if (Versions->Running()) return;
            shell_.RecordVersionCheck();
            Versions->Start(true);
        });
        shell_.StartVersionCheck = [this, Versions] {
            if (Versions->Running() || findChild<QDialog*>("dlgAbout")) return false;
            Versions->Start(false);
            return true;
        };
    }
    // The bottom panel's views, the browser's Home, Print and text sizes, Help > Contents, the
    // drawing of the tree and the queue.
    TViewCommands::TParts ViewParts;
    ViewParts.Bottom = monitor_->BottomPanel();
    ViewParts.LeftPages = pgcItem_;
    ViewParts.TopSplitter = Top;
    ViewParts.Whois = whois_;
    ViewParts.Browser = browser_;
    ViewParts.Tree = tree_;
    ViewParts.QueueList = monitor_->QueueView();
    ViewParts.SiteMap = siteMap_;
    auto* ViewCommands = new TViewCommands(shell_, *this, ViewParts);
    ViewCommands->AddPanelCommands(*MonitorMenu, *View);
    ViewCommands->AddBrowserCommands(*BrowserMenu, browser_->findChild<QToolBar*>("tbBrowser"));
    viewCommands_ = ViewCommands;
    // The Home button's drop-down: the Favorites folders (opened in the current tab), Open File,
    // Welcome Page and Set as Home Page.
    if (auto* Bar = browser_->findChild<QToolBar*>("tbBrowser"))
        if (auto* HomeAction = findChild<QAction*>("tbWBHome2")) {
            auto* HomeMenu = new QMenu(this);
            auto* Home = new THomeMenu(*HomeMenu, *browser_, bookmarks_, this);
            Home->WelcomePage = [ViewCommands] { ViewCommands->Home(false); };
            THomeMenu::AttachToButton(*HomeMenu, *Bar, *HomeAction);
        }
    if (auto* Help = findChild<QMenu*>("miHelp")) ViewCommands->AddHelpCommands(*Help);
    // The tree's double click browses the project's start page (Ctrl or Shift: in a new tab).
    shell_.Commands().Window.BrowseOffline = [this](TDClass& P) {
        const auto Mods = QGuiApplication::keyboardModifiers();
        BrowseUrl(P.GetStartPagePath(false), &P, P.ParentFolder, Mods & (Qt::ControlModifier | Qt::ShiftModifier));
    };
    shell_.Commands().Window.BrowseUrl = [this](const std::string& Url) { BrowseUrl(Url, nullptr, nullptr, false); };
    // Found files open in the browser with the searched words marked.
    treeCommands_->BrowseUrl = [this](const std::string& Url, const std::string& Words) {
        if (browser_) browser_->BrowseHighlighted(Url, Words);
    };
    auto* DeletedProjects = Edit->addAction(tr("Deleted Pro&jects..."));
    DeletedProjects->setObjectName("miEDeletedProjects");
    connect(DeletedProjects, &QAction::triggered, this, [this] { ShowDeletedProjects(this, shell_); });
    // Select All works on the tree: its key only while the tree has the focus, so that text
    // fields and the source editor keep theirs. A plain click (without Shift or Ctrl) then
    // narrows the selection to the node clicked, as the tree's extended selection does.
    auto* SelectAll = Edit->addAction(tr("&Select All"));
    SelectAll->setObjectName("miESelectAll");
    SelectAll->setShortcut(QKeySequence::SelectAll);
    SelectAll->setShortcutContext(Qt::WidgetShortcut);
    tree_->addAction(SelectAll);
    connect(SelectAll, &QAction::triggered, this, [this] { SelectNodeAndSiblings(); });

    // The start page: the Project Wizard command and View > Start Page show it.
    startPage_ = new TdlgDXImages(shell_, *this, *Central);
    startPage_->MayAddProjects = [this] { return treeCommands_->MayAddProjects(); };
    startPage_->OpenPropertiesAt = [this](TDClass& P, int Page) { treeCommands_->OpenPropertiesAt(P, Page); };
    startPage_->ShowProject = [this](TDClass& P) {
        SelectNode(&P);
        pgcItem_->setCurrentIndex(0);
        tree_->setFocus();
    };
    startPage_->OnClosed = [this] { tree_->setFocus(); };
    // The pictures of projects' first pages, made by the helper beside the program.
    screenshots_ = new TScreenshotMaker((QCoreApplication::applicationDirPath() + "/tarnwell-screenshot").toStdString(), this);
    screenshots_->Done = [this](std::int32_t IID, bool Stored) { startPage_->ScreenshotDone(IID, Stored); };
    startPage_->TakeScreenshot = [this](TDClass& P) { TakeProjectScreenshot(P); };
    treeCommands_->ShowStartPageTasks = [this] {
        if (shell_.Settings().Bool(TSetting::RibbonInvisible)) return false;
        startPage_->Popup(TStartTab::Tasks);
        return true;
    };
    auto* StartPage = View->addAction(tr("S&tart Page"));
    StartPage->setObjectName("miVStartPage");
    StartPage->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    connect(StartPage, &QAction::triggered, this, [this] { startPage_->Popup(TStartTab::Tasks); });

    auto* Gauge = new QProgressBar(statusBar());
    Gauge->setObjectName("prStatus5");
    // Deleting files reports 0 to 200 (the files, then the emptied folders).
    Gauge->setRange(0, 200);
    Gauge->setMaximumWidth(160);
    Gauge->hide();
    statusBar()->addPermanentWidget(Gauge);
    auto* Graph = new QWidget(statusBar());
    Graph->setFixedSize(150, 18);
    statusBar()->addPermanentWidget(Graph);
    systemMonitor_->SetupSpeedChart(Graph, {});
    systemMonitor_->Start();
    // The projects' change notices: statistics texts, received bytes, unread marks, pictures.
    TProjectNotices::THooks NoticeHooks;
    NoticeHooks.Selected = [this] { return shell_.SelectedObject(); };
    NoticeHooks.Closing = [this] { return shell_.Closing(); };
    NoticeHooks.ReceivedBytes = [this](std::int64_t Bytes) { shell_.AddReceivedBytes(Bytes); };
    NoticeHooks.RefreshPictures = [this](TDClass& P) { shell_.Commands().RefreshPictures(P); };
    NoticeHooks.SizeDisplay = [this] { return shell_.Settings().Int(TSetting::LSizeDisplay); };
    NoticeHooks.SetSizeDisplay = [this](int Unit) { shell_.Settings().SetInt(TSetting::LSizeDisplay, Unit); };
    // A project's starting URL moved: asked, restarted or left by "ConfirmURLMoved".
    TUrlMovedPrompt::THooks MovedHooks;
    MovedHooks.Mode = [this] { return shell_.Settings().Int(TSetting::ConfirmURLMoved); };
    MovedHooks.Ask = [this](const std::string& Question) {
        const auto B = QMessageBox::question(this, Q(UIString(6)), Q(Question).replace("\r\n", "\n"),
                                             QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                                             QMessageBox::Yes);
        return B == QMessageBox::Yes ? TUrlMovedAnswer::Yes
               : B == QMessageBox::No ? TUrlMovedAnswer::No
                                      : TUrlMovedAnswer::Cancel;
    };
    MovedHooks.ShowWindow = [this] { shell_.ShowWindow(); };
    MovedHooks.PasswordAccepted = [this](TDClass& P) { return AskProjectPassword(this, P); };
    MovedHooks.Select = [this](TDClass& P) { SelectNode(&P); };
    MovedHooks.DialogOpen = [] { return QApplication::activeModalWidget() != nullptr; };
    MovedHooks.OpenProperties = [this](TDClass& P) {
        if (shell_.Commands().Window.OpenProperties) shell_.Commands().Window.OpenProperties(P);
    };
    MovedHooks.Start = [](TDClass& P) { PostProjectCommand(TMainCommand::Start, P.IID); };
    MovedHooks.Closing = [this] { return shell_.Closing(); };
    auto* Moved = new TUrlMovedPrompt(std::move(MovedHooks), this);
    Moved->setObjectName("UrlMovedPrompt");
    NoticeHooks.Installed = [Moved](TDClass& P) { Moved->Install(P); };
    // Changed settings: a running queue takes the project's connection limits at once.
    NoticeHooks.SettingsChanged = [this](TDClass& P) {
        if (TQueueManager* M = shell_.Manager()) ApplyProjectChannels(*M, P);
    };
    notices_ = new TProjectNotices(std::move(NoticeHooks), this);
    notices_->AddStatusPanels(*statusBar());
    notices_->Follow(shell_.Tree());
    statusHints_->ShowHint(std::nullopt);

    if (CurrentOptions()->SysTray) PrepareTrayIcon();
    // The tree's context menu over the window's commands.
    popup_ = new TProjectPopup(shell_, *this, *tree_, *pgcItem_);
    popup_->BrowserShown = [this] { return browser_ && browser_->isVisible(); };
    popup_->AttachMapView(siteMap_->View());
    popup_->OpenInEditor = [this](const std::string& File) {
        sourceEditors_->OpenSourceEditorTab(File, "", nullptr);
        pgcItem_->setCurrentWidget(sourceEditors_);
    };
    levels_->EditFile = popup_->OpenInEditor;
    connect(pgcItem_, &QTabWidget::currentChanged, this, [this] { ItemPageChanged(); });
    // The left page control shown or hidden from the View menu.
    projectsShown_ = View->addAction(tr("&Projects"));
    projectsShown_->setObjectName("miVProjects");
    projectsShown_->setCheckable(true);
    projectsShown_->setChecked(true);
    connect(projectsShown_, &QAction::toggled, this, [this] { UpdatePanelsLayout(); });
    // The built-in browser shown or hidden ("InternalBrowser"); while it is hidden, pages open in
    // the desktop's browser.
    internalBrowser_ = View->addAction(tr("&Internal Browser"));
    internalBrowser_->setObjectName("miVInternalBrowser");
    internalBrowser_->setCheckable(true);
    internalBrowser_->setChecked(shell_.Settings().Bool(TSetting::InternalBrowser));
    browser_->setVisible(internalBrowser_->isChecked());
    connect(internalBrowser_, &QAction::toggled, this, [this](bool On) {
        shell_.Settings().SetBool(TSetting::InternalBrowser, On);
        browser_->setVisible(On);
        UpdatePanelsLayout();
    });
    // The Referer column of the Queue page as the last run left it.
    monitor_->SetRefererWidths(shell_.Settings().Int(TSetting::QueueCol0), shell_.Settings().Int(TSetting::QueueCol1));
    monitor_->SetShowReferers(shell_.Settings().Bool(TSetting::QueueShowReferers));
    monitor_->ColorMode = [this] { return shell_.Settings().Int(TSetting::ColorizeQueue); };
    monitor_->SetColorMode = [this](int Mode) { shell_.Settings().SetInt(TSetting::ColorizeQueue, Mode); };
    BuildKeysAndLooks();
    BuildRibbonHooks();
    // The panel below the map shows what Disable from loading added.
    if (auto* Disable = findChild<QAction*>("mpTDisable"); Disable && disabledUrls_)
        connect(Disable, &QAction::triggered, disabledUrls_, &TDisabledUrlsPanel::Reload);
    SelectNode(shell_.SelectedObject());
}

void TMainForm::UpdatePanelsLayout() {
    if (layoutBusy_ || !pgcItem_) return;
    layoutBusy_ = true;
    const bool Pages = projectsShown_ && projectsShown_->isChecked();
    pgcItem_->setVisible(Pages);
    // The splitter beside the browser has a handle only while both sides show.
    if (auto* Split = findChild<QSplitter*>("splSiteMapBrowser"))
        Split->setHandleWidth(Pages && browser_ && browser_->isVisible() && !browser_->isFullScreen() ? 3 : 0);
    layoutBusy_ = false;
}

void TMainForm::ItemPageChanged() {
    // What was typed into the disabled addresses of the page left becomes the project's list.
    TDisabledUrlMemo& Memo = shell_.Commands().DisabledUrls;
    Memo.WriteBack();
    QWidget* Page = pgcItem_->currentWidget();
    if (auto* Rename = findChild<QAction*>("miFRename")) Rename->setEnabled(Page == tree_->parentWidget());
    if (Page == siteMap_) {
        Memo.Show(dynamic_cast<TDClass*>(shell_.SelectedObject()));
        // "MapMode" may have changed meanwhile.
        ShowSiteMap(dynamic_cast<TDClass*>(shell_.SelectedObject()));
    }
    if (disabledUrls_) disabledUrls_->Reload();
    // The Queue page shows the selected project's queue when it has one.
    if (monitor_ && Page == monitor_->QueuePage()) monitor_->ProjectSelected(dynamic_cast<TDClass*>(shell_.SelectedObject()));
}

void TMainForm::ApplyStoredGeometry() {
    const auto& S = shell_.Settings();
    QRect Desktop(0, 0, 1 << 16, 1 << 16);
    if (const QScreen* Screen = QGuiApplication::primaryScreen()) Desktop = Screen->virtualGeometry();
    int Left = S.Int(TSetting::Left), Top = S.Int(TSetting::Top);
    // A size stored on a larger screen is cut to this one's free area.
    QSize Size(S.Int(TSetting::Width), S.Int(TSetting::Height));
    if (const QScreen* Screen = QGuiApplication::primaryScreen(); Screen && !Screen->availableGeometry().isEmpty())
        Size = Size.boundedTo(Screen->availableGeometry().size());
    resize(Size);
    if (Left != kUnsetPosition && Top != kUnsetPosition) {
        Left = ClampToDesktop(Left, Desktop.left(), Desktop.right() + 1);
        Top = ClampToDesktop(Top, Desktop.top(), Desktop.bottom() + 1);
        move(Left, Top);
    }
}

void TMainForm::RestoreWindowState() {
    try {
        TRegistryE Store;
        if (!Store.OpenKey(std::string(kSettingsKey) + "\\" + std::string(kToolbarKey), false)) return;
        if (!Store.ValueExists("State")) return;
        const std::string State = Base64Decode(Store.ReadString("State"));
        restoreState(QByteArray(State.data(), qsizetype(State.size())));
    } catch (const std::exception&) {
        // A layout that cannot be read leaves the window as it is made.
    }
}

void TMainForm::SaveWindowState(TRegistryE&) {
    try {
        TRegistryE Store;
        if (!Store.OpenKey(std::string(kSettingsKey) + "\\" + std::string(kToolbarKey), true)) return;
        const QByteArray State = saveState();
        Store.WriteString("State", Base64Encode(std::string_view(State.constData(), std::size_t(State.size()))));
    } catch (const std::exception&) {
        // The layout is not essential: the next start makes the window as it is made.
    }
}

void TMainForm::CollectSettings(TShellSettings& S) {
    const QRect Normal = normalGeometry().isValid() ? normalGeometry() : geometry();
    S.SetInt(TSetting::Left, Normal.x());
    S.SetInt(TSetting::Top, Normal.y());
    S.SetInt(TSetting::Width, Normal.width());
    S.SetInt(TSetting::Height, std::max(Normal.height(), 400));
    S.SetBool(TSetting::Maximized, isMaximized());
    S.SetBool(TSetting::StatusBar, statusBar()->isVisible());
    S.SetBool(TSetting::ShowWelcomePage, web::ShowWelcomePage());
    if (monitor_) {
        S.SetInt(TSetting::LoadedCol, monitor_->Connections().LoadedMode());
        if (siteMap_ && siteMap_->BottomHeight() > 0) S.SetInt(TSetting::DisabledUrlsHeight, siteMap_->BottomHeight());
        S.SetInt(TSetting::SizeCol, monitor_->Connections().SizeMode());
        S.SetBool(TSetting::ConnsHighlight, monitor_->Connections().Highlight);
        S.SetBool(TSetting::QueueShowReferers, monitor_->ShowReferers());
        const auto [UrlWidth, RefererWidth] = monitor_->RefererWidths();
        S.SetInt(TSetting::QueueCol0, UrlWidth);
        S.SetInt(TSetting::QueueCol1, RefererWidth);
    }
    if (pgcItem_) S.SetInt(TSetting::ProjectsWidth, pgcItem_->width());
    // The open browser tabs; a run that never opened the browser keeps the stored ones.
    if (browser_ && browser_->Count() > 0) {
        std::vector<TBrowserTab> Tabs;
        for (const std::string& L : browser_->Locations()) Tabs.push_back({false, L});
        S.SetText(TSetting::BrowserTabs, EncodeBrowserTabs(Tabs));
    }
    const std::int64_t Selected = shell_.Tree().NodeNumberOf(shell_.SelectedObject());
    S.SetInt(TSetting::TreeSelected, Selected > INT32_MAX ? -1 : std::int32_t(Selected));
}

void TMainForm::SelectNode(TQBClass* Object) {
    if (!tree_) return;
    const QModelIndex I = shell_.Tree().IndexOf(Object);
    // The selection becomes this node alone (the tree selects several nodes by hand only). The
    // node that is current already came from the tree itself: a Ctrl or Shift click makes it
    // current while it builds its selection, which must stay.
    if (I.isValid() && I != tree_->currentIndex())
        tree_->selectionModel()->setCurrentIndex(I, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TMainForm::SelectNodeAndSiblings() {
    // Only while the Projects page is shown (not the Queue page or the source editor).
    if (!tree_ || pgcItem_->currentWidget() != tree_->parentWidget()) return;
    const QModelIndex Current = tree_->currentIndex();
    if (!Current.isValid()) return;
    const QModelIndex Parent = Current.parent();
    QAbstractItemModel& M = shell_.Tree();
    const int Rows = M.rowCount(Parent);
    if (Rows == 0) return;
    tree_->selectionModel()->select(QItemSelection(M.index(0, 0, Parent), M.index(Rows - 1, 0, Parent)),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

void TMainForm::NodeSelected() {
    if (!tree_) return;
    TQBClass* O = TProjectTreeModel::ObjectAt(tree_->currentIndex());
    if (O && O != shell_.SelectedObject()) shell_.SelectObject(O);
    if (monitor_) monitor_->ProjectSelected(dynamic_cast<TDClass*>(O));
    ShowSiteMap(dynamic_cast<TDClass*>(O));
    if (levels_ && pgcItem_->currentWidget() == levels_) levels_->Rebuild();
    if (disabledUrls_ && pgcItem_->currentWidget() == siteMap_) {
        shell_.Commands().DisabledUrls.Show(dynamic_cast<TDClass*>(O));
        disabledUrls_->Reload();
    }
    if (savePages_) savePages_->ProjectSelected(dynamic_cast<TDClass*>(O));
    if (ribbon_) ribbon_->UpdateFileFilterButtons();
    if (notices_) notices_->SelectionChanged();
    // Another node chosen on the Projects page ends browsing with AutoSave.
    if (pgcItem_->currentWidget() == tree_->parentWidget() && O != lastProjectsNode_ && web::AutoSave())
        web::SetAutoSave(false);
    lastProjectsNode_ = O;
}

void TMainForm::showEvent(QShowEvent* Event) {
    QMainWindow::showEvent(Event);
    ShowOnce();
}

void TMainForm::ShowOnce() {
    if (shown_) return;
    shown_ = true;
    FormShow();
}

void TMainForm::ShowSiteMap(TDClass* P) {
    if (!siteMap_) return;
    // "MapMode" bit 0 clear: the selected project's URL map while the program keeps one for it;
    // otherwise (or without a map) its files on the disk.
    if (P && (shell_.Settings().Int(TSetting::MapMode) & 1) == 0 && P->UrlMapExists()) {
        if (siteMap_->ShowsMapOf(P->Serial()) || siteMap_->LoadsMapOf(P->Serial())) return;
        P->SaveUrlMap();  // the copy reads the file: what the project added is written first
        siteMap_->LoadProjectMap(P->LoadUrlMapCopy(), P->Caption, P->GetDownloadDir(), P->Serial(),
                                 P->GetStartPagePath(false));
        return;
    }
    siteMap_->ShowFolder(P ? P->GetDownloadDir() : std::string());
}

void TMainForm::StartWelcomeTimer() {
    if (welcome_) return;
    welcome_ = new TWelcomeTimer(this);
    welcome_->DataFolder = shell_.DataFolder();
    welcome_->ProgramName = "Tarnwell";
    welcome_->ServerPort = [] { return web::WebServerRunning() ? web::WebServerPort() : 0; };
    welcome_->Facts = [this] {
        TWelcomeFacts F;
        F.ShowWelcomePage = web::ShowWelcomePage();
        F.NoWelcomeArgument = shell_.CommandLine().Flags.NoWelcomePage;
        F.InternalBrowser = browser_ && shell_.Settings().Bool(TSetting::InternalBrowser);
        F.EngineCanStart = BrowserEngineCanStart();
        return F;
    };
    connect(welcome_, &TWelcomeTimer::Finished, this, [this](const std::optional<TWelcomeAlert>& Alert, bool Open) {
        if (shell_.Closing()) return;
        if (Open && viewCommands_) viewCommands_->Home(false);
        // Told whether or not the start page can show it: changes would be lost unnoticed.
        if (Alert) {
            auto* Box = new QMessageBox(QMessageBox::Warning, QString::fromStdString(Alert->Title),
                                        QString::fromStdString(Alert->Text + "\n\n" + Alert->Advice), QMessageBox::Ok,
                                        this);
            Box->setObjectName("dlgDataFolderAlert");
            Box->setTextFormat(Qt::PlainText);
            Box->setAttribute(Qt::WA_DeleteOnClose);
            Box->open();
        }
    });
    welcome_->Start();
}

void TMainForm::BuildFavoritesMenu() {
    auto* Favorites = menuBar()->addMenu(tr("F&avorites"));
    Favorites->setObjectName("miFImport5");
    // "/nobookmarks": the menu stays, but nothing is read until Refresh is chosen.
    bookmarks_ = new TBookmarkMenu(*Favorites, TBookmarkPlaces::OfUser(), this);
    if (shell_.CommandLine().Flags.NoBookmarks) bookmarks_->SetGroups({});
    // A bookmark becomes a project in the selected folder (the selected project's folder).
    bookmarks_->OnUrl = [this](const std::string& Caption, const std::string& Url) {
        if (treeCommands_ && !treeCommands_->MayAddProjects()) return;
        std::string Line = Url;
        const std::size_t Query = std::min(Line.find('?'), Line.size());
        std::replace(Line.begin(), Line.begin() + static_cast<std::ptrdiff_t>(Query), '\\', '/');
        NormalizeStartUrlLine(Line);
        if (pgcItem_) pgcItem_->setCurrentIndex(0);
        if (TQBClass* Made = shell_.NewProject(nullptr, ProjectTemplates().GetDefaultTemplate(), Line, Caption))
            SelectNode(Made);
        if (tree_) tree_->setFocus();
    };
    bookmarks_->OnMultiple = [this] {
        if (treeCommands_ && !treeCommands_->MayAddProjects()) return;
        std::unique_ptr<TdlgMultipleImport> Dialog;
        if (bookmarks_->Loaded())
            Dialog = std::make_unique<TdlgMultipleImport>(shell_, ProgramImportTemplates(), bookmarks_->Groups(), this);
        else
            Dialog = std::make_unique<TdlgMultipleImport>(shell_, ProgramImportTemplates(), TBookmarkPlaces::OfUser(), this);
        Dialog->exec();
        if (tree_) tree_->setFocus();
    };
}

void TMainForm::FormShow() {
    if (tree_) tree_->setFocus();
    // The stored selection (the first node when it is out of range).
    TQBClass* Selected = shell_.Tree().NodeAt(shell_.Settings().Int(TSetting::TreeSelected));
    if (!Selected) Selected = shell_.Tree().NodeAt(0);
    shell_.SelectObject(Selected);
    shell_.LoadSequence();
    for (const auto& A : arguments_) shell_.HandleArg(A);
    shell_.ResumeInterruptedRuns();
    // SIGTERM, SIGHUP, SIGINT: the clean close of the Exit command, unasked.
    new TSignalClose(
        [this](int) {
            shell_.CommandLine().Flags.ExitWithoutConfirmation = true;
            CloseNow();
        },
        this);

    if (shell_.CommandLine().Flags.NeverShow) hide();
    // "Show when the program starts": the Project Wizard command once the window is up.
    else if (shell_.Settings().Bool(TSetting::ShowWizard))
        QTimer::singleShot(0, this, [this] {
            if (treeCommands_ && !shell_.Closing()) treeCommands_->RunOpenCommand(TOpenCommand::Wizard);
        });
}

void TMainForm::SessionEnding() {
    if (closed_) return;
    shell_.SaveSettings(shell_.CommandLine().Flags.KeepFiles);
}

void TMainForm::ExitApp() {
    exitFlag_ = true;
    close();
}

void TMainForm::ShowCommand(bool FromTray) {
    if (shell_.CommandLine().Flags.NeverShow) return;
    hiddenByHotKey_ = false;
    if (FromTray && !hiddenToTray_ && isVisible() && !isMinimized()) {
        if (isActiveWindow()) {
            raise();
            activateWindow();
            return;
        }
        if (!QApplication::activeModalWidget()) {
            HideToTray();
            return;
        }
    }
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
    hiddenToTray_ = false;
    // A dialog that was open over the window comes back with it.
    if (QWidget* Modal = QApplication::activeModalWidget()) {
        Modal->raise();
        Modal->activateWindow();
    }
}

void TMainForm::HideToTray() {
    hiddenToTray_ = true;
    showMinimized();
    hide();
}

void TMainForm::MinimizeToTray() {
    if (CurrentOptions()->SysTray) HideToTray();
}

void TMainForm::changeEvent(QEvent* Event) {
    QMainWindow::changeEvent(Event);
    // Only while the icon shows: without it nothing could bring a hidden window back.
    if (Event->type() == QEvent::WindowStateChange && isMinimized() && TrayInUse() && !hiddenToTray_)
        QTimer::singleShot(0, this, [this] {
            if (isMinimized()) MinimizeToTray();
        });
}

void TMainForm::PrepareTrayIcon() {
    trayActive_ = true;
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    if (!tray_) {
        tray_ = new QSystemTrayIcon(style()->standardIcon(QStyle::SP_ComputerIcon), this);
        tray_->setObjectName("TrayIcon");
        tray_->setToolTip(kAppTitle);
        connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason Why) {
            if (Why == QSystemTrayIcon::Trigger || Why == QSystemTrayIcon::DoubleClick) ShowCommand(true);
        });
    }
    tray_->show();
}

void TMainForm::ApplyTrayOption() {
    const bool On = CurrentOptions()->SysTray;
    if (trayActive_ && !On) {
        trayActive_ = false;
        if (tray_) tray_->hide();
        // Nothing else could bring a window hidden to the tray back.
        ShowCommand(false);
    } else if (!trayActive_ && On) {
        PrepareTrayIcon();
    }
}

void TMainForm::PostShowOptions(int Page) {
    auto M = std::make_unique<TShellMessage>(TMainMessage::ShowOptions);
    M->Param = Page;
    if (!PostShellMessage(std::move(M))) ShowOptions(Page);
}

void TMainForm::ShowOptions(int Page) {
    if (!RunOptionsCommand(this, shell_, Page, false)) return;
    ApplyTrayOption();
    if (ribbon_) ribbon_->QuickSettings()->UpdateQuickSettings();
}

void TMainForm::CloseNow() {
    exitFlag_ = true;
    close();
}

void TMainForm::SelectionChanged(TQBClass* Object) { SelectNode(Object); }

bool TMainForm::OpenRestoreWindow(const std::string& Archive) {
    // The arguments are read while the program starts: the window opens once the loop runs.
    QTimer::singleShot(0, this, [this, Archive] {
        if (treeCommands_) treeCommands_->RestoreArchive(Archive);
    });
    return true;
}

void TMainForm::Report(const std::string& Text) {
    std::fprintf(stderr, "tarnwell: %s\n", Text.c_str());
    if (statusHints_) statusHints_->ShowHint(Q(Text), 15000);
}

void TMainForm::HandleMessage(TShellMessage& M) {
    if (completion_ && completion_->HandleMessage(M)) return;
    switch (M.message) {
        case TMainMessage::ProgressGauge: {
            auto* Gauge = findChild<QProgressBar*>("prStatus5");
            if (!Gauge) return;
            switch (GaugeActionOf(M.Param)) {
                case TGaugeAction::Set:
                    Gauge->setValue(int(std::min<std::int64_t>(M.Param, 200)));
                    Gauge->show();
                    break;
                case TGaugeAction::Hide:
                    Gauge->hide();
                    break;
                case TGaugeAction::Nothing:
                    break;
            }
            return;
        }
        case TMainMessage::LogLine:
            if (monitor_) monitor_->PostedLogLine(int(M.Param), M.Text);
            return;
        case TMainMessage::ShowOptions:
            ShowOptions(int(M.Param));
            return;
        default:
            // Messages of views that are not built yet: their payload goes with the message.
            return;
    }
}

void TMainForm::CloseWhenDone(bool Countdown) {
    auto& Flags = shell_.CommandLine().Flags;
    const auto Options = CurrentOptions();
    if (Flags.ShutdownWhenDone || (Options->AClose && Options->AShutdown > 0)) {
        if (!RunCountdown(this, kCloseCountdownSeconds)) return;
        std::string Error;
        if ((Options->AShutExtra & 2) != 0) {
            if (!HibernateComputer(Error)) Report(Error);
            return;
        }
        Flags.ExitWithoutConfirmation = true;
        shell_.SaveSettings(Flags.KeepFiles);
        if (!ShutDownComputer(Error)) Report(Error);
        CloseNow();
        return;
    }
    if (Countdown && !RunCountdown(this, kCloseCountdownSeconds)) return;
    Flags.ExitWithoutConfirmation = true;
    CloseNow();
}

void TMainForm::BuildLanguageMenu() {
    languages_->clear();
    const auto Entries = LanguageMenuEntriesIn(GetProgramDir());
    const std::string& Current = shell_.Settings().Text(TSetting::CurrentLanguage);
    for (const auto& E : Entries) {
        QAction* A = languages_->addAction(Q(E.Caption));
        A->setCheckable(true);
        A->setChecked(IsCurrentLanguage(E, Current));
        A->setData(Q(E.File));
        const std::string File = E.File;
        connect(A, &QAction::triggered, this, [this, File] { SetLanguage(File); });
    }
    languages_->setEnabled(!languages_->actions().isEmpty());
}

void TMainForm::SetLanguage(const std::string& FileName) {
    auto& S = shell_.Settings();
    if (!FileName.empty()) S.SetText(TSetting::CurrentLanguage, FileName);
    const std::string Current = S.Text(TSetting::CurrentLanguage);
    const int FontHeight = S.Int(TSetting::AIntlFontHeight);
    if (LanguageNeedsLoading(FileName, Current, FontHeight) && Current != "none") {
        LanguageState().FontSize = FontHeight;
        LoadLanguageWithTips(GetProgramDir() + Current);
        PublishTips(automation_.get());
        if (startPage_) startPage_->LanguageLoaded();
    }
    SetLanguagePageHeader(LanguagePageHeader(Current));
    for (QAction* A : languages_->actions())
        A->setChecked(A->data().toString() == Q(Current));
    if (statusHints_) {
        statusHints_->SetDefault(Q(UIString(uisReady)));
        statusHints_->ShowHint(std::nullopt);
    }
}

bool TMainForm::WriteLanguageTemplateFile() {
    const std::string File = GetProgramDir() + std::string(kLanguageTemplateFile);
    // The tips are written as the items of their hidden form.
    const TTipForm Tips(TipsText());
    if (WriteLanguageTemplate(File, LanguageTemplateExclusions())) return true;
    Report("the language template could not be written to " + File);
    return false;
}

bool TMainForm::TrayInUse() const { return tray_ && tray_->isVisible(); }

bool TMainForm::FormCloseQuery() {
    const auto& S = shell_.Settings();
    auto& Flags = shell_.CommandLine().Flags;
    if (Flags.ExitWithoutConfirmation || !TrayInUse() || !S.Bool(TSetting::XMinButton) || exitFlag_) {
        exitFlag_ = false;
        const int ConfirmExit = S.Int(TSetting::ConfirmExit);
        bool Ask = (ConfirmExit & 1) != 0;
        if (Ask && (ConfirmExit & 2) != 0) {
            TQueueManager* M = shell_.Manager();
            Ask = M && !M->Queues.empty();
        }
        if (Ask && !Flags.ExitWithoutConfirmation &&
            AskYesNo(UIString(uisDoYouWantToQuit) + "?", UIString(uisConfirmation)) != IDYES)
            return false;
        hide();
        return true;
    }
    // The close button hides the window to the tray.
    exitFlag_ = false;
    hide();
    return false;
}

void TMainForm::closeEvent(QCloseEvent* Event) {
    if (closed_) {
        Event->accept();
        return;
    }
    if (!FormCloseQuery()) {
        Event->ignore();
        return;
    }
    FormClose();
    Event->accept();
    QApplication::quit();
}

void TMainForm::FormClose() {
    shell_.SetClosing();
    if (monitor_) monitor_->Detach();
    if (systemMonitor_) systemMonitor_->Stop();
    if (completion_) completion_->Detach();
    if (screenshots_) screenshots_->Stop();
    shell_.StopTimers();
    // What runs is stopped; its queue is kept so that the next start resumes it.
    shell_.SaveRunningQueues();
    shell_.StopAll();
    shell_.SaveSettings(shell_.CommandLine().Flags.KeepFiles);
    shell_.FlushWriters();
    closed_ = true;
    // From here what is left of the shut-down has its fixed time.
    watchdog_.Arm();
}

void TMainForm::FormDestroy() {
    if (destroyed_) return;
    destroyed_ = true;
    shell_.StopTimers();
    if (savePages_) savePages_->Close();
    automation_.reset();
    ClearDispatchHooks();
    if (instance_) instance_->Close();
    plugins_.UnloadAll();
    shell_.SetShuttingDown();
    if (monitor_) monitor_->Detach();
    if (systemMonitor_) systemMonitor_->Stop();
    shell_.StopAll();
    if (!closed_) shell_.SaveSettings(shell_.CommandLine().Flags.KeepFiles);
    if (tree_) tree_->setModel(nullptr);
    shell_.ShutDownEngine();
    SetPowerActions(nullptr);
    watchdog_.Disarm();
}

}  // namespace tw
