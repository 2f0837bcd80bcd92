// Interleaved data on an RTSP connection: "$" frames (channel byte, 16-bit big-endian length,
// payload), the server messages between them, the ASF packet inside an RTP frame of a Windows
// Media server and the RDT packet inside a frame of a RealNetworks server. Pure byte code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tw::rtsp {

// Frames shorter than this (RTP header + payload header) carry nothing to record.
inline constexpr std::size_t kMinFrameLength = 16;

enum class Scan : std::uint8_t {
    NeedMore,       // fewer bytes than a decision needs
    Frame,          // a complete frame starts at the front: `frameLength` is its L
    ServerMessage,  // the buffer begins with a text message of the server
};
struct ScanResult {
    Scan scan = Scan::NeedMore;
    std::size_t frameLength = 0;  // L (the frame takes L + 4 bytes)
    std::size_t dropped = 0;      // garbage bytes dropped from the front first
};
// Looks at the front of `buffer`: drops garbage up to the next "$" that starts a frame (for a
// Windows Media session "$", channel 0 or "P", and 0x80 0xE0 at offset 4; otherwise "$" and a
// channel below 2), then tells what is there.
ScanResult ScanFrame(std::string& buffer, bool windowsMedia);

// True when the frame holds RTP version 2 with the marker bit and payload type 96.
bool IsAsfFrame(std::string_view frame);

struct AsfPacket {
    bool ok = false;
    std::uint32_t sendTime = 0;  // RTP timestamp: milliseconds
    std::size_t offset = 0;      // of the ASF packet within the frame
    std::size_t length = 0;
    std::size_t consumed = 0;    // bytes of the buffer the frame takes
};
// The ASF data packet of a complete frame at the front of `buffer` (frame length L).
AsfPacket ReadAsfFrame(std::string_view buffer, std::size_t frameLength);

enum class Rdt : std::uint8_t { EndMark, Drop, Packet };
struct RdtPacket {
    Rdt kind = Rdt::Drop;
    std::uint8_t type = 0;
    std::uint16_t sequence = 0;
    bool keyFrame = false;
    std::uint32_t timestamp = 0;
    std::uint8_t flags = 0;        // byte 9 of the RDT packet
    std::size_t payloadOffset = 0; // within the frame
    std::size_t payloadLength = 0;
};
// The RDT packet of a complete frame ("$", channel, length, L bytes).
RdtPacket ReadRdtFrame(std::string_view frame);

}  // namespace tw::rtsp
