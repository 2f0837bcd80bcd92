// The live relay: a browser that uses the server as its HTTP proxy asks for absolute URLs;
// what the store does not hold is fetched from the live site (libcurl, on the connection's
// thread) and passed on as it arrives: the site's status line and head (hop-by-hop lines
// dropped, the body's transfer coding undone), then its body unchanged.
//
// Only clients of this machine are relayed, only "http://" URLs, and only URLs that the
// filters of some project of the tree accept; the fetch is direct (no proxy), with the
// browser's User-Agent and Referer, no cookie engine and no redirect followed.
#pragma once

#include <string>
#include <string_view>

namespace tw::web {

class TEvent;

// Relays the connection's unmapped target.
void RelayLiveRequest(TEvent& C);

// The host, port and path of a relay URL: the URL trimmed, the part after "://" taken, user
// information before the host dropped; the port after ":" (80 when absent or no number); the
// path from the first "/" ("&auml;" and "&ouml;" turned into "a" and "o").
struct TRelayTarget {
    std::string Host;
    int Port = 80;
    std::string Path;
};
TRelayTarget SplitRelayUrl(std::string_view Url);

// The head passed to the browser: the status line and the lines of the site's head, without
// Connection, Keep-Alive, Proxy-Connection and Transfer-Encoding (the body comes unchunked),
// with "Connection: close" and the empty line.
std::string RelayHead(std::string_view SiteHead);

}  // namespace tw::web
