// The main window's ribbon: what it works on, its key, and the View menu's commands that show it
// or the classic tool bar instead (TMainForm's part in main_form.h).
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <QTreeView>

#include "store/project.h"
#include "ui/main/main_form.h"
#include "ui/main/project_popup.h"
#include "ui/main/project_tree_commands.h"
#include "ui/main/ribbon_commands.h"
#include "ui/main/ribbon_settings.h"
#include "ui/shell/project_tree_model.h"
#include "ui/shell/settings_table.h"

namespace tw {

void TMainForm::BuildRibbonHooks() {
    TRibbon& R = *ribbon_;
    R.SelectedProject = [this] { return dynamic_cast<TDClass*>(shell_.SelectedObject()); };
    R.OpenProperties = [this](TDClass& P, int Page) {
        if (treeCommands_) treeCommands_->OpenPropertiesAt(P, Page);
    };
    R.ShowOptions = [this](int Page) { PostShowOptions(Page); };
    R.OptionsCommand = [this] {
        if (auto* Options = findChild<QAction*>("miOptions")) Options->trigger();
    };
    R.ProjectChanged = [this](TDClass& P) { shell_.Tree().Renamed(&P); };
    R.SetStopped = [this](bool Stopped) {
        if (popup_) popup_->SetStopped(Stopped);
    };
    R.ShowHelpTopic = [this](const std::string& Topic) { ShowHelpTopic(Topic); };
    // The window's own commands that the ribbon's groups hold as well.
    QAction* Browse = nullptr;
    if (auto* BrowserMenu = findChild<QMenu*>("miBrowser"))
        Browse = BrowserMenu->findChild<QAction*>("miTBrowse", Qt::FindDirectChildrenOnly);
    QAction* const BrowseItems[] = {Browse, findChild<QAction*>("mpTBrowseNewTab"), findChild<QAction*>("tbBrowseAutoSave")};
    R.AddActions("Browse & Edit", BrowseItems);
    QAction* const InformationItems[] = {findChild<QAction*>("tbPSummary"), findChild<QAction*>("mpTDescription")};
    R.AddActions("Information", InformationItems);
    R.UpdateFileFilterButtons();

    // F10 gives the keyboard to the ribbon's tab strip: Left and Right choose a tab, Tab walks
    // its buttons (the caption buttons open the group's dialog page), Down opens a button's menu.
    auto* Focus = new QAction(tr("Ri&bbon Keys"), this);
    Focus->setObjectName("keyRibbon");
    Focus->setShortcut(QKeySequence(Qt::Key_F10));
    connect(Focus, &QAction::triggered, this, [this] {
        if (auto* Bar = findChild<QToolBar*>("tbRibbon")) Bar->show();
        ribbon_->FocusRibbon();
    });

    // "Ribbon Menu" shows the ribbon at its Home tab; "Legacy Menu" leaves the menus alone.
    auto* View = findChild<QMenu*>("miView");
    if (!View) return;
    View->addSeparator();
    View->addAction(Focus);
    auto* Bar = findChild<QToolBar*>("tbRibbon");
    const auto ShowRibbon = [this, Bar](bool Shown) {
        shell_.Settings().SetBool(TSetting::RibbonInvisible, !Shown);
        Bar->setVisible(Shown);
        if (Shown) ribbon_->setCurrentIndex(0);
    };
    auto* Ribbon = View->addAction(tr("R&ibbon Menu"));
    Ribbon->setObjectName("tbVRibbon");
    connect(Ribbon, &QAction::triggered, this, [ShowRibbon] { ShowRibbon(true); });
    auto* Legacy = View->addAction(tr("Le&gacy Menu"));
    Legacy->setObjectName("tbSOld");
    connect(Legacy, &QAction::triggered, this, [ShowRibbon] { ShowRibbon(false); });
    if (shell_.Settings().Bool(TSetting::RibbonInvisible)) Bar->hide();
}

}  // namespace tw
