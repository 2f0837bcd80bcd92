// Fuzz target for the gzip decoder: the buffer form, the streaming form fed in pieces (both
// must agree), and the deflate decoder as a buffer and as a stream in pieces (a stream that
// ends whole must give the buffer's bytes), each under a small output limit.
#include "foundation/gunzip.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr std::uint64_t kLimit = 1u << 20;
    std::string whole;
    std::int64_t n = tw::GUnZipBuffer(data, size, whole, kLimit);
    if (n > 0 && static_cast<std::size_t>(n) != whole.size()) std::abort();
    if (whole.size() > kLimit) std::abort();

    // The same bytes in pieces whose sizes come from the data itself.
    tw::GunzipStream g(kLimit);
    std::string pieces;
    std::size_t step = size ? 1 + data[0] % 13 : 1;
    auto r = tw::GunzipStream::Result::More;
    for (std::size_t i = 0; i < size && r == tw::GunzipStream::Result::More; i += step) {
        r = g.Feed(data + i, std::min(step, size - i), pieces);
    }
    if (r == tw::GunzipStream::Result::More) r = g.Finish(pieces);
    if (pieces.size() > kLimit) std::abort();
    if (n > 0 && pieces != whole) std::abort();
    if (n == -1 && r != tw::GunzipStream::Result::TooLarge) std::abort();

    std::string inflated;
    n = tw::InflateBuffer(data, size, inflated, kLimit);
    if (inflated.size() > kLimit || (n > 0 && static_cast<std::size_t>(n) != inflated.size())) {
        std::abort();
    }

    tw::GunzipStream d(kLimit, tw::ContentCoding::Deflate);
    std::string streamed;
    std::size_t dstep = size > 1 ? 1 + data[1] % 17 : 1;
    r = tw::GunzipStream::Result::More;
    for (std::size_t i = 0; i < size && r == tw::GunzipStream::Result::More; i += dstep) {
        r = d.Feed(data + i, std::min(dstep, size - i), streamed);
    }
    if (r == tw::GunzipStream::Result::More) r = d.Finish(streamed);
    if (streamed.size() > kLimit) std::abort();
    if (size >= 2 && !d.Decoding()) std::abort();
    if (r == tw::GunzipStream::Result::End && streamed != inflated) std::abort();
    return 0;
}
