/*
 * Makes repeatable input for the codec tests and wraps a packed stream so that an LHA tool accepts
 * it. Text and random bytes come from a seeded generator, so the same size and seed give the same
 * data on each run. The archive maker takes the packed stream together with the original bytes,
 * because the header carries both sizes and a CRC of the original.
 */
#include "setup/support/lha_format.h"

#include <array>
#include <random>

namespace twtest {

namespace {

std::string MakeTextBlock(std::size_t size, std::uint32_t seed) {
    static const char* const kWords[] = {
        "the",     "offline", "browser", "keeps",   "every", "page",    "of",     "a",
        "site",    "on",      "disk",    "links",   "are",   "rewritten", "so",   "that",
        "copy",    "browses", "without", "network", "queue", "project", "folder", "server",
        "archive", "install", "member",  "stream",  "tree",  "symbol",  "match",  "position"};
    std::mt19937 rng(seed);
    std::string text;
    // The last word can overrun the size by at most 10 bytes ("rewritten" and two more, begun one
    // byte short), so the 16 spare bytes avoid a reallocation.
    text.reserve(size + 16);
    int inSentence = 0;
    while (text.size() < size) {
        const char* w = kWords[rng() % (sizeof kWords / sizeof kWords[0])];
        std::string word = w;
        if (inSentence == 0) word[0] = char(word[0] - 'a' + 'A');
        text += word;
        // The limit is drawn anew after each word, so a sentence has 7 to 16 words.
        if (++inSentence > 6 + int(rng() % 10)) {
            text += (rng() % 5 == 0) ? ".\n" : ". ";
            inSentence = 0;
        } else {
            text += ' ';
        }
    }
    text.resize(size);
    return text;
}

}  // namespace

std::string MakeText(std::size_t size, std::uint32_t seed) {
    // Large texts repeat a 1 MB block, each copy rotated to another starting point: repeats
    // that far apart are out of the coder's reach, so the text codes like fresh text.
    constexpr std::size_t kBlock = 1u << 20;
    if (size <= kBlock) return MakeTextBlock(size, seed);
    const std::string block = MakeTextBlock(kBlock, seed);
    std::string text;
    text.reserve(size);
    for (std::size_t i = 0; text.size() < size; ++i) {
        // Each copy starts 102,947 bytes further on, modulo 1 MB: 0, 102,947, and at i = 11 it has
        // wrapped to 83,841. The step is odd and the block a power of two, so no start repeats
        // before 2^20 copies.
        const std::size_t turn = (i * 7919 * 13) % kBlock;
        text.append(block, turn, std::string::npos);
        text.append(block, 0, turn);
    }
    text.resize(size);
    return text;
}

std::string MakeRandomBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (char& c : s) c = char(rng() & 0xFF);
    return s;
}

std::uint16_t LhaCrc16(const std::string& data) {
    // Each entry is the effect of one whole byte, eight shifts done ahead; entry 1 comes to
    // 0xC0C1. The table is built on the first call and kept.
    static const auto table = [] {
        std::array<std::uint16_t, 256> t{};
        for (unsigned n = 0; n < 256; ++n) {
            unsigned c = n;
            for (int i = 0; i < 8; ++i) c = (c & 1) ? (c >> 1) ^ 0xA001 : c >> 1;
            t[n] = std::uint16_t(c);
        }
        return t;
    }();
    unsigned crc = 0;
    for (unsigned char b : data) crc = (crc >> 8) ^ table[(crc ^ b) & 0xFF];
    return std::uint16_t(crc);
}

namespace {

// Low byte first, as the LHA header stores its numbers; PutU32 relies on this for its two halves.
void PutU16(std::string& s, std::uint32_t v) {
    s.push_back(char(v & 0xFF));
    s.push_back(char((v >> 8) & 0xFF));
}
void PutU32(std::string& s, std::uint32_t v) {
    PutU16(s, v & 0xFFFF);
    PutU16(s, v >> 16);
}

}  // namespace

// The header size must fit one byte. It is 22 plus the name's length, so a name may have at most
// 233 bytes; "runs" gives 26.
std::string LhaLevel0Archive(const std::string& name, const std::string& packed,
                             const std::string& original) {
    std::string h;  // from the method on: what the header size and checksum cover
    h += "-lh1-";
    PutU32(h, std::uint32_t(packed.size()));
    PutU32(h, std::uint32_t(original.size()));
    // A fixed date, 1 January 2024, keeps the archive's bytes the same on each run. It comes to
    // 0x5821 and goes into the upper half; the lower half is the time, midnight.
    const std::uint32_t dosDate = ((2024 - 1980) << 9) | (1 << 5) | 1;
    PutU32(h, dosDate << 16);
    h.push_back(char(0x20));  // attribute: archive
    h.push_back(char(0));     // header level 0
    h.push_back(char(name.size()));
    h += name;
    // Taken over the original bytes, not the packed ones, so a tool that checks it has to unpack
    // the member correctly.
    PutU16(h, LhaCrc16(original));
    unsigned sum = 0;
    for (unsigned char b : h) sum += b;
    std::string out;
    out.push_back(char(h.size()));
    out.push_back(char(sum & 0xFF));
    out += h;
    out += packed;
    out.push_back(char(0));  // end of archive
    return out;
}

}  // namespace twtest
