// The parse backlog, its spill files, the parser threads and the packing of the backlog.
#include "parse/parse_backlog.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <random>
#include <system_error>
#include <thread>

#include "engine/queue.h"
#include "engine/queue_manager.h"
#include "engine/reply_common.h"
#include "engine/start_download.h"
#include "foundation/an_stream.h"
#include "foundation/debug_log.h"
#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/program_options.h"
#include "foundation/strsearch.h"
#include "parse/parse_step.h"
#include "platform/thread_pool.h"
#include "store/engine_globals.h"
#include "store/engine_streams.h"
#include "store/project.h"

namespace tw {

// A spill file read on the spill worker (or, for Refill, on the calling thread). Name is set
// before the read starts; the rest is under M.
struct TParseBacklog::SpillRead {
    std::string Name;
    std::mutex M;
    std::condition_variable Ended;
    bool Done = false;
    std::vector<TUnboundRecord> Records;
    std::int32_t Counted = 0;  // the records the file's header announces
};

// The running parsers, shared with the threads so that a thread ending after its backlog is
// gone still finds a live set.
//
// Parsers are made on the main thread. One made while every slot is taken waits in Ready, already
// counted among Parsers, for a thread: a parser whose slot frees (its page handed to the store,
// or a wait for the store begun, or its end) takes the first of them under the parse lock, and a
// page handed to the store lets the ready parser run on the same worker when its own job
// returns. So the main thread wakes no worker for a parser started in place of another, and a
// parser is never left without a thread: Ready is filled only while no slot is free, under the
// lock under which every slot is freed.
struct TParseBacklog::Running {
    // The backlog; alive while any of Parsers runs (its destructor waits for them).
    TParseBacklog* Owner = nullptr;
    std::vector<TParser*> Parsers;
    std::int32_t Waiting = 0;     // parsers among them that wait for the download store
    std::int32_t Committing = 0;  // parsers among them whose page is committed without a thread
    // Parsers among them made but not started, in backlog order.
    std::deque<TParser*> Ready;
    // The backlog's MaxParsers, as the threads see it.
    std::int32_t MaxParsers = 1;

    // Another parser may run: fewer than MaxParsers run, or some of them wait for the disk; and
    // not too many pages wait for their commits. The parse lock is held.
    bool Room() const {
        if (Committing >= std::max(MaxParsers * kCommitsPerSlot, kCommitsAtLeast)) return false;
        // Pages whose commit is under way hold no thread, nor do parsers not started yet.
        const std::int32_t All =
            std::int32_t(Parsers.size()) - Committing - std::int32_t(Ready.size());
        if (All < MaxParsers) return true;
        // Beyond the limit only in place of parsers waiting for the disk, and only when more
        // than one parser is allowed at all (one parser means one page at a time).
        return MaxParsers > 1 && All - Waiting < MaxParsers &&
               All < MaxParsers * kParsersPerSlotWhileWaiting;
    }
    // The first ready parser when a thread may run it now, taken out of Ready; the parse lock
    // is held.
    TParser* TakeReady() {
        if (!Owner || Ready.empty() || !Room()) return nullptr;
        TParser* P = Ready.front();
        Ready.pop_front();
        return P;
    }
    // Takes the ready parsers of Project (null: all) out of Ready and Parsers, and their records
    // out of them, appended to Records in order; the parsers go to Unstarted (the caller frees
    // them). Answers the records appended. The parse lock is held.
    std::size_t TakeReadyOf(const TDClass* Project, std::vector<TGetRec*>& Records,
                            std::vector<TParser*>& Unstarted) {
        const std::size_t Before = Records.size();
        std::deque<TParser*> Keep;
        for (TParser* P : Ready) {
            const TGetRec* Rec = P->Record();
            if (Project && (!Rec || Rec->Project != Project)) {
                Keep.push_back(P);
                continue;
            }
            auto It = std::find(Parsers.begin(), Parsers.end(), P);
            if (It != Parsers.end()) Parsers.erase(It);
            if (TGetRec* R = P->TakeRecord()) Records.push_back(R);
            Unstarted.push_back(P);
        }
        Ready.swap(Keep);
        return Records.size() - Before;
    }
};

namespace {

// Prepares, on the parser's thread, the first of a page's found links that the queue will
// take, as many as clients are idle now: those the main thread can start at once when the
// links arrive. Answers the mark they carry (0: none was prepared).
std::uint64_t PrepareFoundLinksAhead(TParsedRecord& Pack, const TPrepareSettings& Settings) {
    if (Pack.StopRequested || !Settings.HasProject || Settings.RunMode == TRunMode::RestoreMap)
        return 0;
    std::int32_t Budget = IdleClientCount();
    if (Budget <= 0) return 0;
    const std::uint64_t Mark = NewPreparedAheadMark();
    for (TFoundLink& L : Pack.FoundLinks) {
        if (Budget <= 0) break;
        TGetRec* Rec = L.Rec;
        // Records the queue does not take, or that are named only when they start.
        if (!Rec || Rec->ToOnNewFile || Rec->Busy || Rec->FName.empty()) continue;
        --Budget;
        PrepareAhead(*Rec, Settings, Mark);
    }
    return Mark;
}

// The process's backlog: read for every page, by the main thread's hooks and the parsers'
// hand-backs, so it is one atomic word rather than a pointer under a lock.
std::atomic<TParseBacklog*> gCurrent{nullptr};

CriticalSection& ParseLock() { return EngineLocks().ParseBacklogLock; }

// Room kept for the status text in front of a parsing line ("Parsing (count)" and a dot per
// running parser: a longer text only costs a second allocation).
constexpr std::size_t kStatusRoom = 48;

std::string NewBacklogSpillName(const std::string& Folder) {
    static std::mt19937 Gen{std::random_device{}()};
    static const char* const kHex = "0123456789ABCDEF";
    for (int Attempt = 0; Attempt < 1000; ++Attempt) {
        const std::uint32_t V = Gen();
        std::string Name = Folder + "pqu";
        for (int I = 0; I < 6; ++I) Name += kHex[(V >> (I * 4)) & 15];
        Name += ".tmp";
        if (!PathExists(Name)) return Name;
    }
    return Folder + "pqu" + std::to_string(Gen()) + ".tmp";
}

std::string FileNameOf(std::string_view Path) {
    const std::size_t S = Path.find_last_of('\\');
    return std::string(S == std::string_view::npos ? Path : Path.substr(S + 1));
}
void ShrinkBody(TGetRec& Rec) {
    if (!Rec.Data.Empty() && Rec.Data.Capacity > Rec.Data.Length + 16) {
        const std::string Copy(Rec.Data.View());
        Rec.Data.Assign(Copy, 1);
    }
}

// Reads every record of a spill file into List; records without a known project are dropped.
void ReadSpill(const std::string& Name, std::deque<TGetRec*>& List) {
    TNewAStream In(Name, smRead);
    while (TGetRec* Rec = ReadQueuedRecord(In)) List.push_back(Rec);
}

std::mutex gReadHookLock;
std::function<void(const std::string&)> gReadHook;

// Reads a whole spill file without touching the project tree and hands its records over (any
// thread, no lock of the backlog held).
void ReadSpillAway(TParseBacklog::SpillRead& R) {
    std::function<void(const std::string&)> Hook;
    {
        std::lock_guard<std::mutex> G(gReadHookLock);
        Hook = gReadHook;
    }
    if (Hook) Hook(R.Name);
    std::vector<TUnboundRecord> Read;
    std::int32_t Counted = 0;
    {
        TNewAStream In(R.Name, smRead);
        Counted = In.Count;
        Read = ReadUnboundRecords(In);
    }
    std::lock_guard<std::mutex> G(R.M);
    R.Records.swap(Read);
    R.Counted = Counted;
    R.Done = true;
    R.Ended.notify_all();
}

// Deletes a spill file on the calling thread; a failure is noted.
void DeleteSpillNow(const std::string& Name) {
    if (!DeleteFile(Name) && FileExistsNotDir(Name))
        WriteDebugLog("Parse backlog file not deleted: " + Name, true);
}

void WaitForRead(TParseBacklog::SpillRead& R) {
    std::unique_lock<std::mutex> G(R.M);
    R.Ended.wait(G, [&] { return R.Done; });
}

// Writes the first N records of List (none of them null) as a new stream; answers whether the
// whole file was written.
bool WriteSpillRecords(const std::string& Name, const std::deque<TGetRec*>& List, std::int32_t N) {
    TNewAStream Out(Name, smRewrite);
    Out.WriteCount(N);
    for (std::int32_t I = 0; I < N; ++I) Out.WriteObject(*List[std::size_t(I)]);
    return Out.Close();
}

// Frees a record that a spill file holds: the written record still owns its temporary files,
// so freeing this copy must not delete them.
void ReleaseSpilled(TGetRec* Rec) {
    if (Rec && Rec->HasWork()) {
        Rec->Work().Temp.clear();
        Rec->Work().CopyFrom.clear();
    }
    ReleaseGetRec(Rec);
}

// Writes (and frees) the first N records of List as a new stream.
void WriteSpill(const std::string& Name, std::deque<TGetRec*>& List, std::int32_t N) {
    std::deque<TGetRec*> Written;
    for (std::int32_t I = 0; I < N && !List.empty(); ++I) {
        if (List.front()) Written.push_back(List.front());
        List.pop_front();
    }
    if (!WriteSpillRecords(Name, Written, std::int32_t(Written.size())))
        WriteDebugLog("Parse backlog file not written: " + Name, true);
    for (TGetRec* Rec : Written) ReleaseSpilled(Rec);
}

struct SpillScope {
    TQueueManager* M;
    explicit SpillScope(TQueueManager* m) : M(m) {
        if (M) M->SpillMode = true;
    }
    ~SpillScope() {
        if (M) M->SpillMode = false;
    }
};

// Counts a record's page in (+1) or out of its project's parsed pages, as a parser starts or a
// parser made for it is dropped before it started.
void CountParse(TGetRec& Rec, std::int32_t Delta) {
    if (Rec.Project && Rec.Project->GetRunMode() != TRunMode::RestoreMap) {
        std::lock_guard<CriticalSection> G(EngineLocks().ProjectCountersLock);
        Rec.Project->SPar += Delta;
    }
}

// Frees the found links of a pack that only the main thread's queueing will read: their keys,
// and the known and database links, which it does not read, go on the thread that made them.
void SlimForQueueing(TParsedRecord& Pack) {
    for (TFoundLink& L : Pack.FoundLinks) std::string().swap(L.Key);
    std::vector<std::pair<std::string, std::int32_t>>().swap(Pack.KnownLinks);
    std::vector<std::pair<std::string, std::int32_t>>().swap(Pack.DbLinks);
}

void DeliverToCurrent(std::shared_ptr<std::unique_ptr<TParsedRecord>> Box) {
    TParseBacklog* B = CurrentParseBacklog();
    if (B) B->Deliver(std::move(*Box));
    // Without a backlog the package frees its records.
}

}  // namespace

TParseBacklog* CurrentParseBacklog() { return gCurrent.load(std::memory_order_acquire); }

void SetCurrentParseBacklog(TParseBacklog* Backlog) {
    gCurrent.store(Backlog, std::memory_order_release);
}

void SetBacklogSpillReadHookForTest(std::function<void(const std::string& Name)> Hook) {
    std::lock_guard<std::mutex> G(gReadHookLock);
    gReadHook = std::move(Hook);
}

TParseBacklog::TParseBacklog(TQueueManager* Manager)
    : manager_(Manager), running_(std::make_shared<Running>()) {
    running_->Owner = this;
}

TParseBacklog::~TParseBacklog() {
    Stopping = true;
    // A file being read joins the backlog, to be freed with it.
    SettleRead();
    std::vector<TGetRec*> Unparsed;
    std::vector<TParser*> Unstarted;
    {
        std::lock_guard<CriticalSection> G(ParseLock());
        // Parsers not started yet are freed with the waiting records.
        running_->TakeReadyOf(nullptr, Unparsed, Unstarted);
        for (TParser* P : running_->Parsers) {
            P->RequestStop();
            P->Terminate();
        }
    }
    // Parsers never wait for the main thread, so this wait always ends.
    for (int I = 0; I < 6000; ++I) {
        {
            std::lock_guard<CriticalSection> G(ParseLock());
            if (running_->Parsers.empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    {
        // A parser that outlived the wait no longer finds this backlog.
        std::lock_guard<CriticalSection> G(ParseLock());
        running_->Owner = nullptr;
    }
    {
        TParseBacklog* Me = this;
        gCurrent.compare_exchange_strong(Me, nullptr, std::memory_order_acq_rel);
    }
    for (TParser* P : Unstarted) delete P;
    for (TGetRec* R : Unparsed) ReleaseGetRec(R);
    for (TGetRec* R : Backlog) ReleaseGetRec(R);
    for (TGetRec* R : Overflow) ReleaseGetRec(R);
    for (const std::string& F : Files) DeleteSpillLater(F);
    // No job of the spill worker outlives the backlog.
    if (spill_jobs_) spill_jobs_->Drain();
}

void TParseBacklog::Log(const std::string& Text, int Code) {
    if (manager_ && manager_->OnLog)
        manager_->OnLog(nullptr, Text, 0, Code);
    else if (OnLog)
        OnLog(Text, Code);
}

void TParseBacklog::SpillOverflow() {
    SpillScope Scope(manager_);
    const std::string Folder = QueueFolder();
    ForceDirectoriesFull(Folder);
    const std::string Name = NewBacklogSpillName(Folder);
    const std::int32_t N = std::min<std::int32_t>(std::int32_t(Overflow.size()), kBacklogBlock);
    // Written without the lock (only this thread changes the list); the file takes the place
    // of its records under the lock, and they are freed after.
    if (!WriteSpillRecords(Name, Overflow, N)) {
        // The records stay in memory, in their place; the next try comes a block later.
        DeleteSpillNow(Name);
        Log("Parse backlog file could not be written: " + Name, kLogMessage);
        return;
    }
    std::deque<TGetRec*> Written;
    {
        std::lock_guard<CriticalSection> G(ParseLock());
        Written.assign(Overflow.begin(), Overflow.begin() + N);
        Overflow.erase(Overflow.begin(), Overflow.begin() + N);
        Files.push_back(Name);
    }
    for (TGetRec* Rec : Written) ReleaseSpilled(Rec);
}

bool TParseBacklog::IsStopping() const { return Stopping || (manager_ && manager_->Stopping); }

void TParseBacklog::Add(TGetRec* Rec, bool Start) {
    if (!Rec) return;
    if (IsStopping()) {
        // Freed unparsed: it no longer waits to be parsed.
        if (Rec->Project) Rec->Project->DecParsePending(1);
        ReleaseGetRec(Rec);
    } else if (std::int32_t(Backlog.size()) < kBacklogBlock && Files.empty() && Overflow.empty()) {
        if (std::int32_t(Backlog.size()) > kBacklogShrinkAfter) ShrinkBody(*Rec);
        std::lock_guard<CriticalSection> G(ParseLock());
        Backlog.push_back(Rec);
    } else {
        ShrinkBody(*Rec);
        {
            std::lock_guard<CriticalSection> G(ParseLock());
            Overflow.push_back(Rec);
        }
        // A block that could not be written is tried again a block later.
        if (std::int32_t(Overflow.size()) % kBacklogBlock == 0) SpillOverflow();
    }
    if (Start) StartParsers();
}

void TParseBacklog::Refill() {
    if (!Backlog.empty()) return;
    if (!Files.empty()) {
        while (std::int32_t(Backlog.size()) < kBacklogBlock && (reading_ || !Files.empty())) {
            if (!reading_) {
                auto R = std::make_shared<SpillRead>();
                R->Name = Files.front();
                reading_ = R;
                ReadSpillAway(*R);
            }
            SettleRead();
        }
        // The deletions are done when this returns.
        if (spill_jobs_) spill_jobs_->Drain();
        return;
    }
    std::lock_guard<CriticalSection> G(ParseLock());
    for (TGetRec* R : Overflow) Backlog.push_back(R);
    Overflow.clear();
}

void TParseBacklog::RefillAhead() {
    if (reading_) return;
    if (!Files.empty()) {
        if (std::int32_t(Backlog.size()) > kBacklogReadAhead) return;
        auto R = std::make_shared<SpillRead>();
        R->Name = Files.front();
        reading_ = R;
        if (!spill_jobs_) spill_jobs_ = std::make_unique<SerialJobs>();
        spill_jobs_->Post([R] {
            ReadSpillAway(*R);
            // The records join on the main thread; a backlog gone, or one that took them in
            // while it waited for the read, ignores this.
            Thread::Queue([R] {
                TParseBacklog* B = CurrentParseBacklog();
                if (!B || B->reading_ != R) return;
                B->LandRead(R);
                B->StartParsers();
            });
        });
        return;
    }
    // Only this thread changes the lists: an empty Overflow is seen without the lock.
    if (!Backlog.empty() || Overflow.empty()) return;
    std::lock_guard<CriticalSection> G(ParseLock());
    for (TGetRec* R : Overflow) Backlog.push_back(R);
    Overflow.clear();
}

void TParseBacklog::SettleRead() {
    if (!reading_) return;
    const std::shared_ptr<SpillRead> R = reading_;
    WaitForRead(*R);
    LandRead(R);
}

void TParseBacklog::LandRead(const std::shared_ptr<SpillRead>& Read) {
    std::vector<TUnboundRecord> Records;
    std::int32_t Counted = 0;
    {
        std::lock_guard<std::mutex> G(Read->M);
        Records.swap(Read->Records);
        Counted = Read->Counted;
    }
    std::deque<TGetRec*> Bound;
    for (const TUnboundRecord& U : Records)
        if (TGetRec* Rec = BindQueuedRecord(U)) Bound.push_back(Rec);
    {
        std::lock_guard<CriticalSection> G(ParseLock());
        for (TGetRec* Rec : Bound) Backlog.push_back(Rec);
        if (!Files.empty() && Files.front() == Read->Name) Files.erase(Files.begin());
        reading_.reset();
    }
    // Every spill file announces its records: fewer of them, or none, mean a file that is gone
    // or was cut short. Its lost records are not parsed; the rest are.
    if (Counted <= 0 || std::int32_t(Records.size()) < Counted)
        Log("Parse backlog file could not be read whole: " + Read->Name + " (" +
                std::to_string(Records.size()) + " of " + std::to_string(std::max(Counted, 0)) +
                " records)",
            kLogMessage);
    DeleteSpillLater(Read->Name);
}

void TParseBacklog::DeleteSpillLater(const std::string& Name) {
    if (!spill_jobs_) spill_jobs_ = std::make_unique<SerialJobs>();
    // A missing file is no failure: its loss was reported when it was read.
    spill_jobs_->Post([Name] { DeleteSpillNow(Name); });
}

std::int32_t TParseBacklog::Count() const {
    try {
        std::lock_guard<CriticalSection> G(ParseLock());
        return std::int32_t(Files.size()) * kBacklogBlock + std::int32_t(Backlog.size()) +
               std::int32_t(Overflow.size()) + std::int32_t(running_->Parsers.size());
    } catch (const std::system_error& E) {
        // The lock could not be taken: the count is only shown, so none is shown.
        WriteDebugLog(std::string("Parse backlog not counted: ") + E.what(), true);
        return 0;
    }
}

std::int64_t TParseBacklog::MemoryBodyBytes(std::int64_t Beyond) const {
    std::lock_guard<CriticalSection> G(ParseLock());
    std::int64_t Sum = 0;
    for (const std::deque<TGetRec*>* List : {&Backlog, &Overflow}) {
        for (const TGetRec* Rec : *List) {
            if (Rec) Sum += std::int64_t(Rec->Data.Capacity);
            if (Sum > Beyond) return Sum;
        }
    }
    // A ready parser's record still waits for its thread.
    for (const TParser* P : running_->Ready) {
        if (const TGetRec* Rec = P->Record()) Sum += std::int64_t(Rec->Data.Capacity);
        if (Sum > Beyond) return Sum;
    }
    return Sum;
}

std::int32_t TParseBacklog::ParserCount() const {
    std::lock_guard<CriticalSection> G(ParseLock());
    // A ready parser runs only once a thread takes it, in the same hold of the lock in which
    // another leaves its slot: the count never passes through none while one is ready.
    return std::int32_t(running_->Parsers.size() - running_->Ready.size());
}

TParser* TParseBacklog::MakeParser(TGetRec* Rec, TParserPriority Priority) {
    const bool Queueing = !OnParsed;
    // What the parser's callbacks share: the running set and, for a parser whose links are
    // queued, the settings the preparation of its page's links uses (copied here on the main
    // thread). The parser keeps it (KeepAlive) and every callback runs while the parser lives,
    // so the callbacks point at it without holding it: none of them is an allocation of its own.
    struct Share : std::enable_shared_from_this<Share> {
        std::shared_ptr<Running> Set;
        TPrepareSettings Settings;
    };
    auto Shared = std::make_shared<Share>();
    Shared->Set = running_;
    if (Queueing) Shared->Settings = PrepareSettingsFor(*Rec);
    Share* const S = Shared.get();
    // Counts a parser in or out of Counter (waiting for the store, or its page committed
    // without it). A parser counted in frees its slot: it starts the first ready parser, on its
    // own worker once its job returns when its page went to the store (its thread is then
    // done), else on another. With none ready, the main thread is asked to start another parser
    // only while a record waits for one: most pages wait with nothing behind them.
    const auto CountAndStartNext = [S](std::int32_t Running::*Counter) {
        return [S, Counter](bool In) {
            Running* const Set = S->Set.get();
            bool Asked = false;
            TParser* Next = nullptr;
            {
                std::lock_guard<CriticalSection> G(ParseLock());
                (*Set).*Counter += In ? 1 : -1;
                if (In) Next = Set->TakeReady();
                const TParseBacklog* B = Set->Owner;
                Asked = In && !Next && B &&
                        (!B->Backlog.empty() || !B->Overflow.empty() || !B->Files.empty());
            }
            bool Started = true;
            if (Next) {
                // A page handed to the store ends this parser's job: the next parse runs on
                // its worker.
                std::optional<RunNextJobHereScope> Here;
                if (Counter == &Running::Committing) Here.emplace();
                Started = Next->Start();
            }
            if (!Started) {
                // No thread to be had: the main thread tries again, and puts the record back in
                // the backlog when it gets none either.
                std::lock_guard<CriticalSection> G(ParseLock());
                Set->Ready.push_front(Next);
                Asked = true;
            }
            if (Asked)
                Thread::Queue([] {
                    if (TParseBacklog* B = CurrentParseBacklog()) B->StartParsers();
                });
        };
    };
    auto* P = new TParser(
        Rec,
        [Queueing](std::unique_ptr<TParsedRecord> Pack) {
            if (Queueing) SlimForQueueing(*Pack);
            auto Box = std::make_shared<std::unique_ptr<TParsedRecord>>(std::move(Pack));
            Thread::Queue([Box] { DeliverToCurrent(Box); });
        },
        [S](TParser* Me) {
            Running* const Set = S->Set.get();
            TParser* Next = nullptr;
            {
                std::lock_guard<CriticalSection> G(ParseLock());
                auto It = std::find(Set->Parsers.begin(), Set->Parsers.end(), Me);
                if (It != Set->Parsers.end()) Set->Parsers.erase(It);
                Next = Set->TakeReady();
            }
            if (Next && !Next->Start()) {
                std::lock_guard<CriticalSection> G(ParseLock());
                Set->Ready.push_front(Next);
                // The main thread takes it up at the delivery that follows.
            }
        },
        Priority, false);
    P->KeepAlive(std::move(Shared));
    P->SetFreeOnTerminate(true);
    if (Queueing) {
        P->SetLinksAhead([S](std::unique_ptr<TParsedRecord> Pack) {
            const std::uint64_t Mark = PrepareFoundLinksAhead(*Pack, S->Settings);
            SlimForQueueing(*Pack);
            auto Box = std::make_shared<std::unique_ptr<TParsedRecord>>(std::move(Pack));
            // The delivery may come after the parser is gone: it holds the settings itself.
            std::shared_ptr<const TPrepareSettings> Settings(S->shared_from_this(), &S->Settings);
            Thread::Queue([Box, Mark, Settings] {
                if (TParseBacklog* B = CurrentParseBacklog())
                    B->DeliverLinksAhead(std::move(*Box), Mark, Settings.get());
            });
        });
    }
    // A parse waiting for the store to put its page in place uses no processor: another
    // parser may run meanwhile.
    P->SetStoreWait(CountAndStartNext(&Running::Waiting));
    // A page put in place without its parser's thread frees that thread at once for the
    // next page (one parser alone keeps one page at a time).
    if (MaxParsers > 1) P->SetCommitPending(CountAndStartNext(&Running::Committing));
    return P;
}

bool TParseBacklog::StartMade(TParser* P) {
    if (P->Start()) return true;
    // The thread could not run: its record goes back to the front of the backlog and the
    // parse-pending count stays as it was.
    TGetRec* Rec = nullptr;
    {
        std::lock_guard<CriticalSection> G(ParseLock());
        auto It = std::find(running_->Parsers.begin(), running_->Parsers.end(), P);
        if (It != running_->Parsers.end()) running_->Parsers.erase(It);
        P->SetFreeOnTerminate(false);
        // The parser gives its record back: it waits at the front again.
        Rec = P->TakeRecord();
        Backlog.push_front(Rec);
    }
    if (Rec) CountParse(*Rec, -1);  // not parsed after all
    delete P;
    return false;
}

void TParseBacklog::StartParsers() {
    if (Zipping || Held || IsStopping()) return;
    RefillAhead();
    const TParserPriority Priority = ParserPriorityFromOption(ParsingPriority);
    // Without room, at most MaxParsers parsers wait ready for a thread. Decided under the
    // lock: where the lock is held anyway just before, in the same hold.
    const auto Full = [this] {
        return !running_->Room() && std::int32_t(running_->Ready.size()) >= std::max(MaxParsers, 1);
    };
    bool FullNow = false;
    // Ready parsers first, for the room there is now (the limit was raised, or a thread that
    // freed its slot found no thread for the parser it took).
    for (;;) {
        TParser* P = nullptr;
        {
            std::lock_guard<CriticalSection> G(ParseLock());
            running_->MaxParsers = MaxParsers;
            P = running_->TakeReady();
            if (!P && !Backlog.empty()) FullNow = Full();
        }
        if (!P) break;
        if (!StartMade(P)) return;
    }
    for (bool Decided = true; !Backlog.empty(); Decided = false) {
        if (!Decided) {
            std::lock_guard<CriticalSection> G(ParseLock());
            FullNow = Full();
        }
        if (FullNow) return;
        TGetRec* Rec = Backlog.front();
        TParser* P = nullptr;
        try {
            P = MakeParser(Rec, Priority);
        } catch (const std::exception& E) {
            // A parser that cannot be made ends the loop; the record waits for the next try.
            (void)E;
            return;
        }
        // The parsing line, " " and the URL, taken while the record is still this thread's;
        // the status text goes in front of it once the parser is counted. Made with room for
        // that text, so the line is one allocation.
        std::string Line;
        Line.reserve(kStatusRoom + 1 + Rec->URL.size());
        Line.append(1, ' ').append(Rec->URL);
        CountParse(*Rec, 1);
        bool Now = false;
        {
            // Room is decided under the lock under which parsers free their slots: a parser
            // made ready here is taken by the next one that frees its slot.
            std::lock_guard<CriticalSection> G(ParseLock());
            Backlog.pop_front();
            Now = running_->Room();
            running_->Parsers.push_back(P);
            if (!Now) running_->Ready.push_back(P);
        }
        // A ready parser may be running already: neither it nor its record is touched again.
        if (manager_) Line.insert(0, manager_->UpdateStatusText());
        Log(Line, kLogParsing);
        if (Now && !StartMade(P)) return;
    }
}

void TParseBacklog::FinishRecord(TGetRec* Rec, std::int64_t Size) {
    if (!Rec) return;
    TDClass* P = Rec->Project;
    if (P) P->DecParsePending(1);
    if (ReplyHooks().IndexFile) ReplyHooks().IndexFile(*Rec);
    if (manager_ && manager_->OnFileSaved) manager_->OnFileSaved(*Rec, Size);
    ReleaseGetRec(Rec);
    // The last parsed file of a run whose queue is already empty ends the run.
    if (P) P->CheckFinished();
}

void TParseBacklog::QueueFoundLinks(TParsedRecord& Pack, TDClass* P) {
    TQueue* Q = P ? P->Queue : nullptr;
    const bool RestoringMap = P && P->GetRunMode() == TRunMode::RestoreMap;
    std::int32_t Counted = 0;
    bool StartDl = false;
    for (TFoundLink& L : Pack.FoundLinks) {
        if (Pack.StopRequested) break;
        TGetRec* Rec = L.Rec;
        L.Rec = nullptr;
        if (!Rec) continue;
        if (!Q) {
            ReleaseGetRec(Rec);
        } else if (Rec->ToOnNewFile) {
            if (ReplyHooks().IndexFile) ReplyHooks().IndexFile(*Rec);
            if (manager_ && manager_->OnFileSaved) manager_->OnFileSaved(*Rec, -1);
            ReleaseGetRec(Rec);
        } else if (Rec->Busy) {
            Rec->Busy = false;
            Add(Rec, false);
        } else if (RestoringMap) {
            ReleaseGetRec(Rec);
        } else {
            ++Counted;
            if (AddToQueue(*Q, Rec, true)) StartDl = true;
        }
    }
    if (Counted > 0 && P) {
        for (std::int32_t I = 0; I < Counted; ++I) P->IncQueued();
        if (manager_ && manager_->OnQueueEvent) manager_->OnQueueEvent(Pack.Parser, 0, "", 1);
        if (StartDl && manager_ && !manager_->Paused) manager_->StartDownloads(true);
    }
}

void TParseBacklog::Deliver(std::unique_ptr<TParsedRecord> Pack) {
    if (!Pack) return;
    // The page's project, looked up once for the check below and the queueing of its links.
    TDClass* const Project = ProjectBySerial(Pack->ProjectSerial);
    // The project may have been freed while its page was parsed: the record still points at
    // it, so the record is dropped here before anything reads the project through it. Its
    // found links are released unqueued (their project is looked up by serial).
    if (Pack->Record && Pack->Record->Project && Project != Pack->Record->Project) {
        ReleaseGetRec(Pack->Record);
        Pack->Record = nullptr;
    }
    if (OnParsed) {
        OnParsed(std::move(Pack));
    } else {
        QueueFoundLinks(*Pack, Project);
        TGetRec* Rec = Pack->Record;
        Pack->Record = nullptr;
        FinishRecord(Rec, Rec ? Rec->Received : 0);
    }
    if (!IsStopping()) StartParsers();
    // Downloads held while the backlog was long start again once it has room.
    if (manager_ && !IsStopping()) manager_->BacklogShrank();
}

void TParseBacklog::DeliverLinksAhead(std::unique_ptr<TParsedRecord> Pack,
                                      std::uint64_t PreparedMark,
                                      const TPrepareSettings* Settings) {
    if (!Pack) return;
    // A stop asked for since the links left their parser frees them as the parser would have,
    // had it seen the stop before handing them over: a stopping queue takes no more.
    TDClass* const P = ProjectBySerial(Pack->ProjectSerial);
    if (IsStopping() || (P && P->Queue && P->Queue->State == TQueueState::Stopping)) {
        for (TFoundLink& L : Pack->FoundLinks) {
            if (!L.Rec || L.Rec->ToOnNewFile) continue;
            if (L.Rec->Project && !L.Rec->Ext().ParseSource.empty())
                L.Rec->Project->DecParsePending(1);
            ReleaseGetRec(L.Rec);
            L.Rec = nullptr;
        }
    }
    {
        std::optional<TPreparedAheadScope> Prepared;
        if (PreparedMark != 0 && Settings) Prepared.emplace(PreparedMark, *Settings);
        QueueFoundLinks(*Pack, P);
        if (Prepared) Prepared->RequestPrepared();
    }
    // Found pages whose copies exist may have joined the backlog.
    if (!IsStopping()) StartParsers();
}

void TParseBacklog::Stop(TDClass* Project) {
    // The dropped records are released after the parse lock is left (their projects' counters
    // have a lock of their own).
    std::vector<TGetRec*> Dropped;
    auto Drop = [&](std::deque<TGetRec*>& List) {
        std::deque<TGetRec*> Keep;
        for (TGetRec* R : List) {
            if (!Project || R->Project == Project)
                Dropped.push_back(R);
            else
                Keep.push_back(R);
        }
        List.swap(Keep);
    };
    // A file being read joins the backlog first: its records are dropped as waiting ones.
    SettleRead();
    std::vector<TParser*> Unstarted;
    std::size_t Counted =
        0;  // the first of Dropped, counted as parsed when their parsers were made
    {
        std::lock_guard<CriticalSection> G(ParseLock());
        // Parsers not started yet give their records back: those are dropped as waiting ones.
        Counted = running_->TakeReadyOf(Project, Dropped, Unstarted);
        Drop(Backlog);
        Drop(Overflow);
        for (TParser* P : running_->Parsers)
            if (!Project || P->ProjectSerial() == Project->Serial()) P->RequestStop();
    }
    // The spill files are changed without the lock (only this thread changes the list).
    std::vector<std::string> KeepFiles;
    for (const std::string& F : Files) {
        if (Project && DropProjectFromBacklogFile(F, kBacklogBlock, *Project) > 0)
            KeepFiles.push_back(F);
        else
            DeleteSpillNow(F);
    }
    {
        std::lock_guard<CriticalSection> G(ParseLock());
        Files.swap(KeepFiles);
    }
    for (TParser* P : Unstarted) delete P;
    for (std::size_t I = 0; I < Counted; ++I) CountParse(*Dropped[I], -1);
    for (TGetRec* R : Dropped) {
        if (R->Project) R->Project->DecParsePending(1);
        ReleaseGetRec(R);
    }
}

std::vector<TGetRec*> TParseBacklog::TakeWaiting(const TDClass* Project) {
    std::vector<TGetRec*> Taken;
    std::vector<TGetRec*> Freed;  // copies of other projects' spilled records, read to look
    auto Take = [&](std::deque<TGetRec*>& List) {
        std::deque<TGetRec*> Keep;
        for (TGetRec* R : List) {
            if (!R) continue;
            if (!Project || R->Project == Project)
                Taken.push_back(R);
            else
                Keep.push_back(R);
        }
        List.swap(Keep);
    };
    // A file being read joins the backlog first, in its place.
    SettleRead();
    std::vector<TParser*> Unstarted;
    std::size_t Counted = 0;  // the first of Taken, counted as parsed when their parsers were made
    {
        std::lock_guard<CriticalSection> G(ParseLock());
        // Parsers not started yet give their records back: they came first from the backlog.
        Counted = running_->TakeReadyOf(Project, Taken, Unstarted);
        Take(Backlog);
    }
    {
        // The spill files are read and changed without the lock (only this thread changes the
        // list).
        std::vector<std::string> KeepFiles;
        for (const std::string& F : Files) {
            std::deque<TGetRec*> Read;
            {
                SpillScope Scope(manager_);
                ReadSpill(F, Read);
            }
            bool Others = false;
            for (TGetRec* R : Read) {
                if (R && (!Project || R->Project == Project)) {
                    Taken.push_back(R);
                } else if (R) {
                    Others = true;
                    // The file still holds this record and its temporary files.
                    if (R->HasWork()) {
                        R->Work().Temp.clear();
                        R->Work().CopyFrom.clear();
                    }
                    Freed.push_back(R);
                }
            }
            // The taken records leave the file; the rest stay in it.
            if (Others && Project && DropProjectFromBacklogFile(F, kBacklogBlock, *Project) > 0)
                KeepFiles.push_back(F);
            else
                DeleteSpillNow(F);
        }
        std::lock_guard<CriticalSection> G(ParseLock());
        Files.swap(KeepFiles);
        Take(Overflow);
    }
    for (TParser* P : Unstarted) delete P;
    for (std::size_t I = 0; I < Counted; ++I) CountParse(*Taken[I], -1);
    for (TGetRec* R : Freed) ReleaseGetRec(R);
    return Taken;
}

void TParseBacklog::ZipList(TZipWriter& Zip, std::deque<TGetRec*>& List, const std::string& Name,
                            std::vector<std::string>& Used, std::int64_t& MemId) {
    for (TGetRec* Rec : List) {
        if (!Rec) continue;
        if (!Rec->Data.Empty()) {
            const std::string Entry = std::to_string(++MemId) + ".mem";
            Rec->Work().ParseSource = Entry;
            Zip.AddBuffer(Entry, Rec->Data.View());
            Used.push_back(Entry);
            continue;
        }
        const std::string Src = Rec->Ext().ParseSource;
        if (Src.empty() || !FileExistsNotDir(Src)) continue;
        std::string Entry = FileNameOf(Src);
        // Two sources of one name from different folders get different entries; the record
        // then names its source by the entry it was packed under.
        const auto Taken = [&](const std::string& E) {
            for (const std::string& U : Used)
                if (LowerAscii(U) == LowerAscii(E)) return true;
            return false;
        };
        for (int N = 1; Taken(Entry); ++N) Entry = std::to_string(N) + "-" + FileNameOf(Src);
        if (Entry != FileNameOf(Src)) {
            const std::string NewSrc = FolderOf(Src) + "\\" + Entry;
            if (CopyFile(Src, NewSrc, false)) Rec->Work().ParseSource = NewSrc;
        }
        Zip.AddFile(Entry, Src);
        Used.push_back(Entry);
    }
    SpillScope Scope(manager_);
    const std::string Dat = QueueFolder() + Name + ".dat";
    WriteSpill(Dat, List, std::int32_t(List.size()));
    Zip.AddBuffer(Name + ".dat", LoadFileToStr(Dat));
    DeleteFile(Dat);
    Used.push_back(Name + ".dat");
    List.clear();
}

std::unique_ptr<TZipWriter> TParseBacklog::ParseNow(const std::string& FileName, TDClass* Project) {
    std::unique_ptr<TZipWriter> Zip;
    SettleRead();
    if (!Project && !Backlog.empty()) {
        const std::string ZipName = FileName + "z";
        if (PathExists(ZipName)) DeleteFile(ZipName);
        Zip = std::make_unique<TZipWriter>(ZipName);
        ForceDirectoriesFull(QueueFolder());
        Zipping = true;
        try {
            std::vector<std::string> Used;
            std::int64_t MemId = 0;
            std::lock_guard<CriticalSection> G(ParseLock());
            ZipList(*Zip, Backlog, "HTMLs", Used, MemId);
            for (std::size_t N = 0; N < Files.size(); ++N) {
                {
                    SpillScope Scope(manager_);
                    ReadSpill(Files[N], Backlog);
                }
                DeleteFile(Files[N]);
                ZipList(*Zip, Backlog, "Files2" + std::to_string(N), Used, MemId);
            }
            Files.clear();
            ZipList(*Zip, Overflow, "HTMLs2", Used, MemId);
        } catch (const std::exception& E) {
            // Out of memory: the records still waiting are parsed below, only not packed.
            Log(std::string("Packing the parse backlog failed: ") + E.what(), kLogMessage);
        }
        Zipping = false;
    }
    Refill();
    while (!Backlog.empty()) {
        TGetRec* Rec;
        {
            std::lock_guard<CriticalSection> G(ParseLock());
            Rec = Backlog.front();
            Backlog.pop_front();
        }
        const std::string Status = (manager_ ? manager_->ParsingText : std::string("Parsing")) +
                                   " (" + std::to_string(Count()) + ")";
        Log(Status, kLogStatus);
        Log(Status + " " + Rec->URL, kLogParsing);
        TParseCall Call;
        Call.SourceFile = Rec->Ext().ParseSource;
        Call.TargetFile = Rec->Ext().ParseTarget;
        Call.Writable = Rec->Writable;
        Call.DeleteSource = Rec->DeleteTemp;
        try {
            ProcessDownloadedFile(*Rec, Call);
        } catch (const std::exception& E) {
            Log(std::string("Parser error 2: ") + E.what() + " URL: " + Rec->URL, kLogMessage);
        }
        TDClass* P = Rec->Project;
        if (P) {
            P->DecParsePending(1);
            if (P->QueuedCount.load() == 0 && P->ParsePendingCount.load() == 0) P->FinishRun();
        }
        if (ReplyHooks().IndexFile) ReplyHooks().IndexFile(*Rec);
        if (manager_ && manager_->OnFileSaved)
            manager_->OnFileSaved(*Rec, FileSize64ByName(Rec->Ext().ParseTarget));
        if (Rec->Writable && Rec->Ext().WaitFor.empty() && !Rec->Ext().Temp.empty())
            DeleteFile(Rec->Ext().Temp);
        ReleaseGetRec(Rec);
        Refill();
    }
    if (manager_) manager_->UpdateStatusText();
    return Zip;
}

std::int32_t DropProjectFromBacklogFile(const std::string& FileName, std::int32_t Count,
                                        const TDClass& Project) {
    const FileHandle H = OpenFileReadWrite(FileName);
    if (H == InvalidHandle) return 0;
    const std::int64_t Size = HandleFileSize64(H);
    std::string Bytes;
    if (Size > 0) {
        Bytes.resize(std::size_t(Size));
        if (!ReadExact(H, Bytes.data(), Size)) {
            CloseFile(H);
            return Count;
        }
    }
    const std::string Key = "IID=" + std::to_string(Project.IID) + "\r\n";
    std::size_t From = 0;
    for (;;) {
        const std::size_t At = Bytes.find(Key, From);
        if (At == std::string::npos) break;
        // Only a key at the start of a line.
        if (At > 0 && Bytes[At - 1] != '\n') {
            From = At + 1;
            continue;
        }
        // A record whose mark could not be written is still in the file: it keeps its count
        // and its temporary file.
        if (!Seek64(H, std::int64_t(At)) || !WriteExact(H, "D", 1)) {
            WriteDebugLog("Parse backlog file not updated: " + FileName, true);
            From = At + Key.size();
            continue;
        }
        Bytes[At] = 'D';
        --Count;
        // The record's own temporary file: searched only up to the next record.
        std::size_t End = Bytes.find("[object]", At);
        if (End == std::string::npos) End = Bytes.size();
        const std::size_t T = Bytes.find("\r\nTemp=", At);
        if (T != std::string::npos && T < End) {
            const std::size_t V = T + 7;
            const std::size_t Cr = Bytes.find('\r', V);
            const std::string Value =
                Bytes.substr(V, (Cr == std::string::npos ? Bytes.size() : Cr) - V);
            if (LowerAscii(Value).find("\\htt") != std::string::npos &&
                EndsWithLower(Value, ".tmp"))
                DeleteFile(Value);
        }
        From = At + Key.size();
    }
    CloseFile(H);
    return Count;
}

std::unique_ptr<TParseBacklog> InstallParseBacklog(TQueueManager& Manager) {
    auto B = std::make_unique<TParseBacklog>(&Manager);
    TParseBacklog* Raw = B.get();
    Raw->MaxParsers = Manager.MaxParsers;
    Raw->ParsingPriority = CurrentOptions()->ParsingPriority;
    SetCurrentParseBacklog(Raw);
    Manager.Hooks.BacklogCount = [] {
        TParseBacklog* C = CurrentParseBacklog();
        return C ? C->Count() : 0;
    };
    Manager.Hooks.RunningParsers = [] {
        TParseBacklog* C = CurrentParseBacklog();
        return C ? C->ParserCount() : 0;
    };
    Manager.Hooks.BacklogBodyBytes = [](std::int64_t Beyond) -> std::int64_t {
        TParseBacklog* C = CurrentParseBacklog();
        return C ? C->MemoryBodyBytes(Beyond) : 0;
    };
    Manager.Hooks.StartParsers = [&Manager] {
        if (TParseBacklog* C = CurrentParseBacklog()) {
            C->MaxParsers = Manager.MaxParsers;
            C->StartParsers();
        }
    };
    Manager.Hooks.StopBacklog = [](TDClass* Project) {
        if (TParseBacklog* C = CurrentParseBacklog()) C->Stop(Project);
    };
    TReplyHooks H = ReplyHooks();
    H.ParseBacklog = [](TGetRec& Rec) {
        TParseBacklog* C = CurrentParseBacklog();
        if (C)
            C->Add(&Rec, true);
        else
            ReleaseGetRec(&Rec);
    };
    H.ProcessDownloadedFile = [](TGetRec& Rec, const std::string& Source,
                                 const std::string& Target) {
        TParseCall Call;
        Call.SourceFile = Source;
        Call.TargetFile = Target;
        Call.Writable = true;
        Call.RelocateOnly = true;
        ProcessDownloadedFile(Rec, Call);
    };
    SetReplyHooks(std::move(H));
    return B;
}

}  // namespace tw
