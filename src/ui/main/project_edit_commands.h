// The Projects page's clipboard commands and what is dropped onto the window from other
// programs: Copy (the selected node's object text), Paste (object text into the tree, or a
// URL text as a new project), and drops of links or page fragments (a project for a link, or
// a project holding the fragment's links), and drags of the tree's own nodes (moved in the tree,
// their downloaded files with them when asked). The parsing is the program shell's
// (project_paste, drop_parser, project_commands); this is the window's wiring.
#pragma once

#include <QObject>
#include <QPoint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/clipboard.h"
#include "ui/shell/project_commands.h"

class QAction;
class QMenu;
class QMimeData;
class QTreeView;

namespace tw {

class TDClass;
class TDContainer;
class TdlgAddPage;
class TWindowAddPageHost;
struct TDropResult;
class TProgramShell;
class TQBClass;
class TShellView;

// The desktop's clipboard as the engine's clipboard hook sees it (plain text).
class TDesktopClipboard : public TClipboard {
public:
    bool GetText(std::string& Text) override;
    bool SetText(const std::string& Text) override;
};

class TProjectEditCommands : public QObject {
    Q_OBJECT
public:
    // Adds Copy, Paste and the drop handling to the tree; Menu gets the commands.
    TProjectEditCommands(TProgramShell& Shell, TShellView& View, QTreeView& Tree, QMenu& Menu);
    ~TProjectEditCommands() override;

    QAction* CopyAction() const { return copy_; }
    QAction* PasteAction() const { return paste_; }
    QAction* ProtectAction() const { return protect_; }

    // "Protect properties with a password...": the password of every selected project that has
    // one is asked first (Cancel or a wrong one: nothing changes), then the new password is set
    // on the selected projects (folders are left alone). Answers the projects changed.
    int Protect();
    // The two windows of Protect (tests replace them): the check of a stored password, and the
    // new password for the nodes (true: set).
    std::function<bool(const std::string& Stored)> AskProjectPassword;
    std::function<bool(const std::vector<TQBClass*>& Nodes)> SetProtection;

    // Copy: the selected node's object text on the clipboard; false without a selection.
    bool Copy();
    // Paste: Nest is Ctrl (folders nest into the target), EachLine is Shift (a URL text makes a
    // project per line); a clipboard with a page fragment but no plain text is taken as a drop
    // of it onto the tree. Answers whether anything was added.
    // Template: the settings a project made from URL text starts from (null: the defaults).
    bool Paste(bool Nest, bool EachLine, const TDClass* Template = nullptr);
    // A drop of Data onto the tree node Under (null: no node) at the screen point At. Onto a
    // project, a link or a page fragment's links are added to it as further starting URLs: at
    // once with Ctrl, else as the drop menu ("pmDragDrop") says, which may also make a new
    // project or add them with the project's URL substitution rules applied. Elsewhere a link
    // makes a project in the folder under the pointer, and a page fragment makes a project of
    // the page holding its links, shown in Project Properties first (Cancel: no project).
    // Answers whether anything was added.
    bool Drop(const QMimeData& Data, TQBClass* Under, bool Ctrl, QPoint At = {});

    // The drop menu's items.
    enum class TDropChoice { None, Create, Add, AddWithSubstitutions };
    // Shows the drop menu at a screen point and answers the item chosen (tests replace it).
    std::function<TDropChoice(QPoint At)> ChooseDrop;
    // Shows Project Properties for the project made from a page fragment before it is kept;
    // false: the user cancelled (tests replace it).
    std::function<bool(TDClass& Holder)> EditLinksHolder;

    // A drag of the tree's own nodes dropped onto Target (after the drag has ended): the
    // selected nodes move as the tree's rules say (project_move.h). A project whose download
    // root changes and that has no folder of its own offers to move its downloaded files; yes
    // moves them while a modal progress dialog shows (its Cancel asks before it stops the
    // move), no ends the drop there. The moved nodes are selected. Answers the nodes moved.
    int DropTreeNodesOnto(TQBClass* Target, bool Ctrl);
    // The files question of such a drop; true moves (tests replace it; by default the command
    // layer's question).
    std::function<bool(const std::string& Question)> ConfirmFilesMove;

    // A page sent to the local web server's "/addpage": the add-page window over it (not
    // modal; it goes when closed). Answers the window (tests press its buttons).
    TdlgAddPage* ShowAddPage(const std::string& Body);

    // Whether the tree scrolls during a drag of its own nodes (the tests look).
    bool DragScrolling() const { return scrollPoint_.has_value(); }

    // The clipboard catcher's tick (every 250 ms while "MClipboard" is on): a newly copied URL
    // is first offered to a running download manager (on a worker; the answer comes back as a
    // posted call); one it does not take becomes a project in the incoming folder when
    // "MUseDefaults" is on, started with "MAutoStart".
    void CatchClipboard();
    // Whether a copied URL waits for the download manager's answer (the tests wait for it).
    bool ClipboardOfferPending() const { return offerPending_; }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    // A page fragment made a project in Folder (null: the selection's), kept when Project
    // Properties closes with OK.
    bool MakeLinksProject(const TDropResult& D, TDContainer* Folder);
    // Scrolls the tree one line when a drag of its own nodes is near its top or bottom edge, and
    // remembers the point; the 250 ms tick repeats it while the drag rests there.
    bool DragScroll(QPoint At);
    void RepeatDragScroll();
    std::optional<QPoint> scrollPoint_;
    // The second half of the catch, once the download manager has answered.
    void FinishClipboardCatch(const std::string& Url, bool Accepted);
    bool offerPending_ = false;
    bool dragging_ = false;
    // Moves a project's files with the modal progress dialog; answers when the move ended.
    void MoveFilesWithProgress(TDClass& Project, const std::string& OldRoot, const std::string& NewRoot);
    TProgramShell& shell_;
    TShellView& view_;
    QTreeView& tree_;
    QObject* viewport_ = nullptr;  // compared only, never used
    QAction* copy_ = nullptr;
    QAction* paste_ = nullptr;
    QAction* protect_ = nullptr;
    TDesktopClipboard clipboard_;
    std::unique_ptr<TWindowAddPageHost> addPageHost_;
    TClipboardCatch catch_;
};

}  // namespace tw
