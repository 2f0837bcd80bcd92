/*
 * Builds the server's own pages as text: start page, project list, project details, report,
 * tutorials and confirmation form. Apart from the template-based start page, an HTML page is
 * PageHeader, table rows and PageTail in that order, because the header leaves a table open. The
 * list, details and report read the live project tree without locking it, so the caller must make
 * sure that it doesn't change meanwhile. The partly filled start template and the parsed tutorials
 * are kept under gPagesMutex and reused by later requests.
 */
#include "server/web_pages.h"

#include <charconv>
#include <cmath>
#include <mutex>
#include <random>

#include "engine/queue_manager.h"
#include "foundation/datetime.h"
#include "foundation/strsearch.h"
#include "foundation/thread_random.h"
#include "server/web_builtin.h"
#include "server/web_response.h"
#include "server/web_security.h"
#include "server/web_server.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/local_path.h"
#include "store/project.h"

namespace tw::web {

namespace {

std::string Replace(std::string_view S, std::string_view Old, std::string_view New) {
    return FastStringReplace(S, Old, New, rfReplaceAll);
}

// The text may hold several lines; without a line break, find_first_of gives npos and the whole
// text is taken.
std::string FirstLine(std::string_view Text) {
    return std::string(TrimBlanks(Text.substr(0, Text.find_first_of("\r\n"))));
}

// The starting URL of a project and its path in the store.
std::string StartUrl(const TDClass& P) { return FirstLine(P.URL); }
// Url is taken by value because UrlToLocalPath rewrites it in place.
std::string StorePath(std::string Url) {
    UrlToLocalPath(Url, true);
    return Url;
}

std::string DateTimeText(TDateTime T) { return FormatStoredDateTime(T); }

// A folder caption as the first segment of a store address.
std::string SegmentForUrl(std::string_view Caption) {
    // Escapes the characters that would end or split the segment, and "%" itself so that decoding
    // gives the caption back. A space, 0x20, becomes "%20"; bytes from 0x80 up pass unchanged. The
    // loop variable must be unsigned, since a negative char would pass the "<= 0x20" test and
    // index kHex out of range.
    static const char* const kHex = "0123456789ABCDEF";
    std::string Out;
    for (unsigned char C : Caption) {
        if (C <= 0x20 || C == '%' || C == '/' || C == '\\' || C == '?' || C == '#' || C == '"' ||
            C == 0x7F)
            Out.append("%").append(1, kHex[C >> 4]).append(1, kHex[C & 15]);
        else
            Out += char(C);
    }
    return Out;
}

// The address of a project's start page in the store.
std::string BrowseAddress(std::string_view FolderCaption, const std::string& Url) {
    // The folder caption comes first because the store lookup takes the first segment as the name
    // of a folder or project.
    return StoreOrigin(WebServerPort()) + "/" + SegmentForUrl(FolderCaption) + "/" + StorePath(Url);
}

// "d days hh:nn:ss" of a span in days.
std::string SpanText(double Days) {
    // 1.5 days gives Whole = 1 and 0.5 * 86400 = 43200 seconds, shown as "1 days 12:00:00".
    const std::int64_t Whole = std::int64_t(std::floor(Days));
    std::int64_t Seconds = std::int64_t(std::llround((Days - double(Whole)) * 86400.0));
    // Rounding can reach a full day, for instance from 86399.9 seconds; capping it shows 23:59:59
    // instead of 24:00:00.
    if (Seconds >= 86400) Seconds = 86399;
    char Buf[64];
    std::snprintf(Buf, sizeof Buf, "%lld days %02lld:%02lld:%02lld", static_cast<long long>(Whole),
                  static_cast<long long>(Seconds / 3600), static_cast<long long>(Seconds / 60 % 60),
                  static_cast<long long>(Seconds % 60));
    return Buf;
}

// ---- Tips of the start page ----

std::vector<std::string> Tips() {
    // One tip per line. Blank lines are dropped and so don't count in the tip numbers that the
    // start page uses.
    std::vector<std::string> Out;
    const std::string& Text = ServerDataFile("tips.txt");
    std::size_t From = 0;
    while (From < Text.size()) {
        std::size_t End = Text.find('\n', From);
        if (End == std::string::npos) End = Text.size();
        const std::string_view Line = TrimBlanks(std::string_view(Text).substr(From, End - From));
        if (!Line.empty()) Out.emplace_back(Line);
        From = End + 1;
    }
    return Out;
}

std::mutex gPagesMutex;
std::string gStartCache;      // the filled start template (guarded by gPagesMutex)
bool gTutorialsRead = false;  // guarded by gPagesMutex
// Filled once under the lock and not changed afterwards, which is why Tutorials() can hand out a
// reference that is read without the lock.
TTutorials gTutorials;

// A separate flag records the reading, so a file that yields no sections isn't parsed again on
// each call.
const TTutorials& Tutorials() {
    std::lock_guard<std::mutex> Lock(gPagesMutex);
    if (!gTutorialsRead) {
        gTutorials = ParseTutorials(ServerDataFile("tutorials.xml"));
        gTutorialsRead = true;
    }
    return gTutorials;
}

// ---- Project list ----

struct TNodeWalk {
    std::int32_t Index = 0;  // absolute index of the next node (pre-order over all nodes)
};

// Counts the folder itself and everything beneath it. A folder with two projects and a sub-folder
// holding one project gives 1 + 2 + (1 + 1) = 5. ListNodes uses this count to number the nodes
// after a folder.
std::int32_t CountNodes(const TDContainer& F) {
    std::int32_t N = 1;
    for (const auto& C : F.Children) {
        if (auto* Sub = dynamic_cast<const TDContainer*>(C.get()))
            N += CountNodes(*Sub);
        else
            ++N;
    }
    return N;
}

std::string Spacers(int Depth) {
    std::string S;
    for (int I = 0; I < Depth; ++I) S += "<img src=\"empty2.gif\" align=absmiddle>&nbsp;";
    return S;
}

// Writes the rows in pre-order, with Index running on through the recursion as each node's
// absolute number. N is the node to show: folders on the way to it are opened, the others stay
// closed. It is a template because the root list and a folder's children are different vector
// types.
template <typename Node>
void ListNodes(const std::vector<Node>& Nodes, int Depth, std::int32_t N, std::int32_t& Index,
               std::string& Out) {
    for (std::size_t I = 0; I < Nodes.size(); ++I) {
        const std::int32_t Mine = Index;
        const TQBClass* Q = Nodes[I].get();
        if (auto* F = dynamic_cast<const TDContainer*>(Q)) {
            // The first number after the folder's subtree: a folder at 3 with 5 nodes gives 8.
            const std::int32_t Next = Mine + CountNodes(*F);
            // That folder opens for N from 3 to 7. The last node of a level has no upper limit, so
            // a number past the end of the tree opens the last folder instead of none.
            const bool Open = N >= Mine && (I + 1 == Nodes.size() || N < Next);
            Out += "<tr><td class=title>" + Spacers(Depth) + "<img src=\"" +
                   (Open ? "folder2.gif" : "folderc2.gif") +
                   "\" align=absmiddle>&nbsp;<a href=\"projects.htm?" + std::to_string(Mine) +
                   "#current\" class=pu>" + HtmlEncode(ShortName(F->Caption, 80)) +
                   "</a>&nbsp;</td></tr>";
            // The target of the "#current" in the links, so the browser scrolls to the chosen row.
            if (Mine == N) Out += "<a name=\"current\">";
            Out += "\r\n";
            ++Index;
            // The children of a closed folder aren't written, but their numbers must still be
            // skipped, or the links of all later rows would point to the wrong nodes.
            if (Open)
                ListNodes(F->Children, Depth + 1, N, Index, Out);
            else
                Index = Next;
        } else if (auto* P = dynamic_cast<const TDClass*>(Q)) {
            Out += "<tr><td class=title>" + Spacers(Depth) +
                   "<img src=\"empty2.gif\" align=absmiddle>&nbsp;<a href=\"project.htm?" +
                   std::to_string(P->IID) + "\" class=pu>" + HtmlEncode(ShortName(P->Caption, 80)) +
                   "</a></td></tr>";
            if (Mine == N) Out += "<a name=\"current\">";
            Out += "\r\n";
            ++Index;
        }
    }
}

// ---- Report ----

std::string ScheduleText(const TDClass& P) {
    // Pads the minute but not the hour: 9 and 5 give "9:05".
    auto Time = [&] {
        std::string M = std::to_string(P.Minute);
        if (M.size() == 1) M = "0" + M;
        return std::to_string(P.Hour) + ":" + M;
    };
    switch (P.When) {
        case 1:
            return Time();
        case 2: {
            int Day = P.Weekday;
            // With bit 0x100 set, Weekday is a mask of days in bits 0 to 6, otherwise a plain day
            // number. Only the lowest day of a mask is shown: 0x114 holds bits 2 and 4, so Day
            // becomes 2.
            if (Day & 0x100) {
                int Lowest = 0;
                for (int B = 0; B < 7; ++B)
                    if (Day & (1 << B)) {
                        Lowest = B;
                        break;
                    }
                Day = Lowest;
            }
            // ShortDayName gets a number from 1 to 7: day 0 maps to 1, day 6 to 7, and a 7 wraps
            // round to 1.
            return ShortDayName(Day % 7 + 1) + ", " + Time();
        }
        case 3:
            return "Day " + std::to_string(P.Day) + ", " + Time();
        case 4:
            return ShortMonthName(P.Month) + " Day " + std::to_string(P.Day) + ", " + Time();
        // An unscheduled project gives an empty text, which the HTML report replaces with a space
        // so that the cell keeps its border.
        default:
            return {};
    }
}

// Writes the folder's own projects first and closes the table before going into the sub-folders,
// so each folder gets a table of its own rather than a nested one. In CSV there is no folder
// heading; the caption is repeated in the first field of each row.
void ReportFolder(const TDContainer& F, bool Csv, std::string& Out) {
    if (!Csv)
        Out += "<p><img src=\"folderc2.gif\"><B>" + HtmlEncode(F.Caption) +
               "</B><p><table border=1 CELLSPACING=0 CELLPADDING=1><tr><td>Project</td>"
               "<td>Status</td><td>Starting URL</td><td>Size</td><td>Files</td><td>Elapsed "
               "time</td><td>Speed</td><td>Scheduled</td></tr>\r\n";
    for (const auto& C : F.Children) {
        const auto* P = dynamic_cast<const TDClass*>(C.get());
        if (!P) continue;
        const std::string Url = StartUrl(*P);
        std::string Status;
        // An end that isn't later than the start means the run hasn't finished, so "Loading" takes
        // precedence over "Stopped".
        if (P->LastStart != 0)
            Status = DateTimeText(P->LastStart) +
                     (P->LastEnd <= P->LastStart ? " - Loading" : P->Stopped ? " - Stopped" : " - Loaded");
        else
            Status = "Project was not downloaded.";
        const std::string Size = GroupDigits(std::to_string(P->SSiz));
        const std::string Files = GroupDigits(std::to_string(P->SSav));
        // Span is in days and is zero or negative while a run is unfinished. The "Span > 0" tests
        // below keep it from being formatted and from becoming the divisor of the speed.
        const double Span = P->LastEnd - P->LastStart;
        const std::string Schedule = ScheduleText(*P);
        if (Csv) {
            // Every field quoted where it must be: a size of 1,000 stays one field.
            Out += CsvField(F.Caption) + "," + CsvField(ShortName(P->Caption, 50)) + "," +
                   CsvField(Status) + "," + CsvField(ShortName(Url, 50)) + "," + CsvField(Size) +
                   "," + CsvField(Files) + ",";
            // Bytes divided by seconds: 8640000 bytes in 0.01 day, which is 864 seconds, give
            // 10000 bytes/sec. The other branch writes two empty fields, so the row keeps its nine
            // columns.
            if (Span > 0)
                Out += CsvField(SpanText(Span)) + "," +
                       std::to_string(std::int64_t(double(P->SSiz) / (Span * 86400.0))) + " bytes/sec,";
            else
                Out += ",,";
            Out += CsvField(Schedule) + "\r\n";
        } else {
            Out += "<tr><td><img src=\"" + ProjectStatusIcon(*P) +
                   "\" border=0 width=16 height=16 align=absmiddle>&nbsp;<a href=\"" +
                   HtmlEncode(BrowseAddress(F.Caption, Url)) + "\" TITLE=\"" + HtmlEncode(P->Caption) +
                   "\">" + HtmlEncode(ShortName(P->Caption, 50)) + "</a></td><td>" +
                   HtmlEncode(Status) + "</td><td><a href=\"" + HtmlEncode(Url) + "\" TITLE=\"" +
                   HtmlEncode(Url) + "\">" + HtmlEncode(ShortName(Url, 50)) +
                   "</a></td><td align=right>" + Size + "</td><td align=right>" + Files + "</td><td>";
            if (Span > 0)
                Out += SpanText(Span) + "</td><td>" +
                       std::to_string(std::int64_t(double(P->SSiz) / (Span * 86400.0))) +
                       " bytes/sec</td>";
            else
                Out += "&nbsp;</td><td>&nbsp;</td>";
            Out += "<td>" + (Schedule.empty() ? std::string("&nbsp;") : HtmlEncode(Schedule)) +
                   "</td></tr>";
        }
    }
    if (!Csv) Out += "</table>";
    for (const auto& C : F.Children)
        if (auto* Sub = dynamic_cast<const TDContainer*>(C.get())) ReportFolder(*Sub, Csv, Out);
}

}  // namespace

// Leaves a table open, so what follows must be table rows and then PageTail. The menu links are
// relative, so they lead to the right pages only if the page is served from the same directory as
// its targets; images and the style sheet start at the server's root.
std::string PageHeader(std::string_view PageName) {
    return "<!DOCTYPE html>\r\n<HTML><HEAD><meta charset=\"utf-8\"><TITLE>" +
           std::string(kProductTitle) + " " + HtmlEncode(PageName) +
           "</TITLE>\r\n<link rel=\"stylesheet\" href=\"/zq.css\">\r\n<style>\r\n"
           ".title{font:bold 10pt Arial,sans-serif}\r\n"
           ".titleu{font:bold 11pt Arial,sans-serif;color:#fff;background:#3b6ea5}\r\n"
           ".project{font:9pt Arial,sans-serif}\r\n"
           ".projectURL{font:bold 9pt Arial,sans-serif;color:#1a4f8b}\r\n"
           ".pu{color:#1a4f8b;text-decoration:none}\r\n"
           ".ph{font:bold 14pt Arial,sans-serif}\r\n</style></HEAD>\r\n"
           "<BODY leftmargin=0 topmargin=0>\r\n<table width=100% cellspacing=0 cellpadding=0>"
           "<tr><td><img src=\"/zq_start_01.gif\" alt=\"\"></td><td align=right><a href=\"http://" +
           std::string(kMakerHost) + "/\"><img src=\"/brv-logo.gif\" border=0 alt=\"" +
           std::string(kMakerName) + " Corporation\"></a></td></tr>\r\n"
           "<tr><td colspan=2 class=ph>" + std::string(kProductName) +
           "</td></tr>\r\n<tr><td colspan=2 class=title><a href=\"./\" class=pu>Home</a> | "
           "<a href=\"wizard.htm\" class=pu>New Project</a> | <a href=\"projects.htm\" "
           "class=pu>Projects</a> | <a href=\"report.htm\" class=pu>Report</a> | <a "
           "href=\"tutorials.htm\" class=pu>Tutorials</a></td></tr></table>\r\n"
           "<table width=100% cellspacing=0 cellpadding=4><!-- Projects placeholder-->\r\n";
}

std::string PageTail() { return "</table>\r\n</BODY>\r\n</HTML>"; }

std::string StyleSheetPage() {
    return "body,td,p,li{font-family:Arial,Helvetica,sans-serif;font-size:10pt}\r\n"
           "a:link{color:#1a4f8b}\r\na:visited{color:#5a3f8b}\r\na:hover{color:#c03000}\r\n"
           ".graytext{color:#777}\r\n.blacktext{color:#000}\r\n"
           "h1{font-size:16pt}\r\nh2{font-size:14pt}\r\nh3{font-size:12pt}\r\n"
           "input,select,textarea{font-family:Arial,Helvetica,sans-serif;font-size:10pt}\r\n"
           ".button{font-weight:bold;padding:2px 10px}\r\n";
}

// Picks a code by precedence: running or queued, scheduled, downloaded before, not loaded. Two
// later tests can override that choice.
std::string ProjectStatusIcon(const TDClass& P) {
    int Code;
    const TQueueManager* M = QueueManager();
    // Without a queue manager the project counts as running, not paused.
    if (P.Running.load() || P.QueuedCount.load() > 0)
        Code = (M && M->Paused) ? 30 : 28;
    else if (P.When > 0)
        Code = 29;
    else if (P.LastStart > 0)
        Code = 0;
    else
        Code = 31;
    // Applies only to a downloaded project without a schedule: nothing arrived, nothing was
    // unchanged or aborted, and there was exactly one failure. With two failures the normal icon
    // remains.
    if (Code == 0 && P.S200 + P.S304 + P.SAbr == 0 && P.S400 + P.SErr == 1) Code = 32;
    // Comes last, so a stopped project shows this icon even if it is queued or scheduled.
    if (P.Stopped) Code = 33;
    switch (Code) {
        case 28: return "/running.gif";
        case 29: return "/scheduled.gif";
        case 30: return "/pause.gif";
        case 31: return "/notloaded.gif";
        case 32: return "/warning.gif";
        case 33: return "/stopped.gif";
        default: return "/browse.gif";
    }
}

// Completes a copy of the cached template with a tip, the visible blocks and the run token. The
// tip is the one the address asks for with "tip=", or a random one if that number is missing,
// malformed or out of range.
std::string BuildStartPage(std::string_view Target) {
    std::string Page;
    {
        std::lock_guard<std::mutex> Lock(gPagesMutex);
        // The product names don't change between requests, so they are filled in once. If the
        // template is empty, the cache stays empty and the file is asked for again next time.
        if (gStartCache.empty()) {
            const std::string& T = ServerDataFile("start.htm");
            gStartCache = Replace(Replace(T, "%TITLE%", kProductTitle), "%ZqNAME%", kProductName);
        }
        Page = gStartCache;
    }
    // Without a template the project list serves as the start page, with node 0 as the current
    // one.
    if (Page.empty()) return BuildProjectsPage(0);
    const std::vector<std::string> TipList = Tips();
    const std::int32_t Count = std::int32_t(TipList.size());
    std::int32_t Tip = -1;
    if (const std::size_t At = Target.find("tip="); At != std::string_view::npos) {
        // When no "&" follows, the length is computed from npos and is still huge, so substr takes
        // the rest of the text. In "tip=3&x" it is 5 - 0 - 4 = 1, giving "3".
        const std::string_view V = Target.substr(At + 4, Target.find('&', At) - At - 4);
        std::int32_t N = 0;
        const auto [End, Err] = std::from_chars(V.data(), V.data() + V.size(), N);
        // The whole value must be a number; "3x" leaves Tip at -1, which leads to a random tip.
        if (!V.empty() && Err == std::errc() && End == V.data() + V.size()) Tip = N;
    }
    if (Count > 0 && (Tip < 0 || Tip >= Count)) {
        Tip = std::int32_t(std::uniform_int_distribution<int>(0, Count - 1)(ThreadRandom()));
    }
    const std::string TipText = Count > 0 ? Replace(TipList[std::size_t(Tip)], "||", "<BR>") : "";
    Page = Replace(Page, "%TIP%", TipText);
    // The neighbours wrap round: with 5 tips, tip 0 has 4 before it and tip 4 has 0 after it.
    Page = Replace(Page, "%PREVTIP%", std::to_string(Tip - 1 < 0 ? Count - 1 : Tip - 1));
    Page = Replace(Page, "%NEXTTIP%", std::to_string(Tip + 1 >= Count ? 0 : Tip + 1));
    const bool Shown = ShowWelcomePage();
    // A block is hidden by turning its BEGIN and END markers into HTML comment signs. Shown hides
    // the START block and otherwise NOSTART is hidden, so one of the two stays visible.
    for (const auto& [Marker, Hidden] :
         {std::pair<std::string_view, bool>{"START", Shown}, {"NOSTART", !Shown}}) {
        const std::string Begin = "%" + std::string(Marker) + "BEGIN%";
        const std::string End = "%" + std::string(Marker) + "END%";
        Page = Replace(Page, Begin, Hidden ? "<!--" : "");
        Page = Replace(Page, End, Hidden ? "-->" : "");
    }
    // The token goes into this request's copy and not into the cached template.
    return Replace(Page, "%TOKEN%", RunToken());
}

std::string BuildProjectsPage(std::int32_t N) {
    std::string Rows;
    std::int32_t Index = 0;
    ListNodes(RootFolders(), 0, N, Index, Rows);
    return PageHeader("Projects") + Rows + PageTail();
}

// An unknown IID gives a page with a header and no content rather than an error. A project without
// a parent folder gets an empty first segment in its browse address.
std::string BuildProjectPage(std::int32_t IID) {
    std::string Body;
    if (const TDClass* P = FindProjectById(IID)) {
        const std::string Url = StartUrl(*P);
        const std::string Folder = P->ParentFolder ? P->ParentFolder->Caption : std::string();
        Body += "<tr><td class=project><p><b>Project:</b> " + HtmlEncode(P->Caption) +
                "<p><a href=\"" + HtmlEncode(BrowseAddress(Folder, Url)) +
                "\" class=\"pu\" target=_top>Browse the Project offline</a><p>\r\n<b>Online "
                "URL:</b> <a href=\"" + HtmlEncode(Url) + "\" class=\"pu\" target=_top>" +
                HtmlEncode(Url) + "</a><p>\r\n";
        if (!P->Exported.empty()) Body += "Exported on: " + HtmlEncode(P->Exported) + "<p>";
        if (P->LastStart != 0) {
            Body += "<b>Download last time started:</b> " + DateTimeText(P->LastStart) + "<br>";
            if (P->LastEnd > P->LastStart) {
                const double Span = P->LastEnd - P->LastStart;
                Body += "<b>Finished:</b> " + DateTimeText(P->LastEnd) + "<br><b>Elapsed time:</b> " +
                        SpanText(Span);
                // Cut to whole seconds, so a run of half a second gives 0; the test below then
                // leaves out the speed instead of dividing by zero.
                const std::int64_t Seconds = std::int64_t(Span * 86400.0);
                if (P->SSiz > 0 && Seconds > 0)
                    Body += "<br><b>Average speed:</b> " + std::to_string(P->SSiz / Seconds) +
                            " bytes/sec";
                Body += ".<p>";
            } else {
                Body += "<b>Still downloading...</b><p>";
            }
        } else {
            Body += "<b>Project was not downloaded.</b><p>";
        }
        // Value is inserted unencoded, which is fine for the texts built from numbers that are
        // passed here. Anything else would need HtmlEncode first.
        auto Row = [](std::string_view Label, const std::string& Value) {
            return "<tr><td><b>" + std::string(Label) + "</b></td><td> " + Value + "</td></tr>";
        };
        // The size in MBytes is an integer division and rounds down: 1500000 bytes are shown as 1.
        Body += "<b>Last Download statistics:</b><br><table>" + Row("Downloaded files:", std::to_string(P->S200)) +
                Row("Not modified:", std::to_string(P->S304)) + Row("Parsed files:", std::to_string(P->SPar)) +
                Row("Not found:", std::to_string(P->S400)) +
                Row("Error while downloading:", std::to_string(P->SErr)) +
                Row("Aborted/Limited:", std::to_string(P->SAbr)) +
                Row("Downloaded files size:", std::to_string(P->SSiz) + " bytes (" +
                                                  std::to_string(P->SSiz / 1024 / 1024) + " MBytes) ") +
                "</table></td></tr>";
    }
    return PageHeader("Project") + Body + PageTail();
}

std::string BuildReport(bool AsCsv) {
    std::string Out;
    // The column names must stay in the order in which ReportFolder writes its fields. The HTML
    // branch opens a table cell that holds all the folder tables and is closed after the loop.
    if (AsCsv)
        Out = "Folder,Project,Status,Starting URL,Size,Files,Elapsed time,Speed,Scheduled\r\n";
    else
        Out = PageHeader("Projects Report") + "<tr><td><p><a href=\"report.csv\">Save in CSV format</a><p>";
    for (const auto& F : RootFolders()) ReportFolder(*F, AsCsv, Out);
    if (!AsCsv) Out += "<p><a href=\"report.csv\">Save in CSV format</a><p></td></tr>" + PageTail();
    return Out;
}

namespace {

// A negative N lists the sections of the given type; any other N shows a single article. Type
// filters only the list.
std::string TutorialsBody(std::int32_t N, std::int32_t Type, bool Small) {
    const TTutorials& T = Tutorials();
    std::string Body;
    if (N < 0) {
        // S counts the sections of both types, so an article has the same number whichever list it
        // appears in.
        for (std::size_t S = 0; S < T.Sections.size(); ++S) {
            const auto& Sec = T.Sections[S];
            if (Sec.Type != Type) continue;
            Body += "<tr>\r\n  <td width=100% height=24 class=titleu>&nbsp;" + Sec.Title +
                    "&nbsp;</td>\r\n</tr>\r\n<tr>\r\n  <td width=100% class=project>\r\n    <ul>\r\n";
            for (std::size_t J = 0; J < Sec.Items.size(); ++J)
                Body += "          <li><B><a class=projectURL href=\"tutorials.htm?" +
                        std::to_string(S * 100 + J) + "\">" + Sec.Items[J].Title +
                        "</a></B><br>\r\n          <small>\r\n                "
                        "<B>Description:</B><br>\r\n                  <font color=\"#444444\">\r\n"
                        "                  " + Sec.Items[J].Description +
                        "\r\n                  </font>\r\n          </small>\r\n";
            Body += "   </ul>\r\n  </td>\r\n</tr>\r\n";
        }
        return Body;
    }
    // Reverses the S * 100 + J of the links: 203 is item 3 of section 2. The numbers are unique
    // only while a section has at most 100 items. A number that names no article gives an empty
    // body.
    const std::size_t S = std::size_t(N / 100), J = std::size_t(N % 100);
    if (S < T.Sections.size() && J < T.Sections[S].Items.size()) {
        std::string Text;
        for (const std::string& L : T.Sections[S].Items[J].Lines) Text += L + "\r\n";
        Body = "<tr><td class=project>" + (Small ? "<small>" + Text + "</small>" : Text) + "</td></tr>";
    }
    return Body;
}

}  // namespace

std::string BuildTutorialsPage(std::int32_t N) {
    return PageHeader("Tutorials") + TutorialsBody(N, 0, false) + PageTail();
}

std::string BuildTroubleshootingPage(std::int32_t N) {
    return PageHeader("Troubleshooting") + TutorialsBody(N, 1, true) + PageTail();
}

// The form posts back to Target with the run token in a hidden field, so the confirmed request can
// be told from a plain link to the same address.
std::string ConfirmPage(std::string_view Target, std::string_view What) {
    return PageHeader("Confirm") +
           "<tr><td class=project><form method=\"post\" action=\"" + HtmlEncode(Target) +
           "\"><input type=\"hidden\" name=\"" + std::string(kTokenField) + "\" value=\"" +
           RunToken() + "\"><p>" + HtmlEncode(What) +
           "?</p><p><button type=\"submit\" class=\"button\">Confirm</button></p></form>"
           "</td></tr>" + PageTail();
}

// Searches a lowered copy but cuts the value from Text, so the value keeps its case. The name must
// stand at the start or follow a blank, quote or angle bracket, which keeps "subtitle=" from
// matching "title". The "=" must follow directly; "title =" isn't recognised.
std::string TagAttributeValue(std::string_view Text, std::size_t From, std::string_view Name) {
    const std::string Lower = LowerAscii(Text);
    const std::string Key = LowerAscii(Name);
    for (std::size_t At = Lower.find(Key, From); At != std::string::npos; At = Lower.find(Key, At + 1)) {
        const unsigned char Before = At == 0 ? ' ' : static_cast<unsigned char>(Lower[At - 1]);
        if (!(Before <= 0x20 || Before == '"' || Before == '\'' || Before == '<' || Before == '>'))
            continue;
        std::size_t P = At + Key.size();
        if (P >= Lower.size() || Lower[P] != '=') continue;
        ++P;
        if (P < Text.size() && (Text[P] == '"' || Text[P] == '\'')) {
            // For title="A b" the quotes stand at 6 and 10, so 3 characters from 7 on are taken.
            // Without a closing quote the value runs to the end of the text.
            const std::size_t End = Text.find(Text[P], P + 1);
            return std::string(Text.substr(P + 1, End == std::string_view::npos ? Text.npos : End - P - 1));
        }
        // An unquoted value ends at a blank, a control character or an angle bracket.
        std::size_t End = P;
        while (End < Text.size() && static_cast<unsigned char>(Text[End]) > 0x20 &&
               Text[End] != '<' && Text[End] != '>')
            ++End;
        return std::string(Text.substr(P, End - P));
    }
    return {};
}

// Scans for known tags rather than parsing XML: entities aren't decoded, and other tags inside an
// article stay in its text. Positions are found in a lowered copy and used on Text, which works
// because lowering ASCII letters keeps the length. Without the opening tutorials tag the result is
// empty.
TTutorials ParseTutorials(std::string_view Text) {
    TTutorials T;
    const std::string Lower = LowerAscii(Text);
    std::size_t P = Lower.find("<tutorials>");
    if (P == std::string::npos) return T;
    // Fills in the product names in an item's title, description and content; section titles are
    // taken as they are.
    auto Names = [](std::string S) {
        return Replace(Replace(S, "%ZqNAME%", kProductName), "%TITLE%", kProductTitle);
    };
    for (;;) {
        const std::size_t Sec = Lower.find("<section", P);
        if (Sec == std::string::npos) break;
        const std::size_t SecTagEnd = Lower.find('>', Sec);
        if (SecTagEnd == std::string::npos) break;
        const std::string_view SecTag = Text.substr(Sec, SecTagEnd - Sec);
        TTutorials::Section S;
        S.Title = TagAttributeValue(SecTag, 0, "title");
        const std::string Type = TagAttributeValue(SecTag, 0, "type");
        S.Type = Type == "1" ? 1 : 0;
        std::size_t SecEnd = Lower.find("</section", SecTagEnd);
        // An unclosed section extends to the end of the file.
        if (SecEnd == std::string::npos) SecEnd = Lower.size();
        std::size_t Q = SecTagEnd;
        for (;;) {
            const std::size_t Tut = Lower.find("<tutorial", Q);
            // A tutorial beyond SecEnd belongs to a later section and is left for the next round
            // of the outer loop.
            if (Tut == std::string::npos || Tut >= SecEnd) break;
            const std::size_t TagEnd = Lower.find('>', Tut);
            if (TagEnd == std::string::npos || TagEnd >= SecEnd) break;
            const std::string_view Tag = Text.substr(Tut, TagEnd - Tut);
            TTutorials::Item I;
            I.Title = Names(TagAttributeValue(Tag, 0, "title"));
            I.Description = Names(TagAttributeValue(Tag, 0, "description"));
            // The content runs to the "<" that opens "</section" or "</tutorial".
            std::size_t End = TagEnd + 1;
            for (;;) {
                End = Lower.find('<', End);
                if (End == std::string::npos) {
                    End = Lower.size();
                    break;
                }
                if (Lower.compare(End, 9, "</section") == 0 || Lower.compare(End, 10, "</tutorial") == 0)
                    break;
                ++End;
            }
            const std::string Content = Names(std::string(Text.substr(TagEnd + 1, End - TagEnd - 1)));
            std::size_t From = 0;
            // The "<=" also takes in the piece after the last line break, so "a" with a line break
            // gives the lines "a" and "", and empty content gives one empty line.
            while (From <= Content.size()) {
                std::size_t E = Content.find('\n', From);
                if (E == std::string::npos) E = Content.size();
                std::string Line = Content.substr(From, E - From);
                if (!Line.empty() && Line.back() == '\r') Line.pop_back();
                I.Lines.push_back(std::move(Line));
                From = E + 1;
            }
            S.Items.push_back(std::move(I));
            // Continues at the closing tag, which can't be mistaken for a new tutorial because of
            // its "/".
            Q = End;
        }
        T.Sections.push_back(std::move(S));
        P = SecEnd;
        if (P >= Lower.size()) break;
    }
    return T;
}

}  // namespace tw::web
