#include "net/listen_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <random>
#include <vector>

namespace {

// Holds ports: a socket listening on each (on all addresses, so that every bind conflicts).
// Only a port held here is sure to stay taken: one that another program uses for a moment (an
// outgoing connection, a socket closing) may be free again when the code under test tries it.
struct PortHolder {
    std::vector<tw::SocketHandle> sockets;
    bool Hold(int port) {
        tw::SocketHandle s = tw::CreateTcpSocket();
        if (tw::BindSocket(s, 0, port) && tw::ListenSocket(s, 1)) {
            sockets.push_back(s);
            return true;
        }
        tw::CloseSocket(s);
        return false;
    }
    void Release() {
        for (auto s : sockets) tw::CloseSocket(s);
        sockets.clear();
    }
    ~PortHolder() { Release(); }
};

// Tests take their ports below the range the system hands out for outgoing connections, where
// tests running alongside take and drop ports all the time.
constexpr int kLowestTestPort = 10000, kFirstOutgoingPort = 32768;

// A run of `count` ports that are all free now, from a random place below the outgoing range.
int FreeRun(int count) {
    static std::mt19937 rng{std::random_device{}()};
    for (int attempt = 0; attempt < 200; ++attempt) {
        int start = kLowestTestPort + static_cast<int>(rng() % (kFirstOutgoingPort - kLowestTestPort - count));
        bool free = true;
        for (int p = start; p < start + count && free; ++p) {
            tw::SocketHandle s = tw::CreateTcpSocket();
            free = tw::BindSocket(s, 0, p);
            tw::CloseSocket(s);
        }
        if (free) return start;
    }
    return 0;
}

// Holds a run of `count` ports below the outgoing range and returns its first port, or 0 when
// no whole run could be held.
int HoldRun(PortHolder& held, int count) {
    static std::mt19937 rng{std::random_device{}()};
    for (int attempt = 0; attempt < 50; ++attempt) {
        int start = kLowestTestPort + static_cast<int>(rng() % (kFirstOutgoingPort - kLowestTestPort - count));
        bool whole = true;
        for (int p = start; p < start + count && whole; ++p) whole = held.Hold(p);
        if (whole) return start;
        held.Release();
    }
    return 0;
}

// The local address a socket is bound to.
tw::Ipv4Address LocalAddress(tw::SocketHandle s) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    return a.sin_addr.s_addr;
}

TEST(ListenSocket, BindsTheWantedPortWhenFree) {
    int port = FreeRun(1);
    ASSERT_NE(port, 0);
    int bound = 0;
    tw::SocketHandle s = tw::OpenListenSocket(port, 7000, true, &bound);
    ASSERT_NE(s, tw::kInvalidSocket);
    EXPECT_EQ(bound, port);
    EXPECT_EQ(tw::LastListenPort(), port);
    EXPECT_EQ(LocalAddress(s), tw::LoopbackAddress());
    // It listens: a connection is accepted.
    tw::SocketHandle c = tw::CreateTcpSocket();
    EXPECT_EQ(tw::ConnectSocket(c, tw::LoopbackAddress(), port), 0);
    tw::SocketHandle a = tw::AcceptSocket(s);
    EXPECT_NE(a, tw::kInvalidSocket);
    for (auto x : {a, c, s}) tw::CloseSocket(x);
}

TEST(ListenSocket, AllAddressesUnlessLoopbackOnly) {
    tw::SocketHandle s = tw::OpenListenSocket(0, 0, false);
    ASSERT_NE(s, tw::kInvalidSocket);
    EXPECT_EQ(LocalAddress(s), 0u);
    tw::CloseSocket(s);
}

TEST(ListenSocket, PortZeroReportsThePortItGot) {
    int bound = -1;
    tw::SocketHandle s = tw::OpenListenSocket(0, 0, true, &bound);
    ASSERT_NE(s, tw::kInvalidSocket);
    EXPECT_GT(bound, 0);
    EXPECT_EQ(bound, tw::SocketLocalPort(s));
    EXPECT_EQ(tw::LastListenPort(), bound);
    tw::CloseSocket(s);
}

TEST(ListenSocket, TakenPortFallsBackToFirstFreeOfTheRange) {
    int base = FreeRun(5);
    ASSERT_NE(base, 0);
    int wanted = base, fallback = base + 1;
    PortHolder held;
    ASSERT_TRUE(held.Hold(wanted));
    ASSERT_TRUE(held.Hold(fallback));
    ASSERT_TRUE(held.Hold(fallback + 1));
    int bound = 0;
    tw::SocketHandle s = tw::OpenListenSocket(wanted, fallback, false, &bound);
    ASSERT_NE(s, tw::kInvalidSocket);
    EXPECT_EQ(bound, fallback + 2);
    EXPECT_EQ(tw::LastListenPort(), fallback + 2);
    tw::CloseSocket(s);
}

TEST(ListenSocket, TakenPortWithoutFallbackFails) {
    int port = FreeRun(1);
    PortHolder held;
    ASSERT_TRUE(held.Hold(port));
    int before = tw::LastListenPort();
    for (int fallback : {0, -5, 0x7FFFF830}) {
        EXPECT_EQ(tw::OpenListenSocket(port, fallback, true), tw::kInvalidSocket) << fallback;
    }
    EXPECT_EQ(tw::LastListenPort(), before);  // unchanged by failures
}

TEST(ListenSocket, AllTwoThousandAndOneFallbackPortsTakenFails) {
    // The wanted port and the 2,001 after it, all held here.
    PortHolder held;
    int wanted = HoldRun(held, 2002);
    ASSERT_NE(wanted, 0);
    int fallback = wanted + 1;
    EXPECT_EQ(tw::OpenListenSocket(wanted, fallback, false), tw::kInvalidSocket);
}

TEST(ListenSocket, FallbackStopsAtTheHighestPort) {
    // The range is not wrapped round past 65535 (to port 0, which would bind any port).
    int wanted = FreeRun(1);
    PortHolder held;
    ASSERT_TRUE(held.Hold(wanted));
    ASSERT_TRUE(held.Hold(65535));
    ASSERT_TRUE(held.Hold(65534));
    EXPECT_EQ(tw::OpenListenSocket(wanted, 65534, false), tw::kInvalidSocket);
}

}  // namespace
