// Exceptions that escape a message handler, a timer handler or a queued call on an event loop
// are caught there (the loop keeps running) and reported here, so that the crash report can
// write them down. Without a hook they only go to the Qt warning output.
#pragma once

#include <exception>

namespace tw {

// The hook receives the exception as caught (null when it was not a std::exception) and runs on
// the thread whose loop caught it. Set once at start-up.
using TEventLoopExceptionHook = void (*)(const std::exception* What);
void SetEventLoopExceptionHook(TEventLoopExceptionHook Hook);

// Called by the event loops' catch sites.
void ReportEventLoopException(const std::exception* What);

}  // namespace tw
