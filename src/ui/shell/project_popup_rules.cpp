/*
 * Works out the whole menu in one pass, from a struct of facts to a struct of item states, and
 * keeps nothing between calls. ProjectPopupItems first reduces the page and node to a few flags,
 * then derives the items from them; ConnectionLimitItem picks the limit entry to press.
 */
#include "ui/shell/project_popup_rules.h"

namespace tw {

namespace {

constexpr std::int32_t kLimitItems[] = {1, 2, 3, 5, 10, 15, 20};

TPopupItemState Shown(bool Visible, bool Enabled = true, bool Checked = false) {
    return TPopupItemState{Visible, Enabled, Checked};
}

}  // namespace

// The limit must match an offered value exactly, without rounding: 5 gives 5, while 4 gives 0.
std::int32_t ConnectionLimitItem(std::int32_t Limit) {
    for (const std::int32_t L : kLimitItems)
        if (L == Limit) return L;
    return 0;
}

TProjectPopupItems ProjectPopupItems(const TProjectPopupFacts& F) {
    TProjectPopupItems R;
    const bool Map = F.Page == TItemPage::Map;
    const bool OnProjects = F.Page == TItemPage::Projects;
    const bool Project = OnProjects && F.Node == TPopupNode::Project;
    const bool AnyProject = F.Node == TPopupNode::Project;

    R.CloseFolders = Shown(Map);
    R.SingleClickMap = Shown(Map);
    R.Disable = Shown(Map && F.MapEntryBelowTop && F.MapMode == 0);
    R.SelectFiles = Shown(Map && F.MapMode == 0);
    R.BrowseNewTab = Shown(F.Node != TPopupNode::Folder && F.BrowserShown);

    R.State = Shown(Project);
    R.MarkUnRead = Shown(Project && !F.Unread);
    // Reads the item set just above, so it must stay after it: a project shows one of the two, and
    // without a project both are hidden.
    R.MarkRead = Shown(Project && !R.MarkUnRead.Visible);
    R.StateNormal = Shown(Project && F.Stopped);
    R.StateStopped = Shown(Project && !F.Stopped);

    R.SuspendToFile = Shown(true, Project && F.SelectedNodes == 1 && F.HasQueuedRecords);
    R.AddToSeq = Shown(OnProjects && F.Node != TPopupNode::None);
    R.Description = Shown(OnProjects && F.SelectedNodes <= 1);
    R.Protect = Shown(Project);
    // A project on the Projects page, or a map entry below the top level whose picture is a
    // file's (pictures above 11).
    R.Datamine = Shown(!Map, AnyProject && (OnProjects || (Map && F.MapEntryBelowTop && F.MapEntryIcon > 11)));
    R.CopyUrl = Shown(F.Node != TPopupNode::None);
    R.Refresh = Shown(Map && F.MapFocused && (F.MapEntryIcon == 1 || F.MapEntryIcon == 2));

    R.LimitItem = F.HasQueue ? ConnectionLimitItem(F.QueueLimit) : 0;
    // A project without a queue keeps this item greyed, while Pause below is hidden.
    R.Connections = Shown(Project, Project && F.HasQueue);
    R.Pause = Shown(Project && F.HasQueue, true, F.HasQueue && F.QueuePaused);
    R.PageLinks = Shown(!Map);
    return R;
}

}  // namespace tw
