// Sleeping on a 32-bit word until another thread changes it, without a lock: the kernel's
// futex. The building block of the program's own locks, events and the worker pool's hand-off,
// which sleep only when there is nothing to do and wake a thread only when one sleeps (a
// condition variable costs a wake-up of its mutex on top of its own).
//
// The waiter says it sleeps (WordSleepers::Enter), checks the word once more and sleeps while
// the word still holds what it saw; the changer stores the new value first and wakes sleepers
// only when there are any (WordSleepers::Any). Both sides use sequentially consistent
// operations, so either the changer sees the sleeper or the sleeper sees the new value; the
// kernel checks the word again before it lets a thread sleep, so no wake-up is lost between
// the check and the sleep.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace tw {

using WaitWord = std::atomic<std::uint32_t>;
static_assert(sizeof(WaitWord) == sizeof(std::uint32_t) && WaitWord::is_always_lock_free);

// Why WaitOnWord returned. The caller always looks at the word again: a return is no promise
// that it changed.
enum class WordWait {
    Woken,     // woken, interrupted or the word no longer held Expected
    TimedOut,  // the time given passed
};

// Sleeps while Word holds Expected, at most Timeout (a negative or zero timeout returns at
// once as TimedOut; std::chrono::nanoseconds::max() waits without a limit).
WordWait WaitOnWord(WaitWord& Word, std::uint32_t Expected, std::chrono::nanoseconds Timeout);

// Wakes up to Count threads sleeping on Word (INT32_MAX: all of them).
void WakeWord(WaitWord& Word, std::int32_t Count);

// A count of the threads about to sleep or sleeping on a word, so that a changer makes the
// wake-up call only when someone may sleep.
class WordSleepers {
public:
    void Enter() { count_.fetch_add(1, std::memory_order_seq_cst); }
    void Leave() { count_.fetch_sub(1, std::memory_order_seq_cst); }
    bool Any() const { return count_.load(std::memory_order_seq_cst) != 0; }

private:
    std::atomic<std::uint32_t> count_{0};
};

// One short pause of a thread spinning on a word another processor is about to change.
inline void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
}

}  // namespace tw
