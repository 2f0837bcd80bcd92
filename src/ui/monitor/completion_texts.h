// The texts and files a project's completion actions make, without any window: which notice a
// finished run gives, the list of the files a run loaded, the map export, the programs run
// after a run, the mail notice and the contents page of a download folder.
//
// Everything here runs on any thread on what it is given; the lists read a URL map copy that
// the caller owns (TDClass::LoadUrlMapCopy) so that they can run on a worker.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/datetime.h"

namespace tw {

class TDClass;
class TDContainer;
class TMapStringsBase;

// The notice a finished run gives ("CompletionReport").
enum class TNoticeKind : int { None = 0, Sound = 1, Mail = 2, Pager = 3 };

// "ReportMore" at or above this means "always".
inline constexpr std::int32_t kReportAlways = 1000000000;

// The notice of a run that downloaded Downloaded files: none unless it downloaded more files
// than ReportMore (when that is below kReportAlways); values outside 1..3 give none.
TNoticeKind CompletionNoticeKind(std::int32_t CompletionReport, std::int32_t ReportMore,
                                 std::int32_t Downloaded);

// The text a moved-file stub starts with; the target follows, up to the next double quote.
inline constexpr std::string_view kMovedStubStart =
    "<HTML><HEAD><META HTTP-EQUIV=\"Refresh\" CONTENT=\"0; URL=";

// The target of a moved-file stub whose first bytes are Head; empty when Head is no stub.
std::string MovedStubTarget(std::string_view Head);
// Reads the head of a local file (internal spelling) and answers its stub target, or empty.
std::string MovedStubTargetOfFile(const std::string& FileName);

// The list of the files a run loaded: each map entry whose file exists and was written at or
// after RunStart, one line each; with Csv the line is the file name, "," and its URL (and
// ", Moved to <target>" for a moved-file stub), each field quoted as CSV requires. Every line
// ends with CR LF and one more CR LF follows the last (a run without a start time gives CR LF
// alone).
std::string LoadedFilesListText(TMapStringsBase& Map, TDateTime RunStart, bool Csv);

// The files of a detailed mail: each map entry whose file exists, is not a moved-file stub and
// was written at or after RunStart.
std::vector<std::string> NewFilesOfRun(TMapStringsBase& Map, TDateTime RunStart);

// The map export: one line per map entry whose file exists, the file name, "," and its URL
// (fields quoted as CSV requires), CR LF after each.
std::string MapCsvText(TMapStringsBase& Map);

// Writes Text as the file FileName (internal or system spelling), its folders made first; the
// file is replaced whole. False when it could not be written.
bool WriteCompletionFile(const std::string& FileName, std::string_view Text);

// The programs run after a run, in order: "runafter=", then "runaftersuccess=" when the run
// saved files (SavedFiles above 0) or "runafterfailure=" when it saved none; empty values are
// left out.
std::vector<std::string> ProgramsAfterRun(const TDClass& Project);
// The argument list of a program text: a quoted program name, else the whole text when it
// names a file, else a program name ending in an extension ("name.ext" and a blank), else the
// first word; the arguments follow, split at blanks with double quotes grouping ("" inside
// quotes is a quote). Never a shell: every byte reaches the program as written.
std::vector<std::string> ProgramArgv(std::string_view ProgramText);
// Starts a program text with its argument list; false when it could not be started.
bool StartProgramText(std::string_view ProgramText);
// The log text of a program that could not be started.
std::string RunAfterFailureText(std::string_view Program, std::string_view Caption);

// The mail server of "SMTPHost": [user[:password]@]host[:port].
struct TMailServer {
    std::string User, Password, Host;
    std::int32_t Port = 0;  // 0: the protocol's own
};
TMailServer ParseMailServer(std::string_view SmtpHost);

// A mail or pager notice of a finished run; an empty Recipient means no mail goes.
struct TMailNotice {
    std::string Recipient, Subject, Body;
    bool Send = false;  // false: the new-files rule of a detailed mail holds it back
};
// The facts of the run a notice tells.
struct TNoticeRun {
    std::string Caption;
    std::string UrlText;        // the project's URL text (its "email=" line)
    bool Stopped = false;
    std::vector<std::string> StatisticsLines;  // with ReportStats
    std::vector<std::string> NewFiles;         // with ReportDetailed: the new or updated files
};
// The mail domain of the pager gateway.
inline constexpr std::string_view kPagerMailDomain = "@pager.invalid";
// The sender address of the notices.
inline constexpr std::string_view kNoticeSender = "tarnwell@localhost";
TMailNotice BuildMailNotice(TNoticeKind Kind, std::string_view ReportString, bool ReportStats,
                            bool ReportDetailed, std::int32_t ReportMore, const TNoticeRun& Run);

// The value of an "email=" line of a URL text (at its start or after a line break), trimmed;
// Found tells whether there was such a line.
std::string EmailLineOf(std::string_view UrlText, bool& Found);

// One project of the contents page of a download folder.
struct TContentsProject {
    std::string StartUrl;      // the previous URL, else the first line of the URL text
    std::string LocalPath;     // the local path of the start page
    std::string Caption, Description, UrlText;
    TDateTime LastStart = 0, LastEnd = 0;
};
// The projects of the tree listed on the contents page of Folder: those whose download folder
// is Folder, and, below a folder whose own download folder is Folder, those without a folder
// of their own (compared without regard to ASCII case and a trailing "\").
std::vector<TContentsProject> ContentsProjectsOf(const std::vector<TDContainer*>& Roots,
                                                 std::string_view Folder);
// The contents page: Title (the program's short title), the heading, one entry per project
// whose start URL is of a downloaded kind (http, https, ftp, file, streams) and holds no URL
// macro, each made from EntryTemplate with %URL%, %Caption%, %Description%, %OriginalURL%,
// %DownloadStart% and %DownloadEnd% replaced (any case) by HTML-escaped values. Empty when no
// project was listed.
std::string ContentsPageHtml(std::string_view Title, std::string_view ProjectsWord,
                             std::string_view EntryTemplate,
                             const std::vector<TContentsProject>& Projects);

}  // namespace tw
