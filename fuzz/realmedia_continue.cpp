// Existing RealMedia recordings read for continuing, on arbitrary bytes: whatever the file
// claims, the data taken over and every index entry lie inside it, and a recording continued
// from it builds a header, packets and an index without fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/realmedia.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 1) return 0;
    const std::size_t streams = Data[0] % 4;
    const std::string_view file(reinterpret_cast<const char*>(Data) + 1, Size - 1);
    tw::RmExisting old;
    if (!tw::ReadExistingRm(file, streams, old)) return 0;
    if (old.dataStart > file.size() || old.dataLength > file.size() - old.dataStart) abort();
    if (old.durations.size() != streams || old.indexes.size() != streams) abort();
    for (const auto& index : old.indexes)
        for (const tw::RmIndexEntry& e : index)
            if (e.offset >= old.dataLength) abort();
    tw::RmRecording rec;
    for (std::size_t i = 0; i < streams; ++i) rec.streams.emplace_back(static_cast<int>(i));
    tw::ContinueRmRecording(rec, old);
    tw::BuildRmHeader(rec);
    (void)tw::RecordRmPacket(rec, 0, old.highestTime + 1, tw::kRmKeyFrame, "x");
    (void)tw::BuildRmIndex(rec);
    tw::RewriteRmHeader(rec);
    return 0;
}
