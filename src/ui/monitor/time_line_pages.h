// The "SCHEDULE MANAGER" and "SEQUENCER" pages of the bottom panel, wired to the program shell:
// the time line lists the tree's projects and opens their properties through the shell's
// command layer; the sequencer page runs on the shell's own sequencer.
#pragma once

#include <vector>

class QMenu;
class QStatusBar;
class QTabWidget;
class QTreeView;

namespace tw {

class TDClass;
class TProgramShell;
class TProjectTreeModel;
class TSequencerPanel;
class TTimeLinePanel;

struct TSchedulePages {
    TTimeLinePanel* TimeLine = nullptr;
    TSequencerPanel* Sequencer = nullptr;
};

// Adds both pages to Panel; Tree is the window's project tree (its selection is what a drop
// or "Add to Sequencer" takes).
TSchedulePages AddSchedulePages(TProgramShell& Shell, QTabWidget& Panel, QTreeView& Tree, QStatusBar* Status);

// The "Recent Downloads" sub-menu of Parent, filled each time it opens: the latest finished
// projects, then those running since the program started (ProgramStart, local date-time value);
// an entry selects its project.
QMenu* AddRecentDownloadsMenu(TProgramShell& Shell, QMenu& Parent, double ProgramStart);

// The projects of the tree in tree order.
std::vector<TDClass*> ProjectsInTreeOrder(const TProjectTreeModel& Tree);

}  // namespace tw
