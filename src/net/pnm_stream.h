// The byte stream a PNM server sends, read incrementally (TCP delivers it in pieces of any
// size): the 9-byte greeting, the RealMedia header chunks each framed by a u16 length, the
// challenge block, then the "Z" data packets and the "E" end mark. The reader hands out one
// event at a time; the bytes of an event stay valid until the next call to Feed or Next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

inline constexpr std::size_t kPnmGreetingSize = 9;
inline constexpr std::size_t kPnmChallengeSize = 64;
// A data packet's body after "Z" and its length holds at least the 12 RealMedia packet bytes.
inline constexpr std::size_t kPnmMinPacketBody = 12;

enum class PnmEventKind {
    NeedMore,    // nothing complete is buffered
    Greeting,    // bytes: the 9 greeting bytes
    Chunk,       // bytes: one header chunk from its tag (".RMF", "PROP", "CONT", "MDPR", "DATA")
    Challenge,   // bytes: the server's 64 challenge bytes
    HeaderEnd,   // the header is complete (a made-up DATA chunk stands in when none came)
    Packet,      // bytes: "Z", u16 length L, then the L packet bytes
    End,         // the "E" end mark
    Error,       // not a PNM server or a malformed header; the reader stays here
};

struct PnmEvent {
    PnmEventKind kind = PnmEventKind::NeedMore;
    std::string_view bytes;
};

class PnmStreamReader {
public:
    void Feed(std::string_view bytes);
    PnmEvent Next();
    // Bytes buffered and not yet handed out.
    std::size_t Buffered() const { return buffer_.size() - start_; }

private:
    enum class State { Greeting, Chunks, Packets, Ended, Failed };
    // Header chunks in the order they must come.
    enum class Seen { Nothing, Rmf, Prop, Cont, Mdpr, Data };

    PnmEvent Take(PnmEventKind kind, std::size_t from, std::size_t length);
    PnmEvent Fail();
    // An "L" challenge block at the start of the buffer; NeedMore until it is whole.
    PnmEvent ChallengeBlock(bool& done);

    State state_ = State::Greeting;
    Seen seen_ = Seen::Nothing;
    bool headerEndDue_ = false;
    bool packetSeen_ = false;
    std::string buffer_;
    std::size_t start_ = 0;
};

// A data packet turned into a RealMedia packet.
struct PnmPacket {
    std::uint16_t sequence = 0;
    std::uint8_t flags = 0;           // 0x02: key frame
    std::uint32_t timestamp = 0;      // milliseconds
    std::size_t streamIndex = 0;      // in the header's stream list; the first when out of range
    std::string rm;                   // the RealMedia packet, as long as the PNM packet body
};

// Converts one Packet event's bytes ("Z", u16 L, L bytes) for a header of `streamCount`
// streams: the RealMedia packet gets object version 0, the length L, the stream's list index
// as its stream number and packet group 0; timestamp and flags stay. False when the bytes are
// not one whole packet.
bool ConvertPnmPacket(std::string_view packet, std::size_t streamCount, PnmPacket& out);

struct RmRecording;

// Collects the header chunks of a PNM stream (Chunk events, in order) into a RealMedia header
// block. The block always begins with an 18-byte ".RMF" chunk and ends with a "DATA" chunk
// header (made up when the server sent none); each chunk's size field is the length it came
// with, each MDPR's stream number its place in the list, and PROP's stream count and data
// offset match the block.
class PnmHeaderBuilder {
public:
    void AddChunk(std::string_view chunk);
    // Fills rec (streams, header, DATA size position, the transfer's duration) and the content
    // type (the first stream's mime type). False when PROP, CONT or MDPR is missing or an MDPR
    // is too short for its names.
    bool Finish(RmRecording& rec, std::string& contentType) const;

private:
    std::string rmf_, prop_, cont_, data_;
    std::vector<std::string> mdprs_;
};

}  // namespace tw
