// Overflow folders: the overload test, the name sets and their scan thread, and the lookups.
#include "store/overflow_dirs.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <unordered_map>

#include "foundation/file_names.h"
#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/hash_strings.h"
#include "foundation/program_options.h"
#include "foundation/safe_files.h"
#include "foundation/string_list.h"
#include "foundation/strsearch.h"
#include "foundation/web_util.h"
#include "foundation/thread_random.h"
#include "platform/thread.h"
#include "store/download_store.h"
#include "store/engine_globals.h"
#include "store/project.h"

namespace tw {

namespace {

std::atomic<bool> SkipCache{false};

std::string TrimSlash(std::string_view Folder) {
    std::string F(Folder);
    while (F.size() > 1 && F.back() == '\\') F.pop_back();
    return F;
}

std::string Join(const std::string& Folder, std::string_view Name) {
    return Folder + "\\" + std::string(Name);
}

bool HasMarker(const std::string& Folder) {
    return FileExistsNotDir(Join(Folder, kOverflowMarkerFile)) ||
           DirectoryExistsW(Join(Folder, kFirstOverflowFolder));
}

// ---- Shared state: per-folder entries in striped maps -------------------------------------------
//
// Each folder (keyed by the exact path its disk checks use) has an entry in one of kStripes maps,
// chosen by the key's hash; a stripe's mutex guards its map only, and no disk work is done while
// one is held, so look-ups of different folders never wait for each other or for the disk. The
// scan queue and the scan thread's state have a mutex of their own, never held together with a
// stripe's.
//
// What an entry remembers:
//   - Marker: whether the folder was seen with a marker. Markers are only ever added, so "present"
//     is kept for good. "Absent" is kept too, because every marker made while the program runs
//     is made here (IsFolderOverloaded updates the entry) -- except that a new file sent to an
//     overflow folder may create "%&Ovr0": once FindOverflowFolder has answered an overflow folder
//     for a new file of the folder, its absence is asked of the disk every time again.
//   - Exists: the folder was seen as a folder (folders of the store are not removed during a run).
//   - The name set and whether it is asked for (queued or being built) or ready.

// Folders remembered at most (over all stripes); beyond it answers come from the disk.
constexpr std::size_t kStripes = 64;
constexpr std::size_t kMaxRememberedFolders = std::size_t(1) << 20;
constexpr std::size_t kMaxFoldersPerStripe = kMaxRememberedFolders / kStripes;

enum class MarkerSeen : std::uint8_t { Unknown, Absent, Present };
enum class NameSetState : std::uint8_t { None, Asked, Ready };

struct FolderEntry {
    MarkerSeen Marker = MarkerSeen::Unknown;
    bool AbsenceUnsure = false;
    bool Exists = false;
    NameSetState Set = NameSetState::None;
    std::shared_ptr<THashStrings> Names;
};

struct Stripe {
    std::mutex Mutex;
    std::unordered_map<std::string, FolderEntry> Folders;
};

struct OverflowState {
    std::array<Stripe, kStripes> Stripes;
    std::atomic<bool> Gone{false};
    // Bumped by every reset, so that a scan begun before it does not store its set afterwards.
    std::atomic<std::uint64_t> Generation{0};
    std::mutex ScanMutex;  // Queue and ThreadRunning
    std::deque<std::string> Queue;
    bool ThreadRunning = false;
};

OverflowState& State() {
    static auto* S = new OverflowState();
    return *S;
}

Stripe& StripeOf(const std::string& Key) {
    return State().Stripes[std::hash<std::string>{}(Key) % kStripes];
}

bool CacheOn() { return !SkipCache && !State().Gone; }

// Runs Fn on the entry of Key under its stripe's lock; the entry is made when missing unless the
// stripe is full (then Fn is not run and the answer is false).
template <typename Fn>
bool WithEntry(const std::string& Key, bool Make, Fn&& F) {
    Stripe& S = StripeOf(Key);
    std::lock_guard<std::mutex> L(S.Mutex);
    auto It = S.Folders.find(Key);
    if (It == S.Folders.end()) {
        if (!Make || S.Folders.size() >= kMaxFoldersPerStripe) return false;
        It = S.Folders.emplace(Key, FolderEntry{}).first;
    }
    F(It->second);
    return true;
}

// What an entry's marker state answers without the disk: Unknown when the disk must be asked.
MarkerSeen KeptMarker(const FolderEntry& E) {
    return E.Marker == MarkerSeen::Absent && E.AbsenceUnsure ? MarkerSeen::Unknown : E.Marker;
}

// Whether Folder (a path as checked on disk) has a marker, remembered as described above. Seen:
// what the folder's entry told a moment ago (Unknown: it is looked up here).
bool MarkerHeld(const std::string& Folder, MarkerSeen Seen = MarkerSeen::Unknown) {
    if (!CacheOn()) return HasMarker(Folder);
    if (Seen == MarkerSeen::Unknown)
        WithEntry(Folder, false, [&](FolderEntry& E) { Seen = KeptMarker(E); });
    if (Seen != MarkerSeen::Unknown) return Seen == MarkerSeen::Present;
    const bool Has = HasMarker(Folder);
    WithEntry(Folder, true, [&](FolderEntry& E) {
        if (Has) E.Marker = MarkerSeen::Present;
        else if (E.Marker == MarkerSeen::Unknown) E.Marker = MarkerSeen::Absent;
    });
    return Has;
}

void MarkerWritten(const std::string& Folder) {
    if (CacheOn()) WithEntry(Folder, true, [](FolderEntry& E) { E.Marker = MarkerSeen::Present; });
}

// A new file of Folder goes to an overflow folder: its marker's absence is no longer kept.
void AbsenceUnsure(const std::string& Folder) {
    if (!CacheOn()) return;
    WithEntry(Folder, true, [](FolderEntry& E) {
        E.AbsenceUnsure = true;
        if (E.Marker == MarkerSeen::Absent) E.Marker = MarkerSeen::Unknown;
    });
}

// Whether Folder is a folder; Marker (when given) gets what its entry keeps of its marker, read
// in the same look-up (Unknown when there is no entry).
bool FolderExists(const std::string& Folder, MarkerSeen* Marker = nullptr) {
    if (Marker) *Marker = MarkerSeen::Unknown;
    if (!CacheOn()) return DirectoryExistsW(Folder);
    bool Known = false;
    WithEntry(Folder, false, [&](FolderEntry& E) {
        Known = E.Exists;
        if (Marker) *Marker = KeptMarker(E);
    });
    if (Known) return true;
    if (!DirectoryExistsW(Folder)) return false;
    WithEntry(Folder, true, [](FolderEntry& E) { E.Exists = true; });
    return true;
}

std::mutex RollMutex;
std::function<int()>& RollSlot() {
    static auto* F = new std::function<int()>();
    return *F;
}

int Roll() {
    {
        std::lock_guard<std::mutex> L(RollMutex);
        if (RollSlot()) return RollSlot()();
    }
    return std::uniform_int_distribution<int>(0, 19)(ThreadRandom());
}

class TOvrDirThread : public Thread {
protected:
    void Execute() override {
        auto& S = State();
        for (;;) {
            std::string Folder;
            std::uint64_t Generation = 0;
            {
                std::lock_guard<std::mutex> L(S.ScanMutex);
                if (S.Gone || S.Queue.empty()) {
                    S.ThreadRunning = false;
                    return;
                }
                Folder = std::move(S.Queue.front());
                S.Queue.pop_front();
                Generation = S.Generation;
            }
            auto Set = std::make_shared<THashStrings>(kFolderSetBlockSize);
            TStringList Entries;
            ListFolderEntries(Folder, Entries, false, "*");
            for (int I = 0; I < Entries.Count(); ++I)
                if (Entries.ObjectInt(I) == 0) Set->Add(LowerAscii(Entries[I]));
            // The stripe's lock orders this against a reset: a reset clears the stripes after it
            // bumps the generation, so a set stored here is either seen as stale or cleared.
            Stripe& St = StripeOf(Folder);
            std::lock_guard<std::mutex> L(St.Mutex);
            if (S.Gone || S.Generation != Generation) continue;
            const auto It = St.Folders.find(Folder);
            if (It == St.Folders.end()) continue;
            It->second.Names = std::move(Set);
            It->second.Set = NameSetState::Ready;
        }
    }
};

// Starts the scan thread when none runs. Under the scan mutex.
void StartScanThread() {
    auto& S = State();
    if (S.ThreadRunning || S.Queue.empty()) return;
    try {
        auto* T = new TOvrDirThread();
        T->SetFreeOnTerminate(true);
        S.ThreadRunning = true;
        if (!T->Start()) {
            S.ThreadRunning = false;
            delete T;
        }
    } catch (const std::exception&) {
        // No thread to be had (not logged: the scan mutex is held); the next scan asked for
        // tries again.
        S.ThreadRunning = false;
    }
}

void QueueScan(const std::string& Folder, bool OnlyWhenStopped) {
    auto& S = State();
    std::lock_guard<std::mutex> L(S.ScanMutex);
    if (S.Gone) return;
    if (OnlyWhenStopped) {
        // The set was asked for and its scan is gone (it failed to start): ask again.
        if (S.ThreadRunning || std::find(S.Queue.begin(), S.Queue.end(), Folder) != S.Queue.end())
            return;
    }
    S.Queue.push_back(Folder);
    StartScanThread();
}

// The folder's set when it is ready; asks for it to be built when nobody has. Folder lower-cased.
std::shared_ptr<THashStrings> GetFolderNameSet(const std::string& Folder) {
    if (!CacheOn()) return nullptr;
    std::shared_ptr<THashStrings> Names;
    bool Ask = false;
    WithEntry(Folder, true, [&](FolderEntry& E) {
        if (E.Set == NameSetState::None) {
            E.Set = NameSetState::Asked;
            Ask = true;
        }
        Names = E.Names;
    });
    if (Ask) QueueScan(Folder, false);
    return Names;
}

bool KnownFolder(const std::string& Folder) {
    if (!CacheOn()) return false;
    bool Known = false;
    WithEntry(Folder, false, [&](FolderEntry& E) { Known = E.Set != NameSetState::None; });
    return Known;
}

// Whether the name Disk exists: a folder the file routines made in this run answers from their
// notes (the store wrote every name it holds), any other is looked at; Seen (when given) gets
// what the notes or the look told.
bool ExistsAsNoted(const std::string& Disk, TNameSeen* Seen) {
    switch (NotedNameOf(Disk)) {
        case NotedName::Missing:
            if (Seen) *Seen = {true, PathKind::Missing, -1};
            return false;
        case NotedName::Exists: return true;
        case NotedName::Unknown: break;
    }
    std::int64_t Size = -1;
    const PathKind Kind = PathKindOf(Disk, &Size);
    if (Seen) *Seen = {true, Kind, Size};
    return Kind != PathKind::Missing;
}

// Whether Name is in Folder; Overloaded tells whether the folder counts as overloaded. Folder and
// Name lower-cased (the caches' keys); the disk is asked with the caller's spelling, Disk
// (Folder's path and Name), which mostly exists as spelled.
// AskedDisk (when given) is set when the answer came from the disk.
bool FileInFolder(const std::string& Folder, const std::string& Name, const std::string& Disk,
                  bool& Overloaded, bool* AskedDisk = nullptr, TNameSeen* Seen = nullptr) {
    if (AskedDisk) *AskedDisk = false;
    NameSetState Set = NameSetState::None;
    std::shared_ptr<THashStrings> Names;
    if (CacheOn())
        WithEntry(Folder, false, [&](FolderEntry& E) {
            Set = E.Set;
            Names = E.Names;
        });
    if (Set == NameSetState::None) {
        if (!MarkerHeld(Folder)) {
            Overloaded = false;
            if (AskedDisk) *AskedDisk = true;
            return ExistsAsNoted(Disk, Seen);
        }
        Overloaded = true;
        Names = GetFolderNameSet(Folder);
        return Names ? Names->Contains(Name) : PathExists(Disk);
    }
    Overloaded = true;
    if (Names) return Names->Contains(Name);
    QueueScan(Folder, true);
    return PathExists(Disk);
}

void ClearState(bool Gone) {
    auto& S = State();
    {
        std::lock_guard<std::mutex> L(S.ScanMutex);
        S.Gone = Gone;
        ++S.Generation;
        S.Queue.clear();
    }
    for (auto& St : S.Stripes) {
        std::lock_guard<std::mutex> L(St.Mutex);
        St.Folders.clear();
    }
}

bool CountsHold(const TStringList& Counts, const std::string& Folder, std::int32_t Max,
                std::intptr_t* Count = nullptr) {
    int Index = -1;
    const bool Found = Counts.Sorted() ? Counts.Find(Folder, Index)
                                       : (Index = Counts.IndexOf(Folder)) >= 0;
    if (!Found) return false;
    if (Count) *Count = Counts.ObjectInt(Index);
    return Counts.ObjectInt(Index) >= Max;
}

void RememberCount(TStringList& Counts, const std::string& Folder, std::intptr_t Count) {
    int Index = -1;
    const bool Found = Counts.Sorted() ? Counts.Find(Folder, Index)
                                       : (Index = Counts.IndexOf(Folder)) >= 0;
    if (Found) Counts.SetObjectInt(Index, Count);
    else Counts.AddObjectInt(Folder, Count);
}

}  // namespace

void SetSkipOverflowCache(bool Skip) { SkipCache = Skip; }
bool SkipOverflowCache() { return SkipCache; }

void SetOverflowRescanRoll(std::function<int()> R) {
    std::lock_guard<std::mutex> L(RollMutex);
    RollSlot() = std::move(R);
}

std::string OverflowFolderName(int Index) {
    return CurrentOptions()->OvrSymbol + "ovr" + std::to_string(Index);
}

bool PathExistsInFolder(std::string_view Folder, std::string_view Name, bool /*Utf8*/) {
    return PathExists(Join(TrimSlash(Folder), Name));
}

bool IsFolderOverloaded(std::string_view FolderIn, TStringList& Counts) {
    const auto Options = CurrentOptions();
    const std::int32_t Max = Options->MaxOvrFiles;
    const std::string Folder = TrimSlash(FolderIn);
    // The folder's entry is looked up once for both questions: whether it is a folder, and what
    // it keeps of the folder's marker (asked below only when the counts do not answer).
    MarkerSeen Marker = MarkerSeen::Unknown;
    if (!Options->DirOverload || !FolderExists(Folder, &Marker)) return false;
    // The folder's key in Counts, made when Counts has anything to look it up in (most runs
    // never have an overloaded folder).
    std::string Key;
    bool HaveKey = false;
    const auto KeyOf = [&]() -> const std::string& {
        if (!HaveKey) Key = LowerAscii(Folder);
        HaveKey = true;
        return Key;
    };
    std::intptr_t Count = 0;
    bool Listed = false;
    {
        CriticalSectionGuard L(EngineLocks().FolderCountsLock);
        if (Counts.Count() > 0) Listed = CountsHold(Counts, KeyOf(), Max, &Count);
    }
    if (!Listed && Count == 0 && MarkerHeld(Folder, Marker)) {
        Count = Max;
        if (!SkipCache) {
            CriticalSectionGuard L(EngineLocks().FolderCountsLock);
            RememberCount(Counts, KeyOf(), Max);
        }
    }
    if (Count >= Max) return true;
    if (Roll() != 5) return false;

    const std::string Prefix = LowerAscii(Options->OvrSymbol + "ovr");
    // The folder-name cache answers most checks without reading the folder and without a walk
    // over its names: its count of entries is at least the folder's files, and the first
    // overflow folder is looked up by name. Only a folder that may be full, or that has its
    // first overflow folder, is listed entry by entry.
    const std::string SystemFolder = ToSystemPath(Folder);
    std::size_t Names = 0;
    if (filenames::CountNames(SystemFolder, Names) &&
        Names < std::size_t(std::max<std::int32_t>(Max, 0)) &&
        filenames::MatchInFolder(SystemFolder, OverflowFolderName(0)).empty())
        return false;

    TStringList Entries;
    ListFolderEntries(Folder, Entries, false, "*");
    std::int32_t Files = 0;
    for (int I = 0; I < Entries.Count(); ++I) {
        const std::string Lower = LowerAscii(Entries[I]);
        if (Entries.ObjectInt(I) != 0) {
            if (Lower.starts_with(Prefix)) {
                if (!SkipCache) {
                    CriticalSectionGuard L(EngineLocks().FolderCountsLock);
                    RememberCount(Counts, KeyOf(), Max);
                }
                return true;
            }
            continue;
        }
        if (Lower.ends_with(".primary")) continue;
        if (++Files >= Max) {
            std::string Marker(4, '\0');
            for (int B = 0; B < 4; ++B) Marker[B] = char((std::uint32_t(Files) >> (8 * B)) & 0xff);
            // The marker is written by the download store; the folder counts as overloaded at
            // once.
            StoreRequest R;
            R.Root = Folder;
            R.Target = Join(Folder, kOverflowMarkerFile);
            R.Body = StoreBytes::Of(std::move(Marker));
            SubmitToStore(std::move(R));
            MarkerWritten(Folder);
            if (!SkipCache) {
                CriticalSectionGuard L(EngineLocks().FolderCountsLock);
                RememberCount(Counts, KeyOf(), Files);
            }
            return true;
        }
    }
    return false;
}

bool FindOverflowFolder(const TDClass* Project, std::string_view FolderIn, std::string_view NameIn,
                        bool /*Utf8*/, int& Index, bool* NothingThere, TNameSeen* Seen) {
    const auto Options = CurrentOptions();
    const std::string Folder = LowerAscii(TrimSlash(FolderIn));
    const std::string Name = LowerAscii(NameIn);
    Index = -1;
    if (NothingThere) *NothingThere = false;
    bool ListedFull = false;
    if (Project) {
        CriticalSectionGuard L(EngineLocks().FolderCountsLock);
        ListedFull = CountsHold(Project->PerFolderCounts, Folder, Options->MaxOvrFiles);
    }
    int NextFree = 0;
    try {
        const std::string DiskFolder = TrimSlash(FolderIn);
        bool Overloaded = false, AskedDisk = false;
        if (FileInFolder(Folder, Name, Join(DiskFolder, NameIn), Overloaded, &AskedDisk, Seen))
            return true;
        // Not overloaded: FileInFolder has just found no name set and no marker for the folder.
        if (!Overloaded && !ListedFull) {
            if (NothingThere) *NothingThere = AskedDisk;
            return false;
        }
        GetFolderNameSet(Folder);
        const std::string Base = Folder + "\\" + LowerAscii(Options->OvrSymbol) + "ovr";
        const std::string DiskBase = DiskFolder + "\\" + Options->OvrSymbol + "ovr";
        for (int I = 0; I < kMaxOverflowFolders; ++I) {
            const std::string Sub = Base + std::to_string(I);
            const std::string DiskSub = DiskBase + std::to_string(I);
            if (!KnownFolder(Sub) && !DirectoryExistsW(DiskSub)) break;
            bool SubFull = false;
            if (FileInFolder(Sub, Name, Join(DiskSub, NameIn), SubFull)) {
                Index = I;
                return true;
            }
            if (SubFull) NextFree = I + 1;
        }
        // The new file goes to an overflow folder, which it may create.
        AbsenceUnsure(Folder);
        AbsenceUnsure(TrimSlash(FolderIn));
    } catch (const std::exception&) {
        // Out of memory while looking (not logged: this runs on the main thread too): no
        // overflow folder is known to hold the name.
        return false;
    }
    Index = NextFree;
    return false;
}

bool ApplyOverflowFolder(std::string& Path, bool Utf8) {
    const std::size_t Cut = Path.rfind('\\');
    if (Cut == std::string::npos) return false;
    int Index = -1;
    if (!FindOverflowFolder(nullptr, std::string_view(Path).substr(0, Cut),
                            std::string_view(Path).substr(Cut + 1), Utf8, Index) ||
        Index < 0)
        return false;
    Path = Path.substr(0, Cut) + "\\" + OverflowFolderName(Index) + Path.substr(Cut);
    return true;
}

std::string StripOverflowFolder(std::string_view Path) {
    const std::string Needle = "\\" + LowerAscii(CurrentOptions()->OvrSymbol + "ovr");
    const std::size_t At = LowerAscii(Path).find(Needle);
    if (At == std::string::npos) return std::string(Path);
    const std::size_t End = Path.find('\\', At + 1);
    if (End == std::string_view::npos) return std::string(Path);
    return std::string(Path.substr(0, At)) + std::string(Path.substr(End));
}

std::string FolderKey(std::string_view Folder) {
    std::uint32_t H = ElfHash(Folder, kFolderKeySeed);
    std::string Key(8, '0');
    for (int I = 0; I < 8; ++I, H >>= 4) Key[I] = char(0x30 + (H & 0xF));
    return Key;
}

bool ParseOverflowMarker(std::string_view Bytes, std::int32_t& Count) {
    if (Bytes.size() < 4) return false;
    const auto* P = reinterpret_cast<const unsigned char*>(Bytes.data());
    const std::int32_t V = std::int32_t(std::uint32_t(P[0]) | std::uint32_t(P[1]) << 8 |
                                        std::uint32_t(P[2]) << 16 | std::uint32_t(P[3]) << 24);
    if (V < 0) return false;
    Count = V;
    return true;
}

std::int32_t ReadOverflowMarker(std::string_view Folder) {
    char Buf[4];
    std::int32_t Count = -1;
    if (!ReadFileHead(Join(TrimSlash(Folder), kOverflowMarkerFile), Buf, 4)) return -1;
    return ParseOverflowMarker(std::string_view(Buf, 4), Count) ? Count : -1;
}

bool FolderNameSetReady(std::string_view Folder) {
    const std::string Key = LowerAscii(TrimSlash(Folder));
    bool Ready = false;
    WithEntry(Key, false, [&](FolderEntry& E) { Ready = E.Set == NameSetState::Ready; });
    return Ready;
}

bool OverflowScanRunning() {
    auto& S = State();
    std::lock_guard<std::mutex> L(S.ScanMutex);
    return S.ThreadRunning;
}

void FreeOverflowFolderCaches() { ClearState(true); }

void ResetOverflowFolderCaches() { ClearState(false); }

// ---- File wrappers (the flag changes nothing: names are bytes on this system) ------------------

bool DirExistsAnsiOrUtf8(std::string_view Path, bool) { return DirectoryExistsW(Path); }
bool FileExistsAnsiOrUtf8(std::string_view Path, bool) { return FileExistsNotDir(Path); }
std::int64_t GetFileSizeAnsiOrUtf8(std::string_view Path, bool) { return FileSize64ByName(Path); }
bool MoveFileAnsiOrUtf8(std::string_view From, std::string_view To, bool) {
    return RenameFile(From, To, false);
}
bool DeleteFileAnsiOrUtf8(std::string_view Path, bool) { return DeleteFile(Path); }
void ForceDirectoriesAnsiOrUtf8(std::string_view Path, bool) { ForceDirectoriesFull(Path); }

bool FileOrDefaultDocExists(std::string_view Path, bool) {
    if (DirectoryExistsW(Path))
        return FileExistsNotDir(Join(TrimSlash(Path), CurrentOptions()->DefaultDoc));
    return PathExists(Path);
}

// ---- Error texts --------------------------------------------------------------------------------

std::string FileErrorText(int Code) {
    switch (Code) {
        case 2: return "File not found";
        case 3: return "Path not found";
        case 5: return "Access denied";
        case 6: return "Invalid handle";
        case 8: return "Not enough memory";
        case 14: return "Out of memory";
        case 15: return "Invalid drive";
        case 19: return "The media is read-only";
        case 32: return "Sharing violation";
        case 39:
        case 112: return "Disk full";
        case 53: return "Bad network path";
        case 1117: return "I/O device error";
        default: return {};
    }
}

int WindowsFileError(int Errno) {
    switch (Errno) {
        case ENOENT: return 2;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP: return 3;
        case EACCES:
        case EPERM:
        case EISDIR: return 5;
        case EBADF: return 6;
        case ENOMEM: return 8;
        case ENODEV:
        case ENXIO: return 15;
        case EROFS: return 19;
        case EBUSY:
        case ETXTBSY: return 32;
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return 112;
        case EHOSTDOWN:
        case EHOSTUNREACH:
        case ENETUNREACH:
        case ESTALE: return 53;
        case EIO: return 1117;
        default: return 0;
    }
}

std::string FileErrorTextForErrno(int Errno) { return FileErrorText(WindowsFileError(Errno)); }

}  // namespace tw
