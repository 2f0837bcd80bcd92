// The PNM server stream reader: greeting, header chunks, challenge, packets and end mark, the
// same events wherever TCP splits the stream; the packet conversion to RealMedia.
#include "net/pnm_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/realmedia.h"

namespace {

using Kind = tw::PnmEventKind;

// A braced list of two characters keeps a zero byte inside the string. Bits above the low sixteen
// are dropped; 60000, which is 0xEA60, gives the bytes EA 60.
std::string Be16(std::size_t v) {
    return std::string{static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}

// The header chunks of a two-stream RealMedia header, each framed by its u16 length.
struct Chunks {
    std::string rmf, prop, cont, mdpr1, mdpr2, data;
};
Chunks MakeChunks() {
    tw::RmRecording rec;
    rec.title = "t";
    rec.streams.emplace_back(0);
    rec.streams.back().name = "audio";
    rec.streams.emplace_back(1);
    rec.streams.back().name = "video";
    tw::BuildRmHeader(rec);
    std::vector<std::string> parts;
    // Walks the header by the big-endian size at offset 4 of a chunk, reading just its low two
    // bytes, which is enough for the small chunks built here. The DATA chunk holds no packets yet,
    // so the walk ends exactly at the end of the header.
    for (std::size_t at = 0; at < rec.header.size();) {
        const std::size_t size = std::size_t(std::uint8_t(rec.header[at + 6])) << 8 |
                                 std::uint8_t(rec.header[at + 7]);
        const std::string chunk = rec.header.substr(at, size);
        parts.push_back(Be16(chunk.size()) + chunk);
        at += size;
    }
    // Relies on BuildRmHeader writing one MDPR for each of the two streams. A third stream would
    // move DATA to parts[6] and put an MDPR in its place.
    return {parts[0], parts[1], parts[2], parts[3], parts[4], parts[5]};
}

// The explicit length 9 is needed because the literal holds zero bytes; without it the string
// would end after "PNA".
std::string Greeting() { return std::string("PNA\x00\x0a\x00\x14\x00\x02", 9); }
std::string ChallengeBytes() {
    std::string c;
    // The characters run from '0' to 'W' and then start over, so the challenge contains 'E' and
    // 'L', the letters that mark the end and a challenge block. A reader that looked for marks
    // inside these 64 bytes would go wrong.
    for (int i = 0; i < 64; ++i) c.push_back(static_cast<char>('0' + i % 40));
    return c;
}
std::string ChallengeBlock() { return std::string("L\x00\x00\x00\x00#\x00\x40", 8) + ChallengeBytes(); }
// "Z", L, then: length, sequence, two unused bytes, timestamp, stream byte, flags, payload.
std::string Packet(std::uint8_t stream, std::uint32_t time, std::uint8_t flags, std::string body) {
    // The length counts what follows the first length field: 12 fixed bytes, which begin with the
    // repeated length, and the payload. "abc" gives 15, and the whole frame with "Z" and the first
    // length is 18 bytes.
    const std::size_t l = 12 + body.size();
    std::string p = "Z" + Be16(l) + Be16(l) + Be16(7) + Be16(0) + Be16(time >> 16) + Be16(time & 0xFFFF);
    p.push_back(static_cast<char>(stream));
    p.push_back(static_cast<char>(flags));
    return p + body;
}

// Events as text: "kind:bytes".
std::vector<std::string> Events(const std::string& stream, std::size_t cut, std::size_t cut2) {
    tw::PnmStreamReader r;
    std::vector<std::string> out;
    // Set at the first End or Error and kept across drains, so pieces fed later are not read and
    // add no events.
    bool over = false;
    auto drain = [&] {
        while (!over) {
            const tw::PnmEvent e = r.Next();
            // NeedMore is left out of the result because how often it comes depends on where the
            // stream is cut.
            if (e.kind == Kind::NeedMore) return;
            out.push_back(std::to_string(static_cast<int>(e.kind)) + ":" + std::string(e.bytes));
            over = e.kind == Kind::End || e.kind == Kind::Error;
        }
    };
    r.Feed(std::string_view(stream).substr(0, cut));
    drain();
    r.Feed(std::string_view(stream).substr(cut, cut2 - cut));
    drain();
    r.Feed(std::string_view(stream).substr(cut2));
    drain();
    return out;
}

std::vector<Kind> KindsOf(const std::vector<std::string>& events) {
    std::vector<Kind> out;
    // stoi stops at the colon, so the event's bytes after it do not matter here.
    for (const std::string& e : events) out.push_back(static_cast<Kind>(std::stoi(e)));
    return out;
}

TEST(PnmStreamReader, EveryTwoSplitPointsGiveTheSameEvents) {
    const Chunks c = MakeChunks();
    const std::string p1 = Packet(0, 100, 2, "abc"), p2 = Packet(1, 140, 0, "defg");
    // The cases fix where HeaderEnd falls. It follows a DATA chunk at once; without DATA, a
    // challenge is reported before it, while a packet is reported after it. A missing CONT shows
    // up as an error in place of the MDPR chunk, and missing streams as an error in place of the
    // first packet.
    const struct {
        const char* name;
        std::string stream;
        std::vector<Kind> kinds;
    } cases[] = {
        {"whole header, challenge after DATA, junk, end",
         Greeting() + c.rmf + c.prop + c.cont + c.mdpr1 + c.mdpr2 + c.data + ChallengeBlock() + p1 +
             "xyz" + p2 + "E",
         {Kind::Greeting, Kind::Chunk, Kind::Chunk, Kind::Chunk, Kind::Chunk, Kind::Chunk, Kind::Chunk,
          Kind::HeaderEnd, Kind::Challenge, Kind::Packet, Kind::Packet, Kind::End}},
        {"no .RMF and no DATA, challenge ends the header",
         Greeting() + c.prop + c.cont + c.mdpr1 + ChallengeBlock() + p1 + "E",
         {Kind::Greeting, Kind::Chunk, Kind::Chunk, Kind::Chunk, Kind::Challenge, Kind::HeaderEnd,
          Kind::Packet, Kind::End}},
        {"no DATA, the first packet ends the header",
         Greeting() + c.prop + c.cont + c.mdpr1 + p1 + "E",
         {Kind::Greeting, Kind::Chunk, Kind::Chunk, Kind::Chunk, Kind::HeaderEnd, Kind::Packet, Kind::End}},
        {"a zero-length packet is skipped",
         Greeting() + c.prop + c.cont + c.mdpr1 + c.data + std::string("Z\0\0", 3) + p1 + "E",
         {Kind::Greeting, Kind::Chunk, Kind::Chunk, Kind::Chunk, Kind::Chunk, Kind::HeaderEnd,
          Kind::Packet, Kind::End}},
        {"junk before the challenge block",
         Greeting() + c.prop + c.cont + c.mdpr1 + c.data + "x?" + ChallengeBlock() + p1 + "E",
         {Kind::Greeting, Kind::Chunk, Kind::Chunk, Kind::Chunk, Kind::Chunk, Kind::HeaderEnd,
          Kind::Challenge, Kind::Packet, Kind::End}},
        {"not a PNM greeting", "HTTP/1.0 200 OK\r\n\r\n", {Kind::Error}},
        {"no CONT", Greeting() + c.prop + c.mdpr1 + c.data, {Kind::Greeting, Kind::Chunk, Kind::Error}},
        {"no MDPR before data", Greeting() + c.prop + c.cont + p1, {Kind::Greeting, Kind::Chunk, Kind::Chunk, Kind::Error}},
        {"chunk length below its own header", Greeting() + Be16(4) + "PROP" + c.cont,
         {Kind::Greeting, Kind::Error}},
        {"chunk length past what comes: waits", Greeting() + Be16(60000) + "PROP", {Kind::Greeting}},
        {"unknown tag", Greeting() + Be16(8) + "ABCD" + std::string(4, '\0'), {Kind::Greeting, Kind::Error}},
    };
    for (const auto& tc : cases) {
        // With both cuts at the end, the first piece carries the whole stream and the other two
        // are empty.
        const std::vector<std::string> whole = Events(tc.stream, tc.stream.size(), tc.stream.size());
        EXPECT_EQ(KindsOf(whole), tc.kinds) << tc.name;
        // The second cut starts at the first, which leaves the middle piece empty and gives a
        // plain two-piece split at each position. It then moves on in steps of 7 to keep the
        // number of runs down.
        for (std::size_t cut = 0; cut <= tc.stream.size(); ++cut)
            for (std::size_t cut2 = cut; cut2 <= tc.stream.size(); cut2 += 7)
                ASSERT_EQ(Events(tc.stream, cut, cut2), whole) << tc.name << " cut " << cut << "," << cut2;
    }
}

TEST(PnmStreamReader, EventBytes) {
    const Chunks c = MakeChunks();
    const std::string p1 = Packet(0, 100, 2, "abc");
    const std::vector<std::string> ev = Events(Greeting() + c.prop + c.cont + c.mdpr1 + c.data +
                                                   ChallengeBlock() + p1 + "E", 0, 0);
    // Greeting, four chunks, HeaderEnd, challenge, packet and end make nine events, so the
    // challenge is at 6 and the packet at 7.
    ASSERT_EQ(ev.size(), 9u);
    // A chunk event leaves out the two-byte frame length, whereas the packet event below keeps its
    // whole frame, "Z" included. The first colon is the separator even when the bytes contain
    // another.
    EXPECT_EQ(ev[1].substr(ev[1].find(':') + 1), c.prop.substr(2));
    EXPECT_EQ(ev[6].substr(ev[6].find(':') + 1), ChallengeBytes());
    EXPECT_EQ(ev[7].substr(ev[7].find(':') + 1), p1);
}

TEST(PnmPacket, ConvertedToRealMedia) {
    // A stream byte past the stream list maps to the first stream: 3 with two streams, or 1 with
    // one stream, gives index 0.
    const struct {
        std::uint8_t streamByte;
        std::size_t streams;
        std::size_t index;
    } cases[] = {{0, 2, 0}, {1, 2, 1}, {3, 2, 0}, {1, 1, 0}};
    for (const auto& tc : cases) {
        const std::string z = Packet(tc.streamByte, 0x01020304, 2, "payload");
        tw::PnmPacket p;
        ASSERT_TRUE(tw::ConvertPnmPacket(z, tc.streams, p));
        EXPECT_EQ(p.streamIndex, tc.index);
        EXPECT_EQ(p.timestamp, 0x01020304u);
        EXPECT_EQ(p.flags, 2u);
        EXPECT_EQ(p.rm.size(), 19u);
        // The RealMedia packet carries the mapped index, not the stream byte. Its length 19 is a
        // 12-byte header plus the 7 bytes of "payload".
        const std::string expected = std::string("\0\0", 2) + Be16(19) + Be16(tc.index) +
                                     std::string("\x01\x02\x03\x04\x00\x02", 6) + "payload";
        EXPECT_EQ(p.rm, expected);
    }
    tw::PnmPacket p;
    EXPECT_FALSE(tw::ConvertPnmPacket("Z\0\x0c", 1, p));
    // The input must be exactly one frame; bytes after the counted length make the conversion
    // fail.
    EXPECT_FALSE(tw::ConvertPnmPacket(Packet(0, 1, 0, "ab") + "extra", 1, p));
}

}  // namespace

#include "net/pnm_hello.h"

namespace {

TEST(PnmHello, LayoutAndVariants) {
    const std::string a = tw::BuildPnmHello("live/a.ra", tw::PnmHelloVariant::First, 5, 3, 2024);
    const std::string b = tw::BuildPnmHello("live/a.ra", tw::PnmHelloVariant::Second, 5, 3, 2024);
    ASSERT_EQ(a.size(), 396u);
    ASSERT_EQ(b.size(), 396u);
    EXPECT_EQ(a.substr(0, 3), "PNA");
    EXPECT_EQ(a.substr(383, 3), std::string("R\0\x09", 3));
    // The path starts at 386 and is followed by one "y", so the size is 387 plus the path length:
    // 387 + 9 = 396.
    EXPECT_EQ(a.substr(386), "live/a.ray");
    // The arguments supply just the date, day first; the clock time is fixed by the variant.
    EXPECT_EQ(a.substr(199, 27), "[05/03/2024:15:40:27 03:00]");
    EXPECT_EQ(b.substr(199, 27), "[05/03/2024:16:39:02 03:00]");
    EXPECT_EQ(a.substr(51, 6), std::string("\0\x90pnrv", 6));
    EXPECT_EQ(a.substr(171, 6), std::string("\x07\x8apnrv", 6));
    EXPECT_EQ(a.substr(226, 8), std::string("\0\x05\0\x04\0\x01\xc2\0", 8));
    EXPECT_EQ(a.substr(262, 4), std::string("\0\x13\0\x24", 4));
    EXPECT_EQ(a.substr(328, 3), std::string("c\0\x31", 3));
    EXPECT_EQ(a.substr(380, 3), std::string("l\0\0", 3));
    // The variants differ only in the challenge, the time and the client identifiers.
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The time starts at 211, but its first digit is 1 in both variants, so the range can
        // begin at 212.
        const bool may = (i >= 15 && i < 47) || (i >= 212 && i < 220) || (i >= 306 && i < 322) ||
                         (i >= 324 && i < 328);
        if (!may) EXPECT_EQ(a[i], b[i]) << i;
    }
    EXPECT_NE(a.substr(306, 16), b.substr(306, 16));
    EXPECT_EQ(tw::BuildPnmHello("x", tw::PnmHelloVariant::First, 1, 1, 99).substr(199, 12), "[01/01/2009:");
    // A path of 70000 bytes does not fit the 16-bit length after "R", so the result is empty
    // rather than a hello with a cut length.
    EXPECT_TRUE(tw::BuildPnmHello(std::string(70000, 'a'), tw::PnmHelloVariant::First, 1, 1, 2024).empty());
}

}  // namespace
