// The context menu's rules for each kind of selection: projects, folders, torrent projects (a
// project without a queue of the engine) and map entries.
#include <gtest/gtest.h>

#include "ui/shell/project_popup_rules.h"

using namespace tw;

namespace {

// Baseline facts: one selected project on the projects page, with every other field left at its
// TProjectPopupFacts default. Tests copy this and change just the facts they are about, so a
// difference between two rows can be traced to those few assignments. A changed default in the
// struct therefore shifts the meaning of the rows built from it.
TProjectPopupFacts ProjectFacts() {
    TProjectPopupFacts F;
    F.Page = TItemPage::Projects;
    F.Node = TPopupNode::Project;
    F.SelectedNodes = 1;
    return F;
}

// Starts from ProjectFacts, so Node stays Project and SelectedNodes stays 1 while the page is the
// map. The map rows thus also check that State, Protect and the other project items hide by page,
// although a project node is still set. Focus is on here; a test that needs it off clears it
// afterwards.
TProjectPopupFacts MapFacts(bool BelowTop, int Icon) {
    TProjectPopupFacts F = ProjectFacts();
    F.Page = TItemPage::Map;
    F.MapEntryBelowTop = BelowTop;
    F.MapEntryIcon = Icon;
    F.MapFocused = true;
    return F;
}

}  // namespace

TEST(ProjectPopupRules, VisibilityByKindOfSelection) {
    struct Row {
        const char* Name;
        TProjectPopupFacts Facts;
        // These flags are filled by position from the 1 and 0 columns of the table. A flag added
        // in the middle needs its column at the same place in each row, or the later values
        // silently move to their neighbours.
        bool State, Protect, Description, AddToSeq, Connections, ConnectionsEnabled, Pause, SuspendEnabled,
            CloseFolders, Disable, SelectFiles, Refresh, PageLinks, DatamineEnabled;
    };
    TProjectPopupFacts Running = ProjectFacts();
    // Queue and queued records are set together, so this row does not tell which of them enables
    // an item. Against the idle project they turn on Connections.Enabled, Pause and
    // SuspendToFile.Enabled.
    Running.HasQueue = true;
    Running.HasQueuedRecords = true;
    TProjectPopupFacts Torrent = ProjectFacts();  // its download runs outside the engine's queues
    TProjectPopupFacts Folder = ProjectFacts();
    Folder.Node = TPopupNode::Folder;
    // Copied from Running so that the count alone explains the differences: with 2 nodes
    // Description disappears and SuspendToFile is disabled, while Pause stays visible.
    TProjectPopupFacts TwoProjects = Running;
    TwoProjects.SelectedNodes = 2;
    TProjectPopupFacts Nothing;
    // Same entry as the map file row, icon 14 below the top, so MapMode alone accounts for the
    // loss of Disable and SelectFiles. CloseFolders stays.
    TProjectPopupFacts OtherMapMode = MapFacts(true, 14);
    OtherMapMode.MapMode = 1;
    // Without focus Refresh is expected hidden, while Disable and SelectFiles remain. Icon 1 does
    // show Refresh in the focused top entry row.
    TProjectPopupFacts UnfocusedMap = MapFacts(true, 1);
    UnfocusedMap.MapFocused = false;
    // Enabled is checked even where the item is hidden: icon 14 expects Datamine enabled and icon
    // 11 expects it disabled, though both rows hide it.
    const Row Rows[] = {
        // name            facts          St Pr De Sq Co CoE Pa SuE CF Di SF Re PL DmE
        {"idle project", ProjectFacts(), 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1},
        {"running project", Running, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1},
        {"torrent project", Torrent, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1},
        {"folder", Folder, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0},
        {"two projects", TwoProjects, 1, 1, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1},
        {"no node", Nothing, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0},
        {"map top entry", MapFacts(false, 1), 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 0, 0},
        {"map folder entry", MapFacts(true, 2), 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0},
        {"map file entry", MapFacts(true, 14), 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 1},
        {"map image entry at 11", MapFacts(true, 11), 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0},
        {"map of another mode", OtherMapMode, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
        {"map without focus", UnfocusedMap, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Name);
        const TProjectPopupItems I = ProjectPopupItems(R.Facts);
        EXPECT_EQ(I.State.Visible, R.State);
        EXPECT_EQ(I.Protect.Visible, R.Protect);
        EXPECT_EQ(I.Description.Visible, R.Description);
        EXPECT_EQ(I.AddToSeq.Visible, R.AddToSeq);
        EXPECT_EQ(I.Connections.Visible, R.Connections);
        EXPECT_EQ(I.Connections.Enabled, R.ConnectionsEnabled);
        EXPECT_EQ(I.Pause.Visible, R.Pause);
        // Has no column because it is expected visible in each row, even with no node selected;
        // just its Enabled flag varies.
        EXPECT_TRUE(I.SuspendToFile.Visible);
        EXPECT_EQ(I.SuspendToFile.Enabled, R.SuspendEnabled);
        EXPECT_EQ(I.CloseFolders.Visible, R.CloseFolders);
        // Shares the CloseFolders column, as Datamine below shares PageLinks: each pair must
        // appear and vanish together.
        EXPECT_EQ(I.SingleClickMap.Visible, R.CloseFolders);
        EXPECT_EQ(I.Disable.Visible, R.Disable);
        EXPECT_EQ(I.SelectFiles.Visible, R.SelectFiles);
        EXPECT_EQ(I.Refresh.Visible, R.Refresh);
        EXPECT_EQ(I.PageLinks.Visible, R.PageLinks);
        EXPECT_EQ(I.Datamine.Visible, R.PageLinks);
        EXPECT_EQ(I.Datamine.Enabled, R.DatamineEnabled);
    }
}

// Two independent choices, tried in all four combinations. The menu offers the change away from
// the present mark: an unread, running project gets MarkRead and StateStopped, a read and stopped
// one gets MarkUnRead and StateNormal.
TEST(ProjectPopupRules, StateItemsFollowTheProjectsMarks) {
    struct Row {
        bool Unread, Stopped;
        bool MarkUnRead, MarkRead, Normal, Stoppd;
    };
    const Row Rows[] = {
        {false, false, true, false, false, true},
        {true, false, false, true, false, true},
        {false, true, true, false, true, false},
        {true, true, false, true, true, false},
    };
    for (const Row& R : Rows) {
        TProjectPopupFacts F = ProjectFacts();
        F.Unread = R.Unread;
        F.Stopped = R.Stopped;
        const TProjectPopupItems I = ProjectPopupItems(F);
        SCOPED_TRACE(testing::Message() << "unread " << R.Unread << " stopped " << R.Stopped);
        EXPECT_EQ(I.MarkUnRead.Visible, R.MarkUnRead);
        EXPECT_EQ(I.MarkRead.Visible, R.MarkRead);
        EXPECT_EQ(I.StateNormal.Visible, R.Normal);
        EXPECT_EQ(I.StateStopped.Visible, R.Stoppd);
    }
    // A folder shows none of them.
    TProjectPopupFacts Folder = ProjectFacts();
    Folder.Node = TPopupNode::Folder;
    const TProjectPopupItems I = ProjectPopupItems(Folder);
    EXPECT_FALSE(I.MarkUnRead.Visible || I.MarkRead.Visible || I.StateNormal.Visible || I.StateStopped.Visible);
}

// LimitItem is the limit itself when the menu has an entry for it, otherwise 0. Limits 1, 5 and 20
// come back unchanged, while 4, -1 and 25 give 0. The last row has no queue, so its limit of 10
// and its pause mark are both ignored.
TEST(ProjectPopupRules, QueueLimitAndPauseAreShownPressed) {
    struct Row {
        bool HasQueue, Paused;
        std::int32_t Limit;
        std::int32_t Item;
        bool PauseChecked;
    };
    const Row Rows[] = {
        {true, false, 0, 0, false},   {true, true, 1, 1, true},     {true, false, 5, 5, false},
        {true, false, 20, 20, false}, {true, false, 4, 0, false},   {true, false, -1, 0, false},
        {true, false, 25, 0, false},  {false, true, 10, 0, false},
    };
    for (const Row& R : Rows) {
        TProjectPopupFacts F = ProjectFacts();
        F.HasQueue = R.HasQueue;
        F.QueuePaused = R.Paused;
        F.QueueLimit = R.Limit;
        const TProjectPopupItems I = ProjectPopupItems(F);
        EXPECT_EQ(I.LimitItem, R.Item) << R.Limit;
        EXPECT_EQ(I.Pause.Checked, R.PauseChecked) << R.Limit;
    }
}

// The browser must be shown and the node must not be a folder. TPopupNode::None passes, so the
// rule excludes folders and does not demand a project.
TEST(ProjectPopupRules, BrowseInANewTabNeedsTheBrowserAndNoFolder) {
    struct Row {
        TPopupNode Node;
        bool Browser, Visible;
    };
    for (const Row R : {Row{TPopupNode::Project, true, true}, Row{TPopupNode::Project, false, false},
                        Row{TPopupNode::Folder, true, false}, Row{TPopupNode::None, true, true}}) {
        TProjectPopupFacts F = ProjectFacts();
        F.Node = R.Node;
        F.BrowserShown = R.Browser;
        EXPECT_EQ(ProjectPopupItems(F).BrowseNewTab.Visible, R.Visible) << int(R.Node) << R.Browser;
    }
}
