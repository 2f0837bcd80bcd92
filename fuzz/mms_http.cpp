// MMS-over-HTTP reply bodies and reply headers on arbitrary bytes: the chunks are the same
// whatever way the body is split into reads, no chunk is longer than its 16-bit length allows,
// and the header checks and texts read only what is there.
#include "net/mms_http.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "net/asf_stream.h"

namespace {

std::vector<std::string> Chunks(std::string_view stream, std::size_t cut) {
    tw::MmshReader r;
    std::vector<std::string> out;
    for (const std::string_view piece : {stream.substr(0, cut), stream.substr(cut)}) {
        r.Feed(piece);
        for (;;) {
            const tw::MmshItem it = r.Next();
            if (it.kind == tw::MmshItemKind::NeedMore) break;
            if (it.payload.size() > 65535 - tw::kMmshLengthExtra) abort();
            if (it.kind == tw::MmshItemKind::Chunk) {
                tw::AsfHeaderFacts facts;
                if (tw::ReadAsfHeaderFacts(it.payload, facts) == tw::AsfHeaderResult::Read &&
                    facts.minPacketSize > tw::kAsfMaxStreamPacket) {
                    abort();
                }
            }
            out.push_back(std::to_string(static_cast<int>(it.kind)) + ":" +
                          std::to_string(it.type) + ":" + std::string(it.payload));
            if (it.kind != tw::MmshItemKind::Chunk) return out;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 150000) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t cut = input.empty() ? 0 : data[0] % (input.size() + 1);
    if (Chunks(input, cut) != Chunks(input, input.size())) abort();
    // The same bytes as a reply header and a path.
    std::string header(input);
    tw::IsWindowsMediaReply(header);
    tw::CheckMmshHeaderText(header, input.substr(0, cut));
    const std::string id = tw::MmshClientId(input);
    if (id.find_first_of("\r\n") != std::string::npos) abort();
    const std::string lines = tw::MmshPlayPragmaLines(tw::MmsMode::OnDemand, id, 0);
    if (lines.find("\r\n\r\n") != std::string::npos) abort();
    tw::ParseNptParam("start=", input);
    return 0;
}
