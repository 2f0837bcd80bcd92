/*
 * Turns the option text of a project, one entry per line, into the fields that a run reads.
 * ReadProjectOptionLines starts an OptionReader, which classifies each line through the keyword
 * table; a recognised line goes to a switch that fills project fields, and a line that matches no
 * keyword is taken as a starting URL. Values mostly pass through ExpandProjectMacros, which works
 * under ProjectSettingsLock with a macro list and start lists cached on the project. The trust
 * flag of the project is consulted along the way: without it, rows marked as dangerous are
 * skipped, certain switches are cut from the additional options, and file macros get no file
 * names. Line order matters, because a level line affects the URLs after it and repeated options
 * may replace earlier ones.
 */
#include "store/project_options.h"

#include <array>
#include <charconv>
#include <memory>
#include <vector>

#include "foundation/debug_log.h"
#include "foundation/folder_util.h"
#include "foundation/hash_strings.h"
#include "foundation/string_list.h"
#include "foundation/strsearch.h"
#include "foundation/url_macros.h"
#include "store/engine_globals.h"
#include "store/project.h"
#include "store/project_filter.h"

namespace tw {

namespace {

// ---- Small helpers ------------------------------------------------------------------------------

// A decimal number (blanks around it allowed, an optional sign); false when the text is not one
// or does not fit.
template <typename T>
bool ParseDecimal(std::string_view S, T& Value) {
    // std::from_chars accepts neither leading blanks nor a plus sign, so both are removed first.
    // It does accept a minus sign for signed types.
    S = TrimBlanks(S);
    if (!S.empty() && S.front() == '+') S.remove_prefix(1);
    if (S.empty()) return false;
    T V{};
    const auto [End, Err] = std::from_chars(S.data(), S.data() + S.size(), V);
    // Overflow is reported through Err, and trailing text leaves End short of the end, so "12x"
    // fails although 12 was read. Value is written only after both checks, so a failed call leaves
    // it untouched.
    if (Err != std::errc() || End != S.data() + S.size()) return false;
    Value = V;
    return true;
}

template <typename T>
T DecimalOr(std::string_view S, T Default) {
    // Yields Default for empty, malformed or overflowing text: with a default of 10, "25" gives 25
    // and "25m" gives 10.
    T V = Default;
    return ParseDecimal(S, V) ? V : Default;
}

std::string Trimmed(std::string_view S) { return std::string(TrimBlanks(S)); }

// Splits a text at commas and blanks (control characters count as blanks); empty parts are
// dropped.
std::vector<std::string> SplitAtCommasAndBlanks(std::string_view S) {
    std::vector<std::string> Parts;
    std::string Cur;
    for (char C : S) {
        if (C == ',' || static_cast<unsigned char>(C) <= ' ') {
            if (!Cur.empty()) Parts.push_back(std::move(Cur));
            // A moved-from string has an unspecified content, so it is cleared before the next
            // part is collected.
            Cur.clear();
        } else {
            Cur.push_back(C);
        }
    }
    // The last part has no separator after it and would be lost without this step.
    if (!Cur.empty()) Parts.push_back(std::move(Cur));
    return Parts;
}

// The download folder of the run: the one the run preparation chose, else the project's root.
std::string RunDownloadDir(const TDClass& Project) {
    return Project.DownloadDir.empty() ? Project.GetBaseDir() : Project.DownloadDir;
}

// File names that the project's own texts name in "{:file=...}" and "{:fileurlencode=...}"
// macros: the only files those macros may read.
void CollectNamedFiles(std::string_view Text, std::vector<std::string>& Names) {
    // The search runs on the lower-case copy while names are cut from Text, which keeps their
    // case. This relies on both having the same length, so that a position in one is valid in the
    // other.
    const std::string Lower = LowerAscii(Text);
    for (std::string_view Word :
         {std::string_view("{:file="), std::string_view("{:fileurlencode=")}) {
        std::size_t Pos = 0;
        while ((Pos = Lower.find(Word, Pos)) != std::string::npos) {
            const std::size_t Start = Pos + Word.size();
            const std::size_t End = Text.find('}', Start);
            // A macro without a closing brace ends the search for this word; the names found so
            // far remain. For "{:file=a.txt}" Start is 7 and End is 12, which yields "a.txt".
            if (End == std::string_view::npos) break;
            Names.emplace_back(Text.substr(Start, End - Start));
            Pos = End;
        }
    }
}

std::vector<std::string> ProjectNamedFiles(const TDClass& Project) {
    std::vector<std::string> Names;
    // An untrusted project yields an empty list, so none of its texts can name a file for the
    // macros to read.
    if (!ProjectOptionsTrusted(Project)) return Names;
    CollectNamedFiles(Project.URL, Names);
    CollectNamedFiles(Project.Substs, Names);
    for (const TStringList* L : {&Project.RSrvsIn, &Project.RSrvsEx, &Project.RPathIn,
                                 &Project.RPathEx, &Project.RFileIn, &Project.RFileEx})
        for (const auto& Item : *L) CollectNamedFiles(Item.str, Names);
    return Names;
}

bool UsesStartListMacros(std::string_view Text) {
    // The shortest opening looked for, "{:dir", has five characters, so a text of that size or
    // less has no room for a complete macro.
    if (Text.size() <= 5) return false;
    return PosLower("{:dir", Text) > 0 || PosLower("{:filename", Text) > 0 ||
           PosLower("{:server", Text) > 0 || PosLower("{:domain", Text) > 0;
}

// ---- The option table ---------------------------------------------------------------------------

struct TRowKeywords {
    // Second is an alternative spelling of the same option and stays empty where there is none.
    std::string_view First, Second;
};

// Rows 1 to 52, in the order they are tested.
constexpr std::array<TRowKeywords, 52> kRows = {{
    {"cookie=", {}},
    {"email=", {}},
    {"channels=", {}},
    {"channelsperserver=", {}},
    {"acceptlanguage=", {}},
    {"accept=", {}},
    {"acceptcharset=", {}},
    {"stoponhttpstatus=", {}},
    {"stoponfilesizeover=", {}},
    {"setcookie=", {}},
    {"forcecookie=", {}},
    {"amazonsecretkey=", {}},
    {"suspendtofileevery=", {}},
    {"post=", {}},
    {"dd=", {}},
    {"level=", {}},
    {"delay=", {}},
    {"timeout=", {}},
    {"runbeforewithdelay=", "browsebeforewithdelay="},
    {"referer=", {}},
    {"referrer=", {}},
    {"modifiedsince=", "last-modified="},
    {"log-changed=", {}},
    {"globalreferer=", {}},
    {"additional=", "add="},
    {"savepage=", {}},
    {"warcfile=", {}},
    {"runafter=", {}},
    {"otherdownloaddir=", {}},
    {"runaftersuccess=", {}},
    {"runafterfailure=", {}},
    {"runbefore=", {}},
    {"proxy=", {}},
    {"httpheader=", {}},
    {"textpipe=", {}},
    {"useragent=", {}},
    {"hwndparam=", {}},
    {"skipparsingafter=", "spa="},
    {"skipparsingbefore=", "spb="},
    {"skipparsingbefore2=", "spb2="},
    {"resumeparsingafter=", "rpa="},
    {"skipexistingfiles=", {}},
    {"exportmaptocsv=", {}},
    {"exportlistofloadedfiles=", {}},
    {"logfilter=", {}},
    {"logfile=", {}},
    {"ignorelogoutlinks", {}},
    {"browseafterdownload", {}},
    {"warnifnotupdatedfordays=", {}},
    {"deleteafterparsing=", {}},
    {"skipparsingfiles=", {}},
    {"dllfilter=", {}},
}};

// Each value is the position of its keyword in kRows plus one, so the two must be changed together
// and in the same order: "dd=" is the 15th entry and kDd is 15. kStartingUrl comes out as 53, one
// past the table, and has no keyword.
enum Row {
    kCookie = 1,
    kEmail,
    kChannels,
    kChannelsPerServer,
    kAcceptLanguage,
    kAccept,
    kAcceptCharset,
    kStopOnHttpStatus,
    kStopOnFileSizeOver,
    kSetCookie,
    kForceCookie,
    kAmazonSecretKey,
    kSuspendEvery,
    kPost,
    kDd,
    kLevel,
    kDelay,
    kTimeout,
    kRunBeforeWithDelay,
    kReferer,
    kReferrer,
    kModifiedSince,
    kLogChanged,
    kGlobalReferer,
    kAdditional,
    kSavePage,
    kWarcFile,
    kRunAfter,
    kOtherDownloadDir,
    kRunAfterSuccess,
    kRunAfterFailure,
    kRunBefore,
    kProxy,
    kHttpHeader,
    kTextPipe,
    kUserAgent,
    kHwndParam,
    kSkipParsingAfter,
    kSkipParsingBefore,
    kSkipParsingBefore2,
    kResumeParsingAfter,
    kSkipExistingFiles,
    kExportMapToCsv,
    kExportListOfLoadedFiles,
    kLogFilter,
    kLogFile,
    kIgnoreLogoutLinks,
    kBrowseAfterDownload,
    kWarnIfNotUpdated,
    kDeleteAfterParsing,
    kSkipParsingFiles,
    kDllFilter,
    kStartingUrl,
};

// The length of the keyword of the row that matched Line (Row from OptionLineRow).
std::size_t KeywordLength(int RowNo, std::string_view Line) {
    // RowNo must lie between 1 and 52, as kStartingUrl would index past the array. The second
    // spelling is assumed when the first does not match, so Line has to be the trimmed text that
    // gave this row: "add=nomap" yields 4, "additional=nomap" yields 11.
    const TRowKeywords& K = kRows[static_cast<std::size_t>(RowNo - 1)];
    return StartsWithLower(Line, K.First) ? K.First.size() : K.Second.size();
}

// Rows whose lines run programs, load libraries, or write or delete files.
bool DangerousRow(int RowNo) {
    // Row 0 and kStartingUrl fall to the default and count as harmless here. A new row that starts
    // programs or touches files has to be listed, otherwise it also runs for untrusted projects.
    switch (RowNo) {
        case kSuspendEvery:
        case kDd:
        case kRunBeforeWithDelay:
        case kLogChanged:
        case kWarcFile:
        case kRunAfter:
        case kRunAfterSuccess:
        case kRunAfterFailure:
        case kRunBefore:
        case kTextPipe:
        case kExportMapToCsv:
        case kExportListOfLoadedFiles:
        case kLogFile:
        case kDllFilter:
            return true;
        default:
            return false;
    }
}

// The switches of the additional options that delete, move or export files.
constexpr std::array<std::string_view, 6> kDangerousFlags = {"deletefilesbeforedownload",
                                                             "deleteprojectfiles",
                                                             "deleteoldfiles",
                                                             "moveoldfiles=",
                                                             "autoexport=",
                                                             "autositemap="};

// ---- Trust --------------------------------------------------------------------------------------

UrlMacroLimits& MacroLimits() {
    // One object serves all projects and is created on first use. It is read in
    // ExpandProjectMacros and replaced in SetProjectMacroLimits, both while holding
    // ProjectSettingsLock.
    static UrlMacroLimits Limits;
    return Limits;
}

// Lower-case beginnings, compared with lower-cased words, so "Monday" and "MON" both match "mon".
const char* const kWeekdays[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                               "jul", "aug", "sep", "oct", "nov", "dec"};

}  // namespace

// ---- Project macros -----------------------------------------------------------------------------

TStringList& ProjectMacroList(TDClass& Project) {
    // Built on the first call and then reused, so a later change of the caption or download folder
    // does not show up until MacroList is reset. The returned reference belongs to the project and
    // ends with that list.
    if (!Project.MacroList) {
        auto L = std::make_unique<TStringList>();
        L->Add("iid=" + std::to_string(Project.IID));
        // "{:" opens a macro, so a caption such as "a{:dir}" is entered as "a{dir}".
        L->Add("projectname=" + FastStringReplace(Project.Caption, "{:", "{", rfReplaceAll));
        std::string Data = GetDataDir();
        while (!Data.empty() && Data.back() == '\\') Data.pop_back();
        // Trailing backslashes were removed above, so exactly one separates folder and name:
        // "C:\Data\" with IID 7 gives "C:\Data\7.mpx".
        L->Add("mapfile=" + Data + "\\" + std::to_string(Project.IID) + ".mpx");
        L->Add("dd=" + RunDownloadDir(Project));
        Project.MacroList = std::move(L);
    }
    return *Project.MacroList;
}

// Expands Text for one project and is the common route for option values. The lock covers the
// whole call, since the macro list and the start lists may be created here on first use and are
// then shared. Text must not point into Expanded, which is cleared before Text is read.
void ExpandProjectMacros(TDClass& Project, std::string_view Text, bool Collect,
                         std::string& Expanded, std::string_view RefUrl, TDateTime Date,
                         std::intptr_t Tag, TStringList* Results) {
    CriticalSectionGuard Guard(EngineLocks().ProjectSettingsLock);
    TStringList& Variables = ProjectMacroList(Project);
    // The lists are built only when the text contains a macro that draws on them, and they stay on
    // the project for later calls.
    if (!Project.StartLists && UsesStartListMacros(Text)) BuildStartLists(Project);
    UrlMacroSources Sources;
    if (const auto& SL = Project.StartLists) {
        // These are plain pointers into the project's start lists, so the lists have to stay alive
        // until ExpandUrlMacros returns; the project owns them.
        Sources.servers = &SL->Hosts;
        Sources.folders = &SL->Dirs;
        Sources.fileNames = &SL->FileNames;
    }
    // Gathered anew on each call, so changes to the URL text, the filters or the trust flag take
    // effect at once.
    Sources.namedFiles = ProjectNamedFiles(Project);
    Sources.limits = MacroLimits();
    Expanded.clear();
    // Results are collected only if the caller asks for it and also supplies a list. Tag is a
    // number carried in a pointer-sized slot, not an address, and must never be dereferenced;
    // StartingUrl uses it for the depth.
    ExpandUrlMacros(Text, Collect && Results, Results, reinterpret_cast<void*>(Tag), Date, RefUrl,
                    Variables, Sources, Expanded);
}

void SetProjectMacroLimits(const UrlMacroLimits& Limits) {
    CriticalSectionGuard Guard(EngineLocks().ProjectSettingsLock);
    MacroLimits() = Limits;
}

// Convenience form for a single value: nothing is collected, and only the expanded text is
// returned.
std::string ExpandProjectMacros(TDClass& Project, std::string_view Text, TDateTime Date,
                                std::string_view RefUrl) {
    std::string Out;
    ExpandProjectMacros(Project, Text, false, Out, RefUrl, Date, 0, nullptr);
    return Out;
}

// ---- Trust and plug-ins -------------------------------------------------------------------------

bool ProjectOptionsTrusted(const TDClass& Project) { return !Project.OptionsUntrusted; }

// An OptionReader copies this state when it is constructed, so for skipping whole lines a change
// counts from the next reading on. ProjectNamedFiles and ParseProjectFlags ask again on each call.
void SetProjectOptionsTrusted(TDClass& Project, bool Trusted) {
    Project.OptionsUntrusted = !Trusted;
}

std::string PluginFolder() {
    // The result ends with exactly one backslash whatever GetProgramDir returns, so
    // FilterLibraryPath can append a bare file name.
    std::string Dir = GetProgramDir();
    while (!Dir.empty() && Dir.back() == '\\') Dir.pop_back();
    return Dir + "\\plug-ins\\";
}

std::string FilterLibraryPath(std::string_view Name) {
    const std::string_view N = TrimBlanks(Name);
    // Only a bare file name is accepted; separators, a drive colon or a dot entry would lead out
    // of the plug-in folder. The length 4 is given explicitly because the set contains a NUL, at
    // which a plain literal would end. "f.dll" gives a path in the folder, "..\f.dll" gives an
    // empty string.
    if (N.empty() || N == "." || N == ".." ||
        N.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos)
        return {};
    return PluginFolder() + std::string(N);
}

// ---- Option table -------------------------------------------------------------------------------

int OptionLineRow(std::string_view Line) {
    // Returns 0 for blank lines and comments, 1 to 52 for a table row and kStartingUrl for the
    // rest, so a misspelled keyword is treated as a URL. The two switches without "=" match any
    // line that begins with their word.
    Line = TrimBlanks(Line);
    if (Line.empty() || Line.front() == '#') return 0;
    for (std::size_t I = 0; I < kRows.size(); ++I) {
        // The first matching row wins. An empty second spelling has to be skipped, as the empty
        // text is a prefix of every line.
        if (StartsWithLower(Line, kRows[I].First) ||
            (!kRows[I].Second.empty() && StartsWithLower(Line, kRows[I].Second)))
            return static_cast<int>(I) + 1;
    }
    return kStartingUrl;
}

std::string_view OptionRowKeyword(int RowNo) {
    // Covers both 0 and kStartingUrl, neither of which has a table entry. The result is the main
    // spelling, so row 25 gives "additional=" even for a line written with "add=".
    if (RowNo < 1 || RowNo > static_cast<int>(kRows.size())) return {};
    return kRows[static_cast<std::size_t>(RowNo - 1)].First;
}

std::string_view OptionLineKeyword(std::string_view Line) {
    const int RowNo = OptionLineRow(Line);
    if (RowNo < 1 || RowNo > static_cast<int>(kRows.size())) return {};
    const TRowKeywords& K = kRows[static_cast<std::size_t>(RowNo - 1)];
    // Unlike OptionRowKeyword, this returns the spelling that the line really uses. The view
    // refers to the static table, not to Line, and so outlives it.
    return StartsWithLower(TrimBlanks(Line), K.First) ? K.First : K.Second;
}

// Judges the line by its keyword alone, before any macro is expanded; switches inside an
// "additional=" line are the business of StripDangerousFlags.
bool IsDangerousOptionLine(std::string_view Line) { return DangerousRow(OptionLineRow(Line)); }

std::string StripDangerousFlags(std::string_view AdditionalOptions) {
    std::string S(AdditionalOptions);
    // Only the switch itself is cut, in any letter case. A value after it remains: "nomap
    // autoexport=a.csv" becomes "nomap a.csv".
    for (std::string_view Flag : kDangerousFlags)
        S = FastStringReplace(S, Flag, "", rfReplaceAll | rfIgnoreCase);
    return S;
}

// ---- Additional options -------------------------------------------------------------------------

void ParseProjectFlags(TDClass& Project, std::string_view Line, bool& ConvertPostToFileName,
                       bool& KeepCurrentUrls, bool& DepthFirst) {
    // Takes the whole line, keyword included, and uses what follows the first "=". A line without
    // one counts as having no options.
    const std::size_t Eq = Line.find('=');
    const std::string_view Value =
        Eq == std::string_view::npos ? std::string_view() : Line.substr(Eq + 1);
    // Macros here use Project.LastStart as their date, so it must be set before the lines are
    // read. The cut comes after expansion, because a macro may itself produce one of the switches.
    std::string Text = ExpandProjectMacros(Project, Value, Project.LastStart);
    if (!ProjectOptionsTrusted(Project)) Text = StripDangerousFlags(Text);
    // Each call replaces this text, whereas most switches below are only set and never reset. With
    // several such lines the text of the last one remains, together with the switches of all of
    // them.
    Project.AdditionalOptions = Text;
    const std::string L = LowerAscii(Text);
    // A switch is found anywhere in the text, not just as a whole word. A new switch must
    // therefore not be contained in the name of another one, or the longer one would turn on both.
    const auto Has = [&L](std::string_view K) { return L.find(K) != std::string::npos; };

    if (Has("deleteoldfiles") || Has("moveoldfiles=")) {
        // An existing table is kept with its contents, since this may run several times during one
        // reading.
        if (!Project.OldFiles) Project.OldFiles = std::make_unique<THashStrings>();
    }
    if (Has("countcrc")) Project.CountCrc = true;
    if (Has("finalizeallfilesonstop")) Project.FinalizeAllFilesOnStop = true;
    if (Has("parsecomplexscripts")) Project.ParseComplexScripts = true;
    if (Has("disablescripts")) Project.ScriptsEnabled = false;
    if (Has("disablejava")) Project.JavaEnabled = false;
    if (Has("keepprimary")) Project.KeepPrimary = true;
    if (Has("reuseftp")) Project.ReuseFtp = true;
    if (Has("convertposttofilename")) ConvertPostToFileName = true;
    if (Has("skipiframes")) Project.SkipIFrames = true;
    if (Has("depthfirst")) DepthFirst = true;
    if (Has("nomovedduplicates")) Project.NoMovedDuplicates = true;
    if (Has("donotparseexistingfiles")) Project.DoNotParseExisting = true;
    if (Has("addoriginalurl")) Project.AddOriginalUrl = true;
    if (Has("setfilemodificationdate")) Project.SetFileModificationDate = true;
    if (Has("parseincludedscripts")) Project.ParseIncludedScripts = true;
    if (Has("donotparsefiles")) Project.DoNotParseFiles = true;
    if (Has("nomap")) Project.NoMap = true;
    if (Has("skipdisposition")) Project.SkipDisposition = true;
    if (Has("keepcurrenturls")) KeepCurrentUrls = true;
    if (Has("convertwebarchive")) Project.ConvertWebArchive = true;
    if (Has("keepamp")) Project.KeepAmp = true;
    // The skipping form wins if both are given; with neither, the earlier setting stays.
    if (Has("skipformduplicates"))
        Project.SkipFormDuplicates = true;
    else if (Has("allowformduplicates"))
        Project.SkipFormDuplicates = false;
    if (Has("stoponcertificateerrors")) Project.StopOnCertificateErrors = true;
    if (Has("reparseexistingfiles")) Project.ReparseExistingFiles = true;
    // Recomputed on every call, so a later line without either word puts it back to 0. If both
    // words occur, "useie" wins.
    Project.BrowserEngine = Has("useie") ? 1 : (Has("usechrome") ? 2 : 0);
}

// ---- Value forms --------------------------------------------------------------------------------

std::string NormalizeModifiedSince(std::string_view Value) {
    // Builds an HTTP date from parts that are recognised by their form, not their position; these
    // defaults fill in for what is missing. "Fri, 5 Mar 2010" becomes "Fri, 5 Mar 2010 00:00:00
    // GMT". Text that is already in this form comes back unchanged.
    std::string Weekday = "Sun", Day = "01", Month = "Jan", Year = "2002", Time = "00:00:00",
                Zone = "GMT";
    bool DaySeen = false;
    for (const std::string& T : SplitAtCommasAndBlanks(Value)) {
        const std::string L = LowerAscii(T);
        bool Done = false;
        for (const char* W : kWeekdays)
            if (!Done && L.starts_with(W)) {
                Weekday = T;
                Done = true;
            }
        if (Done) continue;
        if (T.find_first_not_of("0123456789") == std::string::npos) {
            // The first number of one or two digits is the day and any other number is the year,
            // so in "12 Jan 99" the 99 becomes the year.
            if (T.size() <= 2 && !DaySeen) {
                Day = T;
                DaySeen = true;
            } else {
                Year = T;
            }
            continue;
        }
        for (const char* M : kMonths)
            if (!Done && L.starts_with(M)) {
                Month = T;
                Done = true;
            }
        if (Done) continue;
        // What is neither a weekday, a number nor a month is the time if it contains a colon, else
        // the zone. "+0100" reaches this point because of its sign.
        if (T.find(':') != std::string::npos)
            Time = T;
        else
            Zone = T;
    }
    return Weekday + ", " + Day + " " + Month + " " + Year + " " + Time + " " + Zone;
}

void ParseSuspendEvery(std::string_view Value, TDateTime& Interval, std::string& FileName) {
    // Without a leading digit and a semicolon the entire value is the file name and the interval
    // is 60 minutes. "90;state.dat" gives 90 minutes and "state.dat"; if the part before the
    // semicolon is no clean number, as in "15x;state.dat", 10 minutes apply.
    std::int64_t Minutes = 60;
    FileName = std::string(Value);
    const std::size_t Semi = Value.find(';');
    if (!Value.empty() && Value.front() >= '0' && Value.front() <= '9' &&
        Semi != std::string_view::npos) {
        Minutes = DecimalOr<std::int64_t>(Value.substr(0, Semi), 10);
        FileName = std::string(Value.substr(Semi + 1));
    }
    // A time of day cannot hold a whole day: longer intervals are held at 23:59.
    if (Minutes < 0) Minutes = 0;
    if (Minutes > 23 * 60 + 59) Minutes = 23 * 60 + 59;
    // TDateTime counts in days, so 90 minutes become 90 / 1440 = 0.0625, and 2000 minutes are
    // first held at 1439.
    Interval = static_cast<double>(Minutes) / (24.0 * 60.0);
}

// ---- Reading the lines --------------------------------------------------------------------------

namespace {

// Reads the lines of one project once, from top to bottom, carrying the current depth and the
// referer state from line to line. It keeps references to the project, the flags and the callback,
// so these must outlive it.
class OptionReader {
public:
    OptionReader(TDClass& P, TDateTime RunStart, TOptionLineFlags& Flags,
                 const TDllFilterLineFn& OnDll)
        : P_(P),
          Date_(RunStart),
          Flags_(Flags),
          OnDll_(OnDll),
          Trusted_(ProjectOptionsTrusted(P)),
          Depth_(P.Lev) {}

    void Run() {
        TStringList Lines;
        Lines.SetText(P_.URL);
        // Lines owns a copy of the text, and the views handed to Line point into it, so it has to
        // live until the loop ends.
        for (const auto& Item : Lines) Line(TrimBlanks(Item.str));
        // Done after the loop, so that only the value that finally stands is normalised. An empty
        // value is left empty and does not turn into the default date.
        if (!P_.ModifiedSince.empty()) P_.ModifiedSince = NormalizeModifiedSince(P_.ModifiedSince);
    }

private:
    std::string Expanded(std::string_view V) { return ExpandProjectMacros(P_, V, Date_); }
    void List(std::string_view V, TStringList& Target, std::intptr_t Tag = 0) {
        // The expanded text is not needed here; the entries collected in Target are the result.
        std::string Unused;
        ExpandProjectMacros(P_, V, true, Unused, {}, Date_, Tag, &Target);
    }
    void SplitList(std::string_view V, TStringList& Target) {
        // Splitting comes before expansion, so commas or blanks that a macro produces stay inside
        // their entry.
        for (const std::string& Item : SplitAtCommasAndBlanks(V)) List(Item, Target);
    }

    // L must already be trimmed: OptionLineRow trims its own copy, but the keyword is cut from L
    // as it stands.
    void Line(std::string_view L) {
        const int RowNo = OptionLineRow(L);
        if (RowNo == 0) return;
        // Has to come before KeywordLength, because this row has no entry in the table.
        if (RowNo == kStartingUrl) {
            StartingUrl(L);
            return;
        }
        if (!Trusted_ && DangerousRow(RowNo)) return;  // kept in the text, inert until confirmed
        const std::string_view V = L.substr(KeywordLength(RowNo, L));
        switch (RowNo) {
            case kCookie:
                List(V, P_.Cookies);
                break;
            // The value is not used here, but the row must be known, or the line would be taken
            // for a starting URL. The other empty cases below work the same way.
            case kEmail:
                break;
            case kChannels:
                // The number is parsed after expansion, so a macro may supply it; text that is no
                // number gives 0.
                P_.Channels = DecimalOr<std::int32_t>(Expanded(V), 0);
                break;
            case kChannelsPerServer:
                P_.ChannelsPerServer = DecimalOr<std::int32_t>(Expanded(V), 0);
                break;
            case kAcceptLanguage:
                P_.AcceptLanguage = Expanded(V);
                break;
            case kAccept:
                P_.Accept = Expanded(V);
                break;
            case kAcceptCharset:
                P_.AcceptCharset = Expanded(V);
                break;
            case kStopOnHttpStatus:
                // The added commas put every code between two of them: "404,500" becomes
                // ",404,500,", so a search for ",404," also finds the first and the last entry.
                P_.StopOnHttpStatus = "," + Expanded(V) + ",";
                break;
            case kStopOnFileSizeOver:
                P_.StopOnFileSizeOver = DecimalOr<std::int64_t>(Expanded(V), 0);
                break;
            case kSetCookie:
                P_.SetCookie = Expanded(V);
                break;
            case kForceCookie:
                P_.ForceCookie = Expanded(V);
                break;
            case kAmazonSecretKey:
                P_.AmazonSecretKey = Expanded(V);
                break;
            case kSuspendEvery:
                // The current time is taken, not the run start used for macros, so the interval
                // counts from the reading of this line.
                P_.SuspendEveryStart = Now();
                ParseSuspendEvery(Expanded(V), P_.SuspendEveryInterval, P_.SuspendEveryFile);
                break;
            case kPost:
                // An option fills a single line, so line breaks in the data are written as a
                // backslash and an "n". They become CR LF before macros are expanded.
                List(FastStringReplace(V, "\\n", "\r\n", rfReplaceAll | rfIgnoreCase),
                     P_.PostLines);
                break;
            case kDd:
                P_.Dir = Expanded(V);
                break;
            case kLevel:
                // Applies to the starting URLs that follow, not to those already read, and leaves
                // the project's own Lev alone. A value that is no number keeps the current depth.
                Depth_ = DecimalOr<std::int32_t>(V, Depth_);
                break;
            case kDelay:
                ParseDelayRange(V, P_.Pause, P_.RndPause, P_.ZeroRndPause);
                break;
            case kTimeout:
                P_.TimeOut = DecimalOr<std::int32_t>(V, 0);
                break;
            case kRunBeforeWithDelay:
                break;
            case kReferer:
            case kReferrer:
                // The first of these lines wins, whichever spelling it uses, even if its value is
                // empty. Other single values are overwritten by later lines. The text is stored
                // with its macros unexpanded.
                if (!RefererSeen_) P_.Referer = std::string(V);
                RefererSeen_ = true;
                break;
            case kModifiedSince:
                P_.ModifiedSince = Expanded(V);
                break;
            case kLogChanged:
                P_.LogChanged = Expanded(V);
                break;
            case kGlobalReferer:
                P_.GlobalReferer = Expanded(V);
                break;
            case kAdditional:
                // The whole line is passed, not V, since ParseProjectFlags looks for the "="
                // itself.
                Additional(L);
                break;
            case kSavePage:
                P_.SavePage = Trimmed(Expanded(V));
                break;
            case kWarcFile:
                P_.WARCFile = Trimmed(V);
                break;
            case kRunAfter:
                P_.RunAfter = Trimmed(Expanded(V));
                break;
            case kOtherDownloadDir:
                P_.OtherDownloadDir = Expanded(V);
                break;
            case kRunAfterSuccess:
                P_.RunAfterSuccess = Trimmed(Expanded(V));
                break;
            case kRunAfterFailure:
                P_.RunAfterFailure = Trimmed(Expanded(V));
                break;
            case kRunBefore:
                P_.RunBefore = Trimmed(Expanded(V));
                break;
            case kProxy:
                List(V, P_.ProxyList);
                break;
            case kHttpHeader:
                List(V, P_.HttpHeaders);
                break;
            case kTextPipe:
                P_.TextPipe.Add(Expanded(V));
                break;
            case kUserAgent:
                List(V, P_.UserAgents);
                break;
            case kHwndParam:
                P_.HwndParam = Expanded(V);
                break;
            case kSkipParsingAfter:
                List(V, P_.SkipParsingAfter);
                break;
            case kSkipParsingBefore:
                P_.SkipParsingBefore = Expanded(V);
                break;
            case kSkipParsingBefore2:
                P_.SkipParsingBefore2 = Expanded(V);
                break;
            case kResumeParsingAfter:
                P_.ResumeParsingAfter = Expanded(V);
                break;
            case kSkipExistingFiles:
                // A repeated line replaces the earlier list. Here expansion comes before
                // splitting, so one macro can yield several entries, all in lower case.
                P_.SkipExistingFiles.Clear();
                for (const std::string& Item : SplitAtCommasAndBlanks(LowerAscii(Expanded(V))))
                    P_.SkipExistingFiles.Add(Item);
                break;
            case kExportMapToCsv:
                P_.ExportMapToCsv = Expanded(V);
                break;
            case kExportListOfLoadedFiles:
                P_.ExportListOfLoadedFiles = Expanded(V);
                break;
            case kLogFilter:
                // With the blanks appended the stored text is never empty, so an empty() test
                // cannot tell whether a filter was given.
                P_.LogFilter = Expanded(V) + std::string(20, ' ');
                break;
            case kLogFile:
                P_.LogFile = Expanded(V);
                if (!P_.LogFile.empty()) ForceFileDirectories(P_.LogFile);
                break;
            case kIgnoreLogoutLinks:
                P_.IgnoreLogout = true;
                break;
            case kBrowseAfterDownload:
                P_.BrowseAfterDownload = true;
                break;
            case kWarnIfNotUpdated:
                break;
            case kDeleteAfterParsing:
                // The list is created only when such a line occurs, so a null pointer has to be
                // expected elsewhere. Clearing it lets the last line win.
                if (!P_.DeleteAfterParsing) P_.DeleteAfterParsing = std::make_unique<TStringList>();
                P_.DeleteAfterParsing->Clear();
                SplitList(V, *P_.DeleteAfterParsing);
                break;
            case kSkipParsingFiles:
                SkipParsingFiles(V);
                break;
            case kDllFilter:
                DllFilter(V);
                break;
            default:
                break;
        }
    }

    // Serves both a plain option line and the entries that StartingUrl sorts out. It needs no
    // trust check, as ParseProjectFlags makes its own.
    void Additional(std::string_view L) {
        ParseProjectFlags(P_, L, Flags_.ConvertPostToFileName, Flags_.KeepCurrentUrls,
                          Flags_.DepthFirst);
    }

    void SkipParsingFiles(std::string_view V) {
        if (!P_.SkipParsingFiles) P_.SkipParsingFiles = std::make_unique<TStringList>();
        TStringList& L = *P_.SkipParsingFiles;
        L.Clear();
        SplitList(V, L);
        // Done on the expanded entries, so slashes that come from a macro are turned too:
        // "docs/a.htm" becomes "docs\a.htm".
        for (int I = 0; I < L.Count(); ++I)
            L.Put(I, FastStringReplace(L[I], "/", "\\", rfReplaceAll));
    }

    void DllFilter(std::string_view V) {
        const std::size_t Comma = V.find(',');
        // The value has the form "library,parameter", and the comma is required even for an empty
        // parameter. A line without it, or with a rejected name, leaves an earlier filter in
        // place.
        if (Comma == std::string_view::npos) return;
        const std::string Path = FilterLibraryPath(V.substr(0, Comma));
        if (Path.empty()) return;  // only libraries of the plug-in folder are loaded
        P_.DllFilterName = Path;
        // Only the parameter is expanded; the library name is used as written. Both fields are set
        // before the callback gets them, and the callback may be empty.
        P_.DllFilterParam = Expanded(V.substr(Comma + 1));
        if (OnDll_) OnDll_(P_.DllFilterName, P_.DllFilterParam);
    }

    void StartingUrl(std::string_view L) {
        // Marks where this line's entries begin; those of earlier lines lie below it and must not
        // be touched.
        const int First = P_.StartUrls.Count();
        List(L, P_.StartUrls, Depth_);
        // A macro can produce "additional=" lines: they are options, not URLs. Only the entries
        // of this line are new; they are handled from the last to the first.
        std::vector<TStringList::Item> Kept;
        // Entries are copied, because the originals are deleted from the list before the copies
        // are used.
        std::vector<std::string> Options;
        for (int I = First; I < P_.StartUrls.Count(); ++I) {
            const std::string& Entry = P_.StartUrls[I];
            if (StartsWithLower(Entry, "additional=") || StartsWithLower(Entry, "add="))
                Options.push_back(Entry);
            else
                Kept.push_back({Entry, P_.StartUrls.Objects(I)});
        }
        // Usually no option turns up, and the list can stay as it is.
        if (Options.empty()) return;
        while (P_.StartUrls.Count() > First) P_.StartUrls.Delete(P_.StartUrls.Count() - 1);
        // The objects are put back with the texts, since they carry the depth under which each URL
        // was added.
        for (const auto& Item : Kept) P_.StartUrls.AddObject(Item.str, Item.obj);
        // Going backwards, the first option entry is applied last, so its text is the one left in
        // AdditionalOptions and its choice of browser engine stands.
        for (auto It = Options.rbegin(); It != Options.rend(); ++It) Additional(*It);
    }

    TDClass& P_;
    TDateTime Date_;
    TOptionLineFlags& Flags_;
    const TDllFilterLineFn& OnDll_;
    // Fixed for the whole reading, so the lines of one text are all judged alike.
    const bool Trusted_;
    // Starts as the project's Lev and is changed by "level=" lines; each starting URL takes the
    // value valid at its place in the text.
    std::int32_t Depth_;
    bool RefererSeen_ = false;
};

}  // namespace

// Nothing is reset beforehand: project fields and flags without a line of their own keep their
// former values, so a caller that wants a fresh state must prepare it first.
void ReadProjectOptionLines(TDClass& Project, TDateTime RunStart, TOptionLineFlags& Flags,
                            const TDllFilterLineFn& OnDllFilter) {
    OptionReader(Project, RunStart, Flags, OnDllFilter).Run();
}

}  // namespace tw
