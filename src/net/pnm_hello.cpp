#include "net/pnm_hello.h"

#include <cstdint>
#include <cstdio>

namespace tw {

namespace {

// What differs between the two hello variants.
struct HelloVariantData {
    const char* challenge;         // 32 characters
    const char* time;              // "hh:mm:ss"
    std::uint8_t clientId[16];     // chunk 0x0018
    std::uint8_t clientTail[4];    // after the 00 00 that follows it
};

constexpr HelloVariantData kVariants[2] = {
    {"7c1e4a90b35d2f68e04a9c17d5b3826f", "15:40:27",
     {0x3A, 0x91, 0x0C, 0x5E, 0x72, 0xB4, 0x18, 0xD6, 0x4F, 0xE3, 0x27, 0x8A, 0x60, 0x1D, 0x95, 0xC2},
     {0x00, 0x00, 0x13, 0x7E}},
    {"f3a08c5e61d94b27a0e5c3d8197b46e2", "16:39:02",
     {0xB7, 0x2E, 0x64, 0x09, 0xDA, 0x53, 0x8F, 0x31, 0xC6, 0x0B, 0x7D, 0xA2, 0x45, 0xE9, 0x1F, 0x68},
     {0x00, 0x00, 0x2C, 0x91}},
};

constexpr struct {
    std::uint16_t value;
    const char* codec;
} kCodecs[21] = {
    {0x0090, "pnrv"}, {0x0064, "dnet"}, {0x0046, "pnrv"}, {0x0032, "dnet"}, {0x002B, "pnrv"},
    {0x0028, "dnet"}, {0x0024, "pnrv"}, {0x0019, "dnet"}, {0x0018, "pnrv"}, {0x0014, "sipr"},
    {0x0014, "dnet"}, {0x0024, "28_8"}, {0x0012, "pnrv"}, {0x000F, "dnet"}, {0x000A, "sipr"},
    {0x000A, "dnet"}, {0x0008, "sipr"}, {0x0006, "sipr"}, {0x0012, "lpcJ"}, {0x0007, "05_6"},
    {0x078A, "pnrv"},
};

constexpr std::string_view kClientName = "WinNT_5.1_6.0.12.1056_RealPlayer_RN30PD_en-US_686";

void PutU16(std::string& s, std::uint32_t v) {
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
    s.push_back(static_cast<char>(v & 0xFF));
}
void Chunk(std::string& s, std::uint32_t type, std::uint32_t length) {
    PutU16(s, type);
    PutU16(s, length);
}

}  // namespace

std::string BuildPnmHello(std::string_view path, PnmHelloVariant variant, int day, int month, int year) {
    if (path.size() > 0xFFFF) return {};
    const HelloVariantData& v = kVariants[variant == PnmHelloVariant::Second ? 1 : 0];
    std::string s = "PNA";
    s += std::string_view("\x00\x0A\x00\x14\x00\x02\x00\x01", 8);
    Chunk(s, 0x0004, 32);
    s += v.challenge;
    Chunk(s, 0x0003, 126);
    for (const auto& c : kCodecs) {
        PutU16(s, c.value);
        s += c.codec;
    }
    for (const std::uint32_t type : {0x000A, 0x000C, 0x000D}) Chunk(s, type, 0);
    Chunk(s, 0x0016, 2);
    PutU16(s, 1);
    Chunk(s, 0x0017, 27);
    if (year < 1000 || year > 9999) year = 2009;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%02d/%02d/%04d:%s 03:00]", (day % 100 + 100) % 100,
                  (month % 100 + 100) % 100, year, v.time);
    s += stamp;
    Chunk(s, 0x0005, 4);
    PutU16(s, 0x0001);
    PutU16(s, 0xC200);
    for (const std::uint32_t type : {0x0008, 0x000E, 0x000F, 0x0011, 0x0010, 0x0015, 0x0012}) Chunk(s, type, 0);
    Chunk(s, 0x0013, 36);
    s += "00000000-0000-0000-0000-000000000000";
    Chunk(s, 0x0018, 16);
    s.append(reinterpret_cast<const char*>(v.clientId), 16);
    PutU16(s, 0);
    s.append(reinterpret_cast<const char*>(v.clientTail), 4);
    s += "c";
    PutU16(s, static_cast<std::uint32_t>(kClientName.size()));
    s += kClientName;
    s += std::string_view("l\0\0", 3);
    s += "R";
    PutU16(s, static_cast<std::uint32_t>(path.size()));
    s += path;
    s += "y";
    return s;
}

}  // namespace tw
