// Writes beneath a root: the file routines for names that come from outside (a URL, a header,
// a stored file). Every routine takes the root the name belongs to and refuses a name that does
// not lie beneath it; the walk below the root never follows a symbolic link, so a link planted
// inside the root (a folder or a file, made at any time, also between a check and the open)
// never leads a read or a write outside it. The root itself is trusted and may be reached
// through links.
//
// Names keep the internal backslash spelling and the Windows name rules of file_util.h:
// trailing dots and spaces are dropped from every component, "." and ".." are resolved by
// spelling (a name whose ".." climbs out of the root is refused), and a component that misses
// exactly is matched without regard to ASCII letter case in its folder. A name holding a NUL
// byte is refused. Root and Name are compared component by component, without regard to ASCII
// case.
//
// Below the root the walk goes from a descriptor of the root: one openat2 call with
// RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the kernel has it, otherwise one component at a
// time with O_NOFOLLOW. Only regular files are opened (never a folder, a device or a FIFO, so an
// open cannot block), and a file with more than one hard link is never written through: a
// create replaces such a name with a new file instead.
//
// Replacing a file is atomic: the new content goes to a temporary name in the same folder, is
// flushed to the disk and renamed over the old name (the folder is flushed too on request), so a
// crash at any point leaves the old file or the new one whole, never a mix. A file that replaces
// nothing is written without a name where the file system allows (O_TMPFILE) and named when
// complete, which cannot replace anything either. A temporary that a
// crash left behind starts with ".~tw" and ends with ".tmp" (IsAtomicTemporaryName tells such
// a name, and the process that made it, apart from anything else).
//
// Every routine reports failure through its result (InvalidHandle or false) with errno set, and
// none throws. They hold no state apart from the folder-name cache of the file routines, and are
// safe for every thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <thread>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/file_util.h"

namespace tw {

enum class BeneathAccess {
    Read,             // an existing file, for reading
    ReadWrite,        // an existing file, for reading and writing
    Append,           // an existing file, every write goes to its end
    CreateReadWrite,  // reading and writing; created when missing, never truncated
    CreateInFolder,   // as CreateReadWrite, but its folders (the root too) must exist already
};

// Creates or truncates the file Name beneath Root for reading and writing; CreateFolders makes
// the missing folders on the way (the root too when it is missing).
FileHandle CreateFileBeneath(std::string_view Root, std::string_view Name,
                             bool CreateFolders = true);
// Opens the file Name beneath Root. CreateReadWrite makes missing folders on the way;
// CreateInFolder fails (ENOENT) when one is missing.
// Found (when given) receives what the open saw of the file, so that the caller need not ask.
struct OpenedFileState {
    std::uint64_t Dev = 0, Ino = 0;
    std::int64_t Size = 0, MTimeNs = 0;
};
FileHandle OpenFileBeneath(std::string_view Root, std::string_view Name, BeneathAccess Access,
                           OpenedFileState* Found = nullptr);
// Creates Folder and every missing folder between Root and it (Root too when it is missing);
// true when Folder exists as a folder afterwards.
bool CreateFoldersBeneath(std::string_view Root, std::string_view Folder);
// Deletes the file Name beneath Root (a symbolic link is removed as a link, never followed);
// never a folder.
bool DeleteFileBeneath(std::string_view Root, std::string_view Name);
// Deletes the files Names of Folder beneath Root (Folder may be Root itself), walking to the
// folder once: each name is one component, taken as DeleteFileBeneath takes a name's last one
// (a link goes as a link, a folder is refused with EISDIR). Errors receives one errno per name,
// 0 for each that went. False (errno set, every name given that error, nothing deleted) when
// the folder cannot be reached beneath Root without passing a link.
bool DeleteFilesBeneath(std::string_view Root, std::string_view Folder,
                        const std::vector<std::string>& Names, std::vector<int>& Errors);
// Renames From to To, both beneath Root (To's missing folders are made). An existing To is
// replaced only with ReplaceExisting, and never a folder by a file or the other way round.
bool RenameBeneath(std::string_view Root, std::string_view From, std::string_view To,
                   bool ReplaceExisting);
// The same between two roots: From beneath FromRoot, To beneath ToRoot (To's missing folders
// and ToRoot itself are made). Fails with EXDEV when the two lie on different file systems.
bool MoveBetweenRoots(std::string_view FromRoot, std::string_view From, std::string_view ToRoot,
                      std::string_view To, bool ReplaceExisting);
// Gives the regular file From beneath Root a second name To beneath Root (a hard link, To's
// missing folders made), replacing an existing file To in one step (never a folder). Nothing
// is copied or flushed: To shares From's content, permission bits included, so it suits only a
// file that is never written in place. Fails (EPERM, EOPNOTSUPP, EMLINK) where the file system
// has no second names; EINVAL when From is not a regular file.
bool LinkBeneath(std::string_view Root, std::string_view From, std::string_view To);
// Removes the empty folder Folder beneath Root (never Root itself; a link is never followed
// nor removed).
bool RemoveFolderBeneath(std::string_view Root, std::string_view Folder);
// Moves the file Source (a path the caller trusts: its own temporary, reached as any path) to
// Name beneath Root, replacing an existing file (never a folder); Name's missing folders are
// made. Fails with EXDEV when the two lie on different file systems.
bool MoveIntoBeneath(std::string_view Source, std::string_view Root, std::string_view Name);
// Replaces (or creates) the file Name beneath Root with Data atomically; FlushFolder also flushes
// the folder so that the rename itself survives a power loss. An existing file's permission bits
// are kept.
bool ReplaceFileBeneath(std::string_view Root, std::string_view Name, std::string_view Data,
                        bool FlushFolder = false);

// Reading folders beneath a root, for callers that serve stored files: the walk from Root to
// Folder never passes a link (Folder equal to Root is the root itself).
// True when Folder exists beneath Root as a folder.
bool FolderExistsBeneath(std::string_view Root, std::string_view Folder);
// One entry of a listed folder: its name, whether it is a folder, its size in bytes (0 for a
// folder). A symbolic link is listed as neither (IsLink set, size 0).
struct BeneathEntry {
    std::string Name;
    bool IsFolder = false;
    bool IsLink = false;
    std::int64_t Size = 0;
    std::int64_t ModifiedNs = 0;  // last modification, nanoseconds since the epoch
};
// The entries of Folder beneath Root in the file system's order ("." and ".." included, as the
// system lists them), at most MaxEntries of them; false when the folder cannot be opened. With
// Wanted, only the entries whose names it accepts are listed (and only they are looked at).
bool ListFolderBeneath(std::string_view Root, std::string_view Folder,
                       std::vector<BeneathEntry>& Entries, std::size_t MaxEntries = 100000,
                       const std::function<bool(std::string_view)>& Wanted = {});

// The same atomic replacement for content written piece by piece: Open makes the temporary file
// (and the missing folders), Write appends to it, Commit flushes it and renames it into place.
// Abandon, or destruction before Commit, removes the temporary and leaves the target untouched.
// True when Name is exactly the form of the temporaries made here (".~tw<pid>-<n>-<t>.tmp",
// each part hexadecimal); Pid receives the number of the process that made it.
bool IsAtomicTemporaryName(std::string_view Name, long* Pid = nullptr);

// What the file routines' own notes tell of Name without a look at the disk, for the download
// store's checks of the names it writes: Missing when Name's folder was made by the routines
// during this run and none of its entries has that name in any letter case, Exists when one has
// (a file or a folder), Unknown when the folder was there before the run (or its notes were
// dropped), where the caller looks at the disk as before. A name further below such a folder is
// Missing when the folder lacks the next folder on the name's way. Names others make in such a
// folder behind the routines' back are not seen until the next run.
enum class NotedName { Unknown, Missing, Exists };
NotedName NotedNameOf(std::string_view Name);
// True when Folder was made by the file routines during this run (it is trusted to exist).
bool FolderMadeThisRun(std::string_view Folder);
// The system path of an internal name as it is spelled, without a look at the disk (no match
// by letter case): for a caller that tries the spelling first and takes the file routines on a
// miss.
std::string SpelledSystemPath(std::string_view Name);

// Whether the kernel's confined open may be used (the default where the kernel has it); tests
// turn it off to run the component walk that older kernels get.
void UseKernelBeneathOpen(bool Use);

// One flush (syncfs) per file system for a writer that flushes many files together before they
// take their names. EarliestFirst holds descriptors on those file systems (the files' own, or a
// folder's opened before the files were written), the one opened first first. Each file system
// is flushed through the first of its descriptors: the kernel reports a write-back error to
// every descriptor opened before it happened, also when another descriptor's flush has already
// seen it, so a clean flush through the earliest one vouches for every file written after it
// was opened. Of (when given) receives each descriptor's file system; one that cannot be told
// (its fstat failed) counts as a file system of its own, dev_t(-1), whose flush failed.
struct FileSystemFlush {
    dev_t Device = 0;
    int Error = 0;  // errno of the flush; 0 when it was clean
};
std::vector<FileSystemFlush> FlushFileSystemsThrough(const std::vector<int>& EarliestFirst,
                                                     std::vector<dev_t>* Of = nullptr);
// Test seam: Flush runs instead of the system's syncfs in FlushFileSystemsThrough, given the
// descriptor flushed through, and answers an errno (0: clean). Empty restores the system's.
void SetFileSystemFlushForTest(std::function<int(int Fd)> Flush);
// Test seam: false names a file written without a name through /proc/self/fd, as on a kernel
// that refuses to link a descriptor itself; true goes back to trying the descriptor first.
void SetLinkByDescriptorForTest(bool Allowed);

class AtomicFileWriter {
public:
    AtomicFileWriter() = default;
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
    ~AtomicFileWriter();

    // KeepExisting: the file takes its name only when no file has it (any letter case); an
    // existing one fails Open, or Commit if it appeared meanwhile, with EEXIST and stays as it is.
    bool Open(std::string_view Root, std::string_view Name, bool KeepExisting = false);
    bool Write(const void* Data, std::int64_t Count);
    // The temporary file's handle (InvalidHandle when not open); it stays owned by the writer.
    FileHandle Handle() const { return File; }
    // FlushFile false leaves the flush of the content to the caller (one syncfs for many files
    // before they are committed). A folder that took the name meanwhile fails it with EISDIR and
    // leaves the file (flushed, closed) under its temporary name, for NameAside.
    bool Commit(bool FlushFolder = false, bool FlushFile = true);
    // After a Commit that failed with EISDIR: gives the file the name LastName in the same
    // folder instead (replacing a file of that name). Any other state fails with EBADF. The
    // file is removed when this fails.
    bool NameAside(std::string_view LastName);
    void Abandon();

private:
    friend class AtomicFileBatch;
    // The two halves of Commit for a batch: StartFlush begins writing the content out without
    // waiting; FinishCommit waits for it (with its own fdatasync unless OwnFlush is false: the
    // batch's syncfs has done it), closes the file and renames it into place.
    bool StartFlush();
    bool FinishCommit(bool OwnFlush = true);
    // For a batch naming new files at once: renames the temporary to its name when no file has
    // that name (nothing flushed) and closes it. Taken: the name exists (or the file system
    // cannot rename without replacing), the writer is left as it was.
    enum class FreeNameResult { Named, Taken, Failed };
    FreeNameResult NameIfFree();
    // Flushes the temporary (data only, or with its metadata; not at all without Flush), closes
    // it and renames it into place; on failure the temporary is removed.
    bool CloseAndRename(bool DataOnly, bool Flush = true);
    // A file without a name (one that replaced nothing when opened): gives it its final name when
    // that is still free and closes it. Taken leaves the writer as it was.
    FreeNameResult NameAnonymous();

    int Folder = -1;
    FileHandle File = InvalidHandle;
    std::string FolderPath;  // system path of the folder, for the name cache
    std::string TempName;
    std::string FinalName;
    bool Failed = false;
    bool KeepExisting_ = false;
    bool Anonymous_ = false;  // File has no name yet (TempName empty)
    bool Aside_ = false;      // a folder took FinalName: the closed file waits for NameAside
};

// Many atomic replacements committed together, for a writer of many files: each file is
// complete under its temporary name when added; Flush starts every pending file's write-back,
// waits for all of it, and only then renames each into place. So every file stays atomic (a
// target is either untouched or wholly replaced) while the waits for the disk overlap instead
// of costing one full flush per file. A file is renamed only after its own content is on disk;
// one whose flush or rename fails is removed and counted, the others still land. Destruction
// flushes what is pending.
//
// A writer filling a tree of new files (a restore, an export) that reports nothing done before
// Flush returns may let files whose names are still free take them at once (NewNamesAtOnce):
// such a file is renamed when added, without waiting for its content, and every file named that
// way reaches the disk with the next Flush, one syncfs per file system. A file that would
// replace another still waits for its own flush first, so a power loss can leave a new file
// empty but never turns an old one into an empty one. While such a tree fills, every
// kEarlyWriteBackFiles files named at once start the file system's write-back on a worker (a
// syncfs through a descriptor of its own, whose result counts for nothing), so that the disk
// works while the writer goes on and the last Flush finds little left; only that Flush's syncfs
// vouches for the files.
enum class BatchNaming {
    AfterFlush,      // every file is renamed only after its content is on disk
    NewNamesAtOnce,  // a free name is taken at once; content flushed by the next Flush
};

class AtomicFileBatch {
public:
    // At most MaxPending files wait (each holds two descriptors); adding one more flushes.
    explicit AtomicFileBatch(std::size_t MaxPending = 128, BatchNaming Naming = BatchNaming::AfterFlush)
        : MaxPending_(MaxPending ? MaxPending : 1), Naming_(Naming) {}
    AtomicFileBatch(const AtomicFileBatch&) = delete;
    AtomicFileBatch& operator=(const AtomicFileBatch&) = delete;
    ~AtomicFileBatch();

    // Takes a writer whose content is complete (opened, written, not committed). False when the
    // writer had failed (it is abandoned and counted) or when the flush this add caused had a
    // failure.
    bool Add(std::unique_ptr<AtomicFileWriter> W);
    // Commits every pending file and flushes the files named at once; false when any of them
    // failed. With SyncRenames the renames are flushed too (for the last flush before a writer
    // reports its files done); a failure of that flush returns false but counts no file, as
    // each is in place. A failed flush of files named at once cannot tell which of them it
    // lost: it returns false and counts them all as failed.
    bool Flush(bool SyncRenames = false);
    // Files that failed since the batch was made (never renamed into place, or named at once
    // and then lost by a failed flush).
    std::size_t Failures() const { return Failures_; }
    // Files waiting for a flush before their rename.
    std::size_t PendingCount() const { return Pending_.size(); }

    static constexpr std::size_t kEarlyWriteBackFiles = 512;

private:
    // A file system the batch renamed files on, with a descriptor of a folder there (opened
    // before any of those files was written, so its syncfs reports their write errors) and the
    // files named at once there whose content is not yet flushed.
    struct RenamedOn {
        dev_t Device;
        int Folder;
        std::size_t Unflushed;
        std::size_t SinceWriteBack = 0;  // named at once since the last early write-back began
    };
    bool FlushPending();
    RenamedOn& NoteRenamedOn(dev_t Device, int Folder);
    // Starts the early write-back of Folder's file system unless one is still running.
    void StartEarlyWriteBack(int Folder);
    void JoinEarlyWriteBack();

    std::thread earlyWriteBack_;
    std::shared_ptr<std::atomic<bool>> earlyDone_;

    std::vector<std::unique_ptr<AtomicFileWriter>> Pending_;
    std::vector<RenamedOn> RenamedOn_;
    std::size_t MaxPending_;
    BatchNaming Naming_;
    std::size_t Failures_ = 0;
};

}  // namespace tw
