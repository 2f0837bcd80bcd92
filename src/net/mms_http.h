// MMS over HTTP pieces with no socket code: the chunk framing of a Windows Media reply body
// ("$H" header, "$D" data, "$E" end, "$M" metadata), read incrementally, and the texts of the
// two requests and the reply header checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tw {

// Bytes of the framing header in front of each chunk's payload; the chunk length counts the
// payload and 8 of them.
inline constexpr std::size_t kMmshFramingSize = 12;
inline constexpr std::size_t kMmshLengthExtra = 8;
// A reply body that buffers this many bytes without being read ends the connection.
inline constexpr std::size_t kMmshBufferLimit = 150001;

enum class MmshChunkType : std::uint16_t {
    Header = 0x4824,    // "$H"
    Data = 0x4424,      // "$D"
    DataAlt = 0x44A4,   // 0xA4 0x44
    End = 0x4524,       // "$E"
    Metadata = 0x4D24,  // "$M"
};

enum class MmshItemKind {
    NeedMore,
    Chunk,   // type, payload
    End,     // the buffer begins with "$E" (the end of the stream)
    Broken,  // a chunk length shorter than the framing it counts; the reader stays here
};

struct MmshItem {
    MmshItemKind kind = MmshItemKind::NeedMore;
    std::uint16_t type = 0;
    std::string_view payload;
};

// Splits a reply body into chunks. Next hands out one item; its bytes stay valid until the next
// call of Feed or Next.
class MmshReader {
public:
    void Feed(std::string_view bytes);
    MmshItem Next();
    std::size_t Buffered() const { return buffer_.size() - start_; }
    void Reset();

private:
    enum class State { Framing, Payload, Broken };
    State state_ = State::Framing;
    std::uint16_t type_ = 0;
    std::size_t payloadLength_ = 0;
    std::string buffer_;
    std::size_t start_ = 0;
};

// The modes a Windows Media reply puts the client in.
enum class MmsMode {
    None,
    Unusable,   // a Windows Media reply of unknown kind, or an unusable ASF header
    Broadcast,  // live
    OnDemand,
    PlainFile,  // a Windows Media file or playlist type sent as an ordinary body
};

// Seconds of the "start=" style parameter `name` (lower case) in text: "h:m:s.f" from the
// right; 0 when missing.
double ParseNptParam(std::string_view name, std::string_view text);

// Whether an HTTP reply header is a Windows Media reply.
bool IsWindowsMediaReply(std::string_view header);
// Mode of a 200 reply, with the content type rewritten in header so that the owner names the
// file by what it is.
MmsMode CheckMmshHeaderText(std::string& header, std::string_view path);
// The client id the server gave in its reply ("Pragma: client-id=..."); empty when none.
std::string MmshClientId(std::string_view header);
// The pragma lines of the play request (each with its CRLF).
std::string MmshPlayPragmaLines(MmsMode mode, std::string_view clientId, std::int64_t startMs);

}  // namespace tw
