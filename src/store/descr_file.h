// Folder description files ("Descr.QB3"): one binary file per folder of the download store that
// describes the files saved in it (name, a free data text, and a fixed block with the server's
// modification text or a checksum, the content type, the original length and two flags).
//
// File format (little-endian, no file header, records one after another from offset 0):
//   0   4  total length of the record, header included (written as n + d + 88; 0 reads as that)
//   4   4  name length n (signed)          8   4  data length d
//   12  n  name bytes                       12+n  d  data bytes
//   then the 76-byte fixed block: Stamp u32; Modf (length byte + 30 bytes); MIME (length byte
//   + 34 bytes); SubD u8; OLen u32; NeedPrimary u8.
// Stored lengths are never trusted: the walk stops at the first record whose header does not fit
// the bytes that remain, whose total is below n + d + 88, or that is cut short (a partial header
// included); the rest of the file is a broken tail that reads as holding nothing and that the
// next new record overwrites. Short-string length bytes above 30 / 34 are read as 30 / 34, and
// the unused bytes of a short string are written as zeros.
//
// Names are compared without regard to ASCII letter case; a record described again keeps the
// spelling it was first written with, and only its fixed block is rewritten, in place.
//
// A cache of the description files read or written last (keyed by the lower-cased path) keeps
// repeated lookups in one folder in memory: the newest few files whole, with an index of their
// names, and many more (thousands of small folders, within a byte budget) by their index alone,
// which answers that a name is absent and where a new record goes without reading the file.
// DescrCacheLock guards the cache only: no lock is held while a file is opened, read or written.
// A reader that misses the cache reads the file unlocked and keeps what it read only when no
// write came meanwhile.
//
// Writes come from the download store (store/download_store), which lets one writer at a time
// write a folder's file, after the file described is in place. The "/skipdescr" switch
// (Engine().SkipDescr) turns all writing off.
//
// The cache keys use the folder with doubled separators removed, so that all spellings of one
// folder share them; a cached file that changed on the disk (its device, inode, size or change
// time differ from what the last read or write saw) is read again before a record is added to
// it.
//
// The file a record was written to stays open for the next record (an eighth of the descriptors
// the process may open, 2,048 at most, closed once the store has been idle for a second, at a
// run's end and with the cache): that record looks at the file's name once and writes through the open
// descriptor only while the name still holds the same file, unchanged since; a file removed,
// replaced, changed or given a second name by someone else is opened afresh, as a first record
// opens it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tw {

inline constexpr const char* kDescrFileName = "Descr.QB3";
inline constexpr std::size_t kDescrHeaderSize = 12;
inline constexpr std::size_t kDescrFixedSize = 76;
inline constexpr std::size_t kDescrOverhead = kDescrHeaderSize + kDescrFixedSize;  // 88
inline constexpr std::size_t kDescrModfMax = 30;
inline constexpr std::size_t kDescrMimeMax = 34;
inline constexpr std::size_t kDescrCacheFiles = 4;

struct TDescr3Rec {
    std::string Name;              // the saved file's name, no folder
    std::string Data;              // free bytes stored with the file
    std::uint32_t Stamp = 0;       // day number of the run that wrote the record
    std::string Modf;              // Last-Modified text or "CSum=<n>"; at most 30 bytes
    std::string MIME;              // content type; at most 34 bytes
    std::uint8_t SubD = 0;         // Boolean kept for the download step
    std::uint32_t OLen = 0;        // original length of the content
    std::uint8_t NeedPrimary = 0;  // Boolean: a ".primary" companion holds the original
};

void ClearDescr(TDescr3Rec& Rec);

// True when Folder's description file holds FileName; Rec then receives the record (otherwise
// it is left as it was). A missing or unreadable file holds nothing.
bool ReadDescr(std::string_view Folder, std::string_view FileName, TDescr3Rec& Rec);
// ReadDescr from the cache alone, for the main thread, which never waits for a file: Known
// tells whether the folder's file was cached (when it was not, the answer means nothing).
bool ReadDescrCached(std::string_view Folder, std::string_view FileName, TDescr3Rec& Rec,
                     bool& Known);
// ReadDescr for a file path: the escapes %20 %28 %29 %5B %5D and those whose first digit is 8-F
// are decoded first, then the path is split at its last "\"; a path without "\" gives false.
bool ReadDescrForPath(std::string_view Path, TDescr3Rec& Rec);
// The folder and name ReadDescrForPath looks in; false for a path without "\".
bool SplitDescrForPath(std::string_view Path, std::string& Folder, std::string& Name);
// Adds Rec to Folder's description file, or rewrites the fixed block of the record with the same
// name. Rec.Stamp is set to the run's day number first. False (errno set) when the folder is
// missing or the file could not be read or written. Only the download store's writer of the
// folder calls it while a crawl runs (tests and tools call it on their own folders). Utf8: the
// folder is UTF-8 text (names are bytes on this system, so it changes nothing here).
bool WriteDescr(std::string_view Folder, TDescr3Rec& Rec, bool Utf8);
// The key that names one folder's description file whatever its spelling.
std::string DescrFolderKey(std::string_view Folder);

// Forgets every cached description file (and closes the descriptors kept open).
void ClearDescrCache();
// Closes the descriptors of description files that writes keep open for the next record (the
// store calls it when it goes idle and a run ends). The next record opens its file afresh.
void CloseKeptDescrFiles();
// How many such descriptors are open, and how many may be (tests).
std::size_t KeptDescrFiles();
std::size_t KeptDescrFilesLimit();
// Sets that limit (0: the one the process's descriptor limit gives) and the bytes the cache's
// indexes of files it no longer keeps whole may hold (0: the default), for tests.
void SetKeptDescrFilesLimitForTest(std::size_t Limit);
void SetDescrIndexBudgetForTest(std::size_t Bytes);

// ---- The format, for the file routines above, tests and fuzzing ----------------------------

// One record as the walk found it (offsets into the content).
struct DescrRecordView {
    std::size_t Start = 0;       // the record's header
    std::size_t NameLen = 0;
    std::size_t DataLen = 0;
    std::size_t FixedStart = 0;  // the fixed block
    std::size_t Next = 0;        // where the next record begins
};
// Where a walk ended: at the end of the content, or at a broken tail starting at TailStart.
struct DescrWalkEnd {
    bool BrokenTail = false;
    std::size_t TailStart = 0;
};
// Calls Visit for every sound record from the start until it answers false.
DescrWalkEnd WalkDescr(std::string_view Content,
                       const std::function<bool(const DescrRecordView&)>& Visit);
// Decodes the record at View (name, data, fixed block; Modf with CR or LF becomes empty).
void DecodeDescrRecord(std::string_view Content, const DescrRecordView& View, TDescr3Rec& Rec);
// The 76-byte fixed block and a whole record as they are written.
std::string EncodeDescrFixed(const TDescr3Rec& Rec);
std::string EncodeDescrRecord(const TDescr3Rec& Rec);

}  // namespace tw
