// Project statistics: the label/value rows that describe one project (its identity, the time
// stamps and counters of its last download) and the scan of its URL map that counts its files
// and their bytes by kind. The statistics window shows the rows, the completion notice mails
// them as text and the start page lists them. A scan's result is kept in the project's
// "MapStats" setting, so later readers need no scan.
//
// The scan runs on a worker (TStats) over a snapshot taken on the main thread; its result,
// "MapStats" included, travels back to the main thread as an event, where the project (found
// again by its serial number) takes it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/datetime.h"
#include "platform/message.h"
#include "platform/thread.h"

namespace tw {

class TDClass;

// ---- Labels -----------------------------------------------------------------------------------

// The row labels by index (the window's translatable label list).
enum class TStatsLabel : int {
    Name = 0, Urls = 1, MapFileName = 2, MapEntries = 3, LastDownload = 4, Finished = 5,
    Elapsed = 6, AverageSpeed = 7, StillDownloading = 8, NotDownloaded = 9, LastStatistics = 10,
    DownloadedFiles = 11, NotModified = 12, ParsedFiles = 13, NotFound = 14, Errors = 15,
    Aborted = 16, DownloadedSize = 17, TotalStatistics = 18, TotalFiles = 19, TotalSize = 20,
    TextFiles = 21, TextSize = 22, ImageFiles = 23, ImageSize = 24, OtherFiles = 25,
    OtherSize = 26, Downloads = 27, AudioFiles = 28, AudioSize = 29, VideoFiles = 30,
    VideoSize = 31, ArchiveFiles = 32, ArchiveSize = 33, GeneralHeading = 34, TimeHeading = 35,
    MapHeading = 36, TotalsHeading = 37, Screenshots = 38, ScreenshotSize = 39,
    FilesPerSecond = 40, EstimatedTime = 41,
};
inline constexpr int kStatsLabelCount = 42;

// The English labels, by index.
const std::array<std::string_view, kStatsLabelCount>& DefaultStatsLabels();

// The words of the UI string table the rows use.
struct TStatsWords {
    std::string Bytes = "bytes";
    std::string Mb = "Mb";
    std::string Days = "days";
    std::string BytesPerSecond = "bytes/s";
};

// The labels and words of one rendering (translated or the defaults).
struct TStatsTexts {
    std::vector<std::string> Labels;  // kStatsLabelCount entries
    TStatsWords Words;
    TStatsTexts();
    const std::string& operator[](TStatsLabel L) const { return Labels[std::size_t(L)]; }
};

// ---- Rows --------------------------------------------------------------------------------------

// One row: a label and a value; both empty is a spacer, a label without a value a heading.
struct TStatsRow {
    std::string Label, Value;
    bool operator==(const TStatsRow&) const = default;
};
using TStatsRows = std::vector<TStatsRow>;

// The rows as text: label TAB value, one row a line (the completion notice's form).
std::vector<std::string> StatsRowsAsLines(const TStatsRows& Rows);

// A tenths value: n with "." before its last digit ("0." and n for one digit): 5 "0.5", 123
// "12.3".
std::string FormatTenths(std::int64_t Tenths);
// A size value: the bytes with thousands separators, " ", "bytes", " (", the tenths of
// (bytes div 102 div 1024), " ", "Mb", ")".
std::string FormatStatsSize(std::int64_t Bytes, const TStatsWords& Words);
// A time span: "hh:nn:ss" below one day, else the whole days, " ", "days", " ", "hh:nn:ss".
std::string FormatElapsed(TDateTime Span, const TStatsWords& Words);

// What the first block of rows reads of a project (taken on the main thread).
struct TStatsFacts {
    std::string Caption;
    std::string UrlText;  // the starting URLs, one a line
    std::int32_t SuccessfulDownloads = 0;
    TDateTime LastStart = 0, LastEnd = 0;
    std::int32_t S200 = 0, S304 = 0, SPar = 0, S400 = 0, SErr = 0, SAbr = 0;
    std::int64_t SSiz = 0, LSize = 0;
    std::int64_t Pending = 0;     // records still queued
    std::uint32_t IPAddr = 0;     // first octet in the lowest byte
};
TStatsFacts StatsFactsOf(const TDClass& Project);

// The first block of rows (identity, time stamps, counters of the last run, server address).
// Now is the current local time.
TStatsRows BuildProjectStatistics(const TStatsFacts& Facts, const TStatsTexts& Texts,
                                  TDateTime Now);
TStatsRows BuildProjectStatistics(const TDClass& Project, const TStatsTexts& Texts = {});

// ---- The URL map scan --------------------------------------------------------------------------

enum class TFileKind : int { Total = 0, Text = 1, Image = 2, Audio = 3, Video = 4, Archive = 5, Other = 6 };
inline constexpr int kFileKindCount = 7;

struct TMapStatsCounts {
    std::array<std::int32_t, kFileKindCount> Count{};
    std::array<std::int64_t, kFileKindCount> Size{};
    std::int32_t MapEntries = 0;
    bool operator==(const TMapStatsCounts&) const = default;
    void Add(TFileKind Kind, std::int64_t Bytes);
};

// The kind of one map entry besides the total: LowerPath is the path in lower case, Mime the
// recorded content type, Size the file's size.
TFileKind ClassifyMapFile(std::string_view LowerPath, std::string_view Mime, std::int64_t Size);

// "MapStats": fourteen decimal numbers joined by ",": count and size of the total, text, image,
// audio, video, archive and other kinds. Sizes are 64-bit.
std::string FormatMapStats(const TMapStatsCounts& Counts);
// The cached counts; none for an empty text. A pair is read only when both of its places exist;
// numbers that are not numbers read as 0.
std::optional<TMapStatsCounts> ParseMapStats(std::string_view Text);

// The value after "FS=" in the rest of a map line (up to the next TAB), as a 64-bit number; -1
// when there is none.
std::int64_t MapLineFileSize(std::string_view Rest);

// Counts the files a URL map lists. SizesFromMap: the sizes are the map's "FS=" values (the
// project's last run kept no files); otherwise each file's size on disk, and a file that cannot
// be found is left out. Percent is called whenever the share of entries done rises. Stops early
// (the counts so far) when Stop is set.
TMapStatsCounts ScanUrlMapStats(const std::string& MapFile, bool SizesFromMap,
                                const std::atomic<bool>& Stop,
                                const std::function<void(int Percent)>& Percent);

// The rows after a scan: map name and entries, then the files and bytes of each kind (audio,
// video and archives only when there are some), then the totals.
TStatsRows AddScanRows(std::int32_t IID, const TMapStatsCounts& Counts, const TStatsTexts& Texts);

// ---- The scan thread ---------------------------------------------------------------------------

// What a scan needs of its project, taken on the main thread.
struct TStatsScanJob {
    std::uint64_t ProjectSerial = 0;
    std::int32_t IID = 0;
    std::string MapFile;
    std::string CachedMapStats;  // the project's "MapStats"
    bool SizesFromMap = false;   // the last run kept no files (its run mode was 10)
};
TStatsScanJob StatsScanJobOf(TDClass& Project);

enum class TStatsSignal { Progress, Done };
struct TStatsEvent {
    TStatsSignal Signal = TStatsSignal::Progress;
    int Percent = 0;
    std::uint64_t ProjectSerial = 0;
    std::int32_t IID = 0;
    TMapStatsCounts Counts;
    bool FromCache = false;
    bool Stopped = false;
};

// Counts a project's files on a worker: a cached "MapStats" is read without a scan; otherwise
// the map is scanned. Progress events as the share grows, then one Done event (also when
// stopped). At most one runs at a time in the process.
class TStats : public Thread {
public:
    TStats(TStatsScanJob Job, WindowHandle Report);
    ~TStats() override;
    // Starts a scan that frees itself; false when one is running already (or no worker could
    // be had).
    static bool StartScan(TStatsScanJob Job, WindowHandle Report);
    // Asks the running scan to stop; true when one was running.
    static bool StopRunning();
    static bool Running();

protected:
    void Execute() override;

private:
    TStatsScanJob job_;
    WindowHandle report_;
    std::atomic<bool> stop_{false};
};

// On the main thread, with a Done event: the project (when it still exists) takes the counts as
// its "MapStats" unless they came from it or the scan was stopped.
void ApplyStatsResult(const TStatsEvent& Done);

}  // namespace tw
