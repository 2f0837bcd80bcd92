// Folder description files: the record walk, the cache of the files read last, and the writer
// thread.
#include "store/descr_file.h"

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "foundation/datetime.h"
#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/safe_files.h"
#include "foundation/strsearch.h"
#include "platform/thread.h"
#include "store/engine_globals.h"

namespace tw {

namespace {

// A description file larger than this is not ours (no folder holds that many records).
constexpr std::int64_t kDescrMaxFileSize = 256ll << 20;

std::uint32_t U32At(std::string_view S, std::size_t Pos) {
    const auto* P = reinterpret_cast<const unsigned char*>(S.data() + Pos);
    return std::uint32_t(P[0]) | std::uint32_t(P[1]) << 8 | std::uint32_t(P[2]) << 16 |
           std::uint32_t(P[3]) << 24;
}

void PutU32(std::string& S, std::uint32_t V) {
    for (int I = 0; I < 4; ++I) S += char((V >> (8 * I)) & 0xff);
}

void PutShortString(std::string& S, std::string_view V, std::size_t Max) {
    const std::size_t N = std::min(V.size(), Max);
    S += char(N);
    S.append(V.data(), N);
    S.append(Max - N, '\0');
}

std::string ShortStringAt(std::string_view S, std::size_t Pos, std::size_t Max) {
    const std::size_t N = std::min<std::size_t>(static_cast<unsigned char>(S[Pos]), Max);
    return std::string(S.substr(Pos + 1, N));
}

// The folder with one "\" at its end and no doubled separator inside, so that every spelling
// of a folder finds the same cache entry and the same writes on their way (a second entry for
// one file would keep answering with what it read before the other one's writes).
std::string WithSlash(std::string_view Folder) {
    std::string F;
    F.reserve(Folder.size() + 1);
    for (std::size_t I = 0; I < Folder.size(); ++I) {
        // Two separators at the start (a network name) stay as they are.
        if (Folder[I] == '\\' && I > 1 && F.back() == '\\') continue;
        F += Folder[I];
    }
    if (F.empty() || F.back() != '\\') F += '\\';
    return F;
}

std::string PendingKey(std::string_view Folder, std::string_view Name) {
    return LowerAscii(WithSlash(Folder)) + LowerAscii(Name);
}

std::string WithoutSlash(std::string F) {
    while (F.size() > 1 && F.back() == '\\') F.pop_back();
    return F;
}

// ---- The cache ------------------------------------------------------------------------------

// The device, inode, size and change time of a file (all 0: unknown).
struct TFileIdentity {
    std::uint64_t Dev = 0, Ino = 0;
    std::int64_t Size = 0, MTimeNs = 0;
    bool operator==(const TFileIdentity&) const = default;
};

// One cached description file: its bytes and where each name's record starts (first record of
// a name wins, as in the walk).
struct DescrFile {
    std::string Content;
    std::unordered_map<std::string, DescrRecordView> Records;  // by lower-cased name
    DescrWalkEnd End;
    // The file the content was read from, as a writer last saw it (0 when not known): a file
    // replaced or changed behind the cache is read again before it is written.
    TFileIdentity Seen;

    explicit DescrFile(std::string Bytes) : Content(std::move(Bytes)) {
        End = WalkDescr(Content, [&](const DescrRecordView& R) {
            Records.emplace(LowerAscii(std::string_view(Content).substr(R.Start + 12, R.NameLen)),
                            R);
            return true;
        });
    }
};

struct CacheEntry {
    std::string Key;  // lower-cased path of the file
    std::shared_ptr<DescrFile> File;
};

// Most recently used first; guarded by DescrCacheLock.
std::list<CacheEntry>& Cache() {
    static auto* C = new std::list<CacheEntry>();
    return *C;
}

CriticalSection& CacheLock() { return EngineLocks().DescrCacheLock; }

// Writes of records still on their way on a writer thread, by folder and name (lower case), and
// whether the ".primary" need of the file was settled meanwhile: the last write on its way then
// carries the mark. An entry lives only while a write is on its way. Guarded by CacheLock.
struct TPendingWrite {
    int OnTheWay = 0;
    bool MarkPrimary = false;
};
std::unordered_map<std::string, TPendingWrite>& PendingWrites() {
    static std::unordered_map<std::string, TPendingWrite> M;
    return M;
}

// What tells one state of a description file from another without reading it.
TFileIdentity IdentityOf(FileHandle H) {
    struct stat St {};
    if (::fstat(H, &St) != 0) return {};
    return {std::uint64_t(St.st_dev), std::uint64_t(St.st_ino), std::int64_t(St.st_size),
            std::int64_t(St.st_mtim.tv_sec) * 1000000000 + St.st_mtim.tv_nsec};
}

std::shared_ptr<DescrFile> CachedFile(const std::string& Key) {
    auto& C = Cache();
    for (auto It = C.begin(); It != C.end(); ++It)
        if (It->Key == Key) {
            C.splice(C.begin(), C, It);
            return C.front().File;
        }
    return nullptr;
}

void DropCached(const std::string& Key) {
    Cache().remove_if([&](const CacheEntry& E) { return E.Key == Key; });
}

std::shared_ptr<DescrFile> AddCached(const std::string& Key, std::string Bytes) {
    auto& C = Cache();
    DropCached(Key);
    while (C.size() >= kDescrCacheFiles) C.pop_back();
    C.push_front({Key, std::make_shared<DescrFile>(std::move(Bytes))});
    return C.front().File;
}

// Makes File, the cache entry of Key, private to the caller before it is changed: a reader may
// still walk the snapshot it took (readers take theirs under the lock, so a count of two, the
// cache and the caller, means nobody else holds it). Under the lock.
void Unshare(const std::string& Key, std::shared_ptr<DescrFile>& File) {
    if (File.use_count() <= 2) return;
    auto Copy = std::make_shared<DescrFile>(*File);
    for (auto& E : Cache())
        if (E.Key == Key) E.File = Copy;
    File = Copy;
}

// The whole file behind H; false when it cannot be read or is implausibly large.
bool ReadWhole(FileHandle H, std::string& Bytes) {
    const std::int64_t Size = HandleFileSize64(H);
    if (Size < 0 || Size > kDescrMaxFileSize) return false;
    Bytes.resize(std::size_t(Size));
    return Seek64(H, 0) && (Size == 0 || ReadExact(H, Bytes.data(), Size));
}

std::uint32_t RunDay() {
    const std::int32_t Day = Engine().StartDay;
    return std::uint32_t(Day != 0 ? Day : std::int32_t(std::lround(Now())));
}

int HexValue(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
}

}  // namespace

// ---- The format -----------------------------------------------------------------------------

DescrWalkEnd WalkDescr(std::string_view Content,
                       const std::function<bool(const DescrRecordView&)>& Visit) {
    std::size_t Pos = 0;
    while (Pos < Content.size()) {
        const std::int64_t Remaining = std::int64_t(Content.size() - Pos);
        // A header cut short is a broken tail too: a new record must not be appended after it.
        if (Remaining < std::int64_t(kDescrHeaderSize)) return {true, Pos};
        std::int64_t Total = std::int32_t(U32At(Content, Pos));
        const std::int64_t NameLen = std::int32_t(U32At(Content, Pos + 4));
        const std::int64_t DataLen = U32At(Content, Pos + 8);
        const std::int64_t Body = Remaining - std::int64_t(kDescrHeaderSize);
        if ((NameLen == 0 && Total == 0) || NameLen < 0 || Total < 0 || NameLen > Body ||
            Total > Remaining)
            return {true, Pos};
        const std::int64_t Needed = NameLen + DataLen + std::int64_t(kDescrOverhead);
        if (Total == 0) Total = Needed;
        if (Total < Needed || Total > Remaining) return {true, Pos};
        DescrRecordView R;
        R.Start = Pos;
        R.NameLen = std::size_t(NameLen);
        R.DataLen = std::size_t(DataLen);
        R.FixedStart = Pos + kDescrHeaderSize + R.NameLen + R.DataLen;
        R.Next = Pos + std::size_t(Total);
        if (!Visit(R)) return {};
        Pos = R.Next;
    }
    return {};
}

void DecodeDescrRecord(std::string_view Content, const DescrRecordView& V, TDescr3Rec& Rec) {
    Rec.Name = std::string(Content.substr(V.Start + kDescrHeaderSize, V.NameLen));
    Rec.Data = std::string(Content.substr(V.Start + kDescrHeaderSize + V.NameLen, V.DataLen));
    const std::size_t F = V.FixedStart;
    Rec.Stamp = U32At(Content, F);
    Rec.Modf = ShortStringAt(Content, F + 4, kDescrModfMax);
    Rec.MIME = ShortStringAt(Content, F + 35, kDescrMimeMax);
    Rec.SubD = static_cast<std::uint8_t>(Content[F + 70]);
    Rec.OLen = U32At(Content, F + 71);
    Rec.NeedPrimary = static_cast<std::uint8_t>(Content[F + 75]);
    if (Rec.Modf.find_first_of("\r\n") != std::string::npos) Rec.Modf.clear();
}

std::string EncodeDescrFixed(const TDescr3Rec& Rec) {
    std::string S;
    S.reserve(kDescrFixedSize);
    PutU32(S, Rec.Stamp);
    PutShortString(S, Rec.Modf, kDescrModfMax);
    PutShortString(S, Rec.MIME, kDescrMimeMax);
    S += char(Rec.SubD);
    PutU32(S, Rec.OLen);
    S += char(Rec.NeedPrimary);
    return S;
}

std::string EncodeDescrRecord(const TDescr3Rec& Rec) {
    std::string S;
    PutU32(S, std::uint32_t(Rec.Name.size() + Rec.Data.size() + kDescrOverhead));
    PutU32(S, std::uint32_t(Rec.Name.size()));
    PutU32(S, std::uint32_t(Rec.Data.size()));
    S += Rec.Name;
    S += Rec.Data;
    S += EncodeDescrFixed(Rec);
    return S;
}

// ---- Reading and writing --------------------------------------------------------------------

void ClearDescr(TDescr3Rec& Rec) { Rec = TDescr3Rec{}; }

void ClearDescrCache() {
    CriticalSectionGuard Lock(CacheLock());
    Cache().clear();
}

bool ReadDescr(std::string_view Folder, std::string_view FileName, TDescr3Rec& Rec) {
    const std::string Dir = WithSlash(Folder);
    const std::string Path = Dir + kDescrFileName;
    const std::string Key = LowerAscii(Path);
    std::shared_ptr<DescrFile> File;
    {
        CriticalSectionGuard Lock(CacheLock());
        File = CachedFile(Key);
        if (!File) {
            const FileHandle H = OpenFileBeneath(WithoutSlash(Dir), Path, BeneathAccess::Read);
            if (H == InvalidHandle) return false;
            std::string Bytes;
            const bool Ok = ReadWhole(H, Bytes);
            const TFileIdentity Seen = IdentityOf(H);
            CloseFile(H);
            if (!Ok) return false;
            File = AddCached(Key, std::move(Bytes));
            File->Seen = Seen;
        }
    }
    // The snapshot is never changed while shared (writers copy it first).
    const auto It = File->Records.find(LowerAscii(FileName));
    if (It == File->Records.end()) return false;
    DecodeDescrRecord(File->Content, It->second, Rec);
    return true;
}

namespace {

// The folder and name of a file path, escapes decoded as ReadDescrForPath says; false for a
// path without "\\".
bool SplitDescrPath(std::string_view Path, std::string& Folder, std::string& Name) {
    std::string Decoded;
    Decoded.reserve(Path.size());
    for (std::size_t I = 0; I < Path.size(); ++I) {
        if (Path[I] == '%' && I + 2 < Path.size()) {
            const int Hi = HexValue(Path[I + 1]), Lo = HexValue(Path[I + 2]);
            const int V = Hi * 16 + Lo;
            if (Hi >= 0 && Lo >= 0 &&
                (Hi >= 8 || V == 0x20 || V == 0x28 || V == 0x29 || V == 0x5B || V == 0x5D)) {
                Decoded += char(V);
                I += 2;
                continue;
            }
        }
        Decoded += Path[I];
    }
    const std::size_t Cut = Decoded.rfind('\\');
    if (Cut == std::string::npos) return false;
    Folder = Decoded.substr(0, Cut);
    Name = Decoded.substr(Cut + 1);
    return true;
}

}  // namespace

bool ReadDescrForPath(std::string_view Path, TDescr3Rec& Rec) {
    std::string Folder, Name;
    return SplitDescrPath(Path, Folder, Name) && ReadDescr(Folder, Name, Rec);
}

void MarkDescrPrimaryDoneForPath(std::string_view Path, bool Utf8) {
    std::string Folder, Name;
    if (!SplitDescrPath(Path, Folder, Name)) return;
    CriticalSectionGuard Lock(CacheLock());
    const auto It = PendingWrites().find(PendingKey(Folder, Name));
    if (It != PendingWrites().end()) {
        It->second.MarkPrimary = true;
        return;
    }
    TDescr3Rec D;
    if (ReadDescr(Folder, Name, D) && D.NeedPrimary != 1) {
        D.NeedPrimary = 1;
        WriteDescr(Folder, D, Utf8);
    }
}

void WriteDescr(std::string_view Folder, TDescr3Rec& Rec, bool /*Utf8*/) {
    if (Engine().SkipDescr) return;
    Rec.Stamp = RunDay();
    const std::string Dir = WithSlash(Folder);
    const std::string Path = Dir + kDescrFileName;
    const std::string Key = LowerAscii(Path);
    if (!DirectoryExistsW(Dir)) return;
    CriticalSectionGuard Lock(CacheLock());
    if (const auto P = PendingWrites().find(PendingKey(Folder, Rec.Name));
        P != PendingWrites().end() && P->second.MarkPrimary)
        Rec.NeedPrimary = 1;
    // The folder is the root: a link planted under the file's name is never written through.
    const FileHandle H = OpenFileBeneath(WithoutSlash(Dir), Path, BeneathAccess::CreateReadWrite);
    if (H == InvalidHandle) return;
    const TFileIdentity Before = IdentityOf(H);
    const std::int64_t Size = Before.Ino != 0 ? Before.Size : HandleFileSize64(H);
    std::shared_ptr<DescrFile> File;
    if (Size > 0) {
        File = CachedFile(Key);
        // A file changed or replaced behind the cache (another process, a copy of the folder) is
        // read again: a record added to stale bytes would be written where another one lies.
        if (File && (std::int64_t(File->Content.size()) != Size ||
                     (File->Seen.Ino != 0 && !(File->Seen == Before))))
            File.reset();
        if (!File) {
            std::string Bytes;
            if (ReadWhole(H, Bytes)) {
                File = AddCached(Key, std::move(Bytes));
                File->Seen = Before;
            }
        }
        if (!File) {
            CloseFile(H);
            return;
        }
    }
    const auto It = File ? File->Records.find(LowerAscii(Rec.Name)) : decltype(File->Records.end()){};
    if (File && It != File->Records.end()) {
        // Described again: only the fixed block changes, in the file and in the cached copy.
        const std::size_t FixedStart = It->second.FixedStart;
        const std::string Fixed = EncodeDescrFixed(Rec);
        if (Seek64(H, std::int64_t(FixedStart)) && WriteExact(H, Fixed.data(), std::int64_t(Fixed.size()))) {
            Unshare(Key, File);
            File->Content.replace(FixedStart, Fixed.size(), Fixed);
        } else {
            DropCached(Key);
        }
    } else {
        const bool AfterTail = File && File->End.BrokenTail;
        const std::int64_t At =
            AfterTail ? std::int64_t(File->End.TailStart) : std::max<std::int64_t>(Size, 0);
        const std::string Record = EncodeDescrRecord(Rec);
        const bool Written =
            Seek64(H, At) && WriteExact(H, Record.data(), std::int64_t(Record.size()));
        if (Written && File && !AfterTail) {
            // Appended: the cached copy grows by the same record, so a folder described file
            // after file is not read back from the disk for every new file.
            Unshare(Key, File);
            DescrRecordView V;
            V.Start = std::size_t(At);
            V.NameLen = Rec.Name.size();
            V.DataLen = Rec.Data.size();
            V.FixedStart = V.Start + kDescrHeaderSize + V.NameLen + V.DataLen;
            V.Next = V.Start + Record.size();
            File->Content += Record;
            File->Records.emplace(LowerAscii(Rec.Name), V);
        } else {
            DropCached(Key);
        }
    }
    // The cached copy now stands for the file as this write left it.
    if (File && CachedFile(Key) == File) File->Seen = IdentityOf(H);
    CloseFile(H);
}

// ---- The writer ----------------------------------------------------------------------------

namespace {

// One write handed to the writer: in this order, a file to delete, a record to write into a
// folder (made first when missing) and a file to copy.
struct TDescrJob {
    TDescr3Rec Rec;
    std::string Folder, DeletePath, CopyDest, CopySource;
    bool Utf8 = false;
};

// The jobs in the order they were handed over, run one at a time by one writer (so two writes
// of one folder's file never meet, and none waits behind a thread of its own that could not be
// made). The writer runs while there is work and ends when the list is empty; the next job
// starts a new one. Guarded by Mutex; Changed is signalled whenever a job ends or the writer
// ends.
struct TDescrQueue {
    std::mutex Mutex;
    std::condition_variable Changed;
    std::deque<TDescrJob> Jobs;
    bool WriterRunning = false;
    bool Busy = false;          // the writer is in a job
    std::uint64_t Done = 0;     // jobs ended since the start
    bool Held = false;          // test seam: the writer waits before its next job
};

TDescrQueue& Writes() {
    static auto* Q = new TDescrQueue();
    return *Q;
}

void OnTheWay(const std::string& Folder, const std::string& Name) {
    CriticalSectionGuard Lock(CacheLock());
    ++PendingWrites()[PendingKey(Folder, Name)].OnTheWay;
}

void Arrived(const std::string& Folder, const std::string& Name) {
    CriticalSectionGuard Lock(CacheLock());
    const auto It = PendingWrites().find(PendingKey(Folder, Name));
    if (It != PendingWrites().end() && --It->second.OnTheWay <= 0) PendingWrites().erase(It);
}

// The copy is made under a temporary name and renamed into place whole: a copy cut short (a
// crash, a full disk) never stands under the final name, where it would be kept for good
// because an existing destination is never copied again.
void CopyWhole(const std::string& Source, const std::string& Dest) {
    const std::size_t Cut = Dest.rfind('\\');
    if (Cut == std::string::npos) return;
    const std::string DestFolder = Dest.substr(0, Cut);
    ForceDirectoriesFull(DestFolder);
    const FileHandle In = OpenFileRead(Source);
    if (In == InvalidHandle) return;
    AtomicFileWriter Out;
    bool Ok = Out.Open(DestFolder, Dest);
    std::string Buf(256 * 1024, '\0');
    while (Ok) {
        std::int64_t Got = 0;
        if (!ReadSome(In, Buf.data(), std::int64_t(Buf.size()), Got)) Ok = false;
        else if (Got == 0) break;
        else Ok = Out.Write(Buf.data(), Got);
    }
    CloseFile(In);
    if (Ok && Out.Commit()) SetFileDateTime(Dest, GetFileDateTime(Source));
}

void RunJob(TDescrJob& J) {
    try {
        if (!J.DeletePath.empty()) DeleteFile(J.DeletePath);
        if (!J.Folder.empty()) {
            ForceDirectoriesFull(WithoutSlash(J.Folder));
            // The write and its arrival are one step for a mark set meanwhile.
            CriticalSectionGuard Lock(CacheLock());
            WriteDescr(J.Folder, J.Rec, J.Utf8);
            Arrived(J.Folder, J.Rec.Name);
        }
        if (!J.CopyDest.empty() && !J.CopySource.empty() && FileExistsNotDir(J.CopySource) &&
            !PathExists(J.CopyDest))
            CopyWhole(J.CopySource, J.CopyDest);
    } catch (...) {
        // Out of memory: this record is not written; the mark on its way is let go.
        if (!J.Folder.empty()) Arrived(J.Folder, J.Rec.Name);
    }
}

// Takes the next job; false (and the writer counted as gone) when there is none.
bool NextJob(TDescrQueue& Q, TDescrJob& J) {
    std::unique_lock<std::mutex> Lock(Q.Mutex);
    Q.Changed.wait(Lock, [&] { return !Q.Held; });
    if (Q.Jobs.empty()) {
        Q.WriterRunning = false;
        Q.Changed.notify_all();
        return false;
    }
    J = std::move(Q.Jobs.front());
    Q.Jobs.pop_front();
    Q.Busy = true;
    return true;
}

void JobEnded(TDescrQueue& Q) {
    std::lock_guard<std::mutex> Lock(Q.Mutex);
    Q.Busy = false;
    ++Q.Done;
    Q.Changed.notify_all();
}

class TDescrWriter : public Thread {
protected:
    void Execute() override {
        TDescrQueue& Q = Writes();
        TDescrJob J;
        while (NextJob(Q, J)) {
            RunJob(J);
            JobEnded(Q);
        }
    }
};

// Starts a writer when jobs wait and none runs; under Q.Mutex. False when no thread could be
// made (the jobs stay listed for the next attempt).
bool EnsureWriter(TDescrQueue& Q) {
    if (Q.WriterRunning || Q.Jobs.empty()) return true;
    try {
        auto* T = new TDescrWriter();
        T->SetFreeOnTerminate(true);
        Q.WriterRunning = true;
        if (T->Start()) return true;
        Q.WriterRunning = false;
        delete T;
    } catch (...) {
        Q.WriterRunning = false;
    }
    return false;
}

}  // namespace

void StartDescrThread(std::string_view Folder, const TDescr3Rec& Rec, std::string_view DeletePath,
                      bool Utf8, std::string_view CopyDest, std::string_view CopySource) {
    try {
        TDescrJob J;
        J.Rec = Rec;
        J.Folder = std::string(Folder);
        J.DeletePath = std::string(DeletePath);
        J.CopyDest = std::string(CopyDest);
        J.CopySource = std::string(CopySource);
        J.Utf8 = Utf8;
        if (!J.Folder.empty()) OnTheWay(J.Folder, J.Rec.Name);
        TDescrQueue& Q = Writes();
        std::lock_guard<std::mutex> Lock(Q.Mutex);
        Q.Jobs.push_back(std::move(J));
        EnsureWriter(Q);
    } catch (...) {
        // Out of memory: the description is simply not written.
    }
}

std::size_t PendingDescrWrites() {
    TDescrQueue& Q = Writes();
    std::lock_guard<std::mutex> Lock(Q.Mutex);
    return Q.Jobs.size() + (Q.Busy ? 1 : 0);
}

bool FlushDescrWrites(unsigned PerWriteMs, const std::function<void(std::size_t)>& Progress,
                      unsigned ProgressEveryMs) {
    using Clock = std::chrono::steady_clock;
    TDescrQueue& Q = Writes();
    std::unique_lock<std::mutex> Lock(Q.Mutex);
    const auto Start = Clock::now();
    auto LastMove = Start, LastReport = Start;
    std::uint64_t SeenDone = Q.Done;
    while (!Q.Jobs.empty() || Q.Busy || Q.WriterRunning) {
        if (!Q.WriterRunning && !Q.Jobs.empty() && !EnsureWriter(Q)) {
            // No thread to be had: the rest is written here, one job at a time.
            TDescrJob J = std::move(Q.Jobs.front());
            Q.Jobs.pop_front();
            Q.Busy = true;
            Lock.unlock();
            RunJob(J);
            Lock.lock();
            Q.Busy = false;
            ++Q.Done;
            continue;
        }
        Q.Changed.wait_for(Lock, std::chrono::milliseconds(20));
        const auto Now = Clock::now();
        if (Q.Done != SeenDone) {
            SeenDone = Q.Done;
            LastMove = Now;
        } else if (Now - LastMove >= std::chrono::milliseconds(PerWriteMs)) {
            return Q.Jobs.empty() && !Q.Busy;
        }
        if (Progress && Now - LastReport >= std::chrono::milliseconds(ProgressEveryMs)) {
            LastReport = Now;
            const std::size_t Left = Q.Jobs.size() + (Q.Busy ? 1 : 0);
            Lock.unlock();
            Progress(Left);
            Lock.lock();
        }
    }
    return true;
}

void HoldDescrWriterForTest(bool Hold) {
    TDescrQueue& Q = Writes();
    std::lock_guard<std::mutex> Lock(Q.Mutex);
    Q.Held = Hold;
    Q.Changed.notify_all();
}

}  // namespace tw
