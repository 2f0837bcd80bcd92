// Interleaved frames on arbitrary bytes: the scanner drops garbage and finds frames without
// reading outside the buffer; the ASF packet and the RDT packet of every frame lie inside it.
// Byte 0 chooses a Windows Media or a RealNetworks session.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/rtsp_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace tw::rtsp;
    if (Size < 1) return 0;
    const bool wm = Data[0] & 1;
    std::string buffer(reinterpret_cast<const char*>(Data) + 1, Size - 1);
    for (int guard = 0; guard < 100000; ++guard) {
        const std::size_t before = buffer.size();
        const ScanResult r = ScanFrame(buffer, wm);
        if (r.dropped + buffer.size() != before) std::abort();
        if (r.scan == Scan::NeedMore) break;
        if (r.scan == Scan::ServerMessage) {
            // Skip the message's first byte, as if it had been taken.
            buffer.erase(0, 1);
            continue;
        }
        if (r.frameLength + 4 > buffer.size()) std::abort();
        const std::string frame = buffer.substr(0, r.frameLength + 4);
        const AsfPacket a = ReadAsfFrame(buffer, r.frameLength);
        if (a.consumed == 0 || a.consumed > buffer.size()) std::abort();
        if (a.ok && a.offset + a.length > frame.size()) std::abort();
        const RdtPacket p = ReadRdtFrame(frame);
        if (p.kind == Rdt::Packet && p.payloadOffset + p.payloadLength != frame.size()) std::abort();
        buffer.erase(0, wm ? a.consumed : r.frameLength + 4);
    }
    return 0;
}
