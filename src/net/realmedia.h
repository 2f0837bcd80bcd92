// RealMedia files written from recorded RealNetworks streams: the header block (".RMF", "PROP",
// "CONT", one "MDPR" per stream, the "DATA" chunk header), the data packets, the "INDX" index
// after them, the header brought up to date at the end, and the reading of an existing
// recording that a new one continues. Pure byte code: the client hands the bytes on in file
// order; the owner writes them. All integers are big-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// A packet's payload plus its 12-byte header must fit the u16 length field.
inline constexpr std::size_t kRmPacketHeaderSize = 12;
inline constexpr std::size_t kMaxRmPayload = 0xFFFF - kRmPacketHeaderSize;
inline constexpr std::size_t kRmDataHeaderSize = 18;   // "DATA", size, version, packets, next
inline constexpr std::size_t kRmIndexHeaderSize = 20;  // "INDX" chunk without its entries
inline constexpr std::size_t kRmIndexEntrySize = 14;
inline constexpr std::size_t kRmMaxTitle = 0xFFFF;     // CONT text length fields are u16
// A recording stops taking packets before its 32-bit sizes and offsets would wrap.
inline constexpr std::uint32_t kRmMaxDataSize = 0xF0000000u;
inline constexpr std::uint8_t kRmKeyFrame = 0x02;

struct RmIndexEntry {
    std::uint32_t time = 0;          // milliseconds
    std::uint32_t offset = 0;        // of the packet, from the end of the header block
    std::uint32_t packetNumber = 0;
};

// One recorded stream.
class TRTSPStreamHeader {
public:
    explicit TRTSPStreamHeader(std::int32_t StreamNumber = 0) : streamNumber(StreamNumber) {}
    void AddIndexEntry(std::uint32_t Time, std::uint32_t Offset, std::uint32_t PacketNumber);

    std::string typeSpecific;
    std::int32_t lastKeyFrameTime = -1;
    std::int32_t streamNumber = 0;
    std::uint32_t maxBitRate = 0, avgBitRate = 0, maxPacketSize = 0, avgPacketSize = 0, preroll = 0;
    std::int32_t firstTimestamp = -1;
    std::string name, mimeType, control;
    std::uint32_t duration = 0;     // timestamp of the stream's last packet
    std::uint32_t packetCount = 0;
    std::int32_t chosenRule = 0;
    std::vector<RmIndexEntry> index;
    std::size_t headerPosition = 0;  // of the MDPR duration field in the header block
};

// The recording state of one transfer.
struct RmRecording {
    std::vector<TRTSPStreamHeader> streams;
    std::string header;                 // the header block as built
    std::uint32_t packetCount = 0;
    std::uint32_t highestTime = 0;      // milliseconds
    std::uint32_t dataSize = 0;         // bytes of packets recorded
    std::size_t dataSizePosition = 0;   // of the DATA chunk's size field in the header block
    bool indexWritten = false;
    bool live = false;
    bool multiRate = false;
    std::uint32_t sdpStreamCount = 0;   // the SDP's StreamCount
    std::uint32_t clientDuration = 0;   // the transfer's duration, for still-picture streams
    std::string title, author, copyright;
};

// Fills rec.streams, the stream count, title, author and copyright from a RealNetworks SDP
// and builds the header block. `chosenRules` gives each stream number its chosen rule; a
// stream whose opaque data is a multi-rate ("MLTI") set takes the sub-header of that rule
// (the first sub-header when the rule has none) and sets rec.multiRate. With a `contentType`
// of RealText, opaque data that begins "<" is also appended to `realText`. False when a
// number field is not an integer (the streams read so far stay, no header is built).
bool ParseRealSdp(std::string_view sdp, const std::vector<std::int32_t>& chosenRules,
                  std::string_view contentType, RmRecording& rec, std::string& realText);

// Builds rec.header from the streams and totals; notes each stream's header position and the
// DATA size position. Without streams the block is the 68 bytes of ".RMF" and "PROP" only.
void BuildRmHeader(RmRecording& rec);

// The RealMedia packet for `payload` of the stream at `streamIndex` (taken modulo nothing: an
// index past the list records for the first stream). Updates the totals, the stream's duration
// and packet count, and adds an index entry for a key frame. Empty when the recording has no
// streams, the payload is longer than kMaxRmPayload or the data would pass kRmMaxDataSize.
std::string RecordRmPacket(RmRecording& rec, std::size_t streamIndex, std::uint32_t timestamp,
                           std::uint8_t flags, std::string_view payload);

// The index block: one "INDX" chunk per stream, each 20 + 14 x entries bytes, each pointing at
// the absolute offset of the next (the last at 0). Marks the index written; empty when it was
// written before or there are no streams.
std::string BuildRmIndex(RmRecording& rec);

// Brings the header block up to date with the totals (DATA size and packets, PROP index offset,
// packets and duration, each stream's duration). No-op without a header block.
void RewriteRmHeader(RmRecording& rec);

// What an existing recording tells a new one that continues it.
struct RmExisting {
    std::uint32_t packetCount = 0;
    std::uint32_t highestTime = 0;
    std::uint32_t dataSize = 0;
    std::vector<std::uint32_t> durations;             // per stream, in MDPR order
    std::vector<std::vector<RmIndexEntry>> indexes;   // per stream; offsets from the data start
    std::size_t dataStart = 0;                        // first packet byte in the file
    std::size_t dataLength = 0;                       // packet bytes in the file
};

// Reads an existing RealMedia file. False when it is not one, its stream count differs from
// `streamCount`, or a chunk length does not fit the file. Index entries are made relative to
// the data start; entries that point outside the data are dropped. A DATA size of packets + 18
// and of packets + 19 are both read; the data taken over is the whole packets inside the DATA
// chunk and the file, and the packet count is theirs.
bool ReadExistingRm(std::string_view file, std::size_t streamCount, RmExisting& out);

// What reading an existing recording from disk found.
enum class RmFileRead { Missing, TooLarge, Unusable, Usable };

// Reads the recording named `fileName` (a regular file, no link followed, at most `maxBytes`)
// with ReadExistingRm and, when usable, keeps the bytes of its whole packets in `packets`. It
// blocks on the disk: recording clients call it on a worker.
RmFileRead ReadExistingRmFile(const std::string& fileName, std::size_t streamCount,
                              std::uint64_t maxBytes, RmExisting& out, std::string& packets);

// Takes over an existing recording's totals and index into `rec` (whose stream list has
// `existing.durations.size()` streams); its packet bytes are then copied after the new header.
void ContinueRmRecording(RmRecording& rec, const RmExisting& existing);

}  // namespace tw
