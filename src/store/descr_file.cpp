// Folder description files: the record walk, the cache of the files read last, and the writes
// the download store makes.
#include "store/descr_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <list>
#include <memory>
#include <vector>

#include "foundation/datetime.h"
#include "foundation/file_util.h"
#include "foundation/safe_files.h"
#include "foundation/strsearch.h"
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

// The record that starts at Start, which a walk of the content found sound.
DescrRecordView RecordAt(std::string_view Content, std::size_t Start) {
    DescrRecordView V;
    V.Start = Start;
    V.NameLen = U32At(Content, Start + 4);
    V.DataLen = U32At(Content, Start + 8);
    V.FixedStart = Start + kDescrHeaderSize + V.NameLen + V.DataLen;
    const std::size_t Total = U32At(Content, Start);
    V.Next = Start + (Total != 0 ? Total : V.NameLen + V.DataLen + kDescrOverhead);
    return V;
}

// Where each name's record starts, found without regard to ASCII letter case: an open table of
// record offsets (plus one; 0 marks a free slot) at most half full. The names are compared in
// the content itself, so a record costs a few bytes here rather than a copy of its name.
class RecordIndex {
public:
    // The record of Name in Content, if any.
    const DescrRecordView* Find(std::string_view Content, std::string_view Name,
                                DescrRecordView& View) const {
        if (slots_.empty()) return nullptr;
        const std::size_t Mask = slots_.size() - 1;
        for (std::size_t I = Hash(Name) & Mask;; I = (I + 1) & Mask) {
            if (slots_[I] == 0) return nullptr;
            View = RecordAt(Content, slots_[I] - 1);
            if (SameName(Content, View, Name)) return &View;
        }
    }

    // Adds the record at View unless a record of the same name is there: the first one wins,
    // as in the walk. False when the content has grown past what the table can point into.
    bool Add(std::string_view Content, const DescrRecordView& View) {
        if (View.Start >= kMaxOffset) return false;
        if ((count_ + 1) * 2 > slots_.size()) Grow(Content);
        const std::string_view Name = Content.substr(View.Start + kDescrHeaderSize, View.NameLen);
        const std::size_t Mask = slots_.size() - 1;
        for (std::size_t I = Hash(Name) & Mask;; I = (I + 1) & Mask) {
            if (slots_[I] == 0) {
                slots_[I] = std::uint32_t(View.Start + 1);
                ++count_;
                return true;
            }
            if (SameName(Content, RecordAt(Content, slots_[I] - 1), Name)) return true;
        }
    }

private:
    static constexpr std::size_t kMaxOffset = 0xFFFFFFFEu;

    static std::size_t Hash(std::string_view Name) {
        std::uint32_t H = 2166136261u;
        for (const char C : Name) H = (H ^ static_cast<unsigned char>(LowerAsciiChar(C))) * 16777619u;
        return H;
    }

    static bool SameName(std::string_view Content, const DescrRecordView& V, std::string_view Name) {
        if (V.NameLen != Name.size()) return false;
        const char* P = Content.data() + V.Start + kDescrHeaderSize;
        for (std::size_t I = 0; I < Name.size(); ++I)
            if (LowerAsciiChar(P[I]) != LowerAsciiChar(Name[I])) return false;
        return true;
    }

    void Grow(std::string_view Content) {
        std::vector<std::uint32_t> Old;
        Old.swap(slots_);
        slots_.assign(Old.empty() ? 16 : Old.size() * 2, 0);
        const std::size_t Mask = slots_.size() - 1;
        for (const std::uint32_t Slot : Old) {
            if (Slot == 0) continue;
            const DescrRecordView V = RecordAt(Content, Slot - 1);
            std::size_t I = Hash(Content.substr(V.Start + kDescrHeaderSize, V.NameLen)) & Mask;
            while (slots_[I] != 0) I = (I + 1) & Mask;
            slots_[I] = Slot;
        }
    }

    std::vector<std::uint32_t> slots_;
    std::size_t count_ = 0;
};

// One cached description file: its bytes and where each name's record starts.
struct DescrFile {
    std::string Content;
    RecordIndex Records;
    DescrWalkEnd End;
    // The file the content was read from or written to, as last seen (0 when not known): a file
    // replaced or changed behind the cache is read again before it is written.
    TFileIdentity Seen;
    // False once the content has outgrown the index (the file is then not kept).
    bool Indexed = true;

    explicit DescrFile(std::string Bytes) : Content(std::move(Bytes)) {
        End = WalkDescr(Content, [&](const DescrRecordView& R) {
            Indexed = Records.Add(Content, R) && Indexed;
            return true;
        });
    }

    // Name's record, if any.
    const DescrRecordView* Find(std::string_view Name, DescrRecordView& View) const {
        return Records.Find(Content, Name, View);
    }

    // Rewrites the fixed block at FixedStart.
    void Patch(std::size_t FixedStart, const std::string& Fixed) {
        Content.replace(FixedStart, Fixed.size(), Fixed);
    }
    // The record of Rec written at At, where the content ended (a sound end, not a broken tail).
    // The content grows by an eighth at a time: a large folder's file is not held twice over.
    void Append(const std::string& Record) {
        const std::size_t Start = Content.size();
        if (Content.capacity() < Start + Record.size())
            Content.reserve(Start + Record.size() + Start / 8 + 4096);
        Content += Record;
        Indexed = Indexed && Records.Add(Content, RecordAt(Content, Start));
    }
};

struct CacheEntry {
    std::string Key;  // lower-cased path of the file
    std::unique_ptr<DescrFile> File;
};

// Most recently used first. Guarded by DescrCacheLock, which is held for these lists only,
// never while a file is opened, read or written.
std::list<CacheEntry>& Cache() {
    static auto* C = new std::list<CacheEntry>();
    return *C;
}

CriticalSection& CacheLock() { return EngineLocks().DescrCacheLock; }

TFileIdentity IdentityOf(FileHandle H) {
    struct stat St {};
    if (::fstat(H, &St) != 0) return {};
    return {std::uint64_t(St.st_dev), std::uint64_t(St.st_ino), std::int64_t(St.st_size),
            std::int64_t(St.st_mtim.tv_sec) * 1000000000 + St.st_mtim.tv_nsec};
}

// Under the lock.
DescrFile* CachedFile(const std::string& Key) {
    auto& C = Cache();
    for (auto It = C.begin(); It != C.end(); ++It)
        if (It->Key == Key) {
            C.splice(C.begin(), C, It);
            return C.front().File.get();
        }
    return nullptr;
}

// Beyond the kDescrCacheFiles newest files (kept whatever their size), older ones stay while
// all together hold at most this many bytes: a crawl works in many small folders side by side,
// and each would otherwise be read again for nearly every file saved there.
constexpr std::size_t kDescrCacheMoreFiles = 64;
constexpr std::size_t kDescrCacheBytes = 1u << 20;

// Under the lock.
DescrFile* PutCached(const std::string& Key, std::unique_ptr<DescrFile> File) {
    auto& C = Cache();
    C.remove_if([&](const CacheEntry& E) { return E.Key == Key; });
    std::size_t Held = File->Content.capacity();
    for (const CacheEntry& E : C) Held += E.File->Content.capacity();
    while (C.size() >= kDescrCacheMoreFiles ||
           (C.size() >= kDescrCacheFiles && Held > kDescrCacheBytes)) {
        Held -= C.back().File->Content.capacity();
        C.pop_back();
    }
    C.push_front({Key, std::move(File)});
    return C.front().File.get();
}

// Under the lock.
void DropCached(const std::string& Key) {
    Cache().remove_if([&](const CacheEntry& E) { return E.Key == Key; });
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

std::string DescrFolderKey(std::string_view Folder) { return LowerAscii(WithSlash(Folder)); }

namespace {

// Looks Name up in the cached file of Key; Found tells whether the file was cached at all.
bool LookUpCached(const std::string& Key, std::string_view Name, TDescr3Rec& Rec, bool& Cached) {
    CriticalSectionGuard Lock(CacheLock());
    DescrFile* File = CachedFile(Key);
    Cached = File != nullptr;
    if (!File) return false;
    DescrRecordView View;
    if (!File->Find(Name, View)) return false;
    DecodeDescrRecord(File->Content, View, Rec);
    return true;
}

}  // namespace

bool ReadDescrCached(std::string_view Folder, std::string_view FileName, TDescr3Rec& Rec,
                     bool& Known) {
    const std::string Key = LowerAscii(WithSlash(Folder) + kDescrFileName);
    return LookUpCached(Key, FileName, Rec, Known);
}

bool ReadDescr(std::string_view Folder, std::string_view FileName, TDescr3Rec& Rec) {
    const std::string Dir = WithSlash(Folder);
    const std::string Path = Dir + kDescrFileName;
    const std::string Key = LowerAscii(Path);
    bool Cached = false;
    if (LookUpCached(Key, FileName, Rec, Cached)) return true;
    if (Cached) return false;
    // Not cached: the file is read with no lock held.
    const FileHandle H = OpenFileBeneath(WithoutSlash(Dir), Path, BeneathAccess::Read);
    if (H == InvalidHandle) return false;
    std::string Bytes;
    const bool Ok = ReadWhole(H, Bytes);
    const TFileIdentity Seen = IdentityOf(H);
    CloseFile(H);
    if (!Ok) return false;
    auto File = std::make_unique<DescrFile>(std::move(Bytes));
    File->Seen = Seen;
    bool Found = false;
    if (DescrRecordView View; File->Find(FileName, View)) {
        DecodeDescrRecord(File->Content, View, Rec);
        Found = true;
    }
    // Kept for the next reader unless a write came meanwhile (the writer's own entry is newer,
    // or the file changed since it was read).
    const FileHandle Again = OpenFileBeneath(WithoutSlash(Dir), Path, BeneathAccess::Read);
    const bool Unchanged = Again != InvalidHandle && IdentityOf(Again) == Seen;
    if (Again != InvalidHandle) CloseFile(Again);
    if (Unchanged) {
        CriticalSectionGuard Lock(CacheLock());
        if (!CachedFile(Key)) PutCached(Key, std::move(File));
    }
    return Found;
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

bool SplitDescrForPath(std::string_view Path, std::string& Folder, std::string& Name) {
    return SplitDescrPath(Path, Folder, Name);
}

bool WriteDescr(std::string_view Folder, TDescr3Rec& Rec, bool /*Utf8*/) {
    if (Engine().SkipDescr) return true;
    Rec.Stamp = RunDay();
    const std::string Dir = WithSlash(Folder);
    const std::string Path = Dir + kDescrFileName;
    const std::string Key = LowerAscii(Path);
    // What the cache knows: where the record lies, or where a new one goes.
    bool Cached = false;
    TFileIdentity CachedSeen;
    std::size_t CachedSize = 0, FixedAt = 0, AppendAt = 0;
    bool Known = false, AfterTail = false;
    {
        CriticalSectionGuard Lock(CacheLock());
        if (DescrFile* File = CachedFile(Key)) {
            Cached = true;
            CachedSeen = File->Seen;
            CachedSize = File->Content.size();
            DescrRecordView View;
            Known = File->Find(Rec.Name, View) != nullptr;
            if (Known) FixedAt = View.FixedStart;
            AfterTail = File->End.BrokenTail;
            AppendAt = AfterTail ? File->End.TailStart : File->Content.size();
        }
    }
    // The folder is the root: a link planted under the file's name is never written through.
    // A folder that is gone is not made again for its description (ENOENT).
    OpenedFileState Found;
    const FileHandle H =
        OpenFileBeneath(WithoutSlash(Dir), Path, BeneathAccess::CreateInFolder, &Found);
    if (H == InvalidHandle) {
        if (errno == ENOTDIR) errno = ENOENT;  // a file in the folder's place: no folder there
        return false;
    }
    const TFileIdentity Before{Found.Dev, Found.Ino, Found.Size, Found.MTimeNs};
    const std::int64_t Size = Before.Ino != 0 ? Before.Size : HandleFileSize64(H);
    // A file changed or replaced behind the cache (another process, a copy of the folder) is
    // read again: a record added to stale bytes would be written where another one lies.
    std::unique_ptr<DescrFile> Fresh;
    if (!Cached || std::int64_t(CachedSize) != Size ||
        (CachedSeen.Ino != 0 && !(CachedSeen == Before))) {
        std::string Bytes;
        if (Size > 0 && !ReadWhole(H, Bytes)) {
            const int Err = errno == 0 ? EIO : errno;
            CloseFile(H);
            errno = Err;
            return false;
        }
        Fresh = std::make_unique<DescrFile>(std::move(Bytes));
        DescrRecordView View;
        Known = Fresh->Find(Rec.Name, View) != nullptr;
        if (Known) FixedAt = View.FixedStart;
        AfterTail = Fresh->End.BrokenTail;
        AppendAt = AfterTail ? Fresh->End.TailStart : Fresh->Content.size();
    }
    // Described again: only the fixed block changes; otherwise a whole record is added at the
    // end (or over a broken tail).
    const std::string Bytes = Known ? EncodeDescrFixed(Rec) : EncodeDescrRecord(Rec);
    const std::int64_t At = std::int64_t(Known ? FixedAt : AppendAt);
    // One positioned write: a record is a few hundred bytes at most.
    ssize_t Put;
    do {
        Put = ::pwrite(H, Bytes.data(), Bytes.size(), off_t(At));
    } while (Put < 0 && errno == EINTR);
    if (Put >= 0 && std::size_t(Put) != Bytes.size()) errno = ENOSPC;  // a short write: no room
    const bool Written = Put >= 0 && std::size_t(Put) == Bytes.size();
    const int Err = errno;
    const TFileIdentity After = IdentityOf(H);
    CloseFile(H);
    {
        CriticalSectionGuard Lock(CacheLock());
        DescrFile* File = Fresh ? nullptr : CachedFile(Key);
        if (!Written || (!Fresh && !File) || (!Known && AfterTail)) {
            // A failed write, or one over a broken tail: the next reader reads the file again.
            DropCached(Key);
        } else {
            if (Fresh) File = PutCached(Key, std::move(Fresh));
            if (Known)
                File->Patch(FixedAt, Bytes);
            else
                File->Append(Bytes);
            File->Seen = After;
            // A file grown past what its index can point into is read again when next needed.
            if (!File->Indexed) DropCached(Key);
        }
    }
    errno = Err;
    return Written;
}

}  // namespace tw
