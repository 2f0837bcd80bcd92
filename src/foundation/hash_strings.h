// THashStrings: a set of strings that keeps no strings, only a 64-bit key folded from each
// string's MD5 digest, in a balanced (AVL) binary tree of 16-byte nodes carved out of large
// blocks. The keys are digests anyone can compute, so a page can list its links in key order:
// the balance keeps every add and look-up logarithmic whatever the order (an unbalanced tree
// would become a list). The balance of a node lives in the top bits of its two child fields;
// the saved form holds the keys only and is the same as before. Two strings with the same key count as the same string. The seen-URL and file-name
// sets of a run, the overflow-folder name sets and the exporter's caches are such sets.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/file_util.h"

namespace tw {

// One node as it lies in a block and in a saved set: the key (high word, low word) and the
// two children as node ids (0 for none) in the low 31 bits, the balance in the top bits.
// Saved sets carry zeros in the child fields.
struct THashNode {
    uint32_t KeyHigh;
    uint32_t KeyLow;
    uint32_t Left;
    uint32_t Right;
};
static_assert(sizeof(THashNode) == 16, "a node is 16 bytes on every platform");

// A node id: 1 + the node's storage position (blocks filled in order); 0 stands for none.
using THashNodeId = uint32_t;

// Result of reading a saved set.
enum class THashLoadResult {
    Ok,
    Damaged,  // truncated, inconsistent or lying data: the set is left empty
};

class THashStrings {
public:
    static constexpr int32_t kDefaultBlockSize = 65536;

    // BlockSize below 1,024 or above 10,000,000 becomes 65,536; other sizes are rounded up to a
    // multiple of 16. The set starts empty with one block allocated.
    explicit THashStrings(int32_t blockSize = 0);
    ~THashStrings();
    THashStrings(const THashStrings&) = delete;
    THashStrings& operator=(const THashStrings&) = delete;

    // Locked operations, safe to call from several threads at once.
    // Stores the key of S unless it is already present.
    void Add(std::string_view s);
    // Whether the key of S is present.
    bool Contains(std::string_view s);
    // When the key of S is present, adds 1 to that node's key in place, so S is no longer
    // found (the node keeps counting); a later Add of S stores it again.
    void Invalidate(std::string_view s);

    // Everything below takes no lock: callers use it only while no other thread uses the set.

    // Frees every block but one: empty tree, count 0.
    void Clear();

    // The 64-bit key of S: MD5 digest read as four little-endian words D0..D3, high word
    // D0+D2, low word D1+D3 (each modulo 2^32).
    static uint64_t KeyOf(std::string_view s);
    // Whether Key is in the tree.
    bool HasKey(uint64_t key) const;
    // The node holding Key, nullptr when none.
    THashNode* FindNode(uint64_t key);
    // Stores a node with Key and no children at the end of the last block and returns its id;
    // a block that becomes full is followed at once by a new empty block. Does not link it.
    THashNodeId NewNode(uint64_t key);
    // Links a stored node into the tree; a node whose key is already present is left out and
    // not counted.
    void InsertNode(THashNodeId id);
    // The id of the node holding Key, 0 when none.
    THashNodeId IdOf(uint64_t key) const { return FindId(key); }

    // A number the owner keeps beside a node (the visited set keeps a found link's levels
    // there): kNoValue until set. Clear and a load forget every value; the saved form holds
    // none. The values of a block of nodes are made with the first value set in it, so a set
    // that keeps none costs nothing for them.
    static constexpr int32_t kNoValue = INT32_MIN;
    int32_t ValueOf(THashNodeId id) const;
    void SetValue(THashNodeId id, int32_t value);
    void ClearValues() { values_.clear(); }

    // Writes the set at the current position of F: used bytes of the last block, node count,
    // block count (u32 little-endian each), then every block whole. False when a write fails.
    bool SaveToFile(FileHandle f) const;
    // Reads a set written by SaveToFile with the same block size from the current position of
    // F, replacing the contents. Damaged data leaves the set empty.
    THashLoadResult LoadFromFile(FileHandle f);

    // The same layout appended to / read from memory. LoadFromBytes sets *consumed (when
    // given) to the number of bytes the set took.
    void SaveToBytes(std::string& out) const;
    THashLoadResult LoadFromBytes(std::string_view data, size_t* consumed = nullptr);

    // Number of keys in the tree.
    int32_t Count() const { return count_; }
    int32_t BlockSize() const { return blockSize_; }
    // Levels of the tree (0 when empty), for measurements and tests.
    int Height() const;
    // Bytes of node storage held (whole blocks), for measurements.
    int64_t BlockBytes() const { return int64_t(blocks_.size()) * blockSize_; }

    // A number the owner may keep with the set (the queue keeps a project id there).
    uint32_t Tag = 0;

private:
    class Source;
    class MemorySource;
    class FileSource;

    THashNode& NodeAt(THashNodeId id) const;
    THashNodeId FindId(uint64_t key) const;
    THashNodeId Rotate(THashNodeId x, bool right);
    void AddBlock();
    template <class Sink>
    bool Save(Sink& sink) const;
    THashLoadResult Load(Source& src);

    std::vector<std::unique_ptr<THashNode[]>> blocks_;
    // The values of the nodes of blocks_[i] in values_[i] (null or missing: none set).
    std::vector<std::unique_ptr<int32_t[]>> values_;
    THashNodeId root_ = 0;
    int32_t used_ = 0;  // bytes used in the last block, a multiple of 16
    mutable std::mutex lock_;
    int32_t blockSize_;
    int32_t count_ = 0;
    uint32_t nodesPerBlock_;
    int blockShift_ = -1;  // log2(nodesPerBlock_) when that is a power of two
};

// std::hash of Text. A found link's URL is hashed by each per-thread table on its way (its
// URL form, its filter decision, its local name and path form): the thread's last text and its
// hash are kept (texts of up to 512 bytes), and the same text again is answered by comparing it.
std::size_t RecentTextHash(std::string_view Text);

}  // namespace tw
