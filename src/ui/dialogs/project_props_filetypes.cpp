// The File Filters pages of the Project Properties dialog: one page shows one file-type group of
// the edited project and writes every change into that group at once; the tree's check boxes
// switch whole groups on and off.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimeEdit>
#include <QTreeWidget>
#include <algorithm>

#include "store/checked_list.h"
#include "store/project.h"
#include "ui/dialogs/project_props.h"
#include "ui/dialogs/small_dialogs.h"

namespace tw {

namespace {

// Pages 8 to 14 in order.
constexpr int kGroupOfPage[] = {ftText, ftImages, ftVideo, ftAudio, ftArchive, ftUDef, ftOther};
// The groups an added extension is looked for in, in order.
constexpr int kLookupGroups[] = {ftText, ftImages, ftVideo, ftAudio, ftArchive, ftUDef};
// Item data role that carries an entry's Protected mark through the list, so that
// StoreFileTypeGroup can write it back and removal can refuse such rows.
constexpr int kProtectedRole = Qt::UserRole;

}  // namespace

// The table starts at kPropText, so page 9 (kPropImages) reads index 1, ftImages. The category
// page 7 has no group of its own and gives -1.
int FileTypeGroupOfPage(int Page) {
    if (Page < kPropText || Page > kPropOther) return -1;
    return kGroupOfPage[Page - kPropText];
}

void SetChildControlsEnabled(QWidget& Container, int Mode) {
    if (qobject_cast<QLineEdit*>(&Container) || qobject_cast<QComboBox*>(&Container) ||
        qobject_cast<QListWidget*>(&Container) || qobject_cast<QTimeEdit*>(&Container))
        return;
    // Mode 0 reads the container's effective state, which is also false when one of its parents is
    // disabled.
    const bool State = Mode == 1 ? true : Mode == 2 ? false : Container.isEnabled();
    for (QWidget* Child : Container.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        const QString Name = Child->objectName();
        if (Name == "Label19" || Name == "Label20" || Name == "Label21") continue;
        Child->setEnabled(State);
        const bool Panel = !qobject_cast<QLineEdit*>(Child) && !qobject_cast<QComboBox*>(Child) &&
                           !qobject_cast<QAbstractItemView*>(Child) && !qobject_cast<QAbstractButton*>(Child) &&
                           !qobject_cast<QLabel*>(Child);
        if (Panel) {
            // A panel's own state would hold its children back: it stays enabled and passes the
            // state on.
            Child->setEnabled(true);
            // Mode 0 is turned into 1 or 2 here, so nested panels follow the outermost container:
            // a disabled container called with 0 passes 2 down.
            SetChildControlsEnabled(*Child, Mode == 0 ? (State ? 1 : 2) : Mode);
        }
    }
}

// Wires the one set of controls that all groups share. The pages and the complete tree must exist
// before this runs, since controls and nodes are used without a null check.
void TdlgProp::ConnectFileTypeRules() {
    AskYesNo = [this](const QString& Question) {
        return QMessageBox::question(this, "Tarnwell", Question, QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    };
    Control<QComboBox>("cbFTLocation")
        ->addItems({"Download using URL filters settings", "Download only from the starting server",
                    "Download only from the starting directory", "Download from any Website",
                    "Download only from the starting domain"});
    Control<QListWidget>("lbFT")->setSortingEnabled(true);
    // Every change reaches the shown group, once it is loaded.
    auto Group = [this]() -> TFTRec* {
        // The group is looked up when a signal arrives, not when it is connected, so the same
        // connections serve whichever group is shown. Null while a group is being loaded keeps
        // half-loaded control values from being written into it.
        return currentGroup_ >= 0 && groupReady_ ? &edited_->FT[std::size_t(currentGroup_)] : nullptr;
    };
    // Wraps a writer for one field into a slot: the buttons are refreshed in any case, but the
    // field is written and the project marked only when Group gives a group.
    auto Changed = [this, Group](auto Write) {
        return [this, Group, Write](auto... Args) {
            UpdateFileTypeButtons();
            if (TFTRec* G = Group()) {
                Write(*G, Args...);
                MarkModified();
            }
        };
    };
    connect(Control<QCheckBox>("cbFTSLow"), &QCheckBox::toggled, this,
            Changed([](TFTRec& G, bool On) { G.MinSizeOn = On; }));
    connect(Control<QCheckBox>("cbFTSHigh"), &QCheckBox::toggled, this,
            Changed([](TFTRec& G, bool On) { G.MaxSizeOn = On; }));
    connect(Control<QLineEdit>("edtFTSLow"), &QLineEdit::textChanged, this,
            Changed([](TFTRec& G, const QString& T) { G.MinSize = PropNumber(T, 0); }));
    // Text that is no number falls back to 100 here and to 0 for the lower limit, so emptying both
    // boxes stores MinSize 0 and MaxSize 100.
    connect(Control<QLineEdit>("edtFTSHigh"), &QLineEdit::textChanged, this,
            Changed([](TFTRec& G, const QString& T) { G.MaxSize = PropNumber(T, 100); }));
    // A combo box reports index -1 when nothing is selected; that is stored as 0, the first
    // choice.
    connect(Control<QComboBox>("cbFTLocation"), &QComboBox::currentIndexChanged, this,
            Changed([](TFTRec& G, int I) { G.Location = std::max(0, I); }));
    // The node's colour follows the group's location.
    connect(Control<QComboBox>("cbFTLocation"), &QComboBox::currentIndexChanged, tree_->viewport(),
            qOverload<>(&QWidget::update));
    connect(Control<QCheckBox>("cbFTPriority"), &QCheckBox::toggled, this,
            Changed([](TFTRec& G, bool On) { G.Priority = On ? 1 : 0; }));
    auto* List = Control<QListWidget>("lbFT");
    connect(List, &QListWidget::itemChanged, this, [this] { StoreFileTypeGroup(); });
    connect(List, &QListWidget::currentItemChanged, this, [this] { UpdateFileTypeButtons(); });
    connect(Control<QLineEdit>("edtFTE"), &QLineEdit::textChanged, this, [this] { UpdateFileTypeButtons(); });
    connect(Control<QLineEdit>("edtFTE"), &QLineEdit::returnPressed, this, &TdlgProp::AddExtension);
    connect(Control<QPushButton>("btnFTAdd"), &QPushButton::clicked, this, &TdlgProp::AddExtension);
    connect(Control<QPushButton>("btnFTDel"), &QPushButton::clicked, this, &TdlgProp::RemoveExtension);
    auto CheckAll = [this, List](Qt::CheckState State) {
        // Each setCheckState emits itemChanged, which would store the whole list once per row.
        // With groupReady_ off those calls return early, and one store follows at the end.
        groupReady_ = false;
        for (int I = 0; I < List->count(); ++I) List->item(I)->setCheckState(State);
        groupReady_ = true;
        StoreFileTypeGroup();
    };
    connect(Control<QPushButton>("btnSelAll"), &QPushButton::clicked, this, [CheckAll] { CheckAll(Qt::Checked); });
    connect(Control<QPushButton>("btnSelNone"), &QPushButton::clicked, this,
            [CheckAll] { CheckAll(Qt::Unchecked); });
    connect(Control<QPushButton>("btnImageSize"), &QPushButton::clicked, this, [this] {
        TdlgImgDimensions D(edited_->ImageDims, this);
        if (D.exec() == QDialog::Accepted) MarkModified();
    });
    // The tree's check boxes switch whole groups.
    for (int Page = kPropText; Page <= kPropOther; ++Page) {
        QTreeWidgetItem* Item = NodeOfPage(Page);
        // The boxes are set up before itemChanged is connected below, so these first states change
        // no group.
        Item->setFlags(Item->flags() | Qt::ItemIsUserCheckable);
        Item->setCheckState(0, Qt::Checked);
    }
    connect(tree_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* Item, int) {
        // ShowGroupStates sets the boxes from the project; those changes must not come back as
        // edits.
        if (settingStates_) return;
        const int G = FileTypeGroupOfPage(Item->data(0, kPageNumberRole).toInt());
        if (G < 0) return;
        const bool Excluded = Item->checkState(0) != Qt::Checked;
        // itemChanged also fires for changes other than the check box, such as text or icon.
        // Comparing with the stored value keeps them from marking the project modified.
        if (edited_->FT[std::size_t(G)].Skip == Excluded) return;
        edited_->FT[std::size_t(G)].Skip = Excluded;
        MarkModified();
        // The shown group may be another than the one switched; its controls are then simply set
        // to the same state again.
        if (currentGroup_ >= 0) UpdateFileTypeControls();
    });
}

// Copies the Skip fields into the tree, a checked box meaning the group is not skipped. Nodes that
// are no longer in the tree are passed over.
void TdlgProp::ShowGroupStates() {
    settingStates_ = true;
    for (int Page = kPropText; Page <= kPropOther; ++Page)
        if (QTreeWidgetItem* Item = NodeOfPage(Page))
            Item->setCheckState(0, edited_->FT[std::size_t(FileTypeGroupOfPage(Page))].Skip ? Qt::Unchecked
                                                                                          : Qt::Checked);
    settingStates_ = false;
}

void TdlgProp::ShowFileTypeGroup(int Page) {
    // Must go off before currentGroup_ changes: the controls still hold the previous group's
    // values, and their signals during loading would write into the new group.
    groupReady_ = false;
    currentGroup_ = FileTypeGroupOfPage(Page);
    Control<QPushButton>("btnImageSize")->setVisible(Page == kPropImages);
    Control<QCheckBox>("cbIgnoreLogout1")->setVisible(Page == kPropText);
    // Hiding this box also stops StoreFileTypeGroup, so the extension text of the last group is
    // never rewritten from the list.
    Control<QWidget>("gbFT1")->setVisible(Page != kPropOther);
    LoadFileTypeGroup();
    groupReady_ = true;
    UpdateFileTypeButtons();
}

// Fills the controls from the shown group. The setters emit the same signals as the user's edits,
// so groupReady_ has to be off while this runs, as ShowFileTypeGroup arranges.
void TdlgProp::LoadFileTypeGroup() {
    if (currentGroup_ < 0) return;
    const TFTRec& G = edited_->FT[std::size_t(currentGroup_)];
    UpdateFileTypeControls();
    Control<QCheckBox>("cbFTSHigh")->setChecked(G.MaxSizeOn);
    Control<QCheckBox>("cbFTSLow")->setChecked(G.MinSizeOn);
    Control<QCheckBox>("cbFTPriority")->setChecked(G.Priority == 1);
    Control<QLineEdit>("edtFTSHigh")->setText(QString::number(G.MaxSize));
    Control<QLineEdit>("edtFTSLow")->setText(QString::number(G.MinSize));
    // A location outside 0 to 4, say 7, is shown as the first choice; the stored number stays
    // until the user picks another entry.
    Control<QComboBox>("cbFTLocation")->setCurrentIndex(G.Location >= 0 && G.Location <= 4 ? G.Location : 0);
    auto* List = Control<QListWidget>("lbFT");
    List->clear();
    for (const TCheckedEntry& E : ReadCheckedList(G.Exts, true)) {
        auto* Item = new QListWidgetItem(QString::fromStdString(E.Text), List);
        // The item is already in the list, so each of these setters can emit itemChanged. A store
        // at this point would replace Exts by the rows added so far.
        Item->setFlags(Item->flags() | Qt::ItemIsUserCheckable);
        Item->setCheckState(E.Checked ? Qt::Checked : Qt::Unchecked);
        Item->setData(kProtectedRole, E.Protected);
    }
    // With no current row the Delete button starts disabled for the new group.
    List->setCurrentItem(nullptr);
    Control<QLineEdit>("edtFTE")->clear();
    UpdateFileTypeButtons();
}

void TdlgProp::StoreFileTypeGroup() {
    // isVisibleTo asks whether the box would show if the dialog did, so storing also works before
    // the dialog is on screen.
    if (currentGroup_ < 0 || !groupReady_ || !Control<QWidget>("gbFT1")->isVisibleTo(this)) return;
    auto* List = Control<QListWidget>("lbFT");
    std::vector<TCheckedEntry> Entries;
    for (int I = 0; I < List->count(); ++I) {
        const QListWidgetItem* Item = List->item(I);
        Entries.push_back({Item->text().toStdString(), Item->checkState() == Qt::Checked,
                           Item->data(kProtectedRole).toBool()});
    }
    // The group's text is rebuilt from all rows in the list's sorted order, with check and
    // protected marks included.
    edited_->FT[std::size_t(currentGroup_)].Exts = CheckedListText(Entries);
}

void TdlgProp::UpdateFileTypeControls() {
    if (currentGroup_ < 0) return;
    const bool Excluded = edited_->FT[std::size_t(currentGroup_)].Skip;
    QWidget* Page = notebook_->findChild<QWidget*>("FileType", Qt::FindDirectChildrenOnly);
    // This switches every control alike, so the finer rules must run after it. For an included
    // group with cbFTSLow unchecked, edtFTSLow is enabled here and disabled again by
    // UpdateFileTypeButtons.
    SetChildControlsEnabled(*Page, Excluded ? 2 : 1);
    UpdateFileTypeButtons();
}

void TdlgProp::UpdateFileTypeButtons() {
    auto Rule = [this](const char* Box, std::initializer_list<const char*> Followers) {
        // The followers need the box both enabled and checked, so a checked size limit in an
        // excluded group still leaves its edit disabled.
        auto* B = Control<QCheckBox>(Box);
        for (const char* F : Followers) Control<QWidget>(F)->setEnabled(B->isEnabled() && B->isChecked());
    };
    Rule("cbFTSLow", {"edtFTSLow", "lblFTSLow"});
    Rule("cbFTSHigh", {"edtFTSHigh", "lblFTSHigh"});
    auto* Edit = Control<QLineEdit>("edtFTE");
    Control<QPushButton>("btnFTAdd")->setEnabled(Edit->isEnabled() && !Edit->text().isEmpty());
    auto* List = Control<QListWidget>("lbFT");
    const QListWidgetItem* Item = List->currentItem();
    // The current row need not be selected, so both are required, and protected entries cannot be
    // deleted.
    Control<QPushButton>("btnFTDel")
        ->setEnabled(Item && List->isEnabled() && Item->isSelected() && !Item->data(kProtectedRole).toBool());
}

// Reduces the typed text to a bare extension and adds it, checked, to the shown group. "*.HTML"
// becomes "html", a single "." is kept as it is, and "*.*" leaves nothing and is ignored.
void TdlgProp::AddExtension() {
    auto* Edit = Control<QLineEdit>("edtFTE");
    const QString Typed = Edit->text();
    if (Typed.isEmpty() || currentGroup_ < 0) return;
    QString Ext;
    if (Typed == ".")
        Ext = Typed;
    else
        for (QChar C : Typed)
            if (C > ' ' && C != '*' && C != '.') Ext += C;
    Ext = Ext.trimmed().toLower();
    if (Ext.isEmpty()) return;
    auto* List = Control<QListWidget>("lbFT");
    const QList<QListWidgetItem*> Have = List->findItems(Ext, Qt::MatchExactly);
    if (!Have.isEmpty()) {
        // An extension already in this list is only selected; no second row appears and its check
        // mark stays as it was.
        List->setCurrentItem(Have.front());
    } else {
        // Asks about the first group that holds the extension, then stops looking. Answering No
        // leaves the typed text in the edit for correction.
        for (int G : kLookupGroups) {
            bool Found = false;
            for (const TCheckedEntry& E : ReadCheckedList(edited_->FT[std::size_t(G)].Exts, true))
                Found |= E.Text == Ext.toStdString();
            if (!Found) continue;
            int Page = kPropText;
            while (FileTypeGroupOfPage(Page) != G) ++Page;
            // The node's own text is preferred; the table's text stands in when the node is not in
            // the tree.
            const QString Caption = NodeOfPage(Page) ? NodeOfPage(Page)->text(0) : QString(kPropPages[Page].TreeText);
            if (!AskYesNo("Do you want to add this extension? It already exists in " + Caption)) return;
            break;
        }
        // The item is created without a list, so its flags and data can be set without signals. It
        // is stored once, after it has been added.
        auto* Item = new QListWidgetItem(Ext);
        Item->setFlags(Item->flags() | Qt::ItemIsUserCheckable);
        Item->setData(kProtectedRole, false);
        groupReady_ = false;
        Item->setCheckState(Qt::Checked);
        List->addItem(Item);
        groupReady_ = true;
        List->setCurrentItem(Item);
        StoreFileTypeGroup();
    }
    Edit->clear();
    Edit->setFocus();
    MarkModified();
}

void TdlgProp::RemoveExtension() {
    auto* List = Control<QListWidget>("lbFT");
    QListWidgetItem* Item = List->currentItem();
    if (!Item || Item->data(kProtectedRole).toBool()) return;
    // The row number is taken before the item is deleted, as it is needed to choose the next
    // selection.
    const int Row = List->row(Item);
    // The removed text goes back into the edit, so it can be corrected or added again at once.
    Control<QLineEdit>("edtFTE")->setText(Item->text());
    delete Item;
    StoreFileTypeGroup();
    List->setFocus();
    // Selects the row that moved up into the gap, or the new last one: after deleting row 4 of 5
    // rows (0 to 4), min(4, 3) gives row 3.
    if (List->count() > 0) List->setCurrentRow(std::min(Row, List->count() - 1));
    UpdateFileTypeButtons();
    MarkModified();
}

}  // namespace tw
