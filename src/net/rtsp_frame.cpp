// Interleaved frames: scanning, the ASF packet of an RTP frame and the RDT packet.
#include "net/rtsp_frame.h"

#include <algorithm>

#include "net/rtsp_text.h"

namespace tw::rtsp {

namespace {

std::uint8_t B(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

std::uint32_t Be32(std::string_view s, std::size_t i) {
    return (std::uint32_t(B(s, i)) << 24) | (std::uint32_t(B(s, i + 1)) << 16) |
           (std::uint32_t(B(s, i + 2)) << 8) | B(s, i + 3);
}

// Whether a frame may start at `i`: false when it cannot, true when it can or more bytes are
// needed to tell.
bool MayStartFrame(std::string_view b, std::size_t i, bool wm) {
    if (b[i] != '$') return false;
    if (i + 1 >= b.size()) return true;
    const std::uint8_t ch = B(b, i + 1);
    if (!wm) return ch < 2;
    if (ch != 0 && ch != 'P') return false;
    if (i + 5 >= b.size()) return true;
    return B(b, i + 4) == 0x80 && B(b, i + 5) == 0xE0;
}

std::string LowerCopy(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

}  // namespace

ScanResult ScanFrame(std::string& buffer, bool wm) {
    ScanResult r;
    if (buffer.size() < 4) return r;
    if (buffer[0] != '$') {
        for (std::string_view word : {"rtsp", "set_parameter", "parameter"}) {
            if (StartsCi(buffer, word)) {
                r.scan = Scan::ServerMessage;
                return r;
            }
            // The start of a message that has not all arrived yet.
            if (buffer.size() < word.size() && StartsCi(word, LowerCopy(buffer))) return r;
        }
        std::size_t i = 1;
        while (i < buffer.size() && !MayStartFrame(buffer, i, wm)) ++i;
        r.dropped = i;
        buffer.erase(0, i);
        if (buffer.size() < 4) return r;
    } else if (!MayStartFrame(buffer, 0, wm) && buffer.size() >= 6) {
        // A "$" that starts no frame is garbage too.
        std::size_t i = 1;
        while (i < buffer.size() && !MayStartFrame(buffer, i, wm)) ++i;
        r.dropped = i;
        buffer.erase(0, i);
        if (buffer.size() < 4) return r;
    }
    const std::size_t len = (std::size_t(B(buffer, 2)) << 8) | B(buffer, 3);
    if (buffer.size() < len + 4) return r;
    r.scan = Scan::Frame;
    r.frameLength = len;
    return r;
}

bool IsAsfFrame(std::string_view f) { return f.size() >= 6 && B(f, 4) == 0x80 && B(f, 5) == 0xE0; }

AsfPacket ReadAsfFrame(std::string_view b, std::size_t len) {
    AsfPacket p;
    if (b.size() < len + 4) return p;
    p.consumed = len + 4;
    if (len < kMinFrameLength) return p;  // refused: dropped whole
    p.sendTime = Be32(b, 8);
    // A frame whose byte 13 has bit 0x10 set carries 4 more header bytes before the packet
    // and counts as 4 bytes longer than L says, unless a frame follows at once or the payload
    // begins 0x82 0x00 0x00.
    const bool nextIsFrame = b.size() > len + 4 && b[len + 4] == '$';
    const bool plainStart = len + 4 >= 23 && B(b, 20) == 0x82 && B(b, 21) == 0 && B(b, 22) == 0;
    const bool extended = (B(b, 13) & 0x10) != 0 && !nextIsFrame && !plainStart && len >= 20;
    const std::size_t start = extended ? 24 : 20;
    const std::size_t length = extended ? len - 20 : len - 16;
    if (extended) p.consumed = std::min(b.size(), len + 8);
    p.offset = start;
    p.length = length;
    p.ok = start + length <= len + 4;
    return p;
}

RdtPacket ReadRdtFrame(std::string_view f) {
    RdtPacket r;
    if (f.size() < 5) return r;
    const std::size_t len = f.size() - 4;
    const std::uint8_t first = B(f, 4);
    const std::size_t p = (first == 0x40 || first == 0x41 || first == 0x42) ? 4 : 13;
    if (len <= (p - 4) + 2) {
        // No payload: an end mark when the packet's first byte (inside the frame) is 0.
        if (first == 0) r.kind = Rdt::EndMark;
        return r;
    }
    if (p + 10 > f.size()) return r;  // too short for the RDT header: dropped
    r.type = B(f, p);
    r.sequence = static_cast<std::uint16_t>((B(f, p + 1) << 8) | B(f, p + 2));
    r.keyFrame = (B(f, p + 3) & 1) == 0;
    r.timestamp = Be32(f, p + 4);
    r.flags = B(f, p + 9);
    r.payloadOffset = p + 10;
    r.payloadLength = f.size() - (p + 10);
    r.kind = Rdt::Packet;
    return r;
}

}  // namespace tw::rtsp
