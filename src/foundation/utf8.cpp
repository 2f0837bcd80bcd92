/*
 * Tests, decodes and writes UTF-8, and converts it to and from UTF-16. The whole grammar sits in
 * Utf8SequenceLength: the classifier and the decoder both ask it, so a change to what counts as
 * well-formed belongs there alone. The two converters go code point by code point and replace what
 * they cannot read instead of failing. No state is kept between calls.
 */
#include "foundation/utf8.h"

#include <cstdint>
#include <cstring>

namespace tw {

namespace {

inline bool IsCont(unsigned char B) { return B >= 0x80 && B <= 0xBF; }

// The first position at or after I that holds no ASCII byte (N when none), eight bytes at a
// time while it can.
std::size_t SkipAscii(const char* P, std::size_t I, std::size_t N) {
    // The mask picks the top bit of each of the eight bytes, so byte order does not matter, and
    // memcpy allows any alignment. A block with a hit is left to the byte loop, which finds the
    // exact place: with N = 11 and the first high byte at 9, one block passes and the loop walks
    // from 8 to 9.
    for (; I + 8 <= N; I += 8) {
        std::uint64_t W;
        std::memcpy(&W, P + I, 8);
        if (W & 0x8080808080808080ull) break;
    }
    while (I < N && static_cast<unsigned char>(P[I]) < 0x80) ++I;
    return I;
}

}  // namespace

std::size_t Utf8SequenceLength(std::string_view S, std::size_t Pos) {
    const std::size_t n = S.size();
    if (Pos >= n) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(S.data()) + Pos;
    const std::size_t left = n - Pos;
    const unsigned char b = p[0];
    if (b < 0x80) return 1;
    // The length test stands first in each case, so no byte past the end is read. C0 and C1 are
    // missing because they could only encode values below 0x80.
    if (b >= 0xC2 && b <= 0xDF) return (left >= 2 && IsCont(p[1])) ? 2 : 0;
    // A second byte below A0 would be an overlong form: E0 9F BF would give 0x7FF, which fits in
    // two bytes. F0 below 90 is the same case one size up, and F4 above 8F would pass U+10FFFF.
    if (b == 0xE0) return (left >= 3 && p[1] >= 0xA0 && p[1] <= 0xBF && IsCont(p[2])) ? 3 : 0;
    if (b >= 0xE1 && b <= 0xEF) return (left >= 3 && IsCont(p[1]) && IsCont(p[2])) ? 3 : 0;
    if (b == 0xF0)
        return (left >= 4 && p[1] >= 0x90 && p[1] <= 0xBF && IsCont(p[2]) && IsCont(p[3])) ? 4 : 0;
    if (b >= 0xF1 && b <= 0xF3)
        return (left >= 4 && IsCont(p[1]) && IsCont(p[2]) && IsCont(p[3])) ? 4 : 0;
    if (b == 0xF4)
        return (left >= 4 && p[1] >= 0x80 && p[1] <= 0x8F && IsCont(p[2]) && IsCont(p[3])) ? 4 : 0;
    return 0;  // 80-C1, F5-FF
}

int Utf8Kind(std::string_view S) {
    const std::size_t n = S.size();
    std::size_t i = SkipAscii(S.data(), 0, n);
    if (i == n) return 0;
    while (i < n) {
        const std::size_t len = Utf8SequenceLength(S, i);
        if (len == 0) return 2;
        i = SkipAscii(S.data(), i + len, n);
    }
    return 1;
}

bool IsUtf8(std::string_view S) { return Utf8Kind(S) == 1; }

bool IsUtf8Text(std::string_view S) { return Utf8Kind(S) == 1; }

char32_t DecodeUtf8At(std::string_view S, std::size_t Pos, std::size_t& Length) {
    const std::size_t len = Utf8SequenceLength(S, Pos);
    if (len == 0) {
        // A bad byte counts as one consumed, so a caller's loop moves on. E2 82 at the end of a
        // text thus gives U+FFFD twice.
        Length = Pos < S.size() ? 1 : 0;
        return Length ? 0xFFFD : 0;
    }
    Length = len;
    const auto* p = reinterpret_cast<const unsigned char*>(S.data()) + Pos;
    switch (len) {
        case 1:
            return p[0];
        case 2:
            return (char32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
        case 3:
            // E2 82 AC gives 0x2000 + 0x80 + 0x2C = 0x20AC.
            return (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        default:
            return (char32_t(p[0] & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) |
                   (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
    }
}

void AppendUtf8(std::string& Out, char32_t C) {
    if (C > 0x10FFFF) C = 0xFFFD;
    if (C < 0x80) {
        Out.push_back(static_cast<char>(C));
    } else if (C < 0x800) {
        Out.push_back(static_cast<char>(0xC0 | (C >> 6)));
        Out.push_back(static_cast<char>(0x80 | (C & 0x3F)));
    } else if (C < 0x10000) {
        Out.push_back(static_cast<char>(0xE0 | (C >> 12)));
        Out.push_back(static_cast<char>(0x80 | ((C >> 6) & 0x3F)));
        Out.push_back(static_cast<char>(0x80 | (C & 0x3F)));
    } else {
        Out.push_back(static_cast<char>(0xF0 | (C >> 18)));
        Out.push_back(static_cast<char>(0x80 | ((C >> 12) & 0x3F)));
        Out.push_back(static_cast<char>(0x80 | ((C >> 6) & 0x3F)));
        Out.push_back(static_cast<char>(0x80 | (C & 0x3F)));
    }
}

std::string WideToUtf8(std::u16string_view W) {
    std::string out;
    out.reserve(W.size());
    for (std::size_t i = 0; i < W.size(); ++i) {
        char32_t c = W[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < W.size() && W[i + 1] >= 0xDC00 &&
            W[i + 1] <= 0xDFFF) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
            // extra step of i skips the low half.
            c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(W[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        AppendUtf8(out, c);
    }
    return out;
}

std::u16string Utf8ToWide(std::string_view S) {
    std::u16string out;
    out.reserve(S.size());
    std::size_t i = 0;
    while (i < S.size()) {
        std::size_t len = 0;
        const char32_t c = DecodeUtf8At(S, i, len);
        i += len;
        // The decoder yields at most 0x10FFFF, so the difference fits the twenty bits of a pair. A
        // surrogate encoded in three bytes takes the other branch and comes out as a single unit,
        // unchanged.
        if (c >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

}  // namespace tw
