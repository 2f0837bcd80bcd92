/*
 * Builds the binary messages a client sends in MMS over TCP and cuts the server's byte stream into
 * whole items. The command functions put together a body from little-endian numbers and two-byte
 * text and pass it to BuildMmsCommand, which adds the fixed 48 bytes, the padding and the lengths;
 * the caller supplies the sequence number. MmstReader works the other way: Feed appends received
 * bytes, Next looks at the unread part from start_ onwards and moves start_ only past a complete
 * item. An impossible length puts the reader in a broken state that only Reset leaves.
 */
#include "net/mms_command.h"

#include <cstring>

#include "net/asf_stream.h"

namespace tw {

namespace {

// Overwrites four existing bytes, low byte first whatever the host's byte order: 0xB00BFACE
// becomes CE FA 0B B0. The string must already reach at + 4.
void PutU32(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void AppendU32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void AppendF64(std::string& s, double v) {
    std::uint64_t bits;
    // Copying the bits gives an integer that can be shifted, so the double goes out low byte first
    // like the other numbers.
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
}

// The first bytes of every command message: 01 00 00 00, the session id; byte 3 is not
// looked at in what the server sends.
bool LooksLikeCommand(std::string_view b) {
    // Reads up to byte 7, so the caller must have 8 bytes at hand; Next checks that first.
    return b[0] == 0x01 && b[1] == 0 && b[2] == 0 && U32At(b, 4) == kMmsSessionId;
}

}  // namespace

// Each byte becomes one unit with a zero high byte, so "ab" gives 61 00 62 00 00 00. Multi-byte
// characters are not decoded.
std::string MmsUtf16(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2 + 2);
    for (char c : text) {
        out.push_back(c);
        out.push_back('\0');
    }
    out.append(2, '\0');
    return out;
}

std::string BuildMmsCommand(MmsClientCommand id, std::uint32_t prefix1, std::uint32_t prefix2,
                            std::string_view body, std::uint32_t sequence) {
    std::string m(48, '\0');
    PutU32(m, 0, 1);
    PutU32(m, 4, kMmsSessionId);
    std::memcpy(m.data() + 12, "MMS ", 4);
    m[36] = static_cast<char>(static_cast<std::uint16_t>(id) & 0xFF);
    m[37] = static_cast<char>(static_cast<std::uint16_t>(id) >> 8);
    m[38] = 0x03;  // client to server
    PutU32(m, 40, prefix1);
    PutU32(m, 44, prefix2);
    m.append(body);
    // Padding must come before the lengths, which count it. A 1-byte body makes 49 bytes, padded
    // to 56: length 40, then 5 groups of eight, and 3 in the field at 32.
    m.resize((m.size() + 7) / 8 * 8, '\0');
    const auto length = static_cast<std::uint32_t>(m.size() - kMmsCommonSize);
    PutU32(m, 8, length);
    PutU32(m, 16, length / 8);
    PutU32(m, 20, sequence);
    PutU32(m, 32, length / 8 - 2);
    return m;
}

std::string MmsConnectCommand(std::uint32_t sequence) {
    std::string body;
    AppendU32(body, 0x0003001C);
    body += MmsUtf16(kMmsPlayerId);
    std::string m =
        BuildMmsCommand(MmsClientCommand::Connect, 0xF0F0F0F0, 0x0004000B, body, sequence);
    m.resize(176, '\0');  // the message has its fixed size whatever the text
    // The resize may have changed the size, so the three lengths are written again for 176 bytes:
    // 176 - 16 = 160, 160 / 8 = 20, 20 - 2 = 18.
    PutU32(m, 8, 160);
    PutU32(m, 16, 20);
    PutU32(m, 32, 18);
    return m;
}

std::string MmsFunnelInfoCommand(std::uint32_t sequence) {
    return BuildMmsCommand(MmsClientCommand::FunnelInfo, 0x00F0F0F0, 0x0004000B, {}, sequence);
}

std::string MmsConnectFunnelCommand(std::string_view localAddress, int localPort,
                                    std::uint32_t sequence) {
    std::string body;
    AppendU32(body, 0);
    AppendU32(body, 0x00A00000);
    AppendU32(body, 2);
    // The escapes stand for two backslashes. The three numbers before it take 12 bytes, so the
    // text starts at byte 60 of the message.
    std::string funnel = "\\\\";
    funnel.append(localAddress);
    funnel += "\\TCP\\" + std::to_string(localPort);
    body += MmsUtf16(funnel);
    return BuildMmsCommand(MmsClientCommand::ConnectFunnel, 0xF0F0F0F0, 0xFFFFFFFF, body, sequence);
}

std::string MmsOpenFileCommand(std::string_view urlPath, std::uint32_t sequence) {
    std::string body;
    AppendU32(body, 0);
    AppendU32(body, 0);
    // Drops the first character without looking at it, so "/a.asf" is sent as "a.asf". The test is
    // needed because remove_prefix on an empty view is undefined.
    if (!urlPath.empty()) urlPath.remove_prefix(1);
    body += MmsUtf16(urlPath);
    return BuildMmsCommand(MmsClientCommand::OpenFile, 0x00000001, 0xFFFFFFFF, body, sequence);
}

std::string MmsReadBlockCommand(std::uint32_t sequence) {
    std::string body;
    AppendU32(body, 0);
    AppendU32(body, 0x8000);
    AppendU32(body, 0xFFFFFFFF);
    // The explicit count keeps the zero bytes; without it the append would stop after the first
    // character.
    body.append("\x64\x00\x79\x00", 4);
    AppendF64(body, 0.0);
    AppendF64(body, 3600.0);
    AppendU32(body, 2);
    AppendU32(body, 0);
    return BuildMmsCommand(MmsClientCommand::ReadBlock, 0x00000001, 0x00000000, body, sequence);
}

std::string MmsStartPlayingCommand(std::uint32_t sequence) {
    std::string body;
    AppendF64(body, 0.0);
    AppendU32(body, 0xFFFFFFFF);
    AppendU32(body, 0xFFFFFFFF);
    AppendU32(body, 0);
    AppendU32(body, 0);
    return BuildMmsCommand(MmsClientCommand::StartPlaying, 0x00000001, 0x0001FFFF, body, sequence);
}

std::string MmsPongCommand(std::uint32_t sequence) {
    return BuildMmsCommand(MmsClientCommand::Pong, 0x00000001, 0x0001FFFF, {}, sequence);
}

bool MmstReader::Feed(std::string_view bytes) {
    // Dropping the consumed front only once it is at least half the buffer keeps the copying
    // small. It invalidates the bytes of earlier items, even if this call then returns false.
    if (start_ > 0 && start_ * 2 >= buffer_.size()) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    if (Buffered() + bytes.size() > kMmsReceiveLimit) return false;
    buffer_.append(bytes);
    return true;
}

void MmstReader::Reset() {
    state_ = State::Reading;
    buffer_.clear();
    start_ = 0;
}

MmstItem MmstReader::Next() {
    MmstItem item;
    if (state_ == State::Broken) {
        item.kind = MmstItemKind::Broken;
        return item;
    }
    const std::string_view b = std::string_view(buffer_).substr(start_);
    if (b.size() < kMmsPacketHeaderSize) return item;
    if (LooksLikeCommand(b)) {
        if (b.size() < kMmsCommonSize) return item;
        // Added in 64 bits, so that a length of 0xFFFFFFFF cannot wrap round to a small total.
        const std::uint64_t total = std::uint64_t{U32At(b, 8)} + kMmsCommonSize;
        if (total > kMmsReceiveLimit || total < kMmsCommandIdOffset + 1) {
            // Longer than the buffer may hold, or too short to carry a command id.
            state_ = State::Broken;
            item.kind = MmstItemKind::Broken;
            return item;
        }
        if (b.size() < total) return item;
        item.kind = MmstItemKind::Command;
        item.bytes = b.substr(0, static_cast<std::size_t>(total));
        item.commandId = static_cast<std::uint8_t>(b[kMmsCommandIdOffset]);
        if (total >= kMmsOpenResultOffset + 4) item.openResult = U32At(b, kMmsOpenResultOffset);
        // Only the index moves; the buffer stays as it is, so item.bytes still points at the
        // message.
        start_ += static_cast<std::size_t>(total);
        return item;
    }
    // This length includes the 8 header bytes: 08 01 gives 264, a payload of 256. Two bytes reach
    // at most 65535, below the receive limit, so no upper check is needed.
    const std::size_t total = static_cast<unsigned char>(b[6]) |
                              static_cast<std::size_t>(static_cast<unsigned char>(b[7])) << 8;
    if (total < kMmsPacketHeaderSize) {
        // A packet shorter than its own header would never move the stream on.
        state_ = State::Broken;
        item.kind = MmstItemKind::Broken;
        return item;
    }
    if (b.size() < total) return item;
    item.kind = MmstItemKind::Packet;
    item.packetKind = static_cast<std::uint8_t>(b[4]);
    item.packetFlags = static_cast<std::uint8_t>(b[5]);
    item.bytes = b.substr(kMmsPacketHeaderSize, total - kMmsPacketHeaderSize);
    start_ += total;
    return item;
}

}  // namespace tw
