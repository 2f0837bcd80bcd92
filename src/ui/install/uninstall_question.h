// The uninstaller with a window: asks first, closes a running copy, removes the install of the
// running program and says what it kept.
#pragma once

#include <string>

#include "setup/install_places.h"

namespace tw {

// Asks "Do you really want to completely remove ...?"; on Yes removes the install at Places
// and reports the result in a box. Answers the exit code: 0 removed or not wanted, 1 when a
// running copy would not end (nothing was removed).
int RunConfirmedUninstall(const InstallPlaces& Places, const std::string& LanguageFile);

}  // namespace tw
