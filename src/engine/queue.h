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
// run there too). Records are owned by the queue while they are in it and freed through
// ReleaseGetRec.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/string_list.h"

namespace tw {

class TQueueManager;
class TGetRec;
class TDClass;
class THTTPClient;

// A spill file holds at most this many records before the next block goes into a new file.
inline constexpr std::int32_t kSpillFileRecords = 1000;
// Prefix and extension of the spill files, and the data folder's subfolder that holds them.
inline constexpr std::string_view kSpillPrefix = "que";
inline constexpr std::string_view kSpillExtension = ".tmp";
inline constexpr std::string_view kQueueSubfolder = "Queue";

// Whether the queue hands out records, or is being stopped (it then refuses every record, so
// records failed by the stop are not queued again).
enum class TQueueState { Running, Stopping };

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

    std::vector<TGetRec*> Active;
    std::vector<TSpillFile> SpillFiles;
    std::deque<TGetRec*> Overflow;
    std::int32_t SpilledCount = 0;
    // Rows of the spill file last read for the queue view: URL, byte 1, referrer; object the
    // project id. RowCacheIndex is the index in SpillFiles of that file, -1 none.
    TStringList RowCache;
    std::int32_t RowCacheIndex = -1;
    TQueueManager* Manager = nullptr;
    TQueueState State = TQueueState::Running;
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
};

// The placement step: front placement (a front record of a depth-first queue, a record with a
// done event or a front mark, a record of a priority group), else the end of Active while it
// has room and nothing is spilled, else Overflow (true only when the record went into Active
// or in front). A record written to a spill file sets Rec to null.
bool AddToQueue(TQueue& Queue, TGetRec*& Rec, bool Front);

// Writes the first B records of Overflow to a spill file (appended to the last file when there
// are at least two and the last holds fewer than kSpillFileRecords).
void SpillQueueBlock(TQueue& Queue);

// Fills Active from the first spill file (or from Overflow when nothing is spilled) once it
// holds B / 2 records or fewer.
void RefillQueue(TQueue& Queue);

// The next record to start, or null: honours Paused, the connection limit and the per-server
// limit. The record is not marked.
TGetRec* NextQueueItem(TQueue& Queue);

// The server prefix of a URL for the per-server limit: the URL up to and including the first
// "/" at or after its 10th character; empty when there is none (no limit then applies).
std::string_view ServerPrefix(std::string_view Url);

// The data folder's "Queue" subfolder (internal spelling, trailing backslash).
std::string QueueFolder();

}  // namespace tw
