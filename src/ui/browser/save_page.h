// Pages saved into a project through the built-in browser.
//
// Some pages show their content only after a browser ran their scripts. A project that
// downloads with the browser, the "savepage=" option and the links of pages saved that way put
// jobs on the engine's list of pages to save (engine/browser_pages: TSavePage, both lists under
// SavePagesLock). One job at a time is current: the save-page tab opens it, and a step every
// three seconds scrolls the page while it grows, clicks the "load more" elements of known
// sites, and then stores the rendered document into the project as if it had been downloaded.
//
// TSavePageMachine is that job runner, on the main thread, over two small interfaces: the tab
// (TSavePageTab) and the window (TSavePageWindow), so that it runs the same with a fake tab in
// the tests. Nothing here writes beneath a download folder itself: the page goes to the engine
// (AddBrowserSavedPage, which hands it to the store and the parser) and the screenshot is a
// request to the store (SubmitToStore); the saved-pages database is the store's
// (StoreSavedPage).
//
// A job never hangs a project: a page that does not load is reloaded after kNotReadySteps
// steps and given up after kJobTimeoutMs, a page whose source does not come back within
// kSourceTimeoutMs is given up too; either way the project's busy mark is cleared and the
// failure is reported, never counted as a saved page.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw {

class TDClass;

// The step interval of the save-page timer, and the window after which a late tick only
// re-arms (the interval in whole seconds plus one second).
inline constexpr int kSaveStepMs = 3000;
inline constexpr std::int64_t kSaveStepWindowMs = (kSaveStepMs / 1000 + 1) * 1000;
// Steps without a document before the tab is reloaded.
inline constexpr int kNotReadySteps = 7;
// Height requests without an answer before the page is saved without scrolling.
inline constexpr int kMaxHeightRequests = 20;
// "Load more" clicks on one page at most (a page that always has more is saved as it is then).
inline constexpr int kMaxExpansions = 50;
// A job whose page has not been saved this long after it started is given up.
inline constexpr std::int64_t kJobTimeoutMs = 180000;
// A requested page source that has not come back this long after is given up.
inline constexpr std::int64_t kSourceTimeoutMs = 60000;

// The script that scrolls a page to its bottom, and the one whose answer is the page height.
inline constexpr std::string_view kScrollScript = "window.scrollTo(0,document.body.scrollHeight);";
inline constexpr std::string_view kHeightScript =
    "(document.body ? document.body.scrollHeight : 0)";

// A known site whose "load more" elements are clicked before saving: the host fragment (a host
// name and "/", letter case significant) and what is clicked.
enum class TExpandKind {
    ClassContains,      // elements whose class contains one of Classes
    LinkText,           // "A" elements whose text contains Text; stops after the first click
    ChildrenOfClass,    // every child of an element whose class contains Classes[0], else an
                        // element whose onclick contains Text (letter case ignored)
};
struct TExpandRule {
    std::string Fragment;
    TExpandKind Kind = TExpandKind::ClassContains;
    std::vector<std::string> Classes;
    std::string Text;
    bool Repeat = false;  // expanded on every step while something is clicked; else once
};
// The rules in the order they are tried (the first whose fragment is in the URL decides).
const std::vector<TExpandRule>& DefaultExpandRules();
// The rule for Url among Rules, or null.
const TExpandRule* FindExpandRule(const std::vector<TExpandRule>& Rules, std::string_view Url);
// The script that clicks the rule's elements; it evaluates to true when it clicked something.
std::string ExpandScript(const TExpandRule& Rule);

// What the machine needs of the save-page tab. Answers to the requests come back through the
// machine's PageHeight, ExpandAnswered and SourceArrived.
class TSavePageTab {
public:
    virtual ~TSavePageTab() = default;
    // Opens Url (POST when PostData is not empty) with Referer; makes the tab when needed.
    virtual void Navigate(const std::string& Url, const std::string& Referer,
                          const std::string& PostData) = 0;
    virtual bool Exists() const = 0;
    virtual bool IsLoading() const = 0;
    virtual bool HasDocument() const = 0;
    virtual std::string Location() const = 0;
    virtual std::string Title() const = 0;
    virtual void Reload() = 0;
    virtual void RunScript(std::string_view Script) = 0;
    virtual void RequestPageHeight() = 0;
    virtual void RequestExpand(const std::string& Script) = 0;
    virtual void RequestSource() = 0;
    // The visible part of the page as PNG bytes; empty when there is none.
    virtual std::string Screenshot() = 0;
};

// What the machine tells the window.
class TSavePageWindow {
public:
    virtual ~TSavePageWindow() = default;
    virtual void SetStepTimer(bool On) = 0;
    // The "SAVE PAGE" row of the connections list: the pending count, -1 while a page opens.
    virtual void PendingCountChanged(int Count) = 0;
    // A page of Project was stored (the Saved Pages list reloads when it shows).
    virtual void PageStored(TDClass& Project) = 0;
    // A job of Project failed; Text says why.
    virtual void Failed(TDClass& Project, const std::string& Text) = 0;
    // The program is closing: the steps do nothing.
    virtual bool Closing() const { return false; }
};

// One page whose source is on its way: the project (by serial), and what it is stored with.
struct TSavePageRequest {
    std::uint64_t ProjectSerial = 0;
    bool MakeUnique = false;
    std::int32_t Level = 0;
    std::string JobUrl;  // the URL the job asked for; empty for the Save Page commands
    std::string Url;     // the address the tab shows
    std::string Title;
};

// Starts the save of the page Tab shows for Project: the screenshot (PNG bytes, stored as
// "<IID>.png" in the download folder) when Level is the project's depth. Answers the request
// the source must come back with.
TSavePageRequest BeginPageSave(TDClass& Project, const std::string& Url, const std::string& Title,
                               const std::string& JobUrl, std::int32_t Level, bool MakeUnique,
                               std::string_view Png);
// Stores a page's source for Request (the engine's storing path and the saved-pages row).
// False, with Error set, when the project is gone or the page was not stored.
bool StorePageSource(const TSavePageRequest& Request, std::string_view Html,
                     std::string& LocalName, std::string& Error);
// Sends Png to the store as Project's screenshot ("<IID>.png" in its download folder). Stored,
// when given, hears on the main thread whether the file is in place (false at once when the
// project has no download folder or Png is empty).
void StoreScreenshot(TDClass& Project, std::string_view Png, std::function<void(bool Stored)> Stored = {});

class TSavePageMachine {
public:
    using TClock = std::function<std::int64_t()>;  // milliseconds, steady
    TSavePageMachine(TSavePageTab& Tab, TSavePageWindow& Window, TClock Now = {});

    // A page to save into Project at Level: started at once when no job is current, else put
    // on the lists.
    void QueueSavePage(const std::string& Url, const std::string& Referer, std::int32_t Level,
                       TDClass& Project, const std::string& PostData);
    // Every second: arms the step once the tab is ready, gives up jobs and sources that take
    // too long, and picks up the next job when none is current.
    void Tick();
    // The step timer (FromTimer), or an answer that continues a step.
    void Step(bool FromTimer);
    // Answers of the tab.
    void PageHeight(int Height);
    void ExpandAnswered(bool Clicked);
    void SourceArrived(std::string_view Html);
    // Drops every job of Project (stopped or deleted); the caller stops the project's
    // downloads.
    void CancelProjectSavePages(TDClass& Project);

    // The answer to the save-page tab's request for credentials of Host: the current job's
    // project's user and password, only when it uses its own (pswMethod 0), has a user, and Host
    // is the host of one of its starting addresses. False: the request is cancelled.
    bool Credentials(std::string_view Host, std::string& User, std::string& Password) const;

    bool HasCurrentJob() const { return JobSerial_ != 0; }
    bool StepTimerOn() const { return StepTimer_; }
    int PagesSaved() const { return PagesSaved_; }
    void SetExpandRules(std::vector<TExpandRule> Rules) { Rules_ = std::move(Rules); }
    // How a page's source is stored (StorePageSource unless replaced).
    using TStoreSource = std::function<bool(const TSavePageRequest& Request, std::string_view Html,
                                            std::string& LocalName, std::string& Error)>;
    void SetStoreSource(TStoreSource Store) { Store_ = std::move(Store); }
    // Jobs waiting, all projects.
    static int PendingCount();

private:
    void Start(TDClass& Project, std::string Url, std::string Referer, std::string PostData,
               std::int32_t Level);
    void PickUp(bool FromTick);
    void ClearJob();
    void SetTimer(bool On);
    void SetBusy(std::uint64_t Serial, bool Busy);
    void GiveUp(const std::string& Why);
    void SaveNow();
    void EndStep();

    TSavePageTab& Tab_;
    TSavePageWindow& Window_;
    TClock Now_;
    std::vector<TExpandRule> Rules_;
    TStoreSource Store_;
    // The current job (serial 0: none).
    std::uint64_t JobSerial_ = 0;
    std::string JobUrl_, JobReferer_, JobPost_;
    std::int32_t JobLevel_ = 0;
    std::int64_t JobStarted_ = 0;
    int ScrollLeft_ = 0;
    int LastHeight_ = 0;
    bool Expanded_ = false;
    int Expansions_ = 0;
    bool StepBusy_ = false;
    bool StepTimer_ = false;
    std::int64_t LastStep_ = 0;
    int NotReady_ = 0;
    int HeightRequests_ = 0;
    int ReportedHeight_ = 0;
    bool HeightPending_ = false;
    bool ExpandPending_ = false;
    // A source on its way.
    bool SourcePending_ = false;
    TSavePageRequest Request_;
    std::int64_t SourceAsked_ = 0;
    int PagesSaved_ = 0;
};

// The Save Page commands on an ordinary tab: the page goes into Project at Level under a free
// name (a project whose URL text names "countcrc" gets its checksum switch on first).
TSavePageRequest BeginCommandPageSave(TDClass& Project, const std::string& Url,
                                      const std::string& Title, std::int32_t Level,
                                      std::string_view Png);
// "Save Page to a new Project": the new project remembers the page as its first address, takes
// Level as its depth and downloads with the browser.
void PrepareSavePageProject(TDClass& Project, const std::string& Url, std::int32_t Level);

// ---- Starting a project that downloads with the browser ----------------------------------

// One page a browser download starts with.
struct TBrowserStartPage {
    std::string Url, Referer, PostData;
    std::int32_t Level = 0;
};
// Readies Project for a download through the browser (its run figures reset, its option lines
// "referer=", "post=" and "additional=" read, links of its saved pages then pass its filters)
// and answers its starting pages: every "http://", "https://" or "{:file=" line of its URL
// text, macros expanded, at the project's depth. No run is prepared.
std::vector<TBrowserStartPage> PrepareBrowserDownload(TDClass& Project);

// The name=value pairs of a Cookie header value ("a=1; b=2"); pairs without a name are dropped.
std::vector<std::pair<std::string, std::string>> CookieHeaderPairs(std::string_view Header);

// ---- The Saved Pages list -------------------------------------------------------------------

struct TSavedPageRow {
    std::int64_t Id = 0;
    std::string SaveDate, Title, Url, FileName;
};
// The rows of Project's saved-pages database (none when it has none or it cannot be read);
// SavedPagesCnt becomes their count.
std::vector<TSavedPageRow> LoadSavedPagesList(TDClass& Project);
// Deletes the row Id and its file; the file only when it lies inside the project's download
// folder (a stored name that climbs out is not followed). SavedPagesCnt becomes the rows left.
// False when the database could not be changed; Error tells of a file that stayed.
bool DeleteSavedPage(TDClass& Project, std::int64_t Id, std::string* Error = nullptr);
// The count on the Saved Pages tab: empty (hidden) for 0, ">99" from 100.
std::string SavedPagesBadge(std::int32_t Count);

// Which page commands a page allows: AutoSave on pages of the program's own web server (on
// ServerPort; 0 when it does not run), Save Page on other pages but an empty address.
struct TPageCommands {
    bool AutoSave = false;
    bool SavePage = false;
};
TPageCommands PageCommandsFor(std::string_view Url, int ServerPort);

}  // namespace tw
