// The URL substitution rules window.
#include "ui/dialogs/substitution_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include "foundation/datetime.h"
#include "foundation/string_list.h"
#include "parse/substitutions.h"
#include "store/project.h"
#include "store/project_options.h"
#include "ui/shell/settings_table.h"
#include "ui/shell/ui_strings.h"

namespace tw {

namespace {

// Edits a project's URL substitution rules in a grid whose item model is the working copy. The
// constructor fills the model from the project's rule text, the buttons, menu and keys change only
// the model, and done() writes it back when the dialog was accepted. Each row keeps its kind as a
// number under kKindRole beside the displayed text, and Rows() reads that number, so both must
// change together. Model and edit signals lead to UpdateCommands, which finds buttons and actions
// by object name. Settings, when given, restore the window's layout and test texts and receive
// them again on closing.
constexpr int kKindRole = Qt::UserRole + 1;
constexpr const char* kCaption = "URL Substitutes";
constexpr const char* kFileFilter = "CSV files (*.csv);;All files (*)";

const char* CaptionOf(const char* Name) {
    // The comparison goes through string_view to compare characters, not pointers. A name that is
    // not in the table gives an empty caption.
    for (const TDialogControl& C : kSubstControls)
        if (std::string_view(C.Name) == Name) return C.Caption;
    return "";
}
const char* DefaultOf(const char* Name) {
    for (const TDialogControl& C : kSubstControls)
        if (std::string_view(C.Name) == Name) return C.Default;
    return "";
}

QString Q(const std::string& S) { return QString::fromStdString(S); }
std::string S(const QString& T) { return T.toStdString(); }

// The "Apply to" column: a drop-down of the four kinds.
class TKindDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* Parent, const QStyleOptionViewItem&, const QModelIndex&) const override {
        auto* B = new QComboBox(Parent);
        // Items are added in kind order, so the index in the drop-down is the kind itself. The two
        // methods below depend on that.
        for (int K = 0; K < 4; ++K) B->addItem(SubstKindText(K));
        return B;
    }
    void setEditorData(QWidget* Editor, const QModelIndex& Index) const override {
        const int K = Index.data(kKindRole).toInt();
        // A kind outside 1 to 3 selects the first entry, so a stored 7 or a missing value shows as
        // kind 0.
        static_cast<QComboBox*>(Editor)->setCurrentIndex(K >= 1 && K <= 3 ? K : 0);
    }
    void setModelData(QWidget* Editor, QAbstractItemModel* Model, const QModelIndex& Index) const override {
        const int K = static_cast<QComboBox*>(Editor)->currentIndex();
        // The number is what Rows() reads and the text is what the grid paints. Setting only one
        // would let the display and the saved rule disagree.
        Model->setData(Index, K, kKindRole);
        Model->setData(Index, SubstKindText(K), Qt::DisplayRole);
    }
};

// Indexed by grid column. The constructor and Remember() both use this order, so each width
// returns to its own column.
const TSetting kColumnSettings[] = {TSetting::URLSubsts0, TSetting::URLSubsts1, TSetting::URLSubsts2,
                                    TSetting::URLSubsts3};

}  // namespace

bool SubstBoundsUsable(int Left, int Top, int Right, int Bottom, int ScreenWidth, int ScreenHeight) {
    // Widened before subtracting, so extreme remembered values cannot overflow int. With a 1024
    // pixel wide screen a left edge of 1003 passes and 1004 fails. A width of exactly
    // kSubstMinWidth is accepted.
    const long long Width = (long long)Right - Left, Height = (long long)Bottom - Top;
    return Width >= kSubstMinWidth && Height >= kSubstMinHeight && Left < ScreenWidth - 20 &&
           Top < ScreenHeight - 20;
}

TdlgSubst::TdlgSubst(TDClass& Edited, TShellSettings* Settings, QWidget* Parent)
    : QDialog(Parent), edited_(Edited), settings_(Settings) {
    setWindowTitle(kCaption);
    setMinimumSize(kSubstMinWidth, kSubstMinHeight);
    resize(640, 440);
    auto MakeEdit = [this](const char* Name) {
        auto* E = new QLineEdit(DefaultOf(Name), this);
        E->setObjectName(Name);
        return E;
    };
    auto MakeLabel = [this](const char* Name, QWidget* Buddy) {
        auto* L = new QLabel(CaptionOf(Name), this);
        L->setObjectName(Name);
        L->setBuddy(Buddy);
        return L;
    };
    auto MakeButton = [this](const char* Name) {
        auto* B = new QPushButton(CaptionOf(Name), this);
        B->setObjectName(Name);
        // Buttons in a dialog are auto-default otherwise, and Enter pressed in an edit would then
        // click one of them.
        B->setAutoDefault(false);
        return B;
    };
    // The edits are created before their labels, which take them as buddies so that the label's
    // shortcut key moves the focus to the edit.
    url_ = MakeEdit("edtURL");
    replace_ = MakeEdit("edtReplace");
    with_ = MakeEdit("edtWith");
    test_ = MakeEdit("edtTest");
    ref_ = MakeEdit("edtRef");

    auto* Layout = new QVBoxLayout(this);
    auto* Entry = new QGridLayout;
    Entry->addWidget(MakeLabel("lblURL", url_), 0, 0);
    Entry->addWidget(MakeLabel("lblReplace", replace_), 0, 1);
    Entry->addWidget(MakeLabel("lblWith", with_), 0, 2);
    Entry->addWidget(url_, 1, 0);
    Entry->addWidget(replace_, 1, 1);
    Entry->addWidget(with_, 1, 2);
    // The empty fourth column absorbs spare width, which keeps the fixed-width edits at the left,
    // over the grid columns.
    Entry->setColumnStretch(3, 1);
    Layout->addLayout(Entry);
    auto* EntryButtons = new QHBoxLayout;
    auto* Add = MakeButton("btnAdd");
    auto* Remove = MakeButton("btnRemove");
    auto* Clear = MakeButton("btnClear");
    EntryButtons->addWidget(Add);
    EntryButtons->addWidget(Remove);
    EntryButtons->addWidget(Clear);
    EntryButtons->addStretch();
    Layout->addLayout(EntryButtons);

    model_ = new QStandardItemModel(0, 4, this);
    model_->setHorizontalHeaderLabels({"Apply to", "URL", "Replace", "With"});
    grid_ = new QTableView(this);
    grid_->setObjectName("List");
    grid_->setModel(model_);
    grid_->setItemDelegateForColumn(0, new TKindDelegate(grid_));
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_->setSelectionMode(QAbstractItemView::SingleSelection);
    grid_->verticalHeader()->hide();
    grid_->horizontalHeader()->setStretchLastSection(true);
    grid_->setContextMenuPolicy(Qt::CustomContextMenu);
    // Lets eventFilter see Ctrl+Up and Ctrl+Down before the table uses them for its own
    // navigation.
    grid_->installEventFilter(this);
    Layout->addWidget(grid_, 1);

    applyAll_ = new QCheckBox(CaptionOf("cbApplyAll"), this);
    applyAll_->setObjectName("cbApplyAll");
    Layout->addWidget(applyAll_);
    auto* Note = new QLabel(CaptionOf("lblNote"), this);
    Note->setObjectName("lblNote");
    Note->setWordWrap(true);
    Layout->addWidget(Note);

    auto* TestRow = new QHBoxLayout;
    auto* TestButton = MakeButton("btnTest");
    TestRow->addWidget(MakeLabel("lblTest", test_));
    TestRow->addWidget(test_, 2);
    TestRow->addWidget(MakeLabel("lblRef", ref_));
    TestRow->addWidget(ref_, 1);
    TestRow->addWidget(TestButton);
    Layout->addLayout(TestRow);

    auto* Buttons = new QHBoxLayout;
    Buttons->addStretch();
    auto* OK = MakeButton("btnOK");
    auto* Cancel = MakeButton("btnCancel");
    Buttons->addWidget(OK);
    Buttons->addWidget(Cancel);
    Layout->addLayout(Buttons);

    menu_ = new QMenu(this);
    menu_->setObjectName("pmSubsts");
    for (const TSubstMenuItem& M : kSubstMenu) {
        QAction* A = menu_->addAction(M.Caption);
        A->setObjectName(M.Name);
        // Puts the separator before the load item, which divides the row commands from the file
        // commands.
        if (std::string_view(M.Name) == "miLoad") menu_->insertSeparator(A);
    }
    // Finds actions by the object names set in the loop above. A name missing from kSubstMenu
    // would give null here and in UpdateCommands.
    auto Action = [this](const char* Name) { return menu_->findChild<QAction*>(Name); };
    connect(Action("miMoveUp"), &QAction::triggered, this, [this] { MoveRow(-1); });
    connect(Action("miMoveDown"), &QAction::triggered, this, [this] { MoveRow(1); });
    connect(Action("miDuplicate"), &QAction::triggered, this, &TdlgSubst::DuplicateRow);
    connect(Action("miCopy"), &QAction::triggered, this, &TdlgSubst::CopyRow);
    connect(Action("miPaste"), &QAction::triggered, this, &TdlgSubst::PasteRow);
    connect(Action("miLoad"), &QAction::triggered, this, [this] {
        // An empty path means that no file was chosen, so nothing is loaded and no error is shown.
        if (const QString F = ChooseFile(false); !F.isEmpty()) LoadRules(F);
    });
    connect(Action("miSave"), &QAction::triggered, this, [this] {
        if (const QString F = ChooseFile(true); !F.isEmpty()) SaveRules(F);
    });
    connect(grid_, &QWidget::customContextMenuRequested, this, [this](QPoint At) {
        // Nothing signals a clipboard change to this window, so the paste item is brought up to
        // date just before the menu opens.
        UpdateCommands();
        menu_->popup(grid_->viewport()->mapToGlobal(At));
    });

    for (QLineEdit* E : {url_, replace_, with_})
        connect(E, &QLineEdit::textChanged, this, [this] {
            // A change to any of the three edits means they may no longer hold just the rule that
            // RemoveRule put back, so OK may offer to add it again.
            removedMark_ = false;
            UpdateCommands();
        });
    // Must follow setModel, which gives the view a new selection model. A connection to an earlier
    // one would not see the current row change.
    connect(grid_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { UpdateCommands(); });
    connect(model_, &QAbstractItemModel::rowsInserted, this, [this] { UpdateCommands(); });
    connect(model_, &QAbstractItemModel::rowsRemoved, this, [this] { UpdateCommands(); });
    connect(grid_->horizontalHeader(), &QHeaderView::sectionResized, this, [this] { FitEditsToColumns(); });
    connect(Add, &QPushButton::clicked, this, &TdlgSubst::AddRule);
    connect(Remove, &QPushButton::clicked, this, &TdlgSubst::RemoveRule);
    connect(Clear, &QPushButton::clicked, this, &TdlgSubst::ClearRules);
    connect(TestButton, &QPushButton::clicked, this, [this] {
        // The ampersand only marks the shortcut key, so it is removed and the title reads "URL
        // Substitutes Test".
        const QString Title = windowTitle() + " " + QString(CaptionOf("btnTest")).remove('&');
        Inform(Title, TestResult());
    });
    connect(OK, &QPushButton::clicked, this, &TdlgSubst::ConfirmAndAccept);
    connect(Cancel, &QPushButton::clicked, this, &QDialog::reject);

    // The default handlers are set during construction, so a caller can replace them afterwards
    // and before the dialog runs.
    AskAddRule = [this](const QString& Q) {
        return QMessageBox::question(this, QString::fromStdString(UIString(uisConfirmation)), Q,
                                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    Inform = [this](const QString& Title, const QString& Text) { QMessageBox::information(this, Title, Text); };
    ChooseFile = [this](bool Save) {
        return Save ? QFileDialog::getSaveFileName(this, "Save substitutes rules", {}, kFileFilter)
                    : QFileDialog::getOpenFileName(this, "Load substitutes rules", {}, kFileFilter);
    };
    OnError = [this](const QString& Text) { QMessageBox::warning(this, kCaption, Text); };

    // What the last run left: bounds, column widths and the test texts.
    if (settings_) {
        const int L = settings_->Int(TSetting::URLSubstsLeft), T = settings_->Int(TSetting::URLSubstsTop);
        const int R = settings_->Int(TSetting::URLSubstsRight), B = settings_->Int(TSetting::URLSubstsBottom);
        // The fixed size is used when no primary screen is reported, so the bounds check still has
        // something to compare with.
        const QSize Screen = QApplication::primaryScreen() ? QApplication::primaryScreen()->size() : QSize(1024, 768);
        // The stored right and bottom are left plus width and top plus height, so plain
        // subtraction gives back the size. Bounds that fail the check leave the size set above.
        if (SubstBoundsUsable(L, T, R, B, Screen.width(), Screen.height())) setGeometry(L, T, R - L, B - T);
        for (int C = 0; C < 4; ++C)
            if (const int W = settings_->Int(kColumnSettings[C]); W >= 1 && W <= kSubstMaxColumnWidth)
                grid_->setColumnWidth(C, W);
        // An empty stored text keeps the default that MakeEdit took from the control table.
        if (const std::string& U = settings_->Text(TSetting::URLSubstsTestURL); !U.empty()) test_->setText(Q(U));
        if (const std::string& R2 = settings_->Text(TSetting::URLSubstsTestRef); !R2.empty()) ref_->setText(Q(R2));
    }
    // The rule text is parsed once here. Later edits stay in the model, so Cancel leaves the
    // project's rules as they were.
    FillRows(SubstRowsFromText(edited_.Substs));
    applyAll_->setChecked(edited_.ApplyAllSubsts);
    UpdateCommands();
}

void TdlgSubst::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    // Fitting the edits and focusing the URL edit are done on the first show only, so showing the
    // window again leaves the focus alone.
    if (shown_) return;
    shown_ = true;
    FitEditsToColumns();
    url_->setFocus();
}

// The last grid column stretches with the window, so the edit above it has to be measured again
// after a resize.
void TdlgSubst::resizeEvent(QResizeEvent* Event) {
    QDialog::resizeEvent(Event);
    FitEditsToColumns();
}

// The URL edit spans the first two columns; Replace and With stand over their own.
void TdlgSubst::FitEditsToColumns() {
    const int Spacing = 6;
    // Columns of 100 and 150 pixels give a URL edit of 244. The floor of 40 keeps an edit usable
    // over a very narrow column: 30 pixels would otherwise leave 24.
    url_->setFixedWidth(std::max(40, grid_->columnWidth(0) + grid_->columnWidth(1) - Spacing));
    replace_->setFixedWidth(std::max(40, grid_->columnWidth(2) - Spacing));
    with_->setFixedWidth(std::max(40, grid_->columnWidth(3) - Spacing));
}

bool TdlgSubst::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == grid_ && Event->type() == QEvent::KeyPress) {
        auto* K = static_cast<QKeyEvent*>(Event);
        if (K->modifiers() & Qt::ControlModifier) {
            if (K->key() == Qt::Key_Up) {
                MoveRow(-1);
                // Returning true consumes the key, so the table does not also move its current row
                // after MoveRow has set it.
                return true;
            }
            if (K->key() == Qt::Key_Down) {
                MoveRow(1);
                return true;
            }
        }
    }
    return QDialog::eventFilter(Watched, Event);
}

// A negative position, the default, or one past the end appends. A position equal to the row count
// is valid for an insert and also lands at the end. The model takes ownership of the items.
void TdlgSubst::AppendRow(const TSubstRow& Row, int At) {
    auto* Kind = new QStandardItem(SubstKindText(Row.Kind));
    Kind->setData(Row.Kind, kKindRole);
    QList<QStandardItem*> Items{Kind, new QStandardItem(Q(Row.Mask)), new QStandardItem(Q(Row.Search)),
                                new QStandardItem(Q(Row.Replacement))};
    if (At < 0 || At > model_->rowCount())
        model_->appendRow(Items);
    else
        model_->insertRow(At, Items);
}

void TdlgSubst::FillRows(const std::vector<TSubstRow>& Rows) {
    model_->removeRows(0, model_->rowCount());
    for (const TSubstRow& R : Rows) AppendRow(R);
}

// Builds a fresh copy of the rules in grid order. Each row is expected to have four items, as
// AppendRow makes them, because the items are used without a null check.
std::vector<TSubstRow> TdlgSubst::Rows() const {
    std::vector<TSubstRow> Out;
    for (int R = 0; R < model_->rowCount(); ++R)
        Out.push_back({model_->item(R, 0)->data(kKindRole).toInt(), S(model_->item(R, 1)->text()),
                       S(model_->item(R, 2)->text()), S(model_->item(R, 3)->text())});
    return Out;
}

// Uses the current index, not the selection, and gives -1 when there is none. Callers treat a
// negative row as nothing to act on.
int TdlgSubst::CurrentRow() const {
    const QModelIndex I = grid_->currentIndex();
    return I.isValid() ? I.row() : -1;
}

void TdlgSubst::SetCurrentRow(int Row) {
    // Rows out of range are ignored, so RemoveRule can pass -1 after deleting the last remaining
    // rule.
    if (Row < 0 || Row >= model_->rowCount()) return;
    grid_->setCurrentIndex(model_->index(Row, 1));
}

void TdlgSubst::UpdateCommands() {
    // The same condition as in AddRule. The With edit may be empty, which makes a rule with an
    // empty replacement.
    findChild<QPushButton*>("btnAdd")->setEnabled(!url_->text().isEmpty() && !replace_->text().isEmpty());
    const int Row = CurrentRow();
    findChild<QPushButton*>("btnRemove")->setEnabled(Row >= 0);
    auto Action = [this](const char* Name) { return menu_->findChild<QAction*>(Name); };
    Action("miMoveUp")->setEnabled(Row > 0);
    // With 3 rows, rows 0 and 1 can move down and row 2 cannot.
    Action("miMoveDown")->setEnabled(Row >= 0 && Row + 1 < model_->rowCount());
    Action("miDuplicate")->setEnabled(Row >= 0);
    Action("miCopy")->setEnabled(Row >= 0);
    Action("miPaste")->setEnabled(IsSubstClipboardText(S(QApplication::clipboard()->text())));
    Action("miSave")->setEnabled(model_->rowCount() > 0);
}

void TdlgSubst::AddRule() {
    if (url_->text().isEmpty() || replace_->text().isEmpty()) return;
    // At the row limit the method returns before the edits are cleared, so the typed rule is kept.
    if (std::size_t(model_->rowCount()) >= kMaxSubstRows) return;
    AppendRow({0, S(url_->text()), S(replace_->text()), S(with_->text())});
    // Each clear that changes a text fires textChanged, which resets removedMark_ and disables the
    // Add button.
    for (QLineEdit* E : {url_, replace_, with_}) E->clear();
    url_->setFocus();
}

void TdlgSubst::RemoveRule() {
    const int Row = CurrentRow();
    if (Row < 0) return;
    // The texts go back into the edits before the row is deleted, so a removed rule can be changed
    // and added again. Its kind is not kept: AddRule gives new rows kind 0.
    url_->setText(model_->item(Row, 1)->text());
    replace_->setText(model_->item(Row, 2)->text());
    with_->setText(model_->item(Row, 3)->text());
    model_->removeRow(Row);
    grid_->setFocus();
    // The row that moved up becomes current, or the new last one. Removing row 2 of 3 gives min(2,
    // 1), which is row 1.
    SetCurrentRow(std::min(Row, model_->rowCount() - 1));
    // Has to come last, because the setText calls above fire textChanged, which clears the mark.
    // It keeps OK from offering to add back the rule just removed.
    removedMark_ = true;
}

void TdlgSubst::ClearRules() { model_->removeRows(0, model_->rowCount()); }

void TdlgSubst::MoveRow(int By) {
    const int Row = CurrentRow(), To = Row + By;
    if (Row < 0 || To < 0 || To >= model_->rowCount()) return;
    // The target counts rows after the removal. Moving row 1 down takes it out, the old row 2
    // becomes row 1, and inserting at 2 places the moved row after it. The items themselves are
    // moved, so the kind number goes with them.
    model_->insertRow(To, model_->takeRow(Row));
    SetCurrentRow(To);
}

void TdlgSubst::DuplicateRow() {
    const int Row = CurrentRow();
    if (Row < 0 || std::size_t(model_->rowCount()) >= kMaxSubstRows) return;
    // The copy goes directly below its source, and the current row is not set here.
    AppendRow(Rows()[std::size_t(Row)], Row + 1);
}

void TdlgSubst::CopyRow() {
    const int Row = CurrentRow();
    if (Row < 0) return;
    QApplication::clipboard()->setText(Q(SubstRowToClipboard(Rows()[std::size_t(Row)])));
}

// Appends at the end and gives false, leaving the grid unchanged, when the clipboard text is not a
// rule or the grid is full.
bool TdlgSubst::PasteRow() {
    TSubstRow Row;
    if (!SubstRowFromClipboard(S(QApplication::clipboard()->text()), Row)) return false;
    if (std::size_t(model_->rowCount()) >= kMaxSubstRows) return false;
    AppendRow(Row);
    return true;
}

// Adds the file's rules after the existing ones instead of replacing them. Only a file that cannot
// be opened counts as a failure, so a file without usable rules still gives true.
bool TdlgSubst::LoadRules(const QString& Path) {
    QFile F(Path);
    if (!F.open(QIODevice::ReadOnly)) {
        OnError("Cannot open " + Path + ": " + F.errorString());
        return false;
    }
    // Reads no more than kMaxSubstFileBytes; anything after that is ignored. The buffer must
    // outlive the parsing call, which gets only a view of it.
    const QByteArray Data = F.read(qint64(kMaxSubstFileBytes));
    for (const TSubstRow& R : SubstRowsFromCsv(std::string_view(Data.constData(), std::size_t(Data.size())))) {
        // Rules beyond the row limit are dropped and those already added stay.
        if (std::size_t(model_->rowCount()) >= kMaxSubstRows) break;
        AppendRow(R);
    }
    return true;
}

bool TdlgSubst::SaveRules(const QString& Path) {
    QSaveFile F(Path);
    const std::string Text = SubstRowsToCsv(Rows());
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed or
    // short write leaves an existing file as it was.
    if (!F.open(QIODevice::WriteOnly) || F.write(Text.data(), qint64(Text.size())) != qint64(Text.size()) ||
        !F.commit()) {
        OnError("Cannot save " + Path + ": " + F.errorString());
        return false;
    }
    return true;
}

QString TdlgSubst::TestResult() {
    TStringList Rules;
    // Takes the rules from the grid and the check box as they stand, so changes can be tried
    // before OK stores them in the project.
    SubstTestRules(Rows(), Rules);
    std::string Url = S(test_->text());
    // Rewrites Url in place. Macros are expanded afterwards, so they are also expanded in text
    // that a replacement brought in.
    ApplySubstitutions(Url, Rules, false, applyAll_->isChecked());
    return Q(ExpandProjectMacros(edited_, Url, Now(), S(ref_->text())));
}

void TdlgSubst::ConfirmAndAccept() {
    // Asks only when all three edits are filled, which is stricter than AddRule: a rule with an
    // empty With is not offered here. Answering no still closes the dialog with OK.
    if (!removedMark_ && !url_->text().isEmpty() && !replace_->text().isEmpty() && !with_->text().isEmpty()) {
        if (AskAddRule("Do you want to add the following rule?\n\n" + url_->text())) AddRule();
    }
    accept();
}

void TdlgSubst::Remember() {
    if (!settings_) return;
    const QRect G = geometry();
    settings_->SetInt(TSetting::URLSubstsLeft, G.left());
    settings_->SetInt(TSetting::URLSubstsTop, G.top());
    // QRect::right() is one less than left plus width, so the edge is computed here. A window at
    // 100 that is 640 wide stores 740 and comes back 640 wide.
    settings_->SetInt(TSetting::URLSubstsRight, G.left() + G.width());
    settings_->SetInt(TSetting::URLSubstsBottom, G.top() + G.height());
    for (int C = 0; C < 4; ++C) settings_->SetInt(kColumnSettings[C], grid_->columnWidth(C));
    // An empty test URL is not stored, so the earlier one returns next time. The referer is stored
    // even when empty, and the constructor then shows its default.
    if (!test_->text().isEmpty()) settings_->SetText(TSetting::URLSubstsTestURL, S(test_->text()));
    settings_->SetText(TSetting::URLSubstsTestRef, S(ref_->text()));
}

// Accepting and rejecting both end here, so this is the one place that writes back to the project,
// and only for Accepted. The layout is remembered for either result, before the base class hides
// the window.
void TdlgSubst::done(int Result) {
    if (Result == QDialog::Accepted) {
        edited_.Substs = SubstRowsToText(Rows());
        edited_.ApplyAllSubsts = applyAll_->isChecked();
    }
    Remember();
    QDialog::done(Result);
}

bool RunSubstitutionRules(QWidget* Parent, TDClass& Edited, TShellSettings* Settings) {
    TdlgSubst D(Edited, Settings, Parent);
    // exec() blocks until done() has run, so Edited already holds the new rules when this returns
    // true.
    return D.exec() == QDialog::Accepted;
}

}  // namespace tw
