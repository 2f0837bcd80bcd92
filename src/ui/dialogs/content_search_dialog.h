// TdlgCSearch ("Find Contents"): finds downloaded files of the selected projects that hold
// keywords (tools/content_search.h) and lists them with a snippet around the first match; opens
// a found file in the browser or the source editor, deletes files, saves the list as a report.
// A plain search runs the worker TFinder; an indexed search asks the full-text index. Idle ->
// searching (Abort shown, Close hidden; inputs disabled) -> idle with results. Ctrl+A selects
// every row, Ctrl+N none; Browse, Edit and Delete are enabled while rows are selected.
//
// What the window needs of the main window (the tree selection, the stored histories and
// settings, the browser, the source editor, questions) comes through TContentSearchHost; the
// tests use a fake.
#pragma once

#include <QAbstractListModel>
#include <QDialog>
#include <memory>
#include <string>
#include <vector>

#include "tools/content_search.h"
#include "tools/tool_common.h"
#include "ui/dialogs/dialog_table.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QTreeView;
class QProgressBar;
class QPushButton;

namespace tw {

class TQBClass;

inline constexpr TDialogControl kContentSearchControls[] = {
    {"lblFind", TControlKind::Label, "&Keywords:", ""},
    {"cbFind", TControlKind::Combo, "", ""},  // history in the setting "cbFind"
    {"lblFiles", TControlKind::Label, "&Only for files:", ""},
    {"edtFiles", TControlKind::Edit, "", "*.*"},
    {"cbSearchForAll", TControlKind::Check, "Search for a&ll keywords", ""},
    {"cbTextOnly", TControlKind::Check, "Search in &Text files only", "1"},
    {"cbRecent", TControlKind::Check, "&Recently loaded files only", ""},
    {"cbSearchInTags", TControlKind::Check, "Search inside HTML ta&gs", ""},
    {"cbIndexed", TControlKind::Check, "Inde&xed search", ""},
    {"List", TControlKind::List, "", ""},
    {"prProgress", TControlKind::Progress, "", ""},
    {"btnFind", TControlKind::Button, "&Find", ""},
    {"btnAbort", TControlKind::Button, "&Abort", ""},
    {"btnBrowse", TControlKind::Button, "&Browse", ""},
    {"btnEdit", TControlKind::Button, "&Edit", ""},
    {"btnDelete", TControlKind::Button, "&Delete", ""},
    {"btnSave", TControlKind::Button, "&Save...", ""},
    {"btnCancel", TControlKind::Button, "&Close", ""},
};

// What the window asks of the main window (main thread).
class TContentSearchHost {
public:
    virtual ~TContentSearchHost() = default;
    // The projects and folders selected in the tree, in selection order.
    virtual std::vector<TQBClass*> Selection() = 0;
    // The keyword history (setting "cbFind") and the check boxes (setting "CSearchSettings").
    virtual std::vector<std::string> FindHistory() = 0;
    virtual void SetFindHistory(const std::vector<std::string>& History) = 0;
    virtual std::int32_t SearchSettings() = 0;
    virtual void SetSearchSettings(std::int32_t Bits) = 0;
    // Opens Url in the built-in browser with Keywords highlighted.
    virtual void BrowseUrl(const std::string& Url, const std::string& Keywords) = 0;
    // Opens the file in a source-editor tab and finds the first keyword that is there.
    virtual void EditFile(const std::string& Path, const std::string& Keywords) = 0;
    // The local web server's port, 0 when it does not run or is not used for browsing.
    virtual int ServerPort() { return 0; }
    // "Do you want to remove?" answered Yes.
    virtual bool ConfirmRemove() = 0;
    // The report file chosen in the save dialog (empty: cancelled) and whether the online-links
    // filter was picked.
    virtual std::string ChooseReportFile(bool& OnlineLinks) = 0;
    virtual void ShowError(const std::string& Text) = 0;
};

// The found files: each row's path and size on one line, its snippet on the next. The
// snippet of an indexed result is computed when the row is first shown.
class TFoundFilesModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& Parent = {}) const override;
    QVariant data(const QModelIndex& Index, int Role) const override;
    void Clear();
    void Append(TFoundFile Row);
    void Remove(int Row);
    void SetKeywords(std::string Keywords) { keywords_ = std::move(Keywords); }
    const std::vector<TFoundFile>& Rows() const { return rows_; }

private:
    mutable std::vector<TFoundFile> rows_;
    std::string keywords_;
};

class TdlgCSearch : public QDialog {
    Q_OBJECT
public:
    explicit TdlgCSearch(TContentSearchHost& Host, QWidget* Parent = nullptr);
    ~TdlgCSearch() override;

    void FormShow();
    void btnFindClick();
    void btnAbortClick();
    void btnCancelClick();
    void ListDblClick();
    void btnEditClick();
    void btnDeleteClick();
    void btnSaveClick();
    void cbIndexedClick();
    bool Searching() const { return searching_; }
    const TFoundFilesModel& Model() const { return *model_; }

protected:
    void showEvent(QShowEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;

private:
    void SetSearching(bool Searching);
    void SelectionChanged();
    void OnEvent(TFinderEvent& E);
    void OnIndexAnswer(const std::string& Answer);
    void Finished();
    std::vector<TSearchProject> SelectedProjects();
    TContentSearchFlags Flags() const;

    TContentSearchHost& host_;
    QString caption_;
    bool shown_ = false, searching_ = false;
    std::int64_t scale_ = 0;
    std::string keywords_;
    std::vector<TSearchProject> projects_;  // of the last search
    TFoundFilesModel* model_ = nullptr;
    QComboBox* cbFind_ = nullptr;
    QLineEdit* edtFiles_ = nullptr;
    QCheckBox *cbSearchForAll_ = nullptr, *cbTextOnly_ = nullptr, *cbRecent_ = nullptr,
              *cbSearchInTags_ = nullptr, *cbIndexed_ = nullptr;
    QTreeView* list_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QPushButton *btnFind_ = nullptr, *btnAbort_ = nullptr, *btnBrowse_ = nullptr, *btnEdit_ = nullptr,
                *btnDelete_ = nullptr, *btnSave_ = nullptr, *btnCancel_ = nullptr;
    TFinder* finder_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    TToolReceiver<TFinderEvent> receiver_;
};

}  // namespace tw
