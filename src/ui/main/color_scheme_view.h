// The colour schemes on the windows: the application's palette (every window of the program
// takes it) and the splitters' colour, from ui/shell/color_schemes.h.
#pragma once

#include "ui/shell/color_schemes.h"

class QWidget;

namespace tw {

// Applies Scheme to the application and to Window's splitters.
void ApplyColorScheme(QWidget& Window, TColorScheme Scheme);

}  // namespace tw
