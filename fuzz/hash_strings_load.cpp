// Reads arbitrary bytes as a saved string set. The first byte picks the reader's block size;
// a set that loads must answer, save and load again to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/hash_strings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const int32_t sizes[] = {1024, 1040, 2048, 65536};
    tw::THashStrings set(sizes[data[0] % 4]);
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    size_t used = 0;
    if (set.LoadFromBytes(bytes, &used) != tw::THashLoadResult::Ok) {
        if (set.Count() != 0) abort();
        return 0;
    }
    if (used > bytes.size()) abort();
    set.Contains("abc");
    set.Add("abc");
    set.Invalidate("abc");
    std::string saved;
    set.SaveToBytes(saved);
    tw::THashStrings again(set.BlockSize());
    if (again.LoadFromBytes(saved) != tw::THashLoadResult::Ok) abort();
    std::string twice;
    again.SaveToBytes(twice);
    if (twice != saved) abort();
    return 0;
}
