/*
 * Turns internal names into system calls and reports the changes those calls make back to the
 * folder-name cache. A name is resolved to a system path first, the call is made on that path, and
 * only a change that succeeded is noted with NoteCreated or NoteRemoved. The public open routines
 * are thin wrappers over OpenExisting and OpenCreating, StatName answers the questions about
 * existence, size and date by name, and ReadUpTo does the reading for the whole-file loads. The
 * one state kept here between calls is the table of free-space answers behind DiskFreeForPath,
 * guarded by its own mutex.
 */
#include "foundation/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <unordered_map>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/file_names.h"
#include "platform/file_copy.h"

namespace tw {

namespace fn = filenames;

namespace {

// One system call moves at most this much, so that counts never overflow ssize_t.
constexpr int64_t kMaxChunk = int64_t(1) << 30;

// Offset 0 with length 0 covers the whole file. The result is dropped because this is only a hint:
// a descriptor that refuses it can still be used.
void Advise(FileHandle H) { (void)posix_fadvise(H, 0, 0, POSIX_FADV_SEQUENTIAL); }

// Asks the open descriptor rather than the path, so the answer concerns what was really opened
// even if the name has changed hands since. A failing fstat counts as "not a folder".
bool IsFolderHandle(FileHandle H) {
    struct stat st {};
    return fstat(H, &st) == 0 && S_ISDIR(st.st_mode);
}

// Retries an open that a signal interrupted, so EINTR never reaches the callers. Mode matters only
// together with O_CREAT, and the process's umask still reduces it.
int OpenPath(const std::string& Path, int Flags, mode_t Mode = 0666) {
    int fd;
    do {
        fd = ::open(Path.c_str(), Flags | O_CLOEXEC, Mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Opens an existing file (never a folder) with Flags.
FileHandle OpenExisting(std::string_view Name, int Flags) {
    fn::Resolved r = fn::Resolve(Name);
    if (!r.exists) return InvalidHandle;
    int fd = OpenPath(r.path, Flags);
    if (fd < 0) return InvalidHandle;
    // The system lets a folder be opened with O_RDONLY, so read-only opens need this test; opens
    // for writing already fail on a folder.
    if (IsFolderHandle(fd)) {
        ::close(fd);
        return InvalidHandle;
    }
    Advise(fd);
    return fd;
}

// Opens Name for reading and writing, creating it when missing; Truncate empties an existing
// file; Private gives mode 0600.
FileHandle OpenCreating(std::string_view Name, bool Truncate, bool Private) {
    fn::Resolved r = fn::Resolve(Name);
    if (r.path.empty()) return InvalidHandle;
    int flags = O_RDWR | (Truncate ? O_TRUNC : 0);
    mode_t mode = Private ? 0600 : 0666;
    int fd;
    if (r.exists) {
        // O_CREAT is left out on purpose here: if the file vanished after Resolve, the open fails
        // instead of making an entry that the cache is not told about.
        fd = OpenPath(r.path, flags);
    } else {
        // Must be in place before the open creates the entry and must outlive NoteCreated, so that
        // the folder's new change time is taken for this change. The else block gives it just that
        // lifetime.
        fn::OwnChange change(fn::ParentOf(r.path));
        fd = OpenPath(r.path, flags | O_CREAT, mode);
        if (fd >= 0) fn::NoteCreated(r.path);
    }
    if (fd < 0) return InvalidHandle;
    if (IsFolderHandle(fd)) {
        ::close(fd);
        return InvalidHandle;
    }
    // The mode passed to open counts only for a file that the call creates; this brings a file
    // that existed before to 0600 as well.
    if (Private) (void)fchmod(fd, 0600);
    Advise(fd);
    return fd;
}

bool StatName(std::string_view Name, struct stat& St) {
    // Most names asked for exist as spelled: one stat answers them. Only a miss needs the
    // look-up by letter case.
    if (Name.empty() || Name.find('\0') != std::string_view::npos) return false;
    if (::stat(fn::SystemPathOf(Name).c_str(), &St) == 0) return true;
    // Only ENOENT shows that the exact spelling is absent. After any other error, such as a
    // refused folder, Resolve is told to make its own exact check.
    fn::Resolved r = fn::Resolve(Name, errno == ENOENT);
    // stat follows links, so a link whose target is gone answers false here even though Resolve
    // counts the link itself as existing.
    return r.exists && ::stat(r.path.c_str(), &St) == 0;
}

// Reads up to Count bytes, repeating short reads until the end of the file; answers the bytes
// read, -1 on error.
int64_t ReadUpTo(FileHandle H, void* Buffer, int64_t Count) {
    int64_t done = 0;
    char* p = static_cast<char*>(Buffer);
    while (done < Count) {
        ssize_t n = ::read(H, p + done, size_t(std::min(Count - done, kMaxChunk)));
        if (n < 0) {
            if (errno == EINTR) continue;
            // Bytes read before the error are not reported: the caller gets -1 and has to discard
            // the buffer.
            return -1;
        }
        if (n == 0) break;
        done += n;
    }
    return done;
}

// Opened separates a file that could not be opened from one that is empty or failed to read, since
// the text is empty in all three cases.
std::string ReadHead(std::string_view Name, int64_t MaxLen, bool& Opened) {
    Opened = false;
    FileHandle h = OpenFileRead(Name);
    if (h == InvalidHandle) return {};
    Opened = true;
    int64_t size = HandleFileSize64(h);
    // Limiting by the file's size keeps a large MaxLen from allocating more than the file can
    // fill. With MaxLen at 0 or below, n is not positive and nothing is read.
    int64_t n = std::min(MaxLen, size);
    std::string s;
    if (n > 0) {
        s.resize(size_t(n));
        int64_t got = ReadUpTo(h, s.data(), n);
        // Cuts the text to what was read when the file shrank in the meantime; an error (-1)
        // becomes length 0.
        s.resize(size_t(std::max<int64_t>(got, 0)));
    }
    CloseFile(h);
    return s;
}

}  // namespace

// ---- Opening and closing ------------------------------------------------------------------

FileHandle OpenOrCreateFile(std::string_view Name) { return OpenCreating(Name, false, false); }
FileHandle OpenOrCreateFileUtf8(std::string_view Name) { return OpenOrCreateFile(Name); }
FileHandle OpenFileRead(std::string_view Name) { return OpenExisting(Name, O_RDONLY); }
FileHandle OpenFileReadUtf8(std::string_view Name) { return OpenFileRead(Name); }
FileHandle OpenFileReadWrite(std::string_view Name) { return OpenExisting(Name, O_RDWR); }
FileHandle CreateNewFile(std::string_view Name) { return OpenCreating(Name, true, false); }
FileHandle CreateNewFileUtf8(std::string_view Name) { return CreateNewFile(Name); }
FileHandle CreateNewPrivateFile(std::string_view Name) { return OpenCreating(Name, true, true); }
FileHandle OpenFileAppend(std::string_view Name) { return OpenExisting(Name, O_WRONLY | O_APPEND); }

bool CloseFile(FileHandle H) {
    if (H < 0) return false;
    return ::close(H) == 0;
}

// ---- Reading, writing and positioning --------------------------------------------------------

bool ReadExact(FileHandle H, void* Buffer, int64_t Count) {
    if (H < 0 || Count < 0) return false;
    // A file that ends early gives a smaller count and so false. A Count of 0 succeeds without a
    // system call.
    return ReadUpTo(H, Buffer, Count) == Count;
}

// Makes one successful read and does not fill up a short one; the loop only repeats after EINTR. A
// caller that needs more calls again until Read is 0.
bool ReadSome(FileHandle H, void* Buffer, int64_t Count, int64_t& Read) {
    Read = 0;
    if (H < 0 || Count < 0) return false;
    for (;;) {
        ssize_t n = ::read(H, Buffer, size_t(std::min(Count, kMaxChunk)));
        if (n >= 0) {
            Read = n;
            return true;
        }
        if (errno != EINTR) return false;
    }
}

bool WriteExact(FileHandle H, const void* Buffer, int64_t Count) {
    if (H < 0 || Count < 0) return false;
    const char* p = static_cast<const char*>(Buffer);
    int64_t done = 0;
    while (done < Count) {
        ssize_t n = ::write(H, p + done, size_t(std::min(Count - done, kMaxChunk)));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Going on after a write that moved nothing could loop forever, so it counts as a failure.
        if (n == 0) return false;
        done += n;
    }
    return true;
}

// A true result may come with Written below Count: a short write is not continued here, as it is
// in WriteExact.
bool WriteSome(FileHandle H, const void* Buffer, int64_t Count, int64_t& Written) {
    Written = 0;
    if (H < 0 || Count < 0) return false;
    for (;;) {
        ssize_t n = ::write(H, Buffer, size_t(std::min(Count, kMaxChunk)));
        if (n >= 0) {
            Written = n;
            return true;
        }
        if (errno != EINTR) return false;
    }
}

int64_t SeekCur(FileHandle H, int64_t Delta) {
    if (H < 0) return -1;
    return ::lseek(H, Delta, SEEK_CUR);
}

bool SeekCur64(FileHandle H, int64_t Delta) { return H >= 0 && ::lseek(H, Delta, SEEK_CUR) >= 0; }

bool Seek64(FileHandle H, int64_t Position) {
    return H >= 0 && ::lseek(H, Position, SEEK_SET) >= 0;
}

int64_t SeekEnd(FileHandle H) {
    if (H < 0) return -1;
    return ::lseek(H, 0, SEEK_END);
}

int64_t HandleFileSize(FileHandle H) {
    struct stat st {};
    if (H < 0 || fstat(H, &st) != 0) return -1;
    return st.st_size;
}

// Failure looks like an empty file here, so the loaders can simply test for a size above 0.
int64_t HandleFileSize64(FileHandle H) {
    struct stat st {};
    if (H < 0 || fstat(H, &st) != 0) return 0;
    return st.st_size;
}

std::string ReadStrFromHandle(FileHandle H, int64_t MaxLen) {
    if (H < 0 || MaxLen <= 0) return {};
    // The limit is the whole file's size, not what is left after the current position. In a
    // 100-byte file at position 80 with MaxLen 50, n is 50, the read gives 20 bytes and the text
    // is cut to 20.
    int64_t n = std::min(MaxLen, HandleFileSize64(H));
    if (n <= 0) return {};
    std::string s(size_t(n), '\0');
    int64_t got = ReadUpTo(H, s.data(), n);
    s.resize(size_t(std::max<int64_t>(got, 0)));
    return s;
}

// ---- Whole files -------------------------------------------------------------------------------

std::string LoadFileToStr(std::string_view Name) {
    FileHandle h = OpenFileRead(Name);
    if (h == InvalidHandle) return {};
    int64_t size = HandleFileSize64(h);
    std::string s;
    // Checked before the allocation. The upper bound is exclusive: a file of exactly 100000000
    // bytes gives an empty text.
    if (size > 0 && size < MaxLoadFileSize) {
        s.resize(size_t(size));
        int64_t got = ReadUpTo(h, s.data(), size);
        s.resize(size_t(std::max<int64_t>(got, 0)));
    }
    CloseFile(h);
    return s;
}

std::string LoadFileHeadUtf8(std::string_view Name, int64_t MaxLen) {
    bool opened;
    return ReadHead(Name, MaxLen, opened);
}

void PCharBufferFree::operator()(char* P) const noexcept { FreePCharBuffer(P); }
// Has to stay the counterpart of the malloc in LoadFileToPChar; a null pointer is allowed and does
// nothing.
void FreePCharBuffer(char* P) noexcept { std::free(P); }

PCharBuffer LoadFileToPChar(std::string_view Name, int64_t& Size, int64_t MaxSize) {
    Size = -1;
    FileHandle h = OpenFileRead(Name);
    if (h == InvalidHandle) return nullptr;
    Size = HandleFileSize64(h);
    PCharBuffer buf;
    // The last condition keeps Size + 10 from overflowing when the caller passes a huge MaxSize.
    if (Size > 0 && Size < MaxSize && Size < INT64_MAX - 10) {
        buf.reset(static_cast<char*>(std::malloc(size_t(Size) + 10)));
        if (buf) {
            // Only the ten bytes after the file's content are cleared; the read has to fill
            // everything before them.
            std::memset(buf.get() + Size, 0, 10);
            // A partly filled buffer is not handed out. Size keeps the measured value, so a null
            // result with a positive Size means the content was not loaded.
            if (ReadUpTo(h, buf.get(), Size) != Size) buf.reset();
        }
    }
    CloseFile(h);
    return buf;
}

bool ReadFileHead(std::string_view Name, void* Buffer, int64_t Count) {
    FileHandle h = OpenFileRead(Name);
    if (h == InvalidHandle) return false;
    bool ok = ReadExact(h, Buffer, Count);
    CloseFile(h);
    return ok;
}

bool SaveStrToFile(std::string_view Name, std::string_view S) {
    return SaveBufToFile(Name, S.data(), int64_t(S.size()));
}

bool SaveBufToFile(std::string_view Name, const void* Buffer, int64_t Count) {
    FileHandle h = CreateNewFile(Name);
    if (h == InvalidHandle) return false;
    // An empty save skips the write, so Buffer may be null when Count is 0.
    bool ok = Count == 0 || WriteExact(h, Buffer, Count);
    // CloseFile stands first so that the handle is closed even after a failed write; an error that
    // shows only on closing also makes the result false.
    return CloseFile(h) && ok;
}

bool FileStartsWith(std::string_view Name, std::string_view S) {
    if (S.empty()) return false;
    bool opened;
    std::string head = ReadHead(Name, int64_t(S.size()), opened);
    // Opened needs no test: a file that could not be opened or is shorter than S gives a head that
    // differs from S, which is not empty here.
    return head == S;
}

bool FileStartsWithAny(std::string_view Name, const std::vector<std::string>& Strings) {
    size_t longest = 0;
    // One read of the longest length serves every comparison. With "ab" and "abcd" four bytes are
    // asked for; a file holding "abc" still matches "ab".
    for (const std::string& s : Strings) longest = std::max(longest, s.size());
    bool opened;
    std::string head = ReadHead(Name, int64_t(longest), opened);
    // Without this test an empty string in Strings would match a file that could not be opened.
    if (!opened) return false;
    for (const std::string& s : Strings)
        if (head.compare(0, s.size(), s) == 0 && head.size() >= s.size()) return true;
    return false;
}

int64_t FileSizeByName(std::string_view Name) {
    struct stat st {};
    if (!StatName(Name, st) || S_ISDIR(st.st_mode)) return -1;
    return st.st_size;
}

int64_t FileSizeByNameUtf8(std::string_view Name) { return FileSizeByName(Name); }
int64_t FileSize64ByName(std::string_view Name) { return FileSizeByName(Name); }

// ---- File dates --------------------------------------------------------------------------------

TDateTime GetFileDateTime(std::string_view Name) {
    struct stat st {};
    if (!StatName(Name, st)) return 0;
    DateTimeParts p = DecodeDateTime(UnixMsToLocalDateTime(int64_t(st.st_mtim.tv_sec) * 1000));
    if (p.year < 1980 || p.year > 2107) return 0;
    // Clearing the lowest bit rounds the seconds down to an even number: 37 becomes 36, and 36
    // stays.
    return EncodeDateTime(p.year, p.month, p.day, p.hour, p.minute, p.second & ~1);
}

std::int64_t HandleWriteUnixSeconds(FileHandle H) {
    struct stat st {};
    if (H == InvalidHandle || ::fstat(H, &st) != 0) return -1;
    return std::int64_t(st.st_mtim.tv_sec);
}

std::int64_t GetFileWriteUnixSeconds(std::string_view Name) {
    struct stat st {};
    if (!StatName(Name, st) || S_ISDIR(st.st_mode)) return -1;
    return std::int64_t(st.st_mtim.tv_sec);
}

bool SetFileDateTime(std::string_view Name, TDateTime LocalDateTime) {
    fn::Resolved r = fn::Resolve(Name);
    struct stat st {};
    // stat follows links, as utimensat does below with flags 0, so the folder test and the new
    // times concern the same file.
    if (!r.exists || ::stat(r.path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    int64_t ms = LocalDateTimeToUnixMs(LocalDateTime);
    struct timespec times[2];
    // Rounds down for times before 1970 too, because tv_nsec must not be negative. For ms = -1500
    // this gives -(2499 / 1000) = -2 seconds, and the next line gives (-1500 + 2000) * 1000000 =
    // 500000000 nanoseconds.
    times[0].tv_sec = time_t(ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000));
    times[0].tv_nsec = long(ms - int64_t(times[0].tv_sec) * 1000) * 1000000L;
    times[1] = times[0];
    return utimensat(AT_FDCWD, r.path.c_str(), times, 0) == 0;
}

// ---- Existence and free space ------------------------------------------------------------------

bool FileExistsNotDir(std::string_view Name) {
    struct stat st {};
    return StatName(Name, st) && !S_ISDIR(st.st_mode);
}
bool FileExistsUtf8(std::string_view Name) { return FileExistsNotDir(Name); }

bool PathExists(std::string_view Name) {
    struct stat st {};
    return StatName(Name, st);
}
bool PathExistsUtf8(std::string_view Name) { return PathExists(Name); }

bool DirectoryExistsW(std::string_view Name) {
    struct stat st {};
    return StatName(Name, st) && S_ISDIR(st.st_mode);
}
bool DirectoryExistsUtf8(std::string_view Name) { return DirectoryExistsW(Name); }

PathKind PathKindOf(std::string_view Name, int64_t* Size) {
    struct stat st {};
    if (Size) *Size = -1;
    if (!StatName(Name, st)) return PathKind::Missing;
    if (S_ISDIR(st.st_mode)) return PathKind::Folder;
    if (Size) *Size = st.st_size;
    return PathKind::File;
}
bool DirExistsUtf8(std::string_view Name) { return DirectoryExistsW(Name); }

// Path itself has to exist: unlike DiskFreeForPath, this does not fall back to a folder above it.
bool DriveReady(std::string_view Path) {
    fn::Resolved r = fn::Resolve(Path);
    struct statvfs vs {};
    return r.exists && statvfs(r.path.c_str(), &vs) == 0;
}

namespace {

// Free space asked for the same folder within a second is answered from the last query: every
// download and every parsed page asks, and the answer moves slowly.
constexpr auto kFreeSpaceFresh = std::chrono::seconds(1);
// Bounds the table of answers; DiskFreeForPath empties it when it is full.
constexpr std::size_t kFreeSpaceFolders = 64;

struct FreeSpaceAnswer {
    int64_t Bytes = -1;
    std::chrono::steady_clock::time_point When;
};

// Guards gFreeSpace. It is held only for looking up and storing, not while the system is asked.
std::mutex gFreeSpaceMutex;
std::unordered_map<std::string, FreeSpaceAnswer> gFreeSpace;

// Walks from the full path towards the root until statvfs succeeds. If only "/a" of "/a/b/c"
// exists, n = 3 and n = 2 miss and n = 1 answers. f_bavail counts the blocks open to ordinary
// users, without those reserved for root.
int64_t QueryDiskFree(const fn::SplitName& S) {
    // The nearest folder that exists as spelled holds the volume the path would be on. No
    // look-up by letter case: it would list the folder for a name that is not there yet, on
    // every download, only to learn the file system.
    for (size_t n = S.parts.size();; --n) {
        struct statvfs vs {};
        if (statvfs(fn::Join(true, S.parts, n).c_str(), &vs) == 0)
            return int64_t(vs.f_bavail) * int64_t(vs.f_frsize);
        // ENOENT and ENOTDIR (a file stands where a folder was expected) mean "try one level up";
        // other errors end the search. The test for n == 0 stops the loop before the unsigned n
        // would wrap round.
        if ((errno != ENOENT && errno != ENOTDIR) || n == 0) return -1;
    }
}

}  // namespace

int64_t DiskFreeForPath(std::string_view Path) {
    if (Path.empty() || (Path.front() != '\\' && Path.front() != '/')) return -1;
    // The path goes to the system as a zero-terminated string, so a NUL would cut it short and
    // another folder would be asked about.
    if (Path.find('\0') != std::string_view::npos) return -1;
    const fn::SplitName s = fn::Split(Path);
    // Names in one folder share an answer: the key is the folder that holds the last component.
    const std::string Key = fn::Join(true, s.parts, s.parts.empty() ? 0 : s.parts.size() - 1);
    // The steady clock keeps an answer's age right when the system time is changed. It is read
    // before the query, so the time the query takes counts towards that age.
    const auto Now = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> L(gFreeSpaceMutex);
        const auto It = gFreeSpace.find(Key);
        if (It != gFreeSpace.end() && Now - It->second.When < kFreeSpaceFresh)
            return It->second.Bytes;
    }
    // Asked without the lock, so a slow volume does not hold up callers asking about other
    // folders. Two threads may both query one folder; the later store wins.
    const int64_t Free = QueryDiskFree(s);
    // A failure is not remembered, so the next call asks the system again.
    if (Free < 0) return Free;
    std::lock_guard<std::mutex> L(gFreeSpaceMutex);
    // Dropping the whole table is enough to bound it: a lost answer costs one more statvfs.
    if (gFreeSpace.size() >= kFreeSpaceFolders) gFreeSpace.clear();
    gFreeSpace[Key] = {Free, Now};
    return Free;
}

// ---- Deleting, renaming and copying single entries --------------------------------------------

bool DeleteFile(std::string_view Name) {
    fn::Resolved r = fn::Resolve(Name);
    struct stat st {};
    // lstat looks at the link itself, so a link to a folder passes the folder test and is removed
    // as a link.
    if (!r.exists || lstat(r.path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    fn::OwnChange change(fn::ParentOf(r.path));
    if (::unlink(r.path.c_str()) != 0) return false;
    fn::NoteRemoved(r.path);
    return true;
}

bool RemoveDir(std::string_view Name) {
    fn::Resolved r = fn::Resolve(Name);
    // rmdir itself refuses a file and a folder that still has entries, so neither is tested for
    // here.
    if (!r.exists || ::rmdir(r.path.c_str()) != 0) return false;
    fn::NoteRemoved(r.path);
    return true;
}

bool CreateDir(std::string_view Name) {
    fn::Resolved r = fn::Resolve(Name);
    // Resolve also finds an entry that differs only in letter case, so "Docs" next to "docs" is
    // refused although mkdir alone would accept it.
    if (r.path.empty() || r.exists) return false;
    if (::mkdir(r.path.c_str(), 0777) != 0) return false;
    fn::NoteCreated(r.path);
    return true;
}

bool RenameFile(std::string_view OldName, std::string_view NewName, bool ReplaceExisting) {
    fn::Resolved from = fn::Resolve(OldName);
    fn::Resolved to = fn::Resolve(NewName);
    // A target without components is the root or the current folder, which leaves no last name to
    // rename to.
    if (!from.exists || to.path.empty() || to.split.parts.empty()) return false;
    struct stat sf {};
    // lstat, because a rename moves a link itself and not what it points to.
    if (lstat(from.path.c_str(), &sf) != 0) return false;
    std::string target = to.path;
    // Source and target may lie in different folders, so both changes are announced. The two
    // objects live until the function returns and so cover the notes on each way out.
    fn::OwnChange changeFrom(fn::ParentOf(from.path)), changeTo(fn::ParentOf(to.path));
    if (to.exists) {
        struct stat stt {};
        if (lstat(to.path.c_str(), &stt) != 0) return false;
        if (stt.st_dev == sf.st_dev && stt.st_ino == sf.st_ino) {
            // The same entry under another letter case: a rename that changes the spelling.
            std::string spelled = fn::Split(NewName).parts.back();
            // to.path carries the spelling found on disk, so the wanted last component is taken
            // from NewName and joined to its folder again. With "/d/index.htm" on disk and
            // "\d\Index.htm" asked for, the target becomes "/d/Index.htm". A bare name gets no
            // "./" in front, and a name in the root no second slash.
            target = fn::ParentOf(to.path);
            target = (target == ".") ? spelled
                                     : (target == "/" ? "/" + spelled : target + "/" + spelled);
            // The entry already has the wanted spelling, so there is nothing to rename or note.
            if (target == from.path) return true;
            if (::rename(from.path.c_str(), target.c_str()) != 0) return false;
            fn::NoteRemoved(from.path);
            fn::NoteCreated(target);
            return true;
        }
        // A plain rename replaces an existing file without asking, so permission and matching
        // kinds have to be settled before the call.
        if (!ReplaceExisting || S_ISDIR(stt.st_mode) != S_ISDIR(sf.st_mode)) return false;
        if (::rename(from.path.c_str(), target.c_str()) != 0) return false;
    } else {
        // Checks for the target and moves in one step, so an entry that appeared after Resolve
        // makes the call fail instead of being overwritten.
        if (::renameat2(AT_FDCWD, from.path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) !=
            0) {
            // These two errors can mean that the file system or the kernel does not know the flag;
            // the check and the rename are then made as separate calls. Any other error is final.
            if (errno != EINVAL && errno != ENOSYS) return false;
            if (::access(target.c_str(), F_OK) == 0) return false;
            if (::rename(from.path.c_str(), target.c_str()) != 0) return false;
        }
    }
    fn::NoteRemoved(from.path);
    fn::NoteCreated(target);
    return true;
}

bool CopyFile(std::string_view Source, std::string_view Target, bool FailIfExists) {
    FileHandle in = OpenFileRead(Source);
    if (in == InvalidHandle) return false;
    struct stat ss {};
    // Taken from the open source before the content is read, since reading may move the access
    // time that is copied later.
    fstat(in, &ss);
    fn::Resolved to = fn::Resolve(Target);
    if (to.path.empty() || (FailIfExists && to.exists)) {
        CloseFile(in);
        return false;
    }
    // O_EXCL makes the system refuse a target that appeared after Resolve found none.
    int flags = O_WRONLY | O_CREAT | O_TRUNC | (FailIfExists ? O_EXCL : 0);
    int out = OpenPath(to.path, flags);
    if (out < 0 || IsFolderHandle(out)) {
        if (out >= 0) ::close(out);
        CloseFile(in);
        return false;
    }
    // Only a new name changes the folder's entries; a truncated target is already among them.
    if (!to.exists) fn::NoteCreated(to.path);
    int64_t copied = 0;
    bool ok = CopyFileContent(in, out, copied) == FileCopyResult::Copied;
    if (ok) {
        // The times are set after the content, because writing it would move the last-write time
        // again.
        struct timespec times[2] = {ss.st_atim, ss.st_mtim};
        futimens(out, times);
    }
    // The close stands first so that it also runs after a failed copy; an error it reports makes
    // the copy fail.
    ok = (::close(out) == 0) && ok;
    CloseFile(in);
    // The open already truncated the target, so no earlier content is left to keep; the entry
    // goes, and the cache is told.
    if (!ok) {
        ::unlink(to.path.c_str());
        fn::NoteRemoved(to.path);
    }
    return ok;
}

// ---- Names at the system boundary --------------------------------------------------------------

std::string FolderOf(std::string_view Name) {
    // Only "\" separates here, so this is for internal names and not system paths.
    // "\home\me\a.htm" gives "\home\me", while "\a.htm" gives the empty text just as a bare name
    // does.
    const auto Cut = Name.rfind('\\');
    return Cut == std::string_view::npos ? std::string() : std::string(Name.substr(0, Cut));
}

std::string NameOf(std::string_view Name) {
    // A name that ends in "\" has an empty last component.
    const auto Cut = Name.rfind('\\');
    return std::string(Cut == std::string_view::npos ? Name : Name.substr(Cut + 1));
}

std::string ToSystemPath(std::string_view Name) { return fn::Resolve(Name).path; }

std::string FromSystemPath(std::string_view Path) {
    std::string s(Path);
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

void ClearFolderNameCache() { fn::ClearCache(); }

// The fn:: prefix is needed: without it the function would call itself.
void ForgetMadeFolders() { fn::ForgetMadeFolders(); }

}  // namespace tw
