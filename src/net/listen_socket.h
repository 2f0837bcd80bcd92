// Listening TCP sockets with a port fall-back.
#pragma once

#include "platform/socket.h"

namespace tw {

// Opens a listening TCP socket on `port` (on 127.0.0.1 when loopbackOnly, else on all local
// addresses); port 0 takes any free port. When that port cannot be bound and fallbackStart
// is above 0, the ports fallbackStart, fallbackStart + 1, ... are tried, at most 2,001 of
// them (ports above 65535 are not tried). Listens with a backlog of 5,000. Returns the
// (blocking) socket, or kInvalidSocket when no port could be bound or listening failed. The
// bound port is recorded for LastListenPort and, when boundPort is given, stored there.
SocketHandle OpenListenSocket(int port, int fallbackStart, bool loopbackOnly,
                              int* boundPort = nullptr);

// The port bound by the last successful OpenListenSocket of the process, 0 before any.
int LastListenPort();

}  // namespace tw
