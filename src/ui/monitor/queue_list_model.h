// TQueueListModel: the Queue page, the URLs waiting in the shown queue of the queue manager
// (the pages waiting to be saved through the browser first, then the queue in its order).
//
// A queue can hold a million records, most of them in spill files, so the model stores
// nothing per row: its row count is the queue's count, and data() asks the queue for the one
// row a view paints (a spilled row is read through the queue's cache of one spill file).
// Queue events do not reach the view one by one: each starts a 100 ms one-shot refresh, so a
// burst of changes costs one count update and one repaint. Main thread only.
#pragma once

#include <QAbstractTableModel>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <string>

namespace tw {

class TQueue;
class TQueueManager;

class TQueueListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { UrlColumn = 0, RefererColumn = 1 };
    // The row's project id.
    enum Role { ProjectIdRole = Qt::UserRole + 1 };
    static constexpr std::chrono::milliseconds kRefreshDelay{100};

    explicit TQueueListModel(QObject* Parent = nullptr);

    // The manager whose shown queue is listed (null: none).
    void Attach(TQueueManager* Manager);
    TQueueManager* Manager() const { return manager_; }
    // The queue listed now (the manager's shown queue); null when none.
    TQueue* Queue() const;

    // The queue manager's queue-event callback: every event schedules one refresh.
    void HandleQueueEvent(int Code);
    // Schedules a refresh (anything that changed the queue from outside).
    void ScheduleRefresh();
    // Takes the queue's count now: rows added or removed at the end, every row repainted.
    void Refresh();
    bool RefreshPending() const { return refresh_.isActive(); }

    // Rows of pages waiting to be saved through the browser (they lead the list).
    int PendingPageRows() const;
    // The second column with each row's referrer.
    void SetShowReferers(bool Show);
    // The header's counts: "URLs: n, Selected: m".
    void SetSelectedCount(int Count);

    // data() calls since the count was last reset (tests of the virtual list).
    std::int64_t RowsAsked() const { return rowsAsked_; }
    void ResetRowsAsked() { rowsAsked_ = 0; }

    int rowCount(const QModelIndex& Parent = {}) const override;
    int columnCount(const QModelIndex& Parent = {}) const override;
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role = Qt::DisplayRole) const override;

private:
    int CountNow() const;

    TQueueManager* manager_ = nullptr;
    int rows_ = 0;
    int selected_ = 0;
    bool referers_ = false;
    QTimer refresh_;
    mutable std::int64_t rowsAsked_ = 0;
};

}  // namespace tw
