/*
 * Turns torrent snapshots into display texts, piece bars and three table models: a torrent's
 * files, its peers, and the list of torrents. The models keep their own copies of what they show,
 * so painting a cell reads no live torrent. Files are updated in place while their number stays
 * the same, peers are matched by host and port, and torrents are found by info hash. The last two
 * look rows up in index_, which must be rebuilt whenever rows shift. Peer states that change too
 * quickly are held back, so SetPeers needs later calls of ApplyDeferred to show them.
 */
#include "ui/monitor/torrent_models.h"

#include <QPainter>
#include <QRect>
#include <algorithm>

#include "foundation/textconv.h"

namespace tw {

namespace {

QString Q(const std::string& S) { return QString::fromStdString(S); }

// The highest bit of a byte is its first piece: piece 10 is bit 0x80 >> 2 = 0x20 of byte 1. Pieces
// past the end of Bits count as missing, so an empty or short field can be passed.
bool Held(const std::vector<std::uint8_t>& Bits, std::int32_t N) {
    const std::size_t Byte = std::size_t(N) / 8;
    return Byte < Bits.size() && (Bits[Byte] & (0x80 >> (N % 8))) != 0;
}

// The last segment of a name in either spelling of the folder separator.
std::string LastSegment(const std::string& Name) {
    // A name ending in a separator gives an empty string, on which MakeRow falls back to another
    // name.
    const std::size_t Slash = Name.find_last_of("\\/");
    return Slash == std::string::npos ? Name : Name.substr(Slash + 1);
}

}  // namespace

std::string TorrentPiecesText(std::int32_t First, std::int32_t Last) {
    if (First == Last) return std::to_string(First);
    return std::to_string(First) + " - " + std::to_string(Last);
}

// Only the percentage is clamped, the count is printed as it is: 1500 of 1000 shows the full 1500
// with 100%. The division rounds down, so 999 of 1000 is still 99%. A length of zero gives no text
// and is never divided by.
std::string TorrentLoadedText(std::int64_t Loaded, std::int64_t Length) {
    if (Length <= 0) return {};
    const std::int64_t Percent = std::clamp<std::int64_t>(Loaded, 0, Length) * 100 / Length;
    return Int64ToStrSep(Loaded) + " (" + std::to_string(Percent) + "%)";
}

// The number in front is the total, not the pieces done: 200 pieces with 50 left give "200 (75%)".
// The sum is done in 64 bits, since Done * 100 would overflow 32 bits from about 21 million pieces
// on.
std::string TorrentProgressText(std::int32_t PieceCount, std::int32_t PieceLeft) {
    if (PieceCount <= 0) return "0 (0%)";
    const std::int64_t Done = std::clamp<std::int64_t>(std::int64_t(PieceCount) - PieceLeft, 0, PieceCount);
    return IntToStrSep(PieceCount) + " (" + std::to_string(Done * 100 / PieceCount) + "%)";
}

// Without the number, going from piece 12 to piece 13 leaves the text the same, so SetPeers does
// not take it for a change of state.
std::string TorrentPeerStateText(const std::string& Status) {
    static const std::string kGetting = "Getting piece ";
    // rfind with position 0 looks only at the start of the text, which makes it a prefix test.
    if (Status.rfind(kGetting, 0) != 0) return Status;
    // "Getting piece 12 (rest)": the word and the number go, the rest stays.
    std::size_t End = kGetting.size();
    while (End < Status.size() && Status[End] >= '0' && Status[End] <= '9') ++End;
    // The blank after the number is kept, so "Getting piece 12 (rest)" becomes "Getting (rest)".
    return "Getting" + Status.substr(End);
}

// Positions left of the bar count as 0, and the right end is clamped to the last piece: with 100
// pieces and a width of 201, X = 99 gives 50, while X = 199 computes 100 and returns 99. No pieces
// also gives 0, so a caller that must tell this from piece 0 has to check the count.
std::int32_t TorrentPieceAt(int X, int Width, std::int32_t PieceCount) {
    if (PieceCount <= 0 || Width <= 1) return 0;
    const std::int64_t N = std::int64_t(PieceCount) * (std::int64_t(std::max(X, 0)) + 1) / (Width - 1);
    return std::int32_t(std::clamp<std::int64_t>(N, 0, PieceCount - 1));
}

// Cells are laid out over the width minus one, so the last pixel column belongs to no piece and
// stays white. Pieces at least two pixels wide are drawn one by one, narrower ones are averaged
// per column.
void DrawPieceBar(QPainter& Painter, const QRect& Rect, const std::vector<std::uint8_t>& Bits,
                  std::int32_t PieceCount) {
    Painter.fillRect(Rect, Qt::white);
    const int W = Rect.width();
    if (PieceCount <= 0 || W <= 1) return;
    const std::int64_t Span = W - 1;
    if (Span >= 2 * std::int64_t(PieceCount)) {
        // Every piece at least two pixels wide: a rectangle per held piece.
        for (std::int32_t I = 0; I < PieceCount; ++I) {
            if (!Held(Bits, I)) continue;
            // Both edges come from the piece number, so neighbours share an edge and rounding
            // leaves no gaps: 30 pieces over 100 pixels give 0 to 3, 3 to 6, 6 to 10. Span is 64
            // bits wide, which keeps the product from overflowing.
            const int X0 = int(Span * I / PieceCount), X1 = int(Span * (I + 1) / PieceCount);
            Painter.fillRect(QRect(Rect.left() + X0, Rect.top(), std::max(X1 - X0, 1), Rect.height()), kPieceHeldColor);
        }
        return;
    }
    // Narrow pieces: each pixel column is the average of the pieces whose cell starts on it.
    std::vector<std::int32_t> HeldOn(std::size_t(W), 0), AllOn(std::size_t(W), 0);
    // With 400 pieces over 100 columns, column 0 counts pieces 0 to 3. X stays below Span, hence
    // within both vectors.
    for (std::int32_t I = 0; I < PieceCount; ++I) {
        const std::size_t X = std::size_t(Span * I / PieceCount);
        ++AllOn[X];
        if (Held(Bits, I)) ++HeldOn[X];
    }
    // Cells between one and two pixels wide leave columns where none starts: such a column
    // shows the piece whose cell covers it (else a complete torrent would look striped).
    for (std::int64_t X = 0; X < Span; ++X) {
        if (AllOn[std::size_t(X)] != 0) continue;
        // The last piece that starts at or before X. With 7 pieces over 10 columns the cells start
        // at 0, 1, 2, 4, 5, 7 and 8; for column 3 this gives (4 * 7 - 1) / 10 = 2, the piece that
        // runs from 2 to 4. The result never exceeds PieceCount - 1.
        const auto I = std::int32_t(((X + 1) * PieceCount - 1) / Span);
        AllOn[std::size_t(X)] = 1;
        HeldOn[std::size_t(X)] = Held(Bits, I) ? 1 : 0;
    }
    for (int X = 0; X < W; ++X) {
        // Columns without a held piece keep the white of the first fill.
        if (AllOn[std::size_t(X)] == 0 || HeldOn[std::size_t(X)] == 0) continue;
        // Three held pieces of four give (240 + 255) / 4 = 123; a column with all its pieces held
        // gives 80.
        const int H = HeldOn[std::size_t(X)], A = AllOn[std::size_t(X)];
        // White (255) where missing, 80 where held: red and green averaged, blue stays 255.
        const int RG = (80 * H + 255 * (A - H)) / A;
        Painter.setPen(QColor(RG, RG, 255));
        Painter.drawLine(Rect.left() + X, Rect.top(), Rect.left() + X, Rect.bottom());
    }
}

// The key holds the raw bits, the count and the size, so a change in one of them draws a new bar
// and equal peers share one. The returned reference lasts only until a later call empties the
// cache, so it should be used at once and not kept.
const QPixmap& TPieceBarCache::Bar(const std::vector<std::uint8_t>& Bits, std::int32_t PieceCount,
                                   const QSize& Size) {
    std::string Key(reinterpret_cast<const char*>(Bits.data()), Bits.size());
    Key += '|' + std::to_string(PieceCount) + 'x' + std::to_string(Size.width()) + 'x' + std::to_string(Size.height());
    auto It = bars_.find(Key);
    if (It != bars_.end()) return It->second;
    // The whole cache is dropped when full; no order of use is kept.
    if (bars_.size() >= kMaxBars) bars_.clear();
    // A pixmap without area cannot be painted on, hence at least one pixel each way.
    QPixmap Bar(Size.expandedTo(QSize(1, 1)));
    QPainter P(&Bar);
    DrawPieceBar(P, QRect(QPoint(0, 0), Bar.size()), Bits, PieceCount);
    // The painter has to let go of the pixmap before it is moved into the map.
    P.end();
    return bars_.emplace(std::move(Key), std::move(Bar)).first->second;
}

// ---- TTorrentFilesModel ----

TTorrentFilesModel::TTorrentFilesModel(QObject* Parent) : QAbstractTableModel(Parent) {}

// The same number of files is taken as the same list and updated row by row, which keeps the
// view's selection and scroll position; another number resets the model. The ticks come from Files
// as well, so one set here lasts only until a call that brings a different value.
void TTorrentFilesModel::SetFiles(const std::vector<bt::TorrentSnapshot::File>& Files) {
    if (Files.size() != files_.size()) {
        beginResetModel();
        files_ = Files;
        endResetModel();
        return;
    }
    for (std::size_t I = 0; I < Files.size(); ++I) {
        auto& Old = files_[I];
        const auto& New = Files[I];
        // Compared before Old is overwritten. Only these three fields raise dataChanged; the
        // others are copied along.
        const bool Changed = Old.Loaded != New.Loaded || Old.Enabled != New.Enabled || Old.Filename != New.Filename;
        Old = New;
        if (Changed) emit dataChanged(index(int(I), 0), index(int(I), ColumnCount - 1));
    }
}

// An invalid index has row -1 and so gives null, which data and setData rely on. The pointer
// should not be kept across SetFiles.
const bt::TorrentSnapshot::File* TTorrentFilesModel::FileAt(int Row) const {
    return Row >= 0 && std::size_t(Row) < files_.size() ? &files_[std::size_t(Row)] : nullptr;
}

std::vector<bool> TTorrentFilesModel::Checked() const {
    std::vector<bool> Out;
    Out.reserve(files_.size());
    for (const auto& F : files_) Out.push_back(F.Enabled);
    return Out;
}

// An empty Rows means all files, not none. Rows out of range are skipped. CheckedChanged is not
// emitted here, only in setData, so a caller that changes ticks has to act on the change itself.
void TTorrentFilesModel::SetChecked(const std::vector<int>& Rows, bool On) {
    if (Rows.empty()) {
        for (auto& F : files_) F.Enabled = On;
        if (!files_.empty()) emit dataChanged(index(0, 0), index(int(files_.size()) - 1, 0));
        return;
    }
    for (int R : Rows) {
        if (R < 0 || std::size_t(R) >= files_.size()) continue;
        files_[std::size_t(R)].Enabled = On;
        emit dataChanged(index(R, 0), index(R, 0));
    }
}

// A file of length zero never counts as complete, nor does a row out of range.
bool TTorrentFilesModel::IsComplete(int Row) const {
    const auto* F = FileAt(Row);
    return F && F->Length > 0 && F->Loaded == F->Length;
}

int TTorrentFilesModel::rowCount(const QModelIndex& Parent) const {
    return Parent.isValid() ? 0 : int(files_.size());
}

int TTorrentFilesModel::columnCount(const QModelIndex& Parent) const { return Parent.isValid() ? 0 : ColumnCount; }

QVariant TTorrentFilesModel::data(const QModelIndex& Index, int Role) const {
    const auto* F = FileAt(Index.row());
    if (!F) return {};
    if (Role == Qt::CheckStateRole && Index.column() == FilenameColumn)
        return F->Enabled ? Qt::Checked : Qt::Unchecked;
    if (Role == Qt::TextAlignmentRole && Index.column() != FilenameColumn)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (Role != Qt::DisplayRole) return {};
    switch (Index.column()) {
        // Names inside the torrent keep the program's internal separator; shown with the system's.
        case FilenameColumn: return Q(F->Filename).replace('\\', '/');
        case SizeColumn: return Q(Int64ToStrSep(F->Length));
        case OffsetColumn: return Q(Int64ToStrSep(F->Offset));
        case PiecesColumn: return Q(TorrentPiecesText(F->SPiece, F->EPiece));
        case LoadedColumn: return Q(TorrentLoadedText(F->Loaded, F->Length));
        default: return {};
    }
}

QVariant TTorrentFilesModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
    if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole) return {};
    // Indexed by section, so the order has to follow the column constants.
    static const char* const kCaptions[] = {"Filename", "Size", "Offset", "Pieces", "Loaded"};
    return Section >= 0 && Section < ColumnCount ? tr(kCaptions[Section]) : QVariant();
}

// Without this flag the view does not let the user change the check box, and setData is not called
// for it.
Qt::ItemFlags TTorrentFilesModel::flags(const QModelIndex& Index) const {
    Qt::ItemFlags F = QAbstractTableModel::flags(Index);
    if (Index.isValid() && Index.column() == FilenameColumn) F |= Qt::ItemIsUserCheckable;
    return F;
}

// Only the check box of an existing file's name column can be changed; false tells the view that
// nothing was. A partly checked value counts as off.
bool TTorrentFilesModel::setData(const QModelIndex& Index, const QVariant& Value, int Role) {
    if (Role != Qt::CheckStateRole || Index.column() != FilenameColumn || !FileAt(Index.row())) return false;
    files_[std::size_t(Index.row())].Enabled = Value.toInt() == Qt::Checked;
    emit dataChanged(Index, Index);
    emit CheckedChanged();
    return true;
}

// ---- TTorrentPeersModel ----

TTorrentPeersModel::TTorrentPeersModel(QObject* Parent) : QAbstractTableModel(Parent) {}

// Has to run after each removal, because the rows behind the gap move up and their stored numbers
// no longer fit.
void TTorrentPeersModel::Reindex() {
    index_.clear();
    for (std::size_t I = 0; I < rows_.size(); ++I) index_[rows_[I].Key] = int(I);
}

// Starts the waiting time anew and drops a text still held back, which ApplyDeferred would
// otherwise write over this newer one. The caller has to emit dataChanged.
void TTorrentPeersModel::WriteState(int Index, const std::string& State, std::int64_t NowMs) {
    Row& R = rows_[std::size_t(Index)];
    R.State = State;
    R.StateAt = NowMs;
    deferred_.erase(R.Key);
}

// Works in three passes: rows of peers that left are removed, rows of known peers updated, new
// peers appended. Rows that stay keep their order, and the view is never reset.
void TTorrentPeersModel::SetPeers(const std::vector<bt::TorrentSnapshot::Peer>& Peers, std::int64_t NowMs) {
    std::unordered_map<std::string, const bt::TorrentSnapshot::Peer*> Now;
    Now.reserve(Peers.size());
    // emplace keeps the first of several entries with the same key. The stored addresses point
    // into Peers and are used only during this call.
    for (const auto& P : Peers) Now.emplace(P.Host + ":" + std::to_string(P.Port), &P);

    // Gone peers: removed from the end backwards, a run of neighbours at a time.
    for (int I = int(rows_.size()) - 1; I >= 0;) {
        if (Now.count(rows_[std::size_t(I)].Key)) {
            --I;
            continue;
        }
        int First = I;
        while (First > 0 && !Now.count(rows_[std::size_t(First - 1)].Key)) --First;
        // Going backwards keeps the numbers of the rows still to be visited valid. With rows A to
        // E and B, C and E gone, E is removed first and then B and C as one range, 1 to 2.
        beginRemoveRows({}, First, I);
        // A peer that comes back later must not take up a text held back from before.
        for (int K = First; K <= I; ++K) deferred_.erase(rows_[std::size_t(K)].Key);
        rows_.erase(rows_.begin() + First, rows_.begin() + I + 1);
        endRemoveRows();
        I = First - 1;
    }
    // The next pass finds rows through index_, so it has to match the shortened list first.
    Reindex();

    // Known peers: rewritten where they changed.
    std::vector<const bt::TorrentSnapshot::Peer*> Added;
    for (const auto& P : Peers) {
        const std::string Key = P.Host + ":" + std::to_string(P.Port);
        auto It = index_.find(Key);
        if (It == index_.end()) {
            if (!Now.count(Key) || Now[Key] != &P) continue;  // a duplicate entry
            Added.push_back(&P);
            continue;
        }
        Row& R = rows_[std::size_t(It->second)];
        const std::string State = TorrentPeerStateText(P.Status);
        // These comparisons need the old values and so stand before R.Peer is overwritten.
        const bool PieceChanged = R.Peer.Piece != P.Piece;
        bool Changed = PieceChanged || R.Peer.Speed != P.Speed || R.Peer.BitField != P.BitField ||
                       R.Peer.Active != P.Active;
        R.Peer = P;
        if (State != R.State) {
            // A state is written at once if the piece changed too or the shown text is at least
            // kDeferMs old. With a text written at 1000, a change at 1000 + kDeferMs - 1 waits and
            // one at 1000 + kDeferMs does not. The held text does not set Changed, since the row
            // still shows the old one.
            if (!PieceChanged && NowMs - R.StateAt < kDeferMs) {
                deferred_[Key] = State;  // shown by ApplyDeferred within kDeferMs
            } else {
                WriteState(It->second, State, NowMs);
                Changed = true;
            }
        }
        if (Changed) emit dataChanged(index(It->second, 0), index(It->second, ColumnCount - 1));
    }

    // New peers: one insert.
    if (!Added.empty()) {
        const int First = int(rows_.size());
        beginInsertRows({}, First, First + int(Added.size()) - 1);
        for (const auto* P : Added) {
            Row R;
            R.Peer = *P;
            R.Key = P->Host + ":" + std::to_string(P->Port);
            R.State = TorrentPeerStateText(P->Status);
            R.StateAt = NowMs;
            // Taken before push_back, so the size is the number of the row about to be added.
            // Appending moves no other row, so no Reindex is needed.
            index_[R.Key] = int(rows_.size());
            rows_.push_back(std::move(R));
        }
        endInsertRows();
        emit headerDataChanged(Qt::Horizontal, PeerColumn, PeerColumn);
    }
}

// Has to be called repeatedly, as nothing here starts a timer. Texts whose wait is over are
// written and begin a new wait; Force writes them all without regard to the time. Entries whose
// peer is no longer listed are dropped.
void TTorrentPeersModel::ApplyDeferred(std::int64_t NowMs, bool Force) {
    for (auto It = deferred_.begin(); It != deferred_.end();) {
        auto Row = index_.find(It->first);
        if (Row == index_.end()) {
            It = deferred_.erase(It);
            continue;
        }
        auto& R = rows_[std::size_t(Row->second)];
        if (!Force && NowMs - R.StateAt < kDeferMs) {
            ++It;
            continue;
        }
        R.State = It->second;
        R.StateAt = NowMs;
        emit dataChanged(index(Row->second, StateColumn), index(Row->second, StateColumn));
        It = deferred_.erase(It);
    }
}

int TTorrentPeersModel::RowOf(const std::string& Key) const {
    auto It = index_.find(Key);
    return It == index_.end() ? -1 : It->second;
}

// Row numbers shift when peers leave. A caller can keep the key over an update and get the row
// back from RowOf, which gives -1 if the peer is gone.
std::string TTorrentPeersModel::KeyAt(int Row) const {
    return Row >= 0 && std::size_t(Row) < rows_.size() ? rows_[std::size_t(Row)].Key : std::string();
}

const bt::TorrentSnapshot::Peer* TTorrentPeersModel::PeerAt(int Row) const {
    return Row >= 0 && std::size_t(Row) < rows_.size() ? &rows_[std::size_t(Row)].Peer : nullptr;
}

int TTorrentPeersModel::rowCount(const QModelIndex& Parent) const { return Parent.isValid() ? 0 : int(rows_.size()); }

int TTorrentPeersModel::columnCount(const QModelIndex& Parent) const { return Parent.isValid() ? 0 : ColumnCount; }

QVariant TTorrentPeersModel::data(const QModelIndex& Index, int Role) const {
    if (!Index.isValid() || std::size_t(Index.row()) >= rows_.size()) return {};
    const Row& R = rows_[std::size_t(Index.row())];
    // Answered before the column is looked at, so any cell of the row gives the bits. QByteArray
    // copies them, so the result stays valid after the next update.
    if (Role == BitFieldRole) {
        return QByteArray(reinterpret_cast<const char*>(R.Peer.BitField.data()), qsizetype(R.Peer.BitField.size()));
    }
    if (Role == Qt::TextAlignmentRole && (Index.column() == PieceColumn || Index.column() == SpeedColumn))
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (Role == Qt::ToolTipRole && Index.column() == PeerColumn && !R.Peer.Client.empty()) return Q(R.Peer.Client);
    if (Role != Qt::DisplayRole) return {};
    switch (Index.column()) {
        case PeerColumn: return Q(R.Key);
        // A negative piece number means no piece and leaves the cell empty. The trailing blank
        // keeps the right-aligned number off the edge.
        case PieceColumn: return R.Peer.Piece >= 0 ? QString::number(R.Peer.Piece) + " " : QString();
        case StateColumn: return Q(R.State);
        case SpeedColumn: return R.Peer.Speed > 0 ? Q(Int64ToStrSep(R.Peer.Speed)) : QString();
        default: return {};
    }
}

QVariant TTorrentPeersModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
    if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole) return {};
    if (Section == PeerColumn)
        return rows_.empty() ? tr("Peer") : tr("Peer (%1)").arg(rows_.size());
    static const char* const kCaptions[] = {"Peer", "Has pieces", "Piece", "State", "Speed"};
    return Section >= 0 && Section < ColumnCount ? tr(kCaptions[Section]) : QVariant();
}

// ---- TTorrentListModel ----

TTorrentListModel::TTorrentListModel(QObject* Parent) : QAbstractTableModel(Parent) {}

// Prepares all texts of a row in advance, so data only hands out finished strings and takes no
// lock while the view paints.
TTorrentListModel::Row TTorrentListModel::MakeRow(const bt::TorrentPtr& Torrent) {
    Row R;
    R.Torrent = Torrent;
    const bt::TorrentSnapshot S = Torrent->Snapshot();
    std::string TorrentFile;
    {
        // Held only while the name is copied; the work on the text is done on the copy, after the
        // lock is released.
        CriticalSectionGuard G(bt::BitTorrentLock());
        TorrentFile = Torrent->TorrentFile;
    }
    R.InfoHash = S.InfoHash;
    // The name comes from the torrent file, else from the first file inside the torrent, else it
    // is the info hash, so that the cell is not left blank while one of them is known.
    std::string First = LastSegment(TorrentFile);
    if (First.empty() && !S.Files.empty()) First = S.Files.front().Filename;
    if (First.empty()) First = S.InfoHash;
    R.Texts[ProjectColumn] = Q(S.ProjectName);
    R.Texts[FirstFileColumn] = Q(First);
    R.Texts[FilesColumn] = QString::number(S.Files.size());
    R.Texts[SizeColumn] = Q(Int64ToStrSep(S.TotalSize));
    R.Texts[LoadedColumn] = Q(Int64ToStrSep(S.TotalRead));
    // The folder as the system spells it (only the separators: the list reads no disk).
    R.Texts[DirectoryColumn] = Q(S.Directory).replace('\\', '/');
    return R;
}

void TTorrentListModel::Reindex() {
    index_.clear();
    for (std::size_t I = 0; I < rows_.size(); ++I) index_[rows_[I].InfoHash] = int(I);
}

// Null entries are skipped, so a row number need not match the position in Torrents. The reset
// clears the view's selection.
void TTorrentListModel::SetTorrents(const std::vector<bt::TorrentPtr>& Torrents) {
    beginResetModel();
    rows_.clear();
    for (const auto& T : Torrents)
        if (T) rows_.push_back(MakeRow(T));
    Reindex();
    endResetModel();
}

// A torrent that is not listed is ignored, not added. The row was found by the same info hash that
// MakeRow stores again, so index_ needs no rebuild.
void TTorrentListModel::RefreshTorrent(const bt::TorrentPtr& Torrent) {
    if (!Torrent) return;
    const int R = RowOf(Torrent->Snapshot().InfoHash);
    if (R < 0) return;
    rows_[std::size_t(R)] = MakeRow(Torrent);
    emit dataChanged(index(R, 0), index(R, ColumnCount - 1));
}

void TTorrentListModel::RemoveTorrent(const std::string& InfoHash) {
    const int R = RowOf(InfoHash);
    if (R < 0) return;
    beginRemoveRows({}, R, R);
    rows_.erase(rows_.begin() + R);
    // Done before endRemoveRows, whose signal may lead a listener to call RowOf; it must already
    // get the new numbers.
    Reindex();
    endRemoveRows();
}

bt::TorrentPtr TTorrentListModel::TorrentAt(int Row) const {
    return Row >= 0 && std::size_t(Row) < rows_.size() ? rows_[std::size_t(Row)].Torrent : nullptr;
}

int TTorrentListModel::RowOf(const std::string& InfoHash) const {
    auto It = index_.find(InfoHash);
    return It == index_.end() ? -1 : It->second;
}

int TTorrentListModel::rowCount(const QModelIndex& Parent) const { return Parent.isValid() ? 0 : int(rows_.size()); }

int TTorrentListModel::columnCount(const QModelIndex& Parent) const { return Parent.isValid() ? 0 : ColumnCount; }

QVariant TTorrentListModel::data(const QModelIndex& Index, int Role) const {
    // The column is checked as well, because it indexes the Texts array directly below.
    if (!Index.isValid() || std::size_t(Index.row()) >= rows_.size() || Index.column() >= ColumnCount) return {};
    // A range test, which relies on the numeric columns standing side by side from FilesColumn to
    // LoadedColumn.
    if (Role == Qt::TextAlignmentRole && Index.column() >= FilesColumn && Index.column() <= LoadedColumn)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (Role != Qt::DisplayRole) return {};
    return rows_[std::size_t(Index.row())].Texts[Index.column()];
}

QVariant TTorrentListModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
    if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole) return {};
    // The order has to match the column constants that MakeRow fills Texts by.
    static const char* const kCaptions[] = {"Project name", "First File Name", "Files", "Size", "Loaded", "Directory"};
    return Section >= 0 && Section < ColumnCount ? tr(kCaptions[Section]) : QVariant();
}

}  // namespace tw
