// HTTPS throughput against nginx with TLS on loopback (a test authority made with openssl at
// start-up), each compared with curl in the same run:
//  - BM_HttpsLargeFile_Client / _Curl: one 1 GB download (bytes_per_second, and the CPU
//    seconds of the downloading process: cpu_s);
//  - BM_HttpsSmallFiles_Client / _Curl: 1,000 small files over 8 connections (items_per_second
//    is files per second; connections counts the TLS connections opened).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "net/http_client.h"
#include "net/http_client_https.h"
#include "net/inet.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 1000;
// Shared by the client pool, the connection limit and curl's parallel limit, so that both
// contenders work under the same bound.
constexpr int kConnections = 8;
constexpr std::size_t kSmallSize = 2048;
// 1 << 30 is 1,073,741,824 bytes. The curl benchmark also reports this figure, as it doesn't see
// the bytes itself.
constexpr std::int64_t kLargeSize = 1ll << 30;

// The application object refers to argc and argv throughout its life, hence the statics.
QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "bench_https_transfers";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Port 0 asks the kernel for any free port; its choice is read back and the socket closed, leaving
// the number for nginx.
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

// Only a TCP connection is tried, with no TLS handshake, so success says that nginx listens and
// nothing about its certificate.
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

// Runs a program with an argument list, its output thrown away; the exit code (-1: not run).
int Run(const std::vector<std::string>& argv) {
    // The call blocks until the program has ended. execv doesn't search PATH, so argv[0] must be a
    // full path.
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> args;
        // The pointers lead into the caller's strings, which stay alive until execv replaces the
        // process. The cast is needed because execv takes pointers to non-const characters.
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    if (pid < 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A program that could not be executed shows up as 127, one ended by a signal as -1; callers
    // treat anything but 0 as failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// User and system time added up: 2 s and 300,000 µs of one with 1 s and 200,000 µs of the other
// make 3.5. RUSAGE_SELF covers all threads of this process; RUSAGE_CHILDREN covers only children
// already waited for, so curl is included once Run returns, while the running nginx is not.
double CpuSeconds(int who) {
    rusage u{};
    ::getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// nginx with TLS on a free port serving a temporary folder; stopped at exit.
class Server {
public:
    // A single attempt per process: null after a failure, and the same null for each later caller.
    // Resetting the pointer has the destructor remove what the attempt had already made.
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
        // Without a fork pid_ is -1, which kill would take as every process it may signal. nginx
        // is waited for before its files are deleted.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string Url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(port_) + path;
    }
    // The certificate of the test authority; the client and curl both have to be given it, since
    // no system store knows this authority.
    std::string CaFile() const { return (dir_ / "ca.pem").string(); }
    std::string Dir() const { return dir_.string(); }

private:
    bool Start() {
        const char* nginx = "/usr/sbin/nginx";
        const char* openssl = "/usr/bin/openssl";
        // Both programs are checked before anything is created, so a machine lacking one leaves
        // nothing to clear up.
        if (::access(nginx, X_OK) != 0 || ::access(openssl, X_OK) != 0) return false;
        char tmpl[] = "/tmp/tarnwell-bench-XXXXXX";
        if (!::mkdtemp(tmpl)) return false;
        dir_ = tmpl;
        const std::string d = dir_.string();
        std::ofstream(dir_ / "server.ext") << "subjectAltName=IP:127.0.0.1\n";
        // The order is fixed: first the self-signed authority, then the server's key and request,
        // then the request signed with the authority's key. The || chain stops at the first
        // failing step. -nodes leaves the keys without a passphrase, so neither openssl nor nginx
        // stops to ask for one.
        if (Run({openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt",
                 "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", d + "/ca.key", "-out",
                 d + "/ca.pem", "-days", "2", "-subj", "/CN=Bench CA", "-addext",
                 "basicConstraints=critical,CA:TRUE"}) != 0 ||
            Run({openssl, "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                 "-nodes", "-keyout", d + "/server.key", "-out", d + "/server.csr", "-subj",
                 "/CN=127.0.0.1"}) != 0 ||
            Run({openssl, "x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.pem",
                 "-CAkey", d + "/ca.key", "-set_serial", "2", "-out", d + "/server.pem", "-days",
                 "2", "-extfile", d + "/server.ext"}) != 0) {
            return false;
        }
        fs::create_directories(dir_ / "www" / "s");
        std::string small(kSmallSize, 'x');
        for (int i = 0; i < kFiles; ++i) {
            std::ofstream(dir_ / "www" / "s" / (std::to_string(i) + ".html")) << small;
        }
        {
            // A sparse file: nginx reads zeros from the page cache.
            std::ofstream big(dir_ / "www" / "large.bin", std::ios::binary);
            // One byte written at the last offset gives the file its full 1 GB size.
            big.seekp(kLargeSize - 1);
            big.put('\0');
        }
        {
            // Read once, so that every contender finds it in the page cache.
            std::ifstream in(dir_ / "www" / "large.bin", std::ios::binary);
            // Read in pieces of 1 MiB: 1,024 of them fill the file exactly, and the next read
            // fails at the end and stops the loop.
            std::vector<char> chunk(1 << 20);
            while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()))) {
            }
        }
        port_ = FreePort();
        std::ostringstream c;
        // nginx runs as the single forked process, so stopping pid_ stops the server. The high
        // keepalive_requests keeps nginx from closing a connection after a number of requests, so
        // the connection counter shows how the client reuses connections and not the server's
        // limit.
        c << "daemon off;\nmaster_process off;\nworker_processes 1;\nerror_log " << d
          << "/error.log;\npid " << d << "/nginx.pid;\nworker_rlimit_nofile 4096;\n"
          << "events { worker_connections 2048; }\nhttp {\n  access_log off;\n"
          << "  client_body_temp_path " << d << "/cb;\n  proxy_temp_path " << d << "/pt;\n"
          << "  fastcgi_temp_path " << d << "/ft;\n  uwsgi_temp_path " << d << "/ut;\n"
          << "  scgi_temp_path " << d << "/st;\n  keepalive_requests 100000;\n"
          << "  server { listen 127.0.0.1:" << port_ << " ssl; root " << d << "/www;\n"
          << "    ssl_certificate " << d << "/server.pem;\n"
          << "    ssl_certificate_key " << d << "/server.key; }\n}\n";
        // Written and closed within this statement, ahead of the fork.
        std::ofstream(dir_ / "nginx.conf") << c.str();
        pid_ = ::fork();
        if (pid_ == 0) {
            // Keeps nginx's messages out of the benchmark's output.
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            // execl returns only on failure; _exit then leaves the child without touching the
            // parent's static objects, among them the one that would delete the folder.
            std::string conf = d + "/nginx.conf";
            ::execl(nginx, nginx, "-p", d.c_str(), "-c", conf.c_str(), nullptr);
            ::_exit(127);
        }
        // Polls every 10 ms for up to about 5 seconds; the last check after the loop decides.
        for (int i = 0; i < 500 && !PortOpen(port_); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return PortOpen(port_);
    }

    fs::path dir_;
    int port_ = 0;
    // -1 means that no nginx was forked.
    pid_t pid_ = -1;
};

void RunUntil(const std::function<bool()>& done) {
    // Sleeps until events come (every transfer has a time-out timer), so the CPU seconds count
    // the transfers, not a polling loop.
    while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Each benchmark begins here. On null the state already carries the error, and the caller has only
// to return.
Server* Setup(benchmark::State& state) {
    App();
    Server* server = Server::Get();
    if (!server) {
        state.SkipWithError("nginx with TLS could not be started");
        return nullptr;
    }
    // Must come before the first transfer: the server's certificate is signed by the test
    // authority, which is not trusted otherwise.
    tw::SetHttpsTrustFile(server->CaFile());
    tw::ClientSettings().HttpsThroughBrowser = false;
    return server;
}

void BM_HttpsLargeFile_Client(benchmark::State& state) {
    Server* server = Setup(state);
    if (!server) return;
    std::int64_t bytes = 0, blocks = 0;
    double cpu = 0;
    for (auto _ : state) {
        // Taken inside the loop, so that making certificates and starting the server don't count.
        const double before = CpuSeconds(RUSAGE_SELF);
        tw::THTTPClient c;
        bool done = false;
        std::optional<tw::TDoneCode> code;
        // Counts the deliveries as well as their bytes; bytes divided by blocks gives the average
        // size handed over at a time.
        c.OnFirstData = [&](tw::THTTPClient*, const char*, bool&, std::int64_t n) {
            bytes += n;
            ++blocks;
        };
        c.OnDone = [&](tw::THTTPClient*, tw::TDoneCode k, std::intptr_t) {
            done = true;
            code = k;
        };
        c.SetURL(server->Url("/large.bin"));
        c.Start(false);
        RunUntil([&] { return done; });
        // The client still exists here, so the cost of destroying it is left out.
        cpu += CpuSeconds(RUSAGE_SELF) - before;
        if (code != tw::TDoneCode::Complete) state.SkipWithError("the download failed");
    }
    state.SetBytesProcessed(bytes);
    // A mean per download, whereas blocks is a total; with one iteration the two come to the same.
    state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
    state.counters["blocks"] = static_cast<double>(blocks);
}
BENCHMARK(BM_HttpsLargeFile_Client)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_HttpsLargeFile_Curl(benchmark::State& state) {
    Server* server = Setup(state);
    if (!server) return;
    double cpu = 0;
    for (auto _ : state) {
        // The figure is cumulative and already includes the openssl runs from the start-up, so
        // only the difference belongs to curl.
        const double before = CpuSeconds(RUSAGE_CHILDREN);
        // The time includes starting the curl process and loading the authority's certificate.
        if (Run({"/usr/bin/curl", "-s", "-o", "/dev/null", "--cacert", server->CaFile(),
                 server->Url("/large.bin")}) != 0) {
            state.SkipWithError("curl failed");
        }
        cpu += CpuSeconds(RUSAGE_CHILDREN) - before;
    }
    state.SetBytesProcessed(state.iterations() * kLargeSize);
    state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
}
BENCHMARK(BM_HttpsLargeFile_Curl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_HttpsSmallFiles_Client(benchmark::State& state) {
    Server* server = Setup(state);
    if (!server) return;
    std::int64_t files = 0, failures = 0;
    // A fresh worker: no connection from before counts or helps.
    tw::ShutdownInet();
    // Set after the shutdown and before the first transfer, so the whole run works under this
    // limit.
    tw::SetInetConnectionLimit(kConnections);
    for (auto _ : state) {
        // These outlive the pool declared after them, whose handlers change them by reference.
        int next = 0, finished = 0;
        std::vector<std::unique_ptr<tw::THTTPClient>> pool;
        for (int i = 0; i < kConnections; ++i) {
            auto c = std::make_unique<tw::THTTPClient>();
            c->TimeOut = 30000;
            c->OnDone = [&, server](tw::THTTPClient* self, tw::TDoneCode code, std::intptr_t) {
                ++finished;
                if (code != tw::TDoneCode::Complete || self->Status() != 200) ++failures;
                // Each client feeds itself: files 0 to 7 come from the loop below, file 8 goes to
                // the first client to finish, and so on up to 999.
                if (next < kFiles) {
                    self->SetURL(server->Url("/s/" + std::to_string(next++) + ".html"));
                    if (!self->Start(false)) ++finished, ++failures;
                }
            };
            pool.push_back(std::move(c));
        }
        for (auto& c : pool) {
            c->SetURL(server->Url("/s/" + std::to_string(next++) + ".html"));
            if (!c->Start(false)) ++finished, ++failures;
        }
        // The iteration ends at the thousandth finished transfer, failed ones included; the
        // failures counter tells them apart.
        RunUntil([&] { return finished >= kFiles; });
        files += kFiles;
    }
    state.SetItemsProcessed(files);
    state.counters["failures"] = static_cast<double>(failures);
    // Covers all three iterations: full reuse of 8 connections would show 8, a new connection for
    // each file 3,000.
    state.counters["connections"] = static_cast<double>(tw::GetInetStatistics().connectionsOpened);
    // The limit outlasts this benchmark, so it is set to 10 for whatever runs next.
    tw::SetInetConnectionLimit(10);
}
BENCHMARK(BM_HttpsSmallFiles_Client)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_HttpsSmallFiles_Curl(benchmark::State& state) {
    Server* server = Setup(state);
    if (!server) return;
    // One curl run fetches every file over at most 8 connections at once.
    const std::string config = server->Dir() + "/curl-urls.txt";
    {
        // The block closes the file before curl reads it. Each address is paired with its own
        // output line, since curl applies an output to one address only.
        std::ofstream out(config);
        for (int i = 0; i < kFiles; ++i)
            out << "url = \"" << server->Url("/s/" + std::to_string(i) + ".html")
                << "\"\noutput = \"/dev/null\"\n";
    }
    for (auto _ : state) {
        // Each iteration is a new process, so curl makes its TLS connections again every time and
        // carries none over from the previous iteration.
        if (Run({"/usr/bin/curl", "-s", "--parallel", "--parallel-max",
                 std::to_string(kConnections), "--cacert", server->CaFile(), "-K", config}) != 0) {
            state.SkipWithError("curl failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}
// Elapsed time is used because the work happens in curl and nginx, outside this process.
BENCHMARK(BM_HttpsSmallFiles_Curl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
