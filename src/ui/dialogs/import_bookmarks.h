// TdlgMultipleImport ("Import multiple Bookmarks/Favorites"): the bookmarks of the installed
// browsers as a tree; the selected links become projects and the selected bookmark folders
// project folders of the same name, with everything below them, made from one template.
//
// The bookmarks are read on a pooled worker (ReadInstalledBookmarks); the dialog shows
// "Reading bookmarks..." until they arrive and the stores that could not be read below the tree.
// Projects and folders are made through the program shell (AddFolder, NewProject), so they join
// the live tree and are saved with it.
#pragma once

#include <QDialog>
#include <QPersistentModelIndex>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/bookmarks/bookmarks.h"
#include "ui/dialogs/dialog_table.h"

class QComboBox;
class QLabel;
class QPushButton;
class QStandardItemModel;
class QTreeView;

namespace tw {

class TDClass;
class TDContainer;
class TProgramShell;

inline constexpr TDialogControl kImportBookmarksControls[] = {
    {"trLinks", TControlKind::List, "&Bookmarks and favorites:", ""},
    {"lblStatus", TControlKind::Label, "Reading bookmarks...", ""},
    {"lblTemplate", TControlKind::Label, "&Template:", ""},
    {"cbTemplate", TControlKind::Combo, "", ""},
    {"btnOK", TControlKind::Button, "OK", ""},
    {"btnCancel", TControlKind::Button, "Cancel", ""},
};

// Bookmark folders nested deeper than this below the target folder are made as empty folders
// (the project list keeps folders only so deep).
inline constexpr int kMaxImportFolderDepth = 32;

// The templates offered: their names in list order, the default's index, and the template
// at an index (-1 when none is chosen; null: the new project's defaults).
struct TImportTemplates {
    std::vector<std::string> Names;
    int DefaultIndex = -1;
    std::function<const TDClass*(int Index)> Template;
};
// The program's template list: with none chosen, the default template.
TImportTemplates ProgramImportTemplates();

struct TBookmarkImportResult {
    int Projects = 0;
    int Folders = 0;
    bool DepthCut = false;  // folders below kMaxImportFolderDepth were left empty
    int LinksLeftOut = 0;   // the links those folders held, at any depth
};

// Where the import puts what it makes: the selected folder, the selected project's folder,
// else the first top-level folder ("Default" made when the tree is empty).
TDContainer* BookmarkImportTarget(TProgramShell& Shell);

// Makes the projects and folders of Nodes (in this order) in Target: a link becomes a project
// named after its caption with its URL; a folder a project folder with its links and folders.
TBookmarkImportResult ImportBookmarkNodes(TProgramShell& Shell, TDContainer& Target,
                                          const std::vector<const TBookmarkNode*>& Nodes, const TDClass* Template);

// Reads the installed browsers' bookmarks on a pooled worker and hands them to Done on the
// receiver's thread; nothing arrives once the receiver is gone.
void ReadBookmarksInBackground(QObject& Receiver, TBookmarkPlaces Places,
                               std::function<void(std::vector<TBookmarkGroup>)> Done);

class TdlgMultipleImport : public QDialog {
    Q_OBJECT
public:
    // Reads the bookmarks of Places on a worker.
    TdlgMultipleImport(TProgramShell& Shell, TImportTemplates Templates, TBookmarkPlaces Places,
                       QWidget* Parent = nullptr);
    // Shows Groups at once (no reading).
    TdlgMultipleImport(TProgramShell& Shell, TImportTemplates Templates, std::vector<TBookmarkGroup> Groups,
                       QWidget* Parent = nullptr);
    ~TdlgMultipleImport() override;

    // Puts the groups into the tree (the reading worker's result).
    void SetGroups(std::vector<TBookmarkGroup> Groups);
    bool Loaded() const { return loaded_; }
    // The selected nodes in the order they were selected.
    std::vector<const TBookmarkNode*> SelectedNodes() const;
    // OK: makes the projects and folders, then closes; links left out for their folders'
    // depth are reported in an error box first.
    void Import();
    const TBookmarkImportResult& Result() const { return result_; }

private:
    void Build();
    void SelectionChanged();

    TProgramShell& shell_;
    TImportTemplates templates_;
    std::vector<TBookmarkGroup> groups_;
    QTreeView* tree_ = nullptr;
    QStandardItemModel* model_ = nullptr;
    QLabel* status_ = nullptr;
    QComboBox* cbTemplate_ = nullptr;
    QPushButton* ok_ = nullptr;
    std::vector<QPersistentModelIndex> order_;
    TBookmarkImportResult result_;
    bool loaded_ = false;
};

}  // namespace tw
