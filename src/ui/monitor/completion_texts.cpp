/*
 * Works out what a finished run reports and starts, with functions that keep no state between
 * calls. The three readers of the URL map share one filter: the entry's text up to the first TAB
 * must name an existing file, and the two about a single run also compare its date with the run's
 * start. BuildMailNotice decides recipient, text and whether to send, but leaves the sending to
 * its caller. For the contents page, ContentsProjectsOf gathers projects from the tree and
 * ContentsPageHtml filters them and fills the template.
 */
#include "ui/monitor/completion_texts.h"

#include <algorithm>

#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/map_strings.h"
#include "foundation/safe_files.h"
#include "foundation/strsearch.h"
#include "foundation/web_util.h"
#include "engine/run_prepare.h"
#include "server/web_response.h"
#include "store/folder.h"
#include "store/local_to_url.h"
#include "store/project.h"
#include "tools/contents_page.h"

namespace tw {

using web::CsvField;
using web::HtmlEncode;

namespace {

// Bytes read from the head of a file to tell a moved-file stub and its target.
constexpr std::int64_t kStubHeadBytes = 2048;

// The local file name of a map entry: its text up to the first TAB.
std::string EntryFileName(const std::string& Entry) {
    // "C:\a.htm", a TAB and more text gives "C:\a.htm"; an entry without a TAB is the name as a
    // whole.
    const std::size_t Tab = Entry.find('\t');
    return Tab == std::string::npos ? Entry : Entry.substr(0, Tab);
}

// "D:\Web\" and "d:\web" are the same folder. An empty name matches nothing, not even another
// empty one, so a missing folder setting is never taken for the target.
bool SameFolder(std::string_view A, std::string_view B) {
    auto Cut = [](std::string_view S) {
        while (!S.empty() && (S.back() == '\\' || S.back() == '/')) S.remove_suffix(1);
        return LowerAscii(S);
    };
    return !A.empty() && !B.empty() && Cut(A) == Cut(B);
}

// Walks the tree depth first and appends to Out, so the projects keep the tree's order.
void CollectContents(const TDContainer& Folder, std::string_view Target,
                     std::vector<TContentsProject>& Out) {
    const bool FolderIsTarget = SameFolder(Folder.Dir, Target);
    for (const auto& C : Folder.Children) {
        if (const auto* Sub = dynamic_cast<const TDContainer*>(C.get())) {
            CollectContents(*Sub, Target, Out);
            continue;
        }
        auto* P = dynamic_cast<TDClass*>(C.get());
        if (!P) continue;
        // Two ways onto the list: the project's own folder is the target, or it has none and the
        // folder holding it has the target. A project with a different folder of its own stays out
        // even inside a matching folder.
        if (!(SameFolder(P->Dir, Target) || (FolderIsTarget && P->Dir.empty()))) continue;
        TContentsProject E;
        E.StartUrl = P->GetFirstUrl();
        E.LocalPath = P->GetStartPagePath(false);
        E.Caption = P->Caption;
        E.Description = P->Descr;
        E.UrlText = P->URL;
        E.LastStart = P->LastStart;
        E.LastEnd = P->LastEnd;
        Out.push_back(std::move(E));
    }
}

// Whether a start URL names something the contents page links to.
bool ListedStartUrl(std::string_view Url) {
    static const TextArray kSchemes = {"http://", "file://", "https://", "ftp://",
                                       "rtsp://", "mms://",  "mmst://",  "pnm://"};
    return PStrStartsWithAnyLower(std::string(Url).c_str(), kSchemes) &&
           Url.find("{:") == std::string_view::npos;
}

// Template with each placeholder replaced in one pass, so that a value holding a placeholder's
// name is never replaced again.
std::string FillTemplate(std::string_view Template,
                         const std::vector<std::pair<std::string_view, std::string>>& Values) {
    // Values go straight to Out, which is never scanned. With "%URL% %Caption%" and the caption
    // "%URL%", the second place shows the literal text "%URL%". A "%" that starts no known name is
    // copied as it is.
    std::string Out;
    std::size_t I = 0;
    while (I < Template.size()) {
        bool Done = false;
        if (Template[I] == '%') {
            for (const auto& [Name, Value] : Values) {
                if (Template.size() - I >= Name.size() &&
                    LowerAscii(Template.substr(I, Name.size())) == LowerAscii(Name)) {
                    Out += Value;
                    I += Name.size();
                    Done = true;
                    break;
                }
            }
        }
        if (!Done) Out += Template[I++];
    }
    return Out;
}

}  // namespace

// The range check comes first because the cast at the end relies on 1 to 3. With ReportMore 5,
// five files give no notice and six do; at kReportAlways even a run with no files gives one.
TNoticeKind CompletionNoticeKind(std::int32_t CompletionReport, std::int32_t ReportMore,
                                 std::int32_t Downloaded) {
    if (CompletionReport < 1 || CompletionReport > 3) return TNoticeKind::None;
    if (ReportMore < kReportAlways && ReportMore >= Downloaded) return TNoticeKind::None;
    return TNoticeKind(CompletionReport);
}

// The start must match exactly, including case. When no closing quote follows, everything left in
// Head is the target.
std::string MovedStubTarget(std::string_view Head) {
    if (Head.substr(0, kMovedStubStart.size()) != kMovedStubStart) return {};
    std::string_view Rest = Head.substr(kMovedStubStart.size());
    return std::string(Rest.substr(0, Rest.find('"')));
}

// A file that cannot be opened counts as no stub. Only its head is read, so large downloads cost
// little.
std::string MovedStubTargetOfFile(const std::string& FileName) {
    const FileHandle H = OpenFileRead(FileName);
    if (H == InvalidHandle) return {};
    const std::string Head = ReadStrFromHandle(H, kStubHeadBytes);
    CloseFile(H);
    return MovedStubTarget(Head);
}

std::string LoadedFilesListText(TMapStringsBase& Map, TDateTime RunStart, bool Csv) {
    std::string Out;
    // Without a start time no file can be assigned to the run, so only the closing line break is
    // written.
    if (RunStart > 0) {
        const std::int32_t N = Map.Count();
        std::string Entry;
        for (std::int32_t I = 0; I < N; ++I) {
            Map.Get(I, Entry);
            const std::string Name = EntryFileName(Entry);
            if (Name.empty() || !FileExistsNotDir(Name)) continue;
            // A file written exactly at RunStart still belongs to the run.
            if (GetFileDateTime(Name) < RunStart) continue;
            if (!Csv) {
                Out += Name;
            } else {
                Out += CsvField(Name);
                Out += ',';
                Out += CsvField(LocalFileToUrl(Name));
                // The stub check opens the file, so it is made for the CSV form only.
                if (const std::string Target = MovedStubTargetOfFile(Name); !Target.empty()) {
                    // The stub's target as a third field (" Moved to <target>").
                    Out += ',';
                    Out += CsvField(" Moved to " + Target);
                }
            }
            Out += "\r\n";
        }
    }
    Out += "\r\n";
    return Out;
}

std::vector<std::string> NewFilesOfRun(TMapStringsBase& Map, TDateTime RunStart) {
    std::vector<std::string> Out;
    std::string Entry;
    for (std::int32_t I = 0, N = Map.Count(); I < N; ++I) {
        Map.Get(I, Entry);
        const std::string Name = EntryFileName(Entry);
        if (Name.empty() || !FileExistsNotDir(Name) || GetFileDateTime(Name) < RunStart) continue;
        // Comes last because it has to open the file; the checks above need only the name and
        // date.
        if (!MovedStubTargetOfFile(Name).empty()) continue;
        Out.push_back(Name);
    }
    return Out;
}

// Has no time check, so files of earlier runs are exported as well.
std::string MapCsvText(TMapStringsBase& Map) {
    std::string Out;
    const std::int32_t N = Map.Count();
    std::string Entry;
    for (std::int32_t I = 0; I < N; ++I) {
        Map.Get(I, Entry);
        const std::string Name = EntryFileName(Entry);
        if (Name.empty() || !FileExistsNotDir(Name)) continue;
        Out += CsvField(Name);
        Out += ',';
        Out += CsvField(LocalFileToUrl(Name));
        Out += "\r\n";
    }
    return Out;
}

bool WriteCompletionFile(const std::string& FileName, std::string_view Text) {
    // Brings both spellings to the internal one, so looking for "\" alone finds the folder part.
    const std::string Name = FromSystemPath(FileName);
    const std::size_t Slash = Name.find_last_of('\\');
    // Refuses a bare name such as "list.txt" and a folder such as "C:\out\", since both a folder
    // and a file name are needed.
    if (Slash == std::string::npos || Slash + 1 >= Name.size()) return false;
    const std::string Folder = Name.substr(0, Slash + 1);
    // The result is not looked at here; the write below decides what the caller is told.
    ForceDirectoriesFull(Folder);
    return ReplaceFileBeneath(Folder, Name, Text);
}

std::vector<std::string> ProgramsAfterRun(const TDClass& Project) {
    std::vector<std::string> Out;
    if (!Project.RunAfter.empty()) Out.push_back(Project.RunAfter);
    // SSav chooses exactly one of the two, so at most two programs are returned, the unconditional
    // one first.
    const std::string& Next = Project.SSav > 0 ? Project.RunAfterSuccess : Project.RunAfterFailure;
    if (!Next.empty()) Out.push_back(Next);
    return Out;
}

std::vector<std::string> ProgramArgv(std::string_view ProgramText) {
    std::string Program(TrimBlanks(ProgramText));
    if (Program.empty()) return {};
    // An existing file is checked for before any splitting, so "C:\My Tools\run.exe" stays one
    // argument despite its blank. A leading quote takes precedence, because the quotes already
    // mark where the name ends.
    if (Program.front() == '"' || FileExistsNotDir(Program) || FileExistsNotDir(ToSystemPath(Program)))
        return Program.front() == '"' ? SplitProgramArguments(Program) : std::vector<std::string>{Program};
    std::string Params;
    // On success Program keeps just the program's name and Params the rest; otherwise the text is
    // split at blanks and its first word is the program.
    if (!SplitOffParams(Program, Params)) return SplitProgramArguments(Program);
    std::vector<std::string> Argv{Program};
    for (std::string& A : SplitProgramArguments(Params)) Argv.push_back(std::move(A));
    return Argv;
}

bool StartProgramText(std::string_view ProgramText) {
    std::vector<std::string> Argv = ProgramArgv(ProgramText);
    // A text of blanks gives an empty list, so the first element may be read only after the list
    // is checked.
    if (Argv.empty() || Argv[0].empty()) return false;
    // Only the program's name is converted; the arguments are passed on as ProgramArgv split them.
    Argv[0] = ToSystemPath(Argv[0]);
    return StartProgramDetached(Argv);
}

std::string RunAfterFailureText(std::string_view Program, std::string_view Caption) {
    return "Failed executing the " + std::string(Program) + " when finishing the download of the \"" +
           std::string(Caption) + "\" project.";
}

// Splits at the last "@" but at the first ":" of the credentials, so a user may contain "@" and a
// password ":". "a@b:c:d@h:25" gives user "a@b", password "c:d", host "h" and port 25.
TMailServer ParseMailServer(std::string_view SmtpHost) {
    TMailServer S;
    std::string_view Host = TrimBlanks(SmtpHost);
    if (const std::size_t At = Host.rfind('@'); At != std::string_view::npos) {
        const std::string_view Credentials = Host.substr(0, At);
        const std::size_t Colon = Credentials.find(':');
        S.User = std::string(Credentials.substr(0, Colon));
        if (Colon != std::string_view::npos) S.Password = std::string(Credentials.substr(Colon + 1));
        Host = Host.substr(At + 1);
    }
    if (const std::size_t Colon = Host.find(':'); Colon != std::string_view::npos) {
        std::int32_t Port = 0;
        bool Digits = Colon + 1 < Host.size();
        for (char C : Host.substr(Colon + 1)) {
            // Checking Port before it grows keeps it below 655360, so a long row of digits cannot
            // overflow.
            if (C < '0' || C > '9' || Port > 65535) {
                Digits = false;
                break;
            }
            Port = Port * 10 + (C - '0');
        }
        // An empty, non-numeric or too large port, such as "70000", becomes 0, the protocol's own,
        // and the host is still cut at the colon.
        S.Port = Digits && Port <= 65535 ? Port : 0;
        Host = Host.substr(0, Colon);
    }
    S.Host = std::string(Host);
    return S;
}

// The first matching line wins. Either line-break character ends a line, so CR LF only adds an
// empty line that matches nothing. "email=" with nothing after it answers an empty text with Found
// true, which differs from having no such line.
std::string EmailLineOf(std::string_view UrlText, bool& Found) {
    Found = false;
    std::size_t At = 0;
    while (At <= UrlText.size()) {
        const std::size_t End = UrlText.find_first_of("\r\n", At);
        const std::string_view Line =
            UrlText.substr(At, End == std::string_view::npos ? std::string_view::npos : End - At);
        if (StartsWithLower(Line, "email=")) {
            Found = true;
            return std::string(TrimBlanks(Line.substr(6)));
        }
        if (End == std::string_view::npos) break;
        At = End + 1;
    }
    return {};
}

TMailNotice BuildMailNotice(TNoticeKind Kind, std::string_view ReportString, bool ReportStats,
                            bool ReportDetailed, std::int32_t ReportMore, const TNoticeRun& Run) {
    TMailNotice M;
    // For other kinds or an empty ReportString the notice stays blank, with Send false.
    if ((Kind != TNoticeKind::Mail && Kind != TNoticeKind::Pager) || ReportString.empty()) return M;
    const bool Mail = Kind == TNoticeKind::Mail;
    M.Subject = Run.Stopped ? "Download stopped notice" : "Download completion notice";
    if (Mail && ReportStats) M.Subject += ": " + Run.Caption;
    M.Body = "Project download complete: " + Run.Caption + "\r\n\r\n";
    if (Mail && ReportStats) {
        M.Body += "Download statistics:\r\n";
        for (const auto& L : Run.StatisticsLines) M.Body += L + "\r\n";
        M.Body += "\r\n\r\n";
    }
    if (Mail && ReportDetailed) {
        M.Body += "New or updated files:\r\n";
        for (const auto& F : Run.NewFiles) M.Body += "file://" + F + "\r\n";
        M.Body += "\r\n";
    }
    if (Mail) {
        bool Found = false;
        const std::string Own = EmailLineOf(Run.UrlText, Found);
        // The project's own line replaces the general address even when it is empty, which leaves
        // no recipient and so turns the mail off for that project.
        M.Recipient = Found ? Own : std::string(ReportString);
    } else {
        M.Recipient = std::string(ReportString) + std::string(kPagerMailDomain);
    }
    // Only a detailed mail is held back by the count: with ReportMore 3, three new files send
    // nothing and four do. The count is compared as a signed 64-bit number, because a negative
    // ReportMore would turn huge in an unsigned comparison.
    M.Send = !M.Recipient.empty() &&
             (!Mail || !ReportDetailed || ReportMore >= kReportAlways ||
              std::int64_t(Run.NewFiles.size()) > ReportMore);
    return M;
}

std::vector<TContentsProject> ContentsProjectsOf(const std::vector<TDContainer*>& Roots,
                                                 std::string_view Folder) {
    std::vector<TContentsProject> Out;
    // A null root is skipped; the others are searched in the order given.
    for (const TDContainer* R : Roots)
        if (R) CollectContents(*R, Folder, Out);
    return Out;
}

std::string ContentsPageHtml(std::string_view Title, std::string_view ProjectsWord,
                             std::string_view EntryTemplate,
                             const std::vector<TContentsProject>& Projects) {
    const std::string Heading = std::string(Title) + " " + std::string(ProjectsWord);
    std::string Page = "<html><head><title>" + HtmlEncode(Heading) +
                       "</title></head><body bgcolor=\"white\"><font face=\"Arial\" size=\"2\"><b>" +
                       HtmlEncode(Heading) + ":</b><p><ul>";
    int Listed = 0;
    for (const auto& P : Projects) {
        if (!ListedStartUrl(P.StartUrl)) continue;
        // Values are escaped here and the template is not, so its markup works while a caption
        // such as "a<b" shows as text.
        const std::vector<std::pair<std::string_view, std::string>> Values = {
            {"%URL%", HtmlEncode(P.LocalPath)},
            {"%Caption%", HtmlEncode(P.Caption)},
            {"%Description%", HtmlEncode(P.Description)},
            {"%OriginalURL%", HtmlEncode(P.UrlText)},
            {"%DownloadStart%", HtmlEncode(ContentsTimeText(P.LastStart))},
            {"%DownloadEnd%", HtmlEncode(ContentsTimeText(P.LastEnd))},
        };
        Page += "<ContentsBody>\r\n" + FillTemplate(EntryTemplate, Values) + "\r\n</ContentsBody>\r\n";
        ++Listed;
    }
    // Counts listed entries, since Projects may hold only ones that were filtered out; the page
    // begun above is then dropped.
    if (Listed == 0) return {};
    Page += "</ul></font></body></html>\r\n<ContentsFile />\r\n";
    return Page;
}

}  // namespace tw
