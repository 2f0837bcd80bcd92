// The project tree's own menu commands and keys: Sort (by name, download time or URL), Mark as
// read / unread, Copy URL (of the Projects or the Map page), Disable from loading, Monitor
// clipboard and Start All; the File menu's New sub-menu with its template entries; the tree's
// keys Ctrl+Insert (Copy), Shift+Insert (Paste), Shift+F10 (the pop-up menu below the current
// node), Enter (browse offline) and Ctrl with the keypad's "+" and "-" (expand and collapse the
// whole tree).
// The rules are ui/shell/tree_menus.h; this is the window's wiring.
#pragma once

#include <QObject>
#include <string>
#include <vector>

#include "ui/shell/tree_menus.h"

class QAction;
class QMenu;
class QTabWidget;
class QTreeView;

namespace tw {

class TProgramShell;
class TProjectEditCommands;
class TSiteMapPanel;

class TTreeMenuCommands : public QObject {
    Q_OBJECT
public:
    // Edit gets the Sort menu and the tree's commands, Download "Start All"; Pages is the left
    // page control (Copy URL follows its page), Map its Map page (may be null).
    TTreeMenuCommands(TProgramShell& Shell, QTreeView& Tree, QTabWidget& Pages, TSiteMapPanel* Map,
                      TProjectEditCommands* Clipboard, QMenu& Edit, QMenu* Download);

    // Sorts the folder of each selected node (a folder's children, a project's siblings).
    void Sort(TTreeSortKey Key);
    // Sets (Unread) or clears the unread mark of every selected project.
    void MarkUnread(bool Unread);
    // The selected projects' URLs, or the Map page's selected paths, to the clipboard.
    void CopyUrl();
    // The selected project's disabled URLs get the Map page's selected paths.
    void DisableFromLoading();
    // Every top-level folder started in turn, its expanded state kept.
    void StartAll();
    // The File menu's "New" sub-menu: Project (Ctrl+N, the default template), Folder, the
    // wizard, then one entry per template, made again each time it opens.
    void AddNewMenu(QMenu& File);
    // The Edit menu's "Paste with Template" sub-menu: Paste, then one entry per template that
    // pastes URL text as projects with its settings, made again each time it opens.
    void AddPasteMenu(QMenu& Edit);
    // A new project from the template at a flat index of the template list, shown in Project
    // Properties.
    void NewProjectFromTemplate(int Index);
    // The text Copy URL last put on the clipboard.
    const std::string& LastCopied() const { return lastCopied_; }

private:
    std::vector<TQBClass*> SelectedNodes() const;
    void FillNewMenu(QMenu& Menu);
    // Frees the entries after the first Keep and adds one per template, named Prefix<n>.
    void FillTemplateEntries(QMenu& Menu, int Keep, const char* Prefix, void (TTreeMenuCommands::*Run)(int));
    void PasteWithTemplate(int Index);

    TProgramShell& shell_;
    QTreeView& tree_;
    QTabWidget& pages_;
    TSiteMapPanel* map_;
    TProjectEditCommands* clipboard_;
    std::string lastCopied_;
};

}  // namespace tw
