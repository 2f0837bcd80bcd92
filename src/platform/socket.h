// TCP sockets over IPv4 and IPv6. A socket is blocking when created; registering it with AsyncSelect
// makes it non-blocking and has its events (connect, read, write, accept, close) posted as
// messages to a message target, in the manner of asynchronous window-socket notifications:
//   message: the number given to AsyncSelect; wParam: the socket; lParam: the event bit in
//   the low 16 bits and an error code (an errno value, 0 for none) in the high 16 bits.
// Read, accept and write notifications are re-armed by the call that consumes them
// (RecvSocket, AcceptSocket, SendSocket after it found the buffer full): a target that does
// not read gets no second FD_READ for the same data. A notification still queued when its
// socket is closed is dropped, so it never reaches a later socket that took the same number.
//
// IPv4 addresses travel as 32-bit values in network byte order; kNoAddress (0xFFFFFFFF) means
// none. IpAddress carries either family; the calls that take an Ipv4Address work on IPv4
// sockets as before, the IpAddress forms on sockets of the address's family.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/message.h"

namespace tw {

using SocketHandle = int;
constexpr SocketHandle kInvalidSocket = -1;

using Ipv4Address = std::uint32_t;
constexpr Ipv4Address kNoAddress = 0xFFFFFFFFu;

enum class AddressFamily : std::uint8_t { None, IPv4, IPv6 };

// An IPv4 or IPv6 address: a small value, compared byte by byte.
struct IpAddress {
    AddressFamily family = AddressFamily::None;
    // IPv4: the four bytes in network order, then zeros; IPv6: the sixteen bytes.
    std::array<std::uint8_t, 16> bytes{};
    std::uint32_t scopeId = 0;  // IPv6 link-local interface, 0 for none

    bool Valid() const { return family != AddressFamily::None; }
    // The IPv4 address, kNoAddress for another family.
    Ipv4Address ToIpv4() const;
    static IpAddress FromIpv4(Ipv4Address address);
    friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// Event bits (values kept from the design).
constexpr int FD_READ = 0x01;
constexpr int FD_WRITE = 0x02;
constexpr int FD_OOB = 0x04;
constexpr int FD_ACCEPT = 0x08;
constexpr int FD_CONNECT = 0x10;
constexpr int FD_CLOSE = 0x20;

// The parts of a notification's lParam, and the lParam for an event and error.
inline int SocketEventOf(LParam l) { return static_cast<int>(l & 0xFFFF); }
inline int SocketErrorOf(LParam l) { return static_cast<int>((l >> 16) & 0xFFFF); }
inline LParam MakeSocketEvent(int event, int error) {
    return static_cast<LParam>((static_cast<std::uint32_t>(error & 0xFFFF) << 16) |
                               static_cast<std::uint32_t>(event & 0xFFFF));
}

// Error code of the last failed socket call on this thread (an errno value).
int LastSocketError();
// True when an error code means "nothing now, try again later" (EAGAIN, EWOULDBLOCK).
bool IsWouldBlock(int error);

// Creates a blocking TCP socket (IPv4 unless another family is given); kInvalidSocket on
// failure.
SocketHandle CreateTcpSocket();
SocketHandle CreateTcpSocket(AddressFamily family);

// Has the events in `events` (FD_* bits) posted to target as message `msg`; 0 stops the
// notifications. Makes the socket non-blocking. Must be called on the target's thread;
// false (LastSocketError EINVAL) otherwise or for an unknown target. A connected socket
// registered with FD_WRITE gets one FD_WRITE at once.
bool AsyncSelect(SocketHandle s, WindowHandle target, MsgId msg, int events);

// Goes on with the registration a connected socket already has with target and msg (on the
// target's thread): its read notification is armed as a read would arm it, and nothing is
// announced at once (no FD_WRITE as with a new registration). For a connection kept between
// requests, which takes no system call this way. False, with nothing changed, when the
// socket is not registered so (another target or message, another thread, connecting,
// listening, without FD_READ) or has reported its end: AsyncSelect registers it then.
bool ResumeSocketRead(SocketHandle s, WindowHandle target, MsgId msg);

// Starts a connection to address:port. Returns 0 when it is under way or done: a registered
// (non-blocking) socket then gets FD_CONNECT with the outcome (refusal included); a blocking
// socket has connected. Returns the error code when it failed at once (a blocking socket:
// refused or unreachable as well).
int ConnectSocket(SocketHandle s, Ipv4Address address, int port);
// The same for an address of either family (the socket's own family).
int ConnectSocket(SocketHandle s, const IpAddress& address, int port);

// Reads up to `size` bytes: the count read, 0 when the peer has closed its side, -1 on
// error (LastSocketError; IsWouldBlock when nothing is there yet). Re-arms FD_READ.
long RecvSocket(SocketHandle s, void* buffer, std::size_t size);
// The same; `drained` tells whether the read left nothing behind that the layer knows of: it
// came back with less than it asked for, on a socket that waits for reads alone in its
// thread's reactor, and neither an end of the peer nor an error nor an arrival that came
// while no read was wanted has been reported for the socket. False whenever in doubt.
long RecvSocket(SocketHandle s, void* buffer, std::size_t size, bool& drained);

// Sends up to `size` bytes: the count sent (maybe fewer), -1 on error (IsWouldBlock when the
// buffer is full: FD_WRITE follows when there is room again). Never raises SIGPIPE.
long SendSocket(SocketHandle s, const void* data, std::size_t size);

// Ends the sending side (the peer reads the end); false on error.
bool ShutdownSocketSend(SocketHandle s);

// Ends both directions of the socket without closing it: calls blocked on it in other threads
// (accept, recv, send) return. The way to stop a thread that waits on a socket: shut the
// socket down, wait for the thread, then close the socket (closing a number that another
// thread may still be about to use could reach a new socket that took the same number).
bool ShutdownSocket(SocketHandle s);

// Closes the socket (ending both directions first) and drops its notifications that are
// still queued. Closing from another
// thread than the one it is registered on finishes on that thread. Unknown or invalid
// handles are ignored.
void CloseSocket(SocketHandle s);

// Binds to address:port; address 0 means all local addresses, port 0 any free port. False
// on failure (port outside 0..65535 included). A port whose old connections still linger
// can be bound again; a port that another socket listens on cannot.
bool BindSocket(SocketHandle s, Ipv4Address address, int port);
// The same for an address of either family; an IPv6 socket bound this way takes IPv6 only.
bool BindSocket(SocketHandle s, const IpAddress& address, int port);

// Starts listening with the given backlog; false on failure.
bool ListenSocket(SocketHandle s, int backlog);

// Takes a waiting connection: the new socket, or kInvalidSocket (IsWouldBlock when none is
// waiting). The new socket has the listening socket's registration (target, message, events)
// and blocking mode. Re-arms FD_ACCEPT. peer/peerPort, when given, receive the peer.
SocketHandle AcceptSocket(SocketHandle s, Ipv4Address* peer = nullptr, int* peerPort = nullptr);
// The same with the peer's address of either family.
SocketHandle AcceptSocket(SocketHandle s, IpAddress* peer, int* peerPort);

// Switches blocking mode; false on failure.
bool SetSocketBlocking(SocketHandle s, bool blocking);

// Waits until the socket can be read (forWrite false) or written; 1 ready, 0 time-out,
// -1 error. timeoutMs kInfinite-like values (0xFFFFFFFF) wait without limit.
int WaitSocket(SocketHandle s, bool forWrite, unsigned timeoutMs);

// Blocking sockets: a receive or send that waits longer than the given milliseconds fails with
// a would-block error (0: no limit). False on failure.
bool SetSocketTimeouts(SocketHandle s, unsigned recvTimeoutMs, unsigned sendTimeoutMs);

// Sends up to `count` bytes of the open file `fileDescriptor` from `offset` (moved past what
// was sent) on a connected socket, without copying them through the process: the count sent,
// 0 at the end of the file, -1 on error (LastSocketError). Never raises SIGPIPE.
long SendFileSocket(SocketHandle s, int fileDescriptor, std::int64_t& offset, std::size_t count);

// The addresses of this machine's network interfaces (IPv4 and IPv6, loopback included).
std::vector<IpAddress> LocalInterfaceAddresses();

// Local port the socket is bound to, 0 when unknown.
int SocketLocalPort(SocketHandle s);
// Address and port of the peer, kNoAddress/0 when not connected.
Ipv4Address SocketPeerAddress(SocketHandle s, int* port = nullptr);
// The peer's address of either family; an invalid address and 0 when not connected.
IpAddress SocketPeerIpAddress(SocketHandle s, int* port = nullptr);

// A dotted IPv4 literal ("10.0.0.1") as an address; kNoAddress for anything else.
Ipv4Address ParseIpv4(std::string_view text);
// "a.b.c.d" of an address.
std::string FormatIpv4(Ipv4Address address);
// The loopback address 127.0.0.1.
Ipv4Address LoopbackAddress();
// The IPv6 loopback address ::1.
IpAddress Ipv6LoopbackAddress();

// An address literal: dotted IPv4 ("10.0.0.1"), IPv6 ("::1", "2001:db8::2") or IPv6 in the
// brackets of a URL host ("[::1]"); an invalid address for anything else (host names too).
IpAddress ParseIpAddress(std::string_view text);
// "10.0.0.1" or "2001:db8::2" (without brackets); empty for an invalid address.
std::string FormatIpAddress(const IpAddress& address);

// Resolves a host name with the system resolver (blocking; call it on a worker thread): the
// first IPv4 address of the answer, or kNoAddress.
Ipv4Address ResolveHostBlocking(const std::string& host);
// Every address of a host name (IPv4 and IPv6, in the order the system prefers, duplicates
// removed); an address literal answers itself. Blocking; empty when the name cannot be
// resolved.
std::vector<IpAddress> ResolveHostAddressesBlocking(const std::string& host);

}  // namespace tw
