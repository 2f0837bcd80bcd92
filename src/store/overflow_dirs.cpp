// Overflow folders: the overload test, the name sets and their scan thread, and the lookups.
#include "store/overflow_dirs.h"

#include <cerrno>
#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <random>

#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/hash_strings.h"
#include "foundation/program_options.h"
#include "foundation/safe_files.h"
#include "foundation/string_list.h"
#include "foundation/strsearch.h"
#include "foundation/web_util.h"
#include "platform/thread.h"
#include "store/engine_globals.h"
#include "store/project.h"

namespace tw {

namespace {

// No folder has more overflow folders than this; the walk over them stops here.
constexpr int kMaxOverflowFolders = 100000;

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

// ---- Shared state, under OverflowFoldersLock ---------------------------------------------------

struct OverflowState {
    bool Gone = false;
    // Lower-cased folder path -> its name set (null while the set is being built).
    std::map<std::string, std::unique_ptr<THashStrings>> Sets;
    std::deque<std::string> Queue;
    bool ThreadRunning = false;
};

OverflowState& State() {
    static auto* S = new OverflowState();
    return *S;
}

CriticalSection& Lock() { return EngineLocks().OverflowFoldersLock; }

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
    thread_local std::mt19937 Gen{std::random_device{}()};
    return std::uniform_int_distribution<int>(0, 19)(Gen);
}

class TOvrDirThread : public Thread {
protected:
    void Execute() override {
        for (;;) {
            std::string Folder;
            {
                CriticalSectionGuard L(Lock());
                auto& S = State();
                if (S.Gone || S.Queue.empty()) {
                    S.ThreadRunning = false;
                    return;
                }
                Folder = std::move(S.Queue.front());
                S.Queue.pop_front();
            }
            auto Set = std::make_unique<THashStrings>(kFolderSetBlockSize);
            TStringList Entries;
            ListFolderEntries(Folder, Entries, false, "*");
            for (int I = 0; I < Entries.Count(); ++I)
                if (Entries.ObjectInt(I) == 0) Set->Add(LowerAscii(Entries[I]));
            CriticalSectionGuard L(Lock());
            auto& S = State();
            if (!S.Gone) S.Sets[Folder] = std::move(Set);
        }
    }
};

// Starts the scan thread when none runs. Under the lock.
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
    } catch (...) {
        S.ThreadRunning = false;
    }
}

// The folder's set, or null; asks for it to be built. Under the lock; Folder lower-cased.
THashStrings* GetFolderNameSet(const std::string& Folder) {
    auto& S = State();
    if (SkipCache || S.Gone) return nullptr;
    const auto It = S.Sets.find(Folder);
    if (It != S.Sets.end()) return It->second.get();
    S.Sets.emplace(Folder, nullptr);
    S.Queue.push_back(Folder);
    StartScanThread();
    return nullptr;
}

bool KnownFolder(const std::string& Folder) {
    const auto& S = State();
    return !S.Gone && !SkipCache && S.Sets.count(Folder) != 0;
}

// Whether Name is in Folder; Overloaded tells whether the folder counts as overloaded. Under the
// lock; Folder and Name lower-cased.
bool FileInFolder(const std::string& Folder, const std::string& Name, bool Utf8,
                  bool& Overloaded) {
    auto& S = State();
    const auto It = S.Gone || SkipCache ? S.Sets.end() : S.Sets.find(Folder);
    if (It == S.Sets.end()) {
        if (!HasMarker(Folder)) {
            Overloaded = false;
            return PathExistsInFolder(Folder, Name, Utf8);
        }
        Overloaded = true;
        THashStrings* Set = GetFolderNameSet(Folder);
        return Set ? Set->Contains(Name) : PathExistsInFolder(Folder, Name, Utf8);
    }
    Overloaded = true;
    if (It->second) return It->second->Contains(Name);
    if (!SkipCache && !S.ThreadRunning) {
        // The set was asked for and its scan is gone (it failed to start): ask again.
        if (std::find(S.Queue.begin(), S.Queue.end(), Folder) == S.Queue.end())
            S.Queue.push_back(Folder);
        StartScanThread();
    }
    return PathExistsInFolder(Folder, Name, Utf8);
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
    if (!Options->DirOverload || !DirectoryExistsW(Folder)) return false;
    const std::string Key = LowerAscii(Folder);
    std::intptr_t Count = 0;
    {
        CriticalSectionGuard L(EngineLocks().FolderCountsLock);
        if (!CountsHold(Counts, Key, Max, &Count) && Count == 0 && HasMarker(Folder)) {
            Count = Max;
            if (!SkipCache) RememberCount(Counts, Key, Max);
        }
    }
    if (Count >= Max) return true;
    if (Roll() != 5) return false;

    TStringList Entries;
    ListFolderEntries(Folder, Entries, false, "*");
    const std::string Prefix = LowerAscii(Options->OvrSymbol + "ovr");
    std::int32_t Files = 0;
    for (int I = 0; I < Entries.Count(); ++I) {
        const std::string Lower = LowerAscii(Entries[I]);
        if (Entries.ObjectInt(I) != 0) {
            if (Lower.starts_with(Prefix)) {
                if (!SkipCache) {
                    CriticalSectionGuard L(EngineLocks().FolderCountsLock);
                    RememberCount(Counts, Key, Max);
                }
                return true;
            }
            continue;
        }
        if (Lower.ends_with(".primary")) continue;
        if (++Files >= Max) {
            std::string Marker(4, '\0');
            for (int B = 0; B < 4; ++B) Marker[B] = char((std::uint32_t(Files) >> (8 * B)) & 0xff);
            ReplaceFileBeneath(Folder, Join(Folder, kOverflowMarkerFile), Marker);
            if (!SkipCache) {
                CriticalSectionGuard L(EngineLocks().FolderCountsLock);
                RememberCount(Counts, Key, Files);
            }
            return true;
        }
    }
    return false;
}

bool FindOverflowFolder(const TDClass* Project, std::string_view FolderIn, std::string_view NameIn,
                        bool Utf8, int& Index) {
    const auto Options = CurrentOptions();
    const std::string Folder = LowerAscii(TrimSlash(FolderIn));
    const std::string Name = LowerAscii(NameIn);
    Index = -1;
    if (Project && Project->ConvertFileNames) Utf8 = true;
    bool ListedFull = false;
    if (Project) {
        CriticalSectionGuard L(EngineLocks().FolderCountsLock);
        ListedFull = CountsHold(Project->PerFolderCounts, Folder, Options->MaxOvrFiles);
    }
    int NextFree = 0;
    try {
        CriticalSectionGuard L(Lock());
        bool Overloaded = false;
        if (FileInFolder(Folder, Name, Utf8, Overloaded)) return true;
        // Not overloaded: FileInFolder has just found no name set and no marker for the folder.
        if (!Overloaded && !ListedFull) return false;
        GetFolderNameSet(Folder);
        const std::string Base = Folder + "\\" + LowerAscii(Options->OvrSymbol) + "ovr";
        for (int I = 0; I < kMaxOverflowFolders; ++I) {
            const std::string Sub = Base + std::to_string(I);
            if (!KnownFolder(Sub) && !DirectoryExistsW(Sub)) break;
            bool SubFull = false;
            if (FileInFolder(Sub, Name, Utf8, SubFull)) {
                Index = I;
                return true;
            }
            if (SubFull) NextFree = I + 1;
        }
    } catch (...) {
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
    CriticalSectionGuard L(Lock());
    const auto& S = State();
    const auto It = S.Sets.find(LowerAscii(TrimSlash(Folder)));
    return It != S.Sets.end() && It->second != nullptr;
}

bool OverflowScanRunning() {
    CriticalSectionGuard L(Lock());
    return State().ThreadRunning;
}

void FreeOverflowFolderCaches() {
    CriticalSectionGuard L(Lock());
    auto& S = State();
    S.Gone = true;
    S.Sets.clear();
    S.Queue.clear();
}

void ResetOverflowFolderCaches() {
    CriticalSectionGuard L(Lock());
    auto& S = State();
    S.Gone = false;
    S.Sets.clear();
    S.Queue.clear();
}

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
