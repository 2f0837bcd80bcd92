// Fuzz target for search-word highlighting: words, a NUL, the page. Taking the inserted tags out
// again gives the page back, and every tag that was opened is closed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "server/web_highlight.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string In(reinterpret_cast<const char*>(Data), Size);
    const std::size_t Nul = In.find('\0');
    if (Nul == std::string::npos) return 0;
    const std::string Words = In.substr(0, Nul);
    const std::string Page = In.substr(Nul + 1);
    std::string Out = Page;
    tw::web::HighlightWords(Out, Words);
    if (Out == Page) return 0;
    // Remove what was inserted: each tag and its "</B>", walking the output.
    std::string Back;
    std::size_t Opened = 0;
    for (std::size_t I = 0; I < Out.size();) {
        bool Tag = false;
        for (std::string_view T : tw::web::kHighlightTags) {
            if (Out.compare(I, T.size(), T) == 0 && Page.compare(Back.size(), T.size(), T) != 0) {
                I += T.size();
                ++Opened;
                Tag = true;
                break;
            }
        }
        if (Tag) continue;
        if (Opened > 0 && Out.compare(I, 4, "</B>") == 0 && Page.compare(Back.size(), 4, "</B>") != 0) {
            I += 4;
            --Opened;
            continue;
        }
        Back += Out[I++];
    }
    if (Back != Page || Opened != 0) std::abort();
    return 0;
}
