// XML site maps (Sitemaps protocol 0.84) of the HTML pages that downloaded projects hold: one
// or more "urlset" files "SiteMap<k>.xml" and always "SiteMap_index.xml", which lists them by
// absolute URL at the root of the first project's host.
//
// A file holds at most 50,000 URLs and is closed as soon as its size count passes 10,480,000
// bytes (the block that crosses stays in it); the next file is started only when a page
// follows, so no file is ever an empty "urlset". Lines end with CR LF.
//
// The writer reads each project's URL map (lines "path TAB content type ...") and the pages'
// description records (their Last-Modified text); it runs on a worker thread (TExporter below)
// over a snapshot of the projects taken on the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/thread.h"

namespace tw {
class TDClass;
class TQBClass;
}

namespace tw::sitemap {

inline constexpr std::int32_t kMaxUrlsPerFile = 50000;
inline constexpr std::int64_t kMaxFileBytes = 10480000;
inline constexpr const char* kIndexFileName = "SiteMap_index.xml";
inline constexpr const char* kNamespace = "http://www.google.com/schemas/sitemap/0.84";

// The change-frequency items by index (0 "Not specified" writes nothing).
inline constexpr const char* kFrequencies[] = {"Not specified", "Always", "Hourly", "Daily",
                                               "Weekly", "Monthly", "Yearly", "Never"};
inline constexpr int kFrequencyCount = 8;
// The priority items "0.0" ... "1.0" by index; "0.5" writes nothing.
std::string PriorityText(int Index);

// "<" "&lt;", ">" "&gt;", '"' "&quot;", "&" "&amp;", "'" "&apos;", bytes of 128 or more as "%"
// and two upper-case hexadecimal digits.
std::string EscapeUrl(std::string_view Url);
// "02" for "feb" ... "12" for "dec", "01" for anything else (lower-case input).
std::string MonthNumber(std::string_view LowerMonth);
// The W3C date ("yyyy-mm-dd") of a stored Last-Modified text, or empty when it cannot be read:
// the text split as comma text must have more than four parts; the weekday (and an empty part
// after it) is dropped; the day must be 1 to 31 and the year 1901 to 9999.
std::string LastModDate(std::string_view LastModified);
// The parts of a text split as comma text: blanks and commas separate, a comma may be
// surrounded by blanks, two commas in a row leave an empty part.
std::vector<std::string> CommaParts(std::string_view Text);

struct TOptions {
    std::string Folder;          // destination folder (internal spelling)
    int Frequency = 0;           // index into kFrequencies
    std::string Priority = "0.5";
};

// Collects page blocks into files and writes them.
class TWriter {
public:
    explicit TWriter(TOptions Options);
    // Adds one page (its URL as stored, the date from LastModDate or empty). False when a file
    // could not be saved (the run must end).
    bool AddPage(std::string_view Url, std::string_view LastMod);
    // Saves the open file and the index (each <loc> is IndexBase + file name; IndexBase ends
    // with "/"). False when a save failed. Without a page no file is written.
    bool Finish(std::string_view IndexBase, std::string_view Today);
    std::int32_t Files() const { return fileCount_; }
    std::int64_t Pages() const { return pages_; }
    const std::string& Error() const { return error_; }

    static std::string FileName(std::int32_t K);

private:
    bool SaveCurrent();
    TOptions opts_;
    std::string freqLine_, prioLine_, header_;
    std::string body_;          // blocks of the open file, each followed by CR LF
    std::int32_t urls_ = 0;     // URLs in the open file
    std::int64_t size_ = 0;     // the size count of the open file
    bool open_ = false;
    std::int32_t fileCount_ = 0;
    std::int64_t pages_ = 0;
    std::string error_;
};

// What the writer needs of one project, taken on the main thread.
struct TProjectSnapshot {
    std::string MapFile;      // the URL map file
    std::string DownloadDir;  // lower case, ending with "\"
    std::string FirstUrl;
};
TProjectSnapshot SnapshotOf(TDClass& Project);
// The projects of a selection: a project itself, a folder's projects depth first.
void CollectProjects(TQBClass* Node, std::vector<TProjectSnapshot>& Out);

struct TResult {
    bool Ok = true;
    std::string Message;  // why the run failed
    std::int32_t Files = 0;
    std::int64_t Pages = 0;
};

// Progress: (-1, n) starts a project of n map lines, (i, 0) reached line i.
using TProgress = std::function<void(std::int64_t Position, std::int64_t Max)>;

// Writes the site maps of Projects into Options.Folder.
TResult WriteSiteMaps(const TOptions& Options, const std::vector<TProjectSnapshot>& Projects,
                      const TProgress& Progress, const std::atomic<bool>& Stop);

// The site-map writer thread: runs WriteSiteMaps and hands the result to Done on the main
// thread. Frees itself.
class TExporter : public Thread {
public:
    TExporter(TOptions Options, std::vector<TProjectSnapshot> Projects,
              std::function<void(const TResult&)> Done, TProgress Progress = {});
    void Stop() { stop_ = true; Terminate(); }

protected:
    void Execute() override;

private:
    TOptions opts_;
    std::vector<TProjectSnapshot> projects_;
    std::function<void(const TResult&)> done_;
    TProgress progress_;
    std::atomic<bool> stop_{false};
};

// The value of an "autositemap=" option (path;recent,frequency,priority) applied to Options:
// without ";" nothing changes; an index out of range keeps the current value. Recent receives
// the first number's switch.
void ApplyAutoSiteMap(std::string_view Value, TOptions& Options, bool& Recent);
// The value of "autositemap=" in a project's option text (any case), up to the end of its line;
// false when the text has none.
bool AutoSiteMapValue(std::string_view OptionText, std::string& Value);

}  // namespace tw::sitemap
