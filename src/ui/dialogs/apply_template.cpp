/*
 * Lets the user tick which settings pages of a template to copy onto the selected nodes, and
 * whether to merge or replace. ApplyTemplateRows turns the properties pages into rows, and the
 * constructor builds one tree item per row, so rows_ and items_ run in parallel and share an
 * index. Apply reads the widgets, passes the ticked pages to ApplyTemplateToNodes and stores the
 * choices in the settings, from which the constructor restores them next time. The settings,
 * templates and callbacks in the context may each be absent, and the steps that need them are then
 * skipped.
 */
#include "ui/dialogs/apply_template.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "store/project.h"
#include "store/templates_list.h"
#include "ui/dialogs/control_helpers.h"
#include "ui/dialogs/project_props.h"
#include "ui/shell/settings_table.h"

namespace tw {

namespace {

// What each page of the properties dialog carries over; group rows carry nothing.
struct TPageCopy {
    int PropPage;
    TTemplatePage Page;
};
// A page without an entry here becomes a group row: it gets no tick box and copies nothing. A new
// page that should be copied therefore needs a line in this table.
constexpr TPageCopy kPageCopies[] = {
    {kPropAddress, TTemplatePage::Address},
    {kPropLevel, TTemplatePage::Level},
    {kPropFileModification, TTemplatePage::FileModification},
    {kPropPasswords, TTemplatePage::Passwords},
    {kPropDownloadDir, TTemplatePage::DownloadDirectory},
    {kPropText, TTemplatePage::Text},
    {kPropImages, TTemplatePage::Images},
    {kPropVideos, TTemplatePage::Videos},
    {kPropAudios, TTemplatePage::Audios},
    {kPropArchives, TTemplatePage::Archives},
    {kPropUserDefined, TTemplatePage::UserDefined},
    {kPropOther, TTemplatePage::Other},
    {kPropExclusions, TTemplatePage::UrlExclusions},
    {kPropProtocols, TTemplatePage::Protocols},
    {kPropServers, TTemplatePage::Servers},
    {kPropDirectories, TTemplatePage::Directories},
    {kPropFilenames, TTemplatePage::Filenames},
    {kPropContentFilters, TTemplatePage::ContentFilters},
    {kPropLimits, TTemplatePage::Limits},
    {kPropParsing, TTemplatePage::Parsing},
    {kPropLinkConversion, TTemplatePage::LinkConversion},
    {kPropScheduling, TTemplatePage::Scheduling},
    {kPropFileCopies, TTemplatePage::FileCopies},
    {kPropDataMining, TTemplatePage::DataMining},
    {kPropDataExtraction, TTemplatePage::DataExtraction},
    {kPropReports, TTemplatePage::Reports},
};

// The bits of the remembered ticks: one per row, so only the first 32 rows are remembered.
constexpr int kStateBits = 32;

// An unknown name yields the first entry, so the returned reference always points at a table row.
const TDialogControl& ControlRow(const char* Name) {
    for (const auto& C : kApplyTemplateControls)
        if (std::string_view(C.Name) == Name) return C;
    return kApplyTemplateControls[0];
}

}  // namespace

// Rows keep the order of kPropPages. Pages that depend on a component that is not installed are
// left out, so a row's index can differ from its page number; PropPage holds the latter.
std::vector<TApplyTemplateRow> ApplyTemplateRows(bool TextPipeInstalled, bool DataExtractionInstalled) {
    std::vector<TApplyTemplateRow> Rows;
    for (int P = 0; P < kPropPageCount; ++P) {
        if (P == kPropMacros) continue;
        if (P == kPropDataMining && !TextPipeInstalled) continue;
        if (P == kPropDataExtraction && !DataExtractionInstalled) continue;
        // Starts as a group, with Address merely filling the field; Page has a meaning only after
        // the loop has found a copy entry and cleared Group.
        TApplyTemplateRow Row{P, kPropPages[P].TreeText, true, TTemplatePage::Address};
        for (const auto& C : kPageCopies)
            if (C.PropPage == P) {
                Row.Group = false;
                Row.Page = C.Page;
            }
        Rows.push_back(Row);
    }
    return Rows;
}

TdlgApplyTemplate::TdlgApplyTemplate(TApplyTemplateContext Context, QWidget* Parent)
    : QDialog(Parent), ctx_(std::move(Context)) {
    setObjectName("dlgApplyTemplate");
    setWindowTitle(tr("Apply template"));
    auto* Layout = new QVBoxLayout(this);
    QPushButton* Ok = nullptr;
    QPushButton* Cancel = nullptr;
    // The widgets come from the control table in its order. The table must supply the list, the
    // combo and both radio buttons, because later code uses their pointers without a check.
    for (const auto& C : kApplyTemplateControls) {
        const QString Caption = tr(C.Caption);
        switch (C.Kind) {
            case TControlKind::Label: {
                auto* L = new QLabel(Caption, this);
                L->setObjectName(C.Name);
                StylePageHeader(*L);
                Layout->addWidget(L);
                break;
            }
            case TControlKind::List:
                tree_ = new QTreeWidget(this);
                tree_->setObjectName(C.Name);
                tree_->setHeaderHidden(true);
                tree_->setMinimumHeight(260);
                Layout->addWidget(tree_, 1);
                break;
            case TControlKind::Combo:
                cbTemplates_ = new QComboBox(this);
                cbTemplates_->setObjectName(C.Name);
                cbTemplates_->setEditable(false);
                Layout->addWidget(cbTemplates_);
                break;
            case TControlKind::Radio: {
                auto* R = new QRadioButton(Caption, this);
                R->setObjectName(C.Name);
                // This is the table's default; a saved join choice can override it at the end of
                // the constructor.
                R->setChecked(std::string_view(C.Default) == "1");
                (std::string_view(C.Name) == "rbJoin" ? rbJoin_ : rbReplace_) = R;
                Layout->addWidget(R);
                break;
            }
            case TControlKind::Button:
                break;  // the OK and Cancel row below
            default:
                break;
        }
    }
    // Done after the loop, when both label and combo exist whatever their order in the table.
    if (auto* L = findChild<QLabel*>("lblTemplate")) L->setBuddy(cbTemplates_);
    const TOkCancel Row = AddOkCancelRow(*this, *Layout);
    Ok = Row.Ok;
    Cancel = Row.Cancel;
    Ok->setObjectName(ControlRow("btnOK").Name);
    Cancel->setObjectName(ControlRow("btnCancel").Name);
    // Apply has to read the widgets before the dialog closes. The dialog is accepted even if no
    // project changed.
    connect(Ok, &QPushButton::clicked, this, [this] {
        Apply();
        accept();
    });
    connect(Cancel, &QPushButton::clicked, this, &QDialog::reject);

    // The page tree with the remembered ticks.
    rows_ = ApplyTemplateRows(ctx_.TextPipeInstalled, ctx_.DataExtractionInstalled);
    // Without settings the value is -1, which has all 32 bits set, so the rows start ticked.
    const std::int32_t States = ctx_.Settings ? ctx_.Settings->Int(TSetting::ATemplStates) : -1;
    // Finds a page's tree item by page number. A parent has to come before its children in the row
    // order; a page whose parent has no item yet is placed at the top level.
    std::vector<QTreeWidgetItem*> ByPage(kPropPageCount, nullptr);
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const TApplyTemplateRow& R = rows_[i];
        const int Parent = kPropPages[R.PropPage].Parent;
        QTreeWidgetItem* Item = Parent >= 0 && ByPage[std::size_t(Parent)]
                                    ? new QTreeWidgetItem(ByPage[std::size_t(Parent)])
                                    : new QTreeWidgetItem(tree_);
        Item->setText(0, tr(R.Caption));
        Item->setData(0, Qt::UserRole, R.PropPage);
        if (!R.Group) {
            Item->setFlags(Item->flags() | Qt::ItemIsUserCheckable);
            // Bit i belongs to row i: a stored 5 (binary 101) ticks rows 0 and 2 and leaves row 1
            // clear. The cast makes the shift work on plain bits rather than a signed number. The
            // bound keeps the shift below 32, beyond which it is undefined, and later rows start
            // ticked.
            const bool On = i < std::size_t(kStateBits) ? (std::uint32_t(States) >> i) & 1u : true;
            Item->setCheckState(0, On ? Qt::Checked : Qt::Unchecked);
        }
        ByPage[std::size_t(R.PropPage)] = Item;
        items_.push_back(Item);
    }
    tree_->expandAll();
    if (items_.size() > 1) tree_->setCurrentItem(items_[1]);
    tree_->installEventFilter(this);

    // The templates by flat index.
    if (ctx_.Templates) {
        for (int i = 0; i < ctx_.Templates->GetCount(); ++i)
            cbTemplates_->addItem(QString::fromStdString(ctx_.Templates->GetTemplate(i)->Caption));
        const int Remembered = ctx_.Settings ? ctx_.Settings->Int(TSetting::ATemplIndex) : -1;
        const int Default = ctx_.Templates->DefaultTemplateIndex;
        const int Count = ctx_.Templates->GetCount();
        // The remembered template wins if its index still exists, then the list's default, then no
        // selection. With five templates, a remembered 7 and a default of 2 select index 2.
        cbTemplates_->setCurrentIndex(Remembered >= 0 && Remembered < Count ? Remembered
                                      : Default >= 0 && Default < Count   ? Default
                                                                          : -1);
    }
    // Any saved value other than 1 leaves the table's default choice in place.
    if (ctx_.Settings && ctx_.Settings->Int(TSetting::ATemplJoin) == 1) rbJoin_->setChecked(true);
    CenterFormOnOwner(*this);
}

TTemplatePages TdlgApplyTemplate::TickedPages() const {
    TTemplatePages Pages;
    // Relies on rows_ and items_ having the same length and order. Group rows are passed over,
    // since their Page value is only a filler.
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (!rows_[i].Group && items_[i]->checkState(0) == Qt::Checked) Pages.set(std::size_t(rows_[i].Page));
    return Pages;
}

void TdlgApplyTemplate::ToggleRow(int Row) {
    // Rows out of range and group rows are ignored, so callers may pass any index.
    if (Row < 0 || std::size_t(Row) >= rows_.size() || rows_[std::size_t(Row)].Group) return;
    QTreeWidgetItem* Item = items_[std::size_t(Row)];
    Item->setCheckState(0, Item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

bool TdlgApplyTemplate::eventFilter(QObject* Watched, QEvent* Event) {
    // Space toggles the current row's tick, as a click on its box does.
    if (Watched == tree_ && Event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(Event)->key() == Qt::Key_Space) {
        for (std::size_t i = 0; i < items_.size(); ++i)
            if (items_[i] == tree_->currentItem()) ToggleRow(int(i));
        // The key is consumed even on a group row. If it went on to the tree, the tree would
        // toggle the box as well and undo the change.
        return true;
    }
    return QDialog::eventFilter(Watched, Event);
}

int TdlgApplyTemplate::Apply() {
    const int Index = cbTemplates_->currentIndex();
    const bool Merge = rbJoin_->isChecked();
    // The join choice and template index are stored before the template is fetched, so they are
    // remembered even if there is nothing to apply.
    if (ctx_.Settings) {
        ctx_.Settings->SetInt(TSetting::ATemplJoin, Merge ? 1 : 0);
        ctx_.Settings->SetInt(TSetting::ATemplIndex, Index);
    }
    int Changed = 0;
    const TDClass* Template = ctx_.Templates ? ctx_.Templates->GetTemplate(Index) : nullptr;
    if (Template) {
        const TTemplatePages Pages = TickedPages();
        // Runs once, before any node is changed, and not at all without a template.
        if (ctx_.BeforeApply) ctx_.BeforeApply();
        // For a project handed to this callback, the exclusions notice comes first and only if
        // that page was ticked; the general change notice follows.
        Changed = ApplyTemplateToNodes(ctx_.Selection, *Template, Pages, Merge, [&](TDClass& P) {
            if (Pages.test(std::size_t(TTemplatePage::UrlExclusions)) && ctx_.ExclusionsCopied) ctx_.ExclusionsCopied(P);
            if (ctx_.ProjectChanged) ctx_.ProjectChanged(P);
        });
    }
    if (ctx_.Settings) {
        // Starts with all bits set and clears those of group and unticked rows: a group at row 0
        // and an unticked row 2 give 0xFFFFFFFA. Bits past the last row stay set, so a row added
        // there later starts ticked. The constructor does not read the bits of group rows.
        std::uint32_t States = 0xFFFFFFFFu;
        for (std::size_t i = 0; i < rows_.size() && i < std::size_t(kStateBits); ++i)
            if (rows_[i].Group || items_[i]->checkState(0) != Qt::Checked) States &= ~(1u << i);
        ctx_.Settings->SetInt(TSetting::ATemplStates, std::int32_t(States));
    }
    return Changed;
}

// Blocks until the dialog closes, so what the context points to has to live only as long as this
// call.
void RunApplyTemplate(QWidget* Parent, TApplyTemplateContext Context) {
    TdlgApplyTemplate D(std::move(Context), Parent);
    D.exec();
}

}  // namespace tw
