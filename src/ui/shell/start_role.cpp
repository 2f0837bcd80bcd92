/*
 * Derives the role of a start from its arguments and from whether a display exists. The role
 * decision scans the arguments itself, so callers need not scan them first, and a never-show flag
 * outranks a display.
 */
#include "ui/shell/start_role.h"

#include <cstdlib>

#include "foundation/strsearch.h"

namespace tw {

TStartFlags ScanStartArguments(const std::vector<std::string>& Arguments) {
    TStartFlags F;
    for (const auto& A : Arguments) {
        const std::string Lower = LowerAscii(A);
        if (Lower == "/instance" || A.rfind("--type", 0) == 0) F.SkipHandOff = true;
        if (Lower == "/nosplash") F.NoSplash = true;
        if (Lower == "/donotshow") F.NeverShow = true;
    }
    return F;
}

bool DisplayAvailable() {
    for (const char* Name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* V = std::getenv(Name); V && *V) return true;
    return false;
}

TStartRole DecideStartRole(const std::vector<std::string>& Arguments, bool Display) {
    if (ScanStartArguments(Arguments).NeverShow) return TStartRole::Headless;
    if (Display) return TStartRole::Window;
    // Without a display, "/nosplash" alone is enough to give Headless instead of Usage.
    return Arguments.empty() ? TStartRole::Usage : TStartRole::Headless;
}

}  // namespace tw
