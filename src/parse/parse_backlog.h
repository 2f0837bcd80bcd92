// The parse backlog: downloaded records waiting for a parser thread, and the scheduling of the
// parser threads.
//
// It lives with the parser (the parser depends on the engine, not the other way round) and
// plugs into the queue manager through the manager's hooks (count, running parsers, start,
// stop) and into the reply side through its parse hand-off hook; InstallParseBacklog does both.
//
// At most kBacklogBlock records wait in memory in Backlog; later ones collect in Overflow, and
// every kBacklogBlock of those are written to a "pqu*.tmp" spill file in the data folder's
// "Queue" subfolder. Order: Backlog, the spill files in order, Overflow.
//
// Everything runs on the main thread except the counts (any thread) and the parser threads,
// which leave the running set under the parse lock, start the parsers the main thread made ready
// for their slots, and post their results back. Only the main thread changes the lists; the
// parse lock keeps them whole for the other threads' reads, and no file is read or written
// under it. The first spill file is read on a worker while the main thread goes on; its
// records join Backlog on the main thread once read, and the file is deleted on that worker.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/zip_writer.h"
#include "parse/parser_thread.h"
#include "platform/serial_jobs.h"

namespace tw {

class TDClass;
class TGetRec;
class TQueueManager;
struct TPrepareSettings;

inline constexpr std::int32_t kBacklogBlock = 1000;
inline constexpr std::int32_t kBacklogShrinkAfter = 100;
// The first spill file is read, away from the main thread, once Backlog holds this few records.
inline constexpr std::int32_t kBacklogReadAhead = 100;
// While parsers wait for the store to put their pages in place, others may run in their place, up
// to this many times MaxParsers parsers in all (each holds its page's buffers while it waits).
inline constexpr std::int32_t kParsersPerSlotWhileWaiting = 2;
// Parsed pages whose commit is under way without a thread (their text already freed, each with
// its record), at most this many times MaxParsers; with that many, no parser starts until one
// of them ends.
inline constexpr std::int32_t kCommitsPerSlot = 8;
// But never fewer than this many: the store holds pages nobody waits for a moment, to flush
// them together, and a few parsers must not run out of room while it does.
inline constexpr std::int32_t kCommitsAtLeast = 128;

class TParseBacklog {
public:
    // Manager may be null (tests): messages and queueing then go nowhere.
    explicit TParseBacklog(TQueueManager* Manager);
    // Stops the parsers (waiting for them, never for the main thread), frees every waiting
    // record and deletes the spill files.
    ~TParseBacklog();
    TParseBacklog(const TParseBacklog&) = delete;
    TParseBacklog& operator=(const TParseBacklog&) = delete;

    // Takes Rec (owned from here on).
    void Add(TGetRec* Rec, bool Start);
    void StartParsers();
    // Fills an empty Backlog on the calling thread: from the first spill file (the one being
    // read on a worker is waited for), or else from Overflow.
    void Refill();
    // Starts reading the first spill file on a worker when Backlog runs low (its records join
    // on the main thread, which then starts parsers); moves Overflow into an empty Backlog when
    // no file is left. Never waits for the disk.
    void RefillAhead();
    // Waits for the spill file being read on a worker, if any, and lets its records join
    // Backlog (main thread).
    void SettleRead();
    // Packs (Project null) and parses every waiting record on the calling thread; answers the
    // archive on FileName + "z" when one was made (the caller adds its files and closes it).
    std::unique_ptr<TZipWriter> ParseNow(const std::string& FileName, TDClass* Project);
    // Drops the waiting records of Project (null: all) and tells its running parsers to stop.
    void Stop(TDClass* Project);
    // Takes the waiting records of Project (null: of every project) out of the backlog, those
    // of the spill files included, in their order; the caller owns them, their parse-pending
    // counts still raised.
    std::vector<TGetRec*> TakeWaiting(const TDClass* Project);
    // Waiting records (spilled ones included) plus parsers; running parsers (those made ready for
    // a thread not included).
    std::int32_t Count() const;
    std::int32_t ParserCount() const;
    // Bytes of the bodies the waiting records hold in memory (spilled records hold none); the
    // sum stops once past Beyond.
    std::int64_t MemoryBodyBytes(std::int64_t Beyond) const;

    // Settings. While Stopping (or the manager's Stopping) is set, added records are freed at
    // once and no parser starts.
    std::int32_t MaxParsers = 1;
    std::int32_t ParsingPriority = 0;
    bool Stopping = false;
    bool Zipping = false;
    // While set no parser starts: the running ones finish and hand back their links while the
    // waiting records stay (a stop that lets the parsers end before the queues are saved). A
    // parser already made ready for a thread is counted with the running ones: it still runs.
    bool Held = false;

    // The lists (main thread).
    std::deque<TGetRec*> Backlog;
    std::deque<TGetRec*> Overflow;
    std::vector<std::string> Files;  // spill files, kBacklogBlock records each
    // True while the first of Files is read on a worker (it stays in Files until its records
    // join).
    bool Reading() const { return reading_ != nullptr; }

    // Test hook: receives each parsed record instead of the queueing (main thread).
    std::function<void(std::unique_ptr<TParsedRecord>)> OnParsed;
    // Called with status texts (code 18 parsing, 101 status) when there is no manager.
    std::function<void(const std::string& Text, int Code)> OnLog;

    // The hand-back of one parsed record (main thread).
    void Deliver(std::unique_ptr<TParsedRecord> Pack);
    // The found links of a page handed back ahead of its record, which is still being put in
    // place (main thread): they are queued as a record's would be. Parsers hand their links
    // ahead only while OnParsed is unset. The first of them may have been prepared on the
    // parser's thread under PreparedMark with Settings (see PrepareAhead): those started while
    // they are queued here are requested without a preparation thread.
    void DeliverLinksAhead(std::unique_ptr<TParsedRecord> Pack, std::uint64_t PreparedMark = 0,
                           const TPrepareSettings* Settings = nullptr);

    // A spill file read away from the lists.
    struct SpillRead;

private:
    struct Running;
    // The backlog's own stop, or the manager's.
    bool IsStopping() const;
    // A parser for Rec (still at the front of Backlog), not started.
    TParser* MakeParser(TGetRec* Rec, TParserPriority Priority);
    // Starts a parser counted among the running ones; when no thread can run it, its record
    // goes back to the front of Backlog and it is freed (false).
    bool StartMade(TParser* P);
    void SpillOverflow();
    // Lets the records of a finished read join Backlog, reports a file that could not be read
    // whole, and has the file deleted (main thread).
    void LandRead(const std::shared_ptr<SpillRead>& Read);
    // Deletes a spill file on the spill worker, after the jobs posted before.
    void DeleteSpillLater(const std::string& Name);
    void FinishRecord(TGetRec* Rec, std::int64_t Size);
    // Queues the found links of Pack, whose project (looked up by its serial) is P.
    void QueueFoundLinks(TParsedRecord& Pack, TDClass* P);
    void Log(const std::string& Text, int Code);
    void ZipList(TZipWriter& Zip, std::deque<TGetRec*>& List, const std::string& Name,
                 std::vector<std::string>& Used, std::int64_t& MemId);

    TQueueManager* manager_;
    std::shared_ptr<Running> running_;
    // The read of the first spill file, while it runs or waits to join (main thread).
    std::shared_ptr<SpillRead> reading_;
    // Reads and deletions of spill files, in the order they were asked for.
    std::unique_ptr<SerialJobs> spill_jobs_;
};

// Marks the records of Project in a backlog spill file as deleted in place ("IID=" becomes
// "DID="), deleting their "htt*.tmp" temporary files; answers the records left (Count lowered by
// each), 0 when the file cannot be opened.
std::int32_t DropProjectFromBacklogFile(const std::string& FileName, std::int32_t Count,
                                        const TDClass& Project);

// The backlog of the process (null when none is installed).
TParseBacklog* CurrentParseBacklog();
// Makes the process's backlog for Manager and connects it to the manager's hooks and to the
// reply side's parse hand-off. Answers it (owned by the caller; its destruction disconnects).
std::unique_ptr<TParseBacklog> InstallParseBacklog(TQueueManager& Manager);
// Connects an existing backlog as the process's one (tests); null disconnects.
void SetCurrentParseBacklog(TParseBacklog* Backlog);
// Test seam: called with a spill file's name on the thread that reads it, just before it is
// read (null: nothing).
void SetBacklogSpillReadHookForTest(std::function<void(const std::string& Name)> Hook);

}  // namespace tw
