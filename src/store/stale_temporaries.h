// Temporaries left behind by writes that never ended. The store writes every file under a
// temporary name beside its target and renames it into place (foundation/safe_files); a program
// killed in between leaves the temporary there, under a name no link or record uses. The store
// removes such leftovers from a folder the first time it writes there in a run.
//
// A file is removed only when all of these hold, so nothing of a user's and nothing in use goes:
// - its name is exactly the form the atomic writer gives its temporaries (IsAtomicTemporaryName);
// - it is a regular file (a link is neither followed nor removed, a folder is left alone);
// - the process that made it (its number is in the name) is not this one and no longer runs;
// - it was last changed before this run began.
// The walk to the folder never passes a link (safe_files beneath the root).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tw {

// Removes the leftovers of Folder (a folder beneath Root, Root itself included) made before
// RunStartNs (nanoseconds since the epoch); returns how many went.
std::size_t RemoveStaleTemporaries(std::string_view Root, std::string_view Folder,
                                   std::int64_t RunStartNs);

// The same with the start of this program as the run's start, once per folder for the life of
// the program (later calls for the same folder, in any letter case, return 0 at once). Safe for
// every thread; no lock is held while the folder is read.
std::size_t RemoveStaleTemporariesOnce(std::string_view Root, std::string_view Folder);

}  // namespace tw
