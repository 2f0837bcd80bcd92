// Engine start-up and shut-down: the process-wide state of the download engine is made once,
// before the program's window or command runs, and torn down once at the end.
//
// Start-up, in order: stale temporary files are deleted, the crash handler is installed, the
// engine's values get their start values (the locks exist from first use), the credentials
// queue and the URL database are prepared, the project change thread starts. A second call does
// nothing.
//
// Shut-down, in order: content searches, sibling libraries and the index threads stop; the
// change thread is asked to end and waited for; the URL database handle closes; the lists are
// freed; stale temporary files are deleted again; worker threads that only wait for more work
// are sent away; every worker thread still counted is waited for (with a time limit; a thread still running then is named in the debug log and the caches
// it may use are left alone); then the caches are freed. A second call does nothing.
//
// The steps that belong to higher layers (the download queue, content parsing, the index) are
// registered by those layers as hooks; a step without a hook is skipped.
#pragma once

#include <functional>
#include <string>

namespace tw {

enum class TEngineStep {
    CleanStaleTempFiles,    // start-up and shut-down
    CreateCredentialsQueue,  // start-up
    OpenUrlDatabase,         // start-up
    StopContentSearches,     // shut-down 1
    UnloadLinkDatabase,      // shut-down 2
    UnloadDeletedProjects,   // shut-down 3
    StopIndexThreads,        // shut-down 4
    CloseUrlDatabase,        // shut-down 6
    FreeCredentialsQueue,    // shut-down 7
    UnloadSwfLibrary,        // shut-down 9
    EndIdleWorkers,          // shut-down, before the wait for worker threads
    FreeUrlDatabaseCaches,   // shut-down 11
    FreeFolderCaches,        // shut-down 11
    FreeVideoRules,          // shut-down 13
    FreeDescrCache,          // shut-down 13
};

// Installs (or, with an empty function, removes) the hook of one step.
void SetEngineStepHook(TEngineStep Step, std::function<void()> Hook);

struct TEngineStartOptions {
    // Install the crash handler (tests that run under a memory checker leave it out).
    bool CrashHandler = true;
};

// Brings the engine up, once per process; answers false when it was already brought up.
bool EngineStartUp(const TEngineStartOptions& Options = {});
// Tears the engine down, once per process; answers false when it was not up. WorkerWaitMs bounds the wait
// for worker threads that are still running.
bool EngineShutDown(unsigned WorkerWaitMs = 5000);
bool EngineIsUp();

// A record's in-memory receive buffer with 50,001 bytes or more of unused room is cut down to
// its used length plus 10 bytes; the used bytes stay as they are.
void ShrinkRecordBuffer(std::string& Buffer);

}  // namespace tw
