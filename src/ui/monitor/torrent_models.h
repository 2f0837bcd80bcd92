// Views over the BitTorrent client's torrents: the files of one torrent, its peers, and the
// torrent list; and the piece bar drawn for a torrent and for each peer.
//
// Every model is filled from copies (bt::TorrentSnapshot) that the window takes under the
// BitTorrent lock; the models themselves hold no lock and touch no torrent, so they run on the
// main thread without ever waiting for a peer thread. Updates are batched: one snapshot gives
// one insert of the new rows, one removal pass and a dataChanged per changed row. Rows are
// found by key ("host:port", info hash) through a hash map.
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QPixmap>
#include <QString>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "bittorrent/torrent.h"

class QPainter;
class QRect;

namespace tw {

// ---- Texts of the torrent windows ----

// A file's pieces: "first - last", or one number when they are the same.
std::string TorrentPiecesText(std::int32_t First, std::int32_t Last);
// Loaded bytes with the share of the file: "1,234 (50%)"; empty for an empty file.
std::string TorrentLoadedText(std::int64_t Loaded, std::int64_t Length);
// "done (percent%)" of a torrent's wanted pieces: PieceCount + " (" + done*100/count + "%)";
// a torrent without pieces shows "0 (0%)".
std::string TorrentProgressText(std::int32_t PieceCount, std::int32_t PieceLeft);
// A peer's state as the peer list shows it: "Getting piece N" loses the word and the number
// (the number has its own column).
std::string TorrentPeerStateText(const std::string& Status);
// The piece under x of a bar Width pixels wide (0-based column), clamped to the pieces.
std::int32_t TorrentPieceAt(int X, int Width, std::int32_t PieceCount);

// ---- Piece bar ----

inline const QColor kPieceHeldColor{80, 80, 255};

// Draws the pieces of Bits (most significant bit first; PieceCount pieces) into Rect: held
// pieces in kPieceHeldColor, missing ones white. Where a piece is narrower than two pixels
// each pixel column gets the average of the pieces falling on it. No pieces: an empty bar.
void DrawPieceBar(QPainter& Painter, const QRect& Rect, const std::vector<std::uint8_t>& Bits,
                  std::int32_t PieceCount);

// Bars drawn once per distinct bitfield and size, then copied (the peer list draws a bar per
// row on every paint). Bounded: full, it starts again empty.
class TPieceBarCache {
public:
    static constexpr std::size_t kMaxBars = 512;
    const QPixmap& Bar(const std::vector<std::uint8_t>& Bits, std::int32_t PieceCount, const QSize& Size);
    void Clear() { bars_.clear(); }
    std::size_t Size() const { return bars_.size(); }

private:
    std::unordered_map<std::string, QPixmap> bars_;
};

// ---- The files of a torrent ----

class TTorrentFilesModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { FilenameColumn, SizeColumn, OffsetColumn, PiecesColumn, LoadedColumn, ColumnCount };

    explicit TTorrentFilesModel(QObject* Parent = nullptr);
    // The files of a snapshot: the first call (or another count) lays the rows out anew, later
    // calls rewrite the rows whose loaded bytes or check box changed.
    void SetFiles(const std::vector<bt::TorrentSnapshot::File>& Files);
    const bt::TorrentSnapshot::File* FileAt(int Row) const;
    // Wanted (checked) of every row, in file order.
    std::vector<bool> Checked() const;
    // Sets the check boxes of Rows (all rows when empty) without asking the torrent; the
    // window then applies Checked() to it.
    void SetChecked(const std::vector<int>& Rows, bool On);
    // The file is complete: Loaded equals Length (an empty file never is).
    bool IsComplete(int Row) const;

    int rowCount(const QModelIndex& Parent = {}) const override;
    int columnCount(const QModelIndex& Parent = {}) const override;
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& Index) const override;
    bool setData(const QModelIndex& Index, const QVariant& Value, int Role = Qt::EditRole) override;

signals:
    // The user changed check boxes: the window applies them to the torrent.
    void CheckedChanged();

private:
    std::vector<bt::TorrentSnapshot::File> files_;
};

// ---- The peers of a torrent ----

class TTorrentPeersModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { PeerColumn, HasPiecesColumn, PieceColumn, StateColumn, SpeedColumn, ColumnCount };
    enum Role { BitFieldRole = Qt::UserRole + 1 };
    // A state that changes again this soon after the last one (same piece) waits in the
    // deferred list and is shown by ApplyDeferred, at most this much later.
    static constexpr std::int64_t kDeferMs = 250;

    explicit TTorrentPeersModel(QObject* Parent = nullptr);
    void SetPieceCount(std::int32_t N) { pieceCount_ = N; }
    std::int32_t PieceCount() const { return pieceCount_; }
    // The peers of a snapshot at NowMs (monotonic milliseconds): new peers are appended in one
    // batch, gone peers removed, changed rows rewritten (states deferred as said above).
    void SetPeers(const std::vector<bt::TorrentSnapshot::Peer>& Peers, std::int64_t NowMs);
    // Writes deferred states whose time has come (every state when Force).
    void ApplyDeferred(std::int64_t NowMs, bool Force = false);
    bool HasDeferred() const { return !deferred_.empty(); }
    // The row of "host:port", or -1.
    int RowOf(const std::string& Key) const;
    std::string KeyAt(int Row) const;
    const bt::TorrentSnapshot::Peer* PeerAt(int Row) const;

    int rowCount(const QModelIndex& Parent = {}) const override;
    int columnCount(const QModelIndex& Parent = {}) const override;
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role = Qt::DisplayRole) const override;

private:
    struct Row {
        bt::TorrentSnapshot::Peer Peer;
        std::string Key;
        std::string State;  // as shown
        std::int64_t StateAt = -1'000'000;
    };
    void WriteState(int Index, const std::string& State, std::int64_t NowMs);
    void Reindex();

    std::vector<Row> rows_;
    std::unordered_map<std::string, int> index_;
    std::unordered_map<std::string, std::string> deferred_;  // key -> state
    std::int32_t pieceCount_ = 0;
};

// ---- The torrent list ----

class TTorrentListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { ProjectColumn, FirstFileColumn, FilesColumn, SizeColumn, LoadedColumn, DirectoryColumn, ColumnCount };

    explicit TTorrentListModel(QObject* Parent = nullptr);
    // One row per torrent, in list order.
    void SetTorrents(const std::vector<bt::TorrentPtr>& Torrents);
    // Rewrites the row of one torrent from its current state.
    void RefreshTorrent(const bt::TorrentPtr& Torrent);
    // Removes the row of a torrent.
    void RemoveTorrent(const std::string& InfoHash);
    bt::TorrentPtr TorrentAt(int Row) const;
    int RowOf(const std::string& InfoHash) const;

    int rowCount(const QModelIndex& Parent = {}) const override;
    int columnCount(const QModelIndex& Parent = {}) const override;
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role = Qt::DisplayRole) const override;

private:
    struct Row {
        bt::TorrentPtr Torrent;
        std::string InfoHash;
        QString Texts[ColumnCount];
    };
    static Row MakeRow(const bt::TorrentPtr& Torrent);
    void Reindex();

    std::vector<Row> rows_;
    std::unordered_map<std::string, int> index_;
};

}  // namespace tw
