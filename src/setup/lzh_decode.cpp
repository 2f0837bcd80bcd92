// LZH decoding: the bit reader, symbol and position decoding, and the ring buffer.
#include "setup/lzh_decode.h"

#include <cstring>
#include <memory>

#include "setup/lzh_tree.h"

namespace tw {

namespace {

constexpr std::size_t kInputPiece = 32 * 1024;

class Decoder {
public:
    Decoder(const LzhSource& source, const LzhSink& sink) : source_(source), sink_(sink) {}

    LzhResult Run(std::uint64_t unpackedSize);

private:
    // ---- Bits, most significant first ----
    // Tops the bit buffer up to at least 57 bits; past the end of the input it takes zero
    // bytes and counts them, so that a symbol that needed them is known to be cut off.
    void Refill() {
        while (bitCount_ <= 56) {
            std::uint64_t byte = 0;
            if (inPos_ == inEnd_ && !inputDone_) FillInput();
            if (inPos_ < inEnd_) {
                byte = *inPos_++;
            } else {
                missingBits_ += 8;
            }
            bits_ |= byte << (56 - bitCount_);
            bitCount_ += 8;
        }
    }
    void FillInput() {
        const std::size_t n = source_(input_, kInputPiece);
        if (n == 0 || n > kInputPiece) {
            inputDone_ = true;
            inPos_ = inEnd_ = input_;
            return;
        }
        inPos_ = input_;
        inEnd_ = input_ + n;
    }
    unsigned Bit() {
        if (bitCount_ == 0) Refill();
        const unsigned b = unsigned(bits_ >> 63);
        bits_ <<= 1;
        --bitCount_;
        return b;
    }
    unsigned Byte() {
        if (bitCount_ < 8) Refill();
        const unsigned b = unsigned(bits_ >> 56);
        bits_ <<= 8;
        bitCount_ -= 8;
        return b;
    }
    // True once a decoded symbol took bits from beyond the end of the input.
    bool RanOut() const { return missingBits_ > std::uint64_t(bitCount_); }

    // ---- Symbols ----
    int Symbol() {
        unsigned c = tree_.son[kLzhRoot];
        while (c < unsigned(kLzhNodes)) c = tree_.son[c + Bit()];
        const int s = int(c) - kLzhNodes;
        tree_.Update(s);
        return s;
    }
    unsigned Position() {
        const LzhPositionTables& t = positions_;
        unsigned i = Byte();
        const unsigned upper = unsigned(t.upper[i]) << 6;
        for (int j = t.bits[i] - 2; j > 0; --j) i = (i << 1) | Bit();
        return upper | (i & 0x3F);
    }

    // ---- Output ----
    bool Put(unsigned char b) {
        ring_[ringPos_] = b;
        ringPos_ = (ringPos_ + 1) & (kLzhRingSize - 1);
        out_[outCount_++] = char(b);
        if (outCount_ == kLzhOutputPiece) return Flush();
        return true;
    }
    bool Flush() {
        if (outCount_ == 0) return true;
        const std::size_t n = outCount_;
        outCount_ = 0;
        return sink_(out_, n);
    }

    const LzhSource& source_;
    const LzhSink& sink_;
    const LzhPositionTables& positions_ = LzhPositions();
    LzhTree tree_;
    unsigned char ring_[kLzhRingSize];
    unsigned ringPos_ = kLzhStartPosition;
    std::uint64_t bits_ = 0;
    int bitCount_ = 0;
    std::uint64_t missingBits_ = 0;
    unsigned char input_[kInputPiece];
    const unsigned char* inPos_ = input_;
    const unsigned char* inEnd_ = input_;
    bool inputDone_ = false;
    char out_[kLzhOutputPiece];
    std::size_t outCount_ = 0;
};

LzhResult Decoder::Run(std::uint64_t unpackedSize) {
    // The blanks a stream may refer to before it has written anything; the spare bytes after
    // them are zeros, so a damaged stream that reaches them decodes the same every time.
    std::memset(ring_, ' ', kLzhStartPosition);
    std::memset(ring_ + kLzhStartPosition, 0, kLzhRingSize - kLzhStartPosition);
    tree_.Start();
    std::uint64_t produced = 0;
    while (produced < unpackedSize) {
        if (bitCount_ < 48) Refill();
        const int c = Symbol();
        if (c < kLzhFirstLengthSymbol) {
            if (RanOut()) break;
            if (!Put(static_cast<unsigned char>(c))) return LzhResult::WriteFailed;
            ++produced;
            continue;
        }
        const unsigned from = (ringPos_ - Position() - 1) & (kLzhRingSize - 1);
        if (RanOut()) break;
        std::uint64_t length = std::uint64_t(c - kLzhFirstLengthSymbol + kLzhMinMatch);
        if (length > unpackedSize - produced) length = unpackedSize - produced;
        for (unsigned k = 0; k < length; ++k) {
            if (!Put(ring_[(from + k) & (kLzhRingSize - 1)])) return LzhResult::WriteFailed;
        }
        produced += length;
    }
    if (!Flush()) return LzhResult::WriteFailed;
    return produced == unpackedSize ? LzhResult::Ok : LzhResult::Truncated;
}

}  // namespace

LzhResult LzhDecode(std::uint64_t unpackedSize, const LzhSource& source, const LzhSink& sink) {
    auto d = std::make_unique<Decoder>(source, sink);
    return d->Run(unpackedSize);
}

LzhResult LzhDecode(std::string_view packed, std::uint64_t unpackedSize, const LzhSink& sink) {
    std::size_t at = 0;
    LzhSource source = [&](unsigned char* buffer, std::size_t capacity) {
        const std::size_t n = std::min(capacity, packed.size() - at);
        std::memcpy(buffer, packed.data() + at, n);
        at += n;
        return n;
    };
    return LzhDecode(unpackedSize, source, sink);
}

}  // namespace tw
