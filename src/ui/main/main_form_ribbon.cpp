// The main window's ribbon: what it works on, its key, and the View menu's commands that show it
// or the classic bars instead: the standard bar with its text labels and flat style (TMainForm's
// part in main_form.h).
#include <filesystem>

#include <QAction>
#include <QMenu>
#include <QFontMetrics>
#include <QIcon>
#include <QMenuBar>
#include <QStyle>
#include <QToolButton>
#include <QToolBar>
#include <QTreeView>

#include "platform/paths.h"
#include "setup/install_places.h"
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
    auto* Focus = new QAction(tr("Ribbon &Keys"), this);
    Focus->setObjectName("keyRibbon");
    Focus->setShortcut(QKeySequence(Qt::Key_F10));
    connect(Focus, &QAction::triggered, this, [this] {
        if (auto* Bar = findChild<QToolBar*>("tbRibbon")) Bar->show();
        ribbon_->FocusRibbon();
    });

    // The program's picture: the installed desktop icon, else the package's copy beside the
    // program.
    const QString Stem = QString::fromUtf8(kDesktopStem.data(), qsizetype(kDesktopStem.size()));
    const std::filesystem::path Packaged = ProgramFolderPath() / "data" / "icons" / (Stem.toStdString() + ".svg");
    setWindowIcon(QIcon::fromTheme(Stem, QIcon(QString::fromStdString(Packaged.string()))));

    // The classic bars: the menus with the standard bar below them, instead of the ribbon.
    auto* Standard = new QToolBar(tr("Standard Buttons"), this);
    Standard->setObjectName("tbStandard");
    Standard->setMovable(false);
    const struct {
        const char* Action;
        QStyle::StandardPixmap Picture;
    } kStandardButtons[] = {
        {"miFNewProject", QStyle::SP_FileIcon},           {"miFNFolder", QStyle::SP_FileDialogNewFolder},
        {"miDStart", QStyle::SP_MediaPlay},               {"mpPause", QStyle::SP_MediaPause},
        {"tbPauseDownload", QStyle::SP_MediaPause},       {"miDStop", QStyle::SP_MediaStop},
        {"miFProperties", QStyle::SP_FileDialogInfoView}, {"miFDelSelected", QStyle::SP_TrashIcon},
        {"miOptions", QStyle::SP_ComputerIcon},
    };
    for (const auto& B : kStandardButtons) {
        QAction* A = findChild<QAction*>(B.Action);
        if (!A || Standard->actions().contains(A)) continue;
        if (A->icon().isNull()) A->setIcon(style()->standardIcon(B.Picture));
        Standard->addAction(A);
    }
    insertToolBar(findChild<QToolBar*>("tbRibbon"), Standard);
    auto* Bar = findChild<QToolBar*>("tbRibbon");
    auto* View = findChild<QMenu*>("miView");
    if (!View) return;
    View->addSeparator();
    View->addAction(Focus);
    auto* Toolbars = View->addMenu(tr("Tool&bars"));
    Toolbars->setObjectName("miVToolbars");
    auto* StandardShown = Toolbars->addAction(tr("&Standard Buttons"));
    StandardShown->setObjectName("miVTToolbar");
    StandardShown->setCheckable(true);
    connect(StandardShown, &QAction::toggled, Standard, &QToolBar::setVisible);
    // The bar closed from its own context menu unchecks the item.
    connect(Standard, &QToolBar::visibilityChanged, StandardShown, [this, Standard, StandardShown](bool) {
        if (isVisible()) StandardShown->setChecked(!Standard->isHidden());
    });
    auto* Labels = Toolbars->addAction(tr("&Text Labels"));
    Labels->setObjectName("miVTTextLabels");
    Labels->setCheckable(true);
    auto* Flat = Toolbars->addAction(tr("&Flat style"));
    Flat->setObjectName("miVTFlatToolbar");
    Flat->setCheckable(true);
    const auto ApplyLooks = [this, Standard, Labels, Flat] {
        shell_.Settings().SetBool(TSetting::TextLabels, Labels->isChecked());
        shell_.Settings().SetBool(TSetting::FlatToolbar4, Flat->isChecked());
        const QFontMetrics Metrics(Standard->font());
        for (QAction* A : Standard->actions()) {
            auto* B = qobject_cast<QToolButton*>(Standard->widgetForAction(A));
            if (!B) continue;
            B->setAutoRaise(Flat->isChecked());
            if (Labels->isChecked()) {
                B->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
                B->setMinimumWidth(TextLabelWidth(Metrics.height(), Metrics.horizontalAdvance(B->text())));
            } else {
                B->setToolButtonStyle(Qt::ToolButtonIconOnly);
                B->setMinimumWidth(0);
            }
        }
    };
    connect(Labels, &QAction::toggled, this, ApplyLooks);
    connect(Flat, &QAction::toggled, this, ApplyLooks);
    Labels->setChecked(shell_.Settings().Bool(TSetting::TextLabels));
    Flat->setChecked(shell_.Settings().Bool(TSetting::FlatToolbar4));
    ApplyLooks();

    // "Ribbon Menu" shows the ribbon at its Home tab and hides the standard bar; "Legacy Menu"
    // hides the ribbon and shows the standard bar. The large pictures follow.
    const auto ShowRibbon = [this, Bar, Standard, StandardShown](bool Shown) {
        shell_.Settings().SetBool(TSetting::RibbonInvisible, !Shown);
        Bar->setVisible(Shown);
        Standard->setIconSize(QSize(LargeImageSize(Shown), LargeImageSize(Shown)));
        StandardShown->setChecked(!Shown);
        if (Shown) ribbon_->setCurrentIndex(0);
    };
    auto* Ribbon = View->addAction(tr("R&ibbon Menu"));
    Ribbon->setObjectName("tbVRibbon");
    connect(Ribbon, &QAction::triggered, this, [ShowRibbon] { ShowRibbon(true); });
    auto* Legacy = View->addAction(tr("Le&gacy Menu"));
    Legacy->setObjectName("tbSOld");
    connect(Legacy, &QAction::triggered, this, [ShowRibbon] { ShowRibbon(false); });
    // At start: the ribbon at its project tab, or the classic bars with the standard bar as
    // "ToolBar" says.
    const bool Classic = shell_.Settings().Bool(TSetting::RibbonInvisible);
    Bar->setVisible(!Classic);
    Standard->setIconSize(QSize(LargeImageSize(!Classic), LargeImageSize(!Classic)));
    StandardShown->setChecked(Classic && shell_.Settings().Bool(TSetting::ToolBar));
    Standard->setVisible(StandardShown->isChecked());
}

}  // namespace tw
