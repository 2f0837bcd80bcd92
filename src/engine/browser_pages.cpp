// Pages saved through the built-in browser: see browser_pages.h.
#include "engine/browser_pages.h"

#include <array>
#include <atomic>
#include <mutex>

#include "engine/completion.h"
#include "engine/get_rec.h"
#include "engine/queue_manager.h"
#include "engine/redirect_stub.h"
#include "engine/reply_common.h"
#include "engine/url_normalize.h"
#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/strsearch.h"
#include "store/descr_file.h"
#include "store/download_store.h"
#include "store/engine_globals.h"
#include "store/local_path.h"
#include "store/project.h"
#include "store/project_filter.h"

namespace tw {

namespace {

std::atomic<WindowHandle> gSaveWindow{kNoWindow};
// Makes the seen test and the queueing of a link one step, so that two parser threads finding
// the same link queue it once. Taken before the visited-set lock, never while holding another.
std::mutex gLinkMutex;

// Links with these endings go the normal download way.
constexpr std::array<std::string_view, 18> kDownloadEndings = {
    ".png",  ".jpg",  ".jpeg", ".pdf",       ".gif",       ".mp3",
    ".xlsx", ".xls",  ".doc",  ".docx",      ".ppt",       ".pptx",
    ".themedcss", ".themedpng", ".themedlcid", ".stp", ".zip", ".msg"};
// Links that log out or change things are dropped when the project ignores log-out links.
constexpr std::array<std::string_view, 17> kLogoutParts = {
    "showproperties", "signoff", "logout",  "signout",         "logoff", "/bye",
    "?bye",           "&bye",    "delete",  "logins/out",      "act=login&code=0",
    "log_off",        "log_out", "captcha", "wyloguj",         "data:", "mailto:"};
// The blogging service whose reply and thread views are skipped while scrolling pages.
constexpr std::string_view kBlogDomain = "blogspot.com/";
// Spare room after a stored page, so the parser can grow the text in place.
constexpr std::size_t kPageSpare = 2400;

void FoldFragment(std::string& Name, const std::string& Fragment) {
    if (Fragment.size() <= 1) return;
    std::string F = Fragment.substr(1);
    for (char& C : F)
        if (C == '/' || C == '\\') C = '_';
    Name += "_" + F;
}

std::string LocalNameOf(TGetRec& Rec, bool& Refused) {
    std::string Fragment, Normalised;
    Refused = !NormalizeRecordUrl(Rec, Fragment, 0, false, false, nullptr, Normalised, false);
    std::string Name = Rec.FName;
    FoldFragment(Name, Fragment);
    return Name;
}

std::string ReplaceAll(std::string S, std::string_view From, std::string_view To) {
    for (std::size_t P = S.find(From); P != std::string::npos; P = S.find(From, P + To.size()))
        S.replace(P, From.size(), To);
    return S;
}

}  // namespace

void SetBrowserSaveWindow(WindowHandle Window) { gSaveWindow = Window; }

TSavePage* TakeNextPageToSave() {
    CriticalSectionGuard Guard(EngineLocks().SavePagesLock);
    auto& List = Engine().PagesToSave;
    if (List.empty()) return nullptr;
    TSavePage* Page = List.front();
    List.erase(List.begin());
    if (Page->Project) {
        auto& Own = Page->Project->PendingBrowserSaves;
        for (auto It = Own.begin(); It != Own.end(); ++It)
            if (*It == Page) {
                Own.erase(It);
                break;
            }
    }
    return Page;
}

std::string UniqueLocalName(const std::string& Name) {
    if (!PathExists(Name)) return Name;
    const std::size_t Slash = Name.find_last_of('\\');
    const std::size_t Dot = Name.find_last_of('.');
    const bool HasExt = Dot != std::string::npos && (Slash == std::string::npos || Dot > Slash);
    const std::string Stem = HasExt ? Name.substr(0, Dot) : Name;
    const std::string Ext = HasExt ? Name.substr(Dot) : std::string();
    for (int N = 1;; ++N) {
        std::string Candidate = Stem + "(" + std::to_string(N) + ")" + Ext;
        if (!PathExists(Candidate)) return Candidate;
    }
}

bool AddBrowserSavedPage(TDClass& P, const std::string& URL, std::string_view Data,
                         std::string& LocalName, bool SkipWhenRefused, const std::string& AltURL,
                         std::int32_t Level, bool MakeUnique) {
    // The page counts as a downloaded and saved HTML page.
    {
        CriticalSectionGuard Guard(EngineLocks().ProjectCountersLock);
        ++P.S200;
        P.SSiz += std::int64_t(Data.size());
        ++P.SHTML;
        ++P.SSav;
        P.LSize += std::int64_t(Data.size());
    }
    // Its address is seen, and its key marks it as a page the browser saved.
    P.MarkUrlSeen(URL);
    {
        CriticalSectionGuard Guard(EngineLocks().SavePagesLock);
        P.SavedPageKeys.Add(MakeShortHash(URL));
    }
    // A record for the page, as if fetched at Level.
    TGetRecPtr Rec(new TGetRec());
    Rec->URL = URL;
    Rec->Lev = Level;
    Rec->Project = &P;
    Rec->JavaClass = false;
    Rec->Referer = URL;
    Rec->MIMEType = "text/html";
    Rec->Img = true;
    Rec->Forced = true;
    // The address the browser started from gives the moved-from name.
    if (!AltURL.empty() && AltURL != URL) {
        P.MarkUrlSeen(AltURL);
        Rec->URL = AltURL;
        bool AltRefused = false;
        Rec->MovedFrom = LocalNameOf(*Rec, AltRefused);
        Rec->URL = URL;
    }
    // The local name; links of the page, when followed, come back through AddBrowserLink.
    bool Refused = false;
    std::string Name = LocalNameOf(*Rec, Refused);
    if (Level > 0) {
        const std::uint64_t Serial = P.Serial();
        Rec->Work().LinkVisitor = [Serial](TGetRec&, TGetRec& Link, const std::string& Suffix) {
            TDClass* Owner = ProjectBySerial(Serial);
            return Owner && AddBrowserLink(*Owner, Link, Suffix);
        };
    }
    Rec->BrowserPage = true;
    // A name already taken gets a number.
    if (MakeUnique && !Name.empty()) Name = UniqueLocalName(Name);
    if (SkipWhenRefused && Refused) return false;
    // The file of the old address points to the page.
    if (!Rec->MovedFrom.empty()) {
        Rec->MovedTo = Name;
        WriteMovedStub(*Rec, false);
    }
    // The page's bytes become the record's data.
    LocalName = Name;
    Rec->FName = Name;
    Rec->Data.Assign(Data, kPageSpare);
    // The description record; with KeepPrimary the page as the browser gave it is kept
    // beside it.
    TDescr3Rec Descr;
    ClearDescr(Descr);
    const std::size_t Slash = Name.find_last_of('\\');
    Descr.Name = Slash == std::string::npos ? Name : Name.substr(Slash + 1);
    Descr.MIME = Rec->MIMEType;
    Descr.NeedPrimary = 0;
    if (P.KeepPrimary && !Name.empty()) {
        StoreRequest R;
        R.Root = DownloadRootOf(&P);
        R.Target = Name + ".primary";
        R.Body = StoreBytes::Of(std::string(Data));
        R.Marker = &P;
        R.Done = [](const StoreResult& Result) {
            if (!Result.Succeeded()) ReportStoreFailure(Result);
        };
        SubmitToStore(std::move(R));
        Descr.NeedPrimary = 1;
    }
    Rec->Writable = true;
    // The record is written with the page, once the parse has put it in place.
    if (Slash != std::string::npos) Rec->Work().PageDescr = std::make_shared<TDescr3Rec>(Descr);
    // Onto the parse backlog; the project counts as running.
    if (TQueueManager* M = QueueManager()) M->GetProjectQueue(P);
    P.IncParsePending();
    TGetRec* Raw = Rec.release();
    AddToParseBacklog(*Raw, std::string(), Name, true, false);
    P.Running = true;
    P.AddLoadedFiles(1);
    return true;
}

bool AddBrowserLink(TDClass& P, TGetRec& Rec, const std::string& Given) {
    // Links of the linked page come back here too.
    const std::uint64_t Serial = P.Serial();
    Rec.Work().LinkVisitor = [Serial](TGetRec&, TGetRec& Link, const std::string& Suffix) {
        TDClass* Owner = ProjectBySerial(Serial);
        return Owner && AddBrowserLink(*Owner, Link, Suffix);
    };
    // Only page links not rejected, and in run mode 2 none whose file is there already.
    if (Rec.LinkKind != TLinkKind::lkPage || Rec.RejectCode != TRejectReason::None) return false;
    if (P.GetRunMode() == TRunMode::Missing && (Rec.RFileExists || Rec.LocalExists)) return false;
    // A lone "#" suffix counts as none.
    const std::string Suffix = Given == "#" ? std::string() : Given;
    const std::string& U = Rec.URL;
    for (const std::string_view E : kDownloadEndings)
        if (EndsWithLower(U, E)) return false;
    const std::string Lower = LowerAscii(U);
    if (P.IgnoreLogout)
        for (const std::string_view L : kLogoutParts)
            if (Lower.find(L) != std::string::npos) return true;
    // A PDF with a query is a download, not a page.
    if (Lower.find(".pdf?") != std::string::npos) return false;
    if (P.SavePageScroll > 0 && Lower.find(kBlogDomain) != std::string::npos &&
        (Lower.find("?replyto=") != std::string::npos || Lower.find("?thread=") != std::string::npos))
        return true;
    // A browser crawl applies the project's URL filters first.
    if (P.BrowserCrawl && !CheckUrlFilters(P, Rec, Suffix)) return false;
    // Each address is queued once.
    const std::string Full = U + Suffix;
    std::lock_guard<std::mutex> Once(gLinkMutex);
    if (P.IsUrlSeen(Full, false)) return true;
    // Queued for the browser; the main window hears of it.
    auto* Page = new TSavePage();
    Page->URL = U + ReplaceAll(Suffix, "&amp;", "&");
    Page->Referer = Rec.Referer;
    Page->PostData = Rec.PostData;
    Page->Level = Rec.Lev;
    Page->Project = &P;
    {
        CriticalSectionGuard Guard(EngineLocks().SavePagesLock);
        Engine().PagesToSave.push_back(Page);
        P.PendingBrowserSaves.push_back(Page);
    }
    P.MarkUrlSeen(Full);
    if (const WindowHandle W = gSaveWindow.load(); W != kNoWindow)
        PostMessage(W, WM_PROJECT_COMMAND, kRefreshQueuePage, LParam(Serial));
    return true;
}

}  // namespace tw
