// Binding a queued record to an idle client, and the preparation thread that examines the
// existing local copy before the request.
//
// StartOnClient runs on the main thread: it checks the project's limits, binds the record to
// the client with the project's request settings, makes sure the record has a local name and
// hands it to a preparation thread (TGet2Thread), which takes records in turn and waits a moment
// for the next before it ends. The thread runs Prepare, which looks at the disk (free space, the
// local copy, its overflow folders and description record, a copy in the project's other
// download folder) and keeps what it found in the record; then it posts WM_RECORD_READY to the
// queue window. The thread touches only the record and the file system: what the project's
// settings say is copied for it on the main thread before it is handed over, and the client's
// conditional-request fields are set by the request on the main thread from the record.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "store/run_mode.h"

namespace tw {

class TGetRec;
class THTTPClient;

// What Prepare needs of the project, copied on the main thread.
struct TPrepareSettings {
    bool HasProject = false;
    TRunMode RunMode = TRunMode::ChangedAndNew;
    bool CheckSize = false;
    bool Utf8Names = false;
    std::string DownloadDir;
    std::string OtherDownloadDir;
    std::int64_t RequiredFree = 0;  // the options' DiskSpace in bytes
    bool DirOverload = true;
    std::string OvrSymbol = "%&";
    std::string DefaultDoc = "default.htm";

    bool operator==(const TPrepareSettings&) const = default;
};

// Free space assumed for a network share whose free space cannot be read, and for a record
// without a folder.
inline constexpr std::int64_t kAssumedFreeSpace = 1000000000000ll;

// Binds Rec to Client and starts its preparation (see the header comment). The record may be
// dropped here by the project's count or size limit.
void StartOnClient(TGetRec& Rec, THTTPClient& Client);

// The settings of Rec's project for Prepare (main thread).
TPrepareSettings PrepareSettingsFor(const TGetRec& Rec);

// Examines the local copy of Rec (any thread that holds the record). Answers false when it
// was cancelled: the record was released meanwhile, or CancelAll was set.
bool Prepare(TGetRec& Rec, const TPrepareSettings& Settings);

// Prepare followed by the hand-back to the queue window (or the release of the record when
// there is no window). Used by the thread, and inline when the thread cannot start.
void PrepareAndPost(TGetRec& Rec, const TPrepareSettings& Settings);

// Hands Rec back to the queue window once its preparation has ended (Ok: it went through), or
// releases it when there is no window.
void PostPrepared(TGetRec& Rec, bool Ok);

// ---- Preparation ahead of the start ----
// A parser thread that hands a page's found links to the main thread may prepare the first few
// of them itself, just before it hands them over, as a preparation thread would when they
// start. A record the main thread starts on a client while those links are being queued (it
// never waited in the queue) is then requested at once, without the hop through a preparation
// thread and back; its preparation looked at the disk a moment earlier than the thread would
// have. A record that waited in the queue, or whose project's settings changed meanwhile, is
// prepared again as usual when it starts.

// A new mark for one hand-over of found links (any thread).
std::uint64_t NewPreparedAheadMark();
// Prepares Rec with Settings on the calling thread, which holds the record, and marks it with
// Mark when the preparation went through. False when it was cancelled.
bool PrepareAhead(TGetRec& Rec, const TPrepareSettings& Settings, std::uint64_t Mark);
// Main thread: while one lives, records prepared ahead under Mark with Settings that start on a
// client are kept here as prepared instead of going to a preparation thread; RequestPrepared
// then hands them on as a preparation thread's hand-back would be handled. Those it did not hand
// on go through the queue window when it ends.
//
// A scope made without a mark takes no parser's preparation; it only gathers the records that
// start already prepared by a preparation thread (see PrepareQueuedAhead) while a batch of
// starts runs, and requests them once the batch is over.
class TPreparedAheadScope {
public:
    TPreparedAheadScope();
    TPreparedAheadScope(std::uint64_t Mark, const TPrepareSettings& Settings);
    ~TPreparedAheadScope();
    TPreparedAheadScope(const TPreparedAheadScope&) = delete;
    TPreparedAheadScope& operator=(const TPreparedAheadScope&) = delete;

    // The scope in force (null: none).
    static TPreparedAheadScope* Current();
    bool Takes(std::uint64_t Mark, const TPrepareSettings& Settings) const;
    void Keep(TGetRec& Rec) { ready_.push_back(&Rec); }
    // Requests the records kept so far, in the order they started (call outside the queueing
    // that started them).
    void RequestPrepared();

private:
    std::uint64_t mark_;
    const TPrepareSettings* settings_;
    TPreparedAheadScope* outer_;
    std::vector<TGetRec*> ready_;
};

// ---- Preparation of the records next in line ----
// While the clients are busy, the queue manager hands the records at the front of its queues
// to the preparation threads, a batch at a time with one wake-up. A thread prepares a copy of
// what Prepare reads of the record and keeps the result beside the record without handing it
// back. When the record starts on a client with the same settings, its local name and stored
// facts unchanged and the result fresh (kAheadFreshFor), StartOnClient takes the result and the
// record is requested at once: no thread hop and no posted message. A record that starts while
// its preparation still waits or runs is claimed: the thread hands it back as it would hand
// back a record started the usual way. Anything else is prepared again as usual. A record
// freed meanwhile (stopped, removed, its project deleted) only drops its share of the result;
// a preparation that nobody holds any more is skipped by the thread.

// How long a preparation made ahead holds.
inline constexpr std::int64_t kAheadFreshForMs = 250;

// Whether Rec (queued, not started) wants a preparation ahead now: it has a local name and none
// was asked for, or the one made has grown old (main thread).
bool WantsPreparationAhead(const TGetRec& Rec);
// Hands Recs, in queue order, to the preparation threads in one batch (main thread). Nothing
// happens when no preparation thread can be started.
void PrepareQueuedAhead(const std::vector<TGetRec*>& Recs);
// Preparations made ahead still waiting for a thread or running.
std::int32_t AheadPreparationCount();

// Set at shut-down: preparations still running stop at their next step.
void CancelAllPreparations(bool Value);

// Preparation threads waiting for a record end now instead of after their wait; records
// queued later start threads again.
void EndIdlePreparationThreads();

// Preparations waiting for a thread or running now.
std::int32_t Get2ThreadCount();

// Test seam: makes the hand-off to a thread fail, so that the preparation runs inline.
void SetGet2ThreadStartFails(bool Value);

}  // namespace tw
