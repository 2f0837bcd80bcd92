// MMS-over-TCP server streams on arbitrary bytes: the items are the same whatever way the stream
// is split into reads, no item is longer than the receive buffer, and header facts and send
// times are read from any packet without reading out of bounds.
#include "net/mms_command.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "net/asf_stream.h"

namespace {

std::vector<std::string> Items(std::string_view stream, std::size_t cut) {
    tw::MmstReader r;
    std::vector<std::string> out;
    for (const std::string_view piece : {stream.substr(0, cut), stream.substr(cut)}) {
        if (!r.Feed(piece)) abort();
        for (;;) {
            const tw::MmstItem it = r.Next();
            if (it.kind == tw::MmstItemKind::NeedMore) break;
            if (it.bytes.size() > tw::kMmsReceiveLimit) abort();
            if (it.kind == tw::MmstItemKind::Packet) {
                tw::AsfHeaderFacts facts;
                tw::ReadAsfHeaderFacts(it.bytes, facts);
                std::uint32_t ms = 0;
                tw::AsfSendTime(it.bytes, ms);
                tw::AsfPacketIndexed(it.bytes);
            }
            out.push_back(std::to_string(static_cast<int>(it.kind)) + ":" +
                          std::to_string(it.commandId) + ":" + std::to_string(it.openResult) + ":" +
                          std::string(it.bytes));
            if (it.kind == tw::MmstItemKind::Broken) return out;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 150000) return 0;
    const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t cut = stream.empty() ? 0 : data[0] % (stream.size() + 1);
    if (Items(stream, cut) != Items(stream, stream.size())) abort();
    return 0;
}
