// Permission bits of a file written by another library.
#pragma once

#include <string_view>

namespace tw {

// Makes the file at Path (internal spelling) readable and writable by the user only; a
// symbolic link is not followed. False when the change failed.
bool MakeFilePrivate(std::string_view Path);

}  // namespace tw
