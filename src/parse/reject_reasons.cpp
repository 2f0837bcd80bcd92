// The texts of the reject reasons, exactly as the user sees them.
#include "parse/reject_reasons.h"

#include <array>
#include <string_view>

namespace tw {

namespace {

// Turns a reject code into its user text by using the code as an index into one constant table, so
// the order of the entries has to follow the rr constants, with entry 0 left empty for rrNone.
constexpr std::array<std::string_view, 21> kTexts = {
    "",
    "Insufficient Level",
    "Disabled in a File Filters section",
    "File Filters | Location",
    "URL Filters | Servers",
    "URL Filters | Servers | Included server keywords",
    "URL Filters | Servers | Excluded server keywords",
    "URL Filters | Directories",
    "URL Filters | Directories | Included directory keywords",
    "URL Filters | Directories | Excluded directory keywords",
    "URL Filters | Filenames",
    "URL Filters | Filenames | Included files keywords",
    "URL Filters | Filenames | Excluded files keywords",
    "Disabled URL",
    "Wrong URL syntax",
    "Protocol disallowed",
    "Logout/delete link is disabled (File Filters-Text-Ignore Logout Link)",
    "The link doesn't fit the selected visual block",
    "The link is unsafe for offline browsing",
    "Image disabled because of Content Filters",
    "Recursive directory in URL",
};

}  // namespace

std::string RejectReasonText(TRejectReason Code) {
    // The test for negative codes comes before the cast to an unsigned index. With 21 entries the
    // codes 1 to 20 pass, so 4 gives "URL Filters | Servers", while 21 gives an empty string.
    if (Code <= 0 || Code >= static_cast<TRejectReason>(kTexts.size())) return {};
    return std::string(kTexts[static_cast<std::size_t>(Code)]);
}

}  // namespace tw
