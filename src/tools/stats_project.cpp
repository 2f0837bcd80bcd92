/*
 * Turns a project's stored counters into label and value rows, and counts the files in its URL map
 * by kind to make a second block of rows. StatsScanJobOf copies what the worker needs, TStats
 * scans and posts events to a window, and ApplyStatsResult stores the counts as text that a later
 * run parses instead of scanning again. Two globals coordinate the worker: gScanRunning claims the
 * single scan slot, and gRunningScan, changed under gRunningMutex, lets StopRunning reach the live
 * object.
 */
#include "tools/stats_project.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>

#include "foundation/file_util.h"
#include "foundation/map_strings.h"
#include "foundation/string_list.h"
#include "foundation/strsearch.h"
#include "foundation/textconv.h"
#include "store/project.h"
#include "tools/tool_common.h"

namespace tw {

namespace {

// A text's position is its TStatsLabel value, not its place in the output, so both lists must keep
// the same order. Too many entries fail to compile, but too few would silently leave empty labels
// at the end.
constexpr std::array<std::string_view, kStatsLabelCount> kLabels = {
    "Name:",
    "URL(s):",
    "Map file name:",
    "Map entries:",
    "Last download:",
    "Finished:",
    "Elapsed time:",
    "Average speed:",
    "Still downloading...",
    "Was not downloaded yet.",
    "Last Download statistics:",
    "Downloaded files:",
    "Not modified:",
    "Parsed files:",
    "Not found:",
    "Error while downloading:",
    "Aborted/Limited:",
    "Downloaded files size:",
    "Total download statistics:",
    "Total files:",
    "Total size:",
    "Web Pages/Text files:",
    "Web Pages/Text files size:",
    "Image files:",
    "Image files size:",
    "Other files:",
    "Other files size:",
    "Downloads:",
    "Audio files:",
    "Audio files size:",
    "Video files:",
    "Video files size:",
    "Archive files:",
    "Archive files size:",
    "GENERAL INFORMATION",
    "DOWNLOAD TIME STAMP",
    "MAP INFORMATION",
    "TOTAL FILES AND USED DISK SPACE",
    "Screenshots:",
    "Screenshot files size:",
    "Files per second:",
    "Estimated time:",
};

// Files larger than this with an audio or video name count as such even when served as text.
constexpr std::int64_t kMediaAsTextBytes = 1048576;
// Files larger than this with an archive name count as archives even when served as text.
constexpr std::int64_t kArchiveAsTextBytes = 1024;

// The endings in these three lists are lower case because ScanUrlMapStats lowers the path before
// it is compared with them.
const TextArray kAudioNames = {".mp3", ".wma", ".ogg"};
const TextArray kVideoNames = {".wmv", ".mp4", ".flv", ".avi", ".mpeg", ".mov"};
const TextArray kArchiveNames = {".zip", ".rar", ".cab", ".gz", ".jar",
                                 ".pak", ".tar", ".z",   ".arc", ".arj"};

std::string TwoDigits(int N) {
    std::string S = std::to_string(N);
    return S.size() < 2 ? "0" + S : S;
}

// Shows only the time of day: 1.25 gives "06:00:00", and FormatElapsed puts the whole days in
// front. Milliseconds are dropped, not rounded.
std::string ClockText(TDateTime Span) {
    int H = 0, M = 0, S = 0, Ms = 0;
    DecodeTime(Span, H, M, S, Ms);
    return TwoDigits(H) + ":" + TwoDigits(M) + ":" + TwoDigits(S);
}

// The seconds of a span, to the millisecond that a date-time value holds (a span of whole
// seconds stays whole).
double SpanSeconds(TDateTime Span) { return std::round(Span * double(kMsPerDay)) / 1000.0; }

// Parsing stops at the first character that is not part of the number, so "12x" reads as 12. Text
// with no leading number, or a number too large for 64 bits, gives 0.
std::int64_t ReadNumber(std::string_view S) {
    S = TrimBlanks(S);
    std::int64_t V = 0;
    const auto R = std::from_chars(S.data(), S.data() + S.size(), V);
    return R.ec == std::errc() ? V : 0;
}

// Empty parts are kept, so a number's position stays meaningful: "3,,5" gives three parts and an
// empty text gives one. The parts are views into Text, which must outlive them.
std::vector<std::string_view> SplitCommas(std::string_view Text) {
    std::vector<std::string_view> Parts;
    std::size_t From = 0;
    for (;;) {
        const std::size_t Comma = Text.find(',', From);
        Parts.push_back(Text.substr(From, Comma == std::string_view::npos ? Comma : Comma - From));
        if (Comma == std::string_view::npos) break;
        From = Comma + 1;
    }
    return Parts;
}

std::vector<std::string> TextLines(std::string_view Text) {
    TStringList L;
    L.SetText(Text);
    std::vector<std::string> Out;
    for (int I = 0; I < L.Count(); ++I) Out.push_back(L[I]);
    return Out;
}

// The flag is held from before the worker object exists until its work is done. The pointer is set
// only while StopRunning may use the object, and the mutex keeps the object from being destroyed
// during that use.
std::atomic<bool> gScanRunning{false};
std::atomic<TStats*> gRunningScan{nullptr};
std::mutex gRunningMutex;

}  // namespace

const std::array<std::string_view, kStatsLabelCount>& DefaultStatsLabels() { return kLabels; }

// Starts with a full set of English labels. A translated list that replaces it must be just as
// long, because the index operator does not check its range.
TStatsTexts::TStatsTexts() : Labels(kLabels.begin(), kLabels.end()) {}

std::vector<std::string> StatsRowsAsLines(const TStatsRows& Rows) {
    std::vector<std::string> Lines;
    Lines.reserve(Rows.size());
    for (const TStatsRow& R : Rows) Lines.push_back(R.Label + "\t" + R.Value);
    return Lines;
}

std::string FormatTenths(std::int64_t Tenths) {
    std::string S = std::to_string(Tenths);
    if (S.size() == 1) return "0." + S;
    return S.substr(0, S.size() - 1) + "." + S.substr(S.size() - 1);
}

// Dividing by 102 and then by 1024 gives roughly tenths of a megabyte in whole numbers: 1,048,576
// becomes 10280, then 10, shown as "1.0". Sizes below 104,448 bytes show "0.0".
std::string FormatStatsSize(std::int64_t Bytes, const TStatsWords& Words) {
    return Int64ToStrSep(Bytes) + " " + Words.Bytes + " (" + FormatTenths(Bytes / 102 / 1024) +
           " " + Words.Mb + ")";
}

std::string FormatElapsed(TDateTime Span, const TStatsWords& Words) {
    // The cast cuts off the fraction, so 1.25 gives one day and the text "1 days 06:00:00".
    const auto Days = static_cast<std::int64_t>(Span);
    if (Days <= 0) return ClockText(Span);
    return std::to_string(Days) + " " + Words.Days + " " + ClockText(Span);
}

TStatsFacts StatsFactsOf(const TDClass& Project) {
    TStatsFacts F;
    F.Caption = Project.Caption;
    // The mailed and shown rows never carry a password typed into an address.
    F.UrlText = WithoutUrlPasswords(Project.URL);
    F.SuccessfulDownloads = Project.SSuccDowns;
    F.LastStart = Project.LastStart;
    F.LastEnd = Project.LastEnd;
    F.S200 = Project.S200;
    F.S304 = Project.S304;
    F.SPar = Project.SPar;
    F.S400 = Project.S400;
    F.SErr = Project.SErr;
    F.SAbr = Project.SAbr;
    F.SSiz = Project.SSiz;
    F.LSize = Project.LSize;
    F.Pending = Project.QueuedCount.load();
    F.IPAddr = Project.IPAddr;
    return F;
}

// Works only from the copied facts and the given time, without touching the project, so the same
// input gives the same rows. The overload below takes both from the live project and the clock.
TStatsRows BuildProjectStatistics(const TStatsFacts& F, const TStatsTexts& T, TDateTime Now) {
    TStatsRows Rows;
    const auto Row = [&Rows](std::string Label, std::string Value = {}) {
        Rows.push_back({std::move(Label), std::move(Value)});
    };
    const auto Spacer = [&Row] { Row({}); };

    Row(T[TStatsLabel::GeneralHeading]);
    Row(T[TStatsLabel::Name], F.Caption);
    const std::vector<std::string> Urls = TextLines(F.UrlText);
    if (!Urls.empty()) {
        Row(T[TStatsLabel::Urls], Urls[0]);
        // At most ten URLs are listed, the first of them beside the label. With twelve, rows two
        // to ten have an empty label and a "..." row stands for the last two.
        for (std::size_t I = 1; I < Urls.size() && I < 10; ++I) Row({}, Urls[I]);
        if (Urls.size() > 10) Row({}, "...");
    }
    Spacer();
    Row(T[TStatsLabel::Downloads], IntToStrSep(F.SuccessfulDownloads));
    Spacer();
    Row(T[TStatsLabel::TimeHeading]);

    if (F.LastStart != 0) {
        Row(T[TStatsLabel::LastDownload], FormatDateTimeText(F.LastStart));
        // A new run's start time is later than the previous run's end time, so an old LastEnd does
        // not make a running download look finished. Until the end passes the start, the elapsed
        // time runs up to Now.
        const bool Finished = F.LastEnd > F.LastStart;
        const TDateTime End = Finished ? F.LastEnd : Now;
        if (Finished) {
            Row(T[TStatsLabel::Finished], FormatDateTimeText(F.LastEnd));
        } else {
            Row(T[TStatsLabel::StillDownloading]);
        }
        Row(T[TStatsLabel::Elapsed], FormatElapsed(End - F.LastStart, T.Words));
        const double Seconds = SpanSeconds(End - F.LastStart);
        // The rates below divide by Seconds. Requiring at least one whole second rules out
        // division by zero, negative spans and absurd rates from very short runs.
        const bool SomeSeconds = std::trunc(Seconds) > 0;
        // LSize stands in when the last run's own byte count is zero, so the average speed can
        // still be shown.
        const std::int64_t Bytes = F.SSiz != 0 ? F.SSiz : F.LSize;
        if (Bytes > 0 && SomeSeconds)
            Row(T[TStatsLabel::AverageSpeed],
                Int64ToStrSep(std::int64_t(double(Bytes) / Seconds)) + " " +
                    T.Words.BytesPerSecond);
        // Multiplying by ten first keeps one decimal place: 45 files in 60 seconds give 7.5, cut
        // to 7 and shown as "0.7".
        if (F.S200 > 0 && SomeSeconds)
            Row(T[TStatsLabel::FilesPerSecond],
                FormatTenths(std::int64_t(double(F.S200) * 10.0 / Seconds)));
        // Assumes the queue drains at the rate so far: 30 files in 60 seconds is 0.5 a second, so
        // 10 pending records add 20 seconds to Now. Without a downloaded file there is no rate to
        // divide by.
        if (!Finished && F.S200 > 0 && SomeSeconds) {
            const double Remaining = double(F.Pending) / (double(F.S200) / Seconds);
            if (Remaining > 0)
                Row(T[TStatsLabel::EstimatedTime],
                    FormatDateTimeText(Now + Remaining / double(kSecondsPerDay)));
        }
    } else {
        Row(T[TStatsLabel::NotDownloaded]);
    }

    Spacer();
    // The label also serves as a heading, so it is put in upper case and loses its colon, like the
    // other heading texts.
    std::string Heading = UpperAscii(T[TStatsLabel::LastStatistics]);
    Heading.erase(std::remove(Heading.begin(), Heading.end(), ':'), Heading.end());
    Row(Heading);
    Row(T[TStatsLabel::DownloadedFiles], IntToStrSep(F.S200));
    Row(T[TStatsLabel::NotModified], IntToStrSep(F.S304));
    Row(T[TStatsLabel::ParsedFiles], IntToStrSep(F.SPar));
    Row(T[TStatsLabel::NotFound], IntToStrSep(F.S400));
    Row(T[TStatsLabel::Errors], IntToStrSep(F.SErr));
    Row(T[TStatsLabel::Aborted], IntToStrSep(F.SAbr));
    Row(T[TStatsLabel::DownloadedSize], FormatStatsSize(F.SSiz, T.Words));
    // The lowest byte comes first, so 0x0100007F prints as 127.0.0.1.
    Row("IP", std::to_string(F.IPAddr & 0xFF) + "." + std::to_string((F.IPAddr >> 8) & 0xFF) +
                  "." + std::to_string((F.IPAddr >> 16) & 0xFF) + "." +
                  std::to_string((F.IPAddr >> 24) & 0xFF));
    return Rows;
}

TStatsRows BuildProjectStatistics(const TDClass& Project, const TStatsTexts& Texts) {
    return BuildProjectStatistics(StatsFactsOf(Project), Texts, tw::Now());
}

// ---- The URL map scan --------------------------------------------------------------------------

// Sizes come from map lines, which may claim anything: a sum stops at the largest number
// instead of wrapping round.
static void AddSize(std::int64_t& Sum, std::int64_t Bytes) {
    // The builtin reports overflow but still stores the wrapped sum, so the next line must replace
    // it. The sign of Bytes tells which limit was crossed.
    if (__builtin_add_overflow(Sum, Bytes, &Sum))
        Sum = Bytes < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

// Each file is counted twice, in the total and in its own kind, so the kinds add up to the total.
// Kind must therefore not be Total itself.
void TMapStatsCounts::Add(TFileKind Kind, std::int64_t Bytes) {
    ++Count[std::size_t(TFileKind::Total)];
    AddSize(Size[std::size_t(TFileKind::Total)], Bytes);
    ++Count[std::size_t(Kind)];
    AddSize(Size[std::size_t(Kind)], Bytes);
}

// The order of the tests decides. Text types come first and change kind only for a telling name
// and enough bytes: a 2 MB ".mp3" served as text is audio, while a 500-byte ".zip" served as text
// stays text.
TFileKind ClassifyMapFile(std::string_view LowerPath, std::string_view Mime, std::int64_t Size) {
    if (StartsWithLower(Mime, "text/")) {
        if (Size > kMediaAsTextBytes && EndsWithAnyLower(LowerPath, kAudioNames))
            return TFileKind::Audio;
        if (Size > kMediaAsTextBytes && EndsWithAnyLower(LowerPath, kVideoNames))
            return TFileKind::Video;
        if (Size > kArchiveAsTextBytes && EndsWithAnyLower(LowerPath, kArchiveNames))
            return TFileKind::Archive;
        return TFileKind::Text;
    }
    if (StartsWithLower(Mime, "audio/")) return TFileKind::Audio;
    if (StartsWithLower(Mime, "video/")) return TFileKind::Video;
    // Tested before the image type, so a ".zip" name wins over "image/png", but an audio or video
    // type has already won over the name.
    if (EndsWithAnyLower(LowerPath, kArchiveNames)) return TFileKind::Archive;
    if (StartsWithLower(Mime, "image/")) return TFileKind::Image;
    return TFileKind::Other;
}

// The order of TFileKind is the stored format, so reordering the enum would make saved settings
// read as the wrong kinds. MapEntries is not written.
std::string FormatMapStats(const TMapStatsCounts& C) {
    std::string S;
    for (int K = 0; K < kFileKindCount; ++K) {
        if (K) S += ',';
        S += std::to_string(C.Count[K]) + "," + std::to_string(C.Size[K]);
    }
    return S;
}

std::optional<TMapStatsCounts> ParseMapStats(std::string_view Text) {
    // A blank text means that no counts are stored, which makes TStats::Execute scan the map.
    if (TrimBlanks(Text).empty()) return std::nullopt;
    const std::vector<std::string_view> Parts = SplitCommas(Text);
    TMapStatsCounts C;
    for (int K = 0; K < kFileKindCount; ++K) {
        const std::size_t At = std::size_t(K) * 2;
        // A short text leaves the remaining kinds at zero: "3,900,2" fills the total, but the lone
        // 2 has no size beside it and is ignored.
        if (At + 1 >= Parts.size()) break;
        C.Count[K] = static_cast<std::int32_t>(ReadNumber(Parts[At]));
        C.Size[K] = ReadNumber(Parts[At + 1]);
    }
    return C;
}

std::int64_t MapLineFileSize(std::string_view Rest) {
    for (std::size_t From = 0; From <= Rest.size();) {
        const std::size_t Tab = Rest.find('\t', From);
        const std::string_view Field =
            Rest.substr(From, Tab == std::string_view::npos ? Tab : Tab - From);
        // The first "FS=" field settles the result, even when its value is unusable; later fields
        // are not tried.
        if (StartsWith(Field, "FS=")) {
            const std::string_view Digits = Field.substr(3);
            std::int64_t V = 0;
            const auto R = std::from_chars(Digits.data(), Digits.data() + Digits.size(), V);
            return R.ec == std::errc() && V >= 0 ? V : -1;
        }
        if (Tab == std::string_view::npos) break;
        From = Tab + 1;
    }
    return -1;
}

TMapStatsCounts ScanUrlMapStats(const std::string& MapFile, bool SizesFromMap,
                                const std::atomic<bool>& Stop,
                                const std::function<void(int Percent)>& Percent) {
    TMapStatsCounts C;
    TUrlMapReader Map;
    if (!Map.Open(MapFile)) return C;
    const std::int32_t N = Map.Count();
    C.MapEntries = N;
    int Last = -1;
    std::string Line;
    for (std::int32_t I = 0; I < N && !Stop.load(); ++I) {
        // The product is taken in 64 bits because I * 100 would overflow 32 bits beyond about 21
        // million entries. An empty map never enters the loop, so N is not zero here.
        const int P = int(std::int64_t(I) * 100 / N);
        if (P > Last && Percent) Percent(P);
        Last = std::max(Last, P);
        if (!Map.Get(I, Line)) break;
        const std::string_view Path = MapLinePath(Line);
        const std::string_view Mime = MapLineType(Line);
        std::int64_t Size = 0;
        if (SizesFromMap) {
            // A missing or unreadable size counts as 0 bytes, but the file itself is still
            // counted, unlike a file missing on disk in the other branch.
            Size = std::max<std::int64_t>(MapLineFileSize(MapLineRest(Line)), 0);
        } else {
            Size = FileSize64ByName(Path);
            if (Size < 0) continue;
        }
        std::string Lower = LowerAscii(Path);
        std::replace(Lower.begin(), Lower.end(), '/', '\\');
        C.Add(ClassifyMapFile(Lower, Mime, Size), Size);
    }
    return C;
}

TStatsRows AddScanRows(std::int32_t IID, const TMapStatsCounts& C, const TStatsTexts& T) {
    TStatsRows Rows;
    const auto Row = [&Rows](std::string Label, std::string Value = {}) {
        Rows.push_back({std::move(Label), std::move(Value)});
    };
    const auto Kind = [&](TFileKind K, TStatsLabel Files, TStatsLabel Bytes) {
        Row(T[Files], IntToStrSep(C.Count[std::size_t(K)]));
        Row(T[Bytes], FormatStatsSize(C.Size[std::size_t(K)], T.Words));
    };
    Row({});
    Row(T[TStatsLabel::MapHeading]);
    Row(T[TStatsLabel::MapFileName], std::to_string(IID) + ".mpx");
    Row(T[TStatsLabel::MapEntries], IntToStrSep(C.MapEntries));
    Row({});
    Row(T[TStatsLabel::TotalsHeading]);
    Kind(TFileKind::Text, TStatsLabel::TextFiles, TStatsLabel::TextSize);
    Kind(TFileKind::Image, TStatsLabel::ImageFiles, TStatsLabel::ImageSize);
    // Audio, video and archive rows appear only when such files exist; the other kinds are shown
    // even at zero, so the number of rows varies.
    if (C.Count[std::size_t(TFileKind::Audio)] > 0)
        Kind(TFileKind::Audio, TStatsLabel::AudioFiles, TStatsLabel::AudioSize);
    if (C.Count[std::size_t(TFileKind::Video)] > 0)
        Kind(TFileKind::Video, TStatsLabel::VideoFiles, TStatsLabel::VideoSize);
    if (C.Count[std::size_t(TFileKind::Archive)] > 0)
        Kind(TFileKind::Archive, TStatsLabel::ArchiveFiles, TStatsLabel::ArchiveSize);
    Kind(TFileKind::Other, TStatsLabel::OtherFiles, TStatsLabel::OtherSize);
    Kind(TFileKind::Total, TStatsLabel::TotalFiles, TStatsLabel::TotalSize);
    return Rows;
}

// ---- The scan thread ---------------------------------------------------------------------------

TStatsScanJob StatsScanJobOf(TDClass& Project) {
    // What the map holds in memory reaches its file before the worker reads the file.
    Project.SaveUrlMap();
    TStatsScanJob J;
    J.ProjectSerial = Project.Serial();
    J.IID = Project.IID;
    J.MapFile = Project.UrlMapFileName();
    J.CachedMapStats = Project.MapStats;
    J.SizesFromMap = Project.LastFMGroup == 10;
    return J;
}

TStats::TStats(TStatsScanJob Job, WindowHandle Report) : job_(std::move(Job)), report_(Report) {}

TStats::~TStats() {
    std::lock_guard<std::mutex> L(gRunningMutex);
    // By now a newer scan may have registered itself, because Execute frees the slot before this
    // object is destroyed. The comparison keeps that scan's pointer from being cleared.
    if (gRunningScan.load() == this) gRunningScan.store(nullptr);
}

bool TStats::StartScan(TStatsScanJob Job, WindowHandle Report) {
    bool Expected = false;
    // Testing and claiming the slot is one atomic step, so two callers at once cannot both start a
    // scan.
    if (!gScanRunning.compare_exchange_strong(Expected, true)) return false;
    auto* T = new TStats(std::move(Job), Report);
    T->SetFreeOnTerminate(true);
    {
        // The pointer is published before Start because a started worker may finish and free
        // itself at once; storing it afterwards could leave a dangling pointer.
        std::lock_guard<std::mutex> L(gRunningMutex);
        gRunningScan.store(T);
    }
    // No thread ran, so nothing else frees the object. The pointer is cleared in its own block
    // because the destructor locks the same mutex, and deleting while holding it would deadlock.
    if (!T->Start()) {
        {
            std::lock_guard<std::mutex> L(gRunningMutex);
            gRunningScan.store(nullptr);
        }
        delete T;
        gScanRunning.store(false);
        return false;
    }
    return true;
}

bool TStats::StopRunning() {
    // Holding the lock keeps the object alive until both calls are done. True means that the scan
    // was asked to stop, not that it has ended; its Done event still follows.
    std::lock_guard<std::mutex> L(gRunningMutex);
    TStats* T = gRunningScan.load();
    if (!T) return false;
    T->stop_.store(true);
    T->Terminate();
    return true;
}

bool TStats::Running() { return gScanRunning.load(); }

void TStats::Execute() {
    TStatsEvent Done;
    Done.Signal = TStatsSignal::Done;
    Done.ProjectSerial = job_.ProjectSerial;
    Done.IID = job_.IID;
    if (auto Cached = ParseMapStats(job_.CachedMapStats)) {
        Done.Counts = *Cached;
        Done.FromCache = true;
        // The cache keeps no entry count; the map's header has it.
        TUrlMapReader Map;
        if (Map.Open(job_.MapFile)) Done.Counts.MapEntries = Map.Count();
    } else {
        Done.Counts = ScanUrlMapStats(job_.MapFile, job_.SizesFromMap, stop_, [this](int P) {
            TStatsEvent E;
            E.Signal = TStatsSignal::Progress;
            E.Percent = P;
            PostToolEvent(report_, std::move(E));
        });
        // A stop that arrives after the last entry also counts as stopped, so even complete counts
        // are then not stored.
        Done.Stopped = stop_.load();
    }
    {
        // The pointer must be cleared before this method returns, since the object may be freed
        // after that.
        std::lock_guard<std::mutex> L(gRunningMutex);
        gRunningScan.store(nullptr);
    }
    // The slot is released before Done is posted, so whoever handles the event can start the next
    // scan right away.
    gScanRunning.store(false);
    PostToolEvent(report_, std::move(Done));
}

void ApplyStatsResult(const TStatsEvent& Done) {
    // Counts from a stopped scan are partial, and storing them would make later runs take them for
    // the full result. Cached counts are already in the project.
    if (Done.Signal != TStatsSignal::Done || Done.FromCache || Done.Stopped) return;
    if (TDClass* P = ProjectBySerial(Done.ProjectSerial)) P->MapStats = FormatMapStats(Done.Counts);
}

}  // namespace tw
