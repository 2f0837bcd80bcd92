#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QEvent>
#include <QObject>
#include <QSocketNotifier>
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

class Holder;

// What the layer knows of one socket it created. The fields after `open` are guarded by the
// table's mutex.
struct SocketRec {
    explicit SocketRec(int f) : fd(f) {}
    const int fd;
    std::atomic<bool> open{true};
    WindowHandle target = kNoWindow;
    MsgId msg = 0;
    int mask = 0;
    Holder* holder = nullptr;  // the notifiers, on holderThread
    std::thread::id holderThread;
    bool connecting = false;
    bool closeReported = false;  // FD_CLOSE (or a failed FD_CONNECT) posted: nothing more
    bool listening = false;
    bool wantRead = false;
    bool wantWrite = false;
};

struct Table {
    std::mutex mutex;
    std::unordered_map<int, std::shared_ptr<SocketRec>> recs;
};

Table& Tab() {
    static Table* t = new Table;
    return *t;
}

std::shared_ptr<SocketRec> FindLocked(int fd) {
    auto it = Tab().recs.find(fd);
    return it == Tab().recs.end() ? nullptr : it->second;
}

QEvent::Type ArmEventType() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

class ArmEvent : public QEvent {
public:
    ArmEvent() : QEvent(ArmEventType()) {}
    ~ArmEvent() override { AcquireHandedOver(this); }
};

void ApplyLocked(SocketRec& r);
void OnReadable(const std::weak_ptr<SocketRec>& w);
void OnWritable(const std::weak_ptr<SocketRec>& w);

// Owns the read and write notifiers of one registered socket on the target's thread. When
// it is deleted with fdToClose set, it closes that descriptor after its notifiers are gone.
class Holder : public QObject {
public:
    explicit Holder(const std::shared_ptr<SocketRec>& rec) : rec_(rec) {
        read_ = new QSocketNotifier(rec->fd, QSocketNotifier::Read);
        write_ = new QSocketNotifier(rec->fd, QSocketNotifier::Write);
        read_->setEnabled(false);
        write_->setEnabled(false);
        std::weak_ptr<SocketRec> w = rec;
        QObject::connect(read_, &QSocketNotifier::activated, this, [w] { OnReadable(w); });
        QObject::connect(write_, &QSocketNotifier::activated, this, [w] { OnWritable(w); });
    }
    ~Holder() override {
        delete read_;
        delete write_;
        int fd = fdToClose.load();
        if (fd >= 0) ::close(fd);
    }
    void Apply(bool wantRead, bool wantWrite) {
        if (read_->isEnabled() != wantRead) read_->setEnabled(wantRead);
        if (write_->isEnabled() != wantWrite) write_->setEnabled(wantWrite);
    }
    std::atomic<int> fdToClose{-1};

protected:
    bool event(QEvent* e) override {
        AcquireHandedOver(e);
        if (e->type() != ArmEventType()) return QObject::event(e);
        std::lock_guard<std::mutex> lock(Tab().mutex);
        if (auto r = rec_.lock(); r && r->holder == this) ApplyLocked(*r);
        return true;
    }

private:
    std::weak_ptr<SocketRec> rec_;
    QSocketNotifier* read_;
    QSocketNotifier* write_;
};

// Brings the notifiers in line with wantRead/wantWrite; on another thread it asks the
// holder's thread to do it.
void ApplyLocked(SocketRec& r) {
    if (!r.holder) return;
    if (r.holderThread == std::this_thread::get_id()) {
        r.holder->Apply(r.wantRead, r.wantWrite);
    } else {
        PostEventHandedOver(r.holder, new ArmEvent);
    }
}

void PostLocked(const std::shared_ptr<SocketRec>& r, int event, int error) {
    if ((r->mask & event) == 0 || r->target == kNoWindow) return;
    std::weak_ptr<SocketRec> w = r;
    PostMessageIf(r->target, r->msg, static_cast<WParam>(r->fd), MakeSocketEvent(event, error),
                  [w] {
                      auto s = w.lock();
                      return s && s->open.load();
                  });
}

bool IsConnected(int fd) {
    sockaddr_in a{};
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

void OnReadable(const std::weak_ptr<SocketRec>& w) {
    std::lock_guard<std::mutex> lock(Tab().mutex);
    auto r = w.lock();
    if (!r || !r->open) return;
    r->wantRead = false;  // until the target consumes this one
    ApplyLocked(*r);
    if (r->listening) {
        PostLocked(r, FD_ACCEPT, 0);
        return;
    }
    char c;
    ssize_t n = ::recv(r->fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) {
        PostLocked(r, FD_READ, 0);
    } else if (n == 0) {
        r->closeReported = true;
        PostLocked(r, FD_CLOSE, 0);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        r->wantRead = ReadInterest(*r);
        ApplyLocked(*r);
    } else {
        r->closeReported = true;
        PostLocked(r, FD_CLOSE, errno);
    }
}

void OnWritable(const std::weak_ptr<SocketRec>& w) {
    std::lock_guard<std::mutex> lock(Tab().mutex);
    auto r = w.lock();
    if (!r || !r->open) return;
    r->wantWrite = false;
    if (r->connecting) {
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(r->fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        r->connecting = false;
        PostLocked(r, FD_CONNECT, err);
        if (err == 0) {
            r->wantRead = ReadInterest(*r);
            PostLocked(r, FD_WRITE, 0);
        } else {
            r->closeReported = true;  // a failed connection reports nothing more
            r->wantRead = false;
        }
    } else {
        PostLocked(r, FD_WRITE, 0);
    }
    ApplyLocked(*r);
}

std::shared_ptr<SocketRec> AddRecLocked(int fd) {
    auto r = std::make_shared<SocketRec>(fd);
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
    if (!r->holder || r->holderThread != std::this_thread::get_id()) {
        if (r->holder) r->holder->deleteLater();
        r->holder = new Holder(r);
        r->holderThread = std::this_thread::get_id();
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
    ApplyLocked(*r);
}

sockaddr_in MakeAddr(Ipv4Address address, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    return a;
}

}  // namespace

int LastSocketError() { return tLastError; }

bool IsWouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

SocketHandle CreateTcpSocket() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

int ConnectSocket(SocketHandle s, Ipv4Address address, int port) {
    if (s < 0) return Fail(EBADF);
    if (port < 0 || port > 65535) return Fail(EINVAL);
    sockaddr_in a = MakeAddr(address, port);
    int rc = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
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
    ssize_t n = ::recv(s, buffer, size, 0);
    int err = n < 0 ? errno : 0;
    {
        std::lock_guard<std::mutex> lock(Tab().mutex);
        if (auto r = FindLocked(s); r && r->holder) {
            bool want = ReadInterest(*r);
            if (want != r->wantRead) {
                r->wantRead = want;
                ApplyLocked(*r);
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
            r && r->holder && (r->mask & FD_WRITE) && !r->closeReported && !r->wantWrite) {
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
    std::shared_ptr<SocketRec> r;
    {
        std::lock_guard<std::mutex> lock(Tab().mutex);
        if (!FindLocked(s)) return;
    }
    // A thread blocked in accept or recv on this socket is not woken by close alone.
    ShutdownSocket(s);
    {
        std::lock_guard<std::mutex> lock(Tab().mutex);
        auto it = Tab().recs.find(s);
        if (it == Tab().recs.end()) return;
        r = it->second;
        Tab().recs.erase(it);
        r->open = false;
        if (r->holder) {
            Holder* h = r->holder;
            r->holder = nullptr;
            h->fdToClose = s;  // the descriptor goes after its notifiers
            if (r->holderThread == std::this_thread::get_id()) {
                delete h;
            } else {
                h->deleteLater();
            }
            return;
        }
    }
    ::close(s);
}

bool BindSocket(SocketHandle s, Ipv4Address address, int port) {
    if (port < 0 || port > 65535) return Fail(EINVAL), false;
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = MakeAddr(address, port);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return Fail(errno), false;
    return true;
}

bool ListenSocket(SocketHandle s, int backlog) {
    if (::listen(s, backlog) != 0) return Fail(errno), false;
    std::lock_guard<std::mutex> lock(Tab().mutex);
    if (auto r = FindLocked(s)) {
        r->listening = true;
        if (r->holder) {
            r->wantRead = ReadInterest(*r);
            ApplyLocked(*r);
        }
    }
    return true;
}

SocketHandle AcceptSocket(SocketHandle s, Ipv4Address* peer, int* peerPort) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    int flags = ::fcntl(s, F_GETFL, 0);
    int nb = (flags >= 0 && (flags & O_NONBLOCK)) ? SOCK_NONBLOCK : 0;
    int fd = ::accept4(s, reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC | nb);
    int err = fd < 0 ? errno : 0;
    std::lock_guard<std::mutex> lock(Tab().mutex);
    auto listener = FindLocked(s);
    if (listener && listener->holder) {
        listener->wantRead = ReadInterest(*listener);
        ApplyLocked(*listener);
    }
    if (fd < 0) {
        Fail(err);
        return kInvalidSocket;
    }
    auto r = AddRecLocked(fd);
    if (listener && listener->target != kNoWindow &&
        listener->holderThread == std::this_thread::get_id()) {
        RegisterLocked(r, listener->target, listener->msg, listener->mask);
    }
    if (peer) *peer = a.sin_addr.s_addr;
    if (peerPort) *peerPort = ntohs(a.sin_port);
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

int SocketLocalPort(SocketHandle s) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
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

}  // namespace tw
