/*
 * Shows a sequencer's entries in a list view and turns toolbar and menu commands into changes to
 * that sequencer. The panel and its list model hold a reference to the same sequencer and no copy
 * of its entries, so it has to outlive them, and the model must be reset after each change. The
 * panel hooks itself into OnChange; Refresh then resets the model, puts the selection back and
 * sets the buttons. Work that belongs to the rest of the window goes through std::function
 * members, which are tested before use.
 */
#include "ui/monitor/time_line_sequencer.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>

#include "store/folder.h"
#include "store/project.h"
#include "ui/shell/project_tree_model.h"
#include "ui/shell/sequencer.h"
#include "ui/shell/ui_strings.h"

namespace tw {

namespace {

constexpr int kUisStopPrevious = 84;  // "Do you want to stop the previous Project?"
constexpr int kUisDragToSequencer = 122;
const char* const kSequenceFilter = "Tarnwell Sequence (*.szq);;All files (*)";

QString UiText(int N) { return QString::fromStdString(UIString(N)).trimmed(); }

// The list view: draws the hint when the sequence is empty.
class TSequencerListView : public QListView {
public:
    using QListView::QListView;

protected:
    // The base class paints first and the hint goes on top, only while the model has no rows.
    void paintEvent(QPaintEvent* Event) override {
        QListView::paintEvent(Event);
        if (model() && model()->rowCount() > 0) return;
        QPainter P(viewport());
        P.setPen(palette().color(QPalette::Disabled, QPalette::Text));
        QFont F("Arial", 9);
        P.setFont(F);
        // Without a vertical alignment flag the text starts at the top of its rectangle, so a top
        // of 20 minus the ascent puts the baseline at y = 20: with an ascent of 14 the rectangle
        // starts at 6.
        P.drawText(QRect(0, 20 - QFontMetrics(F).ascent(), viewport()->width(), QFontMetrics(F).height()),
                   Qt::AlignHCenter, UiText(kUisDragToSequencer));
    }
};

// Walks depth first, so projects come out in the order of their folders. A null node or one of
// another kind fails both casts and adds nothing.
void ProjectsOf(TQBClass* Node, std::vector<TDClass*>& Out) {
    if (auto* P = dynamic_cast<TDClass*>(Node)) {
        Out.push_back(P);
    } else if (auto* F = dynamic_cast<TDContainer*>(Node)) {
        for (const auto& Child : F->Children) ProjectsOf(Child.get(), Out);
    }
}

}  // namespace

// ---- The list model ---------------------------------------------------------------------------

int TSequencerListModel::rowCount(const QModelIndex& Parent) const {
    return Parent.isValid() ? 0 : int(seq_.Items.size());
}

QVariant TSequencerListModel::data(const QModelIndex& Index, int Role) const {
    // Entries are read live, and MoveEntry for one shortens the list before the model is reset, so
    // the row is checked against the present size.
    if (!Index.isValid() || Index.row() >= rowCount()) return {};
    const TSequenceEntry& E = seq_.Items[std::size_t(Index.row())];
    if (Role == Qt::DisplayRole) return QString::fromStdString(E.Caption);
    if (Role == Qt::DecorationRole && Index.row() == 0)
        // The head: running or waiting.
        return QApplication::style()->standardIcon(seq_.Suspended() ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay);
    if (Role == Qt::UserRole) return E.IID;
    return {};
}

Qt::ItemFlags TSequencerListModel::flags(const QModelIndex& Index) const {
    return Index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}

// The entries have already changed when this runs, so nothing stands between the two calls. A
// reset also clears the view's selection, which the panel's Refresh puts back.
void TSequencerListModel::Refresh() {
    beginResetModel();
    endResetModel();
}

// ---- The panel --------------------------------------------------------------------------------

TSequencerPanel::TSequencerPanel(TSequencer& Sequencer, QWidget* Parent) : QWidget(Parent), seq_(Sequencer) {
    setObjectName("pnlSequencer");
    auto* L = new QVBoxLayout(this);
    L->setContentsMargins(2, 2, 2, 2);
    auto* Bar = bar_ = new QToolBar(this);
    model_ = new TSequencerListModel(seq_, this);
    list_ = new TSequencerListView(this);
    list_->setObjectName("lvSeq");
    list_->setModel(model_);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    L->addWidget(Bar);
    L->addWidget(list_, 1);
    menu_ = new QMenu(this);
    menu_->setObjectName("pmSeq");

    // Each action is recorded in actions_ so that Action can find it by name. The connection is to
    // triggered, which setChecked does not emit; with toggled, the check marks set in Refresh
    // would run the commands again.
    auto Make = [this](const char* Name, const QString& Text, bool Checkable, auto Run) {
        auto* A = new QAction(Text, this);
        A->setObjectName(Name);
        A->setCheckable(Checkable);
        connect(A, &QAction::triggered, this, Run);
        actions_.push_back(A);
        return A;
    };
    Bar->addAction(Make("dxbSSeqRun", tr("Start Sequencer now"), true, [this](bool On) { SetRunning(On); }));
    Bar->addAction(Make("dxbSeqLoop", tr("Loop the Sequence"), true, [this](bool On) { SetLoop(On); }));
    Bar->addAction(Make("dxbSeqRemove", tr("&Remove downloaded Projects from the sequence"), true,
                        [this](bool On) { SetAutoRemove(On); }));
    Bar->addAction(Make("dxbSSeqStartAt", tr("Start Sequencer at..."), false, [this] {
        if (OnStartAt) OnStartAt();
    }));
    Bar->addAction(Make("dxbSSeqMoveUp", tr("Move Up"), false, [this] { MoveSelected(-1); }));
    Bar->addAction(Make("dxbSSeqMoveDown", tr("Move Down"), false, [this] { MoveSelected(1); }));
    menu_->addAction(Make("miSSelect", tr("Select &Project"), false, [this] {
        const int Row = SelectedRow();
        if (Row >= 0 && OnSelectProject) OnSelectProject(seq_.Items[std::size_t(Row)].IID);
    }));
    menu_->addAction(Make("miSSkip", tr("&Set sequencer to this Project"), false, [this] { SkipToSelected(); }));
    auto* Remove = Make("miSRemove", tr("&Remove"), false, [this] { RemoveSelected(); });
    Remove->setShortcut(QKeySequence::Delete);
    // With this context the key works only while a widget that holds the action has the focus,
    // which is why the action is added to the list as well as to the menu.
    Remove->setShortcutContext(Qt::WidgetShortcut);
    list_->addAction(Remove);
    menu_->addAction(Remove);
    menu_->addAction(Make("miSRemoveAll", tr("Remove &all"), false, [this] { RemoveAll(); }));
    menu_->addSeparator();
    menu_->addAction(Make("miSLoad", tr("&Load Sequence..."), false, [this] { LoadSequence(); }));
    menu_->addAction(Make("miSSave", tr("Sa&ve Sequence..."), false, [this] { SaveSequence(); }));

    connect(list_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& P) { menu_->popup(list_->viewport()->mapToGlobal(P)); });
    connect(list_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& I) {
        if (I.isValid() && OnSelectProject) OnSelectProject(seq_.Items[std::size_t(I.row())].IID);
    });
    // setModel gives the view a new selection model, so this connection has to come after it.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { UpdateActions(); });

    // The sequencer tells of its changes; the panel may go first (QPointer).
    auto Previous = std::move(seq_.OnChange);
    QPointer<TSequencerPanel> Self(this);
    // The earlier handler is kept and runs first. This one stays installed after the panel is gone
    // and then only passes the call on.
    seq_.OnChange = [Self, Previous](TSequencer& S) {
        if (Previous) Previous(S);
        if (Self) Self->Refresh();
    };
    Ask = [this](const QString& Question) {
        return QMessageBox::question(this, UiText(uisConfirmation), Question) == QMessageBox::Yes;
    };
    AskFileName = [this](bool Save) {
        return Save ? QFileDialog::getSaveFileName(this, tr("Save Sequence"), {}, tr(kSequenceFilter))
                    : QFileDialog::getOpenFileName(this, tr("Load Sequence"), {}, tr(kSequenceFilter));
    };
    Refresh();
}

TSequencerPanel::~TSequencerPanel() = default;

// Gives null for an unknown name. Refresh and UpdateActions use the result unchecked, so their
// names must match those given to Make. Actions added through AddCommand are not found here.
QAction* TSequencerPanel::Action(const char* Name) const {
    for (QAction* A : actions_)
        if (A->objectName() == Name) return A;
    return nullptr;
}

void TSequencerPanel::AddCommand(QAction* Command) {
    bar_->addAction(Command);
    menu_->addAction(Command);
}

// Gives -1 without a selection, and also when the selected row lies past the end of a list that
// has shrunk since the last reset.
int TSequencerPanel::SelectedRow() const {
    const QModelIndexList Rows = list_->selectionModel()->selectedRows();
    if (Rows.isEmpty()) return -1;
    const int Row = Rows.front().row();
    return Row < int(seq_.Items.size()) ? Row : -1;
}

// Rows out of range are ignored. Selecting the row that is already selected emits no
// selectionChanged, so the buttons are updated by a direct call.
void TSequencerPanel::SelectRow(int Row) {
    if (Row < 0 || Row >= model_->rowCount()) return;
    const QModelIndex I = model_->index(Row);
    list_->selectionModel()->select(I, QItemSelectionModel::ClearAndSelect);
    list_->setCurrentIndex(I);
    UpdateActions();
}

// The row is read before the reset, which clears both selection and current index. It is kept by
// number, not by project: after row 2 of five is deleted, row 2 is selected again and is now the
// next project; after row 4, the last, is deleted, nothing is selected.
void TSequencerPanel::Refresh() {
    const int Row = SelectedRow() >= 0 ? SelectedRow() : list_->currentIndex().row();
    model_->Refresh();
    Action("dxbSSeqRun")->setChecked(!seq_.Suspended());
    Action("dxbSeqLoop")->setChecked(seq_.Loop);
    Action("dxbSeqRemove")->setChecked(seq_.AutoRemove);
    if (Row >= 0 && Row < model_->rowCount()) SelectRow(Row);
    UpdateActions();
    list_->viewport()->update();
}

// With three entries, row 0 can only move down and row 2 only up.
void TSequencerPanel::UpdateActions() {
    const int Row = SelectedRow();
    const int Count = int(seq_.Items.size());
    for (const char* Name : {"miSSelect", "miSSkip", "miSRemove"}) Action(Name)->setEnabled(Row >= 0);
    Action("miSRemoveAll")->setEnabled(Count > 0);
    Action("dxbSSeqMoveUp")->setEnabled(Row > 0);
    Action("dxbSSeqMoveDown")->setEnabled(Row >= 0 && Row < Count - 1);
    // Looping only greys this button; the AutoRemove value itself stays as it was.
    Action("dxbSeqRemove")->setEnabled(!seq_.Loop);
}

// The question comes up only for a project that is downloading. Without an Ask callback nothing is
// stopped.
void TSequencerPanel::OfferStop(std::int32_t Former) {
    if (!IsDownloading || !IsDownloading(Former)) return;
    if (Ask && Ask(UiText(kUisStopPrevious)) && StopProject) StopProject(Former);
}

void TSequencerPanel::SetRunning(bool Run) {
    // Read before SetSuspend, so that the question concerns the project that was at the head when
    // the command came. Zero stands for an empty list.
    const std::int32_t Head = seq_.Items.empty() ? 0 : seq_.Items.front().IID;
    seq_.SetSuspend(!Run);
    if (!Run && Head) OfferStop(Head);
    Refresh();
}

void TSequencerPanel::SetLoop(bool Loop) {
    seq_.Loop = Loop;
    UpdateActions();
}

void TSequencerPanel::SetAutoRemove(bool On) { seq_.AutoRemove = On; }

// A selected row means the list is not empty, so front() is valid. The former head's id is taken
// before SetHead replaces it; row 0 is the head already and raises no question.
void TSequencerPanel::SkipToSelected() {
    const int Row = SelectedRow();
    if (Row < 0) return;
    const std::int32_t Former = seq_.Items.front().IID;
    seq_.SetHead(Row);
    SelectRow(0);
    list_->setFocus();
    if (Row > 0) OfferStop(Former);
}

// Nothing is refreshed here; the list is left to the OnChange handler set in the constructor.
void TSequencerPanel::RemoveSelected() {
    const int Row = SelectedRow();
    if (Row >= 0) seq_.DeleteIndex(Row);
}

void TSequencerPanel::RemoveAll() { seq_.DeleteAll(); }

// To is the entry's final index, counted after it has been taken out: in A B C D, moving 0 to 2
// leaves B C D and then gives B C A D. The entries are changed directly, hence the Refresh here.
void TSequencerPanel::MoveEntry(int From, int To) {
    const int Count = int(seq_.Items.size());
    if (From < 0 || From >= Count || To < 0 || To >= Count || From == To) return;
    TSequenceEntry E = std::move(seq_.Items[std::size_t(From)]);
    seq_.Items.erase(seq_.Items.begin() + From);
    seq_.Items.insert(seq_.Items.begin() + To, std::move(E));
    Refresh();
    SelectRow(To);
    list_->setFocus();
}

void TSequencerPanel::MoveSelected(int Delta) {
    const int Row = SelectedRow();
    if (Row < 0) return;
    const int To = Row + Delta;
    if (To < 0 || To >= int(seq_.Items.size())) return;
    std::swap(seq_.Items[std::size_t(Row)], seq_.Items[std::size_t(To)]);
    // Refresh selects the old row again, so the new one has to be selected after it.
    Refresh();
    SelectRow(To);
    list_->setFocus();
}

// Nodes without a number in the tree are dropped. Sorting makes the result independent of the
// order of selection: nodes 7 and 3 are added as 3, 7. Folders are opened up after the sort, and a
// project given both by itself and through its folder is passed to AddProject twice.
void TSequencerPanel::AddNodes(const std::vector<TQBClass*>& Nodes, const TProjectTreeModel& Tree) {
    std::vector<TQBClass*> Sorted;
    for (TQBClass* N : Nodes)
        if (N && Tree.NodeNumberOf(N) >= 0) Sorted.push_back(N);
    std::sort(Sorted.begin(), Sorted.end(),
              [&](TQBClass* A, TQBClass* B) { return Tree.NodeNumberOf(A) < Tree.NodeNumberOf(B); });
    std::vector<TDClass*> Projects;
    for (TQBClass* N : Sorted) ProjectsOf(N, Projects);
    for (TDClass* P : Projects) seq_.AddProject(P->IID, P->Caption, true);
    Refresh();
}

// The list is refreshed after a failure too, so it shows whatever the attempt left in the
// sequencer.
void TSequencerPanel::LoadSequence() {
    const QString Name = AskFileName ? AskFileName(false) : QString();
    if (Name.isEmpty()) return;
    std::string Error;
    if (!seq_.LoadFromFile(Name.toStdString(), Error) && OnError) OnError(QString::fromStdString(Error));
    Refresh();
}

void TSequencerPanel::SaveSequence() {
    const QString Name = AskFileName ? AskFileName(true) : QString();
    if (Name.isEmpty()) return;
    std::string Error;
    if (!seq_.SaveToFile(Name.toStdString(), Error) && OnError) OnError(QString::fromStdString(Error));
}

}  // namespace tw
