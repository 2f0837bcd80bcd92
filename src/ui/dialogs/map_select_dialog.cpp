// The map selection window.
#include "ui/dialogs/map_select_dialog.h"

#include <QBrush>
#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeView>
#include <algorithm>

#include "foundation/file_util.h"
#include "foundation/program_options.h"
#include "foundation/strsearch.h"
#include "foundation/web_util.h"
#include "platform/thread.h"
#include "store/project.h"

namespace tw {

namespace {

// The search on a worker: progress, then the rows.
template <class Event>
class TMapSearch : public Thread {
public:
    // The strings are the worker's own copies and the stop flag is shared, so the search can
    // outlive the dialog without reading its members.
    TMapSearch(std::string MapFile, std::string BaseDir, std::string Mask,
               std::shared_ptr<std::atomic<bool>> Stop, WindowHandle Report)
        : mapFile_(std::move(MapFile)),
          baseDir_(std::move(BaseDir)),
          mask_(std::move(Mask)),
          stop_(std::move(Stop)),
          report_(Report) {}

protected:
    // Progress events set Percent, while the last event keeps its default of -1; OnSearch tells
    // them apart by that. The final event is posted after a stopped search too, and the dialog
    // needs it to leave its searching state.
    void Execute() override {
        Event Done;
        Done.Result = SearchMapFiles(
            mapFile_, baseDir_, mask_, [](const std::string& Relative) { return MapSelectUrl(Relative); },
            *stop_, [this](int Percent) {
                Event Step;
                Step.Percent = Percent;
                PostToolEvent(report_, std::move(Step));
            });
        PostToolEvent(report_, std::move(Done));
    }

private:
    std::string mapFile_, baseDir_, mask_;
    std::shared_ptr<std::atomic<bool>> stop_;
    WindowHandle report_;
};

}  // namespace

void TMapSelectModel::Reset(std::vector<TMapSelectRow> Rows) {
    beginResetModel();
    rows_ = std::move(Rows);
    endResetModel();
}

// Later rows move up by one, so a caller removing several must work from the highest row down. A
// row out of range is ignored.
void TMapSelectModel::Remove(int Row) {
    if (Row < 0 || Row >= int(rows_.size())) return;
    beginRemoveRows({}, Row, Row);
    rows_.erase(rows_.begin() + Row);
    endRemoveRows();
}

// The reset makes views drop their indexes and selection, as row numbers mean other files after
// sorting.
void TMapSelectModel::Sort(TMapSelectColumn Column, bool Descending) {
    beginResetModel();
    SortMapSelectRows(rows_, Column, Descending);
    endResetModel();
}

// The table is flat, but a tree view also asks for the children of each row; a valid parent must
// answer 0.
int TMapSelectModel::rowCount(const QModelIndex& Parent) const { return Parent.isValid() ? 0 : int(rows_.size()); }

int TMapSelectModel::columnCount(const QModelIndex& Parent) const { return Parent.isValid() ? 0 : 2; }

QVariant TMapSelectModel::data(const QModelIndex& Index, int Role) const {
    if (!Index.isValid() || Index.row() >= int(rows_.size())) return {};
    const TMapSelectRow& R = rows_[std::size_t(Index.row())];
    if (Role == Qt::DisplayRole)
        return QString::fromStdString(Index.column() == 0 ? R.Url : MapSelectSizeText(R.Size));
    if (Role == Qt::ForegroundRole && R.Missing()) return QBrush(Qt::gray);
    if (Role == Qt::TextAlignmentRole && Index.column() == 1) return int(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant TMapSelectModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
    if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole) return {};
    return Section == 0 ? QString("URL") : QString("Size");
}

// The worker's events arrive through receiver_ and end in OnSearch. The controls come from
// kMapSelectControls and are used without a null check, so the names looked up here must match
// that table.
TdlgMapSelect::TdlgMapSelect(TMapSelectHost& Host, QWidget* Parent)
    : QDialog(Parent), host_(Host), receiver_([this](TSearchEvent& E) { OnSearch(E); }) {
    setWindowTitle("Select Map Files");
    setWindowFlag(Qt::WindowStaysOnTopHint);
    model_ = new TMapSelectModel(this);
    BuildDialogControls(*this, kMapSelectControls);
    edtMask_ = findChild<QLineEdit*>("edtMask");
    list_ = findChild<QTreeView*>("List");
    list_->setModel(model_);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    bar_ = findChild<QProgressBar*>("prProgress");
    lblStatus_ = findChild<QLabel*>("lblStatus");
    btnBrowse_ = findChild<QPushButton*>("btnBrowse");
    btnDelete_ = findChild<QPushButton*>("btnDelete");
    btnSave_ = findChild<QPushButton*>("btnSave");
    btnSelectAll_ = findChild<QPushButton*>("btnSelectAll");
    btnCopy_ = findChild<QPushButton*>("btnCopy");
    btnClose_ = findChild<QPushButton*>("btnClose");
    bar_->setRange(0, 100);
    bar_->setVisible(false);
    lblStatus_->setText("0 file(s)");
    for (QPushButton* B : {btnBrowse_, btnDelete_, btnSave_, btnCopy_}) B->setEnabled(false);
    // In a dialog, Enter would otherwise also press an auto-default button; here it should only
    // start the search from the mask edit.
    for (QPushButton* B : {btnBrowse_, btnDelete_, btnSave_, btnSelectAll_, btnCopy_, btnClose_}) B->setAutoDefault(false);
    connect(edtMask_, &QLineEdit::returnPressed, this, [this] { dxbeMaskChange(); });
    // setModel gives the view a new selection model, so this connection has to come after it.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { ListChange(); });
    connect(list_->header(), &QHeaderView::sectionClicked, this, [this](int C) { ListColumnClick(C); });
    connect(list_, &QTreeView::doubleClicked, this, [this] { ListDblClick(); });
    connect(btnBrowse_, &QPushButton::clicked, this, [this] { ListDblClick(); });
    connect(btnDelete_, &QPushButton::clicked, this, [this] { btnDeleteClick(); });
    connect(btnSave_, &QPushButton::clicked, this, [this] { btnSaveClick(); });
    connect(btnSelectAll_, &QPushButton::clicked, this, [this] { list_->selectAll(); });
    connect(btnCopy_, &QPushButton::clicked, this, [this] { btnCopyClick(); });
    connect(btnClose_, &QPushButton::clicked, this, [this] { close(); });
    resize(640, 480);
}

// The worker keeps its own reference to the flag, so it can still read it after the dialog is
// gone. Nothing waits for the worker here.
TdlgMapSelect::~TdlgMapSelect() {
    if (stop_) stop_->store(true);
}

// The old rows go before the project and mask are checked, so an empty mask simply clears the
// list. Otherwise the search starts and the window stays locked until OnSearch gets the final
// event.
void TdlgMapSelect::dxbeMaskChange() {
    if (searching_) return;
    model_->Reset({});
    total_ = 0;
    lblStatus_->setText("0 file(s)");
    TDClass* P = host_.SelectedProject();
    const std::string Mask = LowerAscii(edtMask_->text().toStdString());
    if (!P || Mask.empty()) return;
    std::string Base = host_.SiteMapDirectory();
    if (Base.empty()) Base = CurrentOptions()->PathPrefix;
    Base = LowerAscii(AddTrailingSlash(Base));
    P->SaveUrlMap();  // lines still in memory reach the file the worker reads
    // Each search gets a new flag; one left set by an earlier Esc would stop the new search at
    // once.
    stop_ = std::make_shared<std::atomic<bool>>(false);
    auto* T = new TMapSearch<TSearchEvent>(P->UrlMapFileName(), Base, Mask, stop_, receiver_.Handle());
    // Once started, the thread frees itself, so T must not be touched after a successful Start.
    T->SetFreeOnTerminate(true);
    searching_ = true;
    for (QWidget* W : std::initializer_list<QWidget*>{btnClose_, edtMask_, btnDelete_}) W->setEnabled(false);
    bar_->setValue(0);
    bar_->setVisible(true);
    lblStatus_->setText("Press ESC key to stop");
    // The thread never ran and is deleted by hand. An empty event has Percent -1, so OnSearch
    // takes its normal end path, unlocks the controls and hides the bar.
    if (!T->Start()) {
        delete T;
        TSearchEvent Empty;
        OnSearch(Empty);
    }
}

void TdlgMapSelect::OnSearch(TSearchEvent& E) {
    if (E.Percent >= 0) {
        bar_->setValue(E.Percent);
        return;
    }
    // Cleared before ListChange is called below, which enables buttons and replaces the Esc hint
    // only when no search runs.
    searching_ = false;
    total_ = E.Result.Total;
    model_->Reset(std::move(E.Result.Rows));
    // A sort order chosen earlier is applied to the new rows; -1 means no column was clicked yet
    // and keeps the order the search delivered.
    if (sortColumn_ >= 0) model_->Sort(sortColumn_ == 0 ? TMapSelectColumn::Url : TMapSelectColumn::Size, descending_);
    list_->resizeColumnToContents(0);
    bar_->setVisible(false);
    btnClose_->setEnabled(true);
    edtMask_->setEnabled(true);
    btnSave_->setEnabled(model_->rowCount() > 0);
    ListChange();
}

// The selection model does not promise row order. Sorting makes copied and browsed URLs follow the
// list and lets btnDeleteClick walk backwards.
std::vector<int> TdlgMapSelect::SelectedRows() const {
    std::vector<int> Rows;
    for (const QModelIndex& I : list_->selectionModel()->selectedRows()) Rows.push_back(I.row());
    std::sort(Rows.begin(), Rows.end());
    return Rows;
}

void TdlgMapSelect::ListChange() {
    const std::vector<int> Rows = SelectedRows();
    std::int64_t Sum = 0;
    // A negative size counts as zero: sizes 100, -1 and 50 add up to 150.
    for (int R : Rows) Sum += std::max<std::int64_t>(model_->Rows()[std::size_t(R)].Size, 0);
    for (QPushButton* B : {btnBrowse_, btnDelete_, btnCopy_}) B->setEnabled(!searching_ && !Rows.empty());
    if (!searching_)
        lblStatus_->setText(QString::fromStdString(
            MapSelectStatus(std::size_t(model_->rowCount()), total_, Rows.size(), Sum, !Rows.empty())));
}

void TdlgMapSelect::ListColumnClick(int Column) {
    // A second click on the same column flips the direction and another column starts ascending:
    // Size, Size, URL gives ascending, descending, ascending.
    descending_ = Column == sortColumn_ ? !descending_ : false;
    sortColumn_ = Column;
    list_->clearSelection();
    model_->Sort(Column == 0 ? TMapSelectColumn::Url : TMapSelectColumn::Size, descending_);
}

// Serves both the double click and the Browse button, and passes all selected rows in one call.
void TdlgMapSelect::ListDblClick() {
    std::vector<std::string> Urls;
    for (int R : SelectedRows()) Urls.push_back(model_->Rows()[std::size_t(R)].Url);
    if (!Urls.empty()) host_.BrowseUrls(Urls);
}

void TdlgMapSelect::btnCopyClick() {
    std::vector<TMapSelectRow> Rows;
    for (int R : SelectedRows()) Rows.push_back(model_->Rows()[std::size_t(R)]);
    QGuiApplication::clipboard()->setText(QString::fromStdString(MapSelectUrlText(Rows)));
}

void TdlgMapSelect::btnSaveClick() {
    const std::string File = host_.ChooseTextFile();
    if (File.empty()) return;
    // Writes every row, not just the selected ones. The temporary strings live until the end of
    // the full expression, so the data pointer stays valid throughout the call.
    if (!SaveBufToFile(File, MapSelectUrlText(model_->Rows()).data(),
                       std::int64_t(MapSelectUrlText(model_->Rows()).size())))
        host_.ShowError("Cannot write " + File);
}

void TdlgMapSelect::btnDeleteClick() {
    const std::vector<int> Rows = SelectedRows();
    // The question comes last in the condition, so it is not asked during a search or without a
    // selection.
    if (searching_ || Rows.empty() || !host_.ConfirmRemove()) return;
    // The rows are copied because the model still changes below while Files is a list of its own.
    std::vector<TMapSelectRow> Files;
    for (int R : Rows) Files.push_back(model_->Rows()[std::size_t(R)]);
    std::string Base = host_.SiteMapDirectory();
    if (Base.empty()) Base = CurrentOptions()->PathPrefix;
    DeleteMapSelectFiles(Files, AddTrailingSlash(Base));
    // Going from the bottom keeps the remaining numbers right: with rows 2 and 5, removing 2 first
    // would turn 5 into 4. The size is taken off total_ before the row is gone.
    for (auto It = Rows.rbegin(); It != Rows.rend(); ++It) {
        total_ -= std::max<std::int64_t>(model_->Rows()[std::size_t(*It)].Size, 0);
        model_->Remove(*It);
    }
    host_.SiteMapChanged();
    btnSave_->setEnabled(model_->rowCount() > 0);
    ListChange();
}

// Esc during a search only sets the stop flag; returning here keeps QDialog from treating it as a
// request to close. The controls unlock when the final event arrives.
void TdlgMapSelect::keyPressEvent(QKeyEvent* Event) {
    if (Event->key() == Qt::Key_Escape && searching_) {
        if (stop_) stop_->store(true);
        return;
    }
    QDialog::keyPressEvent(Event);
}

// Covers the ways of closing that do not pass through closeEvent first.
void TdlgMapSelect::reject() {
    if (!searching_) QDialog::reject();
}

void TdlgMapSelect::closeEvent(QCloseEvent* Event) {
    if (searching_) {
        Event->ignore();
        return;
    }
    QDialog::closeEvent(Event);
}

}  // namespace tw
