/*
 * Holds the download engine's process-wide values and locks behind accessor functions. Engine()
 * and EngineLocks() each build their object on first use and keep it until the process ends, so
 * callers need no set-up call first. SetStartValues serves both that first use and
 * ResetEngineGlobals, which returns a used state to its beginning.
 */
#include "store/engine_globals.h"

#include <cmath>

#include "platform/paths.h"
#include "store/engine_streams.h"
#include "store/folder.h"
#include "store/project.h"

namespace tw {

TEngineLocks& EngineLocks() {
    // Never destroyed: threads that are still ending when the process exits may take them.
    static TEngineLocks* locks = new TEngineLocks();
    return *locks;
}

std::array<CriticalSection*, kEngineLockCount> EngineLocksInOrder() {
    TEngineLocks& l = EngineLocks();
    // Must stay in step with kEngineLockNames, index by index. DebugLogLock is a reference, so its
    // entry is the address of the debug log's own lock.
    return {&l.ParseBacklogLock,    &l.ProjectCountersLock, &l.ProjectSettingsLock,
            &l.DescrCacheLock,      &l.UrlDatabaseLock,     &l.VisitedUrlsLock,
            &l.DebugLogLock,        &l.DownloadManagerLock, &l.FolderCountsLock,
            &l.OverflowFoldersLock, &l.ChangeListLock,      &l.SavePagesLock};
}

namespace {

void SetStartValues(TEngineGlobals& G) {
    G.HandOverThread = nullptr;
    G.SkipDescr = false;
    G.NextIID = 1;
    G.LastLoadedProject = nullptr;
    G.TrafficBytes = 0;
    G.TrafficBudget = 0;
    G.TrafficPaused = false;
    // Rounds to the nearest day instead of cutting off the time: 45000.25 gives 45000, but
    // 45000.75 gives 45001.
    G.StartDay = std::int32_t(std::lround(Now()));
    G.QueueManager = nullptr;
    G.RootFolders.clear();
    G.PagesToSave.clear();
    G.LowSpaceNotice.clear();
    G.LowSpaceFolder.clear();
    G.NoMap = false;
    G.NoUrls = false;
    G.SwfLibrary = nullptr;
    G.NoDatabase = false;
    G.LastDownloadRootFound.clear();
    G.IndexThreadsStarted = false;
    G.IndexWindow = nullptr;
    G.QueueWindow = nullptr;
    G.ChangeList.clear();
    G.Wow64 = false;
    G.VideoRulesLoaded = false;
    G.ContentSearches.clear();
    G.ProgramFileName = ProgramFileName();
    G.NetworkTimeOffset = 0;
}

TEngineGlobals* MakeGlobals() {
    auto* g = new TEngineGlobals();
    SetStartValues(*g);
    return g;
}

}  // namespace

TEngineGlobals& Engine() {
    static TEngineGlobals* g = MakeGlobals();
    return *g;
}

void ResetEngineGlobals() {
    EngineLocks();
    SetStartValues(Engine());
    InstallEngineStreamTypes();
}

TRootFolders& RootFolders() { return Engine().RootFolders; }

std::int32_t TakeNextIID() {
    TEngineGlobals& g = Engine();
    std::int32_t id = g.NextIID;
    // Stops at the largest 32-bit value instead of overflowing; from then on each call answers
    // 2147483647.
    if (g.NextIID < 2147483647) ++g.NextIID;
    return id;
}

}  // namespace tw
