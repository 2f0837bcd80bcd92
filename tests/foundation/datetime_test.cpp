/*
 * Checks the date-time functions, which hold a moment as a double: whole days counted from
 * 1899-12-30, with the time of day as the fraction. The calendar tests take such values apart,
 * build them again and do arithmetic on them, using fixed rows and Python as a second opinion. The
 * zone tests put a time zone in force first, then compare conversions between local time, UTC and
 * Unix milliseconds. The text tests cover the stored forms, their parser and the pattern
 * formatter. Month names are state of the whole process, so the test that replaces them also has
 * to restore them.
 */
#include "foundation/datetime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "encodings_pyref.h"
#include "support/test_support.h"

namespace {

using twtest::ZoneScope;

// Unix seconds of a UTC calendar time, computed by the C library.
std::int64_t TimegmOf(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    // timegm reads the fields as UTC whatever zone is in force, so expected values built here do
    // not depend on the zone under test. The struct counts years from 1900 and months from 0,
    // hence the two subtractions.
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return timegm(&tm);
}

TEST(DateTimeCalendar, KnownDays) {
    struct Row {
        double value;
        int y, m, d, h, n, s, ms, dow;
    };
    // Weekdays run from 1 for Sunday to 7 for Saturday, so day 0, a Saturday, gives 7. The last
    // two rows are the ends of the supported range, years 1 and 9999.
    const std::vector<Row> rows = {
        {0.0, 1899, 12, 30, 0, 0, 0, 0, 7},
        {2.0, 1900, 1, 1, 0, 0, 0, 0, 2},
        {25569.0, 1970, 1, 1, 0, 0, 0, 0, 5},
        {25569.5, 1970, 1, 1, 12, 0, 0, 0, 5},
        {-1.25, 1899, 12, 29, 6, 0, 0, 0, 6},  // days count back, the time runs forward
        {36526.0, 2000, 1, 1, 0, 0, 0, 0, 7},
        {45356.0 + (14 * 3600 + 7 * 60 + 9) / 86400.0, 2024, 3, 5, 14, 7, 9, 0, 3},
        {-693593.0, 1, 1, 1, 0, 0, 0, 0, 2},
        {2958465.0, 9999, 12, 31, 0, 0, 0, 0, 6},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value);
        const tw::DateTimeParts p = tw::DecodeDateTime(r.value);
        EXPECT_EQ(p.year, r.y);
        EXPECT_EQ(p.month, r.m);
        EXPECT_EQ(p.day, r.d);
        EXPECT_EQ(p.hour, r.h);
        EXPECT_EQ(p.minute, r.n);
        EXPECT_EQ(p.second, r.s);
        EXPECT_EQ(p.millisecond, r.ms);
        EXPECT_EQ(p.dayOfWeek, r.dow);
        EXPECT_EQ(tw::DayOfWeek(r.value), r.dow);
        // Encoding has to undo the decoding for negative days too: 1899-12-29 06:00 is -1 less a
        // quarter day, -1.25, whereas adding the quarter would give -0.75.
        EXPECT_DOUBLE_EQ(tw::EncodeDateTime(r.y, r.m, r.d, r.h, r.n, r.s, r.ms), r.value);
    }
}

TEST(DateTimeCalendar, EncodeRejectsImpossibleParts) {
    tw::TDateTime v = 123;
    EXPECT_FALSE(tw::TryEncodeDate(2023, 2, 29, v));
    EXPECT_TRUE(tw::TryEncodeDate(2024, 2, 29, v));
    // 1900 divides by 100 but not by 400, so it has no 29 February, while 2000 has one.
    EXPECT_FALSE(tw::TryEncodeDate(1900, 2, 29, v));
    EXPECT_TRUE(tw::TryEncodeDate(2000, 2, 29, v));
    EXPECT_FALSE(tw::TryEncodeDate(2024, 13, 1, v));
    EXPECT_FALSE(tw::TryEncodeDate(0, 1, 1, v));
    EXPECT_FALSE(tw::TryEncodeDate(10000, 1, 1, v));
    EXPECT_FALSE(tw::TryEncodeTime(24, 0, 0, 0, v));
    EXPECT_FALSE(tw::TryEncodeTime(0, 60, 0, 0, v));
    EXPECT_FALSE(tw::TryEncodeTime(0, 0, 0, 1000, v));
    EXPECT_FALSE(tw::TryEncodeTime(-1, 0, 0, 0, v));
    // The forms without Try answer 0.0 for an impossible date. That is also the value of
    // 1899-12-30, so a caller that must tell the two apart needs the Try form.
    EXPECT_EQ(tw::EncodeDateTime(2023, 2, 29), 0.0);
    EXPECT_EQ(tw::EncodeDate(2024, 2, 30), 0.0);
    EXPECT_EQ(tw::DaysInMonth(2024, 2), 29);
    EXPECT_EQ(tw::DaysInMonth(2023, 4), 30);
    EXPECT_EQ(tw::DaysInMonth(2023, 0), 0);
}

TEST(DateTimeCalendar, RoundsToTheMillisecond) {
    // Just under midnight rounds into the next day.
    const double v = tw::EncodeDate(2024, 12, 31) + 86399999.6 / 86400000.0;
    // The time is 0.4 ms short of midnight and rounds to 86400000 ms, a full day. The carry must
    // reach day, month and year; rounding the time apart from the date would give 2024-12-31
    // 00:00.
    const auto p = tw::DecodeDateTime(v);
    EXPECT_EQ(p.year, 2025);
    EXPECT_EQ(p.month, 1);
    EXPECT_EQ(p.day, 1);
    EXPECT_EQ(p.hour, 0);
    const auto q = tw::DecodeDateTime(tw::EncodeDateTime(2024, 1, 2, 3, 4, 5, 678));
    // 678 ms has no exact binary fraction of a day, so cutting off instead of rounding could give
    // 677.
    EXPECT_EQ(q.millisecond, 678);
    EXPECT_EQ(q.second, 5);
    EXPECT_DOUBLE_EQ(tw::DateOf(tw::EncodeDateTime(2024, 1, 2, 3, 4, 5)),
                     tw::EncodeDate(2024, 1, 2));
    EXPECT_NEAR(tw::TimeOf(tw::EncodeDateTime(2024, 1, 2, 12)), 0.5, 1e-12);
}

TEST(DateTimeCalendar, IncMonthKeepsTimeAndClampsTheDay) {
    struct Row {
        int y, m, d, months, ey, em, ed;
    };
    // The day is cut to the length of the target month: 31 January plus one month is 29 February
    // in 2024 but 28 February in 2023. Steps beyond a year carry both ways: May 2024 less 29
    // months is December 2021.
    const std::vector<Row> rows = {
        {2024, 1, 31, 1, 2024, 2, 29},  {2023, 1, 31, 1, 2023, 2, 28},
        {2024, 12, 15, 1, 2025, 1, 15}, {2024, 1, 15, -1, 2023, 12, 15},
        {2024, 3, 31, -1, 2024, 2, 29}, {2024, 5, 5, 0, 2024, 5, 5},
        {2024, 5, 5, 25, 2026, 6, 5},   {2024, 5, 5, -29, 2021, 12, 5},
    };
    for (const auto& r : rows) {
        const double v = tw::IncMonth(tw::EncodeDateTime(r.y, r.m, r.d, 7, 8, 9), r.months);
        EXPECT_DOUBLE_EQ(v, tw::EncodeDateTime(r.ey, r.em, r.ed, 7, 8, 9))
            << r.y << "-" << r.m << "-" << r.d << " + " << r.months;
    }
}

// Calendar arithmetic against Python's datetime over days spread across years 1 to 9999:
// the date, the day of the week and the ISO week.
TEST(DateTimeCalendar, AgreesWithPythonDatetime) {
    // A missing Python fails the test instead of skipping it, so the comparison cannot drop out
    // unnoticed.
    if (!pyref::Available()) GTEST_FAIL() << "python3 missing (scripts/install-deps.sh installs it)";
    // The fixed seed draws the same days on every run, so a failure can be repeated.
    std::mt19937 rng(9);
    std::vector<std::string> inputs;
    std::vector<long> days;
    for (int i = 0; i < 400; ++i) {
        // The first 300 draws span -693593 to 2958465, exactly the first day of year 1 to the last
        // of year 9999. The cast comes before the subtraction because the generator's unsigned
        // result would wrap instead of going negative. The other 100 fall between 2017 and 2050.
        long day = i < 300 ? static_cast<long>(rng() % 3652059) - 693593
                           : 43000 + static_cast<long>(rng() % 12000);  // recent years, dense
        days.push_back(day);
        inputs.push_back(std::to_string(day));
    }
    // Day 0 is 1899-12-30, ordinal 693594 in Python's proleptic calendar.
    const auto expected = pyref::Map(
        "def f(b):\n"
        "    d = datetime.date.fromordinal(int(b) + 693594)\n"
        "    iso = d.isocalendar()\n"
        "    return ('%d-%d-%d %d %d' % (d.year, d.month, d.day, d.isoweekday() % 7 + 1, "
        "iso[1])).encode()",
        inputs);
    // The loop below indexes both lists together, so a short answer has to stop the test here.
    ASSERT_EQ(expected.size(), inputs.size());
    for (size_t i = 0; i < days.size(); ++i) {
        const auto p = tw::DecodeDateTime(static_cast<double>(days[i]));
        // The text must match the Python format exactly, without padding. Python counts Monday as
        // 1 and Sunday as 7; its % 7 + 1 turns that into Sunday 1 to Saturday 7, as dayOfWeek
        // counts.
        const std::string got = std::to_string(p.year) + "-" + std::to_string(p.month) + "-" +
                                std::to_string(p.day) + " " + std::to_string(p.dayOfWeek) + " " +
                                std::to_string(tw::IsoWeekOf(static_cast<double>(days[i])));
        EXPECT_EQ(got, expected[i].value_or("?")) << "day " << days[i];
    }
}

// An ISO week belongs to the year that holds its Thursday. Sunday 2021-01-03 therefore still lies
// in week 53 of 2020, and Monday 2024-12-30 already in week 1 of 2025. The last row shows that a
// late time of day does not push the date into another week.
TEST(DateTimeCalendar, IsoWeekEdges) {
    EXPECT_EQ(tw::IsoWeekOf(tw::EncodeDate(2021, 1, 3)), 53);
    EXPECT_EQ(tw::IsoWeekOf(tw::EncodeDate(2021, 1, 4)), 1);
    EXPECT_EQ(tw::IsoWeekOf(tw::EncodeDate(2024, 12, 30)), 1);
    EXPECT_EQ(tw::IsoWeekOf(tw::EncodeDate(2026, 12, 31)), 53);
    EXPECT_EQ(tw::IsoWeekOf(tw::EncodeDateTime(2024, 3, 5, 23, 59)), 10);
}

// ---- Time zones ----

TEST(DateTimeZone, UtcZoneIsPlainArithmetic) {
    ZoneScope zone("UTC0");
    EXPECT_EQ(tw::LocalDateTimeToUnixMs(25569.0), 0);
    EXPECT_EQ(tw::LocalDateTimeToUnixMs(25570.5), 86400000LL + 43200000LL);
    // Half a second before the epoch must come out as -500, so the milliseconds have to count
    // correctly below zero as well.
    EXPECT_EQ(tw::LocalDateTimeToUnixMs(tw::EncodeDateTime(1969, 12, 31, 23, 59, 59, 500)), -500);
    EXPECT_DOUBLE_EQ(tw::UnixMsToLocalDateTime(0), 25569.0);
    EXPECT_EQ(tw::UtcOffsetMinutesAt(0), 0);
}

// A fixed rule set (central Europe) written as a POSIX zone, so no zone database is needed.
TEST(DateTimeZone, DaylightSavingIsApplied) {
    // POSIX zones reverse the sign: -1 means one hour ahead of UTC. Summer time runs from the last
    // Sunday of March, at the default 02:00, to the last Sunday of October at 03:00.
    ZoneScope zone("CET-1CEST,M3.5.0,M10.5.0/3");
    struct Row {
        int y, m, d, h, n;
        std::int64_t utcSeconds;
    };
    // Around the spring change, 01:59 at UTC+1 is 00:59 UTC and 03:00 at UTC+2 is 01:00 UTC, one
    // minute later. The skipped 02:30 takes the old UTC+1 and becomes 01:30 UTC, which the clock
    // shows as 03:30.
    const std::vector<Row> rows = {
        {2024, 1, 15, 12, 0, TimegmOf(2024, 1, 15, 11)},  // winter: UTC+1
        {2024, 7, 1, 12, 0, TimegmOf(2024, 7, 1, 10)},    // summer: UTC+2
        {2024, 3, 31, 1, 59, TimegmOf(2024, 3, 31, 0, 59)},
        {2024, 3, 31, 3, 0, TimegmOf(2024, 3, 31, 1)},
        // 02:30 on the day summer time starts never happens on the clock: it is read with
        // the offset in force before the change.
        {2024, 3, 31, 2, 30, TimegmOf(2024, 3, 31, 1, 30)},
        // 02:30 on the day summer time ends happens twice: the first one counts.
        {2024, 10, 27, 2, 30, TimegmOf(2024, 10, 27, 0, 30)},
        {2024, 10, 27, 3, 30, TimegmOf(2024, 10, 27, 2, 30)},
    };
    for (const auto& r : rows) {
        const double local = tw::EncodeDateTime(r.y, r.m, r.d, r.h, r.n);
        EXPECT_EQ(tw::LocalDateTimeToUnixMs(local), r.utcSeconds * 1000)
            << r.y << "-" << r.m << "-" << r.d << " " << r.h << ":" << r.n;
    }
    EXPECT_EQ(tw::UtcOffsetMinutesAt(TimegmOf(2024, 7, 1) * 1000), 120);
    EXPECT_EQ(tw::UtcOffsetMinutesAt(TimegmOf(2024, 1, 1) * 1000), 60);
    // And back: every instant maps to its wall-clock time.
    EXPECT_DOUBLE_EQ(tw::UnixMsToLocalDateTime(TimegmOf(2024, 7, 1, 10) * 1000 + 250),
                     tw::EncodeDateTime(2024, 7, 1, 12, 0, 0, 250));
    // 00:30 and 01:30 UTC both show 02:30 on the clock that night. Going to local time loses which
    // one it was, and the way back picks 00:30, as the row above expects.
    EXPECT_DOUBLE_EQ(tw::UtcToLocal(tw::EncodeDateTime(2024, 10, 27, 0, 30)),
                     tw::EncodeDateTime(2024, 10, 27, 2, 30));
    EXPECT_DOUBLE_EQ(tw::UtcToLocal(tw::EncodeDateTime(2024, 10, 27, 1, 30)),
                     tw::EncodeDateTime(2024, 10, 27, 2, 30));
    EXPECT_DOUBLE_EQ(tw::LocalToUtc(tw::EncodeDateTime(2024, 1, 15, 12)),
                     tw::EncodeDateTime(2024, 1, 15, 11));
}

// Local times in several zones of the system's zone database against Python's zoneinfo
// (fold 0: the first of two repeated times, the earlier offset for a skipped time).
TEST(DateTimeZone, AgreesWithPythonZoneinfo) {
    if (!pyref::Available()) GTEST_FAIL() << "python3 missing (scripts/install-deps.sh installs it)";
    std::mt19937 rng(10);
    // The zones differ in kind: Kolkata and Chatham have offsets that are not whole hours, Lord
    // Howe moves its clock by only half an hour, and the southern zones have their summer across
    // the turn of the year.
    for (const char* name : {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe",
                             "Asia/Kolkata", "America/Sao_Paulo", "Pacific/Chatham"}) {
        // One missing zone is recorded as a failure, but the remaining zones are still compared.
        if (!std::ifstream(std::string("/usr/share/zoneinfo/") + name)) {
            ADD_FAILURE() << "zone " << name << " missing (package tzdata)";
            continue;
        }
        ZoneScope zone(name);
        std::vector<std::string> inputs;
        std::vector<double> values;
        for (int i = 0; i < 200; ++i) {
            // Times near the change dates in spring and autumn, and anywhere in 1970-2037.
            int y = 1970 + static_cast<int>(rng() % 68), m = 1 + static_cast<int>(rng() % 12);
            // Every second sample is moved into a month where clock changes are common, since
            // purely random dates would seldom land near one.
            if (i % 2 == 0) m = std::vector<int>{3, 4, 9, 10, 11}[rng() % 5];
            // Days stop at 28 so that each one exists in every month.
            const int d = 1 + static_cast<int>(rng() % 28), h = static_cast<int>(rng() % 24),
                      n = static_cast<int>(rng() % 4) * 15;
            values.push_back(tw::EncodeDateTime(y, m, d, h, n));
            char buf[64];
            std::snprintf(buf, sizeof buf, "%d %d %d %d %d", y, m, d, h, n);
            inputs.push_back(buf);
        }
        const auto expected = pyref::Map(std::string("Z = zoneinfo.ZoneInfo('") + name +
                                             "')\n"
                                             "def f(b):\n"
                                             "    y, m, d, h, n = map(int, b.split())\n"
                                             "    return str(int(datetime.datetime(y, m, d, h, n, "
                                             "tzinfo=Z).timestamp())).encode()",
                                         inputs);
        ASSERT_EQ(expected.size(), inputs.size());
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_EQ(std::to_string(tw::LocalDateTimeToUnixMs(values[i]) / 1000),
                      expected[i].value_or("?"))
                << name << " " << inputs[i];
    }
}

TEST(DateTimeZone, NowIsLocalAndNowUtcIsUtc) {
    ZoneScope zone("XYZ-5");
    // The difference is in days, so 24 turns it into hours. The two clock reads are not
    // simultaneous; the tolerance of 0.01 hours allows 36 seconds between them.
    const double diffHours = (tw::Now() - tw::NowUtc()) * 24;
    EXPECT_NEAR(diffHours, 5.0, 0.01);
    EXPECT_DOUBLE_EQ(tw::Today(), tw::DateOf(tw::Now()));
}

// ---- Text forms ----

TEST(DateTimeText, StoredForms) {
    const double v = tw::EncodeDateTime(2024, 3, 5, 14, 7, 9);
    EXPECT_EQ(tw::FormatStoredDate(v), "2024-03-05");
    EXPECT_EQ(tw::FormatStoredDateTime(v), "2024-03-05 14:07:09");
    EXPECT_EQ(tw::FormatDateTimeText(v), "2024-03-05 14:07:09");
    // A value without a time of day is written as the date alone, unlike in FormatStoredDateTime's
    // form above.
    EXPECT_EQ(tw::FormatDateTimeText(tw::EncodeDate(2024, 3, 5)), "2024-03-05");
    EXPECT_EQ(tw::FormatStoredDate(tw::EncodeDate(987, 1, 2)), "0987-01-02");

    struct Row {
        const char* text;
        bool ok;
        double value;
    };
    // White space around the text is accepted, but month and day need two digits. A time needs at
    // least hour and minute, while seconds and their fraction may be left out. One stray character
    // at the end refuses the whole text.
    const std::vector<Row> rows = {
        {"2024-03-05", true, tw::EncodeDate(2024, 3, 5)},
        {"  2024-03-05\r\n", true, tw::EncodeDate(2024, 3, 5)},
        {"2024-03-05 14:07:09", true, v},
        {"2024-03-05T14:07:09", true, v},
        {"2024-03-05 14:07", true, tw::EncodeDateTime(2024, 3, 5, 14, 7)},
        {"2024-03-05 14:07:09.250", true, tw::EncodeDateTime(2024, 3, 5, 14, 7, 9, 250)},
        {"2024-02-30", false, 0},
        {"2024-3-5", false, 0},
        {"05.03.2024", false, 0},
        {"2024-03-05 25:00", false, 0},
        {"2024-03-05 14:07:09x", false, 0},
        {"2024-03-05 14", false, 0},
        {"", false, 0},
    };
    for (const auto& r : rows) {
        // The starting value -7 shows that a refused text leaves the caller's variable untouched.
        double out = -7;
        EXPECT_EQ(tw::TryParseStoredDate(r.text, out), r.ok) << r.text;
        EXPECT_DOUBLE_EQ(out, r.ok ? r.value : -7) << r.text;
    }
    // Every stored form reads back.
    std::mt19937 rng(11);
    for (int i = 0; i < 200; ++i) {
        // No milliseconds are drawn, because the text form holds whole seconds and could not give
        // them back.
        const double x = tw::EncodeDateTime(1 + rng() % 9999, 1 + rng() % 12, 1 + rng() % 28,
                                            rng() % 24, rng() % 60, rng() % 60);
        double back = 0;
        ASSERT_TRUE(tw::TryParseStoredDate(tw::FormatDateTimeText(x), back));
        EXPECT_DOUBLE_EQ(back, x);
        ASSERT_TRUE(tw::TryParseStoredDate(tw::FormatStoredDate(x), back));
        EXPECT_DOUBLE_EQ(back, tw::DateOf(x));
    }
}

TEST(DateTimeText, Patterns) {
    // 45 ms shows that zzz pads to three digits, giving 045.
    const double v = tw::EncodeDateTime(2024, 3, 5, 14, 7, 9, 45);
    struct Row {
        const char* pattern;
        const char* out;
    };
    // Characters that are not pattern codes pass through, so the A in %3A stays although A/P is a
    // code. Quoted text is copied without its quotes. An am/pm mark changes the hour written
    // before it, 14 to 2, so the formatter must know of the mark before it writes the hour.
    const std::vector<Row> rows = {
        {"yyyy-mm-dd", "2024-03-05"},
        {"hh%3Ann%3Ass", "14%3A07%3A09"},
        {"yyyy-mm-dd\"T\"hh:nn:ss\"Z\"", "2024-03-05T14:07:09Z"},
        {"d.m.yy", "5.3.24"},
        {"dd.mm.yyyy hh:mm", "05.03.2024 14:07"},  // "mm" after an hour is the minute
        {"h:m:s.zzz", "14:7:9.045"},
        {"ddd, dd mmm yyyy", "Tue, 05 Mar 2024"},
        {"dddd d mmmm", "Tuesday 5 March"},
        {"h:nn am/pm", "2:07 pm"},
        {"hh:nn A/P", "02:07 P"},
        {"'yyyy' yyyy", "yyyy 2024"},
        {"c", "2024-03-05 14:07:09"},
        {"YYYYMMDD", "20240305"},
        {"", ""},
        {"[x]", "[x]"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(tw::FormatDateTimePattern(r.pattern, v), r.out) << r.pattern;
    // On the twelve-hour clock both hour 0 and hour 12 are written as 12; a plain remainder by 12
    // would give 0.
    EXPECT_EQ(tw::FormatDateTimePattern("h am/pm", tw::EncodeDateTime(2024, 1, 1, 0)), "12 am");
    EXPECT_EQ(tw::FormatDateTimePattern("h am/pm", tw::EncodeDateTime(2024, 1, 1, 12)), "12 pm");
}

TEST(DateTimeText, MonthNamesCanBeReplacedForTheProcess) {
    const double v = tw::EncodeDate(2024, 3, 5);
    tw::SetLongMonthName(3, "Maerz");
    tw::SetShortMonthName(3, "Mrz");
    EXPECT_EQ(tw::FormatDateTimePattern("mmmm mmm", v), "Maerz Mrz");
    EXPECT_EQ(tw::EnglishLongMonthName(3), "March");  // the fixed names stay
    tw::SetLongMonthName(13, "x");                    // ignored
    // The replaced names would otherwise stay for later tests in the same process, and patterns
    // expecting "Mar" would fail.
    tw::ResetMonthNames();
    EXPECT_EQ(tw::FormatDateTimePattern("mmmm mmm", v), "March Mar");
    // Names are numbered from 1, and a number outside the range gives an empty text. Day 1 is
    // Sunday, the same count as DayOfWeek.
    EXPECT_EQ(tw::LongMonthName(0), "");
    EXPECT_EQ(tw::EnglishShortDayName(1), "Sun");
    EXPECT_EQ(tw::EnglishShortDayName(8), "");
}

}  // namespace
