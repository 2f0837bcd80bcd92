// The install log "Install.alg": what an install put on the disk, one entry per line (lines
// ended by CR LF, in the order they were added), for the uninstaller.
//
//   a file     its absolute path ("/home/me/.local/lib/tarnwell/tarnwell")
//   a folder   its absolute path ending with "/" (listed once)
//   "Reg:..."  a settings key (read and kept; this build writes none)
//
// The log is written as the install goes: once attached to its file, every entry added is
// appended and flushed at once, so that an install killed half-way still leaves a log of what
// it placed. At the end the whole log is saved again (atomically), its own path last.
//
// A log read back is outside input (a user may edit it): Parse takes any bytes, drops empty
// lines and lines over kMaxInstallLogLine bytes, and refuses files over kMaxInstallLogSize.
// Whether an entry may be deleted is the uninstaller's decision (setup/uninstall.h).
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/file_util.h"

namespace tw {

inline constexpr std::string_view kInstallLogName = "Install.alg";
inline constexpr std::size_t kMaxInstallLogSize = 4u << 20;
inline constexpr std::size_t kMaxInstallLogLine = 4096;

class TInstallLog {
public:
    TInstallLog() = default;
    ~TInstallLog();
    TInstallLog(const TInstallLog&) = delete;
    TInstallLog& operator=(const TInstallLog&) = delete;

    // Reads a log's text; none when it is larger than kMaxInstallLogSize.
    static std::optional<std::vector<std::string>> Parse(std::string_view text);
    // Reads the log file; an empty list when it is missing, none when it is too large.
    static std::optional<std::vector<std::string>> Load(const std::string& path);

    // From now on every entry added is appended to the file at `path` (created or emptied,
    // with the entries so far). False when the file cannot be written; the log still
    // collects entries.
    bool Attach(const std::string& path);

    void AddFile(std::string_view path);
    // `path` with or without its trailing "/"; a folder already listed is not added again.
    void AddFolder(std::string_view path);
    bool HasFolder(std::string_view path) const;

    const std::vector<std::string>& Entries() const { return entries_; }
    void Clear();

    // Ends the appending and saves every entry to `path` atomically (replacing the appended
    // copy). False on failure.
    bool Save(const std::string& path);
    // The text of the entries, lines ended by CR LF.
    std::string Text() const;

private:
    void Add(std::string line);

    std::vector<std::string> entries_;
    std::set<std::string, std::less<>> folders_;
    FileHandle file_ = InvalidHandle;
};

}  // namespace tw
