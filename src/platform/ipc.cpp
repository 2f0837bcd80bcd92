/*
 * Carries bytes over Unix stream sockets, with blocking calls for a client and notifier-driven
 * classes for a program with a Qt event loop. IpcListener accepts connections and passes each
 * descriptor, with the peer's user id, to OnConnection. An IpcChannel built on such a descriptor
 * reads until the socket is empty and hands the bytes to OnData. Both sides share IpcSend, and
 * Listen uses IpcConnect to find out whether an occupied path still has a listener behind it.
 */
#include "platform/ipc.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace tw {

namespace {

constexpr int kListenBacklog = 16;
// How long Send waits for room in a full socket before it gives up.
constexpr int kSendWaitMs = 2000;

bool MakeAddress(const std::string& Path, sockaddr_un& Addr, std::string& Error) {
    Addr = {};
    Addr.sun_family = AF_UNIX;
    // The path must leave room for the terminating zero that the cleared struct supplies: with the
    // 108 bytes Linux gives sun_path, 107 characters fit and 108 are refused.
    if (Path.empty() || Path.size() >= sizeof Addr.sun_path) {
        Error = "the socket path is too long: " + Path;
        return false;
    }
    std::memcpy(Addr.sun_path, Path.data(), Path.size());
    return true;
}

std::string Why(const std::string& What, int E) { return What + ": " + std::strerror(E); }

}  // namespace

std::string IpcPrivateFolder(std::string_view Name, std::string& Error) {
    namespace fs = std::filesystem;
    fs::path Folder;
    // A relative or empty value is ignored. The fallback folder is shared between users, so the
    // user id goes into the name to keep theirs apart.
    if (const char* Runtime = std::getenv("XDG_RUNTIME_DIR"); Runtime && *Runtime == '/')
        Folder = fs::path(Runtime) / std::string(Name);
    else
        Folder = fs::temp_directory_path() / (std::string(Name) + "-" + std::to_string(geteuid()));
    // An existing entry is accepted here because the checks below apply to it just as to a new
    // folder.
    if (mkdir(Folder.c_str(), 0700) != 0 && errno != EEXIST) {
        Error = Why("cannot make " + Folder.string(), errno);
        return {};
    }
    struct stat St {};
    // lstat does not follow a symbolic link, so a link fails the folder test even when it points
    // to a folder.
    if (lstat(Folder.c_str(), &St) != 0 || !S_ISDIR(St.st_mode)) {
        Error = Folder.string() + " is not a folder";
        return {};
    }
    if (St.st_uid != geteuid()) {
        Error = Folder.string() + " belongs to another user";
        return {};
    }
    // Any group or other bit triggers the change: 0755 & 077 is 055, so the mode is narrowed,
    // while 0700 gives 0 and is left alone.
    if ((St.st_mode & 077) != 0 && chmod(Folder.c_str(), 0700) != 0) {
        Error = Folder.string() + " is open to other users";
        return {};
    }
    return Folder.string();
}

// ---- Client -----------------------------------------------------------------------------------

IpcConnectResult IpcConnect(const std::string& Path, int& Fd, std::string& Error) {
    Fd = -1;
    sockaddr_un Addr;
    if (!MakeAddress(Path, Addr, Error)) return IpcConnectResult::Failed;
    const int S = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (S < 0) {
        Error = Why("no socket", errno);
        return IpcConnectResult::Failed;
    }
    if (connect(S, reinterpret_cast<sockaddr*>(&Addr), sizeof Addr) == 0) {
        Fd = S;
        return IpcConnectResult::Connected;
    }
    // Saved first, since close may overwrite errno.
    const int E = errno;
    close(S);
    // A missing file gives ENOENT, and a socket file whose listener has gone gives ECONNREFUSED;
    // Listen relies on this result before it takes a path over.
    if (E == ENOENT || E == ECONNREFUSED || E == ENOTDIR) return IpcConnectResult::NobodyListens;
    Error = Why("cannot connect to " + Path, E);
    return IpcConnectResult::Failed;
}

bool IpcSend(int Fd, std::string_view Bytes) {
    while (!Bytes.empty()) {
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE, which would
        // end the process by default. A send may take only part of the bytes, hence the loop.
        const ssize_t N = send(Fd, Bytes.data(), Bytes.size(), MSG_NOSIGNAL);
        if (N < 0 && errno == EINTR) continue;
        if (N < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd P{Fd, POLLOUT, 0};
            // The limit applies to each wait for room, not to the whole message, so a slow peer
            // that keeps reading can take longer in total.
            if (poll(&P, 1, kSendWaitMs) <= 0) return false;
            continue;
        }
        if (N <= 0) return false;
        Bytes.remove_prefix(std::size_t(N));
    }
    return true;
}

std::string IpcReceive(int Fd, int WaitMs, bool& Closed, std::size_t MaxBytes) {
    Closed = false;
    // A fixed deadline keeps interrupted polls from extending the wait.
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs);
    while (true) {
        const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              Deadline - std::chrono::steady_clock::now()).count();
        // Zero still polls once: with WaitMs 0 the few elapsed nanoseconds truncate to 0
        // milliseconds, so data already waiting is returned.
        if (Left < 0) return {};
        pollfd P{Fd, POLLIN, 0};
        const int R = poll(&P, 1, int(Left));
        if (R < 0 && errno == EINTR) continue;
        if (R <= 0) return {};
        std::string Buf(MaxBytes, '\0');
        const ssize_t N = recv(Fd, Buf.data(), Buf.size(), 0);
        if (N < 0 && errno == EINTR) continue;
        if (N <= 0) {
            Closed = true;
            return {};
        }
        Buf.resize(std::size_t(N));
        return Buf;
    }
}

void IpcClose(int Fd) {
    if (Fd >= 0) close(Fd);
}

// ---- Channel ----------------------------------------------------------------------------------

IpcChannel::IpcChannel(int Fd, uid_t PeerUid) : fd_(Fd), peerUid_(PeerUid) {
    // ReadReady reads until the socket reports that it is empty; on a blocking socket that last
    // recv would stall the event loop.
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { ReadReady(); });
}

IpcChannel::~IpcChannel() { Close(); }

void IpcChannel::SetReading(bool Reading) {
    if (notifier_) notifier_->setEnabled(Reading);
}

void IpcChannel::ReadReady() {
    char Buf[16384];
    while (fd_ >= 0) {
        const ssize_t N = recv(fd_, Buf, sizeof Buf, 0);
        if (N < 0 && errno == EINTR) continue;
        if (N < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (N <= 0) {
            // A socket at its end stays readable, so an enabled notifier would fire again and
            // again. The descriptor itself stays open until Close.
            if (notifier_) notifier_->setEnabled(false);
            if (OnClosed) OnClosed();
            return;
        }
        if (OnData) OnData(std::string_view(Buf, std::size_t(N)));
        // The handler may have paused or closed the channel.
        if (!notifier_ || !notifier_->isEnabled()) return;
    }
}

bool IpcChannel::Send(std::string_view Bytes) { return fd_ >= 0 && IpcSend(fd_, Bytes); }

void IpcChannel::Close() {
    notifier_.reset();
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

// ---- Listener ---------------------------------------------------------------------------------

IpcListener::IpcListener() = default;

IpcListener::~IpcListener() { Close(); }

bool IpcListener::Listen(const std::string& Path, unsigned Mode, std::string& Error) {
    Close();
    sockaddr_un Addr;
    if (!MakeAddress(Path, Addr, Error)) return false;
    const int S = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (S < 0) {
        Error = Why("no socket", errno);
        return false;
    }
    // The socket file is made owner-only from its first moment, then given its mode.
    const mode_t Old = umask(0177);
    // The mask 0177 leaves at most 0600 of 0777. It is process-wide, so each path below restores
    // the old one.
    int R = bind(S, reinterpret_cast<sockaddr*>(&Addr), sizeof Addr);
    if (R != 0 && errno == EADDRINUSE) {
        // Taken over only when nobody answers there and it is a socket.
        int Probe = -1;
        std::string Ignored;
        struct stat St {};
        // The probe leaves its descriptor at -1 unless it connected, and IpcClose ignores a
        // negative one. The S_ISSOCK test keeps an ordinary file at this path from being deleted.
        if (IpcConnect(Path, Probe, Ignored) == IpcConnectResult::NobodyListens &&
            lstat(Path.c_str(), &St) == 0 && S_ISSOCK(St.st_mode)) {
            unlink(Path.c_str());
            R = bind(S, reinterpret_cast<sockaddr*>(&Addr), sizeof Addr);
        } else {
            IpcClose(Probe);
            umask(Old);
            close(S);
            Error = "another program listens at " + Path;
            return false;
        }
    }
    umask(Old);
    // The mode is set before listen, so no peer can connect while the file still has its temporary
    // permissions.
    if (R != 0 || chmod(Path.c_str(), Mode) != 0 || listen(S, kListenBacklog) != 0) {
        Error = Why("cannot listen at " + Path, errno);
        close(S);
        return false;
    }
    // The inode number lets Close recognise its own socket file later.
    struct stat Mine {};
    lstat(Path.c_str(), &Mine);
    inode_ = Mine.st_ino;
    fd_ = S;
    path_ = Path;
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { AcceptReady(); });
    return true;
}

void IpcListener::AcceptReady() {
    // One activation may stand for several waiting connections. The condition is read again each
    // round because OnConnection may close the listener.
    while (fd_ >= 0) {
        const int C = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (C < 0) {
            if (errno == EINTR) continue;
            return;
        }
        ucred Peer{};
        socklen_t Len = sizeof Peer;
        // A connection whose user id cannot be read is dropped, so OnConnection never gets one
        // without it.
        if (getsockopt(C, SOL_SOCKET, SO_PEERCRED, &Peer, &Len) != 0) {
            close(C);
            continue;
        }
        if (OnConnection)
            OnConnection(C, Peer.uid);
        else
            close(C);
    }
}

void IpcListener::Close() {
    notifier_.reset();
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
        // Removed only while it is still this listener's socket.
        struct stat St {};
        // If the path was since taken over by another listener, the inode number differs and that
        // listener's file is left in place.
        if (lstat(path_.c_str(), &St) == 0 && St.st_ino == inode_) unlink(path_.c_str());
    }
    path_.clear();
}

}  // namespace tw
