// Unpacking the appended archive into the install folder, and copying the program image.
//
// Every member is decoded into a temporary file beside its target (setup/install_places.h,
// MakeUniqueSiblingName), checked against the archive's checksum list, given its times (those
// of the file carrying the archive), flushed to the disk and only then renamed over the
// target: a running copy of the program keeps its old files, and a kill at any moment leaves
// every target whole, old or new. A rename that fails is put off to the program's next start
// (setup/pending_renames.h). An installed file that already has the listed checksum is kept.
//
// A member without a checksum line, one that decodes short or to other bytes, and a member the
// list names but the archive lacks fail the install with that member's name; what was placed
// before stays, and stays in the install log, which gets every file and folder the moment
// before it is made. ".iuz" members are ZIP bundles unpacked into their own folder and then
// deleted; their entries may not climb out of the install folder, be absolute or be links.
//
// The program image (the bytes before the archive's magic) becomes the installed program in
// the same way, checked against the list's line for the program's name, patched by
// "offsets%.dat" when the archive has one, made executable (0755).
//
// These routines block on the disk: the installer runs them on a worker thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "setup/archive.h"
#include "setup/member_checksums.h"

namespace tw {

class TInstallLog;

struct UnpackRequest {
    // The file that carries the archive: the running program unless a test names another.
    std::filesystem::path source = "/proc/self/exe";
    std::filesystem::path installFolder;
    // Only members of this extension ("INT"); empty for all. With a filter the program image
    // is not copied.
    std::string extensionFilter;
};

struct UnpackEvents {
    // The file about to be written.
    std::function<void(const std::filesystem::path& file)> onFile;
    // How far the work is, in bytes of the source file (total: its size).
    std::function<void(std::int64_t done, std::int64_t total)> onProgress;
    // Asked between files; true ends the work (what was placed stays).
    std::function<bool()> cancelled;
};

enum class UnpackOutcome {
    Done,
    NoArchive,  // the source carries no archive
    Failed,     // failedName and reason say what
    Cancelled,
};

struct UnpackResult {
    UnpackOutcome outcome = UnpackOutcome::Failed;
    std::string failedName;  // the member, or the program's name for the image
    std::string reason;
    std::vector<std::filesystem::path> written;  // every file placed (or kept as identical)
    bool renamesPutOff = false;                  // some file waits for the next start
};

// Unpacks the members (those of the filter) and, without a filter, copies the program image.
UnpackResult UnpackArchive(const UnpackRequest& request, TInstallLog* log,
                           const UnpackEvents& events);

// Unpacks the ZIP bundle `bundle` (a file inside `installFolder`) into its own folder and
// deletes it. False with the reason when an entry is refused or cannot be written.
bool ExtractIuzMember(const std::filesystem::path& bundle,
                      const std::filesystem::path& installFolder, TInstallLog* log,
                      std::string* reason);

// The patch list's lines "offset=value" (CR LF or LF); false when a line is not of that
// form or an offset reaches past 2 GiB.
bool ParsePatchList(std::string_view text, std::vector<std::pair<std::uint32_t, std::uint32_t>>* out);

}  // namespace tw
