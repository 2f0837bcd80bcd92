// TdlgMigration ("Migration Wizard"): helps move every project and downloaded site to another
// computer. Export shows the data folder to copy and the download folders that hold sites;
// copying them is left to the user. Import takes a data folder copied from another
// installation, previews its project list, and after the user confirms replaces the data
// folder with it (ImportDataFolder: staged, checked, swapped, the old folder kept as a backup)
// on a worker. The dialog then closes with kMigrationImported and the caller quits without
// saving its project list, so the next start loads the imported one. A failed import is
// reported and the program goes on with its data as it was.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "store/engine_globals.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QStandardItemModel;
class QTreeView;

namespace tw {

class TProgramShell;
struct TMigrationResult;

// The dialog's result after an import.
inline constexpr int kMigrationImported = 6;

// The controls by page, in the order they stand (texts carrying the program's name have it put in).
enum class TMigrationControlKind { Text, Radio, Edit, Button, List };
struct TMigrationControl {
    int Page;
    TMigrationControlKind Kind;
    const char* Name;
    const char* Caption;
};
extern const TMigrationControl kMigrationControls[];
extern const std::size_t kMigrationControlCount;

// What the wizard reaches of the program (hooks optional: unset, a question answers yes and the
// rest does nothing).
struct TMigrationContext {
    std::string DataFolder;               // system spelling
    const TRootFolders* Roots = nullptr;  // the project tree
    std::string PathPrefix;               // the global download root
    // A folder picker; empty when cancelled.
    std::function<std::string(const QString& Title)> ChooseFolder;
    // Opens a folder in the file manager.
    std::function<void(const std::string& Folder)> OpenFolder;
    // A yes/no question; an information; an error box.
    std::function<bool(const std::string& Text)> Confirm;
    std::function<void(const std::string& Text)> Inform;
    std::function<void(const std::string& Text)> Error;
};

class TdlgMigration : public QDialog {
    Q_OBJECT
public:
    explicit TdlgMigration(TMigrationContext Context, QWidget* Parent = nullptr);
    ~TdlgMigration() override;

    int PageIndex() const;
    // The chosen import folder (empty until a valid one was chosen).
    const std::string& ImportFolder() const { return importFolder_; }
    // The rows of the download-folder list.
    std::vector<std::string> FolderRows() const;
    // Whether the import is running on its worker.
    bool Importing() const { return importing_; }
    // Takes Folder as if chosen with Browse.
    void ChooseImportFolder(const std::string& Folder);

    void GoNext();
    void GoBack();
    // Escape and Cancel do nothing while the import runs.
    void reject() override;
    // The worker's result arrives here.
    void FinishImport(const TMigrationResult& Result);

signals:
    // The import ended (Ok: the dialog closes with kMigrationImported).
    void ImportFinished(bool Ok);

private:
    void ShowPage(int Index);
    void FillFolders();
    void StartImport();
    template <class T>
    T* Control(const char* Name) const;

    TMigrationContext ctx_;
    QStackedWidget* pages_ = nullptr;
    QPushButton* btnBack_ = nullptr;
    QPushButton* btnNext_ = nullptr;
    QStandardItemModel* folders_ = nullptr;
    QStandardItemModel* preview_ = nullptr;
    std::string importFolder_;
    bool importing_ = false;
    std::function<void(const TMigrationResult&)> finish_;
};

// Whether the project tree counts as empty: no folder, or one folder without children.
bool MigrationTreeEmpty(const TRootFolders& Roots);

// The main window's "Migration Wizard..." command: runs the wizard over the program's data folder
// and tree (through Run, modal exec when unset). True when an import replaced the data folder:
// the caller then quits without saving its project list.
bool RunMigrationWizard(TProgramShell& Shell, QWidget* Owner, const std::function<void(QDialog&)>& Run);

}  // namespace tw
