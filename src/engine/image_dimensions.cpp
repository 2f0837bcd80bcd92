/*
 * Looks up a format name in the content type text and reads the size either at fixed offsets (GIF,
 * BMP, PNG) or by walking length-prefixed segments or boxes (JPEG, JPEG 2000). The walkers fill
 * local variables that GetImageDimensions copies out only on success. Nothing is remembered
 * between calls, so a caller with more data starts again from the first byte. Data that is too
 * short and data that is broken both give false.
 */
#include "engine/image_dimensions.h"

#include <climits>
#include <cstring>

namespace tw {

namespace {

// Case-sensitive: the type text must hold the format names in lower case.
bool Has(std::string_view S, std::string_view Sub) { return S.find(Sub) != std::string_view::npos; }

std::uint32_t Le16(const std::uint8_t* P) { return P[0] | (std::uint32_t(P[1]) << 8); }
std::uint32_t Be16(const std::uint8_t* P) { return (std::uint32_t(P[0]) << 8) | P[1]; }
std::uint32_t Le32(const std::uint8_t* P) {
    return P[0] | (std::uint32_t(P[1]) << 8) | (std::uint32_t(P[2]) << 16) |
           (std::uint32_t(P[3]) << 24);
}
std::uint32_t Be32(const std::uint8_t* P) {
    return (std::uint32_t(P[0]) << 24) | (std::uint32_t(P[1]) << 16) |
           (std::uint32_t(P[2]) << 8) | P[3];
}

// The outcome of the JPEG segment walk.
enum class TWalk { Found, GiveUp, GoOn };

// GiveUp ends the whole lookup, while GoOn (a scan or the end of the image came before any frame
// header) lets GetImageDimensions try the JPEG 2000 names too.
TWalk WalkJpeg(const std::uint8_t* D, std::size_t Size, std::int32_t& W, std::int32_t& H) {
    std::size_t Pos = 0;
    for (;;) {
        // Pos never passes Size, as each step below is checked; otherwise this unsigned
        // subtraction would wrap and let reads run past the data.
        if (Size - Pos < 2) return TWalk::GiveUp;
        const std::uint32_t V = Be16(D + Pos);
        if (V < 0xFF00) return TWalk::GiveUp;
        const std::uint32_t Low = V & 0xFF;
        if (Low == 0xD8) {
            Pos += 2;
            continue;
        }
        if (Low == 0xD9) return TWalk::GoOn;
        if (Size - Pos < 4) return TWalk::GiveUp;
        const std::uint32_t Len = Be16(D + Pos + 2);
        if (Len < 2) return TWalk::GiveUp;  // a segment can not be shorter than its length
        // C0 to CF are frame headers except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
        // coding conditioning).
        if (Low >= 0xC0 && Low <= 0xCF && Low != 0xC4 && Low != 0xC8 && Low != 0xCC) {
            // Marker 2, length 2, precision 1, height 2 and width 2 make 9 bytes, with the height
            // ahead of the width.
            if (Size - Pos < 9) return TWalk::GiveUp;
            H = std::int32_t(Be16(D + Pos + 5));
            W = std::int32_t(Be16(D + Pos + 7));
            return TWalk::Found;
        }
        // The length counts its own two bytes but not the marker: a segment at 2 with length 16
        // leads to 20.
        Pos += 2 + std::size_t(Len);
        if (Pos >= Size) return TWalk::GiveUp;
        if (Low == 0xDA) return TWalk::GoOn;
    }
}

// Same stepping as WalkJpeg, but 4F and D8 are markers without a length, and the size comes from
// segment 51.
bool WalkCodeStream(const std::uint8_t* D, std::size_t Size, std::int32_t& W, std::int32_t& H) {
    std::size_t Pos = 0;
    while (Size - Pos >= 2) {
        const std::uint32_t V = Be16(D + Pos);
        if (V < 0xFF00) return false;
        const std::uint32_t Low = V & 0xFF;
        if (Low == 0xD9 || Low == 0xDA) return false;
        if (Low == 0x4F || Low == 0xD8) {
            Pos += 2;
            continue;
        }
        if (Low == 0x51) {
            // The width at 6 and the height at 10 are four bytes each, so 14 bytes are needed.
            if (Size - Pos < 14) return false;
            W = std::int32_t(Be32(D + Pos + 6));
            H = std::int32_t(Be32(D + Pos + 10));
            return true;
        }
        if (Size - Pos < 4) return false;
        const std::uint32_t Len = Be16(D + Pos + 2);
        if (Len < 2) return false;
        Pos += 2 + std::size_t(Len);
        if (Pos >= Size) return false;
    }
    return false;
}

constexpr std::uint8_t kJp2Signature[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};

// A JP2 file: the boxes of the top level (and of the header superbox) are walked to the image
// header box or the code stream box.
bool WalkJp2Boxes(const std::uint8_t* D, std::size_t Begin, std::size_t End, std::int32_t& W,
                  std::int32_t& H, int Depth) {
    std::size_t Pos = Begin;
    while (End - Pos >= 8) {
        std::uint64_t Len = Be32(D + Pos);
        std::size_t Head = 8;
        // Length 1 means that the real length is a 64-bit number after the type, which makes the
        // box header 16 bytes.
        if (Len == 1) {
            if (End - Pos < 16) return false;
            Len = (std::uint64_t(Be32(D + Pos + 8)) << 32) | Be32(D + Pos + 12);
            Head = 16;
        } else if (Len == 0) {
            Len = End - Pos;  // the box runs to the end
        }
        // Keeps Body at or before BoxEnd and makes each step move forward.
        if (Len < Head) return false;
        const char* Type = reinterpret_cast<const char*>(D + Pos + 4);
        const std::size_t Body = Pos + Head;
        // A box reaching past the data is cut at End, so its first bytes can be used before the
        // rest arrives: with 100 bytes left and a length of 5000, BoxEnd is End.
        const std::size_t BoxEnd = Len > End - Pos ? End : Pos + std::size_t(Len);
        if (std::memcmp(Type, "ihdr", 4) == 0) {
            if (BoxEnd - Body < 8) return false;
            H = std::int32_t(Be32(D + Body));
            W = std::int32_t(Be32(D + Body + 4));
            return true;
        }
        // Depth allows one descent only; a nested jp2h is stepped over like an unknown box. The
        // answer is final: later boxes are not tried when the header holds no ihdr.
        if (std::memcmp(Type, "jp2h", 4) == 0 && Depth == 0)
            return WalkJp2Boxes(D, Body, BoxEnd, W, H, 1);
        if (std::memcmp(Type, "jp2c", 4) == 0) return WalkCodeStream(D + Body, BoxEnd - Body, W, H);
        // The next box starts beyond the data, so there is nothing to walk to yet.
        if (Len > End - Pos) return false;
        Pos += std::size_t(Len);
    }
    return false;
}

bool Jpeg2000(const std::uint8_t* D, std::size_t Size, std::int32_t& W, std::int32_t& H) {
    if (Size >= sizeof kJp2Signature && std::memcmp(D, kJp2Signature, sizeof kJp2Signature) == 0)
        return WalkJp2Boxes(D, 0, Size, W, H, 0);
    return WalkCodeStream(D, Size, W, H);
}

}  // namespace

bool GetImageDimensions(std::string_view T, const std::uint8_t* D, std::size_t Size,
                        std::int32_t& Width, std::int32_t& Height) {
    // Ten bytes are just what the GIF branch reads, up to the height at 8 and 9; the other
    // branches check further sizes themselves.
    if (!D || Size < 10) return false;
    std::int32_t W = 0, H = 0;
    if (Has(T, "gif")) {
        if (std::memcmp(D, "GIF", 3) != 0) return false;
        Width = std::int32_t(Le16(D + 6));
        Height = std::int32_t(Le16(D + 8));
        return true;
    }
    if (Has(T, "bmp") && Size > 32) {
        if (D[0] != 'B' || D[1] != 'M') return false;
        // A header size below 13 means the old 12-byte header, whose width and height are 16-bit.
        if (Le16(D + 14) < 13) {
            Width = std::int32_t(Le16(D + 18));
            Height = std::int32_t(Le16(D + 20));
        } else {
            W = std::int32_t(Le32(D + 18));
            H = std::int32_t(Le32(D + 22));
            // A negative height is a bitmap stored top-down; its rows are still -H.
            if (H == INT32_MIN) return false;
            // Assigned only after the height check, since INT32_MIN can not be negated and a
            // refused bitmap must leave the caller's values alone.
            Width = W;
            Height = H < 0 ? -H : H;
        }
        return true;
    }
    if (Has(T, "png")) {
        static constexpr std::uint8_t kSig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
        // IHDR must be the first chunk; its height ends at byte 24.
        if (Size < 24 || std::memcmp(D, kSig, 8) != 0 || std::memcmp(D + 12, "IHDR", 4) != 0)
            return false;
        Width = std::int32_t(Be32(D + 16));
        Height = std::int32_t(Be32(D + 20));
        return true;
    }
    if (Has(T, "jpeg") || Has(T, "jpg")) {
        const TWalk R = WalkJpeg(D, Size, W, H);
        if (R == TWalk::Found) {
            Width = W;
            Height = H;
            return true;
        }
        if (R == TWalk::GiveUp) return false;
    }
    if (Has(T, "j2c") || Has(T, "jp2") || Has(T, "j2k")) {
        if (Jpeg2000(D, Size, W, H)) {
            Width = W;
            Height = H;
            return true;
        }
        return false;
    }
    return false;
}

}  // namespace tw
