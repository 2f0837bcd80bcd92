#include "ui/shell/browser_tabs.h"

#include "foundation/strsearch.h"

namespace tw {

namespace {

// A location is one entry: a tab character or a line break inside it would split it.
std::string OneEntry(std::string_view S) {
    const std::size_t Stop = S.find_first_of("\t\r\n");
    return std::string(S.substr(0, Stop));
}

}  // namespace

std::string EncodeBrowserTabs(const std::vector<TBrowserTab>& Tabs) {
    std::string Text;
    for (const auto& T : Tabs) {
        const std::string Location = OneEntry(T.Location);
        if (TrimBlanks(Location).empty()) continue;
        // An address beginning with a blank would read back as a file.
        Text += (T.Source ? " " + Location : std::string(TrimBlanks(Location))) + "\t";
    }
    if (Text == std::string(kStartPageAddress) + "\t") return {};
    return Text;
}

std::vector<TBrowserTab> DecodeBrowserTabs(std::string_view Text) {
    std::vector<TBrowserTab> Tabs;
    std::size_t Start = 0;
    while (Start < Text.size()) {
        std::size_t End = Text.find('\t', Start);
        if (End == std::string_view::npos) End = Text.size();
        const std::string Entry = OneEntry(Text.substr(Start, End - Start));
        Start = End + 1;
        if (TrimBlanks(Entry).empty()) continue;
        if (Entry[0] == ' ')
            Tabs.push_back({true, Entry.substr(1)});
        else
            Tabs.push_back({false, std::string(TrimBlanks(Entry))});
    }
    return Tabs;
}

}  // namespace tw
