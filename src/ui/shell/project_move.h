// Moving projects and folders inside the tree: which drags the tree takes, what a drop does
// with the dragged nodes, and a project moved to a folder by automation. The object tree and
// the model change together (through the model). Moving the downloaded files is the caller's:
// it is offered once for each project whose download root changes.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tw {

class TDClass;
class TDContainer;
class TQBClass;
class TProjectTreeModel;

// Whether the tree takes a drag of Dragged over Target: always over a node, except a folder
// onto a project without Ctrl.
bool TreeDragAccepted(const TQBClass* Dragged, const TQBClass* Target, bool Ctrl);

// A project whose download root changed with its move (it has no folder of its own): its files
// lie below OldRoot and belong below NewRoot.
struct TProjectFilesMove {
    TDClass* Project = nullptr;
    std::string OldRoot;
    std::string NewRoot;
};

// Called for such a project during a drop; answering false ends the drop there (the project
// stays in its new place, its files where they are).
using TOfferFilesMove = std::function<bool(const TProjectFilesMove& Move)>;

// Drops the Dragged nodes onto Target, in the order of their rows among their siblings:
//  - a folder without Ctrl goes before Target at Target's level (never onto a project);
//    with Ctrl, into Target as its last child, or, onto a project, before that project in
//    its folder; a folder is never moved into itself or its own subtree (the drop ends);
//  - a project goes into a target folder as its last child, or before a target project in
//    that project's folder.
// Nothing happens when Target is null or one of the dragged nodes. Answers the nodes moved.
std::vector<TQBClass*> DropTreeNodes(TProjectTreeModel& Model, std::vector<TQBClass*> Dragged,
                                     TQBClass* Target, bool Ctrl, const TOfferFilesMove& Offer);

// Moves Project to the end of Target (the automation's move). Answers whether its files must
// move too (its download root changed); Move then says from where to where.
bool MoveProjectToFolder(TProjectTreeModel& Model, TDClass& Project, TDContainer& Target,
                         TProjectFilesMove& Move);

}  // namespace tw
