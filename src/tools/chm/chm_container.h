// The container of a compiled help file (ITSF): a header, a directory of named files (ITSP with
// listing chunks "PMGL" and index chunks "PMGI" of 4096 bytes), an uncompressed section 0 and
// the section "MSCompressed", whose content is an LZX stream with its reset table.
//
// The LZX stream is made of uncompressed LZX blocks (a valid form of the format): every 64 KiB
// of content starts afresh (one reset interval of two 32 KiB frames) with the one-bit
// translation header, the block header (type 3 and the block's length), 12 bytes of repeated
// offsets and the bytes themselves. The content is padded with zeros to a whole frame, since a
// reader decompresses whole frames.
//
// Files are streamed into a scratch file beside the result as they are added, so that a large
// site never lives in memory; only the directory does. Finish writes the whole container under a
// temporary name and renames it into place; a container that is not finished (an error, a stop)
// leaves nothing behind. Every file written lies beneath the given root folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <set>
#include <vector>

#include "foundation/file_util.h"
#include "foundation/safe_files.h"

namespace tw::chm {

inline constexpr std::uint32_t kChunkSize = 0x1000;
inline constexpr std::uint32_t kFrameSize = 0x8000;
inline constexpr std::uint32_t kResetInterval = 0x10000;  // two frames

class TChmContainer {
public:
    // The container Path (a name inside Root, internal spelling); Lcid goes into the headers.
    TChmContainer(std::string Root, std::string Path, std::uint32_t Lcid = 1033);
    ~TChmContainer();
    TChmContainer(const TChmContainer&) = delete;
    TChmContainer& operator=(const TChmContainer&) = delete;

    // Makes the scratch file; false when it could not be made.
    bool Open();
    // Adds a file to the compressed section (Name such as "/a/b.htm") or, with Section0, to the
    // uncompressed one. False on a write error (the container is then unusable) or a name added
    // twice.
    bool AddBuffer(std::string_view Name, std::string_view Data, bool Section0 = false);
    // Adds the bytes of the file Source (read piece by piece) to the compressed section. False
    // when Source cannot be read (nothing is added) or on a write error.
    bool AddFile(std::string_view Name, std::string_view Source);
    // Writes the container and puts it in place; false on any failure (nothing is left).
    bool Finish();
    // Removes the scratch file and anything written.
    void Abandon();

    bool Failed() const { return failed_; }
    void SetLcid(std::uint32_t Lcid) { lcid_ = Lcid; }
    bool Has(std::string_view Name) const;

    // The directory chunks for a sorted list of (name, section, offset, length) entries; for
    // tests and the fuzz target. Depth, root and the number of listing chunks come back.
    struct TEntry {
        std::string Name;
        std::uint32_t Section = 0;
        std::uint64_t Offset = 0, Length = 0;
    };
    struct TDirectory {
        std::string Chunks;  // all chunks, 4096 bytes each
        std::uint32_t Depth = 1;
        std::int32_t RootChunk = -1;
        std::uint32_t ListingChunks = 0;
    };
    static TDirectory BuildDirectory(std::vector<TEntry> Entries);
    // Sort order of directory names (ASCII letters folded).
    static bool NameLess(std::string_view A, std::string_view B);

private:
    bool PutContent(std::string_view Data);
    bool EmitInterval(std::string_view Data);
    bool WriteScratch(std::string_view Data);

    std::string root_, path_, scratch_;
    std::uint32_t lcid_;
    FileHandle scratchFile_ = InvalidHandle;
    std::string pending_;            // content not yet framed (less than one interval)
    std::uint64_t uncompressed_ = 0;  // content bytes added
    std::uint64_t compressed_ = 0;    // bytes of the LZX stream written
    std::vector<std::uint64_t> resetTable_;
    std::vector<TEntry> entries_;
    std::vector<std::pair<std::string, std::string>> section0_;  // name, bytes
    std::set<std::string> names_;  // for the duplicate check
    bool failed_ = false;
    bool finished_ = false;
};

// Big-endian groups of 7 bits, high bit set on all but the last (the directory's numbers).
void AppendEncInt(std::string& Out, std::uint64_t Value);

}  // namespace tw::chm
