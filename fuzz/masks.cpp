// Full masks and star masks on arbitrary bytes: the mask is the input up to the first line
// feed, the text the rest. Besides running clean, a mask must give the same answer with a star
// put in front of it (a leading star only drops "^"), and small star masks must agree with
// their recursive rules.
#include "foundation/masks.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

char Low(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool RefStarts(std::string_view t, std::string_view m);
std::ptrdiff_t RefPos(std::string_view m, std::string_view t) {
    if (m.empty() || t.empty()) return 0;
    for (std::size_t p = 0; p < t.size(); ++p)
        if (Low(t[p]) == m[0] && RefStarts(t.substr(p), m))
            return static_cast<std::ptrdiff_t>(p + 1);
    return 0;
}
bool RefStarts(std::string_view t, std::string_view m) {
    if (m.empty() || t.size() < m.size()) return false;
    for (std::size_t i = 0; i < m.size(); ++i) {
        if (m[i] == '*') {
            if (i == m.size() - 1) return true;
            std::size_t j = i + 1;
            while (j < m.size() && m[j] == '*') ++j;
            if (j == m.size()) continue;
            return RefPos(m.substr(j), t.substr(i)) > 0;
        }
        if (m[i] != Low(t[i])) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    const std::size_t nl = in.find('\n');
    const std::string_view mask = in.substr(0, nl);
    const std::string_view text =
        nl == std::string_view::npos ? std::string_view{} : in.substr(nl + 1);

    const bool m = tw::MatchesMask(text, mask);
    if (tw::MaskMatch(mask, text) != (m && !(mask == "*" && text.empty()) ? 1 : -1)) std::abort();
    if (!mask.empty() && mask[0] != '^' && !text.empty()) {
        std::string starred = "*";
        starred += mask;
        if (tw::MatchesMask(text, starred) != m) std::abort();
    }

    const bool starts = tw::StartsWithStarMask(text, mask);
    const std::ptrdiff_t pos = tw::PosStarMask(mask, text);
    const std::ptrdiff_t from =
        tw::PosStarMaskFrom(mask, text, static_cast<std::ptrdiff_t>(size % 5));
    if (pos < 0 || from < 0 || static_cast<std::size_t>(pos) > text.size()) std::abort();
    if (mask.size() <= 8 && text.size() <= 14) {
        if (starts != RefStarts(text, mask) || pos != RefPos(mask, text)) std::abort();
    }
    return 0;
}
