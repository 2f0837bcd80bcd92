// Gunzip of buffers, streams and files, checked against data packed by the system's gzip
// program and by zlib itself.
#include "foundation/gunzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "foundation/file_util.h"
#include "support/test_support.h"

namespace {

using tw::GunzipStream;

std::string RandomText(std::size_t n, unsigned seed) {
    // Compressible but not trivial: words from a small vocabulary.
    static const char* words[] = {"alpha ", "beta ", "gamma\n", "delta ", "<p>", "</p>\r\n"};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n) s += words[rng() % 6];
    s.resize(n);
    return s;
}

// Packs with zlib: windowBits 31 gives gzip, 15 zlib, -15 raw deflate.
std::string Pack(const std::string& in, int windowBits) {
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&s, in.size()) + 64, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    s.avail_in = static_cast<uInt>(in.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

std::string SystemGzip(const std::string& in) {
    auto r = twtest::RunProgram({"gzip", "-c", "-n"}, in);
    EXPECT_EQ(r.exitCode, 0);
    return r.out;
}

TEST(GunzipBuffer, UnpacksWhatGzipPacked) {
    if (!twtest::HaveProgram("gzip")) GTEST_FAIL() << "gzip program missing (scripts/install-deps.sh installs it)";
    for (std::size_t n : {1u, 100u, 16384u, 16385u, 300000u}) {
        std::string plain = RandomText(n, static_cast<unsigned>(n));
        std::string packed = SystemGzip(plain);
        std::string out;
        EXPECT_EQ(tw::GUnZipBuffer(packed.data(), packed.size(), out),
                  static_cast<std::int64_t>(n));
        EXPECT_EQ(out, plain) << n;
    }
}

TEST(GunzipBuffer, EdgeCases) {
    std::string out;
    // Not gzip at all: comes back unchanged.
    std::string html = "<html>not packed</html>";
    EXPECT_EQ(tw::GUnZipBuffer(html.data(), html.size(), out), 23);
    EXPECT_EQ(out, html);
    // A single byte, even the first magic byte, is passed through.
    std::string one = "\x1f";
    EXPECT_EQ(tw::GUnZipBuffer(one.data(), 1, out), 1);
    EXPECT_EQ(out, one);
    // An empty member gives nothing.
    std::string empty = Pack("", 31);
    EXPECT_EQ(tw::GUnZipBuffer(empty.data(), empty.size(), out), 0);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(tw::GUnZipBuffer(nullptr, 0, out), 0);
    // Two members follow each other; bytes after the last member are ignored.
    std::string two = Pack("first ", 31) + Pack("second", 31) + "trailing garbage";
    EXPECT_EQ(tw::GUnZipBuffer(two.data(), two.size(), out), 12);
    EXPECT_EQ(out, "first second");
}

TEST(GunzipBuffer, DamagedStreamsKeepWhatCameBefore) {
    std::string plain = RandomText(200000, 7);
    std::string packed = Pack(plain, 31);
    std::string out;
    // Cut short: what was unpacked before the cut.
    std::string cut = packed.substr(0, packed.size() / 2);
    std::int64_t n = tw::GUnZipBuffer(cut.data(), cut.size(), out);
    ASSERT_GT(n, 0);
    EXPECT_LT(n, 200000);
    EXPECT_EQ(out, plain.substr(0, out.size()));
    // Garbage in the middle: a prefix, never bytes that were not there.
    std::string bad = packed;
    for (std::size_t i = bad.size() / 2; i < bad.size() / 2 + 64; ++i) bad[i] = '\xff';
    n = tw::GUnZipBuffer(bad.data(), bad.size(), out);
    EXPECT_LT(n, 200000);
    if (n > 0) { EXPECT_EQ(out.substr(0, 1000), plain.substr(0, 1000)); }
    // A wrong checksum at the end is a fault too: the data is still all there.
    std::string crc = packed;
    crc[crc.size() - 6] ^= 0x55;
    n = tw::GUnZipBuffer(crc.data(), crc.size(), out);
    EXPECT_EQ(out, plain.substr(0, out.size()));
}

TEST(GunzipBuffer, BombIsRefusedWithBoundedOutput) {
    std::string zeros(20u << 20, '\0');
    std::string packed = Pack(zeros, 31);
    ASSERT_LT(packed.size(), 100000u);
    std::string out;
    EXPECT_EQ(tw::GUnZipBuffer(packed.data(), packed.size(), out, 1u << 20), -1);
    EXPECT_TRUE(out.empty());
    // Exactly at the limit is fine.
    EXPECT_EQ(tw::GUnZipBuffer(packed.data(), packed.size(), out, 20u << 20), 20 << 20);
    // The stream stops producing at the limit.
    GunzipStream g(1000);
    std::string piece;
    EXPECT_EQ(g.Feed(packed.data(), packed.size(), piece), GunzipStream::Result::TooLarge);
    EXPECT_EQ(piece.size(), 1000u);
}

TEST(GunzipStream, AnySplitOfTheInputGivesTheSameBytes) {
    std::string text = RandomText(50000, 3);
    std::string packed = Pack(text.substr(0, 20000), 31) + Pack(text.substr(20000), 31);
    for (std::size_t step : {1u, 2u, 3u, 7u, 10u, 4096u}) {
        GunzipStream g;
        std::string out;
        GunzipStream::Result r = GunzipStream::Result::More;
        for (std::size_t i = 0; i < packed.size() && r == GunzipStream::Result::More; i += step) {
            r = g.Feed(packed.data() + i, std::min(step, packed.size() - i), out);
        }
        if (r == GunzipStream::Result::More) r = g.Finish(out);
        EXPECT_EQ(r, GunzipStream::Result::End) << step;
        EXPECT_EQ(out, text) << step;
        EXPECT_TRUE(g.Decoding());
    }
    // A stream cut inside a member reports the fault at its end.
    GunzipStream g;
    std::string out;
    std::string packedText = Pack(text, 31);
    EXPECT_EQ(g.Feed(packedText.data(), packedText.size() - 10, out), GunzipStream::Result::More);
    EXPECT_EQ(g.Finish(out), GunzipStream::Result::Error);
}

TEST(InflateBuffer, ZlibAndRawDeflate) {
    std::string text = RandomText(70000, 11);
    for (int bits : {15, -15}) {
        std::string packed = Pack(text, bits);
        std::string out;
        EXPECT_EQ(tw::InflateBuffer(packed.data(), packed.size(), out), 70000) << bits;
        EXPECT_EQ(out, text);
    }
    std::string zeros(5u << 20, '\0');
    std::string packed = Pack(zeros, 15);
    std::string out;
    EXPECT_EQ(tw::InflateBuffer(packed.data(), packed.size(), out, 1u << 20), -1);
    EXPECT_TRUE(out.empty());
    std::string junk = "\xff\xff\xff\xff";
    EXPECT_EQ(tw::InflateBuffer(junk.data(), junk.size(), out), 0);
}

// Feeds `in` in pieces of `step` bytes, then finishes.
GunzipStream::Result FeedInSteps(GunzipStream& g, const std::string& in, std::size_t step,
                                 std::string& out) {
    GunzipStream::Result r = GunzipStream::Result::More;
    for (std::size_t i = 0; i < in.size() && r == GunzipStream::Result::More; i += step)
        r = g.Feed(in.data() + i, std::min(step, in.size() - i), out);
    if (r == GunzipStream::Result::More) r = g.Finish(out);
    return r;
}

TEST(GunzipStream, DeflateCodingZlibOrRawAtAnySplit) {
    const std::string text = RandomText(40000, 5);
    struct Row {
        const char* name;
        std::string in;
        GunzipStream::Result result;
        std::string out;  // the whole output, or its start when cut
        bool decoding;
    };
    const Row rows[] = {
        {"zlib", Pack(text, 15), GunzipStream::Result::End, text, true},
        {"raw", Pack(text, -15), GunzipStream::Result::End, text, true},
        {"zlib then junk", Pack(text, 15) + "trailing\n", GunzipStream::Result::End, text, true},
        {"raw then junk", Pack(text, -15) + "\r\n", GunzipStream::Result::End, text, true},
        {"zlib cut", Pack(text, 15).substr(0, 300), GunzipStream::Result::Error, "", true},
        {"raw cut", Pack(text, -15).substr(0, 300), GunzipStream::Result::Error, "", true},
        {"gzip is not deflate", Pack(text, 31), GunzipStream::Result::Error, "", true},
        {"plain text", "<html><a href=x>x</a></html>", GunzipStream::Result::Error, "", true},
        {"one byte", "x", GunzipStream::Result::Error, "", false},
        {"nothing", "", GunzipStream::Result::Error, "", false},
    };
    for (const Row& row : rows) {
        for (std::size_t step : {1u, 2u, 3u, 5u, 4096u, 1u << 20}) {
            GunzipStream g(tw::kGunzipNoLimit, tw::ContentCoding::Deflate);
            std::string out;
            EXPECT_EQ(FeedInSteps(g, row.in, step, out), row.result) << row.name << " " << step;
            if (row.result == GunzipStream::Result::End)
                EXPECT_EQ(out, row.out) << row.name << " " << step;
            else
                EXPECT_EQ(out, text.substr(0, out.size())) << row.name << " " << step;
            EXPECT_EQ(g.Decoding(), row.decoding) << row.name;
        }
    }
}

TEST(GunzipStream, DeflateBombStopsAtTheLimit) {
    const std::string zeros(20u << 20, '\0');
    for (int bits : {15, -15}) {
        const std::string packed = Pack(zeros, bits);
        ASSERT_LT(packed.size(), 100000u);
        for (std::size_t step : {7u, 65536u}) {
            GunzipStream g(1u << 20, tw::ContentCoding::Deflate);
            std::string out;
            EXPECT_EQ(FeedInSteps(g, packed, step, out), GunzipStream::Result::TooLarge) << bits;
            EXPECT_EQ(out.size(), 1u << 20) << bits;
        }
    }
}

TEST(GunzipStream, GzipWithTrailingBytesCountsAsDecoded) {
    // Servers that add a line break after the member: the page was still decoded.
    const std::string text = RandomText(3000, 9);
    GunzipStream g;
    std::string out;
    EXPECT_EQ(FeedInSteps(g, Pack(text, 31) + "\r\n", 4096, out), GunzipStream::Result::End);
    EXPECT_EQ(out, text);
    EXPECT_TRUE(g.Decoding());
}

TEST(ContentCoding, HeaderValues) {
    const std::pair<const char*, tw::ContentCoding> rows[] = {
        {"gzip", tw::ContentCoding::Gzip},        {" GZip\t", tw::ContentCoding::Gzip},
        {"x-gzip", tw::ContentCoding::Gzip},      {"deflate", tw::ContentCoding::Deflate},
        {"Deflate ", tw::ContentCoding::Deflate}, {"identity", tw::ContentCoding::Identity},
        {"br", tw::ContentCoding::Identity},      {"gzip, deflate", tw::ContentCoding::Identity},
        {"", tw::ContentCoding::Identity},        {"deflated", tw::ContentCoding::Identity},
    };
    for (const auto& [value, coding] : rows) EXPECT_EQ(tw::ContentCodingOf(value), coding) << value;
}

}  // namespace

namespace {

TEST(GunzipFile, ResultCodes) {
    twtest::TempDir dir;
    auto name = [&](const char* leaf) { return tw::FromSystemPath(dir.str() + "/" + leaf); };
    std::string text = RandomText(100000, 5);
    std::string packed = Pack(text, 31);
    twtest::WriteFileBytes(dir.path() / "a.gz", packed);
    EXPECT_EQ(tw::GUnZipFile(name("a.gz"), name("a.txt")), 0);
    EXPECT_EQ(twtest::ReadFileBytes(dir.path() / "a.txt"), text);

    // A missing source gives 1 and creates nothing.
    EXPECT_EQ(tw::GUnZipFile(name("missing.gz"), name("m.txt")), 1);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "m.txt"));
    // A destination in a folder that does not exist gives 2.
    EXPECT_EQ(tw::GUnZipFile(name("a.gz"), name("no\\such\\dir.txt")), 2);
    // Cut short: 3, with the bytes before the cut written.
    twtest::WriteFileBytes(dir.path() / "cut.gz", packed.substr(0, packed.size() - 100));
    EXPECT_EQ(tw::GUnZipFile(name("cut.gz"), name("cut.txt")), 3);
    std::string partial = twtest::ReadFileBytes(dir.path() / "cut.txt");
    EXPECT_EQ(partial, text.substr(0, partial.size()));
    // Damaged data inside the stream: 1.
    std::string bad = packed;
    for (std::size_t i = 20; i < 80; ++i) bad[i] = '\xff';
    twtest::WriteFileBytes(dir.path() / "bad.gz", bad);
    EXPECT_EQ(tw::GUnZipFile(name("bad.gz"), name("bad.txt")), 1);
    // Not gzip: copied as it is.
    twtest::WriteFileBytes(dir.path() / "plain.txt", "plain");
    EXPECT_EQ(tw::GUnZipFile(name("plain.txt"), name("plain.out")), 0);
    EXPECT_EQ(twtest::ReadFileBytes(dir.path() / "plain.out"), "plain");
    // Over the limit: 4, the output stops at the limit.
    EXPECT_EQ(tw::GUnZipFile(name("a.gz"), name("limited.txt"), 5000), 4);
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "limited.txt"), 5000u);
}

}  // namespace
