// TdlgCleanUp ("Clean downloaded sites"): the files of the download directories that no
// project's URL map lists (tools/cleanup_scan.h), shown as a tree below "Unused files" (root
// directories, then their folders and files), to open or delete; and the URL map files of
// projects that no longer exist ("Unused &Map files"). Scanning (Abort shown; Abort closes the
// window when the worker has stopped) -> the tree (Close shown). Deletions run on a worker; the
// window answers meanwhile. In automatic mode every unused file is deleted and the window
// closes with OK.
#pragma once

#include <QAbstractItemModel>
#include <QDialog>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/cleanup_scan.h"
#include "tools/tool_common.h"
#include "ui/dialogs/dialog_table.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTreeView;

namespace tw {

inline constexpr TDialogControl kCleanUpControls[] = {
    {"lblStatus", TControlKind::Label, "", ""},
    {"prProgress", TControlKind::Progress, "", ""},
    {"DirTree", TControlKind::List, "", ""},
    {"btnMaps", TControlKind::Button, "Unused &Map files", ""},
    {"btnDelSel", TControlKind::Button, "Delete &Selected", ""},
    {"btnDelAll", TControlKind::Button, "Delete &All", ""},
    {"btnAbort", TControlKind::Button, "&Abort", ""},
    {"btnClose", TControlKind::Button, "&Close", ""},
};
// The tree's menu.
inline constexpr const char* kCleanUpOpenItem = "&Open file or directory";
inline constexpr const char* kCleanUpDeleteItem = "&Delete";

// What the window asks of the main window (main thread).
class TCleanUpHost {
public:
    virtual ~TCleanUpHost() = default;
    // Opens a file or folder with the desktop's default action.
    virtual void OpenPath(const std::string& Path) = 0;
    // Yes/No with this question and title.
    virtual bool Confirm(const std::string& Question, const std::string& Title) = 0;
    virtual void ShowError(const std::string& Text) = 0;
};

// The unused files as a tree: the top "Unused files", the roots, then folders and files. Each
// node knows the key prefix of the files below it (a leaf: its own key).
class TUnusedTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    using QAbstractItemModel::QAbstractItemModel;
    void Reset(const std::vector<TUnusedFile>& Files, const std::vector<std::string>& Roots);
    // The key prefix of a node ("" for the top), whether it is a file, and its real path.
    std::string PrefixOf(const QModelIndex& Index) const;
    bool IsFile(const QModelIndex& Index) const;
    std::string PathOf(const QModelIndex& Index) const;
    // The node of a real path (an invalid index when none).
    QModelIndex Find(const std::string& Path) const;
    QModelIndex index(int Row, int Column, const QModelIndex& Parent = {}) const override;
    QModelIndex parent(const QModelIndex& Child) const override;
    int rowCount(const QModelIndex& Parent = {}) const override;
    int columnCount(const QModelIndex& Parent = {}) const override;
    QVariant data(const QModelIndex& Index, int Role) const override;

private:
    struct Node {
        std::string Caption, Prefix, Path;
        bool File = false;
        int Parent = -1, Row = 0;
        std::vector<int> Children;
        std::map<std::string, int> ByName;  // lower-case caption -> node
    };
    int Child(int Parent, const std::string& Caption, const std::string& Prefix, const std::string& Path,
              bool File);
    std::vector<Node> nodes_;
};

class TdlgCleanUp : public QDialog {
    Q_OBJECT
public:
    explicit TdlgCleanUp(TCleanUpHost& Host, QWidget* Parent = nullptr);
    ~TdlgCleanUp() override;

    void SetAutomatic(bool Automatic) { automatic_ = Automatic; }

    void FormShow();
    void btnAbortClick();
    void btnDelAllClick();
    void btnDelSelClick();
    void btnMapsClick();
    void OpenSelected();
    // A scan or a deletion runs.
    bool Busy() const { return scanner_ || deleting_; }
    const TUnusedTreeModel& Model() const { return *model_; }
    const std::vector<TUnusedFile>& Unused() const { return unused_; }
    const std::vector<std::string>& UnusedMaps() const { return unusedMaps_; }

protected:
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;

private:
    struct TDeleteDone {
        std::int64_t Deleted = 0;
        int Percent = -1;  // a progress step when not negative
    };
    void OnScan(TCleanUpEvent& E);
    void Delete(std::vector<TUnusedFile> Files);
    void OnDeleted(TDeleteDone& D);
    void DirTreeChange();
    void Refill();

    TCleanUpHost& host_;
    bool automatic_ = false, shown_ = false, deleting_ = false;
    std::int64_t scale_ = 0;
    std::vector<TUnusedFile> unused_;
    std::vector<std::string> roots_, unusedMaps_;
    QLabel* lblStatus_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QTreeView* tree_ = nullptr;
    QPushButton *btnMaps_ = nullptr, *btnDelSel_ = nullptr, *btnDelAll_ = nullptr, *btnAbort_ = nullptr,
                *btnClose_ = nullptr;
    TUnusedTreeModel* model_ = nullptr;
    TCleanUp* scanner_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    TToolReceiver<TCleanUpEvent> scanReceiver_;
    TToolReceiver<TDeleteDone> deleteReceiver_;
};

}  // namespace tw
