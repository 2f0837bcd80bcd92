// What every bookmark reader promises of the tree it answers, whatever the bytes: folders no
// deeper and items no more than the limits allow, captions of valid UTF-8 within their length,
// links only to pages, each URL one line.
#pragma once

#include <cstddef>
#include <string_view>

#include "foundation/utf8.h"
#include "tools/bookmarks/bookmark_builder.h"
#include "tools/bookmarks/bookmarks.h"

namespace twfuzz {

inline tw::TBookmarkLimits SmallBookmarkLimits() {
    tw::TBookmarkLimits L;
    L.MaxDepth = 6;
    L.MaxItems = 200;
    L.MaxCaptionChars = 20;
    L.MaxUrlBytes = 256;
    return L;
}

inline std::size_t CharCount(std::string_view S) {
    std::size_t N = 0;
    for (unsigned char C : S) N += (C & 0xC0) != 0x80;
    return N;
}

inline void CheckBookmarkTree(const tw::TBookmarkNode& Node, const tw::TBookmarkLimits& L, int Depth,
                              std::size_t& Items) {
    using TKind = tw::TBookmarkNode::TKind;
    if (Depth > L.MaxDepth + 1) __builtin_trap();
    for (const auto& Child : Node.Children) {
        if (++Items > L.MaxItems) __builtin_trap();
        if (tw::Utf8Kind(Child.Caption) == 2 || CharCount(Child.Caption) > L.MaxCaptionChars) __builtin_trap();
        if (Child.Kind == TKind::Link) {
            if (!tw::IsBookmarkUrl(Child.Url)) __builtin_trap();
            for (unsigned char C : Child.Url)
                if (C < 0x20 || C == 0x7F) __builtin_trap();
            if (!Child.Children.empty()) __builtin_trap();
        }
        CheckBookmarkTree(Child, L, Depth + 1, Items);
    }
}

inline void CheckBookmarkRead(const tw::TBookmarkRead& R, const tw::TBookmarkLimits& L) {
    std::size_t Items = 0;
    CheckBookmarkTree(R.Root, L, 0, Items);
}

}  // namespace twfuzz
