// The download store's writer: the one owner of every write beneath a project's download folder.
// Saved downloads, rewritten pages and their ".primary" copies, redirect and conversion stubs,
// description records and the retirement of companions all reach the disk through it. Another
// layer hands it a request (bytes or a file to take them from, the target name, the description
// records that go with the file, the files it retires) and gets one completion back.
//
// Contract:
//   Ordering
//   - Requests naming the same target (its name folded to lower case) run one after another, in
//     the order they were submitted; so do the description records of one folder. Requests for
//     different targets may run at the same time on different writers.
//   - A request with an After ticket starts only once that earlier request has ended.
//   - A request naming further targets (AlsoOrdered) is in line for each of them and starts once
//     it is first in every line; one naming folders in AfterRecordsOf is in line for their
//     description records the same way. Lines are joined when a request is taken, all at once,
//     so no two requests wait for each other.
//   Files and folders of one name
//   - Requests for a name and for names beneath it run side by side. A write beneath a name
//     that another request has meanwhile put a file under runs the request's Prepare again and
//     is tried once more; a file whose name a folder has meanwhile taken is handed to the
//     request's FolderInTheWay under an aside name. Either way neither request is lost.
//   Atomicity
//   - A file is put in place whole: its bytes go to a temporary beside the target (".~tw...tmp",
//     foundation/safe_files), which is renamed over the final name, so a kill at any moment
//     leaves the old file or the new one under the final name, never a mix. Nothing beneath the
//     root is reached through a symbolic link.
//   Records, after the file
//   - A request's description records, the parsed mark it sets and the companions it retires
//     are applied only after its file is in place under its final name. A request that fails
//     (no space, an I/O error, a folder that cannot be made) leaves the old file (or none), the
//     records as they were, every companion where it was and no temporary; its completion says
//     why (errno and its text). A record is therefore never marked for a file that is missing or
//     old.
//   Durability
//   - A file written piece by piece by its caller (StoreStream) and handed over with Commit is
//     flushed by the caller first, so the flushes of many callers overlap; one handed over with
//     CommitLater is flushed by its batch.
//   - With batched flushing (the default), a writer takes the requests waiting for it together:
//     their files are written, one syncfs flushes them, then they take their names, and only
//     then are their records written. A power loss can thus lose files that had taken their
//     names but whose records were not flushed yet (they read as older or missing), never leave
//     a file cut short under its final name. A batch with fewer than kStoreSyncfsFiles files of
//     a root flushes those files one by one instead (same guarantee, without writing out the
//     rest of the file system). The syncfs goes through the earliest opened descriptor of the
//     batch's files (its first opened streamed or received file, else the root's folder, opened
//     before the batch writes anything), so a failed write-back of any of them fails the batch
//     even when another writer's flush has seen it first; a failed flush fails every file of the
//     batch. One writer at a time whose batch holds only such a few files, all of requests
//     nobody waits for (Unhurried; a CommitLater), waits up to kStoreGather for more to join it;
//     a request somebody waits for joins it and the batch runs at once.
//     Without batching every file is flushed on its own before it takes its name. A
//     received file handed over with its descriptor (SourceFile) is flushed through that
//     descriptor, opened before its bytes were written.
//   Bounds and back-pressure
//   - kStoreWriters writers, made when work comes and ended when idle. Bodies handed over are
//     moved in, never copied. While more than kStoreMaxWaitingBytes of bodies or
//     kStoreMaxWaitingJobs requests wait, the store is full: a worker thread that submits waits
//     for room; the main thread never waits (its requests are always taken) and the queue
//     manager hands out no new record until the drained hook tells it the store is back below
//     half of both limits.
//   Locks
//   - The store's one mutex guards its lists only and is never held across disk work. A folder's
//     description file is written by one writer at a time (the one that claimed the folder;
//     others hand it their records and go on).
//   Completion
//   - Done runs exactly once per request, on the writer that ended it (or the submitting thread
//     when it ran there, as a streamed file's caller does when nothing is ahead of it), after the
//     request's records are on the disk. A ticket tells a waiting thread the same outcome.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/datetime.h"
#include "foundation/file_util.h"
#include "foundation/gunzip.h"
#include "platform/kept_buffers.h"
#include "platform/thread.h"
#include "store/descr_file.h"

namespace tw {

class AtomicFileWriter;

// Writers at most while few bytes wait; while at least kStoreManyWaitingBytes wait (large files
// arriving faster than four threads copy them into the page cache), up to two per processor,
// within kStoreMaxWriters.
inline constexpr int kStoreWriters = 4;
inline constexpr int kStoreMaxWriters = 16;
inline constexpr std::size_t kStoreManyWaitingBytes = 4u << 20;
inline constexpr std::size_t kStoreMaxWaitingBytes = 64u << 20;
inline constexpr std::size_t kStoreMaxWaitingJobs = 512;
// Requests a writer takes into one batch at most.
inline constexpr std::size_t kStoreBatch = 32;
// Files of one root in a batch from which one syncfs flushes them all; fewer are flushed one by
// one.
inline constexpr std::size_t kStoreSyncfsFiles = 4;
// How long a writer holding fewer unhurried files than that waits for more to flush with them.
inline constexpr auto kStoreGather = std::chrono::milliseconds(2);
// What a file whose name a folder took is named with instead (see FolderInTheWay).
inline constexpr const char* kStoreAsideSuffix = ".$$$";
// Unpacked-size cap of an encoded (gzip, deflate) body when the request sets none.
inline constexpr std::uint64_t kStoreMaxUnpacked = 4ull << 30;

enum class StoreOutcome {
    Pending,          // not ended yet
    Stored,           // the target holds the bytes (decoded when asked)
    StoredUndecoded,  // a coding asked, but the bytes were not in it: stored as received
    Kept,             // the target existed and was to be kept (KeepExisting): left as it was
    NothingToDo,      // no bytes, no source, no target: records and deletions only
    ReadFailed,       // the source could not be opened or read
    WriteFailed,      // the target (or its folder) could not be written; see the error
    TooLarge,         // the unpacked size would pass the cap
};

struct StoreResult {
    StoreOutcome Outcome = StoreOutcome::Pending;
    int Error = 0;           // errno of a failure, 0 when none
    std::string Target;      // the request's target
    std::int64_t Size = -1;  // bytes put under the target name, -1 when none
    bool Succeeded() const {
        return Outcome == StoreOutcome::Stored || Outcome == StoreOutcome::StoredUndecoded ||
               Outcome == StoreOutcome::Kept || Outcome == StoreOutcome::NothingToDo;
    }
    // The error as a Windows file error code and the system's text, for the log.
    int WindowsError() const;
    std::string ErrorText() const;
};

// What a waiting thread holds: set once when the request has ended.
class StoreTicket {
public:
    // Waits up to TimeoutMs (kInfinite: no limit); true once the request ended.
    bool Wait(unsigned TimeoutMs = kInfinite) { return done_.WaitFor(TimeoutMs); }
    bool IsSet() const { return done_.IsSet(); }
    StoreResult Result() const;
    void Finish(const StoreResult& R);

private:
    mutable std::mutex mutex_;
    StoreResult result_;
    Event done_{true};
};

// A description-record change applied after the request's file is in place, in the description
// file of Folder (the target's folder when empty).
struct StoreRecord {
    enum class Kind {
        Put,         // adds Rec, or rewrites the fixed block of the record of that name
        MarkParsed,  // sets NeedPrimary 1 on the record of Name when there is one
    };
    Kind What = Kind::Put;
    std::string Folder;
    TDescr3Rec Rec;  // Put: the record; MarkParsed: Rec.Name names it (the target's when empty)
};

// Numbers the opening of a file whose descriptor reaches the store (a streamed file's
// temporary, a received file handed over with its request): called right after the open, before
// anything is written through it. A smaller number was opened earlier: a batch flushes through
// the earliest opened descriptor of its files.
std::uint64_t CountStoreOpening();

// A descriptor of a file a request moves into place (a received file), opened before the file's
// bytes were written, with the number of its opening (CountStoreOpening). Whoever holds it owns
// it: it is closed when dropped. The store flushes the file through it, so that a failed
// write-back of those bytes fails the request.
class StoreSourceFile {
public:
    StoreSourceFile() = default;
    StoreSourceFile(int Fd, std::uint64_t Opened) : fd_(Fd), opened_(Fd >= 0 ? Opened : 0) {}
    StoreSourceFile(StoreSourceFile&& Other) noexcept;
    StoreSourceFile& operator=(StoreSourceFile&& Other) noexcept;
    StoreSourceFile(const StoreSourceFile&) = delete;
    StoreSourceFile& operator=(const StoreSourceFile&) = delete;
    ~StoreSourceFile();

    int Fd() const { return fd_; }
    std::uint64_t Opened() const { return opened_; }
    // Gives the descriptor up to the caller (-1 when none is held).
    int Release();

private:
    int fd_ = -1;
    std::uint64_t opened_ = 0;
};

// Bytes handed to the store, moved in: an owned buffer, or a text.
struct StoreBytes {
    KeptBuffer Buffer;
    std::size_t Length = 0;
    std::string Text;
    bool Given = false;

    static StoreBytes Take(KeptBuffer Buffer, std::size_t Length);
    static StoreBytes Of(std::string Text);
    std::string_view View() const {
        return Buffer ? std::string_view(Buffer.get(), Length) : std::string_view(Text);
    }
};

struct StoreRequest {
    std::string Root;    // the folder the target must lie beneath; empty: the target's folder
    std::string Target;  // the final name (internal spelling); empty: records and deletions only
    StoreBytes Body;     // the bytes to write, or
    std::string Source;  // a file to take them from
    bool MoveSource = false;    // the source is ours: renamed into place when it can be, removed
    // With MoveSource: the source's descriptor, opened before its bytes were written (a received
    // file). The store owns it from the hand-over on: it flushes the file through it (its size,
    // date and mode go through it too) and closes it whatever the outcome. None: the source is
    // opened by its name.
    StoreSourceFile SourceFile;
    bool KeepExisting = false;  // an existing target is kept as it is (Outcome Kept)
    // The bytes' content coding: anything but Identity is decoded into place (data that turns
    // out not to be in that coding is kept as it came: StoredUndecoded).
    ContentCoding Decode = ContentCoding::Identity;
    std::uint64_t UnpackLimit = 0;  // cap of the decoded size; 0: kStoreMaxUnpacked
    TDateTime FileDate = 0;         // modification time to give the file (local time); 0: none
    // Run on the writer before anything else (a file standing where a folder is needed). When
    // the write then meets a file standing where a folder of the target's path belongs (put
    // there meanwhile by another request: ENOTDIR), it runs once more and the write is tried
    // again once.
    std::function<void()> Prepare;
    // A folder stands where the target goes (made meanwhile for a name beneath it): with this
    // set, the file is put in place under the target's name with kStoreAsideSuffix instead and
    // this runs on the writer, given that name, before the request's records are applied (they
    // still name the target). It makes the file the folder's content; false fails the request
    // (EISDIR), the file staying under the aside name. Without it such a request fails.
    std::function<bool(const std::string& Aside)> FolderInTheWay;
    std::shared_ptr<StoreTicket> After;    // an earlier request that must end first
    std::vector<StoreRecord> Records;      // applied in order once the file is in place
    std::vector<std::string> DeleteAfter;  // files beneath Root removed once the file is in place
    // More names the request is ordered with as with its Target (a deletion of many files): it
    // starts after every request for any of them taken before it, and a request for one of them
    // taken after it waits for its end.
    std::vector<std::string> AlsoOrdered;
    // Folders whose description records, handed to the store before this request, are written
    // before it starts; no record of theirs handed in after it is written until it has ended.
    std::vector<std::string> AfterRecordsOf;
    std::function<void(const StoreResult&)> Done;
    const void* Marker = nullptr;  // the project the file belongs to (never dereferenced)
    // Nobody waits for this request's end (its Done only reports): its file may be held up to
    // kStoreGather so that one flush of its file system serves it together with the files
    // handed in meanwhile.
    bool Unhurried = false;
};

// A file written piece by piece by its caller (the parse step): the store makes the temporary
// beside the target, the caller writes it, and Commit hands it back for the rest of a request
// (ordering, flush, the rename, the records).
class StoreStream {
public:
    StoreStream();
    ~StoreStream();
    StoreStream(const StoreStream&) = delete;
    StoreStream& operator=(const StoreStream&) = delete;

    // Makes the temporary for Target beneath Root (folders made on the way); false with errno.
    bool Open(std::string_view Root, std::string_view Target);
    bool IsOpen() const;
    // The temporary's handle, owned by the stream.
    FileHandle Handle() const;
    // Hands the written file over and waits for the end of the request (Rest gives its records,
    // deletions and date; its Root, Target and bytes are ignored). The stream is closed after.
    // When nothing is ahead of the request (no other request for the target, the folder's
    // description file free), the calling thread does the writer's part itself rather than
    // waking a writer and waiting for it; what must wait is left to the writers.
    StoreResult Commit(StoreRequest Rest);
    // Hands the written file over as Commit does, without waiting for the end of the request:
    // Rest.Done tells the outcome (on the writer that ended it, or on the calling thread when it
    // ran there). The writers flush the file with the rest of their batch. The stream is closed
    // after.
    void CommitLater(StoreRequest Rest);
    // Drops the temporary; the target stays as it was.
    void Abandon();

private:
    std::unique_ptr<AtomicFileWriter> writer_;
    std::string root_, target_;
    // When the temporary was opened among the store's streams (counted up after each open, before
    // anything is written): the batch that flushes it flushes through its earliest stream.
    std::uint64_t opened_ = 0;
};

// Hands R to the store. On a worker thread this waits while the store is full; on the main
// thread it never waits. The ticket tells the outcome.
std::shared_ptr<StoreTicket> SubmitToStore(StoreRequest R);
// Submits R and waits for its end (not on the main thread). On a store writer (a Prepare step
// that stores a file of its own) the request runs at once on that writer instead.
StoreResult RunInStore(StoreRequest R);

// True on a writer of the store (inside a Prepare step).
bool OnStoreWriter();

// Told when the calling thread begins to wait for the commit of a stream it wrote
// (StoreStream::Commit: its flush and the request) and when that wait is over; a parser lets
// another one have the processor meanwhile. Per thread; a pooled thread's next job must not
// inherit it, so a job that sets it clears it (empty functions) before it ends.
struct StoreWaitNotice {
    std::function<void()> Begin;
    std::function<void()> End;
};
void SetStoreWaitNotice(StoreWaitNotice Notice);

// Back-pressure.
bool IsStoreFull();
// Called once (on a writer) each time a full store falls back below half of both limits.
void SetStoreDrainedHook(std::function<void()> Hook);

struct StoreStats {
    std::size_t WaitingJobs = 0;   // requests taken and not ended
    std::size_t WaitingBytes = 0;  // body bytes among them
    int Writers = 0;               // writer threads running
    int Gathering = 0;             // writers holding unhurried files for more to come
    std::size_t Ready = 0;         // requests handed in and not taken by a writer
    std::size_t PeakJobs = 0;      // the most requests that waited at once
    std::size_t PeakBytes = 0;     // the most body bytes that waited at once
};
StoreStats CurrentStoreStats();

// Requests taken and not ended (a project's own when Marker is given).
std::size_t PendingStoreWrites(const void* Marker = nullptr);
// Waits until every request taken so far (and any taken meanwhile) has ended. The wait is
// bounded per request, not in total: it gives up (false) when none has ended for PerWriteMs.
// Progress, when given, is called every ProgressEveryMs while it waits, with the requests left.
// On the main thread the queued calls of workers keep running meanwhile, and those queued by
// the ended requests have run when it returns true.
bool FlushStore(unsigned PerWriteMs, const std::function<void(std::size_t Left)>& Progress = {},
                unsigned ProgressEveryMs = 1000);

// Writers waiting for more work end now instead of after their wait (the end of the program
// waits for every thread); work handed in later starts writers again.
void EndIdleStoreWriters();

// Durability mode: batched flushing (one syncfs per batch) or a flush per file.
void SetStoreBatchFlush(bool Batched);

// Test seams: every request waits DelayMs before its disk work (a slow disk; the environment
// variable TARNWELL_STORE_WRITE_DELAY_MS sets it for a whole-program run); Hook runs on the
// writer just before a file takes its final name.
void SetStoreWriteDelayForTest(unsigned DelayMs);
// Test seam: while held, writers wait before the disk work of their next batch (requests pile up
// as behind a disk that does not answer).
void HoldStoreWritersForTest(bool Hold);
// Test seam: how long the last writer waits on for work while description files are kept open
// (0: the store's own wait).
void SetKeptDescrLingerForTest(unsigned Ms);
// Test seam: how long a writer gathers unhurried files to flush together (0: kStoreGather).
void SetStoreGatherForTest(unsigned Ms);
void SetStoreBeforeRenameForTest(std::function<void()> Hook);

}  // namespace tw
