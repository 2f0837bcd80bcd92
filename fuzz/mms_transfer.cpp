// Fuzz target for whole Windows Media stream transfers of the Internet client: a THTTPClient
// records an mmst:// or mms:// URL from a loopback peer that answers every connection with the
// input's bytes, cut into pieces at the input's own split points, then closes. The client must
// end the transfer exactly once and never call back after that.
//
// Input: byte 0 the options (bit 0: mms:// instead of mmst://, bit 1 in-memory body), byte 1
// the piece size (1 to 256; 0 cuts at every "\x00\xff" pair of the rest instead), then the
// bytes the peer sends.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "net/http_client.h"

namespace {

int gListen = -1;
int gPort = 0;

void Setup() {
    static int argc = 1;
    static char name[] = "fuzz_mms_transfer";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    tw::ClientSettings().ConnectionRetries = 1;  // a broken body is not fetched again
    gListen = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(gListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(gListen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(gListen, 16) != 0) {
        std::abort();
    }
    socklen_t len = sizeof a;
    ::getsockname(gListen, reinterpret_cast<sockaddr*>(&a), &len);
    gPort = ntohs(a.sin_port);
}

void Pump() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

// The pieces the reply is sent in.
std::vector<std::string> Pieces(const std::string& reply, unsigned step) {
    std::vector<std::string> out;
    if (step == 0) {
        std::size_t from = 0;
        for (;;) {
            std::size_t cut = reply.find(std::string("\x00\xff", 2), from);
            if (cut == std::string::npos) break;
            out.push_back(reply.substr(from, cut - from));
            from = cut + 2;
        }
        out.push_back(reply.substr(from));
        return out;
    }
    for (std::size_t i = 0; i < reply.size(); i += step) out.push_back(reply.substr(i, step));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (Setup(), true);
    (void)ready;
    if (size < 2 || size > 64 * 1024) return 0;
    const unsigned options = data[0];
    const unsigned step = data[1];
    const std::string reply(reinterpret_cast<const char*>(data) + 2, size - 2);

    struct Seen {
        int done = 0;
        int callsAfterDone = 0;
    } seen;
    auto* client = new tw::THTTPClient;
    client->InMemoryBody = (options & 2) != 0;
    client->TimeOut = 0;
    client->OnLog = [&](tw::THTTPClient*, const std::string&, int, int) {
        if (seen.done) ++seen.callsAfterDone;
    };
    client->OnHeader = [&](tw::THTTPClient*, bool&) {
        if (seen.done) ++seen.callsAfterDone;
    };
    client->OnFirstData = [&](tw::THTTPClient*, const char* d, bool&, std::int64_t n) {
        if (seen.done) ++seen.callsAfterDone;
        if (d == nullptr || n <= 0) std::abort();
    };
    client->OnDone = [&](tw::THTTPClient*, int, std::intptr_t) { ++seen.done; };
    client->SetURL(std::string((options & 1) ? "mms" : "mmst") +
                   "://127.0.0.1:" + std::to_string(gPort) + "/clip.asf");
    if (!client->Start(false)) std::abort();

    // Each connection (the header request, the play request, a restart as HTTP) gets the
    // same bytes, then the peer closes.
    QElapsedTimer clock;
    clock.start();
    for (int connection = 0; connection < 4 && !seen.done; ++connection) {
        int peer = -1;
        clock.restart();
        while (peer < 0 && !seen.done && clock.elapsed() < 1000) {
            Pump();
            peer = ::accept4(gListen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        }
        if (peer < 0) break;
        char sink[4096];
        for (const std::string& piece : Pieces(reply, step)) {
            std::size_t sent = 0;
            while (sent < piece.size() && !seen.done && clock.elapsed() < 3000) {
                while (::recv(peer, sink, sizeof sink, 0) > 0) {
                }
                ssize_t n = ::send(peer, piece.data() + sent, piece.size() - sent, MSG_NOSIGNAL);
                if (n > 0) sent += static_cast<std::size_t>(n);
                Pump();
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
            }
            Pump();
            if (seen.done) break;
        }
        // The client ends the transfer by itself, or connects again.
        ::close(peer);
    }
    clock.restart();
    while (!seen.done && clock.elapsed() < 2000) Pump();
    if (!seen.done) client->Abort();
    for (int i = 0; i < 3; ++i) Pump();
    if (seen.done != 1 || seen.callsAfterDone != 0) std::abort();
    if (client->IsBusy()) std::abort();
    delete client;
    return 0;
}
