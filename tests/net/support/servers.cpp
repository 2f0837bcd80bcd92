/*
 * Starts real servers as child processes and runs a scripted TCP peer inside the test process. The
 * server classes share one path: find the program, draw a free port, write a configuration or
 * build arguments, start the child with its output in a log file, and wait until the port answers.
 * The scripted peer instead owns its listening socket and a thread that accepts one connection at
 * a time, hands it to the test's script and closes it afterwards. Requests read by the script are
 * stored under a mutex, so the test thread can fetch them while the peer runs.
 */
#include "net/support/servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace twtest {

namespace fs = std::filesystem;

// A port that was free a moment ago, for a server the test starts next. It is drawn at random
// below the kernel's range of outgoing ports: a port the kernel handed out could meanwhile become
// the source port of some test's connection, or the next free port of another test process,
// and a server started on it would fail while the test talked to someone else's.
int FreeLoopbackPort() {
    // Each thread has its own generator, so no lock is needed. Mixing in the process id helps test
    // processes running side by side to draw different ports.
    static thread_local std::mt19937 random(std::random_device{}() ^
                                            static_cast<unsigned>(::getpid()) * 2654435761u);
    std::uniform_int_distribution<int> pick(12000, 32000);
    for (int attempt = 0; attempt < 64; ++attempt) {
        const int candidate = attempt < 63 ? pick(random) : 0;  // last: whatever the kernel gives
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return 0;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(candidate));
        // Stays 0 when the bind fails, which sends the loop on to another candidate. The number is
        // read back from the socket because the last attempt binds port 0 and only the kernel
        // knows what it chose.
        int port = 0;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            socklen_t len = sizeof a;
            if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) port = ntohs(a.sin_port);
        }
        ::close(fd);
        if (port != 0) return port;
    }
    return 0;
}

bool WaitForPort(int port, int timeoutMs) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until) {
        // Every attempt needs a new socket, as one whose connect has failed cannot be reused
        // portably. The connection that succeeds is closed at once, so the server sees a client
        // that sends nothing.
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string FindProgram(const std::string& name) {
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // Servers are often installed in the system folders, which the PATH of an ordinary user may
    // leave out. They come last, so a program found on PATH wins.
    path += ":/usr/local/sbin:/usr/sbin:/sbin";
    std::stringstream ss(path);
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        // An empty PATH entry would mean the current folder; it is skipped.
        if (dir.empty()) continue;
        fs::path p = fs::path(dir) / name;
        if (::access(p.c_str(), X_OK) == 0) return p.string();
    }
    return {};
}

bool RunEventsUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    QTimer wake;  // keeps the wait below short even when no event comes
    wake.start(5);
    // The condition is tested before the clock, so a result that is already there counts even with
    // a timeout of 0. The limit is only checked between rounds of events, so a slow handler can
    // overrun it.
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// ---- ChildProcess --------------------------------------------------------------------------

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& logFile) {
    pid_t pid = ::fork();
    if (pid < 0) return false;
    // The child sends stdout and stderr to the log, takes stdin from /dev/null and moves to a
    // process group of its own, so signals sent to the test's group, such as Ctrl+C, do not reach
    // it.
    if (pid == 0) {
        int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (log >= 0) {
            ::dup2(log, 1);
            ::dup2(log, 2);
        }
        int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) ::dup2(null, 0);
        ::setpgid(0, 0);
        // execv does not search PATH, so argv[0] has to be a usable path, such as FindProgram
        // returns. It also needs a null at the end of the list. If it fails, the child leaves with
        // status 127; Start has returned true by then, and only Exited reveals it.
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    pid_ = pid;
    end_.clear();
    return true;
}

bool ChildProcess::Exited() {
    // Without a child the answer depends on end_: empty when none was started or Stop reaped it,
    // filled when an earlier call here saw it end.
    if (pid_ <= 0) return !end_.empty();
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    // Once reaped, the number may be given to another process, so it is forgotten and Stop can no
    // longer signal it.
    pid_ = -1;
    end_ = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                               : "exit " + std::to_string(WEXITSTATUS(status));
    return true;
}

void ChildProcess::Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // Allows 200 waits of 10 ms, about two seconds, for an orderly end. After that SIGKILL
    // follows, and the blocking waitpid reaps the child so that no zombie remains.
    for (int i = 0; i < 200; ++i) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

namespace {

std::string ReadText(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteText(const fs::path& p, const std::string& s) {
    std::ofstream out(p);
    out << s;
}

}  // namespace

// ---- nginx -----------------------------------------------------------------------------------

NginxServer::NginxServer(int upstreamPort)
    : root_(dir_.path() / "www"), upstreamPort_(upstreamPort) {
    // The folder exists from construction on, so a test can fill Root() before it calls Start.
    fs::create_directories(root_);
}

bool NginxServer::Start() {
    std::string nginx = FindProgram("nginx");
    if (nginx.empty()) return false;
    port_ = FreeLoopbackPort();
    std::string d = dir_.str();
    std::ostringstream c;
    // With the daemon and master process off, nginx stays the very process that was forked, so
    // ChildProcess can signal and reap it. All its working files go into the temporary folder, so
    // it needs no rights on the system's own.
    c << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
      << "error_log " << d << "/error.log;\npid " << d << "/nginx.pid;\n"
      << "events { worker_connections 1024; }\n"
      << "http {\n  access_log off;\n"
      << "  client_body_temp_path " << d << "/cb;\n  proxy_temp_path " << d << "/pt;\n"
      << "  fastcgi_temp_path " << d << "/ft;\n  uwsgi_temp_path " << d << "/ut;\n"
      << "  scgi_temp_path " << d << "/st;\n"
      << "  types { text/html html; text/plain txt; application/octet-stream bin; }\n"
      << "  server {\n    listen 127.0.0.1:" << port_ << ";\n    root " << root_.string()
      << ";\n    gzip on;\n    gzip_min_length 1;\n    gzip_types text/plain;\n"
      << "    keepalive_requests 100000;\n";
    // Buffering is off so that the upstream's bytes are passed on as they come instead of being
    // collected first.
    if (upstreamPort_) {
        c << "    location /up/ {\n      proxy_pass http://127.0.0.1:" << upstreamPort_
          << ";\n      proxy_http_version 1.0;\n      proxy_buffering off;\n    }\n";
    }
    c << "  }\n}\n";
    WriteText(dir_.path() / "nginx.conf", c.str());
    if (!proc_.Start({nginx, "-p", d, "-c", d + "/nginx.conf"}, d + "/out.log")) return false;
    return WaitForPort(port_);
}

std::string NginxServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string NginxServer::ErrorLog() const { return ReadText(dir_.path() / "error.log"); }

// ---- tinyproxy --------------------------------------------------------------------------------

TinyproxyServer::TinyproxyServer(std::string user, std::string password, int connectPort)
    : user_(std::move(user)), password_(std::move(password)), connectPort_(connectPort) {}

bool TinyproxyServer::Start() {
    std::string tp = FindProgram("tinyproxy");
    if (tp.empty()) return false;
    port_ = FreeLoopbackPort();
    std::string d = dir_.str();
    std::ostringstream c;
    c << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 60\n"
      << "LogFile \"" << d << "/tinyproxy.log\"\nPidFile \"" << d << "/tinyproxy.pid\"\n"
      << "LogLevel Info\nMaxClients 100\nAllow 127.0.0.1\n"
      << "DisableViaHeader Yes\n";
    // An empty user name leaves the proxy open, and a connectPort of 0 writes no ConnectPort line.
    if (!user_.empty()) c << "BasicAuth " << user_ << " " << password_ << "\n";
    if (connectPort_) c << "ConnectPort " << connectPort_ << "\n";
    WriteText(dir_.path() / "tinyproxy.conf", c.str());
    // The -d switch keeps tinyproxy in the foreground, so the forked process remains the one to
    // stop.
    if (!proc_.Start({tp, "-d", "-c", d + "/tinyproxy.conf"}, d + "/out.log")) return false;
    return WaitForPort(port_);
}

std::string TinyproxyServer::Log() const { return ReadText(dir_.path() / "tinyproxy.log"); }

// ---- microsocks ------------------------------------------------------------------------------

Socks5Server::Socks5Server(std::string user, std::string password)
    : user_(std::move(user)), password_(std::move(password)) {}

bool Socks5Server::Start() {
    std::string ms = FindProgram("microsocks");
    if (ms.empty()) return false;
    port_ = FreeLoopbackPort();
    std::vector<std::string> argv = {ms, "-i", "127.0.0.1", "-p", std::to_string(port_)};
    // The user name and password are only passed together; with an empty user name the server runs
    // without a login.
    if (!user_.empty()) {
        argv.insert(argv.end(), {"-u", user_, "-P", password_});
    }
    if (!proc_.Start(argv, dir_.str() + "/out.log")) return false;
    return WaitForPort(port_);
}

// ---- Scripted peer ---------------------------------------------------------------------------

std::string PeerConnection::ReadSome(std::size_t max, int timeoutMs) {
    // Bytes left over from an earlier ReadRequest come first and are returned without touching the
    // socket, even if they are fewer than max.
    if (!pending_.empty()) {
        std::string out = pending_.substr(0, max);
        pending_.erase(0, out.size());
        return out;
    }
    pollfd p{fd_, POLLIN, 0};
    // A timeout, a close by the client and a socket error all give the same empty string, so
    // callers cannot tell them apart.
    if (::poll(&p, 1, timeoutMs) <= 0) return {};
    std::string buf(max, '\0');
    ssize_t n = ::recv(fd_, buf.data(), max, 0);
    if (n <= 0) return {};
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

std::string PeerConnection::ReadRequest(int timeoutMs) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string data = std::move(pending_);
    // Cleared explicitly, since a moved-from string may hold anything, and ReadSome below would
    // hand out the same bytes a second time.
    pending_.clear();
    std::size_t end;
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
        // What is left of the one deadline is worked out for each read, so a client that trickles
        // its header cannot stretch the wait.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        until - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) return {};
        std::string more = ReadSome(65536, static_cast<int>(left));
        if (more.empty()) return {};
        data += more;
    }
    // Counts the blank line in: for "GET / HTTP/1.1" followed by two line ends, end is 14 and
    // total is 18.
    std::size_t total = end + 4;
    // A body announced by Content-Length belongs to the request.
    std::string lower = data.substr(0, end);
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // Header names ignore case, hence the lowered copy. Searching with the line break in front
    // keeps a name such as X-Content-Length from matching; the pattern is 17 characters long, so
    // the number is read from there, and strtoul skips the space.
    std::size_t cl = lower.find("\r\ncontent-length:");
    if (cl != std::string::npos) {
        std::size_t bodyLen = std::strtoul(lower.c_str() + cl + 17, nullptr, 10);
        while (data.size() < total + bodyLen) {
            // Each read of the body gets the full timeout again. If the client stops early, the
            // loop ends and the request is returned and recorded with the part that came.
            std::string more = ReadSome(65536, timeoutMs);
            if (more.empty()) break;
            data += more;
        }
        total += bodyLen;
    }
    // Anything beyond the body is the start of the next request on the same connection, kept for
    // the following read.
    if (data.size() > total) pending_ = data.substr(total);
    data.resize(std::min(total, data.size()));
    if (peer_) peer_->Record(data);
    return data;
}

bool PeerConnection::Send(const std::string& bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
        // send may take only part of the bytes, so the loop goes on from off. MSG_NOSIGNAL turns a
        // closed connection into an error return; otherwise SIGPIPE would end the whole test
        // process.
        ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<std::size_t>(n);
    }
    return true;
}

bool PeerConnection::SendSlowly(const std::string& bytes, std::size_t piece, int pauseMs) {
    // piece must be above 0, since off advances by it. Ten bytes in pieces of 4 go out as 4, 4 and
    // 2, with a pause after the last one too.
    for (std::size_t off = 0; off < bytes.size(); off += piece) {
        if (!Send(bytes.substr(off, piece))) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
    return true;
}

// Only the sending side ends: the client reads the end of the data, while the script can still
// receive.
void PeerConnection::ShutdownWrite() { ::shutdown(fd_, SHUT_WR); }

void PeerConnection::ResetOnClose() {
    // Lingering switched on with a time of 0 makes the later close drop unsent data and send RST.
    // Nothing happens until Run closes the socket after the script.
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

void PeerConnection::WaitForClose(int timeoutMs) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[4096];
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd_, POLLIN, 0};
        // Short waits of 50 ms let the deadline be checked in between. Arriving data is read and
        // thrown away, because the close only shows once everything before it has been consumed.
        if (::poll(&p, 1, 50) > 0) {
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return;
        }
    }
}

ScriptedPeer::ScriptedPeer(Script script, bool ipv6) : script_(std::move(script)) {
    listenFd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (ipv6) {
        ::setsockopt(listenFd_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::listen(listenFd_, 64) == 0) {
            socklen_t len = sizeof a;
            ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
            port_ = ntohs(a.sin6_port);
        }
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The kernel picks the port and getsockname reads it back. The socket stays bound from
        // here on, so no other process can take the port in between. If bind or listen fails,
        // Port() stays 0.
        a.sin_port = 0;
        if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::listen(listenFd_, 64) == 0) {
            socklen_t len = sizeof a;
            ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
            port_ = ntohs(a.sin_port);
        }
    }
    // Started last, because Run uses the listening socket at once and the port should be settled
    // before any connection is served.
    thread_ = std::thread([this] { Run(); });
}

ScriptedPeer::~ScriptedPeer() {
    stop_ = true;
    // The join comes before the close, so Run never polls a descriptor that is already closed. It
    // also waits for a running script to return, so a script that blocks holds up the destructor.
    if (thread_.joinable()) thread_.join();
    ::close(listenFd_);
}

void ScriptedPeer::Run() {
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        // Wakes every 20 ms without a client so that a stop is noticed soon.
        if (::poll(&p, 1, 20) <= 0) continue;
        int fd = ::accept(listenFd_, nullptr, nullptr);
        if (fd < 0) continue;
        // Without this, small pieces sent by a script could be held back and merged, and the
        // client would not see the intended splits.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // The script gets 0 for the first connection, and Connections() already counts it while
        // the script runs.
        int index = connections_++;
        // conn only borrows the descriptor, which is closed below, so a script must not keep a
        // reference to it after returning.
        PeerConnection conn(fd, this);
        script_(conn, index);
        ::close(fd);
    }
}

std::vector<std::string> ScriptedPeer::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy made under the lock, since the peer's thread may append while the test looks
    // at the list.
    return requests_;
}

void ScriptedPeer::Record(const std::string& request) {
    // Reached through ReadRequest on the peer's thread, while the test thread may be in
    // Requests().
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
}

}  // namespace twtest
