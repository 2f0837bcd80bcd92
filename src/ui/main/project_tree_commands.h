// The window's project commands: the Download menu (Start with its run modes, Stop, Pause),
// the tree's commands of the File and Edit menus (New Folder, Duplicate, Rename, Delete, Only
// Project Properties, Cut, Undo Delete) and the tree's double click, each reachable from the
// keyboard. Every command goes through the program shell's command layer
// (ui/shell/project_command_layer.h); this is the window's wiring and the layer's questions as
// message boxes.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "ui/shell/project_command_tools.h"

class QDialog;

class QAction;
class QMainWindow;
class QMenu;
class QTreeView;

namespace tw {

class TDClass;
class TDContainer;
class TProgramShell;
class TProjectEditCommands;
class TQBClass;

class TProjectTreeCommands : public QObject {
    Q_OBJECT
public:
    // Adds the Download menu before Before (null: at the end), the tree commands to File and
    // Edit, and fills the command layer's window hooks.
    TProjectTreeCommands(TProgramShell& Shell, QMainWindow& Window, QTreeView& Tree, QMenu& File, QMenu& Edit,
                         TProjectEditCommands* Clipboard, QAction* Before);
    ~TProjectTreeCommands() override;

    // The selected nodes in selection order, the current one first.
    std::vector<TQBClass*> Selection() const;

    // The page shown takes the Start family (not Restore Project Map) for its own selection:
    // true when it did (the window sets it).
    std::function<bool()> StartOnShownPage;

    // The commands (the menu items call them).
    void Start(int Tag);
    void Stop();
    void Pause();
    void NewFolder();
    void Duplicate();
    void Rename();
    // A folder's properties; a changed download folder may take its projects' files along.
    void FolderProperties(TDContainer& Folder);
    // KeepFiles: "Only Project Properties".
    void Delete(bool KeepFiles);
    // Copy, then the Delete command.
    void Cut();
    void UndoDelete();
    // A command of the tool and dialog table (ui/shell/project_command_tools.h); one whose
    // dialog this version lacks says so on the status bar.
    void RunOpenCommand(TOpenCommand Command);

    // What the tool commands ask of the user (the tests replace them). ChooseFile answers an
    // empty name for a cancelled choice; AskPassword answers false unless the protection
    // password was typed; EditDescription edits a stored description and answers OK.
    std::function<QString(const QString& Title, const QString& Proposed, bool Save)> ChooseFile;
    std::function<bool()> AskPassword;
    std::function<bool(std::string& Stored)> EditDescription;
    // Shows a tool's window (Data mining, Find Contents, Backup) until it closes (the tests
    // replace it).
    std::function<void(QDialog& Dialog)> RunToolDialog;
    // Opens an address in the built-in browser with search words marked (the window sets it).
    std::function<void(const std::string& Url, const std::string& Highlight)> BrowseUrl;
    // The restore window on an archive given by name (a ".bzq" file argument); it asks before
    // replacing projects.
    void RestoreArchive(const std::string& Archive) { OpenToolWindow(TOpenCommand::Restore, Archive); }

    // Asks for the protection password when adding projects is protected; false: cancelled.
    bool MayAddProjects();
    // The Project Wizard command shows the start page's tasks instead of a window of its own
    // when this answers true (the window sets it; false while the ribbon is hidden).
    std::function<bool()> ShowStartPageTasks;
    // The Properties of a project opened at a page (0: the first).
    void OpenPropertiesAt(TDClass& Project, int Page);

private:
    void SaveToTextFile();
    void LoadFromTextFile();
    void Description();
    // "Torrent File...": a ".torrent" file chosen, its project made (ui/dialogs/torrent_commands).
    void OpenTorrentFileCommand();
    // The new-project notebook; the project it makes joins the selected folder.
    void NewProjectNotebook();
    // The new project wizard; the project goes in under the selected node.
    void RunWizard();
    // The migration wizard; after an import the program quits.
    void RunMigration();
    // The tools' windows over the window's hosts (project_tool_hosts).
    // Archive: the restores archive when it is given already (not chosen first).
    void OpenToolWindow(TOpenCommand Command, const std::string& Archive = {});

    TProgramShell& shell_;
    QMainWindow& window_;
    QTreeView& tree_;
    TProjectEditCommands* clipboard_;
    QAction* undo_ = nullptr;
    // Temporary files of the tools, deleted when the window goes.
    std::vector<std::string> deleteWithWindow_;
};

}  // namespace tw
