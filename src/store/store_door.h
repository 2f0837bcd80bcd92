// The store's door for everything but downloads that writes, moves or deletes beneath a
// download folder: the maintenance tools (the restore writes through it; the clean-up, the
// old-files tool, the map selection and the content search delete through it) and the deletion
// of a project's files. Nothing else above the store writes, moves or deletes there.
//
// Every call names the root the path must lie beneath (a download folder, a scan root, an
// archive folder) and refuses a path outside it; nothing below the root is reached through a
// symbolic link, and a link met is removed as a link, never followed (foundation/safe_files).
// A file written here appears under its name only when complete, flushed to the disk.
//
// Order with the store's own writes: called on a worker thread, a deletion, a move (ordered by
// the file it takes) and a writer's Commit run on a store writer after every request for the
// same file that the store took before (requests of one target run in submission order, see
// download_store.h), and the call waits for it; so a file the crawl is still writing is not
// deleted under it, nor does a write the store took earlier land on a file restored after it.
// On the main thread (which never waits for the store) and on a store writer they run at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/safe_files.h"

namespace tw {

class AtomicFileWriter;

// A file written piece by piece beneath a root: Open makes a temporary beside the target (and
// the missing folders), Write appends, Commit gives it its time and its name. Abandon, or
// destruction before Commit, leaves the target as it was.
class TStoreFileWriter {
public:
    TStoreFileWriter();
    ~TStoreFileWriter();
    TStoreFileWriter(const TStoreFileWriter&) = delete;
    TStoreFileWriter& operator=(const TStoreFileWriter&) = delete;

    // KeepExisting: Open and Commit fail with EEXIST where a file has the name (see
    // AtomicFileWriter), and that file stays.
    bool Open(std::string_view Root, std::string_view Path, bool KeepExisting = false);
    bool Write(std::string_view Bytes);
    // UnixTime above 0 becomes the file's access and modification time. Flush false names the
    // file without waiting for its content (only for a writer opened with KeepExisting).
    bool Commit(std::int64_t UnixTime, bool Flush = true);
    void Abandon();

private:
    friend class TStoreFileBatch;
    // Gives the file its time.
    void SetTime(std::int64_t UnixTime);

    std::unique_ptr<AtomicFileWriter> writer_;
    std::string root_, path_;
    bool keepExisting_ = false;
};

// Many files committed together, for a writer of many small files (the restore): each is added
// complete, and a flush (every MaxPending files, on Flush and on destruction) writes them all
// out to the disk at once and only then gives each its name, after the store's requests for
// that file. A file still appears under its name only when complete and flushed; the waits for
// the disk overlap instead of costing one full flush per file. With BatchNaming::NewNamesAtOnce
// a file whose name is free takes it when added (after the store's requests for it) and its
// content reaches the disk with the next Flush (see AtomicFileBatch).
class TStoreFileBatch {
public:
    explicit TStoreFileBatch(std::size_t MaxPending = 128, BatchNaming Naming = BatchNaming::AfterFlush);
    ~TStoreFileBatch();
    TStoreFileBatch(const TStoreFileBatch&) = delete;
    TStoreFileBatch& operator=(const TStoreFileBatch&) = delete;

    // Takes the writer's complete file (the writer is left empty); UnixTime above 0 becomes its
    // time. False when the writer had failed, or when the flush this caused had a failure.
    bool Add(TStoreFileWriter& Writer, std::int64_t UnixTime);
    // Names every pending file; false when any of them failed (those never take their name).
    bool Flush();
    // Files that failed since the batch was made.
    std::size_t Failures() const;

private:
    std::unique_ptr<AtomicFileBatch> batch_;
    std::vector<std::pair<std::string, std::string>> pending_;  // root and path of each file
    std::size_t maxPending_;
    BatchNaming naming_;
};

// Makes Folder and the folders between Root and it.
bool CreateStoreFolders(std::string_view Root, std::string_view Folder);
// Deletes the file Path beneath Root; false when it was not there or could not go.
bool DeleteStoreFile(std::string_view Root, std::string_view Path);
// Deletes Path and its ".primary" companion; true when the file went.
bool DeleteStoreFileAndCompanion(std::string_view Root, std::string_view Path);
// Names deleted by one request of DeleteStoreFiles at most (a longer list becomes several).
inline constexpr std::size_t kStoreDeletionBatch = 256;

// What became of a DeleteStoreFiles call.
struct TStoreDeletion {
    // Per name: 0 when it went, ENOENT when it was not there, else why it (or its companion)
    // stayed: EISDIR for a folder, ELOOP or ENOTDIR when the folder was reached through a link
    // (nothing behind it is touched), EINVAL for a name that is not one plain name.
    std::vector<int> Errors;
    std::size_t Deleted = 0;  // names whose file went
    std::size_t Failed = 0;   // names that were there (or refused) and stayed, or whose companion did
    bool FolderRemoved = false;
    int FolderError = 0;  // why the folder stayed when it was to go (ENOTEMPTY: something is left)
};

// Deletes the files Names (plain names, no folder part) of Folder beneath Root as one request
// to the store's writer per kStoreDeletionBatch names, each in the store's order for every one
// of its files (see above; the main thread and a store writer run it at once). The folder is
// reached once per request, never through a link; a link among the names goes as a link and
// is never followed. WithCompanions also deletes each name's ".primary" companion (its absence
// is no failure). RemoveFolder then removes Folder when it is empty (never Root). A name that
// stayed is reported as such and never counted as deleted.
TStoreDeletion DeleteStoreFiles(std::string_view Root, std::string_view Folder,
                                const std::vector<std::string>& Names, bool WithCompanions,
                                bool RemoveFolder);
// Removes the empty folder Folder beneath Root (never Root itself).
bool RemoveStoreFolder(std::string_view Root, std::string_view Folder);
// Deletes the folder's own files (description files and the overflow marker) and removes it
// when nothing else is left in it.
bool RemoveFolderIfOnlyStoreFiles(std::string_view Root, std::string_view Folder);
// Moves the file From beneath FromRoot to To beneath ToRoot, replacing an existing file unless
// ReplaceExisting is false (then an existing To, in any letter case, fails with EEXIST and both
// stay); when the two lie on different file systems the file is copied, flushed and only then
// deleted (*Copied, when given, is then set). false (nothing deleted, errno set) when neither
// worked.
bool MoveStoreFile(std::string_view FromRoot, std::string_view From, std::string_view ToRoot,
                   std::string_view To, bool ReplaceExisting = true, bool* Copied = nullptr);

// Copies the file From beneath FromRoot to To beneath ToRoot (its time kept), replacing an
// existing file only once the copy is whole on the disk, and not at all unless ReplaceExisting
// (EEXIST). false when it could not be read or written. With Flush false and ReplaceExisting
// false the copy takes its name before its content is on the disk: the caller flushes that file
// system (one syncfs for many copies) before it counts on the copy, e.g. before the original
// goes. A copy that replaces a file is always flushed first.
bool CopyStoreFile(std::string_view FromRoot, std::string_view From, std::string_view ToRoot,
                   std::string_view To, bool ReplaceExisting = true, bool Flush = true);

// The names of a store folder's own files, in lower case.
inline constexpr const char* kStoreFolderFiles[] = {"descr.qb3", "descr.dat", "%&ovrl.tmp"};
// True for one of them (any letter case).
bool IsStoreFolderFile(std::string_view Name);

}  // namespace tw
