// Reading an HTTP reply: finding the end of the header, the status code, the announced length,
// collecting header bytes as they arrive, and decoding chunked (and Ultravox-framed) bodies.
// Pure routines over bytes: the client feeds them what its socket reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tw {

// Header text is refused beyond this size (a header without end cannot use up memory).
inline constexpr std::size_t kMaxHeaderSize = 256 * 1024;
// A header of more lines than this is refused.
inline constexpr std::size_t kMaxHeaderLines = 1000;
// Trailer lines after the last chunk are read up to this many bytes.
inline constexpr std::size_t kMaxTrailerSize = 64 * 1024;

// The 1-based position where the header's terminator begins, or 0 when there is none yet;
// terminatorLength receives its length. The earliest of "\r\n\r\n", "\n\r\n\r", "\n\n",
// "\r\r", "\n\r\n" wins (the first of the list at one position). When a "content-range:" line
// directly follows the terminator and a further terminator follows it, the header ends there.
std::ptrdiff_t FindHeaderEnd(std::string_view text, int& terminatorLength);
// The same, with the search for the first terminator starting at the 0-based `from` (bytes
// before it are known to hold none).
std::ptrdiff_t FindHeaderEndFrom(std::string_view text, std::size_t from, int& terminatorLength);

// A status line as it must be: "HTTP/" digit "." digit, one blank and exactly three digits,
// followed by a blank or the line end; "RTSP/" likewise; "ICY", a blank and three digits.
bool IsValidStatusLine(std::string_view header);
// False as soon as the first bytes of a reply can no longer begin a valid status line.
bool CouldBeStatusLine(std::string_view start);

// The framing of a reply body, decided from its header alone (RFC 9112 section 6.3).
struct HttpFraming {
    enum class Kind {
        None,     // no body whatever follows (1xx, 204, 304, a reply to HEAD)
        Length,   // exactly `length` bytes
        Chunked,  // chunked transfer coding (it wins over any Content-Length)
        Close,    // the body ends with the connection
    };
    Kind kind = Kind::Close;
    std::int64_t length = -1;
    // A gzip transfer coding, decoded after the chunked one ("gzip, chunked").
    bool gzip = false;
    // Not empty: the header frames its body in a way that cannot be read safely (conflicting
    // Content-Length values, an unknown transfer coding); the reply is a protocol error.
    std::string error;
};
HttpFraming DecideFraming(std::string_view header, int status, bool headRequest);

// "bytes <first>-<last>/<total>" ("*" for an unknown total). False unless well-formed with
// first <= last and, with a total, last < total.
struct ContentRange {
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t total = -1;  // -1: "*"
};
bool ParseContentRange(std::string_view value, ContentRange& out);

// The status code of a header: 0 unless it begins with "http", "rtsp" or "icy" (any case); the
// three characters after the first blank; a code of 400 or more is replaced by the value of a
// "Status:" line that begins a line, when that is a number from 200 to 599.
int ParseStatusCode(std::string_view header);

// When the header has a "content-type:" line naming "multipart/" with a "boundary=", joins the
// first part's own lines to the header: the first two characters of the terminator at
// `terminatorPos` (1-based) become "-" and the ":" of that content-type line "=". True when it
// changed the header.
bool MergeMultipartHeader(std::string& header, std::ptrdiff_t terminatorPos);

// The announced length as text: the "content-length:" value (a value that itself begins
// "content-length:" is cut to what follows and trimmed; a trailing double quote is removed),
// or else the text after the "/" of the "content-range:" value.
std::string ContentLengthText(std::string_view header);

// A decimal text read as a length: -1 unless it is all digits (at most 18 of them).
std::int64_t ParseLengthText(std::string_view text);

// Collects the bytes of a reply until its header is complete.
class HttpHeaderCollector {
public:
    enum class Result {
        NeedMore,  // no terminator yet
        Complete,  // Header() holds the header with its terminator; BodyOffset() bytes of the
                   // last block were header, the rest is body
        TooLarge,  // no terminator within kMaxHeaderSize bytes
        TooManyLines,  // more than kMaxHeaderLines lines before the terminator
        NotHttp,       // the first bytes cannot begin a status line
    };

    explicit HttpHeaderCollector(std::size_t limit = kMaxHeaderSize) : limit_(limit) {}
    // Adds one block as read from the socket.
    // Each search starts where the new bytes begin, so a header that arrives a few bytes at a
    // time costs time linear in its length.
    Result Add(const char* data, std::size_t count);
    void Reset() {
        text_.clear();
        searched_ = 0;
        lines_ = 0;
    }
    const std::string& Header() const { return text_; }
    std::string TakeHeader() { return std::move(text_); }
    std::size_t BodyOffset() const { return bodyOffset_; }

private:
    std::string text_;
    std::size_t limit_;
    std::size_t bodyOffset_ = 0;
    std::size_t searched_ = 0;  // bytes of text_ known to hold no terminator start
    std::size_t lines_ = 0;
};

// Decodes a chunked body (or an Ultravox-framed one) as it arrives: payload bytes go to the
// sink in order, framing bytes are counted and dropped. Framing that breaks the coding is an
// error rather than data: a size line without hexadecimal digits or with anything but blanks,
// an extension (";") or the line end after them ("0x5"), a size of more than 15 digits, a
// size line longer than 4 KiB, or a chunk not followed by its line end. After the last chunk
// the trailer lines are read up to their empty line (at most kMaxTrailerSize bytes); End
// comes after them. InTrailer() tells the last chunk came and only the trailer is missing.
class HttpBodyDecoder {
public:
    enum class Mode { Chunked, Ultravox };
    enum class Result { More, End, Error };
    // Receives payload bytes; answers false to stop at once (the decoder then stops with More).
    using Sink = std::function<bool(const char* data, std::size_t count)>;

    explicit HttpBodyDecoder(Mode mode = Mode::Chunked) : mode_(mode) {}
    // Decodes one block; *consumed (when given) receives the bytes taken from it.
    Result Feed(const char* data, std::size_t count, const Sink& sink,
                std::size_t* consumed = nullptr);
    Result State() const { return state_; }
    bool InTrailer() const { return phase_ == Phase::Trailer; }
    // Bytes of size lines, line ends and frame headers seen so far.
    std::int64_t FramingBytes() const { return framing_; }
    // What went wrong, for the log ("Bad chunk size line.").
    const std::string& ErrorText() const { return error_; }

private:
    Result FeedChunked(const char* data, std::size_t count, const Sink& sink, std::size_t& used);
    Result FeedUltravox(const char* data, std::size_t count, const Sink& sink, std::size_t& used);
    Result Fail(const char* why);

    enum class Phase { SizeLine, Data, DataEnd, DataEndLf, Trailer, Done };
    Mode mode_;
    Phase phase_ = Phase::SizeLine;
    Result state_ = Result::More;
    std::string line_;
    std::uint64_t left_ = 0;
    std::int64_t framing_ = 0;
    std::size_t trailerBytes_ = 0;
    std::string error_;
    // Ultravox frame header being collected.
    std::string frame_;
    bool deliverFrame_ = false;
};

}  // namespace tw
