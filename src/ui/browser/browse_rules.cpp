#include "ui/browser/browse_rules.h"

#include <charconv>
#include <cmath>

#include "foundation/strsearch.h"

namespace tw {

bool BrowseInNewTab(std::size_t Items, bool NewTabCommand, bool Shift, bool Ctrl) {
    if (Items > 1 || NewTabCommand || Shift) return true;
    return Ctrl;
}

int NotUpdatedLimitDays(std::string_view UrlText) {
    static constexpr std::string_view kKey = "warnifnotupdatedfordays=";
    const std::ptrdiff_t At = PosLower(kKey, UrlText);
    if (At <= 0) return -1;
    std::string_view Rest = UrlText.substr(std::size_t(At - 1) + kKey.size());
    Rest = Rest.substr(0, Rest.find_first_of("\r\n"));
    Rest = TrimBlanks(Rest);
    if (!Rest.empty() && Rest.front() == '+') Rest.remove_prefix(1);
    int N = -1;
    const auto [End, Error] = std::from_chars(Rest.data(), Rest.data() + Rest.size(), N);
    if (Rest.empty() || Error != std::errc() || End != Rest.data() + Rest.size()) return -1;
    return N;
}

std::optional<int> NotUpdatedWarningDays(std::string_view UrlText, TDateTime LastStart, TDateTime LastEnd,
                                         TDateTime Now) {
    const int Limit = NotUpdatedLimitDays(UrlText);
    if (Limit < 0 || !(LastStart > 0) || !(LastStart < LastEnd)) return std::nullopt;
    const double Days = Now - LastEnd;
    if (!(double(Limit) < Days)) return std::nullopt;
    return int(std::lround(Days));
}

}  // namespace tw
