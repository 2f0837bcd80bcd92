// Protocol numbers, proxy kinds and log codes of the Internet client, and the settings that all
// clients of the process share (its end codes are in done_code.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "net/done_code.h"
#include "store/log_group.h"

namespace tw {

// Protocol numbers (TProtocolKind): the scheme of a client's URL.
using TProtocolKind = std::int32_t;
inline constexpr TProtocolKind PROTO_HTTP = 0;
inline constexpr TProtocolKind PROTO_FTP = 1;
inline constexpr TProtocolKind PROTO_FILE = 2;
inline constexpr TProtocolKind PROTO_HTTPS = 3;
inline constexpr TProtocolKind PROTO_MMS = 4;
inline constexpr TProtocolKind PROTO_RTSP = 5;
inline constexpr TProtocolKind PROTO_MMST = 7;
inline constexpr TProtocolKind PROTO_PNM = 8;
inline constexpr TProtocolKind PROTO_TORRENT = 9;
inline constexpr TProtocolKind PROTO_WHOIS = 10;

// Proxy kinds (TProxyKind): the leading digit of a proxy line.
using TProxyKind = std::int32_t;
inline constexpr TProxyKind PROXY_NONE = 0;
inline constexpr TProxyKind PROXY_HTTP = 1;          // requests in absolute form
inline constexpr TProxyKind PROXY_SOCKS4 = 2;        // the client resolves the target itself
inline constexpr TProxyKind PROXY_FTP = 3;           // FTP only
inline constexpr TProxyKind PROXY_SOCKS5 = 4;        // resolves the target, or sends its name
inline constexpr TProxyKind PROXY_HTTP_OTHER = 5;    // HTTP proxy for other protocols only
inline constexpr TProxyKind PROXY_HTTP_CONNECT = 6;  // HTTP proxy through a CONNECT tunnel

// Log codes handed to OnLog.
inline constexpr int LOG_STATUS = int(TLogGroup::Connect);
inline constexpr int LOG_PROGRESS = int(TLogGroup::Progress);
inline constexpr int LOG_END = int(TLogGroup::EndOfTransfer);
inline constexpr int LOG_DIALOGUE = int(TLogGroup::Protocol);
inline constexpr int LOG_DELAY = int(TLogGroup::Delay);
// Flags of dialogue lines.
inline constexpr int LOGF_REQUEST = 1;
inline constexpr int LOGF_REPLY = 2;
inline constexpr int LOGF_CONTINUATION = 0x8000;

// The largest body a transfer takes when its owner set no size limit: an endless reply ends
// as over the limit instead of filling the disk.
inline constexpr std::int64_t kDefaultMaxBodyBytes = 32ll << 30;
// The least a connection must deliver over each span of the time-out once its first byte came:
// fewer bytes end the transfer as timed out, so that a peer sending a byte now and then cannot
// hold a connection for good (about 17 bytes a second with the default time-out of a minute).
inline constexpr std::int64_t kMinBytesPerTimeOut = 1024;

// Settings shared by every client of the process. Set on the main thread at start-up and by
// the options; read by the clients, which also live on the main thread.
struct HttpClientSettings {
    std::string DefaultUserAgent = "Quelby/11.8";  // a trailing byte 1 marks a typed text
    std::string HttpVersion = "1.1";
    int ReceiveSize = 4096;              // kept for the options; reads use the client's own buffer
    int HeaderTimeLimitMs = 60000;       // a reply header must be complete this long after the request
    std::string DefaultAcceptLanguage;   // empty: no Accept-Language line
    bool AcceptGzip = false;             // "Accept-Encoding: gzip" allowed
    bool UseBrowserCookies = false;      // the shared cookie store (net/cookie_store) is on
    bool ProxyCacheAllowed = false;      // no no-cache lines to an HTTP proxy
    int ConnectionRetries = 0;           // below 1: the bounded default
    bool AlternativeConnection = false;  // HTTP through the system's HTTP layer
    bool HttpsThroughBrowser = true;
    bool GracefulShutdown = false;           // end a reply by shutting down the sending side
    std::int32_t StreamBandwidth = 1544000;  // bit/s announced to streaming servers
    // A body without a size limit of its owner ends as over the limit past this many bytes.
    std::int64_t MaxBodyBytes = kDefaultMaxBodyBytes;
};

// The process-wide settings (main thread only). A transfer copies them when it starts
// (ClientSettingsSnapshot) and reads only its copy.
HttpClientSettings& ClientSettings();
std::shared_ptr<const HttpClientSettings> ClientSettingsSnapshot();

struct ProgramOptions;
// Takes the client values of the program options: the user agent (the built-in one when the
// option is empty), gzip and the connection retries.
void ApplyOptionsToClients(const ProgramOptions& options);
// Registers the hooks through which ApplyOptions reaches the client layer, and applies the
// current options once. Call at start-up on the main thread.
void InstallClientOptionHooks();

// The retries a new transfer starts with for a retry setting: the setting itself when it is 1
// or more (at most kMaxConnectionRetries), else kDefaultConnectionRetries: never unbounded.
inline constexpr int kDefaultConnectionRetries = 20;
inline constexpr int kMaxConnectionRetries = 100;
int EffectiveConnectionRetries(int setting);
// Milliseconds to wait before retry number `attempt` (1 for the first retry after a failure
// without progress): 500 ms, doubling, at most 30 s.
unsigned RetryBackoffMs(int attempt);

// Default port of a protocol; 0 for protocols without one.
int DefaultPortOf(TProtocolKind protocol);
// Protocol number of a lower-case scheme ("http", "ftp", ...); unknown schemes give HTTP.
TProtocolKind ProtocolOfScheme(std::string_view schemeLower);
// Whether a lower-case scheme is one the clients fetch (ProtocolOfScheme takes any other for
// HTTP, so callers that take addresses from a person check them here first).
bool IsClientScheme(std::string_view schemeLower);
// "HTTP", "FTP", "FILE", "HTTPS", "MMS", "RTSP", "HTTP" (6), "MMST", "PNM", "TORRENT",
// "WHOIS"; "HTTP" for unknown numbers.
std::string ProtocolName(TProtocolKind protocol);

// The reason text of a status code ("Not Found"); with withNumber the code, a blank and the
// text ("404 Not Found").
std::string GetHttpStatusText(int code, bool withNumber);

}  // namespace tw
