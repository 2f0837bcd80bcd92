// Data and archive form for the LZH codec's tests and benchmark: deterministic text and bytes,
// and an LHA archive holding one level-0 "-lh1-" member around a packed stream (so that
// Debian's lhasa can check it). Plain functions: no test framework.
#pragma once

#include <cstdint>
#include <string>

namespace twtest {

// Deterministic text of `size` bytes: words from a small vocabulary in sentences.
std::string MakeText(std::size_t size, std::uint32_t seed);
// Deterministic bytes without structure.
std::string MakeRandomBytes(std::size_t size, std::uint32_t seed);

// CRC-16 as LHA archives use it (polynomial 0xA001, reflected, starting at 0).
std::uint16_t LhaCrc16(const std::string& data);
// An LHA archive holding one level-0 member "-lh1-" named `name` whose packed stream is
// `packed` and whose original bytes are `original`.
std::string LhaLevel0Archive(const std::string& name, const std::string& packed,
                             const std::string& original);

}  // namespace twtest
