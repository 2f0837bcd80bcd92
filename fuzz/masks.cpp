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

#include "support/reference_models.h"

namespace {

using twref::StarPos;
using twref::StarStarts;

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
        if (starts != StarStarts(text, mask) || pos != StarPos(mask, text)) std::abort();
    }
    return 0;
}
