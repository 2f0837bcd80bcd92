// Fuzz target for the tutorials resource: the parse and the attribute reader take any text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "server/web_pages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string Text(reinterpret_cast<const char*>(Data), Size);
    const tw::web::TTutorials T = tw::web::ParseTutorials(Text);
    std::size_t Lines = 0;
    for (const auto& S : T.Sections)
        for (const auto& I : S.Items) Lines += I.Lines.size();
    if (Lines > Text.size() + T.Sections.size() * 1000 + 1000) std::abort();
    (void)tw::web::TagAttributeValue(Text, Size / 2, "title");
    return 0;
}
