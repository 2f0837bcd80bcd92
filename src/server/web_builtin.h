// The server's built-in files: the pictures and style sheet of its own pages and directory
// listings, served at the root of the server whatever the host. Their bytes are program data
// (the folder "web" of the data files), read once.
#pragma once

#include <string>
#include <string_view>

namespace tw::web {

struct TBuiltinFile {
    std::string_view ContentType;
    const std::string* Bytes = nullptr;  // null when the name is not a built-in file
};

// The built-in file a lower-cased target names.
TBuiltinFile FindBuiltinFile(std::string_view LowerTarget);

// A data file of the server ("web\<name>" among the program's data files), read once and kept;
// empty when it is missing.
const std::string& ServerDataFile(std::string_view Name);

}  // namespace tw::web
