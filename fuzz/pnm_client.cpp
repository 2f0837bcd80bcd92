// Fuzz target for a whole PNM transfer of the Internet client: a THTTPClient fetches a pnm://
// URL from a loopback peer that reads the hello and answers with the input's bytes, cut into
// pieces at the input's own split points, then ends the connection as the input says (close,
// reset or silence). The client must end the transfer exactly once, never call back after that,
// and anything it hands over as a recording begins with a RealMedia header.
//
// Input: byte 0 the options (bits 0-1 how the peer ends: close, reset, silence, half-close;
// bit 2 the owner names an existing recording to continue), byte 1 the piece size (1 to 256; 0
// cuts at every "\x00\xff" pair of the rest instead), then the server's bytes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cerrno>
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
std::string gExisting;

void Setup() {
    const fuzzpeer::Listener peer = fuzzpeer::SetUpLoopbackPeer("fuzz_pnm_client");
    gListen = peer.fd;
    gPort = peer.port;
    tw::ClientSettings().ConnectionRetries = 1;
    // An existing "recording": a file that is not one (the transfer starts fresh).
    char path[] = "/tmp/fuzz_pnm_existing_XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd >= 0) {
        const char text[] = ".RMF not really";
        (void)!::write(fd, text, sizeof text - 1);
        ::close(fd);
        gExisting = path;
    }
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
    const int ending = options & 3;

    struct Seen {
        int done = 0;
        int callsAfterDone = 0;
        std::string file;
    } seen;
    auto* client = new tw::THTTPClient;
    client->TimeOut = 0;
    client->OnLog = [&](tw::THTTPClient*, const std::string&, int, int) {
        if (seen.done) ++seen.callsAfterDone;
    };
    client->OnHeader = [&](tw::THTTPClient*, bool&) {
        if (seen.done) ++seen.callsAfterDone;
        seen.file.clear();
    };
    client->OnFirstData = [&](tw::THTTPClient*, const char* d, bool&, std::int64_t n) {
        if (seen.done) ++seen.callsAfterDone;
        if (d == nullptr || n <= 0) std::abort();
        if (seen.file.size() < (1u << 20)) seen.file.append(d, static_cast<std::size_t>(n));
    };
    client->OnWrite = [&](tw::THTTPClient*, const char* d, bool&, std::int64_t n) {
        if (seen.done) ++seen.callsAfterDone;
        if (d == nullptr || n <= 0) std::abort();
        if (std::string_view(d, 4) != ".RMF") std::abort();
    };
    if (options & 4) {
        client->OnGetLocalFile = [&](tw::THTTPClient*, std::string& name) { name = gExisting; };
    }
    client->OnDone = [&](tw::THTTPClient*, tw::TDoneCode, std::intptr_t) { ++seen.done; };
    client->SetURL("pnm://127.0.0.1:" + std::to_string(gPort) + "/f.rm");
    if (!client->Start(false)) std::abort();

    int peer = -1;
    QElapsedTimer clock;
    clock.start();
    while (peer < 0 && clock.elapsed() < 2000) {
        Pump();
        peer = ::accept4(gListen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    }
    if (peer < 0) std::abort();
    // The hello first (the server answers only after it): 384 bytes, the u16 length of "f.rm",
    // the path and "y".
    constexpr std::size_t kHelloSize = 384 + 2 + 4 + 1;
    char hello[1024];
    std::size_t got = 0;
    while (got < kHelloSize && clock.elapsed() < 2000) {
        Pump();
        const ssize_t n = ::recv(peer, hello, sizeof hello, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    if (got < kHelloSize) std::abort();
    for (const std::string& piece : Pieces(reply, step)) {
        std::size_t sent = 0;
        while (sent < piece.size() && !seen.done && clock.elapsed() < 3000) {
            ssize_t n = ::send(peer, piece.data() + sent, piece.size() - sent, MSG_NOSIGNAL);
            if (n > 0) sent += static_cast<std::size_t>(n);
            Pump();
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
        }
        Pump();
        if (seen.done) break;
    }
    if (ending == 1) {
        linger l{1, 0};
        ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    if (ending == 3) {
        ::shutdown(peer, SHUT_WR);
    } else if (ending != 2) {
        ::close(peer);
        peer = -1;
    }
    clock.restart();
    while (!seen.done && clock.elapsed() < (ending == 2 ? 50 : 2000)) Pump();
    if (!seen.done) {
        if (ending != 2) std::abort();  // a closed connection must end it
        client->Abort();
    }
    for (int i = 0; i < 3; ++i) Pump();
    if (seen.done != 1 || seen.callsAfterDone != 0) std::abort();
    if (client->IsBusy()) std::abort();
    if (client->Status() == 200 && !seen.file.empty() && seen.file.compare(0, 4, ".RMF") != 0)
        std::abort();
    if (peer >= 0) ::close(peer);
    delete client;
    return 0;
}
