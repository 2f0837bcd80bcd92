/*
 * Holds one process-wide settings record for the Internet client and answers small lookups on
 * retries, ports, schemes and status texts. Program options flow into the record through
 * ApplyOptionsToClients, run once when the hooks are installed and again whenever the
 * connection-count hook fires. A transfer takes its values out as a snapshot, so later option
 * changes reach only snapshots made afterwards. The record has no lock, so writing it and copying
 * it must stay on one thread. The lookups keep no state and answer unknown input with a fallback
 * value instead of an error.
 */
#include "net/http_client_settings.h"

#include "foundation/program_options.h"
#include "net/inet.h"

namespace tw {

HttpClientSettings& ClientSettings() {
    static HttpClientSettings settings;
    return settings;
}

std::shared_ptr<const HttpClientSettings> ClientSettingsSnapshot() {
    return std::make_shared<const HttpClientSettings>(ClientSettings());
}

void ApplyOptionsToClients(const ProgramOptions& options) {
    HttpClientSettings& s = ClientSettings();
    // A freshly built record supplies the built-in agent, because the shared one may already hold
    // an earlier option text; clearing the option thus restores the default.
    s.DefaultUserAgent =
        options.UAgent.empty() ? HttpClientSettings().DefaultUserAgent : options.UAgent;
    s.AcceptGzip = options.AcceptGZIP;
    s.ConnectionRetries = options.ConnRetries < 0 ? 0 : options.ConnRetries;
}

void InstallClientOptionHooks() {
    // The number is stored as it comes, even below 1; EffectiveConnectionRetries turns such values
    // into the default of 20.
    SetConnRetriesHook([](std::int32_t retries) { ClientSettings().ConnectionRetries = retries; });
    // ApplyOptions hands the connection count on every apply: the moment to take the other
    // client values of the record as well.
    SetClientConnectionCountHook([](std::int32_t count) {
        // The transfer worker keeps at most the program's connection count open to a server.
        SetInetConnectionLimit(count);
        ApplyOptionsToClients(*CurrentOptions());
    });
    ApplyOptionsToClients(*CurrentOptions());
}

int EffectiveConnectionRetries(int setting) {
    if (setting < 1) return kDefaultConnectionRetries;
    return setting > kMaxConnectionRetries ? kMaxConnectionRetries : setting;
}

// Attempts 1, 2 and 3 wait 500, 1000 and 2000 ms; attempt 6 waits 16000, and attempt 7 reaches
// 32000, which is cut to 30000. The loop stops once ms reaches 30000, so a huge attempt number can
// neither overflow it nor keep it running.
unsigned RetryBackoffMs(int attempt) {
    if (attempt < 1) attempt = 1;
    unsigned ms = 500;
    for (int i = 1; i < attempt && ms < 30000; ++i) ms *= 2;
    return ms > 30000 ? 30000 : ms;
}

int DefaultPortOf(TProtocolKind protocol) {
    switch (protocol) {
        case PROTO_HTTP:
            return 80;
        case PROTO_FTP:
            return 21;
        case PROTO_HTTPS:
            return 443;
        case PROTO_MMS:
            return 80;
        case PROTO_RTSP:
            return 554;
        case PROTO_MMST:
            return 1755;
        case PROTO_PNM:
            return 7070;
        case PROTO_WHOIS:
            return 43;
        default:
            return 0;
    }
}

// The comparison is exact, so "HTTPS" in capitals would come back as PROTO_HTTP; callers must
// lower the case first.
TProtocolKind ProtocolOfScheme(std::string_view s) {
    if (s == "ftp") return PROTO_FTP;
    if (s == "file") return PROTO_FILE;
    if (s == "https") return PROTO_HTTPS;
    if (s == "mms") return PROTO_MMS;
    if (s == "rtsp") return PROTO_RTSP;
    if (s == "mmst") return PROTO_MMST;
    if (s == "pnm") return PROTO_PNM;
    if (s == "bttp") return PROTO_TORRENT;
    if (s == "whois") return PROTO_WHOIS;
    return PROTO_HTTP;
}

bool IsClientScheme(std::string_view s) {
    // "http" needs its own test because PROTO_HTTP is also the fallback: "gopher" maps to it too
    // and is refused here.
    return s == "http" || ProtocolOfScheme(s) != PROTO_HTTP;
}

std::string ProtocolName(TProtocolKind protocol) {
    switch (protocol) {
        case PROTO_FTP:
            return "FTP";
        case PROTO_FILE:
            return "FILE";
        case PROTO_HTTPS:
            return "HTTPS";
        case PROTO_MMS:
            return "MMS";
        case PROTO_RTSP:
            return "RTSP";
        case PROTO_MMST:
            return "MMST";
        case PROTO_PNM:
            return "PNM";
        case PROTO_TORRENT:
            return "TORRENT";
        case PROTO_WHOIS:
            return "WHOIS";
        default:
            return "HTTP";
    }
}

std::string GetHttpStatusText(int code, bool withNumber) {
    const char* text;
    switch (code) {
        case 200:
            text = "OK";
            break;
        case 206:
            text = "Partial Content";
            break;
        case 301:
        case 302:
        case 303:
            text = "Object Moved";
            break;
        case 304:
            text = "Not Modified";
            break;
        case 400:
            text = "Bad Request";
            break;
        case 401:
            text = "Unauthorized";
            break;
        case 403:
            text = "Forbidden";
            break;
        case 404:
            text = "Not Found";
            break;
        case 406:
            text = "No acceptable objects found";
            break;
        case 407:
            text = "Proxy Authentication Required";
            break;
        case 495:
            text = "Certificate error";
            break;
        case 503:
            text = "Service Unavailable";
            break;
        default:
            // Reached only by codes without their own case: 502 gives the gateway text, while 204
            // or 429 gives "Unknown".
            text = (code >= 500 && code <= 599) ? "Server/Gateway error" : "Unknown";
            break;
    }
    if (!withNumber) return text;
    return std::to_string(code) + " " + text;
}

}  // namespace tw
