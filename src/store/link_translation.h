// The link conversion of a project's saved pages.
#pragma once

#include <cstdint>
#include <optional>

#include "foundation/enum_number.h"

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
    return EnumFromNumber(N, TLinkTranslation::Offline, TLinkTranslation::Mixed);
}

// What the on-line conversion does with a link that matches one of the project's exceptions.
// The number is stored (LTExcMode).
enum class TLinkExceptionMode : std::int32_t {
    KeepLocal = 0,   // the link is made local like every other link
    MakeOnline = 1,  // the link is never made local: it is written as its address on-line
};

// The mode a stored number stands for: 0 keeps such links local, every other number has always
// made them on-line.
constexpr TLinkExceptionMode LinkExceptionModeFromNumber(std::int32_t N) {
    return N == 0 ? TLinkExceptionMode::KeepLocal : TLinkExceptionMode::MakeOnline;
}

}  // namespace tw
