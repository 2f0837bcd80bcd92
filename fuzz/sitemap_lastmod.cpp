// Fuzz target: the site maps' reader of stored Last-Modified texts and their comma splitting;
// a date, when one comes out, is a W3C date.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/site_map.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in(reinterpret_cast<const char*>(data), size);
    (void)tw::sitemap::CommaParts(in);
    const std::string d = tw::sitemap::LastModDate(in);
    if (!d.empty()) {
        if (d.size() != 10 || d[4] != '-' || d[7] != '-') std::abort();
        const int month = (d[5] - '0') * 10 + (d[6] - '0');
        const int day = (d[8] - '0') * 10 + (d[9] - '0');
        if (month < 1 || month > 12 || day < 1 || day > 31) std::abort();
    }
    const std::string e = tw::sitemap::EscapeUrl(in);
    for (unsigned char c : e)
        if (c >= 128 || c == '<' || c == '>' || c == '"' || c == '\'') std::abort();
    return 0;
}
