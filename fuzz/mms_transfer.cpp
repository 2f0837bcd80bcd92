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

#include "loopback_peer.h"
#include "net/http_client.h"

namespace {

int gListen = -1;
int gPort = 0;

void Setup() {
    const fuzzpeer::Listener peer = fuzzpeer::SetUpLoopbackPeer("fuzz_mms_transfer");
    gListen = peer.fd;
    gPort = peer.port;
    tw::ClientSettings().ConnectionRetries = 1;  // a broken body is not fetched again
}

using fuzzpeer::Pieces;
using fuzzpeer::Pump;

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
    client->OnDone = [&](tw::THTTPClient*, tw::TDoneCode, std::intptr_t) { ++seen.done; };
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
