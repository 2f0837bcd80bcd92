#include "foundation/hash_strings.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "platform/digest.h"

namespace tw {

namespace {

constexpr int32_t kMinBlockSize = 1024;
constexpr int32_t kMaxBlockSize = 10000000;
// Node ids are 32-bit and the count is a signed 32-bit number.
constexpr uint64_t kMaxNodes = 0x7FFFFFFF;

inline uint64_t KeyOfNode(const THashNode& n) { return (uint64_t(n.KeyHigh) << 32) | n.KeyLow; }

inline uint32_t ReadLe32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void PutLe32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// The child fields hold node ids below 2^31; their top bits carry the node's balance: the top
// bit of Left set means the left subtree is one level deeper, of Right the right one.
constexpr uint32_t kIdMask = 0x7FFFFFFF;
constexpr uint32_t kHeavy = 0x80000000;
// An AVL tree of 2^31 nodes is at most 45 levels deep.
constexpr int kMaxDepth = 64;

inline uint32_t LeftOf(const THashNode& n) { return n.Left & kIdMask; }
inline uint32_t RightOf(const THashNode& n) { return n.Right & kIdMask; }
inline int BalanceOf(const THashNode& n) {
    return ((n.Right & kHeavy) ? 1 : 0) - ((n.Left & kHeavy) ? 1 : 0);
}
inline void SetBalance(THashNode& n, int b) {
    n.Left = LeftOf(n) | (b < 0 ? kHeavy : 0);
    n.Right = RightOf(n) | (b > 0 ? kHeavy : 0);
}
inline void SetLeft(THashNode& n, uint32_t id) { n.Left = id | (n.Left & kHeavy); }
inline void SetRight(THashNode& n, uint32_t id) { n.Right = id | (n.Right & kHeavy); }

std::unique_ptr<THashNode[]> NewBlock(uint32_t nodes) {
    return std::unique_ptr<THashNode[]>(new THashNode[nodes]());
}

}  // namespace

// Where a saved set is read from: Read gives the number of bytes it could deliver.
class THashStrings::Source {
public:
    virtual ~Source() = default;
    virtual size_t Read(void* buf, size_t n) = 0;
    bool ReadWord(uint32_t& v) {
        unsigned char b[4];
        if (Read(b, 4) != 4) return false;
        v = ReadLe32(b);
        return true;
    }
};

class THashStrings::MemorySource : public THashStrings::Source {
public:
    explicit MemorySource(std::string_view d) : data_(d) {}
    size_t Read(void* buf, size_t n) override {
        n = std::min(n, data_.size() - pos_);
        if (n) std::memcpy(buf, data_.data() + pos_, n);
        pos_ += n;
        return n;
    }
    size_t Position() const { return pos_; }

private:
    std::string_view data_;
    size_t pos_ = 0;
};

class THashStrings::FileSource : public THashStrings::Source {
public:
    explicit FileSource(FileHandle f) : f_(f) {}
    size_t Read(void* buf, size_t n) override {
        size_t done = 0;
        while (done < n) {
            int64_t got = 0;
            if (!ReadSome(f_, static_cast<char*>(buf) + done, int64_t(n - done), got) || got <= 0)
                break;
            done += size_t(got);
        }
        return done;
    }

private:
    FileHandle f_;
};

THashStrings::THashStrings(int32_t blockSize) {
    if (blockSize < kMinBlockSize || blockSize > kMaxBlockSize) blockSize = kDefaultBlockSize;
    blockSize = (blockSize + 15) / 16 * 16;
    blockSize_ = blockSize;
    nodesPerBlock_ = static_cast<uint32_t>(blockSize / 16);
    if (std::has_single_bit(nodesPerBlock_)) blockShift_ = std::countr_zero(nodesPerBlock_);
    blocks_.push_back(NewBlock(nodesPerBlock_));
}

THashStrings::~THashStrings() = default;

uint64_t THashStrings::KeyOf(std::string_view s) {
    unsigned char d[16];
    Md5Into(s.data(), s.size(), d);
    uint32_t high = ReadLe32(d) + ReadLe32(d + 8);
    uint32_t low = ReadLe32(d + 4) + ReadLe32(d + 12);
    return (uint64_t(high) << 32) | low;
}

THashNode& THashStrings::NodeAt(THashNodeId id) const {
    uint32_t index = id - 1;
    if (blockShift_ >= 0) return blocks_[index >> blockShift_][index & (nodesPerBlock_ - 1)];
    return blocks_[index / nodesPerBlock_][index % nodesPerBlock_];
}

THashNodeId THashStrings::FindId(uint64_t key) const {
    THashNodeId id = root_;
    while (id) {
        const THashNode& n = NodeAt(id);
        uint64_t k = KeyOfNode(n);
        if (key == k) return id;
        id = key < k ? LeftOf(n) : RightOf(n);
    }
    return 0;
}

// Rebalances the subtree at X, two levels deeper on the side Right says; answers its new top.
THashNodeId THashStrings::Rotate(THashNodeId x, bool right) {
    THashNode& nx = NodeAt(x);
    if (right) {
        THashNodeId z = RightOf(nx);
        THashNode& nz = NodeAt(z);
        if (BalanceOf(nz) >= 0) {  // single rotation to the left
            SetRight(nx, LeftOf(nz));
            SetLeft(nz, x);
            SetBalance(nx, 0);
            SetBalance(nz, 0);
            return z;
        }
        THashNodeId y = LeftOf(nz);  // double rotation
        THashNode& ny = NodeAt(y);
        int by = BalanceOf(ny);
        SetLeft(nz, RightOf(ny));
        SetRight(nx, LeftOf(ny));
        SetLeft(ny, x);
        SetRight(ny, z);
        SetBalance(nx, by > 0 ? -1 : 0);
        SetBalance(nz, by < 0 ? 1 : 0);
        SetBalance(ny, 0);
        return y;
    }
    THashNodeId z = LeftOf(nx);
    THashNode& nz = NodeAt(z);
    if (BalanceOf(nz) <= 0) {  // single rotation to the right
        SetLeft(nx, RightOf(nz));
        SetRight(nz, x);
        SetBalance(nx, 0);
        SetBalance(nz, 0);
        return z;
    }
    THashNodeId y = RightOf(nz);
    THashNode& ny = NodeAt(y);
    int by = BalanceOf(ny);
    SetRight(nz, LeftOf(ny));
    SetLeft(nx, RightOf(ny));
    SetRight(ny, x);
    SetLeft(ny, z);
    SetBalance(nx, by < 0 ? 1 : 0);
    SetBalance(nz, by > 0 ? -1 : 0);
    SetBalance(ny, 0);
    return y;
}

int THashStrings::Height() const {
    // Along the heavier side at each level: the longest way down in a balanced tree.
    int h = 0;
    for (THashNodeId id = root_; id; ++h) {
        const THashNode& n = NodeAt(id);
        id = BalanceOf(n) < 0 ? LeftOf(n) : (RightOf(n) ? RightOf(n) : LeftOf(n));
    }
    return h;
}

bool THashStrings::HasKey(uint64_t key) const { return FindId(key) != 0; }

THashNode* THashStrings::FindNode(uint64_t key) {
    THashNodeId id = FindId(key);
    return id ? &NodeAt(id) : nullptr;
}

int32_t THashStrings::ValueOf(THashNodeId id) const {
    if (!id) return kNoValue;
    const uint32_t index = id - 1;
    const size_t block = index / nodesPerBlock_;
    if (block >= values_.size() || !values_[block]) return kNoValue;
    return values_[block][index % nodesPerBlock_];
}

void THashStrings::SetValue(THashNodeId id, int32_t value) {
    if (!id) return;
    const uint32_t index = id - 1;
    const size_t block = index / nodesPerBlock_;
    if (block >= blocks_.size()) return;
    if (block >= values_.size()) values_.resize(blocks_.size());
    if (!values_[block]) {
        values_[block] = std::make_unique<int32_t[]>(nodesPerBlock_);
        std::fill_n(values_[block].get(), nodesPerBlock_, kNoValue);
    }
    values_[block][index % nodesPerBlock_] = value;
}

void THashStrings::AddBlock() { blocks_.push_back(NewBlock(nodesPerBlock_)); }

THashNodeId THashStrings::NewNode(uint64_t key) {
    uint64_t stored = uint64_t(blocks_.size() - 1) * nodesPerBlock_ + uint32_t(used_) / 16;
    if (stored >= kMaxNodes) return 0;
    THashNode& n = blocks_.back()[used_ / 16];
    n.KeyHigh = static_cast<uint32_t>(key >> 32);
    n.KeyLow = static_cast<uint32_t>(key);
    n.Left = 0;
    n.Right = 0;
    used_ += 16;
    if (used_ >= blockSize_) {
        used_ = 0;
        AddBlock();
    }
    return static_cast<THashNodeId>(stored + 1);
}

void THashStrings::InsertNode(THashNodeId id) {
    if (!id) return;
    THashNode& node = NodeAt(id);
    if (!root_) {
        root_ = id;
        ++count_;
        return;
    }
    // Walk down as a plain search tree, remembering the way; then mend the balance upwards.
    // Keys stay in key order (an in-place Invalidate keeps its node where it is), and the
    // depth stays logarithmic whatever order the keys come in.
    uint64_t key = KeyOfNode(node);
    THashNodeId path[kMaxDepth];
    bool wentRight[kMaxDepth];
    int depth = 0;
    THashNodeId at = root_;
    for (;;) {
        THashNode& n = NodeAt(at);
        uint64_t k = KeyOfNode(n);
        if (key == k) return;
        bool right = key > k;
        path[depth] = at;
        wentRight[depth] = right;
        ++depth;
        THashNodeId child = right ? RightOf(n) : LeftOf(n);
        if (!child) {
            right ? SetRight(n, id) : SetLeft(n, id);
            break;
        }
        if (depth == kMaxDepth) return;  // cannot happen in a balanced tree
        at = child;
    }
    ++count_;
    for (int i = depth - 1; i >= 0; --i) {
        THashNode& p = NodeAt(path[i]);
        int b = BalanceOf(p) + (wentRight[i] ? 1 : -1);
        if (b == 0) {
            SetBalance(p, 0);
            return;
        }
        if (b == 1 || b == -1) {
            SetBalance(p, b);
            continue;  // this subtree grew: its parent learns of it
        }
        THashNodeId top = Rotate(path[i], wentRight[i]);
        if (i == 0) {
            root_ = top;
        } else {
            THashNode& g = NodeAt(path[i - 1]);
            wentRight[i - 1] ? SetRight(g, top) : SetLeft(g, top);
        }
        return;  // after a rotation the subtree has its old height again
    }
}

void THashStrings::Add(std::string_view s) {
    std::lock_guard<std::mutex> g(lock_);
    uint64_t key = KeyOf(s);
    if (!HasKey(key)) InsertNode(NewNode(key));
}

bool THashStrings::Contains(std::string_view s) {
    std::lock_guard<std::mutex> g(lock_);
    return HasKey(KeyOf(s));
}

void THashStrings::Invalidate(std::string_view s) {
    std::lock_guard<std::mutex> g(lock_);
    THashNode* n = FindNode(KeyOf(s));
    if (!n) return;
    uint64_t k = KeyOfNode(*n) + 1;
    n->KeyHigh = static_cast<uint32_t>(k >> 32);
    n->KeyLow = static_cast<uint32_t>(k);
}

void THashStrings::Clear() {
    values_.clear();
    blocks_.resize(1);
    std::memset(static_cast<void*>(blocks_[0].get()), 0, size_t(blockSize_));
    root_ = 0;
    used_ = 0;
    count_ = 0;
}

template <class Sink>
bool THashStrings::Save(Sink& sink) const {
    unsigned char head[12];
    PutLe32(head, static_cast<uint32_t>(used_));
    PutLe32(head + 4, static_cast<uint32_t>(count_));
    PutLe32(head + 8, static_cast<uint32_t>(blocks_.size()));
    if (!sink(head, sizeof head)) return false;
    // The child fields are links of this process only: they are written as zeros, and the
    // unused tail of the last block as zeros too.
    std::vector<THashNode> out(nodesPerBlock_);
    for (size_t b = 0; b < blocks_.size(); ++b) {
        uint32_t nodes = b + 1 < blocks_.size() ? nodesPerBlock_ : uint32_t(used_) / 16;
        const THashNode* in = blocks_[b].get();
        for (uint32_t i = 0; i < nodes; ++i) out[i] = THashNode{in[i].KeyHigh, in[i].KeyLow, 0, 0};
        std::fill(out.begin() + nodes, out.end(), THashNode{0, 0, 0, 0});
        // Nodes are written as little-endian words.
        if constexpr (std::endian::native != std::endian::little) {
            for (THashNode& n : out) {
                unsigned char* p = reinterpret_cast<unsigned char*>(&n);
                uint32_t h = n.KeyHigh, l = n.KeyLow;
                PutLe32(p, h);
                PutLe32(p + 4, l);
            }
        }
        if (!sink(out.data(), size_t(blockSize_))) return false;
    }
    return true;
}

void THashStrings::SaveToBytes(std::string& out) const {
    auto sink = [&out](const void* p, size_t n) {
        out.append(static_cast<const char*>(p), n);
        return true;
    };
    Save(sink);
}

THashLoadResult THashStrings::Load(Source& src) {
    Clear();
    uint32_t used = 0, count = 0, blocks = 0;
    if (!src.ReadWord(used) || !src.ReadWord(count) || !src.ReadWord(blocks))
        return THashLoadResult::Damaged;
    if (blocks == 0) {
        // Older writers put words of their own before the block count: skip to the first word
        // that equals the count the nodes need.
        uint64_t want = count / nodesPerBlock_ + 1;
        for (;;) {
            uint32_t w;
            if (!src.ReadWord(w)) return THashLoadResult::Damaged;
            if (w == want) break;
        }
        blocks = static_cast<uint32_t>(want);
    }
    uint64_t nodes = uint64_t(blocks - 1) * nodesPerBlock_ + used / 16;
    if (used % 16 != 0 || used >= uint32_t(blockSize_) || count > nodes || nodes > kMaxNodes)
        return THashLoadResult::Damaged;

    // Blocks are allocated one by one as their bytes arrive, so a lying block count ends at
    // the end of the data, not in a huge allocation.
    for (uint32_t b = 0; b < blocks; ++b) {
        if (b > 0) AddBlock();
        if (src.Read(blocks_[b].get(), size_t(blockSize_)) != size_t(blockSize_)) {
            Clear();
            return THashLoadResult::Damaged;
        }
    }
    used_ = static_cast<int32_t>(used);
    // Only the used part of the last block is kept.
    std::memset(reinterpret_cast<char*>(blocks_.back().get()) + used, 0, blockSize_ - used);

    for (uint64_t i = 1; i <= nodes; ++i) {
        THashNodeId id = static_cast<THashNodeId>(i);
        THashNode& n = NodeAt(id);
        if constexpr (std::endian::native != std::endian::little) {
            const unsigned char* p = reinterpret_cast<const unsigned char*>(&n);
            uint32_t h = ReadLe32(p), l = ReadLe32(p + 4);
            n.KeyHigh = h;
            n.KeyLow = l;
        }
        n.Left = 0;
        n.Right = 0;
        InsertNode(id);
    }
    if (uint32_t(count_) != count) {
        Clear();
        return THashLoadResult::Damaged;
    }
    return THashLoadResult::Ok;
}

bool THashStrings::SaveToFile(FileHandle f) const {
    auto sink = [f](const void* p, size_t n) { return WriteExact(f, p, int64_t(n)); };
    return Save(sink);
}

THashLoadResult THashStrings::LoadFromFile(FileHandle f) {
    FileSource src(f);
    return Load(src);
}

THashLoadResult THashStrings::LoadFromBytes(std::string_view data, size_t* consumed) {
    MemorySource src(data);
    THashLoadResult r = Load(src);
    if (consumed) *consumed = src.Position();
    return r;
}

std::size_t RecentTextHash(std::string_view Text) {
    struct TLast {
        bool Known = false;
        std::size_t Hash = 0;
        std::string Text;
    };
    thread_local TLast Last;
    if (Last.Known && Last.Text.size() == Text.size() && Last.Text == Text) return Last.Hash;
    const std::size_t Hash = std::hash<std::string_view>{}(Text);
    constexpr std::size_t kLongestKept = 512;
    if (Text.size() <= kLongestKept) {
        Last.Text.assign(Text);
        Last.Hash = Hash;
        Last.Known = true;
    }
    return Hash;
}

}  // namespace tw
