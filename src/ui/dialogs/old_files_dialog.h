// TdlgOldFiles ("Delete old Project files"): the lines of a project's URL map that its latest
// run did not meet again (tools/old_files.h), deleted or moved into the archive folder with
// their ".primary" companions, then the folders this empties are removed. The files go on a
// worker (TOldFilesRemover); the bar runs 0-100 over the files and 100-200 over the folders.
// "&Delete Selected" is enabled while a row is selected (Ctrl and Shift extend the selection).
// In automatic mode (a completion action) every old file goes as soon as the window is shown
// and the window closes with OK when done. The URL map keeps its lines.
#pragma once

#include <QAbstractListModel>
#include <QDialog>
#include <memory>
#include <string>
#include <vector>

#include "tools/old_files.h"
#include "tools/tool_common.h"
#include "ui/dialogs/dialog_table.h"

class QTreeView;
class QProgressBar;
class QPushButton;

namespace tw {

class TDClass;

inline constexpr TDialogControl kOldFilesControls[] = {
    {"List", TControlKind::List, "Files", ""},
    {"prStatus", TControlKind::Progress, "", ""},
    {"btnDeleteAll", TControlKind::Button, "Delete &All", ""},
    {"btnDelete", TControlKind::Button, "&Delete Selected", ""},
};

// The rows: each old map line's path; the rest of the line travels with it.
class TOldFilesModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& Parent = {}) const override;
    QVariant data(const QModelIndex& Index, int Role) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override;
    void Reset(std::vector<TOldFile> Rows);
    // Takes the rows out (ascending row numbers) and answers them.
    std::vector<TOldFile> Take(std::vector<int> RowNumbers);
    const std::vector<TOldFile>& Rows() const { return rows_; }

private:
    std::vector<TOldFile> rows_;
};

class TdlgOldFiles : public QDialog {
    Q_OBJECT
public:
    explicit TdlgOldFiles(QWidget* Parent = nullptr);
    ~TdlgOldFiles() override;

    // Set before the window is shown (main thread). MoveFolder empty: delete instead of moving.
    void SetProject(TDClass* Project) { project_ = Project; }
    void SetAutomatic(bool Automatic) { automatic_ = Automatic; }
    void SetMoveFolder(std::string MoveFolder) { moveFolder_ = std::move(MoveFolder); }

    void FormShow();
    void btnDeleteAllClick();
    void btnDeleteClick();
    const TOldFilesModel& Model() const { return *model_; }
    bool Running() const { return running_; }
    // What the last run did (valid once it ended).
    const TOldFilesResult& LastResult() const { return last_; }

protected:
    void showEvent(QShowEvent* Event) override;

private:
    void ListChange();
    void Start(const std::vector<TOldFile>& Files);
    void OnEvent(TOldFilesEvent& E);

    TDClass* project_ = nullptr;
    bool automatic_ = false, shown_ = false, running_ = false;
    std::string moveFolder_;
    TOldFilesModel* model_ = nullptr;
    QTreeView* list_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QPushButton *btnDeleteAll_ = nullptr, *btnDelete_ = nullptr;
    TOldFilesResult last_;
    TToolReceiver<TOldFilesEvent> receiver_;
};

}  // namespace tw
