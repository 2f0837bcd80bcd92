// PNM server streams on arbitrary bytes: the events are the same whatever way the stream is
// split into reads, no event is longer than its framing allows, and every packet event converts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "net/pnm_stream.h"
#include "net/realmedia.h"

namespace {

// Feeds the stream as two reads and drains the reader after each, until it asks for more. The flag
// over outlives the first piece, so nothing after an End or Error event is taken, even though the
// second piece is still fed.
std::vector<std::string> Events(std::string_view stream, std::size_t cut) {
    tw::PnmStreamReader r;
    tw::PnmHeaderBuilder builder;
    std::vector<std::string> out;
    bool over = false;
    for (const std::string_view piece : {stream.substr(0, cut), stream.substr(cut)}) {
        r.Feed(piece);
        while (!over) {
            const tw::PnmEvent e = r.Next();
            if (e.kind == tw::PnmEventKind::NeedMore) break;
            if (e.bytes.size() > 65538) abort();
            if (e.kind == tw::PnmEventKind::Packet) {
                tw::PnmPacket p;
                if (!tw::ConvertPnmPacket(e.bytes, 2, p) || p.streamIndex > 1 ||
                    p.rm.size() + 3 != e.bytes.size())
                    abort();
            }
            if (e.kind == tw::PnmEventKind::Chunk) builder.AddChunk(e.bytes);
            if (e.kind == tw::PnmEventKind::HeaderEnd) {
                tw::RmRecording rec;
                std::string type;
                if (builder.Finish(rec, type)) {
                    // With dataSizePosition at 100, "DATA" must fill bytes 96 to 99 and the header
                    // must be exactly 114 bytes long.
                    if (rec.header.compare(rec.dataSizePosition - 4, 4, "DATA") != 0 ||
                        rec.dataSizePosition + 14 != rec.header.size())
                        abort();
                    tw::RewriteRmHeader(rec);
                }
            }
            if (e.kind == tw::PnmEventKind::Challenge && e.bytes.size() != tw::kPnmChallengeSize) abort();
            // Kind and bytes are copied into one string, so the lists can be compared after their
            // readers are gone.
            out.push_back(std::to_string(static_cast<int>(e.kind)) + ":" + std::string(e.bytes));
            over = e.kind == tw::PnmEventKind::End || e.kind == tw::PnmEventKind::Error;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 1) return 0;
    const std::string_view stream(reinterpret_cast<const char*>(Data) + 1, Size - 1);
    // The + 1 allows a cut at either end and avoids a modulo by zero on an empty stream: 10 bytes
    // and a first byte of 25 give 25 % 11 = 3, so reads of 3 and 7.
    const std::size_t cut = Data[0] % (stream.size() + 1);
    if (Events(stream, cut) != Events(stream, stream.size())) abort();
    return 0;
}
