/*
 * Brings another installation's data folder in as the current one, and supplies what is needed
 * around that: the download roots of a project tree, a check of the chosen folder and a preview of
 * its projects. ImportDataFolder copies everything into a staging folder beside the data folder,
 * flushes it, reads the copied project list back and only then exchanges the two by rename. Until
 * that exchange the current data folder is untouched, and a failure or cancellation removes only
 * the staging folder. The previous data is kept under a backup name. Limits bound the copy and the
 * preview, and a Progress callback can stop the import until the swap begins.
 */
#include "ui/shell/migration.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>

#include "foundation/an_stream_kinds.h"
#include "foundation/string_list.h"
#include "platform/paths.h"
#include "store/engine_streams.h"
#include "store/folder.h"
#include "store/project.h"
#include "store/tree_file.h"

namespace tw {

namespace {

// Only A to Z change; the bytes of multibyte characters pass through, so names differing in the
// case of other letters stay different.
std::string Lower(std::string_view S) {
    std::string Out(S);
    for (char& C : Out)
        if (C >= 'A' && C <= 'Z') C = char(C - 'A' + 'a');
    return Out;
}

// The closing separator makes prefix tests stop at folder borders: "c:\dl\" is a prefix of
// "c:\dl\music\" but not of "c:\dlx\".
std::string WithSeparator(std::string S) {
    if (S.empty() || (S.back() != '\\' && S.back() != '/')) S += '\\';
    return S;
}

// Adds Folder unless a root already listed equals or contains it. Lowered holds the lower-case
// form of List, entry for entry, so both must grow together. With "C:\DL\" listed, "c:\dl\Music"
// is dropped. The order of calls matters: a wider folder added later does not remove narrower ones
// already in the list.
void AddRoot(std::vector<std::string>& List, std::vector<std::string>& Lowered, const std::string& Folder) {
    std::string F = WithSeparator(Folder);
    std::string L = Lower(F);
    for (const std::string& Known : Lowered)
        if (L.compare(0, Known.size(), Known) == 0) return;
    List.push_back(std::move(F));
    Lowered.push_back(std::move(L));
}

// Depth first over a folder in child order, with an explicit stack: a stored tree may be deep.
void WalkRoots(const TDContainer& Top, std::string_view PathPrefix, std::vector<std::string>& List,
               std::vector<std::string>& Lowered) {
    struct TLevel {
        const TDContainer* Folder;
        std::string Root;
        // Index of the next child to visit, kept so that the walk resumes here after a subfolder
        // is finished.
        std::size_t Next;
    };
    std::vector<TLevel> Stack;
    auto Enter = [&](const TDContainer& F) {
        std::string Root = F.GetBaseDir();
        // Roots equal to the prefix skip the search through the list, since the caller has already
        // added the prefix.
        if (Root != PathPrefix) AddRoot(List, Lowered, Root);
        Stack.push_back({&F, std::move(Root), 0});
    };
    Enter(Top);
    while (!Stack.empty()) {
        TLevel& L = Stack.back();
        if (L.Next >= L.Folder->Children.size()) {
            Stack.pop_back();
            continue;
        }
        // Next must advance before Enter runs: pushing a level may move the stack's storage and
        // leave L dangling, so L is not touched after that call.
        const TQBClass* Child = L.Folder->Children[L.Next++].get();
        if (const auto* P = dynamic_cast<const TDClass*>(Child)) {
            const std::string Root = P->GetBaseDir();
            // A project that shares its folder's root adds nothing, because Enter has already
            // offered that root to the list.
            if (Root != PathPrefix && Root != L.Root) AddRoot(List, Lowered, Root);
        } else if (const auto* Sub = dynamic_cast<const TDContainer*>(Child)) {
            Enter(*Sub);
        }
    }
}

std::string JoinPath(const std::string& Folder, std::string_view Name) {
    std::string Out = Folder;
    while (Out.size() > 1 && Out.back() == '/') Out.pop_back();
    Out += '/';
    Out += Name;
    return Out;
}

// Trailing slashes would otherwise put suffixes such as ".import" inside the folder instead of
// beside it: "/home/u/data/" becomes "/home/u/data". A lone "/" is kept.
std::string Trimmed(std::string Folder) {
    while (Folder.size() > 1 && Folder.back() == '/') Folder.pop_back();
    return Folder;
}

// Reads errno, so it must run before any other call that may change it.
std::string ErrnoText(const std::string& What) { return What + ": " + std::strerror(errno); }

// A descriptor closed when it goes.
struct TFd {
    // A negative value means nothing is open, so the result of a failed open can be held here and
    // tested afterwards.
    int Fd = -1;
    explicit TFd(int F) : Fd(F) {}
    ~TFd() {
        if (Fd >= 0) ::close(Fd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
};

// Copies the regular file Name of SrcDir into DstDir (created new), flushed to the disk.
bool CopyFileAt(int SrcDir, int DstDir, const char* Name, std::uint64_t& Bytes, const TMigrationLimits& Limits,
                std::string& Error) {
    // O_NOFOLLOW refuses a link put in place of the file, and O_NONBLOCK keeps the open from
    // hanging if the name has become a FIFO.
    TFd In(::openat(SrcDir, Name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (In.Fd < 0) {
        Error = ErrnoText(std::string("cannot read ") + Name);
        return false;
    }
    struct stat St {};
    // The type is checked again on the open descriptor, because the entry may have changed since
    // CopyTree looked at it.
    if (::fstat(In.Fd, &St) != 0 || !S_ISREG(St.st_mode)) {
        Error = std::string(Name) + " is not a regular file";
        return false;
    }
    // O_EXCL makes an existing target an error, never something to overwrite. The copy is readable
    // by its owner only, whatever the source's mode.
    TFd Out(::openat(DstDir, Name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (Out.Fd < 0) {
        Error = ErrnoText(std::string("cannot write ") + Name);
        return false;
    }
    char Buffer[1 << 16];
    for (;;) {
        const ssize_t N = ::read(In.Fd, Buffer, sizeof Buffer);
        if (N < 0 && errno == EINTR) continue;
        if (N < 0) {
            Error = ErrnoText(std::string("cannot read ") + Name);
            return false;
        }
        if (N == 0) break;
        // Bytes runs over the whole import, not this file alone. It is tested before the write, so
        // the staging folder never receives more than MaxBytes.
        Bytes += std::uint64_t(N);
        if (Bytes > Limits.MaxBytes) {
            Error = "the folder holds more than " + std::to_string(Limits.MaxBytes) + " bytes";
            return false;
        }
        // write may take only part of the buffer; Done carries on from where it stopped.
        for (ssize_t Done = 0; Done < N;) {
            const ssize_t W = ::write(Out.Fd, Buffer + Done, std::size_t(N - Done));
            if (W < 0 && errno == EINTR) continue;
            if (W <= 0) {
                Error = ErrnoText(std::string("cannot write ") + Name);
                return false;
            }
            Done += W;
        }
    }
    // The contents must reach the disk before the folders are swapped, or a power loss could leave
    // the new data folder with empty or short files.
    if (::fsync(Out.Fd) != 0) {
        Error = ErrnoText(std::string("cannot write ") + Name);
        return false;
    }
    return true;
}

// Shared by all levels of one CopyTree run, so the limits and counts apply to the whole tree.
// Errors go straight into Result.
struct TCopyState {
    const TMigrationLimits& Limits;
    const std::function<bool(TMigrationStage, std::size_t)>& Progress;
    TMigrationResult& Result;
    std::uint64_t Bytes = 0;
    std::size_t Entries = 0;
};

// Copies the contents of SrcDir into DstDir, folders first made, links and special files left
// out. Depth counts the folders above.
bool CopyTree(int SrcDir, int DstDir, int Depth, TCopyState& S) {
    // The recursion keeps descriptors open at each level, so this limit bounds them as well as the
    // call stack.
    if (Depth > S.Limits.MaxFolderDepth) {
        S.Result.Error = "the folder is nested deeper than " + std::to_string(S.Limits.MaxFolderDepth) + " levels";
        return false;
    }
    // closedir closes the descriptor it was given, while SrcDir is still needed for the *at calls
    // and belongs to the caller. The duplicate shares its read position, hence the rewind below.
    const int ListFd = ::dup(SrcDir);
    if (ListFd < 0) {
        S.Result.Error = ErrnoText("cannot list the folder");
        return false;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> Dir(::fdopendir(ListFd), ::closedir);
    if (!Dir) {
        ::close(ListFd);
        S.Result.Error = ErrnoText("cannot list the folder");
        return false;
    }
    ::rewinddir(Dir.get());
    while (dirent* E = ::readdir(Dir.get())) {
        const std::string_view Name = E->d_name;
        if (Name == "." || Name == "..") continue;
        // The lock file belongs to the installation that runs in the source folder.
        // ImportDataFolder also relies on its absence to tell a partial copy from a swapped-out
        // data folder. Only the top level is filtered.
        if (Depth == 0 && Name == "tarnwell.lock") continue;
        // Folders, links and special files count towards the limit too, not only the files that
        // are copied.
        if (++S.Entries > S.Limits.MaxFiles) {
            S.Result.Error = "the folder holds more than " + std::to_string(S.Limits.MaxFiles) + " files";
            return false;
        }
        struct stat St {};
        // Without following links, a link to a folder is seen as a link and left out, so the copy
        // cannot wander outside the source or run in a circle.
        if (::fstatat(SrcDir, E->d_name, &St, AT_SYMLINK_NOFOLLOW) != 0) {
            S.Result.Error = ErrnoText("cannot read " + std::string(Name));
            return false;
        }
        if (S_ISDIR(St.st_mode)) {
            if (::mkdirat(DstDir, E->d_name, 0700) != 0) {
                S.Result.Error = ErrnoText("cannot make the folder " + std::string(Name));
                return false;
            }
            TFd Src(::openat(SrcDir, E->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            TFd Dst(::openat(DstDir, E->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (Src.Fd < 0 || Dst.Fd < 0) {
                S.Result.Error = ErrnoText("cannot open the folder " + std::string(Name));
                return false;
            }
            if (!CopyTree(Src.Fd, Dst.Fd, Depth + 1, S)) return false;
            // Flushing the folder after its contents makes the new names in it durable as well as
            // the file data.
            if (::fsync(Dst.Fd) != 0) {
                S.Result.Error = ErrnoText("cannot write the folder " + std::string(Name));
                return false;
            }
        } else if (S_ISREG(St.st_mode)) {
            if (!CopyFileAt(SrcDir, DstDir, E->d_name, S.Bytes, S.Limits, S.Result.Error)) return false;
            ++S.Result.Files;
            // Called after each copied file; returning false ends the copy, and the caller then
            // removes the staging folder.
            if (S.Progress && !S.Progress(TMigrationStage::Copying, S.Result.Files)) {
                S.Result.Error = "the import was cancelled";
                return false;
            }
        } else {
            ++S.Result.LeftOut;
        }
    }
    return true;
}

// Flushing a folder makes renames inside it durable, which flushing the renamed folder itself
// would not do.
bool FsyncPath(const std::string& Path) {
    TFd F(::open(Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return F.Fd >= 0 && ::fsync(F.Fd) == 0;
}

// "/home/u/data/" gives "/home/u", "/data" gives "/", and a bare "data" gives ".".
std::string ParentOf(const std::string& Folder) {
    const std::string T = Trimmed(Folder);
    const std::size_t Slash = T.find_last_of('/');
    if (Slash == std::string::npos) return ".";
    return Slash == 0 ? "/" : T.substr(0, Slash);
}

// Gives a free name beside the data folder, stamped in UTC. Two imports within one second would
// collide, so "-2", "-3" and so on are tried until no such name exists.
std::string BackupName(const std::string& DataFolder) {
    const std::time_t Now = std::time(nullptr);
    std::tm Tm{};
    ::gmtime_r(&Now, &Tm);
    char Stamp[32];
    std::strftime(Stamp, sizeof Stamp, "%Y%m%d-%H%M%S", &Tm);
    std::string Base = Trimmed(DataFolder) + ".before-import-" + Stamp;
    std::string Name = Base;
    for (int i = 2; ::access(Name.c_str(), F_OK) == 0; ++i) Name = Base + "-" + std::to_string(i);
    return Name;
}

}  // namespace

// ---- Export --------------------------------------------------------------------------------------

std::vector<std::string> MigrationDownloadRoots(const TRootFolders& Roots, std::string_view PathPrefix) {
    std::vector<std::string> List, Lowered;
    // The prefix goes in first, so that every root below it is recognised as covered and left out.
    AddRoot(List, Lowered, std::string(PathPrefix));
    for (const auto& Folder : Roots)
        if (Folder) WalkRoots(*Folder, PathPrefix, List, Lowered);
    return List;
}

// ---- The chosen folder ---------------------------------------------------------------------------

TImportFolderCheck CheckImportFolder(const std::string& Folder, const std::string& DataFolder) {
    // The text comparison ignores trailing slashes and ASCII case; device and inode then catch a
    // different path to the same folder, for instance through a link.
    if (Lower(WithSeparator(Trimmed(Folder))) == Lower(WithSeparator(Trimmed(DataFolder))))
        return TImportFolderCheck::CurrentDataFolder;
    struct stat A {}, B {};
    if (::stat(Folder.c_str(), &A) == 0 && ::stat(DataFolder.c_str(), &B) == 0 && A.st_dev == B.st_dev &&
        A.st_ino == B.st_ino)
        return TImportFolderCheck::CurrentDataFolder;
    struct stat L {};
    const std::string List = JoinPath(Folder, kProjectListFile);
    // lstat makes a linked project list count as missing, in line with ReadMigrationPreviewFile,
    // which refuses to open a link.
    if (::lstat(List.c_str(), &L) != 0 || !S_ISREG(L.st_mode)) return TImportFolderCheck::NoProjects;
    return TImportFolderCheck::Ok;
}

TMigrationPreview ReadMigrationPreview(std::string_view ListText, const TMigrationLimits& Limits) {
    TMigrationPreview R;
    if (ListText.size() > Limits.MaxListBytes) {
        R.Error = "the project list is larger than " + std::to_string(Limits.MaxListBytes) + " bytes";
        return R;
    }
    // The stream types must be registered before the tree is read, as the reader is handed them
    // through S.Types.
    InstallEngineStreamTypes();
    TStringList Lines;
    Lines.SetText(ListText);
    TStringsStream S(Lines, smRead);
    S.Types = EngineStreamObjectTypes();
    TRootFolders Roots;
    ReadProjectTree(S, Roots, "Default");
    if (Roots.empty()) {
        R.Error = "no projects could be read from the project list";
        return R;
    }
    struct TItem {
        const TQBClass* Node;
        int Depth;
    };
    std::vector<TItem> Stack;
    // Pushed in reverse because the stack gives back the last item first; folders and projects so
    // come out in tree order, each folder directly before its children.
    for (auto It = Roots.rbegin(); It != Roots.rend(); ++It) Stack.push_back({It->get(), 0});
    while (!Stack.empty()) {
        const TItem I = Stack.back();
        Stack.pop_back();
        const auto* F = dynamic_cast<const TDContainer*>(I.Node);
        if (F) ++R.Folders;
        else ++R.Projects;
        // Past a limit only the listing stops: the walk goes on, so Folders and Projects still
        // count the whole tree.
        if (R.Nodes.size() >= Limits.MaxPreviewNodes || I.Depth > Limits.MaxPreviewDepth) {
            R.Truncated = true;
        } else {
            TMigrationPreviewNode N;
            N.Depth = I.Depth;
            N.Folder = F != nullptr;
            N.Caption = F ? F->Caption : static_cast<const TDClass*>(I.Node)->Caption;
            R.Nodes.push_back(std::move(N));
        }
        if (F)
            for (auto It = F->Children.rbegin(); It != F->Children.rend(); ++It)
                if (*It) Stack.push_back({It->get(), I.Depth + 1});
    }
    return R;
}

TMigrationPreview ReadMigrationPreviewFile(const std::string& Folder, const TMigrationLimits& Limits) {
    TMigrationPreview R;
    const std::string Name = JoinPath(Folder, kProjectListFile);
    TFd F(::open(Name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat St {};
    if (F.Fd < 0 || ::fstat(F.Fd, &St) != 0 || !S_ISREG(St.st_mode)) {
        R.Error = ErrnoText("cannot read " + Name);
        return R;
    }
    // Refuses a large file before reading any of it. The test in the loop repeats the limit
    // because the file may grow while it is read.
    if (std::uint64_t(St.st_size) > Limits.MaxListBytes) {
        R.Error = "the project list is larger than " + std::to_string(Limits.MaxListBytes) + " bytes";
        return R;
    }
    std::string Text;
    char Buffer[1 << 16];
    for (;;) {
        const ssize_t N = ::read(F.Fd, Buffer, sizeof Buffer);
        if (N < 0 && errno == EINTR) continue;
        if (N < 0) {
            R.Error = ErrnoText("cannot read " + Name);
            return R;
        }
        if (N == 0) break;
        if (Text.size() + std::size_t(N) > Limits.MaxListBytes) {
            R.Error = "the project list is larger than " + std::to_string(Limits.MaxListBytes) + " bytes";
            return R;
        }
        Text.append(Buffer, std::size_t(N));
    }
    return ReadMigrationPreview(Text, Limits);
}

// ---- The copy and the swap ------------------------------------------------------------------------

std::string MigrationStagingFolder(const std::string& DataFolder) { return Trimmed(DataFolder) + ".import"; }

TMigrationResult ImportDataFolder(const std::string& ImportFolder, const std::string& DataFolder,
                                  const TMigrationLimits& Limits,
                                  const std::function<bool(TMigrationStage Stage, std::size_t Count)>& Progress) {
    // Ends in one of three ways: Ok with Backup naming the previous data, Ok with an empty Backup
    // when there was no data folder, or an Error.
    TMigrationResult R;
    if (CheckImportFolder(ImportFolder, DataFolder) != TImportFolderCheck::Ok) {
        R.Error = "the folder is not another installation's data folder";
        return R;
    }
    const std::string Data = Trimmed(DataFolder);
    // A sibling of the data folder normally lies on the same file system, which rename needs; a
    // copy across file systems could not be swapped in one step.
    const std::string Staging = MigrationStagingFolder(DataFolder);
    // A staging folder an earlier, killed import left behind: one holding a lock file is the
    // data folder that import had already swapped out (a copy never takes the lock file), kept
    // as a backup; any other holds only a partial copy.
    std::error_code Ec;
    struct stat Lock {};
    if (::lstat(JoinPath(Staging, "tarnwell.lock").c_str(), &Lock) == 0) {
        const std::string Kept = BackupName(DataFolder);
        // The kept folder must leave the staging name before remove_all below, which would
        // otherwise delete the user's earlier data.
        if (::rename(Staging.c_str(), Kept.c_str()) != 0) {
            R.Error = ErrnoText("cannot keep the earlier data folder " + Staging);
            return R;
        }
    }
    std::filesystem::remove_all(Staging, Ec);
    if (Ec) {
        R.Error = "cannot remove the old staging folder " + Staging + ": " + Ec.message();
        return R;
    }
    if (::mkdir(Staging.c_str(), 0700) != 0) {
        R.Error = ErrnoText("cannot make the staging folder " + Staging);
        return R;
    }
    // For use only while the staging name holds the copy. After the exchange that name holds the
    // previous data, and calling this would delete it.
    auto Fail = [&](std::string Error) {
        std::error_code Ignored;
        std::filesystem::remove_all(Staging, Ignored);
        R.Ok = false;
        R.Error = std::move(Error);
        return R;
    };
    {
        // The inner block closes both descriptors before the copy is checked and renamed. The
        // import folder itself may be a link; links inside it are left out.
        TFd Src(::open(ImportFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        TFd Dst(::open(Staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (Src.Fd < 0) return Fail(ErrnoText("cannot open " + ImportFolder));
        if (Dst.Fd < 0) return Fail(ErrnoText("cannot open " + Staging));
        TCopyState S{Limits, Progress, R};
        if (!CopyTree(Src.Fd, Dst.Fd, 0, S)) return Fail(R.Error);
        if (::fsync(Dst.Fd) != 0) return Fail(ErrnoText("cannot write " + Staging));
    }
    // The staged list must read as a project list, or the next start would find none.
    const TMigrationPreview Check = ReadMigrationPreviewFile(Staging, Limits);
    if (!Check.Error.empty()) return Fail("the copied project list cannot be used: " + Check.Error);
    // The last point at which the import can be cancelled; the Swapped calls below ignore the
    // callback's answer.
    if (Progress && !Progress(TMigrationStage::Staged, R.Files)) return Fail("the import was cancelled");

    // The swap. The data folder exists (the running program uses it); where it does not, the
    // staging folder is simply renamed into its place.
    R.Backup = BackupName(DataFolder);
    const std::string Parent = ParentOf(Data);
    struct stat St {};
    if (::lstat(Data.c_str(), &St) != 0) {
        if (::rename(Staging.c_str(), Data.c_str()) != 0) return Fail(ErrnoText("cannot move the copy into place"));
        // Nothing was replaced, so there is no backup to report.
        R.Backup.clear();
    } else if (::syscall(SYS_renameat2, AT_FDCWD, Staging.c_str(), AT_FDCWD, Data.c_str(), RENAME_EXCHANGE) == 0) {
        // Makes the exchange durable before the caller hears of it through Swapped.
        FsyncPath(Parent);
        if (Progress) Progress(TMigrationStage::Swapped, R.Files);
        // The previous data folder now sits at the staging name.
        if (::rename(Staging.c_str(), R.Backup.c_str()) != 0)
            R.Backup = Staging;  // still whole, only under the staging name
    } else {
        // No atomic exchange here: the old folder goes to its backup name first, so that a kill
        // between the two renames leaves it whole there.
        if (::rename(Data.c_str(), R.Backup.c_str()) != 0) return Fail(ErrnoText("cannot keep the current data folder"));
        FsyncPath(Parent);
        if (::rename(Staging.c_str(), Data.c_str()) != 0) {
            // The text is taken now because the rename back, tried next, may overwrite errno.
            const std::string Error = ErrnoText("cannot move the copy into place");
            if (::rename(R.Backup.c_str(), Data.c_str()) != 0)
                return Fail(Error + "; the previous data folder is kept as " + R.Backup);
            return Fail(Error);
        }
        if (Progress) Progress(TMigrationStage::Swapped, R.Files);
    }
    // Covers the last rename of whichever branch ran, including the move of the old folder to its
    // backup name.
    FsyncPath(Parent);
    R.Ok = true;
    return R;
}

}  // namespace tw
