// Puts the full-text index and the word search into the download engine: the reply hooks
// (every saved text file of an indexing project is queued; the project keyword filter
// searches with FindWordsInFile), the end of a project's run (the queue is flushed and Window
// told with WM_INDEX_DONE when given), and the engine's shut-down (project searches stop, the
// queue is flushed within its time limit, the index threads end).
#pragma once

#include "platform/message.h"
#include "server/index_threads.h"

namespace tw {

struct TRunEndHooks;

// Call on the main thread at start-up, after the parse backlog has set its hooks. Reports go to
// OnReport (on the thread that makes them). OpenNow: the index is opened at once, so that a
// folder that cannot hold one is reported at the start; otherwise it is opened by the first
// file queued for it.
void InstallFullTextIndex(TIndexReportSink OnReport, bool OpenNow = true);
// Adds the index flush to the run-end hooks.
void AddFullTextRunEndHooks(TRunEndHooks& Hooks, WindowHandle Window = kNoWindow);

}  // namespace tw
