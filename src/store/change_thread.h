// The project change thread: runs for the engine's whole life, collects the projects whose
// counters or state changed (the Counters change notices, see TDClass::NotifyChange) and hands
// them to their owners on the main thread every 50 ms, each project once per pass however many
// changes it had. When it starts it reads the process-wide URL exclusion file "urlfilter.ini"
// and publishes its lists (store/url_filter_data.h).
//
// Deliveries run on the main thread, one pass at a time: the pass takes the waiting projects'
// serial numbers under ChangeListLock and calls each project that still exists, outside the
// lock, so a callback may queue its project again for the next pass or delete projects.
#pragma once

namespace tw {

// Starts the thread (nothing when it runs already). Answers false when it could not start.
bool StartChangeThread();
// Asks the thread to end and waits up to TimeoutMs for it; false (and a debug-log line) when it
// did not end in time. Safe to call when it never started.
bool StopChangeThread(unsigned TimeoutMs);
// Once set (by the main window when it closes) no more notices are delivered; projects still
// queue themselves.
void SetChangeDeliveryStopped(bool Stopped);
bool ChangeThreadRunning();

// One delivery pass on the main thread (what the thread schedules every 50 ms).
void DeliverProjectChanges();

}  // namespace tw
