// The rules of the project tree's and the site map's context menu ("ProjectsPopup"): which of
// its items show, which answer, and which are shown pressed, from the facts of the moment (the
// left page control's page, the selection, the selected map entry, the project's queue). Plain
// data in, plain data out: the window gathers the facts and applies the answer to its items.
#pragma once

#include <cstdint>

namespace tw {

// The unread bit of a project's "Flags": its node is drawn bold until the project is browsed or
// marked read.
inline constexpr std::int32_t kUnreadFlag = 1;

// The pages of the left page control the rules tell apart.
enum class TItemPage { Projects, Map, Levels, SavedPages, Queue, Other };

// What the tree's current node is.
enum class TPopupNode { None, Folder, Project };

struct TProjectPopupFacts {
    TItemPage Page = TItemPage::Projects;
    // The tree's current node and how many nodes are selected.
    TPopupNode Node = TPopupNode::None;
    int SelectedNodes = 0;
    // The project's "Flags" hold an unread bit; its "Stopped" mark.
    bool Unread = false;
    bool Stopped = false;
    // The project's queue: present, paused, its connection limit (0 none).
    bool HasQueue = false;
    bool QueuePaused = false;
    std::int32_t QueueLimit = 0;
    // Records queued or waiting to be parsed.
    bool HasQueuedRecords = false;
    // "MapMode" (0: the project's URL map).
    std::int32_t MapMode = 0;
    // The map view's selected entry lies below the top level; its picture's index (-1: none);
    // the map view has the focus.
    bool MapEntryBelowTop = false;
    std::int32_t MapEntryIcon = -1;
    bool MapFocused = false;
    // The built-in browser is shown.
    bool BrowserShown = false;
};

struct TPopupItemState {
    bool Visible = false;
    bool Enabled = true;
    bool Checked = false;
    bool operator==(const TPopupItemState&) const = default;
};

struct TProjectPopupItems {
    TPopupItemState CloseFolders;    // mpTCloseFolders
    TPopupItemState SingleClickMap;  // mpTSingleClickMap
    TPopupItemState Disable;         // mpTDisable
    TPopupItemState SelectFiles;     // mpTSelectFiles
    TPopupItemState BrowseNewTab;    // mpTBrowseNewTab
    TPopupItemState State;           // tbProjectState
    TPopupItemState MarkUnRead;      // mpTMarkUnRead
    TPopupItemState MarkRead;        // mpTMarkRead
    TPopupItemState StateNormal;     // tbPSNormal
    TPopupItemState StateStopped;    // tbPSStopped
    TPopupItemState SuspendToFile;   // mpSuspendToFile
    TPopupItemState AddToSeq;        // mpAddToSeq
    TPopupItemState Description;     // mpTDescription
    TPopupItemState Protect;         // mpTProtect
    TPopupItemState Datamine;        // miTDatamine
    TPopupItemState Refresh;         // mpTRefresh
    TPopupItemState CopyUrl;         // mpTCopyURL: with a node selected
    TPopupItemState Connections;     // mpQConnections
    TPopupItemState Pause;           // tbPauseDownload
    // The links of "New", "&View", "Appl&y Template...", "&Export Files..." and "&Data mining...".
    TPopupItemState PageLinks;
    // The connection limit item shown pressed inside "Connections &Limit": 1, 2, 3, 5, 10, 15 or
    // 20, else 0 ("&Use all available connections").
    std::int32_t LimitItem = 0;
};

TProjectPopupItems ProjectPopupItems(const TProjectPopupFacts& Facts);

// The limit item of a connection limit (the values the menu offers, else 0 for "all").
std::int32_t ConnectionLimitItem(std::int32_t Limit);

}  // namespace tw
