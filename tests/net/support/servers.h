// Real servers for the network tests, each started on a free loopback port inside a temporary
// folder and stopped with its object: nginx, tinyproxy, microsocks, and a scripted raw peer
// that answers each connection with whatever bytes a test dictates.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace twtest {

// A TCP port on 127.0.0.1 that nothing listens on at the moment of the call.
int FreeLoopbackPort();
// True once something accepts connections on 127.0.0.1:port, false after timeoutMs.
// Waits until something accepts on the loopback port. The wait is long since a peer started
// on a busy machine (python, ffmpeg) can take many seconds; it ends as soon as the port answers.
bool WaitForPort(int port, int timeoutMs = 30000);
// Full path of a program on PATH or in the system folders (/usr/sbin, /sbin); empty when
// missing.
std::string FindProgram(const std::string& name);
// Runs the Qt event loop of the calling (main) thread until done() answers true; false when
// timeoutMs passed first.
bool RunEventsUntil(const std::function<bool()>& done, int timeoutMs = 20000);

// A program started in the background, its output going to a log file; stopped (SIGTERM,
// then SIGKILL) when the object goes.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() { Stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    bool Start(const std::vector<std::string>& argv, const std::string& logFile);
    void Stop();
    bool Running() const { return pid_ > 0; }
    // True once a started child has ended; it is reaped then, and `EndStatus` tells how it ended
    // ("exit 1", "signal 11") for a failure message.
    bool Exited();
    const std::string& EndStatus() const { return end_; }

private:
    int pid_ = -1;
    std::string end_;
};

// nginx serving `Root()` on a free port, with gzip for text, byte ranges, Last-Modified, and
// "/up/" passed on to an upstream port (a chunked reply through nginx).
class NginxServer {
public:
    // upstreamPort 0: no "/up/" location.
    explicit NginxServer(int upstreamPort = 0);
    bool Start();
    int Port() const { return port_; }
    const std::filesystem::path& Root() const { return root_; }
    std::string Url(const std::string& path) const;
    std::string ErrorLog() const;

private:
    TempDir dir_;
    std::filesystem::path root_;
    int port_ = 0;
    int upstreamPort_ = 0;
    ChildProcess proc_;
};

// tinyproxy with Basic authentication, allowing CONNECT to `connectPort`.
class TinyproxyServer {
public:
    TinyproxyServer(std::string user, std::string password, int connectPort);
    bool Start();
    int Port() const { return port_; }
    std::string Log() const;

private:
    TempDir dir_;
    std::string user_, password_;
    int connectPort_;
    int port_ = 0;
    ChildProcess proc_;
};

// microsocks, a SOCKS 5 server with a user name and password.
class Socks5Server {
public:
    Socks5Server(std::string user, std::string password);
    bool Start();
    int Port() const { return port_; }

private:
    TempDir dir_;
    std::string user_, password_;
    int port_ = 0;
    ChildProcess proc_;
};

// One accepted connection of a ScriptedPeer, with blocking helpers for the script.
class ScriptedPeer;
class PeerConnection {
public:
    PeerConnection(int fd, ScriptedPeer* peer) : fd_(fd), peer_(peer) {}
    // Reads one request (up to its blank line, plus a Content-Length body); empty when the
    // client closed or nothing came within timeoutMs.
    std::string ReadRequest(int timeoutMs = 10000);
    // Reads whatever arrives within timeoutMs (at most max bytes).
    std::string ReadSome(std::size_t max, int timeoutMs = 10000);
    bool Send(const std::string& bytes);
    // Sends in pieces of `piece` bytes with a pause between them.
    bool SendSlowly(const std::string& bytes, std::size_t piece, int pauseMs);
    void ShutdownWrite();
    // The connection ends with a reset (RST) instead of an orderly close when the script
    // returns.
    void ResetOnClose();
    // Waits until the client closes (or timeoutMs passes).
    void WaitForClose(int timeoutMs = 10000);
    int fd() const { return fd_; }

private:
    int fd_;
    ScriptedPeer* peer_;
    std::string pending_;
};

// A loopback TCP server that runs `script` for each connection it accepts, one after another,
// on its own thread. The connection is closed when the script returns.
class ScriptedPeer {
public:
    using Script = std::function<void(PeerConnection&, int index)>;
    // ipv6: listens on [::1] instead of 127.0.0.1.
    explicit ScriptedPeer(Script script, bool ipv6 = false);
    ~ScriptedPeer();
    int Port() const { return port_; }
    int Connections() const { return connections_.load(); }
    // Every request the scripts read, in order.
    std::vector<std::string> Requests() const;
    void Record(const std::string& request);

private:
    void Run();
    Script script_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace twtest
