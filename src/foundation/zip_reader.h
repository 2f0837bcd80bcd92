// Reading entries of an existing ZIP archive. Entry sizes are bounded by the caller: an entry
// larger than its limit is not read.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct zip;

namespace tw {

class TZipReader {
public:
    // Opens the archive at Path (an internal path) read-only; Ok() tells whether it opened.
    explicit TZipReader(std::string_view Path);
    ~TZipReader();
    TZipReader(const TZipReader&) = delete;
    TZipReader& operator=(const TZipReader&) = delete;

    bool Ok() const { return zip_ != nullptr; }
    // Whether an entry of exactly this name exists.
    bool Has(std::string_view Name) const;
    // The entry's bytes; false when it is missing, larger than MaxSize or damaged.
    bool ExtractToMemory(std::string_view Name, std::string& Out, std::int64_t MaxSize) const;
    // Writes the entry to the file at Path (created or truncated, mode 0600); false when the
    // entry is missing, larger than MaxSize, damaged, or the file could not be written (a
    // partly written file is removed).
    bool ExtractTo(std::string_view Name, std::string_view Path, std::int64_t MaxSize) const;

    // One entry as the archive lists it. Names are as stored: they may climb out of any
    // folder ("..") or be absolute; the caller checks them before using them as paths.
    struct Entry {
        std::uint64_t index = 0;
        std::string name;
        std::int64_t size = 0;  // unpacked size as declared
        bool folder = false;    // the name ends with "/"
        bool link = false;      // made on Unix with the symbolic-link file type
        // Modification time in Unix seconds: the extended time stamp when the entry has one,
        // else its DOS time read as local time; 0 when unknown.
        std::int64_t mtime = 0;
    };
    // Every entry in archive order; empty when the archive is not open.
    std::vector<Entry> Entries() const;
    // Hands the entry's bytes to Sink in pieces; false when it is missing, larger than
    // MaxSize, damaged, or Sink answered false.
    bool ReadEntry(std::uint64_t Index, std::int64_t MaxSize,
                   const std::function<bool(std::string_view)>& Sink) const;

private:
    ::zip* zip_ = nullptr;
};

}  // namespace tw
