/*
 * Builds a tabbed ribbon from constant tables and turns its clicks into hook calls or into edits
 * of the selected project. The constructor makes the tab pages first, then hangs the groups on
 * them and fills each group by its caption. Page buttons go through Open, which picks a hook by
 * target; file type and link settings go through Change, which edits under the settings lock,
 * drops the filter lists and reports the project. The file type buttons hold no state of their
 * own: UpdateFileFilterButtons reads it back from the project that SelectedProject answers. An
 * unset hook is skipped.
 */
#include "ui/main/ribbon_commands.h"

#include <QActionGroup>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "store/engine_globals.h"
#include "store/project.h"
#include "store/project_filter.h"
#include "ui/main/ribbon_settings.h"

namespace tw {

// The ribbon shows the file types in its own order, so its position must be translated before it
// indexes a project's FT: position 1 gives ftImages, position 7 gives ftDocs. Anything outside the
// table gives -1, which callers must not use as an index.
int ProjectGroupOfRibbonGroup(int RibbonGroup) {
    static constexpr int kGroups[kRibbonFileGroups] = {ftText,    ftImages, ftVideo, ftAudio,
                                                       ftArchive, ftUDef,   ftOther, ftDocs};
    return RibbonGroup >= 0 && RibbonGroup < kRibbonFileGroups ? kGroups[RibbonGroup] : -1;
}

// Position 4 and position 7 both give page 12; a position outside the table falls back to page 0.
int CustomizePageOfRibbonGroup(int RibbonGroup) {
    // Documents share the Archives page.
    static constexpr int kPages[kRibbonFileGroups] = {8, 9, 10, 11, 12, 13, 14, 12};
    return RibbonGroup >= 0 && RibbonGroup < kRibbonFileGroups ? kPages[RibbonGroup] : 0;
}

int LargeImageSize(bool RibbonShown) { return RibbonShown ? kLargeImageSize : kSmallImageSize; }

// The least width grows with the font, whose height may be given negative: -11 gives 11 * 60 / 11
// = 60. A caption of 50 then gets 60, while one of 60 gets 70, since only captions at or over the
// least width receive the extra 10. Multiplying before the integer division keeps the precision.
int TextLabelWidth(int FontHeight, int CaptionWidth) {
    const int Least = (FontHeight < 0 ? -FontHeight : FontHeight) * 60 / 11;
    return CaptionWidth < Least ? Least : CaptionWidth + 10;
}

// The caption must match exactly and come without its '&', which the help button strips
// beforehand. A caption that is neither in the table nor one of the two named here gets the
// general topic.
std::string_view RibbonHelpTopic(std::string_view TabCaption) {
    for (const TRibbonTab& T : kRibbonTabs)
        if (TabCaption == T.Caption) return T.HelpTopic;
    if (TabCaption == "Tools") return "miTools";
    if (TabCaption == "View") return "miView";
    return "miHelp";
}

namespace {

// Button captions carry no key letter: the ribbon's buttons sit beside the menu bar, whose
// Alt keys they would make ambiguous.
QString ButtonText(const char* Caption) { return QString(Caption).remove('&'); }

QToolButton* NewButton(QWidget* Parent, const char* Name, const QString& Text) {
    auto* B = new QToolButton(Parent);
    B->setObjectName(Name);
    B->setText(Text);
    B->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Strong focus lets the Tab key reach the button as well as a click, so the ribbon can be
    // worked from the keyboard.
    B->setFocusPolicy(Qt::StrongFocus);
    B->setAutoRaise(true);
    return B;
}

}  // namespace

TRibbon::TRibbon(QWidget* Parent) : QTabWidget(Parent) {
    setObjectName("dxRibbon1");
    setDocumentMode(true);
    for (const TRibbonTab& T : kRibbonTabs) {
        auto* Page = new QWidget(this);
        Page->setObjectName(T.Name);
        auto* Row = new QHBoxLayout(Page);
        Row->setContentsMargins(2, 2, 2, 2);
        Row->setSpacing(6);
        // The stretch stays the last item of the row and pushes the groups to the left; Group
        // relies on it when it inserts.
        Row->addStretch(1);
        addTab(Page, tr(T.Caption));
    }
    for (const TRibbonGroup& G : kRibbonGroups) {
        QWidget* Box = Group(TabPage(G.Tab), G);
        const std::string_view Caption = G.Caption;
        groups_.emplace_back(G.Caption, Box);
        if (Caption == "File Filters") BuildFileFilters(Box);
        // The table of properties buttons is split by position: entries 0 to 4 go here, 5 to 10 to
        // Advanced Settings and 11 to Versions. Reordering or inserting entries moves buttons
        // between groups.
        if (Caption == "URL Filters")
            for (const auto& B : std::span(kPropertiesPageButtons).first(5)) PageButton(Box, B);
        if (Caption == "Advanced Settings") BuildAdvanced(Box);
        if (Caption == "Versions") PageButton(Box, kPropertiesPageButtons[11]);
        if (Caption == "Connections") {
            quick_ = new TQuickSettingsBar(Box);
            AddToGroup(Box, quick_);
        }
        // The options buttons are placed by object name, not by position. A table entry that no
        // condition names gets no button, so a new entry needs a condition here too.
        for (const TRibbonPageButton& B : kOptionsPageButtons) {
            const std::string_view N = B.Name;
            const bool Here = (Caption == "Speed" && N == "tbISSpeedCust") || (Caption == "Proxy" && N == "tbIPProxy") ||
                              (Caption == "Dialup" && (N == "tbISDialup" || N == "tbISHSCust")) ||
                              (Caption == "Files" && N == "tbAFiles") || (Caption == "Integration" && N == "tbAIntegration") ||
                              (Caption == "Confirmations" && N == "tbAConfirm") ||
                              (Caption == "Completion" && N == "tbACompletion") ||
                              (Caption == "New Versions" && N == "tbAVersions") || (Caption == "Map" && N == "tbAMap") ||
                              (Caption == "Appearance" && N == "tbAAppearance") ||
                              (Caption == "Administration" && N == "tbAdministration");
            if (Here) PageButton(Box, B);
        }
    }
    // The help button in the strip's corner opens the topic of the tab shown.
    auto* Help = NewButton(this, "RibbonHelpButton", "?");
    Help->setToolTip(tr("Help on this ribbon tab"));
    connect(Help, &QToolButton::clicked, this, [this] {
        if (ShowHelpTopic)
            ShowHelpTopic(std::string(RibbonHelpTopic(tabBar()->tabText(currentIndex()).remove('&').toStdString())));
    });
    setCornerWidget(Help, Qt::TopRightCorner);
    tabBar()->setFocusPolicy(Qt::StrongFocus);
    setCurrentIndex(1);
    // Brings the buttons in line with the selected project; with none they start unchecked and
    // disabled.
    UpdateFileFilterButtons();
}

// Both sides of the comparison pass through tr(), so the lookup also holds with translated
// captions. An unknown caption gives the first page, so the pages must be added before this is
// called.
QWidget* TRibbon::TabPage(const char* Caption) const {
    for (int I = 0; I < count(); ++I)
        if (tabBar()->tabText(I) == tr(Caption)) return widget(I);
    return widget(0);
}

// Makes a frame with the items above and the caption with its small launcher button below. The
// result is the inner body, not the frame, because AddToGroup expects the widget that carries the
// grid layout.
QWidget* TRibbon::Group(QWidget* Tab, const TRibbonGroup& G) {
    auto* Frame = new QFrame(Tab);
    Frame->setFrameShape(QFrame::StyledPanel);
    // "File Filters" becomes "grpFileFilters", and its body "grpFileFiltersBody".
    Frame->setObjectName(QString("grp") + QString(G.Caption).remove(' ').remove('&'));
    auto* Column = new QVBoxLayout(Frame);
    Column->setContentsMargins(4, 2, 4, 2);
    Column->setSpacing(2);
    auto* Body = new QWidget(Frame);
    Body->setObjectName(Frame->objectName() + "Body");
    auto* Items = new QGridLayout(Body);
    Items->setContentsMargins(0, 0, 0, 0);
    Items->setSpacing(1);
    Column->addWidget(Body, 1);
    auto* Caption = new QWidget(Frame);
    auto* Line = new QHBoxLayout(Caption);
    Line->setContentsMargins(0, 0, 0, 0);
    auto* Label = new QLabel(tr(G.Caption), Caption);
    Label->setTextFormat(Qt::PlainText);
    Label->setAlignment(Qt::AlignCenter);
    Line->addWidget(Label, 1);
    const TRibbonPageButton& C = G.CaptionButton;
    auto* Launcher = NewButton(Caption, C.Name, QStringLiteral("\u2198"));
    Launcher->setToolTip(C.Target == TRibbonTarget::Properties ? tr("%1: project properties").arg(tr(G.Caption))
                                                               : tr("%1: options").arg(tr(G.Caption)));
    Launcher->setAccessibleName(Launcher->toolTip());
    // The entry is captured by value, so the click does not depend on the reference passed to this
    // call.
    connect(Launcher, &QToolButton::clicked, this, [this, C] { Open(C); });
    Line->addWidget(Launcher);
    Column->addWidget(Caption);
    // The cast holds because the constructor gives each page a QHBoxLayout; another layout type
    // there would break it.
    auto* Row = static_cast<QHBoxLayout*>(Tab->layout());
    // Inserts just before the trailing stretch, which keeps the groups in table order: with two
    // groups present the count is 3 and the new one goes to index 2.
    Row->insertWidget(Row->count() - 1, Frame);
    return Body;
}

QToolButton* TRibbon::PageButton(QWidget* Parent, const TRibbonPageButton& B) {
    auto* Button = NewButton(Parent, B.Name, ButtonText(B.Caption));
    connect(Button, &QToolButton::clicked, this, [this, B] { Open(B); });
    AddToGroup(Parent, Button);
    return Button;
}

// Carries out the target of a page or launcher button. Properties needs a selected project as well
// as its hook, and afterwards the file type buttons are read again, even when nothing was opened.
void TRibbon::Open(const TRibbonPageButton& B) {
    switch (B.Target) {
        case TRibbonTarget::Options:
            if (ShowOptions) ShowOptions(B.Page);
            return;
        case TRibbonTarget::OptionsCommand:
            if (OptionsCommand) OptionsCommand();
            return;
        case TRibbonTarget::Properties:
            if (TDClass* P = SelectedProject ? SelectedProject() : nullptr; P && OpenProperties) OpenProperties(*P, B.Page);
            UpdateFileFilterButtons();
            return;
    }
}

void TRibbon::BuildFileFilters(QWidget* Box) {
    for (int G = 0; G < kRibbonFileGroups; ++G) {
        const TFileFilterButton& F = kFileFilterButtons[G];
        auto* Button = NewButton(Box, F.Name, ButtonText(F.Caption));
        Button->setCheckable(true);
        // This mode splits the button: the main part flips the file type, the arrow opens the
        // menu.
        Button->setPopupMode(QToolButton::MenuButtonPopup);
        Button->setToolTip(tr("Download this kind of files; the arrow (or Down) chooses where they may come from"));
        auto* Menu = new QMenu(Button);
        Menu->setObjectName(F.Menu);
        auto* Origins = new QActionGroup(Menu);
        for (int M = 0; M < int(std::size(kOriginItems)); ++M) {
            QAction* A = Menu->addAction(tr(kOriginItems[M].Caption));
            A->setObjectName(kOriginItems[M].Name);
            A->setCheckable(true);
            Origins->addAction(A);
            // The item knows only its mode; the file type comes from lastMenu_, which aboutToShow
            // sets before an item can be picked.
            connect(A, &QAction::triggered, this, [this, M] { SetFileGroupOrigin(lastMenu_, M); });
        }
        Menu->addSeparator();
        QAction* Customize = Menu->addAction(tr("&Customize File Filters..."));
        Customize->setObjectName("tbPFFCustomize");
        connect(Customize, &QAction::triggered, this, [this] {
            Open({"tbPFFCustomize", "", TRibbonTarget::Properties, CustomizePageOfRibbonGroup(lastMenu_)});
        });
        // Checks are set afresh at each opening, from the project selected at that moment. Without
        // a project the mode is -1, which matches no item, so none is checked. The origin items
        // must stay first in the menu, because their position is compared with the stored
        // Location; the separator and the customize item follow them and are left out by the
        // loop's bound.
        connect(Menu, &QMenu::aboutToShow, this, [this, G, Menu] {
            lastMenu_ = G;
            TDClass* P = SelectedProject ? SelectedProject() : nullptr;
            const int Mode = P ? P->FT[std::size_t(ProjectGroupOfRibbonGroup(G))].Location : -1;
            const QList<QAction*> Items = Menu->actions();
            for (int M = 0; M < int(std::size(kOriginItems)) && M < Items.size(); ++M) Items[M]->setChecked(M == Mode);
        });
        Button->setMenu(Menu);
        Button->installEventFilter(this);
        // The button shows the stored state again whatever the click did to its check.
        connect(Button, &QToolButton::clicked, this, [this, G] { FlipFileGroup(G); });
        AddToGroup(Box, Button);
    }
}

void TRibbon::BuildAdvanced(QWidget* Box) {
    for (const auto& B : std::span(kPropertiesPageButtons).subspan(5, 6)) PageButton(Box, B);
    auto* Links = NewButton(Box, "tbPALinks", tr("Links Translation"));
    // The whole button opens the menu, as it has no action of its own.
    Links->setPopupMode(QToolButton::InstantPopup);
    auto* Menu = new QMenu(Links);
    Menu->setObjectName("tbPALinksMenu");
    auto* Modes = new QActionGroup(Menu);
    for (int M = 0; M < int(std::size(kLinkTranslationItems)); ++M) {
        QAction* A = Menu->addAction(tr(kLinkTranslationItems[M].Caption));
        A->setObjectName(kLinkTranslationItems[M].Name);
        A->setCheckable(true);
        Modes->addAction(A);
        connect(A, &QAction::triggered, this, [this, M] { SetLinkTranslation(M); });
    }
    connect(Menu, &QMenu::aboutToShow, this, [this, Menu] {
        TDClass* P = SelectedProject ? SelectedProject() : nullptr;
        const QList<QAction*> Items = Menu->actions();
        // The menu holds nothing but the modes, so an item's position is the LTMethod value it
        // stands for. With no project every item is unchecked.
        for (int M = 0; M < Items.size(); ++M) Items[M]->setChecked(P && P->LTMethod == M);
    });
    Links->setMenu(Menu);
    AddToGroup(Box, Links);
    // Two plain buttons instead of a toggle: each passes its fixed value to SetStopped, so
    // pressing one twice asks for the same state again.
    for (const bool Stopped : {true, false}) {
        auto* B = NewButton(Box, Stopped ? "tbPSStopped" : "tbPSNormal", Stopped ? tr("Stopped") : tr("Normal"));
        B->setToolTip(Stopped ? tr("The selected projects are not started with the others") : tr("The selected projects start as usual"));
        connect(B, &QToolButton::clicked, this, [this, Stopped] {
            if (SetStopped) SetStopped(Stopped);
        });
        AddToGroup(Box, B);
    }
}

// The number of items already in the grid gives the next cell: the fourth item has N = 3 and lands
// in row 0, column 1. Body must be a widget returned by Group, or the cast is wrong.
void TRibbon::AddToGroup(QWidget* Body, QWidget* Item) {
    // Buttons fill columns of three rows, as a ribbon group does.
    auto* Grid = static_cast<QGridLayout*>(Body->layout());
    const int N = Grid->count();
    Grid->addWidget(Item, N % 3, N / 3);
}

// Puts buttons for existing actions into a group found by its untranslated caption. An unknown
// caption adds nothing, and null entries are skipped without leaving a gap in the grid.
void TRibbon::AddActions(std::string_view GroupCaption, std::span<QAction* const> Actions) {
    QWidget* Body = nullptr;
    for (const auto& [Caption, W] : groups_)
        if (Caption == GroupCaption) Body = W;
    if (!Body) return;
    for (QAction* A : Actions) {
        if (!A) continue;
        auto* B = NewButton(Body, "", {});
        // The button takes its text and enabled state from the action and triggers it, so the
        // empty text given above does not stay.
        B->setDefaultAction(A);
        B->setObjectName("rb" + A->objectName());
        AddToGroup(Body, B);
    }
}

// A button is checked when its type is not skipped, the reverse of the stored flag. Call it after
// whatever may change the selection or these flags; without a project the buttons are unchecked
// and disabled.
void TRibbon::UpdateFileFilterButtons() {
    TDClass* P = SelectedProject ? SelectedProject() : nullptr;
    for (int G = 0; G < kRibbonFileGroups; ++G) {
        auto* B = findChild<QToolButton*>(kFileFilterButtons[G].Name);
        if (!B) continue;
        B->setChecked(P && !P->FT[std::size_t(ProjectGroupOfRibbonGroup(G))].Skip);
        B->setEnabled(P != nullptr);
    }
}

void TRibbon::FlipFileGroup(int RibbonGroup) {
    TDClass* P = SelectedProject ? SelectedProject() : nullptr;
    const int G = ProjectGroupOfRibbonGroup(RibbonGroup);
    // The flag is flipped from its stored value inside the edit, not copied from the button's
    // check.
    if (P && G >= 0) Change(*P, [G](TDClass& Q) { Q.FT[std::size_t(G)].Skip = !Q.FT[std::size_t(G)].Skip; });
    UpdateFileFilterButtons();
}

// Mode is a position in kOriginItems and is stored as it is: the third item stores 2. The order of
// that table is therefore part of the stored data's meaning. Modes out of range and a missing
// project change nothing.
void TRibbon::SetFileGroupOrigin(int RibbonGroup, int Mode) {
    TDClass* P = SelectedProject ? SelectedProject() : nullptr;
    const int G = ProjectGroupOfRibbonGroup(RibbonGroup);
    if (!P || G < 0 || Mode < 0 || Mode >= int(std::size(kOriginItems))) return;
    Change(*P, [G, Mode](TDClass& Q) { Q.FT[std::size_t(G)].Location = Mode; });
    UpdateFileFilterButtons();
}

// Stores the position in kLinkTranslationItems. No button needs updating, since the menu reads
// LTMethod each time it opens.
void TRibbon::SetLinkTranslation(int Mode) {
    TDClass* P = SelectedProject ? SelectedProject() : nullptr;
    if (!P || Mode < 0 || Mode >= int(std::size(kLinkTranslationItems))) return;
    Change(*P, [Mode](TDClass& Q) { Q.LTMethod = Mode; });
}

// The one path by which the ribbon itself edits a project. The inner block ends the lock before
// the filter lists are freed and before ProjectChanged runs, so the hook's work does not hold up
// threads waiting for the settings. The hook comes last and so sees the finished edit.
void TRibbon::Change(TDClass& Project, const std::function<void(TDClass&)>& Edit) {
    {
        // A running download reads the settings on its threads.
        CriticalSectionGuard Guard(EngineLocks().ProjectSettingsLock);
        Edit(Project);
    }
    // The next decision builds the project's filter lists again.
    FreeFilterLists(Project);
    if (ProjectChanged) ProjectChanged(Project);
}

void TRibbon::FocusRibbon() {
    // The ribbon may be hidden, and a hidden widget cannot hold the keyboard focus, so it is shown
    // first.
    show();
    tabBar()->setFocus(Qt::ShortcutFocusReason);
}

bool TRibbon::eventFilter(QObject* Watched, QEvent* Event) {
    // Down (or Alt+Down) on a file-type button opens its menu of origins.
    if (Event->type() == QEvent::KeyPress) {
        auto* K = static_cast<QKeyEvent*>(Event);
        auto* B = qobject_cast<QToolButton*>(Watched);
        // Alt and the keypad flag are masked out, as some platforms set the latter for arrow keys.
        // Down and Alt+Down match, while Ctrl+Down or Shift+Down goes on to the normal handling.
        if (B && B->menu() && K->key() == Qt::Key_Down && (K->modifiers() & ~Qt::AltModifier & ~Qt::KeypadModifier) == 0) {
            B->showMenu();
            // Consumes the key, so the button does not also act on it, for instance by moving the
            // focus.
            return true;
        }
    }
    return QTabWidget::eventFilter(Watched, Event);
}

}  // namespace tw
