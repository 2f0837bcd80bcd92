// The schedule time line without widgets: where a project's schedule lies on the reference
// period of each view kind, the bar's text, the schedule a position stands for, the division
// labels, and the lists of recent and running downloads.
//
// The reference periods only anchor the bars (their dates are never shown as dates). They are
// UTC, so no clock change moves a bar. The yearly view runs over a leap year, so that a
// schedule on 29 February has a place.
#pragma once

#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

#include "foundation/datetime.h"

namespace tw {

class TDClass;

// The view kinds, as the project's "When" numbers them.
enum class TTimeLineKind { Daily = 1, Weekly = 2, Monthly = 3, Yearly = 4 };

inline constexpr std::int32_t kWeekdayBitsFlag = 0x100;  // "Weekday" holds a set of day bits
// Captions up to this length are shown whole on a bar; longer ones are cut to kBarCaptionCut
// characters and "...".
inline constexpr int kBarCaptionWhole = 15;
inline constexpr int kBarCaptionCut = 12;
// Entries of the Recent Downloads lists.
inline constexpr std::size_t kMaxRecentDownloads = 10;
inline constexpr std::size_t kMaxRunningDownloads = 20;

struct TTimeLineRange {
    QDateTime Start, End;  // UTC
    int SubDivisions = 0;
    QString Format;        // of the division labels (QDateTime::toString)
};
TTimeLineRange TimeLineRange(TTimeLineKind Kind);

// The bar's place for a project's schedule of this kind; none when the fields name no valid
// time (a weekly schedule without day bits, 31 April, an hour of 24).
std::optional<QDateTime> SchedulePosition(TTimeLineKind Kind, const TDClass& Project);
// The second line of the bar ("9:05", "Wed, 9:05", "3, 14:30", "Mar, 3, 14:30"); empty when the
// bar has no position.
QString ScheduleText(TTimeLineKind Kind, const TDClass& Project);
// The bar's annotation: the caption (cut when long), CR LF and the schedule text when there is
// one.
QString BarAnnotation(const QString& Caption, const QString& ScheduleLine);
// Writes a position of the view into the project's schedule (When becomes the kind).
void SetScheduleFromPosition(TTimeLineKind Kind, const QDateTime& Position, TDClass& Project);
// The label of a division at a date: the yearly view names the month, a date after the 25th
// the next month's; the other views format the date.
QString DivisionLabel(TTimeLineKind Kind, const QDateTime& At);

// Finished projects (their last run ended after it started), the latest end first, at most
// kMaxRecentDownloads; running ones (started after their last end and after ProgramStart), in
// tree order, at most kMaxRunningDownloads.
struct TRecentDownloads {
    std::vector<TDClass*> Recent, Running;
};
TRecentDownloads CollectRecentDownloads(const std::vector<TDClass*>& ProjectsInTreeOrder, TDateTime ProgramStart);

}  // namespace tw
