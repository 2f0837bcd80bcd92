#include "net/pnm_hello.h"

#include <cstdint>
#include <cstdio>

#include "net/pnm_constants.h"

namespace tw {

namespace {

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
    const PnmHelloVariantData& v = kPnmHelloVariants[variant == PnmHelloVariant::Second ? 1 : 0];
    std::string s = "PNA";
    s += std::string_view("\x00\x0A\x00\x14\x00\x02\x00\x01", 8);
    Chunk(s, 0x0004, 32);
    s += v.challenge;
    Chunk(s, 0x0003, 126);
    for (const auto& c : kPnmCodecs) {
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
    PutU16(s, static_cast<std::uint32_t>(kPnmClientName.size()));
    s += kPnmClientName;
    s += std::string_view("l\0\0", 3);
    s += "R";
    PutU16(s, static_cast<std::uint32_t>(path.size()));
    s += path;
    s += "y";
    return s;
}

}  // namespace tw
