// Small helpers shared by the client's source files.
#pragma once

#include <string>

namespace tw {

// Seconds of a monotonic clock with the resolution of the scheduler tick (a few ms): cheap
// enough to read for every socket event, fine enough for time-outs and delays.
double ClientClockSeconds();

// The reason of a socket error for people: "refused", "reset", "unreachable", "timed out",
// or the system's text.
std::string SocketErrorReason(int error);

}  // namespace tw
