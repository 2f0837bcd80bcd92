// Folder description files: the record walk, the cache of the files read last, and the writes
// the download store makes.
#include "store/descr_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "foundation/datetime.h"
#include "foundation/file_names.h"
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

// The hash of a name, without regard to ASCII letter case.
std::uint32_t NameHash(std::string_view Name) {
    std::uint32_t H = 2166136261u;
    for (const char C : Name) H = (H ^ static_cast<unsigned char>(LowerAsciiChar(C))) * 16777619u;
    return H;
}

bool SameNameAt(std::string_view Content, const DescrRecordView& V, std::string_view Name) {
    if (V.NameLen != Name.size()) return false;
    const char* P = Content.data() + V.Start + kDescrHeaderSize;
    for (std::size_t I = 0; I < Name.size(); ++I)
        if (LowerAsciiChar(P[I]) != LowerAsciiChar(Name[I])) return false;
    return true;
}

// Where each name's record starts: an open table of slots at most three quarters full, each
// the hash of a name (high word) and its record's offset plus one (low word; 0 marks a free
// slot). A name has one slot, its first record's: whoever adds a record has made sure no
// record of the same name is there. The names themselves are not kept here.
class RecordIndex {
public:
    // Calls Visit with the offset of every record whose name hashes as Name does, until it
    // answers true; answers whether one did.
    template <typename VisitFn>
    bool FindCandidates(std::string_view Name, VisitFn&& Visit) const {
        if (slots_.empty()) return false;
        const std::uint64_t Hash = NameHash(Name);
        const std::size_t Mask = slots_.size() - 1;
        for (std::size_t I = std::size_t(Hash) & Mask;; I = (I + 1) & Mask) {
            const std::uint64_t Slot = slots_[I];
            if (Slot == 0) return false;
            if (Slot >> 32 == Hash && Visit(std::size_t(std::uint32_t(Slot) - 1))) return true;
        }
    }

    // Adds the record of a name at Start; false when Start lies past what a slot can hold.
    bool Add(std::string_view Name, std::size_t Start) {
        if (Start >= kMaxOffset) return false;
        if ((count_ + 1) * 4 > slots_.size() * 3) Grow();
        Put(slots_, (std::uint64_t(NameHash(Name)) << 32) | std::uint64_t(Start + 1));
        ++count_;
        return true;
    }

    std::size_t Count() const { return count_; }
    std::size_t Bytes() const { return slots_.capacity() * sizeof(std::uint64_t); }

private:
    static constexpr std::size_t kMaxOffset = 0xFFFFFFFEu;

    static void Put(std::vector<std::uint64_t>& Slots, std::uint64_t Slot) {
        const std::size_t Mask = Slots.size() - 1;
        std::size_t I = std::size_t(Slot >> 32) & Mask;
        while (Slots[I] != 0) I = (I + 1) & Mask;
        Slots[I] = Slot;
    }

    void Grow() {
        std::vector<std::uint64_t> Bigger(slots_.empty() ? 16 : slots_.size() * 2, 0);
        for (const std::uint64_t Slot : slots_)
            if (Slot != 0) Put(Bigger, Slot);
        slots_.swap(Bigger);
    }

    std::vector<std::uint64_t> slots_;
    std::size_t count_ = 0;
};

// A file of more records than this is kept as its index alone: a look-up then reads the
// record it finds from the disk (a flat folder of 10,000 files would otherwise hold a
// megabyte of records in memory for the whole crawl). Smaller files are kept whole.
constexpr std::size_t kDescrWholeRecords = 2048;

// One cached description file: where each name's record starts, and, for a file of a few
// records, its bytes.
struct DescrFile {
    // The whole file while Whole holds; empty otherwise.
    std::string Content;
    bool Whole = true;
    // The file's length as last read or written.
    std::size_t Size = 0;
    RecordIndex Records;
    DescrWalkEnd End;
    // The file the content was read from or written to, as last seen (0 when not known): a file
    // replaced or changed behind the cache is read again before it is written.
    TFileIdentity Seen;
    // False once the file has outgrown the index (the file is then not kept).
    bool Indexed = true;

    explicit DescrFile(std::string Bytes) : Content(std::move(Bytes)), Size(Content.size()) {
        End = WalkDescr(Content, [&](const DescrRecordView& R) {
            const std::string_view Name(Content.data() + R.Start + kDescrHeaderSize, R.NameLen);
            DescrRecordView Same;
            if (!FindWhole(Name, Same)) Indexed = Records.Add(Name, R.Start) && Indexed;
            return true;
        });
    }

    // Name's record in the content of a whole file, if any.
    bool FindWhole(std::string_view Name, DescrRecordView& View) const {
        if (!Whole) return false;
        return Records.FindCandidates(Name, [&](std::size_t Start) {
            View = RecordAt(Content, Start);
            return SameNameAt(Content, View, Name);
        });
    }

    // Rewrites the fixed block at FixedStart (of a whole file; nothing is kept of it otherwise).
    void Patch(std::size_t FixedStart, const std::string& Fixed) {
        if (Whole) Content.replace(FixedStart, Fixed.size(), Fixed);
    }
    // The record written where the file ended (a sound end, not a broken tail), of a name that
    // has no record yet. The content grows by an eighth at a time: a file is not held twice over.
    void Append(const std::string& Record) {
        const std::size_t Start = Size;
        const std::size_t NameLen = U32At(Record, 4);
        Indexed = Indexed &&
                  Records.Add(std::string_view(Record).substr(kDescrHeaderSize, NameLen), Start);
        Size += Record.size();
        if (!Whole) return;
        if (Content.capacity() < Start + Record.size())
            Content.reserve(Start + Record.size() + Start / 8 + 4096);
        Content += Record;
        KeepIndexOnlyWhenLarge();
    }

    // The memory the file holds in the cache.
    std::size_t HeldBytes() const { return Content.capacity() + Records.Bytes(); }

    // Where Name's record lies, as far as memory tells: Known and FixedAt for a whole file;
    // for a file kept by its index, the records whose names hash alike, to be read from it.
    void Examine(std::string_view Name, bool& Known, std::size_t& FixedAt,
                 std::vector<std::size_t>& Candidates) const {
        Known = false;
        Candidates.clear();
        if (Whole) {
            DescrRecordView View;
            Known = FindWhole(Name, View);
            if (Known) FixedAt = View.FixedStart;
            return;
        }
        Records.FindCandidates(Name, [&](std::size_t Start) {
            Candidates.push_back(Start);
            return false;
        });
    }

    // A file of many records keeps its index alone from here on.
    void KeepIndexOnlyWhenLarge() {
        if (Records.Count() > kDescrWholeRecords) ForgetContent();
    }
    // Keeps the index alone from here on.
    void ForgetContent() {
        Whole = false;
        std::string().swap(Content);
    }
};

// Reads up to Length bytes at Offset of the file behind H; false unless all of them came.
bool ReadAt(FileHandle H, char* Out, std::size_t Length, std::int64_t Offset) {
    while (Length > 0) {
        const ssize_t Got = ::pread(H, Out, Length, off_t(Offset));
        if (Got < 0 && errno == EINTR) continue;
        if (Got == 0) errno = EIO;  // the file ended early: changed behind the cache
        if (Got <= 0) return false;
        Out += Got;
        Length -= std::size_t(Got);
        Offset += Got;
    }
    return true;
}

// What reading one record from the disk found.
enum class RecordRead { Match, Other, Failed };

// The record at Start of the file behind H (Size bytes long), when it is a sound record of Name
// (as the walk would find it there): Rec receives it (when given) and FixedAt where its fixed
// block lies. Other for another name or bytes that are no record; Failed when the file could
// not be read (errno set).
RecordRead ReadRecordAt(FileHandle H, std::size_t Size, std::size_t Start, std::string_view Name,
                        TDescr3Rec* Rec, std::size_t& FixedAt) {
    if (Start >= Size || Size - Start < kDescrHeaderSize) return RecordRead::Other;
    char Head[kDescrHeaderSize];
    if (!ReadAt(H, Head, sizeof Head, std::int64_t(Start))) return RecordRead::Failed;
    const std::string_view HeadView(Head, sizeof Head);
    const std::int64_t NameLen = std::int32_t(U32At(HeadView, 4));
    const std::int64_t DataLen = U32At(HeadView, 8);
    if (NameLen != std::int64_t(Name.size())) return RecordRead::Other;
    const std::int64_t Needed = NameLen + DataLen + std::int64_t(kDescrOverhead);
    // The total is checked as the walk checks it: at least the record, within the file.
    const std::int64_t Total = std::int32_t(U32At(HeadView, 0));
    if (Needed > std::int64_t(Size - Start) || Total < 0 || (Total == 0 && NameLen == 0) ||
        (Total != 0 && Total < Needed) || Total > std::int64_t(Size - Start))
        return RecordRead::Other;
    std::string Bytes(std::size_t(Needed), '\0');
    std::memcpy(Bytes.data(), Head, sizeof Head);
    if (!ReadAt(H, Bytes.data() + kDescrHeaderSize, Bytes.size() - kDescrHeaderSize,
                std::int64_t(Start + kDescrHeaderSize)))
        return RecordRead::Failed;
    DescrRecordView View;
    View.Start = 0;
    View.NameLen = std::size_t(NameLen);
    View.DataLen = std::size_t(DataLen);
    View.FixedStart = kDescrHeaderSize + View.NameLen + View.DataLen;
    View.Next = std::size_t(Needed);
    if (!SameNameAt(Bytes, View, Name)) return RecordRead::Other;
    if (Rec) DecodeDescrRecord(Bytes, View, *Rec);
    FixedAt = Start + View.FixedStart;
    return RecordRead::Match;
}

// The description files the cache knows, in two tiers, each most recently used first. The
// whole tier keeps the files' bytes and answers every look-up from memory; a file pushed out of
// it keeps its index in the index tier, which answers that a name is absent and tells a write
// where a new record goes without reading the file (a present name is read from the file). A
// crawl works in many folders side by side (a tree of small folders, breadth first, in all of
// them at once): kept this way, each folder's file is read once, not once per saved file, while
// the folders' indexes fit the index tier's byte budget. Look-ups find a file by its key in a
// hash table. Guarded by DescrCacheLock, which is held for these structures only, never while
// a file is opened, read or written.
class DescrCache {
public:
    // The file of Key, made the most recently used of its tier; null when not cached.
    DescrFile* Find(const std::string& Key) {
        const auto It = byKey_.find(Key);
        if (It == byKey_.end()) return nullptr;
        Entry& E = *It->second;
        List& Tier = E.InWhole ? whole_ : indexed_;
        Tier.splice(Tier.begin(), Tier, It->second);
        return E.File.get();
    }

    // Caches File as Key's (replacing what was cached), the most recently used of all.
    DescrFile* Put(const std::string& Key, std::unique_ptr<DescrFile> File) {
        Drop(Key);
        List& Tier = File->Whole ? whole_ : indexed_;
        Tier.push_front({Key, std::move(File), &Tier == &whole_, 0});
        Entry& E = Tier.front();
        byKey_.emplace(std::string_view(E.Key), Tier.begin());
        Recount(E);
        Trim();
        return E.File.get();
    }

    // Counts Key's file again after it changed (a record added or rewritten) and keeps the
    // bounds; Key's file stays cached.
    void Changed(const std::string& Key) {
        const auto It = byKey_.find(Key);
        if (It == byKey_.end()) return;
        Entry& E = *It->second;
        if (E.InWhole && !E.File->Whole) {
            // Grown into a file kept by its index alone.
            Uncount(E);
            indexed_.splice(indexed_.begin(), whole_, It->second);
            E.InWhole = false;
        }
        Recount(E);
        Trim();
    }

    void Drop(const std::string& Key) {
        const auto It = byKey_.find(Key);
        if (It == byKey_.end()) return;
        const List::iterator At = It->second;
        Uncount(*At);
        byKey_.erase(It);
        (At->InWhole ? whole_ : indexed_).erase(At);
    }

    // 0: the default budget.
    void SetIndexBudget(std::size_t Bytes) {
        indexBudget_ = Bytes != 0 ? Bytes : kDescrIndexBytes;
        Trim();
    }

    void Clear() {
        byKey_.clear();
        whole_.clear();
        indexed_.clear();
        wholeBytes_ = indexedBytes_ = 0;
    }

private:
    struct Entry {
        std::string Key;  // lower-cased path of the file
        std::unique_ptr<DescrFile> File;
        bool InWhole = true;    // which tier holds it
        std::size_t Held = 0;   // the bytes counted for it in its tier's total
    };
    using List = std::list<Entry>;

    // The memory an entry holds beyond its file's bytes and index: the key, the file's own
    // structure, the list's and the hash table's nodes.
    static std::size_t HeldBy(const Entry& E) {
        return E.File->HeldBytes() + E.Key.capacity() + sizeof(Entry) + sizeof(DescrFile) + 96;
    }
    void Uncount(Entry& E) {
        (E.InWhole ? wholeBytes_ : indexedBytes_) -= E.Held;
        E.Held = 0;
    }
    void Recount(Entry& E) {
        Uncount(E);
        E.Held = HeldBy(E);
        (E.InWhole ? wholeBytes_ : indexedBytes_) += E.Held;
    }

    // Beyond the kDescrCacheFiles newest whole files (kept whatever their size), older ones stay
    // whole while they number at most kDescrCacheMoreFiles and hold at most kDescrCacheBytes;
    // the others keep their index. Indexes stay within kDescrIndexBytes, the kDescrCacheFiles
    // newest whatever their size.
    void Trim() {
        while (whole_.size() > kDescrCacheFiles &&
               (whole_.size() > kDescrCacheMoreFiles || wholeBytes_ > kDescrCacheBytes)) {
            Entry& E = whole_.back();
            Uncount(E);
            E.File->ForgetContent();
            E.InWhole = false;
            indexed_.splice(indexed_.begin(), whole_, std::prev(whole_.end()));
            Recount(E);
        }
        while (indexed_.size() > kDescrCacheFiles && indexedBytes_ > indexBudget_) {
            Entry& E = indexed_.back();
            Uncount(E);
            byKey_.erase(std::string_view(E.Key));
            indexed_.pop_back();
        }
    }

    static constexpr std::size_t kDescrCacheMoreFiles = 64;
    static constexpr std::size_t kDescrCacheBytes = 1u << 20;
    // About 200,000 records (2,000 folders of 100 files); an index takes 11 to 21 bytes a record.
    static constexpr std::size_t kDescrIndexBytes = 4u << 20;

    List whole_, indexed_;
    std::unordered_map<std::string_view, List::iterator> byKey_;
    std::size_t wholeBytes_ = 0, indexedBytes_ = 0;
    std::size_t indexBudget_ = kDescrIndexBytes;
};

DescrCache& Cache() {
    static auto* C = new DescrCache();
    return *C;
}

CriticalSection& CacheLock() { return EngineLocks().DescrCacheLock; }

TFileIdentity IdentityOf(FileHandle H) {
    struct stat St {};
    if (::fstat(H, &St) != 0) return {};
    return {std::uint64_t(St.st_dev), std::uint64_t(St.st_ino), std::int64_t(St.st_size),
            std::int64_t(St.st_mtim.tv_sec) * 1000000000 + St.st_mtim.tv_nsec};
}

// ---- Descriptors kept open between records ---------------------------------------------------
//
// A crawl writes a record into the same few description files again and again. The file a
// record was written to stays open for the next one, and that record looks at the file's name
// once (a status that does not follow a link) instead of opening it afresh: the descriptor is
// used only while the name still holds the very file it was left on, unchanged since (device,
// inode, size, modification and change time, a single name). Anything else (the file removed,
// replaced, written, given a second name or another mode by someone else; its folder renamed
// or removed) closes the descriptor and takes the way every first record takes, so what such a
// record does is what it did without the descriptor. A descriptor is taken out of the table
// while its record is written: one writer at a time uses it, and no lock is held across the
// disk. The table holds an eighth of the descriptors the process may open, 2,048 at most (least
// recently used go first), and is emptied once the store has been idle for a second (its last
// writer waits that long for more work while descriptors are kept), at the end of a run and when
// the cache is cleared.

// A share of the descriptors the process may open, between 32 and 2,048: a crawl of a tree of
// small folders writes in all of them at once.
std::atomic<std::size_t> gKeptDescrLimitForTest{0};

std::size_t KeptDescrLimit() {
    static const std::size_t Limit = [] {
        struct rlimit R {};
        if (::getrlimit(RLIMIT_NOFILE, &R) != 0) return std::size_t(32);
        const rlim_t Soft = R.rlim_cur == RLIM_INFINITY ? rlim_t(1) << 20 : R.rlim_cur;
        return std::clamp<std::size_t>(std::size_t(Soft / 8), 32, 2048);
    }();
    const std::size_t ForTest = gKeptDescrLimitForTest.load(std::memory_order_relaxed);
    return ForTest != 0 ? ForTest : Limit;
}

struct KeptDescr {
    std::string Path;  // the system path the descriptor was opened at
    int Fd = -1;
    struct stat Seen {};  // the file as the last record left it
};

std::mutex& KeptMutex() {
    static auto* M = new std::mutex();
    return *M;
}

// Most recently used first, found by path. Guarded by KeptMutex, held for the table only.
struct KeptTable {
    std::list<KeptDescr> Order;
    std::unordered_map<std::string_view, std::list<KeptDescr>::iterator> ByPath;

    // Takes Path's entry out of the table; false when there is none.
    bool Take(const std::string& Path, KeptDescr& Out) {
        const auto It = ByPath.find(Path);
        if (It == ByPath.end()) return false;
        const auto At = It->second;
        ByPath.erase(It);
        Out = std::move(*At);
        Order.erase(At);
        return true;
    }
    void PushFront(KeptDescr K) {
        Order.push_front(std::move(K));
        ByPath.emplace(std::string_view(Order.front().Path), Order.begin());
    }
    int PopBack() {
        const int Fd = Order.back().Fd;
        ByPath.erase(std::string_view(Order.back().Path));
        Order.pop_back();
        return Fd;
    }
};

KeptTable& Kept() {
    static auto* T = new KeptTable();
    return *T;
}

void CloseDescriptors(const std::vector<int>& Fds) {
    // A description file is written with positioned writes and never flushed here: its close
    // has nothing to report that its writes did not (each was checked).
    for (const int Fd : Fds) (void)::close(Fd);
}

// The descriptor left open on Path, taken out of the table; -1 when none is.
int TakeKeptDescr(const std::string& Path, struct stat& Seen) {
    std::lock_guard<std::mutex> L(KeptMutex());
    KeptDescr K;
    if (!Kept().Take(Path, K)) return -1;
    Seen = K.Seen;
    return K.Fd;
}

// Leaves Fd open on Path for the next record, the file as Seen.
void KeepDescr(const std::string& Path, int Fd, const struct stat& Seen) {
    std::vector<int> Closing;
    {
        std::lock_guard<std::mutex> L(KeptMutex());
        auto& K = Kept();
        // Another writer left one meanwhile (two writers outside the store's order).
        if (KeptDescr Old; K.Take(Path, Old)) Closing.push_back(Old.Fd);
        while (K.Order.size() >= KeptDescrLimit()) Closing.push_back(K.PopBack());
        K.PushFront({Path, Fd, Seen});
    }
    CloseDescriptors(Closing);
}

// Path still names the file the descriptor was left on, as it was left.
bool StillAsLeft(const struct stat& Now, const struct stat& Seen) {
    return S_ISREG(Now.st_mode) && Now.st_nlink == 1 && Now.st_dev == Seen.st_dev &&
           Now.st_ino == Seen.st_ino && Now.st_size == Seen.st_size &&
           Now.st_mode == Seen.st_mode && Now.st_mtim.tv_sec == Seen.st_mtim.tv_sec &&
           Now.st_mtim.tv_nsec == Seen.st_mtim.tv_nsec &&
           Now.st_ctim.tv_sec == Seen.st_ctim.tv_sec && Now.st_ctim.tv_nsec == Seen.st_ctim.tv_nsec;
}

// The descriptor left on Path when Path still names that file as it was left (Found receives
// what the look saw); otherwise it is closed and the answer is -1.
int ReuseKeptDescr(const std::string& Path, OpenedFileState& Found) {
    struct stat Seen {};
    const int Fd = TakeKeptDescr(Path, Seen);
    if (Fd < 0) return -1;
    struct stat Now {};
    if (::fstatat(AT_FDCWD, Path.c_str(), &Now, AT_SYMLINK_NOFOLLOW) != 0 ||
        !StillAsLeft(Now, Seen)) {
        CloseDescriptors({Fd});
        return -1;
    }
    Found.Dev = std::uint64_t(Now.st_dev);
    Found.Ino = std::uint64_t(Now.st_ino);
    Found.Size = std::int64_t(Now.st_size);
    Found.MTimeNs = std::int64_t(Now.st_mtim.tv_sec) * 1000000000 + Now.st_mtim.tv_nsec;
    return Fd;
}

// Under the lock.
DescrFile* CachedFile(const std::string& Key) { return Cache().Find(Key); }
DescrFile* PutCached(const std::string& Key, std::unique_ptr<DescrFile> File) {
    return Cache().Put(Key, std::move(File));
}
void DropCached(const std::string& Key) { Cache().Drop(Key); }

// The whole file behind H; false when it cannot be read or is implausibly large.
bool ReadWhole(FileHandle H, std::string& Bytes) {
    const std::int64_t Size = HandleFileSize64(H);
    if (Size < 0 || Size > kDescrMaxFileSize) return false;
    Bytes.resize(std::size_t(Size));
    return Seek64(H, 0) && (Size == 0 || ReadExact(H, Bytes.data(), Size));
}

// The Size bytes of the file behind H, read by position (its size just seen); false when they
// cannot all be read or are implausibly many.
bool ReadWholeAt(FileHandle H, std::int64_t Size, std::string& Bytes) {
    if (Size < 0 || Size > kDescrMaxFileSize) {
        errno = EFBIG;
        return false;
    }
    Bytes.resize(std::size_t(Size));
    return ReadAt(H, Bytes.data(), Bytes.size(), 0);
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
    {
        CriticalSectionGuard Lock(CacheLock());
        Cache().Clear();
    }
    CloseKeptDescrFiles();
}

void CloseKeptDescrFiles() {
    std::vector<int> Closing;
    {
        std::lock_guard<std::mutex> L(KeptMutex());
        for (const KeptDescr& K : Kept().Order) Closing.push_back(K.Fd);
        Kept().ByPath.clear();
        Kept().Order.clear();
    }
    CloseDescriptors(Closing);
}

std::size_t KeptDescrFilesLimit() { return KeptDescrLimit(); }

void SetKeptDescrFilesLimitForTest(std::size_t Limit) {
    gKeptDescrLimitForTest.store(Limit, std::memory_order_relaxed);
}

void SetDescrIndexBudgetForTest(std::size_t Bytes) {
    CriticalSectionGuard Lock(CacheLock());
    Cache().SetIndexBudget(Bytes);
}

std::size_t KeptDescrFiles() {
    std::lock_guard<std::mutex> L(KeptMutex());
    return Kept().Order.size();
}

std::string DescrFolderKey(std::string_view Folder) { return LowerAscii(WithSlash(Folder)); }

namespace {

// What the cache knows of a name.
enum class CachedAnswer {
    NotCached,  // the folder's file is not cached
    Absent,     // the file holds no record of the name
    Found,      // the record, from memory
    OnDisk,     // a file kept by its index: the records at Candidates are to be read from it
};

// Looks Name up in the cached file of Key. For OnDisk, Candidates, Seen and Size tell what to
// read and which file it must be.
CachedAnswer LookUpCached(const std::string& Key, std::string_view Name, TDescr3Rec& Rec,
                          std::vector<std::size_t>& Candidates, TFileIdentity& Seen,
                          std::size_t& Size) {
    CriticalSectionGuard Lock(CacheLock());
    DescrFile* File = CachedFile(Key);
    if (!File) return CachedAnswer::NotCached;
    bool Known = false;
    std::size_t FixedAt = 0;
    File->Examine(Name, Known, FixedAt, Candidates);
    if (File->Whole) {
        if (!Known) return CachedAnswer::Absent;
        DescrRecordView View;
        File->FindWhole(Name, View);
        DecodeDescrRecord(File->Content, View, Rec);
        return CachedAnswer::Found;
    }
    if (Candidates.empty()) return CachedAnswer::Absent;
    Seen = File->Seen;
    Size = File->Size;
    return CachedAnswer::OnDisk;
}

}  // namespace

bool ReadDescrCached(std::string_view Folder, std::string_view FileName, TDescr3Rec& Rec,
                     bool& Known) {
    const std::string Key = LowerAscii(WithSlash(Folder) + kDescrFileName);
    std::vector<std::size_t> Candidates;
    TFileIdentity Seen;
    std::size_t Size = 0;
    const CachedAnswer A = LookUpCached(Key, FileName, Rec, Candidates, Seen, Size);
    Known = A == CachedAnswer::Absent || A == CachedAnswer::Found;
    return A == CachedAnswer::Found;
}

bool ReadDescr(std::string_view Folder, std::string_view FileName, TDescr3Rec& Rec) {
    const std::string Dir = WithSlash(Folder);
    const std::string Path = Dir + kDescrFileName;
    const std::string Key = LowerAscii(Path);
    std::vector<std::size_t> Candidates;
    TFileIdentity CachedSeen;
    std::size_t CachedSize = 0;
    switch (LookUpCached(Key, FileName, Rec, Candidates, CachedSeen, CachedSize)) {
        case CachedAnswer::Found: return true;
        case CachedAnswer::Absent: return false;
        case CachedAnswer::NotCached:
        case CachedAnswer::OnDisk: break;
    }
    // The file is read with no lock held: the records the index points at when it is still the
    // file the cache saw, the whole file otherwise.
    const FileHandle H = OpenFileBeneath(WithoutSlash(Dir), Path, BeneathAccess::Read);
    if (H == InvalidHandle) return false;
    TFileIdentity Seen = IdentityOf(H);
    // Records that all turn out to be of other names (names that hash alike, or a file
    // rewritten in place behind the cache) send the reader to the whole file too.
    if (!Candidates.empty() && Seen.Ino != 0 && Seen == CachedSeen &&
        std::int64_t(CachedSize) == Seen.Size) {
        for (const std::size_t Start : Candidates) {
            std::size_t FixedAt = 0;
            const RecordRead Got = ReadRecordAt(H, CachedSize, Start, FileName, &Rec, FixedAt);
            if (Got == RecordRead::Other) continue;
            CloseFile(H);
            return Got == RecordRead::Match;
        }
    }
    std::string Bytes;
    const bool Ok = Seen.Ino != 0 ? ReadWholeAt(H, Seen.Size, Bytes) : ReadWhole(H, Bytes);
    Seen = IdentityOf(H);
    CloseFile(H);
    if (!Ok) return false;
    auto File = std::make_unique<DescrFile>(std::move(Bytes));
    File->Seen = Seen;
    bool Found = false;
    if (DescrRecordView View; File->FindWhole(FileName, View)) {
        DecodeDescrRecord(File->Content, View, Rec);
        Found = true;
    }
    File->KeepIndexOnlyWhenLarge();
    // Kept for the next reader unless a write came meanwhile (the writer's own entry is newer,
    // or the file changed since it was read).
    const FileHandle Again = OpenFileBeneath(WithoutSlash(Dir), Path, BeneathAccess::Read);
    const bool Unchanged = Again != InvalidHandle && IdentityOf(Again) == Seen;
    if (Again != InvalidHandle) CloseFile(Again);
    if (Unchanged) {
        // An entry that the file changed behind is replaced, unless a writer has renewed it.
        CriticalSectionGuard Lock(CacheLock());
        const DescrFile* Old = CachedFile(Key);
        if (!Old || (!Candidates.empty() && Old->Seen == CachedSeen)) PutCached(Key, std::move(File));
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
    // What the cache knows: where the record lies (or the records to read to find it), or
    // where a new one goes.
    bool Cached = false;
    TFileIdentity CachedSeen;
    std::size_t CachedSize = 0, FixedAt = 0, AppendAt = 0;
    bool Known = false, AfterTail = false;
    std::vector<std::size_t> Candidates;
    {
        CriticalSectionGuard Lock(CacheLock());
        if (DescrFile* File = CachedFile(Key)) {
            Cached = true;
            CachedSeen = File->Seen;
            CachedSize = File->Size;
            File->Examine(Rec.Name, Known, FixedAt, Candidates);
            AfterTail = File->End.BrokenTail;
            AppendAt = AfterTail ? File->End.TailStart : File->Size;
        }
    }
    // The folder is the root: a link planted under the file's name is never written through.
    // A folder that is gone is not made again for its description (ENOENT). The descriptor the
    // last record of this file left open serves while the name still holds that file.
    const std::string SysPath = filenames::SystemPathOf(Path);
    OpenedFileState Found;
    FileHandle H = ReuseKeptDescr(SysPath, Found);
    if (H == InvalidHandle)
        H = OpenFileBeneath(WithoutSlash(Dir), Path, BeneathAccess::CreateInFolder, &Found);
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
        if (Size > 0 && !ReadWholeAt(H, Size, Bytes)) {
            const int Err = errno == 0 ? EIO : errno;
            CloseFile(H);
            errno = Err;
            return false;
        }
        Fresh = std::make_unique<DescrFile>(std::move(Bytes));
        Fresh->Examine(Rec.Name, Known, FixedAt, Candidates);
        Fresh->KeepIndexOnlyWhenLarge();
        AfterTail = Fresh->End.BrokenTail;
        AppendAt = AfterTail ? Fresh->End.TailStart : Fresh->Size;
    }
    // A file kept by its index: the records whose names hash alike are read to find the name's.
    for (const std::size_t Start : Candidates) {
        const RecordRead Got = ReadRecordAt(H, std::size_t(Size), Start, Rec.Name, nullptr, FixedAt);
        if (Got == RecordRead::Other) continue;
        if (Got == RecordRead::Failed) {
            const int Err = errno == 0 ? EIO : errno;
            CloseFile(H);
            errno = Err;
            return false;
        }
        Known = true;
        break;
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
    struct stat AfterStat {};
    const bool AfterKnown = ::fstat(H, &AfterStat) == 0;
    const TFileIdentity After =
        AfterKnown ? TFileIdentity{std::uint64_t(AfterStat.st_dev), std::uint64_t(AfterStat.st_ino),
                                   std::int64_t(AfterStat.st_size),
                                   std::int64_t(AfterStat.st_mtim.tv_sec) * 1000000000 +
                                       AfterStat.st_mtim.tv_nsec}
                   : TFileIdentity{};
    // Kept for the next record only after a sound write to a file of one name.
    if (Written && AfterKnown && S_ISREG(AfterStat.st_mode) && AfterStat.st_nlink == 1)
        KeepDescr(SysPath, H, AfterStat);
    else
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
            if (!File->Indexed)
                DropCached(Key);
            else
                Cache().Changed(Key);
        }
    }
    errno = Err;
    return Written;
}

}  // namespace tw
