// TProjectIndex: the projects of the tree by IID, so a caller naming a project by its IID costs
// a hash lookup, not a walk over the tree.
//
// The index follows the tree model's signals: inserted rows add the projects at and below them
// (their own walk only); removed rows, a reset or a new layout make it stale, and the next lookup
// reads the whole tree once. An entry is checked against the live object on every lookup (alive,
// a project, the same IID), so a tree changed behind the model's back answers null or reads the
// tree again, never a freed project. Main thread only.
#pragma once

#include <QHash>
#include <QObject>
#include <cstdint>

class QAbstractItemModel;

namespace tw {

class TDClass;
class TQBClass;

class TProjectIndex : public QObject {
public:
    // Follows Tree (rows whose objects are TProjectTreeModel::ObjectAt's).
    explicit TProjectIndex(QAbstractItemModel& Tree, QObject* Parent = nullptr);

    // The project of the tree with that IID, or null.
    TDClass* Find(std::int32_t IID);
    // Whole reads of the tree so far (for the tests).
    std::uint64_t Rebuilds() const { return rebuilds_; }

private:
    void Rebuild();
    void AddBelow(TQBClass* Object);

    // IID -> the project's object id; the first project of an IID in tree order wins.
    QHash<std::int32_t, std::uint64_t> ids_;
    bool stale_ = true;
    std::uint64_t rebuilds_ = 0;
};

}  // namespace tw
