// The main window's keys beyond its menus' own, the application-wide key hook, the help topics,
// the colour schemes and the global hot key (TMainForm's part in main_form.h).
#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QActionGroup>
#include <QDesktopServices>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QStatusBar>
#include <QTabWidget>
#include <QTreeView>
#include <QUrl>

#include "foundation/program_options.h"
#include "store/project.h"
#include "ui/browser/browser_tabs_view.h"
#include "ui/main/app_message_hook.h"
#include "ui/main/color_scheme_view.h"
#include "ui/main/global_hot_key.h"
#include "ui/main/main_form.h"
#include "ui/main/tree_menu_commands.h"
#include "ui/monitor/color_log.h"
#include "ui/monitor/download_monitor.h"
#include "ui/monitor/source_editor.h"
#include "ui/shell/help_topics.h"
#include "ui/shell/hot_key.h"
#include "ui/shell/settings_table.h"

namespace tw {

namespace {

// The help context numbers of the window's areas (F1 opens their topics).
constexpr int kHelpProjectTabs = 508;
constexpr int kHelpDownloadStatus = 590;
constexpr int kHelpStatusBar = 596;
constexpr int kHelpBrowser = 599;

}  // namespace

void TMainForm::BuildKeysAndLooks() {
    hook_ = new TAppMessageHook(*this);
    hook_->ShowTopic = [this](const std::string& Topic) { ShowHelpTopic(Topic); };
    pgcItem_->setProperty(kHelpContextProperty, kHelpProjectTabs);
    monitor_->BottomPanel()->setProperty(kHelpContextProperty, kHelpDownloadStatus);
    statusBar()->setProperty(kHelpContextProperty, kHelpStatusBar);
    browser_->setProperty(kHelpContextProperty, kHelpBrowser);

    auto* Edit = findChild<QMenu*>("miEdit");
    auto* Download = findChild<QMenu*>("miDownload");
    if (Edit) treeMenus_ = new TTreeMenuCommands(shell_, *tree_, *pgcItem_, siteMap_, editCommands_, *Edit, Download);
    if (auto* File = findChild<QMenu*>("miFile"); File && treeMenus_) treeMenus_->AddNewMenu(*File);
    if (Edit && treeMenus_) treeMenus_->AddPasteMenu(*Edit);

    // The window's keys that go with commands of other menus.
    if (auto* Close = findChild<QAction*>("mpWBTClose"))
        Close->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_W), QKeySequence(Qt::CTRL | Qt::Key_F4)});
    if (auto* Open = sourceEditors_->OpenAction()) {
        Open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
        Open->setShortcutContext(Qt::WindowShortcut);
    }
    // Ctrl+Shift+O: a new editor tab, then the editor's Open for it.
    if (auto* EditorMenu = findChild<QMenu*>("miEditor")) {
        auto* NewEdit = new QAction(tr("New &Edit Window"), EditorMenu);
        NewEdit->setObjectName("mpWBTNewEditWindow");
        NewEdit->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
        EditorMenu->insertAction(EditorMenu->actions().value(0), NewEdit);
        connect(NewEdit, &QAction::triggered, this, [this] {
            pgcItem_->setCurrentWidget(sourceEditors_);
            TSourceEditor* Editor = sourceEditors_->OpenSourceEditorTab({}, {}, nullptr);
            sourceEditors_->OpenFile();
            if (Editor && sourceEditors_->Current() == Editor) Editor->Edit->setFocus();
        });
    }
    // Ctrl+D: the selected project's or folder's description.
    if (auto* Description = findChild<QAction*>("mpTDescription")) Description->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    // Ctrl+Alt+T: Apply Template (the menu's key; a browser window of its own is "New Browser
    // Window" on the tab strip's menu).
    if (auto* Template = findChild<QAction*>("mpTTemplate")) Template->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_T));
    // F3: the browser's find in page again with its last text, or its find bar when there is
    // none. The site map's own Find Next answers while the map has the keyboard; the source
    // editor keeps the key.
    auto* FindAgain = new QAction(tr("Find Next in the Browser"), this);
    FindAgain->setObjectName("keyBrowserFindNext");
    FindAgain->setShortcut(QKeySequence(Qt::Key_F3));
    connect(FindAgain, &QAction::triggered, this, [this] {
        if (QWidget* F = QApplication::focusWidget(); F && sourceEditors_->isAncestorOf(F)) return;
        QLineEdit* Text = browser_->FindBox();
        if (!Text || Text->text().isEmpty()) return browser_->ShowFindBar();
        browser_->FindNext(false);
    });
    addAction(FindAgain);
    // Ctrl+R refreshes the browser's page wherever the keyboard is (F5 only while the browser
    // has it).
    auto* Refresh = new QAction(tr("Refresh the Browser"), this);
    Refresh->setObjectName("keyBrowserRefresh");
    Refresh->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    connect(Refresh, &QAction::triggered, this, [this] {
        if (auto* Reload = browser_->findChild<QAction*>("tbWBRefr"); Reload && Reload->isEnabled()) Reload->trigger();
    });
    addAction(Refresh);
    // Ctrl+F8 clears the log wherever the keyboard is.
    if (auto* Clear = monitor_->LogView()->findChild<QAction*>("pmLClear")) Clear->setShortcutContext(Qt::WindowShortcut);
    // Ctrl+Tab and Ctrl+Shift+Tab step through the editor's tabs (from the last to the first and
    // back) while an editor has the keyboard.
    if (auto* Strip = sourceEditors_->findChild<QTabWidget*>()) {
        for (const bool Back : {false, true}) {
            auto* Step = new QShortcut(Back ? QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab)
                                            : QKeySequence(Qt::CTRL | Qt::Key_Tab),
                                       sourceEditors_, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
            Step->setObjectName(Back ? "keyEditorPreviousTab" : "keyEditorNextTab");
            connect(Step, &QShortcut::activated, Strip, [Strip, Back] {
                const int N = Strip->count();
                if (N > 1) Strip->setCurrentIndex((Strip->currentIndex() + (Back ? N - 1 : 1)) % N);
            });
        }
    }
    // A double click on a queue row opens its URL in the browser; Find Project focuses the tree.
    connect(monitor_->QueueView(), &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& I) {
        const std::string Url = I.siblingAtColumn(0).data().toString().toStdString();
        if (!Url.empty()) BrowseUrl(Url, nullptr, nullptr, false);
    });
    auto Select = monitor_->OnSelectProject;
    monitor_->OnSelectProject = [this, Select](TDClass& P) {
        if (Select) Select(P);
        tree_->setFocus();
    };

    // Colour schemes.
    if (auto* View = findChild<QMenu*>("miView")) {
        auto* Schemes = View->addMenu(tr("Color &Scheme"));
        Schemes->setObjectName("miVSkin");
        auto* Group = new QActionGroup(Schemes);
        const struct {
            const char* Text;
            const char* Name;
            const char* Skin;
        } kSchemes[] = {{"&Blue", "miVSBlue", "Blue"}, {"&Silver", "miVSSilver", "Silver"}, {"Bl&ack", "miVSBlack", "Black"}};
        for (const auto& S : kSchemes) {
            QAction* A = Schemes->addAction(tr(S.Text));
            A->setObjectName(S.Name);
            A->setCheckable(true);
            Group->addAction(A);
            const std::string Skin = S.Skin;
            connect(A, &QAction::triggered, this, [this, Skin] { SetColorSchemeByName(Skin); });
        }
    }
    const std::string& Stored = shell_.Settings().Text(TSetting::RibbonStyle);
    SetColorSchemeByName(Stored.empty() ? std::string(SkinNameOf(TColorScheme::Blue)) : Stored);

    // The global hot key, and again whenever the options were open.
    hotKey_ = new TGlobalHotKey(this);
    connect(hotKey_, &TGlobalHotKey::Pressed, this, [this] { HotKeyPressed(); });
    RegisterGlobalHotKey(shell_.Settings().Int(TSetting::HideKey));
    if (auto* Options = findChild<QAction*>("miOptions"))
        connect(Options, &QAction::triggered, this, [this] { RegisterGlobalHotKey(shell_.Settings().Int(TSetting::HideKey)); });
}

void TMainForm::ShowHelpTopic(const std::string& Name) {
    // Only the help site's own https:// pages are opened.
    QDesktopServices::openUrl(QUrl(QString::fromStdString(HelpAddressOfTopic(Name))));
}

void TMainForm::SetColorSchemeByName(const std::string& Name) {
    scheme_ = ColorSchemeByName(Name);
    ApplyColorScheme(*this, scheme_);
    shell_.Settings().SetText(TSetting::RibbonStyle, std::string(SkinNameOf(scheme_)));
    const char* Button = scheme_ == TColorScheme::Silver ? "miVSSilver" : scheme_ == TColorScheme::Black ? "miVSBlack" : "miVSBlue";
    if (auto* A = findChild<QAction*>(Button)) A->setChecked(true);
}

bool TMainForm::RegisterGlobalHotKey(std::int32_t ShortCut) {
    if (!hotKey_) return false;
    if (ShortCut == 0) {
        hotKey_->Unregister();
        return false;
    }
    return hotKey_->Register(HotKeyFromSetting(ShortCut));
}

void TMainForm::HotKeyPressed() {
    if (CurrentOptions()->SysTray || hiddenByHotKey_) {
        ShowCommand();
        return;
    }
    hiddenByHotKey_ = true;
    showMinimized();
    hide();
}

}  // namespace tw
