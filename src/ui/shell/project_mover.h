// Moving a project's downloaded files to another download root, on a worker.
//
// A project that moves in the tree to a folder with another download root takes its files
// along: each file its URL map names beneath the old root is moved to the same place beneath
// the new root (renamed on one file system; copied, flushed and only then deleted across file
// systems) through the store's door, with its ".primary" companion. Each folder made for them
// gets the old folder's description file and overflow marker ("descr.qb3", "%&ovrl.tmp")
// copied. Then the URL map is written again, each entry naming the place where its file now
// lies, and the folders the move emptied beneath the old root are removed. Entries outside the
// old root are refused and left as they are; nothing outside the two roots is touched.
//
// A move that is stopped midway ends between two files: the map then names each file where it
// is. The map is closed on the main thread before the worker starts, so that the worker alone
// writes the map file.
//
// A move outlives the process: it is written down beneath the data folder ("Moving\*.job") before
// its worker starts and the note goes when the worker has ended. Moving the same files again is
// harmless (a file already at its new place counts as moved), so the next start finishes a
// move that a crash or kill -9 interrupted; every file is whole at its old place or its new one.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/thread.h"

namespace tw {

inline constexpr std::string_view kMoveJournalFolder = "Moving";

// One move of a project's files.
struct TFilesMoveJob {
    std::vector<std::string> Entries;  // URL map lines ("name\tvalue")
    std::string OldRoot;               // where the files lie now
    std::string NewRoot;               // where they go
    std::string MapFile;               // the project's URL map file, written again at the end
};

struct TMoveCounts {
    std::int64_t Moved = 0;          // files now beneath the new root
    std::int64_t Missing = 0;        // mapped files found at neither place
    std::int64_t Failed = 0;         // files left at the old place by an error (or a stop)
    std::int64_t Refused = 0;        // entries outside the old root
    std::int64_t FoldersRemoved = 0; // emptied folders beneath the old root
    bool MapWritten = false;         // the URL map names the new places
    bool Stopped = false;
};

// Whether the files may move from OldRoot to NewRoot at all: both are deletion roots (see
// project_delete.h), they differ, and neither lies inside the other (a move into a folder of
// its own root would replace files not moved yet).
bool MayMoveFilesBetween(std::string_view OldRoot, std::string_view NewRoot);

// The move itself (any thread). Progress gets 0 to 100 over the entries; Stop ends it between
// two files.
TMoveCounts MoveMappedFiles(const TFilesMoveJob& Job, const std::function<void(int Percent)>& Progress = {},
                            const std::atomic<bool>* Stop = nullptr);

// The move on a worker. Progress runs on the main thread (posted), last with kProgressHide;
// Done runs on the main thread after it with the counts.
class TMoveProject2 : public Thread {
public:
    TMoveProject2(TFilesMoveJob Job, std::shared_ptr<std::atomic<bool>> Stop,
                  std::function<void(int)> Progress, std::function<void(const TMoveCounts&)> Done);
    ~TMoveProject2() override;
    // Starts a self-freeing worker for Job; setting *Stop ends it early. False when no worker
    // could be had.
    static bool StartMove(TFilesMoveJob Job, std::shared_ptr<std::atomic<bool>> Stop,
                          std::function<void(int)> Progress, std::function<void(const TMoveCounts&)> Done);

protected:
    void Execute() override;

private:
    TFilesMoveJob job_;
    std::shared_ptr<std::atomic<bool>> stop_;
    std::function<void(int)> progress_;
    std::function<void(const TMoveCounts&)> done_;
};

// The note of a move and back. Read answers false for a text that is not such a note or that
// lacks a root or the map file.
std::string MoveJournalText(const TFilesMoveJob& Job);
bool ReadMoveJournal(std::string_view Text, TFilesMoveJob& Job);

}  // namespace tw
