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

    bool Open(std::string_view Root, std::string_view Path);
    bool Write(std::string_view Bytes);
    // UnixTime above 0 becomes the file's access and modification time.
    bool Commit(std::int64_t UnixTime);
    void Abandon();

private:
    std::unique_ptr<AtomicFileWriter> writer_;
    std::string root_, path_;
};

// Makes Folder and the folders between Root and it.
bool CreateStoreFolders(std::string_view Root, std::string_view Folder);
// Deletes the file Path beneath Root; false when it was not there or could not go.
bool DeleteStoreFile(std::string_view Root, std::string_view Path);
// Deletes Path and its ".primary" companion; true when the file went.
bool DeleteStoreFileAndCompanion(std::string_view Root, std::string_view Path);
// Removes the empty folder Folder beneath Root (never Root itself).
bool RemoveStoreFolder(std::string_view Root, std::string_view Folder);
// Deletes the folder's own files (description files and the overflow marker) and removes it
// when nothing else is left in it.
bool RemoveFolderIfOnlyStoreFiles(std::string_view Root, std::string_view Folder);
// Moves the file From beneath FromRoot to To beneath ToRoot, replacing an existing file; when
// the two lie on different file systems the file is copied, flushed and only then deleted.
// false (nothing deleted) when neither worked.
bool MoveStoreFile(std::string_view FromRoot, std::string_view From, std::string_view ToRoot,
                   std::string_view To);

// Copies the file From beneath FromRoot to To beneath ToRoot (its time kept), replacing an
// existing file only once the copy is whole on the disk. false when it could not be read or
// written.
bool CopyStoreFile(std::string_view FromRoot, std::string_view From, std::string_view ToRoot,
                   std::string_view To);

// The names of a store folder's own files, in lower case.
inline constexpr const char* kStoreFolderFiles[] = {"descr.qb3", "descr.dat", "%&ovrl.tmp"};
// True for one of them (any letter case).
bool IsStoreFolderFile(std::string_view Name);

}  // namespace tw
