/*
 * Checks the wait on a shared word in two ways. A table of single calls with no waker judges each
 * by its answer and by a lower bound on the time spent. A race of 200 rounds then pits a sleeping
 * thread against a store and a wake; its wait has no time limit, so a lost wake shows as a hang.
 */
#include "platform/wait_word.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct WaitCase {
    const char* What;
    std::uint32_t Word;
    std::uint32_t Expected;
    std::chrono::nanoseconds Timeout;
    tw::WordWait Answer;
    std::chrono::milliseconds AtLeast;  // the wait lasted at least this long
};

class WordWaits : public ::testing::TestWithParam<WaitCase> {};

TEST_P(WordWaits, AnswersWithoutAWaker) {
    const WaitCase& C = GetParam();
    tw::WaitWord word{C.Word};
    const auto start = Clock::now();
    EXPECT_EQ(tw::WaitOnWord(word, C.Expected, C.Timeout), C.Answer);
    // Only a lower bound is checked: the 30 ms case may end up to 5 ms early.
    EXPECT_GE(Clock::now() - start, C.AtLeast);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WordWaits,
    ::testing::Values(
        WaitCase{"word_already_changed", 1, 0, std::chrono::nanoseconds::max(), tw::WordWait::Woken, 0ms},
        WaitCase{"time_runs_out", 0, 0, 30ms, tw::WordWait::TimedOut, 25ms},
        WaitCase{"no_time_given", 0, 0, 0ns, tw::WordWait::TimedOut, 0ms},
        WaitCase{"negative_time", 0, 0, -5ms, tw::WordWait::TimedOut, 0ms},
        WaitCase{"more_than_a_second", 1, 0, 1500ms, tw::WordWait::Woken, 0ms}),
    [](const auto& Info) { return std::string(Info.param.What); });

TEST(WaitWord, ConcurrentChangeAndWakeEndTheSleep) {
    for (int round = 0; round < 200; ++round) {
        tw::WaitWord word{0};
        tw::WordSleepers sleepers;
        std::thread sleeper([&] {
            // Enter precedes the first load here, and the store precedes Any below, so either the
            // sleeper sees 1 or the waker sees a sleeper.
            sleepers.Enter();
            while (word.load() == 0) tw::WaitOnWord(word, 0, std::chrono::nanoseconds::max());
            sleepers.Leave();
        });
        if (round % 3 == 0) std::this_thread::sleep_for(100us);
        word.store(1);
        if (sleepers.Any()) tw::WakeWord(word, 1);
        sleeper.join();
    }
}

}  // namespace
