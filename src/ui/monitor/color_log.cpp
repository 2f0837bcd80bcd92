/*
 * Keeps log lines as tab-separated strings and serves them to Qt views as a flat table. AddLine
 * builds the string, announces the new row and trims the log at its limit; data splits the string
 * again whenever a view asks for a cell or a background. Changes to the lines are wrapped in the
 * model's matching begin and end calls, which views need to stay in step. Row numbers shift when
 * old lines are trimmed, so a caller cannot rely on one across AddLine.
 */
#include "ui/monitor/color_log.h"

#include <QDateTime>
#include <QLocale>
#include <QSaveFile>
#include <algorithm>

#include "foundation/strsearch.h"

namespace tw {

namespace {

QString Q(std::string_view S) { return QString::fromUtf8(S.data(), qsizetype(S.size())); }

// The schemes "Copy URL" looks for.
constexpr std::string_view kUrlSchemes[] = {"http://", "file://", "https://", "ftp://",
                                           "rtsp://", "mms://",  "mmst://",  "pnm://"};

// The local date and time as the log shows it: the locale's short date and long time.
std::string LogTimeNow() {
    const QLocale L;
    const QDateTime Now = QDateTime::currentDateTime();
    return (L.toString(Now.date(), QLocale::ShortFormat) + ' ' + L.toString(Now.time(), QLocale::LongFormat))
        .toStdString();
}

}  // namespace

// Only the first two TABs separate, so further ones stay in the text: "HTTP TAB 10:15 TAB a TAB b"
// gives the text "a TAB b".
TLogLineParts SplitLogLine(std::string_view Line) {
    TLogLineParts P;
    const std::size_t First = Line.find('\t');
    if (First == std::string_view::npos) {
        P.Source = Line;
        return P;
    }
    P.Source = Line.substr(0, First);
    const std::size_t Second = Line.find('\t', First + 1);
    if (Second == std::string_view::npos) {
        P.Time = Line.substr(First + 1);
        return P;
    }
    P.Time = Line.substr(First + 1, Second - First - 1);
    P.Text = Line.substr(Second + 1);
    return P;
}

QColor LogLineBackground(std::string_view Source, int Tag) {
    if (Source == "ERROR") return QColor(255, 224, 224);
    if (Source == "QUEUE") return QColor(255, 255, 224);
    if (Source == "SERVER") return QColor(224, 255, 255);
    if (Tag == 2) return QColor(224, 255, 224);
    if (Tag == 1) return QColor(224, 224, 255);
    return {};
}

std::string LogLineUrl(std::string_view Line) {
    const std::string L = LowerAscii(Line);
    std::size_t At = std::string::npos;
    // npos is the largest value, so a scheme that is not found never wins over one that is.
    for (std::string_view Scheme : kUrlSchemes) At = std::min(At, L.find(Scheme));
    if (At == std::string::npos) return {};
    std::string Url(Line.substr(At));
    if (!Url.empty() && Url.back() == '.') Url.pop_back();
    return Url;
}

TColorLog::TColorLog(QObject* Parent) : QAbstractListModel(Parent) {}

// Lines already held are not touched here; the new limit is first applied by the next AddLine.
void TColorLog::SetMaxLines(int Lines) { maxLines_ = Lines < 1 ? kDefaultLogLines : Lines; }

void TColorLog::AddLine(std::string_view Text, std::string_view Source, int Kind) {
    TStored S;
    S.Tag = Kind & 0xFF;
    if ((Kind & kLogContinuation) != 0) {
        S.Text = "\t\t";
        S.Text += Text;
    } else {
        S.Text = Source.empty() ? std::string("HTTP") : std::string(Source);
        S.Text += '\t';
        S.Text += LogTimeNow();
        S.Text += '\t';
        S.Text += Text;
    }
    const int Row = Count();
    beginInsertRows({}, Row, Row);
    lines_.push_back(std::move(S));
    endInsertRows();
    // With the limit 5000, the 5000th line makes Drop 501 and leaves 4499 lines. A clear ends the
    // call without LineAdded, as the line just added is gone too.
    if (Count() >= maxLines_) {
        if (ClearWhenFull) {
            Clear();
            return;
        }
        // A tenth at once, so that trimming is not paid for on every line.
        const int Drop = std::min(Count(), maxLines_ / 10 + 1);
        beginRemoveRows({}, 0, Drop - 1);
        lines_.erase(lines_.begin(), lines_.begin() + Drop);
        endRemoveRows();
    }
    emit LineAdded(Count() - 1);
}

void TColorLog::Clear() {
    if (lines_.empty()) return;
    beginResetModel();
    lines_.clear();
    endResetModel();
}

// The result refers into the log: it must not be kept across AddLine or Clear, which can destroy
// the string.
const std::string& TColorLog::Line(int Index) const {
    static const std::string kNone;
    if (Index < 0 || Index >= Count()) return kNone;
    return lines_[std::size_t(Index)].Text;
}

int TColorLog::Tag(int Index) const {
    if (Index < 0 || Index >= Count()) return 0;
    return lines_[std::size_t(Index)].Tag;
}

std::string TColorLog::CopyText(std::vector<int> Rows) const {
    // Doubles and rows outside the log go before the count is looked at: in a log of 3 lines, {3,
    // 1, 3} shrinks to row 1 alone and is copied without CR LF.
    std::sort(Rows.begin(), Rows.end());
    Rows.erase(std::unique(Rows.begin(), Rows.end()), Rows.end());
    Rows.erase(std::remove_if(Rows.begin(), Rows.end(), [this](int R) { return R < 0 || R >= Count(); }),
               Rows.end());
    const auto Shown = [this](int Row) {
        std::string Out;
        for (char C : Line(Row)) {
            if (C == '\t')
                Out += " - ";
            else
                Out += C;
        }
        return Out;
    };
    if (Rows.size() == 1) return Shown(Rows.front());
    std::string Out;
    for (int R : Rows) Out += Shown(R) + "\r\n";
    return Out;
}

int TColorLog::Find(int From, std::string_view What, bool MatchCase) const {
    if (What.empty()) return -1;
    const std::string Needle = MatchCase ? std::string(What) : LowerAscii(What);
    // Starts below From and does not wrap round; From -1 searches the whole log. The stored line
    // is searched, so source and time can match too.
    for (int R = std::max(From + 1, 0); R < Count(); ++R) {
        const std::string& L = Line(R);
        if ((MatchCase ? L : LowerAscii(L)).find(Needle) != std::string::npos) return R;
    }
    return -1;
}

bool TColorLog::SaveToFile(const std::string& FileName, const std::string& Header, std::string& Error) const {
    // QSaveFile writes to a temporary file and replaces the target in commit, so leaving early
    // keeps the old file.
    QSaveFile File(Q(FileName));
    if (!File.open(QIODevice::WriteOnly)) {
        Error = File.errorString().toStdString();
        return false;
    }
    std::string Text;
    if (!Header.empty()) Text += Header + "\n";
    for (const TStored& S : lines_) Text += S.Text + "\n";
    if (File.write(Text.data(), qint64(Text.size())) != qint64(Text.size()) || !File.commit()) {
        Error = File.errorString().toStdString();
        return false;
    }
    return true;
}

int TColorLog::rowCount(const QModelIndex& Parent) const { return Parent.isValid() ? 0 : Count(); }

int TColorLog::columnCount(const QModelIndex& Parent) const { return Parent.isValid() ? 0 : ColumnCount; }

QModelIndex TColorLog::index(int Row, int Column, const QModelIndex& Parent) const {
    return hasIndex(Row, Column, Parent) ? createIndex(Row, Column) : QModelIndex();
}

QVariant TColorLog::data(const QModelIndex& Index, int Role) const {
    // An index of another model or outside the present rows gives nothing, so the row can be used
    // on lines_ without a further check.
    if (!checkIndex(Index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const int Row = Index.row();
    const TStored& S = lines_[std::size_t(Row)];
    switch (Role) {
        case Qt::DisplayRole: {
            const TLogLineParts P = SplitLogLine(S.Text);
            switch (Index.column()) {
                case SourceColumn: return Q(P.Source);
                case TimeColumn: return Q(P.Time);
                case TextColumn: return Q(P.Text);
                default: return {};
            }
        }
        case Qt::BackgroundRole: {
            // A continuation line takes nothing from the line above: its own tag decides.
            const QColor C = LogLineBackground(SplitLogLine(S.Text).Source, S.Tag);
            return C.isValid() ? QVariant(C) : QVariant();
        }
        case TagRole: return S.Tag;
        // rfind from position 0 tests only the start of the line, without searching the rest.
        case ContinuationRole: return S.Text.rfind("\t\t", 0) == 0;
        case LineRole: return Q(S.Text);
        default: return {};
    }
}

QVariant TColorLog::headerData(int Section, Qt::Orientation Orientation, int Role) const {
    if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole) return {};
    switch (Section) {
        case SourceColumn: return tr("Source");
        case TimeColumn: return tr("Time");
        case TextColumn: return tr("Information");
        default: return {};
    }
}

}  // namespace tw
