// Overflow folders: when the option DirOverload is on, a folder of the download store that
// already holds MaxOvrFiles files is overloaded, and further files of that folder go to overflow
// sub-folders named OvrSymbol + "ovr" + a number (with the defaults "%&ovr0", "%&ovr1" ...).
// Links and URLs never show them: the path scheme maps a URL to the plain folder, and the
// routines here find where a file of that folder really lives.
//
// Markers on disk, with fixed names: a file "%&Ovrl.tmp" in an overloaded folder (4 bytes: the
// file count found, signed 32-bit little-endian) and the first overflow folder "%&Ovr0"; either
// marks the folder as overloaded.
//
// To answer "is this file in the folder or one of its overflow folders" without the disk, each
// overloaded folder gets an in-memory set of its lower-cased file names, built by one background
// scan thread (TOvrDirThread) at a time. The sets are keyed by the folder's full lower-cased
// path. While a folder's set is being built, answers come from the disk. Sets are not refreshed
// when files are added later. Whether a folder has a marker and whether it exists are remembered
// per folder as well (markers made while the program runs are all made here). The per-folder
// entries live in striped maps, each stripe with its own lock, held for no disk work, so look-ups
// of different folders do not wait for each other; the scan queue has a lock of its own. A
// project's PerFolderCounts is guarded by FolderCountsLock, never held together with those.
// "/skipovrcache" (SetSkipOverflowCache) turns the sets off: every answer comes from the
// disk, and overloaded folders are not remembered in PerFolderCounts.
//
// Folder and file names are internal (backslash) paths; folders are given without a trailing
// "\" (one is tolerated). The UTF-8 flag says a path is UTF-8 text; names are bytes on this
// system, so it changes no result here.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "foundation/file_util.h"

namespace tw {

class TDClass;
class TStringList;

inline constexpr const char* kOverflowMarkerFile = "%&Ovrl.tmp";
inline constexpr const char* kFirstOverflowFolder = "%&Ovr0";
inline constexpr std::uint32_t kFolderKeySeed = 0x15A373B8;
// Block size of a folder's name set.
inline constexpr std::int32_t kFolderSetBlockSize = 17600;
// No folder has more overflow folders than this; every walk over them stops here.
inline constexpr int kMaxOverflowFolders = 100000;

// "/skipovrcache".
void SetSkipOverflowCache(bool Skip);
bool SkipOverflowCache();

// Called by the download step before it saves a file into Folder: true when the folder counts
// as overloaded (remembered in Counts, a marker on disk, or, at one call in twenty, a count of
// its files that reaches MaxOvrFiles, which then writes the marker file).
bool IsFolderOverloaded(std::string_view Folder, TStringList& Counts);
// True when Name exists in Folder (Index -1) or in overflow folder number Index. False: Index
// says where a new file of the folder goes (-1 the folder itself, else the first overflow folder
// that is not itself full). Project (may be null) adds its PerFolderCounts and ConvertFileNames.
// NothingThere (when given) is set when the answer is false because the disk, asked just now,
// has nothing (no file, no folder) named Folder\Name, and the new file goes to Folder itself.
// Seen (when given) receives what that look at Folder\Name found, when the answer came from one,
// so that the caller need not look again.
struct TNameSeen {
    bool Known = false;
    PathKind Kind = PathKind::Missing;
    std::int64_t Size = -1;  // a file's size
};
bool FindOverflowFolder(const TDClass* Project, std::string_view Folder, std::string_view Name,
                        bool Utf8, int& Index, bool* NothingThere = nullptr,
                        TNameSeen* Seen = nullptr);
// When the file of Path lies in an overflow folder, Path becomes folder\<symbol>ovr<n>\name and
// the answer is true; otherwise Path stays.
bool ApplyOverflowFolder(std::string& Path, bool Utf8);
// Path without its first "\<symbol>ovr..." segment (found without regard to case, removed up to
// the next "\"; a segment at the very end stays).
std::string StripOverflowFolder(std::string_view Path);
// The name of overflow folder number Index (OvrSymbol + "ovr" + Index).
std::string OverflowFolderName(int Index);
// Eight characters from the ELF hash of Folder: its nibbles from the lowest, each as '0' + nibble.
std::string FolderKey(std::string_view Folder);

// Whether Folder + "\" + Name exists.
bool PathExistsInFolder(std::string_view Folder, std::string_view Name, bool Utf8);

// The count stored in a marker file's bytes; false when they are not a marker (fewer than four
// bytes, or a negative count).
bool ParseOverflowMarker(std::string_view Bytes, std::int32_t& Count);
// The count stored in Folder's marker file; -1 when there is none or it is not a marker.
std::int32_t ReadOverflowMarker(std::string_view Folder);

// The name sets: whether Folder has one ready, whether a scan runs, and the release at shut-down
// (afterwards no set is built or used until ResetOverflowFolderCaches).
bool FolderNameSetReady(std::string_view Folder);
bool OverflowScanRunning();
void FreeOverflowFolderCaches();
void ResetOverflowFolderCaches();
// The one-in-twenty rescan of IsFolderOverloaded draws from Roll (0 to 19; the scan runs on 5).
// Null: the random default. For tests.
void SetOverflowRescanRoll(std::function<int()> Roll);

// File wrappers that take the UTF-8 flag.
bool DirExistsAnsiOrUtf8(std::string_view Path, bool Utf8);
bool FileExistsAnsiOrUtf8(std::string_view Path, bool Utf8);
std::int64_t GetFileSizeAnsiOrUtf8(std::string_view Path, bool Utf8);
bool MoveFileAnsiOrUtf8(std::string_view From, std::string_view To, bool Utf8);
bool DeleteFileAnsiOrUtf8(std::string_view Path, bool Utf8);
void ForceDirectoriesAnsiOrUtf8(std::string_view Path, bool Utf8);
// Exists; for a folder, only when it holds the default document.
bool FileOrDefaultDocExists(std::string_view Path, bool Utf8);

// The text for a Windows file error code ("Disk full" for 39 and 112 ...); empty for others.
std::string FileErrorText(int WindowsCode);
// The Windows file error code for a system errno (ENOSPC -> 112 ...); 0 when none matches.
int WindowsFileError(int Errno);
// FileErrorText(WindowsFileError(Errno)).
std::string FileErrorTextForErrno(int Errno);

}  // namespace tw
