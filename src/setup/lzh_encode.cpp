// LZH encoding: the match finder over hash chains, and the bit writer.
#include "setup/lzh_encode.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "setup/lzh_tree.h"

namespace tw {

namespace {

constexpr int kHashBits = 15;
constexpr std::uint32_t kNoPosition = 0;  // chain entries hold position + 1
// Candidates looked at for one match: more finds slightly longer matches, slower.
constexpr int kChainLimit = 32;

class Encoder {
public:
    std::string Run(std::string_view data);

private:
    void PutBits(int count, std::uint32_t value) {
        acc_ = (acc_ << count) | (value & ((1u << count) - 1));
        accBits_ += count;
        while (accBits_ >= 8) {
            accBits_ -= 8;
            out_.push_back(char(acc_ >> accBits_));
        }
    }
    void FlushBits() {
        if (accBits_ > 0) out_.push_back(char(acc_ << (8 - accBits_)));
        accBits_ = 0;
    }
    void PutSymbol(int s) {
        // The path is read from the leaf up and goes out from the root down. Each piece of up
        // to 24 bits holds the leaf-most bit lowest; the pieces go out root end first.
        std::uint32_t pieces[kLzhNodes / 24 + 1];
        int count = 0;
        std::uint32_t code = 0;
        int depth = 0;
        int k = tree_.prnt[s + kLzhNodes];
        do {
            code |= std::uint32_t(k & 1) << depth;
            if (++depth == 24) {
                pieces[count++] = code;
                code = 0;
                depth = 0;
            }
            k = tree_.prnt[k];
        } while (k != kLzhRoot);
        if (depth > 0) PutBits(depth, code);
        while (count > 0) PutBits(24, pieces[--count]);
        tree_.Update(s);
    }
    void PutPosition(unsigned pos) {
        const LzhPositionTables& t = LzhPositions();
        const unsigned upper = pos >> 6;
        const int len = t.codeLength[upper];
        PutBits(len, unsigned(t.code[upper]) >> (8 - len));
        PutBits(6, pos & 0x3F);
    }

    std::uint32_t Hash(std::size_t p) const {
        const std::uint32_t v = std::uint32_t(buf_[p]) | (std::uint32_t(buf_[p + 1]) << 8) |
                                (std::uint32_t(buf_[p + 2]) << 16);
        return (v * 2654435761u) >> (32 - kHashBits);
    }
    // How many bytes at a and b agree, at most room (eight at a time while they can).
    std::size_t MatchLength(std::size_t a, std::size_t b, std::size_t room) const {
        const unsigned char* pa = buf_.data() + a;
        const unsigned char* pb = buf_.data() + b;
        std::size_t len = 0;
        while (len + 8 <= room) {
            std::uint64_t x, y;
            std::memcpy(&x, pa + len, 8);
            std::memcpy(&y, pb + len, 8);
            if (x != y) return len + std::size_t(__builtin_ctzll(x ^ y) / 8);
            len += 8;
        }
        while (len < room && pa[len] == pb[len]) ++len;
        return len;
    }
    void Insert(std::size_t p) {
        if (p + 2 >= buf_.size()) return;
        const std::uint32_t h = Hash(p);
        prev_[p & (kLzhRingSize - 1)] = head_[h];
        head_[h] = std::uint32_t(p + 1);
    }

    LzhTree tree_;
    std::vector<unsigned char> buf_;  // the blanks, then the data
    std::vector<std::uint32_t> head_;
    std::vector<std::uint32_t> prev_;
    std::string out_;
    std::uint64_t acc_ = 0;
    int accBits_ = 0;
};

std::string Encoder::Run(std::string_view data) {
    buf_.assign(std::size_t(kLzhStartPosition), ' ');
    buf_.insert(buf_.end(), data.begin(), data.end());
    head_.assign(std::size_t(1) << kHashBits, kNoPosition);
    prev_.assign(std::size_t(kLzhRingSize), kNoPosition);
    out_.reserve(data.size() / 2 + 16);
    tree_.Start();

    const std::size_t end = buf_.size();
    for (std::size_t p = 0; p < std::size_t(kLzhStartPosition); ++p) Insert(p);

    std::size_t cur = kLzhStartPosition;
    while (cur < end) {
        const std::size_t room = std::min<std::size_t>(kLzhMaxMatch, end - cur);
        std::size_t bestLen = 0;
        std::size_t bestDist = 0;
        if (room >= std::size_t(kLzhMinMatch)) {
            std::uint32_t entry = head_[Hash(cur)];
            for (int n = 0; n < kChainLimit && entry != kNoPosition; ++n) {
                const std::size_t cand = entry - 1;
                // A chain entry that was overwritten points forward or too far back.
                if (cand >= cur || cur - cand > std::size_t(kLzhMaxDistance)) break;
                if (buf_[cand + bestLen] == buf_[cur + bestLen]) {
                    const std::size_t len = MatchLength(cand, cur, room);
                    if (len > bestLen) {
                        bestLen = len;
                        bestDist = cur - cand;
                        if (len == room) break;
                    }
                }
                entry = prev_[cand & (kLzhRingSize - 1)];
            }
        }
        if (bestLen >= std::size_t(kLzhMinMatch)) {
            PutSymbol(int(kLzhFirstLengthSymbol + bestLen - kLzhMinMatch));
            PutPosition(unsigned(bestDist - 1));
            for (std::size_t k = 0; k < bestLen; ++k) Insert(cur + k);
            cur += bestLen;
        } else {
            PutSymbol(buf_[cur]);
            Insert(cur);
            ++cur;
        }
    }
    FlushBits();
    return std::move(out_);
}

}  // namespace

std::string LzhEncode(std::string_view data) {
    auto e = std::make_unique<Encoder>();
    return e->Run(data);
}

}  // namespace tw
