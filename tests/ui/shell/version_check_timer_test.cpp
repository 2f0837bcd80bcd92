// The automatic new-version check: due only with a positive interval once that many days have
// passed since the last check, started once a run when the minute timer starts, and recorded as
// today's check in the settings and the store; a check held back (one running) is not recorded.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/program_options.h"
#include "foundation/registry_values.h"
#include "store/engine_globals.h"
#include "ui/shell/program_shell.h"
#include "ui/shell/scheduler.h"

using namespace tw;

namespace {

struct QuietView : TShellView {
    void Report(const std::string&) override {}
};

TEST(VersionCheckTimer, DueByTheInterval) {
    const double Today = 46000.0;
    const struct {
        std::int32_t NVCheck, LastCheck;
        double Now;
        bool Due;
    } Rows[] = {
        {0, 45000, Today + 0.5, false},      // 0: never
        {-30, 45000, Today + 0.5, false},    // negative: switched off
        {7, 45993, Today + 0.5, true},       // seven whole days and some hours
        {7, 45993, Today, false},            // exactly seven days: not later
        {7, 45994, Today + 0.99, false},     // six days and a bit
        {1, 45999, Today + 0.0001, true},
        {30, 46000, Today + 0.5, false},     // checked today
        {2147483647, 46000, Today, false},   // no overflow of the sum
    };
    for (const auto& R : Rows)
        EXPECT_EQ(VersionCheckDue(R.NVCheck, R.LastCheck, R.Now), R.Due) << R.NVCheck << " " << R.LastCheck;
}

// A moment whose local second is 2, when the one-second tick starts the minute timer.
std::int64_t SecondTwo() {
    const std::int64_t Base = 1800000000;
    return Base - Base % 60 + 2;
}

TEST(VersionCheckTimer, StartedOnceWhenDueAndRecorded) {
    const std::int64_t Now = SecondTwo();
    const auto Today = std::int32_t(std::floor(LocalDateTimeOf(Now)));
    const struct {
        std::int32_t NVCheck, DaysAgo;
        bool Allowed;  // what the window answers (false: a check runs already)
        int Started;
    } Rows[] = {
        {7, 8, true, 1}, {7, 7, true, 1}, {7, 6, true, 0}, {0, 400, true, 0}, {-7, 400, true, 0}, {7, 30, false, 0},
    };
    for (const auto& R : Rows) {
        ResetEngineGlobals();
        WriteRegInteger(HKEY_CURRENT_USER, kSettingsKey, "NVLastCheck", Today - R.DaysAgo);
        QuietView View;
        {
            TProgramShell S(View);
            S.SetClock(std::make_unique<TFakeClock>(Now));
            S.Settings().SetInt(TSetting::NVCheck, R.NVCheck);
            S.Settings().SetInt(TSetting::NVLastCheck, Today - R.DaysAgo);
            int Asked = 0, FirstTicks = 0;
            S.StartVersionCheck = [&] {
                ++Asked;
                return R.Allowed;
            };
            S.OnFirstTick = [&] { ++FirstTicks; };
            for (int I = 0; I < 3; ++I) S.SecondTick();
            EXPECT_EQ(FirstTicks, 1);
            EXPECT_TRUE(S.MinuteTimerRunning());
            const bool Due = R.NVCheck > 0 && R.DaysAgo >= 7;
            EXPECT_EQ(Asked, Due ? 1 : 0) << R.NVCheck << " " << R.DaysAgo;
            const std::int32_t Expected = R.Started ? Today : Today - R.DaysAgo;
            EXPECT_EQ(S.Settings().Int(TSetting::NVLastCheck), Expected) << R.NVCheck << " " << R.DaysAgo;
            EXPECT_EQ(ReadRegInteger(HKEY_CURRENT_USER, kSettingsKey, "NVLastCheck", -1), Expected);
        }
        ResetEngineGlobals();
    }
}

}  // namespace
