// The program's periodic work on an injected clock: the project scheduler of the minute tick,
// and the clocks it runs on (the system's in the program, a fake one in tests).
//
// Schedule kinds of a project ("When"): 0 none, 1 daily, 2 weekly, 3 monthly, 4 yearly at
// Hour:Minute local time; 5 every Hour hours and Minute minutes from the start of the last run.
//
// Kinds 1 to 4 start once in their minute: a project fires at most once per local date and
// time, so a second tick in the same minute, or the hour that comes twice when the clocks go
// back, starts nothing more. A tick that comes late starts what fell due in the minutes it
// missed (at most kCatchUpMinutes back), and so do the minutes that the clocks skip going
// forward; a start time that passes while the program is not running is not made up. Kind 5
// measures real elapsed time (across clock changes) and an interval of 0 never starts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace tw {

class TDClass;

// ---- Clocks -------------------------------------------------------------------------------------

class TShellClock {
public:
    virtual ~TShellClock() = default;
    // Seconds since the Unix epoch (UTC).
    virtual std::int64_t NowSeconds() const = 0;
};

class TSystemClock : public TShellClock {
public:
    std::int64_t NowSeconds() const override;
};

class TFakeClock : public TShellClock {
public:
    explicit TFakeClock(std::int64_t Start = 0) : now_(Start) {}
    std::int64_t NowSeconds() const override { return now_; }
    void Set(std::int64_t Seconds) { now_ = Seconds; }
    void Advance(std::int64_t Seconds) { now_ += Seconds; }

private:
    std::int64_t now_;
};

// The local calendar values of a moment (the process's time zone, TZ).
struct TLocalTime {
    int Year = 0, Month = 0, Day = 0;  // Month 1..12, Day 1..31
    int Hour = 0, Minute = 0, Second = 0;
    int DayOfWeek = 0;  // 1 Sunday .. 7 Saturday
    // Whole minutes of local wall-clock time since 1970-01-01 00:00 local (a key of the minute).
    std::int64_t WallMinute = 0;
};
TLocalTime LocalTimeOf(std::int64_t UtcSeconds);
// The UTC moment of a local date-time value (days since 30 December 1899, local time, as the
// project's dates are kept). When the local time occurs twice (the clocks went back), the later
// moment that is not after NotAfter, else the earlier; a time the clocks skipped counts on the
// scale before the change.
std::int64_t UtcSecondsOfLocal(double LocalDateTime, std::int64_t NotAfter = INT64_MAX);
// The local date-time value (days since 30 December 1899) of a moment.
double LocalDateTimeOf(std::int64_t UtcSeconds);

// Whether the automatic new-version check is due at Now (a local date-time value): NVCheck
// (days between checks) above 0 and Now later than the day NVLastCheck plus NVCheck days.
bool VersionCheckDue(std::int32_t NVCheck, std::int32_t NVLastCheck, double Now);

// ---- The project scheduler ------------------------------------------------------------------

// Minutes a late tick looks back for starts it missed.
inline constexpr int kCatchUpMinutes = 120;
// Tolerance of the every-N kind: a run that started at most this much less than the interval ago
// is due.
inline constexpr int kEveryNToleranceSeconds = 20;

// Whether a schedule of kinds 1 to 4 falls in the local minute T.
bool ScheduleMatches(const TDClass& Project, const TLocalTime& T);

class TProjectScheduler {
public:
    // What a tick does to a project; each may be empty.
    std::function<void(TDClass&)> Start;            // the start command (posted to the window)
    std::function<void(TDClass&)> Stop;             // the run-time limit was reached
    std::function<void(TDClass&)> SuspendToFile;    // ... and the project asks to be suspended
    std::function<void(TDClass&)> SavePeriodicQueue;  // "suspendtofileevery=" is due
    std::function<void(TDClass&)> SaveChangedMap;   // the URL map changed
    // Whether the computer is connected (kind 5 with CheckInet).
    std::function<bool()> InternetConnected;

    // One minute tick at the moment Now: every project in tree order, then the sequencer's
    // schedule object. Answers the number of starts.
    int MinuteTick(std::int64_t Now, const std::vector<TDClass*>& Projects, TDClass* SequencerSchedule);
    // The per-project step of a tick; answers whether the project was started.
    bool CheckProjectSchedule(TDClass& Project);

    // Forgets what the last tick saw (a new run of the program).
    void Reset();

private:
    // The UTC moment of a project's last start: the one this scheduler saw when it started the
    // run, else its local value converted (and kept while the value stays the same).
    std::int64_t LastStartUtc(const TDClass& Project);

    std::int64_t now_ = 0;
    TLocalTime local_;
    // The local minutes this tick stands for (the current one, and those a late tick missed).
    std::vector<TLocalTime> minutes_;
    std::int64_t lastWallMinute_ = INT64_MIN;
    // The local minute each project last fired in (by project id).
    std::unordered_map<std::int32_t, std::int64_t> fired_;
    struct KnownStart {
        double Local = 0;
        std::int64_t Utc = 0;
    };
    std::unordered_map<std::int32_t, KnownStart> starts_;
};

// True when the system has a default route (IPv4 or IPv6).
bool HasDefaultRoute();

}  // namespace tw
