// Queue files: the whole download state (every project queue, the parse backlog, the visited
// sets) saved to one file and loaded back, one project's queue suspended to a file, and the
// queue settings record TQueueDesc that travels with each queue.
//
// File forms (all object text streams, "Stream 1.2 File"):
//   queue block     a TQueueDesc, then the queue's records: Active, the text of every spill
//                   file copied line for line (records deleted in place stay marked "DID="),
//                   Overflow.
//   plain state     the parse backlog's records, then one queue block per queue (last queue of
//                   the manager first), each appended without a header.
//   FileName + "h"  companion with the visited sets: per project the id (u32 little-endian)
//                   followed by THashStrings::SaveToFile's layout.
//   packed state    with a non-empty parse backlog: a ZIP archive holding the packed backlog
//                   ("<n>.mem" bodies, the source files, "HTMLs.dat", "Files2<n>.dat",
//                   "HTMLs2.dat"), the plain state under the file's name + "a" and the
//                   companion under the file's name + "h".
//
// What a loaded file may do is bounded: records keep no local path except inside this
// instance's temporary folder, its "Queue" folder and their project's download folder (the
// local names are worked out again when a record starts); a backlog body comes back only into
// a new temporary file of our own; credentials are never stored (they are taken from the
// project again), and a proxy list that carries a user name or password is left out. Files
// are created readable by the user only.
//
// Everything runs on the main thread; while a save or load runs the manager's BusyCount is
// above 0 and no download starts.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "foundation/an_stream.h"
#include "store/project.h"

namespace tw {

class TGetRec;
class TQueue;
class TQueueManager;

// Object type 3 of the object streams: one queue's settings and the project settings a resumed
// run needs (17 keys).
class TQueueDesc : public TClass, public TQueueSettings {
public:
    void LoadFrom(TAnStream& Stream) override;
    void SaveTo(TAnStream& Stream) override;
    // Fills the record from a project and its queue (Queue may be null).
    void TakeFrom(const TDClass& Project, const TQueue* Queue);
};

// Registers TQueueDesc as class code 3 of the engine streams (idempotent).
void RegisterQueueDescStreamClass();

// Writes Queue as a queue block to FileName: a new file (header and "Count=") unless Append.
// The records stay queued; with StopAfter the links the project kept aside for their levels
// join the queue first, and the queue is stopped afterwards keeping captured streams (the
// queue may then be freed). Sets the project's suspend-file name. False when the
// file could not be written.
bool SaveQueueBlock(TQueue& Queue, const std::string& FileName, bool Append, bool StopAfter);

// Saves the whole download state to FileName and stops every queue. Unless NoPack, a non-empty
// parse backlog is packed and the file becomes a ZIP archive. With List given (spill form),
// writes up to 1000 records from its front (removed and freed) instead. False when the file
// could not be written.
bool SaveQueue(TQueueManager& Manager, const std::string& FileName,
               std::deque<TGetRec*>* List = nullptr, bool NoPack = false);

// Suspends one project: the parse backlog is parsed first, then the project's queue is written
// to FileName (a new file) with the companion FileName + "h"; with StopAfter the queue is
// stopped. A project without a queue writes nothing (false).
bool SaveProjectQueue(TQueueManager& Manager, const std::string& FileName, TDClass& Project,
                      bool StopAfter = true);
// Saves an interrupted project at once, without parsing: its records still waiting in the
// parse backlog go back into its queue as records to fetch again (their received bodies
// dropped) and so do the links it kept aside for their levels, then the queue is written as
// SaveProjectQueue writes it (not stopped). False when
// the project has no queue or the file could not be written.
bool SaveInterruptedQueue(TQueueManager& Manager, const std::string& FileName, TDClass& Project);

// Loads FileName. With List given (spill form): reads up to Limit records (all when Limit <= 0)
// of known projects into List and blanks the consumed part of the file. Otherwise the full
// load: every record of a known project that its filters still accept is queued again, the
// visited sets are restored, and a packed backlog goes back to the parse backlog. Answers the
// number of records taken (queued plus restored to the backlog, or put in List).
std::int32_t LoadQueue(TQueueManager& Manager, const std::string& FileName,
                       std::deque<TGetRec*>* List = nullptr, std::int32_t Limit = 0);

// Fills the queue files' part of the run-end hooks (a project's "suspendtofileonlimit=" file);
// the caller sets the hooks with the other layers' parts.
void AddQueueFileRunEndHooks(TRunEndHooks& Hooks);

}  // namespace tw
