// The queue manager: client pool, round-robin scheduling, stops, pauses and the queue window.
#include "engine/queue_manager.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/completion.h"
#include "engine/get_rec.h"
#include "engine/queue.h"
#include "engine/request.h"
#include "engine/start_download.h"
#include "engine/traffic_limit.h"
#include "foundation/debug_log.h"
#include "foundation/program_options.h"
#include "net/http_client.h"
#include "store/download_store.h"
#include "store/engine_globals.h"
#include "store/engine_startup.h"
#include "store/project.h"

namespace tw {

namespace {

// Matches waiting records to idle clients, taking the project queues in turn. StartOne makes a
// single start and StartDownloads fills the idle clients; both check the holds for the store and
// the backlog, ask the permission callback, and take a record from PickRound for the client
// IdleClientFor names. The clients' state callbacks keep the idle indexes that choice relies on.
// Window messages bring in ended parsers, prepared records and drained stores, which lift holds or
// start more records. An ended transfer owes a start through OweStart, repaid by RunOwedStarts.
// The atomics here publish the window, the manager and the idle count to other threads.
std::atomic<WindowHandle> gQueueWindow{kNoWindow};
std::atomic<TQueueManager*> gQueueManager{nullptr};
std::atomic<std::int32_t> gIdleClients{0};

// The lock covers the reading and replacing of the pointer, not the calls made on the driver. A
// reference from ClientDriver lasts only as long as that driver stays installed or is held
// elsewhere.
std::mutex gDriverMutex;
std::shared_ptr<TClientDriver> gDriver;

TClientDriver& DefaultDriver() {
    // Made on first use, so the fallback does not depend on the order in which static objects are
    // set up.
    static TClientDriver D;
    return D;
}

void DropPostedText(MsgId, WParam, LParam L) { TakePostedText(L); }

}  // namespace

// Relaxed order is enough because no other data is read on the strength of this number.
std::int32_t IdleClientCount() { return gIdleClients.load(std::memory_order_relaxed); }

// Acquire pairs with the release stores in the constructor, so a thread that sees the handle also
// sees the writes made before it was published.
WindowHandle QueueWindowHandle() { return gQueueWindow.load(std::memory_order_acquire); }
TQueueManager* QueueManager() { return gQueueManager.load(std::memory_order_acquire); }

LParam NewPostedText(const std::string& Text) {
    return reinterpret_cast<LParam>(new std::string(Text));
}

std::string TakePostedText(LParam L) {
    // The pointer takes ownership at once, so the heap text is freed on return. A zero L gives an
    // empty text; any other value may be taken only once.
    std::unique_ptr<std::string> P(reinterpret_cast<std::string*>(L));
    return P ? std::move(*P) : std::string();
}

// ---- Client driver --------------------------------------------------------------------------

std::unique_ptr<THTTPClient> TClientDriver::Create() { return std::make_unique<THTTPClient>(); }
bool TClientDriver::Start(THTTPClient& Client) { return Client.Start(false); }
void TClientDriver::Fail(THTTPClient& Client, const std::string& Text) { Client.Fail(Text); }
void TClientDriver::Disconnect(THTTPClient& Client) { Client.Disconnect(); }
void TClientDriver::SetPaused(THTTPClient& Client, bool Value) { Client.SetPaused(Value); }
bool TClientDriver::WaitingStartDelay(const THTTPClient& Client) {
    return Client.ConnectionPhase() == ConnectPhase::Waiting && Client.StartDelay > 0;
}
bool TClientDriver::HasCapturedPlayTime(const THTTPClient&) { return false; }

TClientDriver& ClientDriver() {
    std::lock_guard<std::mutex> Lock(gDriverMutex);
    return gDriver ? *gDriver : DefaultDriver();
}

void SetClientDriver(std::shared_ptr<TClientDriver> Driver) {
    std::lock_guard<std::mutex> Lock(gDriverMutex);
    gDriver = std::move(Driver);
}

std::int32_t BlockSizeForQueues(std::size_t N) {
    if (N < 3) return 1000;
    if (N < 7) return 500;
    if (N < 15) return 200;
    if (N < 30) return 100;
    if (N < 60) return 50;
    return 30;
}

// ---- Life -----------------------------------------------------------------------------------

TQueueManager::TQueueManager(int ClientCount) : thread_(std::this_thread::get_id()) {
    window_ =
        AllocateMessageTarget([this](MsgId Msg, WParam W, LParam L) { return WndProc(Msg, W, L); });
    gQueueWindow.store(window_, std::memory_order_release);
    gQueueManager.store(this, std::memory_order_release);
    // The count may be 0 when the system cannot tell. Zero and anything above 32 fall back to 1,
    // while 32 itself is kept.
    unsigned Cpus = std::thread::hardware_concurrency();
    ProcessorCount = (Cpus < 1 || Cpus > 32) ? 1 : std::int32_t(Cpus);
    MaxParsers = ProcessorCount;
    // A request for 0 gives 1 client and one for 900 gives 500. The upper bound also matters to
    // IndexSet, whose bit array is sized from kMaxClients.
    ClientCount = std::clamp(ClientCount, 1, kMaxClients);
    for (int I = 0; I < ClientCount; ++I) Clients.push_back(NewClient(I));
    clientStatus_.resize(Clients.size());
    // Must follow the filling of Clients: it sets the state callbacks that NewClient leaves out,
    // and filing a client checks that it sits in its pool slot.
    RebuildClientIndex();
    // The store tells the window when it has room again; the window may be gone by then.
    SetStoreDrainedHook([] {
        const WindowHandle H = QueueWindowHandle();
        if (H != kNoWindow) PostMessage(H, WM_STORE_DRAINED, 0, 0);
    });
    SetQueueLimitsHook(
        [](TQueue& Q, std::int32_t MaxConnections, bool DepthFirst, std::int32_t MaxPerServer) {
            Q.MaxConnections = MaxConnections;
            Q.DepthFirst = DepthFirst;
            Q.MaxPerServer = MaxPerServer;
        });
}

TQueueManager::~TQueueManager() {
    // Unhooked before the clients are destroyed, so a state change during their destruction cannot
    // file into indexes that are being torn down.
    for (auto& C : Clients) {
        C->OnPoolStateChanged = nullptr;
        TrafficForgetClient(C.get());
    }
    Clients.clear();
    // The published values are cleared only while they still belong to this manager, so those of a
    // manager created later survive.
    if (gQueueManager.load() == this) gIdleClients.store(0, std::memory_order_relaxed);
    if (gQueueWindow.load() == window_) gQueueWindow.store(kNoWindow, std::memory_order_release);
    if (gQueueManager.load() == this) gQueueManager.store(nullptr, std::memory_order_release);
    SetStoreDrainedHook({});
    DeallocateMessageTarget(window_);
    window_ = kNoWindow;
    std::vector<TQueue*> Left;
    // The list is emptied before any queue is deleted, so code reached from a queue's destructor
    // finds no half-deleted entries in it.
    Left.swap(Queues);
    for (TQueue* Q : Left) {
        // The project is unlinked only if it still points to this very queue. Otherwise it would
        // keep a pointer to freed memory and perhaps a stopping flag that nothing resets.
        if (Q->Project && Q->Project->Queue == Q) {
            Q->Project->Queue = nullptr;
            Q->Project->QueueStopping.store(false, std::memory_order_release);
        }
        Q->Manager = nullptr;
        delete Q;
    }
    ShownQueue = nullptr;
}

std::unique_ptr<THTTPClient> TQueueManager::NewClient(int Index) {
    std::unique_ptr<THTTPClient> C = ClientDriver().Create();
    // The index must equal the slot the caller then puts the client in. The state callback is
    // added later, by WatchClient, once the client is in Clients.
    C->PoolIndex = Index;
    C->OnLog = [this](THTTPClient* Sender, const std::string& Text, int Flags, int Code) {
        OnClientLog(Sender, Text, Flags, Code);
    };
    // Evaluated at each call, so callbacks assigned after the pool was built take effect at once.
    C->DialogueWanted = [this](const THTTPClient& Client) {
        return OnLog && (!OnWantsDialogue || OnWantsDialogue(Client));
    };
    return C;
}

void TQueueManager::WatchClient(THTTPClient& Client) {
    Client.OnPoolStateChanged = [this](const THTTPClient& C) { ClientStateChanged(C); };
}

void TQueueManager::RebuildClientIndex() {
    idle_.clear();
    idleBare_.clear();
    idleKept_.clear();
    // Every filing is reset to "not idle" first. Without that, ClientStateChanged would see no
    // change for an idle client and leave it out of the cleared indexes.
    filed_.assign(Clients.size(), Filed{});
    gIdleClients.store(0, std::memory_order_relaxed);
    for (auto& C : Clients) {
        WatchClient(*C);
        ClientStateChanged(*C);
    }
}

void TQueueManager::IndexSet::insert(int I) {
    // Index 130 lands in word 2, bit 2 (130 = 2 * 64 + 2). The index must be below 512, the bits
    // held by the 8 words.
    std::uint64_t& W = words_[std::size_t(I) / 64];
    const std::uint64_t Bit = std::uint64_t(1) << (std::size_t(I) % 64);
    // The count moves only when the bit does, so a repeated insert is harmless; erase keeps the
    // same rule.
    if (W & Bit) return;
    W |= Bit;
    ++count_;
}

void TQueueManager::IndexSet::erase(int I) {
    std::uint64_t& W = words_[std::size_t(I) / 64];
    const std::uint64_t Bit = std::uint64_t(1) << (std::size_t(I) % 64);
    if (!(W & Bit)) return;
    W &= ~Bit;
    --count_;
}

int TQueueManager::IndexSet::first() const {
    if (count_ == 0) return -1;
    // With 70 and 130 in the set, word 0 is zero and word 1 has bit 6 as its lowest, which gives
    // 64 + 6 = 70.
    for (std::size_t K = 0; K < words_.size(); ++K)
        if (words_[K] != 0) return int(K * 64) + std::countr_zero(words_[K]);
    return -1;
}

void TQueueManager::IndexSet::clear() {
    words_.fill(0);
    count_ = 0;
}

void TQueueManager::ClientStateChanged(const THTTPClient& C) {
    static const std::string kNoKey;
    const int I = C.PoolIndex;
    // Calls from a client that is not in the slot its index names are ignored, as happens between
    // a removal from the pool and the renumbering that follows.
    if (I < 0 || std::size_t(I) >= Clients.size() || Clients[std::size_t(I)].get() != &C ||
        std::size_t(I) >= filed_.size())
        return;
    const bool Idle = !C.IsBusy();
    // The client's own key is compared and, on a change, copied into its filing: nothing is
    // made for a call that changes nothing.
    const std::string& Key = Idle && C.HasKeptConnection() ? C.KeptConnectionKey() : kNoKey;
    Filed& Was = filed_[std::size_t(I)];
    if (Was.idle == Idle && Was.key == Key) return;
    // The old entry is removed by the key stored at filing time, because the client itself may
    // already report another one.
    if (Was.idle) {
        idle_.erase(I);
        if (Was.key.empty()) {
            idleBare_.erase(I);
        } else if (auto It = idleKept_.find(Was.key); It != idleKept_.end()) {
            It->second.erase(I);
            // Empty sets must not stay in the map: IdleClientFor reads its emptiness and size as
            // facts about idle clients, and takes the first index of a set it finds without
            // testing for -1.
            if (It->second.empty()) idleKept_.erase(It);
        }
    }
    if (Idle) {
        idle_.insert(I);
        if (Key.empty())
            idleBare_.insert(I);
        else
            idleKept_[Key].insert(I);
    }
    Was.idle = Idle;
    Was.key = Key;
    gIdleClients.store(std::int32_t(idle_.size()), std::memory_order_relaxed);
}

THTTPClient* TQueueManager::IdleClientFor(const TGetRec& Rec) {
    if (idle_.empty()) return nullptr;
    int I = idle_.first();
    // Every idle client keeps no connection, or all keep one to the same server: the first
    // idle client is the answer whatever the record's server, and its key is not worked out.
    if (idleKept_.empty() || (idleBare_.empty() && idleKept_.size() == 1))
        return Clients[std::size_t(I)].get();
    const std::string Key = THTTPClient::ConnectionKeyOf(Rec.URL);
    auto Kept = Key.empty() ? idleKept_.end() : idleKept_.find(Key);
    // Say client 0 keeps a connection to A, client 1 none and client 2 one to B, all idle. A
    // record for B gets 2 and one for C gets 1; with client 1 busy, C falls back to 0, the lowest
    // idle index.
    if (Kept != idleKept_.end())
        I = Kept->second.first();
    else if (!idleBare_.empty())
        I = idleBare_.first();
    return Clients[std::size_t(I)].get();
}

void TQueueManager::Log(const std::string& Text, int Code) {
    if (OnLog) OnLog(nullptr, Text, 0, Code);
}

std::int32_t TQueueManager::BacklogCount() const {
    // Without the hook the backlog counts as empty, so no hold based on the record count is ever
    // taken.
    return Hooks.BacklogCount ? Hooks.BacklogCount() : 0;
}

void TQueueManager::StartParsers() {
    if (Hooks.StartParsers) Hooks.StartParsers();
}

// ---- Queues ---------------------------------------------------------------------------------

void TQueueManager::RecomputeBlockSize() { BlockSize = BlockSizeForQueues(Queues.size()); }

TQueue* TQueueManager::GetProjectQueue(TDClass& Project) {
    // The project's own link is tried first, then the list, and only then is a queue made, so a
    // project whose link was lost does not get a second queue.
    if (Project.Queue) return Project.Queue;
    for (TQueue* Q : Queues)
        if (Q->Project == &Project) {
            Project.Queue = Q;
            // The stopping flag mirrors the queue's state and has to be restored together with the
            // link.
            Project.QueueStopping.store(Q->State == TQueueState::Stopping,
                                        std::memory_order_release);
            return Q;
        }
    auto* Q = new TQueue();
    Q->Manager = this;
    Q->Project = &Project;
    Project.Queue = Q;
    Project.QueueStopping.store(false, std::memory_order_release);
    Queues.push_back(Q);
    // The block size depends on the number of queues, so it is brought up to date before the
    // callback announces the new one.
    RecomputeBlockSize();
    if (OnQueuesChanged) OnQueuesChanged(*this, int(Queues.size()) - 1, 1);
    return Q;
}

int TQueueManager::DetachQueue(TQueue* Queue) {
    auto It = std::find(Queues.begin(), Queues.end(), Queue);
    if (It == Queues.end()) return -1;
    const int Index = int(It - Queues.begin());
    // NextQueueIndex is not adjusted here; its readers clamp it before use.
    Queues.erase(It);
    RecomputeBlockSize();
    return Index;
}

bool TQueueManager::Requeue(TGetRec* Rec, bool Front, bool Notify, bool StartWithPause) {
    if (!Rec) {
        // A null record adds nothing to a queue, so the answer is false even when a download
        // starts.
        StartOne(StartWithPause);
        return false;
    }
    if (!Rec->Project) return false;
    TQueue* Q = GetProjectQueue(*Rec->Project);
    return Q->Enqueue(Rec, Front, Notify, StartWithPause);
}

void TQueueManager::RemoveFromQueue(TGetRec* Rec) {
    if (Rec && Rec->Project && Rec->Project->Queue) Rec->Project->Queue->RemoveFinished(Rec);
}

// ---- Scheduling -----------------------------------------------------------------------------

TGetRec* TQueueManager::PickRound(bool Refill) {
    const int N = int(Queues.size());
    if (N == 0) return nullptr;
    // Queues may have been detached since the last round, which can leave the cursor past the end.
    if (NextQueueIndex >= N) NextQueueIndex = N - 1;
    if (NextQueueIndex < 0) NextQueueIndex = 0;
    const int Start = NextQueueIndex;
    // With 3 queues and the cursor at 2 the order is 2, 0, 1. If queue 0 supplies the record, the
    // cursor becomes 1, so a busy queue cannot keep the turn.
    for (int K = 0; K < N; ++K) {
        const int I = (Start + K) % N;
        TQueue* Q = Queues[std::size_t(I)];
        if (Refill) {
            // A paused queue is skipped before its refill, so no records are brought into memory
            // for it.
            if (Q->Paused) continue;
            RefillQueue(*Q);
        }
        if (TGetRec* Rec = NextQueueItem(*Q)) {
            NextQueueIndex = (I + 1) % N;
            return Rec;
        }
        if (N == 1) break;
    }
    return nullptr;
}

void TQueueManager::StartRecordOn(TGetRec* Rec, THTTPClient& Client, bool RandomPause) {
    // The delay is set on every path, so a client never carries over the one from its previous
    // record. A record without a project gets a pause with no range of its own.
    if (RandomPause && Rec->Project) {
        DelayRange Range{Rec->Project->Pause, Rec->Project->RndPause, Rec->Project->ZeroRndPause};
        Client.StartDelay = RandomRequestPause(&Range);
    } else if (RandomPause) {
        Client.StartDelay = RandomRequestPause(nullptr);
    } else {
        Client.StartDelay = 0;
    }
    StartOnClient(*Rec, Client);
}

// The disk keeps up? While the download store is full no record starts: the crawl slows to the
// disk's pace and the bodies waiting for it stay bounded.
bool TQueueManager::HoldForStore() {
    if (!IsStoreFull() && !BacklogTooLarge()) return false;
    // The flag is what lets ResumeWhenStoreHasRoom act later; that method does nothing for a stop
    // that was not recorded here.
    HeldForStore = true;
    return true;
}

std::int32_t TQueueManager::BacklogHoldLimit() const {
    // No count can exceed the largest 32-bit value, so returning it switches off the limit by
    // number of records. The limit by bytes still applies.
    return OptionsView()->ParsingMax > 0 ? std::numeric_limits<std::int32_t>::max() : kBacklogHold;
}

bool TQueueManager::BacklogTooLarge() const {
    // Both comparisons are strict: with the default limit, 1000 waiting records still allow a
    // start and 1001 do not.
    if (BacklogCount() > BacklogHoldLimit()) return true;
    return Hooks.BacklogBodyBytes && Hooks.BacklogBodyBytes(kBacklogHoldBytes) > kBacklogHoldBytes;
}

void TQueueManager::ResumeWhenStoreHasRoom() {
    // Both causes must be gone: a drained store does not lift the hold while the backlog is still
    // too large.
    if (!HeldForStore || IsStoreFull() || BacklogTooLarge()) return;
    // Cleared before the start, because StartDownloads may take the hold again and a later clear
    // would wipe that out.
    HeldForStore = false;
    if (!Paused) StartDownloads(true);
}

void TQueueManager::BacklogShrank() {
    const std::int32_t ParsingMax = OptionsView()->ParsingMax;
    // With ParsingMax at 20, StartOne takes this hold from 21 waiting records and it is lifted at
    // 19. At exactly 20 neither happens.
    if (HeldForBacklog && ParsingMax > 0 && BacklogCount() < ParsingMax) {
        HeldForBacklog = false;
        if (!Paused) StartDownloads(true);
    }
    ResumeWhenStoreHasRoom();
}

void TQueueManager::StartOne(bool RandomPause) {
    if (Paused || BusyCount >= 1 || Queues.empty()) return;
    if (HoldForStore()) return;
    const std::int32_t ParsingMax = OptionsView()->ParsingMax;
    if (ParsingMax > 0 && ParsingMax < BacklogCount()) {
        HeldForBacklog = true;
        return;
    }
    // Done before a record is picked, since a change of pool size may add or remove idle clients
    // and start records itself.
    ApplyPendingChannels();
    TGetRec* Rec = PickRound(false);
    if (!Rec) return;
    bool Allow = true;
    // The round-robin cursor has already moved at this point, so a refusal still passes the turn
    // to the next queue.
    if (OnStartPermission) OnStartPermission(*this, Allow);
    if (!Allow) return;
    if (THTTPClient* C = IdleClientFor(*Rec)) {
        // A record prepared ahead is requested once its start is over.
        std::optional<TPreparedAheadScope> Batch;
        // A start made inside another batch joins that one. Only the call that opened a batch
        // requests its records, so they are not requested halfway through the outer round.
        if (!TPreparedAheadScope::Current()) Batch.emplace();
        StartRecordOn(Rec, *C, RandomPause);
        if (Batch) Batch->RequestPrepared();
    }
    PrepareQueueFronts();
    UpdateStatusText();
}

void TQueueManager::OweStart() {
    ++startsOwed_;
    if (owedPosted_ || window_ == kNoWindow) return;
    // The result is kept as the flag: if posting fails it stays false, and the next owed start
    // tries again. The debt itself is counted either way.
    owedPosted_ = PostMessage(window_, WM_STARTS_OWED, 0, 0);
}

void TQueueManager::RunOwedStarts() {
    // A start may end at once and owe another (a refused start): the loop makes that one too,
    // and a start cannot run inside another.
    if (runningOwed_ || startsOwed_ == 0) return;
    runningOwed_ = true;
    // The destructor resets the flag even if a start throws; otherwise no owed start would ever
    // run again.
    struct Done {
        bool& Running;
        ~Done() { Running = false; }
    } Reset{runningOwed_};
    while (startsOwed_ > 0) {
        // Paid off before the start is made, so a new debt raised during StartOne adds to the
        // count and gets its own pass.
        --startsOwed_;
        StartOne(true);
    }
}

void TQueueManager::PrepareQueueFronts() {
    if (Paused || Stopping || Queues.empty()) return;
    // About one record per client is due next, from the queues in the order they hand out
    // records. Preparations go out in batches: once one of the records due next has none, the
    // records of twice that span that have none go together. One wake-up of a preparation
    // thread then covers about a client's worth of starts, rather than each start waking it
    // for the one record that moved up.
    const std::size_t Due = std::min<std::size_t>(Clients.size(), kAheadMaxRecords);
    // With 4 clients, Due is 4, Span 8 and Walk 36; with 30 clients they are 16, 32 and 132. Walk
    // bounds the time spent stepping over started records in a long queue.
    const std::size_t Span = 2 * Due;
    const std::size_t Walk = 4 * Span + 4;  // records looked at per queue, started ones too
    aheadBatch_.clear();
    std::size_t Counted = 0;
    bool DueWants = false;
    const std::size_t N = Queues.size();
    // The list is known not to be empty here, so the upper bound of the clamp is at least 0.
    const std::size_t First =
        std::size_t(std::clamp<std::int32_t>(NextQueueIndex, 0, std::int32_t(N) - 1));
    for (std::size_t K = 0; K < N && Counted < Span; ++K) {
        TQueue* Q = Queues[(First + K) % N];
        if (Q->Paused || Q->State == TQueueState::Stopping) continue;
        std::size_t Looked = 0;
        for (TGetRec* Rec : Q->Active) {
            if (Counted >= Span || ++Looked > Walk) break;
            // Started records use up the Walk allowance but not the Span, since they are not
            // waiting for a client.
            if (!Rec || Rec->Busy) continue;
            if (WantsPreparationAhead(*Rec)) {
                aheadBatch_.push_back(Rec);
                // With 4 clients, a missing preparation at the fifth record alone sends nothing.
                // One at the fourth sends every unprepared record among the first eight.
                if (Counted < Due) DueWants = true;
            }
            ++Counted;
        }
    }
    if (DueWants) PrepareQueuedAhead(aheadBatch_);
    // Emptied at once so that no pointers to records, which may be freed later, outlive this call;
    // the vector keeps its room.
    aheadBatch_.clear();
}

void TQueueManager::StartDownloads(bool RandomPause) {
    // Paused is not tested here: callers make sure the manager is not paused before they call.
    if (BusyCount >= 1 || Queues.empty()) return;
    if (HoldForStore()) {
        // Parsers are started even under a hold, because they are what shrinks the backlog that
        // may have caused it.
        StartParsers();
        return;
    }
    bool Allow = true;
    if (OnStartPermission) OnStartPermission(*this, Allow);
    if (!Allow) return;
    // One record per idle client at most, each on the client that suits it best (a record
    // refused at its start leaves its client idle for the next one). Records prepared ahead
    // are requested, in the order they started, once every client has its record.
    {
        std::optional<TPreparedAheadScope> Batch;
        if (!TPreparedAheadScope::Current()) Batch.emplace();
        // Left caps the tries at the pool size. Refused starts leave their clients idle, so
        // waiting for idle_ to empty could go on as long as records keep being refused.
        for (std::size_t Left = Clients.size(); Left > 0 && !idle_.empty(); --Left) {
            TGetRec* Rec = PickRound(true);
            if (!Rec) break;
            StartRecordOn(Rec, *IdleClientFor(*Rec), RandomPause);
        }
        if (Batch) Batch->RequestPrepared();
    }
    PrepareQueueFronts();
    StartParsers();
}

void TQueueManager::ApplyPendingChannels() {
    if (PendingChannels > 0) SetChannelCount(PendingChannels);
}

void TQueueManager::SetChannelCount(int N) {
    // A count out of range is ignored and leaves an earlier pending change in place.
    if (N < 1 || N > kMaxClients) return;
    // Recorded first because a reduction may not finish now. With 8 clients, 6 of them busy, and N
    // at 4, the two idle ones go, 6 remain and 4 stays pending until ApplyPendingChannels is
    // called again.
    PendingChannels = N;
    if (N == int(Clients.size())) {
        PendingChannels = 0;
        return;
    }
    if (N > int(Clients.size())) {
        while (int(Clients.size()) < N) {
            const int Index = int(Clients.size());
            Clients.push_back(NewClient(Index));
            clientStatus_.resize(Clients.size());
            // The filing table has to grow before the client is filed, because ClientStateChanged
            // ignores an index beyond its end.
            filed_.resize(Clients.size());
            WatchClient(*Clients.back());
            ClientStateChanged(*Clients.back());
            if (OnChannelsChanged) OnChannelsChanged(*this, Index, 1);
        }
        PendingChannels = 0;
        if (!Paused) StartDownloads(true);
        return;
    }
    // Removed clients are kept alive here until the pool is renumbered and indexed again, so their
    // destructors run against a consistent manager.
    std::vector<std::unique_ptr<THTTPClient>> Removed;
    // Walking from the back means an erase shifts only clients already looked at.
    for (int I = int(Clients.size()) - 1; I >= 0 && int(Clients.size()) > N; --I) {
        if (Clients[std::size_t(I)]->IsBusy()) continue;
        if (OnChannelsChanged) OnChannelsChanged(*this, I, 2);
        Clients[std::size_t(I)]->OnPoolStateChanged = nullptr;
        TrafficForgetClient(Clients[std::size_t(I)].get());
        Removed.push_back(std::move(Clients[std::size_t(I)]));
        Clients.erase(Clients.begin() + I);
    }
    if (!Removed.empty()) {
        // Renumbering must come before the rebuild, which skips a client whose index does not
        // match its slot.
        for (std::size_t I = 0; I < Clients.size(); ++I) Clients[I]->PoolIndex = int(I);
        // The kept texts belong to the old numbering and would show up under the wrong clients.
        clientStatus_.assign(Clients.size(), std::string());
        RebuildClientIndex();
    }
    Removed.clear();
    if (int(Clients.size()) == N) PendingChannels = 0;
    StartParsers();
}

void TQueueManager::SetPaused(bool Value) {
    // Set before the clients are told and before any start, so code that runs in response already
    // sees the new state.
    Paused = Value;
    for (auto& C : Clients) ClientDriver().SetPaused(*C, Value);
    if (!Value) StartDownloads(false);
    const std::string Text = UpdateStatusText();
    Log(Text, kLogPauseStatus);
}

void TQueueManager::ResumeAll() {
    if (Paused || Queues.empty()) return;
    // Wakes clients that were paused individually; under a general pause the method has already
    // returned.
    for (auto& C : Clients) ClientDriver().SetPaused(*C, false);
    StartDownloads(false);
}

void TQueueManager::ReportMessage(const std::string& Text, bool StopAfter) {
    Log(Text, kLogMessage);
    if (StopAfter) StopAll();
}

const std::string& TQueueManager::UpdateStatusText() {
    const std::int32_t Running = Hooks.RunningParsers ? Hooks.RunningParsers() : 0;
    const std::int32_t Backlog = BacklogCount();
    // Made in place in the kept text: it is made for every page.
    std::string& Text = statusText_;
    // Parsing takes precedence over the pause text, so a paused manager still shows a backlog.
    // With 12 records waiting and 3 parsers running, the default text reads "Parsing (12)...".
    if (Backlog > 0 || Running > 0) {
        char Count[16];
        const auto [End, Error] = std::to_chars(Count, Count + sizeof Count, Backlog);
        // The dots stop at 16 however many parsers run.
        const std::size_t Dots = std::size_t(std::clamp(Running, 0, 16));
        const std::size_t Digits = Error == std::errc() ? std::size_t(End - Count) : 0;
        Text.assign(ParsingText)
            .append(" (")
            .append(Count, Digits)
            .append(1, ')')
            .append(Dots, '.');
    } else if (Paused) {
        Text.assign(SuspendText);
    } else if (Queues.empty()) {
        Text.assign(ReadyText);
    } else {
        Text.assign(DownloadingText);
    }
    Log(Text, kLogStatus);
    return Text;
}

void TQueueManager::OnClientLog(THTTPClient* Client, const std::string& Text, int Flags, int Code) {
    if (OnLog) {
        OnLog(Client, Text, Flags, Code);
        return;
    }
    // Protocol dialogue, code 3, is left out so that it does not overwrite the client's last
    // status text.
    if (Client && Code != 3 && Client->PoolIndex >= 0 &&
        std::size_t(Client->PoolIndex) < clientStatus_.size())
        clientStatus_[std::size_t(Client->PoolIndex)] = Text;
}

const std::string& TQueueManager::ClientStatus(int Index) const {
    // A static empty text gives the returned reference something lasting to point to when the
    // index is out of range.
    static const std::string kNone;
    if (Index < 0 || std::size_t(Index) >= clientStatus_.size()) return kNone;
    return clientStatus_[std::size_t(Index)];
}

// A client whose record is being prepared runs no transfer: there is nothing to fail.
static bool RunsTransfer(const THTTPClient& C) {
    if (!C.IsBusy()) return false;
    auto* Rec = static_cast<const TGetRec*>(C.OwnerRecord);
    // A busy client with no owner record still counts as running a transfer.
    return !(Rec && Rec->Preparing());
}

void TQueueManager::StopAll() {
    // Every queue is marked stopping before the first transfer is failed, so whatever a failure
    // sets off finds none of them still running.
    for (TQueue* Q : Queues) Q->SetState(TQueueState::Stopping);
    for (std::size_t I = 0; I < Clients.size(); ++I)
        if (RunsTransfer(*Clients[I])) ClientDriver().Fail(*Clients[I], {});
    if (Hooks.StopBacklog) Hooks.StopBacklog(nullptr);
    // Stop may take queues off the list. If 5 queues shrink to 2 during the first call, indexes 3
    // and 2 are skipped and the walk goes on at 1.
    for (std::size_t I = Queues.size(); I-- > 0;)
        if (I < Queues.size()) Queues[I]->Stop(false);
    if (Hooks.DropCredentialsWaiting) Hooks.DropCredentialsWaiting(nullptr);
    // Clients that were busy may be idle by now, so a reduction of the pool that was left pending
    // can go further.
    ApplyPendingChannels();
    Log(ReadyText, kLogStatus);
    if (OnQueueEvent) OnQueueEvent(this, 0, {}, int(TQueueEvent::AllStopped));
}

void TQueueManager::StopProject(TDClass& Project, bool KeepStreams) {
    TQueue* Q = Project.Queue;
    if (!Q) {
        if (Hooks.StopBacklog) Hooks.StopBacklog(&Project);
        return;
    }
    Q->SetState(TQueueState::Stopping);
    if (Hooks.DropCredentialsWaiting) {
        const std::int32_t N = Hooks.DropCredentialsWaiting(&Project);
        // Records dropped while waiting for credentials leave the project's queued count one by
        // one and are added to SAbr as a sum.
        for (std::int32_t I = 0; I < N; ++I) Project.DecQueued();
        Project.SAbr += N;
    }
    if (Hooks.StopBacklog) Hooks.StopBacklog(&Project);
    // The link is read again instead of using Q, because the hooks called above may have led to
    // the queue being freed.
    if (Project.Queue) Project.Queue->Stop(KeepStreams);
    ApplyPendingChannels();
    if (OnQueueEvent) OnQueueEvent(this, Project.IID, {}, int(TQueueEvent::ProjectStopped));
    if (!Paused) {
        // Clients freed by this stop can go to the remaining projects at once.
        StartDownloads(true);
        const std::int32_t Running = Hooks.RunningParsers ? Hooks.RunningParsers() : 0;
        if (BacklogCount() == 0 && Running == 0 && Queues.empty()) Log(ReadyText, kLogStatus);
    }
    StartParsers();
}

// ---- The window -----------------------------------------------------------------------------

void TQueueManager::RecordReady(TGetRec* Rec, bool Prepared) {
    if (!Rec) return;
    // Only a client of this pool is touched (a record bound by an earlier manager may still
    // come back after that manager and its clients are gone).
    THTTPClient* C = Rec->Client;
    if (C && std::none_of(Clients.begin(), Clients.end(),
                          [C](const std::unique_ptr<THTTPClient>& P) { return P.get() == C; }))
        C = nullptr;
    // After a true answer Rec must not be touched, which is why its client was read beforehand.
    if (TGetRec::FinishPreparing(Rec)) {
        // Released while it was prepared: the record is gone, its client is free again.
        if (C) {
            C->SetBusy(false);
            C->OwnerRecord = nullptr;
        }
        if (window_ != kNoWindow) PostMessage(window_, WM_QUEUE_CHANGED, 0, 0);
        return;
    }
    // A prepared record whose client is not in this pool counts as a failure too, since there is
    // nothing to request it on.
    if (!Prepared || !C) {
        ++Rec->PrepareFailures;
        // Credentials are stripped so that a user name or password in the URL does not reach the
        // log.
        Log("Preparation failed: " + StripUrlCredentials(Rec->URL), kLogMessage);
        if (C) {
            C->SetBusy(false);
            C->OwnerRecord = nullptr;
        }
        // Unbound and no longer busy, the record can be picked again. A first failure therefore
        // leads to another try, while the second removes and releases it.
        Rec->Busy = false;
        Rec->Client = nullptr;
        if (Rec->PrepareFailures > 1) {
            RemoveFromQueue(Rec);
            ReleaseGetRec(Rec);
        }
        // Posted rather than called, so the next start runs after this message is finished. The
        // zero wParam means it runs without a random pause.
        if (window_ != kNoWindow) PostMessage(window_, WM_QUEUE_CHANGED, 0, 0);
        return;
    }
    Request(*Rec);
}

LResult TQueueManager::WndProc(MsgId Msg, WParam W, LParam L) {
    switch (Msg) {
        case WM_QUERYENDSESSION:
            // A nonzero answer tells Windows that the session may end.
            return 1;
        case WM_PARSER_ENDED:
            UpdateStatusText();
            // Parsers start before BacklogShrank is called, so the holds are judged by the backlog
            // that is left once they have started.
            StartParsers();
            BacklogShrank();
            return 0;
        case WM_STORE_DRAINED:
            ResumeWhenStoreHasRoom();
            return 0;
        case WM_STORE_FAILED: {
            // Taken before the callback is tested, so the text is freed even when nobody listens.
            const std::string Target = TakePostedText(L);
            if (OnStoreFailed) OnStoreFailed(Target, WriteFailure(int(W)));
            return 0;
        }
        case WM_QUEUE_MESSAGE:
            ReportMessage(TakePostedText(L), W != 0);
            return 0;
        case WM_QUEUE_CHANGED:
            StartOne(W != 0);
            return 0;
        case WM_STARTS_OWED:
            // Cleared first, so a start owed from here on can post a new message.
            owedPosted_ = false;
            RunOwedStarts();
            return 0;
        case WM_SPILL_READ: {
            bool Landed = false;
            // The call stands on the left of the "or" so that every queue gets its turn; the other
            // way round, the first success would skip the rest.
            for (std::size_t I = 0; I < Queues.size(); ++I)
                Landed = LandSpillRead(*Queues[I]) || Landed;
            if (Landed && !Paused) StartDownloads(false);
            return 0;
        }
        case WM_SUSPEND_PROJECT: {
            // The text is logged and freed whether or not the serial number still finds a project.
            Log(TakePostedText(L), kLogMessage);
            // wParam names the project by its serial number, never by its address.
            if (TDClass* P = ProjectBySerial(std::uint64_t(W))) P->SuspendToFileOnLimit();
            return 0;
        }
        case WM_SERVER_LOG:
            Log(TakePostedText(L), kLogServer);
            return 0;
        case WM_URLMAP_ENTRY: {
            // A page moved to its folder's default document: its new name joins the URL map.
            const std::string Line = TakePostedText(L);
            if (TDClass* P = ProjectBySerial(std::uint64_t(W))) P->AddMapLine(Line);
            return 0;
        }
        case WM_RECORD_READY:
            // Any lParam other than kRecordNotPrepared counts as prepared.
            RecordReady(reinterpret_cast<TGetRec*>(W), L != kRecordNotPrepared);
            return 0;
        default:
            if (Hooks.OtherMessage && Hooks.OtherMessage(Msg, W, L)) return 0;
            return 0;
    }
}

void RunQueueStartsOwed() {
    // Clients of other threads (none of the pool's) leave the manager alone.
    TQueueManager* M = QueueManager();
    if (M && M->OnWindowThread()) M->RunOwedStarts();
}

void AddQueueRunEndHooks(TRunEndHooks& Hooks) {
    Hooks.FreeQueueIfEmpty = [](TDClass& Project) {
        // The queue may free itself in this call, so nothing may use it afterwards.
        if (Project.Queue) Project.Queue->FreeIfEmpty();
    };
}

void InstallDownloadQueueHooks() {
    RegisterGetRecStreamClass();
    SetAfterClientMessageHook(RunQueueStartsOwed);
    SetEngineStepHook(TEngineStep::CleanStaleTempFiles, [] { CleanStaleTempFiles(); });
    SetEngineStepHook(TEngineStep::EndIdleWorkers, [] { EndIdlePreparationThreads(); });
    InstallRecordReplyHandlers();
}

// Texts posted to the window are freed when the message cannot be delivered.
bool PostQueueText(MsgId Msg, WParam W, const std::string& Text) {
    // Tested before the text is put on the heap, so the early return has nothing to free.
    const WindowHandle H = QueueWindowHandle();
    if (H == kNoWindow) return false;
    return PostMessage(H, Msg, W, NewPostedText(Text), DropPostedText);
}

}  // namespace tw
