#include "platform/wait_word.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace tw {

namespace {

std::uint32_t* Address(WaitWord& Word) { return reinterpret_cast<std::uint32_t*>(&Word); }

}  // namespace

WordWait WaitOnWord(WaitWord& Word, std::uint32_t Expected, std::chrono::nanoseconds Timeout) {
    if (Timeout <= std::chrono::nanoseconds::zero()) return WordWait::TimedOut;
    timespec Limit{};
    timespec* LimitPtr = nullptr;
    if (Timeout != std::chrono::nanoseconds::max()) {
        const auto Seconds = std::chrono::duration_cast<std::chrono::seconds>(Timeout);
        Limit.tv_sec = static_cast<time_t>(Seconds.count());
        Limit.tv_nsec = static_cast<long>((Timeout - Seconds).count());
        LimitPtr = &Limit;
    }
    // A relative limit: FUTEX_WAIT measures it on the monotonic clock.
    const long Result = ::syscall(SYS_futex, Address(Word), FUTEX_WAIT_PRIVATE, Expected, LimitPtr,
                                  nullptr, 0);
    if (Result == 0) return WordWait::Woken;
    // EAGAIN: the word no longer held Expected; EINTR: a signal. Both are answered as woken, and
    // the caller looks at the word again.
    return errno == ETIMEDOUT ? WordWait::TimedOut : WordWait::Woken;
}

void WakeWord(WaitWord& Word, std::int32_t Count) {
    // Waking cannot fail on a valid private word; the number woken is of no use to the caller.
    (void)::syscall(SYS_futex, Address(Word), FUTEX_WAKE_PRIVATE, Count, nullptr, nullptr, 0);
}

}  // namespace tw
