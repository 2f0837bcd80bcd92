// The link conversion of a project's saved pages.
#pragma once

#include <cstdint>
#include <optional>

namespace tw {

// How the links of saved pages are written. The numbers are stored (LTMethod) and the
// automation bus reads and writes them.
enum class TLinkTranslation : std::int32_t {
    Offline = 0,       // every link made a local name
    Online = 1,        // links to loaded files made local, the others pointing online
    NoConversion = 2,  // files and links kept as they are
    Mixed = 3,         // links to loaded files made local, the others kept as they are
};

// The conversion a stored number stands for; none for a number that names no conversion.
constexpr std::optional<TLinkTranslation> LinkTranslationFromNumber(std::int32_t N) {
    if (N < std::int32_t(TLinkTranslation::Offline) || N > std::int32_t(TLinkTranslation::Mixed))
        return std::nullopt;
    return TLinkTranslation(N);
}

}  // namespace tw
