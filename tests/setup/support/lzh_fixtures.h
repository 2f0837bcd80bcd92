// Test data and outside tools for the LZH codec tests: the input cases, an LHA archive with
// one level-0 "-lh1-" member around a packed stream (so that Debian's lhasa can check it), and
// the jlha library's encoder as a reference.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace twtest {

struct LzhCase {
    std::string name;
    std::string data;
};

// The inputs every codec test runs: empty, one byte, 4,096 and 4,097 bytes, runs longer than
// the longest match, blanks first (matches into the ring's starting blanks), random data
// around the first tree rebuild, and mixed text.
const std::vector<LzhCase>& LzhCases();

// Deterministic text of about `size` bytes: words from a small vocabulary in sentences.
std::string MakeText(std::size_t size, std::uint32_t seed);
// Deterministic bytes without structure.
std::string MakeRandomBytes(std::size_t size, std::uint32_t seed);

// CRC-16 as LHA archives use it (polynomial 0xA001, reflected, starting at 0).
std::uint16_t LhaCrc16(const std::string& data);
// An LHA archive holding one level-0 member "-lh1-" named `name` whose packed stream is
// `packed` and whose original bytes are `original`.
std::string LhaLevel0Archive(const std::string& name, const std::string& packed,
                             const std::string& original);

// Packs each input with jlha's -lh1- encoder in one Java run; answers the packed streams in
// input order. Fails the calling test when Java or the library is missing.
std::vector<std::string> JlhaEncode(const std::vector<std::string>& inputs,
                                    const std::filesystem::path& work);

}  // namespace twtest
