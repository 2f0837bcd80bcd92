// A ZIP archive being written: entries from memory or from files, written when it is closed.
// Entry names are taken as given (the caller makes them unique); a name used twice replaces
// nothing and fails.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct zip;

namespace tw {

class TZipWriter {
public:
    // Creates (truncating) the archive at Path (an internal path); Ok() tells whether it opened.
    explicit TZipWriter(std::string_view Path);
    ~TZipWriter();
    TZipWriter(const TZipWriter&) = delete;
    TZipWriter& operator=(const TZipWriter&) = delete;

    bool Ok() const { return zip_ != nullptr; }
    // Adds Data under Name; false when it could not be added.
    bool AddBuffer(std::string_view Name, std::string_view Data);
    // Adds the file at Path (internal path) under Name, read when the archive is closed.
    bool AddFile(std::string_view Name, std::string_view Path);
    // The same, with the entry's time set to UnixTime (seconds): the DOS time of the entry and
    // the extended time stamp, which keeps the exact second.
    bool AddFile(std::string_view Name, std::string_view Path, std::int64_t UnixTime);
    // Writes the archive; false when writing failed. Later calls do nothing.
    bool Close();

private:
    ::zip* zip_ = nullptr;
};

}  // namespace tw
