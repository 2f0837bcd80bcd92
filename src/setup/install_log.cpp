/*
 * Keeps the list of what an install places, in memory and, once attached, in a file that grows
 * with it. AddFile and AddFolder both end in Add, which appends the line to the open file before
 * it joins the list, so a killed process has at most one entry less in memory than on disk. Save
 * ends the appending and replaces the file with the whole list. Load and Parse are the way back
 * and touch no object.
 */
#include "setup/install_log.h"

#include "foundation/safe_files.h"
#include "platform/paths.h"

namespace tw {

namespace {

// One spelling for every folder, so that "/a/b", "/a/b/" and "/a/b//" all become "/a/b/" and
// compare equal in folders_.
std::string FolderEntry(std::string_view path) {
    std::string f(path);
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    f += '/';
    return f;
}

}  // namespace

TInstallLog::~TInstallLog() {
    if (file_ != InvalidHandle) CloseFile(file_);
}

// The limit applies to a line without its CR. A last line with no line end is kept: "a\r\n\r\nb"
// gives "a" and "b".
std::optional<std::vector<std::string>> TInstallLog::Parse(std::string_view text) {
    if (text.size() > kMaxInstallLogSize) return std::nullopt;
    std::vector<std::string> entries;
    while (!text.empty()) {
        const std::size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.size() > kMaxInstallLogLine) continue;
        entries.emplace_back(line);
    }
    return entries;
}

std::optional<std::vector<std::string>> TInstallLog::Load(const std::string& path) {
    const std::string name = ToInternalSpelling(path);
    const std::int64_t size = FileSizeByName(name);
    if (size < 0) return std::vector<std::string>();
    if (std::uint64_t(size) > kMaxInstallLogSize) return std::nullopt;
    const FileHandle h = OpenFileRead(name);
    if (h == InvalidHandle) return std::vector<std::string>();
    // Asks for one byte over the limit, so that a file grown since its size was taken is still
    // refused by Parse.
    const std::string text = ReadStrFromHandle(h, std::int64_t(kMaxInstallLogSize) + 1);
    CloseFile(h);
    return Parse(text);
}

bool TInstallLog::Attach(const std::string& path) {
    if (file_ != InvalidHandle) CloseFile(file_);
    file_ = CreateNewFile(ToInternalSpelling(path));
    if (file_ == InvalidHandle) return false;
    // Entries collected before attaching go in first, so file and list start out equal.
    const std::string text = Text();
    if (!WriteExact(file_, text.data(), std::int64_t(text.size()))) {
        CloseFile(file_);
        file_ = InvalidHandle;
        return false;
    }
    return true;
}

void TInstallLog::Add(std::string line) {
    if (file_ != InvalidHandle) {
        const std::string text = line + "\r\n";
        // A log that cannot be appended to any more is still saved whole at the end.
        if (!WriteExact(file_, text.data(), std::int64_t(text.size()))) {
            CloseFile(file_);
            file_ = InvalidHandle;
        }
    }
    entries_.push_back(std::move(line));
}

void TInstallLog::AddFile(std::string_view path) { Add(std::string(path)); }

void TInstallLog::AddFolder(std::string_view path) {
    std::string f = FolderEntry(path);
    // The set decides whether a folder is new; files have no such check and may be listed twice.
    if (!folders_.insert(f).second) return;
    Add(std::move(f));
}

bool TInstallLog::HasFolder(std::string_view path) const {
    return folders_.count(FolderEntry(path)) > 0;
}

// Leaves an attached file open and its contents as they are.
void TInstallLog::Clear() {
    entries_.clear();
    folders_.clear();
}

std::string TInstallLog::Text() const {
    std::string text;
    for (const std::string& e : entries_) {
        text += e;
        text += "\r\n";
    }
    return text;
}

bool TInstallLog::Save(const std::string& path) {
    if (file_ != InvalidHandle) {
        CloseFile(file_);
        file_ = InvalidHandle;
    }
    const std::string internal = ToInternalSpelling(path);
    const std::size_t cut = internal.rfind('\\');
    // The part before the last backslash is the folder to write beneath; it must not be empty.
    if (cut == std::string::npos || cut == 0) return false;
    return ReplaceFileBeneath(internal.substr(0, cut), internal, Text());
}

}  // namespace tw
