// Clean-up of unused files: the files in the download directories that no project's URL map
// lists, offered for deletion, and the URL map files of projects that no longer exist. While it
// scans, the worker (TCleanUp) already removes what is certainly garbage: ".primary" companions
// whose file is gone, and folders that hold nothing but the store's own files.
//
// Safety: when any project's URL map cannot be read, nothing is listed or deleted (all its files
// would look unused); while a project downloads nothing is scanned (its newest files are not in
// its map yet); a root that is "/", the home folder or above it, or the data or program folder or
// above them, is never scanned; symbolic links are neither followed nor listed; deletions go
// through the tools' door (store/store_door.h). A folder that is itself a scan root is scanned as
// its own root, so a file directly in any download root is never listed.
//
// The worker reads a job taken on the main thread (the maps to read, the roots, the folders not
// to touch); the list of known download directories it ends with goes back to the main thread,
// which publishes it in the options.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/message.h"
#include "platform/thread.h"

namespace tw {

// The virtual top of the unused-file keys and its caption.
inline constexpr const char* kUnusedTop = "ww:\\";
inline constexpr const char* kUnusedTopCaption = "Unused files";
// Deepest folder level scanned below a root.
inline constexpr int kMaxCleanUpDepth = 256;

struct TCleanUpMap {
    std::int32_t IID = 0;
    std::string Caption;
    std::string MapFile;
};

struct TCleanUpJob {
    std::vector<TCleanUpMap> Maps;       // every project of the tree
    std::vector<std::string> Roots;      // known download directories, the download root and
                                         // the set roots of folders with children
    std::string DataFolder;              // where unused map files are looked for
    std::vector<std::string> Protected;  // folders never scanned nor scanned above
    std::vector<std::string> Running;    // captions of projects that download now
};
// Takes the job from the tree and the options (main thread).
TCleanUpJob CleanUpJobOf();

// One unused file: its key in the list, its real path and the root it was found below (an
// index into the result's roots).
struct TUnusedFile {
    std::string Key;
    std::string Path;
    std::uint32_t Root = 0;
};

struct TCleanUpResult {
    bool Ok = false;
    std::string Error;                  // why nothing was listed
    std::vector<TUnusedFile> Unused;    // sorted by key, each key once
    std::vector<std::string> Roots;     // the roots the files were found below
    std::vector<std::string> UnusedMaps;
    std::vector<std::string> KnownDirs; // the known download directories after the scan
    std::vector<std::string> Refused;   // roots that were not scanned
    bool Stopped = false;
};

enum class TCleanUpSignal { Scale, Status, Position, Done };
struct TCleanUpEvent {
    TCleanUpSignal Signal = TCleanUpSignal::Position;
    std::int64_t Position = 0, Count = 0;
    std::string Text;
    TCleanUpResult Result;  // Done
};

// Scans (see above). Report gets the progress on the calling thread.
TCleanUpResult RunCleanUpScan(const TCleanUpJob& Job, const std::atomic<bool>& Stop,
                              const std::function<void(TCleanUpEvent)>& Report);

// On the main thread after a scan: the options' known download directories become KnownDirs.
void ApplyKnownDownloadDirs(const TCleanUpResult& Result);

class TCleanUp : public Thread {
public:
    TCleanUp(TCleanUpJob Job, WindowHandle Report);
    ~TCleanUp() override;
    void Stop();

protected:
    void Execute() override;

private:
    TCleanUpJob job_;
    WindowHandle report_;
    std::atomic<bool> stop_{false};
};

// ---- Keys and deletion -------------------------------------------------------------------------

// The escaped form of a root in a key: lower case, ":" as "_3A", "/" and "\" as "_5C", except
// the final "\", which stays as the separator.
std::string EscapedUnusedRoot(std::string_view Root);
// "ww:\" + 0x13 + the escaped root + the lower-case path below the root.
std::string UnusedKey(std::string_view Root, std::string_view PathBelowRoot);
// The root and the path of a key (the reverse of UnusedKey, in lower case).
bool DecodeUnusedKey(std::string_view Key, std::string& Root, std::string& Path);

// The files of a sorted list whose keys start with Prefix (they follow each other).
std::vector<TUnusedFile> UnusedWithPrefix(const std::vector<TUnusedFile>& Sorted,
                                          std::string_view Prefix);

// Deletes the files with their ".primary" companions, then removes the folders this empties,
// root by root. Percent is called as the share of files done rises. Answers the files deleted.
std::int64_t DeleteUnusedFiles(const std::vector<TUnusedFile>& Files,
                               const std::vector<std::string>& Roots,
                               const std::function<void(int Percent)>& Percent = {});
// Walks up from each folder (last to first) towards Root, never reaching it: a level holding
// nothing but the store's own files loses them and goes; a level holding only folders loses
// its store files; a level holding a file is left, and so is every level above it.
void RemoveEmptiedFolders(const std::vector<std::string>& Folders, std::string_view Root);

// Deletes the unused map files; answers how many went.
std::int32_t DeleteUnusedMapFiles(const std::vector<std::string>& Files, std::string_view DataFolder);

// The image of a file node by its lower-case extension (27 when none fits).
int CleanUpImageIndex(std::string_view LowerExtension);

}  // namespace tw
