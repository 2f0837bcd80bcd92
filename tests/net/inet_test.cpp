// The shared transfer worker: its messages, flow control, cancelling, refused requests and
// connection reuse, against a small HTTP server on loopback.
#include "net/inet.h"

#include <arpa/inet.h>
#include <link.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/dns.h"
#include "net/http_client.h"
#include "net/support/transfer.h"
#include "platform/curl_library.h"
#include "platform/loopback_http.h"
#include "support/test_support.h"

using namespace tw;

namespace {

// Serves keep-alive HTTP/1.1 on loopback: "/big" is kBigSize bytes of a pattern, "/slow" sends
// its header and then nothing, anything else "hello".
constexpr std::size_t kBigSize = 3 * 1024 * 1024 + 17;

std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

class LoopbackHttp {
public:
    LoopbackHttp() {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        ::listen(listen_, 16);
        thread_ = std::thread([this] { Accept(); });
    }
    ~LoopbackHttp() {
        stop_ = true;
        ::shutdown(listen_, SHUT_RDWR);
        ::close(listen_);
        thread_.join();
        // Connections the worker keeps open for reuse end here.
        for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
        for (auto& t : workers_) t.join();
        for (int fd : fds_) ::close(fd);
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    int accepted() const { return accepted_.load(); }

private:
    void Accept() {
        for (;;) {
            int fd = ::accept(listen_, nullptr, nullptr);
            if (fd < 0 || stop_) {
                if (fd >= 0) ::close(fd);
                return;
            }
            ++accepted_;
            fds_.push_back(fd);
            workers_.emplace_back([this, fd] { Serve(fd); });
        }
    }
    void Serve(int fd) {
        std::string in;
        char buf[4096];
        for (;;) {
            std::size_t end;
            while ((end = in.find("\r\n\r\n")) == std::string::npos) {
                long n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) return;
                in.append(buf, static_cast<std::size_t>(n));
            }
            std::string request = in.substr(0, end);
            in.erase(0, end + 4);
            std::string path = request.substr(4, request.find(' ', 4) - 4);
            std::string body = path == "/big" ? Pattern(kBigSize) : std::string("hello");
            std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n";
            if (path == "/slow") {
                ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
                while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return;
            }
            reply += body;
            std::size_t off = 0;
            while (off < reply.size()) {
                long n = ::send(fd, reply.data() + off, reply.size() - off, MSG_NOSIGNAL);
                if (n <= 0) return;
                off += static_cast<std::size_t>(n);
            }
        }
    }

    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::thread thread_;
    std::vector<std::thread> workers_;
    std::vector<int> fds_;  // accept thread only, then the destructor after it joined
};

// Collects what a transfer posts.
struct Receiver {
    Receiver() {
        target = AllocateMessageTarget([this](MsgId m, WParam w, LParam l) -> LResult {
            if (m == WM_INET_BLOCK) {
                std::unique_ptr<char[]> data(reinterpret_cast<char*>(l));
                const auto n = static_cast<std::size_t>(w - kInetBlockBase);
                EXPECT_LE(n, kInetBlockSize);
                EXPECT_EQ(data[n], 0);
                EXPECT_TRUE(sawHeader) << "a block before the header";
                body.append(data.get(), n);
                ++blocks;
                if (consume) InetBlockConsumed(id, n);
                else unconsumed += n;
            } else if (m == WM_INET_EVENT) {
                std::unique_ptr<InetEvent> ev(reinterpret_cast<InetEvent*>(l));
                if (w == INET_EV_REQUEST) requests.push_back(ev->text);
                if (w == INET_EV_HEADER) {
                    EXPECT_FALSE(sawHeader);
                    sawHeader = true;
                    status = ev->status;
                    length = ev->contentLength;
                }
                if (w == INET_EV_DONE) {
                    done = true;
                    error = ev->error;
                    doneText = ev->text;
                    connections = ev->connectionsOpened;
                }
            }
            return 0;
        });
    }
    ~Receiver() { DeallocateMessageTarget(target); }

    WindowHandle target;
    InetTransferId id = 0;
    bool consume = true;
    std::size_t unconsumed = 0;
    std::vector<std::string> requests;
    bool sawHeader = false;
    int status = 0;
    std::int64_t length = -2;
    std::string body;
    int blocks = 0;
    bool done = false;
    InetError error = InetError::Other;
    std::string doneText;
    long connections = -1;
};

TEST(Inet, TransferPostsRequestHeaderBlocksAndEndInOrder) {
    LoopbackHttp server;
    Receiver r;
    InetRequest q;
    q.url = server.Url("/big");
    q.headers = {"X-Test: one"};
    r.id = StartInetTransfer(r.target, q);
    ASSERT_NE(r.id, 0u);
    ASSERT_TRUE(twtest::PumpUntil([&] { return r.done; }, 20000));
    EXPECT_EQ(r.error, InetError::None);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.length, static_cast<std::int64_t>(kBigSize));
    EXPECT_EQ(r.body, Pattern(kBigSize));
    ASSERT_EQ(r.requests.size(), 1u);
    EXPECT_NE(r.requests[0].find("GET /big HTTP/1.1\r\n"), std::string::npos);
    EXPECT_NE(r.requests[0].find("X-Test: one\r\n"), std::string::npos);
    // libcurl adds no Accept line of its own.
    EXPECT_EQ(r.requests[0].find("Accept:"), std::string::npos);
    EXPECT_EQ(r.connections, 1);

    // The next transfer to the same host goes over the same connection.
    Receiver again;
    q.url = server.Url("/small");
    again.id = StartInetTransfer(again.target, q);
    ASSERT_TRUE(twtest::PumpUntil([&] { return again.done; }, 20000));
    EXPECT_EQ(again.body, "hello");
    EXPECT_EQ(again.connections, 0);
    EXPECT_EQ(server.accepted(), 1);
}

TEST(Inet, ReceiverThatFallsBehindHoldsTheWorkerBack) {
    LoopbackHttp server;
    Receiver r;
    r.consume = false;
    InetRequest q;
    q.url = server.Url("/big");
    r.id = StartInetTransfer(r.target, q);
    ASSERT_NE(r.id, 0u);
    twtest::PumpUntil([&] { return r.done; }, 1500);
    // Without consumption the worker stops after its in-flight allowance.
    EXPECT_FALSE(r.done);
    EXPECT_LE(r.body.size(), kInetMaxInFlight + kInetBlockSize);
    EXPECT_GT(r.body.size(), 0u);
    r.consume = true;
    InetBlockConsumed(r.id, r.unconsumed);
    ASSERT_TRUE(twtest::PumpUntil([&] { return r.done; }, 20000));
    EXPECT_EQ(r.error, InetError::None);
    EXPECT_EQ(r.body, Pattern(kBigSize));
}

TEST(Inet, ConcurrentStartsWhileTheWorkerStopsEachEndOnce) {
    // Threads start transfers while the worker is stopped again and again (a start racing the
    // program's end): no start reaches a worker being destroyed, and every transfer started
    // reports its end exactly once, whether it finished, was running or was still waiting to
    // be taken up when its worker stopped.
    LoopbackHttp server;
    std::atomic<int> doneCount{0};
    const WindowHandle counter =
        AllocateMessageTarget([&](MsgId m, WParam w, LParam l) -> LResult {
            if (m == WM_INET_BLOCK) delete[] reinterpret_cast<char*>(l);
            if (m != WM_INET_EVENT) return 0;
            std::unique_ptr<InetEvent> ev(reinterpret_cast<InetEvent*>(l));
            if (w == INET_EV_DONE) ++doneCount;
            return 0;
        });
    constexpr int kThreads = 3;
    constexpr int kPerThread = 12;
    std::atomic<int> started{0};
    std::vector<std::thread> starters;
    for (int i = 0; i < kThreads; ++i) {
        starters.emplace_back([&, i] {
            for (int n = 0; n < kPerThread; ++n) {
                InetRequest q;
                q.url = server.Url(n % 3 == 0 ? "/slow" : "/page" + std::to_string(i));
                if (StartInetTransfer(counter, q) != 0) ++started;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    for (int n = 0; n < 10; ++n) {
        ShutdownInet();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (auto& t : starters) t.join();
    ShutdownInet();
    EXPECT_EQ(started.load(), kThreads * kPerThread);
    EXPECT_TRUE(twtest::PumpUntil([&] { return doneCount.load() >= started.load(); }, 30000))
        << doneCount.load() << " ends for " << started.load() << " transfers";
    twtest::PumpFor(200);
    EXPECT_EQ(doneCount.load(), started.load());
    DeallocateMessageTarget(counter);
}

TEST(Inet, CancelledTransferPostsNothingMore) {
    LoopbackHttp server;
    Receiver r;
    InetRequest q;
    q.url = server.Url("/slow");
    r.id = StartInetTransfer(r.target, q);
    ASSERT_TRUE(twtest::PumpUntil([&] { return !r.requests.empty(); }, 20000));
    twtest::PumpFor(100);
    CancelInetTransfer(r.id);
    twtest::PumpFor(300);
    EXPECT_FALSE(r.done);
}

TEST(Inet, FailuresComeAsEndCodes) {
    // A port nothing listens on.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);
    ::close(fd);

    Receiver r;
    InetRequest q;
    q.url = "http://127.0.0.1:" + std::to_string(port) + "/";
    r.id = StartInetTransfer(r.target, q);
    ASSERT_TRUE(twtest::PumpUntil([&] { return r.done; }, 20000));
    EXPECT_EQ(r.error, InetError::ConnectFailed);
    EXPECT_FALSE(r.sawHeader);
}

TEST(Inet, RequestsThatCouldAddLinesAreRefused) {
    struct Case {
        const char* line;
        bool safe;
    };
    const Case cases[] = {
        {"X-A: b", true},
        {"X-A:", true},
        {"X-A: b\r\nX-Injected: c", false},
        {"X-A: b\nc", false},
        {"X-A: b\rc", false},
        {"Bad Name: v", false},
        {": v", false},
        {"NoColon", false},
        {"X-(A): v", false},
    };
    Receiver r;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(IsSafeHeaderLine(c.line), c.safe);
        InetRequest q;
        q.url = "http://127.0.0.1:9/";
        q.headers = {c.line};
        InetTransferId id = StartInetTransfer(r.target, q);
        if (c.safe) {
            EXPECT_NE(id, 0u);
            CancelInetTransfer(id);
        } else {
            EXPECT_EQ(id, 0u);
        }
    }
    EXPECT_FALSE(IsSafeHeaderLine(std::string("X-A: b\0c", 8)));
    InetRequest q;
    q.url = "http://127.0.0.1:9/a\r\nX: y";
    EXPECT_EQ(StartInetTransfer(r.target, q), 0u);
    q.url = "ftp://127.0.0.1/";
    EXPECT_EQ(StartInetTransfer(r.target, q), 0u);
    q.url = "http://127.0.0.1:9/";
    q.method = "GET /x";
    EXPECT_EQ(StartInetTransfer(r.target, q), 0u);
}

}  // namespace

// ---- libcurl, loaded on first use ------------------------------------------------------------

namespace {

// The libraries the program file itself names (DT_NEEDED): the ones mapped at start.
int AddNeeded(dl_phdr_info* Info, size_t, void* Data) {
    auto* Out = static_cast<std::vector<std::string>*>(Data);
    for (int i = 0; i < Info->dlpi_phnum; ++i) {
        if (Info->dlpi_phdr[i].p_type != PT_DYNAMIC) continue;
        const auto* Dyn = reinterpret_cast<const ElfW(Dyn)*>(Info->dlpi_addr +
                                                              Info->dlpi_phdr[i].p_vaddr);
        ElfW(Addr) StrTab = 0;
        for (const auto* D = Dyn; D->d_tag != DT_NULL; ++D)
            if (D->d_tag == DT_STRTAB) StrTab = D->d_un.d_ptr;
        // The loader may have relocated the entry in place already.
        if (StrTab < Info->dlpi_addr) StrTab += Info->dlpi_addr;
        for (const auto* D = Dyn; D->d_tag != DT_NULL; ++D)
            if (D->d_tag == DT_NEEDED)
                Out->emplace_back(reinterpret_cast<const char*>(StrTab + D->d_un.d_val));
    }
    return 1;  // the program file is the first object; the rest are not asked
}

// Points the loader at a library name for the test's scope, then back at the real one.
struct CurlNameForTest {
    explicit CurlNameForTest(std::string_view Name) { SetCurlLibraryNameForTest(Name); }
    ~CurlNameForTest() { SetCurlLibraryNameForTest({}); }
};

constexpr std::string_view kMissingCurl = "libtw-no-such-curl.so.4";

}  // namespace

TEST(CurlLibrary, NotAmongTheLibrariesMappedAtStart) {
    std::vector<std::string> Needed;
    dl_iterate_phdr(&AddNeeded, &Needed);
    ASSERT_FALSE(Needed.empty());
    // The libraries opened on first use (libcurl here, platform/host_name_libraries for the
    // others, and what they bring along).
    for (const char* Lazy : {"libcurl", "libpsl", "libidn2", "libunistring"})
        for (const auto& N : Needed) EXPECT_EQ(N.find(Lazy), std::string::npos) << N;
}

TEST(CurlLibrary, MissingLibraryIsAnErrorFromEachCallAndLoadingAgainWorks) {
    LoopbackHttp server;
    {
        CurlNameForTest missing(kMissingCurl);
        std::string Why;
        EXPECT_EQ(Curl(&Why), nullptr);
        EXPECT_NE(Why.find(kMissingCurl), std::string::npos) << Why;

        // A transfer ends at once with the reason, no crash and no request.
        Receiver r;
        InetRequest q;
        q.url = server.Url("/small");
        r.id = StartInetTransfer(r.target, q);
        ASSERT_NE(r.id, 0u);
        ASSERT_TRUE(twtest::PumpUntil([&] { return r.done; }, 5000));
        EXPECT_EQ(r.error, InetError::Other);
        EXPECT_NE(r.doneText.find(kMissingCurl), std::string::npos) << r.doneText;
        EXPECT_FALSE(r.sawHeader);
        EXPECT_TRUE(r.requests.empty());

        std::string Reply, Error;
        const int Port = std::stoi(server.Url("").substr(17));
        EXPECT_EQ(PostLoopbackJson(Port, "/rpc", "{}", Reply, 2000, &Error), 0);
        EXPECT_NE(Error.find(kMissingCurl), std::string::npos) << Error;
        EXPECT_EQ(server.accepted(), 0);
    }
    // The real library loads on the next call.
    ASSERT_NE(Curl(), nullptr);
    Receiver r;
    InetRequest q;
    q.url = server.Url("/small");
    r.id = StartInetTransfer(r.target, q);
    ASSERT_TRUE(twtest::PumpUntil([&] { return r.done; }, 20000));
    EXPECT_EQ(r.error, InetError::None);
    EXPECT_EQ(r.body, "hello");
}

struct HttpsLookupCase {
    const char* what;
    const char* host;
    std::vector<IpAddress> addresses;  // what the resolver answers for the host
    bool proxy;
    bool reachesLibrary;
};

// A direct HTTPS transfer looks its host up first: a name that does not resolve ends as a plain
// transfer's does, without the HTTPS library; a name that resolves (IPv6 only included), a
// literal address and a transfer through a proxy reach the library. The library is made
// missing for the test, so reaching it shows in the failure.
TEST(CurlLibrary, HttpsHostThatDoesNotResolveEndsBeforeTheLibraryIsLoaded) {
    const std::vector<HttpsLookupCase> cases = {
        {"name that does not resolve", "gone.test", {}, false, false},
        {"name with an IPv4 address", "four.test", {ParseIpAddress("127.0.0.1")}, false, true},
        {"name with IPv6 addresses only", "six.test", {ParseIpAddress("::1")}, false, true},
        {"literal address", "127.0.0.1", {}, false, true},
        {"through a proxy", "gone.test", {}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dns_testing::ClearCache();
        const std::string host = c.host;
        const std::vector<IpAddress> answer = c.addresses;
        dns_testing::SetAddressResolver([&](const std::string& name) {
            return name == host ? answer : std::vector<IpAddress>{};
        });
        CurlNameForTest missing(kMissingCurl);
        twtest::RecordingTransfer t;
        if (c.proxy) {
            t.client.ProxyKind = PROXY_HTTP;
            t.client.ProxyHost = "127.0.0.1";
            t.client.ProxyPort = 9;
        }
        const bool started = t.Fetch("https://" + host + ":9/page.html", 10000);
        dns_testing::SetAddressResolver({});
        if (started) ASSERT_TRUE(t.Done().has_value()) << t.AllLog();
        const bool notFound = t.Logged("Host " + host + " not found.", LOG_END);
        EXPECT_EQ(notFound, !c.reachesLibrary) << t.AllLog();
        if (!c.reachesLibrary) {
            ASSERT_TRUE(started) << t.AllLog();
            EXPECT_EQ(t.Done(), TDoneCode::NoConnection);
            EXPECT_EQ(t.client.FailureReason(), ClientFailure::HostNotFound);
        } else {
            EXPECT_NE(t.client.FailureReason(), ClientFailure::HostNotFound) << t.AllLog();
        }
    }
    dns_testing::ClearCache();
}

TEST(CurlLibrary, LoopbackPostGoesThroughTheLoadedLibrary) {
    LoopbackHttp server;
    const int Port = std::stoi(server.Url("").substr(17));
    std::string Reply, Error;
    EXPECT_EQ(PostLoopbackJson(Port, "/rpc", "{}", Reply, 5000, &Error), 200) << Error;
    EXPECT_EQ(Reply, "hello");
    EXPECT_TRUE(Error.empty()) << Error;
    EXPECT_EQ(server.accepted(), 1);

    // Out-of-range ports are refused before anything is loaded or sent.
    for (int Bad : {0, -1, 65536}) {
        EXPECT_EQ(PostLoopbackJson(Bad, "/rpc", "{}", Reply, 500, &Error), 0);
        EXPECT_FALSE(Error.empty());
    }
}
