// The store lookup of the local web server: a rewritten target (web_target.h) to a file or
// folder beneath one root of the download store.
//
// The target's first segment names a folder of the project tree (by caption) or a project (by
// IID); the rest is the stored path. The connection threads never touch the project tree: they
// read a snapshot of what the lookup needs (captions, roots, credentials), which the tree's
// owner publishes on the main thread whenever the tree changes (PublishWebTree).
//
// Every look at the disk goes through foundation/safe_files beneath the root the lookup chose,
// so no spelling (dot segments, escapes, a link planted in the store) reaches a byte outside it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tw::web {

// What the lookup knows of the project tree.
struct TWebTree {
    struct Folder {
        std::string LowerCaption;  // the caption with its ASCII letters lowered
        std::string Caption;
        std::string BaseDir;       // the folder's root, ending in "\"
        std::string Credential;    // Base64 of "user:password" when the folder is protected
    };
    struct Project {
        std::int32_t IID = 0;
        std::string PrevDownloadDir;  // the previous run's folder, ending in "\"
        std::string DownloadDir;      // the current run's folder
        std::string FolderCaption;    // the caption of the project's folder
        std::string Credential;       // its folder's credential
        bool Torrent = false;         // the project is a torrent's
    };
    std::vector<Folder> Folders;    // pre-order: each top-level folder, then its sub-folders
    std::vector<Project> Projects;  // sorted by IID
    std::uint64_t Generation = 0;

    const Project* FindProject(std::int32_t IID) const;
};

// Builds the snapshot from the project tree and publishes it. Main thread only.
void PublishWebTree();
// Publishes a snapshot made elsewhere (tests).
void PublishWebTree(TWebTree Tree);
// The current snapshot (never null).
std::shared_ptr<const TWebTree> CurrentWebTree();

// The first segment's root: a folder found by caption, else a project by IID.
struct TProjectRoot {
    bool Found = false;
    std::string Root;        // ending in "\"
    std::string Credential;  // empty when unprotected
    std::string Realm;
    std::int32_t ProjectIID = -1;  // the project found by IID, -1 for a folder
    bool Torrent = false;
};
TProjectRoot FindProjectRoot(std::string_view Segment);

// The lookup's answer.
struct TLookup {
    std::string LocalPath;   // full path of the file or folder; empty when nothing names one
    std::string BaseFolder;  // the root it must stay inside
    std::string Credential;  // the protecting folder's credential, empty when none
    std::string Realm;       // the folder name for an authentication request
    std::int32_t ProjectIID = -1;
};

// Maps a rewritten target without its leading "/" and "\" characters.
TLookup MapToLocalFile(std::string_view Path);

// Whether Rel names a file beneath Root (Rel may be changed to the spelling that exists: a
// query's "/" as "_2F", an overflow folder), or, for a name without folder part, a folder
// (DefaultDocDir when set, else Rel itself).
bool FindInRoot(std::string_view Root, std::string& Rel, std::string_view DefaultDocDir);

// The containment check by spelling: "." and ".." resolved (".." above the base refuses),
// empty components dropped, then LocalPath must lie in BaseFolder, component by component
// (ASCII case ignored, as the file routines match names). A NUL byte or an empty base refuses.
bool IsInsideRoot(std::string_view LocalPath, std::string_view BaseFolder);

// What kind of thing a path beneath Root is, never through a link.
enum class TPathKind { None, File, Folder };
TPathKind PathKindBeneath(std::string_view Root, std::string_view Path);

}  // namespace tw::web
