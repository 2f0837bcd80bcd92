// The LZH codec against outside implementations of the same format: Debian's lhasa checks and
// extracts our encoder's streams (wrapped as "-lh1-" members), and our decoder reads the
// streams of jlha's "-lh1-" encoder. The decoder's own rules (exact size, early end, a refusing
// sink) use small streams made here.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "setup/lzh_decode.h"
#include "setup/lzh_encode.h"
#include "setup/support/lzh_fixtures.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace twtest;

// Decodes into a string; the result code goes to *result.
std::string Decode(const std::string& packed, std::uint64_t size, tw::LzhResult* result) {
    std::string out;
    *result = tw::LzhDecode(packed, size, [&](const char* d, std::size_t n) {
        out.append(d, n);
        return true;
    });
    return out;
}

// Our streams in an LHA archive each: lhasa's test command checks each member's CRC, and its
// extraction gives the same bytes.
void CheckWithLhasa(const std::vector<LzhCase>& cases) {
    TempDir dir;
    for (const LzhCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string packed = tw::LzhEncode(c.data);
        const fs::path archive = dir.path() / (c.name + ".lzh");
        WriteFileBytes(archive, LhaLevel0Archive(c.name, packed, c.data));
        const RunResult test = RunProgram({"lha", "tq", archive.string()});
        EXPECT_EQ(test.exitCode, 0) << test.out;
        const fs::path outDir = dir.path() / ("x_" + c.name);
        fs::create_directories(outDir);
        const RunResult x = RunProgram({"lha", "xqw=" + outDir.string(), archive.string()});
        ASSERT_EQ(x.exitCode, 0) << x.out;
        EXPECT_TRUE(ReadFileBytes(outDir / c.name) == c.data);
    }
}

TEST(LzhCodec, LhasaChecksAndExtractsOurStreams) { CheckWithLhasa(LzhCases()); }

TEST(LzhCodec, JlhaStreamsDecodeToTheirInput) {
    TempDir dir;
    std::vector<std::string> inputs;
    for (const LzhCase& c : LzhCases()) inputs.push_back(c.data);
    const std::vector<std::string> packed = JlhaEncode(inputs, dir.path());
    ASSERT_EQ(packed.size(), inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(LzhCases()[i].name);
        tw::LzhResult r;
        const std::string out = Decode(packed[i], inputs[i].size(), &r);
        EXPECT_EQ(r, tw::LzhResult::Ok);
        EXPECT_TRUE(out == inputs[i]) << "decoded " << out.size() << " bytes";
    }
}

// 50 MB of text: the tree is rebuilt about a thousand times and the ring wraps often. The two
// directions are two tests so that they run side by side.
const std::string& FiftyMegabytes() {
    static const std::string text = MakeText(50u << 20, 11);
    return text;
}

TEST(LzhCodec, LhasaExtractsFiftyMegabytesOfOurText) {
    CheckWithLhasa({{"text_50mb", FiftyMegabytes()}});
}

TEST(LzhCodec, JlhaFiftyMegabytesOfTextDecode) {
    const std::string& text = FiftyMegabytes();
    TempDir dir;
    const std::vector<std::string> packed = JlhaEncode({text}, dir.path());
    ASSERT_EQ(packed.size(), 1u);
    tw::LzhResult r;
    EXPECT_TRUE(Decode(packed[0], text.size(), &r) == text);
    EXPECT_EQ(r, tw::LzhResult::Ok);
}

TEST(LzhCodec, DecodingStopsAtTheUnpackedSize) {
    const std::string data = std::string(100, 'a') + "xyz" + std::string(100, 'b');
    const std::string packed = tw::LzhEncode(data);
    struct Row {
        const char* what;
        std::string packed;
        std::uint64_t size;
        tw::LzhResult result;
        std::string out;
    };
    const Row rows[] = {
        {"whole", packed, data.size(), tw::LzhResult::Ok, data},
        {"nothing asked", packed, 0, tw::LzhResult::Ok, ""},
        // The size ends inside the first run's match: the match is cut there.
        {"inside a match", packed, 50, tw::LzhResult::Ok, data.substr(0, 50)},
        {"bytes after the stream", packed + std::string(9, '\xFF'), data.size(),
         tw::LzhResult::Ok, data},
        // More asked than the stream holds: the padding bits are no data.
        {"size beyond the stream", packed, data.size() + 1, tw::LzhResult::Truncated, data},
        {"no bytes at all", "", 1, tw::LzhResult::Truncated, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        tw::LzhResult r;
        const std::string out = Decode(row.packed, row.size, &r);
        EXPECT_EQ(r, row.result);
        EXPECT_EQ(out, row.out);
    }
}

TEST(LzhCodec, AStreamCutAnywhereIsTruncatedNeverPadded) {
    const std::string data = MakeText(20000, 5);
    const std::string packed = tw::LzhEncode(data);
    for (std::size_t cut = 0; cut < packed.size(); cut += 97) {
        tw::LzhResult r;
        const std::string out = Decode(packed.substr(0, cut), data.size(), &r);
        ASSERT_EQ(r, tw::LzhResult::Truncated) << "cut at " << cut;
        // What came out before the end is the start of the data.
        ASSERT_EQ(out, data.substr(0, out.size())) << "cut at " << cut;
    }
}

TEST(LzhCodec, ASinkThatRefusesStopsTheDecode) {
    const std::string data = MakeText(100000, 9);
    const std::string packed = tw::LzhEncode(data);
    int pieces = 0;
    const tw::LzhResult r = tw::LzhDecode(packed, data.size(), [&](const char*, std::size_t n) {
        EXPECT_LE(n, tw::kLzhOutputPiece);
        return ++pieces < 2;
    });
    EXPECT_EQ(r, tw::LzhResult::WriteFailed);
    EXPECT_EQ(pieces, 2);
}

// The decoder reads its input through the source in pieces of any size.
TEST(LzhCodec, InputInSmallPiecesDecodesTheSame) {
    const std::string data = MakeText(70000, 13);
    const std::string packed = tw::LzhEncode(data);
    for (std::size_t piece : {1u, 2u, 3u, 7u, 4096u}) {
        std::size_t at = 0;
        std::string out;
        const tw::LzhResult r = tw::LzhDecode(
            data.size(),
            [&](unsigned char* buf, std::size_t cap) {
                const std::size_t n = std::min({piece, cap, packed.size() - at});
                std::copy_n(packed.data() + at, n, buf);
                at += n;
                return n;
            },
            [&](const char* d, std::size_t n) {
                out.append(d, n);
                return true;
            });
        EXPECT_EQ(r, tw::LzhResult::Ok) << piece;
        EXPECT_TRUE(out == data) << piece;
    }
}

}  // namespace
