/*
 * Converts a path to its system form, then sets the file's mode.
 */
#include "foundation/file_mode.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "foundation/file_util.h"

namespace tw {

bool MakeFilePrivate(std::string_view Path) {
    // 0600 replaces the whole mode, so execute bits go too.
    return ::fchmodat(AT_FDCWD, ToSystemPath(Path).c_str(), 0600, 0) == 0;
}

}  // namespace tw
