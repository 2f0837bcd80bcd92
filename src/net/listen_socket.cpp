#include "net/listen_socket.h"

#include <atomic>

namespace tw {
namespace {

std::atomic<int> gLastListenPort{0};

constexpr int kFallbackPorts = 2001;
constexpr int kHighestFallbackStart = 0x7FFFF82F;
constexpr int kBacklog = 5000;

}  // namespace

SocketHandle OpenListenSocket(int port, int fallbackStart, bool loopbackOnly, int* boundPort) {
    SocketHandle s = CreateTcpSocket();
    if (s == kInvalidSocket) return kInvalidSocket;
    Ipv4Address address = loopbackOnly ? LoopbackAddress() : 0;
    bool bound = port >= 0 && port <= 65535 && BindSocket(s, address, port);
    if (!bound && fallbackStart > 0 && fallbackStart <= kHighestFallbackStart) {
        // Port numbers above 65535 are not tried: they would wrap round to other ports, and
        // to port 0, which binds any port at all.
        for (int i = 0; i < kFallbackPorts && !bound; ++i) {
            int p = fallbackStart + i;
            if (p > 65535) break;
            bound = BindSocket(s, address, p);
        }
    }
    if (!bound) {
        CloseSocket(s);
        return kInvalidSocket;
    }
    int actual = SocketLocalPort(s);  // the real port, also when any port was asked for
    gLastListenPort.store(actual);
    if (boundPort) *boundPort = actual;
    if (!ListenSocket(s, kBacklog)) {
        CloseSocket(s);
        return kInvalidSocket;
    }
    return s;
}

int LastListenPort() { return gLastListenPort.load(); }

}  // namespace tw
