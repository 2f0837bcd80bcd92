// File routines: the single door through which the program opens, reads, writes, sizes, dates
// and tests files.
//
// Names keep the internal backslash spelling ("\home\me\Download\a.htm"); these routines turn
// "\" into "/" when they call the system. They give Windows name semantics on Linux:
//   - every component of a name loses its trailing dots and spaces ("a.htm." is "a.htm");
//   - a name first opens exactly; when that misses, each component is matched without regard to
//     ASCII letter case in its folder, so "Index.HTM" opens "index.htm" and a create of
//     "Index.HTM" next to "index.htm" reuses the existing file;
//   - "." and ".." are resolved by spelling, not by following links.
// The case-insensitive look-up keeps each folder's names in a cache, so that a miss costs one
// look at the folder's change time. Changes through these routines update the cache at once;
// changes by other programs are seen through the folder's change time, and a remembered name
// is checked on disk before it is used. (A change by another program within the same clock
// tick as one of our own changes to that folder goes unseen until the folder changes again.)
// Name bytes pass to the system unchanged: a UTF-8 name and a name in any other single-byte
// form are both plain byte strings on Linux, so the `Utf8` routines are the same as the others.
//
// Files are opened so that other handles may read and write them at once, with the close-on-exec
// flag and the sequential-access hint. Every routine reports failure through its result (the
// invalid handle, false, -1, 0 or an empty text); none throws. All sizes and offsets are 64-bit.
// No routine keeps state apart from the folder-name cache, which is safe for every thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/datetime.h"

namespace tw {

// An open file: a system descriptor. InvalidHandle means failure.
using FileHandle = int;
inline constexpr FileHandle InvalidHandle = -1;

// ---- Opening and closing -------------------------------------------------------------------

// Opens Name for reading and writing, creating it (and nothing else) when missing.
FileHandle OpenOrCreateFile(std::string_view Name);
FileHandle OpenOrCreateFileUtf8(std::string_view Name);
// Opens an existing file for reading.
FileHandle OpenFileRead(std::string_view Name);
FileHandle OpenFileReadUtf8(std::string_view Name);
// Opens an existing file for reading and writing; never creates it.
FileHandle OpenFileReadWrite(std::string_view Name);
// Creates Name for reading and writing, truncating an existing file.
FileHandle CreateNewFile(std::string_view Name);
FileHandle CreateNewFileUtf8(std::string_view Name);
// As CreateNewFile, but the file is readable and writable by the user only (mode 0600, also
// when it existed before): for files that hold credentials.
FileHandle CreateNewPrivateFile(std::string_view Name);
// Opens an existing file for writing at its end (every write appends).
FileHandle OpenFileAppend(std::string_view Name);
// Closes a handle; false for the invalid handle or when the system reports an error.
bool CloseFile(FileHandle H);

// ---- Reading, writing and positioning an open handle ----------------------------------------

// True only when the read succeeded and gave exactly Count bytes (retries short reads).
bool ReadExact(FileHandle H, void* Buffer, int64_t Count);
// True when the read succeeded; Read receives the byte count (0 at the end of the file).
bool ReadSome(FileHandle H, void* Buffer, int64_t Count, int64_t& Read);
// True only when all Count bytes were written.
bool WriteExact(FileHandle H, const void* Buffer, int64_t Count);
// Written is set to 0 first, then to the bytes written; true when the write succeeded.
bool WriteSome(FileHandle H, const void* Buffer, int64_t Count, int64_t& Written);
// Moves by Delta from the current position; answers the new position, -1 on error.
int64_t SeekCur(FileHandle H, int64_t Delta);
// Moves by Delta from the current position; false only when the system reports an error.
bool SeekCur64(FileHandle H, int64_t Delta);
// Moves to the absolute Position; false only when the system reports an error.
bool Seek64(FileHandle H, int64_t Position);
// Moves to the end; answers the new position (the size), -1 on error.
int64_t SeekEnd(FileHandle H);
// The file's size; -1 for the invalid handle or on error.
int64_t HandleFileSize(FileHandle H);
// The file's size; 0 for the invalid handle or on error.
int64_t HandleFileSize64(FileHandle H);
// The open file's last-write time in whole seconds since 1970-01-01 UTC; -1 on error.
std::int64_t HandleWriteUnixSeconds(FileHandle H);
// Up to min(MaxLen, file size) bytes read from the current position (fewer when the file ends
// sooner); empty for the invalid handle, an empty file or MaxLen <= 0.
std::string ReadStrFromHandle(FileHandle H, int64_t MaxLen);

// ---- Whole files (each opens and closes the file itself) ------------------------------------

// Files at or above this size are not loaded by LoadFileToStr.
inline constexpr int64_t MaxLoadFileSize = 100000000;

// The whole file; empty when it cannot be opened, is empty or holds MaxLoadFileSize bytes or more.
std::string LoadFileToStr(std::string_view Name);
// The first min(MaxLen, size) bytes; empty when the file cannot be opened.
std::string LoadFileHeadUtf8(std::string_view Name, int64_t MaxLen);

// A buffer from LoadFileToPChar; free it with FreePCharBuffer (or hand it to one).
struct PCharBufferFree {
    void operator()(char* P) const noexcept;
};
using PCharBuffer = std::unique_ptr<char[], PCharBufferFree>;
void FreePCharBuffer(char* P) noexcept;

// Size receives the file's size (-1 when it cannot be opened), also when nothing is loaded.
// When 0 < size < MaxSize: a new buffer of size + 10 bytes holding the file followed by ten
// zero bytes, so it is also a zero-terminated text; otherwise null.
PCharBuffer LoadFileToPChar(std::string_view Name, int64_t& Size, int64_t MaxSize);
// True when exactly Count bytes were read from the start of the file.
bool ReadFileHead(std::string_view Name, void* Buffer, int64_t Count);
// Creates or truncates the file and writes S; true when every byte was written (an empty S
// gives an empty file and true); false when the file cannot be created.
bool SaveStrToFile(std::string_view Name, std::string_view S);
// The same for a buffer.
bool SaveBufToFile(std::string_view Name, const void* Buffer, int64_t Count);
// True when the file's first bytes equal S; false for an empty S or a file that cannot be opened.
bool FileStartsWith(std::string_view Name, std::string_view S);
// Reads as many leading bytes as the longest string has and answers whether any string is a
// prefix of them (tested in order; an empty string always matches); false when the file cannot
// be opened.
bool FileStartsWithAny(std::string_view Name, const std::vector<std::string>& Strings);
// The file's size; -1 when it cannot be opened (or is a folder).
int64_t FileSizeByName(std::string_view Name);
int64_t FileSizeByNameUtf8(std::string_view Name);
int64_t FileSize64ByName(std::string_view Name);

// ---- File dates ------------------------------------------------------------------------------

// The last-write time in local time at the resolution of the DOS date-time form (two seconds,
// rounded down; years 1980 to 2107); 0 when the file is not found or its time lies outside that
// range.
TDateTime GetFileDateTime(std::string_view Name);
// The last-write time of the file Name (not a folder) in whole seconds since 1970-01-01 UTC;
// -1 when it is not found or is a folder.
std::int64_t GetFileWriteUnixSeconds(std::string_view Name);
// Sets the last-access and last-write times of the file Name (not a folder) to the local
// date-time LocalDateTime; true on success.
bool SetFileDateTime(std::string_view Name, TDateTime LocalDateTime);

// ---- Existence and free space ----------------------------------------------------------------

// The path exists and is not a folder.
bool FileExistsNotDir(std::string_view Name);
bool FileExistsUtf8(std::string_view Name);
// The path exists (file or folder).
bool PathExists(std::string_view Name);
bool PathExistsUtf8(std::string_view Name);
// The path exists and is a folder.
bool DirectoryExistsW(std::string_view Name);
// What the path names, from one look at it: nothing, a folder, or something else (a file); Size
// (when given) receives a file's size, else -1.
enum class PathKind { Missing, File, Folder };
PathKind PathKindOf(std::string_view Name, int64_t* Size = nullptr);
bool DirectoryExistsUtf8(std::string_view Name);
bool DirExistsUtf8(std::string_view Name);
// True when the free-space query for Path succeeds.
bool DriveReady(std::string_view Path);
// Bytes free to the caller on the volume that holds Path (its nearest existing folder); -1 for
// an empty or relative path or when the query fails. Names in one folder share an answer for a
// second.
int64_t DiskFreeForPath(std::string_view Path);

// ---- Deleting, renaming and copying single entries -------------------------------------------

// Deletes the file Name (a symbolic link is deleted as a link); false when it could not be.
bool DeleteFile(std::string_view Name);
// Removes the empty folder Name; false when it could not be.
bool RemoveDir(std::string_view Name);
// Creates the folder Name (its parent must exist); false when it could not be or exists.
bool CreateDir(std::string_view Name);
// Renames or moves OldName to NewName on the same file system. An existing NewName is replaced
// only when ReplaceExisting is set (never a folder by a file or the other way round); false
// when the move could not be done.
bool RenameFile(std::string_view OldName, std::string_view NewName, bool ReplaceExisting = false);
// Copies the file Source to Target, creating or truncating Target unless FailIfExists is set and
// Target exists; the copy keeps the source's last-write time. False on any failure (a partial
// Target is removed).
bool CopyFile(std::string_view Source, std::string_view Target, bool FailIfExists = false);

// ---- Parts of an internal name ----------------------------------------------------------------

// The folder part of an internal name: the text before its last "\" ("" when it has none).
std::string FolderOf(std::string_view Name);
// The last component of an internal name: the text after its last "\" (all of it when it has
// none).
std::string NameOf(std::string_view Name);

// ---- Names at the system boundary ------------------------------------------------------------

// The system path for an internal name: "/" separators, trailing dots and spaces dropped, dot
// segments resolved, and each component that does not exist exactly replaced by its
// case-insensitive match in its folder when there is one. Components that do not exist at all
// keep their spelling. Code that must hand a path to a library (Qt, SQLite) calls this.
std::string ToSystemPath(std::string_view Name);
// The internal spelling of a path that came from the system: "/" turned into "\".
std::string FromSystemPath(std::string_view Path);
// Forgets what the folder-name cache knows about every folder (the cache re-checks on use; this
// is for callers that changed folders behind the file routines' back and want to be sure).
void ClearFolderNameCache();
// A new run begins: the folders the file routines made earlier in the program's life, whose
// listings were kept by the routines' own notes alone, are read afresh on their next look-up, so
// names others added or removed in them between runs are matched again by letter case.
void ForgetMadeFolders();

}  // namespace tw
