// MMS over TCP framing: the binary command messages the client sends, and an incremental
// reader that splits what the server sends into its command messages and its data packets
// (ASF header parts and ASF data packets). No socket code: the client feeds received bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tw {

// Identity the client gives the server, and the session id of every message.
inline constexpr std::string_view kMmsPlayerId =
    "NSPlayer/9.00.00.2980; {7E667F5D-A661-495E-A512-F55686DDA178}";
inline constexpr std::uint32_t kMmsSessionId = 0xB00BFACE;
// The bytes common to every command message before its length-dependent fields.
inline constexpr std::size_t kMmsCommonSize = 16;
// Command messages carry their id here; the server's "file opened" answer its file flag.
inline constexpr std::size_t kMmsCommandIdOffset = 36;
inline constexpr std::size_t kMmsOpenResultOffset = 92;
// Bytes the receive buffer may hold: a command or packet larger than this is not read.
inline constexpr std::size_t kMmsReceiveLimit = 200000;
// Bytes of a data packet's header before its payload.
inline constexpr std::size_t kMmsPacketHeaderSize = 8;

// Command ids, client to server.
enum class MmsClientCommand : std::uint16_t {
    Connect = 0x01,
    ConnectFunnel = 0x02,
    OpenFile = 0x05,
    StartPlaying = 0x07,
    ReadBlock = 0x15,
    FunnelInfo = 0x18,
    Pong = 0x1B,
};

// Command ids, server to client.
enum class MmsServerCommand : std::uint8_t {
    Connected = 0x01,
    FunnelConnected = 0x02,
    FunnelDisconnected = 0x03,
    PlayingStarted = 0x05,
    FileOpened = 0x06,
    ReadBlockAnswered = 0x11,
    FunnelInfo = 0x15,
    PasswordRequired = 0x1A,
    Ping = 0x1B,
    EndOfStream = 0x1E,
    StreamSwitchAnswered = 0x21,
};

// Kinds of the server's data packets.
inline constexpr std::uint8_t kMmsPacketAsfHeader = 2;
inline bool IsMmsDataPacketKind(std::uint8_t kind) { return kind == 0 || kind == 4; }

// A whole command message with the given sequence number: the common bytes, the prefixes and
// the body from byte 48, zero-padded to a multiple of 8 with its lengths filled in.
std::string BuildMmsCommand(MmsClientCommand id, std::uint32_t prefix1, std::uint32_t prefix2,
                            std::string_view body, std::uint32_t sequence);
// Single-byte text as UTF-16LE with its terminating zero character.
std::string MmsUtf16(std::string_view text);

std::string MmsConnectCommand(std::uint32_t sequence);
std::string MmsFunnelInfoCommand(std::uint32_t sequence);
// The funnel names the client's own end of the connection: "\\<address>\TCP\<port>".
std::string MmsConnectFunnelCommand(std::string_view localAddress, int localPort,
                                    std::uint32_t sequence);
// The path of the URL; its leading "/" is not sent.
std::string MmsOpenFileCommand(std::string_view urlPath, std::uint32_t sequence);
std::string MmsReadBlockCommand(std::uint32_t sequence);
std::string MmsStartPlayingCommand(std::uint32_t sequence);
std::string MmsPongCommand(std::uint32_t sequence);

enum class MmstItemKind {
    NeedMore,  // nothing whole is buffered
    Command,   // bytes: the whole command message
    Packet,    // kind, flags; bytes: the payload after the 8-byte packet header
    Broken,    // a length no message can have; the reader stays here
};

struct MmstItem {
    MmstItemKind kind = MmstItemKind::NeedMore;
    std::uint8_t commandId = 0;    // Command
    std::uint32_t openResult = 0;  // Command: the u32 at byte 92, 0 when the message is shorter
    std::uint8_t packetKind = 0;   // Packet
    std::uint8_t packetFlags = 0;  // Packet
    std::string_view bytes;
};

// Splits the server's byte stream. Next hands out one item; its bytes stay valid until the
// next call of Feed or Next.
class MmstReader {
public:
    // False when the bytes would take the buffer beyond kMmsReceiveLimit (they are not kept).
    bool Feed(std::string_view bytes);
    MmstItem Next();
    std::size_t Buffered() const { return buffer_.size() - start_; }
    void Reset();

private:
    enum class State { Reading, Broken };
    State state_ = State::Reading;
    std::string buffer_;
    std::size_t start_ = 0;
};

}  // namespace tw
