/*
 * Picks little-endian fields at fixed offsets out of raw ASF bytes and writes the bytes of a
 * Simple Index Object. U32At does no bounds check, so ReadAsfHeaderFacts and AsfSendTime compare
 * sizes before they call it. The index builders share PutLe and keep no state; the header goes
 * before the entries, and its entry count has to equal the number of entries that follow.
 */
#include "net/asf_stream.h"

#include <cmath>
#include <cstring>

namespace tw {

std::uint32_t U32At(std::string_view s, std::size_t at) {
    const auto* b = reinterpret_cast<const unsigned char*>(s.data()) + at;
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

namespace {

void PutLe(std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

AsfHeaderResult ReadAsfHeaderFacts(std::string_view header, AsfHeaderFacts& facts) {
    const std::string_view guid(reinterpret_cast<const char*>(kAsfFilePropertiesGuid), 16);
    const std::size_t p = header.find(guid);
    if (p == std::string_view::npos || header.size() - p < kAsfFilePropertiesRead) {
        return AsfHeaderResult::NotYet;
    }
    // Filled in a local copy, so the caller's facts stay untouched when the result is NotYet or
    // Unusable.
    AsfHeaderFacts f;
    f.propertiesOffset = static_cast<std::uint32_t>(p);
    f.fileSizeHigh = U32At(header, p + 44);
    f.fileSizeLow = U32At(header, p + 40);
    f.playDurationHigh = U32At(header, p + 68);
    f.playDurationLow = U32At(header, p + 64);
    f.preroll = U32At(header, p + 80);
    f.flags = U32At(header, p + 88);
    f.minPacketSize = U32At(header, p + 92);
    f.maxPacketSize = U32At(header, p + 96);
    // Packets are padded up to the minimum size, and each stream packet carries at most a
    // 16-bit length: a larger minimum can never be met, whatever the maximum says.
    if (f.minPacketSize > kAsfMaxStreamPacket) return AsfHeaderResult::Unusable;
    if (f.playDurationHigh != 0 || f.playDurationLow != 0) {
        // One unit of the high half is 2^32 / 10000 = 429496.7296 ms. A low half of 600000000 with
        // a preroll of 5000 gives 60000 - 5000 = 55000 ms. A preroll longer than the play time
        // ends as 0.
        const double ms = static_cast<double>(f.playDurationHigh) * 429496.7296 +
                          static_cast<double>(f.playDurationLow) / 10000.0 -
                          static_cast<double>(f.preroll);
        const double r = std::round(ms);
        f.durationMs = r <= 0 ? 0 : r >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(r);
    }
    f.known = true;
    facts = f;
    return AsfHeaderResult::Read;
}

// The offset starts at 5; bit 0x08 adds 1 byte, 0x10 and 0x40 add 2 each, so 0x50 gives 5 + 2 + 2
// = 9. Combinations not listed give -1.
int AsfSendTimeOffset(std::uint8_t flags) {
    switch (flags) {
        case 0x00:
        case 0x01:
            return 5;
        case 0x08:
        case 0x09:
            return 6;
        case 0x10:
        case 0x11:
        case 0x40:
        case 0x41:
            return 7;
        case 0x48:
            return 8;
        case 0x50:
            return 9;
        default:
            return -1;
    }
}

bool AsfSendTime(std::string_view packet, std::uint32_t& ms) {
    if (packet.size() < 4) return false;
    const int at = AsfSendTimeOffset(static_cast<std::uint8_t>(packet[3]));
    if (at < 0 || packet.size() < static_cast<std::size_t>(at) + 4) return false;
    ms = U32At(packet, static_cast<std::size_t>(at));
    return true;
}

bool AsfPacketIndexed(std::string_view packet) {
    return packet.size() >= 4 && (static_cast<std::uint8_t>(packet[3]) & 0x40) == 0;
}

std::string BuildAsfSimpleIndexHeader(std::uint32_t entries, std::uint32_t packetCount) {
    std::string out(reinterpret_cast<const char*>(kAsfSimpleIndexGuid), 16);
    // The size counts the header too: 10 entries give 56 + 6 * 10 = 116. The 64-bit factor keeps a
    // large entry count from wrapping.
    PutLe(out, kAsfSimpleIndexHeaderSize + kAsfSimpleIndexEntrySize * std::uint64_t{entries}, 8);
    out.append(16, '\0');     // file id
    PutLe(out, 10000000, 8);  // one entry a second, in 100-nanosecond units
    PutLe(out, packetCount, 4);
    PutLe(out, entries, 4);
    return out;
}

std::string BuildAsfSimpleIndexEntries(const std::vector<std::uint32_t>& packets) {
    std::string out;
    out.reserve(packets.size() * kAsfSimpleIndexEntrySize);
    for (std::uint32_t p : packets) {
        PutLe(out, p, 4);
        PutLe(out, 1, 2);
    }
    return out;
}

}  // namespace tw
