/*
 * Turns messages into raw MD5, SHA-1 or SHA-256 digests and builds HMAC, PBKDF2, hex text, random
 * bytes and a constant-time comparison beside them. Data enters through DigestState::Feed, which
 * cuts it into 64-byte blocks for the block function of the chosen kind; DigestState::Finish pads,
 * writes the chaining words out and restarts the state. The one-shot functions and Digester are
 * thin wrappers over that state. HMAC keeps two states that have already taken in the key and
 * copies them per message, and PBKDF2 repeats this with one keyed pair. A state belongs to its
 * caller and there are no mutable globals, but one Digester must not be used from two threads at
 * once.
 */
#include "platform/digest.h"

// MD5, SHA-1 and SHA-256 are computed here rather than by a crypto library: a crawl digests
// only URLs and names, and a library loaded for that would be mapped and relocated in every
// run. Each is the straightforward form of its standard (RFC 1321, FIPS 180-4) over 64-byte
// blocks; the results are the standard's bit for bit, so stored digests read the same.
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>

namespace tw {

namespace {

// All three algorithms consume 64-byte blocks, so one buffer size and one padding routine serve
// them all.
constexpr size_t kBlock = 64;
// Room for the longest digest here, the 32 bytes of SHA-256; a longer kind would need this raised,
// since HmacKeyed::Finish sizes its stack buffer by it.
constexpr size_t kMaxDigest = 32;

// Built from single bytes, so neither the alignment of p nor the host's byte order matters: 01 02
// 03 04 gives 0x04030201. Each byte is widened to uint32_t first, because shifting a promoted int
// left by 24 could reach its sign bit.
inline uint32_t LoadLe32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// The same bytes 01 02 03 04 give 0x01020304 here; the SHA functions read their words this way
// round, MD5 the other.
inline uint32_t LoadBe32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline void StoreLe32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}
inline void StoreBe32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// ---- MD5 (RFC 1321) ----

void Md5Block(uint32_t h[4], const unsigned char* block) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = LoadLe32(block + 4 * i);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
// One step is w = rotl(w + f + k, s) + x0. It expands to two statements, so it can't be the body
// of an if or loop without braces. The k argument carries message word and constant together, and
// the parentheses around it keep that sum whole.
#define TW_MD5_STEP(f, w, x0, y, z, k, s) \
    w += f(x0, y, z) + (k);               \
    w = std::rotl(w, s) + x0
// Picks bits: where u has a 1 the result takes v, elsewhere w. TW_MD5_G is the same choice steered
// by w, between u and v.
#define TW_MD5_F(u, v, w) ((w) ^ ((u) & ((v) ^ (w))))
#define TW_MD5_G(u, v, w) ((v) ^ ((w) & ((u) ^ (v))))
#define TW_MD5_H(u, v, w) ((u) ^ (v) ^ (w))
#define TW_MD5_I(u, v, w) ((v) ^ ((u) | ~(w)))
    // The values are not moved between steps; the argument order turns instead (a, d, c, b), so
    // after four steps each variable is back in its first role. This round takes the message words
    // in order.
    TW_MD5_STEP(TW_MD5_F, a, b, c, d, x[0] + 0xd76aa478, 7);
    TW_MD5_STEP(TW_MD5_F, d, a, b, c, x[1] + 0xe8c7b756, 12);
    TW_MD5_STEP(TW_MD5_F, c, d, a, b, x[2] + 0x242070db, 17);
    TW_MD5_STEP(TW_MD5_F, b, c, d, a, x[3] + 0xc1bdceee, 22);
    TW_MD5_STEP(TW_MD5_F, a, b, c, d, x[4] + 0xf57c0faf, 7);
    TW_MD5_STEP(TW_MD5_F, d, a, b, c, x[5] + 0x4787c62a, 12);
    TW_MD5_STEP(TW_MD5_F, c, d, a, b, x[6] + 0xa8304613, 17);
    TW_MD5_STEP(TW_MD5_F, b, c, d, a, x[7] + 0xfd469501, 22);
    TW_MD5_STEP(TW_MD5_F, a, b, c, d, x[8] + 0x698098d8, 7);
    TW_MD5_STEP(TW_MD5_F, d, a, b, c, x[9] + 0x8b44f7af, 12);
    TW_MD5_STEP(TW_MD5_F, c, d, a, b, x[10] + 0xffff5bb1, 17);
    TW_MD5_STEP(TW_MD5_F, b, c, d, a, x[11] + 0x895cd7be, 22);
    TW_MD5_STEP(TW_MD5_F, a, b, c, d, x[12] + 0x6b901122, 7);
    TW_MD5_STEP(TW_MD5_F, d, a, b, c, x[13] + 0xfd987193, 12);
    TW_MD5_STEP(TW_MD5_F, c, d, a, b, x[14] + 0xa679438e, 17);
    TW_MD5_STEP(TW_MD5_F, b, c, d, a, x[15] + 0x49b40821, 22);
    // Second round: the word index starts at 1 and goes up by 5 modulo 16 (1, 6, 11, 0, ...).
    TW_MD5_STEP(TW_MD5_G, a, b, c, d, x[1] + 0xf61e2562, 5);
    TW_MD5_STEP(TW_MD5_G, d, a, b, c, x[6] + 0xc040b340, 9);
    TW_MD5_STEP(TW_MD5_G, c, d, a, b, x[11] + 0x265e5a51, 14);
    TW_MD5_STEP(TW_MD5_G, b, c, d, a, x[0] + 0xe9b6c7aa, 20);
    TW_MD5_STEP(TW_MD5_G, a, b, c, d, x[5] + 0xd62f105d, 5);
    TW_MD5_STEP(TW_MD5_G, d, a, b, c, x[10] + 0x02441453, 9);
    TW_MD5_STEP(TW_MD5_G, c, d, a, b, x[15] + 0xd8a1e681, 14);
    TW_MD5_STEP(TW_MD5_G, b, c, d, a, x[4] + 0xe7d3fbc8, 20);
    TW_MD5_STEP(TW_MD5_G, a, b, c, d, x[9] + 0x21e1cde6, 5);
    TW_MD5_STEP(TW_MD5_G, d, a, b, c, x[14] + 0xc33707d6, 9);
    TW_MD5_STEP(TW_MD5_G, c, d, a, b, x[3] + 0xf4d50d87, 14);
    TW_MD5_STEP(TW_MD5_G, b, c, d, a, x[8] + 0x455a14ed, 20);
    TW_MD5_STEP(TW_MD5_G, a, b, c, d, x[13] + 0xa9e3e905, 5);
    TW_MD5_STEP(TW_MD5_G, d, a, b, c, x[2] + 0xfcefa3f8, 9);
    TW_MD5_STEP(TW_MD5_G, c, d, a, b, x[7] + 0x676f02d9, 14);
    TW_MD5_STEP(TW_MD5_G, b, c, d, a, x[12] + 0x8d2a4c8a, 20);
    // Third round: the index starts at 5 and goes up by 3 modulo 16 (5, 8, 11, 14, 1, ...).
    TW_MD5_STEP(TW_MD5_H, a, b, c, d, x[5] + 0xfffa3942, 4);
    TW_MD5_STEP(TW_MD5_H, d, a, b, c, x[8] + 0x8771f681, 11);
    TW_MD5_STEP(TW_MD5_H, c, d, a, b, x[11] + 0x6d9d6122, 16);
    TW_MD5_STEP(TW_MD5_H, b, c, d, a, x[14] + 0xfde5380c, 23);
    TW_MD5_STEP(TW_MD5_H, a, b, c, d, x[1] + 0xa4beea44, 4);
    TW_MD5_STEP(TW_MD5_H, d, a, b, c, x[4] + 0x4bdecfa9, 11);
    TW_MD5_STEP(TW_MD5_H, c, d, a, b, x[7] + 0xf6bb4b60, 16);
    TW_MD5_STEP(TW_MD5_H, b, c, d, a, x[10] + 0xbebfbc70, 23);
    TW_MD5_STEP(TW_MD5_H, a, b, c, d, x[13] + 0x289b7ec6, 4);
    TW_MD5_STEP(TW_MD5_H, d, a, b, c, x[0] + 0xeaa127fa, 11);
    TW_MD5_STEP(TW_MD5_H, c, d, a, b, x[3] + 0xd4ef3085, 16);
    TW_MD5_STEP(TW_MD5_H, b, c, d, a, x[6] + 0x04881d05, 23);
    TW_MD5_STEP(TW_MD5_H, a, b, c, d, x[9] + 0xd9d4d039, 4);
    TW_MD5_STEP(TW_MD5_H, d, a, b, c, x[12] + 0xe6db99e5, 11);
    TW_MD5_STEP(TW_MD5_H, c, d, a, b, x[15] + 0x1fa27cf8, 16);
    TW_MD5_STEP(TW_MD5_H, b, c, d, a, x[2] + 0xc4ac5665, 23);
    // Fourth round: the index starts at 0 and goes up by 7 modulo 16 (0, 7, 14, 5, ...).
    TW_MD5_STEP(TW_MD5_I, a, b, c, d, x[0] + 0xf4292244, 6);
    TW_MD5_STEP(TW_MD5_I, d, a, b, c, x[7] + 0x432aff97, 10);
    TW_MD5_STEP(TW_MD5_I, c, d, a, b, x[14] + 0xab9423a7, 15);
    TW_MD5_STEP(TW_MD5_I, b, c, d, a, x[5] + 0xfc93a039, 21);
    TW_MD5_STEP(TW_MD5_I, a, b, c, d, x[12] + 0x655b59c3, 6);
    TW_MD5_STEP(TW_MD5_I, d, a, b, c, x[3] + 0x8f0ccc92, 10);
    TW_MD5_STEP(TW_MD5_I, c, d, a, b, x[10] + 0xffeff47d, 15);
    TW_MD5_STEP(TW_MD5_I, b, c, d, a, x[1] + 0x85845dd1, 21);
    TW_MD5_STEP(TW_MD5_I, a, b, c, d, x[8] + 0x6fa87e4f, 6);
    TW_MD5_STEP(TW_MD5_I, d, a, b, c, x[15] + 0xfe2ce6e0, 10);
    TW_MD5_STEP(TW_MD5_I, c, d, a, b, x[6] + 0xa3014314, 15);
    TW_MD5_STEP(TW_MD5_I, b, c, d, a, x[13] + 0x4e0811a1, 21);
    TW_MD5_STEP(TW_MD5_I, a, b, c, d, x[4] + 0xf7537e82, 6);
    TW_MD5_STEP(TW_MD5_I, d, a, b, c, x[11] + 0xbd3af235, 10);
    TW_MD5_STEP(TW_MD5_I, c, d, a, b, x[2] + 0x2ad7d2bb, 15);
    TW_MD5_STEP(TW_MD5_I, b, c, d, a, x[9] + 0xeb86d391, 21);
#undef TW_MD5_STEP
#undef TW_MD5_F
#undef TW_MD5_G
#undef TW_MD5_H
#undef TW_MD5_I
    // The block's result is added to the state it started from, wrapping at 32 bits. This chains
    // the blocks, so they must be given in message order.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
}

// ---- SHA-1 (FIPS 180-4, 6.1) ----

void Sha1Block(uint32_t h[5], const unsigned char* block) {
    uint32_t w[80];
    for (int t = 0; t < 16; ++t) w[t] = LoadBe32(block + 4 * t);
    // Expands the 16 message words to 80; each new word needs the ones 3, 8, 14 and 16 places
    // back, so the loop has to run upwards.
    for (int t = 16; t < 80; ++t) w[t] = std::rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    // The four rounds of twenty steps differ only in their function and constant.
    auto step = [&](uint32_t f, uint32_t k, uint32_t word) {
        // Taken before the shifts below, which overwrite a and e. The argument f was already
        // computed by the caller from the b, c and d of the previous step.
        const uint32_t temp = std::rotl(a, 5) + f + e + k + word;
        e = d;
        d = c;
        c = std::rotl(b, 30);
        b = a;
        a = temp;
    };
    // Bitwise choice: c where b has a 1, d elsewhere.
    for (int t = 0; t < 20; ++t) step(d ^ (b & (c ^ d)), 0x5a827999, w[t]);
    for (int t = 20; t < 40; ++t) step(b ^ c ^ d, 0x6ed9eba1, w[t]);
    // Bitwise majority of b, c and d: a bit is set when at least two of them have it.
    for (int t = 40; t < 60; ++t) step((b & c) | (d & (b | c)), 0x8f1bbcdc, w[t]);
    for (int t = 60; t < 80; ++t) step(b ^ c ^ d, 0xca62c1d6, w[t]);
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

// ---- SHA-256 (FIPS 180-4, 6.2) ----

constexpr uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// Same shape as Sha1Block with eight chaining words: expand the block to 64 words, run one step
// per word on local copies, then add the copies back into h.
void Sha256Block(uint32_t h[8], const unsigned char* block) {
    uint32_t w[64];
    for (int t = 0; t < 16; ++t) w[t] = LoadBe32(block + 4 * t);
    // Each word mixes those 2, 7, 15 and 16 places back, which is why the first 16 must be loaded
    // beforehand.
    for (int t = 16; t < 64; ++t) {
        const uint32_t s0 = std::rotr(w[t - 15], 7) ^ std::rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
        const uint32_t s1 = std::rotr(w[t - 2], 17) ^ std::rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    // The eighth working variable is hh because h is already the chaining array.
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int t = 0; t < 64; ++t) {
        const uint32_t s1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
        const uint32_t ch = g ^ (e & (f ^ g));
        const uint32_t t1 = hh + s1 + ch + kSha256K[t] + w[t];
        const uint32_t s0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
        const uint32_t maj = (a & b) | (c & (a | b));
        const uint32_t t2 = s0 + maj;
        // The shift runs from the last variable to the first so that each old value is read before
        // it is overwritten; e takes d + t1 before d itself changes.
        hh = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += hh;
}

// The running state of one digest of any kind: the chaining words, the bytes of a block not yet
// complete and the message length so far.
struct DigestState {
    DigestKind kind = DigestKind::Sha256;
    // Sized for SHA-256. MD5 uses the first four words and SHA-1 the first five; the rest are
    // neither updated nor written out for those kinds.
    uint32_t h[8] = {};
    unsigned char pending[kBlock] = {};
    // Stays below kBlock between calls: Feed compresses a block as soon as it is full, and Finish
    // relies on one free byte being left.
    size_t pendingSize = 0;
    // Counts message bytes only; the padding is written straight into `pending` and doesn't pass
    // through Feed.
    uint64_t total = 0;

    explicit DigestState(DigestKind k) : kind(k) { Start(); }

    // Makes the state ready for a new message of the same kind. Old bytes may stay in `pending`,
    // but pendingSize is 0 and later writes cover them before they are read.
    void Start() {
        pendingSize = 0;
        total = 0;
        switch (kind) {
            case DigestKind::Md5: {
                constexpr uint32_t iv[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
                std::memcpy(h, iv, sizeof iv);
                break;
            }
            case DigestKind::Sha1: {
                constexpr uint32_t iv[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476,
                                            0xc3d2e1f0};
                std::memcpy(h, iv, sizeof iv);
                break;
            }
            case DigestKind::Sha256: {
                constexpr uint32_t iv[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
                std::memcpy(h, iv, sizeof iv);
                break;
            }
        }
    }

    // Compresses `count` consecutive blocks; data may be unaligned, as the block functions load it
    // byte by byte. A count of 0 does nothing.
    void Blocks(const unsigned char* data, size_t count) {
        for (size_t i = 0; i < count; ++i, data += kBlock) {
            switch (kind) {
                case DigestKind::Md5: Md5Block(h, data); break;
                case DigestKind::Sha1: Sha1Block(h, data); break;
                case DigestKind::Sha256: Sha256Block(h, data); break;
            }
        }
    }

    // Cuts the input into blocks whatever the sizes of the pieces. Fed 100 bytes, an empty state
    // compresses 64 and keeps 36; 30 more bytes first fill the block with 28, compress it and
    // leave 2 pending.
    void Feed(const void* data, size_t size) {
        // An empty view may carry a null pointer, which must not reach memcpy.
        if (size == 0) return;
        auto p = static_cast<const unsigned char*>(data);
        total += size;
        if (pendingSize > 0) {
            const size_t take = std::min(size, kBlock - pendingSize);
            std::memcpy(pending + pendingSize, p, take);
            pendingSize += take;
            p += take;
            size -= take;
            // The piece was used up without filling the block. Going on would compress a partly
            // filled block and lose count of the pending bytes.
            if (pendingSize < kBlock) return;
            Blocks(pending, 1);
            pendingSize = 0;
        }
        // With nothing pending any more, whole blocks are compressed right where the caller has
        // them; only the tail is copied.
        const size_t whole = size / kBlock;
        Blocks(p, whole);
        p += whole * kBlock;
        size -= whole * kBlock;
        if (size > 0) std::memcpy(pending, p, size);
        pendingSize = size;
    }

    // Writes DigestLength(kind) bytes. The padding: one bit, zeros up to 8 bytes before a block's
    // end, then the message length in bits (little-endian for MD5, big-endian for the others).
    void Finish(unsigned char* out) {
        // Wraps modulo 2^64 for huge messages; MD5 defines its length field that way.
        const uint64_t bits = total * 8;
        // There is room for this byte because pendingSize is at most 63 here.
        pending[pendingSize++] = 0x80;
        // No room left for the 8 length bytes, so the padding spills into a second block. With 55
        // pending bytes the marker makes 56 and the length still fits; with 56 it makes 57 and
        // this branch runs.
        if (pendingSize > kBlock - 8) {
            std::memset(pending + pendingSize, 0, kBlock - pendingSize);
            Blocks(pending, 1);
            pendingSize = 0;
        }
        std::memset(pending + pendingSize, 0, kBlock - 8 - pendingSize);
        unsigned char* length = pending + kBlock - 8;
        // The byte order differs twice: in the length field and in the digest words below. MD5
        // puts the low half of the length first, the SHA kinds the high half.
        if (kind == DigestKind::Md5) {
            StoreLe32(length, uint32_t(bits));
            StoreLe32(length + 4, uint32_t(bits >> 32));
        } else {
            StoreBe32(length, uint32_t(bits >> 32));
            StoreBe32(length + 4, uint32_t(bits));
        }
        Blocks(pending, 1);
        const size_t words = DigestLength(kind) / 4;
        for (size_t i = 0; i < words; ++i) {
            if (kind == DigestKind::Md5) StoreLe32(out + 4 * i, h[i]);
            else StoreBe32(out + 4 * i, h[i]);
        }
        // Leaves the state at the plain start for its kind, which is what lets Digester digest one
        // message after another.
        Start();
    }
};

// HMAC's two keyed states, made once per key: the digest states after the key's inner and outer
// pads, which every message under the key then continues (PBKDF2 runs thousands in a row).
struct HmacKeyed {
    DigestState inner;
    DigestState outer;

    // Brings the key to exactly one block: shorter keys are filled up with zeros, longer ones are
    // replaced by their digest. A 64-byte key is used as it is, a 65-byte SHA-256 key becomes 32
    // digest bytes and 32 zeros.
    HmacKeyed(DigestKind kind, std::string_view key) : inner(kind), outer(kind) {
        unsigned char block[kBlock] = {};
        if (key.size() > kBlock) {
            DigestState shortened(kind);
            shortened.Feed(key.data(), key.size());
            shortened.Finish(block);
        } else if (!key.empty()) {
            std::memcpy(block, key.data(), key.size());
        }
        unsigned char pad[kBlock];
        for (size_t i = 0; i < kBlock; ++i) pad[i] = block[i] ^ 0x36;
        // One whole block is compressed at once, so both states hold nothing pending and copying
        // them saves two compressions per message.
        inner.Feed(pad, kBlock);
        for (size_t i = 0; i < kBlock; ++i) pad[i] = block[i] ^ 0x5c;
        outer.Feed(pad, kBlock);
    }

    // The HMAC of the pieces fed to `in` (a copy of `inner`) into `out`.
    void Finish(DigestState& in, unsigned char* out) const {
        unsigned char inside[kMaxDigest];
        const size_t n = DigestLength(in.kind);
        // This also restarts `in` as an unkeyed digest, so each message needs a fresh copy of
        // `inner`.
        in.Finish(inside);
        // Works on a copy so that `outer` stays at its keyed start for the next message.
        DigestState o = outer;
        o.Feed(inside, n);
        o.Finish(out);
    }
};

}  // namespace

size_t DigestLength(DigestKind kind) {
    switch (kind) {
        case DigestKind::Md5:
            return 16;
        case DigestKind::Sha1:
            return 20;
        case DigestKind::Sha256:
            return 32;
    }
    // Reached only with a value outside the enumeration; callers then get an empty digest.
    return 0;
}

std::string DigestOf(DigestKind kind, std::string_view data) {
    std::string out(DigestLength(kind), '\0');
    DigestState state(kind);
    state.Feed(data.data(), data.size());
    state.Finish(reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

std::string Md5Digest(std::string_view data) { return DigestOf(DigestKind::Md5, data); }
std::string Sha1Digest(std::string_view data) { return DigestOf(DigestKind::Sha1, data); }
std::string Sha256Digest(std::string_view data) { return DigestOf(DigestKind::Sha256, data); }

// The state lives on the stack and the result goes straight into the caller's 16 bytes, so nothing
// is allocated.
void Md5Into(const void* data, size_t size, unsigned char out[16]) {
    DigestState state(DigestKind::Md5);
    state.Feed(data, size);
    state.Finish(out);
}

std::string DigestToHex(std::string_view bytes, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out(bytes.size() * 2, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Without the cast a char that is signed could be negative and give an index before the
        // digit table. The byte 0xAF becomes "af".
        const auto b = static_cast<unsigned char>(bytes[i]);
        out[2 * i] = digits[b >> 4];
        out[2 * i + 1] = digits[b & 15];
    }
    return out;
}

// Keeps DigestState out of the header, where Ctx is only declared.
struct Digester::Ctx {
    explicit Ctx(DigestKind kind) : state(kind) {}
    DigestState state;
};

Digester::Digester(DigestKind kind) : kind_(kind), ctx_(std::make_unique<Ctx>(kind)) {}

// Defined here and not in the header because unique_ptr needs the complete Ctx to delete it. A
// moved-from Digester has no Ctx and must be assigned to before it is fed, finished or reset.
Digester::~Digester() = default;
Digester::Digester(Digester&&) noexcept = default;
Digester& Digester::operator=(Digester&&) noexcept = default;

void Digester::Reset() { ctx_->state.Start(); }

void Digester::Update(const void* data, size_t size) {
    if (size == 0) return;
    ctx_->state.Feed(data, size);
}

// kind_ and the state's own kind are set together and move together, so the string has exactly the
// length Finish writes.
std::string Digester::Final() {
    std::string out(DigestLength(kind_), '\0');
    ctx_->state.Finish(reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

std::string HmacDigest(DigestKind kind, std::string_view key, std::string_view data) {
    const HmacKeyed keyed(kind, key);
    DigestState in = keyed.inner;
    in.Feed(data.data(), data.size());
    std::string out(DigestLength(kind), '\0');
    keyed.Finish(in, reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

// Each pass of the outer loop makes 32 bytes independently of the others. The password is keyed
// only once, so a round costs two compressions and not four.
std::string Pbkdf2Sha256(std::string_view password, std::string_view salt, int iterations,
                         size_t length) {
    // Lengths above 1 MiB are refused too, with the same empty result as the other unusable
    // parameters.
    if (iterations < 1 || length == 0 || length > (1u << 20)) return {};
    constexpr size_t kOut = 32;
    const HmacKeyed keyed(DigestKind::Sha256, password);
    std::string out(length, '\0');
    uint32_t blockNumber = 1;
    // Block numbers start at 1. A length of 40 takes two blocks: the first gives 32 bytes, the
    // second its first 8.
    for (size_t done = 0; done < length; done += kOut, ++blockNumber) {
        // U1 = HMAC(password, salt || INT(i)); Un = HMAC(password, Un-1); T = U1 ^ ... ^ Uc.
        unsigned char number[4];
        StoreBe32(number, blockNumber);
        DigestState in = keyed.inner;
        in.Feed(salt.data(), salt.size());
        in.Feed(number, sizeof number);
        std::array<unsigned char, kOut> u{};
        keyed.Finish(in, u.data());
        std::array<unsigned char, kOut> t = u;
        // Starts at 1 because U1 is already in t; with one iteration the loop is skipped and the
        // block is U1 itself.
        for (int round = 1; round < iterations; ++round) {
            DigestState next = keyed.inner;
            next.Feed(u.data(), u.size());
            // u may be both input and output: its bytes have been taken into `next` before the new
            // value is written.
            keyed.Finish(next, u.data());
            for (size_t i = 0; i < kOut; ++i) t[i] ^= u[i];
        }
        std::memcpy(out.data() + done, t.data(), std::min(kOut, length - done));
    }
    return out;
}

std::string RandomBytes(size_t count) {
    // The kernel's generator.
    std::string out(count, '\0');
    size_t done = 0;
    while (done < count) {
        // One call may give fewer bytes than asked for, hence the loop. With flags 0 it waits
        // until the kernel's generator has been seeded.
        const ssize_t got = getrandom(out.data() + done, count - done, 0);
        if (got < 0 && errno == EINTR) continue;
        // Gives back nothing rather than a partly filled string whose tail would be zeros. A count
        // of 0 also returns empty, so there the result does not signal failure.
        if (got <= 0) return {};
        done += size_t(got);
    }
    return out;
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
    // Different lengths are told apart at once, so the length itself is not hidden by the timing.
    if (a.size() != b.size()) return false;
    // Every byte is looked at whatever the earlier ones were; the volatile keeps the compiler
    // from ending the loop at the first difference.
    volatile unsigned char diff = 0;
    // Differences are gathered with OR, so a bit once set stays set and only identical texts leave
    // diff at 0.
    for (size_t i = 0; i < a.size(); ++i)
        diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace tw
