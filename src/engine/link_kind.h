// The kinds of link a page holds: the tag or context a found link stands in.
#pragma once

#include <cstdint>
#include <optional>

#include "foundation/enum_number.h"

namespace tw {

// The kind of tag or context in which a found link stands; a download record keeps it.
enum class TLinkKind : std::int32_t {
    lkComment = 0,
    lkEmbedded = 1,  // an embedded part of a page (image, background, sound)
    lkPage = 2,
    lkApplet = 3,
    lkBase = 4,
    lkTextOnly = 5,  // a text-only tag or an event attribute
    lkParam = 6,
    lkOption = 7,
    lkEmbed = 8,  // embed or object
    lkFormAction = 9,
    lkFormEnd = 10,
    lkFormField = 11,
    lkStyle = 12,
    lkTitle = 13,
    lkLinkTag = 14,
    lkScript = 15,
    lkFrame = 16,
    lkMedia = 17,
};

// The kind a stored number stands for; none for a number that names no kind.
constexpr std::optional<TLinkKind> LinkKindFromNumber(std::int32_t N) {
    return EnumFromNumber(N, TLinkKind::lkComment, TLinkKind::lkMedia);
}

}  // namespace tw
