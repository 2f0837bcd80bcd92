// Date-time values as the engine keeps them: a double counting days since 1899-12-30 00:00,
// the fraction being the time of day (0.5 is noon). Values are local time unless a routine
// says UTC. Before day 0 the integer part counts days backwards while the fraction still
// runs forward (-1.25 is 1899-12-29 06:00).
//
// Stored texts use one fixed, locale-free form whatever the user's locale:
//   date       yyyy-mm-dd            (FormatStoredDate)
//   date-time  yyyy-mm-dd hh:nn:ss   (FormatStoredDateTime; FormatDateTimeText leaves the
//                                     time out at exactly midnight)
// and TryParseStoredDate reads all of them back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tw {

using TDateTime = double;

inline constexpr double kHoursPerDay = 24.0;
inline constexpr std::int64_t kMsPerDay = 86'400'000;
inline constexpr std::int64_t kSecondsPerDay = 86'400;
// Day number of 1970-01-01 (the Unix epoch).
inline constexpr double kUnixEpochDays = 25569.0;

// The parts of a date-time value. `dayOfWeek` is 1 for Sunday to 7 for Saturday.
struct DateTimeParts {
    int year = 1899;
    int month = 12;
    int day = 30;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    int dayOfWeek = 7;
};

// ---- Clock ----

// The current local date and time, to the millisecond.
TDateTime Now();
// The current UTC date and time.
TDateTime NowUtc();
// Today's local date at midnight.
TDateTime Today();

// ---- Calendar ----

bool IsLeapYear(int year);
// Days in the month (28 to 31); 0 for a month outside 1 to 12.
int DaysInMonth(int year, int month);

// Encodes a date (years 1 to 9999). False, with `out` untouched, for an invalid date.
bool TryEncodeDate(int year, int month, int day, TDateTime& out);
// Encodes a time of day as a fraction of a day. False for hour > 23, minute > 59,
// second > 59 or millisecond > 999 (or any negative part).
bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& out);
// Date plus time; 0 when either part is invalid.
TDateTime EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                         int millisecond = 0);
// EncodeDateTime without the time; 0 for an invalid date.
TDateTime EncodeDate(int year, int month, int day);

// Splits a value into its parts, rounded to the nearest millisecond (a value that rounds up
// to midnight belongs to the next day). Values outside years 1 to 9999 are clamped.
DateTimeParts DecodeDateTime(TDateTime value);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond);

// 1 for Sunday to 7 for Saturday.
int DayOfWeek(TDateTime value);
// ISO 8601 week number (1 to 53) of the value's date; weeks start on Monday and week 1
// holds the year's first Thursday.
int IsoWeekOf(TDateTime value);
// The value moved by `months` calendar months, time of day kept; a day past the end of the
// target month becomes its last day (Jan 31 + 1 month is Feb 28 or 29).
TDateTime IncMonth(TDateTime value, int months);
// The date part (midnight of the value's day) and the time part.
TDateTime DateOf(TDateTime value);
TDateTime TimeOf(TDateTime value);

// ---- Names ----

// English names, fixed: for protocol texts that must not depend on any setting.
// `dayOfWeek` 1 = Sunday; `month` 1 = January. Empty outside the range.
std::string_view EnglishShortDayName(int dayOfWeek);
std::string_view EnglishLongDayName(int dayOfWeek);
std::string_view EnglishShortMonthName(int month);
std::string_view EnglishLongMonthName(int month);

// The process-wide day and month names that FormatDateTimePattern uses. They start as the
// English names; month names can be replaced for the whole process (thread-safe).
std::string ShortDayName(int dayOfWeek);
std::string LongDayName(int dayOfWeek);
std::string ShortMonthName(int month);
std::string LongMonthName(int month);
void SetShortMonthName(int month, std::string name);
void SetLongMonthName(int month, std::string name);
// Back to the English month names.
void ResetMonthNames();

// ---- Time zone and Unix time ----

// Local date-time to Unix milliseconds (since 1970-01-01 00:00 UTC) through the system's
// time zone rules, daylight saving included. A local time that the clock skipped (the hour
// lost when daylight saving starts) is read with the offset in force before the change; a
// local time that occurs twice is read as its first occurrence.
std::int64_t LocalDateTimeToUnixMs(TDateTime local);
// Unix milliseconds to the local date-time through the system's time zone rules.
TDateTime UnixMsToLocalDateTime(std::int64_t ms);
// Plain conversions between UTC date-time values and Unix time, no zone involved.
std::int64_t UtcDateTimeToUnixMs(TDateTime utc);
TDateTime UnixMsToUtcDateTime(std::int64_t ms);
// Conversions between local and UTC date-time values (through Unix time).
TDateTime LocalToUtc(TDateTime local);
TDateTime UtcToLocal(TDateTime utc);
// Offset of local time from UTC, in minutes (east positive), in force at the given instant.
int UtcOffsetMinutesAt(std::int64_t unixMs);

// ---- Text forms ----

// "yyyy-mm-dd" of the value's date.
std::string FormatStoredDate(TDateTime value);
// "yyyy-mm-dd hh:nn:ss".
std::string FormatStoredDateTime(TDateTime value);
// "yyyy-mm-dd hh:nn:ss", or "yyyy-mm-dd" alone when the time is exactly midnight: the
// combined date and time shown in logs and stored informational keys.
std::string FormatDateTimeText(TDateTime value);
// Reads the stored forms: "yyyy-mm-dd", optionally followed by a blank or "T" and
// "hh:nn", "hh:nn:ss" or "hh:nn:ss.zzz". Blanks and control characters around the text are
// ignored. False, with `out` untouched, for anything else (including an impossible date).
bool TryParseStoredDate(std::string_view text, TDateTime& out);

// Formats the value by a pattern; letters are case-insensitive:
//   yyyy year in four digits, yy two digits; m / mm month, mmm / mmmm short / long month
//   name; d / dd day, ddd / dddd short / long day name; h / hh hour; n / nn minute
//   (m or mm right after an hour is the minute too); s / ss second; z / zzz milliseconds;
//   am/pm and a/p switch to a 12-hour clock and write the marker; c the FormatDateTimeText
//   form; text in double or single quotes is copied without the quotes; every other
//   character is copied as it is.
std::string FormatDateTimePattern(std::string_view pattern, TDateTime value);

}  // namespace tw
