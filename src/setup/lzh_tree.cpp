// The adaptive Huffman tree and the position code tables of the LZH format.
#include "setup/lzh_tree.h"

#include <cstring>

namespace tw {

namespace {

// The position code: how many of the 256 eight-bit prefixes each group of upper values takes,
// how many values the group has, and the code length of its values.
struct PositionGroup {
    int values;
    int prefixesEach;
    int codeLength;
};
constexpr PositionGroup kPositionGroups[] = {
    {1, 32, 3},   // upper 0
    {3, 16, 4},   // 1..3
    {8, 8, 5},    // 4..11
    {12, 4, 6},   // 12..23
    {24, 2, 7},   // 24..47
    {16, 1, 8},   // 48..63
};

LzhPositionTables MakePositionTables() {
    LzhPositionTables t;
    int prefix = 0;
    int upper = 0;
    for (const PositionGroup& g : kPositionGroups) {
        for (int v = 0; v < g.values; ++v, ++upper) {
            t.code[upper] = std::uint8_t(prefix);
            t.codeLength[upper] = std::uint8_t(g.codeLength);
            for (int k = 0; k < g.prefixesEach; ++k, ++prefix) {
                t.upper[prefix] = std::uint8_t(upper);
                // The decoder reads eight bits, then codeLength - 2 more: the code and the
                // six low bits in all.
                t.bits[prefix] = std::uint8_t(g.codeLength);
            }
        }
    }
    return t;
}

}  // namespace

const LzhPositionTables& LzhPositions() {
    static const LzhPositionTables tables = MakePositionTables();
    return tables;
}

void LzhTree::Start() {
    for (int i = 0; i < kLzhSymbols; ++i) {
        freq[i] = 1;
        son[i] = std::uint16_t(i + kLzhNodes);
        prnt[i + kLzhNodes] = std::uint16_t(i);
    }
    for (int i = 0, j = kLzhSymbols; j <= kLzhRoot; i += 2, ++j) {
        freq[j] = std::uint16_t(freq[i] + freq[i + 1]);
        son[j] = std::uint16_t(i);
        prnt[i] = prnt[i + 1] = std::uint16_t(j);
    }
    freq[kLzhNodes] = 0xFFFF;
    prnt[kLzhRoot] = 0;
}

void LzhTree::Rebuild() {
    // The leaves move to the front in their order, with halved counts (rounded up).
    int j = 0;
    for (int i = 0; i < kLzhNodes; ++i) {
        if (son[i] >= kLzhNodes) {
            freq[j] = std::uint16_t((freq[i] + 1) / 2);
            son[j] = son[i];
            ++j;
        }
    }
    // Pairs are joined from the front; each new node goes just after the last node whose
    // count is not greater than its own, which keeps the array ordered.
    for (int i = 0, node = kLzhSymbols; node < kLzhNodes; i += 2, ++node) {
        const unsigned f = unsigned(freq[i]) + freq[i + 1];
        int k = node - 1;
        while (f < freq[k]) --k;
        ++k;
        const std::size_t moved = std::size_t(node - k) * sizeof(std::uint16_t);
        std::memmove(&freq[k + 1], &freq[k], moved);
        freq[k] = std::uint16_t(f);
        std::memmove(&son[k + 1], &son[k], moved);
        son[k] = std::uint16_t(i);
    }
    for (int i = 0; i < kLzhNodes; ++i) {
        const int k = son[i];
        if (k >= kLzhNodes) {
            prnt[k] = std::uint16_t(i);
        } else {
            prnt[k] = prnt[k + 1] = std::uint16_t(i);
        }
    }
}

void LzhTree::Update(int s) {
    if (freq[kLzhRoot] == kLzhMaxFreq) Rebuild();
    int c = prnt[s + kLzhNodes];
    do {
        const unsigned k = ++freq[c];
        // When the count passed its right-hand neighbour, the node changes places with the
        // last node of a lower count, taking its subtree along.
        if (k > freq[c + 1]) {
            int l = c + 1;
            while (k > freq[l + 1]) ++l;
            freq[c] = freq[l];
            freq[l] = std::uint16_t(k);

            const int i = son[c];
            prnt[i] = std::uint16_t(l);
            if (i < kLzhNodes) prnt[i + 1] = std::uint16_t(l);
            const int j = son[l];
            son[l] = std::uint16_t(i);
            prnt[j] = std::uint16_t(c);
            if (j < kLzhNodes) prnt[j + 1] = std::uint16_t(c);
            son[c] = std::uint16_t(j);
            c = l;
        }
        c = prnt[c];
    } while (c != 0);
}

}  // namespace tw
