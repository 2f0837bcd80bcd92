// Pages saved into a project through the built-in browser: see save_page.h.
#include "ui/browser/save_page.h"

#include "ui/browser/browser_page.h"

#include <chrono>
#include <cstdlib>

#include "engine/browser_pages.h"
#include "engine/completion.h"
#include "engine/queue.h"
#include "engine/queue_manager.h"
#include "engine/reply_common.h"
#include "foundation/datetime.h"
#include "foundation/file_util.h"
#include "foundation/string_list.h"
#include "foundation/strsearch.h"
#include "platform/sql_db.h"
#include "platform/thread.h"
#include "store/download_store.h"
#include "store/engine_globals.h"
#include "store/project_filter.h"
#include "store/project_options.h"
#include "store/project.h"
#include "store/saved_pages.h"
#include "store/store_door.h"
#include "ui/browser/browser_page.h"
#include "ui/browser/form_text.h"

namespace tw {

namespace {

// The steady clock never jumps when the system time is changed, so the timeouts and step windows
// below, all differences of two readings, stay right.
std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Without a queue manager nothing counts as paused, so jobs still run.
bool ManagerPaused() {
    const TQueueManager* M = QueueManager();
    return M && M->Paused;
}

// Caller holds SavePagesLock.
bool ProjectQueuePaused(const TDClass* P) { return P && P->Queue && P->Queue->Paused; }

// Builds a single-quoted JavaScript literal. Backslash and quote get a backslash, control bytes
// become \x and two hex digits, and bytes from 0x80 up pass unchanged, which keeps UTF-8 text
// whole.
std::string JsString(std::string_view S) {
    std::string R = "'";
    // The unsigned type matters: with a signed char the bytes of UTF-8 text would be negative and
    // fall under the test for control characters.
    for (unsigned char C : S) {
        if (C == '\\' || C == '\'') {
            R += '\\';
            R += char(C);
        } else if (C < 0x20 || C == 0x7F) {
            static constexpr char kHex[] = "0123456789abcdef";
            // A line feed, 0x0A, gives digits 0 and a, so the literal holds \x0a; a raw line break
            // would end the literal with a syntax error.
            R += "\\x";
            R += kHex[C >> 4];
            R += kHex[C & 15];
        } else {
            R += char(C);
        }
    }
    return R + "'";
}

}  // namespace

// ---- Known sites --------------------------------------------------------------------------

const std::vector<TExpandRule>& DefaultExpandRules() {
    // The first rule whose fragment occurs in the address wins, so a more specific address has to
    // stand before a general one. The last field is Repeat: with it the step runner asks again
    // after each click.
    static const std::vector<TExpandRule> Rules = {
        {"youtube.com/", TExpandKind::ClassContains, {"load-more-button"}, "", true},
        {"discogs.com/", TExpandKind::LinkText, {}, "show all ", false},
        {"vk.com/", TExpandKind::ClassContains, {"wall_post_more", "wall_reply_more", "wr_header"}, "", false},
        {"imgur.com/", TExpandKind::ClassContains, {"post-loadall btn btn-action"}, "", false},
        {"livejournal.com/", TExpandKind::ChildrenOfClass, {"b-leaf-actions-item b-leaf-actions-expand"},
         "expanderex.make(", false},
        {"flickr.com/", TExpandKind::ClassContains, {"epyes"}, "", false},
    };
    return Rules;
}

// The fragment may occur anywhere in the address, not just in its host. An empty fragment is
// passed over, as it would match every address. The result points into Rules and is good only
// while that vector is unchanged.
const TExpandRule* FindExpandRule(const std::vector<TExpandRule>& Rules, std::string_view Url) {
    for (const TExpandRule& R : Rules)
        if (!R.Fragment.empty() && Url.find(R.Fragment) != std::string_view::npos) return &R;
    return nullptr;
}

// Each script is a function called on the spot, whose value is true when something was clicked.
// That answer comes back through ExpandAnswered and decides whether the page is saved at once or
// given time to grow.
std::string ExpandScript(const TExpandRule& Rule) {
    std::string Classes = "[";
    for (std::size_t I = 0; I < Rule.Classes.size(); ++I)
        Classes += (I ? "," : "") + JsString(Rule.Classes[I]);
    Classes += "]";
    const std::string Text = JsString(Rule.Text);
    switch (Rule.Kind) {
        case TExpandKind::ClassContains:
            // The class test is a substring test on the whole className. The break keeps an
            // element that matches two of the names from being clicked twice, which could fold it
            // up again.
            return "(function (cs) { var n = false, all = document.getElementsByTagName('*');\n"
                   "  for (var i = 0; i < all.length; i++) { var c = String(all[i].className || '');\n"
                   "    for (var k = 0; k < cs.length; k++) if (c.indexOf(cs[k]) >= 0) { all[i].click(); n = true; break; } }\n"
                   "  return n; })(" + Classes + ")";
        case TExpandKind::LinkText:
            // Stops at the first link whose text holds the wanted words, compared with case; the
            // other kinds click every match in one pass.
            return "(function (t) { var a = document.getElementsByTagName('A');\n"
                   "  for (var i = 0; i < a.length; i++) if (String(a[i].innerText || '').indexOf(t) >= 0) { a[i].click(); return true; }\n"
                   "  return false; })(" + Text + ")";
        case TExpandKind::ChildrenOfClass:
            // Only the first class name is used here. Elements without it are clicked when their
            // onclick holds the text; the attribute is lower-cased first, so the rule's text must
            // be written in lower case.
            return "(function (cs, t) { var n = false, all = document.getElementsByTagName('*');\n"
                   "  for (var i = 0; i < all.length; i++) { var e = all[i];\n"
                   "    if (String(e.className || '').indexOf(cs[0]) >= 0) {\n"
                   "      for (var k = 0; k < e.children.length; k++) { e.children[k].click(); n = true; } }\n"
                   "    else { var o = e.getAttribute && e.getAttribute('onclick');\n"
                   "      if (o && o.toLowerCase().indexOf(t) >= 0) { e.click(); n = true; } } }\n"
                   "  return n; })(" + Classes + ", " + Text + ")";
    }
    // Reached for a kind the switch does not know: the script then answers that nothing was
    // clicked and the page is saved as it is.
    return "false";
}

// ---- Storing ------------------------------------------------------------------------------

void StoreScreenshot(TDClass& Project, std::string_view Png, std::function<void(bool Stored)> Stored) {
    // The picture is named after the project's IID and put straight behind the root, so a project
    // with IID 12 gets 12.png there, and a later screenshot goes to the same name.
    StoreRequest R;
    R.Root = DownloadRootOf(&Project);
    if (Png.empty() || R.Root.empty()) {
        // This answer comes before the function returns, while the one for a submitted picture
        // comes later through Thread::Queue; a caller must cope with both.
        if (Stored) Stored(false);
        return;
    }
    R.Target = R.Root + std::to_string(Project.IID) + ".png";
    // The bytes are copied into the request, so the caller's view need not outlive this call.
    R.Body = StoreBytes::Of(std::string(Png));
    R.Marker = &Project;
    // A failed write is reported even when no callback was given. The callback is queued rather
    // than called from within the store's own notification.
    R.Done = [Stored = std::move(Stored)](const StoreResult& Result) {
        if (!Result.Succeeded()) ReportStoreFailure(Result);
        if (Stored) Thread::Queue([Stored, Ok = Result.Succeeded()] { Stored(Ok); });
    };
    SubmitToStore(std::move(R));
}

// Takes down everything the store step needs before the page source has arrived. The project is
// held by serial, not by pointer, because it may be deleted in the meantime.
TSavePageRequest BeginPageSave(TDClass& Project, const std::string& Url, const std::string& Title,
                               const std::string& JobUrl, std::int32_t Level, bool MakeUnique,
                               std::string_view Png) {
    TSavePageRequest R;
    R.ProjectSerial = Project.Serial();
    R.MakeUnique = MakeUnique;
    R.Level = Level;
    R.JobUrl = JobUrl;
    R.Url = Url;
    R.Title = Title;
    // Only a page at the project's own level gives the picture; pages reached from it at other
    // levels would otherwise overwrite the project's single screenshot.
    if (Level == Project.Lev) StoreScreenshot(Project, Png);
    return R;
}

// Looks the project up again, stores the source and then lists it. False means that nothing usable
// was stored; true with Error set means that the page is stored but missing from the list, so
// callers must look at both.
bool StorePageSource(const TSavePageRequest& Request, std::string_view Html,
                     std::string& LocalName, std::string& Error) {
    TDClass* P = ProjectBySerial(Request.ProjectSerial);
    if (!P) {
        Error = "The project was deleted before its page could be stored.";
        return false;
    }
    LocalName.clear();
    if (!AddBrowserSavedPage(*P, Request.Url, Html, LocalName, true, Request.JobUrl, Request.Level,
                             Request.MakeUnique) ||
        LocalName.empty()) {
        Error = "The page's address cannot be stored: " + Request.Url;
        return false;
    }
    std::string DbError;
    if (!StoreSavedPage(*P, Request.Title, Request.Url, LocalName, &DbError))
        Error = "The page was stored, but not listed: " + DbError;
    return true;
}

// A save by command differs from a queued job: it has no job address and asks for a unique name,
// so saving the same page again is not tied to the earlier name.
TSavePageRequest BeginCommandPageSave(TDClass& Project, const std::string& Url,
                                      const std::string& Title, std::int32_t Level,
                                      std::string_view Png) {
    // The word is looked for in any letter case. The flag is only ever switched on here, never
    // off.
    if (LowerAscii(Project.URL).find("countcrc") != std::string::npos) Project.CountCrc = true;
    return BeginPageSave(Project, Url, Title, std::string(), Level, true, Png);
}

// Once Lev equals the level given, BeginPageSave called with that same level also stores the
// screenshot.
void PrepareSavePageProject(TDClass& Project, const std::string& Url, std::int32_t Level) {
    Project.PrevURL = Url;
    Project.Lev = Level;
    Project.DownloadWithBrowser = true;
}

// ---- The job runner -----------------------------------------------------------------------

TSavePageMachine::TSavePageMachine(TSavePageTab& Tab, TSavePageWindow& Window, TClock Now)
    : Tab_(Tab), Window_(Window), Now_(Now ? std::move(Now) : TClock(SteadyMs)),
      Rules_(DefaultExpandRules()), Store_(StorePageSource) {}

// Takes SavePagesLock itself; code that already holds the lock reads the list's size directly.
int TSavePageMachine::PendingCount() {
    CriticalSectionGuard Guard(EngineLocks().SavePagesLock);
    return int(Engine().PagesToSave.size());
}

// The window hears only of changes, so asking for the same state twice does not restart its timer.
void TSavePageMachine::SetTimer(bool On) {
    if (StepTimer_ == On) return;
    StepTimer_ = On;
    Window_.SetStepTimer(On);
}

// Does nothing for a project deleted in the meantime. The flag shares SavePagesLock with the
// pending lists, so both can be read as one state.
void TSavePageMachine::SetBusy(std::uint64_t Serial, bool Busy) {
    TDClass* P = ProjectBySerial(Serial);
    if (!P) return;
    CriticalSectionGuard Guard(EngineLocks().SavePagesLock);
    P->SavingInBrowser = Busy;
}

// A zero serial means that no job runs. Dropping the pending marks makes a height or expand answer
// that arrives later count for nothing. Callers that still need the serial or address copy them
// first.
void TSavePageMachine::ClearJob() {
    JobSerial_ = 0;
    JobUrl_.clear();
    JobReferer_.clear();
    JobPost_.clear();
    HeightPending_ = ExpandPending_ = false;
}

void TSavePageMachine::Start(TDClass& Project, std::string Url, std::string Referer,
                             std::string PostData, std::int32_t Level) {
    // With the timer off, Step refuses to run, so nothing is done to the page still showing from
    // the job before. Tick turns it on again once the new document is there.
    SetTimer(false);
    JobSerial_ = Project.Serial();
    JobUrl_ = std::move(Url);
    JobReferer_ = std::move(Referer);
    JobPost_ = std::move(PostData);
    JobLevel_ = Level;
    JobStarted_ = Now_();
    ScrollLeft_ = Project.SavePageScroll > 0 ? Project.SavePageScroll : 0;
    LastHeight_ = 0;
    Expanded_ = false;
    Expansions_ = 0;
    NotReady_ = 0;
    HeightRequests_ = 0;
    ReportedHeight_ = 0;
    HeightPending_ = ExpandPending_ = false;
    // Comes last, so the whole state of the new job is in place before the tab can report anything
    // back.
    Tab_.Navigate(JobUrl_, JobReferer_, JobPost_);
}

// Starts the page at once when the tab is free, otherwise puts it in line. The tab counts as taken
// from the start of a job until its source has arrived or timed out.
void TSavePageMachine::QueueSavePage(const std::string& Url, const std::string& Referer,
                                     std::int32_t Level, TDClass& Project,
                                     const std::string& PostData) {
    if (JobSerial_ != 0 || SourcePending_) {
        int Count = 0;
        {
            CriticalSectionGuard Guard(EngineLocks().SavePagesLock);
            // The entry stands in two lists but is freed once: by PickUp when its turn comes, or
            // by CancelProjectSavePages. Whoever frees it must take it out of both.
            auto* Page = new TSavePage();
            Page->URL = Url;
            Page->Referer = Referer;
            Page->PostData = PostData;
            Page->Project = &Project;
            Page->Level = Level;
            Engine().PagesToSave.push_back(Page);
            Project.PendingBrowserSaves.push_back(Page);
            Count = int(Engine().PagesToSave.size());
        }
        Window_.PendingCountChanged(Count);
        return;
    }
    SetBusy(Project.Serial(), true);
    Start(Project, Url, Referer, PostData, Level);
    // Passes -1 instead of a count, since this page went past the waiting list.
    Window_.PendingCountChanged(-1);
}

// Takes the first waiting page whose queue is not paused and starts it. A tick also holds back
// while a step is under way; a call from Step itself passes false, because StepBusy_ is still set
// there.
void TSavePageMachine::PickUp(bool FromTick) {
    if (FromTick && (StepBusy_ || JobSerial_ != 0)) return;
    // The tab serves one page at a time: a source still on its way keeps the next job back.
    if (JobSerial_ != 0 || SourcePending_ || ManagerPaused()) return;
    TSavePage* Taken = nullptr;
    int Count = 0;
    {
        CriticalSectionGuard Guard(EngineLocks().SavePagesLock);
        auto& List = Engine().PagesToSave;
        for (auto It = List.begin(); It != List.end(); ++It) {
            // A paused queue does not block the others: with A paused and B behind it, B is taken
            // and A keeps its place.
            if (ProjectQueuePaused((*It)->Project)) continue;
            Taken = *It;
            List.erase(It);
            break;
        }
        if (Taken && Taken->Project) {
            // The project's own list must lose the pointer too, or it would point to freed memory
            // once the job is done with.
            auto& Own = Taken->Project->PendingBrowserSaves;
            for (auto It = Own.begin(); It != Own.end(); ++It)
                if (*It == Taken) {
                    Own.erase(It);
                    break;
                }
            // Set under the same lock that removes the entry, so no other holder of the lock sees
            // the project with neither a waiting page nor a busy mark.
            Taken->Project->SavingInBrowser = true;
        }
        Count = int(List.size());
    }
    if (!Taken) return;
    // From here the entry is freed on every way out; Start receives copies of its strings.
    std::unique_ptr<TSavePage> Job(Taken);
    if (!Job->Project) return;
    Start(*Job->Project, Job->URL, Job->Referer, Job->PostData, Job->Level);
    Window_.PendingCountChanged(Count);
}

// Ends the running job without saving. Serial and address are copied first because ClearJob wipes
// them, and the failure is shown only if the project still exists.
void TSavePageMachine::GiveUp(const std::string& Why) {
    const std::uint64_t Serial = JobSerial_;
    const std::string Url = JobUrl_;
    SetTimer(false);
    ClearJob();
    SetBusy(Serial, false);
    if (TDClass* P = ProjectBySerial(Serial)) Window_.Failed(*P, Why + " " + Url);
}

void TSavePageMachine::Tick() {
    const std::int64_t Now = Now_();
    if (JobSerial_ != 0 && !StepTimer_ && Tab_.Exists() && !Tab_.IsLoading() && Tab_.HasDocument() &&
        !ManagerPaused()) {
        // The step timer starts only when the page has finished loading. LastStep_ is set along
        // with it, so the first step is not taken for one after a long stall.
        SetTimer(true);
        LastStep_ = Now;
    }
    // This limit covers loading, scrolling and expanding together. A step waiting for an answer
    // leaves StepBusy_ set, so it is cleared here or ticks would never pick up another page.
    if (JobSerial_ != 0 && Now - JobStarted_ > kJobTimeoutMs) {
        StepBusy_ = false;
        GiveUp("The page could not be saved in time:");
    }
    // The source has its own limit, since SaveNow has already cleared the job by then. Without it
    // a lost answer would hold the tab, and every page in line, for good.
    if (SourcePending_ && Now - SourceAsked_ > kSourceTimeoutMs) {
        SourcePending_ = false;
        SetBusy(Request_.ProjectSerial, false);
        if (TDClass* P = ProjectBySerial(Request_.ProjectSerial))
            Window_.Failed(*P, "The page's source did not come back: " + Request_.Url);
    }
    {
        CriticalSectionGuard Guard(EngineLocks().SavePagesLock);
        if (JobSerial_ == 0 && Engine().PagesToSave.empty()) PagesSaved_ = 0;
    }
    PickUp(true);
}

// Reports zero only when no page waits and no job runs, so the window can tell that the work is
// done.
void TSavePageMachine::EndStep() {
    StepBusy_ = false;
    if (PendingCount() == 0 && JobSerial_ == 0) Window_.PendingCountChanged(0);
}

// One round of the running job: scroll while the page grows, then click known expanders, then
// save. Each stage returns when it needs an answer or time, and the next call resumes from the
// member counters. The timer calls it with true, arriving answers with false.
void TSavePageMachine::Step(bool FromTimer) {
    if (Window_.Closing() || !StepTimer_) return;
    const std::int64_t Now = Now_();
    // A tick after a long stall of the loop only re-arms; the next one does the work.
    if (FromTimer && Now - LastStep_ > kSaveStepWindowMs) {
        LastStep_ = Now;
        return;
    }
    // An answer is awaited: a tick does not start the step over meanwhile.
    if (FromTimer && (HeightPending_ || ExpandPending_)) return;
    LastStep_ = Now;
    // Stays set on the returns below that wait for an answer or for the page to grow; it keeps
    // ticks from picking up a page, not the next step from running.
    StepBusy_ = true;
    if (JobSerial_ == 0 || !Tab_.Exists() || Tab_.IsLoading()) return EndStep();
    if (!Tab_.HasDocument()) {
        // Rounds without a document are counted, and once there are more than kNotReadySteps the
        // page is loaded again and the count starts over.
        if (++NotReady_ > kNotReadySteps) {
            NotReady_ = 0;
            Tab_.Reload();
        }
        return EndStep();
    }
    const std::string Url = Tab_.Location();
    // Scrolling while the page grows.
    if (ScrollLeft_ > 0) {
        // Each reported height is used once. With two scrolls allowed, a height of 3000 scrolls
        // and leaves one; if the next answer is 3000 again, scrolling ends and the same step goes
        // on to expanding, while 5000 would scroll once more.
        const int Height = ReportedHeight_;
        ReportedHeight_ = 0;
        if (Height <= 0) {
            // Requests are counted over the whole job, answered or not, so at most
            // kMaxHeightRequests + 1 are made before scrolling is given up and the page is saved
            // as far as it got.
            if (HeightRequests_ > kMaxHeightRequests) {
                HeightRequests_ = 0;
                ScrollLeft_ = 0;
            } else {
                ++HeightRequests_;
                HeightPending_ = true;
                Tab_.RequestPageHeight();
                return;  // the answer continues the step
            }
        } else if (LastHeight_ < Height) {
            LastHeight_ = Height;
            Tab_.RunScript(kScrollScript);
            --ScrollLeft_;
            return;
        } else {
            ScrollLeft_ = 0;  // it stopped growing
        }
    }
    // "Load more" elements of known sites.
    if (!Expanded_) {
        const TExpandRule* Rule = FindExpandRule(Rules_, Url);
        // A rule without Repeat is finished after this one request, whatever the answer. A
        // repeating one stays open until a script clicks nothing or kMaxExpansions requests were
        // made.
        if (!Rule || !Rule->Repeat || Expansions_ >= kMaxExpansions) Expanded_ = true;
        if (Rule && Expansions_ < kMaxExpansions) {
            ++Expansions_;
            ExpandPending_ = true;
            Tab_.RequestExpand(ExpandScript(*Rule));
            return;  // the answer tells whether anything was clicked
        }
    }
    SaveNow();
    // After a normal save the awaited source holds PickUp back. The next page starts here only
    // when no source is awaited, as when the project is gone or the document has vanished.
    PickUp(false);
    EndStep();
}

// An answer nobody waits for, such as one for a job given up, is ignored. The mark is cleared
// before Step runs, since that step may send a new request.
void TSavePageMachine::PageHeight(int Height) {
    if (!HeightPending_) return;
    HeightPending_ = false;
    ReportedHeight_ = Height > 0 ? Height : 0;
    if (ReportedHeight_ == 0) return;  // asked again on the next step
    Step(false);
}

// Without a click there is nothing to wait for, so the step goes on to the save immediately.
void TSavePageMachine::ExpandAnswered(bool Clicked) {
    if (!ExpandPending_) return;
    ExpandPending_ = false;
    if (Clicked) return;  // the next step looks again, once the page has grown
    Expanded_ = true;
    Step(false);
}

// Ends the job and hands over to SourceArrived: from here SourcePending_ keeps the tab taken and
// Request_ carries what the job knew. The project stays busy until the source arrives or times
// out.
void TSavePageMachine::SaveNow() {
    SetTimer(false);
    const std::uint64_t Serial = JobSerial_;
    const std::string JobUrl = JobUrl_;
    const std::int32_t Level = JobLevel_;
    ClearJob();
    TDClass* P = ProjectBySerial(Serial);
    if (!P) return;
    if (!Tab_.HasDocument()) {
        SetBusy(Serial, false);
        Window_.Failed(*P, "The page has no document to save: " + JobUrl);
        return;
    }
    const std::string Png = Level == P->Lev ? Tab_.Screenshot() : std::string();
    // The tab's present address is stored, which after a redirect differs from the job's; the
    // job's address travels along beside it.
    Request_ = BeginPageSave(*P, Tab_.Location(), Tab_.Title(), JobUrl, Level, false, Png);
    // Set before the request goes out, so that even an immediate answer is accepted.
    SourcePending_ = true;
    SourceAsked_ = Now_();
    Tab_.RequestSource();
}

// Stores the awaited source, frees the project and goes on to the next page. A source that arrives
// after the timeout or a cancel is dropped.
void TSavePageMachine::SourceArrived(std::string_view Html) {
    if (!SourcePending_) return;
    SourcePending_ = false;
    const TSavePageRequest Request = std::move(Request_);
    std::string Name, Error;
    const bool Stored = Store_(Request, Html, Name, Error);
    SetBusy(Request.ProjectSerial, false);
    if (TDClass* P = ProjectBySerial(Request.ProjectSerial)) {
        if (Stored) {
            ++PagesSaved_;
            Window_.PageStored(*P);
        }
        // Not an else branch: a page that was stored but could not be listed is counted as saved
        // and its error is shown as well.
        if (!Error.empty()) Window_.Failed(*P, Error);
    }
    PickUp(false);
}

// Gives the running job's user and password only for a host that one of the project's own address
// lines names. A page may load parts from other hosts, and those asking for a login get none.
bool TSavePageMachine::Credentials(std::string_view Host, std::string& User,
                                   std::string& Password) const {
    const TDClass* P = JobSerial_ ? ProjectBySerial(JobSerial_) : nullptr;
    if (!P || P->PasswordMethod() != TPasswordMethod::LogOn || P->User.empty() || Host.empty())
        return false;
    const std::string Wanted = LowerAscii(Host);
    std::size_t Start = 0;
    while (Start < P->URL.size()) {
        std::size_t End = P->URL.find('\n', Start);
        // The last line may have no line break; it then ends with the text.
        if (End == std::string::npos) End = P->URL.size();
        std::string_view Line = std::string_view(P->URL).substr(Start, End - Start);
        if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
        if (Line.find("://") != std::string_view::npos && FormUrlHost(Line) == Wanted) {
            User = P->User;
            Password = P->Psw;
            return true;
        }
        Start = End + 1;
    }
    return false;
}

// Entries hold a plain pointer to their project, so this has to run before the project is
// destroyed. Waiting pages are freed, a running job is dropped without a failure message, and a
// source still on its way will be ignored.
void TSavePageMachine::CancelProjectSavePages(TDClass& Project) {
    int Count = 0;
    {
        CriticalSectionGuard Guard(EngineLocks().SavePagesLock);
        auto& List = Engine().PagesToSave;
        for (auto It = List.begin(); It != List.end();) {
            if ((*It)->Project == &Project) {
                delete *It;
                It = List.erase(It);
            } else {
                ++It;
            }
        }
        // These pointers were freed in the loop above, so the list is only emptied.
        Project.PendingBrowserSaves.clear();
        Project.SavingInBrowser = false;
        Count = int(List.size());
        if (Count == 0) PagesSaved_ = 0;
    }
    if (JobSerial_ == Project.Serial()) {
        SetTimer(false);
        ClearJob();
        StepBusy_ = false;
    }
    if (SourcePending_ && Request_.ProjectSerial == Project.Serial()) SourcePending_ = false;
    Window_.PendingCountChanged(Count);
}

// ---- Starting a project that downloads with the browser ----------------------------------

namespace {

bool IsBrowserStartLine(std::string_view Line) {
    return StartsWithLower(Line, "http://") || StartsWithLower(Line, "https://") ||
           StartsWithLower(Line, "{:file=");
}

}  // namespace

// Resets the run's counters, then reads the project's lines twice: first the options, then the
// addresses. An option written below an address therefore still applies to it, and of several
// referers or bodies the last one counts.
std::vector<TBrowserStartPage> PrepareBrowserDownload(TDClass& Project) {
    TDClass& P = Project;
    // One moment serves the whole run, so time-based macros expand alike in each line.
    const TDateTime RunStart = Now();
    // The run's figures start over as for any run; nothing else of a run is prepared.
    FreeFilterLists(P);
    P.LastStart = RunStart;
    {
        CriticalSectionGuard Guard(EngineLocks().ProjectCountersLock);
        P.LFiles = 0;
    }
    P.S200 = P.S304 = P.S400 = P.SErr = P.SAbr = P.SPar = P.SSav = 0;
    P.SMdf = P.SHTML = P.SLast = 0;
    P.SSiz = P.LSize = 0;
    P.Stopped = false;

    TStringList Lines;
    Lines.SetText(P.URL);
    std::string Referer, Post;
    for (int I = 0; I < Lines.Count(); ++I) {
        const std::string& L = Lines[I];
        if (L.starts_with("referer=")) {
            Referer = ExpandProjectMacros(P, std::string_view(L).substr(8), RunStart);
        } else if (L.starts_with("post=")) {
            Post = ExpandProjectMacros(P, std::string_view(L).substr(5), RunStart);
        } else if (StartsWithLower(L, "additional=") || StartsWithLower(L, "add=")) {
            bool ConvertPost = false, KeepUrls = false, DepthFirst = false;
            ParseProjectFlags(P, L, ConvertPost, KeepUrls, DepthFirst);
        }
    }
    // Links of the pages saved from here pass the project's filters.
    P.BrowserCrawl = true;

    std::vector<TBrowserStartPage> Pages;
    for (int I = 0; I < Lines.Count(); ++I) {
        const std::string& L = Lines[I];
        if (!IsBrowserStartLine(L)) continue;
        TStringList Expanded;
        std::string Single;
        // One line may expand to several addresses, each becoming a page of its own; results that
        // do not begin like an address are dropped.
        ExpandProjectMacros(P, L, true, Single, {}, RunStart, 0, &Expanded);
        for (int J = 0; J < Expanded.Count(); ++J) {
            const std::string Url(TrimBlanks(Expanded[J]));
            if (!IsBrowserStartLine(Url)) continue;
            // Start pages get the project's own level, which is what makes BeginPageSave take
            // their screenshot.
            Pages.push_back({Url, Referer, Post, P.Lev});
        }
    }
    return Pages;
}

// Splits at semicolons and then at the first equals sign: "a=1; b=x=y; c" gives a with 1, b with
// x=y and c with an empty value. An item without a name, such as "=5", is left out.
std::vector<std::pair<std::string, std::string>> CookieHeaderPairs(std::string_view Header) {
    std::vector<std::pair<std::string, std::string>> Pairs;
    while (!Header.empty()) {
        const std::size_t End = Header.find(';');
        const std::string_view Item = TrimBlanks(Header.substr(0, End));
        // The missing semicolon needs its own case: npos + 1 wraps to 0, which would leave the
        // header unchanged and the loop endless.
        Header = End == std::string_view::npos ? std::string_view() : Header.substr(End + 1);
        const std::size_t Eq = Item.find('=');
        const std::string_view Name = TrimBlanks(Item.substr(0, Eq));
        if (Name.empty()) continue;
        const std::string_view Value =
            Eq == std::string_view::npos ? std::string_view() : TrimBlanks(Item.substr(Eq + 1));
        Pairs.emplace_back(std::string(Name), std::string(Value));
    }
    return Pairs;
}

// ---- The Saved Pages list -----------------------------------------------------------------

std::vector<TSavedPageRow> LoadSavedPagesList(TDClass& Project) {
    // A missing file or table gives an empty list, and the project's count becomes 0 with it.
    std::vector<TSavedPageRow> Rows;
    const std::string File = SavedPagesFileName(Project);
    if (PathExists(File)) {
        SqlDatabase Db;
        if (Db.Open(ToSystemPath(File)) && Db.TableExists("SavedPages"))
            Db.Query("SELECT ID, SaveDate, Title, URL, FN FROM SavedPages", {},
                     [&Rows](const std::vector<std::string>& Row) {
                         if (Row.size() < 5) return true;
                         TSavedPageRow R;
                         R.Id = std::atoll(Row[0].c_str());
                         R.SaveDate = Row[1];
                         R.Title = Row[2];
                         R.Url = Row[3];
                         R.FileName = Row[4];
                         Rows.push_back(std::move(R));
                         return true;
                     });
    }
    Project.SavedPagesCnt = std::int32_t(Rows.size());
    return Rows;
}

// False means that no entry was removed. True with Error filled means that the entry is gone but
// its file is still on disk.
bool DeleteSavedPage(TDClass& Project, std::int64_t Id, std::string* Error) {
    const std::string File = SavedPagesFileName(Project);
    if (!PathExists(File)) return false;
    SqlDatabase Db;
    if (!Db.Open(ToSystemPath(File)) || !Db.TableExists("SavedPages")) return false;
    std::string Name;
    bool Found = false;
    // The file name is read before the row is deleted, as the row is where it is kept.
    Db.Query("SELECT FN FROM SavedPages WHERE ID=?", {std::to_string(Id)},
             [&](const std::vector<std::string>& Row) {
                 if (!Row.empty()) Name = Row[0];
                 Found = true;
                 return false;
             });
    if (!Found) return false;
    if (!Db.Exec("DELETE FROM SavedPages WHERE ID=?", {std::to_string(Id)})) return false;
    const std::string Root = DownloadRootOf(&Project);
    // The stored name is relative to the download folder; the store's door refuses one that
    // climbs out of it or goes through a link. A file already gone is no failure.
    const std::string Path = Root + Name;
    // The order of the tests matters: the deletion is tried even when the caller passed no Error,
    // and an empty name never reaches it, since the path would then be the download folder itself.
    if (!Root.empty() && !Name.empty() && !DeleteStoreFile(Root, Path) && PathExists(Path) && Error)
        *Error = "The saved page's file was not deleted: " + Name;
    // Counted afresh from the table rather than lowered by one, so a count that was out of step is
    // put right.
    Project.SavedPagesCnt = std::int32_t(Db.QueryInt("SELECT COUNT(*) FROM SavedPages").value_or(0));
    return true;
}

// Nothing is shown for zero; 99 still appears as a number, and 100 becomes ">99".
std::string SavedPagesBadge(std::int32_t Count) {
    if (Count <= 0) return {};
    if (Count > 99) return ">99";
    return std::to_string(Count);
}

TPageCommands PageCommandsFor(std::string_view Url, int ServerPort) {
    TPageCommands C;
    // Only the program's own server: any other server on the loopback address serves pages
    // like every other site.
    if (ServerPort > 0 && !LowerAscii(Url).starts_with("file://") && IsLocalBrowserAddress(Url, ServerPort)) {
        C.AutoSave = true;
        return C;
    }
    C.SavePage = !Url.empty() && Url != "http://" && Url != "about:blank";
    return C;
}

}  // namespace tw
