// Engine housekeeping: the traffic limit, and the clean-up of temporary files an earlier run
// left behind.
//
// The traffic limit keeps the download rate under the budget the user chose: the data callback
// of a record counts the bytes received (TrafficCount) and pauses a client that goes over the
// budget; the main window's one-second tick (TrafficLimitTick) drains the count and resumes the
// clients the limit paused. A client the user paused stays paused. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/datetime.h"

namespace tw {

class THTTPClient;
class TQueueManager;

// Bytes allowed per second; 0 or less: no limit.
void SetTrafficBudget(std::int64_t Budget);
std::int64_t TrafficBudget();
// Bytes received and not yet drained; whether clients are paused for the limit.
std::int64_t TrafficCounted();
bool TrafficPaused();

// Counts a received chunk; pauses Client when the count goes over the budget.
void TrafficCount(THTTPClient& Client, std::int64_t Bytes);

// The one-second tick: drains one budget from the count and, unless the count is still at or
// above the budget, resumes the clients of Manager's pool that the limit paused.
void TrafficLimitTick(TQueueManager* Manager);

// Forgets a client (it is being freed).
void TrafficForgetClient(const THTTPClient* Client);

// Age after which a spill or receive file of an earlier run counts as stale, in days.
inline constexpr double kStaleTempDays = 2.0;

// Deletes stale temporary files: receive files ("htt*.tmp") in the program's temporary folder
// and spill files ("que*.tmp", "pqu*.tmp") in the data folder's "Queue" subfolder, each only
// when older than kStaleTempDays (by its last-write time) measured from Now. Folders and
// other names are left alone. Answers the number of files deleted.
int CleanStaleTempFiles(TDateTime Now);
int CleanStaleTempFiles();

}  // namespace tw
