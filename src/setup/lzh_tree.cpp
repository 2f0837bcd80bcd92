// The adaptive Huffman tree and the position code tables of the LZH format.
#include "setup/lzh_tree.h"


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
    // The leaves, in their order, with halved counts (rounded up): still in rising order.
    std::uint16_t leafFreq[kLzhSymbols];
    std::uint16_t leafSon[kLzhSymbols];
    int leaves = 0;
    for (int i = 0; i < kLzhNodes; ++i) {
        if (son[i] >= kLzhNodes) {
            leafFreq[leaves] = std::uint16_t((freq[i] + 1) / 2);
            leafSon[leaves] = son[i];
            ++leaves;
        }
    }
    // Nodes are joined pairwise from the front: the m-th new node has the nodes at 2m and
    // 2m + 1 as children and their summed count. Every node goes after all nodes of a count
    // not greater than its own that exist when it is made: so in rising count, a leaf before a
    // new node of the same count, new nodes in the order they are made. Merging the leaves
    // with the new nodes in that order places every node once.
    int nextLeaf = 0;
    int nextNode = 0;  // the next new node to place
    for (int at = 0; at < kLzhNodes; ++at) {
        const bool nodeReady = 2 * nextNode + 1 < at;
        const unsigned nodeFreq =
            nodeReady ? unsigned(freq[2 * nextNode]) + freq[2 * nextNode + 1] : 0;
        if (nextLeaf < leaves && (!nodeReady || leafFreq[nextLeaf] <= nodeFreq)) {
            freq[at] = leafFreq[nextLeaf];
            son[at] = leafSon[nextLeaf];
            ++nextLeaf;
        } else {
            freq[at] = std::uint16_t(nodeFreq);
            son[at] = std::uint16_t(2 * nextNode);
            ++nextNode;
        }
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
