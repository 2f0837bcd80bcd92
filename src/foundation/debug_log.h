// The debug log and request pacing.
//
// The debug log is the text file "zq.log" in the data folder to which the parser threads append
// error lines (CR LF terminated). Lines from several threads never interleave; user names and
// passwords inside URLs are removed before a line is written; the file is kept below a size
// limit by moving it to "zq.log.1" (replacing the older one); and a failure to write it never
// reaches the caller.
//
// Request pacing turns a pause text, a number of seconds or two joined by "-", into the pause
// in milliseconds the queue waits before each request. Numbers are read and written with "."
// as the decimal separator whatever the locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/thread.h"

namespace tw {

// ---- Debug log ----------------------------------------------------------------------------------

// Size at which the debug log is moved aside before the next line.
inline constexpr std::int64_t kDebugLogLimitBytes = 8 * 1024 * 1024;

// Appends one line: with TimeStamp the local date and time ("yyyy-mm-dd hh:nn:ss"), a blank and
// Text; else Text alone. Line breaks inside Text become blanks, and credentials in URLs are
// removed. True when the line was written; a failure is only reported here.
bool WriteDebugLog(std::string_view Text, bool TimeStamp);
// The lock the debug log writes under; the engine's locks refer to it as DebugLogLock.
CriticalSection& DebugLogFileLock();
// Writes nothing and returns at once.
void WriteDebugLogCounters(std::string_view Text, int Flag);

// The debug log file (internal spelling): the one set by SetDebugLogFile, else "zq.log" in the
// data folder.
std::string DebugLogFileName();
// Points the debug log at another file; an empty name goes back to the data folder.
void SetDebugLogFile(std::string_view FileName);
// Changes the size limit (bytes; 0 or less restores kDebugLogLimitBytes).
void SetDebugLogLimit(std::int64_t Bytes);

// Text with the user name and password part removed from every URL ("scheme://user:pass@host"
// becomes "scheme://host").
std::string StripUrlCredentials(std::string_view Text);

// ---- Request pacing -----------------------------------------------------------------------------

// A pause setting: the upper and lower bounds in milliseconds and whether the range was written
// with a lower bound of 0.
struct DelayRange {
    std::int32_t Upper = 0;
    std::int32_t Lower = 0;
    bool ZeroLower = false;
};

// Reads a pause text: "a" gives Upper a x 1000 and Lower 0; "a-b" (the "-" not first) gives
// Lower a x 1000 and Upper b x 1000, and ZeroLower when Lower is 0. Values are truncated toward
// zero; a part that is not a number gives 0; negative results become 0; results above the
// 32-bit range are held at its largest value.
void ParseDelayRange(std::string_view Text, std::int32_t& Upper, std::int32_t& Lower,
                     bool& ZeroLower);
DelayRange ParseDelayRange(std::string_view Text);
// The inverse: "Lower-Upper" in seconds when Lower is above 0 or ZeroLower is set, else "Upper";
// each in the shortest form ("1.5", "3", "0.001").
void FormatDelayRange(std::int32_t Upper, std::int32_t Lower, bool ZeroLower, std::string& Text);
std::string FormatDelayRange(std::int32_t Upper, std::int32_t Lower, bool ZeroLower);

// The pause in milliseconds before a request: the project's own setting when given and its upper
// bound is above 0, else the program options' NPause, NRndPause and ZeroRndPause. Bounds below 0
// count as 0; a lower bound above the upper one swaps them; with a lower bound above 0 or
// ZeroLower the pause is drawn uniformly from lower to upper inclusive, else it is the upper
// bound. Safe on every thread.
std::int32_t RandomRequestPause(const DelayRange* ProjectPause);
// The same for a given setting, without the fall-back to the options.
std::int32_t RandomPauseFor(const DelayRange& Pause);

}  // namespace tw
