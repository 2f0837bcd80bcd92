// The coding model shared by the LZH decoder and encoder: LZSS over a 4,096-byte ring whose
// literals and match lengths are coded by one adaptive Huffman tree of 314 symbols, and whose
// match positions carry their upper six bits in a fixed prefix code and their lower six bits
// as they are.
//
// The tree keeps its nodes in one array ordered by frequency; siblings sit side by side at an
// even and the following odd index, so the bit that leads from a node to a child is the
// child's index parity. A symbol's frequency rises by one each time it is coded, and the tree
// is rebuilt with halved frequencies when the root's count reaches kLzhMaxFreq. Encoder and
// decoder make the same updates in the same order, so they always hold the same tree.
#pragma once

#include <array>
#include <cstdint>

namespace tw {

inline constexpr int kLzhRingSize = 4096;  // N: the ring buffer (the longest distance + 1)
inline constexpr int kLzhMaxMatch = 60;    // F: the longest match
inline constexpr int kLzhMinMatch = 3;     // a shorter repeat is coded as literals
// Bytes before the first write position that start as blanks (0x20): 4,036.
inline constexpr int kLzhStartPosition = kLzhRingSize - kLzhMaxMatch;
// Symbols: 256 literal bytes, then the match lengths 3..60.
inline constexpr int kLzhSymbols = 256 - kLzhMinMatch + 1 + kLzhMaxMatch;  // 314
inline constexpr int kLzhFirstLengthSymbol = 256;
inline constexpr int kLzhNodes = 2 * kLzhSymbols - 1;  // T = 627
inline constexpr int kLzhRoot = kLzhNodes - 1;         // R = 626
// The root's frequency at which the tree is rebuilt with halved counts.
inline constexpr int kLzhMaxFreq = 0x8000;
// The longest distance a match may reach back: the whole ring less the look-ahead.
inline constexpr int kLzhMaxDistance = kLzhRingSize - kLzhMaxMatch;

// The upper six bits of a match position are coded by a fixed prefix code read from the next
// eight bits: kLzhPositionUpper[b] is the value and kLzhPositionBits[b] the code's length plus
// the length of the six bits that follow less two (the standard tables of the format).
struct LzhPositionTables {
    std::array<std::uint8_t, 256> upper{};  // d_code
    std::array<std::uint8_t, 256> bits{};   // d_len
    // For the encoder: the code of each upper value, left-aligned in eight bits, and its length.
    std::array<std::uint8_t, 64> code{};
    std::array<std::uint8_t, 64> codeLength{};
};
const LzhPositionTables& LzhPositions();

// The adaptive Huffman tree.
struct LzhTree {
    std::uint16_t freq[kLzhNodes + 1];  // the last entry is a sentinel (0xFFFF)
    // A node's first child (the second is at +1), or kLzhNodes + symbol for a leaf.
    std::uint16_t son[kLzhNodes];
    // The parent of node i at prnt[i]; the node that holds leaf s at prnt[kLzhNodes + s].
    std::uint16_t prnt[kLzhNodes + kLzhSymbols];

    // Every symbol with frequency 1, in the starting shape.
    void Start();
    // Counts one more use of symbol s and restores the frequency order.
    void Update(int s);

private:
    void Rebuild();
};

}  // namespace tw
