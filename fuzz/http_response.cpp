// Fuzz target for reading HTTP replies: header collection over reads of varying size, the
// status and length of the collected header, and the chunked and Ultravox body decoders.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/http_client_response.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const char* p = reinterpret_cast<const char*>(data);
    // The first byte picks the read size, as a socket would cut the reply.
    std::size_t step = 1 + data[0] % 64;
    ++p;
    --size;

    tw::HttpHeaderCollector header(4096);
    std::size_t i = 0;
    std::size_t bodyStart = size;
    auto r = tw::HttpHeaderCollector::Result::NeedMore;
    while (i < size && r == tw::HttpHeaderCollector::Result::NeedMore) {
        std::size_t n = std::min(step, size - i);
        r = header.Add(p + i, n);
        if (r == tw::HttpHeaderCollector::Result::Complete) bodyStart = i + header.BodyOffset();
        if (r == tw::HttpHeaderCollector::Result::NoHeader) bodyStart = i;
        i += n;
    }
    if (header.Header().size() > 4096 + 64) std::abort();
    if (bodyStart > size) std::abort();
    (void)tw::ParseStatusCode(header.Header());
    (void)tw::ParseLengthText(tw::ContentLengthText(header.Header()));

    // The body through both decoders, in the same pieces.
    for (auto mode : {tw::HttpBodyDecoder::Mode::Chunked, tw::HttpBodyDecoder::Mode::Ultravox}) {
        tw::HttpBodyDecoder d(mode);
        std::size_t delivered = 0;
        auto sink = [&](const char* q, std::size_t n) {
            if (q < p || q + n > p + size) std::abort();
            delivered += n;
            return true;
        };
        for (std::size_t j = bodyStart; j < size; j += step) {
            std::size_t used = 0;
            auto s = d.Feed(p + j, std::min(step, size - j), sink, &used);
            if (used > std::min(step, size - j)) std::abort();
            if (s != tw::HttpBodyDecoder::Result::More) break;
        }
        if (delivered > size - bodyStart) std::abort();
    }
    return 0;
}
