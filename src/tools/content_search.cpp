/*
 * Finds downloaded files that contain given keywords, either by reading them one by one or by
 * turning an index's answer into the same rows, and makes a report or a browser address from the
 * result. The project tree is read first, into plain TSearchProject copies; the worker TFinder
 * then goes through each copy's URL map with SearchProjectFiles and posts what it finds as events.
 * Rows from the index carry a placeholder until ComputeSnippet reads their file. A command-line
 * search chains the same parts: parse the value, find the target, collect its projects, run a
 * TFinder, and save the report when Finished arrives.
 */
#include "tools/content_search.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/masks.h"
#include "foundation/safe_files.h"
#include "foundation/strsearch.h"
#include "net/local_file.h"
#include "server/text_extract.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/local_to_url.h"
#include "store/project.h"
#include "tools/tool_common.h"

namespace tw {

namespace {

// The folder part of an internal path (without its last "\") and the name after it.
std::string FolderPart(std::string_view Path) {
    const std::size_t Cut = Path.find_last_of("\\/");
    return Cut == std::string_view::npos ? std::string() : std::string(Path.substr(0, Cut));
}

// The form in which paths are compared: two spellings that differ only in ASCII case or in the
// slash used give the same key. The length stays that of the path, which ContentSearchBrowseUrl
// relies on when it cuts a prefix off.
std::string KeyOf(std::string_view Path) {
    std::string K = LowerAscii(Path);
    std::replace(K.begin(), K.end(), '/', '\\');
    return K;
}

// A file without a recorded type counts as text, so it is searched rather than silently left out.
// Matching a part of the type lets "text/html; charset=utf-8" through.
bool TypeIsText(std::string_view Type) {
    const std::string L = LowerAscii(Type);
    return L.empty() || L.find("pdf") != std::string::npos || L.find("text/") != std::string::npos;
}

}  // namespace

// Bit 1 is stored inverted: it is set when TextOnly is off. Text only together with all keywords
// gives 4, and 0 means a text-only search with the other options off.
std::int32_t CSearchSettingsBits(const TContentSearchFlags& F) {
    return (F.TextOnly ? 0 : 1) | (F.InsideTags ? 2 : 0) | (F.AllKeywords ? 4 : 0) |
           (F.RecentOnly ? 8 : 0);
}

// Must mirror CSearchSettingsBits, the inverted first bit included: 5 reads back as TextOnly off
// and AllKeywords on.
TContentSearchFlags CSearchFlagsFromBits(std::int32_t Bits) {
    TContentSearchFlags F;
    F.TextOnly = (Bits & 1) == 0;
    F.InsideTags = (Bits & 2) != 0;
    F.AllKeywords = (Bits & 4) != 0;
    F.RecentOnly = (Bits & 8) != 0;
    return F;
}

// An empty result means "no filter"; the callers test for that before they match. The mask is
// lowered here because it is matched against KeyOf paths, which are lower case.
std::string EffectiveFileMask(std::string_view Mask) {
    std::string M = LowerAscii(TrimBlanks(Mask));
    if (M == "*" || M == "*.*") M.clear();
    return M;
}

TSearchProject SearchProjectOf(TDClass& Project) {
    // Lines still in memory reach the map file before the worker reads it.
    Project.SaveUrlMap();
    TSearchProject S;
    S.Serial = Project.Serial();
    S.IID = Project.IID;
    S.Caption = Project.Caption;
    S.MapFile = Project.UrlMapFileName();
    S.LastStart = Project.LastStart;
    return S;
}

// Goes depth first, so projects come out in tree order. A null node or one of another kind adds
// nothing, because both casts then give null.
void CollectSearchProjects(TQBClass* Node, std::vector<TSearchProject>& Out) {
    if (auto* P = dynamic_cast<TDClass*>(Node)) {
        Out.push_back(SearchProjectOf(*P));
    } else if (auto* F = dynamic_cast<TDContainer*>(Node)) {
        for (const auto& C : F->Children) CollectSearchProjects(C.get(), Out);
    }
}

// Runs on the calling thread and calls Progress and Found from there. The tests go from cheap to
// costly: name, size, date, type, and only then the file's content.
void SearchProjectFiles(const TSearchProject& Project, const TContentSearchQuery& Query,
                        TDateTime ReferenceDate, const std::atomic<bool>& Stop,
                        const std::function<void(std::int32_t, std::int32_t)>& Progress,
                        const std::function<void(TFoundFile)>& Found) {
    TUrlMapReader Map;
    // A map that cannot be opened gives no rows and no error; the caller goes on with the next
    // project.
    if (!Map.Open(Project.MapFile)) return;
    const std::int32_t Count = Map.Count();
    const std::string Mask = EffectiveFileMask(Query.Mask);
    // A reference date switches the date filter on even when RecentOnly is off, and takes the
    // place of the project's last start. When both dates are 0 the filter lets everything through.
    const bool RecentOnly = Query.Flags.RecentOnly || ReferenceDate != 0;
    const TDateTime Reference = ReferenceDate != 0 ? ReferenceDate : Project.LastStart;
    std::string Line, Previous;
    for (std::int32_t I = 0; I < Count && !Stop.load(); ++I) {
        if (Progress) Progress(I, Count);
        if (!Map.Get(I, Line)) break;
        const std::string Path(MapLinePath(Line));
        std::string Key = KeyOf(Path);
        // Only neighbouring lines are compared, so this drops repeats that follow each other.
        // Previous is set before the filters run, so the repeats of a rejected file are skipped
        // without testing it again.
        if (Key == Previous) continue;
        Previous = std::move(Key);
        const std::string& Lower = Previous;
        if (!Mask.empty() && !MatchesMask(Lower, Mask)) continue;
        const std::int64_t Size = FileSize64ByName(Path);
        // A negative size marks a file that cannot be found on disk. Empty files pass here, while
        // RowsFromIndexAnswer drops them.
        if (Size < 0) continue;
        if (RecentOnly && Reference != 0 && GetFileDateTime(Path) < Reference) continue;
        if (Query.Flags.TextOnly && !TypeIsText(MapLineType(Line))) continue;
        TFoundFile Row;
        // Without keywords, each file that passed the filters becomes a row with an empty snippet.
        if (!Query.Keywords.empty()) {
            TFileSearch Result;
            if (FindWordsInFile(Path, nullptr, 0, Query.Flags.InsideTags, Result,
                                Query.Flags.AllKeywords, Query.Keywords) <= 0)
                continue;
            Row.Before = std::move(Result.Context.Before);
            Row.Match = std::move(Result.Context.Match);
            Row.After = std::move(Result.Context.After);
        }
        Row.Path = Path;
        // Whole kilobytes, rounded down: 1023 bytes show as 0 and 2500 as 2.
        Row.SizeKB = Size / 1024;
        Row.ProjectSerial = Project.Serial;
        Row.ProjectIID = Project.IID;
        Row.ProjectCaption = Project.Caption;
        Found(std::move(Row));
    }
}

// Fills in the text around the match for a row that came from the index; other rows return at
// once.
void ComputeSnippet(TFoundFile& Row, std::string_view Keywords) {
    if (!Row.SnippetPending) return;
    // Cleared before the search, so a file that no longer matches is not read again on the next
    // call. Its placeholder goes too and the snippet stays empty.
    Row.SnippetPending = false;
    Row.Before.clear();
    Row.Match.clear();
    Row.After.clear();
    TFileSearch Result;
    if (FindWordsInFile(Row.Path, nullptr, 0, false, Result, false, Keywords) > 0) {
        Row.Before = std::move(Result.Context.Before);
        Row.Match = std::move(Result.Context.Match);
        Row.After = std::move(Result.Context.After);
    }
}

// ---- The worker --------------------------------------------------------------------------------

TFinder::TFinder(std::vector<TSearchProject> Projects, TContentSearchQuery Query,
                 TDateTime ReferenceDate, WindowHandle Report)
    : projects_(std::move(Projects)),
      query_(std::move(Query)),
      reference_(ReferenceDate),
      report_(Report) {}

TFinder::~TFinder() {
    Stop();
    // A finder that frees itself is not waited for. THeadlessSearch also deletes such a finder
    // when its thread could not start, and then there is nothing to wait for.
    if (!FreeOnTerminate()) WaitFor();
}

void TFinder::Stop() {
    // The loops over projects and map lines poll this flag. A file already being searched is
    // finished first, because FindWordsInFile is not given the flag.
    stop_.store(true);
    Terminate();
}

// For each project the events come as Project, then Scale once, then Progress mixed with Row. A
// single Finished closes the run, also after a stop, and receivers may rely on it to clean up.
void TFinder::Execute() {
    for (const TSearchProject& P : projects_) {
        if (stop_.load()) break;
        TFinderEvent Name;
        Name.Signal = TFinderSignal::Project;
        Name.Text = P.Caption;
        PostToolEvent(report_, std::move(Name));
        bool ScaleSent = false;
        // Starts at -1 so that position 0 is posted too.
        std::int32_t LastPosted = -1;
        SearchProjectFiles(
            P, query_, reference_, stop_,
            [&](std::int32_t Position, std::int32_t Count) {
                // The line count is known only once the map is open, so the scale goes out with
                // the first progress call. A project with an empty or unreadable map sends none.
                if (!ScaleSent) {
                    ScaleSent = true;
                    TFinderEvent S;
                    S.Signal = TFinderSignal::Scale;
                    S.Count = Count;
                    PostToolEvent(report_, std::move(S));
                }
                // One progress event per percent is enough for a bar.
                const std::int32_t Step = std::max<std::int32_t>(1, Count / 100);
                // With 1000 lines Step is 10, so positions 0 to 9 share one event and 100 are
                // posted in all. Below 200 lines Step is 1 and each position is posted.
                if (Position / Step == LastPosted) return;
                LastPosted = Position / Step;
                TFinderEvent E;
                E.Signal = TFinderSignal::Progress;
                E.Position = Position;
                E.Count = Count;
                PostToolEvent(report_, std::move(E));
            },
            [&](TFoundFile Row) {
                TFinderEvent E;
                E.Signal = TFinderSignal::Row;
                E.Row = std::move(Row);
                PostToolEvent(report_, std::move(E));
            });
    }
    TFinderEvent End;
    End.Signal = TFinderSignal::Finished;
    End.Stopped = stop_.load();
    PostToolEvent(report_, std::move(End));
}

// ---- The indexed search ------------------------------------------------------------------------

std::string IndexSearchRequestText(std::string_view Keywords, const std::vector<std::int32_t>& Ids) {
    // Keywords "red car" with the ids 3 and 7 give "Phrase=red car", a line break, and
    // "ProjectIDs=3,7," with the last comma kept.
    std::string Text = "Phrase=" + std::string(Keywords) + "\r\nProjectIDs=";
    for (std::int32_t Id : Ids) Text += std::to_string(Id) + ",";
    return Text;
}

// Each answer line is a path, a "|", and after the last "|" the project ids; anything between the
// first and the last bar is ignored. The rows keep the order of the answer.
std::vector<TFoundFile> RowsFromIndexAnswer(
    std::string_view Answer, std::string_view Mask,
    const std::function<const TSearchProject*(std::int32_t IID)>& Lookup,
    const TSearchProject* Fallback) {
    std::vector<TFoundFile> Rows;
    const std::string M = EffectiveFileMask(Mask);
    std::size_t From = 0;
    while (From < Answer.size()) {
        // Either character ends a line, so CR LF leaves an empty line in between; it has no bar
        // and is skipped below.
        std::size_t End = Answer.find_first_of("\r\n", From);
        if (End == std::string_view::npos) End = Answer.size();
        const std::string_view Line = Answer.substr(From, End - From);
        From = End + 1;
        const std::size_t Bar = Line.find('|');
        if (Bar == std::string_view::npos) continue;
        const std::string Path(Line.substr(0, Bar));
        const std::int64_t Size = FileSize64ByName(Path);
        // The index may name files that have since gone, so the disk decides; empty files are
        // dropped as well.
        if (Size <= 0) continue;
        if (!M.empty() && !MatchesMask(KeyOf(Path), M)) continue;
        const std::string_view Ids = Line.substr(Line.rfind('|') + 1);
        const std::size_t D = Ids.find_first_of("0123456789");
        const TSearchProject* Project = nullptr;
        if (D != std::string_view::npos && Lookup) {
            // Only the first number counts: "12,15" gives project 12. The bound is tested before
            // each further digit, so Id stays at or below 999999999 and cannot overflow.
            std::int32_t Id = 0;
            for (std::size_t I = D; I < Ids.size() && std::isdigit(static_cast<unsigned char>(Ids[I])) &&
                                    Id < 100000000;
                 ++I)
                Id = Id * 10 + (Ids[I] - '0');
            Project = Lookup(Id);
        }
        // Used when the line has no id, when there is no Lookup, or when Lookup does not know the
        // id. With no fallback either, the row keeps its default project fields.
        if (!Project) Project = Fallback;
        TFoundFile Row;
        Row.Path = Path;
        Row.SizeKB = Size / 1024;
        Row.Match = kSnippetPlaceholder;
        Row.SnippetPending = true;
        if (Project) {
            Row.ProjectSerial = Project->Serial;
            Row.ProjectIID = Project->IID;
            Row.ProjectCaption = Project->Caption;
        }
        Rows.push_back(std::move(Row));
    }
    return Rows;
}

// ---- The report --------------------------------------------------------------------------------

bool IsHtmlReportName(std::string_view FileName) {
    return EndsWithLower(FileName, ".htm") || EndsWithLower(FileName, ".html");
}

std::string OfflineFileLink(std::string_view Path) {
    std::string L(Path);
    std::replace(L.begin(), L.end(), ':', '|');
    std::replace(L.begin(), L.end(), '\\', '/');
    while (!L.empty() && L.front() == '/') L.erase(0, 1);
    return "file:///" + L;
}

std::string ContentSearchReport(const std::vector<TFoundFile>& Rows, std::string_view Keywords,
                                bool Html, TReportLinks Links,
                                const std::function<std::string(const std::string&)>& UrlOf,
                                std::string_view FilesWord) {
    // The name shown for a row; it falls back to the local path when no UrlOf was given.
    const auto Name = [&](const TFoundFile& R) {
        return Links == TReportLinks::OnlineUrls && UrlOf ? UrlOf(R.Path) : R.Path;
    };
    std::string Out;
    // The plain form is one name per line, without the keywords or a heading.
    if (!Html) {
        for (const TFoundFile& R : Rows) Out += Name(R) + "\r\n";
        return Out;
    }
    Out += "<html><head><title>Found " + std::to_string(Rows.size()) + " " +
           HtmlEscape(FilesWord) + "</title></head><body bgcolor=white>\r\n";
    Out += "<font face=\"Arial\" size=2><b>Searched keywords:</b> " + HtmlEscape(Keywords) +
           "<p>\r\n";
    Out += "<font face=\"Arial\" size=2><b>Found links:</b><p><ul>\r\n";
    for (const TFoundFile& R : Rows) {
        const std::string Shown = Name(R);
        const std::string Link = Links == TReportLinks::OnlineUrls
                                     ? HtmlEscape(Shown)
                                     : HrefEscape(OfflineFileLink(R.Path));
        Out += "<li><a href=\"" + Link + "\">" + HtmlEscape(Shown) + "</a><p>\r\n";
    }
    Out += "</ul></font></body></html>\r\n";
    return Out;
}

bool SaveContentSearchReport(const std::string& FileName, const std::vector<TFoundFile>& Rows,
                             std::string_view Keywords, TReportLinks Links, std::string& Error) {
    // The extension of the report's name chooses between HTML and plain text.
    const std::string Text =
        ContentSearchReport(Rows, Keywords, IsHtmlReportName(FileName), Links,
                            [](const std::string& Path) { return LocalFileToUrl(Path); });
    std::string Folder = FolderPart(FileName);
    // A bare file name has no folder part, so the report goes to the current directory.
    if (Folder.empty()) Folder = ".";
    ForceDirectoriesFull(Folder);
    if (ReplaceFileBeneath(Folder, FileName, Text)) return true;
    // errno belongs to the failed replacement, so no other call may come between that and this
    // line.
    Error = FileName + ": " + std::strerror(errno);
    return false;
}

// ---- Browse ------------------------------------------------------------------------------------

std::string EscapePathSeparators(std::string_view Name) {
    // Keeps a caption inside one segment of the address: "A/B" becomes "A%2FB" instead of adding a
    // level. Other characters are left as they are.
    std::string S;
    for (char C : Name) {
        if (C == '/') S += "%2F";
        else if (C == '\\') S += "%5C";
        else S += C;
    }
    return S;
}

std::string ContentSearchBrowseUrl(const TBrowseTarget& T, int ServerPort) {
    std::string Dir = LowerAscii(T.ProjectDownloadDir);
    // The closing "\" makes the prefix test stop at a folder border, so "c:\site" does not match
    // "c:\site2\a.htm".
    if (!Dir.empty() && Dir.back() != '\\') Dir += '\\';
    if (ServerPort > 0 && !Dir.empty() && StartsWith(KeyOf(T.Path), Dir)) {
        std::string Url = "http://127.0.0.1";
        if (ServerPort != 80) Url += ":" + std::to_string(ServerPort);
        Url += "/";
        std::string Base = LowerAscii(T.FolderBaseDir);
        if (!Base.empty() && Base.back() != '\\') Base += '\\';
        if (Base != Dir)
            Url += std::to_string(T.ProjectIID) + "/";
        else
            Url += EscapePathSeparators(T.FolderCaption) + "/";
        // Cut from the original path, not from the key, so the address keeps the file's own upper
        // and lower case.
        std::string Rest = T.Path.substr(Dir.size());
        std::replace(Rest.begin(), Rest.end(), '\\', '/');
        return Url + Rest;
    }
    return "file:///" + T.Path;
}

// ---- "/findcontents=" --------------------------------------------------------------------------

std::optional<TFindContentsCommand> ParseFindContents(std::string_view Value) {
    // The value reads "folder/child,report,phrase,date", with phrase and date optional.
    // "News/2,out.htm,red car,3/14/2024" gives folder "news", child "2", report "out.htm", phrase
    // "red car" and that date. The phrase ends at the next comma, so it cannot contain one.
    const std::size_t Comma = Value.find(',');
    if (Comma == std::string_view::npos) return std::nullopt;
    TFindContentsCommand C;
    const std::string Target = LowerAscii(Value.substr(0, Comma));
    std::string_view Rest = Value.substr(Comma + 1);
    const std::size_t Next = Rest.find(',');
    C.ReportFile = std::string(Rest.substr(0, Next));
    if (!C.ReportFile.empty() && Next != std::string_view::npos) {
        Rest = Rest.substr(Next + 1);
        const std::size_t Third = Rest.find(',');
        C.Phrase = std::string(Rest.substr(0, Third));
        if (Third != std::string_view::npos) C.Date = ReadCommandDate(Rest.substr(Third + 1));
    }
    const std::size_t Slash = Target.find('/');
    if (Slash != std::string::npos) {
        C.Folder = Target.substr(0, Slash);
        C.Child = Target.substr(Slash + 1);
    } else {
        // Without a slash the folder stays empty, which FindContentsTarget takes as the first root
        // folder.
        C.Child = Target;
    }
    return C;
}

// Reads month/day/year with an optional hour:minute[:second]. Text that does not fit gives 0,
// which SearchProjectFiles treats as no date. "3/14/24 9:05" splits into 3, 14, 24, 9, 5 and means
// 14 March 2024, 9:05.
TDateTime ReadCommandDate(std::string_view Text) {
    // Numbers between the separators "/" and ":" (a blank between the date and the time).
    std::vector<int> Parts;
    std::string_view S = TrimBlanks(Text);
    std::size_t I = 0;
    while (I < S.size()) {
        const std::size_t From = I;
        int V = 0;
        // At most five digits are taken, which keeps V small; a sixth is then no valid separator
        // and the text is refused.
        while (I < S.size() && std::isdigit(static_cast<unsigned char>(S[I])) && I - From < 5)
            V = V * 10 + (S[I++] - '0');
        if (I == From || Parts.size() == 6) return 0;
        Parts.push_back(V);
        if (I == S.size()) break;
        const bool Blank = S[I] == ' ';
        // A blank separates only the third number from the fourth, that is the date from the time.
        if (S[I] != '/' && S[I] != ':' && !(Blank && Parts.size() == 3)) return 0;
        ++I;
        while (Blank && I < S.size() && S[I] == ' ') ++I;
    }
    // Four numbers would be an hour without minutes, which is refused.
    if (Parts.size() != 3 && Parts.size() != 5 && Parts.size() != 6) return 0;
    int Year = Parts[2];
    // Two-digit years from 0 to 49 fall in 2000 to 2049, those from 50 to 99 in 1950 to 1999.
    if (Year < 100) Year += Year < 50 ? 2000 : 1900;
    TDateTime Date = 0, Time = 0;
    if (!TryEncodeDate(Year, Parts[0], Parts[1], Date)) return 0;
    if (Parts.size() > 3 &&
        !TryEncodeTime(Parts[3], Parts[4], Parts.size() > 5 ? Parts[5] : 0, 0, Time))
        return 0;
    return Date + Time;
}

TQBClass* FindContentsTarget(const TFindContentsCommand& C) {
    TDContainer* Folder = nullptr;
    if (!C.Folder.empty()) {
        Folder = FindFolderByName(C.Folder);
    } else if (!RootFolders().empty()) {
        Folder = RootFolders().front().get();
    }
    if (!Folder) return nullptr;
    if (C.Child == "all") return Folder;
    // Nine digits at most, so std::stoi below cannot overflow or throw.
    if (C.Child.empty() || C.Child.size() > 9 ||
        C.Child.find_first_not_of("0123456789") != std::string::npos)
        return nullptr;
    const int Index = std::stoi(C.Child);
    if (Index >= Folder->ChildCount()) return nullptr;
    // The number counts from 0, so "2" is the third child. A child that is a folder and not a
    // project gives null.
    return dynamic_cast<TDClass*>(Folder->Children[std::size_t(Index)].get());
}

namespace {

// One headless search: collects the rows on the main thread and ends itself with the report.
class THeadlessSearch {
public:
    using TDone = std::function<void(const std::vector<TFoundFile>&, bool, const std::string&)>;

    THeadlessSearch(TFindContentsCommand Command, TDone Done)
        : command_(std::move(Command)),
          done_(std::move(Done)),
          receiver_([this](TFinderEvent& E) { OnEvent(E); }) {}

    bool Start(std::vector<TSearchProject> Projects) {
        TContentSearchQuery Q;
        Q.Keywords = std::string(TrimBlanks(command_.Phrase));
        auto* F = new TFinder(std::move(Projects), std::move(Q), command_.Date, receiver_.Handle());
        // Set before Start, because the thread may be done before the next line runs. After a
        // successful start the finder is no longer ours to delete.
        F->SetFreeOnTerminate(true);
        if (F->Start()) return true;
        delete F;
        return false;
    }

private:
    void OnEvent(TFinderEvent& E) {
        if (E.Signal == TFinderSignal::Row) {
            // Rows are kept in the order they arrive, which is the order in the report.
            rows_.push_back(std::move(E.Row));
            return;
        }
        if (E.Signal != TFinderSignal::Finished) return;
        std::string Error;
        const bool Saved = SaveContentSearchReport(command_.ReportFile, rows_,
                                                   TrimBlanks(command_.Phrase),
                                                   TReportLinks::OfflinePaths, Error);
        // The callback and the rows move into locals, so Done uses nothing of this object, whose
        // deletion is queued next. The report must be saved before this, as it still reads rows_.
        TDone Done = std::move(done_);
        std::vector<TFoundFile> Rows = std::move(rows_);
        // The receiver goes after this handler has returned.
        Thread::Queue([this] { delete this; });
        if (Done) Done(Rows, Saved, Error);
    }

    TFindContentsCommand command_;
    TDone done_;
    std::vector<TFoundFile> rows_;
    // Declared last, so it is destroyed first, while the members its handler uses still exist.
    TToolReceiver<TFinderEvent> receiver_;
};

}  // namespace

bool StartContentSearchFromCommand(
    std::string_view Value,
    std::function<void(const std::vector<TFoundFile>&, bool, const std::string&)> Done) {
    // False means nothing was started and Done will not be called. After true, Done is called once
    // Finished arrives, with the rows, whether the report was saved, and the error text.
    const std::optional<TFindContentsCommand> C = ParseFindContents(Value);
    if (!C || C->ReportFile.empty()) return false;
    TQBClass* Target = FindContentsTarget(*C);
    if (!Target) return false;
    std::vector<TSearchProject> Projects;
    // A folder without projects is no failure: the worker finishes at once and a report without
    // rows is written.
    CollectSearchProjects(Target, Projects);
    auto* S = new THeadlessSearch(*C, std::move(Done));
    // From here the search owns itself and goes after its Finished event; only a failed start
    // leaves it to be deleted here.
    if (S->Start(std::move(Projects))) return true;
    delete S;
    return false;
}

}  // namespace tw
