// Fuzz target for a whole transfer of the Internet client: a THTTPClient fetches from a
// loopback peer that answers with the input's bytes, cut into pieces at the input's own split
// points, and ends the connection as the input says (close, reset or silence). The client must
// end the transfer exactly once, never call back after that, and deliver exactly the announced
// bytes when it reports a plain length-delimited body complete.
//
// Input: byte 0 the options (bit 0 in-memory body, bit 1 keep error pages, bits 2-3 how the
// peer ends: close, reset, silence, half-close), byte 1 the piece size (1 to 256; 0 cuts at
// every "\x00\xff" pair of the rest instead), then the reply bytes.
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
#include <optional>
#include <string>
#include <vector>

#include "foundation/textconv.h"
#include "loopback_peer.h"
#include "net/http_client.h"

namespace {

int gListen = -1;
int gPort = 0;

void Setup() {
    const fuzzpeer::Listener peer = fuzzpeer::SetUpLoopbackPeer("fuzz_http_transfer");
    gListen = peer.fd;
    gPort = peer.port;
    tw::ClientSettings().ConnectionRetries = 1;  // a broken body is not fetched again
}

using fuzzpeer::Pieces;
using fuzzpeer::Pump;

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string TrimBlanks(const std::string& s) {
    const std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// The length the header announces, read line by line as HTTP frames a reply: the value of the
// lines named "Content-Length". -1 (nothing to check) when there is none, when a value is not
// plain digits or the values differ, or when a line is folded or the name has blanks around
// it, where readers may differ. A line whose name only contains the words announces nothing.
std::int64_t AnnouncedLength(const std::string& header) {
    std::int64_t found = -1;
    std::size_t at = header.find('\n');  // past the status line
    while (at != std::string::npos && at + 1 < header.size()) {
        const std::size_t start = at + 1;
        at = header.find('\n', start);
        std::string line = header.substr(start, (at == std::string::npos ? header.size() : at) - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) break;
        if (line[0] == ' ' || line[0] == '\t') return -1;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = Lower(line.substr(0, colon));
        if (name != "content-length") {
            if (TrimBlanks(name) == "content-length") return -1;
            continue;
        }
        const std::string value = TrimBlanks(line.substr(colon + 1));
        if (value.empty() || value.size() >= 10 || value.find_first_not_of("0123456789") != std::string::npos)
            return -1;
        const std::int64_t v = std::stoll(value);
        if (found >= 0 && found != v) return -1;
        found = v;
    }
    return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (Setup(), true);
    (void)ready;
    if (size < 2 || size > 64 * 1024) return 0;
    const unsigned options = data[0];
    const unsigned step = data[1];
    const std::string reply(reinterpret_cast<const char*>(data) + 2, size - 2);
    const int ending = (options >> 2) & 3;

    struct Seen {
        int done = 0;
        int callsAfterDone = 0;
        std::optional<tw::TDoneCode> code;
        std::int64_t delivered = 0;
    } seen;
    auto* client = new tw::THTTPClient;
    client->InMemoryBody = (options & 1) != 0;
    client->KeepErrorPages = (options & 2) != 0;
    client->TimeOut = 0;
    client->OnLog = [&](tw::THTTPClient*, const std::string&, int, int) {
        if (seen.done) ++seen.callsAfterDone;
    };
    client->OnHeader = [&](tw::THTTPClient*, bool&) {
        if (seen.done) ++seen.callsAfterDone;
        seen.delivered = 0;  // a header that comes again starts the body again
    };
    client->OnFirstData = [&](tw::THTTPClient*, const char* d, bool&, std::int64_t n) {
        if (seen.done) ++seen.callsAfterDone;
        if (d == nullptr || n <= 0) std::abort();
        seen.delivered += n;
    };
    client->OnDone = [&](tw::THTTPClient*, tw::TDoneCode code, std::intptr_t) {
        ++seen.done;
        seen.code = code;
    };
    client->SetURL("http://127.0.0.1:" + std::to_string(gPort) + "/f");
    if (!client->Start(false)) std::abort();

    // The peer's side: accept, read the request, answer piece by piece.
    int peer = -1;
    QElapsedTimer clock;
    clock.start();
    while (peer < 0 && clock.elapsed() < 2000) {
        Pump();
        peer = ::accept4(gListen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    }
    if (peer < 0) std::abort();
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
    // The client ends the transfer by itself after a close; a silent peer is aborted.
    clock.restart();
    while (!seen.done && clock.elapsed() < (ending == 2 ? 50 : 2000)) Pump();
    if (!seen.done) {
        if (ending != 2) std::abort();  // a closed connection must end it
        client->Abort();
    }
    for (int i = 0; i < 3; ++i) Pump();
    if (seen.done != 1 || seen.callsAfterDone != 0) std::abort();
    if (client->IsBusy()) std::abort();

    // A complete plain body of announced length is exactly that long.
    const std::string& header = client->HeaderText();
    if (seen.code == tw::TDoneCode::Complete && client->Status() == 200 && !client->InMemoryBody &&
        tw::GetHeaderValue(header, "transfer-encoding:").empty() &&
        tw::GetHeaderValue(header, "content-range:").empty()) {
        const std::int64_t announced = AnnouncedLength(header);
        if (announced >= 0 && announced != seen.delivered) std::abort();
    }
    if (peer >= 0) ::close(peer);
    delete client;
    return 0;
}
