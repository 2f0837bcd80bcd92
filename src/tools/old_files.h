// Old project files: the files of a project's URL map that its latest run did not meet again,
// deleted or moved into an archive folder with their ".primary" companions, and the folders
// this empties removed.
//
// A project tracks the files its run meets only when its additional options hold
// "deleteoldfiles" or "moveoldfiles=" (the store keeps that set, TDClass::OldFiles). The URL
// map keeps the lines of the removed files (its file form cannot drop lines).
//
// Safety: deletions and moves stay beneath the project's folders (store/store_door.h); emptied
// folders are removed up to the download folder, never the download folder or anything above
// it; in move mode a file outside the download folder is kept and reported, not deleted; a file
// moved to another file system is copied and flushed before its original is deleted.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/message.h"
#include "platform/thread.h"

namespace tw {

class TDClass;
class THashStrings;

// One old map line: its path and the rest of the line after the TAB.
struct TOldFile {
    std::string Path;
    std::string Rest;
};

// The old lines of a URL map in map order: those whose path, without an overflow folder part,
// is not among the files met (exactly or in lower case).
std::vector<TOldFile> ListOldFiles(const std::string& MapFile, THashStrings& Met);
// The same for a project (main thread); nothing when it tracked no files.
std::vector<TOldFile> ListOldFiles(TDClass& Project);

// The value of "moveoldfiles=" in a project's additional options (up to ";", with a trailing
// "\"), or empty.
std::string MoveOldFilesFolder(std::string_view AdditionalOptions);

struct TOldFilesJob {
    std::vector<std::string> Paths;  // sorted, each once
    std::string BaseDir;             // the project's base folder: nothing is deleted outside it
    std::string DownloadDir;         // D: the project's download folder
    std::string MoveFolder;          // M: the archive folder; empty deletes
};
// The job of deleting (or moving) these files of a project (main thread).
TOldFilesJob OldFilesJobOf(TDClass& Project, const std::vector<TOldFile>& Files,
                           const std::string& MoveFolder);

struct TOldFilesResult {
    std::int64_t Deleted = 0, Moved = 0, Copied = 0;
    std::vector<std::string> Kept;  // files left where they are, and why
    std::int32_t FoldersRemoved = 0;
};

// Deletes or moves the files, then removes the emptied folders. Progress runs from 0 to 100
// while files go and from 100 to 200 while folders are removed (each value once, rising).
TOldFilesResult RemoveOldFiles(const TOldFilesJob& Job,
                               const std::function<void(int Position)>& Progress = {});

enum class TOldFilesSignal { Position, Done };
struct TOldFilesEvent {
    TOldFilesSignal Signal = TOldFilesSignal::Position;
    int Position = 0;
    TOldFilesResult Result;
};

// RemoveOldFiles on a worker; frees itself.
class TOldFilesRemover : public Thread {
public:
    TOldFilesRemover(TOldFilesJob Job, WindowHandle Report);

protected:
    void Execute() override;

private:
    TOldFilesJob job_;
    WindowHandle report_;
};

}  // namespace tw
