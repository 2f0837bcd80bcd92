// The download engine's process-wide shared state: the twelve locks that guard the engine's
// shared data, the project tree's root list, the next project id, the switches that the command
// line sets, and the other values that the engine start-up gives their start values.
//
// Locks, in the order the engine creates them, and what each guards:
//    1 ParseBacklogLock     the parse backlog lists and the running parser threads
//    2 ProjectCountersLock  every project's QueuedCount, ParsePendingCount, LFiles,
//                           UnchangedCount
//    3 ProjectSettingsLock  every project's start lists and compiled filter lists, and the
//                           settings the properties and template dialogs write during a run
//    4 DescrCacheLock       the cache of the description files read last
//    5 UrlDatabaseLock      the URL database handles and their shared path cache
//    6 VisitedUrlsLock      every project's visited-URL set
//    7 DebugLogLock         the debug log file
//    8 DownloadManagerLock  the hand-off list to the external download manager and its thread
//    9 FolderCountsLock     every project's PerFolderCounts
//   10 OverflowFoldersLock  the overflow scheme's folder caches
//   11 ChangeListLock       the list of projects with a pending change notice
//   12 SavePagesLock        the pages to save through the browser, process-wide and per project
// Each is re-entrant for the thread that holds it. The download and parse steps take them only
// around the calls named for them, never two at once.
//
// The lists of download folders and proxies, the overflow symbol and the files-per-folder limit
// are fields of the program options (foundation/program_options.h: DDs, ProxyList, OvrSymbol,
// MaxOvrFiles). Shared state of the URL database, the description and overflow caches, the
// file-save threads, the change thread and the credentials queue is kept by those parts
// themselves.
//
// Everything here belongs to the main thread unless a lock above names it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/datetime.h"
#include "foundation/debug_log.h"
#include "foundation/string_list.h"
#include "platform/thread.h"

namespace tw {

class TDClass;
class TDContainer;
class TSavePage;
class TQBClass;

// ---- The twelve locks -------------------------------------------------------------------------

struct TEngineLocks {
    CriticalSection ParseBacklogLock;
    CriticalSection ProjectCountersLock;
    CriticalSection ProjectSettingsLock;
    CriticalSection DescrCacheLock;
    CriticalSection UrlDatabaseLock;
    CriticalSection VisitedUrlsLock;
    CriticalSection& DebugLogLock = DebugLogFileLock();  // the debug log's own lock
    CriticalSection DownloadManagerLock;
    CriticalSection FolderCountsLock;
    CriticalSection OverflowFoldersLock;
    CriticalSection ChangeListLock;
    CriticalSection SavePagesLock;
};
inline constexpr int kEngineLockCount = 12;

// The process's locks; made on first use and kept for the life of the process (so a thread
// still running at exit never meets a freed lock).
TEngineLocks& EngineLocks();
// The locks in their creation order, with their names.
std::array<CriticalSection*, kEngineLockCount> EngineLocksInOrder();
inline constexpr std::array<std::string_view, kEngineLockCount> kEngineLockNames = {
    "ParseBacklogLock", "ProjectCountersLock", "ProjectSettingsLock", "DescrCacheLock",
    "UrlDatabaseLock",  "VisitedUrlsLock",     "DebugLogLock",        "DownloadManagerLock",
    "FolderCountsLock", "OverflowFoldersLock", "ChangeListLock",      "SavePagesLock"};

// ---- Global values ------------------------------------------------------------------------------

// The top-level folders of the project tree, in display order. The main window fills the list
// and clears it (freeing the folders) before the engine shuts down.
using TRootFolders = std::vector<std::unique_ptr<TDContainer>>;

struct TEngineGlobals {
    // The external download manager's hand-off thread, made on first use (not owned here).
    void* HandOverThread = nullptr;
    // "/skipdescr": description files are not written.
    bool SkipDescr = false;
    // The next project id: raised by project loading, taken by new projects.
    std::int32_t NextIID = 1;
    // Cache of the project found for the previous record while a queue file is loaded.
    TDClass* LastLoadedProject = nullptr;
    // Traffic limit: bytes counted in the current second, the per-second budget in use, and
    // whether clients are paused for the limit.
    std::int64_t TrafficBytes = 0;
    std::int64_t TrafficBudget = 0;
    bool TrafficPaused = false;
    // The day number stamped into description records (the start time rounded to a day).
    std::int32_t StartDay = 0;
    // The queue manager (set by the main window when it creates it; not owned here).
    TQBClass* QueueManager = nullptr;
    // The project tree's top-level folders.
    TRootFolders RootFolders;
    // TSavePage objects waiting for the browser; guarded by SavePagesLock.
    std::vector<TSavePage*> PagesToSave;
    // Left by the download step when a project is stopped or suspended for lack of disk space.
    std::string LowSpaceNotice;
    std::string LowSpaceFolder;
    // "/nomap" (the URL map is not written) and "/nourls" (no visited-URL set).
    bool NoMap = false;
    bool NoUrls = false;
    // The sibling SWF text reader library (handle; null when not loaded).
    void* SwfLibrary = nullptr;
    // "/nodb": the URL database is off.
    bool NoDatabase = false;
    // Cache of the local-path-to-URL lookup.
    std::string LastDownloadRootFound;
    // The full-text index threads run; the index and queue windows (message targets).
    bool IndexThreadsStarted = false;
    void* IndexWindow = nullptr;
    void* QueueWindow = nullptr;
    // Projects with a pending change notice; guarded by ChangeListLock.
    std::vector<TDClass*> ChangeList;
    // The program runs as a 32-bit process on a 64-bit system (never on this platform).
    bool Wow64 = false;
    // The video rules are loaded.
    bool VideoRulesLoaded = false;
    // Content searches started through automation (owned by the content search).
    std::vector<void*> ContentSearches;
    // The program's own file name.
    std::string ProgramFileName;
    // Offset of the network time from the local clock.
    TDateTime NetworkTimeOffset = 0;
};

// The process's engine values.
TEngineGlobals& Engine();

// Gives every engine value its start value (frees the folders of RootFolders) and registers
// the engine's object stream classes. Used by the engine start-up, and by tests and benchmarks
// that need a fresh engine state.
void ResetEngineGlobals();

// The project tree's top-level folders (Engine().RootFolders).
TRootFolders& RootFolders();

// The next free project id: answers NextIID and raises it by 1.
std::int32_t TakeNextIID();

}  // namespace tw
