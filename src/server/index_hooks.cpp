// The full-text index in the download engine (see index_hooks.h).
#include "server/index_hooks.h"

#include "engine/get_rec.h"
#include "engine/reply_common.h"
#include "server/index_finder.h"
#include "server/text_extract.h"
#include "store/engine_startup.h"
#include "store/project.h"

namespace tw {

void InstallFullTextIndex(TIndexReportSink OnReport, bool OpenNow) {
    if (OpenNow)
        InitFullTextIndex(DefaultIndexFolder(), std::move(OnReport));
    else
        DeferFullTextIndex(std::move(OnReport));
    // Starts from the hooks already set and replaces only two, so what other parts installed
    // before stays in force; a fresh TReplyHooks here would drop it.
    TReplyHooks H = ReplyHooks();
    H.IndexFile = [](TGetRec& Rec) { IndexDownloadedFile(&Rec); };
    // The project keyword filter: every keyword is looked for; Flag searches inside tags too.
    H.FindWords = [](const std::string& FileName, const char* Body, std::size_t Length, bool Flag,
                     const std::string& Keywords) {
        TFileSearch Found;
        return FindWordsInFile(FileName, Body, Length, Flag, Found, true, Keywords);
    };
    SetReplyHooks(std::move(H));
    SetEngineStepHook(TEngineStep::StopContentSearches, [] { StopProjectSearches(); });
    SetEngineStepHook(TEngineStep::StopIndexThreads, [] {
        // An index that was never initialised is left alone. The flush has to come first, since
        // StopIndexThreads throws away whatever is still queued.
        if (!FullTextIndexInitialised()) return;
        FlushIndexQueueAndWait();
        StopIndexThreads();
    });
}

void AddFullTextRunEndHooks(TRunEndHooks& Hooks, WindowHandle Window) {
    Hooks.IndexProjectFinished = [Window](TDClass&) {
        // Without an initialised index nothing is posted, so Window gets no WM_INDEX_DONE for that
        // run.
        if (FullTextIndexInitialised()) FlushIndexQueueAndNotify(Window, WM_INDEX_DONE);
    };
}

}  // namespace tw
