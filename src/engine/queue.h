// TQueue: the download records of one running project that wait to be fetched or are being
// fetched.
//
// Only a bounded part of a queue lives in memory. Records are kept in queue order in three
// places: Active (in memory; records bound to a client stay here until they finish), the spill
// files (object text files "que*.tmp" in the data folder's "Queue" subfolder, oldest first),
// and Overflow (the newest records, in memory behind the spill files). The block size B of the
// queue manager sizes both the in-memory part and every block written to or read from a spill
// file, so a crawl of a million records keeps about 2 x B of them in memory.
//
// Everything here runs on the main thread (the queue manager's window and the client callbacks
// run there too), except the read ahead of the first spill file: when the manager allows it,
// that file is read on a pooled worker while Active still holds work, and its records join
// Active on the main thread (WM_SPILL_READ). Records are owned by the queue while they are in
// it and freed through ReleaseGetRec.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/string_list.h"

namespace tw {

class Event;
class TQueueManager;
class TGetRec;
class TDClass;
class THTTPClient;
class SerialJobs;
struct TSpillRead;

// A spill file holds at most this many records before the next block goes into a new file.
inline constexpr std::int32_t kSpillFileRecords = 1000;
// Prefix and extension of the spill files, and the data folder's subfolder that holds them.
inline constexpr std::string_view kSpillPrefix = "que";
inline constexpr std::string_view kSpillExtension = ".tmp";
inline constexpr std::string_view kQueueSubfolder = "Queue";

// Whether the queue hands out records, or is being stopped (it then refuses every record, so
// records failed by the stop are not queued again).
enum class TQueueState { Running, Stopping };

// What deleting a queue item did: nothing, deleted, or failed the transfer that owned it (its
// own done handling removes it).
enum class TQueueDeleteResult { Nothing = 0, Deleted = 1, TransferFailed = 2 };

// One spill file: its full name and the number of live records still in it.
struct TSpillFile {
    std::string Name;
    std::int32_t Live = 0;
};

class TQueue {
public:
    TQueue();
    // Frees every record of Active and Overflow, deletes every spill file and clears the
    // manager's shown-queue pointer when it pointed here.
    ~TQueue();
    TQueue(const TQueue&) = delete;
    TQueue& operator=(const TQueue&) = delete;

    // A finished record leaves from near the front (records start in order): a deque moves
    // only the records before it.
    std::deque<TGetRec*> Active;
    std::vector<TSpillFile> SpillFiles;
    std::deque<TGetRec*> Overflow;
    std::int32_t SpilledCount = 0;
    // Live records in spill files 0..i (SpillEnds[i]), for the row lookup: built on the first
    // lookup after a change and searched by bisection, so a view row costs O(log files).
    // Whoever changes SpillFiles or a Live count calls SpillFilesChanged().
    mutable std::vector<std::int64_t> SpillEnds;
    mutable bool SpillEndsValid = false;
    void SpillFilesChanged() { SpillEndsValid = false; }
    // Rows of the spill file last read for the queue view: URL, byte 1, referrer; object the
    // project id. RowCacheIndex is the index in SpillFiles of that file, -1 none.
    TStringList RowCache;
    std::int32_t RowCacheIndex = -1;
    TQueueManager* Manager = nullptr;
    // The first spill file being read ahead on a worker, or null. Whoever changes or deletes
    // spill files drops it first (DropSpillRead).
    std::shared_ptr<TSpillRead> SpillRead;
    // Drops the read ahead: the records it read, or reads still, are freed unseen.
    void DropSpillRead();
    // The one writer of this queue's spill files: their writes, the read ahead of the first
    // and their deletion run on it in the order asked (a failed write is reported like a file
    // the store could not write). Made with the first spill.
    std::unique_ptr<SerialJobs> SpillWriter;
    // Waits for the spill writer's work still on its way; whoever reads or edits a spill file
    // on this thread calls it first.
    void SettleSpillFiles();
    TQueueState State = TQueueState::Running;
    // Changes State, and tells the project's parser threads whether its queue is stopping.
    void SetState(TQueueState S);
    TDClass* Project = nullptr;
    // Records fetched at once for the project (0 no limit), the pause of the queue, front
    // requests honoured (depth-first crawling), records fetched at once from one server.
    std::int32_t MaxConnections = 0;
    bool Paused = false;
    bool DepthFirst = false;
    std::int32_t MaxPerServer = 0;

    // The block size B (the manager's; 1000 without a manager).
    std::int32_t BlockSize() const;

    // The entry for every new or returning record. Refuses (frees the record, Rec null, false,
    // nothing posted) while stopping and for the add-link page of the program's own server;
    // drops a front record whose URL the project has seen (Rec null). Otherwise counts the
    // record for its project and places it (AddToQueue). With Notify a queue-changed message
    // (wParam StartWithPause) goes to the manager's window.
    bool Enqueue(TGetRec*& Rec, bool Front, bool Notify, bool StartWithPause);

    // Hook of a client whose start delay ran out, in depth-first mode: the client's record
    // gives way to the first record the queue now hands out.
    void RepickOnDelayEnd(THTTPClient& Client, bool& Handled, bool& NoRecord);

    // A record leaves the queue for good (not freed here). Answers false when the record was
    // not in Active.
    bool RemoveFinished(TGetRec* Rec);

    // Stops the queue: transfers are ended through their clients, every waiting record is
    // freed, the spill files deleted, the project marked stopped; then FreeIfEmpty.
    void Stop(bool KeepStreams);

    // Active + spilled + Overflow records.
    std::int32_t GetCount() const;

    // Frees the queue when Active, Overflow and the spill files are all empty; true when it
    // was freed (this object is then gone).
    bool FreeIfEmpty();

    // ---- The queue view (queue_view.cpp) ----
    // Positions address the whole queue (Active, the spill files, Overflow); view rows first
    // cover the project's pages waiting for the browser, then the positions. Out-of-range
    // positions yield empty results and change nothing.
    void GetItemInfo(std::int32_t Position, std::int32_t& ProjectId, std::string& Url);
    void GetItemReferer(std::int32_t Position, std::string& Referer);
    // Spilled records give no POST data (the row cache holds none).
    void GetItemPostData(std::int32_t Position, std::string& PostData);
    void GetRowUrl(std::int32_t Row, std::int32_t& ProjectId, std::string& Url);
    void GetRowReferer(std::int32_t Row, std::string& Referer);
    void GetRowPostData(std::int32_t Row, std::string& PostData);
    // Row Row of spill file FileIndex (URL, byte 1, referrer) and its project id, through the
    // row cache.
    void LoadSpillRows(std::int32_t FileIndex, std::int32_t Row, std::string& Text,
                       std::int32_t& ProjectId);
    // Deletes the record at Position. The queue may be freed afterwards (when its project has
    // nothing queued or waiting to be parsed).
    TQueueDeleteResult DeleteItem(std::int32_t Position);
    // Takes the record at Position out of the queue (a record bound to a client is not
    // taken: null); the caller puts it back or frees it.
    TGetRec* ExtractItem(std::int32_t Position);
    // Moves the record at Position in front of the waiting records, or behind all of them.
    bool MoveItemToTop(std::int32_t Position);
    bool MoveItemToBottom(std::int32_t Position);
    // Drops the waiting records that the project's filters now refuse (records bound to a
    // client are left to finish).
    void RemoveRejectedItems();
};

// The placement step: front placement (a front record of a depth-first queue, a record with a
// done event or a front mark, a record of a priority group), else the end of Active while it
// has room and nothing is spilled, else Overflow (true only when the record went into Active
// or in front). A record written to a spill file sets Rec to null.
bool AddToQueue(TQueue& Queue, TGetRec*& Rec, bool Front);

// Hands Waiter to the record for Url that waits in memory (Active or Overflow) or is being
// fetched: it is told when that record's file is in place. A waiting record then moves in
// front, as a record with a waiter is placed. False when no such record is in memory (spill
// files are not read: a URL waiting only there gets a record of its own).
bool HandWaiterToQueued(TQueue& Queue, std::string_view Url, std::shared_ptr<Event> Waiter);

// Writes the first B records of Overflow to a spill file (appended to the last file when there
// are at least two and the last holds fewer than kSpillFileRecords).
void SpillQueueBlock(TQueue& Queue);

// Fills Active from the first spill file (or from Overflow when nothing is spilled) once it
// holds B / 2 records or fewer: a read ahead that has ended joins Active then; one still
// running is waited for (its end posts WM_SPILL_READ) instead of reading the file here. With
// the manager's ReadSpillAhead, a read ahead of the first spill file starts once Active holds
// 3B / 4 records or fewer.
void RefillQueue(TQueue& Queue);
// The records of a read ahead that has ended join Active once it holds B / 2 records or fewer,
// and its file goes; false when none joined.
bool LandSpillRead(TQueue& Queue);

// The next record to start, or null: honours Paused, the connection limit and the per-server
// limit. The record is not marked.
TGetRec* NextQueueItem(TQueue& Queue);

// The server prefix of a URL for the per-server limit: the URL up to and including the first
// "/" at or after its 10th character; empty when there is none (no limit then applies).
std::string_view ServerPrefix(std::string_view Url);

// Spill files edited in place (queue_view.cpp). The N-th live record (counting from 0) is the
// N-th "IID=" line that follows a line break; files that cannot be read or written stay
// unchanged and yield nothing.
// Marks the N-th live record deleted ("IID=" becomes "DID="); false when there is none.
bool MarkQueueFileItemDeleted(const std::string& FileName, std::int32_t N);
// Reads the N-th live record and marks it deleted; null when there is none.
TGetRec* ExtractQueueFileItem(const std::string& FileName, std::int32_t N);
// Marks every live record that its project's filters refuse; answers how many.
std::int32_t RemoveRejectedFromQueueFile(const std::string& FileName);

// The data folder's "Queue" subfolder (internal spelling, trailing backslash).
std::string QueueFolder();

}  // namespace tw
