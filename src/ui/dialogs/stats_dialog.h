// TdlgStatistics ("Download Statistics"): one project's facts as label/value rows, then, after
// the map scan (tools/stats_project.h, TStats), its files and disk space by kind. The rows are
// a model shown by a list view; rows without a value (headings, bare labels) are bold. The bar
// follows the scan; when the scan ends its rows are added, the bar goes and "Co&py" appears,
// which puts every row on the clipboard as label TAB value CR LF. A cached "MapStats" shows at
// once without a scan. Closing while the scan runs asks it to stop and never waits for it; its
// result then is dropped.
#pragma once

#include <QAbstractTableModel>
#include <QDialog>
#include <memory>
#include <string>

#include "tools/stats_project.h"
#include "tools/tool_common.h"
#include "ui/dialogs/dialog_table.h"

class QProgressBar;
class QPushButton;
class QTreeView;

namespace tw {

class TDClass;

inline constexpr TDialogControl kStatisticsControls[] = {
    {"List", TControlKind::List, "", ""},
    {"prProgress", TControlKind::Progress, "", ""},
    {"btnCopy", TControlKind::Button, "Co&py", ""},  // shown once the scan has ended
    {"btnClose", TControlKind::Button, "&Close", ""},
};

// The rows of the window: label and value columns; a row without a value reads bold.
class TStatsRowsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    int rowCount(const QModelIndex& Parent = {}) const override;
    int columnCount(const QModelIndex& Parent = {}) const override;
    QVariant data(const QModelIndex& Index, int Role) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override;
    void Append(const TStatsRows& More);
    const TStatsRows& Rows() const { return rows_; }

private:
    TStatsRows rows_;
};

// Every row as label TAB value CR LF (what Copy puts on the clipboard).
std::string StatsClipboardText(const TStatsRows& Rows);

class TdlgStatistics : public QDialog {
    Q_OBJECT
public:
    explicit TdlgStatistics(QWidget* Parent = nullptr);
    ~TdlgStatistics() override;

    // The project shown; set before the window is shown (main thread).
    void SetProject(TDClass* Project) { project_ = Project; }

    void FormShow();
    void btnCopyClick();
    void btnCloseClick();
    const TStatsRowsModel& Model() const { return *model_; }
    // Whether this window waits for a scan it started.
    bool Scanning() const { return scanning_; }

protected:
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;

private:
    void OnEvent(TStatsEvent& E);
    void ScanEnded();

    TDClass* project_ = nullptr;
    TStatsTexts texts_;
    TStatsRowsModel* model_ = nullptr;
    QTreeView* list_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QPushButton *btnCopy_ = nullptr, *btnClose_ = nullptr;
    bool shown_ = false, scanning_ = false;
    std::unique_ptr<TToolReceiver<TStatsEvent>> receiver_;
};

}  // namespace tw
