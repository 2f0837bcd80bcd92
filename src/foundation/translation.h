// The user interface's translation service: the process-wide UI string table that run-time
// texts come from, and (with the language files) the loading and applying of translations.
// Main thread only.
#pragma once

#include "foundation/string_list.h"

namespace tw {

// The numbered UI string table; the program fills it with its built-in English texts at
// start-up and a language file's "[Strings]" section replaces entries by position.
TStringList& UIStringTable();

}  // namespace tw
