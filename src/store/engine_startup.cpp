// Engine start-up and shut-down (see engine_startup.h).
#include "store/engine_startup.h"

#include <array>
#include <mutex>

#include "foundation/crash_report.h"
#include "foundation/debug_log.h"
#include "platform/paths.h"
#include "platform/thread.h"
#include "store/change_thread.h"
#include "store/descr_file.h"
#include "store/download_store.h"
#include "store/engine_globals.h"
#include "store/folder.h"

namespace tw {

namespace {

// Derived from the last enumerator: FreeDescrCache is 14, so there are 15 slots. A step added
// after it must be named here instead, or its index falls outside gHooks.
constexpr std::size_t kStepCount = static_cast<std::size_t>(TEngineStep::FreeDescrCache) + 1;

std::mutex gMutex;
std::array<std::function<void()>, kStepCount> gHooks;
bool gUp = false;
bool gEverStarted = false;
bool gEverShutDown = false;

// Runs a step's hook, if it has one, and logs what it throws, so the caller goes on to the next
// step.
void Run(TEngineStep step) {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        // The hook is copied under the lock and called after it is released, so a hook may itself
        // call SetEngineStepHook or EngineIsUp, which take the same non-recursive mutex.
        hook = gHooks[static_cast<std::size_t>(step)];
    }
    if (!hook) return;
    try {
        hook();
    } catch (const std::exception& e) {
        WriteDebugLog(std::string("Engine step failed: ") + e.what(), true);
    } catch (...) {
        // A hook is another module's code: what it throws must not stop the other steps.
        WriteDebugLog("Engine step failed", true);
    }
}

}  // namespace

void SetEngineStepHook(TEngineStep Step, std::function<void()> Hook) {
    std::lock_guard<std::mutex> lock(gMutex);
    gHooks[static_cast<std::size_t>(Step)] = std::move(Hook);
}

bool EngineIsUp() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gUp;
}

bool EngineStartUp(const TEngineStartOptions& Options) {
    {
        std::lock_guard<std::mutex> lock(gMutex);
        // gEverStarted is never cleared, so the engine can't be started again after a shut-down.
        if (gEverStarted) return false;
        gEverStarted = true;
        // Set before the steps run, so EngineIsUp already answers true inside the start-up hooks.
        // Hooks must be registered before this call to take part in it.
        gUp = true;
    }
    Run(TEngineStep::CleanStaleTempFiles);
    Engine().HandOverThread = nullptr;
    if (Options.CrashHandler) InstallCrashHandler();
    // Overwrites every engine value, including switches such as NoMap set earlier, before the
    // later hooks and the change thread can use them.
    ResetEngineGlobals();
    EngineLocks();
    Run(TEngineStep::CreateCredentialsQueue);
    Run(TEngineStep::OpenUrlDatabase);
    StartChangeThread();
    Engine().Wow64 = false;
    Engine().ProgramFileName = ProgramFileName();
    return true;
}

bool EngineShutDown(unsigned WorkerWaitMs) {
    {
        std::lock_guard<std::mutex> lock(gMutex);
        // A call before start-up returns here without setting gEverShutDown, so it doesn't use up
        // the one real shut-down.
        if (!gUp || gEverShutDown) return false;
        gEverShutDown = true;
    }
    Run(TEngineStep::StopContentSearches);
    Run(TEngineStep::UnloadLinkDatabase);
    Run(TEngineStep::UnloadDeletedProjects);
    Run(TEngineStep::StopIndexThreads);
    StopChangeThread(WorkerWaitMs);
    Run(TEngineStep::CloseUrlDatabase);
    Run(TEngineStep::FreeCredentialsQueue);
    Engine().RootFolders.clear();
    Run(TEngineStep::CleanStaleTempFiles);
    Run(TEngineStep::UnloadSwfLibrary);
    // Threads that linger for more work would otherwise hold up the wait below by their linger.
    EndIdleStoreWriters();
    Run(TEngineStep::EndIdleWorkers);
    // Worker threads (file saves, descriptions, parsers) may still use the caches below.
    const bool idle = WaitForThreads(WorkerWaitMs);
    // The caches go only when no counted worker is left; after a timeout they stay allocated,
    // since a running thread may still read them.
    if (!idle) {
        WriteDebugLog("Shut-down: " + std::to_string(RunningThreadCount()) +
                          " worker threads still running after " + std::to_string(WorkerWaitMs) +
                          " ms; their caches are kept.",
                      true);
    } else {
        Run(TEngineStep::FreeUrlDatabaseCaches);
        Run(TEngineStep::FreeFolderCaches);
        Run(TEngineStep::FreeDescrCache);
        ClearDescrCache();
    }
    {
        CriticalSectionGuard guard(EngineLocks().ChangeListLock);
        Engine().ChangeList.clear();
    }
    Run(TEngineStep::FreeVideoRules);
    {
        std::lock_guard<std::mutex> lock(gMutex);
        // Cleared last, so EngineIsUp stays true for the hooks of the shut-down steps.
        gUp = false;
    }
    return true;
}

void ShrinkRecordBuffer(std::string& Buffer) {
    // With 60,000 bytes of capacity, 9,999 used bytes leave 50,001 free and the buffer is rebuilt
    // with room for 10,009; 10,000 used bytes leave 50,000 and nothing happens.
    if (Buffer.capacity() - Buffer.size() < 50001) return;
    std::string copy;
    copy.reserve(Buffer.size() + 10);
    copy.assign(Buffer);
    Buffer.swap(copy);
}

}  // namespace tw
