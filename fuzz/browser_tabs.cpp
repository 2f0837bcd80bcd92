// The "BrowserTabs" setting: any text read back into tabs, written again and read again gives
// the same tabs.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ui/shell/browser_tabs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string_view Text(reinterpret_cast<const char*>(Data), Size);
    const auto Tabs = tw::DecodeBrowserTabs(Text);
    const auto Again = tw::DecodeBrowserTabs(tw::EncodeBrowserTabs(Tabs));
    // The start page alone is not kept: that one list reads back empty.
    const bool StartPageAlone = Tabs.size() == 1 && !Tabs[0].Source && Tabs[0].Location == tw::kStartPageAddress;
    if (!StartPageAlone && Again != Tabs) __builtin_trap();
    return 0;
}
