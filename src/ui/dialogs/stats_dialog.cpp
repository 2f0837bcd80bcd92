// The statistics window.
#include "ui/dialogs/stats_dialog.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QFont>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include "store/project.h"

namespace tw {

// Shows a project's facts in a flat two-column model and adds the results of a map scan when they
// arrive. The first show runs FormShow, which appends the project rows, creates the receiver and
// passes its handle to the scan. Events then come back through OnEvent, where progress moves the
// bar and the result adds rows and ends the scan. scanning_ is true only while this window waits
// for a scan it started, so closing or destroying it stops no other scan.
int TStatsRowsModel::rowCount(const QModelIndex& Parent) const {
    return Parent.isValid() ? 0 : int(rows_.size());
}

int TStatsRowsModel::columnCount(const QModelIndex& Parent) const { return Parent.isValid() ? 0 : 2; }

QVariant TStatsRowsModel::data(const QModelIndex& Index, int Role) const {
    if (!Index.isValid() || Index.row() >= int(rows_.size())) return {};
    const TStatsRow& R = rows_[std::size_t(Index.row())];
    if (Role == Qt::DisplayRole)
        return QString::fromStdString(Index.column() == 0 ? R.Label : R.Value);
    // A row counts as a heading only by its empty value, so a fact whose value is empty is drawn
    // bold too.
    if (Role == Qt::FontRole && R.Value.empty()) {
        QFont F;
        F.setBold(true);
        return F;
    }
    return {};
}

QVariant TStatsRowsModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
    if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole) return {};
    return Section == 0 ? QString("Name") : QString("Value");
}

// The range given to beginInsertRows includes its last row: 3 rows added to 10 announce 10 to 12.
// An empty batch returns first, because its last row would come before its first.
void TStatsRowsModel::Append(const TStatsRows& More) {
    if (More.empty()) return;
    beginInsertRows({}, int(rows_.size()), int(rows_.size() + More.size()) - 1);
    rows_.insert(rows_.end(), More.begin(), More.end());
    endInsertRows();
}

std::string StatsClipboardText(const TStatsRows& Rows) {
    std::string S;
    // A heading keeps its tab, so it becomes "Label", TAB, CR LF and each line has two columns
    // when pasted into a spreadsheet.
    for (const TStatsRow& R : Rows) S += R.Label + "\t" + R.Value + "\r\n";
    return S;
}

TdlgStatistics::TdlgStatistics(QWidget* Parent) : QDialog(Parent) {
    setWindowTitle("Download Statistics");
    model_ = new TStatsRowsModel(this);
    // The controls must exist before the findChild calls below, whose results are used without a
    // null check.
    BuildDialogControls(*this, kStatisticsControls);
    list_ = findChild<QTreeView*>("List");
    list_->setModel(model_);
    bar_ = findChild<QProgressBar*>("prProgress");
    btnCopy_ = findChild<QPushButton*>("btnCopy");
    btnClose_ = findChild<QPushButton*>("btnClose");
    bar_->setRange(0, 100);
    bar_->setVisible(false);
    btnCopy_->setVisible(false);
    btnClose_->setDefault(true);
    connect(btnCopy_, &QPushButton::clicked, this, [this] { btnCopyClick(); });
    connect(btnClose_, &QPushButton::clicked, this, [this] { btnCloseClick(); });
    resize(520, 560);
}

TdlgStatistics::~TdlgStatistics() {
    // Covers a window destroyed while its scan runs without closeEvent having cleared the flag.
    if (scanning_) TStats::StopRunning();
}

void TdlgStatistics::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TdlgStatistics::FormShow() {
    if (!project_) return;
    model_->Append(BuildProjectStatistics(*project_, texts_));
    list_->resizeColumnToContents(0);
    // The receiver has to exist before the scan starts, because the scan is given its handle.
    receiver_ = std::make_unique<TToolReceiver<TStatsEvent>>([this](TStatsEvent& E) { OnEvent(E); });
    bar_->setValue(0);
    bar_->setVisible(true);
    scanning_ = TStats::StartScan(StatsScanJobOf(*project_), receiver_->Handle());
    // Another reader's scan is running: the window shows what it has.
    if (!scanning_) ScanEnded();
}

void TdlgStatistics::OnEvent(TStatsEvent& E) {
    if (E.Signal == TStatsSignal::Progress) {
        bar_->setValue(E.Percent);
        return;
    }
    ApplyStatsResult(E);
    // Cleared before the rows are added, so a later close does not ask for a stop on behalf of a
    // finished scan.
    scanning_ = false;
    model_->Append(AddScanRows(E.IID, E.Counts, texts_));
    ScanEnded();
}

void TdlgStatistics::ScanEnded() {
    bar_->setVisible(false);
    btnCopy_->setVisible(true);
}

void TdlgStatistics::btnCopyClick() {
    QGuiApplication::clipboard()->setText(QString::fromStdString(StatsClipboardText(model_->Rows())));
}

void TdlgStatistics::btnCloseClick() { close(); }

void TdlgStatistics::closeEvent(QCloseEvent* Event) {
    if (scanning_) {
        TStats::StopRunning();
        scanning_ = false;
    }
    receiver_.reset();  // a result still on its way is dropped
    QDialog::closeEvent(Event);
}

}  // namespace tw
