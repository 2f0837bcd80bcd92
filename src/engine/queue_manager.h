// TQueueManager: the one scheduler of the download engine. It owns the pool of Internet clients,
// the list of project queues and a message target (its hidden window) on the main thread that
// receives the engine's private messages from worker threads. It decides which record runs on
// which idle client, reports status and events through callbacks the user interface assigns,
// and stops, pauses and resumes downloads.
//
// Everything here runs on the main thread; worker threads only post to the window, whose
// handle is published (QueueWindowHandle) so that posters can check it.
//
// The parse backlog and the parser threads, the credentials queue and the found-link handling
// belong to other parts of the engine; they plug in through TQueueManagerHooks. The clients'
// transfer operations go through a TClientDriver, which tests replace by a scripted one.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/failure_reason.h"
#include "platform/message.h"
#include "store/log_group.h"
#include "store/qb_class.h"

namespace tw {

class TQueue;
class TGetRec;
class TDClass;
class THTTPClient;
struct TRunEndHooks;

// Messages of the queue window (WM_APP-based numbers kept from the design).
inline constexpr MsgId WM_PARSER_ENDED = WM_APP + 53;
inline constexpr MsgId WM_QUEUE_MESSAGE = WM_APP + 54;
inline constexpr MsgId WM_RECORD_PARSED = WM_APP + 55;
inline constexpr MsgId WM_LINKS_FOUND = WM_APP + 57;
inline constexpr MsgId WM_QUEUE_CHANGED = WM_APP + 58;
inline constexpr MsgId WM_SUSPEND_PROJECT = WM_APP + 60;
// Records waiting for a parser beyond which no new download starts (when the option ParsingMax
// sets no limit of its own): pages wait for parsers and their files for the store, so the crawl
// keeps to the pace of the parsers and the disk.
inline constexpr std::int32_t kBacklogHold = 1000;
// Bytes of page bodies waiting in memory for a parser beyond which no new download starts,
// whatever the option ParsingMax: downloads never run ahead of the parsers by more than this.
inline constexpr std::int64_t kBacklogHoldBytes = 1024 * 1024;
// Records due next kept prepared ahead of their start, at most (fewer with fewer clients);
// up to twice as many are prepared in one batch.
inline constexpr std::size_t kAheadMaxRecords = 16;
// The download store has room again (posted by its drained hook).
inline constexpr MsgId WM_STORE_DRAINED = WM_APP + 61;
// A file could not be written: wParam its errno, lParam its target as a posted text.
inline constexpr MsgId WM_STORE_FAILED = WM_APP + 62;
// A queue's spill file read ahead on a worker has ended: its records may join the queue.
inline constexpr MsgId WM_SPILL_READ = WM_APP + 63;
inline constexpr MsgId WM_LINKS_FOUND_QUIET = WM_APP + 70;
inline constexpr MsgId WM_SERVER_LOG = WM_APP + 79;
// wParam: the project's serial number; lParam: a posted text, the URL map line to add.
inline constexpr MsgId WM_URLMAP_ENTRY = WM_APP + 97;
inline constexpr MsgId WM_RECORD_READY = WM_APP + 99;
// lParam of WM_RECORD_READY when the preparation failed or was cancelled.
inline constexpr LParam kRecordNotPrepared = 1;
// Makes the starts owed by ended transfers that no client message has made yet.
inline constexpr MsgId WM_STARTS_OWED = WM_APP + 100;

// The most clients a pool holds.
inline constexpr int kMaxClients = 500;

// Log codes the manager uses.
inline constexpr int kLogStatus = int(TLogGroup::Status);
inline constexpr int kLogMessage = int(TLogGroup::EngineError);
inline constexpr int kLogPauseStatus = int(TLogGroup::Paused);
inline constexpr int kLogParsing = int(TLogGroup::Queue);
inline constexpr int kLogServer = int(TLogGroup::WebServer);

// Queue-event codes.
enum class TQueueEvent : int {
    Added = 1,
    Removed = 2,
    AllStopped = 3,
    ProjectStopped = 4,
    UrlChanged = 5,
    LoadStarted = 10,
    LoadFinished = 11,
};

// The published handle of the queue window; kNoWindow before the manager exists and after it
// is gone. Safe from any thread.
WindowHandle QueueWindowHandle();
// Idle clients of the queue manager's pool as last counted on the main thread; 0 when there is
// no manager. Safe from any thread (a hint: it may change at once).
std::int32_t IdleClientCount();

// Heap texts travel through posted messages as pointers to these; the receiver frees them.
LParam NewPostedText(const std::string& Text);
std::string TakePostedText(LParam L);
// Posts Text (as a heap text) to the queue window; false when there is no window (nothing is
// left behind either way).
bool PostQueueText(MsgId Msg, WParam W, const std::string& Text);

// The transfer operations the manager and the records use on a client. The default drives a
// real THTTPClient; tests install a scripted one.
class TClientDriver {
public:
    virtual ~TClientDriver() = default;
    virtual std::unique_ptr<THTTPClient> Create();
    virtual bool Start(THTTPClient& Client);
    virtual void Fail(THTTPClient& Client, const std::string& Text);
    virtual void Disconnect(THTTPClient& Client);
    virtual void SetPaused(THTTPClient& Client, bool Value);
    // The client waits out its start delay (its state 5).
    virtual bool WaitingStartDelay(const THTTPClient& Client);
    // A streaming client has already captured play time.
    virtual bool HasCapturedPlayTime(const THTTPClient& Client);
};
// The driver in use (never null); Set with null restores the default.
TClientDriver& ClientDriver();
void SetClientDriver(std::shared_ptr<TClientDriver> Driver);

// What other parts of the engine add to the manager (each optional).
struct TQueueManagerHooks {
    // Records waiting in the parse backlog (spilled ones included) and running parsers.
    std::function<std::int32_t()> BacklogCount;
    std::function<std::int32_t()> RunningParsers;
    // Bytes of the bodies held in memory by the records waiting in the parse backlog (not the
    // running parsers' nor the spilled ones); may stop counting once past Beyond.
    std::function<std::int64_t(std::int64_t Beyond)> BacklogBodyBytes;
    // Starts parsers for the backlog.
    std::function<void()> StartParsers;
    // Drops the backlog of one project (null: all) and tells its parsers to stop; answers the
    // records dropped.
    std::function<void(TDClass* Project)> StopBacklog;
    // Frees the records waiting for credentials of one project (null: all); answers how many.
    std::function<std::int32_t(TDClass* Project)> DropCredentialsWaiting;
    // The messages other parts handle (parsed records, found links, URL-map entries); answers
    // true when it took the message.
    std::function<bool(MsgId Msg, WParam W, LParam L)> OtherMessage;
};

class TQueueManager : public TQBClass {
public:
    using LogEvent =
        std::function<void(THTTPClient* Client, const std::string& Text, int Flags, int Code)>;
    using StartPermissionEvent = std::function<void(TQueueManager& Sender, bool& Allow)>;
    using IndexEvent = std::function<void(TQueueManager& Sender, int Index, int Kind)>;
    using QueueEventEvent =
        std::function<void(void* Sender, std::intptr_t Item, const std::string& Text, int Code)>;
    using FileSavedEvent = std::function<void(TGetRec& Rec, std::int64_t Size)>;
    using ConnectionStatusEvent = std::function<void(TGetRec& Rec, int Value)>;
    using PageTextEvent = std::function<void(TGetRec& Rec)>;
    using RecordFailedEvent = std::function<void(TGetRec& Rec, const TFailure& Why)>;
    using StoreFailedEvent = std::function<void(const std::string& Target, const TFailure& Why)>;

    // ClientCount clients (1..kMaxClients), the window, the status texts.
    explicit TQueueManager(int ClientCount);
    ~TQueueManager() override;
    TQueueManager(const TQueueManager&) = delete;
    TQueueManager& operator=(const TQueueManager&) = delete;

    // The automation names (queue_manager_names.cpp): the pool's clients by index.
    THResult GetIDOfName(std::string_view Name, std::int32_t& Id) override;
    THResult InvokeId(std::int32_t Id, std::uint16_t Flags, const TDispArgs& Args, TVariant& Result,
                      std::uint32_t* ArgErr) override;

    // ---- Callbacks ----
    LogEvent OnLog;
    // Whether OnLog takes a client's protocol dialogue (code 3); missing: it takes all of it.
    // Without OnLog no dialogue is wanted.
    std::function<bool(const THTTPClient& Client)> OnWantsDialogue;
    StartPermissionEvent OnStartPermission;
    IndexEvent OnChannelsChanged;
    QueueEventEvent OnQueueEvent;
    FileSavedEvent OnFileSaved;
    // A record ended as failed (counted in its project's errors), and why.
    RecordFailedEvent OnRecordFailed;
    // A file could not be written to the disk (its target, in the store's form), and why.
    StoreFailedEvent OnStoreFailed;
    ConnectionStatusEvent OnConnectionStatus;
    PageTextEvent OnPageText;
    IndexEvent OnQueuesChanged;
    TQueueManagerHooks Hooks;

    // ---- State ----
    bool Paused = false;
    bool SpillMode = false;
    std::int32_t BusyCount = 0;
    bool Zipping = false;
    std::vector<TQueue*> Queues;
    TQueue* ShownQueue = nullptr;
    std::int32_t NextQueueIndex = 0;
    std::int32_t BlockSize = 1000;
    // Whether a queue's first spill file is read ahead on a pooled worker (see RefillQueue);
    // otherwise the main thread reads it when Active runs low.
    bool ReadSpillAhead = false;
    std::vector<std::unique_ptr<THTTPClient>> Clients;
    std::int32_t PendingChannels = 0;
    std::int32_t MaxParsers = 1;
    std::int32_t ProcessorCount = 1;
    std::string ReadyText = "Ready", DownloadingText = "Downloading", SuspendText = "Suspend",
                ParsingText = "Parsing";
    bool Stopping = false;
    bool HeldForBacklog = false;
    // No record is handed out while the download store is full (its writes lag behind).
    bool HeldForStore = false;

    WindowHandle Window() const { return window_; }
    bool OnWindowThread() const { return std::this_thread::get_id() == thread_; }

    // ---- Queues ----
    TQueue* GetProjectQueue(TDClass& Project);
    // Hands a record of a project to its queue, which owns it from then on whatever the answer:
    // a stopping queue, a URL seen already at the front, or a block spilled to disk frees it at
    // once. True when the record stays in memory in the queue. A record without a project is
    // left to the caller (false). Null only starts the next download.
    bool Requeue(TGetRec* Rec, bool Front, bool Notify, bool StartWithPause);
    void RemoveFromQueue(TGetRec* Rec);
    // Removes a queue from Queues (it is not freed) and recomputes B; answers its former index.
    int DetachQueue(TQueue* Queue);
    void RecomputeBlockSize();

    // ---- Scheduling ----
    void StartOne(bool RandomPause);
    // A transfer's record left its queue: one StartOne(true) is owed for the client it freed.
    // The starts owed are made as soon as the client message in which the transfer ended has
    // been handled in full (the clients' after-message hook calls RunOwedStarts), so they do
    // not wait behind the other messages queued for the main thread; a posted WM_STARTS_OWED
    // (one at a time) makes those owed outside a client message. Each owed start is made once.
    void OweStart();
    void RunOwedStarts();
    // True (and HeldForStore set) while the download store is full or the parse backlog holds
    // more than BacklogHoldLimit records or more than kBacklogHoldBytes of bodies in memory;
    // ResumeWhenStoreHasRoom starts downloads again.
    bool HoldForStore();
    bool BacklogTooLarge() const;
    // kBacklogHold; no limit when the option ParsingMax is set (its own hold, HeldForBacklog,
    // applies then).
    std::int32_t BacklogHoldLimit() const;
    void ResumeWhenStoreHasRoom();
    // The parse backlog shrank (a parsed page was delivered, a parser ended): lifts the holds
    // that wait for it. Nothing else lifts a hold taken for the backlog alone.
    void BacklogShrank();
    void StartDownloads(bool RandomPause);
    void SetChannelCount(int N);
    void SetPaused(bool Value);
    void ResumeAll();
    void ReportMessage(const std::string& Text, bool StopAfter);
    void StopAll();
    void StopProject(TDClass& Project, bool KeepStreams);
    // Makes the status text from the counts and state of now, logs it (kLogStatus) and answers
    // it; the text answered stays as it is until the next call.
    const std::string& UpdateStatusText();
    void OnClientLog(THTTPClient* Client, const std::string& Text, int Flags, int Code);
    // Applies PendingChannels when one is waiting.
    void ApplyPendingChannels();
    // The status text a client keeps when no OnLog is assigned.
    const std::string& ClientStatus(int Index) const;

    // The queue view's row Row of the shown queue (queue_view.cpp); empty and 0 when no queue
    // is shown.
    void GetRowUrl(std::int32_t Row, std::int32_t& ProjectId, std::string& Url);

    // Hands the record, prepared or not, back to the main thread's handling (WM_RECORD_READY).
    void RecordReady(TGetRec* Rec, bool Prepared);

    // The message procedure of the window.
    LResult WndProc(MsgId Msg, WParam W, LParam L);

    // The idle client a record starts on: one whose kept connection goes where the record
    // goes, else one that keeps no connection (so no other server's connection is closed),
    // else the first idle client of the pool; null when every client is busy.
    THTTPClient* IdleClientFor(const TGetRec& Rec);

    // Hands the records next in line that have no fresh preparation to the preparation
    // threads, so that a client that goes idle finds its next record prepared (see
    // PrepareQueuedAhead): when one of the records due next (about one per client,
    // kAheadMaxRecords at most) has none, those of twice that span go in one batch.
    void PrepareQueueFronts();

private:
    // Files the client under the idle indexes after a change of its state.
    void ClientStateChanged(const THTTPClient& Client);
    void RebuildClientIndex();
    void WatchClient(THTTPClient& Client);
    TGetRec* PickRound(bool Refill);
    void StartRecordOn(TGetRec* Rec, THTTPClient& Client, bool RandomPause);
    std::unique_ptr<THTTPClient> NewClient(int Index);
    std::int32_t BacklogCount() const;
    void StartParsers();
    void Log(const std::string& Text, int Code);

    WindowHandle window_ = kNoWindow;
    std::vector<std::string> clientStatus_;
    // The last status text: remade in place for every page, so its room is kept.
    std::string statusText_;
    // Idle clients by pool index: all of them, those without a kept connection, and those
    // with one by its key; filed[i] says where client i is filed now.
    struct Filed {
        bool idle = false;
        std::string key;
    };
    // Pool indexes as bits: a client is filed and unfiled for every transfer, so this allocates
    // nothing, and the lowest index is a scan of a few words.
    class IndexSet {
    public:
        void insert(int I);
        void erase(int I);
        bool empty() const { return count_ == 0; }
        std::size_t size() const { return count_; }
        // The lowest index in the set; -1 when it is empty.
        int first() const;
        void clear();

    private:
        std::array<std::uint64_t, (kMaxClients + 63) / 64> words_{};
        std::size_t count_ = 0;
    };
    IndexSet idle_, idleBare_;
    std::unordered_map<std::string, IndexSet> idleKept_;
    std::vector<Filed> filed_;
    std::vector<TGetRec*> aheadBatch_;  // reused by PrepareQueueFronts
    std::thread::id thread_;            // the window's
    std::int32_t startsOwed_ = 0;
    bool owedPosted_ = false;   // a WM_STARTS_OWED is on its way
    bool runningOwed_ = false;  // RunOwedStarts is making them
};

// The block size for a number of queues: 1000 below 3, 500 below 7, 200 below 15, 100 below
// 30, 50 below 60, else 30.
std::int32_t BlockSizeForQueues(std::size_t QueueCount);

// The process's queue manager (set by its constructor, cleared by its destructor); null when
// none exists.
TQueueManager* QueueManager();

// Makes the starts the queue manager owes (RunOwedStarts) when called on its window's thread;
// the clients' after-message hook (SetAfterClientMessageHook), which InstallDownloadQueueHooks
// sets.
void RunQueueStartsOwed();

// Fills the download queue's part of the run-end hooks (an empty queue is freed when its
// project's run ends); the caller sets the hooks with the other layers' parts.
void AddQueueRunEndHooks(TRunEndHooks& Hooks);
// Registers the download queue's engine start-up and shut-down step (the stale temporary
// files) and the class code of the download record in the object streams.
void InstallDownloadQueueHooks();

}  // namespace tw
