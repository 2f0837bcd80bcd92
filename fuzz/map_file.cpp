// Opens arbitrary bytes as a ".mpx" map file and works on it: counting, getting every path in
// both directions, listing folders and adding paths must end without reading outside the file.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/file_util.h"
#include "foundation/map_strings.h"

namespace {

std::string TempName() {
    static const std::string name = [] {
        const char* dir = getenv("TMPDIR");
        return std::string(dir && *dir ? dir : "/tmp") + "/fuzz_map_file_" +
               std::to_string(getpid()) + ".mpx";
    }();
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    const std::string name = TempName();
    if (!tw::SaveBufToFile(name, data, int64_t(size))) return 0;
    tw::SetMapCacheLimit(size % 2 ? 2 : 1024);
    {
        tw::TMapStrings map;
        if (!map.Open(name)) abort();
        int32_t n = map.Count();
        if (n > 4096) n = 4096;
        std::vector<std::string> names;
        for (int32_t i = 0; i < n; ++i) {
            std::string s;
            map.Get(i, s);
            if (!s.empty()) names.push_back(s.substr(0, s.find('\\')));
        }
        for (int32_t i = n - 1; i >= 0 && i > n - 64; --i) {
            std::string s;
            map.Get(i, s);
        }
        for (size_t k = 0; k < names.size() && k < 16; ++k) {
            tw::TMapSearchRec rec;
            int steps = 0;
            for (bool ok = map.FindFirst(names[k], rec); ok; ok = map.FindNext(rec))
                if (++steps > 100000) abort();  // a listing must end
        }
        map.Add("fuzz\\added\tvalue");
        if (!names.empty()) map.Add(names[0] + "\\below\\it");
        std::string s;
        map.Get(0, s);
    }
    unlink(name.c_str());
    return 0;
}
