// The content-search window.
#include "ui/dialogs/content_search_dialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTreeView>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "foundation/strsearch.h"
#include "server/index_threads.h"
#include "store/folder.h"
#include "store/project.h"
#include "store/store_door.h"

namespace tw {

int TFoundFilesModel::rowCount(const QModelIndex& Parent) const {
    // The list is flat: only the invisible root has rows, and a row has no children.
    return Parent.isValid() ? 0 : int(rows_.size());
}

QVariant TFoundFilesModel::data(const QModelIndex& Index, int Role) const {
    if (!Index.isValid() || Index.row() >= int(rows_.size())) return {};
    if (Role != Qt::DisplayRole && Role != Qt::ToolTipRole) return {};
    // rows_ is mutable so that this const method can store the snippet in the row.
    TFoundFile& R = rows_[std::size_t(Index.row())];
    // The snippet is worked out when the view first asks for the row's text or tool tip, so a long
    // indexed result costs nothing for rows that are not shown.
    if (R.SnippetPending) ComputeSnippet(R, keywords_);
    const QString Path = QString::fromStdString(R.Path);
    if (Role == Qt::ToolTipRole) return Path;
    // The view shows two lines. simplified() turns line breaks and runs of blanks in the snippet
    // into single blanks, so the snippet cannot add more lines.
    return Path + "\n" + QString::number(R.SizeKB) + " K   " +
           QString::fromStdString(R.Before + R.Match + R.After).simplified();
}

void TFoundFilesModel::Clear() {
    beginResetModel();
    rows_.clear();
    endResetModel();
}

void TFoundFilesModel::Append(TFoundFile Row) {
    // First and last are both the current count, which announces one new row at the end. The view
    // relies on this call coming before the change and endInsertRows after it.
    beginInsertRows({}, int(rows_.size()), int(rows_.size()));
    rows_.push_back(std::move(Row));
    endInsertRows();
}

void TFoundFilesModel::Remove(int Row) {
    // A row outside the list is ignored, since announcing the removal of a row that does not exist
    // would break the view's bookkeeping.
    if (Row < 0 || Row >= int(rows_.size())) return;
    beginRemoveRows({}, Row, Row);
    rows_.erase(rows_.begin() + Row);
    endRemoveRows();
}

TdlgCSearch::TdlgCSearch(TContentSearchHost& Host, QWidget* Parent)
    : QDialog(Parent), host_(Host), receiver_([this](TFinderEvent& E) { OnEvent(E); }) {
    setWindowTitle("Find Contents");
    model_ = new TFoundFilesModel(this);
    // Creates the controls by name; the findChild calls that follow depend on these names and on
    // this order.
    BuildDialogControls(*this, kContentSearchControls);
    cbFind_ = findChild<QComboBox*>("cbFind");
    edtFiles_ = findChild<QLineEdit*>("edtFiles");
    cbSearchForAll_ = findChild<QCheckBox*>("cbSearchForAll");
    cbTextOnly_ = findChild<QCheckBox*>("cbTextOnly");
    cbRecent_ = findChild<QCheckBox*>("cbRecent");
    cbSearchInTags_ = findChild<QCheckBox*>("cbSearchInTags");
    cbIndexed_ = findChild<QCheckBox*>("cbIndexed");
    list_ = findChild<QTreeView*>("List");
    // The model is set before the selectionChanged connection below, because setModel replaces the
    // view's selection model.
    list_->setModel(model_);
    list_->setHeaderHidden(true);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    bar_ = findChild<QProgressBar*>("prProgress");
    btnFind_ = findChild<QPushButton*>("btnFind");
    btnAbort_ = findChild<QPushButton*>("btnAbort");
    btnBrowse_ = findChild<QPushButton*>("btnBrowse");
    btnEdit_ = findChild<QPushButton*>("btnEdit");
    btnDelete_ = findChild<QPushButton*>("btnDelete");
    btnSave_ = findChild<QPushButton*>("btnSave");
    btnCancel_ = findChild<QPushButton*>("btnCancel");
    bar_->setRange(0, 100);
    bar_->setVisible(false);
    btnAbort_->setVisible(false);
    btnFind_->setDefault(true);
    // These four act on results, so they stay off until there are some; SetSearching and
    // SelectionChanged switch them on.
    for (QPushButton* B : {btnBrowse_, btnEdit_, btnDelete_, btnSave_}) B->setEnabled(false);
    connect(btnFind_, &QPushButton::clicked, this, [this] { btnFindClick(); });
    connect(btnAbort_, &QPushButton::clicked, this, [this] { btnAbortClick(); });
    connect(btnCancel_, &QPushButton::clicked, this, [this] { btnCancelClick(); });
    connect(btnBrowse_, &QPushButton::clicked, this, [this] { ListDblClick(); });
    connect(btnEdit_, &QPushButton::clicked, this, [this] { btnEditClick(); });
    connect(btnDelete_, &QPushButton::clicked, this, [this] { btnDeleteClick(); });
    connect(btnSave_, &QPushButton::clicked, this, [this] { btnSaveClick(); });
    connect(cbIndexed_, &QCheckBox::clicked, this, [this] { cbIndexedClick(); });
    connect(list_, &QTreeView::doubleClicked, this, [this] { ListDblClick(); });
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { SelectionChanged(); });
    resize(640, 480);
}

// The finder frees itself and an index answer may still be on its way. Clearing the shared flag
// first makes their callbacks leave this object alone.
TdlgCSearch::~TdlgCSearch() {
    *alive_ = false;
    if (finder_) finder_->Stop();
}

void TdlgCSearch::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    // Later show events must not reload the settings over what the user has entered since.
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TdlgCSearch::FormShow() {
    // Keeps the plain title, because project names and the file count are later appended to it.
    caption_ = windowTitle();
    cbFind_->clear();
    for (const std::string& H : host_.FindHistory()) cbFind_->addItem(QString::fromStdString(H));
    // Shows the newest entry, or no entry when the history is empty.
    cbFind_->setCurrentIndex(cbFind_->count() ? 0 : -1);
    const TContentSearchFlags F = CSearchFlagsFromBits(host_.SearchSettings());
    cbTextOnly_->setChecked(F.TextOnly);
    cbSearchInTags_->setChecked(F.InsideTags);
    cbSearchForAll_->setChecked(F.AllKeywords);
    cbRecent_->setChecked(F.RecentOnly);
    // The indexed search is offered first when the selected project is indexed.
    const std::vector<TQBClass*> Sel = host_.Selection();
    // Only the first selected item counts, and the cast yields null when it is a folder and not a
    // project.
    if (!Sel.empty())
        if (auto* P = dynamic_cast<TDClass*>(Sel.front()); P && P->LIndexed) {
            // setChecked does not emit clicked, so the handler is called directly to adjust the
            // dependent boxes.
            cbIndexed_->setChecked(true);
            cbIndexedClick();
        }
}

// An indexed search forces "text files only" on and locks it together with the tag search.
// Switching back unlocks both but leaves the text box ticked. SetSearching calls this too, hence
// the test of searching_.
void TdlgCSearch::cbIndexedClick() {
    const bool Indexed = cbIndexed_->isChecked();
    cbSearchInTags_->setEnabled(!Indexed && !searching_);
    if (Indexed) cbTextOnly_->setChecked(true);
    cbTextOnly_->setEnabled(!Indexed && !searching_);
}

TContentSearchFlags TdlgCSearch::Flags() const {
    TContentSearchFlags F;
    F.TextOnly = cbTextOnly_->isChecked();
    F.InsideTags = cbSearchInTags_->isChecked();
    F.AllKeywords = cbSearchForAll_->isChecked();
    F.RecentOnly = cbRecent_->isChecked();
    return F;
}

std::vector<TSearchProject> TdlgCSearch::SelectedProjects() {
    std::vector<TSearchProject> P;
    for (TQBClass* N : host_.Selection()) CollectSearchProjects(N, P);
    return P;
}

void TdlgCSearch::SetSearching(bool Searching) {
    // Set first, because cbIndexedClick and SelectionChanged below read it.
    searching_ = Searching;
    for (QWidget* W : std::initializer_list<QWidget*>{cbFind_, edtFiles_, cbSearchForAll_, cbRecent_,
                                                      cbIndexed_, btnFind_})
        W->setEnabled(!Searching);
    // The text and tag boxes are not in the loop above, since their state also depends on the
    // indexed box.
    cbIndexedClick();
    btnAbort_->setVisible(Searching);
    btnCancel_->setVisible(!Searching);
    if (Searching) {
        for (QPushButton* B : {btnSave_, btnBrowse_, btnDelete_, btnEdit_}) B->setEnabled(false);
    } else {
        // Save needs rows in the list, while the other three need a selection, which
        // SelectionChanged checks.
        btnSave_->setEnabled(model_->rowCount() > 0);
        SelectionChanged();
    }
}

void TdlgCSearch::btnFindClick() {
    if (searching_) return;
    const std::string Typed = cbFind_->currentText().toStdString();
    // The search uses the trimmed text; the history and the input field keep it as typed.
    keywords_ = std::string(TrimBlanks(Typed));
    // The old rows go before the new keywords are set, so a pending snippet is not computed with
    // keywords of another search.
    model_->Clear();
    model_->SetKeywords(keywords_);
    const bool Indexed = cbIndexed_->isChecked();
    bar_->setValue(0);
    // The indexed search reports no progress, so it shows no bar.
    bar_->setVisible(!Indexed);
    std::vector<std::string> History = host_.FindHistory();
    PushHistory(History, Typed, kFindHistoryLimit);
    host_.SetFindHistory(History);
    host_.SetSearchSettings(CSearchSettingsBits(Flags()));
    // Clearing the combo box also wipes its text, so the typed text is put back after the list is
    // filled.
    cbFind_->clear();
    for (const std::string& H : History) cbFind_->addItem(QString::fromStdString(H));
    cbFind_->setEditText(QString::fromStdString(Typed));
    // Kept as a member because OnIndexAnswer matches rows to these projects later, when the
    // selection in the main window may have changed.
    projects_ = SelectedProjects();
    SetSearching(true);
    // With blank keywords an indexed search goes on to the plain finder below.
    if (Indexed && !keywords_.empty()) {
        IndexDownloadedFile(nullptr);  // starts the index
        std::vector<std::int32_t> Ids;
        for (const TSearchProject& P : projects_) Ids.push_back(P.IID);
        auto Alive = alive_;
        // The answer is handed on through Thread::Queue, and the flag is tested only when the
        // queued call runs, as the window may be gone by then. No answer counts as an empty one,
        // so OnIndexAnswer still ends the search.
        StartIndexSearch(IndexSearchRequestText(keywords_, Ids), [this, Alive](std::optional<std::string> Answer) {
            Thread::Queue([this, Alive, A = Answer.value_or(std::string())] {
                if (*Alive) OnIndexAnswer(A);
            });
        });
        return;
    }
    TContentSearchQuery Q{keywords_, edtFiles_->text().toStdString(), Flags()};
    auto* F = new TFinder(projects_, std::move(Q), 0, receiver_.Handle());
    F->SetFreeOnTerminate(true);
    auto Alive = alive_;
    // The finder deletes itself when it ends, so its pointer is cleared here, but only while the
    // window still exists.
    F->OnTerminate = [this, Alive](Thread*) {
        if (*Alive) finder_ = nullptr;
    };
    finder_ = F;
    // A finder that did not start is deleted by hand, and Finished brings the window back to idle,
    // with zero files in the title.
    if (!F->Start()) {
        finder_ = nullptr;
        delete F;
        Finished();
    }
}

void TdlgCSearch::OnIndexAnswer(const std::string& Answer) {
    // This pointer and those returned below point into projects_. They stay valid because only
    // btnFindClick replaces the list, and it refuses to run during a search.
    const TSearchProject* Fallback = projects_.empty() ? nullptr : &projects_.front();
    for (TFoundFile& Row : RowsFromIndexAnswer(
             Answer, edtFiles_->text().toStdString(),
             [this](std::int32_t IID) -> const TSearchProject* {
                 for (const TSearchProject& P : projects_)
                     if (P.IID == IID) return &P;
                 // Null tells the caller that the id belongs to none of the searched projects.
                 return nullptr;
             },
             Fallback))
        model_->Append(std::move(Row));
    Finished();
}

void TdlgCSearch::OnEvent(TFinderEvent& E) {
    switch (E.Signal) {
        case TFinderSignal::Project:
            setWindowTitle(caption_ + " - [ " + QString::fromStdString(E.Text) + " ]");
            break;
        case TFinderSignal::Scale:
            // The last position counts as 100 percent, and a Count of 0 or 1 gives scale 0, for
            // which progress steps are skipped.
            scale_ = std::max<std::int64_t>(E.Count - 1, 0);
            bar_->setValue(1);
            break;
        case TFinderSignal::Progress:
            // Once the search runs the bar shows at least 1. With scale 1000, Position 3 works out
            // to 0 and is raised to 1, while Position 500 gives 50.
            if (scale_ > 0)
                bar_->setValue(std::max(1, int(std::min<std::int64_t>(E.Position, scale_) * 100 / scale_)));
            break;
        case TFinderSignal::Row:
            model_->Append(std::move(E.Row));
            break;
        case TFinderSignal::Finished:
            Finished();
            break;
    }
}

// The common end of plain and indexed searches. The rows must already be in the model, because
// SetSearching decides from their number whether Save is enabled and the title shows the count.
void TdlgCSearch::Finished() {
    bar_->setVisible(false);
    SetSearching(false);
    setWindowTitle(caption_ + " - " + QString::number(model_->rowCount()) + " file(s)");
}

void TdlgCSearch::btnAbortClick() {
    // Only asks the finder to stop. The buttons are not switched here; that is left to the
    // Finished event, and rows found so far stay listed.
    if (finder_) finder_->Stop();
}

void TdlgCSearch::btnCancelClick() { close(); }

void TdlgCSearch::closeEvent(QCloseEvent* Event) {
    // The window closes at once and does not wait for the finder to stop.
    if (finder_) finder_->Stop();
    QDialog::closeEvent(Event);
}

void TdlgCSearch::SelectionChanged() {
    // During a search rows can be selected, but the buttons stay off until it ends.
    const bool Any = !searching_ && list_->selectionModel()->hasSelection();
    for (QPushButton* B : {btnBrowse_, btnEdit_, btnDelete_}) B->setEnabled(Any);
}

void TdlgCSearch::keyPressEvent(QKeyEvent* Event) {
    // The modifiers must be exactly Ctrl, so Ctrl+Shift+A goes to the base class. Handled keys
    // return early and are not passed on.
    if (Event->modifiers() == Qt::ControlModifier && Event->key() == Qt::Key_A) {
        list_->selectAll();
        return;
    }
    if (Event->modifiers() == Qt::ControlModifier && Event->key() == Qt::Key_N) {
        list_->clearSelection();
        return;
    }
    // Delete counts only while the list has the focus, so pressing it elsewhere in the window
    // removes no files.
    if (Event->key() == Qt::Key_Delete && list_->hasFocus()) {
        btnDeleteClick();
        return;
    }
    QDialog::keyPressEvent(Event);
}

void TdlgCSearch::ListDblClick() {
    const QModelIndexList Sel = list_->selectionModel()->selectedIndexes();
    // Opens exactly one file; with several rows selected nothing happens.
    if (Sel.size() != 1) return;
    const TFoundFile& R = model_->Rows()[std::size_t(Sel.front().row())];
    TBrowseTarget T;
    T.Path = R.Path;
    T.ProjectIID = R.ProjectIID;
    // The project is looked up by its serial now, as it may have been removed since the search.
    // Without it, the target carries just the path and the project id.
    if (TDClass* P = ProjectBySerial(R.ProjectSerial)) {
        T.ProjectDownloadDir = P->GetDownloadDir();
        // A project need not have a parent folder; the folder fields then stay at their defaults.
        if (P->ParentFolder) {
            T.FolderBaseDir = P->ParentFolder->GetBaseDir();
            T.FolderCaption = P->ParentFolder->Caption;
        }
    }
    host_.BrowseUrl(ContentSearchBrowseUrl(T, host_.ServerPort()), keywords_);
}

void TdlgCSearch::btnEditClick() {
    const QModelIndexList Sel = list_->selectionModel()->selectedIndexes();
    if (Sel.isEmpty()) return;
    // With several rows selected only the first is opened.
    host_.EditFile(model_->Rows()[std::size_t(Sel.front().row())].Path, keywords_);
}

void TdlgCSearch::btnDeleteClick() {
    // The Delete key also leads here, past the disabled button, so both conditions are tested
    // again.
    if (searching_ || !list_->selectionModel()->hasSelection()) return;
    if (!host_.ConfirmRemove()) return;
    std::vector<int> Rows;
    for (const QModelIndex& I : list_->selectionModel()->selectedIndexes()) Rows.push_back(I.row());
    // Sorted and without duplicates, so that each row is handled once and the loop below can run
    // from the highest down.
    std::sort(Rows.begin(), Rows.end());
    Rows.erase(std::unique(Rows.begin(), Rows.end()), Rows.end());
    // Goes from the last row to the first, because a removal shifts the rows after it. With rows 2
    // and 5, removing 5 leaves 2 in place; the other way round, 5 would have become 4.
    for (auto It = Rows.rbegin(); It != Rows.rend(); ++It) {
        const TFoundFile& R = model_->Rows()[std::size_t(*It)];
        // A file is deleted only beneath its project's folder, without following a link.
        if (TDClass* P = ProjectBySerial(R.ProjectSerial))
            DeleteStoreFileAndCompanion(P->GetBaseDir(), R.Path);
        // R refers into the model's list and must not be used after this call. A row whose project
        // no longer exists only leaves the list, and its file stays on disk.
        model_->Remove(*It);
    }
    // Save depends on the number of rows and not on the selection, so it is updated here.
    btnSave_->setEnabled(model_->rowCount() > 0);
}

void TdlgCSearch::btnSaveClick() {
    bool Online = false;
    const std::string File = host_.ChooseReportFile(Online);
    // An empty name means that the save dialog was cancelled.
    if (File.empty()) return;
    std::string Error;
    // Online, set by the file dialog, decides whether the report links to web addresses or to the
    // local files. Error is shown only when saving fails.
    if (!SaveContentSearchReport(File, model_->Rows(), keywords_,
                                 Online ? TReportLinks::OnlineUrls : TReportLinks::OfflinePaths, Error))
        host_.ShowError(Error);
}

}  // namespace tw
