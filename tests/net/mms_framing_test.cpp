// Windows Media stream framing: the client's MMS commands, the readers of what MMS servers
// send over TCP and over HTTP (at every split point), the ASF header facts, send times, the
// index object, and the texts of the MMS-over-HTTP requests.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/asf_stream.h"
#include "net/mms_command.h"
#include "net/mms_http.h"

namespace {

using namespace tw;

// Builds the value from the highest byte down, so the bytes CE FA 0B B0 give 0xB00BFACE. The cast
// to unsigned char keeps a byte above 0x7F from being sign-extended over the bits already
// gathered. The offset is not checked: at + 3 must lie inside the string.
std::uint32_t U32(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
    return v;
}

// Inverse of U32: lowest byte first, whatever the byte order of the machine that runs the tests.
std::string Le32(std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// The braces make a string of these two characters; with parentheses the first value would be
// taken as a repeat count.
std::string Le16(std::uint16_t v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

// A command message as a server sends it (direction and prefixes do not matter here).
std::string ServerCommand(std::uint8_t id, std::size_t bodySize, std::uint32_t at92 = 0) {
    // The body is all zeros and follows the 48 bytes of header and prefixes, so a body of 56 bytes
    // gives 104 in all, and one of 8 gives 56.
    std::string m =
        BuildMmsCommand(static_cast<MmsClientCommand>(id), 0, 0, std::string(bodySize, '\0'), 7);
    // Bytes 92 to 95 are filled in only when the message reaches that far; for a shorter one at92
    // is dropped. The case of an open answer without byte 92 depends on this.
    if (m.size() >= 96) std::memcpy(m.data() + 92, Le32(at92).data(), 4);
    return m;
}

// Packet header of 8 bytes: a 32-bit number, the kind, one more byte, then a 16-bit length that
// counts the header too. A payload of 30 bytes is sent as length 38. Payloads must stay at or
// below 65,527 bytes or the length wraps.
std::string DataPacket(std::uint8_t kind, const std::string& payload) {
    return Le32(0x01020304) + std::string(1, static_cast<char>(kind)) + "\x0C" +
           Le16(static_cast<std::uint16_t>(payload.size() + 8)) + payload;
}

// ---- Commands -------------------------------------------------------------------------------

TEST(MmsCommand, ConnectIs176BytesWithItsFixedLengths) {
    const std::string m = MmsConnectCommand(0);
    ASSERT_EQ(m.size(), 176u);
    EXPECT_EQ(U32(m, 0), 1u);
    EXPECT_EQ(U32(m, 4), 0xB00BFACEu);
    // The length at offset 8 leaves out the first 16 bytes: 176 - 16 = 160. Offset 16 holds the
    // same length in units of 8 bytes, 160 / 8 = 20, and offset 32 holds that less 2, which is 18.
    EXPECT_EQ(U32(m, 8), 160u);
    EXPECT_EQ(m.substr(12, 4), "MMS ");
    EXPECT_EQ(U32(m, 16), 20u);
    EXPECT_EQ(U32(m, 32), 18u);
    EXPECT_EQ(m[36], 0x01);
    EXPECT_EQ(m[38], 0x03);
    EXPECT_EQ(U32(m, 40), 0xF0F0F0F0u);
    EXPECT_EQ(U32(m, 44), 0x0004000Bu);
    EXPECT_EQ(U32(m, 48), 0x0003001Cu);
    // 61 characters from offset 52, then a zero character and zero padding.
    EXPECT_EQ(kMmsPlayerId.size(), 61u);
    // Each character takes two bytes, the low one first, so for this ASCII text every second byte
    // is zero.
    for (std::size_t i = 0; i < kMmsPlayerId.size(); ++i) {
        EXPECT_EQ(m[52 + 2 * i], kMmsPlayerId[i]);
        EXPECT_EQ(m[53 + 2 * i], '\0');
    }
    // The text ends at 52 + 2 * 61 = 174, and the two bytes of its zero character bring the
    // message to exactly 176.
    EXPECT_EQ(m.substr(52 + 122), std::string(2, '\0'));
}

TEST(MmsCommand, EveryCommandHasItsIdPrefixesAndSize) {
    struct Case {
        const char* name;
        std::string message;
        std::uint8_t id;
        std::uint32_t prefix1, prefix2;
        std::size_t size;
    } cases[] = {
        {"funnel info", MmsFunnelInfoCommand(3), 0x18, 0x00F0F0F0, 0x0004000B, 48},
        {"read block", MmsReadBlockCommand(3), 0x15, 1, 0, 88},
        {"start playing", MmsStartPlayingCommand(3), 0x07, 1, 0x0001FFFF, 72},
        {"pong", MmsPongCommand(3), 0x1B, 1, 0x0001FFFF, 48},
        {"open file", MmsOpenFileCommand("/a", 3), 0x05, 1, 0xFFFFFFFF, 64},
        {"connect funnel", MmsConnectFunnelCommand("1.2.3.4", 5, 3), 0x02, 0xF0F0F0F0, 0xFFFFFFFF,
         96},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string& m = c.message;
        // An assertion rather than an expectation, because the reads below index the string
        // without a bounds check.
        ASSERT_EQ(m.size(), c.size);
        EXPECT_EQ(m.size() % 8, 0u);
        // The three length fields must agree with the real size. Start playing, with 72 bytes, has
        // 56 at offset 8, 7 at offset 16 and 5 at offset 32.
        EXPECT_EQ(U32(m, 8), m.size() - 16);
        EXPECT_EQ(U32(m, 16), (m.size() - 16) / 8);
        EXPECT_EQ(U32(m, 32), (m.size() - 16) / 8 - 2);
        EXPECT_EQ(U32(m, 20), 3u);
        EXPECT_EQ(static_cast<std::uint8_t>(m[36]), c.id);
        EXPECT_EQ(U32(m, 40), c.prefix1);
        EXPECT_EQ(U32(m, 44), c.prefix2);
    }
}

TEST(MmsCommand, FunnelNamesTheLocalEndInUtf16) {
    const std::string m = MmsConnectFunnelCommand("10.0.0.5", 1234, 2);
    EXPECT_EQ(U32(m, 48), 0u);
    EXPECT_EQ(U32(m, 52), 0x00A00000u);
    EXPECT_EQ(U32(m, 56), 2u);
    const std::string expected = MmsUtf16("\\\\10.0.0.5\\TCP\\1234");
    EXPECT_EQ(m.substr(60, expected.size()), expected);
    // The digit 4 ends in a single zero byte in UTF-16, so two zero bytes here prove that MmsUtf16
    // adds a terminator and that the comparison above covered it.
    EXPECT_EQ(expected.substr(expected.size() - 2), std::string(2, '\0'));
}

TEST(MmsCommand, OpenFileSendsThePathWithoutItsLeadingSlash) {
    const std::string m = MmsOpenFileCommand("/dir/clip.asf", 4);
    EXPECT_EQ(U32(m, 48), 0u);
    EXPECT_EQ(U32(m, 52), 0u);
    // The expected bytes include the terminator, so a path that ran on past its end would not
    // match either.
    const std::string expected = MmsUtf16("dir/clip.asf");
    EXPECT_EQ(m.substr(56, expected.size()), expected);
}

TEST(MmsCommand, ReadBlockAndStartPlayingBodies) {
    const std::string r = MmsReadBlockCommand(0);
    EXPECT_EQ(U32(r, 48), 0u);
    EXPECT_EQ(U32(r, 52), 0x8000u);
    EXPECT_EQ(U32(r, 56), 0xFFFFFFFFu);
    // The explicit length 4 is needed: without it the string would stop at the first zero byte.
    EXPECT_EQ(r.substr(60, 4), std::string("\x64\x00\x79\x00", 4));
    // Starts at -1 so that the first check for 0.0 cannot pass on a value that was never copied
    // in. The bytes are copied with memcpy because they have no guaranteed alignment for a double.
    double d = -1;
    std::memcpy(&d, r.data() + 64, 8);
    EXPECT_EQ(d, 0.0);
    std::memcpy(&d, r.data() + 72, 8);
    EXPECT_EQ(d, 3600.0);
    EXPECT_EQ(U32(r, 80), 2u);
    const std::string s = MmsStartPlayingCommand(0);
    std::memcpy(&d, s.data() + 48, 8);
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(U32(s, 56), 0xFFFFFFFFu);
    EXPECT_EQ(U32(s, 60), 0xFFFFFFFFu);
}

// ---- Reading what an MMS server sends over TCP ---------------------------------------------

struct TcpEvent {
    MmstItemKind kind;
    int id;
    std::uint32_t open;
    std::string bytes;
    bool operator==(const TcpEvent& o) const {
        return kind == o.kind && id == o.id && open == o.open && bytes == o.bytes;
    }
};

// Feeds the stream in pieces that end at the given cuts and collects the items. Cuts must be
// ascending and within the stream, since cut - from is unsigned. Equal cuts are allowed and feed
// an empty piece.
std::vector<TcpEvent> ReadTcp(const std::string& stream, std::vector<std::size_t> cuts) {
    MmstReader r;
    std::vector<TcpEvent> out;
    std::size_t from = 0;
    // The end of the stream is the last cut, so with no cuts at all everything arrives in one
    // piece.
    cuts.push_back(stream.size());
    for (std::size_t cut : cuts) {
        EXPECT_TRUE(r.Feed(std::string_view(stream).substr(from, cut - from)));
        from = cut;
        // Empties the reader after every piece: one piece may complete several items or none. This
        // also keeps what is buffered small, so that Feed does not run into its limit.
        for (;;) {
            MmstItem it = r.Next();
            if (it.kind == MmstItemKind::NeedMore) break;
            out.push_back({it.kind, it.kind == MmstItemKind::Command ? it.commandId : it.packetKind,
                           it.openResult, std::string(it.bytes)});
            // The Broken item is recorded first, so it is the last event in the list and nothing
            // after it is read.
            if (it.kind == MmstItemKind::Broken) return out;
        }
    }
    return out;
}

// Mixes both kinds of message, including a packet without payload and a command without body, so
// that cuts fall inside headers, inside payloads and exactly between messages.
TEST(MmstReader, EveryTwoSplitPointsGiveTheSameItems) {
    const std::string stream = ServerCommand(0x01, 8) + ServerCommand(0x06, 56, 2) +
                               DataPacket(2, std::string(30, 'h')) + DataPacket(4, "abc") +
                               DataPacket(9, "") + ServerCommand(0x1E, 0);
    const std::vector<TcpEvent> whole = ReadTcp(stream, {});
    ASSERT_EQ(whole.size(), 6u);
    EXPECT_EQ(whole[0].id, 0x01);
    EXPECT_EQ(whole[1].id, 0x06);
    EXPECT_EQ(whole[1].open, 2u);
    EXPECT_EQ(whole[2].kind, MmstItemKind::Packet);
    EXPECT_EQ(whole[2].id, 2);
    EXPECT_EQ(whole[2].bytes, std::string(30, 'h'));
    EXPECT_EQ(whole[3].bytes, "abc");
    EXPECT_EQ(whole[4].bytes, "");
    EXPECT_EQ(whole[5].id, 0x1E);
    for (std::size_t a = 0; a <= stream.size(); ++a) {
        // The second cut moves in steps of 7 to keep the number of runs down. It starts at the
        // first cut, which visits every position, so over the whole loop the second cut reaches
        // every position too.
        for (std::size_t b = a; b <= stream.size(); b += 7) {
            ASSERT_EQ(ReadTcp(stream, {a, b}), whole) << a << " " << b;
        }
    }
}

TEST(MmstReader, LengthsFromThePeerAreChecked) {
    // Each stream aims at one length rule. 0xFFFFFFF0 plus the 16 bytes before it would wrap to 0
    // in 32 bits. The command of length 8 is all there, 24 bytes, but ends before its id at byte
    // 36, so waiting for more would be wrong. A packet length of 3 is below the 8 header bytes,
    // while 8 is a valid empty packet.
    struct Case {
        const char* name;
        std::string stream;
        MmstItemKind first;
    } cases[] = {
        {"command longer than the buffer",
         std::string("\x01\x00\x00\x00", 4) + Le32(0xB00BFACE) + Le32(0xFFFFFFF0) + "MMS ",
         MmstItemKind::Broken},
        {"command too short for its id",
         std::string("\x01\x00\x00\x00", 4) + Le32(0xB00BFACE) + Le32(8) + "MMS " +
             std::string(8, '\0'),
         MmstItemKind::Broken},
        {"packet shorter than its header", Le32(5) + std::string("\x04\x00", 2) + Le16(3),
         MmstItemKind::Broken},
        {"packet of exactly its header", Le32(5) + std::string("\x04\x00", 2) + Le16(8),
         MmstItemKind::Packet},
        {"open answer without byte 92", ServerCommand(0x06, 8), MmstItemKind::Command},
        {"byte 3 of a command is ignored",
         std::string("\x01\x00\x00\x7F", 4) + ServerCommand(0x1B, 0).substr(4),
         MmstItemKind::Command},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<TcpEvent> ev = ReadTcp(c.stream, {});
        ASSERT_FALSE(ev.empty());
        EXPECT_EQ(ev[0].kind, c.first);
        // None of these commands reaches byte 92, so the open result has to stay 0 instead of
        // being read from beyond the message.
        if (c.first == MmstItemKind::Command) EXPECT_EQ(ev[0].open, 0u);
    }
    // The buffer keeps no more than its limit.
    MmstReader r;
    // Exactly the limit is accepted. Next is not called in between, so the buffer is still full
    // when one more byte is refused.
    EXPECT_TRUE(r.Feed(std::string(kMmsReceiveLimit, 'x')));
    EXPECT_FALSE(r.Feed("y"));
}

// ---- Reading the chunks of MMS over HTTP ---------------------------------------------------

std::string Chunk(const char type[2], const std::string& payload) {
    return std::string(type, 2) + Le16(static_cast<std::uint16_t>(payload.size() + 8)) + Le32(9) +
           Le16(0) + Le16(0) + payload;
}

// The type is kept as the raw 16-bit number, so that a chunk type without a name in MmshChunkType
// can be compared as well.
struct HttpEvent {
    MmshItemKind kind;
    std::uint16_t type;
    std::string payload;
    bool operator==(const HttpEvent& o) const {
        return kind == o.kind && type == o.type && payload == o.payload;
    }
};

// Counterpart of ReadTcp with the same demands on the cuts. Here End stops the reading as well as
// Broken, and either one is recorded as the last event.
std::vector<HttpEvent> ReadHttp(const std::string& stream, std::vector<std::size_t> cuts) {
    MmshReader r;
    std::vector<HttpEvent> out;
    std::size_t from = 0;
    cuts.push_back(stream.size());
    for (std::size_t cut : cuts) {
        r.Feed(std::string_view(stream).substr(from, cut - from));
        from = cut;
        for (;;) {
            MmshItem it = r.Next();
            if (it.kind == MmshItemKind::NeedMore) break;
            out.push_back({it.kind, it.type, std::string(it.payload)});
            if (it.kind != MmshItemKind::Chunk) return out;
        }
    }
    return out;
}

TEST(MmshReader, EveryTwoSplitPointsGiveTheSameChunks) {
    // The closing $E carries a length of 0, which is below the 8 bytes that other chunks must
    // count, yet it has to come out as End and not as Broken. The unknown type $X is passed on
    // like any other chunk.
    const std::string stream = Chunk("$H", std::string(40, 'h')) + Chunk("$D", "data") +
                               Chunk("\xA4\x44", "alt") + Chunk("$M", "") + Chunk("$X", "odd") +
                               "$E" + std::string(10, '\0');
    const std::vector<HttpEvent> whole = ReadHttp(stream, {});
    ASSERT_EQ(whole.size(), 6u);
    EXPECT_EQ(whole[0].type, static_cast<std::uint16_t>(MmshChunkType::Header));
    EXPECT_EQ(whole[1].type, static_cast<std::uint16_t>(MmshChunkType::Data));
    EXPECT_EQ(whole[2].type, static_cast<std::uint16_t>(MmshChunkType::DataAlt));
    EXPECT_EQ(whole[3].type, static_cast<std::uint16_t>(MmshChunkType::Metadata));
    EXPECT_EQ(whole[4].payload, "odd");
    EXPECT_EQ(whole[5].kind, MmshItemKind::End);
    for (std::size_t a = 0; a <= stream.size(); ++a) {
        // The stream is short, 122 bytes, so all 7,626 ordered pairs of cuts are tried, without
        // the step used for TCP.
        for (std::size_t b = a; b <= stream.size(); ++b) {
            ASSERT_EQ(ReadHttp(stream, {a, b}), whole) << a << " " << b;
        }
    }
}

TEST(MmshReader, AChunkLengthBelowItsFramingIsBroken) {
    // The 8 bytes after the length are present, so the reader has no reason to wait for more; the
    // length of 7, one below the minimum, is what must break it.
    const std::vector<HttpEvent> ev = ReadHttp(std::string("$D") + Le16(7) + std::string(8, 0), {});
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].kind, MmshItemKind::Broken);
}

// ---- ASF ------------------------------------------------------------------------------------

std::string Properties(std::uint32_t durLow, std::uint32_t durHigh, std::uint32_t preroll,
                       std::uint32_t minSize, std::uint32_t maxSize) {
    std::string p(104, '\0');
    std::memcpy(p.data(), kAsfFilePropertiesGuid, 16);
    auto put = [&](std::size_t at, std::uint32_t v) {
        std::memcpy(p.data() + at, Le32(v).data(), 4);
    };
    put(40, 1000);
    put(64, durLow);
    put(68, durHigh);
    put(80, preroll);
    put(92, minSize);
    put(96, maxSize);
    return p;
}

// Durations come out in milliseconds: 200,000,000 units are 20,000 ms, less 3,100 gives 16,900. A
// high half of 1 is 2^32 units, 429,496.7296 ms, rounded up to 429,497. A duration below the
// preroll gives 0 and must not wrap. The object cut to 99 bytes lacks the last byte of the maximum
// size at 96 to 99, so the reader has to ask for more.
TEST(AsfHeaderFacts, ReadFromTheFilePropertiesObject) {
    struct Case {
        const char* name;
        std::string header;
        AsfHeaderResult result;
        std::uint32_t durationMs;
    } cases[] = {
        {"on demand: 20 s minus 3.1 s preroll", "lead" + Properties(200000000, 0, 3100, 1444, 1444),
         AsfHeaderResult::Read, 16900},
        {"high half counts 429,496.7296 ms", Properties(0, 1, 0, 1444, 1444), AsfHeaderResult::Read,
         429497},
        {"live: no duration", Properties(0, 0, 3100, 1444, 1444), AsfHeaderResult::Read, 0},
        {"duration shorter than preroll", Properties(10000, 0, 3100, 1444, 1444),
         AsfHeaderResult::Read, 0},
        {"no properties object", std::string(300, 'x'), AsfHeaderResult::NotYet, 0},
        {"object cut short", Properties(0, 0, 0, 1444, 1444).substr(0, 99), AsfHeaderResult::NotYet,
         0},
        {"minimum above 65,535, other maximum", Properties(0, 0, 0, 70000, 80000),
         AsfHeaderResult::Unusable, 0},
        // A minimum no 16-bit stream length can reach is refused even when the maximum agrees.
        {"minimum above 65,535, same maximum", Properties(0, 0, 0, 0x7FFFFFFF, 0x7FFFFFFF),
         AsfHeaderResult::Unusable, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for each case, so that known cannot be left over from an earlier header that was
        // read.
        AsfHeaderFacts f;
        ASSERT_EQ(ReadAsfHeaderFacts(c.header, f), c.result);
        EXPECT_EQ(f.known, c.result == AsfHeaderResult::Read);
        if (c.result == AsfHeaderResult::Read) {
            EXPECT_EQ(f.durationMs, c.durationMs);
            EXPECT_EQ(f.minPacketSize, 1444u);
            EXPECT_EQ(f.fileSizeLow, 1000u);
        }
    }
}

TEST(AsfSendTime, OffsetFollowsTheLengthTypeFlags) {
    // The base offset is 5. Flag 0x08 adds one byte, 0x10 adds two and 0x40 adds two, so 0x48
    // gives 8 and 0x50 gives 9. An offset of -1 means that the flags are not accepted.
    const std::pair<int, int> table[] = {{0x00, 5},  {0x01, 5},  {0x08, 6}, {0x09, 6}, {0x10, 7},
                                         {0x11, 7},  {0x40, 7},  {0x41, 7}, {0x48, 8}, {0x50, 9},
                                         {0x02, -1}, {0x49, -1}, {0xFF, -1}};
    for (auto [flags, offset] : table) {
        EXPECT_EQ(AsfSendTimeOffset(static_cast<std::uint8_t>(flags)), offset) << flags;
    }
    // The flags are byte 3, here 0x48, which puts the send time at offset 8: five bytes given,
    // three zeros, then the time.
    std::string packet =
        std::string("\x82\x00\x00\x48\x5D", 5) + std::string(3, '\0') + Le32(12345);
    std::uint32_t ms = 0;
    ASSERT_TRUE(AsfSendTime(packet, ms));
    EXPECT_EQ(ms, 12345u);
    // The send time fills bytes 8 to 11, so 12 bytes are needed and 11 are one too few.
    EXPECT_FALSE(AsfSendTime(packet.substr(0, 11), ms));  // too short for its send time
    EXPECT_FALSE(AsfPacketIndexed(packet));
    packet[3] = 0x08;
    EXPECT_TRUE(AsfPacketIndexed(packet));
    // Two bytes do not even reach the flags at byte 3; the answer must be no, without a read past
    // the end.
    EXPECT_FALSE(AsfPacketIndexed("ab"));
}

TEST(AsfSimpleIndex, HeaderAndEntries) {
    const std::string h = BuildAsfSimpleIndexHeader(3, 17);
    ASSERT_EQ(h.size(), kAsfSimpleIndexHeaderSize);
    EXPECT_EQ(std::memcmp(h.data(), kAsfSimpleIndexGuid, 16), 0);
    // The object size covers the 56 bytes of header and three entries of 6 bytes, 74 in all,
    // although the entries are built separately.
    EXPECT_EQ(U32(h, 16), 56u + 18u);
    EXPECT_EQ(U32(h, 20), 0u);
    EXPECT_EQ(h.substr(24, 16), std::string(16, '\0'));
    // The time between entries in units of 100 ns: 10,000,000 is one second.
    EXPECT_EQ(U32(h, 40), 10000000u);
    EXPECT_EQ(U32(h, 48), 17u);
    EXPECT_EQ(U32(h, 52), 3u);
    // Each entry is a 32-bit packet number and a 16-bit packet count, so the entries start at 0, 6
    // and 12. 70,000 does not fit in 16 bits and shows that the whole number is written.
    const std::string e = BuildAsfSimpleIndexEntries({0, 5, 70000});
    ASSERT_EQ(e.size(), 18u);
    EXPECT_EQ(U32(e, 6), 5u);
    EXPECT_EQ(U32(e, 12), 70000u);
    EXPECT_EQ(e.substr(16, 2), Le16(1));
}

// ---- MMS over HTTP texts --------------------------------------------------------------------

TEST(MmshTexts, NptValues) {
    // Fields are hours, minutes and seconds from the right: 1:02:03.5 is 3600 + 120 + 3.5. With
    // four fields the first is dropped, so 1:2:3:4 is 7200 + 180 + 4 = 7384. A field with two
    // points counts as 0, which leaves 10 from 1.5.2:10. The parameter name matches in either
    // case.
    const std::pair<const char*, double> table[] = {
        {"/clip.wmv?start=90", 90},
        {"/x?START=1:02:03.5", 3723.5},
        {"/x?start=75", 75},
        {"/x?start=2:30", 150},
        {"/x", 0},
        {"/x?start=", 0},
        {"/x?start=1.5.2:10", 10},
        {"/x?start=1:2:3:4", 7384},
    };
    for (auto [text, seconds] : table) {
        EXPECT_DOUBLE_EQ(ParseNptParam("start=", text), seconds) << text;
    }
}

// A generic type is replaced by one chosen from the path's extension, whatever its case and
// without the query; a broadcast gets the audio type, and an extension that says nothing leaves
// the type alone. A reply can count as Windows Media because of its features and still be
// unusable, as the text/html case shows.
TEST(MmshTexts, ReplyKindModeAndContentType) {
    struct Case {
        const char* header;
        const char* path;
        bool windowsMedia;
        MmsMode mode;
        const char* type;  // content type the owner sees
    } cases[] = {
        {"HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n"
         "Pragma: no-cache,client-id=1,features=\"broadcast\"\r\n\r\n",
         "/live", true, MmsMode::Broadcast, "audio/x-ms-wma"},
        {"HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n"
         "Pragma: features=\"seekable\"\r\n\r\n",
         "/clip.WMV?start=3", true, MmsMode::OnDemand, "video/x-ms-wmv"},
        {"HTTP/1.0 200 OK\r\nContent-Type: application/x-mms-framed\r\n\r\n", "/a.asf", true,
         MmsMode::OnDemand, "video/x-ms-asf"},
        {"HTTP/1.0 200 OK\r\nContent-Type: application/vnd.ms.wms-hdr.asfv1\r\n\r\n", "/a.wm", true,
         MmsMode::OnDemand, "video/x-ms-wmv"},
        {"HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n", "/song.wma", true,
         MmsMode::OnDemand, "audio/x-ms-wma"},
        {"HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n", "/other", true,
         MmsMode::OnDemand, "application/octet-stream"},
        {"HTTP/1.0 200 OK\r\nContent-Type: video/x-ms-asf\r\n\r\n", "/a", true, MmsMode::PlainFile,
         "video/x-ms-asf"},
        {"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nPragma: features=\"x\"\r\n\r\n", "/a", true,
         MmsMode::Unusable, "text/html"},
        {"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n", "/a", false, MmsMode::Unusable,
         "text/html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(IsWindowsMediaReply(c.header), c.windowsMedia);
        // CheckMmshHeaderText takes the text by reference and rewrites its content type, so it
        // works on a copy; the expectation further down looks at the changed text.
        std::string header = c.header;
        EXPECT_EQ(CheckMmshHeaderText(header, c.path), c.mode);
        EXPECT_NE(header.find(std::string("Content-Type: ") + c.type + "\r\n"), std::string::npos)
            << header;
    }
}

TEST(MmshTexts, PlayRequestLines) {
    // An empty client id must leave the whole client-id line out. That is also what MmshClientId
    // returns when the server named none.
    const std::string live = MmshPlayPragmaLines(MmsMode::Broadcast, "", 0);
    EXPECT_EQ(live.substr(0, live.find("\r\n")),
              "Pragma: no-cache,rate=1.000000,request-context=1");
    EXPECT_EQ(live.find("client-id"), std::string::npos);
    const std::string onDemand = MmshPlayPragmaLines(MmsMode::OnDemand, "123", 90000);
    EXPECT_EQ(onDemand.substr(0, onDemand.find("\r\n")),
              "Pragma: no-cache,rate=1.000000,stream-time=90000,"
              "stream-offset=4294967295:4294967295,request-context=1,max-duration=0");
    EXPECT_NE(onDemand.find("\r\nPragma: client-id=123\r\nPragma: xPlayStrm=1\r\n"),
              std::string::npos);
    EXPECT_NE(onDemand.find("Pragma: xClientGUID={759C09ED-1195-11D9-8C80-008048139F85}\r\n"),
              std::string::npos);
    // The size is tested first because size() - 19 would wrap for a shorter text. "Connection:
    // Close" with its line end is 19 characters, so the lines end there, without the empty line
    // that closes a request header.
    EXPECT_TRUE(onDemand.size() > 20 &&
                onDemand.substr(onDemand.size() - 19) == "Connection: Close\r\n");
}

TEST(MmshTexts, ClientIdFromThePragmaLineThatNamesIt) {
    EXPECT_EQ(
        MmshClientId("HTTP/1.0 200 OK\r\nPragma: no-cache\r\nPragma: client-id=17804\r\n\r\n"),
        "17804");
    EXPECT_EQ(MmshClientId("HTTP/1.0 200 OK\r\npragma: no-cache,client-id=55,features=x\r\n\r\n"),
              "55");
    EXPECT_EQ(MmshClientId("HTTP/1.0 200 OK\r\nPragma: no-cache\r\n\r\n"), "");
}

}  // namespace
