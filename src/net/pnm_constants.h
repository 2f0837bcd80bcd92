// Values of the PNM client that the protocol leaves to the client: the identifiers of the two
// hello variants, the codec list it offers, the name it gives, and the key of its answer to the
// server's challenge. Kept here, in one place, as data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tw {

// What differs between the two hello variants.
struct PnmHelloVariantData {
    const char* challenge;       // the client challenge, 32 characters
    const char* time;            // the time of the time stamp, "hh:mm:ss"
    std::uint8_t clientId[16];   // the value of chunk 0x0018
    std::uint8_t clientTail[4];  // the 4 bytes after the 00 00 that follows it
};

inline constexpr PnmHelloVariantData kPnmHelloVariants[2] = {
    {"7c1e4a90b35d2f68e04a9c17d5b3826f",
     "15:40:27",
     {0x3A, 0x91, 0x0C, 0x5E, 0x72, 0xB4, 0x18, 0xD6, 0x4F, 0xE3, 0x27, 0x8A, 0x60, 0x1D, 0x95,
      0xC2},
     {0x00, 0x00, 0x13, 0x7E}},
    {"f3a08c5e61d94b27a0e5c3d8197b46e2",
     "16:39:02",
     {0xB7, 0x2E, 0x64, 0x09, 0xDA, 0x53, 0x8F, 0x31, 0xC6, 0x0B, 0x7D, 0xA2, 0x45, 0xE9, 0x1F,
      0x68},
     {0x00, 0x00, 0x2C, 0x91}},
};

struct PnmCodecEntry {
    std::uint16_t value;
    const char* codec;  // 4 characters
};

// The codecs the hello offers, in order.
inline constexpr PnmCodecEntry kPnmCodecs[21] = {
    {0x0090, "pnrv"}, {0x0064, "dnet"}, {0x0046, "pnrv"}, {0x0032, "dnet"}, {0x002B, "pnrv"},
    {0x0028, "dnet"}, {0x0024, "pnrv"}, {0x0019, "dnet"}, {0x0018, "pnrv"}, {0x0014, "sipr"},
    {0x0014, "dnet"}, {0x0024, "28_8"}, {0x0012, "pnrv"}, {0x000F, "dnet"}, {0x000A, "sipr"},
    {0x000A, "dnet"}, {0x0008, "sipr"}, {0x0006, "sipr"}, {0x0012, "lpcJ"}, {0x0007, "05_6"},
    {0x078A, "pnrv"},
};

inline constexpr std::string_view kPnmClientName =
    "WinNT_5.1_6.0.12.1056_RealPlayer_RN30PD_en-US_686";

// The challenge answer: the last 32 challenge bytes and 16 zero bytes are XORed with the
// table; the MD5 input is the prefix, that block and 8 zero bytes.
inline constexpr std::size_t kPnmChallengeTableSize = 48;
inline constexpr std::size_t kPnmChallengePrefixSize = 8;
inline constexpr std::uint8_t kPnmChallengeTable[kPnmChallengeTableSize] = {
    0x18, 0x33, 0x30, 0x6E, 0x9E, 0x1D, 0xD5, 0xE7, 0x87, 0xFF, 0x24, 0x5D, 0x09, 0xED, 0xEB, 0xB1,
    0xCA, 0xAC, 0xDC, 0x45, 0xB3, 0xC8, 0x39, 0x3D, 0xCC, 0x5A, 0xB5, 0xB6, 0xD3, 0x2A, 0x6F, 0xE2,
    0xFE, 0x5E, 0x8A, 0x48, 0x68, 0xF8, 0x5A, 0xB7, 0x46, 0xA1, 0x62, 0x0E, 0x26, 0xD9, 0xAC, 0x26,
};
inline constexpr std::uint8_t kPnmChallengePrefix[kPnmChallengePrefixSize] = {
    0x3D, 0x54, 0xC0, 0x41, 0x3F, 0xB6, 0x02, 0xB9,
};

}  // namespace tw
