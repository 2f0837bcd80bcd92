// TDClass: one download project. Its starting URLs and option lines, the rules that decide
// which links are followed, limits, schedule, credentials, the eight file-type groups,
// statistics of the latest run, and the run-time state of a run in progress.
//
// Projects hang in the project tree under folders (TDContainer, store/folder.h), are stored in
// the project tree file through the engine's object streams (store/engine_streams.h) with the
// saved keys written by SaveTo, and are copied between dialogs, templates and the clipboard as
// object text.
//
// The class is one object, implemented in several files by concern:
//   project.cpp           construction, destruction
//   qb_class_invoke.cpp   what the automation names do (tables: qb_class_names.cpp)
//   project_defaults.cpp  SetDefaults and the default extension lists
//   project_assign.cpp    AssignSettings, ApplyQueueDesc
//   project_keys.cpp      LoadFrom / SaveTo: the saved keys
//   project_text.cpp      the object-text forms, GetRunMode, the project's folders
//   project_options.cpp   the option lines of the URL text
//   project_filter.cpp    the URL filter decision and its lists
// and the run-time side (counters, change notices, the end of a run, URL map, file table,
// pages saved through the browser) in files of their own.
//
// Threads: the settings are read by parser threads while the main thread may change them;
// ProjectSettingsLock (store/engine_globals.h) guards the filter lists and the writes of the
// properties and template dialogs. The run counters are changed under ProjectCountersLock and
// read without it (they are atomic); the visited set is guarded by VisitedUrlsLock, the
// per-folder counts by FolderCountsLock, the pending browser saves by SavePagesLock. All other
// fields belong to the main thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/datetime.h"
#include "foundation/enum_number.h"
#include "foundation/file_util.h"
#include "foundation/string_list.h"
#include "platform/thread.h"
#include "store/link_translation.h"
#include "store/password_method.h"
#include "store/qb_class.h"
#include "store/run_mode.h"

namespace tw {

// The kinds of a project's change notices (TDClass::OnChange). The numbers are those the
// notices always carried.
enum class TChangeNotice : std::int32_t {
    Counters = 1,  // counters or state changed; collected and delivered by the change thread
    RunEnded = 2,  // the run ended (finished or stopped)
    Received = 4,  // Param bytes were received
    Pictures = 5,  // the node pictures are to be renewed
};

class TDClass;
class TDContainer;
class THashStrings;
class TMapStrings;
class TQueue;
class TGetRec;
class THTTPClient;
class TSavePage;
struct TFilesTable;
struct TStartLists;
struct TFilterLists;

// ---- File-type groups ------------------------------------------------------------------------

// The eight groups, in their stored order.
enum TFTGroup : int {
    ftText = 0,
    ftImages = 1,
    ftVideo = 2,
    ftAudio = 3,
    ftArchive = 4,
    ftDocs = 5,
    ftUDef = 6,  // user-defined: scripts, Flash, styles
    ftOther = 7,
};
inline constexpr int kFTGroupCount = 8;

// Key prefixes of the groups ("FTText" gives "FTText.Exts" and "FTText.B").
inline constexpr std::array<std::string_view, kFTGroupCount> kFTGroupKeys = {
    "FTText", "FTImages", "FTVideo", "FTAudio", "FTArchive", "FTDocs", "FTUDef", "FTOther"};

// Where the files of a file-type group are taken from. The numbers are stored, are the window's
// choices and go over the automation bus.
enum class TGroupLocation : std::int32_t {
    ServerRules = 0,               // as the server and directory rules say
    StartServer = 1,               // the starting server
    StartServerAndDirectory = 2,   // the starting server, beneath a starting directory
    Anywhere = 3,
    StartDomain = 4,               // a starting domain
};

// The location a stored number stands for; none for a number that names no location.
constexpr std::optional<TGroupLocation> GroupLocationFromNumber(std::int32_t N) {
    return EnumFromNumber(N, TGroupLocation::ServerRules, TGroupLocation::StartDomain);
}

// One file-type group.
struct TFTRec {
    // One extension per line, lower case, without the dot; optionally a last line of a blank and
    // one "x"/"o" letter per extension above it. The "other" group has no list.
    std::string Exts;
    bool Skip = false;      // files of this group are not downloaded
    bool Reserved = false;  // stored and copied with the group; no decision reads it
    bool MinSizeOn = false;
    std::int32_t MinSize = 0;  // KB: a file shorter than MinSize * 1024 bytes is rejected
    bool MaxSizeOn = false;
    std::int32_t MaxSize = 0;   // KB: a file of MaxSize * 1024 bytes or more is rejected
    std::int32_t Location = 0;  // the number of a TGroupLocation; Where() reads it
    bool HandOver = false;      // a file above the maximum goes to the external manager
    std::int32_t Priority = 0;  // 1: the group's records are priority records

    // The location Location names; ServerRules (the default) when it names none.
    TGroupLocation Where() const {
        return GroupLocationFromNumber(Location).value_or(TGroupLocation::ServerRules);
    }

    // Everything after the text, as the copy operations take it.
    void AssignBlock(const TFTRec& Source);
    bool operator==(const TFTRec&) const = default;
};
using TFileTypeGroup = TFTRec;

// The image-dimension filter.
struct TImageDimensions {
    // Smallest width, largest width, smallest height, largest height; above 0 is a bound.
    std::array<std::int32_t, 4> ImgDim{};
    bool DimsEnabled = false;
    // Sizes to skip as width "x" height, separated by "," with a "," at both ends.
    std::string Dims;
    bool operator==(const TImageDimensions&) const = default;
};

// The default extension list of a group (lines joined by CR LF, no break after the last);
// empty for the "other" group.
std::string_view DefaultExtensions(TFTGroup Group);

// ---- Queue settings saved with a queue ----------------------------------------------------------

// The values a saved or suspended queue keeps for its project (the queue settings record of
// the download queue derives from it). Proxy holds the Base64 of the proxy list's text;
// SkipParsingAfter holds the list's text itself.
struct TQueueSettings {
    std::int32_t IID = 0;
    std::int32_t MaxConnections = 0;
    bool DepthFirst = false;
    bool NoMovedDuplicates = false;
    std::int32_t MaxPerServer = 0;
    bool KeepPrimary = false;
    bool DoNotParseFiles = false;
    bool DoNotParseExisting = false;
    std::int32_t Pause = 0;
    std::int32_t RndPause = 0;
    bool ZeroRndPause = false;
    std::string Proxy;
    std::int32_t ProxyPtr = 0;
    std::string SkipParsingAfter;
    std::string SkipParsingBefore;
    std::string SkipParsingBefore2;
    std::string ResumeParsingAfter;
};

// Gives a project's queue the connection limit, depth-first flag and per-server limit of a
// queue settings record. Set by the download queue; without it ApplyQueueDesc leaves the queue
// alone.
using TQueueLimitsHook = std::function<void(TQueue& Queue, std::int32_t MaxConnections,
                                            bool DepthFirst, std::int32_t MaxPerServer)>;
void SetQueueLimitsHook(TQueueLimitsHook Hook);

// Passwords typed into start addresses ("https://user:pw@host/"). The project list keeps the
// address with its user name only ("https://user@host/") and the passwords apart, in the stored
// secret form, each bound to its line and to the user and host it came with; loading puts them
// back into those addresses only, so a run sends exactly what was typed to exactly that host.
struct TUrlPasswords {
    std::string Text;       // the URL text without passwords
    std::string Passwords;  // plain; empty when the text held none
};
// Takes the passwords out of every line of UrlText that is an address: "scheme://" (or no
// scheme) and user information before the host. An empty password stays (it is no secret).
TUrlPasswords SplitUrlPasswords(std::string_view UrlText);
// Puts Passwords (from SplitUrlPasswords) back into the lines they were taken from; one whose
// line no longer has that user and host, or has a password already, is dropped.
std::string JoinUrlPasswords(std::string_view UrlText, std::string_view Passwords);
// Text with the passwords of its address lines taken out (captions, descriptions).
inline std::string WithoutUrlPasswords(std::string_view Text) {
    return SplitUrlPasswords(Text).Text;
}

// The passwords of logins recorded with the website password wizard. The recorded POST line
// stays in the URL text with a placeholder, "[[password-N]]" (N from 1), where a password
// field's value was sent; the values are kept apart, in the project's PostPsws, and the
// project list holds them in the stored secret form ("PostPsws") beside "Psw" and "URLPsws",
// never in a copy for others. So the URL list, the log, the clipboard text, templates and
// every other view of the line only ever hold the placeholder; the engine puts the values
// back into the body it sends, and only to the project's own servers.
//
// The placeholder cannot stand for real form data: a recorded body is form-encoded, where "["
// and "]" are always escaped ("%5B", "%5D"). It holds no "{:" (a URL macro), blank or line
// break, so the option lines' macros and "\n" leave it as it is. A POST line typed by hand is
// kept as typed.
//
// The kept form: one entry per line (LF), "<N>" TAB "<value>", the value as the form sent it
// (form-encoded, so it holds no TAB or line break).
inline constexpr std::string_view kPostSecretPrefix = "[[password-";
inline constexpr std::string_view kPostSecretSuffix = "]]";
// Entries a project keeps at most (the wizard numbers a login's password fields from 1).
inline constexpr int kMaxPostSecrets = 64;
std::string PostSecretPlaceholder(int Number);
// Adds the entry of Number (1 to kMaxPostSecrets) to Secrets; Value as the form sent it.
void AddPostSecret(std::string& Secrets, int Number, std::string_view Value);
// True when Text holds a placeholder.
bool HoldsPostSecretPlaceholder(std::string_view Text);
// Body with every placeholder that Secrets has an entry for replaced by its value, form-encoded
// as a body needs it (a value's "&", line breaks and other bytes outside the form encoding
// escaped, so a value can never add a pair of its own); other text, and placeholders without
// an entry, as they are.
std::string PutPostSecrets(std::string_view Body, std::string_view Secrets);
// The well-formed entries of Secrets whose placeholders Text holds, the first of each number
// (what a project keeps of a stored or edited list).
std::string PostSecretsUsedBy(std::string_view Text, std::string_view Secrets);

// Saves a project's URL map when it is open and changed. Set by the URL map's code; SaveTo calls
// it after writing a project to a file stream. Without it nothing is saved there.
void SetUrlMapSaver(std::function<void(TDClass& Project)> Saver);

// ---- The URL-filter library of a run
// -------------------------------------------------------------

using TFilterInitializeProc = std::int32_t (*)(const char* Param, std::int32_t Reserved,
                                               void** Context);
using TFilterAllowFileProc = std::int32_t (*)(const void* Data, std::int32_t Size,
                                              const char* ContentType, void* Context,
                                              char* Message);
using TFilterShutdownProc = void (*)();

// ---- The project -----------------------------------------------------------------------------

// Longest caption kept when a project is read (longer ones are cut to 197 characters + "...").
inline constexpr int kMaxCaptionLength = 200;

// A found link the project keeps instead of taking it again (TDClass::TakeFoundLink): its key
// in the parser's list, its visited-set key, and its record, freed through the function the
// taker gave with it.
struct TKeptLink {
    std::string Key;
    std::uint64_t Id = 0;
    std::unique_ptr<TGetRec, void (*)(TGetRec*)> Rec{nullptr, nullptr};
};

// What became of a found link offered with its levels left (TDClass::TakeFoundLink).
enum class TFoundLinkTake {
    Taken,  // new to the run, or to be followed again with more levels
    Known,  // seen before with as many levels or more, or seen without levels
    Kept,   // found again with more levels while levels have decided nothing: kept aside
};

// The most found links a project keeps aside; past it a link found with more levels is taken
// again at once.
inline constexpr std::size_t kMaxKeptLinks = 16384;

class TDClass : public TQBClass {
public:
    // An empty project: kind 102, IID 0, all lists made (SkipURLs, SkipURLs2 and
    // PerFolderCounts sorted, duplicates ignored), LimTime 100, RProt -1, RunMode ProjectOwn,
    // LinkDbFolder -1, LastPropertiesPage -1, PrjStart now, ScriptsEnabled, JavaEnabled,
    // IgnoreErrors and ConvertRSS true, TPRunEvery 1000, SavePageScroll -10; everything else
    // zero, false or empty (Lev 0, file-type groups zero with empty lists). The user interface
    // calls SetDefaults next; the stream reader gives a read project its values.
    TDClass();
    ~TDClass() override;

    // ==== Identity and place in the tree ====

    // Project id, unique in the tree; names the project's own files.
    std::int32_t IID = 0;
    // The IID exactly as read, before any renumbering.
    std::int32_t LoadedIID = 0;
    // (Caption is inherited.)
    // The folder that owns the project; null while the project is outside the tree.
    TDContainer* ParentFolder = nullptr;
    // The user interface's tree node; not owned, not saved.
    void* TreeNode = nullptr;

    // ==== Where files go and where the run starts ====

    // Own download root ("\"-terminated once loaded); empty: the folder's root.
    std::string Dir;
    // Starting URLs and option lines, CR LF between lines.
    std::string URL;
    // The passwords of a recorded login's POST line, in plain text in memory (stored encoded):
    // see PutPostSecrets.
    std::string PostPsws;
    // The first URL actually queued by the latest run.
    std::string PrevURL;
    // The latest run's download folder with dated archive folders on; else empty.
    std::string PrevDD;
    // 0 no dated archive folders, 1 one per day, 2 one per day and hour.
    std::int32_t ArchiveDetail = 0;
    // Comma-separated names of the dated subfolders used so far, oldest first.
    std::string ArchivesList;

    // ==== Levels and location rules ====

    std::int32_t Lev = 0;
    std::int32_t OtherSrvLev = 0;
    bool OtherSrvDir = false;
    std::int32_t RSrvsBx = 0;
    TStringList RSrvsIn, RSrvsEx;
    std::int32_t RPathBx = 0;
    TStringList RPathIn, RPathEx;
    std::int32_t RFileBx = 0;
    TStringList RFileIn, RFileEx;
    // 0 any protocol, 1 the starting URL's, 2 those whose bits are set in RProt.
    std::int32_t RProtBx = 0;
    // 1 http, 2 ftp, 4 file, 8 https, 16 mms/mmst, 32 rtsp, 64 pnm, 128 torrent; -1 all.
    std::int32_t RProt = -1;
    // Disabled URLs (sorted, duplicates ignored); SkipURLs2 holds the wildcard masks.
    TStringList SkipURLs, SkipURLs2;
    // Skip log-out links (saved inverted as "NotIgnoreLogout").
    bool IgnoreLogout = false;

    // ==== File-type groups ====

    std::array<TFTRec, kFTGroupCount> FT{};

    // ==== Schedule and start conditions ====

    std::int32_t When = 0;
    std::int32_t Hour = 0, Minute = 0;
    std::int32_t Weekday = 0;  // 0..7, or a set of days with bit 0x100
    std::int32_t Day = 0, Month = 0;
    bool Once = false;
    bool CheckInet = false;

    // ==== Credentials and limits ====

    std::string User;
    // The starting server's password, in plain text in memory (stored encoded).
    std::string Psw;
    // The number of the password method (TPasswordMethod); saved. PasswordMethod() reads it.
    std::int32_t pswMethod = 0;
    bool LimBTSize = false, LimBNumber = false, LimBTime = false;
    std::int64_t LimTSize = 0;   // KB
    std::int32_t LimNumber = 0;  // files
    std::int32_t LimTime = 100;  // minutes

    // ==== Update runs and link translation ====

    // The number of the run mode used when a start chooses none (TRunMode, one of the first
    // four); saved.
    std::int32_t FMGroup = 0;
    // Run mode of the current or next run; ProjectOwn when the start chose none. Not saved.
    TRunMode RunMode = TRunMode::ProjectOwn;
    std::int32_t FM3Lev = 0;
    std::int32_t LastFMGroup = 0;
    bool EnableForms = false;
    bool CheckSize = false, SkipMedia = false, NoFileCheck = false, MSIECache = false;
    bool Search = false;
    std::int32_t Flags = 0;
    // The number of the link conversion (TLinkTranslation); saved. LinkTranslation() reads it.
    std::int32_t LTMethod = 0;
    bool LTNoFollow = false;
    TStringList LTExceptions;
    // The number of a TLinkExceptionMode; saved. LinkExceptionMode() reads it.
    std::int32_t LTExcMode = 0;

    // ==== Statistics of the latest run ====

    TDateTime LastStart = 0, LastEnd = 0;
    TDateTime PrjStart = 0;
    std::int32_t S200 = 0, S304 = 0, S400 = 0, SErr = 0, SAbr = 0, SPar = 0, SSav = 0;
    std::int64_t SSiz = 0;
    std::int32_t SMdf = 0, SHTML = 0, SLast = 0, SSuccDowns = 0;
    // Files loaded in the current run (saved; changed under ProjectCountersLock).
    std::atomic<std::int32_t> LFiles{0};
    std::int64_t LSize = 0;
    // Run counters (not saved; changed under ProjectCountersLock, read without it).
    std::atomic<std::int32_t> QueuedCount{0};
    std::atomic<std::int32_t> ParsePendingCount{0};
    std::atomic<std::int32_t> UnchangedCount{0};
    std::atomic<std::int32_t> FailedCount{0};
    bool Stopped = false;
    // IPv4 address of the first server that answered in the latest run, first octet lowest.
    std::uint32_t IPAddr = 0;

    // ==== Archiving and history ====

    std::int32_t Copies = 0, CopiesFmt = 0;
    bool CopiesZeros = false;
    std::string CopiesDate;
    bool History = false;
    std::string DHistory;

    // ==== Content options, parsing and presentation ====

    bool ExploreDirs = false, ExploreSSMaps = false;
    bool IgnoreErrors = true;  // saved inverted as "NoIgnoreErrors"
    bool ParseComplexScripts = false, ConvertWebArchive = false;
    bool ConvertRSS = true;
    bool KeepAdwords = false, ConvertFileNames = false, ConvertWWW = false;
    bool MaskDownload = false, DownloadWithBrowser = false;
    bool SkipVideoBlocks = false, SkipPDFFiles = false;
    std::string CFKeywords;
    std::int32_t CFFlags = 0, CFRetries = 0;
    std::string Descr;
    std::int32_t Icon = 0, Color = 0;
    std::string Exported;
    std::int32_t ReportErrors = 0;
    bool ReportAdded = false;
    // The project's protection password in its stored (encoded) form; empty: not protected.
    std::string Protection;
    std::string KDZTemplates;
    std::string TPFilter;
    std::int32_t TPFlags = 0;
    std::int32_t TPRunEvery = 1000;
    // Data-extraction patterns, or none.
    std::unique_ptr<TStringList> EPatterns;
    bool EPattSkip = false;
    std::string PatternsType;
    bool KeepExtractedHTML = false;
    std::string ExtractedCSV;
    bool LIndexed = false, IndexFiles = false;
    std::int32_t SavedPagesCnt = 0;
    std::int32_t SavePageScroll = -10;
    bool SavePageScripts = false;
    std::string MapStats;
    std::string SuspendFile;
    std::string TorrentProject;
    std::string WARCFile;
    // Substitution rules, one per line.
    std::string Substs;
    bool ApplyAllSubsts = false;
    TImageDimensions ImageDims;
    // Set for a project that came from outside (a paste, an import, a template, automation):
    // its option lines that run programs, load libraries or write files stay inert until the
    // user confirms them. Saved (only when set) so that the mark survives a restart.
    std::atomic<bool> OptionsUntrusted{false};

    // ==== Run-time state (not saved) ====

    // The project's queue (owned by the queue manager); null when none.
    TQueue* Queue = nullptr;
    // The project's queue is stopping. Parser threads read this, never the queue itself: the
    // main thread may free the queue at any moment. Kept by the queue as its state changes.
    std::atomic<bool> QueueStopping{false};
    // URLs seen in this run; guarded by VisitedUrlsLock.
    std::unique_ptr<THashStrings> VisitedUrls;
    // The most levels left with which each found link of this run was found live beside its
    // key in VisitedUrls (a link seen without levels has none there). KeptAt holds the place in
    // KeptLinks of the record kept for a link (by the visited set's key), for kept links only.
    std::unordered_map<std::uint64_t, std::int32_t> KeptAt;
    // Links found again with more levels left while no record's levels have decided anything
    // in this run: following them again would save nothing more, so they wait here until
    // levels decide something (DecideByLevels) or the run ends. At most kMaxKeptLinks.
    // KeptAt and KeptLinks are guarded by VisitedUrlsLock and cleared with the set.
    std::vector<TKeptLink> KeptLinks;
    // Set once a record's levels left have decided something in this run (under
    // VisitedUrlsLock; read without it).
    std::atomic<bool> LevelsDecided{false};
    // Local file names handed out in this run, and the download step's set of the run.
    std::unique_ptr<THashStrings> RunFileNames;
    std::unique_ptr<THashStrings> RunDownloadSet;
    // The URL map file, opened on demand; its changed flag; whether saving it is allowed.
    std::unique_ptr<TMapStrings> UrlMap;
    bool MapChanged = false;
    bool MapSaveAllowed = true;
    // The open per-project file table, or none.
    std::shared_ptr<TFilesTable> FilesTable;
    // Files seen in this run when old files are to be deleted or moved.
    std::unique_ptr<THashStrings> OldFiles;
    // Start lists and compiled filter lists, built on demand, freed together under
    // ProjectSettingsLock (FreeFilterLists).
    std::shared_ptr<TStartLists> StartLists;
    std::shared_ptr<TFilterLists> FilterLists;
    // The starting protocol for RProtBx 1 ("http://" and the like); cleared by the run
    // preparation only.
    std::string StartProtocol;
    // The project macros, built once.
    std::unique_ptr<TStringList> MacroList;
    // Files per download folder (sorted, duplicates ignored); guarded by FolderCountsLock.
    TStringList PerFolderCounts;
    // The open WARC file.
    FileHandle WarcHandle = InvalidHandle;
    // The URL-filter library of the run.
    void* FilterDll = nullptr;
    TFilterInitializeProc FilterInitialize = nullptr;
    TFilterAllowFileProc FilterAllowFile = nullptr;
    TFilterShutdownProc FilterShutdown = nullptr;
    void* FilterContext = nullptr;
    // Link-database folder of the run; -1 none.
    std::int32_t LinkDbFolder = -1;
    bool LinkDbUsed = false;
    // Page last shown in the properties dialog; -1 none.
    std::int32_t LastPropertiesPage = -1;
    std::atomic<bool> Running{false};
    std::atomic<bool> HoldNotices{false};
    // 11 while a queue file loads the project's records, else 0.
    std::int32_t RunState = 0;
    bool ScriptsEnabled = true, JavaEnabled = true;
    // Collected e-mail addresses (sorted), or none.
    std::unique_ptr<TStringList> Emails;
    // With ConvertWWW: scheme and host of the first URL in the other spelling, and as written.
    std::string WwwAlternate, StartHost;
    // The folder the current run saves into, a second folder in which existing files are
    // looked for, and whether that one came from the dated archive folders.
    std::string DownloadDir;
    std::string OtherDownloadDir;
    bool OtherDirFromArchive = false;
    // Pages waiting to be saved through the built-in browser (not owned) and the flag that one
    // is being processed; guarded by SavePagesLock. The browser-crawl flag.
    std::vector<TSavePage*> PendingBrowserSaves;
    bool SavingInBrowser = false;
    bool BrowserCrawl = false;
    // Short hashes of the URLs of pages saved through the browser in this run.
    TStringList SavedPageKeys;
    // Realm credentials answers of the run ("realm=answer" lines).
    TStringList RealmAnswers;
    // Flags of the run kept for the main window.
    bool LinksAdded = false, RestartedAfterMove = false, ContentsPageWritten = false;
    // The schedule kind before the latest run (kept for the not-found rule).
    std::int32_t PrevWhen = 0;
    // Serialises writers of the project's own log file.
    CriticalSection LogLock;
    // Values kept on the project for automation clients (not saved).
    std::int32_t Tag = 0;
    bool PlainDir = false;

    // ==== Option values of the URL text (read by the run preparation, not saved) ====

    TStringList Cookies;        // "cookie=" lines
    TStringList PostLines;      // "post=" lines
    TStringList StartUrls;      // starting URLs, depth in the object slot
    std::int32_t Channels = 0;  // "channels="
    std::int32_t ChannelsPerServer = 0;
    std::string AcceptLanguage, Accept, AcceptCharset;
    std::string StopOnHttpStatus;  // "," + codes + ","
    std::int64_t StopOnFileSizeOver = 0;
    std::string SetCookie, ForceCookie, AmazonSecretKey;
    std::string SuspendEveryFile;  // "suspendtofileevery="
    TDateTime SuspendEveryStart = 0;
    TDateTime SuspendEveryInterval = 0;
    std::int32_t Pause = 0, RndPause = 0;  // "delay=", milliseconds
    bool ZeroRndPause = false;
    std::int32_t TimeOut = 0;
    std::string Referer;
    std::string ModifiedSince;
    std::string LogChanged;
    std::string GlobalReferer;
    std::string AdditionalOptions;  // "additional=" / "add="
    std::string SavePage;           // "savepage="
    std::string RunBefore, RunAfter, RunAfterSuccess, RunAfterFailure;
    TStringList ProxyList;      // "proxy=" lines
    std::int32_t ProxyPtr = 0;  // position in ProxyList
    TStringList HttpHeaders;    // "httpheader="
    TStringList TextPipe;       // "textpipe="
    TStringList UserAgents;     // "useragent="
    std::int32_t UserAgentIndex = 0;
    std::string HwndParam;
    TStringList SkipParsingAfter;  // "skipparsingafter=" / "spa="
    std::string SkipParsingBefore, SkipParsingBefore2, ResumeParsingAfter;
    TStringList SkipExistingFiles;
    std::string ExportMapToCsv, ExportListOfLoadedFiles;
    std::string LogFilter, LogFile;
    bool BrowseAfterDownload = false;
    std::unique_ptr<TStringList> DeleteAfterParsing;
    std::unique_ptr<TStringList> SkipParsingFiles;
    std::string DllFilterName, DllFilterParam;
    // Switches of the additional options.
    bool CountCrc = false, FinalizeAllFilesOnStop = false, KeepPrimary = false;
    bool ReuseFtp = false, SkipIFrames = false, NoMovedDuplicates = false;
    bool DoNotParseExisting = false, AddOriginalUrl = false, SetFileModificationDate = false;
    bool ParseIncludedScripts = false, DoNotParseFiles = false, NoMap = false;
    bool SkipDisposition = false, KeepAmp = false, SkipFormDuplicates = false;
    bool StopOnCertificateErrors = false, ReparseExistingFiles = false;
    std::int32_t BrowserEngine = 0;  // 1 the IE engine, 2 Chromium, 0 none

    // ==== Owner hooks (set by the main window; each optional) ====

    // Change notices, with the byte count of Received as Param (0 for the other kinds).
    std::function<void(TDClass& Sender, TChangeNotice Kind, std::int32_t Param)> OnChange;
    // A starting URL was redirected away.
    std::function<void(TDClass& Sender, TGetRec& Rec)> OnStartMoved;
    // A reply header arrived.
    std::function<void(TDClass& Sender, TGetRec& Rec, const std::string& Header)> OnReplyHeader;
    // A reply header arrived, before the filters: setting Cancel ends the transfer silently.
    std::function<void(TDClass& Sender, TGetRec& Rec, THTTPClient& Client, bool& Cancel)>
        OnHeaderHook;

    // ==== Persistence (project_keys.cpp) ====

    // Reads the saved keys from the current object of Stream, in any order; unknown keys are
    // ignored, bad numbers take their defaults, old forms are converted, and the IID is
    // renumbered against the project tree. Never fails.
    void LoadFrom(TAnStream& Stream) override;
    // Writes the saved keys in their fixed order. Passwords are written in their stored
    // encoding and left out of clipboard copies and of published text (TOmitSecrets). On a
    // file stream the URL map is saved afterwards when it is open and changed.
    void SaveTo(TAnStream& Stream) override;

    // ==== Automation (names in qb_class_names.cpp, calls in qb_class_invoke.cpp) ====

    THResult GetIDOfName(std::string_view Name, std::int32_t& Id) override;
    THResult InvokeId(std::int32_t Id, std::uint16_t Flags, const TDispArgs& Args, TVariant& Result,
                      std::uint32_t* ArgErr) override;

    // ==== Defaults and copies (project_defaults.cpp, project_assign.cpp) ====

    // Resets the settings to the defaults of a new project; keeps IID, Caption, URL, Dir,
    // PrjStart, LastStart, LastEnd, the statistics, LIndexed, EPatterns, TorrentProject,
    // ArchivesList, PrevDD and SavedPagesCnt.
    void SetDefaults();
    // Copies the persistent settings of Source (nothing when Source is null); with Full also the
    // schedule, the per-run items and the display values.
    void AssignSettings(const TDClass* Source, bool Full);
    // Restores the queue settings saved with a queue: the queue limits through the queue hook
    // (when the project has a queue), the rest into the project.
    void ApplyQueueDesc(const TQueueSettings& Desc);

    // ==== Text forms (project_text.cpp) ====

    // Reads object text; when its first object is a project it is copied in with
    // AssignSettings(object, Full). A text without a project changes nothing.
    void AssignFromText(std::string_view Text, bool Full);
    // The project as object text (one "[Object]" block, CR LF after every line).
    std::string SaveToText();
    // The same text, for the deleted-projects store.
    std::string CopyToText();
    // RunMode when the start chose one; else the mode FMGroup names, ChangedAndNew when it
    // names none.
    TRunMode GetRunMode() const;
    // The password method pswMethod names; LogOn (the default) when it names none.
    TPasswordMethod PasswordMethod() const {
        return PasswordMethodFromNumber(pswMethod).value_or(TPasswordMethod::LogOn);
    }
    // What the on-line conversion does with links matching LTExceptions, as LTExcMode says.
    TLinkExceptionMode LinkExceptionMode() const { return LinkExceptionModeFromNumber(LTExcMode); }
    // The link conversion LTMethod names; Offline (the default) when it names none.
    TLinkTranslation LinkTranslation() const {
        return LinkTranslationFromNumber(LTMethod).value_or(TLinkTranslation::Offline);
    }

    // ==== Folders (project_text.cpp) ====

    // True when the project has a Dir of its own (two names, one meaning).
    bool HasOwnDir() const { return !Dir.empty(); }
    bool DirIsSet() const { return !Dir.empty(); }
    // The project's root download folder: its own Dir (".\" the program folder, a leading
    // single "\" the program folder's drive), else its folder's base folder, else the
    // download root of the options.
    std::string GetBaseDir() const;

    // ==== Run-time state (project_run.cpp) ====

    // A number that names this project for the life of the process and is never reused:
    // work handed to another thread refers to the project by it (ProjectBySerial), never by
    // its address.
    std::uint64_t Serial() const { return serial_; }

    // Counters. Each change is made under ProjectCountersLock; the queued-record changes and
    // AddLoadedFiles then run CheckFinished. Counters never go below 0.
    void IncQueued();
    void DecQueued(bool* Finished = nullptr);
    void ResetQueued(bool AlsoParsePending);
    void IncParsePending();
    void DecParsePending(std::int32_t N);
    void AddLoadedFiles(std::int32_t N);
    void AddUnchangedFiles(std::int32_t N);
    void AddFailedFiles(std::int32_t N);
    // Sends the Counters notice (unless HoldNotices) and ends the run when both the queued and
    // the parse-pending counters are 0; Finished tells whether this call ended it.
    void CheckFinished(bool* Finished = nullptr);
    // Change notices reach OnChange on the main thread only. Counters is collected and
    // delivered by the change thread (one delivery for a burst); other kinds are delivered at
    // once on the main thread, or queued to it from any other thread.
    void NotifyChange(TChangeNotice Kind, std::int32_t Param = 0);
    // Ends the run once: whichever thread sees the counters reach zero claims the end with one
    // atomic step, and the closing work then runs on the main thread. Nothing happens while
    // the project is not running or while browser saves are pending. True for the one call
    // that claimed the end.
    bool FinishRun();
    // Appends one line to the project's own log file when its log filter asks for Kind.
    void WriteLog(std::string_view Source, std::string_view URL, std::int32_t Kind,
                  std::string_view Message);
    // Adds a collected e-mail address (after the "[at]"/"[dot]" repair and the reversal
    // repair) to the e-mail list, when the run collects them.
    void AddEmailAddress(std::string_view Address);
    // The next entry of the "useragent=" list, round robin; empty without a list.
    std::string NextUserAgent();
    // PrevURL when set, else the first line of URL.
    std::string GetFirstUrl() const;
    // The local path of the project's start page (for the browser and the local web server).
    std::string GetStartPagePath(bool WithPrefix);
    // Writes the project's queue to the file named by "suspendtofileonlimit=" and suspends it.
    void SuspendToFileOnLimit();
    // The download folder of a run: the base folder plus the dated subfolder when archives are
    // kept by date; the previous run's folder; the dated subfolder's name alone.
    std::string GetDownloadDir() const;
    std::string GetPrevDownloadDir() const;
    std::string GetDatedSubfolder() const;
    std::string GetPathSuffix() const { return {}; }
    // Maps a URL to the project's relative local name (see UrlToRelativeName).
    std::string UrlToLocalName(std::string& URL, bool Flag, const TStringList* Substitutions,
                               std::int32_t& Extra);
    // Sets URL from text typed by the user, one URL a line (see the cleaning rules).
    void SetUrl(std::string_view Text);

    // ==== Visited URLs and the URL map (project_visited.cpp) ====

    void MarkUrlSeen(std::string_view URL);
    bool IsUrlSeen(std::string_view URL, bool CutFragment);
    // Marks URL seen and tells whether it was new, in one step under the lock, so that of two
    // threads finding the same link only one takes it (always true with "/nourls").
    bool MarkUrlSeenIfNew(std::string_view URL);
    // The same for a found link with LevelsLeft levels still to go below it, so that what a
    // page reaches does not depend on which path found it first. A link found before with
    // fewer levels left (first reached by a longer path) is taken again once levels have
    // decided something in the run; until then it is Kept: the project takes Link over (and
    // hands back in Link the record it kept for the same link before, if any).
    TFoundLinkTake TakeFoundLink(std::string_view URL, std::int32_t LevelsLeft, TKeptLink& Link);
    // Notes that a record's levels left decide something (a link refused or treated otherwise
    // for want of levels): from now on a link found with more levels is taken again at once.
    // Answers the links kept so far, to be taken now (empty after the first call of a run).
    std::vector<TKeptLink> DecideByLevels();
    // Forgets the levels and drops the kept links; LevelsDecided as given (a new run, or its end).
    void ClearVisitedLevels(bool Decided);
    // True when Name (lower-cased) was not yet handed out in this run; it is recorded.
    bool AddRunFileName(std::string_view Name);
    // The project's URL map, opened on first use (and imported once from the older text form).
    TMapStrings* GetUrlMap();
    // A separate map on the same file for another thread; the caller owns it.
    std::unique_ptr<TMapStrings> LoadUrlMapCopy();
    void AddMapLine(std::string_view Entry);
    void SaveUrlMap();
    void CloseUrlMap();
    void DeleteUrlMap();
    bool UrlMapExists() const;
    void UrlMapChanged();
    // The URL map file "<data folder>\<IID>.mpx".
    std::string UrlMapFileName() const;

protected:
    bool SupportsInterface(std::string_view InterfaceName) const override;

private:
    void FinishRunOnMainThread();
    std::uint64_t serial_ = 0;
};

// The project with this serial number, or null when it is gone.
TDClass* ProjectBySerial(std::uint64_t Serial);
// Used by the project's constructor and destructor.
void RegisterProjectSerial(TDClass* Project, std::uint64_t& Serial);
void UnregisterProjectSerial(std::uint64_t Serial);

// The project's URL substitution rules for a referring URL (its macros expanded). Content
// parsing installs the builder; without it the rules are the lines of Substs as written.
void SetProjectSubstitutionsBuilder(
    std::function<std::unique_ptr<TStringList>(const TDClass&, std::string_view Referer)> Builder);
std::unique_ptr<TStringList> BuildProjectSubstitutions(const TDClass& Project,
                                                       std::string_view Referer);

// Higher layers take part in the end of a run through these hooks (each optional), all called
// on the main thread: the queue frees itself when empty; the full-text index is told the
// project finished; the project's queue is saved to a file and suspended.
struct TRunEndHooks {
    std::function<void(TDClass& Project)> FreeQueueIfEmpty;
    std::function<void(TDClass& Project)> IndexProjectFinished;
    std::function<void(TDClass& Project, const std::string& FileName)> SaveProjectQueue;
    std::function<void(TDClass& Project)> StopLinkDbFolder;
};
void SetRunEndHooks(TRunEndHooks Hooks);

}  // namespace tw
