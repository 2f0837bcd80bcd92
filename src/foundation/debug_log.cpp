/*
 * Appends lines to a size-limited log file and turns delay settings in seconds into pauses.
 * WriteDebugLog builds its line first, then takes the single lock that guards the file and the
 * log's settings, and AppendLine does the file work under it. For pacing, ParseDelayRange reads
 * text into milliseconds, FormatDelayRange writes it back, and RandomRequestPause picks the range
 * that RandomPauseFor draws from.
 */
#include "foundation/debug_log.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <random>

#include "foundation/datetime.h"
#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/program_options.h"
#include "foundation/thread_random.h"
#include "platform/paths.h"

namespace tw {

namespace {

// ---- Debug log ----------------------------------------------------------------------------------

struct LogState {
    // The engine's debug-log lock (one writer at a time, settings included): never destroyed,
    // so a thread still writing at exit never meets a freed lock.
    CriticalSection& mu = *new CriticalSection();
    std::string file;
    std::int64_t limit = kDebugLogLimitBytes;
};

LogState& Log() {
    static LogState state;
    return state;
}

}  // namespace

// Gives out the same lock the writers and setters take: while a caller holds it, other threads can
// neither write through WriteDebugLog nor change the log's settings.
CriticalSection& DebugLogFileLock() { return Log().mu; }

namespace {

std::string DefaultLogFile() {
    std::string folder = GetDataDir();
    if (folder.empty()) folder = DefaultDataFolder();
    if (folder.back() != '\\') folder += '\\';
    return folder + "zq.log";
}

bool IsSchemeChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
}

// Characters that end the authority part of a URL (or the URL itself).
bool EndsAuthority(char c) {
    return c == '/' || c == '?' || c == '#' || c == '\\' || c == '"' || c == '\'' || c == '<' ||
           c == '>' || static_cast<unsigned char>(c) <= ' ';
}

bool AppendLine(const std::string& file, std::int64_t limit, const std::string& line) {
    std::int64_t size = FileSize64ByName(file);
    // With a limit of 1000, a file of 950 bytes takes a 50-byte line but is moved aside for one of
    // 60. An empty file is not moved, so one line longer than the limit is still written.
    if (size > 0 && size + static_cast<std::int64_t>(line.size()) > limit) {
        // The full log moves aside; the one moved aside before goes. When it cannot move, the
        // line is dropped: the log never grows past its limit.
        if (!RenameFile(file, file + ".1", true)) return false;
    }
    FileHandle h = OpenFileAppend(file);
    if (h == InvalidHandle) {
        // The append open can fail because the file or its folder does not exist yet, so both are
        // created and the open is tried once more.
        ForceFileDirectories(file);
        FileHandle created = OpenOrCreateFile(file);
        if (created == InvalidHandle) return false;
        CloseFile(created);
        h = OpenFileAppend(file);
        if (h == InvalidHandle) return false;
    }
    bool ok = WriteExact(h, line.data(), static_cast<std::int64_t>(line.size()));
    // CloseFile comes first so that the handle is closed even after a failed write.
    return CloseFile(h) && ok;
}

// ---- Pacing
// ---------------------------------------------------------------------------------------

constexpr std::int32_t kMaxMs = std::numeric_limits<std::int32_t>::max();

std::string_view TrimSpaces(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Seconds in text form to milliseconds, truncated toward zero; 0 when it is not a number.
// Plain decimals are converted digit by digit, so 4.35 gives exactly 4350.
std::int64_t SecondsTextToMs(std::string_view text) {
    text = TrimSpaces(text);
    if (text.empty()) return 0;
    bool negative = false;
    std::string_view body = text;
    if (body.front() == '+' || body.front() == '-') {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    size_t i = 0;
    std::int64_t whole = 0;
    bool digits = false;
    bool overflow = false;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') {
        // Checked before each further digit, so `whole` stays far below the 64-bit limit however
        // long the text is, and `whole * 1000` cannot overflow.
        if (whole > kMaxMs) overflow = true;
        if (!overflow) whole = whole * 10 + (body[i] - '0');
        digits = true;
        ++i;
    }
    std::int64_t frac = 0;
    if (i < body.size() && body[i] == '.') {
        ++i;
        int n = 0;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') {
            // Digits past the third are dropped and missing ones filled with zeros: for "4.35",
            // frac goes from 35 to 350 and the result is 4 * 1000 + 350.
            if (n < 3) frac = frac * 10 + (body[i] - '0');
            ++n;
            digits = true;
            ++i;
        }
        for (; n < 3; ++n) frac *= 10;
    }
    if (digits && i == body.size()) {
        std::int64_t ms = overflow ? std::int64_t{kMaxMs} + 1 : whole * 1000 + frac;
        return negative ? -ms : ms;
    }
    // Other number forms ("1e3"): through a double, held inside the 32-bit range.
    double value = 0;
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    // The whole body must be used up, so "5s" gives 0. The finite check is needed because
    // from_chars also accepts "inf" and "nan".
    if (ec != std::errc() || end != body.data() + body.size() || !std::isfinite(value)) return 0;
    if (negative) value = -value;
    double ms = std::trunc(value * 1000.0);
    if (ms > kMaxMs) return std::int64_t{kMaxMs} + 1;
    if (ms < -static_cast<double>(kMaxMs)) return -(std::int64_t{kMaxMs} + 1);
    return static_cast<std::int64_t>(ms);
}

std::int32_t ClampMs(std::int64_t ms) {
    if (ms < 0) return 0;
    if (ms > kMaxMs) return kMaxMs;
    return static_cast<std::int32_t>(ms);
}

std::string MsToSecondsText(std::int32_t ms) {
    std::int64_t v = ms;
    std::string out;
    if (v < 0) {
        out += '-';
        v = -v;
    }
    out += std::to_string(v / 1000);
    std::int64_t frac = v % 1000;
    if (frac != 0) {
        std::string f = std::to_string(frac);
        // The remainder needs its leading zeros back: 4050 ms leaves 50, which becomes "050" and
        // then "05", giving "4.05".
        f.insert(0, 3 - f.size(), '0');
        while (f.back() == '0') f.pop_back();
        out += '.';
        out += f;
    }
    return out;
}

}  // namespace

// ---- Debug log ----------------------------------------------------------------------------------

std::string StripUrlCredentials(std::string_view Text) {
    std::string out;
    size_t i = 0;
    while (i < Text.size()) {
        size_t sep = Text.find("://", i);
        if (sep == std::string_view::npos) break;
        // Only a real scheme (letters first) opens a URL.
        size_t schemeStart = sep;
        while (schemeStart > i && IsSchemeChar(Text[schemeStart - 1])) --schemeStart;
        size_t hostStart = sep + 3;
        size_t end = hostStart;
        while (end < Text.size() && !EndsAuthority(Text[end])) ++end;
        std::string_view authority = Text.substr(hostStart, end - hostStart);
        // The last @ counts, since a password may itself hold one: from "u:p@q@host" only "host"
        // is kept.
        size_t at = authority.rfind('@');
        out.append(Text.substr(i, hostStart - i));
        if (schemeStart < sep && at != std::string_view::npos) {
            out.append(authority.substr(at + 1));
        } else {
            out.append(authority);
        }
        i = end;
    }
    out.append(Text.substr(std::min(i, Text.size())));
    return out;
}

bool WriteDebugLog(std::string_view Text, bool TimeStamp) {
    try {
        std::string line;
        if (TimeStamp) line = FormatDateTimeText(Now()) + " ";
        line += StripUrlCredentials(Text);
        for (char& c : line) {
            // Line breaks in the text become blanks so that one call adds one line; the real line
            // end must therefore be added after this loop.
            if (c == '\r' || c == '\n') c = ' ';
        }
        line += "\r\n";
        LogState& log = Log();
        CriticalSectionGuard lock(log.mu);
        std::string file = log.file.empty() ? DefaultLogFile() : log.file;
        return AppendLine(file, log.limit, line);
    } catch (const std::exception&) {
        // Out of memory or a failing clock: the log is never worth an error of the caller.
        return false;
    }
}

void WriteDebugLogCounters(std::string_view, int) {}

std::string DebugLogFileName() {
    LogState& log = Log();
    CriticalSectionGuard lock(log.mu);
    return log.file.empty() ? DefaultLogFile() : log.file;
}

void SetDebugLogFile(std::string_view FileName) {
    LogState& log = Log();
    CriticalSectionGuard lock(log.mu);
    // An empty name goes back to the default file. Nothing is opened or checked until the next
    // write.
    log.file = std::string(FileName);
}

void SetDebugLogLimit(std::int64_t Bytes) {
    LogState& log = Log();
    CriticalSectionGuard lock(log.mu);
    // Zero or a negative limit restores the default. A file already over the new limit is moved
    // aside at the next write.
    log.limit = Bytes > 0 ? Bytes : kDebugLogLimitBytes;
}

// ---- Request pacing -----------------------------------------------------------------------------

void ParseDelayRange(std::string_view Text, std::int32_t& Upper, std::int32_t& Lower,
                     bool& ZeroLower) {
    ZeroLower = false;
    // The search starts at index 1 so that a leading minus is taken as a sign, not as the
    // separator.
    size_t dash = Text.size() > 1 ? Text.find('-', 1) : std::string_view::npos;
    if (dash == std::string_view::npos) {
        Upper = ClampMs(SecondsTextToMs(Text));
        Lower = 0;
        return;
    }
    std::int64_t lower = SecondsTextToMs(Text.substr(0, dash));
    std::int64_t upper = SecondsTextToMs(Text.substr(dash + 1));
    // Keeps "0-5", a random pause from 0 to 5 seconds, apart from "5", a fixed one; both have
    // Lower 0. A lower part that is not a number counts as 0 too.
    if (lower == 0) ZeroLower = true;
    Upper = ClampMs(upper);
    Lower = ClampMs(lower);
}

DelayRange ParseDelayRange(std::string_view Text) {
    DelayRange d;
    ParseDelayRange(Text, d.Upper, d.Lower, d.ZeroLower);
    return d;
}

void FormatDelayRange(std::int32_t Upper, std::int32_t Lower, bool ZeroLower, std::string& Text) {
    // The ZeroLower case writes "0-5", so parsing the text again restores the flag.
    if (Lower > 0 || ZeroLower) {
        Text = MsToSecondsText(Lower) + "-" + MsToSecondsText(Upper);
    } else {
        Text = MsToSecondsText(Upper);
    }
}

std::string FormatDelayRange(std::int32_t Upper, std::int32_t Lower, bool ZeroLower) {
    std::string text;
    FormatDelayRange(Upper, Lower, ZeroLower, text);
    return text;
}

std::int32_t RandomPauseFor(const DelayRange& Pause) {
    std::int32_t upper = Pause.Upper < 0 ? 0 : Pause.Upper;
    std::int32_t lower = Pause.Lower < 0 ? 0 : Pause.Lower;
    // The distribution needs lower <= upper, and ParseDelayRange keeps reversed bounds as given,
    // so they are swapped here. With lower at 0 no swap is needed, as upper is at least 0 by now.
    if (lower > 0 && upper < lower) std::swap(upper, lower);
    if (lower > 0 || Pause.ZeroLower) {
        std::uniform_int_distribution<std::int32_t> dist(lower, upper);
        return dist(ThreadRandom());
    }
    return upper;
}

std::int32_t RandomRequestPause(const DelayRange* ProjectPause) {
    // A project range counts only with Upper above 0; otherwise, even if its Lower is set, the
    // pause comes from the current options.
    if (ProjectPause != nullptr && ProjectPause->Upper > 0) return RandomPauseFor(*ProjectPause);
    auto o = CurrentOptions();
    return RandomPauseFor(DelayRange{o->NPause, o->NRndPause, o->ZeroRndPause});
}

}  // namespace tw
