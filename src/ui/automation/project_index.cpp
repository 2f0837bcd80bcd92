/*
 * Keeps a hash from IID to object id and repairs it lazily. Inserted rows are added at once
 * through AddBelow; other changes set stale_, and the next Find pays for one Rebuild however many
 * changes came before. Since stale_ starts as true, the first Find fills the index.
 */
#include "ui/automation/project_index.h"

#include <QAbstractItemModel>

#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "ui/shell/project_tree_model.h"

namespace tw {

TProjectIndex::TProjectIndex(QAbstractItemModel& Tree, QObject* Parent) : QObject(Parent) {
    QObject::connect(&Tree, &QAbstractItemModel::rowsInserted, this,
                     [this, &Tree](const QModelIndex& At, int First, int Last) {
                         // A stale index is read whole by the next Find, so adding rows to it now
                         // would be wasted work.
                         if (stale_) return;
                         for (int row = First; row <= Last; ++row)
                             AddBelow(TProjectTreeModel::ObjectAt(Tree.index(row, 0, At)));
                     });
    // A removed project may share its IID with one that stays: read the tree again.
    auto stale = [this] { stale_ = true; };
    QObject::connect(&Tree, &QAbstractItemModel::rowsRemoved, this, stale);
    QObject::connect(&Tree, &QAbstractItemModel::modelReset, this, stale);
    QObject::connect(&Tree, &QAbstractItemModel::layoutChanged, this, stale);
}

void TProjectIndex::AddBelow(TQBClass* Object) {
    if (!Object) return;
    if (Object->Kind == nkProject) {
        auto* p = static_cast<TDClass*>(Object);
        // An IID already present keeps its entry, so a duplicate added later does not replace it.
        if (!ids_.contains(p->IID)) ids_.insert(p->IID, p->ObjectId());
        return;
    }
    if (Object->Kind == nkFolder)
        for (const auto& child : static_cast<TDContainer*>(Object)->Children) AddBelow(child.get());
}

void TProjectIndex::Rebuild() {
    ids_.clear();
    for (const auto& root : RootFolders()) AddBelow(root.get());
    stale_ = false;
    ++rebuilds_;
}

TDClass* TProjectIndex::Find(std::int32_t IID) {
    if (stale_) Rebuild();
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto it = ids_.constFind(IID);
        // An unknown IID answers null without reading the tree again.
        if (it == ids_.constEnd()) return nullptr;
        // Looking up by object id finds a deleted project without touching its memory. If the
        // entry fails the check, the second pass tries the rebuilt index.
        TQBClass* obj = TQBClass::FindLiveObject(*it);
        if (obj && obj->Kind == nkProject && static_cast<TDClass*>(obj)->IID == IID)
            return static_cast<TDClass*>(obj);
        // The tree changed without telling the model: read it once more.
        Rebuild();
    }
    return nullptr;
}

}  // namespace tw
