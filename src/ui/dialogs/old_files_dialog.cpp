// The old-files window.
#include "ui/dialogs/old_files_dialog.h"

#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QTreeView>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "store/project.h"

namespace tw {

// Lists a project's old files and hands all or the selected ones to a worker that deletes or moves
// them. The first show fills the model; a button then takes rows out of the model and passes them
// to Start, which launches the worker. Its events come back through receiver_ to OnEvent, which
// moves the bar and, on the final event, ends the run. running_ is true from Start until that
// event, and both button handlers refuse to begin while it is set.
int TOldFilesModel::rowCount(const QModelIndex& Parent) const {
    return Parent.isValid() ? 0 : int(rows_.size());
}

QVariant TOldFilesModel::data(const QModelIndex& Index, int Role) const {
    if (!Index.isValid() || Index.row() >= int(rows_.size()) || Role != Qt::DisplayRole) return {};
    return QString::fromStdString(rows_[std::size_t(Index.row())].Path);
}

QVariant TOldFilesModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
    if (Section != 0 || Orientation != Qt::Horizontal || Role != Qt::DisplayRole) return {};
    return QString("Files");
}

void TOldFilesModel::Reset(std::vector<TOldFile> Rows) {
    beginResetModel();
    rows_ = std::move(Rows);
    endResetModel();
}

// Row numbers are sorted and made unique, copied out in ascending order, then erased from the
// highest down so the numbers still to be erased stay right. For {3, 1, 3} the answer holds rows 1
// and 3, and row 3 is erased before row 1. Numbers outside the list are skipped in both passes.
std::vector<TOldFile> TOldFilesModel::Take(std::vector<int> RowNumbers) {
    std::sort(RowNumbers.begin(), RowNumbers.end());
    RowNumbers.erase(std::unique(RowNumbers.begin(), RowNumbers.end()), RowNumbers.end());
    std::vector<TOldFile> Taken;
    for (int R : RowNumbers)
        if (R >= 0 && R < int(rows_.size())) Taken.push_back(rows_[std::size_t(R)]);
    for (auto It = RowNumbers.rbegin(); It != RowNumbers.rend(); ++It) {
        if (*It < 0 || *It >= int(rows_.size())) continue;
        beginRemoveRows({}, *It, *It);
        rows_.erase(rows_.begin() + *It);
        endRemoveRows();
    }
    return Taken;
}

TdlgOldFiles::TdlgOldFiles(QWidget* Parent)
    : QDialog(Parent), receiver_([this](TOldFilesEvent& E) { OnEvent(E); }) {
    setWindowTitle("Delete old Project files");
    model_ = new TOldFilesModel(this);
    BuildDialogControls(*this, kOldFilesControls);
    list_ = findChild<QTreeView*>("List");
    list_->setModel(model_);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    bar_ = findChild<QProgressBar*>("prStatus");
    btnDeleteAll_ = findChild<QPushButton*>("btnDeleteAll");
    btnDelete_ = findChild<QPushButton*>("btnDelete");
    bar_->setRange(0, 200);
    bar_->setVisible(false);
    btnDelete_->setEnabled(false);
    // Must come after setModel, because the view gets a new selection model with its model and a
    // connection to an earlier one would be lost.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { ListChange(); });
    connect(btnDeleteAll_, &QPushButton::clicked, this, [this] { btnDeleteAllClick(); });
    connect(btnDelete_, &QPushButton::clicked, this, [this] { btnDeleteClick(); });
    resize(560, 420);
}

TdlgOldFiles::~TdlgOldFiles() = default;

void TdlgOldFiles::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TdlgOldFiles::FormShow() {
    if (!project_) return;
    model_->Reset(ListOldFiles(*project_));
    // The zero timer puts the run off until the event loop turns again, so the show event is
    // finished before files go and the window can close.
    if (automatic_) QTimer::singleShot(0, this, [this] { btnDeleteAllClick(); });
}

void TdlgOldFiles::ListChange() {
    btnDelete_->setEnabled(!running_ && list_->selectionModel()->hasSelection());
}

void TdlgOldFiles::btnDeleteAllClick() {
    if (running_ || !project_) return;
    std::vector<int> All(std::size_t(model_->rowCount()));
    for (std::size_t I = 0; I < All.size(); ++I) All[I] = int(I);
    Start(model_->Take(std::move(All)));
}

void TdlgOldFiles::btnDeleteClick() {
    if (running_ || !project_) return;
    std::vector<int> Rows;
    for (const QModelIndex& I : list_->selectionModel()->selectedIndexes()) Rows.push_back(I.row());
    if (Rows.empty()) return;
    Start(model_->Take(std::move(Rows)));
}

void TdlgOldFiles::Start(const std::vector<TOldFile>& Files) {
    TOldFilesJob Job = OldFilesJobOf(*project_, Files, moveFolder_);
    running_ = true;
    btnDeleteAll_->setEnabled(false);
    btnDelete_->setEnabled(false);
    bar_->setValue(0);
    bar_->setVisible(true);
    auto* Worker = new TOldFilesRemover(std::move(Job), receiver_.Handle());
    Worker->SetFreeOnTerminate(true);
    if (!Worker->Start()) {
        // A worker that did not start will not free itself, so it is deleted here. The Done event
        // with an empty result then takes the normal end path: the controls come back, and in
        // automatic mode the window closes.
        delete Worker;
        TOldFilesEvent Failed;
        Failed.Signal = TOldFilesSignal::Done;
        OnEvent(Failed);
    }
}

void TdlgOldFiles::OnEvent(TOldFilesEvent& E) {
    if (E.Signal == TOldFilesSignal::Position) {
        bar_->setValue(E.Position);
        return;
    }
    last_ = std::move(E.Result);
    running_ = false;
    bar_->setVisible(false);
    btnDeleteAll_->setEnabled(true);
    // Needs running_ already cleared, since ListChange keeps Delete Selected off during a run.
    ListChange();
    if (automatic_) accept();
}

}  // namespace tw
