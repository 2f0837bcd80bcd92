// Moving projects to another computer: what the migration window reads and writes, without
// widgets.
//
//  - MigrationDownloadRoots: the download folders worth copying by hand (the global root, and
//    each folder's or project's own root that does not lie inside one already listed).
//  - CheckImportFolder / ReadMigrationPreview: a data folder copied from another installation is
//    outside input. Its project list is read through the object stream with named bounds (size,
//    nodes, depth shown) into a flat preview; nothing of it reaches the running tree.
//  - ImportDataFolder: replaces the data folder by the copied one. Nothing is written until it is
//    called (the window asks first). The copy goes into a staging folder beside the data folder
//    (only folders and regular files, never through a symbolic link, within the limits), the
//    staged project list is read back as a check, and only then the staging folder and the data
//    folder are swapped in one rename (renameat2 RENAME_EXCHANGE; two renames where the file
//    system lacks it). The previous data folder is kept beside it as a backup. A run killed at
//    any point leaves the previous data folder whole, at its place or (after the swap) as the
//    backup; a staging folder left behind is removed by the next import. On failure nothing
//    changes and the error says why.
// Plain functions; ImportDataFolder blocks on disk work (the window runs it on a worker).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "store/engine_globals.h"

namespace tw {

// ---- Export: the download folders ----------------------------------------------------------------

// The download roots in list order, each with a trailing "\": PathPrefix first, then, walking
// the root folders depth first, a folder's root that differs from PathPrefix and, inside it, a
// project's root that differs from both PathPrefix and its folder's root. A root is left out
// when an entry already listed is (ignoring ASCII case) a prefix of it.
std::vector<std::string> MigrationDownloadRoots(const TRootFolders& Roots, std::string_view PathPrefix);

// ---- Import: the chosen folder ----------------------------------------------------------------------

// Bounds on what is read and copied from another installation's data folder.
struct TMigrationLimits {
    std::uint64_t MaxListBytes = 256ull << 20;  // the project list file
    std::size_t MaxPreviewNodes = 100000;       // folders and projects shown
    int MaxPreviewDepth = 64;                   // nesting shown
    std::size_t MaxFiles = 1000000;             // files and folders copied
    std::uint64_t MaxBytes = 1ull << 40;        // bytes copied
    int MaxFolderDepth = 64;                    // folder nesting copied
};

enum class TImportFolderCheck {
    Ok,
    CurrentDataFolder,  // the folder the running program uses
    NoProjects,         // no project list file in it
};
// The chosen folder (system spelling) against the data folder: the same folder spelt in another
// letter case, or reached through another path to the same directory, is the data folder.
TImportFolderCheck CheckImportFolder(const std::string& Folder, const std::string& DataFolder);

// One row of the preview.
struct TMigrationPreviewNode {
    int Depth = 0;
    bool Folder = false;
    std::string Caption;
};
struct TMigrationPreview {
    std::vector<TMigrationPreviewNode> Nodes;
    int Folders = 0;
    int Projects = 0;
    bool Truncated = false;  // more nodes or deeper nesting than the limits show
    std::string Error;       // empty when the list was read
};
// Reads project list text (the file's bytes). An empty result, text beyond MaxListBytes or no
// folder read is an error.
TMigrationPreview ReadMigrationPreview(std::string_view ListText, const TMigrationLimits& Limits = {});
// Reads the project list file of Folder (system spelling) as above.
TMigrationPreview ReadMigrationPreviewFile(const std::string& Folder, const TMigrationLimits& Limits = {});

// ---- Import: the copy and the swap -------------------------------------------------------------------

// Where the import stands, for progress and for the tests' kill points.
enum class TMigrationStage {
    Copying,      // Count: files copied so far
    Staged,       // the copy is complete and checked; nothing swapped yet
    Swapped,      // the new data folder is in place; the old one not yet renamed to its backup
};

struct TMigrationResult {
    bool Ok = false;
    std::string Error;
    std::string Backup;        // where the previous data folder was kept
    std::size_t Files = 0;     // files copied
    std::size_t LeftOut = 0;   // links, devices and other non-files not copied
};

// Copies ImportFolder into a staging folder beside DataFolder, checks it and swaps it in (see
// above). Both folders in system spelling. Progress (optional) is told each stage; it answering
// false cancels before the swap (nothing changes). The lock file of the other installation is
// not copied.
TMigrationResult ImportDataFolder(const std::string& ImportFolder, const std::string& DataFolder,
                                  const TMigrationLimits& Limits = {},
                                  const std::function<bool(TMigrationStage Stage, std::size_t Count)>& Progress = {});

// The staging folder and the backup name used for DataFolder (the backup with a time stamp).
std::string MigrationStagingFolder(const std::string& DataFolder);

}  // namespace tw
