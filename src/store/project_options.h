// The option lines of a project's URL text and the project macros.
//
// A project's URL text holds its starting URLs and, mixed with them, lines of the form
// keyword "=" value (and two bare keywords): extra request headers, cookies, POST bodies,
// proxies, user agents, programs to run before and after, log files, parse markers, a
// URL-filter library, a WARC file and the switches of an "additional=" line. The run
// preparation reads them once per run, in their order, into the project's option fields.
//
// Values may use the URL macro language and the project macros "{:iid}", "{:projectname}",
// "{:mapfile}" and "{:dd}" (built once per project object, so they keep the values of their
// first use while the object lives).
//
// Trust: a project that arrived from outside (paste, import, template, automation) is
// untrusted until the user confirms its option lines. Until then the lines that run programs,
// load libraries or write or delete files (IsDangerousOptionLine) stay in the URL text but do
// nothing, and "{:file=...}" macros read no file. A URL-filter library is only ever loaded
// from the program's plug-in folder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "foundation/datetime.h"
#include "foundation/url_macros.h"

namespace tw {

class TDClass;
class TStringList;

// ---- Project macros
// -------------------------------------------------------------------------------

// Expands Text with the URL macro language and the project's variables. Collect: every
// expansion is appended to Results with Tag as its object. Otherwise Expanded receives the
// single expansion. RefUrl is the URL the referring-URL macros refer to; Date the time the
// date macros use. A text that uses "{:dir", "{:filename", "{:server" or "{:domain" builds the
// start lists first. Holds ProjectSettingsLock (the variables and lists live there).
void ExpandProjectMacros(TDClass& Project, std::string_view Text, bool Collect,
                         std::string& Expanded, std::string_view RefUrl, TDateTime Date,
                         std::intptr_t Tag, TStringList* Results);
// The single expansion of Text.
std::string ExpandProjectMacros(TDClass& Project, std::string_view Text, TDateTime Date,
                                std::string_view RefUrl = {});

// Bounds of every project macro expansion (the URL macro language's defaults unless changed;
// tools that feed arbitrary projects, such as fuzzers, set tighter ones).
void SetProjectMacroLimits(const UrlMacroLimits& Limits);

// The project's macro list ("iid=", "projectname=", "mapfile=", "dd=" lines and the variables
// templates defined since), built on first use. Caller holds ProjectSettingsLock.
TStringList& ProjectMacroList(TDClass& Project);

// ---- Option lines -----------------------------------------------------------------------------

// What the lines tell the run preparation besides the project's fields.
struct TOptionLineFlags {
    bool ConvertPostToFileName = false;  // "convertposttofilename"
    bool KeepCurrentUrls = false;        // "keepcurrenturls"
    bool DepthFirst = false;             // "depthfirst"
};

// Called for each "dllfilter=" line, at once, with the library's full path in the plug-in
// folder and the expanded parameter. Not called for a name outside the plug-in folder.
using TDllFilterLineFn =
    std::function<void(const std::string& LibraryPath, const std::string& Param)>;

// Reads the option lines of the project's URL text in order into its option fields (the run
// preparation clears them first): starting URLs into StartUrls with their depth as object,
// POST lines, cookie lines, and one field per keyword. RunStart is the date the macros use.
// Afterwards the "modifiedsince=" value is rebuilt as an HTTP date.
void ReadProjectOptionLines(TDClass& Project, TDateTime RunStart, TOptionLineFlags& Flags,
                            const TDllFilterLineFn& OnDllFilter = {});

// Handles one "additional=" or "add=" line: the value after the first "=" is expanded and kept
// as the project's additional-options text (replacing an earlier one); each switch found in
// it (case ignored, also inside a longer word) takes effect.
void ParseProjectFlags(TDClass& Project, std::string_view Line, bool& ConvertPostToFileName,
                       bool& KeepCurrentUrls, bool& DepthFirst);

// The row of the option table a line belongs to: 1 to 52 for the keyword lines, 53 for a
// starting URL, 0 for an empty line or a comment. The line is trimmed first.
int OptionLineRow(std::string_view Line);
// The keyword of a row 1 to 52 as written in the table (the first of two names); empty for
// other rows.
std::string_view OptionRowKeyword(int Row);
// The keyword that begins Line (after its leading blanks) as the table writes it, either name of
// its row; empty for a line of no keyword row.
std::string_view OptionLineKeyword(std::string_view Line);

// True for a line that runs a program, loads a library, or writes or deletes files
// ("runbefore=", "runafter=", "dllfilter=", "logfile=", "warcfile=", "dd=" and the like).
bool IsDangerousOptionLine(std::string_view Line);
// The additional-options text without its switches that delete, move or export files.
std::string StripDangerousFlags(std::string_view AdditionalOptions);

// Whether the project's option lines are trusted (projects the user made are; those marked by
// SetProjectOptionsTrusted(false) are not until confirmed). Safe on any thread.
bool ProjectOptionsTrusted(const TDClass& Project);
void SetProjectOptionsTrusted(TDClass& Project, bool Trusted);

// The program's plug-in folder ("plug-ins" beside the program), with a trailing "\".
std::string PluginFolder();
// The full path of a URL-filter library named in a "dllfilter=" line: the plug-in folder and
// the name, when the name is a plain file name (no folder, drive, "." or ".."); empty
// otherwise.
std::string FilterLibraryPath(std::string_view Name);

// The "modifiedsince=" value rebuilt as an HTTP date: weekday, day, month, year, time and zone
// picked out of the tokens (split at commas and blanks), with the defaults "Sun", "01",
// "Jan", "2002", "00:00:00" and "GMT".
std::string NormalizeModifiedSince(std::string_view Value);

// Reads a "suspendtofileevery=" value: "<minutes>;<file>" (the minutes 10 when not a number)
// or just a file name (one hour). The interval is a time of day, at most 23:59.
void ParseSuspendEvery(std::string_view Value, TDateTime& Interval, std::string& FileName);

}  // namespace tw
