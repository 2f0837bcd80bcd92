// Reporting of exceptions caught by the event loops (see event_loop_errors.h).
#include "platform/event_loop_errors.h"

#include <atomic>

namespace tw {

namespace {
std::atomic<TEventLoopExceptionHook> gHook{nullptr};
}

void SetEventLoopExceptionHook(TEventLoopExceptionHook Hook) {
    gHook.store(Hook, std::memory_order_release);
}

void ReportEventLoopException(const std::exception* What) {
    if (TEventLoopExceptionHook hook = gHook.load(std::memory_order_acquire)) hook(What);
}

}  // namespace tw
