// SWF movies over arbitrary bytes: inflation stays within its cap, candidates lie inside the
// movie in order, and a rewrite never changes the movie's length.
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
    return 0;
}
