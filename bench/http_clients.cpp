// Internet client throughput against nginx on loopback:
//  - BM_ManyClientsSmallFiles: 8, 100, 200 and 500 clients fetch 10,000 small files between
//    them, each client starting its next URL from its OnDone, as the engine's pool does
//    (requests per second: the items_per_second counter);
//  - BM_OneClientLargeFile: one client downloads a 256 MB file (bench/http_download.sh runs
//    the 1 GB comparison with curl through the program itself).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "net/http_client.h"

namespace {

namespace fs = std::filesystem;

// Both the number of files the server offers and the number of finished transfers that ends an
// iteration.
constexpr int kFiles = 10000;
constexpr std::size_t kSmallSize = 2048;
// 256 << 20 is 268,435,456 bytes.
constexpr std::int64_t kLargeSize = 256ll << 20;

// Qt keeps references to argc and argv for as long as the application object lives, so all of them
// are static. Each benchmark calls this first, and only the first call constructs the object.
QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "bench_http_clients";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Binding to port 0 lets the kernel choose a free port, which getsockname then reads back. The
// socket is closed so that nginx can bind the same number.
int FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// A connection that succeeds shows that something is listening; it is closed at once without a
// request.
bool PortOpen(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// nginx on a free port serving a temporary folder; stopped at exit.
class Server {
public:
    // Starts the server at most once. A failed start is remembered in tried, so later benchmarks
    // get null straight away instead of waiting again, and the reset runs the destructor, which
    // clears up whatever a half-done start left behind.
    static Server* Get() {
        static std::unique_ptr<Server> server;
        static bool tried = false;
        if (!tried) {
            tried = true;
            server.reset(new Server);
            if (!server->Start()) server.reset();
        }
        return server.get();
    }
    ~Server() {
        // The test matters: kill with -1, the value before a fork, would signal every process the
        // user may signal. Waiting afterwards reaps nginx and makes sure it has ended before its
        // folder is removed.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        // With an error code, a failed removal doesn't throw out of the destructor.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    // Gives up at the first step that fails and undoes nothing itself; Get leaves that to the
    // destructor.
    bool Start() {
        const char* nginx = ::access("/usr/sbin/nginx", X_OK) == 0 ? "/usr/sbin/nginx" : nullptr;
        if (!nginx) return false;
        char tmpl[] = "/tmp/tarnwell-bench-XXXXXX";
        if (!::mkdtemp(tmpl)) return false;
        dir_ = tmpl;
        fs::create_directories(dir_ / "www" / "s");
        std::string small(kSmallSize, 'x');
        for (int i = 0; i < kFiles; ++i) {
            std::ofstream(dir_ / "www" / "s" / (std::to_string(i) + ".html")) << small;
        }
        {
            // A sparse file: nginx reads zeros from the page cache.
            std::ofstream big(dir_ / "www" / "large.bin", std::ios::binary);
            // Seeking to offset 268,435,455 and writing a single byte gives the full size without
            // writing the rest.
            big.seekp(kLargeSize - 1);
            big.put('\0');
        }
        port_ = FreePort();
        std::string d = dir_.string();
        std::ostringstream c;
        // With daemon and master process off, nginx stays in the one process forked below, so pid_
        // is all there is to signal and wait for. The temporary paths lie in the server's own
        // folder, so no system folder has to be writable, and 2,048 connections leave room for the
        // 500 clients of the largest run.
        c << "daemon off;\nmaster_process off;\nworker_processes 1;\nerror_log " << d
          << "/error.log;\npid " << d << "/nginx.pid;\nworker_rlimit_nofile 4096;\n"
          << "events { worker_connections 2048; }\nhttp {\n  access_log off;\n"
          << "  client_body_temp_path " << d << "/cb;\n  proxy_temp_path " << d << "/pt;\n"
          << "  fastcgi_temp_path " << d << "/ft;\n  uwsgi_temp_path " << d << "/ut;\n"
          << "  scgi_temp_path " << d << "/st;\n  sendfile on;\n"
          << "  server { listen 127.0.0.1:" << port_ << " backlog=4096; root " << d
          << "/www; }\n}\n";
        // The unnamed stream is closed at the end of this statement, so the configuration is
        // complete on disk before nginx is started.
        std::ofstream(dir_ / "nginx.conf") << c.str();
        pid_ = ::fork();
        if (pid_ == 0) {
            // The child's output is dropped so that it doesn't mix with the benchmark's report.
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            // If execl succeeds it never returns. If it fails, _exit ends the child without
            // running the destructors of static objects, which belong to the parent.
            std::string conf = d + "/nginx.conf";
            ::execl(nginx, nginx, "-p", d.c_str(), "-c", conf.c_str(), nullptr);
            ::_exit(127);
        }
        // Waits for nginx to listen, for about 5 seconds at most: 500 tries, 10 ms apart.
        for (int i = 0; i < 500 && !PortOpen(port_); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return PortOpen(port_);
    }

    fs::path dir_;
    int port_ = 0;
    // Stays -1 until the fork, which tells the destructor that there is no process to stop.
    pid_t pid_ = -1;
};

// Drives the Qt event loop on the calling thread and tests done() between passes. The time limit
// ends a pass after about 50 ms even while events keep coming.
void RunUntil(const std::function<bool()>& done) {
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
}

void BM_ManyClientsSmallFiles(benchmark::State& state) {
    App();
    Server* server = Server::Get();
    if (!server) {
        state.SkipWithError("nginx could not be started");
        return;
    }
    const int clients = static_cast<int>(state.range(0));
    std::int64_t files = 0, bytes = 0, failures = 0;
    for (auto _ : state) {
        // next is the index of the next file to hand out, finished the number of transfers that
        // have ended. Both start again in each iteration, and they are declared before the pool so
        // that they outlive the handlers referring to them.
        int next = 0, finished = 0;
        std::vector<std::unique_ptr<tw::THTTPClient>> pool;
        for (int i = 0; i < clients; ++i) {
            auto c = std::make_unique<tw::THTTPClient>();
            c->TimeOut = 30000;
            c->OnFirstData = [&bytes](tw::THTTPClient*, const char*, bool&, std::int64_t n) {
                bytes += n;
            };
            c->OnDone = [&, server](tw::THTTPClient* self, tw::TDoneCode code, std::intptr_t) {
                ++finished;
                // A reply that arrives whole but with another status, such as 404, is a failure
                // too.
                if (code != tw::TDoneCode::Complete || self->Status() != 200) ++failures;
                // The client takes its next file from inside its own OnDone. With 8 clients, files
                // 0 to 7 are started by the loop below and file 8 goes to whichever client ends
                // first; once index 9,999 is handed out, clients that finish stay idle.
                if (next < kFiles) {
                    self->SetURL(server->Url("/s/" + std::to_string(next++) + ".html"));
                    if (!self->Start(false)) ++finished, ++failures;
                }
            };
            pool.push_back(std::move(c));
        }
        // Transfers start only when the whole pool exists and has its handlers.
        for (auto& c : pool) {
            c->SetURL(server->Url("/s/" + std::to_string(next++) + ".html"));
            if (!c->Start(false)) ++finished, ++failures;
        }
        RunUntil([&] { return finished >= kFiles; });
        files += kFiles;
    }
    state.SetItemsProcessed(files);
    state.SetBytesProcessed(bytes);
    // Failures don't stop the benchmark, so a rate is only meaningful when this counter is 0.
    state.counters["failures"] = static_cast<double>(failures);
}
// Much of the work is done by nginx in another process, so the rates are based on elapsed time,
// not on this process's CPU time.
BENCHMARK(BM_ManyClientsSmallFiles)
    ->ArgName("clients")
    ->Arg(8)
    ->Arg(100)
    ->Arg(200)
    ->Arg(500)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_OneClientLargeFile(benchmark::State& state) {
    App();
    Server* server = Server::Get();
    if (!server) {
        state.SkipWithError("nginx could not be started");
        return;
    }
    std::int64_t bytes = 0;
    for (auto _ : state) {
        tw::THTTPClient c;
        bool done = false;
        // Empty until OnDone reports. An empty optional is unequal to Complete, so a missing code
        // would also count as a failed download.
        std::optional<tw::TDoneCode> code;
        c.OnFirstData = [&bytes](tw::THTTPClient*, const char*, bool&, std::int64_t n) {
            bytes += n;
        };
        c.OnDone = [&](tw::THTTPClient*, tw::TDoneCode k, std::intptr_t) {
            done = true;
            code = k;
        };
        c.SetURL(server->Url("/large.bin"));
        c.Start(false);
        RunUntil([&] { return done; });
        if (code != tw::TDoneCode::Complete) state.SkipWithError("the download failed");
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_OneClientLargeFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
