// The project scheduler on a fake clock: schedule kinds as tables, once-per-minute starts, late
// and doubled ticks, run-time limits, and whole simulated days of many projects (a normal day
// and both clock changes of Europe/Berlin) against starts computed independently in Python.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "store/project.h"
#include "support/test_support.h"
#include "ui/shell/scheduler.h"

using namespace tw;

namespace {

// 2024-06-15 00:00 in Europe/Berlin (a Saturday), and the days the clocks change.
constexpr std::int64_t kJune15 = 1718402400;
// Midnight here is still winter time, one hour ahead of UTC. The local day has 23 hours, or 1380
// minutes.
constexpr std::int64_t kMarch31 = 1711839600;    // 02:00 becomes 03:00
// Midnight here is still summer time, two hours ahead of UTC. The local day has 25 hours, or 1500
// minutes.
constexpr std::int64_t kOctober27 = 1729980000;  // 03:00 becomes 02:00

// A scheduler whose callbacks record what it asks for. They capture this, so a Ticker must stay
// where it was built: the callbacks of a copy would still write into the original.
struct Ticker {
    TProjectScheduler S;
    std::vector<std::int32_t> Started;
    std::vector<std::string> Actions;
    std::int64_t Now = 0;
    Ticker() {
        S.Start = [this](TDClass& P) {
            Started.push_back(P.IID);
            // The start is stamped with the simulated time, not the machine's. Interval schedules
            // and run-time limits are measured from LastStart.
            P.LastStart = LocalDateTimeOf(Now);
        };
        S.Stop = [this](TDClass& P) { Actions.push_back("stop " + std::to_string(P.IID)); };
        S.SuspendToFile = [this](TDClass& P) { Actions.push_back("suspend " + std::to_string(P.IID)); };
        S.InternetConnected = [] { return true; };
    }
    int Tick(std::int64_t T, std::vector<TDClass*> Projects) {
        // Now has to be set before MinuteTick, because the Start callback reads it during the
        // call.
        Now = T;
        return S.MinuteTick(T, Projects, nullptr);
    }
};

// When picks the kind: 1 daily, 2 weekly, 3 monthly, 4 yearly, 5 every N. Hour and Minute are a
// time of day for kinds 1 to 4 and the length of the interval for kind 5.
std::unique_ptr<TDClass> Scheduled(std::int32_t IID, int When, int Hour, int Minute) {
    auto P = std::make_unique<TDClass>();
    P->IID = IID;
    P->When = When;
    P->Hour = Hour;
    P->Minute = Minute;
    return P;
}

TEST(Scheduler, KindsByCalendar) {
    twtest::ZoneScope Zone("Europe/Berlin");
    struct Row {
        const char* Name;
        // Weekday counts from Sunday as 0, so 6 is Saturday. With 256 added it is a set with one
        // bit for each day: 2 is bit 1, Monday, and 32 is bit 5, Friday. Day and Month count from
        // 0, so Day 14 with Month 5 is June 15. Day 30 is the 31st, and on June 30, the last day
        // of that month, it isn't moved forward to fit.
        int When, Weekday, Day, Month;
        std::int64_t At;  // the local day, at 08:15
        bool Due;
    } Rows[] = {
        {"daily", 1, 0, 0, 0, kJune15, true},
        {"weekly on Sunday, a Saturday", 2, 0, 0, 0, kJune15, false},
        {"weekly on Saturday", 2, 6, 0, 0, kJune15, true},
        {"weekly on Sunday", 2, 0, 0, 0, kJune15 + 86400, true},
        {"weekly set Monday and Friday, on Monday", 2, 256 + 2 + 32, 0, 0, kJune15 + 2 * 86400, true},
        {"weekly set Monday and Friday, on Saturday", 2, 256 + 2 + 32, 0, 0, kJune15, false},
        {"weekly 7 without the set bit", 2, 7, 0, 0, kJune15, false},
        {"monthly 15th", 3, 0, 14, 0, kJune15, true},
        {"monthly 31st in June never", 3, 0, 30, 0, kJune15 + 15 * 86400, false},
        {"yearly June 15", 4, 0, 14, 5, kJune15, true},
        {"yearly May 15", 4, 0, 14, 4, kJune15, false},
        {"kind 6 is nothing", 6, 0, 0, 0, kJune15, false},
        {"kind 0 is nothing", 0, 0, 0, 0, kJune15, false},
    };
    for (const Row& R : Rows) {
        auto P = Scheduled(1, R.When, 8, 15);
        P->Weekday = R.Weekday;
        P->Day = R.Day;
        P->Month = R.Month;
        Ticker X;
        // 08:14:02 local time. Besides showing that nothing starts early, this tick gives the
        // scheduler a previous tick, so the next one, at 08:15:02, is not the first of its run.
        X.Tick(R.At + 8 * 3600 + 14 * 60 + 2, {P.get()});
        EXPECT_TRUE(X.Started.empty()) << R.Name << ": a minute early";
        X.Tick(R.At + 8 * 3600 + 15 * 60 + 2, {P.get()});
        EXPECT_EQ(X.Started.size(), R.Due ? 1u : 0u) << R.Name;
    }
}

TEST(Scheduler, OnceInItsMinuteWhateverTheTicks) {
    twtest::ZoneScope Zone("Europe/Berlin");
    auto P = Scheduled(7, 1, 8, 15);
    Ticker X;
    const std::int64_t At = kJune15 + 8 * 3600 + 15 * 60;
    // The ticks fall at 08:14:02, 08:15:01, 08:15:40 and 08:16:10. The second one starts the
    // project; the third is in the same minute and the fourth must not take 08:15 for a missed
    // minute.
    X.Tick(At - 58, {P.get()});
    X.Tick(At + 1, {P.get()});
    X.Tick(At + 40, {P.get()});  // a second tick in the same minute
    X.Tick(At + 70, {P.get()});
    EXPECT_EQ(X.Started, std::vector<std::int32_t>{7});
    // A tick that comes late still starts what fell due in the minute it missed.
    Ticker Late;
    Late.Tick(At - 58, {P.get()});
    // 08:16:05, with no tick during 08:15. P still carries the LastStart that X gave it at
    // 08:15:01, and a new scheduler starts it all the same: for a daily project LastStart is no
    // bar to a start.
    Late.Tick(At + 65, {P.get()});
    EXPECT_EQ(Late.Started, std::vector<std::int32_t>{7});
    // The first tick of a run looks at its own minute only: a start time that passed while the
    // program was not running is not made up.
    Ticker Fresh;
    Fresh.Tick(At + 65, {P.get()});
    EXPECT_TRUE(Fresh.Started.empty());
}

TEST(Scheduler, EveryNFromTheLastStart) {
    twtest::ZoneScope Zone("Europe/Berlin");
    const std::int64_t T = kJune15 + 12 * 3600 + 2;
    struct Row {
        const char* Name;
        // The interval: 1 and 0 make 3600 seconds, 0 and 30 make 1800. A start 3585 seconds ago is
        // due although 15 seconds are missing, while 3570 is not, so the tolerance ends somewhere
        // between 15 and 30 seconds. An interval of 0 means no starts at all, even for a project
        // that has not run yet.
        int Hour, Minute;
        std::int64_t Ago;  // seconds since the last start; -1 never started
        // Connected matters when CheckInet is set. Both rows that set it are long due, 3600
        // seconds against an interval of 1800, so the connection alone decides.
        bool CheckInet, Connected, Due;
    } Rows[] = {
        {"never started", 1, 0, -1, false, true, true},
        {"one hour, 59:45 ago (tolerance)", 1, 0, 3585, false, true, true},
        {"one hour, 59:30 ago", 1, 0, 3570, false, true, false},
        {"interval 0 never", 0, 0, -1, false, true, false},
        {"interval 0 never, long ago", 0, 0, 99999, false, true, false},
        {"offline", 0, 30, 3600, true, false, false},
        {"online", 0, 30, 3600, true, true, true},
    };
    for (const Row& R : Rows) {
        auto P = Scheduled(3, 5, R.Hour, R.Minute);
        P->CheckInet = R.CheckInet;
        // For -1 LastStart keeps its default, which the scheduler has to read as no start yet.
        if (R.Ago >= 0) P->LastStart = LocalDateTimeOf(T - R.Ago);
        Ticker X;
        const bool Connected = R.Connected;
        X.S.InternetConnected = [Connected] { return Connected; };
        X.Tick(T, {P.get()});
        EXPECT_EQ(X.Started.size(), R.Due ? 1u : 0u) << R.Name;
    }
}

TEST(Scheduler, RunTimeLimitStopsOrSuspendsAndSkipsTheSchedule) {
    twtest::ZoneScope Zone("Europe/Berlin");
    // 08:15:02, the very minute the daily schedule is due. An empty Started list therefore shows
    // that the limit comes before the schedule.
    const std::int64_t T = kJune15 + 8 * 3600 + 15 * 60 + 2;
    for (bool Suspend : {false, true}) {
        auto P = Scheduled(4, 1, 8, 15);
        P->LimBTime = true;
        P->LimTime = 30;
        P->QueuedCount = 5;
        // LimTime is in minutes: 31 minutes of running exceed the 30 allowed here, and the 29
        // minutes further down do not.
        P->LastStart = LocalDateTimeOf(T - 31 * 60);
        // The option line with a file name is what turns the stop into a suspend.
        if (Suspend) P->AdditionalOptions = "SuspendToFileOnLimit=c:\\q.qbq";
        Ticker X;
        X.Tick(T, {P.get()});
        EXPECT_TRUE(X.Started.empty());
        EXPECT_EQ(X.Actions, std::vector<std::string>{Suspend ? "suspend 4" : "stop 4"});
    }
    // Within its limit the schedule is looked at as usual.
    auto P = Scheduled(4, 1, 8, 15);
    P->LimBTime = true;
    P->LimTime = 30;
    P->QueuedCount = 5;
    P->LastStart = LocalDateTimeOf(T - 29 * 60);
    Ticker X;
    X.Tick(T, {P.get()});
    EXPECT_TRUE(X.Actions.empty());
    EXPECT_EQ(X.Started.size(), 1u);
}

// ---- Whole days against the independent computation ----------------------------------------------

struct Lcg {
    std::uint64_t S;
    // Gives 0 to Below - 1; Below must not be 0. The multiplication is meant to wrap at 64 bits,
    // which unsigned arithmetic defines. The result is taken from the upper 31 bits, because the
    // low bits of such a generator repeat after short periods. A seed gives the same projects on
    // every platform.
    std::uint32_t Next(std::uint32_t Below) {
        S = S * 6364136223846793005ull + 1442695040888963407ull;
        return std::uint32_t(S >> 33) % Below;
    }
};

// Runs the same projects and ticks through the scheduler and through the Python reference. The
// result is empty when both list the same starts in the same order; otherwise it holds the first
// difference and then the two counts.
std::vector<std::string> SimulateDay(const char* Zone, std::int64_t Midnight, int Count, std::uint64_t Seed) {
    twtest::ZoneScope Z(Zone);
    Lcg R{Seed};
    std::vector<std::unique_ptr<TDClass>> Projects;
    // The last starts as Unix seconds, which the reference wants, beside the local date and time
    // kept in the project; -1 means none.
    std::vector<std::int64_t> Last;
    for (int I = 0; I < Count; ++I) {
        auto P = std::make_unique<TDClass>();
        P->IID = I + 1;
        // Kinds 0 to 5, so some projects have no schedule. The order of the draws is part of the
        // test data: one draw more or less changes every project after it.
        P->When = int(R.Next(6));
        P->Hour = int(R.Next(24));
        P->Minute = int(R.Next(60));
        // Half the projects get a single weekday, the other half a set of days, which may be
        // empty.
        P->Weekday = R.Next(2) ? int(R.Next(7)) : int(256 | R.Next(128));
        P->Day = int(R.Next(31));
        P->Month = int(R.Next(12));
        std::int64_t L = -1;
        if (P->When == 5) {
            // Draws the hours again as 0 to 3, so the interval is at most 3:59 and comes round
            // several times in the day. The last start, if there is one, lies less than four hours
            // before midnight.
            P->Hour = int(R.Next(4));
            if (R.Next(2)) L = Midnight - std::int64_t(R.Next(4 * 3600));
        }
        if (L >= 0) P->LastStart = LocalDateTimeOf(L);
        Last.push_back(L);
        Projects.push_back(std::move(P));
    }
    // A tick two seconds into every minute, with a missed tick now and then and a doubled one.
    std::vector<std::int64_t> Ticks;
    // 1530 minutes cover even the 25-hour day, 1500 minutes, and run on into the next one. Minute
    // 50 and every 97th after it have no tick; minute 0 and every 131st after it get a second one
    // 20 seconds later.
    for (int I = 0; I < 1440 + 90; ++I) {
        const std::int64_t T = Midnight + 60 * I + 2;
        if (I % 97 == 50) continue;
        Ticks.push_back(T);
        if (I % 131 == 0) Ticks.push_back(T + 20);
    }
    // The input of the reference.
    twtest::TempDir Dir;
    const std::string In = Dir.str() + "/in.json";
    {
        // The stream lives in its own block so that it is flushed and closed before Python opens
        // the file.
        std::ofstream F(In);
        F << "{\"tz\":\"" << Zone << "\",\"ticks\":[";
        for (std::size_t I = 0; I < Ticks.size(); ++I) F << (I ? "," : "") << Ticks[I];
        F << "],\"projects\":[";
        for (std::size_t I = 0; I < Projects.size(); ++I) {
            const TDClass& P = *Projects[I];
            F << (I ? "," : "") << "{\"iid\":" << P.IID << ",\"when\":" << P.When << ",\"hour\":" << P.Hour
              << ",\"minute\":" << P.Minute << ",\"weekday\":" << P.Weekday << ",\"day\":" << P.Day
              << ",\"month\":" << P.Month << ",\"last\":";
            if (Last[I] >= 0)
                F << Last[I];
            else
                F << "null";
            F << "}";
        }
        F << "]}";
    }
    const auto Ref = twtest::RunProgram({"/usr/bin/python3", TW_SOURCE_DIR "/tests/ui/shell/schedule_reference.py", In});
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function
    // has to return one.
    EXPECT_EQ(Ref.exitCode, 0) << Ref.out;

    std::vector<TDClass*> Order;
    for (auto& P : Projects) Order.push_back(P.get());
    // Stop, SuspendToFile and InternetConnected stay unset. The projects made above set neither
    // LimBTime nor CheckInet.
    TProjectScheduler S;
    std::vector<std::string> Got;
    // Declared outside the loop because the Start callback refers to it.
    std::size_t TickIndex = 0;
    std::int64_t Now = 0;
    S.Start = [&](TDClass& P) {
        // The tick's index, a blank and the IID, the same form as the lines the reference prints.
        // An index tells the two ticks of a doubled minute apart, and starts within one tick must
        // come in the same order too.
        Got.push_back(std::to_string(TickIndex) + " " + std::to_string(P.IID));
        // Without this an every-N project would be measured from its old start and stay due on
        // tick after tick.
        P.LastStart = LocalDateTimeOf(Now);
    };
    for (TickIndex = 0; TickIndex < Ticks.size(); ++TickIndex) {
        Now = Ticks[TickIndex];
        S.MinuteTick(Now, Order, nullptr);
    }
    std::vector<std::string> Want;
    std::istringstream Lines(Ref.out);
    for (std::string L; std::getline(Lines, L);)
        if (!L.empty()) Want.push_back(L);
    // Guards against an agreement about nothing: two empty lists would be equal. For 2000 projects
    // the reference must name more than 200 starts.
    EXPECT_GT(Want.size(), std::size_t(Count) / 10);
    return Got == Want ? std::vector<std::string>{} : [&] {
        // The first difference, to read.
        std::vector<std::string> D;
        for (std::size_t I = 0; I < std::max(Got.size(), Want.size()); ++I) {
            const std::string G = I < Got.size() ? Got[I] : "<none>";
            const std::string W = I < Want.size() ? Want[I] : "<none>";
            if (G != W) {
                D.push_back("start " + std::to_string(I) + ": got " + G + ", want " + W);
                break;
            }
        }
        D.push_back("got " + std::to_string(Got.size()) + " starts, want " + std::to_string(Want.size()));
        return D;
    }();
}

// The same day with 10,000 projects, timed, is bench/scheduler.cpp.
TEST(SchedulerDays, AWholeDayOfManyProjects) {
    const auto Diff = SimulateDay("Europe/Berlin", kJune15, 2000, 1);
    // The message is put together only when the check fails, so front() and back() are not called
    // on an empty list.
    EXPECT_TRUE(Diff.empty()) << Diff.front() << "\n" << Diff.back();
}

TEST(SchedulerDays, TheDayTheClocksGoForward) {
    // Local times from 02:00 to 02:59 don't exist on this day, and the ticks run 150 minutes into
    // April 1.
    const auto Diff = SimulateDay("Europe/Berlin", kMarch31, 1000, 2);
    EXPECT_TRUE(Diff.empty()) << Diff.front() << "\n" << Diff.back();
}

TEST(SchedulerDays, TheDayTheClocksGoBack) {
    // Local times from 02:00 to 02:59 come twice on this day, so a daily start in that hour meets
    // its minute two times.
    const auto Diff = SimulateDay("Europe/Berlin", kOctober27, 1000, 3);
    EXPECT_TRUE(Diff.empty()) << Diff.front() << "\n" << Diff.back();
}

}  // namespace
