// Clean-up of texts before they become addresses or folders.
//
//  - NormalizeStartUrlLine: whatever a user or another program hands over as a new starting
//    address (typed text, a dropped link, a bookmark, a browser hand-off, an automation call)
//    becomes a line the project's URL list understands: the address inside a "javascript:"
//    call is taken out, a missing scheme is added ("http://", or "file://" for a drive or
//    network path), "file:///" loses its third slash and a doubled "http://" prefix goes.
//    The project's option lines ("proxy=", "level=", "post=", ...) pass unchanged.
//  - StripDoubledScheme: an address carrying two schemes ("http://https://host/") keeps the
//    second, as some redirects produce.
//  - SanitizeFolderPath: a typed download folder made usable (no characters a folder name
//    cannot carry, backslash separators, a trailing backslash, no name ending in a blank).
// All are pure functions of their text; letter case is compared for ASCII letters only.
#pragma once

#include <string>
#include <string_view>

namespace tw {

void NormalizeStartUrlLine(std::string& Line);
void StripDoubledScheme(std::string& Url);
std::string SanitizeFolderPath(std::string_view Path);

}  // namespace tw
