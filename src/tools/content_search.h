// Content search: the downloaded files of projects that hold keywords. A plain search reads the
// projects' URL maps on a worker (TFinder) and runs the word search over each listed file; an
// indexed search asks the full-text index and turns its answer into the same rows. The rows can
// be saved as an HTML or text report. The command-line switch "/findcontents=" runs a search in
// automatic mode: it searches, saves the report and ends.
//
// The worker reads a snapshot of its projects taken on the main thread and posts its events
// (rows included) to the window's receiver; it never touches the window or the tree.
#pragma once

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
class TQBClass;

// The drop-down history of keywords keeps this many entries.
inline constexpr std::size_t kFindHistoryLimit = 10;
// The snippet of an indexed result before it is computed.
inline constexpr const char* kSnippetPlaceholder = "---";

// The four check boxes of the window.
struct TContentSearchFlags {
    bool TextOnly = true;     // "Search in Text files only"
    bool InsideTags = false;  // "Search inside HTML tags"
    bool AllKeywords = false; // "Search for all keywords"
    bool RecentOnly = false;  // "Recently loaded files only"
    bool operator==(const TContentSearchFlags&) const = default;
};
// The setting "CSearchSettings": bit 0 set when text-only is off, bit 1 inside tags, bit 2 all
// keywords, bit 3 recent only.
std::int32_t CSearchSettingsBits(const TContentSearchFlags& Flags);
TContentSearchFlags CSearchFlagsFromBits(std::int32_t Bits);

// What a search looks for.
struct TContentSearchQuery {
    std::string Keywords;  // trimmed; empty lists every file that passes the filters
    std::string Mask;      // the file mask as typed
    TContentSearchFlags Flags;
};
// The mask a search compares with: lower case and trimmed; empty for "*", "*.*" or nothing.
std::string EffectiveFileMask(std::string_view Mask);

// What the search reads of one project (taken on the main thread).
struct TSearchProject {
    std::uint64_t Serial = 0;
    std::int32_t IID = 0;
    std::string Caption;
    std::string MapFile;
    TDateTime LastStart = 0;  // reference date of "recent only"
};
TSearchProject SearchProjectOf(TDClass& Project);
// The projects of a selection: a project itself, every project below a folder in tree order.
void CollectSearchProjects(TQBClass* Node, std::vector<TSearchProject>& Out);

// One found file.
struct TFoundFile {
    std::string Path;  // as the map names it
    std::int64_t SizeKB = 0;
    std::string Before, Match, After;  // the snippet; Match is the placeholder until computed
    std::uint64_t ProjectSerial = 0;
    std::int32_t ProjectIID = 0;
    std::string ProjectCaption;
    bool SnippetPending = false;  // an indexed result whose snippet comes on first display
};

// Searches the files one project's URL map lists. ReferenceDate, when not 0, replaces the
// project's last download start and turns "recent only" on. Progress gets (position, count)
// per map line; Found gets each row. Stops before the next line once Stop is set.
void SearchProjectFiles(const TSearchProject& Project, const TContentSearchQuery& Query,
                        TDateTime ReferenceDate, const std::atomic<bool>& Stop,
                        const std::function<void(std::int32_t Position, std::int32_t Count)>& Progress,
                        const std::function<void(TFoundFile)>& Found);

// The snippet of an indexed row, computed when it is first shown (not inside tags, any word).
void ComputeSnippet(TFoundFile& Row, std::string_view Keywords);

// ---- The worker --------------------------------------------------------------------------------

enum class TFinderSignal {
    Project,   // Text names the project now searched
    Scale,     // Count map lines follow
    Progress,  // Position reached
    Row,       // Row found
    Finished,  // the search ended (Stopped when it was aborted)
};
struct TFinderEvent {
    TFinderSignal Signal = TFinderSignal::Progress;
    std::string Text;
    std::int32_t Position = 0, Count = 0;
    TFoundFile Row;
    bool Stopped = false;
};

class TFinder : public Thread {
public:
    TFinder(std::vector<TSearchProject> Projects, TContentSearchQuery Query,
            TDateTime ReferenceDate, WindowHandle Report);
    ~TFinder() override;
    // Abort and Close: the search stops before its next map line.
    void Stop();

protected:
    void Execute() override;

private:
    std::vector<TSearchProject> projects_;
    TContentSearchQuery query_;
    TDateTime reference_;
    WindowHandle report_;
    std::atomic<bool> stop_{false};
};

// ---- The indexed search ------------------------------------------------------------------------

// The request text of an indexed search: "Phrase=" keywords, CR LF, "ProjectIDs=" and each id
// followed by ",".
std::string IndexSearchRequestText(std::string_view Keywords, const std::vector<std::int32_t>& Ids);
// Rows of the index's answer (lines "path|URL|title|,ids,"): a line without "|" is skipped; the
// file must exist with a size above 0 and match the mask (lower case, EffectiveFileMask); the
// project is the one of the first digits after the last "|" (Lookup), else Fallback.
std::vector<TFoundFile> RowsFromIndexAnswer(
    std::string_view Answer, std::string_view Mask,
    const std::function<const TSearchProject*(std::int32_t IID)>& Lookup,
    const TSearchProject* Fallback);

// ---- The report --------------------------------------------------------------------------------

enum class TReportLinks { OfflinePaths, OnlineUrls };

// The report of Rows. Html: the page of links (every text escaped); otherwise one path or URL a
// line. OnlineUrls names each file by its URL (UrlOf) instead of its path. Count is the word
// after the number of files in the title ("file(s)").
std::string ContentSearchReport(const std::vector<TFoundFile>& Rows, std::string_view Keywords,
                                bool Html, TReportLinks Links,
                                const std::function<std::string(const std::string& Path)>& UrlOf,
                                std::string_view FilesWord = "file(s)");
// True for a report file name that takes the HTML form (".htm", ".html", any case).
bool IsHtmlReportName(std::string_view FileName);
// The offline link of a path: "file:///" + the path with ":" as "|" and "\" as "/".
std::string OfflineFileLink(std::string_view Path);
// Writes the report (its form by the name) in one step; false with Error set when it could not
// be written.
bool SaveContentSearchReport(const std::string& FileName, const std::vector<TFoundFile>& Rows,
                             std::string_view Keywords, TReportLinks Links, std::string& Error);

// ---- Browse ------------------------------------------------------------------------------------

// Where Browse opens a found file: through the local web server when it runs (ServerPort > 0)
// and the file lies in the project's download folder, else as "file:///" + the path.
struct TBrowseTarget {
    std::string Path;               // the found file
    std::string ProjectDownloadDir; // the project's download folder
    std::int32_t ProjectIID = 0;
    std::string FolderBaseDir;      // the project folder's root folder
    std::string FolderCaption;
};
std::string ContentSearchBrowseUrl(const TBrowseTarget& T, int ServerPort);
// "/" as "%2F" and "\" as "%5C" (a folder caption as one segment of a server address).
std::string EscapePathSeparators(std::string_view Name);

// ---- "/findcontents=" --------------------------------------------------------------------------

// The value: optionally a folder caption and "/", a child number or "all", ",", the report
// file, ",", the phrase, and optionally "," and a date (month/day/year).
struct TFindContentsCommand {
    std::string Folder;  // lower case; empty: the first top-level folder
    std::string Child;   // a number or "all" (lower case)
    std::string ReportFile;
    std::string Phrase;
    TDateTime Date = 0;
};
// None without a comma.
std::optional<TFindContentsCommand> ParseFindContents(std::string_view Value);
// "m/d/y" with "/" or ":" between the parts, optionally followed by a time; 0 when unreadable.
TDateTime ReadCommandDate(std::string_view Text);
// The project or folder the command names in the tree; null when it names none (a number that
// is no project's place, an unknown folder).
TQBClass* FindContentsTarget(const TFindContentsCommand& Command);

// Runs "/findcontents=" without a window: the plain search of the named target, then the
// report. Done gets the rows and whether the report was written (with the error when not).
// Answers false (Done not called) when the value names nothing.
bool StartContentSearchFromCommand(
    std::string_view Value,
    std::function<void(const std::vector<TFoundFile>& Rows, bool Saved, const std::string& Error)>
        Done);

}  // namespace tw
