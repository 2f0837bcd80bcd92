// HTTPS (and other HTTP requests the system's HTTP layer makes): one worker thread runs one
// libcurl multi handle that serves every transfer of the process, so connections to a host stay
// open and are used again by the next transfer to that host (keep-alive), and a crawl with many
// transfers needs no thread per transfer.
//
// A transfer reports to a message target (platform/message) with posted messages, in order:
//   WM_INET_EVENT, wParam INET_EV_REQUEST   the request header as sent (each time one is sent:
//                                           proxy and server authentication may send several)
//   WM_INET_EVENT, wParam INET_EV_HEADER    the final reply header (status, text, length)
//   WM_INET_BLOCK, wParam count + 2000      lParam a buffer of new char[count + 1] holding the
//                                           bytes and a zero byte; the receiver owns it (delete[])
//   WM_INET_EVENT, wParam INET_EV_DONE      the end, with an InetError and its text
// The lParam of WM_INET_EVENT is an InetEvent* that the receiver owns (delete). A message that
// cannot be delivered (its target is gone) has its payload freed by the message layer.
//
// The receiver tells the worker how many body bytes it has consumed (InetBlockConsumed): the
// worker stops reading a transfer while more than kInetMaxInFlight bytes wait for the receiver,
// so a slow receiver never makes the worker hold a whole file in memory.
//
// Requests are checked before they start: a header line holding CR, LF or NUL, a URL with
// them, or a scheme other than http/https is refused. Certificates are verified against the
// system's trusted authorities unless the request says otherwise. Redirects are never
// followed: the receiver sees the 3xx reply itself.
//
// libcurl is loaded with the first transfer (platform/curl_library). When it cannot be loaded,
// Start still answers an id and the target gets WM_INET_EVENT INET_EV_DONE at once, with
// InetError::Other and a text that says which library is missing.
//
// All functions are safe from any thread. Start answers an id never used before in the
// process; the other calls ignore ids they do not know (a finished transfer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/message.h"

namespace tw {

inline constexpr MsgId WM_INET_EVENT = 1035;
inline constexpr MsgId WM_INET_BLOCK = 1055;
inline constexpr WParam kInetBlockBase = 2000;
// Body bytes per block message at most.
inline constexpr std::size_t kInetBlockSize = 502400;
// Body bytes posted but not yet consumed above which the worker stops reading the transfer.
inline constexpr std::size_t kInetMaxInFlight = 4 * kInetBlockSize;

inline constexpr WParam INET_EV_REQUEST = 3;
inline constexpr WParam INET_EV_HEADER = 1000;
inline constexpr WParam INET_EV_DONE = 1000000000;

enum class InetError {
    None,
    HostNotFound,       // the server's name is unknown
    ProxyNotFound,      // the proxy's name is unknown
    ConnectFailed,      // no connection to the server or the proxy
    ProxyFailed,        // the proxy refused the tunnel or broke the handshake
    ProxyAuthRequired,  // the proxy still asks for credentials (status 407 in the event)
    Certificate,        // the server's certificate did not verify
    TlsFailed,          // the TLS handshake failed otherwise (also a client certificate asked for)
    TimedOut,
    SendFailed,
    ReceiveFailed,  // the connection broke or the reply was cut short
    Refused,        // the request itself was refused before it was sent
    Other,
};

// Why the server's certificate was refused (DONE with InetError::Certificate).
enum class InetCertificateProblem {
    None,
    UnknownAuthority,  // no trusted authority signed it (self-signed, unknown issuer)
    WrongHost,         // it names another host
    Expired,
    NotYetValid,
    Revoked,
    Other,  // another reason; the event's text says which
};

struct InetEvent {
    int status = 0;                   // reply status (HEADER); proxy status for ProxyAuthRequired
    std::string text;                 // request or reply header text; the error text for DONE
    std::int64_t contentLength = -1;  // HEADER: the announced length, -1 when none
    std::string peerAddress;          // HEADER: the address connected to (the server or proxy)
    InetError error = InetError::None;
    InetCertificateProblem certificate = InetCertificateProblem::None;  // DONE
    long connectionsOpened = 0;  // DONE: new connections this transfer opened (0: reused)
};

enum class InetProxyKind { None, Http, Socks4, Socks5 };
// Server credentials: Basic sent with the first request, NTLM negotiated, or Any: nothing sent
// until the server asks, then the strongest scheme it offers.
enum class InetAuth { None, Basic, Ntlm, Any };

struct InetRequest {
    std::string url;  // http:// or https://, host in its ASCII form, no user information
    std::string method = "GET";
    std::string body;                  // sent when not empty
    std::vector<std::string> headers;  // "Name: value", without line end
    // Credentials for the server; Basic is sent with the first request, NTLM is negotiated.
    InetAuth auth = InetAuth::None;
    std::string user, password;
    InetProxyKind proxyKind = InetProxyKind::None;
    std::string proxyHost;
    int proxyPort = 0;
    // Proxy credentials: Basic or NTLM, whichever the proxy asks for.
    std::string proxyUser, proxyPassword;
    bool verifyCertificates = true;  // false: any certificate and any name are accepted
    std::string trustFile;           // PEM authorities to trust instead of the system's
    std::string clientCertFile;      // PEM certificate sent when the server asks for one
    std::string clientKeyFile;       // its key (empty: in the certificate file)
    int connectTimeoutMs = 0;        // 0: libcurl's default
    // True: a compressed body (gzip, deflate, br) is decoded before it is posted; the header
    // still names the encoding and the length as sent. False: bodies are posted as sent.
    bool decodeContent = false;
};

using InetTransferId = std::uint64_t;

// True for a header line fit to send: a name of token characters, ":", and a value without
// CR, LF or NUL.
bool IsSafeHeaderLine(std::string_view line);

// Starts a transfer reporting to target; 0 when the request was refused (then nothing is
// posted). The worker thread starts with the first transfer.
InetTransferId StartInetTransfer(WindowHandle target, InetRequest request);
// Stops a transfer now; nothing more is posted for it (messages already queued stay queued).
void CancelInetTransfer(InetTransferId id);
// The receiver wants no more messages, but a transfer that has received its whole body ends
// normally, so that its connection can be used again; body bytes still arriving are dropped
// (a transfer that goes on sending is stopped).
void ReleaseInetTransfer(InetTransferId id);
// Stops reading a transfer (paused) or reads on.
void PauseInetTransfer(InetTransferId id, bool paused);
// The receiver has taken count body bytes of the transfer.
void InetBlockConsumed(InetTransferId id, std::size_t count);
// Connections per host (1 to 500; the program's connection count).
void SetInetConnectionLimit(int perHost);

struct InetStatistics {
    long connectionsOpened = 0;  // since the process started
    int running = 0;             // transfers under way now
};
InetStatistics GetInetStatistics();

// Stops the worker: every transfer not cancelled or released ends with INET_EV_DONE
// (InetError::Other, "the program is ending"), also one not yet taken up; the next Start
// starts a new worker, except after the program's exit handler ran (then Start posts that end
// at once).
void ShutdownInet();

}  // namespace tw
