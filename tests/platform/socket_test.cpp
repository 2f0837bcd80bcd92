/*
 * Exercises a TCP socket layer that reports readiness as messages to a target on its own thread.
 * AsyncSelect ties a socket to a target, a message number and a set of events; the message then
 * carries the socket in one parameter and the event with its error in the other. The Recorder
 * collects these messages while the test pumps the main thread's event loop, and nothing reaches
 * it without that pumping. Read notices come one at a time: the next is held back until the socket
 * is read, and the peer's end waits behind unread data. Other tests cover blocking use, address
 * parsing and name lookup.
 */
#include "platform/socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace {

using twtest::PumpFor;
using twtest::PumpUntil;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tw::LParam;
using tw::LResult;
using tw::MsgId;
using tw::WParam;

// The value just has to be the same in the registration and in the Recorder's filter; the tests
// that register another number do so to be refused.
constexpr MsgId kSocketMsg = 1035;

// One notification taken apart: the socket comes from the first message parameter, the event and
// its error from the second.
struct Note {
    tw::SocketHandle socket;
    int event;
    int error;
};

// A main-thread target that records the socket notifications it receives.
struct Recorder {
    // Grows in order of arrival and is not cleared, so every count taken from it is a total since
    // the recorder was made.
    std::vector<Note> notes;
    // Runs inside the message handler, after the note was stored, so a test can close or open
    // sockets in the middle of a delivery. It may be empty.
    std::function<void(const Note&)> onNote;
    // The handler captures this, so a Recorder must stay where it was built. Being declared last,
    // the target is built after the members its handler uses and destroyed before them.
    tw::MessageTarget target{[this](MsgId m, WParam w, LParam l) {
        if (m == kSocketMsg) {
            Note n{static_cast<tw::SocketHandle>(w), tw::SocketEventOf(l), tw::SocketErrorOf(l)};
            notes.push_back(n);
            if (onNote) onNote(n);
        }
        return LResult{0};
    }};
    int Count(tw::SocketHandle s, int event) const {
        int c = 0;
        for (auto& n : notes) c += (n.socket == s && n.event == event) ? 1 : 0;
        return c;
    }
    // The count is a total, not a number of new notices: to wait for the second FD_READ of a
    // socket, pass 2.
    bool WaitFor(tw::SocketHandle s, int event, int count = 1) {
        return PumpUntil([&] { return Count(s, event) >= count; });
    }
};

// A blocking listening socket on a free loopback port.
struct Listener {
    tw::SocketHandle s = tw::CreateTcpSocket();
    int port = 0;
    Listener() {
        // Port 0 lets the system pick a free one, so tests do not collide. The number is known
        // only after the bind, which is why it is asked for last.
        EXPECT_TRUE(tw::BindSocket(s, tw::LoopbackAddress(), 0));
        EXPECT_TRUE(tw::ListenSocket(s, 16));
        port = tw::SocketLocalPort(s);
    }
    ~Listener() { tw::CloseSocket(s); }
};

// Reads until a call gives zero or less, so it stops at the end of the stream, at an error, or
// when a non-blocking socket has nothing more. The caller tells these apart through
// LastSocketError; on a blocking socket it would wait for the peer to finish.
std::string RecvAll(tw::SocketHandle s) {
    std::string out;
    char buf[4096];
    for (;;) {
        long n = tw::RecvSocket(s, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

TEST(Socket, EventBitsKeepTheirValues) {
    EXPECT_EQ(tw::FD_READ, 1);
    EXPECT_EQ(tw::FD_WRITE, 2);
    EXPECT_EQ(tw::FD_ACCEPT, 8);
    EXPECT_EQ(tw::FD_CONNECT, 16);
    EXPECT_EQ(tw::FD_CLOSE, 32);
    LParam l = tw::MakeSocketEvent(tw::FD_CONNECT, ECONNREFUSED);
    EXPECT_EQ(tw::SocketEventOf(l), tw::FD_CONNECT);
    EXPECT_EQ(tw::SocketErrorOf(l), ECONNREFUSED);
    // The event fills the low 16 bits and the error the bits above. With the Linux value 111 for a
    // refused connection this is 111 * 65536 + 16 = 7274512.
    EXPECT_EQ(l, (ECONNREFUSED << 16) | 16);
}

TEST(Socket, ConnectReadWriteAndCloseReachTheTarget) {
    Listener server;
    Recorder rec;
    tw::SocketHandle c = tw::CreateTcpSocket();
    ASSERT_NE(c, tw::kInvalidSocket);
    // Registering comes before connecting. It makes the socket non-blocking, so ConnectSocket
    // returns 0 at once and the outcome arrives as FD_CONNECT.
    ASSERT_TRUE(tw::AsyncSelect(c, rec.target.handle(), kSocketMsg,
                                tw::FD_READ | tw::FD_CONNECT | tw::FD_CLOSE));
    ASSERT_EQ(tw::ConnectSocket(c, tw::LoopbackAddress(), server.port), 0);
    ASSERT_TRUE(rec.WaitFor(c, tw::FD_CONNECT));
    EXPECT_EQ(rec.notes[0].event, tw::FD_CONNECT);
    EXPECT_EQ(rec.notes[0].error, 0);
    // The system completes a connection while it waits in the listener's queue, so the client
    // could hear FD_CONNECT before this accept.
    tw::SocketHandle peer = tw::AcceptSocket(server.s);
    ASSERT_NE(peer, tw::kInvalidSocket);

    // Data from the peer: one FD_READ, and no second one until the target reads.
    ASSERT_EQ(tw::SendSocket(peer, "hello", 5), 5);
    ASSERT_TRUE(rec.WaitFor(c, tw::FD_READ));
    ASSERT_EQ(tw::SendSocket(peer, " world", 6), 6);
    PumpFor(50);
    EXPECT_EQ(rec.Count(c, tw::FD_READ), 1);
    char buf[64];
    // Takes 5 of the 11 bytes that have arrived. This read allows the next notice, and as " world"
    // is still there, it comes without new data.
    long n = tw::RecvSocket(c, buf, 5);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "hello");
    ASSERT_TRUE(rec.WaitFor(c, tw::FD_READ, 2));  // re-armed: the rest is announced
    EXPECT_EQ(RecvAll(c), " world");
    EXPECT_TRUE(tw::IsWouldBlock(tw::LastSocketError()));

    // Sending from the client.
    EXPECT_EQ(tw::SendSocket(c, "ping", 4), 4);
    // Waits up to 2000 ms until the peer can read. The peer is a blocking socket, so reading
    // without this wait could hang the test if nothing came.
    ASSERT_EQ(tw::WaitSocket(peer, false, 2000), 1);
    n = tw::RecvSocket(peer, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "ping");

    // The peer sends its last bytes and closes: the data is announced and read first, then
    // FD_CLOSE follows.
    tw::SendSocket(peer, "bye", 3);
    tw::CloseSocket(peer);
    std::string rest;
    ASSERT_TRUE(PumpUntil([&] {
        // The read has to happen while pumping: FD_CLOSE is held back as long as "bye" is unread,
        // so waiting for it first would not end. The third read notice is the one for these bytes,
        // and the empty check makes sure they are read once.
        if (rec.Count(c, tw::FD_READ) == 3 && rest.empty()) rest = RecvAll(c);
        return rec.Count(c, tw::FD_CLOSE) == 1;
    }));
    EXPECT_EQ(rest, "bye");
    EXPECT_EQ(tw::RecvSocket(c, buf, sizeof buf), 0);  // end of stream
    PumpFor(30);
    // Reading the end of the stream does not make the end be announced a second time.
    EXPECT_EQ(rec.Count(c, tw::FD_CLOSE), 1);
    EXPECT_EQ(rec.notes.back().event, tw::FD_CLOSE);
    tw::CloseSocket(c);
}

TEST(Socket, OneReadPerNoticeAlwaysHearsWhatFollows) {
    // A target that reads once per FD_READ, as a connection kept between requests does. Each
    // row is what the peer does around that read; the notice that must follow comes without
    // anything else arriving: data the read left behind, or the peer's end that came with or
    // after the data (a state, never announced a second time by the kernel on its own).
    enum class Peer { SendsMore, ClosesWithData, ClosesWhileUnread, SendsNothingMore };
    // The rows differ in what the peer does around the single read and in which notice must come
    // after it.
    struct Case {
        const char* name;
        const char* first;  // what the peer sends before the read
        // A size of 2 against "abcd" leaves "cd" behind, while 64 is far more than the one byte
        // sent, so that read empties the socket.
        std::size_t readSize;
        Peer then;
        int expected;  // the notice after the read
        const char* rest;  // what a read after that notice finds
    } cases[] = {
        {"short read, then new data", "a", 64, Peer::SendsMore, tw::FD_READ, "b"},
        {"read that filled its buffer", "abcd", 2, Peer::SendsNothingMore, tw::FD_READ, "cd"},
        {"data and the end in one go", "a", 64, Peer::ClosesWithData, tw::FD_CLOSE, ""},
        {"the end while the notice is unread", "a", 64, Peer::ClosesWhileUnread, tw::FD_CLOSE,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Listener server;
        Recorder rec;
        tw::SocketHandle s = tw::CreateTcpSocket();
        ASSERT_TRUE(tw::AsyncSelect(s, rec.target.handle(), kSocketMsg,
                                    tw::FD_READ | tw::FD_CONNECT | tw::FD_CLOSE));
        ASSERT_EQ(tw::ConnectSocket(s, tw::LoopbackAddress(), server.port), 0);
        ASSERT_TRUE(rec.WaitFor(s, tw::FD_CONNECT));
        tw::SocketHandle peer = tw::AcceptSocket(server.s);
        ASSERT_NE(peer, tw::kInvalidSocket);
        const long firstSize = static_cast<long>(std::strlen(c.first));
        ASSERT_EQ(tw::SendSocket(peer, c.first, std::size_t(firstSize)), firstSize);
        // Here the end is sent before the notice is even waited for, so data and end can reach the
        // client together.
        if (c.then == Peer::ClosesWithData) {
            tw::CloseSocket(peer);
            peer = tw::kInvalidSocket;
        }
        ASSERT_TRUE(rec.WaitFor(s, tw::FD_READ));
        if (c.then == Peer::ClosesWhileUnread) {
            tw::CloseSocket(peer);
            peer = tw::kInvalidSocket;
            PumpFor(30);  // the end reaches the reactor while the notice is not yet read
            // The end is known by now but has to wait, as the byte before it has not been read.
            EXPECT_EQ(rec.Count(s, tw::FD_CLOSE), 0);
        }
        char buf[64];
        const long n = tw::RecvSocket(s, buf, c.readSize);
        ASSERT_GT(n, 0);
        // The read gives the smaller of what was asked for and what was sent: "ab" for a size of 2
        // on "abcd", and "a" for a size of 64 on "a".
        EXPECT_EQ(std::string(buf, std::size_t(n)),
                  std::string(c.first).substr(0, std::min<std::size_t>(c.readSize, std::size_t(firstSize))));
        if (c.then == Peer::SendsMore) ASSERT_EQ(tw::SendSocket(peer, "b", 1), 1);
        // One FD_READ was already counted before the read, so the next one is the second, while
        // FD_CLOSE is expected for the first time.
        const int before = c.expected == tw::FD_READ ? 1 : 0;
        EXPECT_TRUE(rec.WaitFor(s, c.expected, before + 1));
        EXPECT_EQ(RecvAll(s), c.rest);
        PumpFor(20);
        EXPECT_EQ(rec.Count(s, c.expected), before + 1);  // announced once
        if (peer != tw::kInvalidSocket) tw::CloseSocket(peer);
        tw::CloseSocket(s);
    }
}

TEST(Socket, RefusedConnectionIsReportedOnce) {
    // A port nobody listens on: bind one, note it, close it.
    tw::SocketHandle probe = tw::CreateTcpSocket();
    // The probe is bound but not put to listening, so once it is closed its port number is known
    // and connections to it are refused.
    ASSERT_TRUE(tw::BindSocket(probe, tw::LoopbackAddress(), 0));
    int port = tw::SocketLocalPort(probe);
    tw::CloseSocket(probe);

    Recorder rec;
    tw::SocketHandle c = tw::CreateTcpSocket();
    // All four events are asked for, so the single note found below means the others were held
    // back, not that they were left out.
    ASSERT_TRUE(tw::AsyncSelect(c, rec.target.handle(), kSocketMsg,
                                tw::FD_READ | tw::FD_CONNECT | tw::FD_CLOSE | tw::FD_WRITE));
    // Returning 0 says just that the attempt has started; the refusal arrives later as the error
    // of FD_CONNECT.
    EXPECT_EQ(tw::ConnectSocket(c, tw::LoopbackAddress(), port), 0);
    ASSERT_TRUE(rec.WaitFor(c, tw::FD_CONNECT));
    EXPECT_EQ(rec.notes[0].error, ECONNREFUSED);
    PumpFor(50);
    EXPECT_EQ(rec.notes.size(), 1u);  // no FD_READ, FD_WRITE or FD_CLOSE after a failure
    tw::CloseSocket(c);
}

TEST(Socket, BlockingConnectReportsRefusalDirectly) {
    tw::SocketHandle probe = tw::CreateTcpSocket();
    ASSERT_TRUE(tw::BindSocket(probe, tw::LoopbackAddress(), 0));
    int port = tw::SocketLocalPort(probe);
    tw::CloseSocket(probe);
    tw::SocketHandle c = tw::CreateTcpSocket();
    // This socket was not registered with AsyncSelect, so it still blocks and the refusal is the
    // return value itself.
    EXPECT_EQ(tw::ConnectSocket(c, tw::LoopbackAddress(), port), ECONNREFUSED);
    EXPECT_EQ(tw::LastSocketError(), ECONNREFUSED);
    tw::CloseSocket(c);
}

TEST(Socket, WriteIsAnnouncedAfterConnectAndWhenRoomReturns) {
    Listener server;
    Recorder rec;
    tw::SocketHandle c = tw::CreateTcpSocket();
    ASSERT_TRUE(tw::AsyncSelect(c, rec.target.handle(), kSocketMsg,
                                tw::FD_CONNECT | tw::FD_WRITE | tw::FD_CLOSE));
    ASSERT_EQ(tw::ConnectSocket(c, tw::LoopbackAddress(), server.port), 0);
    // The first FD_WRITE follows the connection without anything having been sent.
    ASSERT_TRUE(rec.WaitFor(c, tw::FD_WRITE));
    EXPECT_EQ(rec.Count(c, tw::FD_CONNECT), 1);
    tw::SocketHandle peer = tw::AcceptSocket(server.s);
    ASSERT_NE(peer, tw::kInvalidSocket);

    // Fill the send buffer until it refuses.
    std::string block(65536, 'x');
    long total = 0;
    for (;;) {
        long n = tw::SendSocket(c, block.data(), block.size());
        if (n < 0) break;
        // A send may accept only part of the block, so the returned count is added up, not the
        // size of the block.
        total += n;
        // Ends the test if the socket accepts data without limit; the peer reads nothing
        // meanwhile, so the buffers on both sides have to fill up.
        ASSERT_LT(total, 512L * 1024 * 1024);
    }
    EXPECT_TRUE(tw::IsWouldBlock(tw::LastSocketError()));
    // Remembered so that the next notice can be told from those that came before the buffer was
    // full.
    int writes = rec.Count(c, tw::FD_WRITE);
    PumpFor(30);
    EXPECT_EQ(rec.Count(c, tw::FD_WRITE), writes);  // still full: nothing announced
    // The peer drains everything; room returns and FD_WRITE follows.
    long drained = 0;
    char buf[65536];
    while (drained < total) {
        // The peer blocks, so the wait turns missing data into a failure after two seconds where a
        // plain read would hang.
        ASSERT_EQ(tw::WaitSocket(peer, false, 2000), 1);
        long n = tw::RecvSocket(peer, buf, sizeof buf);
        ASSERT_GT(n, 0);
        drained += n;
        // Lets notices reach the recorder during the long drain, as this loop does not pump in any
        // other way.
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(rec.WaitFor(c, tw::FD_WRITE, writes + 1));
    tw::CloseSocket(peer);
    tw::CloseSocket(c);
}

TEST(Socket, AcceptIsAnnouncedAndTheNewSocketInheritsTheRegistration) {
    Recorder rec;
    tw::SocketHandle l = tw::CreateTcpSocket();
    ASSERT_TRUE(tw::BindSocket(l, tw::LoopbackAddress(), 0));
    ASSERT_TRUE(tw::ListenSocket(l, 8));
    // FD_READ and FD_CLOSE mean nothing for the listener itself; they are there for the sockets
    // accepted from it.
    ASSERT_TRUE(tw::AsyncSelect(l, rec.target.handle(), kSocketMsg,
                                tw::FD_ACCEPT | tw::FD_READ | tw::FD_CLOSE));
    tw::SocketHandle c = tw::CreateTcpSocket();
    ASSERT_EQ(tw::ConnectSocket(c, tw::LoopbackAddress(), tw::SocketLocalPort(l)), 0);
    ASSERT_TRUE(rec.WaitFor(l, tw::FD_ACCEPT));
    tw::Ipv4Address peer = 0;
    int peerPort = 0;
    tw::SocketHandle a = tw::AcceptSocket(l, &peer, &peerPort);
    ASSERT_NE(a, tw::kInvalidSocket);
    EXPECT_EQ(peer, tw::LoopbackAddress());
    // The peer's port as seen by the accepting side is the client's own local port, which shows
    // that the right connection was accepted.
    EXPECT_EQ(peerPort, tw::SocketLocalPort(c));
    // Nothing else waits: a non-blocking accept says so.
    EXPECT_EQ(tw::AcceptSocket(l), tw::kInvalidSocket);
    EXPECT_TRUE(tw::IsWouldBlock(tw::LastSocketError()));
    tw::SendSocket(c, "abc", 3);
    // The accepted socket was not passed to AsyncSelect, yet its notices arrive under its own
    // handle with the listener's target and message.
    ASSERT_TRUE(rec.WaitFor(a, tw::FD_READ));
    EXPECT_EQ(RecvAll(a), "abc");
    tw::CloseSocket(c);
    ASSERT_TRUE(rec.WaitFor(a, tw::FD_CLOSE));
    tw::CloseSocket(a);
    tw::CloseSocket(l);
}

TEST(Socket, NotificationsQueuedForAClosedSocketAreDropped) {
    // Two connections with data waiting; whichever notification arrives first closes the
    // other socket. Nothing may be delivered for a socket after it was closed, even when the
    // next socket created takes the same number.
    Listener server;
    Recorder rec;
    tw::SocketHandle a = tw::CreateTcpSocket();
    tw::SocketHandle b = tw::CreateTcpSocket();
    for (auto s : {a, b}) {
        ASSERT_TRUE(tw::AsyncSelect(s, rec.target.handle(), kSocketMsg, tw::FD_READ));
        ASSERT_EQ(tw::ConnectSocket(s, tw::LoopbackAddress(), server.port), 0);
    }
    // It does not matter which accepted end belongs to which client, because both are sent a byte.
    tw::SocketHandle pa = tw::AcceptSocket(server.s);
    tw::SocketHandle pb = tw::AcceptSocket(server.s);
    std::vector<tw::SocketHandle> closed;
    tw::SocketHandle reused = tw::kInvalidSocket;
    bool lateDelivery = false;
    rec.onNote = [&](const Note& n) {
        for (auto s : closed)
            if (s == n.socket && n.socket != reused) lateDelivery = true;
        // The first notice alone acts. It closes the socket that did not report, whose own notice
        // may already be on its way.
        if (closed.empty()) {
            tw::SocketHandle other = n.socket == a ? b : a;
            tw::CloseSocket(other);
            closed.push_back(other);
            reused = tw::CreateTcpSocket();  // likely the same number again
        }
    };
    tw::SendSocket(pa, "1", 1);
    tw::SendSocket(pb, "2", 1);
    // The main thread sleeps without pumping, so both bytes can arrive and both notices can be
    // queued before the first is delivered.
    std::this_thread::sleep_for(20ms);
    // The first notice may take a while on a busy machine; a late one for the closed socket
    // gets its chance after it.
    ASSERT_TRUE(PumpUntil([&] { return !closed.empty(); }));
    PumpFor(100);
    EXPECT_FALSE(lateDelivery);
    EXPECT_EQ(closed.size(), 1u);
    for (auto s : {pa, pb, a, b, reused}) tw::CloseSocket(s);
}

TEST(Socket, ShutdownSendEndsThePeersStream) {
    Listener server;
    tw::SocketHandle c = tw::CreateTcpSocket();
    ASSERT_EQ(tw::ConnectSocket(c, tw::LoopbackAddress(), server.port), 0);
    tw::SocketHandle peer = tw::AcceptSocket(server.s);
    ASSERT_EQ(tw::SendSocket(c, "last", 4), 4);
    // Closes one direction only: the peer reads what was sent and then the end, while this side
    // could still receive.
    EXPECT_TRUE(tw::ShutdownSocketSend(c));
    char buf[16];
    EXPECT_EQ(tw::RecvSocket(peer, buf, sizeof buf), 4);
    EXPECT_EQ(tw::RecvSocket(peer, buf, sizeof buf), 0);
    EXPECT_EQ(tw::WaitSocket(peer, false, 0), 1);  // the end stays readable
    EXPECT_EQ(tw::WaitSocket(c, false, 0), 0);     // nothing came the other way
    tw::CloseSocket(peer);
    tw::CloseSocket(c);
}

TEST(Socket, ConcurrentShutdownWakesBlockedAcceptAndRecv) {
    Listener server;  // blocking
    std::atomic<bool> acceptReturned{false};
    // A plain variable is enough, as it is read after the join. acceptReturned is looked at while
    // the thread still runs and so has to be atomic.
    tw::SocketHandle accepted = 0;
    std::thread acceptor([&] {
        accepted = tw::AcceptSocket(server.s);
        acceptReturned = true;
    });
    tw::SocketHandle c = tw::CreateTcpSocket();
    // Gives the client a real connection on which nothing is sent, so its read stays blocked. The
    // connection is left in this listener's queue and is not accepted.
    Listener second;
    ASSERT_EQ(tw::ConnectSocket(c, tw::LoopbackAddress(), second.port), 0);
    // Starts at 1 so that the final check for zero or less cannot pass unless the thread stored a
    // result.
    std::atomic<long> got{1};
    std::thread reader([&] {
        char buf[8];
        got = tw::RecvSocket(c, buf, sizeof buf);
    });
    // Gives both threads time to enter their blocking calls. Otherwise the shutdown might come
    // first, and nothing would need waking.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(acceptReturned);
    EXPECT_TRUE(tw::ShutdownSocket(server.s));
    EXPECT_TRUE(tw::ShutdownSocket(c));
    acceptor.join();  // would hang if the shut-down did not wake them
    reader.join();
    EXPECT_EQ(accepted, tw::kInvalidSocket);
    EXPECT_LE(got.load(), 0);
    tw::CloseSocket(c);
}

TEST(Socket, WaitSocketTimesOut) {
    Listener server;
    auto start = Clock::now();
    EXPECT_EQ(tw::WaitSocket(server.s, false, 40), 0);
    // A little less than the 40 ms asked for, which leaves room for the rounding of timers.
    EXPECT_GE(Clock::now() - start, 35ms);
}

TEST(Socket, BindRefusesTakenPortsAndBadNumbers) {
    Listener server;
    tw::SocketHandle s = tw::CreateTcpSocket();
    EXPECT_FALSE(tw::BindSocket(s, tw::LoopbackAddress(), server.port));
    EXPECT_EQ(tw::LastSocketError(), EADDRINUSE);
    // A port has 16 bits, so 65536 cut down to them would be 0, the request for any free port. It
    // has to be refused as a number before it is shortened.
    EXPECT_FALSE(tw::BindSocket(s, 0, 65536));
    EXPECT_FALSE(tw::BindSocket(s, 0, -1));
    tw::CloseSocket(s);
    tw::CloseSocket(tw::kInvalidSocket);  // ignored
}

TEST(Socket, AsyncSelectNeedsTheTargetsThread) {
    Recorder rec;
    tw::SocketHandle s = tw::CreateTcpSocket();
    bool ok = true;
    // The thread is joined in the same statement, so ok is settled before it is checked. It starts
    // as true so that a thread that stored nothing would fail the test.
    std::thread([&] {
        ok = tw::AsyncSelect(s, rec.target.handle(), kSocketMsg, tw::FD_READ);
    }).join();
    EXPECT_FALSE(ok);
    EXPECT_FALSE(tw::AsyncSelect(s, tw::kNoWindow, kSocketMsg, tw::FD_READ));
    EXPECT_TRUE(tw::AsyncSelect(s, tw::kNoWindow, 0, 0));  // stopping needs no target
    tw::CloseSocket(s);
}

TEST(Socket, ResumedRegistrationAnnouncesTheNextDataAndNoWrite) {
    // A connection kept between requests: its last read notice was used without a read (a
    // notice the client took as "nothing said while idle"), so only a resumed registration
    // hears the reply to its next request; a fresh registration's FD_WRITE is not announced.
    Listener server;
    Recorder rec;
    tw::SocketHandle c = tw::CreateTcpSocket();
    ASSERT_TRUE(tw::AsyncSelect(c, rec.target.handle(), kSocketMsg,
                                tw::FD_READ | tw::FD_WRITE | tw::FD_CONNECT | tw::FD_CLOSE));
    ASSERT_EQ(tw::ConnectSocket(c, tw::LoopbackAddress(), server.port), 0);
    ASSERT_TRUE(rec.WaitFor(c, tw::FD_WRITE));
    tw::SocketHandle peer = tw::AcceptSocket(server.s);
    ASSERT_NE(peer, tw::kInvalidSocket);
    ASSERT_EQ(tw::SendSocket(peer, "a", 1), 1);
    ASSERT_TRUE(rec.WaitFor(c, tw::FD_READ));
    EXPECT_EQ(RecvAll(c), "a");  // the last read re-armed the notice
    ASSERT_EQ(tw::SendSocket(peer, "b", 1), 1);
    ASSERT_TRUE(rec.WaitFor(c, tw::FD_READ, 2));
    char peeked = 0;
    // Goes straight to the system call because a read through RecvSocket would allow the next
    // notice. The byte stays in the socket, which is left with data waiting and no notice to come.
    ASSERT_EQ(::recv(c, &peeked, 1, MSG_PEEK), 1);  // looked at, not consumed: no re-arm
    PumpFor(30);
    ASSERT_EQ(rec.Count(c, tw::FD_READ), 2);
    const int writes = rec.Count(c, tw::FD_WRITE);

    // "b" is still unread, so resuming announces it right away as the third read notice, with no
    // new data needed.
    ASSERT_TRUE(tw::ResumeSocketRead(c, rec.target.handle(), kSocketMsg));
    ASSERT_TRUE(rec.WaitFor(c, tw::FD_READ, 3));
    EXPECT_EQ(RecvAll(c), "b");
    ASSERT_EQ(tw::SendSocket(peer, "c", 1), 1);
    ASSERT_TRUE(rec.WaitFor(c, tw::FD_READ, 4));
    EXPECT_EQ(RecvAll(c), "c");
    // Resuming a registration whose notice is armed already changes nothing.
    ASSERT_TRUE(tw::ResumeSocketRead(c, rec.target.handle(), kSocketMsg));
    PumpFor(30);
    EXPECT_EQ(rec.Count(c, tw::FD_READ), 4);
    // Resuming did not repeat FD_WRITE, though the registration includes it and the socket has
    // room.
    EXPECT_EQ(rec.Count(c, tw::FD_WRITE), writes);
    tw::CloseSocket(peer);
    tw::CloseSocket(c);
}

TEST(Socket, ResumeSocketReadRefusesAnythingButItsOwnLiveRegistration) {
    // The ending listener is separate because connections from the other rows stay in the queue of
    // the first, and an accept there would return one of those instead of the one to be closed.
    Listener server, ending;  // ending: accepts and closes one connection
    Recorder rec, other;
    // Each event set passed in has to include FD_CONNECT, as the function waits for that notice
    // before it returns the socket. Nobody accepts the connection here; it stays in the listener's
    // queue.
    auto connected = [&](int events, int port) {
        tw::SocketHandle s = tw::CreateTcpSocket();
        EXPECT_TRUE(tw::AsyncSelect(s, rec.target.handle(), kSocketMsg, events));
        EXPECT_EQ(tw::ConnectSocket(s, tw::LoopbackAddress(), port), 0);
        EXPECT_TRUE(rec.WaitFor(s, tw::FD_CONNECT));
        return s;
    };
    const int kAll = tw::FD_READ | tw::FD_WRITE | tw::FD_CONNECT | tw::FD_CLOSE;
    std::vector<tw::SocketHandle> made;
    struct Case {
        const char* name;
        // The socket is made when its row runs, not when the table is built, so each row starts
        // from its own freshly prepared state.
        std::function<tw::SocketHandle()> make;
        std::function<tw::WindowHandle()> target;
        MsgId msg;
        bool resumed;
    } cases[] = {
        {"its own registration", [&] { return connected(kAll, server.port); },
         [&] { return rec.target.handle(); }, kSocketMsg, true},
        {"another target", [&] { return connected(kAll, server.port); },
         [&] { return other.target.handle(); }, kSocketMsg, false},
        {"another message", [&] { return connected(kAll, server.port); },
         [&] { return rec.target.handle(); }, kSocketMsg + 1, false},
        {"no target", [&] { return connected(kAll, server.port); }, [] { return tw::kNoWindow; }, kSocketMsg,
         false},
        {"never registered", [] { return tw::CreateTcpSocket(); },
         [&] { return rec.target.handle(); }, kSocketMsg, false},
        {"registration stopped",
         [&] {
             tw::SocketHandle s = connected(kAll, server.port);
             // An empty event set ends the registration, so there is nothing left to resume
             // although the connection itself is still open.
             EXPECT_TRUE(tw::AsyncSelect(s, tw::kNoWindow, 0, 0));
             return s;
         },
         [&] { return rec.target.handle(); }, kSocketMsg, false},
        {"without FD_READ", [&] { return connected(tw::FD_CONNECT | tw::FD_CLOSE, server.port); },
         [&] { return rec.target.handle(); }, kSocketMsg, false},
        {"the peer's end reported",
         [&] {
             tw::SocketHandle s = connected(kAll, ending.port);
             tw::CloseSocket(tw::AcceptSocket(ending.s));
             // The end must have been delivered before the resume is tried, since this row is
             // about a registration that has already reported it.
             EXPECT_TRUE(rec.WaitFor(s, tw::FD_CLOSE));
             return s;
         },
         [&] { return rec.target.handle(); }, kSocketMsg, false},
        {"a listening socket",
         [&] {
             tw::SocketHandle s = tw::CreateTcpSocket();
             EXPECT_TRUE(tw::BindSocket(s, tw::LoopbackAddress(), 0));
             EXPECT_TRUE(tw::ListenSocket(s, 4));
             EXPECT_TRUE(tw::AsyncSelect(s, rec.target.handle(), kSocketMsg,
                                         tw::FD_ACCEPT | tw::FD_READ));
             return s;
         },
         [&] { return rec.target.handle(); }, kSocketMsg, false},
        {"an invalid handle", [] { return tw::kInvalidSocket; },
         [&] { return rec.target.handle(); }, kSocketMsg, false},
    };
    for (auto& c : cases) {
        const tw::SocketHandle s = c.make();
        // The sockets stay open until all rows are done, so no row gets the number, and with it
        // the remembered state, of an earlier row's socket.
        made.push_back(s);
        EXPECT_EQ(tw::ResumeSocketRead(s, c.target(), c.msg), c.resumed) << c.name;
    }
    // Another thread than the target's.
    const tw::SocketHandle s = connected(kAll, server.port);
    made.push_back(s);
    bool resumed = true;
    // The arguments match those of the first row, which succeeds, so the calling thread is the one
    // difference that can cause the refusal.
    std::thread([&] { resumed = tw::ResumeSocketRead(s, rec.target.handle(), kSocketMsg); })
        .join();
    EXPECT_FALSE(resumed);
    // One entry is the invalid handle from the last row; CloseSocket ignores it.
    for (tw::SocketHandle m : made) tw::CloseSocket(m);
}

TEST(Socket, Ipv4Literals) {
    struct Case {
        const char* text;
        const char* formatted;  // nullptr: not a literal
    } cases[] = {
        {"10.0.0.1", "10.0.0.1"},
        {"127.0.0.1", "127.0.0.1"},
        {"0.0.0.0", "0.0.0.0"},
        {"255.255.255.254", "255.255.255.254"},
        {"256.1.1.1", nullptr},
        {"1.2.3", nullptr},
        {"1.2.3.4.5", nullptr},
        {"a.b.c.d", nullptr},
        {"", nullptr},
        {" 1.2.3.4", nullptr},
        {"1.2.3.4 ", nullptr},
        {"localhost", nullptr},
        {"::1", nullptr},
    };
    for (const auto& c : cases) {
        tw::Ipv4Address a = tw::ParseIpv4(c.text);
        if (c.formatted) {
            EXPECT_NE(a, tw::kNoAddress) << c.text;
            EXPECT_EQ(tw::FormatIpv4(a), c.formatted);
        } else {
            EXPECT_EQ(a, tw::kNoAddress) << c.text;
        }
    }
    EXPECT_EQ(tw::ParseIpv4("127.0.0.1"), tw::LoopbackAddress());
    // Network byte order: the first octet is the lowest byte in memory.
    tw::Ipv4Address a = tw::ParseIpv4("1.2.3.4");
    // The bytes lie in memory as 1, 2, 3, 4, the order the network uses, whatever the byte order
    // of the machine. On a little-endian one the integer is 0x04030201.
    EXPECT_EQ(reinterpret_cast<unsigned char*>(&a)[0], 1);
}

TEST(Socket, SystemResolver) {
    EXPECT_EQ(tw::ResolveHostBlocking("localhost"), tw::LoopbackAddress());
    EXPECT_EQ(tw::ResolveHostBlocking("127.0.0.1"), tw::LoopbackAddress());
    // The top-level name invalid is reserved so that it does not exist, which makes this lookup
    // fail on any properly set up system.
    EXPECT_EQ(tw::ResolveHostBlocking("no-such-host.invalid"), tw::kNoAddress);
    EXPECT_EQ(tw::ResolveHostBlocking(""), tw::kNoAddress);
}

}  // namespace

namespace {

// A connected pair: `client` registered with the recorder, `peer` the blocking accepted end.
struct Pair {
    tw::SocketHandle client = tw::kInvalidSocket;
    tw::SocketHandle peer = tw::kInvalidSocket;
};

// The accept blocks until the connection is there, and as callers make one pair at a time, it
// returns the other end of this very client. FD_CONNECT is not waited for; a caller that asked for
// it has to pump for it.
Pair Connect(Listener& server, Recorder& rec, int events) {
    Pair p;
    p.client = tw::CreateTcpSocket();
    EXPECT_TRUE(tw::AsyncSelect(p.client, rec.target.handle(), kSocketMsg, events));
    EXPECT_EQ(tw::ConnectSocket(p.client, tw::LoopbackAddress(), server.port), 0);
    p.peer = tw::AcceptSocket(server.s);
    return p;
}

}  // namespace

TEST(SocketReactor, HundredsOfSocketsEachGetTheirEventsOnce) {
    Listener server;
    Recorder rec;
    constexpr int kPairs = 200;
    std::vector<Pair> pairs;
    for (int i = 0; i < kPairs; ++i)
        pairs.push_back(Connect(server, rec, tw::FD_READ | tw::FD_CONNECT | tw::FD_CLOSE));
    // The connections were all started without pumping, so their notices pile up and are delivered
    // together here.
    ASSERT_TRUE(PumpUntil([&] {
        for (auto& p : pairs)
            if (rec.Count(p.client, tw::FD_CONNECT) != 1) return false;
        return true;
    }));
    for (auto& p : pairs) ASSERT_EQ(tw::SendSocket(p.peer, "x", 1), 1);
    ASSERT_TRUE(PumpUntil([&] {
        for (auto& p : pairs)
            if (rec.Count(p.client, tw::FD_READ) < 1) return false;
        return true;
    }));
    PumpFor(30);
    // The bytes are still unread after more pumping, so a second notice for any socket would be a
    // repeat.
    for (auto& p : pairs) EXPECT_EQ(rec.Count(p.client, tw::FD_READ), 1) << "not read: no repeat";
    // The data and the peer's end: the data is read, then the end is announced once.
    for (auto& p : pairs) tw::CloseSocket(p.peer);
    // The peers are closed already, so each client finds its byte and then the end of the stream;
    // unread data is not lost by the close.
    for (auto& p : pairs) EXPECT_EQ(RecvAll(p.client), "x");
    ASSERT_TRUE(PumpUntil([&] {
        for (auto& p : pairs)
            if (rec.Count(p.client, tw::FD_CLOSE) < 1) return false;
        return true;
    }));
    PumpFor(30);
    for (auto& p : pairs) {
        EXPECT_EQ(rec.Count(p.client, tw::FD_CLOSE), 1);
        tw::CloseSocket(p.client);
    }
}

TEST(SocketReactor, DataSentBeforeThePeerEndsIsAnnouncedBeforeTheEnd) {
    Listener server;
    Recorder rec;
    // FD_CONNECT is not asked for, so the first notice this client gets is about data.
    Pair p = Connect(server, rec, tw::FD_READ | tw::FD_CLOSE);
    ASSERT_EQ(tw::SendSocket(p.peer, "abc", 3), 3);
    tw::CloseSocket(p.peer);
    ASSERT_TRUE(rec.WaitFor(p.client, tw::FD_READ));
    EXPECT_EQ(rec.Count(p.client, tw::FD_CLOSE), 0) << "unread data comes first";
    char buf[8];
    // Takes "ab" and leaves "c", so there must be another read notice before the end is told. The
    // next read gets the one byte left, and FD_CLOSE follows.
    EXPECT_EQ(tw::RecvSocket(p.client, buf, 2), 2);
    ASSERT_TRUE(rec.WaitFor(p.client, tw::FD_READ, 2));
    EXPECT_EQ(tw::RecvSocket(p.client, buf, 8), 1);
    ASSERT_TRUE(rec.WaitFor(p.client, tw::FD_CLOSE));
    tw::CloseSocket(p.client);
}

TEST(SocketReactor, ASocketClosedByAnEarlierHandlerGetsNoEventNorDoesItsSuccessor) {
    Listener server;
    Recorder rec;
    Pair a = Connect(server, rec, tw::FD_READ | tw::FD_CLOSE);
    Pair b = Connect(server, rec, tw::FD_READ | tw::FD_CLOSE);
    // Lets anything left over from connecting pass before the handler is put in place.
    PumpFor(20);
    // Both become readable in one wake-up; whichever is handled first closes the other and
    // opens a new registered socket, which may take the closed one's number.
    std::vector<tw::SocketHandle> fresh;
    tw::SocketHandle closed = tw::kInvalidSocket;
    rec.onNote = [&](const Note& n) {
        // Acts on the first read notice only. Later ones are still stored by the recorder and so
        // enter the count at the end.
        if (closed != tw::kInvalidSocket || n.event != tw::FD_READ) return;
        closed = n.socket == a.client ? b.client : a.client;
        tw::CloseSocket(closed);
        tw::SocketHandle s = tw::CreateTcpSocket();
        // The new socket is registered with the same target, so an event of the closed socket
        // passed on under the same number would be recorded.
        tw::AsyncSelect(s, rec.target.handle(), kSocketMsg, tw::FD_READ | tw::FD_CLOSE);
        fresh.push_back(s);
    };
    tw::SendSocket(a.peer, "1", 1);
    tw::SendSocket(b.peer, "2", 1);
    ASSERT_TRUE(PumpUntil([&] { return closed != tw::kInvalidSocket; }));
    PumpFor(50);
    int reads = 0;
    for (auto& n : rec.notes) reads += n.event == tw::FD_READ ? 1 : 0;
    // Two bytes were sent but one client was closed before its turn. The count covers all sockets,
    // so a late notice for the closed one or for its successor would make it 2.
    EXPECT_EQ(reads, 1);
    for (tw::SocketHandle s : fresh) tw::CloseSocket(s);
    // The handler closed one of the two clients already; its number may since have gone to another
    // socket, so only the remaining one is closed here.
    tw::CloseSocket(a.client == closed ? b.client : a.client);
    tw::CloseSocket(a.peer);
    tw::CloseSocket(b.peer);
}

TEST(SocketReactor, Ipv6LoopbackConnectAcceptAndData) {
    Recorder rec;
    tw::SocketHandle l = tw::CreateTcpSocket(tw::AddressFamily::IPv6);
    ASSERT_TRUE(tw::BindSocket(l, tw::Ipv6LoopbackAddress(), 0));
    ASSERT_TRUE(tw::ListenSocket(l, 4));
    int port = tw::SocketLocalPort(l);
    ASSERT_NE(port, 0);
    ASSERT_TRUE(tw::AsyncSelect(l, rec.target.handle(), kSocketMsg, tw::FD_ACCEPT));
    // The IPv6-only listener is not reached over IPv4.
    tw::SocketHandle v4 = tw::CreateTcpSocket();
    EXPECT_NE(tw::ConnectSocket(v4, tw::LoopbackAddress(), port), 0);
    tw::CloseSocket(v4);

    tw::SocketHandle c = tw::CreateTcpSocket(tw::AddressFamily::IPv6);
    ASSERT_TRUE(tw::AsyncSelect(c, rec.target.handle(), kSocketMsg,
                                tw::FD_CONNECT | tw::FD_READ | tw::FD_CLOSE));
    // The address is accepted in the square brackets used in URLs; formatting it gives the plain
    // form "::1".
    ASSERT_EQ(tw::ConnectSocket(c, tw::ParseIpAddress("[::1]"), port), 0);
    ASSERT_TRUE(rec.WaitFor(l, tw::FD_ACCEPT));
    tw::IpAddress peer;
    int peerPort = 0;
    tw::SocketHandle a = tw::AcceptSocket(l, &peer, &peerPort);
    ASSERT_NE(a, tw::kInvalidSocket);
    EXPECT_EQ(tw::FormatIpAddress(peer), "::1");
    EXPECT_NE(peerPort, 0);
    ASSERT_TRUE(rec.WaitFor(c, tw::FD_CONNECT));
    EXPECT_EQ(tw::FormatIpAddress(tw::SocketPeerIpAddress(c)), "::1");
    // In blocking mode the send waits for room instead of failing when the buffer is full.
    ASSERT_TRUE(tw::SetSocketBlocking(a, true));
    ASSERT_EQ(tw::SendSocket(a, "six", 3), 3);
    ASSERT_TRUE(rec.WaitFor(c, tw::FD_READ));
    EXPECT_EQ(RecvAll(c), "six");
    tw::CloseSocket(a);
    ASSERT_TRUE(rec.WaitFor(c, tw::FD_CLOSE));
    tw::CloseSocket(c);
    tw::CloseSocket(l);
}
