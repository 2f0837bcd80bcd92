// TdlgMapSelect ("Select Map Files"): the downloaded files of the selected project whose URLs
// match a wildcard mask, below the folder the site-map view shows (tools/map_select.h), with
// their sizes; files gone since the download come last, grey, without a size. The search runs
// on a worker (Esc stops it; the window does not close meanwhile); the rows can be sorted by a
// column click, browsed, copied or saved as URLs, and their files deleted (the URL map keeps
// its lines).
#pragma once

#include <QAbstractTableModel>
#include <QDialog>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "tools/map_select.h"
#include "tools/tool_common.h"
#include "ui/dialogs/dialog_table.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeView;

namespace tw {

class TDClass;

inline constexpr TDialogControl kMapSelectControls[] = {
    {"lblMask", TControlKind::Label, "Type the &mask to select files and press Enter key:", ""},
    {"edtMask", TControlKind::Edit, "", ""},
    {"List", TControlKind::List, "", ""},
    {"prProgress", TControlKind::Progress, "", ""},
    {"lblStatus", TControlKind::Label, "", ""},
    {"btnBrowse", TControlKind::Button, "&Browse", ""},
    {"btnDelete", TControlKind::Button, "&Delete", ""},
    {"btnSave", TControlKind::Button, "Save to Text File", ""},
    {"btnSelectAll", TControlKind::Button, "Select All", ""},
    {"btnCopy", TControlKind::Button, "Copy to clipboard", ""},
    {"btnClose", TControlKind::Button, "&Close", ""},
};

// What the window asks of the main window (main thread).
class TMapSelectHost {
public:
    virtual ~TMapSelectHost() = default;
    // The project selected in the tree (null when the selection is no project).
    virtual TDClass* SelectedProject() = 0;
    // The folder the site-map view shows (empty: the download root).
    virtual std::string SiteMapDirectory() = 0;
    virtual void BrowseUrls(const std::vector<std::string>& Urls) = 0;
    // "Do you want to remove file(s) ?" answered Yes.
    virtual bool ConfirmRemove() = 0;
    // The text file chosen in the save dialog; empty when cancelled.
    virtual std::string ChooseTextFile() = 0;
    // Files below the site-map folder went: the view refills.
    virtual void SiteMapChanged() {}
    virtual void ShowError(const std::string& Text) = 0;
};

class TMapSelectModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    void Reset(std::vector<TMapSelectRow> Rows);
    void Remove(int Row);
    void Sort(TMapSelectColumn Column, bool Descending);
    const std::vector<TMapSelectRow>& Rows() const { return rows_; }
    int rowCount(const QModelIndex& Parent = {}) const override;
    int columnCount(const QModelIndex& Parent = {}) const override;
    QVariant data(const QModelIndex& Index, int Role) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override;

private:
    std::vector<TMapSelectRow> rows_;
};

class TdlgMapSelect : public QDialog {
    Q_OBJECT
public:
    explicit TdlgMapSelect(TMapSelectHost& Host, QWidget* Parent = nullptr);
    ~TdlgMapSelect() override;

    void dxbeMaskChange();  // Enter in the mask edit
    void btnDeleteClick();
    void btnSaveClick();
    void btnCopyClick();
    void ListDblClick();
    void ListColumnClick(int Column);
    bool Searching() const { return searching_; }
    const TMapSelectModel& Model() const { return *model_; }

protected:
    void keyPressEvent(QKeyEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    void reject() override;

private:
    struct TSearchEvent {
        int Percent = -1;  // progress when not negative
        TMapSelectResult Result;
    };
    void OnSearch(TSearchEvent& E);
    void ListChange();
    std::vector<int> SelectedRows() const;

    TMapSelectHost& host_;
    bool searching_ = false;
    std::int64_t total_ = 0;
    int sortColumn_ = -1;
    bool descending_ = false;
    std::shared_ptr<std::atomic<bool>> stop_;
    QLineEdit* edtMask_ = nullptr;
    QTreeView* list_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* lblStatus_ = nullptr;
    QPushButton *btnBrowse_ = nullptr, *btnDelete_ = nullptr, *btnSave_ = nullptr, *btnSelectAll_ = nullptr,
                *btnCopy_ = nullptr, *btnClose_ = nullptr;
    TMapSelectModel* model_ = nullptr;
    TToolReceiver<TSearchEvent> receiver_;
};

}  // namespace tw
