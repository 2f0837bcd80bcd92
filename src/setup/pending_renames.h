// Renames put off to the next start of the program. Linux replaces a file that is in use (a
// running program, a loaded library) by a rename, so an install never has to wait for a
// restart; a rename that still fails (the target is a folder now, a permission changed) is
// written to "Pending.alg" in the install folder and tried again when the installed program
// starts.
//
// The file holds lines "temporary<TAB>target" (absolute paths, lines ended by CR LF). It is
// read as outside input: a line is carried out only when both paths lie inside the install
// folder, in one folder, and the temporary has the name form of MakeUniqueSiblingName.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tw {

inline constexpr std::string_view kPendingRenamesName = "Pending.alg";

struct PendingRename {
    std::filesystem::path temporary;
    std::filesystem::path target;
};

// Adds a rename to the install folder's list; false when the list cannot be written.
bool RecordPendingRename(const std::filesystem::path& installFolder, const PendingRename& rename);
// The renames listed, refused lines left out.
std::vector<PendingRename> ReadPendingRenames(const std::filesystem::path& installFolder);
// Drops every listed rename whose target is one of `targets` (the installer has just placed
// those files, so an older put-off rename must not undo them); the temporaries of the dropped
// renames are deleted.
void RemovePendingRenames(const std::filesystem::path& installFolder,
                          const std::vector<std::filesystem::path>& targets);
// Carries out the listed renames; the ones that fail again stay listed. Answers how many were
// done. Called when the installed program starts.
int ApplyPendingRenames(const std::filesystem::path& installFolder);

}  // namespace tw
