// TDownloadControl: the commands that act on the running downloads as a whole or on the selected
// project without being tree commands: start, stop and pause of the selection (through the
// program shell's one project command layer), Stop All, the queue written to a queue file and
// read back, shutting down when the downloads are done, and saving every change.
//
// A project's queue is written beside its target first and renamed into place; its transfers
// stop only once the file is complete, so a full disk costs the file, never the downloads.
// Main thread only.
#pragma once

#include <QObject>
#include <functional>
#include <string>
#include <vector>

class QMenu;
class QWidget;

namespace tw {

class TDClass;
class TQBClass;
class TProgramShell;
class TQueueManager;

// Writes Project's queue to FileName (its companion FileName + "h" beside it) through
// temporaries renamed into place, then stops the project's transfers. False with Error set when
// the file could not be written: nothing is left at FileName and the downloads go on.
bool SuspendProjectToFile(TQueueManager& Manager, TDClass& Project, const std::string& FileName,
                          std::string& Error);

class TDownloadControl : public QObject {
    Q_OBJECT
public:
    TDownloadControl(TProgramShell& Shell, QWidget* Window);

    // Fills the "Download" menu.
    void BuildMenu(QMenu& Menu);

    // The page shown takes Start for its own selection (the Levels page's links): true when it
    // did, and the selected projects are then left alone. Null: no page does.
    std::function<bool()> StartOnShownPage;

    // The commands, for the menu and its tests.
    void StartSelected();
    void StopSelected();
    void PauseSelected();
    // Asks first; Yes stops every download.
    void StopAll();
    void SuspendAllToFile();
    void ResumeFromFile();
    void SuspendProjectToFile();
    void SetShutdown(bool Once, bool Always);
    void SaveChanges();
    // "Project Icons": every project among Nodes gets Icon (0 standard, 1..18) and its
    // pictures renewed; folders are left alone. Answers the projects changed.
    int SetProjectIcon(const std::vector<TQBClass*>& Nodes, int Icon);
    // Adds the "Project Icons" sub-menu (for the tree's selected nodes) to Menu.
    void BuildIconMenu(QMenu& Menu);

private:
    TDClass* SelectedProject() const;
    // The tree's selected nodes (the shell's selection when the tree shows none).
    std::vector<TQBClass*> SelectedNodes() const;
    void Report(const std::string& Text) const;

    TProgramShell& shell_;
    QWidget* window_;
    std::string lastFolder_;
};

}  // namespace tw
