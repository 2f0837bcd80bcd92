// Small helpers shared by the client's source files.
#pragma once

#include <cstdint>
#include <string>

namespace tw {

// Seconds of a monotonic clock with the resolution of the scheduler tick (a few ms): cheap
// enough to read for every socket event, fine enough for time-outs and delays.
double ClientClockSeconds();

// The reason of a socket error for people: "refused", "reset", "unreachable", "timed out",
// or the system's text.
std::string SocketErrorReason(int error);

// The client message being handled on this thread, together with the after-message hook that
// follows it (see SetAfterClientMessageHook): a number of its own for each, never 0; 0 when
// none is being handled.
std::uint64_t CurrentClientMessage();

}  // namespace tw
