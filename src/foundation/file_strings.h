// Loading and saving a string list as a text file.
#pragma once

#include <string_view>

namespace tw {

class TStringList;

// Replaces the lines of List with the lines of the file Name, split at CR LF, LF or CR (a final
// line break adds no empty line). False, with List unchanged, when the file cannot be read.
bool LoadFromFile(TStringList& List, std::string_view Name);
// Creates or truncates the file Name and writes every line of List followed by CR LF. True when
// everything was written.
bool SaveToFile(const TStringList& List, std::string_view Name);

}  // namespace tw
