/*
 * Checks MD5, SHA-1 and SHA-256 digests, HMAC, PBKDF2, hex output and random bytes, first against
 * fixed published answers and then against each other. The one-shot call is pinned by the known
 * answers, and the incremental tests then use it as their reference for piecewise input. Generated
 * messages are also sent to a Python process, whose printed digests must equal the text built here
 * line by line. Pseudo-random inputs come from generators with fixed seeds, so a failure repeats
 * with the same bytes. The last tests cover calls from several threads at once and draws of random
 * bytes.
 */
#include "platform/digest.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace {

using tw::DigestKind;

std::string Hex(const std::string& raw) { return tw::DigestToHex(raw); }

// The input is a std::string and not a C string, so that it can hold a zero byte: the case built
// with an explicit length of 3 digests all of a, NUL, b.
struct KnownDigest {
    DigestKind kind;
    std::string input;
    const char* hex;
};

TEST(DigestTest, KnownAnswers) {
    // 1,000,000 bytes are exactly 15,625 blocks of 64, so the padding has to fill a block of its
    // own after the last data block.
    const std::string million(1000000, 'a');
    const std::vector<KnownDigest> cases = {
        // RFC 1321 appendix A.5
        {DigestKind::Md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {DigestKind::Md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {DigestKind::Md5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {DigestKind::Md5,
         "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {DigestKind::Md5, "a", "0cc175b9c0f1b6a831c399e269772661"},
        {DigestKind::Md5, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {DigestKind::Md5, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {DigestKind::Md5, million, "7707d6ae4e027c70eea2a935c2296f21"},
        // FIPS 180-2 examples
        {DigestKind::Sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {DigestKind::Sha1, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {DigestKind::Sha1, million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {DigestKind::Sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {DigestKind::Sha1,
         "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
         "lmnopqrsmnopqrstnopqrstu",
         "a49b2446a02c645bf419f995b67091253a04a259"},
        {DigestKind::Sha256, "",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {DigestKind::Sha256, "abc",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {DigestKind::Sha256, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {DigestKind::Sha256,
         "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
         "lmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {DigestKind::Sha256, million,
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {DigestKind::Sha256, std::string("a\0b", 3),
         "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
    };
    for (const auto& c : cases) {
        // Cut to 40 characters so that a failure on the million-byte input does not print all of
        // it.
        SCOPED_TRACE(c.input.substr(0, 40));
        EXPECT_EQ(Hex(tw::DigestOf(c.kind, c.input)), c.hex);
        // The raw digest is measured here, not its hex form, which is twice as long.
        EXPECT_EQ(tw::DigestOf(c.kind, c.input).size(), tw::DigestLength(c.kind));
    }
    // The per-algorithm shortcuts must agree with the table's answers for the same input.
    EXPECT_EQ(Hex(tw::Md5Digest("abc")), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Hex(tw::Sha1Digest("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Hex(tw::Sha256Digest("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(DigestTest, HexForms) {
    // The length is passed because the literal starts with a zero byte, which would otherwise end
    // the string at once. 00 and 0f need their leading zero digit kept, and a0 and ff are negative
    // as signed chars, so they show up any sign extension.
    EXPECT_EQ(tw::DigestToHex(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
    EXPECT_EQ(tw::DigestToHex(std::string("\x00\x0f\xa0\xff", 4), true), "000FA0FF");
    EXPECT_EQ(tw::DigestToHex(""), "");
}

TEST(DigestTest, Md5IntoMatchesOneShot) {
    unsigned char out[16];
    // The output is 16 raw bytes without a terminator, so every string made from the buffer gets
    // its length explicitly.
    tw::Md5Into("abc", 3, out);
    EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(out), 16)),
              "900150983cd24fb0d6963f7d28e17f72");
    // A null pointer with length 0 counts as the empty message. The buffer still holds the digest
    // of "abc", so the next check also proves that it was overwritten.
    tw::Md5Into(nullptr, 0, out);
    EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(out), 16)),
              "d41d8cd98f00b204e9800998ecf8427e");
}

// Feeding in pieces of every size gives the one-shot digest; Final starts the object over.
TEST(DigestTest, IncrementalEqualsOneShot) {
    std::mt19937 rng(7);
    std::string data(5000, '\0');
    // Keeps the low eight bits of each draw, so all byte values can occur, zero included.
    for (auto& ch : data) ch = static_cast<char>(rng());
    for (DigestKind kind : {DigestKind::Md5, DigestKind::Sha1, DigestKind::Sha256}) {
        const std::string expected = tw::DigestOf(kind, data);
        // One object serves all six piece sizes, so each round after the first gives the right
        // digest only if Final left nothing behind.
        tw::Digester d(kind);
        // 63, 64 and 65 lie around the 64-byte block. Sizes that do not divide 5000 leave a short
        // last piece: with 3, the piece at position 4998 has 2 bytes, because substr stops at the
        // end of the data.
        for (size_t piece : {1u, 3u, 63u, 64u, 65u, 1000u}) {
            for (size_t pos = 0; pos < data.size(); pos += piece)
                d.Update(std::string_view(data).substr(pos, piece));
            EXPECT_EQ(d.Final(), expected) << "piece " << piece;
        }
        // Reset has to drop input that was fed but never finished, or the junk would become a
        // prefix of the next message.
        d.Update("junk");
        d.Reset();
        d.Update(data);
        // The move carries the fed but unfinished state along, so Final on the new object gives
        // the digest of the data. The second Final sees a restarted object and gives the digest of
        // the empty message.
        tw::Digester moved = std::move(d);
        EXPECT_EQ(moved.Final(), expected);
        EXPECT_EQ(moved.Final(), tw::DigestOf(kind, ""));
    }
}

// A message split in two at every point digests as the whole: each length around the block
// size and the length field's place (55 to 65, 119 to 129 bytes) moves the padding to another
// block.
TEST(DigestTest, TwoPiecesSplitAtEveryPointEqualOneShot) {
    std::mt19937 rng(5);
    for (DigestKind kind : {DigestKind::Md5, DigestKind::Sha1, DigestKind::Sha256}) {
        // Padding needs at least 9 bytes: one marker byte and the 8-byte length. 55 + 9 = 64 still
        // fits one block, while 56 spills into a second; likewise 119 + 9 = 128 fits two and 120
        // needs a third.
        for (size_t length : {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 129u, 200u}) {
            std::string data(length, '\0');
            for (auto& ch : data) ch = static_cast<char>(rng());
            const std::string whole = tw::DigestOf(kind, data);
            tw::Digester d(kind);
            // The cut runs from 0 to length inclusive, so the first or the second piece may be
            // empty, and length 0 still gets one round with both empty.
            for (size_t cut = 0; cut <= length; ++cut) {
                d.Update(std::string_view(data).substr(0, cut));
                d.Update(std::string_view(data).substr(cut));
                ASSERT_EQ(d.Final(), whole) << "length " << length << " cut " << cut;
            }
        }
    }
}

TEST(DigestTest, HmacKnownAnswers) {
    // RFC 2202 and RFC 4231 test cases 1, 2 and 6 (key longer than a block).
    const std::string key1(20, '\x0b');
    // 131 bytes exceed the 64-byte block, so the key is replaced by its 32-byte digest before use.
    const std::string key6(131, '\xaa');
    EXPECT_EQ(Hex(tw::HmacDigest(DigestKind::Md5, std::string(16, '\x0b'), "Hi There")),
              "9294727a3638bb1c13f48ef8158bfc9d");
    EXPECT_EQ(Hex(tw::HmacDigest(DigestKind::Sha1, key1, "Hi There")),
              "b617318655057264e28bc0b6fb378c8ef146be00");
    EXPECT_EQ(Hex(tw::HmacDigest(DigestKind::Sha256, key1, "Hi There")),
              "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    EXPECT_EQ(Hex(tw::HmacDigest(DigestKind::Sha256, "Jefe", "what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(Hex(tw::HmacDigest(DigestKind::Sha256, key6,
                                 "Test Using Larger Than Block-Size Key - Hash Key First")),
              "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
    // Empty key and empty message are legal.
    EXPECT_EQ(Hex(tw::HmacDigest(DigestKind::Sha256, "", "")),
              "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(DigestTest, Pbkdf2) {
    // RFC 7914 section 11.
    EXPECT_EQ(Hex(tw::Pbkdf2Sha256("passwd", "salt", 1, 64)),
              "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
              "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
    // RFC 6070's SHA-256 counterparts: two rounds, and an output longer than one digest whose
    // last block is cut short.
    EXPECT_EQ(Hex(tw::Pbkdf2Sha256("password", "salt", 2, 32)),
              "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43");
    // 40 bytes are one whole 32-byte block and the first 8 bytes of a second one.
    EXPECT_EQ(Hex(tw::Pbkdf2Sha256("pw", "NaCl", 1000, 40)),
              "c88407ffb803a3a00e1d7396ee02d2c78501ef2ab706d8b503c550f4025cb140617f801225ba2371");
    // Zero rounds or a zero output length give an empty string.
    EXPECT_EQ(tw::Pbkdf2Sha256("a", "b", 0, 32), "");
    EXPECT_EQ(tw::Pbkdf2Sha256("a", "b", 1, 0), "");
}

// Digests of generated inputs agree with Python's hashlib and hmac: random lengths, and every
// length up to a little past two blocks, which puts the padding and the length field at every
// place in the last block or past it (HMAC keys longer than a block are digested first).
TEST(DigestTest, AgreesWithPythonOnGeneratedInputs) {
    // GTEST_FAIL also returns from the test, so a machine without Python reports a failure and not
    // a skipped test.
    if (!twtest::HaveProgram("/usr/bin/python3")) GTEST_FAIL() << "python3 missing (scripts/install-deps.sh installs it)";
    std::mt19937 rng(11);
    // The script reads records of a 4-byte little-endian length and that many message bytes until
    // the input ends. For each it prints one line of five hex values: three plain digests, then
    // HMAC-SHA256 keyed with the first 7 bytes, then HMAC-SHA1 keyed with the whole message over
    // its first 9 bytes.
    std::string script =
        "import sys,hashlib,hmac\n"
        "data=sys.stdin.buffer.read()\n"
        "i=0\n"
        "while i<len(data):\n"
        "  n=int.from_bytes(data[i:i+4],'little'); i+=4\n"
        "  m=data[i:i+n]; i+=n\n"
        "  print(hashlib.md5(m).hexdigest(),hashlib.sha1(m).hexdigest(),"
        "hashlib.sha256(m).hexdigest(),hmac.new(m[:7],m,'sha256').hexdigest(),"
        "hmac.new(m,m[:9],'sha1').hexdigest())\n";
    std::string input;
    std::vector<std::string> messages;
    for (int i = 0; i < 60 + 140; ++i) {
        // The first 30 messages have a random length of 0 to 129 and the next 30 one of 0 to 3999.
        // The last 140 take each length from 0 to 139 once, as i - 60.
        std::string m(i < 30 ? rng() % 130 : i < 60 ? rng() % 4000 : size_t(i - 60), '\0');
        for (auto& ch : m) ch = static_cast<char>(rng());
        const uint32_t n = static_cast<uint32_t>(m.size());
        // The length goes out in the host's byte order, and the script reads it as little-endian,
        // so both sides agree on a little-endian machine.
        input.append(reinterpret_cast<const char*>(&n), 4);
        input += m;
        messages.push_back(m);
    }
    const auto r = twtest::RunProgram({"/usr/bin/python3", "-c", script}, input);
    ASSERT_EQ(r.exitCode, 0);
    std::string expected;
    for (const auto& m : messages) {
        // Order, spaces and line end must mirror the script's print. substr shortens like a Python
        // slice: a 3-byte message gives a 3-byte key, and an empty one an empty key.
        expected += Hex(tw::Md5Digest(m)) + " " + Hex(tw::Sha1Digest(m)) + " " +
                    Hex(tw::Sha256Digest(m)) + " " +
                    Hex(tw::HmacDigest(DigestKind::Sha256, m.substr(0, 7), m)) + " " +
                    Hex(tw::HmacDigest(DigestKind::Sha1, m, m.substr(0, 9))) + "\n";
    }
    EXPECT_EQ(r.out, expected);
}

TEST(DigestTest, ConcurrentMd5IntoPerThread) {
    std::vector<std::thread> threads;
    // Sized before the threads start, with one counter for each. A thread writes only its own
    // element and the counters are read after the joins, so no lock is needed.
    std::vector<int> bad(4, 0);
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it; bad can be a reference
        // because it outlives the joined threads.
        threads.emplace_back([t, &bad] {
            unsigned char out[16];
            for (int i = 0; i < 2000; ++i) {
                tw::Md5Into("abc", 3, out);
                if (tw::DigestToHex(std::string(reinterpret_cast<char*>(out), 16)) !=
                    "900150983cd24fb0d6963f7d28e17f72")
                    ++bad[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int b : bad) EXPECT_EQ(b, 0);
}

// Every length is filled whole, past the kernel's 256-byte single-read bound too, and two
// draws differ.
TEST(DigestTest, RandomBytesFillsEveryLength) {
    for (const size_t n : {size_t(0), size_t(1), size_t(16), size_t(256), size_t(257), size_t(4096)}) {
        const std::string a = tw::RandomBytes(n);
        const std::string b = tw::RandomBytes(n);
        // The sizes are asserted first because the substr below would throw on a string that is
        // too short.
        ASSERT_EQ(a.size(), n);
        ASSERT_EQ(b.size(), n);
        // Short draws may be equal by chance: two empty ones always are, and two single bytes are
        // once in 256 times. From 16 bytes on, a chance match is out of the question.
        if (n >= 16) {
            EXPECT_NE(a, b) << n;
            // A tail left unfilled would stay zero.
            EXPECT_NE(a.substr(n - 16), std::string(16, '\0')) << n;
        }
    }
}

}  // namespace
