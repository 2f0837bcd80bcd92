// The FTP client's state machine against a peer that answers every command with bytes from the
// input: the greeting, then one piece of the input (up to its next "|") per line the client
// sends. Whatever the replies, the transfer ends exactly once (or its start fails with no end),
// within its time-out, and the client is idle afterwards.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "net/http_client.h"

namespace {

// Built on the first call and reused by later runs. QCoreApplication keeps a reference to argc and
// uses argv for its whole life, so these are static too.
QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "fuzz_ftp_session";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// A loopback listener; the port it got.
int Listen(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Zeroing leaves the port at 0, so bind picks a free one, and getsockname below reads back
    // which.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) abort();
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// Runs on its own thread with its own copy of the replies, and serves one connection. When the
// replies run out it closes the connection, so the client meets a hang-up.
void Serve(int listener, std::vector<std::string> replies, std::atomic<bool>& stop) {
    // 300 ms bounds accept and each recv, so the thread ends even if no client connects, and
    // otherwise gets to look at stop again.
    timeval tv{0, 300000};
    ::setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int c = ::accept(listener, nullptr, nullptr);
    if (c < 0) return;
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::size_t next = 0;
    if (!replies.empty()) {
        ::send(c, replies[0].data(), replies[0].size(), MSG_NOSIGNAL);
        next = 1;
    }
    char buf[4096];
    while (!stop && next < replies.size()) {
        long n = ::recv(c, buf, sizeof buf, 0);
        if (n == 0) break;
        if (n < 0) continue;
        // Counts line feeds, not reads: two commands arriving in one read get two replies, and one
        // command split over two reads gets one.
        for (long i = 0; i < n && next < replies.size(); ++i) {
            if (buf[i] != '\n') continue;
            ::send(c, replies[next].data(), replies[next].size(), MSG_NOSIGNAL);
            ++next;
        }
    }
    ::close(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    App();
    if (Size > 4096) return 0;
    std::vector<std::string> replies;
    std::string text(reinterpret_cast<const char*>(Data), Size);
    std::size_t at = 0;
    // "220 a|331 b" gives two replies. With <=, empty input still gives one empty reply and a
    // trailing bar adds one; pieces past the 32nd are dropped.
    while (at <= text.size() && replies.size() < 32) {
        std::size_t bar = text.find('|', at);
        if (bar == std::string::npos) bar = text.size();
        replies.push_back(text.substr(at, bar - at));
        at = bar + 1;
    }
    int port = 0;
    const int listener = Listen(port);
    std::atomic<bool> stop{false};
    std::thread server(Serve, listener, replies, std::ref(stop));

    int done = 0;
    {
        tw::THTTPClient client;
        client.TimeOut = 300;
        // The input's length picks the switches, leaving every byte to the replies. Length 10
        // gives no kept connection, passive mode, a range start of 10 and the file URL.
        client.FtpKeepConnection = Size % 2 == 1;
        client.FtpPassive = Size % 3 != 0;
        client.RangeStart = Size % 5 == 0 ? 10 : 0;
        client.OnDone = [&](tw::THTTPClient*, tw::TDoneCode, std::intptr_t) { ++done; };
        client.SetURL("ftp://127.0.0.1:" + std::to_string(port) +
                      (Size % 7 == 0 ? "/dir/" : "/dir/f.bin"));
        const bool started = client.Start(false);
        // A transfer that never ends leaves done at 0 when this deadline passes, and so aborts
        // below instead of hanging.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (started && done == 0 && std::chrono::steady_clock::now() < until) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                            20);
        }
        if (started && done != 1) abort();
        if (!started && done != 0) abort();
        if (client.IsBusy()) abort();
        // Nothing more may arrive for this transfer.
        const auto quiet = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
        while (std::chrono::steady_clock::now() < quiet) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        if (done > 1) abort();
    }
    // Set before the join, since Serve may still be polling; the listener is closed only once the
    // thread has finished with it.
    stop = true;
    server.join();
    ::close(listener);
    return 0;
}
