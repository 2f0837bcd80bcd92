// Opens arbitrary bytes as a ".mpx" map file and works on it: counting, getting every path in
// both directions, listing folders and adding paths must end without reading outside the file.
// The input's bytes also spell a sequence of paths added to a new map (see CompareWithFreshWalks).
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

// Paths spelled by the input's bytes, each byte a component: names that begin one another,
// differ only in case, are cut to the same stored name or are empty; a path ends (with or
// without a value) where a byte says so.
std::vector<std::string> PathsFrom(const uint8_t* data, size_t size) {
    static const std::string names[8] = {
        "a", "A", "ab", "b", "abc", std::string(255, 'x'), std::string(254, 'x') + "y", ""};
    std::vector<std::string> paths;
    std::string path;
    for (size_t i = 0; i < size && paths.size() < 64; ++i) {
        if (!path.empty() || (data[i] & 0x40)) path += '\\';
        path += names[data[i] & 7];
        if (data[i] & 0x18) continue;
        if (data[i] & 0x20) path += "\tv" + std::to_string(i);
        paths.push_back(path);
        path.clear();
    }
    return paths;
}

// A map that adds each path below the folders it shares with the one before must come out as a
// map that looks every path up from the top.
void CompareWithFreshWalks(const uint8_t* data, size_t size) {
    const std::vector<std::string> paths = PathsFrom(data, size);
    const std::string next = TempName() + ".next", walk = TempName() + ".walk";
    unlink(next.c_str());
    unlink(walk.c_str());
    {
        tw::TMapStrings a, b;
        if (!a.Open(next) || !b.Open(walk)) abort();
        for (const std::string& p : paths) {
            tw::map_testing::SetFolderMemory(true);
            a.Add(p);
            tw::map_testing::SetFolderMemory(false);
            b.Add(p);
        }
        tw::map_testing::SetFolderMemory(true);
    }
    if (tw::LoadFileToStr(next) != tw::LoadFileToStr(walk)) abort();
    unlink(next.c_str());
    unlink(walk.c_str());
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
    CompareWithFreshWalks(data, size < 256 ? size : 256);
    return 0;
}
