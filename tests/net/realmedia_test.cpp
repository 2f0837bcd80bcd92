// RealMedia writer: header layout, packets, index, header rewrite and continuing a recording;
// the files written are read back by ffprobe and mediainfo, and files made by ffmpeg are read
// as recordings to continue.
#include "net/realmedia.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/encodings.h"
#include "support/test_support.h"

namespace {

using tw::RmRecording;
using tw::TRTSPStreamHeader;

std::uint32_t U32(std::string_view b, std::size_t at) {
    EXPECT_LE(at + 4, b.size());
    // EXPECT_LE records the failure but lets the function go on, so this check is what prevents a
    // read past the end.
    if (at + 4 > b.size()) return 0;
    // The cast to uint8_t comes first because char may be signed; a byte such as 0xFD would
    // otherwise fill the upper bits with ones.
    return (std::uint32_t(std::uint8_t(b[at])) << 24) | (std::uint32_t(std::uint8_t(b[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(b[at + 2])) << 8) | std::uint8_t(b[at + 3]);
}
std::uint32_t U16(std::string_view b, std::size_t at) {
    EXPECT_LE(at + 2, b.size());
    if (at + 2 > b.size()) return 0;
    return (std::uint32_t(std::uint8_t(b[at])) << 8) | std::uint8_t(b[at + 1]);
}

TRTSPStreamHeader Stream(int number, std::string name, std::string mime, std::uint32_t maxPacket) {
    TRTSPStreamHeader st(number);
    st.name = std::move(name);
    st.mimeType = std::move(mime);
    st.maxPacketSize = maxPacket;
    st.avgPacketSize = maxPacket / 2;
    // Figures that differ by stream let the tests tell a sum from a copy: streams 0 and 1 have
    // 1000 and 2000, and the header must show 3000.
    st.maxBitRate = 1000 * (number + 1);
    st.avgBitRate = 500 * (number + 1);
    st.typeSpecific = "ts" + std::to_string(number);
    return st;
}

// Offset of each chunk tag in a header block, in order.
std::vector<std::pair<std::string, std::size_t>> Chunks(std::string_view h) {
    std::vector<std::pair<std::string, std::size_t>> out;
    std::size_t at = 0;
    while (at + 8 <= h.size()) {
        out.emplace_back(std::string(h.substr(at, 4)), at);
        // What follows the DATA header is packets, not chunks, so the walk has to stop here.
        if (h.substr(at, 4) == "DATA") break;
        // The stored size includes the chunk's own tag and size fields, so adding it leads to the
        // next tag. A size of zero would leave the position unchanged.
        at += U32(h, at + 4);
    }
    return out;
}

TEST(RealMediaHeader, AudioAndVideoLayout) {
    RmRecording rec;
    rec.title = "Title";
    rec.author = "Au";
    rec.copyright = "C";
    rec.streams.push_back(Stream(0, "audio", "", 301));
    rec.streams.push_back(Stream(1, "video", "", 600));
    tw::BuildRmHeader(rec);
    const std::string& h = rec.header;
    const auto chunks = Chunks(h);
    ASSERT_EQ(chunks.size(), 6u);
    const std::vector<std::string> tags = {".RMF", "PROP", "CONT", "MDPR", "MDPR", "DATA"};
    for (std::size_t i = 0; i < tags.size(); ++i) EXPECT_EQ(chunks[i].first, tags[i]) << i;
    // .RMF takes 18 bytes and PROP 50, which puts CONT at 68.
    EXPECT_EQ(chunks[2].second, 68u);
    // CONT has 18 fixed bytes, then the lengths of "Title", "Au" and "C", giving 26; the comment
    // text is empty.
    EXPECT_EQ(U32(h, 72), 18u + 5 + 2 + 1);
    EXPECT_EQ(U32(h, 14), 6u);                 // headers: streams + 4
    EXPECT_EQ(U32(h, 36), (301u + 600u) / 2);  // max packet size: integer average
    EXPECT_EQ(U32(h, 28), 3000u);
    EXPECT_EQ(U16(h, 64), 2u);
    // Offsets in PROP count from the start of the file, so they can be used directly as positions
    // in the header string.
    EXPECT_EQ(U32(h, 60), chunks[5].second);
    EXPECT_EQ(h.substr(U32(h, 60), 4), "DATA");
    EXPECT_EQ(h.size(), chunks[5].second + 18);
    EXPECT_EQ(U32(h, 56), h.size());  // index right after the (empty) data
    // The DATA size includes its own 18-byte header, so 18 means that there are no packets.
    EXPECT_EQ(U32(h, chunks[5].second + 4), 18u);
    // Empty mime types are made from the name.
    const std::size_t mdpr = chunks[3].second;
    // The fixed part is 46 bytes; the name "audio", the 20-byte MIME type and the type-specific
    // "ts0" bring it to 74.
    EXPECT_EQ(U32(h, mdpr + 4), 46u + 5 + 20 + 3);
    EXPECT_EQ(h.substr(mdpr + 41, 5), "audio");
    EXPECT_EQ(h.substr(mdpr + 47, 20), "audio/x-pn-realaudio");
    EXPECT_EQ(h.substr(chunks[4].second + 47, 20), "video/x-pn-realvideo");
    // headerPosition points at the stream's duration, which RewriteRmHeader fills in later. The
    // name's length byte comes right after these four bytes.
    EXPECT_EQ(rec.streams[0].headerPosition, mdpr + 36);
}

TEST(RealMediaHeader, MimeTypesAndEmptyStreamList) {
    const struct {
        const char* name;
        const char* mime;
        const char* stored;
    } cases[] = {
        {"x", "audio/x-pn-multirate-realaudio-live", "audio/x-pn-realaudio"},
        {"x", "audio/x-pn-multirate-realaudio", "audio/x-pn-realaudio"},
        {"some video", "", "video/x-pn-realvideo"},
        {"other", "", ""},
        {"x", "image/vnd.rn-realpix", "image/vnd.rn-realpix"},
    };
    for (const auto& c : cases) {
        RmRecording rec;
        rec.streams.push_back(Stream(0, c.name, c.mime, 10));
        tw::BuildRmHeader(rec);
        // Skips the four duration bytes to reach the name's length byte. The MIME length follows
        // the name, so the type itself begins at at + 2 + nameLen.
        const std::size_t at = rec.streams[0].headerPosition + 4;
        const std::size_t nameLen = std::uint8_t(rec.header[at]);
        const std::size_t mimeLen = std::uint8_t(rec.header[at + 1 + nameLen]);
        EXPECT_EQ(rec.header.substr(at + 2 + nameLen, mimeLen), c.stored) << c.mime;
    }
    RmRecording empty;
    tw::BuildRmHeader(empty);
    // Without streams the header ends after .RMF and PROP, 18 + 50 bytes, and has no CONT or DATA.
    // Recording a packet or building an index then yields nothing.
    EXPECT_EQ(empty.header.size(), 68u);
    EXPECT_EQ(empty.header.substr(18, 4), "PROP");
    EXPECT_TRUE(tw::RecordRmPacket(empty, 0, 0, 0, "x").empty());
    EXPECT_TRUE(tw::BuildRmIndex(empty).empty());
}

// A recording of `packets` packets alternating over the streams; every third is a key frame.
std::string Record(RmRecording& rec, int packets, std::uint32_t firstTime = 0) {
    std::string data;
    for (int i = 0; i < packets; ++i) {
        // The stream list must not be empty, because its size is the divisor here.
        const std::size_t stream = i % rec.streams.size();
        const std::uint8_t flags = i % 3 == 0 ? tw::kRmKeyFrame : 0;
        // Packets are 40 time units apart. Payloads run from 10 to 16 bytes so that packet offsets
        // are uneven and a wrong index offset cannot match by chance of equal spacing.
        data += tw::RecordRmPacket(rec, stream, firstTime + 40 * i, flags,
                                   std::string(10 + i % 7, char('a' + i % 26)));
    }
    return data;
}

std::string WholeFile(RmRecording& rec, const std::string& data) {
    // The index comes before the header rewrite, and the header is read after it, so the returned
    // file has the final counts and offsets. The index can be built once per recording, so calling
    // this twice on the same rec would lose it.
    std::string index = tw::BuildRmIndex(rec);
    tw::RewriteRmHeader(rec);
    return rec.header + data + index;
}

TEST(RealMediaFile, SizesIndexAndRewrite) {
    RmRecording rec;
    rec.streams.push_back(Stream(0, "audio", "audio/x-pn-realaudio", 100));
    rec.streams.push_back(Stream(1, "video", "video/x-pn-realvideo", 100));
    tw::BuildRmHeader(rec);
    const std::string data = Record(rec, 20);
    const std::string file = WholeFile(rec, data);
    const std::string& h = rec.header;
    const std::size_t dataAt = U32(h, 60);
    EXPECT_EQ(U32(h, dataAt + 4), data.size() + 18);
    EXPECT_EQ(U32(h, dataAt + 10), 20u);
    EXPECT_EQ(U32(h, 44), 20u);
    EXPECT_EQ(U32(h, 48), 40u * 19);
    // Of 20 packets, stream 0 gets the even ones and stream 1 the odd ones. Their last packets are
    // 18 and 19, which gives durations of 720 and 760; the whole file takes the larger.
    EXPECT_EQ(U32(h, rec.streams[0].headerPosition), 40u * 18);
    EXPECT_EQ(U32(h, rec.streams[1].headerPosition), 40u * 19);
    EXPECT_TRUE(tw::BuildRmIndex(rec).empty());  // once per recording

    std::size_t at = U32(h, 56);
    EXPECT_EQ(at, h.size() + data.size());
    // Key frames are packets 0, 6, 12 and 18 for stream 0 and 3, 9 and 15 for stream 1. Their INDX
    // chunks take 20 + 14 * 4 = 76 and 20 + 14 * 3 = 62 bytes.
    for (std::size_t k = 0; k < 2; ++k) {
        ASSERT_EQ(file.substr(at, 4), "INDX");
        const std::uint32_t n = U32(file, at + 10);
        EXPECT_EQ(n, rec.streams[k].index.size());
        EXPECT_EQ(U32(file, at + 4), 20 + 14 * n);
        for (std::uint32_t e = 0; e < n; ++e) {
            // An entry holds the time at offset 2 and the packet's position at offset 6. The
            // position counts from the start of the file, so it is valid only with this header
            // length in front of the data.
            const std::size_t packet = U32(file, at + 20 + 14 * e + 6);
            EXPECT_EQ(U16(file, packet + 4), k);  // points at a packet of this stream
            EXPECT_EQ(U32(file, packet + 6), U32(file, at + 20 + 14 * e + 2));
            EXPECT_EQ(std::uint8_t(file[packet + 11]), tw::kRmKeyFrame);
        }
        // The INDX chunks form a chain: the first gives the file offset of the second, and the
        // last gives 0.
        const std::uint32_t next = U32(file, at + 16);
        if (k == 0) EXPECT_EQ(next, at + 20 + 14 * n);
        else EXPECT_EQ(next, 0u);
        at += 20 + 14 * n;
    }
    EXPECT_EQ(at, file.size());
}

TEST(RealMediaFile, PacketLimits) {
    RmRecording rec;
    rec.streams.push_back(Stream(0, "audio", "", 10));
    tw::BuildRmHeader(rec);
    // The packet length is a 16-bit field that includes the 12-byte header, so the largest payload
    // makes exactly 0xFFFF. One byte more is refused, and the refused packet is not counted.
    EXPECT_EQ(tw::RecordRmPacket(rec, 0, 1, 0, std::string(tw::kMaxRmPayload, 'x')).size(), 0xFFFFu);
    EXPECT_TRUE(tw::RecordRmPacket(rec, 0, 1, 0, std::string(tw::kMaxRmPayload + 1, 'x')).empty());
    EXPECT_EQ(rec.packetCount, 1u);
    // A stream index past the list records for the first stream.
    const std::string p = tw::RecordRmPacket(rec, 7, 5, 0, "ab");
    EXPECT_EQ(U16(p, 4), 0u);
    EXPECT_EQ(U16(p, 2), 14u);
    // Leaves room for 5 bytes, while a packet with the payload "ab" needs 14, so it must be
    // refused for the total size although the packet itself is small.
    rec.dataSize = tw::kRmMaxDataSize - 5;
    EXPECT_TRUE(tw::RecordRmPacket(rec, 0, 6, 0, "ab").empty());
}

TEST(RealMediaContinue, RoundTripAndOldSizeForm) {
    // The DATA size may count 18 or 19 bytes beyond the packets. Both forms must be read as the
    // same amount of data.
    for (const bool plus19 : {false, true}) {
        RmRecording first;
        first.streams.push_back(Stream(0, "audio", "", 100));
        first.streams.push_back(Stream(1, "video", "", 100));
        tw::BuildRmHeader(first);
        const std::string data = Record(first, 12);
        std::string file = WholeFile(first, data);
        const std::size_t sizeAt = first.dataSizePosition;
        // The twelve packets take 295 bytes, so the stored size is 313, or 0x0139. Its low byte
        // goes from 0x39 to 0x3A without a carry; another amount of data could end in 0xFF and
        // would need one.
        if (plus19) file[sizeAt + 3] = static_cast<char>(std::uint8_t(file[sizeAt + 3]) + 1);

        tw::RmExisting old;
        ASSERT_TRUE(tw::ReadExistingRm(file, 2, old)) << plus19;
        EXPECT_FALSE(tw::ReadExistingRm(file, 3, old));
        // Read again because the refused call with three streams was given the same object, and
        // the checks below need the result of a successful read.
        ASSERT_TRUE(tw::ReadExistingRm(file, 2, old));
        EXPECT_EQ(old.dataSize, data.size());
        EXPECT_EQ(old.dataStart, first.header.size());
        EXPECT_EQ(old.packetCount, 12u);
        EXPECT_EQ(old.highestTime, 40u * 11);
        ASSERT_EQ(old.indexes.size(), 2u);
        EXPECT_EQ(old.indexes[0].size(), first.streams[0].index.size());
        // Entry offsets count from the first packet, not from the start of the file, both in the
        // recording and in what is read back. That keeps them usable when a new header has a
        // different length.
        for (std::size_t k = 0; k < 2; ++k)
            for (std::size_t e = 0; e < old.indexes[k].size(); ++e)
                EXPECT_EQ(old.indexes[k][e].offset, first.streams[k].index[e].offset);

        RmRecording next;
        next.streams.push_back(Stream(0, "audio", "", 100));
        next.streams.push_back(Stream(1, "video", "", 100));
        // Takes over the old packet count, times and index entries, so the new header and index
        // cover both parts: 12 old packets and 9 new ones give 21.
        tw::ContinueRmRecording(next, old);
        tw::BuildRmHeader(next);
        std::string more = file.substr(old.dataStart, old.dataLength);
        // The old packets stay in front, byte for byte, since the carried offsets refer to them.
        // New times go on from the old end: 440 + 40 = 480.
        more += Record(next, 9, old.highestTime + 40);
        const std::string whole = WholeFile(next, more);
        EXPECT_EQ(U32(whole, 44), 21u);
        tw::RmExisting again;
        ASSERT_TRUE(tw::ReadExistingRm(whole, 2, again));
        EXPECT_EQ(again.packetCount, 21u);
        EXPECT_EQ(again.dataSize, more.size());
        std::size_t entries = 0;
        for (std::size_t k = 0; k < 2; ++k) {
            entries += again.indexes[k].size();
            for (const tw::RmIndexEntry& e : again.indexes[k]) {
                // The entry is relative, so dataStart of the new file has to be added to reach the
                // packet, for old and new entries alike.
                const std::size_t packet = again.dataStart + e.offset;
                EXPECT_EQ(U32(whole, packet + 6), e.time);
                EXPECT_EQ(U16(whole, packet + 4), k);
            }
        }
        EXPECT_EQ(entries, 7u);  // packets 0,3,6,9 of the first part and 0,3,6 of the second
    }
}

TEST(RealMediaContinue, EveryTruncationAndCorruptionIsChecked) {
    RmRecording rec;
    rec.streams.push_back(Stream(0, "audio", "", 100));
    rec.streams.push_back(Stream(1, "video", "", 100));
    tw::BuildRmHeader(rec);
    const std::string data = Record(rec, 9);
    const std::string file = WholeFile(rec, data);
    for (std::size_t cut = 0; cut <= file.size(); ++cut) {
        tw::RmExisting old;
        // A cut file may be refused. If it is accepted, the data it reports must lie within the
        // cut and the index entries within that data.
        if (!tw::ReadExistingRm(std::string_view(file).substr(0, cut), 2, old)) continue;
        EXPECT_LE(old.dataStart + old.dataLength, cut);
        for (const auto& index : old.indexes)
            for (const tw::RmIndexEntry& e : index) EXPECT_LT(e.offset, old.dataLength);
    }
    // Chunk sizes and the INDX chain pointing anywhere: no read outside, no endless walk.
    for (std::size_t at = 0; at + 4 <= file.size(); ++at) {
        // Overwrites four bytes at each position, aligned to a field or not. Zero and one are
        // sizes too small to advance a walk, 0xFFFFFFFF lies past the end, and the position itself
        // makes an offset point back at its own field.
        for (const std::uint32_t v : {0u, 1u, 0xFFFFFFFFu, static_cast<std::uint32_t>(at)}) {
            std::string bad = file;
            for (int i = 0; i < 4; ++i) bad[at + i] = static_cast<char>(v >> (24 - 8 * i));
            tw::RmExisting old;
            if (tw::ReadExistingRm(bad, 2, old)) EXPECT_LE(old.dataStart + old.dataLength, bad.size());
        }
    }
}

// ---- Checked by other readers ----

std::string Tool(const std::vector<std::string>& argv) {
    const twtest::RunResult r = twtest::RunProgram(argv);
    // A failed tool marks the test as failed but does not end it; the caller still gets the
    // output.
    EXPECT_EQ(r.exitCode, 0) << argv[0];
    return r.out;
}

struct ParsedRm {
    std::vector<TRTSPStreamHeader> streams;
    struct Packet {
        std::uint32_t stream, time;
        std::uint8_t flags;
        std::string payload;
    };
    std::vector<Packet> packets;
};

// Reads an ffmpeg-made file's streams and packets (test helper; trusted input).
ParsedRm ParseForTest(std::string_view f) {
    ParsedRm out;
    // The size of .RMF is also the offset of the first chunk after it.
    std::size_t at = U32(f, 4);
    std::size_t data = 0;
    while (at + 8 <= f.size()) {
        const std::string_view tag = f.substr(at, 4);
        const std::uint32_t size = U32(f, at + 4);
        if (tag == "MDPR") {
            TRTSPStreamHeader st(static_cast<int>(U16(f, at + 10)));
            st.maxBitRate = U32(f, at + 12);
            st.avgBitRate = U32(f, at + 16);
            st.maxPacketSize = U32(f, at + 20);
            st.avgPacketSize = U32(f, at + 24);
            st.preroll = U32(f, at + 32);
            // The name's length byte is at offset 40 of MDPR. Name and MIME type have one-byte
            // lengths, the type-specific data a four-byte one, so the position moves on field by
            // field.
            std::size_t p = at + 40;
            st.name = std::string(f.substr(p + 1, std::uint8_t(f[p])));
            p += 1 + st.name.size();
            st.mimeType = std::string(f.substr(p + 1, std::uint8_t(f[p])));
            p += 1 + st.mimeType.size();
            st.typeSpecific = std::string(f.substr(p + 4, U32(f, p)));
            out.streams.push_back(st);
        }
        if (tag == "DATA") {
            data = at;
            break;
        }
        // A chunk takes at least 8 bytes for its tag and size; a smaller value could stall the
        // walk.
        if (size < 8) break;
        at += size;
    }
    const std::size_t end = data + U32(f, data + 4);
    // Packets start after the 18-byte DATA header. Both the stored DATA size and the real file
    // size limit the loop, and INDX chunks after the data are not taken for packets.
    for (std::size_t p = data + 18; p + 12 <= end && p + 12 <= f.size();) {
        const std::uint32_t len = U16(f, p + 2);
        // A length below the 12-byte packet header would make len - 12 wrap around to a huge
        // number, and zero would stop the loop from advancing.
        if (len < 12) break;
        out.packets.push_back({U16(f, p + 4), U32(f, p + 6), std::uint8_t(f[p + 11]),
                               std::string(f.substr(p + 12, len - 12))});
        p += len;
    }
    return out;
}

class RealMediaTools : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT in SetUp keeps the test body from running, so the tests do not go on
        // with an empty source file.
        for (const char* tool : {"ffmpeg", "ffprobe"})
            ASSERT_TRUE(twtest::HaveProgram(tool)) << tool << " is needed (scripts/deps/h31.apt)";
        source_ = (dir_.path() / "source.rm").string();
        // Two seconds of synthetic video and a sine tone give a small file with one video and one
        // audio stream, made by a writer independent of the code under test.
        Tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=128x96:rate=10:d=2",
              "-f", "lavfi", "-i", "sine=d=2", "-c:v", "rv20", "-b:v", "200k", "-c:a", "ac3",
              "-b:a", "64k", "-f", "rm", source_});
        bytes_ = twtest::ReadFileBytes(source_);
        parsed_ = ParseForTest(bytes_);
        ASSERT_EQ(parsed_.streams.size(), 2u);
        ASSERT_GT(parsed_.packets.size(), 20u);
    }

    // Counts of packets per stream as ffprobe reads them ("video,N" / "audio,N" lines).
    std::string Probe(const std::string& path) {
        return Tool({"ffprobe", "-v", "error", "-count_packets", "-show_entries",
                     "stream=codec_type,nb_read_packets", "-of", "csv=p=0", path});
    }

    // Records packets [from, to) of the source into `rec`.
    std::string Feed(RmRecording& rec, std::size_t from, std::size_t to) {
        std::string data;
        for (std::size_t i = from; i < to; ++i) {
            const ParsedRm::Packet& p = parsed_.packets[i];
            // Packets name their stream by number, but RecordRmPacket takes a position in the
            // list. If no stream matches, k ends up past the list and the packet is recorded for
            // the first stream.
            std::size_t k = 0;
            while (k < rec.streams.size() &&
                   static_cast<std::uint32_t>(rec.streams[k].streamNumber) != p.stream)
                ++k;
            data += tw::RecordRmPacket(rec, k, p.time, p.flags, p.payload);
        }
        return data;
    }

    twtest::TempDir dir_;
    std::string source_, bytes_;
    ParsedRm parsed_;
};

TEST_F(RealMediaTools, WrittenFileReadsLikeTheSource) {
    RmRecording rec;
    rec.streams = parsed_.streams;
    rec.title = "Rec";
    tw::BuildRmHeader(rec);
    const std::string data = Feed(rec, 0, parsed_.packets.size());
    const std::string path = (dir_.path() / "written.rm").string();
    twtest::WriteFileBytes(path, WholeFile(rec, data));
    EXPECT_EQ(Probe(path), Probe(source_));
    // Decodes the whole file and discards the result; Tool checks the exit code.
    Tool({"ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"});
    ASSERT_TRUE(twtest::HaveProgram("mediainfo")) << "mediainfo is needed (scripts/deps/h31.apt)";
    const std::string info = Tool({"mediainfo", "--Inform=General;%Format%|%StreamCount%", path});
    EXPECT_NE(info.find("RealMedia"), std::string::npos) << info;
}

TEST_F(RealMediaTools, FfmpegFileIsContinued) {
    tw::RmExisting old;
    ASSERT_TRUE(tw::ReadExistingRm(bytes_, 2, old));
    EXPECT_FALSE(tw::ReadExistingRm(bytes_, 1, old));
    ASSERT_TRUE(tw::ReadExistingRm(bytes_, 2, old));
    std::size_t total = 0;
    // The data length must be the sum of whole packets, that is payloads plus 12 header bytes
    // each, with neither the DATA header nor the index included.
    for (const auto& p : parsed_.packets) total += p.payload.size() + 12;
    EXPECT_EQ(old.dataLength, total);
    EXPECT_EQ(old.packetCount, parsed_.packets.size());

    // A recording written in two sessions: the second continues the first's file.
    const std::size_t half = parsed_.packets.size() / 2;
    RmRecording first;
    first.streams = parsed_.streams;
    tw::BuildRmHeader(first);
    const std::string part = Feed(first, 0, half);
    const std::string firstFile = WholeFile(first, part);
    ASSERT_TRUE(tw::ReadExistingRm(firstFile, 2, old));
    RmRecording second;
    second.streams = parsed_.streams;
    tw::ContinueRmRecording(second, old);
    tw::BuildRmHeader(second);
    std::string data = firstFile.substr(old.dataStart, old.dataLength);
    // The second half keeps its original times and flags, so the two sessions together should give
    // the source's packet counts.
    data += Feed(second, half, parsed_.packets.size());
    const std::string path = (dir_.path() / "continued.rm").string();
    twtest::WriteFileBytes(path, WholeFile(second, data));
    EXPECT_EQ(Probe(path), Probe(source_));
    // ffprobe seeks with the index: a seek into the middle lands on a key frame.
    Tool({"ffmpeg", "-v", "error", "-ss", "1", "-i", path, "-f", "null", "-"});
}

}  // namespace

namespace {

std::string Be16s(std::uint32_t v) { return {char(v >> 8), char(v & 0xFF)}; }
// The upper half goes first. Each half fits in 16 bits, which Be16s needs because it keeps no
// higher bits.
std::string Be32s(std::uint32_t v) { return Be16s(v >> 16) + Be16s(v & 0xFFFF); }

TEST(RealSdp, StreamsFieldsAndHeader) {
    // Lines end in CR LF, a lone LF or a zero byte, and all three must separate fields. The fields
    // after the repeated StreamId 0 must not change the first stream, so its bit rate stays 64000
    // rather than becoming 1.
    const std::string sdp =
        "v=0\r\n"
        "a=StreamCount:integer;2\r\n"
        "a=Title:buffer;\"" + tw::Base64Encode(std::string("My title\0", 9)) + "\"\r\n"
        "a=Author:buffer;\"" + tw::Base64Encode(" Me ") + "\"\r\n"
        "m=audio 0 RTP/AVP 101\r\n"
        "a=StreamId:integer;0\r\n"
        "a=MaxBitRate:integer;64000\r\n"
        "a=AvgPacketSize:integer;288\n"
        "a=MaxPacketSize:integer;288" + std::string(1, '\0') +
        "a=StreamName:string;\"Audio Stream\"\r\n"
        "a=mimetype:string;\"audio/x-pn-realaudio\"\r\n"
        "a=OpaqueData:buffer;\"" + tw::Base64Encode(std::string("\0ra\xfd\0\0", 6)) + "\"\r\n"
        "a=StreamId:integer;0\r\n"
        "a=MaxBitRate:integer;1\r\n"
        "a=StreamName:string;\"ignored\"\r\n"
        "a=StreamId:integer;1\r\n"
        "a=StreamName:string;\"Video\"\r\n"
        "a=MaxPacketSize:integer;100\r\n";
    tw::RmRecording rec;
    std::string realText;
    ASSERT_TRUE(tw::ParseRealSdp(std::string_view(sdp.data(), sdp.size()), {}, "application/sdp", rec, realText));
    EXPECT_EQ(rec.sdpStreamCount, 2u);
    // The encoded title has a trailing zero byte and the author has spaces around it; both are
    // removed. OpaqueData is binary and must keep its zeros.
    EXPECT_EQ(rec.title, "My title");
    EXPECT_EQ(rec.author, "Me");
    ASSERT_EQ(rec.streams.size(), 2u);  // the second StreamId 0 makes no stream
    EXPECT_EQ(rec.streams[0].maxBitRate, 64000u);
    EXPECT_EQ(rec.streams[0].name, "Audio Stream");
    EXPECT_EQ(rec.streams[0].maxPacketSize, 288u);
    EXPECT_EQ(rec.streams[0].typeSpecific, std::string("\0ra\xfd\0\0", 6));  // exact bytes
    EXPECT_EQ(rec.streams[1].name, "Video");
    // Parsing also builds the header, which is how the average of the two packet sizes, 194, gets
    // there.
    EXPECT_EQ(U32(rec.header, 36), (288u + 100u) / 2);
    EXPECT_TRUE(realText.empty());

    tw::RmRecording bad;
    // A number followed by other characters fails the whole parse; it is not read as 12.
    EXPECT_FALSE(tw::ParseRealSdp("a=StreamId:integer;0\na=MaxBitRate:integer;12x\n", {}, "", bad, realText));
}

TEST(RealSdp, MultiRateOpaqueData) {
    // Two rules mapped to sub-headers 1 and 0; two sub-headers.
    const std::string mlti = "MLTI" + Be16s(2) + Be16s(1) + Be16s(0) + Be16s(2) + Be32s(3) + "abc" +
                             Be32s(4) + "wxyz";
    const struct {
        std::vector<std::int32_t> rules;
        std::string opaque;
        std::string typeSpecific;
    } cases[] = {
        {{0}, mlti, "wxyz"},
        {{1}, mlti, "abc"},
        {{5}, mlti, "abc"},                            // rule without a sub-header: the first
        {{0}, mlti.substr(0, mlti.size() - 2), "wx"},  // cut short: what is there
        {{0}, "MLTI" + Be16s(60000), ""},              // counts past the data
        {{0}, "plain", "plain"},
    };
    for (const auto& tc : cases) {
        const std::string sdp = "a=StreamId:integer;0\na=OpaqueData:buffer;\"" + tw::Base64Encode(tc.opaque) + "\"\n";
        tw::RmRecording rec;
        std::string realText;
        ASSERT_TRUE(tw::ParseRealSdp(sdp, tc.rules, "", rec, realText));
        ASSERT_EQ(rec.streams.size(), 1u);
        EXPECT_EQ(rec.streams[0].typeSpecific, tc.typeSpecific) << tc.opaque.size();
        // The flag follows the tag alone, so it is set even when the data behind the tag is cut
        // short or its counts cannot be met.
        EXPECT_EQ(rec.multiRate, tc.opaque.rfind("MLTI", 0) == 0);
    }
    tw::RmRecording rec;
    std::string realText;
    // With the RealText content type, the opaque data is also handed back as text.
    ASSERT_TRUE(tw::ParseRealSdp("a=StreamId:integer;0\na=OpaqueData:buffer;\"" + tw::Base64Encode("<window>") + "\"\n",
                                 {}, "application/vnd.rn-realtext", rec, realText));
    EXPECT_EQ(realText, "<window>");
}

}  // namespace

#include "net/pnm_stream.h"

namespace {

// The two-byte length counts the chunk without itself, so a chunk must stay below 65536 bytes.
std::string Framed(std::string_view chunk) {
    return std::string{char(chunk.size() >> 8), char(chunk.size() & 0xFF)} + std::string(chunk);
}

// A PNM server sends the source file's header (without ".RMF" and "DATA"), a challenge and the
// packets; the recording made from the stream reads like the source.
TEST_F(RealMediaTools, PnmStreamRecordsTheSource) {
    std::string stream("PNA\0\x0a\0\x14\0\x02", 9);
    // PROP starts at 18 and has the DATA offset 42 bytes in. The loop below starts after .RMF and
    // stops before DATA.
    const std::size_t dataAt = U32(bytes_, 18 + 42);
    for (std::size_t at = U32(bytes_, 4); at < dataAt; at += U32(bytes_, at + 4))
        stream += Framed(std::string_view(bytes_).substr(at, U32(bytes_, at + 4)));
    stream += std::string("L\0\0\0\0#\0\x40", 8) + std::string(64, 'c');
    for (std::size_t i = 0; i < parsed_.packets.size(); ++i) {
        const ParsedRm::Packet& p = parsed_.packets[i];
        const std::size_t l = 12 + p.payload.size();
        // The length appears twice, as the frame length after "Z" and again as the first of the 12
        // counted bytes.
        stream += "Z" + Be16s(l) + Be16s(l) + Be16s(i & 0xFFFF) + Be16s(0) + Be32s(p.time);
        stream.push_back(static_cast<char>(p.stream));
        stream.push_back(static_cast<char>(p.flags));
        stream += p.payload;
    }
    stream += "E";

    // One byte at a time, pieces of 1000 bytes and the whole stream at once must all give a
    // working recording.
    for (const std::size_t piece : {std::size_t(1), std::size_t(1000), stream.size()}) {
        tw::PnmStreamReader reader;
        tw::PnmHeaderBuilder builder;
        tw::RmRecording rec;
        std::string contentType, data;
        bool ended = false, challenged = false;
        for (std::size_t at = 0; at < stream.size() && !ended; at += piece) {
            reader.Feed(std::string_view(stream).substr(at, piece));
            for (tw::PnmEvent e = reader.Next(); e.kind != tw::PnmEventKind::NeedMore && !ended; e = reader.Next()) {
                ASSERT_NE(e.kind, tw::PnmEventKind::Error);
                if (e.kind == tw::PnmEventKind::Chunk) builder.AddChunk(e.bytes);
                if (e.kind == tw::PnmEventKind::Challenge) challenged = true;
                // Finish fills rec, including its stream list, and has to run before the first
                // packet, whose conversion needs the number of streams. No DATA chunk is sent, so
                // the first packet is what ends the header.
                if (e.kind == tw::PnmEventKind::HeaderEnd) ASSERT_TRUE(builder.Finish(rec, contentType));
                if (e.kind == tw::PnmEventKind::Packet) {
                    tw::PnmPacket p;
                    ASSERT_TRUE(tw::ConvertPnmPacket(e.bytes, rec.streams.size(), p));
                    const std::size_t before = data.size();
                    // The converted packet already has its 12-byte header. It is taken off here
                    // because RecordRmPacket writes its own, and the check below makes sure that
                    // both are the same.
                    data += tw::RecordRmPacket(rec, p.streamIndex, p.timestamp, p.flags,
                                               std::string_view(p.rm).substr(12));
                    EXPECT_EQ(data.substr(before), p.rm);
                }
                ended = e.kind == tw::PnmEventKind::End;
            }
        }
        ASSERT_TRUE(ended);
        EXPECT_TRUE(challenged);
        EXPECT_EQ(contentType, parsed_.streams[0].mimeType);
        EXPECT_EQ(rec.header.substr(U32(rec.header, 60), 4), "DATA");
        const std::string path = (dir_.path() / ("pnm" + std::to_string(piece) + ".rm")).string();
        twtest::WriteFileBytes(path, WholeFile(rec, data));
        EXPECT_EQ(Probe(path), Probe(source_)) << piece;
    }
}

TEST(PnmHeaderBuilder, MissingChunks) {
    tw::RmRecording rec;
    std::string type;
    tw::PnmHeaderBuilder none;
    EXPECT_FALSE(none.Finish(rec, type));
    tw::PnmHeaderBuilder noMdpr;
    noMdpr.AddChunk("PROP" + Be32s(50) + std::string(42, '\0'));
    noMdpr.AddChunk("CONT" + Be32s(18) + std::string(10, '\0'));
    EXPECT_FALSE(noMdpr.Finish(rec, type));
    // Copies a builder that already has PROP and CONT, so the MDPR chunk is the only thing left
    // that can make Finish fail.
    tw::PnmHeaderBuilder shortMdpr = noMdpr;
    // The chunk ends right after a name length of 9, with no name behind it, so it must be refused
    // rather than read past its end.
    shortMdpr.AddChunk("MDPR" + Be32s(41) + std::string(32, '\0') + "\x09");
    EXPECT_FALSE(shortMdpr.Finish(rec, type));
    tw::PnmHeaderBuilder nameless = noMdpr;
    // The name is empty and the MIME type has 11 bytes. The chunk really takes 8 + 32 + 13 + 4 =
    // 57 bytes although it claims 46.
    nameless.AddChunk("MDPR" + Be32s(46) + std::string(32, '\0') + std::string("\0\x0bvideo/x-abc", 13) + Be32s(0));
    ASSERT_TRUE(nameless.Finish(rec, type));
    EXPECT_EQ(type, "video/x-abc");
    EXPECT_EQ(rec.streams[0].name, "video");
    EXPECT_EQ(rec.header.substr(0, 4), ".RMF");
    // Finish adds the .RMF and DATA headers, 18 bytes each, around the chunks it was given, for a
    // total of 161.
    EXPECT_EQ(rec.header.size(), 18u + 50 + 18 + 57 + 18);
    EXPECT_EQ(U32(rec.header, 86 + 4), 57u);  // the size it came with, not the one it claimed
    EXPECT_EQ(U32(rec.header, 60), 18u + 50 + 18 + 57);
}

}  // namespace
