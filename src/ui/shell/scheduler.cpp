/*
 * Decides at each minute tick which projects to start, stop or save, and converts between UTC
 * seconds, local calendar fields and local day values. MinuteTick fixes the moment in now_ and
 * lists the local minutes it stands for in minutes_; CheckProjectSchedule reads both, so they must
 * be set first, and acts on a project through the callbacks. fired_ and starts_ carry knowledge
 * from tick to tick under the project's id, so two objects with the same id would share one
 * record.
 */
#include "ui/shell/scheduler.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <string>

#include "foundation/strsearch.h"
#include "store/project.h"

namespace tw {

namespace {

// Days from 1899-12-30 (the date values' zero) to 1970-01-01.
constexpr std::int64_t kUnixEpochDay = 25569;
// A bit set of weekdays in the weekly kind: this bit and bits 0..6 for Sunday..Saturday.
constexpr std::int32_t kWeekdaySetFlag = 0x100;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t Y, unsigned M, unsigned D) {
    // Counting the year from March puts the leap day last, so one formula gives all month offsets.
    // For 1970-01-01, Y becomes 1969, Era 4, Yoe 369, Doy 306 and Doe 135080, and 4 * 146097 +
    // 135080 - 719468 is 0.
    Y -= M <= 2;
    const std::int64_t Era = (Y >= 0 ? Y : Y - 399) / 400;
    const unsigned Yoe = unsigned(Y - Era * 400);
    const unsigned Doy = (153 * (M + (M > 2 ? -3 : 9)) + 2) / 5 + D - 1;
    const unsigned Doe = Yoe * 365 + Yoe / 4 - Yoe / 100 + Doy;
    return Era * 146097 + std::int64_t(Doe) - 719468;
}

// Inverse of DaysFromCivil: Yoe takes the leap days out of Doe before dividing by 365. Day 0 gives
// Doe 135080, Yoe 369, Doy 306 and Mp 10, hence 1 January 1970.
void CivilFromDays(std::int64_t Z, int& Y, int& M, int& D) {
    Z += 719468;
    const std::int64_t Era = (Z >= 0 ? Z : Z - 146096) / 146097;
    const unsigned Doe = unsigned(Z - Era * 146097);
    const unsigned Yoe = (Doe - Doe / 1460 + Doe / 36524 - Doe / 146096) / 365;
    const unsigned Doy = Doe - (365 * Yoe + Yoe / 4 - Yoe / 100);
    const unsigned Mp = (5 * Doy + 2) / 153;
    D = int(Doy - (153 * Mp + 2) / 5 + 1);
    M = int(Mp < 10 ? Mp + 3 : Mp - 9);
    Y = int(std::int64_t(Yoe) + Era * 400 + (M <= 2));
}

// The calendar fields of a local wall-clock minute.
TLocalTime FromWallMinute(std::int64_t WallMinute) {
    TLocalTime T;
    // Rounds down before 1970 as well: minute -1 gives day -1 and InDay 1439, which is 23:59 of
    // the day before.
    const std::int64_t Days = WallMinute >= 0 ? WallMinute / 1440 : (WallMinute - 1439) / 1440;
    const std::int64_t InDay = WallMinute - Days * 1440;
    CivilFromDays(Days, T.Year, T.Month, T.Day);
    T.Hour = int(InDay / 60);
    T.Minute = int(InDay % 60);
    // 1970-01-01 was a Thursday (5 in 1 = Sunday numbering).
    T.DayOfWeek = int(((Days % 7) + 7 + 4) % 7) + 1;
    T.WallMinute = WallMinute;
    return T;
}

bool Downloading(const TDClass& P) { return P.Running.load() || P.QueuedCount.load() > 0; }

}  // namespace

std::int64_t TSystemClock::NowSeconds() const { return std::int64_t(std::time(nullptr)); }

TLocalTime LocalTimeOf(std::int64_t UtcSeconds) {
    const std::time_t T = std::time_t(UtcSeconds);
    std::tm Tm{};
    localtime_r(&T, &Tm);
    TLocalTime L;
    L.Year = Tm.tm_year + 1900;
    L.Month = Tm.tm_mon + 1;
    L.Day = Tm.tm_mday;
    L.Hour = Tm.tm_hour;
    L.Minute = Tm.tm_min;
    L.Second = Tm.tm_sec;
    L.DayOfWeek = Tm.tm_wday + 1;
    // Two moments share this value when the clocks go back, which is what lets fired_ block a
    // second start.
    L.WallMinute = DaysFromCivil(L.Year, unsigned(L.Month), unsigned(L.Day)) * 1440 + L.Hour * 60 + L.Minute;
    return L;
}

double LocalDateTimeOf(std::int64_t UtcSeconds) {
    const TLocalTime L = LocalTimeOf(UtcSeconds);
    const std::int64_t Days = DaysFromCivil(L.Year, unsigned(L.Month), unsigned(L.Day)) + kUnixEpochDay;
    return double(Days) + (L.Hour * 3600 + L.Minute * 60 + L.Second) / 86400.0;
}

bool VersionCheckDue(std::int32_t NVCheck, std::int32_t NVLastCheck, double Now) {
    // The sum is made in 64 bits so that it cannot overflow. With a last check on day 45000 and 30
    // days between checks, Now must be past 45030.0.
    return NVCheck > 0 && Now > double(std::int64_t(NVLastCheck) + NVCheck);
}

std::int64_t UtcSecondsOfLocal(double LocalDateTime, std::int64_t NotAfter) {
    const double DayPart = std::floor(LocalDateTime);
    const std::int64_t Days = std::int64_t(DayPart) - kUnixEpochDay;
    // Rounding absorbs the binary error of the day fraction. A result of 86400 matches no clock
    // reading in the loop, so it falls to the last mktime, which carries it into the next day.
    std::int64_t Secs = std::llround((LocalDateTime - DayPart) * 86400.0);
    int Y = 0, M = 0, D = 0;
    CivilFromDays(Days, Y, M, D);
    std::int64_t Candidates[2];
    int Found = 0;
    // Both daylight-saving flags are tried, as an ambiguous time has a moment under each; a moment
    // found twice is kept once.
    for (int Dst : {0, 1}) {
        std::tm Tm{};
        Tm.tm_year = Y - 1900;
        Tm.tm_mon = M - 1;
        Tm.tm_mday = D;
        Tm.tm_hour = int(Secs / 3600);
        Tm.tm_min = int(Secs / 60 % 60);
        Tm.tm_sec = int(Secs % 60);
        Tm.tm_isdst = Dst;
        const std::time_t T = mktime(&Tm);
        if (T == std::time_t(-1)) continue;
        // Only a reading that gives back the same wall-clock time is a true one.
        const TLocalTime Back = LocalTimeOf(std::int64_t(T));
        if (Back.Year == Y && Back.Month == M && Back.Day == D &&
            Back.Hour * 3600 + Back.Minute * 60 + Back.Second == Secs &&
            (Found == 0 || Candidates[0] != std::int64_t(T)))
            Candidates[Found++] = std::int64_t(T);
    }
    if (Found == 1) return Candidates[0];
    if (Found == 2) {
        const std::int64_t Early = std::min(Candidates[0], Candidates[1]);
        const std::int64_t Late = std::max(Candidates[0], Candidates[1]);
        return Late <= NotAfter ? Late : Early;
    }
    // A time in the hour the clocks skip: as if on the wall clock's scale.
    std::tm Tm{};
    Tm.tm_year = Y - 1900;
    Tm.tm_mon = M - 1;
    Tm.tm_mday = D;
    Tm.tm_sec = int(Secs);
    Tm.tm_isdst = -1;
    return std::int64_t(mktime(&Tm));
}

bool ScheduleMatches(const TDClass& P, const TLocalTime& T) {
    if (P.When < 1 || P.When > 4) return false;
    if (T.Hour != P.Hour || T.Minute != P.Minute) return false;
    switch (P.When) {
        case 1:
            return true;
        case 2:
            if (P.Weekday >= 0 && P.Weekday <= 6) return P.Weekday + 1 == T.DayOfWeek;
            // The flag lies outside 0..6, so a set is not mistaken for a single day: 0x10A holds
            // bits 1 and 3 and matches Monday and Wednesday.
            return (P.Weekday & kWeekdaySetFlag) != 0 && (P.Weekday & (1 << (T.DayOfWeek - 1))) != 0;
        case 3:
            // Day counts from 0, so 30 means the 31st and matches nothing in shorter months.
            return P.Day + 1 == T.Day;
        case 4:
            return P.Day + 1 == T.Day && P.Month + 1 == T.Month;
    }
    return false;
}

void TProjectScheduler::Reset() {
    // Without a last minute the next tick covers its own minute and catches up on nothing.
    lastWallMinute_ = INT64_MIN;
    fired_.clear();
    starts_.clear();
}

std::int64_t TProjectScheduler::LastStartUtc(const TDClass& P) {
    auto [It, New] = starts_.try_emplace(P.IID);
    // New must be tested too: a fresh entry holds Local 0 and would pass for an already converted
    // LastStart of 0.
    if (New || It->second.Local != P.LastStart)
        It->second = {P.LastStart, UtcSecondsOfLocal(P.LastStart, now_)};
    return It->second.Utc;
}

int TProjectScheduler::MinuteTick(std::int64_t Now, const std::vector<TDClass*>& Projects,
                                  TDClass* SequencerSchedule) {
    now_ = Now;
    local_ = LocalTimeOf(Now);
    minutes_.clear();
    if (lastWallMinute_ != INT64_MIN && local_.WallMinute > lastWallMinute_) {
        // After minute 1000, a tick at 1003 adds 1001 and 1002; a tick at 5000 begins at 4881,
        // which makes 120 minutes with the current one.
        const std::int64_t First = std::max(lastWallMinute_ + 1, local_.WallMinute - kCatchUpMinutes + 1);
        for (std::int64_t M = First; M < local_.WallMinute; ++M) minutes_.push_back(FromWallMinute(M));
    }
    minutes_.push_back(local_);
    // Ticks only move this forward, so during a repeated hour nothing is caught up until the wall
    // clock passes its earlier high mark.
    if (local_.WallMinute > lastWallMinute_ || lastWallMinute_ == INT64_MIN) lastWallMinute_ = local_.WallMinute;
    int Starts = 0;
    for (TDClass* P : Projects)
        if (P && CheckProjectSchedule(*P)) ++Starts;
    if (SequencerSchedule && CheckProjectSchedule(*SequencerSchedule)) ++Starts;
    return Starts;
}

bool TProjectScheduler::CheckProjectSchedule(TDClass& P) {
    // MapChanged is not cleared here; while it stays set, the callback runs again at each check.
    if (P.MapChanged && SaveChangedMap) SaveChangedMap(P);
    // The run-time limit; nothing else is looked at for the project in this tick.
    if (P.LimBTime && Downloading(P) &&
        now_ - LastStartUtc(P) > std::int64_t(P.LimTime) * 60) {
        if (LowerAscii(P.AdditionalOptions).find("suspendtofileonlimit=") != std::string::npos) {
            if (SuspendToFile) SuspendToFile(P);
        } else if (Stop) {
            Stop(P);
        }
        return false;
    }
    if (!P.SuspendEveryFile.empty() && P.SuspendEveryInterval > 0 &&
        now_ > UtcSecondsOfLocal(P.SuspendEveryStart + P.SuspendEveryInterval, now_)) {
        // The new period runs from this tick and not from the missed due time, so a long gap
        // brings one save, not a burst.
        P.SuspendEveryStart = LocalDateTimeOf(now_);
        if (SavePeriodicQueue) SavePeriodicQueue(P);
    }
    bool Due = false;
    if (P.When == 5) {
        const std::int64_t Interval = std::int64_t(P.Hour) * 3600 + std::int64_t(P.Minute) * 60;
        if (Interval <= 0) return false;  // an interval of 0 never starts
        const std::int64_t Elapsed = P.LastStart == 0 ? INT64_MAX : now_ - LastStartUtc(P);
        // For 1 hour 30 minutes the interval is 5400 seconds and a run is due from 5380, so a tick
        // that lands slightly early does not delay the start by a whole tick.
        if (Elapsed < Interval - kEveryNToleranceSeconds) return false;
        // Nothing is recorded while offline, so the next tick tries again.
        if (P.CheckInet && !(InternetConnected ? InternetConnected() : HasDefaultRoute())) return false;
        Due = true;
    } else if (P.When >= 1 && P.When <= 4) {
        // The newest minute of this tick in which the schedule falls, once.
        for (auto It = minutes_.rbegin(); It != minutes_.rend(); ++It) {
            if (!ScheduleMatches(P, *It)) continue;
            auto [Fired, New] = fired_.try_emplace(P.IID, It->WallMinute);
            // This minute was already served; leaving the loop also keeps older missed minutes
            // from starting the project.
            if (!New && Fired->second == It->WallMinute) break;
            Fired->second = It->WallMinute;
            Due = true;
            break;
        }
    }
    if (Due && Start) {
        Start(P);
        // A run started now: its start is this moment, whatever its local value reads.
        if (P.LastStart != 0) starts_[P.IID] = {P.LastStart, now_};
    }
    return Due;
}

bool HasDefaultRoute() {
    std::ifstream V4("/proc/net/route");
    std::string Line;
    std::getline(V4, Line);  // the heading
    while (std::getline(V4, Line)) {
        // Iface Destination Gateway ...: a destination of 00000000 is the default route.
        const std::size_t Tab = Line.find('\t');
        if (Tab != std::string::npos && Line.compare(Tab + 1, 8, "00000000") == 0) return true;
    }
    std::ifstream V6("/proc/net/ipv6_route");
    // The 35 characters compared are 32 hex digits of destination, a space and a prefix length of
    // 0; loopback entries do not count. A file that cannot be opened gives no lines, hence no
    // route.
    while (std::getline(V6, Line))
        if (Line.compare(0, 35, "00000000000000000000000000000000 00") == 0 && Line.find(" lo") == std::string::npos)
            return true;
    return false;
}

}  // namespace tw
