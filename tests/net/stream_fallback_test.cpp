// The streaming protocols' fall-backs on a loopback address of their own (127.0.0.X, so that the
// fixed ports 80, 1755 and 554 are free): with nothing listening every stream URL ends with
// "no connection" in time, and servers that take the connection and close it at once walk the
// chain MMS over HTTP (80) -> MMS over TCP (1755) -> RTSP (554) -> HTTP (80), which ends as
// closed by the server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/http_client.h"
#include "net/support/servers.h"
#include "net/support/transfer.h"

namespace {

// A loopback address that other tests do not use.
std::string OwnLoopback() { return "127.0.31." + std::to_string(2 + ::getpid() % 250); }

// Listens on address:port for each port; every connection is read for a moment and closed.
class ClosingServers {
public:
    struct Seen {
        int port;
        std::string first;  // what the client sent first
    };

    ClosingServers(const std::string& address, const std::vector<int>& ports) {
        for (int port : ports) {
            const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            int one = 1;
            ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<std::uint16_t>(port));
            ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
            if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 8) != 0) {
                error_ += "cannot listen on " + address + ":" + std::to_string(port) + ": " +
                          std::strerror(errno) + "\n";
                ::close(s);
                continue;
            }
            listeners_.push_back({s, port});
        }
        thread_ = std::thread([this] { Run(); });
    }
    ~ClosingServers() {
        stop_ = true;
        thread_.join();
        for (const auto& l : listeners_) ::close(l.fd);
    }
    const std::string& Error() const { return error_; }
    std::vector<Seen> Connections() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

private:
    struct Listener {
        int fd;
        int port;
    };
    void Run() {
        while (!stop_) {
            std::vector<pollfd> fds;
            for (const auto& l : listeners_) fds.push_back({l.fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if (!(fds[i].revents & POLLIN)) continue;
                const int c = ::accept4(listeners_[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) continue;
                // What the client sends first, then the close (before any reply).
                pollfd p{c, POLLIN, 0};
                std::string first;
                if (::poll(&p, 1, 1000) > 0) {
                    char buffer[2048];
                    const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
                    if (n > 0) first.assign(buffer, static_cast<std::size_t>(n));
                }
                // Recorded before the close: the client ends its transfer on the close, and the
                // test reads the connections as soon as it has.
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    seen_.push_back({listeners_[i].port, first});
                }
                ::close(c);
            }
        }
    }

    std::vector<Listener> listeners_;
    std::string error_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Seen> seen_;
};

TEST(StreamFallback, ClosedPortsEndWithNoConnection) {
    twtest::SettingsScope settings;
    tw::ClientSettings().ConnectionRetries = 3;
    const std::string host = OwnLoopback();
    for (const std::string& url : {"mms://" + host + "/clip.asf", "mmst://" + host + "/clip.asf",
                                  "rtsp://" + host + "/clip.rm", "pnm://" + host + "/clip.rm"}) {
        SCOPED_TRACE(url);
        twtest::RecordingTransfer t;
        t.client.TimeOut = 3000;
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(t.Fetch(url, 30000)) << t.AllLog();
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(t.doneCodes, std::vector<tw::TDoneCode>{tw::TDoneCode::NoConnection})
            << t.AllLog();
        EXPECT_EQ(t.headers, 0);
        EXPECT_FALSE(t.client.IsBusy());
        // Each refused port waits out its second once; nothing goes round in circles.
        EXPECT_LT(took, std::chrono::seconds(10)) << t.AllLog();
        // Nothing more arrives afterwards.
        twtest::PumpFor(300);
        EXPECT_EQ(t.doneCodes.size(), 1u);
    }
}

TEST(StreamFallback, ServersThatCloseWalkTheChainToHttp) {
    twtest::SettingsScope settings;
    tw::ClientSettings().ConnectionRetries = 3;
    const std::string host = OwnLoopback();
    ClosingServers servers(host, {80, 1755, 554});
    ASSERT_EQ(servers.Error(), "") << "the test binds ports below 1024 (run it as root)";
    twtest::RecordingTransfer t;
    t.client.TimeOut = 5000;
    ASSERT_TRUE(t.Fetch("mms://" + host + "/clip.asf", 60000)) << t.AllLog();
    EXPECT_EQ(t.doneCodes, std::vector<tw::TDoneCode>{tw::TDoneCode::Closed}) << t.AllLog();
    EXPECT_EQ(t.client.Protocol(), tw::PROTO_HTTP) << t.AllLog();
    EXPECT_EQ(t.client.Port(), 80);
    const std::vector<ClosingServers::Seen> seen = servers.Connections();
    std::vector<int> ports;
    std::string requests;
    for (const auto& s : seen) {
        ports.push_back(s.port);
        requests += std::to_string(s.port) + ": " + s.first.substr(0, 60) + "\n";
    }
    EXPECT_EQ(ports, (std::vector<int>{80, 1755, 554, 80})) << requests << t.AllLog();
    if (seen.size() == 4) {
        EXPECT_NE(seen[0].first.find("NSPlayer"), std::string::npos) << requests;
        // The TCP attempt opens with its connect command, as a direct mmst:// fetch does.
        EXPECT_EQ(seen[1].first.size(), 176u) << requests;
        EXPECT_EQ(seen[1].first.substr(12, 4), "MMS ") << requests;
        EXPECT_EQ(seen[2].first.rfind("OPTIONS rtsp://", 0), 0u) << requests;
        EXPECT_EQ(seen[3].first.rfind("GET /clip.asf HTTP/1.", 0), 0u) << requests;
        EXPECT_EQ(seen[3].first.find("NSPlayer"), std::string::npos) << requests;
    }
}

}  // namespace
