// FTP throughput:
//  - BM_FtpListingToHtml: a 100,000-entry Unix listing turned into the listing page, fed in the
//    2,048-byte pieces the client reads it in (entries per second);
//  - BM_FtpRetrClient / BM_FtpRetrCurl: a 1 GB file fetched with RETR from vsftpd on loopback,
//    by the client and by curl in the same run (bytes per second of each).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "net/ftp_listing.h"
#include "net/http_client.h"

namespace {

namespace fs = std::filesystem;

// Measures two parts of the FTP code: turning a long directory listing into a page, and fetching a
// large file. The listing is made in memory and fed to the converter in pieces, with the
// unfinished rest carried from one call to the next. For the fetch, a local vsftpd is started at
// first need and shared by the client's benchmark and curl's, so both read the same file from the
// same server. If it cannot start, both are skipped with an error.
constexpr int kEntries = 100000;
constexpr std::int64_t kRetrSize = 1ll << 30;

QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "bench_ftp_transfers";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// One entry in ten is a folder, which gives 10,000 folders and 90,000 files. File sizes run from
// 100,001 to 199,999, so they keep six digits and the columns stay aligned.
std::string Listing() {
    std::string s;
    s.reserve(kEntries * 64);
    s += "total 123456\r\n";
    for (int i = 0; i < kEntries; ++i) {
        if (i % 10 == 0) {
            s += "drwxr-xr-x    2 1000     1000         4096 Mar  3 10:30 folder" +
                 std::to_string(i) + "\r\n";
        } else {
            s += "-rw-r--r--    1 1000     1000     " + std::to_string(100000 + i) +
                 " Jan 15  2009 file number " + std::to_string(i) + ".html\r\n";
        }
    }
    return s;
}

void BM_FtpListingToHtml(benchmark::State& state) {
    const std::string listing = Listing();
    std::size_t pageBytes = 0;
    for (auto _ : state) {
        std::string kept;
        std::string page;
        bool first = true;
        for (std::size_t at = 0; at < listing.size(); at += 2048) {
            // append stops at the end of the listing, so the last piece may be shorter than 2,048
            // bytes.
            kept.append(listing, at, 2048);
            page.clear();
            // Returns how many bytes at the end of kept it has not used yet. The third argument
            // stays false until kept has grown to four times the longest line; the call after the
            // loop passes true.
            std::size_t k = tw::FtpListingToHtml(kept, first, kept.size() >= tw::kMaxListingLine * 4,
                                                 page);
            first = false;
            // Keeps the last k bytes for the next piece: with 2,048 bytes held and k = 30, the
            // first 2,018 go.
            kept.erase(0, kept.size() - k);
            pageBytes += page.size();
            benchmark::DoNotOptimize(page.data());
        }
        page.clear();
        // No more input follows, so this call passes true to have the carried rest handled as
        // well.
        tw::FtpListingToHtml(kept, false, true, page);
        pageBytes += page.size();
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * listing.size()));
    state.counters["page_bytes"] = static_cast<double>(pageBytes) / state.iterations();
}
BENCHMARK(BM_FtpListingToHtml)->Unit(benchmark::kMillisecond);

// Binds to port 0, which makes the system choose an unused port, reads the number back with
// getsockname and closes the socket so that the server can take the port.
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

// vsftpd serving a sparse 1 GB file; as root it runs as "nobody" (setpriv).
class Vsftpd {
public:
    // Tries to start the server once and remembers the outcome, so after a failure later calls
    // return null at once. The static pointer keeps ownership; callers must not delete the result.
    static Vsftpd* Get() {
        static std::unique_ptr<Vsftpd> server;
        static bool tried = false;
        if (!tried) {
            tried = true;
            server.reset(new Vsftpd);
            if (!server->Start()) server.reset();
        }
        return server.get();
    }
    ~Vsftpd() {
        // The test matters because pid_ is -1 until a fork succeeds, and kill with -1 would signal
        // every process this user may signal. The child is waited for before its folder is
        // removed.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string Url() const { return "ftp://127.0.0.1:" + std::to_string(port_) + "/big.bin"; }

private:
    // Prepares the files and the configuration, starts the server as a child and waits until it
    // answers. On false, Get destroys the object, which stops the child and removes whatever was
    // made so far.
    bool Start() {
        if (::access("/usr/sbin/vsftpd", X_OK) != 0) return false;
        char tmpl[] = "/tmp/tarnwell-bench-XXXXXX";
        if (!::mkdtemp(tmpl)) return false;
        dir_ = tmpl;
        ::chmod(tmpl, 0755);
        fs::create_directories(dir_ / "root");
        fs::create_directories(dir_ / "empty");
        {
            std::ofstream big(dir_ / "root" / "big.bin", std::ios::binary);
            // Seeking to the last position and writing one byte gives the file its full length,
            // while a file system with sparse files stores almost nothing.
            big.seekp(kRetrSize - 1);
            big.put('\0');
        }
        ::chmod((dir_ / "root" / "big.bin").c_str(), 0644);
        ::chmod((dir_ / "root").c_str(), 0755);
        port_ = FreePort();
        const std::string d = dir_.string();
        std::ostringstream c;
        // background=NO keeps the server in the forked process, so that pid_ is the process to
        // stop later.
        c << "listen=YES\nlisten_address=127.0.0.1\nlisten_port=" << port_
          << "\nbackground=NO\nanonymous_enable=YES\nlocal_enable=NO\nwrite_enable=NO\n"
          << "anon_root=" << d << "/root\nno_anon_password=YES\nsecure_chroot_dir=" << d
          << "/empty\nseccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
          << "xferlog_enable=NO\nuse_localtime=NO\ncheck_shell=NO\nrun_as_launching_user=YES\n";
        const std::string conf = d + "/vsftpd.conf";
        std::ofstream(conf) << c.str();
        const bool root = ::geteuid() == 0;
        // vsftpd refuses a configuration file that its own user does not own, so the file goes to
        // the user id that setpriv switches to below.
        if (root && ::chown(conf.c_str(), 65534, 65534) != 0) return false;
        pid_ = ::fork();
        // In the child, exec returns only on failure; _exit then ends it without running the
        // parent's exit handlers or destructors, which would remove the folder.
        if (pid_ == 0) {
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            if (root) {
                ::execl("/usr/bin/setpriv", "setpriv", "--reuid=65534", "--regid=65534",
                        "--clear-groups", "/usr/sbin/vsftpd", conf.c_str(), nullptr);
            }
            ::execl("/usr/sbin/vsftpd", "vsftpd", conf.c_str(), nullptr);
            ::_exit(127);
        }
        // Waits up to 500 times 10 ms, about five seconds, for the server to accept a connection.
        for (int i = 0; i < 500 && !PortOpen(port_); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return PortOpen(port_);
    }

    fs::path dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

void BM_FtpRetrClient(benchmark::State& state) {
    App();
    Vsftpd* server = Vsftpd::Get();
    if (!server) {
        state.SkipWithError("vsftpd could not be started");
        return;
    }
    std::int64_t bytes = 0;
    for (auto _ : state) {
        tw::THTTPClient client;
        client.TimeOut = 60000;
        bool done = false;
        // Stays empty until OnDone runs, and an empty value does not equal Complete.
        std::optional<tw::TDoneCode> code;
        // Adds up what really arrived over the iterations; the rate is worked out from this sum.
        client.OnFirstData = [&](tw::THTTPClient*, const char*, bool&, std::int64_t n) {
            bytes += n;
        };
        client.OnDone = [&](tw::THTTPClient*, tw::TDoneCode c, std::intptr_t) {
            done = true;
            code = c;
        };
        client.SetURL(server->Url());
        if (!client.Start(false)) {
            state.SkipWithError("start failed");
            return;
        }
        // The callbacks are delivered while Qt's events are processed, so this loop has to keep
        // running until OnDone sets done. The callbacks refer to locals of this iteration, which
        // therefore must outlive the transfer.
        while (!done) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                            50);
        }
        if (code != tw::TDoneCode::Complete) state.SkipWithError("transfer failed");
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_FtpRetrClient)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_FtpRetrCurl(benchmark::State& state) {
    Vsftpd* server = Vsftpd::Get();
    if (!server || ::access("/usr/bin/curl", X_OK) != 0) {
        state.SkipWithError("vsftpd or curl missing");
        return;
    }
    for (auto _ : state) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::execl("/usr/bin/curl", "curl", "-s", "-o", "/dev/null", server->Url().c_str(),
                    nullptr);
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Also catches a failed exec, which ends the child with 127.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("curl failed");
    }
    // curl throws the data away, so the rate uses the file's known size, and the time includes
    // starting the curl process.
    state.SetBytesProcessed(state.iterations() * kRetrSize);
}
BENCHMARK(BM_FtpRetrCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
