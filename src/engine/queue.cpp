// The project queue: placement, spill files, refill and the pick of the next record.
#include "engine/queue.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <unordered_map>

#include "engine/completion.h"
#include "engine/get_rec.h"
#include "engine/queue_manager.h"
#include "engine/start_download.h"
#include "foundation/an_stream_kinds.h"
#include "foundation/file_names.h"
#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/strsearch.h"
#include "net/http_client.h"
#include "platform/serial_jobs.h"
#include "store/download_store.h"
#include "store/overflow_dirs.h"
#include "store/project.h"

namespace tw {

// A spill file read on a pooled worker. Name is set before the worker starts and not changed
// after; the rest is under M.
struct TSpillRead {
    std::mutex M;
    std::string Name;
    bool Done = false;
    bool Dropped = false;  // nobody takes the records: the worker frees them
    std::vector<TUnboundRecord> Records;
};

namespace {

// How long the spill writer's worker waits for the queue's next spill job before it goes back to
// the pool. A spill file's records are read on that worker and freed by the main thread as they
// are downloaded: read on one thread, each block takes the memory of the blocks before it in
// that thread's heap. Read on whichever pooled worker was free, they spread over the heaps of
// a dozen threads, each holding its block's freed memory for that thread's next use (on a site
// of 100,000 pages in folders of 100, a quarter of the peak resident memory).
constexpr std::chrono::milliseconds kSpillWriterKept{500};

// The queue's spill writer, made on first use.
SerialJobs& SpillWriter(TQueue& Queue) {
    if (!Queue.SpillWriter) Queue.SpillWriter = std::make_unique<SerialJobs>(kSpillWriterKept);
    return *Queue.SpillWriter;
}

void FreeUnbound(const std::vector<TUnboundRecord>& Read) {
    for (const TUnboundRecord& U : Read) ReleaseGetRec(U.Rec);
}

// The worker's part: reads the whole file without touching the project tree, then hands the
// records over and tells the queue window.
void ReadSpillFileAhead(void* Arg) {
    const std::unique_ptr<std::shared_ptr<TSpillRead>> Hold(
        static_cast<std::shared_ptr<TSpillRead>*>(Arg));
    TSpillRead& R = **Hold;
    std::vector<TUnboundRecord> Read;
    {
        TNewAStream In(R.Name, smRead);
        Read = ReadUnboundRecords(In);
    }
    bool Taken = false;
    {
        std::lock_guard<std::mutex> Lock(R.M);
        if (!R.Dropped) {
            R.Records.swap(Read);
            R.Done = true;
            Taken = true;
        }
    }
    FreeUnbound(Read);
    const WindowHandle H = QueueWindowHandle();
    if (Taken && H != kNoWindow) PostMessage(H, WM_SPILL_READ, 0, 0);
}

// Starts reading the first spill file ahead when Active holds 3B / 4 records or fewer and that
// file is read whole by one refill (it is then never appended to: appends go to the last of two or
// more files).
void StartSpillRead(TQueue& Queue) {
    if (!Queue.Manager || !Queue.Manager->ReadSpillAhead || Queue.SpillRead ||
        Queue.SpillFiles.empty() || Queue.State == TQueueState::Stopping)
        return;
    const std::int32_t B = Queue.BlockSize();
    const TSpillFile& F = Queue.SpillFiles.front();
    if (std::int32_t(Queue.Active.size()) > B * 3 / 4 || F.Live > B) return;
    auto R = std::make_shared<TSpillRead>();
    R->Name = F.Name;
    Queue.SpillRead = R;
    // On the spill writer: after the file's own writes.
    SpillWriter(Queue).Post([R] { ReadSpillFileAhead(new std::shared_ptr<TSpillRead>(R)); });
}

// Deletes a spill file on the queue's writer, after what was asked of the file before.
void DeleteSpillFile(TQueue& Queue, const std::string& Name) {
    SpillWriter(Queue).Post([Name] {
        // A missing file is no failure: a spill whose write failed left none.
        if (!DeleteFile(Name) && FileExistsNotDir(Name))
            PostQueueText(WM_QUEUE_MESSAGE, 0, "Could not delete the queue file " + Name);
    });
}

// A block of spilled records, written into memory on the queue's thread and handed to the
// queue's spill writer as it is.
class TSpillBlock : public TNewAStream {
public:
    explicit TSpillBlock(bool Fresh) : TNewAStream(Fresh ? smRewrite : smAppend) {
        if (Fresh) PutLine(kStreamFileHeader);
    }
    std::string Bytes;

protected:
    void PutLine(std::string_view Line) override {
        Bytes.append(Line);
        Bytes.append("\r\n");
    }
};

// The spill writer's part: the block goes into a new file (its folder made when missing) or at
// the end of the last one. A failure is reported as the store reports a file it could not
// write; the block's records are then lost, and the reader finds fewer than counted.
void WriteSpillBlock(const std::string& Folder, const std::string& Name, const std::string& Bytes,
                     bool Append) {
    if (!Append) ForceDirectoriesFull(Folder);
    errno = 0;
    const FileHandle H = Append ? OpenFileAppend(Name) : CreateNewPrivateFile(Name);
    bool Ok = H != InvalidHandle && WriteExact(H, Bytes.data(), std::int64_t(Bytes.size()));
    int Error = Ok ? 0 : errno;
    if (H != InvalidHandle && !CloseFile(H) && Ok) {
        Ok = false;
        Error = errno;
    }
    if (Ok) return;
    StoreResult R;
    R.Outcome = StoreOutcome::WriteFailed;
    R.Error = Error != 0 ? Error : EIO;
    R.Target = Name;
    ReportStoreFailure(R);
}

bool IsStreamingProtocol(TProtocolKind P) {
    return P == PROTO_MMS || P == PROTO_RTSP || P == PROTO_MMST || P == PROTO_PNM;
}

// A link to the add-link page of the program's own local server.
bool IsOwnAddLinkPage(std::string_view Url) {
    return StartsWithLower(Url, "http://127.0.0.1") &&
           LowerAscii(Url).find("/addlink?a") != std::string::npos;
}

bool IsPriorityRecord(const TGetRec& Rec) {
    return Rec.DoneEvent != nullptr || Rec.FrontOnce ||
           (Rec.ContentGroup != nullptr && Rec.ContentGroup->Priority == 1);
}

// Whether a queue of the program holds a spill file of that name (written or still on its
// way to its writer).
bool SpillNameHeld(const TQueue& Queue, const std::string& Name) {
    auto Holds = [&Name](const TQueue& Q) {
        return std::any_of(Q.SpillFiles.begin(), Q.SpillFiles.end(),
                           [&Name](const TSpillFile& F) { return F.Name == Name; });
    };
    if (!Queue.Manager) return Holds(Queue);
    return std::any_of(Queue.Manager->Queues.begin(), Queue.Manager->Queues.end(),
                       [&Holds](const TQueue* Q) { return Q && Holds(*Q); });
}

// A new spill file name in Folder ("que" + random hex + ".tmp", not yet taken on disk nor by a
// spill still on its way).
std::string NewSpillName(const TQueue& Queue, const std::string& Folder) {
    static std::mt19937 Gen{std::random_device{}()};
    static const char* const kHex = "0123456789ABCDEF";
    for (int Attempt = 0; Attempt < 1000; ++Attempt) {
        std::uint32_t V = Gen();
        std::string Name = Folder + std::string(kSpillPrefix);
        for (int I = 0; I < 6; ++I) Name += kHex[(V >> (I * 4)) & 15];
        Name += kSpillExtension;
        if (!SpillNameHeld(Queue, Name) && !PathExists(Name)) return Name;
    }
    return {};
}

}  // namespace

std::string QueueFolder() {
    std::string Dir = GetDataDir();
    if (!Dir.empty() && Dir.back() != '\\') Dir += '\\';
    return Dir + std::string(kQueueSubfolder) + "\\";
}

std::string_view ServerPrefix(std::string_view Url) {
    if (Url.size() <= 9) return {};
    const std::size_t Slash = Url.find('/', 9);
    if (Slash == std::string_view::npos) return {};
    return Url.substr(0, Slash + 1);
}

// ---- TQueue ---------------------------------------------------------------------------------

TQueue::TQueue() = default;

TQueue::~TQueue() {
    DropSpillRead();
    for (TGetRec* Rec : Active) ReleaseGetRec(Rec);
    for (TGetRec* Rec : Overflow) ReleaseGetRec(Rec);
    Active.clear();
    Overflow.clear();
    // The writer deletes the files once their writes have ended; the queue waits for it, so that
    // no job of its writer outlives it (at the program's exit one would run while the file
    // routines' own tables are being destroyed).
    for (const TSpillFile& F : SpillFiles) DeleteSpillFile(*this, F.Name);
    SpillFiles.clear();
    SettleSpillFiles();
    if (Manager && Manager->ShownQueue == this) Manager->ShownQueue = nullptr;
}

void TQueue::DropSpillRead() {
    if (!SpillRead) return;
    std::vector<TUnboundRecord> Read;
    {
        std::lock_guard<std::mutex> Lock(SpillRead->M);
        SpillRead->Dropped = true;
        Read.swap(SpillRead->Records);
    }
    SpillRead.reset();
    FreeUnbound(Read);
}

void TQueue::SettleSpillFiles() {
    if (SpillWriter) SpillWriter->Drain();
}

std::int32_t TQueue::BlockSize() const { return Manager ? Manager->BlockSize : 1000; }

std::int32_t TQueue::GetCount() const {
    return std::int32_t(Active.size()) + SpilledCount + std::int32_t(Overflow.size());
}

bool TQueue::Enqueue(TGetRec*& Rec, bool Front, bool Notify, bool StartWithPause) {
    if (!Rec) return false;
    if (State == TQueueState::Stopping || IsOwnAddLinkPage(Rec->URL)) {
        ReleaseGetRec(Rec);
        Rec = nullptr;
        return false;
    }
    if (Manager && Manager->PendingChannels > 0) Manager->ApplyPendingChannels();
    if (Front && Project && Project->IsUrlSeen(Rec->URL, false)) {
        ReleaseGetRec(Rec);
        Rec = nullptr;
    }
    bool Result = false;
    if (Rec) {
        Result = true;
        if (Front && Project) Project->MarkUrlSeen(Rec->URL);
        if (Project) Project->IncQueued();
        if (Manager && Manager->ShownQueue == this && Manager->OnQueueEvent)
            Manager->OnQueueEvent(this, reinterpret_cast<std::intptr_t>(Rec), {},
                                  int(TQueueEvent::Added));
        if (!AddToQueue(*this, Rec, Front)) return Rec != nullptr;
    }
    if (Notify && Manager && Manager->Window() != kNoWindow)
        PostMessage(Manager->Window(), WM_QUEUE_CHANGED, StartWithPause ? 1 : 0, 0);
    return Result;
}

bool AddToQueue(TQueue& Queue, TGetRec*& Rec, bool Front) {
    if (!Rec) return false;
    const std::int32_t B = Queue.BlockSize();
    if ((Front && Queue.DepthFirst) || IsPriorityRecord(*Rec)) {
        // In front of the first entry that is free, not started, or started on a client that
        // still waits out its start delay.
        std::size_t At = 0;
        for (; At < Queue.Active.size(); ++At) {
            TGetRec* E = Queue.Active[At];
            if (!E || !E->Busy) break;
            if (E->Client && ClientDriver().WaitingStartDelay(*E->Client)) break;
        }
        Queue.Active.insert(Queue.Active.begin() + std::ptrdiff_t(At), Rec);
        Rec->FrontOnce = false;
        if (std::int32_t(Queue.Active.size()) >= 2 * B) {
            for (std::int32_t I = 0; I < B; ++I) {
                Queue.Overflow.push_front(Queue.Active.back());
                Queue.Active.pop_back();
            }
            SpillQueueBlock(Queue);
        }
        return true;
    }
    if (std::int32_t(Queue.Active.size()) < B && Queue.SpillFiles.empty() &&
        Queue.Overflow.empty()) {
        Queue.Active.push_back(Rec);
        return true;
    }
    Queue.Overflow.push_back(Rec);
    if (std::int32_t(Queue.Overflow.size()) >= B) {
        SpillQueueBlock(Queue);
        Rec = nullptr;
    }
    return false;
}

bool HandWaiterToQueued(TQueue& Queue, std::string_view Url, std::shared_ptr<Event> Waiter) {
    if (!Waiter) return false;
    auto Same = [Url](const TGetRec* R) { return R && R->URL == Url; };
    TGetRec* Found = nullptr;
    if (auto It = std::find_if(Queue.Active.begin(), Queue.Active.end(), Same);
        It != Queue.Active.end()) {
        Found = *It;
        if (!Found->Busy) Queue.Active.erase(It);
    } else if (auto Ot = std::find_if(Queue.Overflow.begin(), Queue.Overflow.end(), Same);
               Ot != Queue.Overflow.end()) {
        Found = *Ot;
        if (!Found->Busy) Queue.Overflow.erase(Ot);
    }
    if (!Found) return false;
    Found->AddDoneEvent(std::move(Waiter));
    if (!Found->Busy) {
        TGetRec* Rec = Found;
        AddToQueue(Queue, Rec, true);
    }
    return true;
}

void SpillQueueBlock(TQueue& Queue) {
    const std::int32_t B = Queue.BlockSize();
    // A record whose body holds a password is never written to disk, so it cannot be read back
    // from a spill file: it stays in memory, ahead of the block that goes out. Such records are
    // few (one per login form), so Active grows by a handful at most.
    const std::size_t Scan = std::min<std::size_t>(Queue.Overflow.size(), std::size_t(B));
    for (std::size_t I = 0, Seen = 0; Seen < Scan; ++Seen) {
        TGetRec* Rec = Queue.Overflow[I];
        if (Rec && Rec->SecretBody) {
            Queue.Active.push_back(Rec);
            Queue.Overflow.erase(Queue.Overflow.begin() + std::ptrdiff_t(I));
        } else {
            ++I;
        }
    }
    const std::int32_t N = std::min<std::int32_t>(std::int32_t(Queue.Overflow.size()), B);
    if (N <= 0) return;
    struct SpillModeScope {
        TQueueManager* M;
        explicit SpillModeScope(TQueueManager* m) : M(m) {
            if (M) M->SpillMode = true;
        }
        ~SpillModeScope() {
            if (M) M->SpillMode = false;
        }
    } Scope(Queue.Manager);

    const bool Append =
        Queue.SpillFiles.size() > 1 && Queue.SpillFiles.back().Live < kSpillFileRecords;
    TSpillFile Fresh;
    std::string Folder;
    if (!Append) {
        Folder = QueueFolder();
        Fresh.Name = NewSpillName(Queue, Folder);
    }
    TSpillBlock Block(!Append);
    if (!Append) Block.WriteCount(N);
    for (std::int32_t I = 0; I < N; ++I) {
        TGetRec* Rec = Queue.Overflow.front();
        Queue.Overflow.pop_front();
        if (Rec) Block.WriteObject(*Rec);
        ReleaseGetRec(Rec);
    }
    // The file is written by the queue's spill writer, in order with the reads and deletions
    // of its files; a file that could not be written yields no records and its count still
    // leaves the queue's count honest (the records are gone either way) when the reader finds
    // it empty.
    const std::string Name = Append ? Queue.SpillFiles.back().Name : Fresh.Name;
    SpillWriter(Queue).Post([Folder = std::move(Folder), Name, Bytes = std::move(Block.Bytes),
                             Append] { WriteSpillBlock(Folder, Name, Bytes, Append); });
    if (Append) {
        Queue.SpillFiles.back().Live += N;
    } else {
        Fresh.Live = N;
        Queue.SpillFiles.push_back(std::move(Fresh));
    }
    Queue.SpilledCount += N;
    Queue.SpillFilesChanged();
}

bool LandSpillRead(TQueue& Queue) {
    // The records join when a refill would read them, so no more of the queue is in memory.
    if (!Queue.SpillRead || std::int32_t(Queue.Active.size()) > Queue.BlockSize() / 2) return false;
    std::vector<TUnboundRecord> Read;
    {
        std::lock_guard<std::mutex> Lock(Queue.SpillRead->M);
        if (!Queue.SpillRead->Done) return false;
        Read.swap(Queue.SpillRead->Records);
    }
    const std::shared_ptr<TSpillRead> R = std::move(Queue.SpillRead);
    Queue.SpillRead.reset();
    if (Queue.SpillFiles.empty() || Queue.SpillFiles.front().Name != R->Name) {
        FreeUnbound(Read);
        return false;
    }
    for (const TUnboundRecord& U : Read)
        if (TGetRec* Rec = BindQueuedRecord(U)) {
            Rec->Busy = false;
            Queue.Active.push_back(Rec);
        }
    TSpillFile& F = Queue.SpillFiles.front();
    Queue.SpilledCount -= F.Live;
    if (Queue.SpilledCount < 0) Queue.SpilledCount = 0;
    DeleteSpillFile(Queue, F.Name);
    Queue.SpillFiles.erase(Queue.SpillFiles.begin());
    Queue.SpillFilesChanged();
    Queue.RowCache.Clear();
    Queue.RowCacheIndex = -1;
    return true;
}

void RefillQueue(TQueue& Queue) {
    const std::int32_t B = Queue.BlockSize();
    if (std::int32_t(Queue.Active.size()) > B / 2) {
        StartSpillRead(Queue);
        return;
    }
    // The first file's records join, or are on their way.
    if (LandSpillRead(Queue)) {
        if (std::int32_t(Queue.Active.size()) > B / 2) return;
    }
    if (Queue.SpillRead) return;
    if (Queue.SpillFiles.empty()) {
        for (TGetRec* Rec : Queue.Overflow) Queue.Active.push_back(Rec);
        Queue.Overflow.clear();
        return;
    }
    struct SpillModeScope {
        TQueueManager* M;
        explicit SpillModeScope(TQueueManager* m) : M(m) {
            if (M) M->SpillMode = true;
        }
        ~SpillModeScope() {
            if (M) M->SpillMode = false;
        }
    } Scope(Queue.Manager);
    // The file is read here: its writes must have ended.
    Queue.SettleSpillFiles();
    while (std::int32_t(Queue.Active.size()) < B && !Queue.SpillFiles.empty()) {
        TSpillFile& F = Queue.SpillFiles.front();
        bool Exhausted = false;
        {
            TNewAStream In(F.Name, smRead);
            std::int32_t Taken = 0;
            while (Taken < B) {
                TGetRec* Rec = ReadQueuedRecord(In);
                if (!Rec) {
                    Exhausted = true;
                    break;
                }
                Rec->Busy = false;
                Queue.Active.push_back(Rec);
                ++Taken;
            }
            if (In.AtEnd) Exhausted = true;
            if (!Exhausted && F.Live > B) In.BlankConsumed();
        }
        if (!Exhausted && F.Live > B) {
            F.Live -= B;
            Queue.SpilledCount -= B;
        } else {
            Queue.SpilledCount -= F.Live;
            DeleteSpillFile(Queue, F.Name);
            Queue.SpillFiles.erase(Queue.SpillFiles.begin());
        }
        if (Queue.SpilledCount < 0) Queue.SpilledCount = 0;
    }
    Queue.SpillFilesChanged();
    Queue.RowCache.Clear();
    Queue.RowCacheIndex = -1;
    StartSpillRead(Queue);
}

TGetRec* NextQueueItem(TQueue& Queue) {
    if (Queue.Paused || Queue.State == TQueueState::Stopping) return nullptr;
    if (Queue.MaxConnections <= 0 && Queue.MaxPerServer <= 0) {
        for (TGetRec* Rec : Queue.Active)
            if (Rec && !Rec->Busy) return Rec;
        return nullptr;
    }
    // The started records of the whole of Active, in one pass: the connection limit counts all
    // of them, and the per-server counts come from the same pass.
    std::int32_t Started = 0;
    std::unordered_map<std::string_view, std::int32_t> PerServer;
    const bool Limited = Queue.MaxPerServer > 0;
    for (TGetRec* Rec : Queue.Active) {
        if (!Rec || !Rec->Busy) continue;
        ++Started;
        if (Limited) {
            std::string_view P = ServerPrefix(Rec->URL);
            if (!P.empty()) ++PerServer[P];
        }
    }
    if (Queue.MaxConnections > 0 && Started >= Queue.MaxConnections) return nullptr;
    auto Acceptable = [&](const TGetRec& Rec) {
        if (!Limited) return true;
        std::string_view P = ServerPrefix(Rec.URL);
        if (P.empty()) return true;
        auto It = PerServer.find(P);
        return It == PerServer.end() || It->second < Queue.MaxPerServer;
    };
    for (TGetRec* Rec : Queue.Active) {
        if (!Rec || Rec->Busy) continue;
        if (Acceptable(*Rec)) return Rec;
    }
    if (!Limited) return nullptr;
    for (auto It = Queue.Overflow.begin(); It != Queue.Overflow.end(); ++It) {
        TGetRec* Rec = *It;
        if (!Rec || Rec->Busy) continue;
        if (Acceptable(*Rec)) {
            Queue.Overflow.erase(It);
            Queue.Active.push_back(Rec);
            return Rec;
        }
    }
    return nullptr;
}

void TQueue::RepickOnDelayEnd(THTTPClient& Client, bool& Handled, bool& NoRecord) {
    if (!DepthFirst) return;
    auto* Held = static_cast<TGetRec*>(Client.OwnerRecord);
    if (Held) {
        Held->Busy = false;
        Held->Client = nullptr;
    }
    TGetRec* Next = NextQueueItem(*this);
    Handled = true;
    if (Next) {
        StartOnClient(*Next, Client);
    } else {
        NoRecord = true;
    }
}

bool TQueue::RemoveFinished(TGetRec* Rec) {
    auto It = std::find(Active.begin(), Active.end(), Rec);
    if (It == Active.end()) return false;
    const std::intptr_t Index = It - Active.begin();
    Active.erase(It);
    if (Manager && Manager->ShownQueue == this && Manager->OnQueueEvent)
        Manager->OnQueueEvent(this, Index, {}, int(TQueueEvent::Removed));
    bool Finished = false;
    TQueueManager* M = Manager;
    if (Project) Project->DecQueued(&Finished);
    // The end of the run may have freed this queue: nothing of it is touched then.
    if (Finished) return true;
    if (State == TQueueState::Stopping) {
        // The last transfer of a stopped queue has ended.
        FreeIfEmpty();
        return true;
    }
    RefillQueue(*this);
    if (M) {
        if (M->Hooks.StartParsers) M->Hooks.StartParsers();
        M->UpdateStatusText();
        M->OweStart();
    }
    return true;
}

void TQueue::SetState(TQueueState S) {
    State = S;
    if (Project && Project->Queue == this)
        Project->QueueStopping.store(S == TQueueState::Stopping, std::memory_order_release);
}

void TQueue::Stop(bool KeepStreams) {
    SetState(TQueueState::Stopping);
    const bool Finalize = Project && (Project->FinalizeAllFilesOnStop ||
                                      LowerAscii(Project->AdditionalOptions)
                                              .find("finalizeallfilesonstop") != std::string::npos);
    TDClass* const Owner = Project;
    for (std::size_t I = 0; I < Active.size();) {
        TGetRec* Rec = Active[I];
        if (Rec && Rec->Busy && Rec->Client && Rec->Client->IsBusy() && !Rec->Preparing()) {
            THTTPClient& C = *Rec->Client;
            if (Finalize || (KeepStreams && IsStreamingProtocol(C.Protocol()) &&
                             ClientDriver().HasCapturedPlayTime(C)))
                ClientDriver().Disconnect(C);
            else
                ClientDriver().Fail(C, {});
            // The done handling of the last transfer frees an emptied stopping queue (or the
            // run's end does): then nothing of it is touched any more.
            if (Owner && Owner->Queue != this) {
                Owner->Stopped = true;
                return;
            }
            // The client's done handling takes the record out of Active; one that did not is
            // passed over so the walk always ends.
            if (I < Active.size() && Active[I] == Rec) ++I;
            continue;
        }
        if (Rec && Rec->Preparing() && Rec->Client) {
            // The ready message frees the record and sets its client idle.
            Rec->Busy = false;
        }
        ReleaseGetRec(Rec);
        Active[I] = nullptr;
        ++I;
    }
    Active.erase(std::remove(Active.begin(), Active.end(), nullptr), Active.end());
    for (TGetRec* Rec : Overflow) ReleaseGetRec(Rec);
    Overflow.clear();
    DropSpillRead();
    for (const TSpillFile& F : SpillFiles) DeleteSpillFile(*this, F.Name);
    SpillFiles.clear();
    SpilledCount = 0;
    SpillFilesChanged();
    RowCache.Clear();
    RowCacheIndex = -1;
    if (TDClass* P = Project) {
        P->Stopped = true;
        P->SAbr += P->QueuedCount.load();
        // The reset may end the run, whose end frees this queue when it is empty.
        P->ResetQueued(false);
        if (P->Queue != this) return;
    }
    FreeIfEmpty();
}

bool TQueue::FreeIfEmpty() {
    if (!Active.empty() || !Overflow.empty() || !SpillFiles.empty()) return false;
    TQueueManager* M = Manager;
    const bool WasShown = M && M->ShownQueue == this;
    int Index = -1;
    if (M) Index = M->DetachQueue(this);
    if (WasShown && M->OnQueuesChanged) M->OnQueuesChanged(*M, Index, 2);
    if (Project && Project->Queue == this) {
        Project->Queue = nullptr;
        Project->QueueStopping.store(false, std::memory_order_release);
    }
    if (M && M->ShownQueue == this) M->ShownQueue = nullptr;
    Manager = nullptr;
    if (M) M->UpdateStatusText();
    const bool NoneLeft = M && M->Queues.empty();
    delete this;
    if (NoneLeft) FreeOverflowFolderCaches();
    return true;
}

}  // namespace tw
