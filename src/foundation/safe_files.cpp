#include "foundation/safe_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "foundation/file_names.h"
#include "foundation/folder_util.h"

namespace tw {

namespace fn = filenames;

namespace {

// A descriptor closed on scope exit (errno kept, so a failure's cause survives the clean-up).
class Fd {
public:
    Fd() = default;
    explicit Fd(int F) : F_(F) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& O) noexcept : F_(O.F_) { O.F_ = -1; }
    Fd& operator=(Fd&& O) noexcept {
        if (this != &O) {
            Reset();
            F_ = O.F_;
            O.F_ = -1;
        }
        return *this;
    }
    ~Fd() { Reset(); }
    int Get() const { return F_; }
    int Release() {
        int f = F_;
        F_ = -1;
        return f;
    }
    void Reset() {
        if (F_ >= 0) {
            int saved = errno;
            ::close(F_);
            errno = saved;
        }
        F_ = -1;
    }

private:
    int F_ = -1;
};

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool Fail(int Err) {
    errno = Err;
    return false;
}

bool HasNul(std::string_view S) { return S.find('\0') != std::string_view::npos; }

bool SameFolded(const std::string& A, const std::string& B) {
    if (A.size() != B.size()) return false;
    for (size_t i = 0; i < A.size(); ++i) {
        char a = A[i], b = B[i];
        if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = char(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

std::string ChildPath(const std::string& Folder, const std::string& Name) {
    if (Folder.empty() || Folder == ".") return Name;
    if (Folder.back() == '/') return Folder + Name;
    return Folder + "/" + Name;
}

// The root and the components of a name below it. The root is opened only when a walk needs
// its descriptor: a folder or file that exists as spelled is mostly reached by its whole path
// in one call that passes no link at all (see OpenWholePath), which needs no root descriptor.
struct Beneath {
    Fd root;
    std::string rootArg;            // the root as the caller gave it
    std::string rootPath;           // system path of the root (as spelled until it is opened)
    bool createRoot = false;        // a missing root is made when it is opened
    std::vector<std::string> rel;  // components below the root, never "." or ".."
};

bool OpenRoot(Beneath& B);

// Checks Root and Name for a walk beneath the root; CreateRoot makes a missing root when the
// walk opens it. False (errno set) for a NUL, an empty root or a name outside the root.
bool OpenBeneath(std::string_view Root, std::string_view Name, bool CreateRoot, Beneath& B) {
    if (HasNul(Root) || HasNul(Name)) return Fail(EINVAL);
    fn::SplitName root = fn::Split(Root);
    fn::SplitName name = fn::Split(Name);
    if (Root.empty() || (!root.absolute && root.parts.empty())) return Fail(EINVAL);
    if (root.absolute != name.absolute || name.parts.size() < root.parts.size())
        return Fail(EXDEV);
    for (size_t k = 0; k < root.parts.size(); ++k)
        if (!SameFolded(root.parts[k], name.parts[k])) return Fail(EXDEV);
    B.rel.assign(name.parts.begin() + ptrdiff_t(root.parts.size()), name.parts.end());
    for (const std::string& p : B.rel)
        if (p == ".." || p == ".") return Fail(EXDEV);
    B.rootArg = std::string(Root);
    B.rootPath = fn::Join(root);
    B.createRoot = CreateRoot;
    return true;
}

// Opens the root of B (made when missing and B asks for it); false (errno set) when it cannot
// be opened as a folder.
bool OpenRoot(Beneath& B) {
    if (B.root.Get() >= 0) return true;
    const std::string_view Root = B.rootArg;
    const bool CreateRoot = B.createRoot;
    // The root is the caller's own folder and may be reached through links. It mostly exists as
    // spelled: one open answers; only a miss needs the look-up by letter case.
    const auto open = [](const std::string& Path) {
        int fd;
        do {
            fd = ::open(Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        return fd;
    };
    int fd = open(B.rootPath);
    if (fd >= 0) {
        B.root = Fd(fd);
        return true;
    }
    if (errno != ENOENT) return false;
    fn::Resolved r = fn::Resolve(Root, true);
    if (!r.exists && CreateRoot) {
        ForceDirectoriesFull(Root);
        r = fn::Resolve(Root);
    }
    if (!r.exists) return Fail(ENOENT);
    B.rootPath = r.path;
    fd = open(r.path);
    if (fd < 0) return false;
    B.root = Fd(fd);
    return true;
}

std::atomic<bool> gNoOpenat2{false};
std::atomic<bool> gUseOpenat2{true};

// openat2 confined to Dir without any link; -2 when the kernel (or a filter) lacks the call.
int OpenBeneathKernel(int Dir, const std::string& Rel, int Flags,
                      uint64_t Resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS) {
    if (gNoOpenat2.load(std::memory_order_relaxed) || !gUseOpenat2.load(std::memory_order_relaxed))
        return -2;
    struct open_how how {};
    how.flags = uint64_t(Flags);
    how.resolve = Resolve;
    for (;;) {
        long fd = ::syscall(SYS_openat2, Dir, Rel.c_str(), &how, sizeof how);
        if (fd >= 0) return int(fd);
        if (errno == EINTR || errno == EAGAIN) continue;
        if (errno == ENOSYS || errno == EPERM || errno == E2BIG) {
            gNoOpenat2.store(true, std::memory_order_relaxed);
            return -2;
        }
        return -1;
    }
}

// A root whose own way passes a link, as last found by this thread: its names are not opened by
// their whole path (which would fail each time) but from the root's descriptor.
thread_local std::string tLinkedRoot;

void NoteLinkedRoot(const std::string& RootPath) { tLinkedRoot = RootPath; }

// Opens Path (RootPath and names beneath it, each spelled as on disk) in one call that follows no
// link anywhere on the way, the root's own way included; -1 (errno set) when that fails for any
// reason, also when the kernel lacks the call: the caller then walks from the root's descriptor,
// which may be reached through links. So a name beneath the root is never reached through a
// link either way, and the root's descriptor is not needed for most names.
int OpenWholePath(const std::string& RootPath, const std::string& Path, int Flags) {
    if (RootPath == tLinkedRoot) {
        errno = ELOOP;
        return -1;
    }
    const int fd =
        OpenBeneathKernel(AT_FDCWD, Path, Flags, RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS);
    if (fd == -2) {
        errno = ENOSYS;
        return -1;
    }
    return fd;
}

// The spelling of Part in the open folder Dir (system path DirPath): Part itself when it exists
// exactly (as anything, a link too), else its case-insensitive match, else Part.
// St receives the entry's own status (not a link's target) when it exists.
std::string SpellingIn(int Dir, const std::string& DirPath, const std::string& Part,
                       bool* Exists = nullptr, struct stat* St = nullptr) {
    struct stat own {};
    struct stat& st = St ? *St : own;
    if (::fstatat(Dir, Part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (Exists) *Exists = true;
        return Part;
    }
    std::string match = fn::MatchInFolder(DirPath, Part);
    if (!match.empty() && ::fstatat(Dir, match.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (Exists) *Exists = true;
        return match;
    }
    if (Exists) *Exists = false;
    return Part;
}

// Opens the folder that the first Count components of B.rel name, one component at a time and
// never through a link; Create makes the missing ones. DirPath receives its system path. The
// root's descriptor is used up (the answer for Count 0).
Fd WalkFolders(Beneath& B, size_t Count, bool Create, std::string& DirPath) {
    std::string joined;
    for (size_t k = 0; k < Count; ++k) {
        if (k) joined += '/';
        joined += B.rel[k];
    }
    bool wholeRefused = false;
    if (Count > 0 && B.root.Get() < 0) {
        // Root and folders as spelled, in one call that passes no link at all.
        std::string whole = ChildPath(B.rootPath, joined);
        const int fd = OpenWholePath(B.rootPath, whole, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            DirPath = std::move(whole);
            return Fd(fd);
        }
        wholeRefused = errno == ELOOP;
    }
    if (!OpenRoot(B)) return Fd();
    DirPath = B.rootPath;
    if (Count == 0) return std::move(B.root);
    // The whole way in one call when every folder exists with this exact spelling.
    int fast = OpenBeneathKernel(B.root.Get(), joined, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A link on the root's own way (which the root may have) refused the whole path, not the
    // folders beneath it: the whole path is not tried again for this root on this thread.
    if (wholeRefused && fast >= 0) NoteLinkedRoot(B.rootPath);
    if (fast >= 0) {
        DirPath = ChildPath(B.rootPath, joined);
        return Fd(fast);
    }
    if (fast == -1 && errno != ENOENT) return Fd();
    Fd cur = std::move(B.root);
    for (size_t k = 0; k < Count; ++k) {
        std::string part = SpellingIn(cur.Get(), DirPath, B.rel[k]);
        int next = ::openat(cur.Get(), part.c_str(), kDirFlags);
        if (next < 0 && errno == ENOENT && Create) {
            fn::OwnChange change(DirPath);
            const std::string made = ChildPath(DirPath, part);
            // Noted before it exists, so that the names made in it from the start are noted.
            const bool noted = fn::NoteMakingFolder(made);
            if (::mkdirat(cur.Get(), part.c_str(), 0777) == 0) {
                fn::NoteCreated(made);
            } else {
                const int err = errno;
                if (noted) fn::NoteFolderNotMade(made);
                if (err != EEXIST) {
                    errno = err;
                    return Fd();
                }
            }
            next = ::openat(cur.Get(), part.c_str(), kDirFlags);
        }
        // A link in place of a folder fails here (ELOOP or ENOTDIR): it is never entered.
        if (next < 0) return Fd();
        cur = Fd(next);
        DirPath = ChildPath(DirPath, part);
    }
    return cur;
}

// Opens the regular file Name in the open folder Dir with the access flags Flags (O_RDONLY,
// O_RDWR or O_WRONLY|O_APPEND); Create makes it when missing, Truncate empties it. A file with
// other hard links is never written through: Truncate puts a new file in its place, otherwise
// the open is refused.
// The open flags of OpenInFolder's first try (a FIFO's open must not block).
int PlainOpenFlags(int Flags) { return Flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK; }

// Opened (when given: Early, a descriptor of the existing Name opened with PlainOpenFlags, is
// taken over; Dir is then not used unless Truncate is set).
FileHandle OpenInFolder(int Dir, const std::string& DirPath, const std::string& Name, int Flags,
                        bool Create, bool Truncate, OpenedFileState* Found = nullptr,
                        int Early = -1) {
    // The name mostly exists as spelled (a description file written again): one open answers,
    // and only a miss looks for another letter case before the file is made.
    const int plain = PlainOpenFlags(Flags);
    int early = Early;
    while (early < 0) {
        early = ::openat(Dir, Name.c_str(), plain);
        if (early >= 0 || errno != EINTR) break;
    }
    if (early < 0 && errno != ENOENT) return InvalidHandle;
    bool exists = early >= 0;
    std::string spelled = exists ? Name : SpellingIn(Dir, DirPath, Name, &exists);
    bool writing = (Flags & O_ACCMODE) != O_RDONLY;
    std::optional<fn::OwnChange> change;
    if (Create || (writing && Truncate)) change.emplace(DirPath);
    for (int attempt = 0; attempt < 2; ++attempt) {
        int flags = plain | (Create ? O_CREAT : 0);
        int fd = early;
        early = -1;
        while (fd < 0) {
            fd = ::openat(Dir, spelled.c_str(), flags, 0666);
            if (fd < 0 && errno != EINTR) return InvalidHandle;
        }
        Fd f(fd);
        struct stat st {};
        if (::fstat(fd, &st) != 0) return InvalidHandle;
        if (!S_ISREG(st.st_mode)) {
            errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
            return InvalidHandle;
        }
        if (writing && st.st_nlink > 1) {
            if (!Truncate || attempt > 0) {
                errno = EMLINK;
                return InvalidHandle;
            }
            f.Reset();
            if (::unlinkat(Dir, spelled.c_str(), 0) != 0 && errno != ENOENT) return InvalidHandle;
            exists = false;
            continue;
        }
        if (Truncate && st.st_size > 0 && ::ftruncate(fd, 0) != 0) return InvalidHandle;
        if (Found) {
            Found->Dev = std::uint64_t(st.st_dev);
            Found->Ino = std::uint64_t(st.st_ino);
            Found->Size = Truncate ? 0 : std::int64_t(st.st_size);
            Found->MTimeNs = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        }
        // Of the status flags only O_APPEND was asked for; the rest (O_NONBLOCK) go.
        if (::fcntl(fd, F_SETFL, Flags & O_APPEND) != 0) return InvalidHandle;
        // Read from start to end; a file opened for writing is mostly written in place.
        if (!writing) (void)posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        if (!exists) fn::NoteCreated(ChildPath(DirPath, spelled));
        return f.Release();
    }
    return InvalidHandle;
}

std::atomic<unsigned long long> gTempCounter{0};

// A fresh temporary name: the process, a counter and the clock.
std::string NewTempName() {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    char buf[80];
    std::snprintf(buf, sizeof buf, ".~tw%x-%llx-%lx.tmp", unsigned(::getpid()),
                  gTempCounter.fetch_add(1, std::memory_order_relaxed),
                  (unsigned long)(ts.tv_nsec ^ ts.tv_sec));
    return buf;
}

// Creates a new temporary file in Dir; Name receives its name.
FileHandle CreateTemp(int Dir, std::string& Name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string buf = NewTempName();
        int fd = ::openat(Dir, buf.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            Name = buf;
            return fd;
        }
        if (errno != EEXIST && errno != EINTR) return InvalidHandle;
    }
    errno = EEXIST;
    return InvalidHandle;
}

std::atomic<bool> gNoAnonymous{false};

// A new file without a name in Dir (O_TMPFILE), for a file that replaces nothing; InvalidHandle
// when the file system (or the kernel) cannot make one, or a name could not be given to it later
// (no /proc).
FileHandle OpenAnonymous(int Dir) {
    if (gNoAnonymous.load(std::memory_order_relaxed)) return InvalidHandle;
    static const bool HaveProc = ::access("/proc/self/fd", X_OK) == 0;
    if (!HaveProc) return InvalidHandle;
    int fd;
    do {
        fd = ::openat(Dir, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Not on this file system: a temporary with a name instead (asked again elsewhere only
        // when the kernel lacks it altogether).
        if (errno == ENOSYS) gNoAnonymous.store(true, std::memory_order_relaxed);
        return InvalidHandle;
    }
    return fd;
}

// Whether the kernel links a descriptor itself (linkat with AT_EMPTY_PATH). Kernels before 6.10
// allow that only to a process that may read any file and answer ENOENT to others; the name
// /proc/self/fd/N works for everyone but costs a walk through /proc.
std::atomic<bool> gLinkByDescriptor{true};

// Gives the file without a name File the name Name in Dir; never replaces an entry (EEXIST).
bool LinkAnonymous(int File, int Dir, const std::string& Name) {
    if (gLinkByDescriptor.load(std::memory_order_relaxed)) {
        if (::linkat(File, "", Dir, Name.c_str(), AT_EMPTY_PATH) == 0) return true;
        if (errno != ENOENT && errno != EPERM) return false;
    }
    char path[48];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", File);
    if (::linkat(AT_FDCWD, path, Dir, Name.c_str(), AT_SYMLINK_FOLLOW) != 0) return false;
    // ENOENT also answers a folder that is gone: only a link made this way tells that the
    // kernel refused the descriptor.
    gLinkByDescriptor.store(false, std::memory_order_relaxed);
    return true;
}

// Gives the file without a name File a temporary name in Dir (for a rename over an existing
// file); Name receives it.
bool LinkAnonymousTemp(int File, int Dir, std::string& Name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string buf = NewTempName();
        if (LinkAnonymous(File, Dir, buf)) {
            Name = buf;
            return true;
        }
        if (errno != EEXIST && errno != EINTR) return false;
    }
    errno = EEXIST;
    return false;
}

}  // namespace

bool IsAtomicTemporaryName(std::string_view Name, long* Pid) {
    constexpr std::string_view Head = ".~tw", Tail = ".tmp";
    if (Name.size() <= Head.size() + Tail.size() || Name.substr(0, Head.size()) != Head ||
        Name.substr(Name.size() - Tail.size()) != Tail)
        return false;
    std::string_view Body = Name.substr(Head.size(), Name.size() - Head.size() - Tail.size());
    // Three hexadecimal numbers split by '-': the process, a counter and the clock.
    long P = 0;
    for (int Part = 0; Part < 3; ++Part) {
        const std::size_t End = Part < 2 ? Body.find('-') : Body.size();
        if (End == 0 || End == std::string_view::npos || End > 16) return false;
        for (char C : Body.substr(0, End)) {
            const bool Hex = (C >= '0' && C <= '9') || (C >= 'a' && C <= 'f');
            if (!Hex) return false;
            if (Part == 0) {
                if (P > (0x7fffffffL >> 4)) return false;
                P = P * 16 + (C <= '9' ? C - '0' : C - 'a' + 10);
            }
        }
        Body.remove_prefix(Part < 2 ? End + 1 : End);
    }
    if (Pid) *Pid = P;
    return true;
}

NotedName NotedNameOf(std::string_view Name) {
    if (Name.empty() || HasNul(Name)) return NotedName::Unknown;
    switch (fn::NotedEntry(fn::SystemPathOf(Name))) {
        case fn::Noted::Absent: return NotedName::Missing;
        case fn::Noted::Present: return NotedName::Exists;
        case fn::Noted::Unknown: break;
    }
    return NotedName::Unknown;
}

bool FolderMadeThisRun(std::string_view Folder) {
    if (Folder.empty() || HasNul(Folder)) return false;
    return fn::MadeFolder(fn::SystemPathOf(Folder));
}

std::string SpelledSystemPath(std::string_view Name) { return fn::SystemPathOf(Name); }

void UseKernelBeneathOpen(bool Use) { gUseOpenat2.store(Use, std::memory_order_relaxed); }

namespace {

// The test's stand-in for syncfs, read without the lock while none is set.
std::atomic<bool> gFlushSeamSet{false};
std::mutex gFlushSeamLock;
std::shared_ptr<const std::function<int(int)>> gFlushSeam;

int FlushFileSystemOf(int Fd) {
    if (gFlushSeamSet.load(std::memory_order_acquire)) {
        std::shared_ptr<const std::function<int(int)>> seam;
        {
            std::lock_guard<std::mutex> lock(gFlushSeamLock);
            seam = gFlushSeam;
        }
        if (seam) return (*seam)(Fd);
    }
    return ::syncfs(Fd) == 0 ? 0 : (errno != 0 ? errno : EIO);
}

}  // namespace

void SetFileSystemFlushForTest(std::function<int(int Fd)> Flush) {
    std::lock_guard<std::mutex> lock(gFlushSeamLock);
    gFlushSeam = Flush ? std::make_shared<const std::function<int(int)>>(std::move(Flush)) : nullptr;
    gFlushSeamSet.store(gFlushSeam != nullptr, std::memory_order_release);
}

void SetLinkByDescriptorForTest(bool Allowed) {
    gLinkByDescriptor.store(Allowed, std::memory_order_relaxed);
}

std::vector<FileSystemFlush> FlushFileSystemsThrough(const std::vector<int>& EarliestFirst,
                                                     std::vector<dev_t>* Of) {
    std::vector<FileSystemFlush> flushed;
    if (Of) Of->assign(EarliestFirst.size(), dev_t(-1));
    for (std::size_t i = 0; i < EarliestFirst.size(); ++i) {
        struct stat st {};
        const bool known = ::fstat(EarliestFirst[i], &st) == 0;
        const int statError = known ? 0 : (errno != 0 ? errno : EBADF);
        const dev_t device = known ? st.st_dev : dev_t(-1);
        if (Of) (*Of)[i] = device;
        if (std::any_of(flushed.begin(), flushed.end(),
                        [&](const FileSystemFlush& f) { return f.Device == device; }))
            continue;
        flushed.push_back({device, known ? FlushFileSystemOf(EarliestFirst[i]) : statError});
    }
    return flushed;
}

FileHandle CreateFileBeneath(std::string_view Root, std::string_view Name, bool CreateFolders) {
    Beneath b;
    if (!OpenBeneath(Root, Name, CreateFolders, b)) return InvalidHandle;
    if (b.rel.empty()) {
        errno = EISDIR;
        return InvalidHandle;
    }
    std::string dirPath;
    Fd dir = WalkFolders(b, b.rel.size() - 1, CreateFolders, dirPath);
    if (dir.Get() < 0) return InvalidHandle;
    return OpenInFolder(dir.Get(), dirPath, b.rel.back(), O_RDWR, true, true);
}

FileHandle OpenFileBeneath(std::string_view Root, std::string_view Name, BeneathAccess Access,
                           OpenedFileState* Found) {
    const bool createFolders = Access == BeneathAccess::CreateReadWrite;
    const bool create = createFolders || Access == BeneathAccess::CreateInFolder;
    Beneath b;
    if (!OpenBeneath(Root, Name, createFolders, b)) return InvalidHandle;
    if (b.rel.empty()) {
        errno = EISDIR;
        return InvalidHandle;
    }
    int flags = O_RDWR;
    if (Access == BeneathAccess::Read) flags = O_RDONLY;
    if (Access == BeneathAccess::Append) flags = O_WRONLY | O_APPEND;
    if (b.rel.size() == 1) {
        // A file right in the root (a folder's description file) that exists as spelled: opened
        // by its whole path, which reaches the root as the root's own descriptor would and does
        // not follow the file's name if it is a link. Anything else takes the walk.
        const std::string whole = ChildPath(b.rootPath, b.rel[0]);
        int early;
        do {
            early = ::open(whole.c_str(), PlainOpenFlags(flags));
        } while (early < 0 && errno == EINTR);
        if (early >= 0)
            return OpenInFolder(-1, b.rootPath, b.rel[0], flags, create, false, Found, early);
    }
    std::string dirPath;
    Fd dir = WalkFolders(b, b.rel.size() - 1, createFolders, dirPath);
    if (dir.Get() < 0) return InvalidHandle;
    return OpenInFolder(dir.Get(), dirPath, b.rel.back(), flags, create, false, Found);
}

bool CreateFoldersBeneath(std::string_view Root, std::string_view Folder) {
    Beneath b;
    if (!OpenBeneath(Root, Folder, true, b)) return false;
    std::string dirPath;
    Fd dir = WalkFolders(b, b.rel.size(), true, dirPath);
    return dir.Get() >= 0;
}

bool FolderExistsBeneath(std::string_view Root, std::string_view Folder) {
    Beneath b;
    if (!OpenBeneath(Root, Folder, false, b)) return false;
    std::string dirPath;
    Fd dir = WalkFolders(b, b.rel.size(), false, dirPath);
    return dir.Get() >= 0;
}

bool ListFolderBeneath(std::string_view Root, std::string_view Folder,
                       std::vector<BeneathEntry>& Entries, std::size_t MaxEntries,
                       const std::function<bool(std::string_view)>& Wanted) {
    Entries.clear();
    Beneath b;
    if (!OpenBeneath(Root, Folder, false, b)) return false;
    std::string dirPath;
    Fd dir = WalkFolders(b, b.rel.size(), false, dirPath);
    if (dir.Get() < 0) return false;
    // The listing takes its own descriptor; the walk's one still answers the entries' kinds.
    int listFd = ::fcntl(dir.Get(), F_DUPFD_CLOEXEC, 0);
    if (listFd < 0) return false;
    DIR* d = ::fdopendir(listFd);
    if (!d) {
        ::close(listFd);
        return false;
    }
    while (Entries.size() < MaxEntries) {
        errno = 0;
        dirent* e = ::readdir(d);
        if (!e) break;
        if (Wanted && !Wanted(e->d_name)) continue;
        BeneathEntry entry;
        entry.Name = e->d_name;
        struct stat st {};
        if (::fstatat(dir.Get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            entry.IsLink = S_ISLNK(st.st_mode);
            entry.IsFolder = S_ISDIR(st.st_mode);
            if (S_ISREG(st.st_mode)) entry.Size = std::int64_t(st.st_size);
            entry.ModifiedNs =
                std::int64_t(st.st_mtim.tv_sec) * 1000000000 + std::int64_t(st.st_mtim.tv_nsec);
        }
        Entries.push_back(std::move(entry));
    }
    ::closedir(d);
    return true;
}

bool DeleteFileBeneath(std::string_view Root, std::string_view Name) {
    Beneath b;
    if (!OpenBeneath(Root, Name, false, b)) return false;
    if (b.rel.empty()) return Fail(EISDIR);
    std::string dirPath;
    Fd dir = WalkFolders(b, b.rel.size() - 1, false, dirPath);
    if (dir.Get() < 0) return false;
    bool exists = false;
    std::string spelled = SpellingIn(dir.Get(), dirPath, b.rel.back(), &exists);
    if (!exists) return Fail(ENOENT);
    // Without AT_REMOVEDIR a folder is refused (EISDIR); a link goes as a link.
    fn::OwnChange change(dirPath);
    if (::unlinkat(dir.Get(), spelled.c_str(), 0) != 0) return false;
    fn::NoteRemoved(ChildPath(dirPath, spelled));
    return true;
}

bool DeleteFilesBeneath(std::string_view Root, std::string_view Folder,
                        const std::vector<std::string>& Names, std::vector<int>& Errors) {
    Errors.assign(Names.size(), 0);
    Beneath b;
    std::string dirPath;
    Fd dir;
    if (OpenBeneath(Root, Folder, false, b)) dir = WalkFolders(b, b.rel.size(), false, dirPath);
    if (dir.Get() < 0) {
        const int Error = errno != 0 ? errno : EIO;
        Errors.assign(Names.size(), Error);
        return Fail(Error);
    }
    fn::OwnChange change(dirPath);
    for (size_t k = 0; k < Names.size(); ++k) {
        const fn::SplitName name = fn::Split(Names[k]);
        if (HasNul(Names[k]) || name.absolute || name.parts.size() != 1 || name.parts[0] == "..") {
            Errors[k] = EINVAL;
            continue;
        }
        bool exists = false;
        const std::string spelled = SpellingIn(dir.Get(), dirPath, name.parts[0], &exists);
        if (!exists) {
            Errors[k] = ENOENT;
            continue;
        }
        // Without AT_REMOVEDIR a folder is refused (EISDIR); a link goes as a link.
        if (::unlinkat(dir.Get(), spelled.c_str(), 0) != 0) {
            Errors[k] = errno;
            continue;
        }
        fn::NoteRemoved(ChildPath(dirPath, spelled));
    }
    return true;
}

bool RenameBeneath(std::string_view Root, std::string_view From, std::string_view To,
                   bool ReplaceExisting) {
    return MoveBetweenRoots(Root, From, Root, To, ReplaceExisting);
}

bool MoveBetweenRoots(std::string_view FromRoot, std::string_view From, std::string_view ToRoot,
                      std::string_view To, bool ReplaceExisting) {
    Beneath bf, bt;
    if (!OpenBeneath(FromRoot, From, false, bf) || !OpenBeneath(ToRoot, To, true, bt))
        return false;
    if (bf.rel.empty() || bt.rel.empty()) return Fail(EINVAL);
    std::string fromPath, toPath;
    Fd fromDir = WalkFolders(bf, bf.rel.size() - 1, false, fromPath);
    if (fromDir.Get() < 0) return false;
    bool fromExists = false;
    std::string from = SpellingIn(fromDir.Get(), fromPath, bf.rel.back(), &fromExists);
    if (!fromExists) return Fail(ENOENT);
    Fd toDir = WalkFolders(bt, bt.rel.size() - 1, true, toPath);
    if (toDir.Get() < 0) return false;
    bool toExists = false;
    std::string to = SpellingIn(toDir.Get(), toPath, bt.rel.back(), &toExists);
    struct stat sf {}, st {};
    if (::fstatat(fromDir.Get(), from.c_str(), &sf, AT_SYMLINK_NOFOLLOW) != 0) return false;
    fn::OwnChange changeFrom(fromPath), changeTo(toPath);
    if (toExists && ::fstatat(toDir.Get(), to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (st.st_dev == sf.st_dev && st.st_ino == sf.st_ino) {
            // The same entry under another letter case: a rename that changes the spelling.
            to = bt.rel.back();
            if (fromPath == toPath && to == from) return true;
        } else {
            if (!ReplaceExisting) return Fail(EEXIST);
            if (S_ISDIR(st.st_mode) != S_ISDIR(sf.st_mode)) return Fail(EISDIR);
        }
        if (::renameat(fromDir.Get(), from.c_str(), toDir.Get(), to.c_str()) != 0) return false;
    } else if (::renameat2(fromDir.Get(), from.c_str(), toDir.Get(), to.c_str(),
                           RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL && errno != ENOSYS) return false;
        if (::fstatat(toDir.Get(), to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return Fail(EEXIST);
        if (::renameat(fromDir.Get(), from.c_str(), toDir.Get(), to.c_str()) != 0) return false;
    }
    fn::NoteRemoved(ChildPath(fromPath, from));
    fn::NoteCreated(ChildPath(toPath, to));
    return true;
}

bool LinkBeneath(std::string_view Root, std::string_view From, std::string_view To) {
    Beneath bf, bt;
    if (!OpenBeneath(Root, From, false, bf) || !OpenBeneath(Root, To, true, bt)) return false;
    if (bf.rel.empty() || bt.rel.empty()) return Fail(EINVAL);
    std::string fromPath, toPath;
    Fd fromDir = WalkFolders(bf, bf.rel.size() - 1, false, fromPath);
    if (fromDir.Get() < 0) return false;
    bool fromExists = false;
    const std::string from = SpellingIn(fromDir.Get(), fromPath, bf.rel.back(), &fromExists);
    if (!fromExists) return Fail(ENOENT);
    Fd toDir = WalkFolders(bt, bt.rel.size() - 1, true, toPath);
    if (toDir.Get() < 0) return false;
    bool toExists = false;
    struct stat sf {}, st {};
    const std::string to = SpellingIn(toDir.Get(), toPath, bt.rel.back(), &toExists, &st);
    if (toExists && S_ISDIR(st.st_mode)) return Fail(EISDIR);
    if (::fstatat(fromDir.Get(), from.c_str(), &sf, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISREG(sf.st_mode)) return Fail(EINVAL);
    // Named first under a temporary, then renamed over To: To is the old file or the new name,
    // never missing. Without AT_SYMLINK_FOLLOW a link is never followed.
    fn::OwnChange change(toPath);
    std::string temp;
    for (int attempt = 0; attempt < 100 && temp.empty(); ++attempt) {
        std::string name = NewTempName();
        if (::linkat(fromDir.Get(), from.c_str(), toDir.Get(), name.c_str(), 0) == 0)
            temp = std::move(name);
        else if (errno != EEXIST && errno != EINTR)
            return false;
    }
    if (temp.empty()) return Fail(EEXIST);
    // The file checked above is the one linked: a name swapped in between is not given away.
    struct stat sl {};
    const bool seen = ::fstatat(toDir.Get(), temp.c_str(), &sl, AT_SYMLINK_NOFOLLOW) == 0;
    if (!seen || sl.st_dev != sf.st_dev || sl.st_ino != sf.st_ino) {
        const int err = seen ? EINVAL : errno;
        (void)::unlinkat(toDir.Get(), temp.c_str(), 0);
        return Fail(err);
    }
    if (::renameat(toDir.Get(), temp.c_str(), toDir.Get(), to.c_str()) != 0) {
        const int err = errno;
        (void)::unlinkat(toDir.Get(), temp.c_str(), 0);
        return Fail(err);
    }
    fn::NoteCreated(ChildPath(toPath, to));
    return true;
}

bool RemoveFolderBeneath(std::string_view Root, std::string_view Folder) {
    Beneath b;
    if (!OpenBeneath(Root, Folder, false, b)) return false;
    if (b.rel.empty()) return Fail(EBUSY);  // never the root itself
    std::string dirPath;
    Fd dir = WalkFolders(b, b.rel.size() - 1, false, dirPath);
    if (dir.Get() < 0) return false;
    bool exists = false;
    std::string spelled = SpellingIn(dir.Get(), dirPath, b.rel.back(), &exists);
    if (!exists) return Fail(ENOENT);
    struct stat st {};
    if (::fstatat(dir.Get(), spelled.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISDIR(st.st_mode)) return Fail(ENOTDIR);
    fn::OwnChange change(dirPath);
    if (::unlinkat(dir.Get(), spelled.c_str(), AT_REMOVEDIR) != 0) return false;
    fn::NoteRemoved(ChildPath(dirPath, spelled));
    return true;
}

bool MoveIntoBeneath(std::string_view Source, std::string_view Root, std::string_view Name) {
    Beneath b;
    if (!OpenBeneath(Root, Name, true, b)) return false;
    if (b.rel.empty()) return Fail(EISDIR);
    std::string toPath;
    Fd toDir = WalkFolders(b, b.rel.size() - 1, true, toPath);
    if (toDir.Get() < 0) return false;
    bool toExists = false;
    struct stat st {};
    std::string to = SpellingIn(toDir.Get(), toPath, b.rel.back(), &toExists, &st);
    if (toExists && S_ISDIR(st.st_mode)) return Fail(EISDIR);
    // The source as spelled (the caller's own file nearly always is); another letter case only
    // when that spelling is missing.
    std::string from = SpelledSystemPath(Source);
    struct stat sf {};
    if (::lstat(from.c_str(), &sf) != 0) {
        if (errno != ENOENT) return false;
        from = ToSystemPath(Source);
        if (from.empty() || ::lstat(from.c_str(), &sf) != 0) return false;
    }
    if (!S_ISREG(sf.st_mode)) return Fail(EINVAL);
    fn::OwnChange changeFrom(fn::ParentOf(from)), changeTo(toPath);
    if (::renameat(AT_FDCWD, from.c_str(), toDir.Get(), to.c_str()) != 0) return false;
    fn::NoteRemoved(from);
    fn::NoteCreated(ChildPath(toPath, to));
    return true;
}

bool ReplaceFileBeneath(std::string_view Root, std::string_view Name, std::string_view Data,
                        bool FlushFolder) {
    AtomicFileWriter w;
    if (!w.Open(Root, Name)) return false;
    if (!w.Write(Data.data(), int64_t(Data.size()))) return false;
    return w.Commit(FlushFolder);
}

// ---- AtomicFileWriter ------------------------------------------------------------------------

AtomicFileWriter::~AtomicFileWriter() { Abandon(); }

bool AtomicFileWriter::Open(std::string_view Root, std::string_view Name, bool KeepExisting) {
    Abandon();
    Beneath b;
    if (!OpenBeneath(Root, Name, true, b)) return false;
    if (b.rel.empty()) return Fail(EISDIR);
    std::string dirPath;
    Fd dir = WalkFolders(b, b.rel.size() - 1, true, dirPath);
    if (dir.Get() < 0) return false;
    bool exists = false;
    struct stat st {};
    std::string final;
    FileHandle f = InvalidHandle;
    // A name the notes of a folder made during this run do not hold is new: no look at the disk.
    // Its file is written without a name, and the commit gives it the name only while the name
    // is free (a file someone else put there meanwhile is replaced as a file that took the name
    // after this open is).
    if (fn::NotedEntry(ChildPath(dirPath, b.rel.back())) == fn::Noted::Absent) {
        f = OpenAnonymous(dir.Get());
        if (f != InvalidHandle) final = b.rel.back();
    }
    if (f == InvalidHandle) {
        final = SpellingIn(dir.Get(), dirPath, b.rel.back(), &exists, &st);
        if (exists && S_ISDIR(st.st_mode)) return Fail(EISDIR);
        if (exists && KeepExisting) return Fail(EEXIST);
        // A file that replaces nothing is written without a name and named once, at its commit:
        // one change of the folder instead of a temporary made and renamed.
        if (!exists) f = OpenAnonymous(dir.Get());
    }
    std::string temp;
    Anonymous_ = f != InvalidHandle;
    if (!Anonymous_) {
        std::optional<fn::OwnChange> change(std::in_place, dirPath);
        f = CreateTemp(dir.Get(), temp);
        if (f == InvalidHandle) return false;
        // Noted so that the folder's new time does not make the next lookup list it again (many
        // temporaries may wait in one folder for a batch's renames).
        fn::NoteCreated(ChildPath(dirPath, temp));
    }
    // The new file keeps the permission bits of the one it replaces (a private file stays so).
    if (exists && S_ISREG(st.st_mode)) (void)::fchmod(f, st.st_mode & 07777);
    Folder = dir.Release();
    File = f;
    FolderPath = dirPath;
    TempName = temp;
    FinalName = final;
    Failed = false;
    KeepExisting_ = KeepExisting;
    return true;
}

bool AtomicFileWriter::Write(const void* Data, std::int64_t Count) {
    if (File == InvalidHandle) return Fail(EBADF);
    if (Failed) return Fail(EIO);
    if (!WriteExact(File, Data, Count)) {
        Failed = true;
        return false;
    }
    return true;
}

bool AtomicFileWriter::Commit(bool FlushFolder, bool FlushFile) {
    if (File == InvalidHandle) return Fail(EBADF);
    if (Failed) {
        Abandon();
        return Fail(EIO);
    }
    if (!CloseAndRename(false, FlushFile)) return false;
    const int err = FlushFolder && ::fsync(Folder) != 0 ? errno : 0;
    Abandon();
    return err == 0 || Fail(err);
}

AtomicFileWriter::FreeNameResult AtomicFileWriter::NameAnonymous() {
    // A file that took the name since Open stays; another letter case counts too.
    if (KeepExisting_) {
        bool exists = false;
        (void)SpellingIn(Folder, FolderPath, FinalName, &exists);
        if (exists) return FreeNameResult::Taken;
    }
    {
        fn::OwnChange change(FolderPath);
        if (!LinkAnonymous(File, Folder, FinalName))
            return errno == EEXIST ? FreeNameResult::Taken : FreeNameResult::Failed;
        fn::NoteCreated(ChildPath(FolderPath, FinalName));
    }
    Anonymous_ = false;
    const int closed = ::close(File);
    File = InvalidHandle;
    if (closed != 0) {
        // The content may be incomplete: the new name goes again rather than stay as if written.
        const int err = errno;
        fn::OwnChange change(FolderPath);
        if (::unlinkat(Folder, FinalName.c_str(), 0) == 0)
            fn::NoteRemoved(ChildPath(FolderPath, FinalName));
        errno = err;
        return FreeNameResult::Failed;
    }
    return FreeNameResult::Named;
}

bool AtomicFileWriter::CloseAndRename(bool DataOnly, bool Flush) {
    int err = 0;
    if (Flush && (DataOnly ? ::fdatasync(File) : ::fsync(File)) != 0) err = errno;
    if (err == 0 && Anonymous_) {
        switch (NameAnonymous()) {
            case FreeNameResult::Named:
                return true;
            case FreeNameResult::Failed:
                err = errno;
                Abandon();
                return Fail(err);
            case FreeNameResult::Taken:
                break;
        }
        // The name was taken meanwhile: the file replaces that one as any replacement does.
        if (KeepExisting_) {
            err = EEXIST;
        } else {
            fn::OwnChange change(FolderPath);
            if (LinkAnonymousTemp(File, Folder, TempName)) {
                fn::NoteCreated(ChildPath(FolderPath, TempName));
                Anonymous_ = false;
            } else {
                err = errno;
            }
        }
    }
    if (::close(File) != 0 && err == 0) err = errno;
    File = InvalidHandle;
    // A file that took the name since Open stays; another letter case counts too (asked before
    // this change begins, so that a change by someone else is seen).
    if (err == 0 && KeepExisting_) {
        bool exists = false;
        (void)SpellingIn(Folder, FolderPath, FinalName, &exists);
        if (exists) err = EEXIST;
    }
    fn::OwnChange change(FolderPath);
    if (err == 0 && KeepExisting_) {
        if (::renameat2(Folder, TempName.c_str(), Folder, FinalName.c_str(), RENAME_NOREPLACE) != 0) err = errno;
    } else if (err == 0 && ::renameat(Folder, TempName.c_str(), Folder, FinalName.c_str()) != 0) {
        err = errno;
        // A folder took the name: the written file stays for NameAside (or goes with Abandon).
        if (err == EISDIR) {
            Aside_ = true;
            return Fail(err);
        }
    }
    if (err != 0) {
        Abandon();
        return Fail(err);
    }
    fn::NoteRenamed(FolderPath, TempName, FinalName);
    TempName.clear();
    return true;
}

bool AtomicFileWriter::NameAside(std::string_view LastName) {
    if (!Aside_ || Folder < 0 || TempName.empty() || LastName.empty() ||
        LastName.find('/') != std::string_view::npos) {
        Abandon();
        return Fail(EBADF);
    }
    const std::string Name(LastName);
    {
        fn::OwnChange change(FolderPath);
        if (::renameat(Folder, TempName.c_str(), Folder, Name.c_str()) != 0) {
            const int err = errno;
            Abandon();
            return Fail(err);
        }
        fn::NoteRenamed(FolderPath, TempName, Name);
    }
    TempName.clear();
    Abandon();
    return true;
}

bool AtomicFileWriter::StartFlush() {
    if (File == InvalidHandle) return Fail(EBADF);
    if (Failed) {
        Abandon();
        return Fail(EIO);
    }
    // Only a hint to begin write-back now; FinishCommit's fdatasync is what waits and reports.
    (void)::sync_file_range(File, 0, 0, SYNC_FILE_RANGE_WRITE);
    return true;
}

bool AtomicFileWriter::FinishCommit(bool OwnFlush) {
    if (File == InvalidHandle) return Fail(EBADF);
    if (!CloseAndRename(true, OwnFlush)) return false;
    Abandon();
    return true;
}

AtomicFileWriter::FreeNameResult AtomicFileWriter::NameIfFree() {
    if (File == InvalidHandle) {
        Fail(EBADF);
        return FreeNameResult::Failed;
    }
    if (Failed) {
        Abandon();
        Fail(EIO);
        return FreeNameResult::Failed;
    }
    if (Anonymous_) {
        const FreeNameResult r = NameAnonymous();
        if (r == FreeNameResult::Failed) {
            const int err = errno;
            Abandon();
            Fail(err);
        }
        return r;
    }
    {
        fn::OwnChange change(FolderPath);
        if (::renameat2(Folder, TempName.c_str(), Folder, FinalName.c_str(), RENAME_NOREPLACE) != 0) {
            const int err = errno;
            // A name in use, or a file system without the no-replace rename: the file waits for
            // its flush like any replacement.
            if (err == EEXIST || err == EINVAL || err == ENOSYS) return FreeNameResult::Taken;
            Abandon();
            Fail(err);
            return FreeNameResult::Failed;
        }
        fn::NoteRenamed(FolderPath, TempName, FinalName);
        TempName.clear();
    }
    const int closed = ::close(File);
    const int err = closed == 0 ? 0 : errno;
    File = InvalidHandle;
    if (err != 0) {
        // The content may be incomplete: the new name goes again rather than stay as if written.
        fn::OwnChange change(FolderPath);
        if (::unlinkat(Folder, FinalName.c_str(), 0) == 0) fn::NoteRemoved(ChildPath(FolderPath, FinalName));
        Abandon();
        Fail(err);
        return FreeNameResult::Failed;
    }
    return FreeNameResult::Named;
}

AtomicFileBatch::~AtomicFileBatch() {
    (void)Flush();
    JoinEarlyWriteBack();
    for (const auto& r : RenamedOn_)
        if (r.Folder >= 0) ::close(r.Folder);
}

void AtomicFileBatch::StartEarlyWriteBack(int Folder) {
    if (earlyWriteBack_.joinable()) {
        if (!earlyDone_->load()) return;
        earlyWriteBack_.join();
    }
    // A descriptor of its own: a syncfs reports a write error once per open file, and the
    // batch's own descriptor must still see every error at the last Flush.
    const int Own = ::openat(Folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Own < 0) return;
    earlyDone_ = std::make_shared<std::atomic<bool>>(false);
    earlyWriteBack_ = std::thread([Own, Done = earlyDone_] {
        (void)::syncfs(Own);  // only a head start: the last Flush vouches for the files
        ::close(Own);
        Done->store(true);
    });
}

void AtomicFileBatch::JoinEarlyWriteBack() {
    if (earlyWriteBack_.joinable()) earlyWriteBack_.join();
}

AtomicFileBatch::RenamedOn& AtomicFileBatch::NoteRenamedOn(dev_t Device, int Folder) {
    for (auto& r : RenamedOn_)
        if (r.Device == Device) return r;
    RenamedOn_.push_back({Device, ::fcntl(Folder, F_DUPFD_CLOEXEC, 0), 0});
    return RenamedOn_.back();
}

bool AtomicFileBatch::Add(std::unique_ptr<AtomicFileWriter> W) {
    if (!W) {
        ++Failures_;
        return false;
    }
    if (Naming_ == BatchNaming::NewNamesAtOnce && W->File != InvalidHandle && !W->Failed) {
        struct stat st {};
        if (::fstat(W->File, &st) != 0) {
            W->Abandon();
            ++Failures_;
            return false;
        }
        // The folder's descriptor is taken before the rename, so the file's write errors are
        // reported to it.
        RenamedOn& on = NoteRenamedOn(st.st_dev, W->Folder);
        switch (W->NameIfFree()) {
            case AtomicFileWriter::FreeNameResult::Named:
                ++on.Unflushed;
                if (++on.SinceWriteBack >= kEarlyWriteBackFiles) {
                    on.SinceWriteBack = 0;
                    StartEarlyWriteBack(on.Folder);
                }
                return true;
            case AtomicFileWriter::FreeNameResult::Failed:
                ++Failures_;
                return false;
            case AtomicFileWriter::FreeNameResult::Taken:
                break;
        }
    }
    if (!W->StartFlush()) {
        ++Failures_;
        return false;
    }
    Pending_.push_back(std::move(W));
    return Pending_.size() < MaxPending_ || FlushPending();
}

bool AtomicFileBatch::FlushPending() {
    bool ok = true;
    // One syncfs per file system writes every pending file out together. It is called through
    // the earliest opened pending file there, and a file system's write errors are reported to
    // every descriptor opened before they happened, so a clean syncfs vouches for all of that
    // file system's pending files. Only after a failed one does each file's own fdatasync tell
    // which of them failed.
    std::vector<int> files(Pending_.size());
    for (std::size_t i = 0; i < Pending_.size(); ++i) files[i] = Pending_[i]->File;
    std::vector<dev_t> of;
    const std::vector<FileSystemFlush> devices = FlushFileSystemsThrough(files, &of);
    for (const FileSystemFlush& d : devices) {
        if (d.Device == dev_t(-1)) continue;
        const auto first = std::find(of.begin(), of.end(), d.Device);
        NoteRenamedOn(d.Device, Pending_[std::size_t(first - of.begin())]->Folder);
    }
    for (std::size_t i = 0; i < Pending_.size(); ++i) {
        const auto d = std::find_if(devices.begin(), devices.end(),
                                    [&](const FileSystemFlush& f) { return f.Device == of[i]; });
        if (!Pending_[i]->FinishCommit(d == devices.end() || d->Error != 0)) {
            ++Failures_;
            ok = false;
        }
    }
    Pending_.clear();
    return ok;
}

bool AtomicFileBatch::Flush(bool SyncRenames) {
    bool ok = FlushPending();
    JoinEarlyWriteBack();
    // The files named at once: one syncfs of each file system writes them out; one that fails
    // may have lost any of them.
    for (auto& r : RenamedOn_) {
        if (r.Unflushed == 0) continue;
        if (r.Folder < 0 || ::syncfs(r.Folder) != 0) {
            Failures_ += r.Unflushed;
            ok = false;
        }
        r.Unflushed = 0;
    }
    // The renames themselves (of this flush and the earlier ones) reach the disk with one more
    // flush of each file system they were made on.
    if (SyncRenames) {
        for (const auto& r : RenamedOn_) {
            if (r.Folder < 0 || ::syncfs(r.Folder) != 0) ok = false;
            if (r.Folder >= 0) ::close(r.Folder);
        }
        RenamedOn_.clear();
    }
    return ok;
}

void AtomicFileWriter::Abandon() {
    int saved = errno;
    if (File != InvalidHandle) {
        ::close(File);
        File = InvalidHandle;
    }
    if (Folder >= 0) {
        std::optional<fn::OwnChange> change;
        if (!TempName.empty()) change.emplace(FolderPath);
        if (!TempName.empty() && ::unlinkat(Folder, TempName.c_str(), 0) == 0)
            fn::NoteRemoved(ChildPath(FolderPath, TempName));
        ::close(Folder);
        Folder = -1;
    }
    TempName.clear();
    Anonymous_ = false;
    Aside_ = false;
    Failed = false;
    errno = saved;
}

}  // namespace tw
