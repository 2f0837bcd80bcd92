// Windows Media (ASF) pieces shared by the stream recorders: the facts read from an ASF header
// block, the send time of an ASF data packet, and the Simple Index Object appended to a
// recording so that players can seek in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// Object GUIDs in their on-disk byte order.
inline constexpr unsigned char kAsfFilePropertiesGuid[16] = {
    0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11, 0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
inline constexpr unsigned char kAsfSimpleIndexGuid[16] = {
    0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11, 0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB};

// Bytes of the File Properties Object read from its start (its last field read ends here).
inline constexpr std::size_t kAsfFilePropertiesRead = 100;
// Packet sizes above this can never be carried by the stream framings (16-bit lengths).
inline constexpr std::uint32_t kAsfMaxStreamPacket = 65535;
// Bytes of the Simple Index Object before its entries, and of one entry.
inline constexpr std::size_t kAsfSimpleIndexHeaderSize = 56;
inline constexpr std::size_t kAsfSimpleIndexEntrySize = 6;
// Index entries kept for one recording; packets beyond it are counted but not listed.
inline constexpr std::size_t kAsfMaxIndexEntries = 16u << 20;

// The little-endian 32-bit value at `at` (the wire order of ASF and MMS); the caller has
// checked that four bytes are there.
std::uint32_t U32At(std::string_view s, std::size_t at);

struct AsfHeaderFacts {
    bool known = false;
    std::uint32_t propertiesOffset = 0;  // of the File Properties Object in the header block
    std::uint32_t fileSizeHigh = 0;
    std::uint32_t fileSizeLow = 0;
    std::uint32_t playDurationHigh = 0;  // 100-nanosecond units
    std::uint32_t playDurationLow = 0;
    std::uint32_t preroll = 0;  // milliseconds
    std::uint32_t flags = 0;
    std::uint32_t minPacketSize = 0;
    std::uint32_t maxPacketSize = 0;
    std::uint32_t durationMs = 0;  // 0: unknown (a live stream)
};

enum class AsfHeaderResult {
    Read,      // the facts are filled in
    NotYet,    // the File Properties Object is not (wholly) in the bytes yet
    Unusable,  // packet sizes no stream can carry: the header is not used
};

// Reads the facts of an ASF header block (the header object, or the first part of it).
AsfHeaderResult ReadAsfHeaderFacts(std::string_view header, AsfHeaderFacts& facts);

// Offset of the send time in an ASF data packet, from its length type flags (byte 3); -1 when
// the layout has none that this reader knows.
int AsfSendTimeOffset(std::uint8_t lengthTypeFlags);
// The send time of a data packet in milliseconds; false when it has none or is too short.
bool AsfSendTime(std::string_view packet, std::uint32_t& ms);
// Whether a data packet goes into the index list: its length type flags have bit 0x40 clear.
bool AsfPacketIndexed(std::string_view packet);

// The header of a Simple Index Object for `entries` entries over `packetCount` data packets,
// and the entries themselves (one per listed packet number, each covering one packet).
std::string BuildAsfSimpleIndexHeader(std::uint32_t entries, std::uint32_t packetCount);
std::string BuildAsfSimpleIndexEntries(const std::vector<std::uint32_t>& packets);

}  // namespace tw
