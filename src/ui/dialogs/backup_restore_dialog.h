// TdlgBR: the small modal window of a backup or a restore (tools/backup_archive.h,
// tools/restore_archive.h). A backup starts when the window is shown and closes it with OK when
// the archive is complete. A restore first reads its archives; the last object read decides
// the chooser: a project asks for the folder of the tree to put it in ("Choose folder to place
// the Project"; OK enabled only while a folder is selected), a folder for the download
// directory of each group of stored folders ("Choose folders to place Projects"; F2 edits a
// row's directory, its menu offers the configured download directories and "&Browse..."). In
// automatic mode, or with a preset folder, no chooser waits. Then the restore runs and the
// window closes with OK, the last object restored selected in the tree. Cancel stops a running
// worker (the window closes when it has ended) or closes a chooser.
//
// What the window needs of the main window comes through TBackupRestoreHost (the tests use a
// fake); the tree itself is changed only by the restore, through TRestoreHost.
#pragma once

#include <QAbstractItemModel>
#include <QDialog>
#include <memory>
#include <string>
#include <vector>

#include "tools/backup_archive.h"
#include "tools/restore_archive.h"
#include "tools/tool_common.h"
#include "ui/dialogs/dialog_table.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeView;

namespace tw {

class TDClass;
class TDContainer;
class TQBClass;

inline constexpr TDialogControl kBackupRestoreControls[] = {
    {"lblStatus", TControlKind::Label, "", ""},
    {"prProgress", TControlKind::Progress, "", ""},
    {"lblRate", TControlKind::Label, "", ""},         // the restore's files a second
    {"Tree", TControlKind::List, "", ""},             // the folder chooser
    {"List", TControlKind::List, "", ""},             // the directory chooser
    {"btnOK", TControlKind::Button, "OK", ""},
    {"btnCancel", TControlKind::Button, "Cancel", ""},
};

// What the window asks of the main window (main thread).
class TBackupRestoreHost : public TRestoreHost {
public:
    // The projects and folders selected in the tree, in selection order.
    virtual std::vector<TQBClass*> Selection() = 0;
    // Selects a node of the tree (the last object restored).
    virtual void SelectNode(TQBClass& Node) { (void)Node; }
    // The setting "ConfirmRestore".
    virtual bool ConfirmRestore() { return true; }
    // The configured download directories ("DDs"), offered by a row's menu.
    virtual std::vector<std::string> DownloadDirectories() { return {}; }
    // A folder picked in "Select directory"; empty when cancelled.
    virtual std::string ChooseDirectory(const std::string& Start) = 0;
    virtual void ShowError(const std::string& Text) = 0;
    // The balloon of the notification area ("Done: " + the caption), when it is enabled.
    virtual void Notify(const std::string& Text) { (void)Text; }
};

// The folders of the tree (projects not shown), for the folder chooser.
class TFolderChooserModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit TFolderChooserModel(QObject* Parent = nullptr);
    void Rebuild();
    QModelIndex IndexOf(const TDContainer* Folder) const;
    TDContainer* FolderAt(const QModelIndex& Index) const;
    QModelIndex index(int Row, int Column, const QModelIndex& Parent = {}) const override;
    QModelIndex parent(const QModelIndex& Child) const override;
    int rowCount(const QModelIndex& Parent = {}) const override;
    int columnCount(const QModelIndex& Parent = {}) const override;
    QVariant data(const QModelIndex& Index, int Role) const override;

private:
    struct Node {
        TDContainer* Folder = nullptr;
        int Parent = -1, Row = 0;
        std::vector<int> Children;
    };
    void Add(TDContainer* Folder, int Parent);
    std::vector<Node> nodes_;
    std::vector<int> top_;
};

// The rows of the directory chooser: "Download directory" (editable) and "Stored Folders".
class TRestoreRowsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    void Reset(std::vector<TRestoreRow> Rows);
    std::vector<TRestoreRow>& Rows() { return rows_; }
    void SetDirectory(int Row, const std::string& Directory);
    int rowCount(const QModelIndex& Parent = {}) const override;
    int columnCount(const QModelIndex& Parent = {}) const override;
    QVariant data(const QModelIndex& Index, int Role) const override;
    bool setData(const QModelIndex& Index, const QVariant& Value, int Role) override;
    Qt::ItemFlags flags(const QModelIndex& Index) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override;

private:
    std::vector<TRestoreRow> rows_;
};

class TdlgBR : public QDialog {
    Q_OBJECT
public:
    explicit TdlgBR(TBackupRestoreHost& Host, QWidget* Parent = nullptr);
    ~TdlgBR() override;

    // A backup of the tree selection (or of Preset alone) into Archive. MenuCaption is the
    // caption of the command that opened the window ("&" and "..." are dropped).
    void SetBackup(std::string Archive, TDClass* Preset = nullptr, std::string MenuCaption = "&Backup...");
    // A restore of Archives; Automatic asks nothing; PresetFolder receives top-level projects.
    void SetRestore(std::vector<std::string> Archives, bool Automatic = false,
                    TDContainer* PresetFolder = nullptr, std::string MenuCaption = "&Restore...");

    void FormShow();
    void btnOKClick();
    void btnCancelClick();
    void DirectoryMenuClick(int Row, const std::string& Directory);
    void BrowseRowDirectory(int Row);
    // Once a second: the restore's files since the last tick.
    void ShowRate();

    bool Running() const { return backuper_ || restorer_; }
    // Cancel, Escape: stops a running worker, else closes.
    void reject() override;
    TFolderChooserModel& FolderModel() { return *folders_; }
    TRestoreRowsModel& RowsModel() { return *rows_; }

protected:
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;

private:
    void StartBackup();
    void ReadArchives();
    void ShowFolderChooser();
    void ShowDirectoryChooser();
    void StartRestore();
    void Progress(std::int64_t Position);
    void Scale(std::int64_t Count);
    void Done(TQBClass* Select);
    void TreeChange();

    TBackupRestoreHost& host_;
    bool backup_ = true, automatic_ = false, shown_ = false, chooser_ = false;
    std::string archive_, menuCaption_;
    std::vector<std::string> archives_;
    TDClass* preset_ = nullptr;
    TDContainer* presetFolder_ = nullptr;
    TRestoreSet set_;
    std::int64_t scale_ = 0;
    QLabel *lblStatus_ = nullptr, *lblRate_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QTreeView *tree_ = nullptr, *list_ = nullptr;
    QPushButton *btnOK_ = nullptr, *btnCancel_ = nullptr;
    QTimer* rateTimer_ = nullptr;
    TFolderChooserModel* folders_ = nullptr;
    TRestoreRowsModel* rows_ = nullptr;
    TBackuper* backuper_ = nullptr;
    TRestorer* restorer_ = nullptr;
    std::shared_ptr<std::atomic<std::int64_t>> rate_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    TToolReceiver<TBackupEvent> backupReceiver_;
    TToolReceiver<TRestoreEvent> restoreReceiver_;
};

}  // namespace tw
