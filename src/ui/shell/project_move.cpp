/*
 * Reorders the project tree by taking nodes out of the model and putting them back elsewhere,
 * either as a drop of several nodes or as a single move by automation. Both routes use the same
 * cycle: the old parent is read, Take hands over ownership of the object, and Add or Insert gives
 * it back to the model. Afterwards the download roots of the old and new folder are compared to
 * learn whether the files belong elsewhere. No file is touched here; the caller gets the two
 * roots.
 */
#include "ui/shell/project_move.h"

#include <algorithm>
#include <memory>

#include "foundation/strsearch.h"
#include "store/folder.h"
#include "store/project.h"
#include "ui/shell/project_tree_model.h"

namespace tw {

namespace {

bool IsAncestorOrSelf(TProjectTreeModel& Model, const TQBClass* Folder, const TQBClass* Node) {
    for (const TQBClass* N = Node; N != nullptr; N = Model.ParentOf(N))
        if (N == Folder) return true;
    return false;
}

// Whether moving a project from Old to New changes where its files belong.
bool RootChanges(const TDClass& Project, const TDContainer* Old, const TDContainer* New,
                 TProjectFilesMove& Move) {
    // A project with its own Dir keeps its files there wherever it sits in the tree, so Move's
    // roots stay unfilled.
    if (!Project.Dir.empty() || Old == nullptr || New == nullptr) return false;
    Move.OldRoot = Old->GetBaseDir();
    Move.NewRoot = New->GetBaseDir();
    // Roots differing only in letter case, such as "D:\Web" and "d:\web", count as the same.
    return LowerAscii(Move.OldRoot) != LowerAscii(Move.NewRoot);
}

}  // namespace

bool TreeDragAccepted(const TQBClass* Dragged, const TQBClass* Target, bool Ctrl) {
    if (Dragged == nullptr || Target == nullptr) return false;
    return Dragged->Kind != nkFolder || Target->Kind != nkProject || Ctrl;
}

std::vector<TQBClass*> DropTreeNodes(TProjectTreeModel& Model, std::vector<TQBClass*> Dragged,
                                     TQBClass* Target, bool Ctrl, const TOfferFilesMove& Offer) {
    std::vector<TQBClass*> Moved;
    if (Target == nullptr || !Model.IndexOf(Target).isValid()) return Moved;
    if (std::find(Dragged.begin(), Dragged.end(), Target) != Dragged.end()) return Moved;
    // Must precede the sort and the loop, which dereference the nodes and ask for their rows.
    Dragged.erase(std::remove_if(Dragged.begin(), Dragged.end(),
                                 [&Model](TQBClass* N) { return N == nullptr || !Model.IndexOf(N).isValid(); }),
                  Dragged.end());
    // Each node is later inserted directly before Target, so ascending rows keep their order;
    // equal rows under different parents keep the order given.
    std::stable_sort(Dragged.begin(), Dragged.end(), [&Model](TQBClass* A, TQBClass* B) {
        return Model.IndexOf(A).row() < Model.IndexOf(B).row();
    });
    for (TQBClass* Node : Dragged) {
        if (Node->Kind == nkFolder) {
            if (!Ctrl && Target->Kind == nkProject) break;
            // Ends the whole drop, but nodes moved earlier stay moved and are still returned.
            if (IsAncestorOrSelf(Model, Node, Target)) break;
            std::unique_ptr<TQBClass> Obj = Model.Take(Node);
            if (!Obj) continue;
            TQBClass* Put = nullptr;
            if (Ctrl && Target->Kind == nkFolder) {
                Put = Model.Add(static_cast<TDContainer*>(Target), std::move(Obj));
            } else {
                // Before the target, at the target's level.
                TDContainer* Parent = Model.ParentOf(Target);
                // Target's row is read after the take: dragging row 0 before row 2 finds Target at
                // row 1 and inserts there.
                Put = Model.Insert(Parent, Model.IndexOf(Target).row(), std::move(Obj));
            }
            if (Put) Moved.push_back(Put);
            continue;
        }
        if (Node->Kind != nkProject) continue;
        auto* Project = static_cast<TDClass*>(Node);
        TDContainer* OldFolder = Model.ParentOf(Project);
        TDContainer* NewFolder =
            Target->Kind == nkFolder ? static_cast<TDContainer*>(Target) : Model.ParentOf(Target);
        // Checked before Take, so a skipped project keeps its place.
        if (NewFolder == nullptr) continue;
        std::unique_ptr<TQBClass> Obj = Model.Take(Project);
        if (!Obj) continue;
        TQBClass* Put = Target->Kind == nkFolder
                            ? Model.Add(NewFolder, std::move(Obj))
                            : Model.Insert(NewFolder, Model.IndexOf(Target).row(), std::move(Obj));
        if (Put == nullptr) continue;
        Moved.push_back(Put);
        TProjectFilesMove Move;
        Move.Project = Project;
        // Without an Offer the drop simply goes on; a refusal stops only the nodes still to come.
        if (RootChanges(*Project, OldFolder, NewFolder, Move) && Offer && !Offer(Move)) break;
    }
    return Moved;
}

bool MoveProjectToFolder(TProjectTreeModel& Model, TDClass& Project, TDContainer& Target,
                         TProjectFilesMove& Move) {
    TDContainer* Old = Model.ParentOf(&Project);
    if (!Model.IndexOf(&Target).isValid()) return false;
    std::unique_ptr<TQBClass> Obj = Model.Take(&Project);
    if (!Obj) return false;
    if (Model.Add(&Target, std::move(Obj)) == nullptr) return false;
    // From here on the project has moved, even when the answer is false.
    Move.Project = &Project;
    // Automation moves compare the folders' roots whether or not the project has a folder.
    if (Old == nullptr) return false;
    Move.OldRoot = Old->GetBaseDir();
    Move.NewRoot = Target.GetBaseDir();
    return LowerAscii(Move.OldRoot) != LowerAscii(Move.NewRoot);
}

}  // namespace tw
