// The download store's writer: requests, their order, the writers, batches and description
// records.
#include "store/download_store.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "foundation/debug_log.h"
#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/gunzip.h"
#include "foundation/safe_files.h"
#include "foundation/strsearch.h"
#include "store/overflow_dirs.h"
#include "store/stale_temporaries.h"

namespace tw {

namespace {

constexpr std::size_t kChunk = 256 * 1024;

// One request on its way. A file request's description records become record jobs of their
// folders (keyed by the folder, so one writer at a time writes a folder's file); the file
// request ends when the last of them has.
struct Job {
    StoreRequest Req;
    std::shared_ptr<StoreTicket> Ticket;
    std::string Key;        // requests of one key run one after another; empty: no order
    std::vector<std::string> MoreKeys;  // further keys the job is in line for (sorted, none twice)
    std::size_t KeysAwaited = 0;        // keys of the job still held by jobs before it
    std::size_t Bytes = 0;  // body bytes counted against the limit while they wait
    std::unique_ptr<AtomicFileWriter> Stream;  // a streamed file, written by the caller
    std::uint64_t StreamOpened = 0;  // a streamed file: when its temporary was opened (see Open)
    // The caller's flush of a streamed file: none, 0 when done, otherwise its errno (the file
    // then never takes its name).
    std::optional<int> CallerFlush;
    StoreResult Result;
    // Where the file goes: the target, or its aside name when a folder took the target's name.
    std::string PlaceAt;
    // The write phase's work waiting for the flush and the rename.
    std::unique_ptr<AtomicFileWriter> Written;
    bool MoveLater = false;  // the source is renamed into place after the flush
    // The source to be renamed, opened once for its size, flush, date and mode (-1: not open,
    // those go by its name).
    int SourceFd = -1;
    // A descriptor handed over with the request: when it was opened (CountStoreOpening), before
    // the source's bytes were written; 0 when the store opened the source itself. Its device.
    std::uint64_t SourceOpened = 0;
    dev_t SourceDevice = 0;
    bool SourceMoved = false;
    bool SourceFlushed = false;  // the source was flushed (and checked) by its write phase  // the source took the target's name: nothing is left to remove
    std::string Root;
    // Record jobs: they take their places in their folders' order when the request is taken,
    // and run once the file is in place (Armed), or end without writing when it failed (Skip).
    Job* Parent = nullptr;
    std::string Folder;
    std::vector<StoreRecord> Records;
    bool Armed = false;
    bool Skip = false;
    std::vector<Job*> Groups;  // a file job: its record jobs
    int GroupsLeft = 0;        // a file job: record jobs not ended yet
    int RecordError = 0;

    Job() = default;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    ~Job() {
        if (SourceFd >= 0) (void)::close(SourceFd);  // only read: nothing of it can be lost
    }
};

struct StoreState {
    std::mutex M;
    std::condition_variable Changed;  // a job ended (room, flushes)
    std::condition_variable Work;     // a job was handed in (for idle writers)
    std::condition_variable Gathered;  // a job was handed in (for the gathering writer)
    std::deque<Job*> Ready;
    std::unordered_map<std::string, std::deque<Job*>> Keys;  // a key in use, and who waits
    std::unordered_map<const void*, std::size_t> PerMarker;
    std::size_t Jobs = 0, Bytes = 0, PeakJobs = 0, PeakBytes = 0;
    std::uint64_t Ended = 0;
    int Writers = 0;
    int Idle = 0;  // writers waiting for work before they end
    int Gathering = 0;  // writers waiting for more unhurried files to flush with theirs
    std::uint64_t EndIdle = 0;  // counted up to send the writers waiting for work away at once
    // Set and cleared under M; read without it by the queue before each start.
    std::atomic<bool> Full{false};
    bool Batched = true;
    unsigned DelayMs = 0;
    bool Held = false;
    bool ForkedChild = false;
    std::chrono::milliseconds KeptDescrLinger{0};  // 0: kKeptDescrLinger
    std::chrono::milliseconds Gather{0};           // 0: kStoreGather
    std::function<void()> Drained;
    std::function<void()> BeforeRename;
};

// Set in a child made by fork (the child's store starts empty); read under M.
std::atomic<bool> gForkedSinceSeen{false};

StoreState& S() {
    static auto* St = [] {
        auto* New = new StoreState();
        // Told of a fork once, rather than asking for the process number on every request.
        (void)::pthread_atfork(nullptr, nullptr,
                               [] { gForkedSinceSeen.store(true, std::memory_order_relaxed); });
        // Test seam for whole-program runs: a slow disk, every request delayed this long.
        if (const char* Delay = std::getenv("TARNWELL_STORE_WRITE_DELAY_MS"))
            New->DelayMs = unsigned(std::strtoul(Delay, nullptr, 10));
        return New;
    }();
    return *St;
}

thread_local bool tOnWriter = false;
thread_local StoreWaitNotice tWaitNotice;

// Tells the calling thread's wait notice that a wait for the store begins, and at its end that
// it is over.
class WaitNoticeScope {
public:
    WaitNoticeScope() : told_(bool(tWaitNotice.Begin)) {
        if (told_) tWaitNotice.Begin();
    }
    ~WaitNoticeScope() {
        if (told_ && tWaitNotice.End) tWaitNotice.End();
    }
    WaitNoticeScope(const WaitNoticeScope&) = delete;
    WaitNoticeScope& operator=(const WaitNoticeScope&) = delete;

private:
    bool told_;
};

// A child made by fork has none of the parent's writers: its store starts empty. Under M.
void ForgetParentsWriters(StoreState& St) {
    if (!gForkedSinceSeen.load(std::memory_order_relaxed)) return;
    gForkedSinceSeen.store(false, std::memory_order_relaxed);
    // The child's pool of threads is the parent's in name only: its requests run on the thread
    // that makes them.
    St.ForkedChild = true;
    St.Ready.clear();
    St.Keys.clear();
    St.PerMarker.clear();
    St.Jobs = St.Bytes = 0;
    St.Writers = 0;
    St.Full = false;
}

std::string KeyOf(std::string_view Name) { return LowerAscii(Name); }

StoreResult Failed(StoreOutcome O, int Error) {
    StoreResult R;
    R.Outcome = O;
    R.Error = Error != 0 ? Error : EIO;
    return R;
}

// The error a step that threw ends its request with (logged: the result only carries errno).
int ErrorOfException(const std::exception& E) {
    WriteDebugLog(std::string("Download store: ") + E.what(), true);
    if (dynamic_cast<const std::bad_alloc*>(&E)) return ENOMEM;
    if (const auto* S = dynamic_cast<const std::system_error*>(&E))
        if (S->code().category() == std::generic_category() ||
            S->code().category() == std::system_category())
            return S->code().value();
    return EIO;
}

StoreResult Ok(StoreOutcome O = StoreOutcome::Stored) {
    StoreResult R;
    R.Outcome = O;
    return R;
}

// Decodes data in Coding handed over by Read (which answers false on a read failure and sets
// End at the end) into Writer, within Limit.
template <class Reader>
StoreResult DecodeInto(Reader Read, AtomicFileWriter& Writer, std::uint64_t Limit,
                       ContentCoding Coding) {
    GunzipStream Z(Limit, Coding);
    std::string In, Out;
    auto R = GunzipStream::Result::More;
    bool End = false;
    while (R == GunzipStream::Result::More) {
        In.clear();
        if (!Read(In, End)) return Failed(StoreOutcome::ReadFailed, errno);
        R = End && In.empty() ? Z.Finish(Out) : Z.Feed(In.data(), In.size(), Out);
        if (R == GunzipStream::Result::More && End) R = Z.Finish(Out);
        if (!Out.empty() && !Writer.Write(Out.data(), std::int64_t(Out.size())))
            return Failed(StoreOutcome::WriteFailed, errno);
        Out.clear();
    }
    if (R == GunzipStream::Result::TooLarge) return Failed(StoreOutcome::TooLarge, EFBIG);
    if (R == GunzipStream::Result::Error || !Z.Decoding()) return Ok(StoreOutcome::StoredUndecoded);
    return Ok();
}

// The mode a newly made file gets (0666 less the process's file mode mask), read once from the
// system's status file: asking umask() would have to change it for a moment.
mode_t NewFileMode() {
    static const mode_t Mode = [] {
        mode_t Mask = 022;
        if (FILE* F = std::fopen("/proc/self/status", "re")) {
            char Line[128];
            while (std::fgets(Line, sizeof Line, F))
                if (std::strncmp(Line, "Umask:", 6) == 0) {
                    Mask = mode_t(std::strtoul(Line + 6, nullptr, 8)) & 0777;
                    break;
                }
            std::fclose(F);
        }
        return mode_t(0666 & ~Mask);
    }();
    return Mode;
}

// ---- The write phase: the bytes go to a temporary (or the source waits for its rename) ------

StoreResult WriteBytes(Job& J, std::string_view Data) {
    auto W = std::make_unique<AtomicFileWriter>();
    if (!W->Open(J.Root, J.PlaceAt)) return Failed(StoreOutcome::WriteFailed, errno);
    if (!W->Write(Data.data(), std::int64_t(Data.size())))
        return Failed(StoreOutcome::WriteFailed, errno);
    J.Written = std::move(W);
    StoreResult R = Ok();
    R.Size = std::int64_t(Data.size());
    return R;
}

StoreResult CopyFrom(Job& J, FileHandle In) {
    auto W = std::make_unique<AtomicFileWriter>();
    if (!W->Open(J.Root, J.PlaceAt)) return Failed(StoreOutcome::WriteFailed, errno);
    std::string Buf(kChunk, '\0');
    std::int64_t Total = 0;
    for (;;) {
        std::int64_t Got = 0;
        if (!ReadSome(In, Buf.data(), std::int64_t(Buf.size()), Got))
            return Failed(StoreOutcome::ReadFailed, errno);
        if (Got == 0) break;
        if (!W->Write(Buf.data(), Got)) return Failed(StoreOutcome::WriteFailed, errno);
        Total += Got;
    }
    J.Written = std::move(W);
    StoreResult R = Ok();
    R.Size = Total;
    return R;
}

StoreResult DecodeBody(Job& J, std::uint64_t Limit) {
    const std::string_view Data = J.Req.Body.View();
    auto W = std::make_unique<AtomicFileWriter>();
    if (!W->Open(J.Root, J.PlaceAt)) return Failed(StoreOutcome::WriteFailed, errno);
    std::size_t Pos = 0;
    StoreResult R = DecodeInto(
        [&](std::string& In, bool& End) {
            const std::size_t N = std::min(kChunk, Data.size() - Pos);
            In.assign(Data.data() + Pos, N);
            Pos += N;
            End = Pos >= Data.size();
            return true;
        },
        *W, Limit, J.Req.Decode);
    if (R.Outcome == StoreOutcome::StoredUndecoded) {
        W.reset();
        R = WriteBytes(J, Data);
        if (R.Succeeded()) R.Outcome = StoreOutcome::StoredUndecoded;
        return R;
    }
    if (R.Succeeded()) J.Written = std::move(W);
    return R;
}

StoreResult DecodeSource(Job& J, std::uint64_t Limit) {
    const FileHandle In = OpenFileRead(J.Req.Source);
    if (In == InvalidHandle) return Failed(StoreOutcome::ReadFailed, errno);
    auto W = std::make_unique<AtomicFileWriter>();
    StoreResult R;
    if (!W->Open(J.Root, J.PlaceAt)) {
        R = Failed(StoreOutcome::WriteFailed, errno);
    } else {
        R = DecodeInto(
            [&](std::string& Buf, bool& End) {
                Buf.resize(kChunk);
                std::int64_t Got = 0;
                if (!ReadSome(In, Buf.data(), std::int64_t(Buf.size()), Got)) return false;
                Buf.resize(std::size_t(Got));
                End = Got == 0;
                return true;
            },
            *W, Limit, J.Req.Decode);
    }
    if (R.Outcome == StoreOutcome::StoredUndecoded) {
        W.reset();
        Seek64(In, 0);
        R = CopyFrom(J, In);
        if (R.Succeeded()) R.Outcome = StoreOutcome::StoredUndecoded;
    } else if (R.Succeeded()) {
        J.Written = std::move(W);
    }
    CloseFile(In);
    return R;
}

// Sets the date of an open file from a local date.
void SetHandleDate(FileHandle H, TDateTime LocalDateTime) {
    const std::int64_t Ms = LocalDateTimeToUnixMs(LocalDateTime);
    struct timespec Times[2];
    Times[0].tv_sec = time_t(Ms >= 0 ? Ms / 1000 : -((-Ms + 999) / 1000));
    Times[0].tv_nsec = long(Ms - std::int64_t(Times[0].tv_sec) * 1000) * 1000000L;
    Times[1] = Times[0];
    (void)::futimens(H, Times);
}

// Flushes the file Path (a body to be moved into place); errno on failure.
int FlushFileAt(const std::string& Path) {
    const int Fd = ::open(ToSystemPath(Path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (Fd < 0) return errno != 0 ? errno : EIO;
    const int E = ::fdatasync(Fd) == 0 ? 0 : (errno != 0 ? errno : EIO);
    ::close(Fd);
    return E;
}

// The folder R's target must lie beneath.
std::string RootOf(const StoreRequest& R) { return R.Root.empty() ? FolderOf(R.Target) : R.Root; }

// Puts the bytes of J where its rename can take them: a temporary beside the target, or the
// source itself when it is ours and can be renamed.
StoreResult WritePhase(Job& J, bool Batched) {
    StoreRequest& R = J.Req;
    J.Root = RootOf(R);
    if (R.Root.empty()) ForceDirectoriesFull(J.Root);
    if (J.Stream) {
        J.Written = std::move(J.Stream);
        return Ok();
    }
    if (R.KeepExisting && PathExists(J.PlaceAt)) return Ok(StoreOutcome::Kept);
    const std::uint64_t Limit = R.UnpackLimit ? R.UnpackLimit : kStoreMaxUnpacked;
    const bool Decode = R.Decode != ContentCoding::Identity;
    if (R.Body.Given && Decode) return DecodeBody(J, Limit);
    if (R.Body.Given) return WriteBytes(J, R.Body.View());
    if (R.Source.empty()) return Ok(StoreOutcome::NothingToDo);
    if (Decode) return DecodeSource(J, Limit);
    if (R.MoveSource) {
        // The received file's descriptor handed over with it, else the file as spelled, opened
        // once: its size, its flush, date and mode all go through this descriptor. Anything else
        // (another spelling, not a plain file) is taken by its name as before.
        std::int64_t Size = -1;
        if (R.SourceFile.Fd() >= 0) {
            J.SourceOpened = R.SourceFile.Opened();
            J.SourceFd = R.SourceFile.Release();
        } else {
            J.SourceFd =
                ::open(SpelledSystemPath(R.Source).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        }
        if (J.SourceFd >= 0) {
            struct stat St {};
            if (::fstat(J.SourceFd, &St) == 0 && S_ISREG(St.st_mode)) {
                Size = St.st_size;
                J.SourceDevice = St.st_dev;
            } else {
                (void)::close(J.SourceFd);  // only read: nothing of it can be lost
                J.SourceFd = -1;
                J.SourceOpened = 0;
            }
        }
        if (J.SourceFd < 0) {
            Size = FileSizeByName(R.Source);
            if (Size < 0) return Failed(StoreOutcome::ReadFailed, errno);
        }
        // The received file was written without a flush: without batches it is flushed now, and
        // a failed flush fails the request (a second flush could answer success for lost data).
        if (!Batched) {
            const int E = J.SourceFd >= 0 ? (::fsync(J.SourceFd) == 0 ? 0 : (errno != 0 ? errno : EIO))
                                          : FlushFileAt(R.Source);
            if (E != 0) return Failed(StoreOutcome::WriteFailed, E);
            J.SourceFlushed = true;
        }
        J.MoveLater = true;
        StoreResult Res = Ok();
        Res.Size = Size;
        return Res;
    }
    const FileHandle In = OpenFileRead(R.Source);
    if (In == InvalidHandle) return Failed(StoreOutcome::ReadFailed, errno);
    StoreResult Res = CopyFrom(J, In);
    CloseFile(In);
    return Res;
}

bool FailedWith(const StoreResult& R, int Error) {
    return R.Outcome == StoreOutcome::WriteFailed && R.Error == Error;
}

// Runs J's Prepare once more (see WritePhaseTried); what it throws is logged, and the write
// tried again meets what it left.
void PrepareAgain(Job& J) {
    try {
        J.Req.Prepare();
    } catch (const std::exception& E) {
        (void)ErrorOfException(E);
    }
}

// J's file goes under its aside name: a folder has taken the target's name.
bool PutAside(Job& J) {
    if (!J.Req.FolderInTheWay || J.PlaceAt != J.Req.Target) return false;
    J.PlaceAt = J.Req.Target + kStoreAsideSuffix;
    return true;
}

// The write phase, once more after the request's Prepare when a file stood where a folder of
// the target's path belongs (put there after the Prepare looked), and under the aside name when
// a folder stands where the target goes.
StoreResult WritePhaseTried(Job& J, bool Batched) {
    StoreResult R = WritePhase(J, Batched);
    if (FailedWith(R, ENOTDIR) && J.Req.Prepare) {
        PrepareAgain(J);
        R = WritePhase(J, Batched);
    }
    if (FailedWith(R, EISDIR) && PutAside(J)) R = WritePhase(J, Batched);
    return R;
}

// The rename into place.
StoreResult PlaceFile(Job& J, bool FlushFile, const std::function<void()>& BeforeRename) {
    StoreRequest& R = J.Req;
    StoreResult Res = J.Result;
    if (J.Written) {
        if (R.FileDate != 0) SetHandleDate(J.Written->Handle(), R.FileDate);
        if (BeforeRename) BeforeRename();
        if (!J.Written->Commit(false, FlushFile)) {
            // A folder took the name since the write began: the written file goes aside.
            const bool Aside =
                errno == EISDIR && PutAside(J) && J.Written->NameAside(NameOf(J.PlaceAt));
            if (!Aside) Res = Failed(StoreOutcome::WriteFailed, errno);
        }
        J.Written.reset();
    } else if (J.MoveLater) {
        const FileHandle H = J.SourceFd >= 0 ? J.SourceFd : OpenFileReadWrite(R.Source);
        J.SourceFd = -1;
        if (H != InvalidHandle) {
            if (R.FileDate != 0) SetHandleDate(H, R.FileDate);
            // Receive files are owner-only while they arrive; in the copy a file gets the mode
            // every file written there gets.
            const bool ModeSet = ::fchmod(H, NewFileMode()) == 0;
            const int ModeError = errno;
            if (!ModeSet)
                WriteDebugLog("Download store: the mode of " + R.Source + " was not set: " +
                                  std::strerror(ModeError),
                              true);
            if (!CloseFile(H))
                WriteDebugLog("Download store: closing " + R.Source + " failed: " +
                                  std::strerror(errno),
                              true);
        }
        if (BeforeRename) BeforeRename();
        J.SourceMoved = MoveIntoBeneath(R.Source, J.Root, J.PlaceAt);
        // A file put meanwhile where a folder of the path belongs, or a folder where the file
        // goes: as in the write phase.
        if (!J.SourceMoved && errno == ENOTDIR && R.Prepare) {
            PrepareAgain(J);
            J.SourceMoved = MoveIntoBeneath(R.Source, J.Root, J.PlaceAt);
        }
        if (!J.SourceMoved && errno == EISDIR && PutAside(J))
            J.SourceMoved = MoveIntoBeneath(R.Source, J.Root, J.PlaceAt);
        if (!J.SourceMoved) {
            if (errno != EXDEV) return Failed(StoreOutcome::WriteFailed, errno);
            // Another file system: the bytes are copied (and flushed) instead.
            const FileHandle In = OpenFileRead(R.Source);
            if (In == InvalidHandle) return Failed(StoreOutcome::ReadFailed, errno);
            Res = CopyFrom(J, In);
            CloseFile(In);
            if (Res.Succeeded()) {
                if (R.FileDate != 0) SetHandleDate(J.Written->Handle(), R.FileDate);
                if (!J.Written->Commit()) Res = Failed(StoreOutcome::WriteFailed, errno);
            }
            J.Written.reset();
        }
    }
    return Res;
}

// The rename into place; a file that went under its aside name is then handed to the request's
// FolderInTheWay, and fails the request (EISDIR) unless that put it in place.
StoreResult PlacePhase(Job& J, bool FlushFile, const std::function<void()>& BeforeRename) {
    StoreResult Res = PlaceFile(J, FlushFile, BeforeRename);
    if (!Res.Succeeded() || J.PlaceAt == J.Req.Target) return Res;
    bool Placed = false;
    try {
        Placed = J.Req.FolderInTheWay(J.PlaceAt);
    } catch (const std::exception& E) {
        (void)ErrorOfException(E);
    }
    return Placed ? Res : Failed(StoreOutcome::WriteFailed, EISDIR);
}

// ---- Records --------------------------------------------------------------------------------

int ApplyRecord(const std::string& Folder, const StoreRecord& Change, const std::string& Target) {
    TDescr3Rec Rec = Change.Rec;
    if (Rec.Name.empty()) Rec.Name = NameOf(Target);
    if (Change.What == StoreRecord::Kind::MarkParsed) {
        TDescr3Rec Stored;
        if (!ReadDescr(Folder, Rec.Name, Stored) || Stored.NeedPrimary == 1) return 0;
        Stored.NeedPrimary = 1;
        Rec = Stored;
    }
    if (WriteDescr(Folder, Rec, false)) return 0;
    // The folder is made only when it is missing (it nearly always holds the file already).
    if (errno != ENOENT) return errno != 0 ? errno : EIO;
    ForceDirectoriesFull(Folder);
    if (!WriteDescr(Folder, Rec, false)) return errno != 0 ? errno : EIO;
    return 0;
}

std::string RecordFolder(const StoreRecord& R, const std::string& Target) {
    return R.Folder.empty() ? FolderOf(Target) : R.Folder;
}

// ---- Scheduling (all under M) -------------------------------------------------------------

// J takes each of its keys that is free and gets in line behind the holder of each other one;
// it is ready once it holds them all.
void EnqueueLocked(StoreState& St, Job* J) {
    J->KeysAwaited = 0;
    const auto Claim = [&](const std::string& Key) {
        auto [It, Fresh] = St.Keys.try_emplace(Key);
        if (Fresh) return;
        It->second.push_back(J);
        ++J->KeysAwaited;
    };
    if (!J->Key.empty()) Claim(J->Key);
    for (const std::string& Key : J->MoreKeys) Claim(Key);
    if (J->KeysAwaited == 0) St.Ready.push_back(J);
}

// The next job in Key's line gets the key (and becomes ready when that was the last it waited
// for), or the key is free again.
void ReleaseKeyLocked(StoreState& St, const std::string& Key) {
    if (Key.empty()) return;
    const auto It = St.Keys.find(Key);
    if (It == St.Keys.end()) return;
    if (It->second.empty()) {
        St.Keys.erase(It);
        return;
    }
    Job* Next = It->second.front();
    It->second.pop_front();
    if (--Next->KeysAwaited == 0) St.Ready.push_back(Next);
}

bool Runnable(const Job* J) {
    return (!J->Req.After || J->Req.After->IsSet()) && (!J->Parent || J->Armed);
}

// Takes up to Max runnable jobs from the front of Ready.
std::vector<Job*> TakeLocked(StoreState& St, std::size_t Max) {
    std::vector<Job*> Out;
    for (auto It = St.Ready.begin(); It != St.Ready.end() && Out.size() < Max;) {
        if (Runnable(*It)) {
            Out.push_back(*It);
            It = St.Ready.erase(It);
        } else {
            ++It;
        }
    }
    return Out;
}

bool AnyRunnableLocked(const StoreState& St) {
    return std::any_of(St.Ready.begin(), St.Ready.end(), Runnable);
}

// A gathering writer takes all that is handed in, up to a batch: the other writers leave it that.
bool LeftToGathererLocked(const StoreState& St) {
    return St.Gathering > 0 && St.Ready.size() < kStoreBatch;
}

// Work a writer waiting for work should take.
bool RunnableForIdleLocked(const StoreState& St) {
    return !LeftToGathererLocked(St) && AnyRunnableLocked(St);
}

bool Unhurried(const Job* J) { return (J->Parent ? J->Parent : J)->Req.Unhurried; }

std::size_t FileJobs(const std::vector<Job*>& Jobs) {
    return std::size_t(std::count_if(Jobs.begin(), Jobs.end(), [](const Job* J) { return !J->Parent; }));
}

// Whether a writer's batch may wait for more files to be flushed with: nobody waits for any of
// its requests, and its files are too few for one flush of their file system (under M).
bool MayGatherLocked(const StoreState& St, const std::vector<Job*>& Jobs) {
    // One writer gathers at a time: the others' batches would only split what comes.
    if (!St.Batched || St.ForkedChild || St.DelayMs != 0 || St.Gathering > 0) return false;
    if (!std::all_of(Jobs.begin(), Jobs.end(), Unhurried)) return false;
    const std::size_t Files = FileJobs(Jobs);
    return Files > 0 && Files < kStoreSyncfsFiles;
}

// Takes into Jobs what is handed in within kStoreGather, until the batch is full, a request
// somebody waits for comes (it is taken too, and the batch runs at once) or the writers are sent
// away (under M, through L).
void GatherLocked(StoreState& St, std::unique_lock<std::mutex>& L, std::vector<Job*>& Jobs,
                  std::uint64_t EndIdle) {
    const auto Until =
        std::chrono::steady_clock::now() + (St.Gather.count() != 0 ? St.Gather : kStoreGather);
    ++St.Gathering;
    for (std::size_t Files = FileJobs(Jobs); Files < kStoreBatch;) {
        if (!St.Gathered.wait_until(L, Until,
                                    [&] { return AnyRunnableLocked(St) || St.EndIdle != EndIdle; }))
            break;
        if (St.EndIdle != EndIdle) break;
        const std::vector<Job*> More = TakeLocked(St, kStoreBatch - Files);
        Jobs.insert(Jobs.end(), More.begin(), More.end());
        Files += FileJobs(More);
        if (!std::all_of(More.begin(), More.end(), Unhurried)) break;
    }
    --St.Gathering;
    // What came beyond a full batch is for the other writers.
    if (St.Idle > 0 && AnyRunnableLocked(St)) St.Work.notify_all();
}

bool HasRoomLocked(const StoreState& St) {
    return St.Jobs < kStoreMaxWaitingJobs && St.Bytes < kStoreMaxWaitingBytes;
}

void Count(StoreState& St, const Job& J, int Sign) {
    if (Sign > 0) {
        ++St.Jobs;
        St.Bytes += J.Bytes;
        ++St.PerMarker[J.Req.Marker];
        St.PeakJobs = std::max(St.PeakJobs, St.Jobs);
        St.PeakBytes = std::max(St.PeakBytes, St.Bytes);
        if (!HasRoomLocked(St)) St.Full = true;
        return;
    }
    --St.Jobs;
    const auto It = St.PerMarker.find(J.Req.Marker);
    if (It != St.PerMarker.end() && --It->second == 0) St.PerMarker.erase(It);
}

// The body's bytes have been written out: they no longer count against the limit.
void BodyWritten(StoreState& St, Job& J) {
    std::lock_guard<std::mutex> L(St.M);
    St.Bytes -= J.Bytes;
    J.Bytes = 0;
}

// Ends a file job: its ticket, its callback, the counts. Not under M.
void Finish(Job* J) {
    StoreState& St = S();
    J->Result.Target = J->Req.Target;
    if (J->Result.Outcome == StoreOutcome::Pending) J->Result.Outcome = StoreOutcome::NothingToDo;
    if (J->Req.Done) {
        try {
            J->Req.Done(J->Result);
        } catch (...) {
            // The caller's callback runs on a writer: what it throws must not end the writer.
            WriteDebugLog("Download store: a caller's report on " + J->Req.Target + " failed",
                          true);
        }
    }
    J->Ticket->Finish(J->Result);
    std::function<void()> Drained;
    {
        std::lock_guard<std::mutex> L(St.M);
        St.Bytes -= J->Bytes;
        Count(St, *J, -1);
        ++St.Ended;
        if (St.Full && St.Jobs <= kStoreMaxWaitingJobs / 2 &&
            St.Bytes <= kStoreMaxWaitingBytes / 2) {
            St.Full = false;
            Drained = St.Drained;
        }
        St.Changed.notify_all();
    }
    delete J;
    if (Drained) Drained();
}

// The companions a file job retires, once its file and records are in place.
void DeleteCompanions(Job& J) {
    for (const std::string& Name : J.Req.DeleteAfter) {
        // A name the file routines never wrote into a folder they made this run is missing
        // without a look.
        if (NotedNameOf(Name) == NotedName::Missing) continue;
        const std::string Root = J.Root.empty() ? FolderOf(Name) : J.Root;
        if (!DeleteFileBeneath(Root, Name) && errno != ENOENT && J.Result.Error == 0)
            J.Result.Error = errno;
    }
}

// A file job's record jobs, one per folder its records go to (in the order of the records).
void MakeGroups(Job* J) {
    for (const StoreRecord& R : J->Req.Records) {
        const std::string Folder = RecordFolder(R, J->Req.Target);
        const std::string Key = "\x01" + DescrFolderKey(Folder);
        auto Same = std::find_if(J->Groups.begin(), J->Groups.end(),
                                 [&](const Job* G) { return G->Key == Key; });
        if (Same == J->Groups.end()) {
            auto* G = new Job();
            G->Key = Key;
            G->Folder = Folder;
            G->Parent = J;
            G->Ticket = std::make_shared<StoreTicket>();
            J->Groups.push_back(G);
            Same = J->Groups.end() - 1;
        }
        (*Same)->Records.push_back(R);
    }
    J->GroupsLeft = int(J->Groups.size());
}

// A file job whose file phase has ended: its record jobs may run now (writing, or only ending
// when the file failed); without any it ends here.
void AfterPlaced(Job* J) {
    StoreState& St = S();
    if (J->Groups.empty()) {
        if (J->Result.Succeeded()) DeleteCompanions(*J);
        Finish(J);
        return;
    }
    std::lock_guard<std::mutex> L(St.M);
    for (Job* G : J->Groups) {
        G->Armed = true;
        G->Skip = !J->Result.Succeeded();
    }
}

// A record job ended: the last one of a file job ends that job.
void RecordGroupEnded(Job* G, int Error) {
    Job* J = G->Parent;
    bool Last = false;
    {
        std::lock_guard<std::mutex> L(S().M);
        if (Error != 0 && J->RecordError == 0) J->RecordError = Error;
        Last = --J->GroupsLeft == 0;
    }
    delete G;
    if (!Last) return;
    if (!J->Result.Succeeded()) {
        // The file failed: its records were not written, nothing it retires goes.
    } else if (J->RecordError != 0) {
        // The file is in place, its record is not: nothing it retires goes, and the caller hears
        // of the failure.
        J->Result.Outcome = StoreOutcome::WriteFailed;
        J->Result.Error = J->RecordError;
    } else {
        DeleteCompanions(*J);
    }
    Finish(J);
}

// Runs record jobs of one folder: G and every record job of the same folder waiting behind it,
// with one claim of the folder (its key), released at the end.
void RunRecords(Job* G) {
    StoreState& St = S();
    const std::string Key = G->Key;
    std::vector<Job*> All{G};
    {
        std::lock_guard<std::mutex> L(St.M);
        // The armed record jobs of the folder that wait behind G, up to the first whose file is
        // still on its way.
        const auto It = St.Keys.find(Key);
        if (It != St.Keys.end())
            while (!It->second.empty() && It->second.front()->Armed) {
                All.push_back(It->second.front());
                It->second.pop_front();
            }
    }
    for (Job* R : All) {
        int Error = 0;
        if (!R->Skip && !R->Records.empty())
            RemoveStaleTemporariesOnce(R->Parent->Root.empty() ? R->Folder : R->Parent->Root,
                                       R->Folder);
        if (!R->Skip)
            for (const StoreRecord& Change : R->Records) {
                int E = 0;
                try {
                    E = ApplyRecord(R->Folder, Change, R->Parent->Req.Target);
                } catch (const std::exception& X) {
                    E = ErrorOfException(X);
                }
                if (E != 0 && Error == 0) Error = E;
            }
        RecordGroupEnded(R, Error);
    }
    std::lock_guard<std::mutex> L(St.M);
    ReleaseKeyLocked(St, Key);
}

// A descriptor of Path's nearest existing folder, for a later flush of its file system; -errno
// when none opens.
int OpenFileSystemOf(const std::string& Path) {
    std::string Sys = ToSystemPath(Path);
    for (;;) {
        const int Fd = ::open(Sys.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (Fd >= 0) return Fd;
        const std::size_t Cut = Sys.find_last_of('/');
        if (errno != ENOENT || Cut == std::string::npos || Cut == 0) return -(errno != 0 ? errno : EIO);
        Sys.erase(Cut);
    }
}

// Flushes the source J moves into place; errno on failure.
int FlushSource(const Job& J) {
    if (J.SourceFlushed) return 0;
    if (J.SourceFd < 0) return FlushFileAt(J.Req.Source);
    return ::fdatasync(J.SourceFd) == 0 ? 0 : (errno != 0 ? errno : EIO);
}

// Runs a batch of file jobs: their prepare steps and bytes, one flush, the renames, then their
// records. Keys of the batch are released once their files are in place.
void RunBatch(std::vector<Job*>& Batch) {
    StoreState& St = S();
    bool Batched;
    unsigned DelayMs;
    std::function<void()> BeforeRename;
    {
        std::unique_lock<std::mutex> L(St.M);
        St.Changed.wait(L, [&] { return !St.Held; });
        Batched = St.Batched;
        DelayMs = St.DelayMs;
        BeforeRename = St.BeforeRename;
    }
    // The file systems a whole-system flush may serve, opened before any file of the batch is
    // written.
    std::map<std::string, int> SyncFds;
    if (Batched) {
        std::map<std::string, std::size_t> Candidates;
        for (const Job* J : Batch)
            if (!J->CallerFlush) ++Candidates[RootOf(J->Req)];
        for (const auto& [Root, Files] : Candidates)
            if (Files >= kStoreSyncfsFiles) SyncFds.emplace(Root, OpenFileSystemOf(Root));
    }
    std::map<std::string, std::size_t> Roots;  // files to place per root
    for (Job* J : Batch) {
        if (DelayMs) std::this_thread::sleep_for(std::chrono::milliseconds(DelayMs));
        try {
            if (J->Req.Prepare) J->Req.Prepare();
            J->Result = WritePhaseTried(*J, Batched);
        } catch (const std::exception& E) {
            J->Result = Failed(StoreOutcome::WriteFailed, ErrorOfException(E));
        }
        if (J->Req.Body.Given) {
            J->Req.Body = StoreBytes();
            BodyWritten(St, *J);
        }
        if (J->Result.Succeeded() && (J->Written || J->MoveLater) && !J->CallerFlush) ++Roots[J->Root];
        if (!J->Result.Succeeded()) J->Written.reset();
    }
    // One flush for the whole batch: every file's bytes are on the disk before any takes its
    // name. When the flush fails, the batch's files stay where they were.
    // A root with only a few files in the batch has them flushed one by one instead: a flush of
    // the whole file system also writes out everything else on it, which costs far more than
    // a few small files (and a crawl's batches are mostly of one file).
    // A root's flush goes through the earliest opened descriptor of its files: the streamed
    // files and the received files handed over with their descriptors were opened (and
    // written) before the batch began, in the order of their opening, and the folder's
    // descriptor before any other file of the batch was written. The kernel
    // reports a write-back error to every descriptor opened before it, so a write-back of an
    // earlier file that failed, and that another writer's flush has seen already, still fails
    // this batch.
    int FlushError = 0;
    std::set<std::string> Synced;
    if (Batched)
        for (const auto& [Root, Files] : Roots) {
            if (Files < kStoreSyncfsFiles) continue;
            auto Fd = SyncFds.find(Root);
            if (Fd == SyncFds.end()) Fd = SyncFds.emplace(Root, OpenFileSystemOf(Root)).first;
            std::vector<std::pair<std::uint64_t, int>> Opened;
            std::optional<dev_t> RootDevice;
            for (const Job* J : Batch) {
                if (J->Root != Root || J->CallerFlush || !J->Result.Succeeded()) continue;
                if (J->StreamOpened != 0 && J->Written) {
                    Opened.emplace_back(J->StreamOpened, J->Written->Handle());
                } else if (J->SourceOpened != 0 && J->SourceFd >= 0 && J->MoveLater) {
                    // A received file on another file system is copied into place (and that
                    // copy flushed): its own file system is not flushed for it.
                    if (!RootDevice) {
                        struct stat St {};
                        RootDevice = Fd->second >= 0 && ::fstat(Fd->second, &St) == 0
                                         ? St.st_dev
                                         : dev_t(-1);
                    }
                    if (J->SourceDevice == *RootDevice)
                        Opened.emplace_back(J->SourceOpened, J->SourceFd);
                }
            }
            std::sort(Opened.begin(), Opened.end());
            std::vector<int> Through;
            for (const auto& File : Opened) Through.push_back(File.second);
            if (Fd->second >= 0) Through.push_back(Fd->second);
            if (Fd->second < 0) FlushError = -Fd->second;
            for (const FileSystemFlush& F : FlushFileSystemsThrough(Through))
                if (F.Error != 0) FlushError = F.Error;
            Synced.insert(Root);
        }
    for (const auto& [Root, Fd] : SyncFds)
        if (Fd >= 0) ::close(Fd);
    for (Job* J : Batch) {
        if (J->Result.Succeeded() && (J->Written || J->MoveLater)) {
            const bool OwnFlush = !J->CallerFlush && (!Batched || Synced.count(J->Root) == 0);
            const int E = J->CallerFlush  ? *J->CallerFlush
                          : FlushError != 0 ? FlushError
                          : OwnFlush && J->MoveLater && !J->Written ? FlushSource(*J)
                                                                      : 0;
            if (E != 0) {
                J->Written.reset();
                J->Result = Failed(StoreOutcome::WriteFailed, E);
            } else {
                J->Result = PlacePhase(*J, OwnFlush, BeforeRename);
            }
            // The first file of a run in a folder clears what killed writes left there.
            if (J->Result.Succeeded()) RemoveStaleTemporariesOnce(J->Root, FolderOf(J->Req.Target));
        }
        // A source handed over to be moved is the store's: it goes whatever the outcome.
        if (J->Req.MoveSource && !J->SourceMoved && !J->Req.Source.empty() &&
            FileExistsNotDir(J->Req.Source))
            DeleteFile(J->Req.Source);
        const std::string Key = J->Key;
        const std::vector<std::string> MoreKeys = std::move(J->MoreKeys);
        AfterPlaced(J);
        std::lock_guard<std::mutex> L(St.M);
        ReleaseKeyLocked(St, Key);
        for (const std::string& K : MoreKeys) ReleaseKeyLocked(St, K);
    }
}

void RunJobs(std::vector<Job*>& Jobs) {
    std::vector<Job*> Files;
    for (Job* J : Jobs) {
        if (J->Parent) {
            RunRecords(J);
        } else {
            Files.push_back(J);
        }
    }
    if (!Files.empty()) RunBatch(Files);
}

bool EnsureWritersLocked(StoreState& St);

// A request made by a writer's own prepare step: it runs at once on that writer, outside the
// order of its key, and writes its own records (its folder is one the writer just made or
// holds).
StoreResult RunInline(Job* J) {
    auto Ticket = J->Ticket;
    {
        std::lock_guard<std::mutex> L(S().M);
        Count(S(), *J, +1);
    }
    try {
        if (J->Req.Prepare) J->Req.Prepare();
        J->Result = WritePhaseTried(*J, false);
        if (J->Result.Succeeded() && (J->Written || J->MoveLater))
            J->Result = PlacePhase(*J, true, {});
        if (J->Req.MoveSource && !J->SourceMoved && !J->Req.Source.empty() &&
            FileExistsNotDir(J->Req.Source))
            DeleteFile(J->Req.Source);
        if (J->Result.Succeeded()) {
            for (const StoreRecord& Change : J->Req.Records) {
                const int E =
                    ApplyRecord(RecordFolder(Change, J->Req.Target), Change, J->Req.Target);
                if (E != 0 && J->RecordError == 0) J->RecordError = E;
            }
            if (J->RecordError != 0) {
                J->Result.Outcome = StoreOutcome::WriteFailed;
                J->Result.Error = J->RecordError;
            } else {
                DeleteCompanions(*J);
            }
        }
    } catch (const std::exception& E) {
        J->Written.reset();
        J->Result = Failed(StoreOutcome::WriteFailed, ErrorOfException(E));
    }
    Finish(J);
    return Ticket->Result();
}

// How long a writer thread out of work waits for more before it ends: a crawl hands in a file
// every few milliseconds, and starting a writer again costs more than the wait.
constexpr auto kWriterLinger = std::chrono::milliseconds(20);
// How long the last writer waits on for more work while description files are kept open for
// more records, before it ends and closes them: a crawl's pauses (a slow reply, a page being
// parsed) keep them open; a store idle for longer lets them go.
constexpr auto kKeptDescrLinger = std::chrono::seconds(1);

// A writer: takes what is runnable while there is any, then ends. Linger: a writer thread of
// its own, which waits a moment for more work first (never a caller's thread writing here); the
// last one waits longer while description files are kept open.
void WriterLoop(bool Linger = false) {
    StoreState& St = S();
    tOnWriter = true;
    bool Idle = false;
    for (;;) {
        std::vector<Job*> Jobs;
        {
            std::unique_lock<std::mutex> L(St.M);
            const std::uint64_t EndIdle = St.EndIdle;
            for (int Waits = 0;; ++Waits) {
                // A fair share of what waits, so that the other writers have work too.
                const std::size_t Share =
                    (St.Ready.size() + std::size_t(std::max(St.Writers, 1)) - 1) /
                    std::size_t(std::max(St.Writers, 1));
                if (!LeftToGathererLocked(St))
                    Jobs = TakeLocked(St, std::clamp<std::size_t>(Share, 1, kStoreBatch));
                if (!Jobs.empty() || !Linger || St.ForkedChild || St.EndIdle != EndIdle) break;
                std::chrono::milliseconds Wait{0};
                if (Waits == 0)
                    Wait = kWriterLinger;
                else if (Waits == 1 && St.Writers == 1 && St.Jobs == 0 && KeptDescrFiles() > 0)
                    Wait = St.KeptDescrLinger.count() != 0 ? St.KeptDescrLinger
                                                           : std::chrono::milliseconds(kKeptDescrLinger);
                if (Wait.count() == 0) break;
                ++St.Idle;
                St.Work.wait_for(L, Wait,
                                 [&] { return RunnableForIdleLocked(St) || St.EndIdle != EndIdle; });
                --St.Idle;
            }
            if (Jobs.empty()) {
                --St.Writers;
                // The store has nothing left to do: the description files' descriptors it kept
                // open for more records are closed (the next record opens its file again).
                Idle = St.Writers == 0 && St.Jobs == 0;
                St.Changed.notify_all();
                break;
            }
            // A writer thread of its own (never a caller's) holds a few unhurried files a
            // moment for the files that follow them: one flush then serves them all.
            if (Linger && MayGatherLocked(St, Jobs)) GatherLocked(St, L, Jobs, EndIdle);
            // Work left for more writers than are running (keys released, records handed on).
            EnsureWritersLocked(St);
        }
        RunJobs(Jobs);
    }
    tOnWriter = false;
    if (Idle) CloseKeptDescrFiles();
}

class TStoreWriter : public Thread {
protected:
    void Execute() override { WriterLoop(true); }
};

// Starts one writer thread (under M); false when none could be made.
bool StartWriterLocked(StoreState& St) {
    try {
        auto* T = new TStoreWriter();
        T->SetFreeOnTerminate(true);
        ++St.Writers;
        if (T->Start()) return true;
        --St.Writers;
        delete T;
    } catch (const std::exception&) {
        // No thread to be had (not logged: M is held): the answer says so.
        --St.Writers;
    }
    return false;
}

// The processors this process may run on.
int UsableProcessors() {
    cpu_set_t Set;
    CPU_ZERO(&Set);
    if (::sched_getaffinity(0, sizeof Set, &Set) == 0 && CPU_COUNT(&Set) > 0)
        return CPU_COUNT(&Set);
    return std::max(1, int(std::thread::hardware_concurrency()));
}

// The writers the store may run now (under M).
int WriterLimitLocked(const StoreState& St) {
    static const int Busy = std::clamp(2 * UsableProcessors(), kStoreWriters, kStoreMaxWriters);
    return St.Bytes >= kStoreManyWaitingBytes ? Busy : kStoreWriters;
}

// Starts writers while runnable jobs outnumber them (under M); false when none could be made.
bool EnsureWritersLocked(StoreState& St) {
    if (St.ForkedChild) return St.Writers > 0;
    if (LeftToGathererLocked(St)) return true;
    const int Limit = WriterLimitLocked(St);
    while (St.Writers < Limit && std::size_t(St.Writers) < St.Ready.size())
        if (!StartWriterLocked(St)) return St.Writers > 0;
    return true;
}

// Description files kept open by records a caller's thread wrote while no writer ran: a writer
// is started that closes them once the store has stayed idle, as the last writer does (under M).
void KeepAWriterForKeptDescrFilesLocked(StoreState& St) {
    if (St.Writers > 0 || St.ForkedChild || KeptDescrFiles() == 0) return;
    (void)StartWriterLocked(St);  // none to be had: the run's end closes them
}

Job* NewJob(StoreRequest R) {
    auto* J = new Job();
    J->Req = std::move(R);
    J->Ticket = std::make_shared<StoreTicket>();
    J->Bytes = J->Req.Body.Given ? J->Req.Body.View().size() : 0;
    if (!J->Req.Target.empty()) J->Key = KeyOf(J->Req.Target);
    J->PlaceAt = J->Req.Target;
    for (const std::string& Name : J->Req.AlsoOrdered)
        if (std::string Key = KeyOf(Name); !Key.empty() && Key != J->Key) J->MoreKeys.push_back(std::move(Key));
    // A folder's records are in the line its record jobs take (see MakeGroups).
    for (const std::string& Folder : J->Req.AfterRecordsOf)
        J->MoreKeys.push_back("\x01" + DescrFolderKey(Folder));
    std::sort(J->MoreKeys.begin(), J->MoreKeys.end());
    J->MoreKeys.erase(std::unique(J->MoreKeys.begin(), J->MoreKeys.end()), J->MoreKeys.end());
    return J;
}

// Gets what is runnable to a writer: an idle one is woken, more are started while runnable jobs
// outnumber them. True when no writer runs and none could be started: the calling thread is
// then counted as one and must write what waits (WriterLoop).
bool WakeWritersLocked(StoreState& St) {
    if (St.Gathering > 0) St.Gathered.notify_one();
    if (St.Idle > 0 && !LeftToGathererLocked(St)) St.Work.notify_one();
    const bool RunHere = !EnsureWritersLocked(St) && St.Writers == 0;
    if (RunHere) ++St.Writers;
    return RunHere;
}

std::shared_ptr<StoreTicket> Submit(Job* J) {
    StoreState& St = S();
    auto Ticket = J->Ticket;
    MakeGroups(J);
    bool RunHere = false;
    {
        std::unique_lock<std::mutex> L(St.M);
        ForgetParentsWriters(St);
        // A worker waits for room; the main thread and the writers themselves never do.
        if (!IsMainThread() && !tOnWriter)
            St.Changed.wait(L, [&] { return HasRoomLocked(St) || St.Writers == 0; });
        Count(St, *J, +1);
        EnqueueLocked(St, J);
        for (Job* G : J->Groups) EnqueueLocked(St, G);
        RunHere = WakeWritersLocked(St);
    }
    // No thread to be had: this thread writes what is waiting, rather than lose it.
    if (RunHere) WriterLoop();
    return Ticket;
}

// Takes the jobs of Mine that are runnable now out of the ready list (under M). Mine holds
// addresses only: a job a writer has taken meanwhile may be gone, and is then not in the list.
std::vector<Job*> TakeMineLocked(StoreState& St, const std::vector<Job*>& Mine) {
    std::vector<Job*> Out;
    for (auto It = St.Ready.begin(); It != St.Ready.end();) {
        if (std::find(Mine.begin(), Mine.end(), *It) != Mine.end() && Runnable(*It)) {
            Out.push_back(*It);
            It = St.Ready.erase(It);
        } else {
            ++It;
        }
    }
    return Out;
}

// A request whose caller waits for its end anyway (a file it wrote and flushed itself): when
// the request may start at once, the caller's thread places the file and writes its records,
// as a writer would, instead of waking a writer and sleeping until it is done: two thread
// switches and their wake-ups less per file. Whatever must wait for another request (the
// same target, or the folder's description file, in someone else's hands) is left to the
// writers, and the caller then waits for its ticket as usual. The store's seams (held
// writers, a slow disk) and a child made by fork take the usual way.
StoreResult RunAsWriterWhenFree(Job* J) {
    StoreState& St = S();
    auto Ticket = J->Ticket;
    bool Here;
    {
        std::lock_guard<std::mutex> L(St.M);
        ForgetParentsWriters(St);
        Here = !St.ForkedChild && !St.Held && St.DelayMs == 0 && HasRoomLocked(St);
    }
    if (!Here) {
        Submit(J);
        Ticket->Wait();
        return Ticket->Result();
    }
    MakeGroups(J);
    // Its record jobs: started here too once the file is in place, when their folders are free.
    const std::vector<Job*> Records = J->Groups;
    bool RunHere = false;
    std::vector<Job*> Now;
    {
        std::lock_guard<std::mutex> L(St.M);
        Count(St, *J, +1);
        EnqueueLocked(St, J);
        for (Job* G : J->Groups) EnqueueLocked(St, G);
        Now = TakeMineLocked(St, {J});
        if (Now.empty()) RunHere = WakeWritersLocked(St);
    }
    if (RunHere) WriterLoop();
    RunHere = false;
    const bool WasOnWriter = tOnWriter;
    tOnWriter = true;
    while (!Now.empty()) {
        RunJobs(Now);  // J and the records may be gone after this
        std::lock_guard<std::mutex> L(St.M);
        Now = TakeMineLocked(St, Records);
        if (!Now.empty()) continue;
        // What this thread handed on (a key another request waited for) goes to the writers.
        if (AnyRunnableLocked(St)) RunHere = WakeWritersLocked(St);
    }
    tOnWriter = WasOnWriter;
    if (RunHere) WriterLoop();
    {
        std::lock_guard<std::mutex> L(St.M);
        KeepAWriterForKeptDescrFilesLocked(St);
    }
    Ticket->Wait();
    return Ticket->Result();
}

}  // namespace

// ---- Results and tickets ------------------------------------------------------------------

int StoreResult::WindowsError() const { return WindowsFileError(Error); }

std::string StoreResult::ErrorText() const {
    if (Error == 0) return {};
    std::string Text = FileErrorTextForErrno(Error);
    return Text.empty() ? std::error_code(Error, std::generic_category()).message() : Text;
}

StoreResult StoreTicket::Result() const {
    std::lock_guard<std::mutex> L(mutex_);
    return result_;
}

void StoreTicket::Finish(const StoreResult& R) {
    {
        std::lock_guard<std::mutex> L(mutex_);
        if (result_.Outcome != StoreOutcome::Pending) return;
        result_ = R;
    }
    done_.Set();
}

StoreBytes StoreBytes::Take(KeptBuffer Buffer, std::size_t Length) {
    StoreBytes B;
    B.Buffer = std::move(Buffer);
    B.Length = B.Buffer ? Length : 0;
    B.Given = true;
    return B;
}

StoreBytes StoreBytes::Of(std::string Text) {
    StoreBytes B;
    B.Text = std::move(Text);
    B.Given = true;
    return B;
}

// ---- Files handed over ----------------------------------------------------------------------

std::uint64_t CountStoreOpening() {
    static std::atomic<std::uint64_t> Opened{0};
    return Opened.fetch_add(1, std::memory_order_relaxed) + 1;
}

StoreSourceFile::StoreSourceFile(StoreSourceFile&& Other) noexcept
    : fd_(Other.fd_), opened_(Other.opened_) {
    Other.fd_ = -1;
    Other.opened_ = 0;
}

StoreSourceFile& StoreSourceFile::operator=(StoreSourceFile&& Other) noexcept {
    if (this != &Other) {
        if (fd_ >= 0) (void)::close(fd_);  // never handed over: nothing was flushed through it
        fd_ = std::exchange(Other.fd_, -1);
        opened_ = std::exchange(Other.opened_, 0);
    }
    return *this;
}

StoreSourceFile::~StoreSourceFile() {
    // A descriptor never handed over: its file goes by its name (or is discarded), nothing
    // waits for a report through it.
    if (fd_ >= 0) (void)::close(fd_);
}

int StoreSourceFile::Release() {
    opened_ = 0;
    return std::exchange(fd_, -1);
}

// ---- Streams ------------------------------------------------------------------------------

StoreStream::StoreStream() = default;
StoreStream::~StoreStream() = default;

bool StoreStream::Open(std::string_view Root, std::string_view Target) {
    Abandon();
    auto W = std::make_unique<AtomicFileWriter>();
    if (!W->Open(Root, Target)) return false;
    opened_ = CountStoreOpening();
    writer_ = std::move(W);
    root_ = std::string(Root);
    target_ = std::string(Target);
    return true;
}

bool StoreStream::IsOpen() const { return writer_ != nullptr; }

FileHandle StoreStream::Handle() const { return writer_ ? writer_->Handle() : InvalidHandle; }

namespace {
// The job that hands a stream's written file over: the stream's root, target and temporary go
// with it; the request's own are ignored.
Job* NewStreamJob(StoreRequest Rest, const std::string& Root, const std::string& Target,
                  std::unique_ptr<AtomicFileWriter> Writer, std::uint64_t Opened) {
    Rest.Root = Root;
    Rest.Target = Target;
    Rest.Body = StoreBytes();
    Rest.Source.clear();
    Job* J = NewJob(std::move(Rest));
    J->Stream = std::move(Writer);
    J->StreamOpened = Opened;
    return J;
}
}  // namespace

StoreResult StoreStream::Commit(StoreRequest Rest) {
    if (!writer_) return Failed(StoreOutcome::WriteFailed, EBADF);
    Job* J = NewStreamJob(std::move(Rest), root_, target_, std::move(writer_), opened_);
    if (tOnWriter) return RunInline(J);
    WaitNoticeScope Notice;
    // The caller flushes its own file (date first, so that it is flushed too): the flushes of
    // many callers overlap, and the writers are left with naming files and writing records.
    // A failed flush fails the request (a second flush could answer success for lost data).
    if (J->Req.FileDate != 0) {
        SetHandleDate(J->Stream->Handle(), J->Req.FileDate);
        J->Req.FileDate = 0;
    }
    J->CallerFlush = ::fsync(J->Stream->Handle()) == 0 ? 0 : (errno != 0 ? errno : EIO);
    return RunAsWriterWhenFree(J);
}

void StoreStream::CommitLater(StoreRequest Rest) {
    if (!writer_) {
        if (Rest.Done) Rest.Done(Failed(StoreOutcome::WriteFailed, EBADF));
        return;
    }
    Job* J = NewStreamJob(std::move(Rest), root_, target_, std::move(writer_), opened_);
    if (tOnWriter) {
        RunInline(J);
        return;
    }
    // Its ticket is nobody's: only its Done hears of its end.
    J->Req.Unhurried = true;
    // Only a full store is waited for here, and only then is the wait told: a parser told of a
    // wait lets another one start on another thread, which a submission that returns at once
    // would only have cost a wake-up (its own thread takes the next page as this one returns).
    std::optional<WaitNoticeScope> Notice;
    if (IsStoreFull()) Notice.emplace();
    if (J->Req.FileDate != 0) {
        SetHandleDate(J->Stream->Handle(), J->Req.FileDate);
        J->Req.FileDate = 0;
    }
    Submit(J);
}

void StoreStream::Abandon() {
    if (writer_) writer_->Abandon();
    writer_.reset();
}

// ---- Submitting ---------------------------------------------------------------------------

std::shared_ptr<StoreTicket> SubmitToStore(StoreRequest R) { return Submit(NewJob(std::move(R))); }

StoreResult RunInStore(StoreRequest R) {
    Job* J = NewJob(std::move(R));
    if (tOnWriter) return RunInline(J);
    auto Ticket = Submit(J);
    Ticket->Wait();
    return Ticket->Result();
}

bool OnStoreWriter() { return tOnWriter; }

void SetStoreWaitNotice(StoreWaitNotice Notice) { tWaitNotice = std::move(Notice); }

bool IsStoreFull() { return S().Full.load(std::memory_order_acquire); }

void SetStoreDrainedHook(std::function<void()> Hook) {
    std::lock_guard<std::mutex> L(S().M);
    S().Drained = std::move(Hook);
}

StoreStats CurrentStoreStats() {
    StoreState& St = S();
    std::lock_guard<std::mutex> L(St.M);
    StoreStats R;
    R.WaitingJobs = St.Jobs;
    R.WaitingBytes = St.Bytes;
    R.Writers = St.Writers;
    R.Gathering = St.Gathering;
    R.Ready = St.Ready.size();
    R.PeakJobs = St.PeakJobs;
    R.PeakBytes = St.PeakBytes;
    return R;
}

std::size_t PendingStoreWrites(const void* Marker) {
    StoreState& St = S();
    std::lock_guard<std::mutex> L(St.M);
    if (!Marker) return St.Jobs;
    const auto It = St.PerMarker.find(Marker);
    return It == St.PerMarker.end() ? 0 : It->second;
}

void EndIdleStoreWriters() {
    StoreState& St = S();
    {
        std::lock_guard<std::mutex> L(St.M);
        ++St.EndIdle;
    }
    St.Work.notify_all();
    St.Gathered.notify_all();
}

bool FlushStore(unsigned PerWriteMs, const std::function<void(std::size_t)>& Progress,
                unsigned ProgressEveryMs) {
    using Clock = std::chrono::steady_clock;
    StoreState& St = S();
    std::unique_lock<std::mutex> L(St.M);
    const auto Start = Clock::now();
    auto LastMove = Start, LastReport = Start;
    std::uint64_t SeenEnded = St.Ended;
    while (St.Jobs > 0) {
        if (St.Writers == 0 && AnyRunnableLocked(St)) {
            if (!EnsureWritersLocked(St) && St.Writers == 0) {
                // No thread to be had: the rest is written here.
                ++St.Writers;
                L.unlock();
                WriterLoop();
                L.lock();
                continue;
            }
        }
        St.Changed.wait_for(L, std::chrono::milliseconds(20));
        if (IsMainThread()) {
            L.unlock();
            CheckSynchronize();
            L.lock();
        }
        const auto Now = Clock::now();
        if (St.Ended != SeenEnded) {
            SeenEnded = St.Ended;
            LastMove = Now;
        } else if (Now - LastMove >= std::chrono::milliseconds(PerWriteMs)) {
            return St.Jobs == 0;
        }
        if (Progress && Now - LastReport >= std::chrono::milliseconds(ProgressEveryMs)) {
            LastReport = Now;
            const std::size_t Left = St.Jobs;
            L.unlock();
            Progress(Left);
            L.lock();
        }
    }
    // A request reports before it counts as ended: on the main thread its report, queued by
    // then, runs before the flush returns.
    if (IsMainThread()) {
        L.unlock();
        CheckSynchronize();
    }
    return true;
}

void SetStoreBatchFlush(bool Batched) {
    std::lock_guard<std::mutex> L(S().M);
    S().Batched = Batched;
}

void SetStoreWriteDelayForTest(unsigned DelayMs) {
    std::lock_guard<std::mutex> L(S().M);
    S().DelayMs = DelayMs;
}

void SetStoreGatherForTest(unsigned Ms) {
    std::lock_guard<std::mutex> L(S().M);
    S().Gather = std::chrono::milliseconds(Ms);
}

void SetKeptDescrLingerForTest(unsigned Ms) {
    std::lock_guard<std::mutex> L(S().M);
    S().KeptDescrLinger = std::chrono::milliseconds(Ms);
}

void HoldStoreWritersForTest(bool Hold) {
    std::lock_guard<std::mutex> L(S().M);
    S().Held = Hold;
    S().Changed.notify_all();
}

void SetStoreBeforeRenameForTest(std::function<void()> Hook) {
    std::lock_guard<std::mutex> L(S().M);
    S().BeforeRename = std::move(Hook);
}

}  // namespace tw
