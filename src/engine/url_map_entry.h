// The URL map entry of a saved file: what the file-saved notice adds to its project's URL map,
// the list of a project's saved files that exports, site maps and the maintenance tools walk.
#pragma once

#include <cstdint>
#include <string>

namespace tw {

class TGetRec;

// The map line of a saved file: the local file name; when the content type is known, TAB and
// the type, then TAB and the referrer for a script file or TAB and "/" for a URL that ends in
// "/"; then TAB "A=" and the absolute level, TAB "FS=" and the size.
std::string UrlMapEntry(const TGetRec& Rec, std::int64_t Size);

// Whether a saved file's entry goes into its project's URL map: not when maps are off
// ("/nomap", the project's "nomap" keyword) or its content keywords were not found and the
// project does not keep such files.
bool SavedFileGoesToUrlMap(const TGetRec& Rec);
// Adds the entry of a saved file to its project's URL map when SavedFileGoesToUrlMap. Main
// thread.
void AddSavedFileToUrlMap(TGetRec& Rec, std::int64_t Size);

}  // namespace tw
