// The ZIP (and MAFF) archive of an export, written as it goes: each entry is read, compressed and
// appended when it is added, with one deflate stream reset between entries, so a run of many
// small files pays neither a compressor set-up nor a second read per file. The archive is written
// under a temporary name beneath its folder and renamed into place by Close; a writer destroyed
// without Close leaves nothing.
//
// Entries are deflated at the default level, or stored when deflating would not make them
// smaller (empty and already compressed files). Names are taken as given ("/" separators, UTF-8:
// the UTF-8 flag is set on names with bytes above 127); a name used twice is refused. ZIP64
// records are written only where a size, an offset or the entry count needs them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "foundation/safe_files.h"

namespace tw {

class TExportZip {
public:
    // Entries read whole into memory up to this size; larger ones are streamed and their header
    // completed afterwards.
    static constexpr std::int64_t kWholeEntryLimit = 16 << 20;

    // Creates the archive Path (an internal path) beneath the folder Root.
    TExportZip(std::string_view Root, std::string_view Path);
    ~TExportZip();
    TExportZip(const TExportZip&) = delete;
    TExportZip& operator=(const TExportZip&) = delete;

    // False once the archive cannot be completed (it could not be created, or a write failed).
    bool Ok() const { return ok_; }
    // Reads the file at Path (internal path) into the archive under Name. False when the name is
    // empty, too long or already used, or when the file cannot be opened (nothing is added); a
    // read or write failure inside an entry also fails the archive.
    bool AddFile(std::string_view Name, std::string_view Path);
    // Writes the central directory and renames the archive into place; false when anything
    // failed (then nothing is left). Later calls return false.
    bool Close();

private:
    struct TEntry {
        std::string Name;
        std::uint32_t Crc = 0, DosTime = 0, Mode = 0;
        std::uint64_t Size = 0, Packed = 0, Offset = 0;
        std::uint16_t Method = 0;
    };
    struct TDeflater;

    bool AddWhole(TEntry& E, FileHandle In, std::int64_t Size);
    bool AddStreamed(TEntry& E, FileHandle In, std::int64_t Size);
    void PutLocalHeader(const TEntry& E, bool Zip64);
    bool Put(const void* Data, std::size_t Count);
    bool FlushOut();

    AtomicFileWriter file_;
    std::unique_ptr<TDeflater> deflater_;
    std::vector<TEntry> entries_;
    std::unordered_set<std::string> names_;
    std::vector<unsigned char> out_;                  // bytes not yet written to the file
    std::vector<unsigned char> in_, packed_;          // an entry's bytes and their deflated form
    std::uint64_t written_ = 0;                       // bytes of the archive so far (out_ included)
    bool ok_ = false;
};

}  // namespace tw
