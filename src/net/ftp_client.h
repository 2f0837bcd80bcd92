// FTP transfers of the Internet client. THTTPClient fetches "ftp://" URLs itself (unless an
// HTTP proxy of kind 1 or 5 takes them) and hands every outcome to its owner as an HTTP/1.0
// reply: 200 or 206 with length, date and type, 302 to a folder, 304, 401 for a refused logon,
// 404, and 407/500 for a refusing proxy. A folder URL (ending in "/") comes as an HTML page made
// of the server's listing.
//
// The transfer runs on the client's thread over the socket layer, with a message target of
// its own for its sockets and timers. Before a file is fetched the file is listed, for its
// length and date (a date equal to the request's If-Modified-Since ends in 304); SIZE answers
// when the listing does not. Passive mode first, active when the server refuses PASV. The data
// connection only ever goes to (or is accepted from) the control connection's peer, whatever
// address the server names. With the client's FtpKeepConnection switch on, the control
// connection stays open for a second after a transfer and the next FTP transfer of the same
// client to the same server and folder reuses it.
#pragma once

#include <cstdint>

namespace tw {

// States of the control connection: the reply the client waits for.
enum class FtpState : std::uint8_t {
    Greeting = 0,
    User = 1,
    Pass = 2,
    Cwd = 3,
    Size = 4,
    Type = 5,
    PortForRetr = 6,  // PASV/PORT before RETR of a file of known size (or REST)
    PortForList = 7,  // PASV/PORT before LIST; also the reply to REST
    Transfer = 8,     // RETR or LIST
    TransferEnd = 9,  // the end of the transfer (226)
    Idle = 10,        // nothing pending: the connection can be reused
    ReuseWait = 11,   // a reused connection finishes an earlier exchange first
    AfterLengthListing = 12,
};

// Bytes of one read of a file's data.
inline constexpr std::size_t kFtpDataRead = 64 * 1024;
// A file's own listing (read for its length) is kept up to this size.
inline constexpr std::size_t kMaxLengthListing = 64 * 1024;
// Reads one notification may do before other events get their turn.
inline constexpr int kFtpReadsPerEvent = 16;
// How long a kept control connection stays open without use.
inline constexpr unsigned kFtpKeepMs = 1000;
// How long a reused connection may take to finish an earlier exchange.
inline constexpr unsigned kFtpReuseWaitMs = 20000;
// The anonymous password.
inline constexpr const char* kFtpAnonymousPassword = "tarnwell@localhost";

}  // namespace tw
