#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <ifaddrs.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace tw {
namespace {

thread_local int tLastError = 0;

int Fail(int error) {
    tLastError = error;
    return error;
}

class Reactor;

// What the layer knows of one socket it created. The fields after `open` are guarded by the
// table's mutex.
struct SocketRec {
    SocketRec(int f, std::uint32_t g) : fd(f), gen(g) {}
    const int fd;
    const std::uint32_t gen;  // tells this socket from a later one that took the same number
    std::atomic<bool> open{true};
    WindowHandle target = kNoWindow;
    MsgId msg = 0;
    int mask = 0;
    Reactor* reactor = nullptr;  // the reactor of the target's thread, once registered
    std::uint32_t armed = 0;     // the epoll events the socket waits for now (0: not in the set)
    bool inSet = false;          // the descriptor is in the reactor's epoll set
    // Waits for reads alone in the set for good, reported at each arrival (edge-triggered)
    // rather than once per arming: see ApplyLocked.
    bool edge = false;
    // Edge mode: something was reported while no read was wanted, or the peer's end or an
    // error, which stays without a new report: the next re-arm asks the kernel again.
    bool recheck = false;
    // An end of the peer or an error has been reported by the reactor (it stays so).
    bool endSeen = false;
    bool connecting = false;
    bool closeReported = false;  // FD_CLOSE (or a failed FD_CONNECT) posted: nothing more
    bool listening = false;
    bool wantRead = false;
    bool wantWrite = false;
};

struct Table {
    std::mutex mutex;
    std::unordered_map<int, std::shared_ptr<SocketRec>> recs;
    std::uint32_t nextGen = 1;
};

Table& Tab() {
    static Table* t = new Table;
    return *t;
}

std::shared_ptr<SocketRec> FindLocked(int fd) {
    auto it = Tab().recs.find(fd);
    return it == Tab().recs.end() ? nullptr : it->second;
}

// One socket event to hand to a target, worked out under the table's mutex and delivered
// after it is released.
struct Delivery {
    WindowHandle target = kNoWindow;
    MsgId msg = 0;
    int fd = -1;
    std::uint32_t gen = 0;
    int events[2] = {0, 0};
    int errors[2] = {0, 0};
};

void OnReady(std::uint32_t Fd, std::uint32_t Gen, std::uint32_t Events, Delivery& D);
void Deliver(const Delivery& D);

// The reactor of one thread that owns sockets: an epoll set watched by a single notifier on
// the thread's Qt loop. The sockets wait in the set with one-shot interest, so a socket that
// reported once stays quiet until the call that consumes the event re-arms it; a wake-up
// costs one epoll_wait and the work of the sockets that are ready, however many are open.
// epoll_ctl is safe from any thread, so a socket is re-armed by whichever thread consumed
// its event. A reactor lives as long as its thread's loop may run; it is never freed.
class Reactor : public QObject {
public:
    Reactor() {
        epfd_ = ::epoll_create1(EPOLL_CLOEXEC);
        if (epfd_ >= 0) {
            notifier_ = new QSocketNotifier(epfd_, QSocketNotifier::Read, this);
            QObject::connect(notifier_, &QSocketNotifier::activated, this, [this] { Drain(); });
        }
    }
    int fd() const { return epfd_; }

    // The reactor of the calling thread, made on first use.
    static Reactor* ForThisThread() {
        Reactor*& r = Slot();
        if (!r) r = new Reactor;
        return r->epfd_ >= 0 ? r : nullptr;
    }
    // The same, without making one (null when the thread has none).
    static Reactor* OfThisThread() {
        Reactor* r = Slot();
        return r && r->epfd_ >= 0 ? r : nullptr;
    }

private:
    static Reactor*& Slot() {
        thread_local Reactor* r = nullptr;
        return r;
    }

    void Drain() {
        epoll_event events[kBatch];
        int n;
        do {
            n = ::epoll_wait(epfd_, events, kBatch, 0);
        } while (n < 0 && errno == EINTR);
        // Work out every event first, then hand them over: a handler may close or re-arm any
        // socket, which the generation check of each delivery then sees.
        Delivery out[kBatch];
        for (int i = 0; i < n; ++i) {
            std::uint64_t key = events[i].data.u64;
            OnReady(std::uint32_t(key), std::uint32_t(key >> 32), events[i].events, out[i]);
        }
        for (int i = 0; i < n; ++i) Deliver(out[i]);
        // More than a batch ready: the notifier fires again at once (level-triggered).
    }

    static constexpr int kBatch = 128;
    int epfd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};

bool ReadInterest(const SocketRec& r);

// Brings the socket's place in its reactor's epoll set in line with wantRead/wantWrite.
//
// A connected socket that waits for reads alone stays in the set edge-triggered: the kernel
// reports each arrival of data or of the peer's end, and an arrival while no read is wanted
// (wantRead false: the last report not yet consumed) is noted here instead of handed on. A read
// that took less than it asked for left the receive queue empty, so whatever comes next is an
// arrival the kernel reports: re-arming after it costs no system call. After a read that filled
// its buffer, after the end or an error, or with an arrival noted meanwhile, `Recheck` has the
// kernel look at the socket again (a modification reports what is ready now), as every re-arm
// of the one-shot form does. Connecting, listening and writing sockets use that one-shot form.
void ApplyLocked(SocketRec& r, bool Recheck = false) {
    if (!r.reactor || !r.open.load(std::memory_order_relaxed)) return;
    if (!r.listening && !r.connecting && !r.wantWrite && (r.wantRead || r.edge) &&
        ReadInterest(r)) {
        // Registered already: nothing to change, or nobody to tell yet (a re-report of an end
        // now would come straight back to the reactor, which notes it again).
        if (r.edge && (!r.wantRead || (!Recheck && !r.recheck))) return;
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
        ev.data.u64 = std::uint64_t(std::uint32_t(r.fd)) | (std::uint64_t(r.gen) << 32);
        if (::epoll_ctl(r.reactor->fd(), r.inSet ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, r.fd, &ev) == 0) {
            r.inSet = true;
            r.edge = true;
            r.recheck = false;
            r.armed = EPOLLIN | EPOLLRDHUP;
        }
        return;
    }
    std::uint32_t want = (r.wantRead ? (EPOLLIN | EPOLLRDHUP) : 0u) | (r.wantWrite ? EPOLLOUT : 0u);
    if (!r.edge && want == r.armed) return;
    r.edge = false;
    r.recheck = false;
    if (want == 0) {
        ::epoll_ctl(r.reactor->fd(), EPOLL_CTL_DEL, r.fd, nullptr);
        r.inSet = false;
        r.armed = 0;
        return;
    }
    epoll_event ev{};
    ev.events = want | EPOLLONESHOT;
    ev.data.u64 = std::uint64_t(std::uint32_t(r.fd)) | (std::uint64_t(r.gen) << 32);
    if (::epoll_ctl(r.reactor->fd(), r.inSet ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, r.fd, &ev) == 0) {
        r.inSet = true;
        r.armed = want;
    }
}

// Posts a notification from a call of the socket's user (never from the reactor, which hands
// its events over directly).
void PostLocked(const std::shared_ptr<SocketRec>& r, int event, int error) {
    if ((r->mask & event) == 0 || r->target == kNoWindow) return;
    std::weak_ptr<SocketRec> w = r;
    PostMessageIf(r->target, r->msg, static_cast<WParam>(r->fd), MakeSocketEvent(event, error),
                  [w] {
                      auto s = w.lock();
                      return s && s->open.load();
                  });
}

// Adds an event to a delivery when the socket's mask asks for it.
void AddEvent(const SocketRec& r, Delivery& D, int event, int error) {
    if ((r.mask & event) == 0 || r.target == kNoWindow) return;
    int k = D.events[0] ? 1 : 0;
    D.events[k] = event;
    D.errors[k] = error;
    D.target = r.target;
    D.msg = r.msg;
    D.fd = r.fd;
    D.gen = r.gen;
}

bool IsConnected(int fd) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    return ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
}

bool IsListening(int fd) {
    int v = 0;
    socklen_t len = sizeof v;
    return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &v, &len) == 0 && v != 0;
}

// Read interest of a registered socket that is not connecting and has not ended.
bool ReadInterest(const SocketRec& r) {
    if (r.connecting || r.closeReported || r.target == kNoWindow) return false;
    if (r.listening) return (r.mask & FD_ACCEPT) != 0;
    return (r.mask & (FD_READ | FD_CLOSE)) != 0;
}

int PendingError(int fd) {
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    return err;
}

// Works out what a readiness report of the reactor means for the socket.
void OnReady(std::uint32_t Fd, std::uint32_t Gen, std::uint32_t Events, Delivery& D) {
    std::lock_guard<std::mutex> lock(Tab().mutex);
    auto r = FindLocked(int(Fd));
    if (!r || r->gen != Gen || !r->open) return;
    bool readable = (Events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0;
    if ((Events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) r->endSeen = true;
    if (r->edge) {
        // Stays in the set. An end or error is not reported again; an arrival nobody waits
        // for now is looked at again when the socket is re-armed.
        if ((Events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0 || (readable && !r->wantRead))
            r->recheck = true;
    } else {
        r->armed = 0;  // one-shot: nothing more until re-armed
    }
    bool writable = (Events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) != 0;
    if (r->connecting) {
        if (!writable) {
            ApplyLocked(*r);
            return;
        }
        int err = PendingError(r->fd);
        r->connecting = false;
        r->wantWrite = false;
        AddEvent(*r, D, FD_CONNECT, err);
        if (err == 0) {
            r->wantRead = ReadInterest(*r);
            AddEvent(*r, D, FD_WRITE, 0);
        } else {
            r->closeReported = true;  // a failed connection reports nothing more
            r->wantRead = false;
        }
        ApplyLocked(*r);
        return;
    }
    if (r->wantWrite && writable) {  // an error shows at the send that follows
        r->wantWrite = false;
        AddEvent(*r, D, FD_WRITE, 0);
    }
    if (r->wantRead && readable) {
        r->wantRead = false;  // until the target consumes this one
        if (r->listening) {
            AddEvent(*r, D, FD_ACCEPT, 0);
        } else if (Events & EPOLLERR) {
            r->closeReported = true;
            r->wantWrite = false;
            AddEvent(*r, D, FD_CLOSE, PendingError(r->fd));
        } else if (Events & (EPOLLRDHUP | EPOLLHUP)) {
            // The peer has ended: data it sent before is read first, then FD_CLOSE.
            int avail = 0;
            if (::ioctl(r->fd, FIONREAD, &avail) == 0 && avail > 0) {
                AddEvent(*r, D, FD_READ, 0);
            } else {
                r->closeReported = true;
                r->wantWrite = false;
                AddEvent(*r, D, FD_CLOSE, 0);
            }
        } else {
            AddEvent(*r, D, FD_READ, 0);
        }
    }
    ApplyLocked(*r);
}

// Hands a worked-out event to the target's handler on this thread (the target's own), unless
// the socket was closed by an earlier handler meanwhile.
void Deliver(const Delivery& D) {
    for (int k = 0; k < 2 && D.events[k]; ++k) {
        {
            std::lock_guard<std::mutex> lock(Tab().mutex);
            auto r = FindLocked(D.fd);
            if (!r || r->gen != D.gen || !r->open) return;
        }
        try {
            SendMessage(D.target, D.msg, static_cast<WParam>(D.fd),
                        MakeSocketEvent(D.events[k], D.errors[k]));
        } catch (const std::exception& ex) {
            qWarning("socket handler threw: %s", ex.what());
        } catch (...) {
            // The event loop's boundary: the other sockets' events still go out.
            qWarning("socket handler threw");
        }
    }
}

std::shared_ptr<SocketRec> AddRecLocked(int fd) {
    auto r = std::make_shared<SocketRec>(fd, Tab().nextGen++);
    Tab().recs[fd] = r;
    return r;
}

bool SetNonBlocking(int fd, bool nonBlocking) {
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0) return false;
    int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return wanted == flags || ::fcntl(fd, F_SETFL, wanted) == 0;
}

// Registers r on the calling thread (the target's thread); with the table mutex held.
void RegisterLocked(const std::shared_ptr<SocketRec>& r, WindowHandle target, MsgId msg,
                    int events) {
    r->target = events ? target : kNoWindow;
    r->msg = msg;
    r->mask = events;
    if (events == 0) {
        r->wantRead = r->wantWrite = false;
        ApplyLocked(*r);
        return;
    }
    Reactor* here = Reactor::ForThisThread();
    if (r->reactor != here) {
        if (r->reactor && r->inSet) ::epoll_ctl(r->reactor->fd(), EPOLL_CTL_DEL, r->fd, nullptr);
        r->inSet = false;
        r->armed = 0;
        r->edge = false;
        r->recheck = false;
        r->reactor = here;
    }
    r->listening = IsListening(r->fd);
    bool connected = !r->listening && !r->connecting && IsConnected(r->fd);
    if (r->connecting) {
        r->wantRead = false;
        r->wantWrite = true;
    } else {
        r->wantRead = (r->listening || connected) && ReadInterest(*r);
        r->wantWrite = connected && (events & FD_WRITE) != 0 && !r->closeReported;
    }
    ApplyLocked(*r, true);
}

sockaddr_in MakeAddr(Ipv4Address address, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    return a;
}

// The system form of an address; the length 0 for an invalid one.
socklen_t MakeAddr(const IpAddress& address, int port, sockaddr_storage& out) {
    out = sockaddr_storage{};
    if (address.family == AddressFamily::IPv4) {
        sockaddr_in a = MakeAddr(address.ToIpv4(), port);
        std::memcpy(&out, &a, sizeof a);
        return sizeof a;
    }
    if (address.family == AddressFamily::IPv6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        std::memcpy(&a.sin6_addr, address.bytes.data(), 16);
        a.sin6_scope_id = address.scopeId;
        a.sin6_port = htons(static_cast<std::uint16_t>(port));
        std::memcpy(&out, &a, sizeof a);
        return sizeof a;
    }
    return 0;
}

// The address and port of a system address; an invalid address for another family.
IpAddress FromSockaddr(const sockaddr* a, int* port) {
    IpAddress r;
    if (port) *port = 0;
    if (a->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(a);
        r = IpAddress::FromIpv4(v4->sin_addr.s_addr);
        if (port) *port = ntohs(v4->sin_port);
    } else if (a->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(a);
        r.family = AddressFamily::IPv6;
        std::memcpy(r.bytes.data(), &v6->sin6_addr, 16);
        r.scopeId = v6->sin6_scope_id;
        if (port) *port = ntohs(v6->sin6_port);
    }
    return r;
}

}  // namespace

int LastSocketError() { return tLastError; }

bool IsWouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

Ipv4Address IpAddress::ToIpv4() const {
    if (family != AddressFamily::IPv4) return kNoAddress;
    Ipv4Address a;
    std::memcpy(&a, bytes.data(), 4);
    return a;
}

IpAddress IpAddress::FromIpv4(Ipv4Address address) {
    IpAddress r;
    r.family = AddressFamily::IPv4;
    std::memcpy(r.bytes.data(), &address, 4);
    return r;
}

SocketHandle CreateTcpSocket() { return CreateTcpSocket(AddressFamily::IPv4); }

SocketHandle CreateTcpSocket(AddressFamily family) {
    if (family == AddressFamily::None) {
        Fail(EAFNOSUPPORT);
        return kInvalidSocket;
    }
    int fd = ::socket(family == AddressFamily::IPv6 ? AF_INET6 : AF_INET,
                      SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Fail(errno);
        return kInvalidSocket;
    }
    std::lock_guard<std::mutex> lock(Tab().mutex);
    AddRecLocked(fd);
    return fd;
}

bool AsyncSelect(SocketHandle s, WindowHandle target, MsgId msg, int events) {
    if (s < 0) return Fail(EBADF), false;
    if (events != 0 && !IsTargetThread(target)) return Fail(EINVAL), false;
    std::lock_guard<std::mutex> lock(Tab().mutex);
    auto r = FindLocked(s);
    if (!r) return Fail(EBADF), false;
    if (!SetNonBlocking(s, true)) return Fail(errno), false;
    RegisterLocked(r, target, msg, events);
    return true;
}

bool ResumeSocketRead(SocketHandle s, WindowHandle target, MsgId msg) {
    if (s < 0) return Fail(EBADF), false;
    std::lock_guard<std::mutex> lock(Tab().mutex);
    auto r = FindLocked(s);
    if (!r) return Fail(EBADF), false;
    if (target == kNoWindow || r->target != target || r->msg != msg || !r->reactor ||
        r->reactor != Reactor::OfThisThread() || r->connecting || r->listening ||
        r->closeReported || (r->mask & FD_READ) == 0) {
        return Fail(EINVAL), false;
    }
    // A notice handed on and not followed by a read: what is waiting is announced again.
    const bool wasWanted = r->wantRead;
    r->wantRead = ReadInterest(*r);
    ApplyLocked(*r, !wasWanted);
    return true;
}

int ConnectSocket(SocketHandle s, Ipv4Address address, int port) {
    return ConnectSocket(s, IpAddress::FromIpv4(address), port);
}

int ConnectSocket(SocketHandle s, const IpAddress& address, int port) {
    if (s < 0) return Fail(EBADF);
    if (port < 0 || port > 65535) return Fail(EINVAL);
    sockaddr_storage a{};
    socklen_t alen = MakeAddr(address, port, a);
    if (alen == 0) return Fail(EAFNOSUPPORT);
    int rc = ::connect(s, reinterpret_cast<sockaddr*>(&a), alen);
    int err = rc == 0 ? 0 : errno;
    std::lock_guard<std::mutex> lock(Tab().mutex);
    auto r = FindLocked(s);
    bool registered = r && r->target != kNoWindow;
    if (err == EINPROGRESS || err == EINTR) {
        if (r) {
            r->connecting = true;
            r->closeReported = false;
            r->wantRead = false;
            r->wantWrite = registered;
            ApplyLocked(*r);
        }
        return 0;
    }
    if (err == 0) {
        if (registered) {
            r->connecting = false;
            PostLocked(r, FD_CONNECT, 0);
            PostLocked(r, FD_WRITE, 0);
            r->wantRead = ReadInterest(*r);
            ApplyLocked(*r);
        }
        return 0;
    }
    bool outcome = err == ECONNREFUSED || err == ENETUNREACH || err == EHOSTUNREACH ||
                   err == ETIMEDOUT || err == ECONNRESET;
    if (registered && outcome) {  // reported as the connection's outcome, as for a late one
        r->closeReported = true;
        PostLocked(r, FD_CONNECT, err);
        return 0;
    }
    return Fail(err);
}

long RecvSocket(SocketHandle s, void* buffer, std::size_t size) {
    bool drained = false;
    return RecvSocket(s, buffer, size, drained);
}

long RecvSocket(SocketHandle s, void* buffer, std::size_t size, bool& drained) {
    drained = false;
    ssize_t n = ::recv(s, buffer, size, 0);
    int err = n < 0 ? errno : 0;
    {
        std::lock_guard<std::mutex> lock(Tab().mutex);
        if (auto r = FindLocked(s); r && r->reactor) {
            // Only a read that came back short, or found nothing, left the queue empty.
            const bool emptied = (n > 0 && std::size_t(n) < size) || (n < 0 && IsWouldBlock(err));
            // Before the re-arm below, which forgets what was noted meanwhile.
            drained = n > 0 && emptied && r->edge && !r->listening && !r->recheck && !r->endSeen;
            bool want = ReadInterest(*r);
            if (want != r->wantRead) {
                r->wantRead = want;
                ApplyLocked(*r, !emptied);
            }
        }
    }
    if (n < 0) Fail(err);
    return static_cast<long>(n);
}

long SendSocket(SocketHandle s, const void* data, std::size_t size) {
    ssize_t n = ::send(s, data, size, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<long>(n);
    int err = errno;
    if (IsWouldBlock(err)) {
        std::lock_guard<std::mutex> lock(Tab().mutex);
        if (auto r = FindLocked(s);
            r && r->reactor && (r->mask & FD_WRITE) && !r->closeReported && !r->wantWrite) {
            r->wantWrite = true;
            ApplyLocked(*r);
        }
    }
    Fail(err);
    return -1;
}

bool ShutdownSocketSend(SocketHandle s) {
    if (::shutdown(s, SHUT_WR) != 0) return Fail(errno), false;
    return true;
}

bool ShutdownSocket(SocketHandle s) {
    if (::shutdown(s, SHUT_RDWR) != 0) return Fail(errno), false;
    return true;
}

void CloseSocket(SocketHandle s) {
    if (s < 0) return;
    {
        std::lock_guard<std::mutex> lock(Tab().mutex);
        if (!FindLocked(s)) return;
    }
    // A thread blocked in accept or recv on this socket is not woken by close alone.
    ShutdownSocket(s);
    std::lock_guard<std::mutex> lock(Tab().mutex);
    auto it = Tab().recs.find(s);
    if (it == Tab().recs.end()) return;
    std::shared_ptr<SocketRec> r = it->second;
    Tab().recs.erase(it);
    // Out of the epoll set before the number can be reused; an event already taken from the
    // set names this socket's generation and is dropped.
    if (r->reactor && r->inSet) ::epoll_ctl(r->reactor->fd(), EPOLL_CTL_DEL, s, nullptr);
    r->inSet = false;
    r->open = false;
    ::close(s);
}

bool BindSocket(SocketHandle s, Ipv4Address address, int port) {
    return BindSocket(s, IpAddress::FromIpv4(address), port);
}

bool BindSocket(SocketHandle s, const IpAddress& address, int port) {
    if (port < 0 || port > 65535) return Fail(EINVAL), false;
    sockaddr_storage a{};
    socklen_t alen = MakeAddr(address, port, a);
    if (alen == 0) return Fail(EAFNOSUPPORT), false;
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (address.family == AddressFamily::IPv6)
        ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), alen) != 0) return Fail(errno), false;
    return true;
}

bool ListenSocket(SocketHandle s, int backlog) {
    if (::listen(s, backlog) != 0) return Fail(errno), false;
    std::lock_guard<std::mutex> lock(Tab().mutex);
    if (auto r = FindLocked(s)) {
        r->listening = true;
        if (r->reactor) {
            r->wantRead = ReadInterest(*r);
            ApplyLocked(*r);
        }
    }
    return true;
}

SocketHandle AcceptSocket(SocketHandle s, Ipv4Address* peer, int* peerPort) {
    IpAddress address;
    SocketHandle fd = AcceptSocket(s, &address, peerPort);
    if (peer) *peer = fd == kInvalidSocket ? 0 : address.ToIpv4();
    return fd;
}

SocketHandle AcceptSocket(SocketHandle s, IpAddress* peer, int* peerPort) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    int flags = ::fcntl(s, F_GETFL, 0);
    int nb = (flags >= 0 && (flags & O_NONBLOCK)) ? SOCK_NONBLOCK : 0;
    int fd = ::accept4(s, reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC | nb);
    int err = fd < 0 ? errno : 0;
    std::lock_guard<std::mutex> lock(Tab().mutex);
    auto listener = FindLocked(s);
    if (listener && listener->reactor) {
        listener->wantRead = ReadInterest(*listener);
        ApplyLocked(*listener);
    }
    if (fd < 0) {
        Fail(err);
        return kInvalidSocket;
    }
    auto r = AddRecLocked(fd);
    if (listener && listener->target != kNoWindow &&
        listener->reactor == Reactor::ForThisThread()) {
        RegisterLocked(r, listener->target, listener->msg, listener->mask);
    }
    IpAddress address = FromSockaddr(reinterpret_cast<sockaddr*>(&a), peerPort);
    if (peer) *peer = address;
    return fd;
}

bool SetSocketBlocking(SocketHandle s, bool blocking) {
    if (!SetNonBlocking(s, !blocking)) return Fail(errno), false;
    return true;
}

int WaitSocket(SocketHandle s, bool forWrite, unsigned timeoutMs) {
    pollfd p{};
    p.fd = s;
    p.events = forWrite ? POLLOUT : POLLIN;
    int timeout = timeoutMs >= 0x7FFFFFFFu ? -1 : static_cast<int>(timeoutMs);
    int rc;
    do {
        rc = ::poll(&p, 1, timeout);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return Fail(errno), -1;
    if (rc == 0) return 0;
    if (p.revents & POLLNVAL) return Fail(EBADF), -1;
    return 1;  // errors and hang-ups count as ready: the next call reports them
}

bool SetSocketTimeouts(SocketHandle s, unsigned recvTimeoutMs, unsigned sendTimeoutMs) {
    auto Tv = [](unsigned Ms) {
        timeval tv{};
        tv.tv_sec = static_cast<time_t>(Ms / 1000);
        tv.tv_usec = static_cast<suseconds_t>((Ms % 1000) * 1000);
        return tv;
    };
    const timeval r = Tv(recvTimeoutMs), w = Tv(sendTimeoutMs);
    if (::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &r, sizeof r) != 0 ||
        ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &w, sizeof w) != 0)
        return Fail(errno), false;
    return true;
}

long SendFileSocket(SocketHandle s, int fileDescriptor, std::int64_t& offset, std::size_t count) {
    // sendfile has no MSG_NOSIGNAL: a peer gone mid-file must not end the process, so SIGPIPE
    // is held blocked on this thread for the call and a pending one is taken back.
    sigset_t pipe, old;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    off_t off = static_cast<off_t>(offset);
    ssize_t n;
    do {
        n = ::sendfile(s, fileDescriptor, &off, count);
    } while (n < 0 && errno == EINTR);
    const int err = errno;
    if (n < 0 && err == EPIPE) {
        const timespec zero{};
        (void)sigtimedwait(&pipe, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (n < 0) return Fail(err), -1L;
    offset = static_cast<std::int64_t>(off);
    return static_cast<long>(n);
}

std::vector<IpAddress> LocalInterfaceAddresses() {
    std::vector<IpAddress> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr) continue;
        const int family = i->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        IpAddress a = FromSockaddr(i->ifa_addr, nullptr);
        if (a.Valid() && std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
    }
    ::freeifaddrs(list);
    return out;
}

int SocketLocalPort(SocketHandle s) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    int port = 0;
    FromSockaddr(reinterpret_cast<sockaddr*>(&a), &port);
    return port;
}

IpAddress SocketPeerIpAddress(SocketHandle s, int* port) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getpeername(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (port) *port = 0;
        return {};
    }
    return FromSockaddr(reinterpret_cast<sockaddr*>(&a), port);
}

Ipv4Address SocketPeerAddress(SocketHandle s, int* port) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getpeername(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (port) *port = 0;
        return kNoAddress;
    }
    if (port) *port = ntohs(a.sin_port);
    return a.sin_addr.s_addr;
}

Ipv4Address ParseIpv4(std::string_view text) {
    if (text.empty() || text.size() > 15) return kNoAddress;
    std::string z(text);
    in_addr a{};
    if (::inet_pton(AF_INET, z.c_str(), &a) != 1) return kNoAddress;
    return a.s_addr;
}

std::string FormatIpv4(Ipv4Address address) {
    in_addr a{};
    a.s_addr = address;
    char buf[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

Ipv4Address LoopbackAddress() { return htonl(INADDR_LOOPBACK); }

IpAddress Ipv6LoopbackAddress() {
    IpAddress r;
    r.family = AddressFamily::IPv6;
    r.bytes[15] = 1;
    return r;
}

IpAddress ParseIpAddress(std::string_view text) {
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        text = text.substr(1, text.size() - 2);
        if (text.find(':') == std::string_view::npos) return {};  // brackets hold IPv6 only
    }
    if (text.empty() || text.size() > INET6_ADDRSTRLEN) return {};
    Ipv4Address v4 = ParseIpv4(text);
    if (v4 != kNoAddress || text == "255.255.255.255") return IpAddress::FromIpv4(v4);
    std::string z(text);
    in6_addr a{};
    if (::inet_pton(AF_INET6, z.c_str(), &a) != 1) return {};
    IpAddress r;
    r.family = AddressFamily::IPv6;
    std::memcpy(r.bytes.data(), &a, 16);
    return r;
}

std::string FormatIpAddress(const IpAddress& address) {
    if (address.family == AddressFamily::IPv4) return FormatIpv4(address.ToIpv4());
    if (address.family != AddressFamily::IPv6) return {};
    char buf[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, address.bytes.data(), buf, sizeof buf);
    return buf;
}

Ipv4Address ResolveHostBlocking(const std::string& host) {
    if (host.empty() || host.find('\0') != std::string::npos) return kNoAddress;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return kNoAddress;
    Ipv4Address out = kNoAddress;
    for (addrinfo* p = res; p; p = p->ai_next) {
        if (p->ai_family == AF_INET && p->ai_addr) {
            out = reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr.s_addr;
            break;
        }
    }
    ::freeaddrinfo(res);
    return out;
}

std::vector<IpAddress> ResolveHostAddressesBlocking(const std::string& host) {
    std::vector<IpAddress> out;
    if (host.empty() || host.find('\0') != std::string::npos) return out;
    if (IpAddress literal = ParseIpAddress(host); literal.Valid()) {
        out.push_back(literal);
        return out;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // No AI_ADDRCONFIG: it hides the names of a family that only loopback carries (a server
    // on ::1 alone); an address of a family the machine cannot reach fails at connect, and
    // the caller goes on to the next one.
    addrinfo* res = nullptr;
    int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
    if (rc != 0 || !res) return out;
    for (addrinfo* p = res; p; p = p->ai_next) {
        if (!p->ai_addr) continue;
        IpAddress a = FromSockaddr(p->ai_addr, nullptr);
        if (a.Valid() && std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
    }
    ::freeaddrinfo(res);
    return out;
}

}  // namespace tw
