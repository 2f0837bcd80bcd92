/*
 * Turns the state of the pooled HTTP clients into the texts, pictures and colours of a table. A
 * row's number is its client's index in the pool, so PoolChanged has to follow each change of the
 * pool's size. Rows store just a caption, a status and a dirty flag; data() takes sizes, progress
 * and stage fresh from the client through FiguresOf and StageOf. Messages enter through UpdateRow,
 * which marks the row, and a one-shot timer later tells the view about all marked rows together.
 */
#include "ui/monitor/connections_model.h"

#include <QColor>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QLocale>
#include <QPalette>
#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/get_rec.h"
#include "engine/queue_manager.h"
#include "engine/request.h"
#include "net/http_client.h"
#include "ui/shell/ui_strings.h"

namespace tw {

namespace {

QString Q(const std::string& S) { return QString::fromUtf8(S.data(), qsizetype(S.size())); }

std::string Grouped(std::int64_t N) { return QLocale().toString(qlonglong(N)).toStdString(); }

// Bytes in the unit of a byte mode (0 bytes, 1 KB, 2 MB, 3 GB).
std::int64_t InUnit(std::int64_t Bytes, int Unit) {
    // Division drops the remainder: 1536 bytes in unit 1 give 1, and 1000 bytes give 0. An unknown
    // unit counts as bytes.
    switch (Unit) {
        case 1: return Bytes / 1024;
        case 2: return Bytes / 1048576;
        case 3: return Bytes / 1073741824;
        default: return Bytes;
    }
}

}  // namespace

// Takes a snapshot in which sizes are never negative, so the text and picture functions can treat
// a total of 0 as unknown.
TConnectionFigures FiguresOf(const THTTPClient& Client) {
    TConnectionFigures F;
    F.Busy = Client.IsBusy();
    F.Total = std::max<std::int64_t>(Client.GetContentLength(), 0);
    F.Done = std::max<std::int64_t>(Client.GetPosition(), 0);
    const std::int64_t R = Client.GetRemaining();
    // Without a usable count from the client, the rest is total less done: 1000 in total and 400
    // done leave 600. If more came than was announced, the rest is 0 instead of negative.
    F.Remaining = R == kUnknownRemaining || R < 0 ? std::max<std::int64_t>(F.Total - F.Done, 0) : R;
    switch (Client.Protocol()) {
        case PROTO_MMS:
        case PROTO_MMST:
        case PROTO_RTSP:
        case PROTO_PNM: {
            const THTTPClient::TStreamTimes T = Client.StreamTimes();
            F.Stream = true;
            F.ElapsedMs = std::max<std::int64_t>(T.ElapsedMs, 0);
            // Not clamped like the other figures, because a negative length means not known and
            // CountsSeconds tests for it.
            F.DurationMs = T.DurationMs;
            F.Live = T.Live;
            break;
        }
        default: break;
    }
    return F;
}

int ConnectionImage(const TConnectionFigures& F, TConnectionStage Stage) {
    // Idle is decided before the stage, since StageOf reports an idle client as Transfer.
    if (!F.Busy) return 4;
    switch (Stage) {
        case TConnectionStage::LookingUp: return 5;
        case TConnectionStage::Connecting: return 6;
        case TConnectionStage::Delay: return 17;
        case TConnectionStage::Transfer: break;
    }
    if (F.Total <= 0) return 7;
    const std::int64_t Done = std::clamp<std::int64_t>(F.Done, 0, F.Total);
    // Done x 9 without overflow for totals up to the largest file.
    const auto Step = std::int64_t((static_cast<long double>(Done) * 9) / static_cast<long double>(F.Total));
    // With 500 of 1000 bytes done the step is 4500 / 1000, cut to 4, which gives picture 12. Step
    // 9, picture 17, needs the whole total, because the division is cut and not rounded.
    return 8 + int(std::clamp<std::int64_t>(Step, 0, 9));
}

namespace {

// Reduces the client's phases to the four stages that have pictures. A retry wait counts as
// connecting, and a waiting client needs a further question to the driver: its start delay may be
// running, or its request may already be under way.
TConnectionStage StageOf(const THTTPClient& Client) {
    switch (Client.ConnectionPhase()) {
        case ConnectPhase::Resolving:
        case ConnectPhase::ResolvingTarget: return TConnectionStage::LookingUp;
        case ConnectPhase::Connecting:
        case ConnectPhase::ConnectRetryWait: return TConnectionStage::Connecting;
        case ConnectPhase::Waiting:
            return ClientDriver().WaitingStartDelay(Client) ? TConnectionStage::Delay : TConnectionStage::Transfer;
        case ConnectPhase::Idle: break;
    }
    return TConnectionStage::Transfer;
}

// The pictures of the rows, drawn once: a grey ring when idle, a yellow and an orange dot while
// looking up and connecting, a blue ring for a transfer of unknown size, and a pie that fills in
// nine steps for one of known size.
const QIcon& ImageIcon(int Image) {
    // Built at the first call and not at program start, because a QPixmap needs the running GUI
    // application. Later calls share the same icons.
    static const std::vector<QIcon> Icons = [] {
        std::vector<QIcon> All;
        for (int I = kFirstConnectionImage; I <= kLastConnectionImage; ++I) {
            QPixmap Map(16, 16);
            // A new pixmap has undefined contents, so it is cleared before painting.
            Map.fill(Qt::transparent);
            QPainter P(&Map);
            P.setRenderHint(QPainter::Antialiasing);
            const QRectF Box(2, 2, 12, 12);
            if (I == 4 || I == 7) {
                P.setPen(QPen(I == 4 ? QColor(160, 160, 160) : QColor(32, 114, 200), 2));
                P.drawEllipse(Box);
            } else if (I == 5 || I == 6) {
                P.setPen(Qt::NoPen);
                P.setBrush(I == 5 ? QColor(230, 190, 40) : QColor(230, 120, 30));
                P.drawEllipse(Box);
            } else {
                P.setPen(QPen(QColor(32, 114, 69), 1));
                P.drawEllipse(Box);
                // The brush is set after the outline is drawn, otherwise the whole circle would be
                // filled at every step.
                P.setBrush(QColor(32, 114, 69));
                // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock.
                // The pie thus starts at the top, and the negative span makes it grow clockwise:
                // picture 12 gives 4 x 5760 / 9 = 2560 sixteenths, or 160 degrees.
                P.drawPie(Box, 90 * 16, -((I - 8) * 360 * 16) / 9);
            }
            All.emplace_back(Map);
        }
        return All;
    }();
    // Pictures start at 4 and the vector at 0, hence the subtraction; a number out of range shows
    // the nearest picture.
    return Icons[std::size_t(std::clamp(Image, kFirstConnectionImage, kLastConnectionImage) - kFirstConnectionImage)];
}

}  // namespace

namespace {

// A length of 0 passes too: such a stream still counts its recorded seconds, though it has no
// length to show.
bool CountsSeconds(const TConnectionFigures& F) { return F.Stream && F.DurationMs >= 0; }

// The seconds recorded: rounded up, and a recording a little past the stream's length (its
// last packets' times) shows the length.
std::int64_t ElapsedSeconds(const TConnectionFigures& F) {
    // For a stream of 60 seconds, 61200 ms recorded round up to 62; that is 2 past the end, so 60
    // is shown. With 66000 ms the excess is 6 and 66 stays. A length of 0 never limits the time.
    std::int64_t Elapsed = (F.ElapsedMs + 999) / 1000;
    const std::int64_t Duration = F.DurationMs / 1000;
    if (Duration != 0 && Duration < Elapsed && Elapsed - Duration < 5) Elapsed = Duration;
    return Elapsed;
}

}  // namespace

std::string LoadedText(const TConnectionFigures& F, int Mode) {
    // This comes before the busy test, so a stream that has ended keeps showing its time, while a
    // plain transfer's cell goes blank once idle.
    if (CountsSeconds(F)) return F.Done > 0 ? std::to_string(ElapsedSeconds(F)) + " " + UIString(uisSeconds) : std::string();
    if (!F.Busy) return {};
    if (F.Total != 0) {
        if (Mode == 0) {
            // Computed in floating point and truncated toward zero; a total of 0 never
            // reaches here, so nothing divides by it.
            double P = 100.0 - double(F.Remaining) / double(F.Total) * 100.0;
            // More bytes remaining than the total would give a negative percentage, which is shown
            // as 0.
            if (!(P > 0)) P = 0;
            // A total of 1000 with 250 remaining gives 75%; 999 done gives 99.9, shown as 99%.
            return std::to_string(std::int64_t(std::trunc(P))) + "%";
        }
        // Loaded modes begin with percent and the units with bytes, so KB is mode 2 here but unit
        // 1 in InUnit.
        return Grouped(InUnit(F.Done, Mode - 1));
    }
    // With the total unknown no percentage can be made, so percent mode falls back to the byte
    // count with its unit written out.
    if (F.Done == 0) return {};
    if (Mode == 0) return Grouped(F.Done) + " " + UIString(uisBytes);
    return Grouped(InUnit(F.Done, Mode - 1));
}

std::string FileSizeText(const TConnectionFigures& F, int Mode) {
    if (CountsSeconds(F)) {
        if (F.DurationMs > 0) return std::to_string(F.DurationMs / 1000) + " " + UIString(uisSeconds);
        return F.Live ? "Live Stream" : std::string();
    }
    if (F.Total != 0) return Grouped(InUnit(F.Total, Mode));
    // While a transfer of unknown size runs, the cell stays empty, because the bytes done are not
    // yet the size. Once it is idle, the bytes received stand for the size.
    if (F.Busy || F.Done == 0) return {};
    return Grouped(InUnit(F.Done, Mode));
}

std::string ConnectionStatusText(const std::string& Message, const std::string& Url) {
    if (!Message.empty() && Message[0] >= '0' && Message[0] <= '9') return UIString(uisDownloading);
    if (!Url.empty()) {
        const std::size_t At = Message.find(Url);
        if (At != std::string::npos) return Message.substr(0, At);
    }
    return Message;
}

std::string LoadedHeader(int Mode) {
    const std::string& L = UIString(uisLoaded);
    switch (Mode) {
        case 0: return L + " - %";
        case 2: return L + " - " + UIString(uisKb);
        case 3: return L + " - " + UIString(uisMb);
        case 4: return L + " - " + UIString(uisGb);
        // Bytes, mode 1, add no unit to the header, and neither does an unknown mode.
        default: return L;
    }
}

// Modes here are one lower than in LoadedHeader, as there is no percent mode: KB is 1, not 2.
std::string FileSizeHeader(int Mode) {
    const std::string& S = UIString(uisFileSize);
    switch (Mode) {
        case 1: return S + " - " + UIString(uisKb);
        case 2: return S + " - " + UIString(uisMb);
        case 3: return S + " - " + UIString(uisGb);
        default: return S;
    }
}

TConnectionsModel::TConnectionsModel(QObject* Parent) : QAbstractTableModel(Parent) {
    flush_.setSingleShot(true);
    flush_.setInterval(kRowInterval);
    connect(&flush_, &QTimer::timeout, this, &TConnectionsModel::FlushChanges);
}

// The old rows are dropped inside a reset, so PoolChanged then starts from none and inserts one
// for each client of the new pool. A null manager leaves the table empty.
void TConnectionsModel::Attach(TQueueManager* Manager) {
    beginResetModel();
    manager_ = Manager;
    rows_.clear();
    endResetModel();
    PoolChanged();
}

// Brings the row count to the pool's size by adding or dropping rows at the end, so the remaining
// rows keep their texts. Qt requires each change of rows_ to stand between its begin and end
// calls, or views would hold wrong indexes.
void TConnectionsModel::PoolChanged() {
    const int Want = manager_ ? int(manager_->Clients.size()) : 0;
    const int Have = int(rows_.size());
    if (Want > Have) {
        beginInsertRows({}, Have, Want - 1);
        for (int I = Have; I < Want; ++I) {
            TRow R;
            R.Caption = "HTTP" + std::to_string(I);
            R.Status = UIString(uisEmpty);
            rows_.push_back(std::move(R));
        }
        endInsertRows();
    } else if (Want < Have) {
        beginRemoveRows({}, Want, Have - 1);
        rows_.resize(std::size_t(Want));
        endRemoveRows();
    }
}

THTTPClient* TConnectionsModel::ClientAt(int Row) const {
    // The pool's own size is tested, not the row count, because the pool may have shrunk before
    // PoolChanged took the rows away.
    if (!manager_ || Row < 0 || std::size_t(Row) >= manager_->Clients.size()) return nullptr;
    return manager_->Clients[std::size_t(Row)].get();
}

void TConnectionsModel::UpdateRow(int Index, const std::string& Caption, const std::string& Status) {
    if (Index < 0 || Index >= int(rows_.size())) return;
    TRow& R = rows_[std::size_t(Index)];
    R.Caption = Caption;
    std::string Url;
    if (THTTPClient* C = ClientAt(Index)) Url = C->GetURL();
    // An empty result keeps the former status, while the caption above is replaced in any case.
    if (std::string S = ConnectionStatusText(Status, Url); !S.empty()) R.Status = std::move(S);
    MarkDirty(Index);
}

void TConnectionsModel::MarkDirty(int Row) {
    rows_[std::size_t(Row)].Dirty = true;
    // A running timer is not started again. Otherwise messages arriving faster than the interval
    // would keep pushing the update back, and the view would never hear of them.
    if (!flush_.isActive()) flush_.start();
}

void TConnectionsModel::FlushChanges() {
    flush_.stop();
    for (std::size_t I = 0; I < rows_.size(); ++I) {
        if (!rows_[I].Dirty) continue;
        // Cleared before the signal, so that a change made by a slot during the signal marks the
        // row again and is told at the next flush.
        rows_[I].Dirty = false;
        emit dataChanged(index(int(I), 0), index(int(I), ColumnCount - 1));
    }
}

void TConnectionsModel::SetModes(int Loaded, int Size) {
    // A mode out of range, such as one from a stored setting, becomes 0: percent for Loaded and
    // bytes for File size.
    loadedMode_ = Loaded >= 0 && Loaded < kLoadedModes ? Loaded : 0;
    sizeMode_ = Size >= 0 && Size < kSizeModes ? Size : 0;
    // The two columns are neighbours, so one range covers both headers, and likewise both columns
    // of cells below.
    emit headerDataChanged(Qt::Horizontal, LoadedColumn, SizeColumn);
    // With no rows there is no valid last index, so the cells' signal is left out.
    if (!rows_.empty()) emit dataChanged(index(0, LoadedColumn), index(int(rows_.size()) - 1, SizeColumn));
}

// Table cells have no children, so a valid parent gets 0; columnCount keeps the same rule.
int TConnectionsModel::rowCount(const QModelIndex& Parent) const { return Parent.isValid() ? 0 : int(rows_.size()); }

int TConnectionsModel::columnCount(const QModelIndex& Parent) const { return Parent.isValid() ? 0 : ColumnCount; }

QVariant TConnectionsModel::data(const QModelIndex& Index, int Role) const {
    if (!checkIndex(Index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const TRow& R = rows_[std::size_t(Index.row())];
    // May be null for a row whose client has already left the pool. Such a row keeps its caption
    // and status, shows no sizes or URL, and has the idle picture.
    THTTPClient* C = ClientAt(Index.row());
    const bool Busy = C && C->IsBusy();
    switch (Role) {
        case Qt::DisplayRole:
            switch (Index.column()) {
                case ChannelColumn: return Q(R.Caption);
                case LoadedColumn: return C ? Q(LoadedText(FiguresOf(*C), loadedMode_)) : QString();
                case SizeColumn: return C ? Q(FileSizeText(FiguresOf(*C), sizeMode_)) : QString();
                case StatusColumn: return Q(R.Status);
                case UrlColumn: {
                    if (!C) return QString();
                    std::string Url = C->GetURL();
                    if (Url == "http:///") Url = "http://";
                    // A body that carries a password is never shown; a recorded login's
                    // shows its placeholders, as its record holds it.
                    const auto* Rec = static_cast<const TGetRec*>(C->OwnerRecord);
                    if (!C->PostData.empty() && !(Rec && Rec->SecretBody))
                        Url += " POST=" + (Rec ? ShownPostBody(*Rec) : C->PostData);
                    return Q(Url);
                }
                default: return {};
            }
        case Qt::ForegroundRole:
            if (Highlight && !Busy) return QGuiApplication::palette().color(QPalette::Disabled, QPalette::Text);
            return {};
        case BusyRole: return Busy;
        case ImageRole:
            return C ? ConnectionImage(FiguresOf(*C), StageOf(*C)) : kFirstConnectionImage;
        case Qt::DecorationRole:
            if (Index.column() != ChannelColumn) return {};
            return ImageIcon(C ? ConnectionImage(FiguresOf(*C), StageOf(*C)) : kFirstConnectionImage);
        default: return {};
    }
}

QVariant TConnectionsModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
    if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole) return {};
    switch (Section) {
        case ChannelColumn: return tr("Channel");
        case LoadedColumn: return Q(LoadedHeader(loadedMode_));
        case SizeColumn: return Q(FileSizeHeader(sizeMode_));
        case StatusColumn: return tr("Status");
        case UrlColumn: return tr("URL");
        default: return {};
    }
}

}  // namespace tw
