// Fuzz target: the help writer's tag tokenizer and the declared character set of a page.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/chm/chm_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in(reinterpret_cast<const char*>(data), size);
    std::string name;
    std::vector<std::string> names, values;
    std::size_t end = 0;
    const bool ok = tw::chm::ParseTag(in, name, names, values, end);
    if (end > in.size()) std::abort();
    if (ok && names.size() != values.size()) std::abort();
    const std::string cs = tw::chm::PageCharset(in);
    for (char c : cs)
        if (c >= 'A' && c <= 'Z') std::abort();  // answered in lower case
    return 0;
}
