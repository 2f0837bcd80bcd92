/*
 * Converts between day-count doubles, calendar parts, Unix milliseconds and text. Reading a value
 * starts in SplitValue, which rounds the double to a clamped day number and the milliseconds into
 * that day; integer arithmetic takes over from there, and JoinValue builds the double again. Zone
 * conversions go through a linear count of wall-clock milliseconds, because the double itself is
 * not linear before day 0. The one piece of shared mutable state is the table of month names,
 * which sits behind a mutex.
 */
#include "foundation/datetime.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace tw {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's civil algorithms).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Counting the year from March puts the leap day last. January and February therefore belong
    // to the previous year: 2024-02-29 is handled as the last day of year 2023.
    y -= m <= 2;
    // An era is 400 years, or 146097 days. Subtracting 399 first makes the division round down for
    // negative years, which keeps yoe within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // (153 * mp + 2) / 5 gives the days before month mp, counted from March = 0: 0 for March, 31
    // for April, 61 for May. The result is the zero-based day of the March-based year.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // The three corrections remove the leap days passed so far within the era, so dividing by 365
    // gives the year. Without the last one, the final day of an era (doe 146096) would come out as
    // year 400 instead of 399.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Inverts the month formula of DaysFromCivil: doy 31 gives (155 + 2) / 153 = 1, which is
    // April, and its day is 31 - 31 + 1 = 1.
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(y + (month <= 2));
}

// Day numbers of 0001-01-01 and 9999-12-31.
constexpr std::int64_t kMinDay = -693593;
constexpr std::int64_t kMaxDay = 2958465;

// A value as a whole day number and the milliseconds into that day, rounded to the
// millisecond. Negative values keep their day count in the integer part and the time of
// day in the absolute fraction.
void SplitValue(TDateTime value, std::int64_t& dayNumber, std::int64_t& msOfDay) {
    if (!std::isfinite(value)) value = 0;
    double total = std::round(value * static_cast<double>(kMsPerDay));
    const double limit = static_cast<double>(kMaxDay + 1) * static_cast<double>(kMsPerDay);
    // Casting a double outside the 64-bit range is undefined, so the total is bounded first. The
    // limit is symmetric, so very early values still need the kMinDay check below.
    if (total > limit) total = limit - 1;
    if (total < -limit) total = -limit + 1;
    const auto ms = static_cast<std::int64_t>(total);
    // For -1.25 the total is -108000000 ms: the quotient is -1 and the absolute remainder
    // 21600000, so the result is day -1 at 06:00.
    dayNumber = ms / kMsPerDay;  // truncates toward zero
    msOfDay = (ms < 0 ? -ms : ms) % kMsPerDay;
    if (dayNumber < kMinDay) {
        dayNumber = kMinDay;
        msOfDay = 0;
    }
    if (dayNumber > kMaxDay) {
        dayNumber = kMaxDay;
        msOfDay = kMsPerDay - 1;
    }
}

// Builds a value from a day number and a time of day, the inverse of SplitValue.
TDateTime JoinValue(std::int64_t dayNumber, double timeFraction) {
    // Below day 0 the fraction has to move away from zero: day -1 with 0.25 gives -1.25. A plain
    // sum would give -0.75, which SplitValue reads as day 0 at 18:00.
    return dayNumber >= 0 ? static_cast<double>(dayNumber) + timeFraction
                          : static_cast<double>(dayNumber) - timeFraction;
}

constexpr std::array<const char*, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                  "Thursday", "Friday", "Saturday"};
constexpr std::array<const char*, 12> kShortMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<const char*, 12> kLongMonths = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

// Holds the replaceable month names of the whole process. Once it is built, both arrays are to be
// touched only while `lock` is held.
struct MonthNames {
    std::mutex lock;
    std::array<std::string, 12> shortNames;
    std::array<std::string, 12> longNames;
    MonthNames() { Reset(); }
    // Takes no lock itself: the constructor runs before anyone else can reach the object, and
    // ResetMonthNames holds the lock around the call.
    void Reset() {
        for (int i = 0; i < 12; ++i) {
            shortNames[i] = kShortMonths[i];
            longNames[i] = kLongMonths[i];
        }
    }
};

MonthNames& Names() {
    static MonthNames names;
    return names;
}

// Offset of local time from UTC, in seconds, at the instant `t`.
long OffsetSecondsAt(std::int64_t t) {
    const auto tt = static_cast<std::time_t>(t);
    std::tm tm{};
    if (!localtime_r(&tt, &tm)) return 0;
    return tm.tm_gmtoff;
}

// Rounds toward negative infinity, where C++ division truncates toward zero. -1 ms thus falls in
// second -1, and FloorMod gives 999 ms. The divisor must not be 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

std::int64_t FloorMod(std::int64_t a, std::int64_t b) { return a - FloorDiv(a, b) * b; }

// Milliseconds from 1970-01-01 00:00 of the wall-clock value (no zone).
std::int64_t WallMs(TDateTime value) {
    std::int64_t day = 0, ms = 0;
    SplitValue(value, day, ms);
    // The time of day runs forward even for negative days, so adding it is right on both sides of
    // day 0.
    return (day - static_cast<std::int64_t>(kUnixEpochDays)) * kMsPerDay + ms;
}

TDateTime FromWallMs(std::int64_t wallMs) {
    // The floor pair keeps ms within 0 to 86399999 before 1970 too: -1 ms becomes day 25568 at
    // 23:59:59.999.
    const std::int64_t day =
        FloorDiv(wallMs, kMsPerDay) + static_cast<std::int64_t>(kUnixEpochDays);
    const std::int64_t ms = FloorMod(wallMs, kMsPerDay);
    return JoinValue(day, static_cast<double>(ms) / static_cast<double>(kMsPerDay));
}

void Append2(std::string& out, int v) {
    out += static_cast<char>('0' + (v / 10) % 10);
    out += static_cast<char>('0' + v % 10);
}

void AppendNumber(std::string& out, int v, int width) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*d", width, v);
    out += buf;
}

}  // namespace

// ---- Clock ----

TDateTime Now() {
    const auto now = std::chrono::system_clock::now();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    return UnixMsToLocalDateTime(ms);
}

TDateTime NowUtc() {
    const auto now = std::chrono::system_clock::now();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    return UnixMsToUtcDateTime(ms);
}

TDateTime Today() { return DateOf(Now()); }

// ---- Calendar ----

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& out) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month))
        return false;
    out = static_cast<double>(
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
        static_cast<std::int64_t>(kUnixEpochDays));
    return true;
}

bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& out) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
        millisecond < 0 || millisecond > 999)
        return false;
    // The largest accepted time is 86399999 ms, so the fraction stays below 1 and cannot spill
    // into the next day; 06:00 gives 21600000 / 86400000 = 0.25.
    const std::int64_t ms = ((hour * 60LL + minute) * 60 + second) * 1000 + millisecond;
    out = static_cast<double>(ms) / static_cast<double>(kMsPerDay);
    return true;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond) {
    TDateTime date = 0, time = 0;
    // The 0 returned for bad parts is also the valid value 1899-12-30 00:00. Callers that must
    // tell the two apart need the TryEncode functions.
    if (!TryEncodeDate(year, month, day, date) ||
        !TryEncodeTime(hour, minute, second, millisecond, time))
        return 0;
    return JoinValue(static_cast<std::int64_t>(date), time);
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime date = 0;
    return TryEncodeDate(year, month, day, date) ? date : 0;
}

// Date and time come from one SplitValue call, so a rounding carry reaches both. FloorMod keeps
// the weekday within 1 to 7 for negative days: day -1 gives FloorMod(5, 7) + 1 = 6, a Friday.
DateTimeParts DecodeDateTime(TDateTime value) {
    std::int64_t day = 0, ms = 0;
    SplitValue(value, day, ms);
    DateTimeParts p;
    CivilFromDays(day - static_cast<std::int64_t>(kUnixEpochDays), p.year, p.month, p.day);
    p.millisecond = static_cast<int>(ms % 1000);
    p.second = static_cast<int>(ms / 1000 % 60);
    p.minute = static_cast<int>(ms / 60000 % 60);
    p.hour = static_cast<int>(ms / 3600000);
    // Day 0 (1899-12-30) was a Saturday.
    p.dayOfWeek = static_cast<int>(FloorMod(day + 6, 7)) + 1;
    return p;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
    const DateTimeParts p = DecodeDateTime(value);
    year = p.year;
    month = p.month;
    day = p.day;
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond) {
    const DateTimeParts p = DecodeDateTime(value);
    hour = p.hour;
    minute = p.minute;
    second = p.second;
    millisecond = p.millisecond;
}

int DayOfWeek(TDateTime value) { return DecodeDateTime(value).dayOfWeek; }

int IsoWeekOf(TDateTime value) {
    std::int64_t day = 0, ms = 0;
    SplitValue(value, day, ms);
    // ISO weekday 1 (Monday) to 7 (Sunday); day 0 was a Saturday (6).
    const int isoDow = static_cast<int>(FloorMod(day + 5, 7)) + 1;
    // A week belongs to the year that holds its Thursday, so both the year and the count are taken
    // from that day. For Friday 2021-01-01 the Thursday is 2020-12-31, 365 days after 2020-01-01,
    // and 365 / 7 + 1 gives week 53.
    const std::int64_t thursday = day - isoDow + 4;
    int year = 0, month = 0, dom = 0;
    CivilFromDays(thursday - static_cast<std::int64_t>(kUnixEpochDays), year, month, dom);
    const std::int64_t jan1 = DaysFromCivil(year, 1, 1) + static_cast<std::int64_t>(kUnixEpochDays);
    return static_cast<int>((thursday - jan1) / 7 + 1);
}

TDateTime IncMonth(TDateTime value, int months) {
    std::int64_t day = 0, ms = 0;
    SplitValue(value, day, ms);
    const DateTimeParts p = DecodeDateTime(value);
    // Months are counted from year 0 in 64 bits, so no `months` value can overflow. For 2024-01-31
    // plus 1 month the index is 24289, which gives year 2024 and remainder 1, February; the day
    // then becomes min(31, 29) = 29.
    std::int64_t index = static_cast<std::int64_t>(p.year) * 12 + (p.month - 1) + months;
    int year = static_cast<int>(FloorDiv(index, 12));
    int month = static_cast<int>(FloorMod(index, 12)) + 1;
    // A result outside the supported years returns the value as it was, and the caller gets no
    // sign of it.
    if (year < 1 || year > 9999) return value;
    const int dom = std::min(p.day, DaysInMonth(year, month));
    const std::int64_t newDay =
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(dom)) +
        static_cast<std::int64_t>(kUnixEpochDays);
    return JoinValue(newDay, static_cast<double>(ms) / static_cast<double>(kMsPerDay));
}

TDateTime DateOf(TDateTime value) {
    std::int64_t day = 0, ms = 0;
    SplitValue(value, day, ms);
    return static_cast<double>(day);
}

// The result is never negative, so before day 0 the date and time parts cannot simply be added
// back together: -1.25 splits into -1 and 0.25.
TDateTime TimeOf(TDateTime value) {
    std::int64_t day = 0, ms = 0;
    SplitValue(value, day, ms);
    return static_cast<double>(ms) / static_cast<double>(kMsPerDay);
}

// ---- Names ----

std::string_view EnglishShortDayName(int dayOfWeek) {
    return dayOfWeek >= 1 && dayOfWeek <= 7 ? kShortDays[dayOfWeek - 1] : "";
}
std::string_view EnglishLongDayName(int dayOfWeek) {
    return dayOfWeek >= 1 && dayOfWeek <= 7 ? kLongDays[dayOfWeek - 1] : "";
}
std::string_view EnglishShortMonthName(int month) {
    return month >= 1 && month <= 12 ? kShortMonths[month - 1] : "";
}
std::string_view EnglishLongMonthName(int month) {
    return month >= 1 && month <= 12 ? kLongMonths[month - 1] : "";
}

std::string ShortDayName(int dayOfWeek) { return std::string(EnglishShortDayName(dayOfWeek)); }
std::string LongDayName(int dayOfWeek) { return std::string(EnglishLongDayName(dayOfWeek)); }

// Returns a copy made under the lock, so a later SetShortMonthName cannot change or free the text
// a caller holds.
std::string ShortMonthName(int month) {
    if (month < 1 || month > 12) return {};
    auto& n = Names();
    std::lock_guard<std::mutex> guard(n.lock);
    return n.shortNames[month - 1];
}

std::string LongMonthName(int month) {
    if (month < 1 || month > 12) return {};
    auto& n = Names();
    std::lock_guard<std::mutex> guard(n.lock);
    return n.longNames[month - 1];
}

void SetShortMonthName(int month, std::string name) {
    if (month < 1 || month > 12) return;
    auto& n = Names();
    std::lock_guard<std::mutex> guard(n.lock);
    n.shortNames[month - 1] = std::move(name);
}

void SetLongMonthName(int month, std::string name) {
    if (month < 1 || month > 12) return;
    auto& n = Names();
    std::lock_guard<std::mutex> guard(n.lock);
    n.longNames[month - 1] = std::move(name);
}

// Both tables are restored under one lock, but readers lock separately for each name, so text
// formatted at the same moment can mix old and new names.
void ResetMonthNames() {
    auto& n = Names();
    std::lock_guard<std::mutex> guard(n.lock);
    n.Reset();
}

// ---- Time zone and Unix time ----

std::int64_t UtcDateTimeToUnixMs(TDateTime utc) { return WallMs(utc); }

TDateTime UnixMsToUtcDateTime(std::int64_t ms) { return FromWallMs(ms); }

int UtcOffsetMinutesAt(std::int64_t unixMs) {
    return static_cast<int>(OffsetSecondsAt(FloorDiv(unixMs, 1000)) / 60);
}

std::int64_t LocalDateTimeToUnixMs(TDateTime local) {
    // Offsets are whole seconds, so the milliseconds are set aside here and added back unchanged
    // at the end.
    const std::int64_t wall = WallMs(local);
    const std::int64_t wallSec = FloorDiv(wall, 1000);
    const std::int64_t msPart = FloorMod(wall, 1000);
    // The offsets a day before and a day after bracket any one change of the zone's rules;
    // a wall time maps back through one of them, through both when it occurs twice, and
    // through neither when the clock skipped it.
    const long before = OffsetSecondsAt(wallSec - kSecondsPerDay);
    const long after = OffsetSecondsAt(wallSec + kSecondsPerDay);
    const std::int64_t t1 = wallSec - before;
    const std::int64_t t2 = wallSec - after;
    // A candidate holds if the offset in force at that instant leads back to the same wall time.
    // Take a zone at UTC+2 that goes back to UTC+1 at 01:00 UTC: 02:30 local gives the candidates
    // 00:30 and 01:30 UTC, both hold, and the earlier one is chosen.
    const bool ok1 = t1 + OffsetSecondsAt(t1) == wallSec;
    const bool ok2 = t2 + OffsetSecondsAt(t2) == wallSec;
    std::int64_t t = t1;
    if (ok1 && ok2)
        t = std::min(t1, t2);
    else if (ok2)
        t = t2;
    else if (!ok1) {
        // Neither bracket maps back (a change within the bracket that is not the only one,
        // or a skipped hour): search the offset actually in force near the wall time.
        const long near = OffsetSecondsAt(wallSec - OffsetSecondsAt(wallSec));
        const std::int64_t t3 = wallSec - near;
        // For a skipped time t3 fails as well and t1 stands. If UTC+1 becomes UTC+2 at 01:00 UTC,
        // 02:30 local gives t1 = 01:30 UTC, which shows as 03:30 local.
        t = t3 + OffsetSecondsAt(t3) == wallSec ? t3 : t1;
    }
    return t * 1000 + msPart;
}

TDateTime UnixMsToLocalDateTime(std::int64_t ms) {
    const std::int64_t sec = FloorDiv(ms, 1000);
    // The offset is looked up for the instant itself, so there is no ambiguity in this direction.
    // Converting the second pass of a repeated hour to local and back lands on the first.
    return FromWallMs(ms + static_cast<std::int64_t>(OffsetSecondsAt(sec)) * 1000);
}

TDateTime LocalToUtc(TDateTime local) { return FromWallMs(LocalDateTimeToUnixMs(local)); }

TDateTime UtcToLocal(TDateTime utc) { return UnixMsToLocalDateTime(WallMs(utc)); }

// ---- Text forms ----

std::string FormatStoredDate(TDateTime value) {
    const DateTimeParts p = DecodeDateTime(value);
    std::string out;
    AppendNumber(out, p.year, 4);
    out += '-';
    Append2(out, p.month);
    out += '-';
    Append2(out, p.day);
    return out;
}

std::string FormatStoredDateTime(TDateTime value) {
    const DateTimeParts p = DecodeDateTime(value);
    // Milliseconds are cut, not rounded: 12:00:00.999 is written as 12:00:00, so reading the text
    // back can give a slightly earlier value.
    std::string out = FormatStoredDate(value);
    out += ' ';
    Append2(out, p.hour);
    out += ':';
    Append2(out, p.minute);
    out += ':';
    Append2(out, p.second);
    return out;
}

std::string FormatDateTimeText(TDateTime value) {
    std::int64_t day = 0, ms = 0;
    SplitValue(value, day, ms);
    // The test is on the rounded milliseconds, so half a second after midnight still writes
    // "00:00:00".
    return ms == 0 ? FormatStoredDate(value) : FormatStoredDateTime(value);
}

bool TryParseStoredDate(std::string_view text, TDateTime& out) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
    size_t pos = 0;
    // Reads exactly `digits` ASCII digits and moves `pos` past them only on success, so
    // "2024-3-05" fails at the month.
    auto number = [&](size_t digits, int& value) {
        if (pos + digits > text.size()) return false;
        value = 0;
        for (size_t i = 0; i < digits; ++i) {
            const char c = text[pos + i];
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        pos += digits;
        return true;
    };
    auto literal = [&](char c) {
        if (pos >= text.size() || text[pos] != c) return false;
        ++pos;
        return true;
    };
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    if (!number(4, y) || !literal('-') || !number(2, mo) || !literal('-') || !number(2, d))
        return false;
    // A date alone leaves the time fields at 0, which is midnight. Seconds may be left out, but a
    // fraction can follow only after seconds and needs exactly three digits.
    if (pos < text.size()) {
        if (text[pos] != ' ' && text[pos] != 'T') return false;
        ++pos;
        if (!number(2, h) || !literal(':') || !number(2, mi)) return false;
        if (pos < text.size()) {
            if (!literal(':') || !number(2, s)) return false;
            if (pos < text.size() && (!literal('.') || !number(3, ms))) return false;
        }
        if (pos != text.size()) return false;
    }
    TDateTime date = 0, time = 0;
    // `out` is written only once date and time are both valid. "2024-03-05T06:00" gives 45356 +
    // 0.25 = 45356.25.
    if (!TryEncodeDate(y, mo, d, date) || !TryEncodeTime(h, mi, s, ms, time)) return false;
    out = JoinValue(static_cast<std::int64_t>(date), time);
    return true;
}

std::string FormatDateTimePattern(std::string_view pattern, TDateTime value) {
    const DateTimeParts p = DecodeDateTime(value);
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    auto startsWithLower = [&](size_t at, std::string_view word) {
        if (pattern.size() - at < word.size()) return false;
        for (size_t i = 0; i < word.size(); ++i)
            if (lower(pattern[at + i]) != word[i]) return false;
        return true;
    };
    // A 12-hour clock is used when the pattern holds an am/pm marker anywhere.
    bool twelveHour = false;
    for (size_t i = 0; i < pattern.size(); ++i)
        if (startsWithLower(i, "am/pm") || startsWithLower(i, "a/p")) twelveHour = true;

    std::string out;
    // Tells whether m or mm means minutes. Another specifier, or a character besides colon, blank
    // and dot, clears it, so in "hh:mm mm" the second mm is the month.
    bool lastWasHour = false;
    size_t i = 0;
    while (i < pattern.size()) {
        const char c = lower(pattern[i]);
        // A run is a stretch of the same letter in either case. Where a case lowers `run`, the
        // rest is read as a new specifier: "hhh" is hh followed by h.
        size_t run = 1;
        while (i + run < pattern.size() && lower(pattern[i + run]) == c) ++run;
        bool hour = false;
        switch (c) {
            case '"':
            case '\'': {
                // A quote without a partner takes the rest of the pattern. `continue` skips the
                // step by `run` because `i` is already set past the closing quote, and lastWasHour
                // stays as it was.
                const size_t end = pattern.find(pattern[i], i + 1);
                const size_t stop = end == std::string_view::npos ? pattern.size() : end;
                out.append(pattern.substr(i + 1, stop - i - 1));
                i = end == std::string_view::npos ? pattern.size() : end + 1;
                continue;
            }
            case 'y':
                if (run >= 3)
                    AppendNumber(out, p.year, 4);
                else
                    Append2(out, p.year % 100);
                break;
            case 'm':
                if (lastWasHour && run <= 2) {
                    AppendNumber(out, p.minute, static_cast<int>(run));
                } else if (run == 1 || run == 2) {
                    AppendNumber(out, p.month, static_cast<int>(run));
                } else if (run == 3) {
                    out += ShortMonthName(p.month);
                } else {
                    out += LongMonthName(p.month);
                    run = 4;
                }
                break;
            case 'd':
                if (run <= 2)
                    AppendNumber(out, p.day, static_cast<int>(run));
                else if (run == 3)
                    out += ShortDayName(p.dayOfWeek);
                else {
                    out += LongDayName(p.dayOfWeek);
                    run = 4;
                }
                break;
            case 'h': {
                run = std::min<size_t>(run, 2);
                int h = p.hour;
                // Hours 0 and 12 both show as 12, and 13 shows as 1.
                if (twelveHour) h = h % 12 == 0 ? 12 : h % 12;
                AppendNumber(out, h, static_cast<int>(run));
                hour = true;
                break;
            }
            case 'n':
                run = std::min<size_t>(run, 2);
                AppendNumber(out, p.minute, static_cast<int>(run));
                break;
            case 's':
                run = std::min<size_t>(run, 2);
                AppendNumber(out, p.second, static_cast<int>(run));
                break;
            case 'z':
                if (run >= 3) {
                    AppendNumber(out, p.millisecond, 3);
                    run = 3;
                } else {
                    AppendNumber(out, p.millisecond, 1);
                    run = 1;
                }
                break;
            case 'c':
                out += FormatDateTimeText(value);
                run = 1;
                break;
            case 'a':
                // The marker's first letter decides the case of the output. The run of a's is just
                // 1 long here, so `run` is set to the marker's length to step over all of it.
                if (startsWithLower(i, "am/pm")) {
                    const bool upper = pattern[i] == 'A';
                    out += p.hour < 12 ? (upper ? "AM" : "am") : (upper ? "PM" : "pm");
                    run = 5;
                } else if (startsWithLower(i, "a/p")) {
                    const bool upper = pattern[i] == 'A';
                    out += p.hour < 12 ? (upper ? 'A' : 'a') : (upper ? 'P' : 'p');
                    run = 3;
                } else {
                    out.append(pattern.substr(i, run));
                }
                break;
            default:
                out.append(pattern.substr(i, run));
                break;
        }
        // An hour stays "last" across separators so that "hh:mm" reads minutes.
        if (hour)
            lastWasHour = true;
        else if (c != ':' && c != ' ' && c != '.')
            lastWasHour = false;
        i += run;
    }
    return out;
}

}  // namespace tw
