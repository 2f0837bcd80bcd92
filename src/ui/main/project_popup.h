// The project tree's context menu ("ProjectsPopup"). Each time it opens it is filled again from
// the window's own commands (an item stands for the window's action of that name and runs it),
// shown, hidden, enabled and pressed by the rules of ui/shell/project_popup_rules. The commands
// that live only here: the project's state (Normal or Stopped, unless the window has its own
// items for them), the connection limit of the project's queue, and its pause shown pressed.
//
// The menu has no parent among the window's objects, so looking an action up by name in the
// window never finds one of its items. Main thread.
#pragma once

#include <QObject>
#include <QPoint>
#include <functional>
#include <memory>
#include <string>

#include "ui/shell/project_popup_rules.h"

class QMainWindow;
class QMenu;
class QTabWidget;
class QTreeView;

namespace tw {

class TDClass;
class TProgramShell;

// The file behind a project for "E&dit": its last or first starting address as the local name
// it is stored under (the default document for a folder), below its download folder; else that
// name as a folder with the default document. Empty when neither file exists or the name would
// leave the download folder.
std::string ProjectItemFile(TDClass& Project);

class TProjectPopup : public QObject {
    Q_OBJECT
public:
    // Pages: the left page control; the tree's context menu shows the popup.
    TProjectPopup(TProgramShell& Shell, QMainWindow& Window, QTreeView& Tree, QTabWidget& Pages);
    ~TProjectPopup() override;

    QMenu& Menu() const { return *menu_; }
    // The facts of the moment and the popup filled from them (also when it opens).
    TProjectPopupFacts Facts() const;
    void Prepare();
    // Shows the popup at a screen point when a node is selected.
    void Popup(QPoint At);
    // The menu key on the tree: the popup below the current node.
    void PopupAtSelectedNode();

    // The site map's view (the Map page): its context menu is this popup too, headed by the
    // map's own commands, and its selected entry decides the map items.
    void AttachMapView(QTreeView& View);
    // Whether the built-in browser shows (the window sets it).
    std::function<bool()> BrowserShown;
    // Opens a downloaded file in a source editor tab (the window sets it).
    std::function<void(const std::string& File)> OpenInEditor;
    // "E&dit": the selected project's start page in a source editor tab.
    void EditSelectedFile();

    // The project's state ("&Normal", "&Stopped"): sets or clears the stopped mark of every
    // selected project and renews its pictures.
    void SetStopped(bool Stopped);
    // The connection limit of the selected project's queue (0: all connections).
    void SetQueueLimit(int Limit);

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    TDClass* SelectedProject() const;
    TProgramShell& shell_;
    QMainWindow& window_;
    QTreeView& tree_;
    QTabWidget& pages_;
    std::unique_ptr<QMenu> menu_;
    QTreeView* mapView_ = nullptr;
};

}  // namespace tw
