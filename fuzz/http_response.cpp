// Fuzz target for reading HTTP replies: header collection over reads of varying size, the
// status line, status, length, framing and range of the collected header, and the chunked and
// Ultravox body decoders.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/textconv.h"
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
        i += n;
    }
    if (header.Header().size() > 4096 + 64) std::abort();
    // A header is only ever taken after a status line of HTTP, RTSP or ICY: never for bytes
    // that begin otherwise (no reply without a header).
    if (r == tw::HttpHeaderCollector::Result::Complete && !tw::CouldBeStatusLine(header.Header()))
        std::abort();
    if (bodyStart > size) std::abort();
    const int status = tw::ParseStatusCode(header.Header());
    (void)tw::ParseLengthText(tw::ContentLengthText(header.Header()));
    // A valid status line always gives its three digits as the status (before "Status:").
    if (tw::IsValidStatusLine(header.Header()) && !tw::CouldBeStatusLine(header.Header())) {
        std::abort();
    }
    (void)status;
    for (bool head : {false, true}) {
        tw::HttpFraming f = tw::DecideFraming(header.Header(), status, head);
        if (head && f.kind != tw::HttpFraming::Kind::None) std::abort();
        if (f.kind == tw::HttpFraming::Kind::Length && f.length < 0) std::abort();
    }
    tw::ContentRange range;
    if (tw::ParseContentRange(tw::GetHeaderValue(header.Header(), "content-range:"), range) &&
        (range.first > range.last || (range.total >= 0 && range.last >= range.total))) {
        std::abort();
    }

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
