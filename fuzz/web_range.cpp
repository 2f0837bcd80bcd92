// Fuzz target for byte ranges: a Range value and a file size (the first eight bytes); a range
// that is sent lies inside the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/web_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    std::int64_t FileSize = 0;
    if (Size >= 8) {
        std::memcpy(&FileSize, Data, 8);
        FileSize &= (std::int64_t(1) << 50) - 1;
        Data += 8;
        Size -= 8;
    }
    const std::string Value(reinterpret_cast<const char*>(Data), Size);
    const tw::web::TByteRange R = tw::web::ParseByteRange(Value);
    if (R.Given != (R.Start != -1 || R.End != -1)) std::abort();
    const tw::web::TRangePlan P = tw::web::PlanRange(R, FileSize);
    if (P.Partial && (P.Unsatisfiable || P.Start < 0 || P.Start > P.End || P.End >= FileSize)) std::abort();
    if (P.Unsatisfiable && !R.Given) std::abort();
    return 0;
}
