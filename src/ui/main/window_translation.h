// The translation service over the program's windows: the open forms are the application's
// named top-level widgets, numbered items are those of combo boxes, list widgets, tab widgets
// and tab bars, tree widgets (their nodes in tree order when tagged 1007, else their columns)
// and table widgets (their columns), and a form's font size follows the language's.
#pragma once

class QObject;

namespace tw {

// Installs the hooks of foundation/translation.h for the windows (main thread).
void InstallWindowTranslation();

}  // namespace tw
