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
