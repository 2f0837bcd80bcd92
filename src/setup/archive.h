// The archive appended to the program file, which makes the file its own install package.
//
// Layout (integers little-endian, offsets 32-bit; the whole file stays below 2 GiB):
//
//   0        program image   the executable that is installed, copied byte for byte
//   S - 4    magic           u32 0xABBA1973
//   S        records         one per member, back to back
//   E - 8    archive start   u32 S
//   E - 4    end marker      u32 0xABC01973
//   E        trailing data   0 to 15,496 bytes of anything (a signature block), ignored
//
// A record is a 112-byte header (name length n, 0..103; the name, n bytes of a 103-byte field
// whose other bytes are ignored; packed size P; unpacked size U) followed by the member packed
// as one LZH stream of P bytes that decodes to exactly U bytes. Names are paths relative to the
// install folder with backslashes between folders.
//
// Special members: "sha256%.dat" lists "name=hex" lines, the SHA-256 of every member's
// unpacked bytes and (under the installed program's name) of the program image; the build
// writes it first, and an installer checks every member and the image against it. An old
// reader takes it for an ordinary file. "offsets%.dat" (exactly this spelling) is a patch list
// for the copied program image: lines "offset=value" each setting a u32. ".iuz" members are ZIP
// bundles unpacked into their own folder. Members with the extension "INT" or "AIT" (any
// case) are the language files that the install wizard unpacks first.
//
// Everything read from the archive is treated as outside input: the trailer must point at the
// magic, records must end before the trailer, names must stay inside the install folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/file_util.h"

namespace tw {

inline constexpr std::uint32_t kArchiveMagic = 0xABBA1973u;
inline constexpr std::uint32_t kArchiveEndMarker = 0xABC01973u;
// Bytes at the file's end in which the end marker is looked for when it is not the last four.
inline constexpr std::int64_t kArchiveTailWindow = 15500;
// The most bytes that may follow the end marker.
inline constexpr std::int64_t kArchiveMaxTrailing = kArchiveTailWindow - 4;  // 15,496
inline constexpr std::int64_t kArchiveRecordHeader = 112;
inline constexpr std::size_t kArchiveNameField = 103;
// A file carrying an archive stays below 2 GiB (its offsets are 32-bit).
inline constexpr std::int64_t kArchiveMaxFileSize = 0x7FFFFFFF;
// No member unpacks to more than this; a larger size marks a damaged record.
inline constexpr std::uint32_t kArchiveMaxMemberSize = 1u << 30;

inline constexpr std::string_view kPatchListName = "offsets%.dat";
inline constexpr std::string_view kChecksumListName = "sha256%.dat";
inline constexpr std::string_view kBundleSuffix = ".iuz";

// Where the archive lies: S, the offset of the first record (just after the magic), and E, the
// offset just after the end marker.
struct ArchiveBounds {
    std::int64_t start = 0;
    std::int64_t end = 0;
};

// Finds the trailer of a file of `fileSize` bytes whose last bytes are `tail` (the last
// min(fileSize, kArchiveTailWindow + 4) bytes; the four extra bytes hold S when the marker
// sits at the very start of the window). The end marker as the last four bytes is taken at
// once; a file whose last four bytes are the magic holds an unfinished archive (none);
// otherwise the first marker in the window at most kArchiveMaxTrailing bytes from the end is
// taken. The archive start read before the marker must lie inside the file and point just
// after the magic, else there is none.
std::optional<ArchiveBounds> LocateArchive(std::int64_t fileSize, std::string_view tail);

// Opens the file (read-only) and locates its archive; none when it cannot be read.
std::optional<ArchiveBounds> OpenArchiveTail(const std::filesystem::path& file);
// The running program file's archive.
std::optional<ArchiveBounds> OpenArchiveTail();
// Where the running program's file ends as the linker laid it out, from its ELF header in
// memory (an archive appended to it lies beyond); 0 when that is not known.
std::uint64_t ProgramLayoutEnd();

// ---- Members ----

struct ArchiveRecord {
    std::string name;  // as stored: n bytes, backslashes between folders
    std::uint32_t packedSize = 0;
    std::uint32_t unpackedSize = 0;
    std::int64_t dataOffset = 0;  // file offset of the packed bytes
};

// The member's extension: the text after the name's last "." (none when there is no "."),
// upper-cased.
std::string MemberExtension(std::string_view name);
// True for the patch list: exactly "offsets%.dat", letter case included.
bool IsPatchList(std::string_view name);
bool IsChecksumList(std::string_view name);
// True for a ZIP bundle: a name ending in ".iuz" (lower case, as stored).
bool IsBundle(std::string_view name);

// A member's name as a path relative to the install folder, in the internal spelling
// (backslashes; "/" counts as a separator too). Refused (nothing): an empty name, an absolute
// name or a drive letter, an empty, "." or ".." component, and control characters.
std::optional<std::string> CheckMemberName(std::string_view name);

// The 112-byte header of a record.
std::string EncodeRecordHeader(std::string_view name, std::uint32_t packedSize,
                               std::uint32_t unpackedSize);

// Walks the records of an open program file from S to E. Each Next reads one header; with an
// extension filter, members of other extensions are skipped without reading their data (the
// checksum list always passes). The walk ends where fewer than the trailer's 8 bytes remain.
class ArchiveWalker {
public:
    enum class Step {
        Member,   // a record was read; its packed bytes can be read now
        End,      // the records ended where the trailer begins
        Damaged,  // a header was cut off, named more than 103 bytes, or ran into the trailer
    };

    ArchiveWalker(FileHandle file, ArchiveBounds bounds, std::string extensionFilter = {});

    Step Next(ArchiveRecord& record);
    // Reads the packed bytes of the record last returned, in pieces, for the LZH decoder:
    // answers how many bytes went into buffer (0 at the member's end or on a read error).
    std::size_t ReadPacked(unsigned char* buffer, std::size_t capacity);
    // True when a read of packed bytes failed (a short file).
    bool ReadFailed() const { return readFailed_; }
    // The offset of the next record (for progress).
    std::int64_t Position() const { return position_; }

private:
    FileHandle file_;
    ArchiveBounds bounds_;
    std::string filter_;
    std::int64_t position_;
    std::int64_t packedAt_ = 0;    // file offset of the next packed byte of the current record
    std::int64_t packedLeft_ = 0;  // packed bytes of the current record not yet read
    bool readFailed_ = false;
};

}  // namespace tw
