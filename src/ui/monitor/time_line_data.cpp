/*
 * Converts between a project's schedule fields and moments of a fixed reference period, without
 * any widgets. SchedulePosition and SetScheduleFromPosition are the two directions, and both
 * depend on the same reference dates as TimeLineRange, so these must change together. ScheduleText
 * and BarAnnotation build a bar's text, and DivisionLabel names the axis divisions.
 * CollectRecentDownloads stands apart: it sorts projects into finished and running ones by their
 * start and end times.
 */
#include "ui/monitor/time_line_data.h"

#include <QLocale>
#include <algorithm>

#include "store/project.h"

namespace tw {

namespace {

QDateTime Utc(int Y, int M, int D, int H = 0, int Min = 0) {
    return QDateTime(QDate(Y, M, D), QTime(H, Min), Qt::UTC);
}

// The reference dates of the views.
constexpr int kDailyYear = 2009, kDailyMonth = 8, kDailyDay = 14;
constexpr int kWeekYear = 2009, kWeekMonth = 8, kWeekSunday = 9;  // 9 August 2009 was a Sunday
constexpr int kMonthYear = 2009, kMonthMonth = 8;                 // August: 31 days
constexpr int kLeapYear = 2008;

// "H:MM" of the schedule.
QString TimeText(const TDClass& P) {
    return QString::number(P.Hour) + ":" + QString("%1").arg(P.Minute, 2, 10, QChar('0'));
}

// The lowest day bit of a weekly schedule (0 Sunday .. 6 Saturday), none without the flag.
std::optional<int> FirstWeekday(const TDClass& P) {
    // Without the flag, Weekday is not read as day bits. With 0x10A, bits 1 and 3 are set and the
    // result is 1, Monday.
    if (!(P.Weekday & kWeekdayBitsFlag)) return std::nullopt;
    for (int J = 0; J < 7; ++J)
        if (P.Weekday & (1 << J)) return J;
    return std::nullopt;
}

// Qt numbers days 1 Monday .. 7 Sunday.
int QtDayOfWeek(int SundayZero) { return SundayZero == 0 ? 7 : SundayZero; }

}  // namespace

TTimeLineRange TimeLineRange(TTimeLineKind Kind) {
    switch (Kind) {
        case TTimeLineKind::Daily:
            // End is the first moment after the period, here midnight of the next day.
            return {Utc(kDailyYear, kDailyMonth, kDailyDay), Utc(kDailyYear, kDailyMonth, kDailyDay + 1), 12, "hh:mm"};
        case TTimeLineKind::Weekly:
            return {Utc(kWeekYear, kWeekMonth, kWeekSunday), Utc(kWeekYear, kWeekMonth, kWeekSunday + 7), 7, "ddd"};
        case TTimeLineKind::Monthly:
            return {Utc(kMonthYear, kMonthMonth, 1), Utc(kMonthYear, kMonthMonth + 1, 1), 31, "dd"};
        case TTimeLineKind::Yearly:
            return {Utc(kLeapYear, 1, 1), Utc(kLeapYear + 1, 1, 1), 12, "MMM"};
    }
    return {};
}

std::optional<QDateTime> SchedulePosition(TTimeLineKind Kind, const TDClass& P) {
    const QTime T(P.Hour, P.Minute);
    // QTime is invalid for an hour outside 0..23 or a minute outside 0..59.
    if (!T.isValid()) return std::nullopt;
    QDate D;
    switch (Kind) {
        case TTimeLineKind::Daily:
            D = QDate(kDailyYear, kDailyMonth, kDailyDay);
            break;
        case TTimeLineKind::Weekly:
            // Wednesday, J = 3, becomes 9 + 3 = 12 August. Without a day D stays null and fails
            // the validity check below.
            if (auto J = FirstWeekday(P)) D = QDate(kWeekYear, kWeekMonth, kWeekSunday + *J);
            break;
        case TTimeLineKind::Monthly:
            // Day and Month count from 0 in the project, and QDate counts from 1. Day 30 is 31
            // August, so every day of a month has a place.
            D = QDate(kMonthYear, kMonthMonth, P.Day + 1);
            break;
        case TTimeLineKind::Yearly:
            // Month 1 with Day 28 is 29 February 2008, which is valid; Month 3 with Day 30 would
            // be 31 April, which gives no position.
            D = QDate(kLeapYear, P.Month + 1, P.Day + 1);
            break;
    }
    if (!D.isValid()) return std::nullopt;
    return QDateTime(D, T, Qt::UTC);
}

QString ScheduleText(TTimeLineKind Kind, const TDClass& P) {
    // Also guards the dereference of FirstWeekday below: a weekly schedule with a position has a
    // day.
    if (!SchedulePosition(Kind, P)) return {};
    const QLocale L;
    switch (Kind) {
        case TTimeLineKind::Daily:
            return TimeText(P);
        case TTimeLineKind::Weekly:
            return L.dayName(QtDayOfWeek(*FirstWeekday(P)), QLocale::ShortFormat) + ", " + TimeText(P);
        case TTimeLineKind::Monthly:
            return QString::number(P.Day + 1) + ", " + TimeText(P);
        case TTimeLineKind::Yearly:
            return L.monthName(P.Month + 1, QLocale::ShortFormat) + ", " + QString::number(P.Day + 1) + ", " +
                   TimeText(P);
    }
    return {};
}

QString BarAnnotation(const QString& Caption, const QString& ScheduleLine) {
    // A caption of 15 characters stays whole; one of 16 becomes 12 plus three dots, again 15.
    QString Text = Caption.size() <= kBarCaptionWhole ? Caption : Caption.left(kBarCaptionCut) + "...";
    if (!ScheduleLine.isEmpty()) Text += "\r\n" + ScheduleLine;
    return Text;
}

// Writes only the fields the kind uses, so a daily position leaves Weekday, Day and Month as they
// were.
void SetScheduleFromPosition(TTimeLineKind Kind, const QDateTime& Position, TDClass& P) {
    const QDateTime U = Position.toUTC();
    P.When = int(Kind);
    P.Hour = U.time().hour();
    P.Minute = U.time().minute();
    switch (Kind) {
        case TTimeLineKind::Daily:
            break;
        case TTimeLineKind::Weekly:
            // Replaces the whole day set by one day, so a schedule on several days keeps only the
            // new one. Qt's Sunday, 7, becomes bit 0 through % 7; Wednesday gives 0x108.
            P.Weekday = (1 << (U.date().dayOfWeek() % 7)) | kWeekdayBitsFlag;
            break;
        case TTimeLineKind::Monthly:
            P.Day = U.date().day() - 1;
            break;
        case TTimeLineKind::Yearly:
            P.Day = U.date().day() - 1;
            P.Month = U.date().month() - 1;
            break;
    }
}

QString DivisionLabel(TTimeLineKind Kind, const QDateTime& At) {
    const QDateTime U = At.toUTC();
    if (Kind == TTimeLineKind::Yearly) {
        int Month = U.date().month();
        // Yearly divisions are equal twelfths of 366 days, 30.5 days each, and so can fall just
        // before a month begins. The first after the start is 31 January 12:00, labelled February.
        // The % 12 turns December into January.
        if (U.date().day() > 25) Month = Month % 12 + 1;
        return QLocale().monthName(Month, QLocale::ShortFormat);
    }
    if (Kind == TTimeLineKind::Weekly) return QLocale().dayName(U.date().dayOfWeek(), QLocale::ShortFormat);
    return U.toString(TimeLineRange(Kind).Format);
}

TRecentDownloads CollectRecentDownloads(const std::vector<TDClass*>& Projects, TDateTime ProgramStart) {
    TRecentDownloads R;
    for (TDClass* P : Projects) {
        if (!P) continue;
        // A project with equal start and end times, such as one with neither set, goes into
        // neither list.
        if (P->LastEnd > P->LastStart) {
            R.Recent.push_back(P);
        } else if (P->LastStart > P->LastEnd && P->LastStart > ProgramStart &&
                   R.Running.size() < kMaxRunningDownloads) {
            R.Running.push_back(P);
        }
    }
    // The latest ends first; equal ends keep their tree order.
    std::stable_sort(R.Recent.begin(), R.Recent.end(),
                     [](const TDClass* A, const TDClass* B) { return A->LastEnd > B->LastEnd; });
    // Cut only after sorting, so the latest ends survive. The running list is capped while it is
    // collected and so keeps the first ones in tree order.
    if (R.Recent.size() > kMaxRecentDownloads) R.Recent.resize(kMaxRecentDownloads);
    return R;
}

}  // namespace tw
