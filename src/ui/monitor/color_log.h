// TColorLog: the download log on the monitor's "Log" page. It keeps the lines in memory and is
// the model of the log view: three columns (source, time, text), one row per stored line, a
// background colour by source and kind. The view holds nothing of its own, so adding a line
// costs one append and one row insertion whatever the log's size.
//
// A stored line is "source TAB time TAB text", or "TAB TAB text" for a continuation line that
// belongs to the line above it (no source, no time, no top grid line). The kind word given with
// a line: bit 0x8000 marks a continuation, the low byte is the colour tag (1 a request line the
// engine sent, 2 a reply line it received, 0 anything else).
//
// Main thread only.
#pragma once

#include <QAbstractListModel>
#include <QColor>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// Bit of the kind word that marks a continuation line.
inline constexpr int kLogContinuation = 0x8000;
// Default limit of kept lines.
inline constexpr int kDefaultLogLines = 5000;

// The three parts of a stored line.
struct TLogLineParts {
    std::string Source, Time, Text;
};

// Splits a stored line at its first two TABs: a line without TAB is all source, a line with one
// TAB has no text.
TLogLineParts SplitLogLine(std::string_view Line);

// The background of a row that is not selected; invalid for the window colour. First match
// wins: source "ERROR", "QUEUE", "SERVER", then tag 2, then tag 1.
QColor LogLineBackground(std::string_view Source, int Tag);

// The URL part of a line for "Copy URL": from the first occurrence (ASCII case ignored) of one
// of the schemes the log shows to the end, without one trailing "."; empty when there is none.
std::string LogLineUrl(std::string_view Line);

class TColorLog : public QAbstractListModel {
    Q_OBJECT
public:
    enum Column { SourceColumn = 0, TimeColumn = 1, TextColumn = 2, ColumnCount = 3 };
    // Roles beside the display and background roles.
    enum Role { TagRole = Qt::UserRole + 1, ContinuationRole, LineRole };

    explicit TColorLog(QObject* Parent = nullptr);

    // Select and show the newest line after each addition (the view follows LineAdded).
    bool AutoScroll = true;
    // At the limit, clear everything instead of trimming the oldest tenth.
    bool ClearWhenFull = false;

    int MaxLines() const { return maxLines_; }
    // A limit below 1 is taken as the default.
    void SetMaxLines(int Lines);

    // Adds one line. An empty source becomes "HTTP" (the engine's clients are HTTP unless they
    // say otherwise). After the addition the log holds fewer than MaxLines lines: at the limit
    // the oldest MaxLines / 10 + 1 lines go (or, with ClearWhenFull, all of them).
    void AddLine(std::string_view Text, std::string_view Source, int Kind);
    // Empties the log.
    void Clear();

    int Count() const { return int(lines_.size()); }
    // Stored line Index (source TAB time TAB text); empty outside the log.
    const std::string& Line(int Index) const;
    int Tag(int Index) const;

    // The lines Rows (in row order) for the clipboard: each with its TABs shown as " - ",
    // several lines each followed by CR LF; one line alone without.
    std::string CopyText(std::vector<int> Rows) const;
    // The first row after From whose stored line holds What (ASCII case ignored unless
    // MatchCase); -1 when none does.
    int Find(int From, std::string_view What, bool MatchCase) const;
    // Writes the lines to FileName, Header (when not empty) first, one stored line per line.
    // Answers false with Error set when the file could not be written (it is then unchanged).
    bool SaveToFile(const std::string& FileName, const std::string& Header, std::string& Error) const;

    // ---- QAbstractItemModel ----
    int rowCount(const QModelIndex& Parent = {}) const override;
    int columnCount(const QModelIndex& Parent = {}) const override;
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role = Qt::DisplayRole) const override;
    QModelIndex index(int Row, int Column, const QModelIndex& Parent = {}) const override;

signals:
    // A line was added (after any trimming): the view selects and shows Row when AutoScroll.
    void LineAdded(int Row);

private:
    struct TStored {
        std::string Text;
        int Tag = 0;
    };
    std::deque<TStored> lines_;
    int maxLines_ = kDefaultLogLines;
};

}  // namespace tw
