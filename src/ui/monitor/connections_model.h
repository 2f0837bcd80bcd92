// TConnectionsModel: the monitor's "Connections" page, one row per client of the queue
// manager's pool: channel (the source of its last message, "HTTP3:"), how far its file has
// come, the file's size, its last status message (cut before its URL) and its URL.
//
// The rows read the clients' figures when the view asks; the log feeds captions and statuses.
// Progress arrives for every received block, so a row is told changed at most once per
// TConnectionsModel::kRowInterval (changes in between are gathered and told together), and a
// view that is hidden paints nothing. Main thread only.
#pragma once

#include <QAbstractTableModel>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tw {

class TQueueManager;
class THTTPClient;

// What the Loaded and File size columns are made of.
struct TConnectionFigures {
    bool Busy = false;
    std::int64_t Total = 0;      // 0 while unknown
    std::int64_t Done = 0;       // bytes done, a resume offset included
    std::int64_t Remaining = 0;  // bytes still to come (when Total is known)
    // A stream (MMS, MMST, RTSP, PNM): the time recorded, its length (-1 not known, 0 none told)
    // and whether it is live. A stream whose length is known counts seconds, not bytes.
    bool Stream = false;
    std::int64_t ElapsedMs = 0;
    std::int64_t DurationMs = -1;
    bool Live = false;
};
TConnectionFigures FiguresOf(const THTTPClient& Client);

// The phase a connection is in before its transfer runs.
enum class TConnectionStage {
    Transfer,    // transferring, or idle
    LookingUp,   // looking up the host (or a proxy's target)
    Connecting,  // connecting, or waiting to report a connect that failed at once
    Delay,       // waiting out the delay before its request
};
// The row's picture: 4 idle, 5 looking up, 6 connecting, 17 a delay; while transferring
// 8 + done x 9 / total (8 to 17) when the total is known, else 7.
int ConnectionImage(const TConnectionFigures& F, TConnectionStage Stage);
inline constexpr int kFirstConnectionImage = 4, kLastConnectionImage = 17;

// Loaded modes: percent, bytes, KB, MB, GB; size modes: bytes, KB, MB, GB.
inline constexpr int kLoadedModes = 5;
inline constexpr int kSizeModes = 4;
// The Loaded column's text in Mode (0 percent, 1 bytes, 2 KB, 3 MB, 4 GB); numbers with the
// locale's thousands separator. A stream of known length shows the seconds recorded (rounded
// up; within 5 seconds past its length, its length) once bytes came, whatever the mode; its File
// size shows its length in seconds, or "Live Stream" for a live one that told none.
std::string LoadedText(const TConnectionFigures& F, int Mode);
// The File size column's text in Mode (0 bytes, 1 KB, 2 MB, 3 GB).
std::string FileSizeText(const TConnectionFigures& F, int Mode);
// The Status column for a new message: a progress message (one that begins with a digit) shows
// "Downloading"; otherwise the message is cut before the URL; empty leaves the column as it is.
std::string ConnectionStatusText(const std::string& Message, const std::string& Url);
// The column headers of the two modes: "Loaded - %", "Loaded", "Loaded - Kb", ...
std::string LoadedHeader(int Mode);
std::string FileSizeHeader(int Mode);

class TConnectionsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { ChannelColumn = 0, LoadedColumn, SizeColumn, StatusColumn, UrlColumn, ColumnCount };
    // Roles beside display and foreground: whether the row's connection is busy.
    enum Role { BusyRole = Qt::UserRole + 1, ImageRole };
    static constexpr std::chrono::milliseconds kRowInterval{100};

    explicit TConnectionsModel(QObject* Parent = nullptr);

    // The pool shown (null: none; rows go). Rows follow the pool through PoolChanged.
    void Attach(TQueueManager* Manager);
    // The pool grew or shrank (connections are removed from the end).
    void PoolChanged();
    // A message of connection Index: its caption and status (the log's row update).
    void UpdateRow(int Index, const std::string& Caption, const std::string& Status);

    int LoadedMode() const { return loadedMode_; }
    int SizeMode() const { return sizeMode_; }
    void SetModes(int Loaded, int Size);
    // Idle rows drawn in grey while on.
    bool Highlight = true;

    // The client of row Row; null outside the pool.
    THTTPClient* ClientAt(int Row) const;
    // Rows told changed since the last interval ended (tests read it after FlushChanges).
    void FlushChanges();

    int rowCount(const QModelIndex& Parent = {}) const override;
    int columnCount(const QModelIndex& Parent = {}) const override;
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role = Qt::DisplayRole) const override;

private:
    struct TRow {
        std::string Caption, Status;
        bool Dirty = false;
    };
    void MarkDirty(int Row);

    TQueueManager* manager_ = nullptr;
    std::vector<TRow> rows_;
    QTimer flush_;
    int loadedMode_ = 0;
    int sizeMode_ = 0;
};

}  // namespace tw
