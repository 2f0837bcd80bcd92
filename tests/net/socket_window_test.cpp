/*
 * Checks that one window delivers socket, timer and resolver messages to its receiver on the
 * thread that pumps events, and that freeing the window silences it. A loopback client, a host
 * lookup and a timer all report to the same window; the test pumps until each has shown up, then
 * provokes more traffic after the free and expects the message count to stand still.
 */
#include "net/socket_window.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <thread>
#include <vector>

#include "net/dns.h"
#include "platform/socket.h"
#include "support/test_support.h"

namespace {

using twtest::PumpFor;
using twtest::PumpUntil;

using namespace std::chrono_literals;
using tw::LParam;
using tw::LResult;
using tw::MsgId;
using tw::WParam;

// One window receives a client's socket notifications, its timer and its resolver answer,
// all on the main thread, in the order they happen.
TEST(SocketWindow, ReceivesSocketTimerAndResolverMessages) {
    std::vector<MsgId> seen;
    std::vector<std::thread::id> threads;
    tw::WindowHandle w = tw::AllocateSocketWindow([&](MsgId m, WParam, LParam) -> LResult {
        seen.push_back(m);
        threads.push_back(std::this_thread::get_id());
        return 0;
    });
    ASSERT_NE(w, tw::kNoWindow);

    tw::SocketHandle l = tw::CreateTcpSocket();
    ASSERT_TRUE(tw::BindSocket(l, tw::LoopbackAddress(), 0));
    ASSERT_TRUE(tw::ListenSocket(l, 4));
    tw::SocketHandle c = tw::CreateTcpSocket();
    ASSERT_TRUE(tw::AsyncSelect(c, w, 1035, tw::FD_READ | tw::FD_CONNECT | tw::FD_CLOSE));
    // The connection completes from the listen backlog, so the client gets its connect event
    // although nothing has accepted it yet.
    ASSERT_EQ(tw::ConnectSocket(c, tw::LoopbackAddress(), tw::SocketLocalPort(l)), 0);
    tw::ResolveHostAsync(w, 1025, "127.0.0.1", 0);
    tw::SetTimer(w, 1, 10);
    ASSERT_TRUE(PumpUntil([&] {
        bool sock = false, dns = false, timer = false;
        for (MsgId m : seen) {
            sock |= m == 1035;
            dns |= m == 1025;
            timer |= m == tw::WM_TIMER;
        }
        return sock && dns && timer;
    }));
    for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());

    // After the window is freed nothing reaches the receiver any more.
    tw::DeallocateSocketWindow(w);
    size_t n = seen.size();
    tw::SocketHandle a = tw::AcceptSocket(l);
    tw::SendSocket(a, "x", 1);
    tw::ResolveHostAsync(w, 1025, "127.0.0.1", 0);
    EXPECT_FALSE(tw::PostMessage(w, 1033, 0, 0));
    // The condition never holds, so this pumps until the limit of 50 runs out, several times the
    // timer's interval of 10.
    PumpUntil([] { return false; }, 50);
    EXPECT_EQ(seen.size(), n);
    for (auto s : {a, c, l}) tw::CloseSocket(s);
    tw::DeallocateSocketWindow(w);  // again: ignored
}

}  // namespace
