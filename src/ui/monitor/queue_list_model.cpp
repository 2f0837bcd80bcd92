/*
 * Presents the manager's shown queue as a table, with the pages waiting for the browser ahead of
 * the queue's items. The row count is a snapshot in rows_, changed only by Attach and Refresh,
 * while cell texts are read from the queue when a view asks. Queue events just start a one-shot
 * timer, and Refresh then brings the snapshot up to date and tells the views.
 */
#include "ui/monitor/queue_list_model.h"

#include <mutex>

#include "engine/queue.h"
#include "engine/queue_manager.h"
#include "store/engine_globals.h"
#include "store/project.h"
#include "ui/shell/ui_strings.h"

namespace tw {

namespace {

QString Q(const std::string& S) { return QString::fromUtf8(S.data(), qsizetype(S.size())); }

// A queue larger than a view can address is shown up to this many rows.
constexpr std::int64_t kMaxRows = 0x7FFFFFFF;

}  // namespace

TQueueListModel::TQueueListModel(QObject* Parent) : QAbstractTableModel(Parent) {
    refresh_.setSingleShot(true);
    refresh_.setInterval(kRefreshDelay);
    connect(&refresh_, &QTimer::timeout, this, &TQueueListModel::Refresh);
}

void TQueueListModel::Attach(TQueueManager* Manager) {
    beginResetModel();
    manager_ = Manager;
    rows_ = CountNow();
    endResetModel();
}

// Asked afresh each time, so the model keeps no pointer to a queue that may be freed or replaced.
TQueue* TQueueListModel::Queue() const { return manager_ ? manager_->ShownQueue : nullptr; }

int TQueueListModel::PendingPageRows() const {
    const TQueue* Shown = Queue();
    if (!Shown || !Shown->Project) return 0;
    std::lock_guard<CriticalSection> G(EngineLocks().SavePagesLock);
    return int(Shown->Project->PendingBrowserSaves.size());
}

int TQueueListModel::CountNow() const {
    const TQueue* Shown = Queue();
    if (!Shown) return 0;
    // Added in 64 bits and capped, since the sum may exceed what Qt's int row numbers can hold.
    const std::int64_t N = std::int64_t(Shown->GetCount()) + PendingPageRows();
    return int(std::min(N, kMaxRows));
}

void TQueueListModel::HandleQueueEvent(int) { ScheduleRefresh(); }

void TQueueListModel::ScheduleRefresh() {
    // A running timer is not restarted, so a steady stream of events cannot keep putting the
    // refresh off.
    if (!refresh_.isActive()) refresh_.start();
}

void TQueueListModel::Refresh() {
    // A direct call also cancels a refresh still waiting.
    refresh_.stop();
    const int Now = CountNow();
    // Only the difference is announced, at the end of the table: from 10 to 12 inserts rows 10 and
    // 11, from 10 to 7 removes rows 7 to 9. Qt needs rows_ to change between the begin and end
    // calls.
    if (Now > rows_) {
        beginInsertRows({}, rows_, Now - 1);
        rows_ = Now;
        endInsertRows();
    } else if (Now < rows_) {
        beginRemoveRows({}, Now, rows_ - 1);
        rows_ = Now;
        endRemoveRows();
    }
    // Rows shift when records leave from the front: what a view shows is asked again.
    if (rows_ > 0) emit dataChanged(index(0, 0), index(rows_ - 1, columnCount() - 1), {Qt::DisplayRole});
    emit headerDataChanged(Qt::Horizontal, 0, 0);
}

void TQueueListModel::SetShowReferers(bool Show) {
    // Announcing a column that is already there, or already gone, would put the views out of step
    // with columnCount.
    if (Show == referers_) return;
    if (Show) {
        beginInsertColumns({}, RefererColumn, RefererColumn);
        referers_ = true;
        endInsertColumns();
    } else {
        beginRemoveColumns({}, RefererColumn, RefererColumn);
        referers_ = false;
        endRemoveColumns();
    }
}

void TQueueListModel::SetSelectedCount(int Count) {
    if (Count == selected_) return;
    selected_ = Count;
    emit headerDataChanged(Qt::Horizontal, 0, 0);
}

int TQueueListModel::rowCount(const QModelIndex& Parent) const { return Parent.isValid() ? 0 : rows_; }

int TQueueListModel::columnCount(const QModelIndex& Parent) const {
    return Parent.isValid() ? 0 : (referers_ ? 2 : 1);
}

// Index.row() is a view row and goes to the queue unchanged. The tooltip gives the same text as
// the cell, and the project id is answered for the URL column only.
QVariant TQueueListModel::data(const QModelIndex& Index, int Role) const {
    if (!checkIndex(Index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    if (Role != Qt::DisplayRole && Role != ProjectIdRole && Role != Qt::ToolTipRole) return {};
    TQueue* Shown = Queue();
    // The count is taken at the refresh; a row the queue no longer has shows empty.
    if (!Shown) return QString();
    ++rowsAsked_;
    if (Index.column() == RefererColumn) {
        if (Role == ProjectIdRole) return {};
        std::string Referer;
        Shown->GetRowReferer(Index.row(), Referer);
        return Q(Referer);
    }
    std::int32_t ProjectId = 0;
    std::string Url;
    Shown->GetRowUrl(Index.row(), ProjectId, Url);
    if (Role == ProjectIdRole) return ProjectId;
    return Q(Url);
}

QVariant TQueueListModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
    if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole) return {};
    // Both numbers are stored values, so Refresh and SetSelectedCount must announce a header
    // change whenever they alter one.
    if (Section == UrlColumn)
        return Q(UIString(uisUrls) + ": " + std::to_string(rows_) + ", " + UIString(uisSelected) + ": " +
                 std::to_string(selected_));
    if (Section == RefererColumn && referers_) return tr("Referer");
    return {};
}

}  // namespace tw
