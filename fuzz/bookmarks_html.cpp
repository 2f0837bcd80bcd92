// The Netscape bookmark file: any bytes give a tree within the limits (see bookmark_tree_checks.h).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bookmark_tree_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string_view Text(reinterpret_cast<const char*>(Data), Size);
    const tw::TBookmarkLimits Limits = twfuzz::SmallBookmarkLimits();
    twfuzz::CheckBookmarkRead(tw::ParseBookmarksHtml(Text, Limits), Limits);
    return 0;
}
