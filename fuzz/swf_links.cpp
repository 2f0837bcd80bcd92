// SWF movies over arbitrary bytes: inflation stays within its cap, candidates lie inside the
// movie in order, and a rewrite never changes the movie's length; the pieces of a parameter
// value lie inside it in order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "parse/swf_links.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    std::string Buf(reinterpret_cast<const char*>(Data), Size);
    if (tw::InflateSwf(Buf) && Buf.size() > tw::kMaxSwfInflated) std::abort();
    const auto Links = tw::FindSwfLinks(Buf);
    std::size_t Last = 0;
    for (const auto& L : Links) {
        if (L.Begin < Last || L.Begin >= L.End || L.End > Buf.size()) std::abort();
        Last = L.End;
    }
    const std::size_t Before = Buf.size();
    for (const auto& L : Links) {
        (void)tw::RewriteSwfLink(Buf, L, "x.htm");
        if (Buf.size() != Before) std::abort();
    }
    // The same bytes as a page's parameter value: pieces lie inside it, in order.
    for (const tw::TFlashValueKind K : {tw::TFlashValueKind{true, true, false}, tw::TFlashValueKind{false, true, false},
                                        tw::TFlashValueKind{false, true, true}}) {
        const std::string_view V(reinterpret_cast<const char*>(Data), Size);
        std::size_t End = 0;
        for (const auto& P : tw::SplitFlashValue(V, K)) {
            if (P.Begin < End || P.Begin >= P.End || P.End > V.size()) std::abort();
            End = P.End;
        }
    }
    return 0;
}
