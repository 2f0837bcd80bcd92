// The search thread's request reader and result filter on arbitrary bytes. Dates come out as
// Unix seconds of 0 or more, an upper bound is set whenever a lower one is, and the filter
// answers for any path and ids without fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "server/index_threads.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view In(reinterpret_cast<const char*>(data), size);
    const std::int64_t Now = 1700000000;
    const tw::TIndexSearchRequest R = tw::ReadIndexSearchRequest(In, Now);
    if (R.After < 0 || R.Before < 0) std::abort();
    if (R.After > 0 && R.Before == 0) std::abort();
    for (const auto& Id : R.ProjectIds)
        if (Id.empty()) std::abort();
    const std::size_t Half = size / 2;
    tw::SearchResultFilter(R, std::string(In.substr(0, Half)), std::string(In.substr(Half)));
    tw::SearchResultFilter(R, "/d/a.htm", ",1,3,");
    if (size >= 16) tw::HexDateToUnix(In.substr(0, 16));
    return 0;
}
