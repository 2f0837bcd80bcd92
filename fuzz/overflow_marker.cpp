// Fuzz target for the overflow marker reader and the overflow path rewrites: the marker's count
// is taken only from four whole bytes and never negative; stripping an overflow segment from any
// path only removes bytes, keeps the path's start and end, and leaves no "\<symbol>ovr" segment
// before the first one it removed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/strsearch.h"
#include "store/overflow_dirs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string Bytes(reinterpret_cast<const char*>(data), size);
    std::int32_t Count = -1;
    const bool Ok = tw::ParseOverflowMarker(Bytes, Count);
    if (Ok != (size >= 4 && (data[3] & 0x80) == 0)) std::abort();
    if (Ok && Count < 0) std::abort();

    const std::string Stripped = tw::StripOverflowFolder(Bytes);
    if (Stripped.size() > Bytes.size()) std::abort();
    if (Stripped.size() < Bytes.size()) {
        const std::size_t At = tw::LowerAscii(Bytes).find("\\%&ovr");
        if (At == std::string::npos || Stripped.compare(0, At, Bytes, 0, At) != 0) std::abort();
        const std::size_t Tail = Bytes.size() - Stripped.size();
        if (Stripped.substr(At) != Bytes.substr(At + Tail) || Stripped[At] != '\\') std::abort();
    }
    const std::string Key = tw::FolderKey(Bytes);
    if (Key.size() != 8) std::abort();
    for (char C : Key)
        if (C < '0' || C > '?') std::abort();
    return 0;
}
