// The remembered-links file ("links.dat"): any bytes read, written and read again give entries
// that a further write and read keep as they are.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ui/shell/remembered_links.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string_view Text(reinterpret_cast<const char*>(Data), Size);
    const auto First = tw::ReadRememberedLinks(Text);
    const auto Second = tw::ReadRememberedLinks(tw::WriteRememberedLinks(First));
    const auto Third = tw::ReadRememberedLinks(tw::WriteRememberedLinks(Second));
    if (Second != Third) __builtin_trap();
    return 0;
}
