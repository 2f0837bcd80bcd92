// Reading one request of the local web server from the bytes a client sends.
//
// TRequestReader is a pure byte parser: the connection hands it whatever the socket gave, in
// pieces of any size, and asks how many bytes it may read next (never more than the request
// can still hold, so nothing beyond one request is ever taken). It knows nothing of sockets or
// time; the connection bounds the waiting.
//
// The head ends with the first empty line (CR LF CR LF). Only a POST has a body: its
// Content-Length bytes after the head (a POST without the header has none). Bounds: kMaxHeadBytes for the head, kMaxBodyBytes for a body. A body sent in
// chunks (Transfer-Encoding) is refused: the server needs its length first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::web {

// Longest head taken; a longer one is answered 431 without being read further.
inline constexpr std::size_t kMaxHeadBytes = 16 * 1024;
// Longest POST body taken; a longer one (by its Content-Length) is answered 413.
inline constexpr std::int64_t kMaxBodyBytes = 64LL * 1024 * 1024;
// A BitTorrent peer that found this port begins with byte 19 and "BitTorrent protocol" (its
// handshake has this many bytes in all): such a connection is closed without an answer.
inline constexpr std::size_t kBitTorrentHandshakeBytes = 68;

// One parsed request.
struct TRequest {
    std::string Head;     // the head as received, up to and including its empty line
    std::string Method;   // the request line's first word, lower-cased
    std::string Target;   // the request target as sent (empty when the line has no version)
    std::string Version;  // "HTTP/1.1" and the like, as sent
    // Header lines in order: name lower-cased, value trimmed of blanks.
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string RawBody;  // the body bytes as received (POST only)
    std::string Body;     // RawBody trimmed of blanks and line ends at both ends

    // The value of the first header line of that name (lower case, no colon); empty when
    // there is none.
    std::string_view Header(std::string_view NameLower) const;
    bool HasHeader(std::string_view NameLower) const;
    // Number of header lines of that name.
    int HeaderCount(std::string_view NameLower) const;
};

class TRequestReader {
public:
    enum class State {
        Head,        // collecting the head up to its empty line
        Body,        // collecting a POST body up to its Content-Length
        Done,        // a whole request is held: Request() is valid
        HeadTooLong, // the head passed kMaxHeadBytes: answer 431
        BodyTooLong, // Content-Length above kMaxBodyBytes: answer 413
        NoLength,    // a body in chunks: answer 411
        BadRequest,  // a Content-Length that is no number, or two Host lines: answer 400
        BitTorrent,  // a BitTorrent handshake: close without an answer
    };

    // Takes the next bytes (at most Wanted() of them; more are ignored) and answers the state.
    State Feed(std::string_view Bytes);
    State CurrentState() const { return state_; }
    // How many bytes may be read next: 0 once reading is over.
    std::size_t Wanted() const;
    // Bytes taken so far.
    std::size_t Received() const { return buffer_.size(); }
    // The request (complete once the state is Done; before that the head parsed so far, if any).
    const TRequest& Request() const { return request_; }
    // Ends reading early (the peer closed): a POST whose body is cut keeps what came.
    // Answers true when a request head is held.
    bool Finish();

private:
    void ParseHead(std::size_t HeadEnd);

    State state_ = State::Head;
    std::string buffer_;
    std::size_t headEnd_ = 0;         // bytes of the head, its empty line included
    std::int64_t contentLength_ = -1; // of a POST, -1 when absent
    TRequest request_;
};

// Splits a head into its request line parts and header lines (used by the reader; open for
// tests and the fuzz target). The target is the text after the first blank with leading
// blanks removed, up to the next blank; empty when no blank follows it.
void ParseRequestHead(std::string_view Head, TRequest& Out);

}  // namespace tw::web
