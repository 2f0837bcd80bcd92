// The open browser tabs as the setting "BrowserTabs" keeps them: each tab's location followed by
// a tab character; a source-editor tab as a blank and its file name. The start page alone is not
// kept.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tw {

struct TBrowserTab {
    bool Source = false;   // a source-editor tab (Location is its file)
    std::string Location;  // the address browsed, or the file edited
    bool operator==(const TBrowserTab&) const = default;
};

// The start page's address, which alone is not kept.
inline constexpr std::string_view kStartPageAddress = "http://127.0.0.1:800/templates/start/";

// The setting's text for the tabs in order; empty for the start page alone.
std::string EncodeBrowserTabs(const std::vector<TBrowserTab>& Tabs);
// The tabs to open again: entries are split at tab characters; one that begins with a blank is
// a source tab of the rest (when that is not empty after trimming); any other that is not empty
// after trimming is browsed. Texts keep their bytes; a text holding a line break ends at it.
std::vector<TBrowserTab> DecodeBrowserTabs(std::string_view Text);

}  // namespace tw
