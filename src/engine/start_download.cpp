// StartOnClient, the preparation thread and Prepare.
#include "engine/start_download.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <deque>
#include <mutex>
#include <exception>
#include <optional>
#include <utility>

#include "engine/get_rec.h"
#include "engine/queue.h"
#include "engine/queue_manager.h"
#include "engine/request.h"
#include "engine/url_normalize.h"
#include "foundation/debug_log.h"
#include "foundation/file_names.h"
#include "foundation/file_util.h"
#include "foundation/program_options.h"
#include "foundation/strsearch.h"
#include "foundation/web_util.h"
#include "net/http_client.h"
#include "platform/thread.h"
#include "platform/wait_word.h"
#include "store/descr_file.h"
#include "store/engine_globals.h"
#include "store/overflow_dirs.h"
#include "store/project.h"

namespace tw {

namespace {

std::atomic<bool> gCancelAll{false};
std::atomic<std::int32_t> gPreparing{0};
std::atomic<bool> gStartFails{false};
std::atomic<std::uint64_t> gLastAheadMark{0};
std::atomic<std::int32_t> gAheadPending{0};

// The hand-over being queued on the main thread whose records may start as prepared.
TPreparedAheadScope* gAheadScope = nullptr;

bool HasOption(const TDClass& P, std::string_view LowerKey) {
    return LowerAscii(P.AdditionalOptions).find(LowerKey) != std::string::npos;
}

// Size of an existing, non-empty file (a size of 0 or -1 counts as missing). IsFolder (when
// given) learns from the same look whether Name is a folder.
bool NonEmptyFile(const std::string& Name, std::optional<bool>* IsFolder = nullptr) {
    if (Name.empty()) return false;
    std::int64_t Size = -1;
    const PathKind Kind = PathKindOf(Name, &Size);
    if (IsFolder) *IsFolder = Kind == PathKind::Folder;
    return Size != 0 && Size != -1;
}

// Preparations waiting for a preparation thread, in the order they were started.
//
// A preparation thread takes the next waiting record as soon as it has handed back one, and
// waits a moment for more before it ends: while records come faster than that, a request's
// preparation costs no thread start and no wake-up of its own. More threads start (up to
// kMaxPrepareThreads) only while records wait and none is free, so a slow disk under one
// record does not hold up the others for long.
//
// A waiting thread sleeps on the line's signal word, which is counted up under the lock for
// every wake-up; the main thread makes the wake-up call only when a thread sleeps on it, and
// after it has left the lock, so that the woken thread does not wait for the lock in turn.
struct TPrepareJob {
    TGetRec* Rec = nullptr;
    TPrepareSettings Settings;
};

}  // namespace

// What Prepare reads of a record, copied on the main thread when the record is handed to a
// preparation thread ahead of its start.
struct TAheadInputs {
    TDClass* Project = nullptr;
    std::string FName, Path, RFile;
    bool Restored = false;
    std::string MIMEType;  // read only for a restored record
    bool SubD = false;
    std::string Modf;
    std::int32_t OLen = 0;
    bool NeedPrimary = false;
    bool RFileExists = false;
    bool StartingURL = false;
    bool Forced = false;
    bool KeepLocalName = false;
};

// A preparation made ahead: shared by the record (Work().AheadPrep) and the thread that runs
// it. State moves once from Pending, to Done by the thread or to Claimed by the main thread;
// what the thread wrote before Done (Ok, Scratch, PreparedAt) is read after it, and what the
// main thread wrote before Claimed (Claimed) is read by the thread after it.
struct TAheadPrep {
    static constexpr std::uint8_t kPending = 0, kDone = 1, kClaimed = 2;
    TAheadInputs Inputs;
    TPrepareSettings Settings;
    std::atomic<std::uint8_t> State{kPending};
    bool Ok = false;
    // The prepared copy of the record (made and written by the thread).
    std::unique_ptr<TGetRec> Scratch;
    std::chrono::steady_clock::time_point PreparedAt;
    // The record that started while the preparation was pending, handed back by the thread.
    TGetRec* Claimed = nullptr;
};

namespace {

TAheadInputs AheadInputsOf(const TGetRec& Rec) {
    TAheadInputs I;
    I.Project = Rec.Project;
    I.FName = Rec.FName;
    I.Path = Rec.Path;
    I.RFile = Rec.RFile;
    I.Restored = Rec.Restored;
    if (Rec.Restored) I.MIMEType = Rec.MIMEType;
    I.SubD = Rec.SubD;
    I.Modf = Rec.Modf;
    I.OLen = Rec.OLen;
    I.NeedPrimary = Rec.NeedPrimary;
    I.RFileExists = Rec.RFileExists;
    I.StartingURL = Rec.StartingURL;
    I.Forced = Rec.Forced;
    I.KeepLocalName = Rec.KeepLocalName;
    return I;
}

// Whether Rec still holds what its preparation ahead was made from.
bool AheadInputsMatch(const TAheadInputs& I, const TGetRec& Rec) {
    return I.Project == Rec.Project && I.Restored == Rec.Restored && I.SubD == Rec.SubD &&
           I.OLen == Rec.OLen && I.NeedPrimary == Rec.NeedPrimary &&
           I.RFileExists == Rec.RFileExists && I.StartingURL == Rec.StartingURL &&
           I.Forced == Rec.Forced && I.KeepLocalName == Rec.KeepLocalName &&
           I.FName == Rec.FName && I.Path == Rec.Path && I.RFile == Rec.RFile &&
           I.Modf == Rec.Modf && (!Rec.Restored || I.MIMEType == Rec.MIMEType);
}

// A record to prepare in place of the real one, holding what Prepare reads.
std::unique_ptr<TGetRec> AheadScratch(const TAheadInputs& I) {
    auto R = std::make_unique<TGetRec>();
    R->Project = I.Project;
    R->FName = I.FName;
    R->Path = I.Path;
    R->RFile = I.RFile;
    R->Restored = I.Restored;
    R->MIMEType = I.MIMEType;
    R->SubD = I.SubD;
    R->Modf = I.Modf;
    R->OLen = I.OLen;
    R->NeedPrimary = I.NeedPrimary;
    R->RFileExists = I.RFileExists;
    R->StartingURL = I.StartingURL;
    R->Forced = I.Forced;
    R->KeepLocalName = I.KeepLocalName;
    return R;
}

// Moves what Prepare found from the prepared copy into the record.
void ApplyAheadResult(TGetRec& From, TGetRec& To) {
    To.FreeSpace = From.FreeSpace;
    To.LocalExists = From.LocalExists;
    To.RFileExists = From.RFileExists;
    To.Path = std::move(From.Path);
    To.FName = std::move(From.FName);
    To.DescrValid = From.DescrValid;
    To.HasPrimary = From.HasPrimary;
    To.IsFolder = From.IsFolder;
    TGetRecWork& F = From.Work();
    TGetRecWork& T = To.Work();
    T.Descr = std::move(F.Descr);
    T.CheckedName = std::move(F.CheckedName);
    T.AltCopy = std::move(F.AltCopy);
    T.IfModifiedSince = std::move(F.IfModifiedSince);
    T.ExpectedLength = F.ExpectedLength;
}

bool PrepareCaught(TGetRec& Rec, const TPrepareSettings& Settings);
void RunAhead(std::shared_ptr<TAheadPrep> J);

constexpr int kMaxPrepareThreads = 8;
constexpr auto kPrepareLinger = std::chrono::milliseconds(20);

struct TPrepareLine {
    CriticalSection Lock;
    WaitWord Signal{0};  // counted up (under Lock) for every wake-up of the waiting threads
    WordSleepers Sleepers;
    std::deque<TPrepareJob> Jobs;
    // Preparations of records next in line, taken after every job of a started record.
    std::deque<std::shared_ptr<TAheadPrep>> Ahead;
    int Threads = 0;  // preparation threads alive
    int Idle = 0;     // of them waiting for a job
    int Woken = 0;    // idle ones already woken for a job they have not taken yet
    std::uint64_t EndIdle = 0;  // counted up to send the idle ones away at once
};

TPrepareLine& PrepareLine() {
    static TPrepareLine* L = new TPrepareLine;  // never destroyed: threads may outlive exit
    return *L;
}

// A wake-up of the threads waiting for work: SignalLocked counts the word up with L.Lock held;
// WakeSignalled, after the lock is left, wakes Count of them (or all) when any sleeps.
void SignalLocked(TPrepareLine& L) { L.Signal.fetch_add(1, std::memory_order_seq_cst); }
void WakeSignalled(TPrepareLine& L, std::int32_t Count) {
    if (L.Sleepers.Any()) WakeWord(L.Signal, Count);
}

// Waits (L.Lock held through G) until Ready answers true or the linger time has passed.
template <class Pred>
void WaitForWork(TPrepareLine& L, std::unique_lock<CriticalSection>& G, Pred Ready) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point Until = Clock::now() + kPrepareLinger;
    while (!Ready()) {
        const Clock::duration Left = Until - Clock::now();
        if (Left <= Clock::duration::zero()) return;
        // Read under the lock: a change made after it is left counts the word up, and the
        // sleep below does not begin then.
        const std::uint32_t Seen = L.Signal.load(std::memory_order_seq_cst);
        G.unlock();
        L.Sleepers.Enter();
        WaitOnWord(L.Signal, Seen, std::chrono::duration_cast<std::chrono::nanoseconds>(Left));
        L.Sleepers.Leave();
        G.lock();
    }
}

class TGet2Thread : public Thread {
protected:
    void Execute() override {
        TPrepareLine& L = PrepareLine();
        std::unique_lock<CriticalSection> G(L.Lock);
        for (;;) {
            if (L.Jobs.empty() && L.Ahead.empty()) {
                ++L.Idle;
                const std::uint64_t EndIdle = L.EndIdle;
                WaitForWork(L, G, [&] {
                    return !L.Jobs.empty() || !L.Ahead.empty() || L.EndIdle != EndIdle ||
                           gCancelAll.load(std::memory_order_acquire);
                });
                --L.Idle;
                if (L.Woken > 0) --L.Woken;
                if (L.Jobs.empty() && L.Ahead.empty()) break;
            }
            if (L.Jobs.empty()) {
                std::shared_ptr<TAheadPrep> J = std::move(L.Ahead.front());
                L.Ahead.pop_front();
                G.unlock();
                RunAhead(std::move(J));
                G.lock();
                continue;
            }
            TPrepareJob Job = std::move(L.Jobs.front());
            L.Jobs.pop_front();
            G.unlock();
            PrepareAndPost(*Job.Rec, Job.Settings);
            gPreparing.fetch_sub(1, std::memory_order_acq_rel);
            G.lock();
        }
        --L.Threads;
    }
};

// Hands Job to a preparation thread; false when none runs and none could be started (the
// job is then not queued).
bool QueuePreparation(TPrepareJob Job) {
    if (gStartFails.load()) return false;
    TPrepareLine& L = PrepareLine();
    bool Wake = false;
    {
        std::lock_guard<CriticalSection> G(L.Lock);
        L.Jobs.push_back(std::move(Job));
        gPreparing.fetch_add(1, std::memory_order_acq_rel);
        if (L.Idle > L.Woken) {
            ++L.Woken;
            SignalLocked(L);
            Wake = true;
        } else if (L.Threads >= kMaxPrepareThreads ||
                   std::int64_t(L.Jobs.size()) <= std::int64_t(L.Woken)) {
            return true;  // a running thread takes it next
        } else {
            ++L.Threads;
        }
    }
    if (Wake) {
        WakeSignalled(L, 1);
        return true;
    }
    auto* T = new TGet2Thread;
    T->SetFreeOnTerminate(true);
    if (T->Start()) return true;
    delete T;
    std::lock_guard<CriticalSection> G(L.Lock);
    --L.Threads;
    // The job is taken back unless a thread that ran meanwhile has taken it.
    if (L.Threads == 0 && !L.Jobs.empty()) {
        L.Jobs.pop_back();
        gPreparing.fetch_sub(1, std::memory_order_acq_rel);
        return false;
    }
    return true;
}

// Hands a batch of preparations ahead to the threads: one idle thread is woken, or one is
// started when none runs. False when none runs and none could be started (nothing is queued).
bool QueueAhead(std::vector<std::shared_ptr<TAheadPrep>>& Batch) {
    if (gStartFails.load() || Batch.empty()) return false;
    TPrepareLine& L = PrepareLine();
    bool Wake = false;
    {
        std::lock_guard<CriticalSection> G(L.Lock);
        for (auto& J : Batch) L.Ahead.push_back(std::move(J));
        gAheadPending.fetch_add(std::int32_t(Batch.size()), std::memory_order_acq_rel);
        if (L.Idle > L.Woken) {
            ++L.Woken;
            SignalLocked(L);
            Wake = true;
        } else if (L.Threads > 0) {
            return true;  // a running thread takes them after its work
        } else {
            ++L.Threads;
        }
    }
    if (Wake) {
        WakeSignalled(L, 1);
        return true;
    }
    auto* T = new TGet2Thread;
    T->SetFreeOnTerminate(true);
    if (T->Start()) return true;
    delete T;
    std::lock_guard<CriticalSection> G(L.Lock);
    --L.Threads;
    // Taken back unless a thread that ran meanwhile took them: nobody claimed them yet (claims
    // are made on this thread), and records without them are prepared at their start.
    if (L.Threads == 0) {
        gAheadPending.fetch_sub(std::int32_t(L.Ahead.size()), std::memory_order_acq_rel);
        L.Ahead.clear();
        return false;
    }
    return true;
}

// What StartOnClient found of a preparation made ahead by a thread.
enum class TAheadTaken { None, Ready, Claimed };

// Takes the preparation a thread made ahead for Rec (which is bound to its client and marked
// preparing) when it still holds: same settings and inputs, and fresh when done. Ready: the
// result is in the record. Claimed: it is still pending, and the thread hands the record back.
TAheadTaken TakeQueuedAhead(TGetRec& Rec, const TPrepareSettings& Settings) {
    if (!Rec.HasWork() || !Rec.Work().AheadPrep) return TAheadTaken::None;
    std::shared_ptr<TAheadPrep> J = std::move(Rec.Work().AheadPrep);
    if (!(J->Settings == Settings) || !AheadInputsMatch(J->Inputs, Rec)) return TAheadTaken::None;
    std::uint8_t State = J->State.load(std::memory_order_acquire);
    if (State == TAheadPrep::kPending) {
        J->Claimed = &Rec;
        gPreparing.fetch_add(1, std::memory_order_acq_rel);
        if (J->State.compare_exchange_strong(State, TAheadPrep::kClaimed,
                                             std::memory_order_acq_rel,
                                             std::memory_order_acquire))
            return TAheadTaken::Claimed;
        gPreparing.fetch_sub(1, std::memory_order_acq_rel);
    }
    if (State != TAheadPrep::kDone || !J->Ok || !J->Scratch ||
        std::chrono::steady_clock::now() - J->PreparedAt >
            std::chrono::milliseconds(kAheadFreshForMs))
        return TAheadTaken::None;
    ApplyAheadResult(*J->Scratch, Rec);
    return TAheadTaken::Ready;
}

// Takes the preparation made ahead for Rec when it still holds: Rec was prepared in the
// hand-over being queued now, with the settings it would be prepared with now. The mark is
// dropped either way: a record that waits is prepared again when it starts.
bool TakePreparedAhead(TGetRec& Rec, const TPrepareSettings& Settings) {
    if (!Rec.HasWork()) return false;
    const std::uint64_t Mark = std::exchange(Rec.Work().PreparedAhead, 0);
    return Mark != 0 && gAheadScope && gAheadScope->Takes(Mark, Settings);
}

void DropReadyRecord(MsgId, WParam W, LParam) {
    // The window went away before the message arrived: whoever releases the record last frees
    // it.
    auto* Rec = reinterpret_cast<TGetRec*>(W);
    if (!TGetRec::FinishPreparing(Rec)) {
        // Still owned by its queue; the queue frees it.
    }
}

// The write time of a saved file as an HTTP date; empty when it cannot be read or lies ahead
// of the clock.
std::string SavedFileDateText(const std::string& FName) {
    const std::int64_t Seconds = GetFileWriteUnixSeconds(FName);
    if (Seconds <= 0 || Seconds > std::int64_t(std::time(nullptr))) return {};
    return FormatHttpDate(UnixMsToUtcDateTime(Seconds * 1000)) + "GMT";
}

}  // namespace

void CancelAllPreparations(bool Value) {
    gCancelAll.store(Value, std::memory_order_release);
    if (!Value) return;
    // Idle preparation threads end now rather than after their wait.
    TPrepareLine& L = PrepareLine();
    {
        std::lock_guard<CriticalSection> G(L.Lock);
        SignalLocked(L);
    }
    WakeSignalled(L, INT32_MAX);
}
void EndIdlePreparationThreads() {
    TPrepareLine& L = PrepareLine();
    {
        std::lock_guard<CriticalSection> G(L.Lock);
        ++L.EndIdle;
        SignalLocked(L);
    }
    WakeSignalled(L, INT32_MAX);
}

std::int32_t Get2ThreadCount() { return gPreparing.load(std::memory_order_acquire); }
void SetGet2ThreadStartFails(bool Value) { gStartFails.store(Value); }

TPrepareSettings PrepareSettingsFor(const TGetRec& Rec) {
    TPrepareSettings S;
    const OptionsView Opt;
    S.RequiredFree = std::int64_t(Opt->DiskSpace) * 1048576ll;
    S.DirOverload = Opt->DirOverload;
    S.OvrSymbol = Opt->OvrSymbol;
    S.DefaultDoc = Opt->DefaultDoc;
    if (const TDClass* P = Rec.Project) {
        S.HasProject = true;
        S.RunMode = P->GetRunMode();
        S.CheckSize = P->CheckSize;
        S.Utf8Names = P->ConvertFileNames;
        S.DownloadDir = P->DownloadDir.empty() ? P->GetDownloadDir() : P->DownloadDir;
        S.OtherDownloadDir = P->OtherDownloadDir;
    }
    return S;
}

void StartOnClient(TGetRec& Rec, THTTPClient& Client) {
    Rec.Busy = true;
    if (!Rec.Restored) Rec.MIMEType.clear();
    TDClass* P = Rec.Project;
    TQueueManager* M = QueueManager();
    auto Drop = [&] {
        Rec.Busy = false;
        if (M) M->RemoveFromQueue(&Rec);
        ReleaseGetRec(&Rec);
    };
    if (P && P->Search && P->LimBNumber &&
        std::int64_t(P->LFiles.load()) + P->QueuedCount.load() > P->LimNumber) {
        Drop();
        return;
    }
    if (P && P->LimBTSize && P->LSize > P->LimTSize * 1024) {
        if (!HasOption(*P, "suspendtofileonlimit=")) {
            Drop();
        } else {
            // Left to the suspension, but no longer counted as started.
            Rec.Busy = false;
            P->SuspendToFileOnLimit();
        }
        return;
    }
    Rec.Client = &Client;
    Client.IfModifiedSince.clear();
    Client.OwnerRecord = &Rec;
    Client.SetBusy(true);
    // What the preparation works with, taken once for the check of a preparation made ahead
    // and for the preparation thread's job.
    TPrepareSettings Settings = PrepareSettingsFor(Rec);
    // A record without a local name gets one below: a preparation made before cannot hold.
    const bool Ahead = !Rec.FName.empty() && TakePreparedAhead(Rec, Settings);
    if (!Ahead) {
        Rec.Work().IfModifiedSince.clear();
        Rec.Work().ExpectedLength = 0;
    }
    Client.Cookie.clear();
    Client.ExtraHeaders.clear();
    if (P) {
        if (HeaderValueAllowed(P->ForceCookie)) Client.Cookie = P->ForceCookie;
        for (int I = 0; I < P->HttpHeaders.Count(); ++I)
            if (HeaderValueAllowed(P->HttpHeaders[I]) && !P->HttpHeaders[I].empty())
                Client.ExtraHeaders.push_back(P->HttpHeaders[I]);
    }
    // Certificates are always verified: the project switch can only make an error stop the
    // project, never let an unverified server through.
    Client.AllowInvalidCertificates = false;
    Rec.Work().Temp.clear();
    if (Rec.FName.empty()) {
        std::string Fragment, Normalised;
        NormalizeRecordUrl(Rec, Fragment, 0, true, false, nullptr, Normalised, Rec.KeepAmp);
    }
    Rec.Work().Temp.clear();

    Rec.BeginPreparing();
    if (Ahead) {
        // Requested once the queueing that started it is over, as a preparation thread's
        // hand-back would be; until then a stop finds it preparing.
        gAheadScope->Keep(Rec);
        return;
    }
    switch (TakeQueuedAhead(Rec, Settings)) {
        case TAheadTaken::Claimed:
            return;  // the thread that prepares it hands it back
        case TAheadTaken::Ready:
            // Requested when the batch of starts that took it is over; outside of one, through
            // the queue window.
            if (gAheadScope)
                gAheadScope->Keep(Rec);
            else
                PostPrepared(Rec, true);
            return;
        case TAheadTaken::None:
            break;
    }
    TPrepareJob Job{&Rec, std::move(Settings)};
    if (!QueuePreparation(Job)) {
        WriteDebugLog("TGet2Thread 1 thread not started", true);
        PrepareAndPost(Rec, Job.Settings);
    }
}

bool Prepare(TGetRec& Rec, const TPrepareSettings& S) {
    auto Cancelled = [&] {
        return Rec.FreeWhenPrepared() || gCancelAll.load(std::memory_order_acquire);
    };
    TGetRecWork& W = Rec.Work();
    Rec.DescrValid = false;
    W.CheckedName.clear();
    W.AltCopy.clear();

    // Free space.
    std::string Where = !Rec.FName.empty() ? Rec.FName : Rec.Path;
    if (Where.empty()) Where = S.DownloadDir;
    if (!S.HasProject || Where.empty()) {
        Rec.FreeSpace = kAssumedFreeSpace;
    } else {
        Rec.FreeSpace = DiskFreeForPath(Where);
        if (Rec.FreeSpace < 0 && StartsWith(Where, "\\\\")) Rec.FreeSpace = kAssumedFreeSpace;
    }
    if (Rec.FreeSpace >= 0 && Rec.FreeSpace < S.RequiredFree) {
        std::string Folder = Where;
        Thread::Queue([Folder] { Engine().LowSpaceFolder = Folder; });
    }
    if (Cancelled()) return false;

    if (!W.Descr) W.Descr = std::make_shared<TDescr3Rec>();
    TDescr3Rec& D = *W.Descr;
    // Whether the file's name is taken by a folder, once a look at the disk has told.
    std::optional<bool> NameIsFolder;
    if (Rec.Restored) {
        Rec.LocalExists = true;
        ClearDescr(D);
        D.MIME = Rec.MIMEType.substr(0, 34);
        D.SubD = Rec.SubD ? 1 : 0;
        D.Modf = Rec.Modf.substr(0, 30);
        D.OLen = std::uint32_t(std::max(Rec.OLen, 0));
        D.NeedPrimary = Rec.NeedPrimary ? 1 : 0;
        Rec.DescrValid = true;
    } else {
        ClearDescr(D);
        if (Rec.RFileExists || !S.DirOverload) {
            Rec.LocalExists = Rec.RFileExists || NonEmptyFile(Rec.FName, &NameIsFolder);
        } else if (Rec.StartingURL) {
            Rec.RFileExists = NonEmptyFile(Rec.FName, &NameIsFolder);
            if (!Rec.RFileExists && !Rec.Path.empty() &&
                (FileExistsNotDir(Rec.Path + "\\" + S.OvrSymbol + "Ovrl.tmp") ||
                 DirectoryExistsW(Rec.Path + "\\" + OverflowFolderName(0)))) {
                for (int N = 0; !Cancelled(); ++N) {
                    const std::string Folder = Rec.Path + "\\" + OverflowFolderName(N);
                    if (!DirectoryExistsW(Folder)) break;
                    if (NonEmptyFile(Folder + "\\" + Rec.RFile)) {
                        Rec.Path = Folder;
                        Rec.FName = Folder + "\\" + Rec.RFile;
                        Rec.RFileExists = true;
                        NameIsFolder = false;
                        break;
                    }
                }
            }
            Rec.LocalExists = Rec.RFileExists;
        } else {
            int Index = -1;
            bool NothingThere = false;
            if (FindOverflowFolder(Rec.Project, Rec.Path, Rec.RFile, S.Utf8Names, Index,
                                   &NothingThere)) {
                if (Index >= 0) {
                    Rec.Path = Rec.Path + "\\" + OverflowFolderName(Index);
                    Rec.FName = Rec.Path + "\\" + Rec.RFile;
                }
                Rec.RFileExists = NonEmptyFile(Rec.FName, &NameIsFolder);
            } else {
                Rec.RFileExists = false;
                // The disk has just said that nothing has the file's name, a folder neither.
                if (NothingThere && Rec.FName == Rec.Path + "\\" + Rec.RFile) NameIsFolder = false;
            }
            Rec.LocalExists = Rec.RFileExists;
        }
        W.CheckedName = Rec.FName;
    }
    if (Cancelled()) return false;

    Rec.HasPrimary = Rec.LocalExists && FileExistsNotDir(Rec.FName + ".primary");
    if (!Rec.Restored) {
        if (Rec.LocalExists) {
            Rec.DescrValid = ReadDescr(Rec.Path, Rec.RFile, D);
        } else if (!Rec.FName.empty()) {
            if (!NameIsFolder) NameIsFolder = DirectoryExistsW(Rec.FName);
            if (*NameIsFolder) Rec.DescrValid = ReadDescr(Rec.FName, S.DefaultDoc, D);
        }
    }
    // A copy in the project's other download folder.
    if (!Rec.LocalExists && !S.OtherDownloadDir.empty() && !S.DownloadDir.empty() &&
        StartsWithLower(LowerAscii(Rec.FName), LowerAscii(S.DownloadDir))) {
        std::string Other = S.OtherDownloadDir;
        if (!Other.empty() && Other.back() != '\\') Other += '\\';
        std::string Rel = Rec.FName.substr(S.DownloadDir.size());
        while (!Rel.empty() && Rel.front() == '\\') Rel.erase(0, 1);
        // The relative name must not climb out of the other folder.
        if (Rel.find("..") == std::string::npos) {
            const std::string Alt = Other + Rel;
            if (NonEmptyFile(Alt)) {
                Rec.LocalExists = true;
                W.AltCopy = Alt;
                Rec.DescrValid = ReadDescr(FolderOf(Alt), NameOf(Alt), D);
            }
        }
    }
    if (Cancelled()) return false;

    // Conditional request.
    if (!Rec.Forced && (S.RunMode == TRunMode::ChangedAndNew || S.RunMode == TRunMode::SkipExistingAboveLevel)) {
        const bool Html = D.MIME.find("text/html") != std::string::npos;
        if (!Html || D.NeedPrimary == 1 || FileExistsNotDir(Rec.FName + ".primary")) {
            if (!StartsWith(D.Modf, "CSum=") && !Rec.KeepLocalName) W.IfModifiedSince = D.Modf;
            // A saved file whose description was never written (the program ended between
            // the two writes) is asked for by its own date. Every saved file is put in place
            // whole by one rename (a page the parser rewrote too), so a file that exists is
            // complete and its write time says when it was fetched.
            if (!Rec.DescrValid && Rec.LocalExists && W.AltCopy.empty() && !Rec.KeepLocalName)
                W.IfModifiedSince = SavedFileDateText(Rec.FName);
            if (S.CheckSize) {
                if (D.OLen > 0) {
                    W.ExpectedLength = D.OLen;
                } else {
                    const std::int64_t Size = FileSize64ByName(Rec.FName);
                    if (Size > 0) W.ExpectedLength = Size;
                }
            }
        }
    }
    Rec.IsFolder =
        !Rec.FName.empty() && (NameIsFolder ? *NameIsFolder : DirectoryExistsW(Rec.FName));
    return true;
}

namespace {

bool PrepareCaught(TGetRec& Rec, const TPrepareSettings& Settings) {
    try {
        return Prepare(Rec, Settings);
    } catch (const std::exception& E) {
        WriteDebugLog(std::string("TGet2Thread prepare ") + E.what(), true);
    } catch (...) {
        // Runs on a worker: nothing may leave it, the record goes back as not prepared.
        WriteDebugLog("TGet2Thread prepare failed", true);
    }
    return false;
}

}  // namespace

void PrepareAndPost(TGetRec& Rec, const TPrepareSettings& Settings) {
    PostPrepared(Rec, PrepareCaught(Rec, Settings));
}

std::uint64_t NewPreparedAheadMark() {
    return gLastAheadMark.fetch_add(1, std::memory_order_relaxed) + 1;
}

bool PrepareAhead(TGetRec& Rec, const TPrepareSettings& Settings, std::uint64_t Mark) {
    if (!PrepareCaught(Rec, Settings)) return false;
    Rec.Work().PreparedAhead = Mark;
    return true;
}

TPreparedAheadScope::TPreparedAheadScope() : mark_(0), settings_(nullptr), outer_(gAheadScope) {
    gAheadScope = this;
}

TPreparedAheadScope::TPreparedAheadScope(std::uint64_t Mark, const TPrepareSettings& Settings)
    : mark_(Mark), settings_(&Settings), outer_(gAheadScope) {
    gAheadScope = this;
}

TPreparedAheadScope::~TPreparedAheadScope() {
    gAheadScope = outer_;
    // Not requested here (the scope may end by an exception): the window hands them on.
    for (TGetRec* Rec : ready_)
        if (Rec) PostPrepared(*Rec, true);
}

TPreparedAheadScope* TPreparedAheadScope::Current() { return gAheadScope; }

bool TPreparedAheadScope::Takes(std::uint64_t Mark, const TPrepareSettings& Settings) const {
    return Mark != 0 && Mark == mark_ && settings_ && *settings_ == Settings;
}

void TPreparedAheadScope::RequestPrepared() {
    // Records started by what these requests set off belong to no hand-over.
    struct Outside {
        TPreparedAheadScope* Was = std::exchange(gAheadScope, nullptr);
        ~Outside() { gAheadScope = Was; }
    } Guard;
    // Each record leaves the list before its request, so that one left by an exception is
    // handed on by the destructor and none twice.
    for (std::size_t I = 0; I < ready_.size(); ++I) {
        TGetRec* Rec = std::exchange(ready_[I], nullptr);
        TQueueManager* M = QueueManager();
        if (M && M->Window() != kNoWindow)
            M->RecordReady(Rec, true);
        else
            PostPrepared(*Rec, true);
    }
    ready_.clear();
}

namespace {

// Runs a preparation made ahead on a preparation thread (see TAheadPrep for the hand-over).
void RunAhead(std::shared_ptr<TAheadPrep> J) {
    bool Ran = false, Ok = false;
    auto Run = [&] {
        J->Scratch = AheadScratch(J->Inputs);
        Ok = PrepareCaught(*J->Scratch, J->Settings);
        J->PreparedAt = std::chrono::steady_clock::now();
        Ran = true;
    };
    // Nobody else holds it and nobody claimed it: its record is gone or took another way.
    const bool Unheld =
        J.use_count() == 1 && J->State.load(std::memory_order_acquire) == TAheadPrep::kPending;
    if (!Unheld && !gCancelAll.load(std::memory_order_acquire)) Run();
    J->Ok = Ran && Ok;
    std::uint8_t State = TAheadPrep::kPending;
    if (!J->State.compare_exchange_strong(State, TAheadPrep::kDone, std::memory_order_acq_rel,
                                          std::memory_order_acquire)) {
        // Claimed by the record's start: handed back as a started record's preparation is.
        if (!Ran) Run();
        TGetRec& Rec = *J->Claimed;
        if (Ok) ApplyAheadResult(*J->Scratch, Rec);
        PostPrepared(Rec, Ok);
        gPreparing.fetch_sub(1, std::memory_order_acq_rel);
    }
    gAheadPending.fetch_sub(1, std::memory_order_acq_rel);
}

}  // namespace

bool WantsPreparationAhead(const TGetRec& Rec) {
    if (Rec.Busy || Rec.FName.empty()) return false;
    if (!Rec.HasWork() || !Rec.Ext().AheadPrep) return true;
    const TAheadPrep& J = *Rec.Ext().AheadPrep;
    return J.State.load(std::memory_order_acquire) == TAheadPrep::kDone && J.Ok &&
           std::chrono::steady_clock::now() - J.PreparedAt >
               std::chrono::milliseconds(kAheadFreshForMs);
}

void PrepareQueuedAhead(const std::vector<TGetRec*>& Recs) {
    if (Recs.empty() || gStartFails.load()) return;
    std::vector<std::shared_ptr<TAheadPrep>> Batch;
    Batch.reserve(Recs.size());
    const TDClass* SettingsOf = nullptr;
    TPrepareSettings Settings;
    for (TGetRec* Rec : Recs) {
        if (!Rec || Rec->FName.empty()) continue;
        if (Batch.empty() || Rec->Project != SettingsOf) {
            Settings = PrepareSettingsFor(*Rec);
            SettingsOf = Rec->Project;
        }
        // As for the links a parser prepares: a project restoring its map sends no request.
        if (!Settings.HasProject || Settings.RunMode == TRunMode::RestoreMap) continue;
        auto J = std::make_shared<TAheadPrep>();
        J->Inputs = AheadInputsOf(*Rec);
        J->Settings = Settings;
        Rec->Work().AheadPrep = J;
        Batch.push_back(std::move(J));
    }
    if (QueueAhead(Batch)) return;
    for (TGetRec* Rec : Recs)
        if (Rec && Rec->HasWork()) Rec->Work().AheadPrep.reset();
}

std::int32_t AheadPreparationCount() { return gAheadPending.load(std::memory_order_acquire); }

void PostPrepared(TGetRec& Rec, bool Ok) {
    const WindowHandle H = QueueWindowHandle();
    if (H == kNoWindow ||
        !PostMessage(H, WM_RECORD_READY, reinterpret_cast<WParam>(&Rec),
                     Ok ? 0 : kRecordNotPrepared, DropReadyRecord)) {
        // No window: the record is handed back and freed by whoever holds it last.
        if (H == kNoWindow) {
            if (!TGetRec::FinishPreparing(&Rec)) ReleaseGetRec(&Rec);
        }
    }
}

}  // namespace tw
