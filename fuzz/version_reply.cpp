// Fuzz target for the version service's reply: whatever the body, the version text shown is
// short and on one line, an address handed on is https:// without blanks or control
// characters, and nothing is reported for a build that is not newer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "setup/check_update.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int current = data[0] * 40;
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    const tw::VersionReply r = tw::ParseVersionReply(body, current);
    if (r.version.size() > 200) std::abort();
    for (char c : r.version) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
    }
    if (!r.url.empty()) {
        if (r.url.size() < 9) std::abort();
        for (std::size_t i = 0; i < 8; ++i) {
            const char c = r.url[i] >= 'A' && r.url[i] <= 'Z' ? char(r.url[i] - 'A' + 'a') : r.url[i];
            if (c != "https://"[i]) std::abort();
        }
        for (char c : r.url) {
            if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) std::abort();
        }
    }
    // A body that names no newer build reports nothing, whatever else it holds.
    if (tw::ParseVersionReply(body, 1000000000).version.size() ||
        tw::ParseVersionReply(body, 1000000000).url.size())
        std::abort();
    return 0;
}
