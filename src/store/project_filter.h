// The URL filter decision of a project: for every URL the project meets (a link found in a
// saved page, a queued record read back, a reply that names a page, a page saved through the
// browser, a URL typed into the filter test, a URL the local web server failed to serve),
// follow it or not, and if not, why.
//
// The decision combines, in a fixed order: the file-type groups (by extension), the disabled
// URLs, the built-in and user-editable lists of URLs unsafe for offline browsing, the logout
// and delete links, the protocol filter, and then either the group's location rule or the URL
// filters proper (servers, directories, file names, each with an included and an excluded
// keyword list and a switch that keeps downloads within the starting ones).
//
// Threads: the decision runs on the main thread, on parser threads and on the web server's
// connection threads, any number at once, without a lock: it reads an immutable snapshot of
// what it needs (the project's filter settings, start lists and compiled keyword lists, the
// host tables and URL exclusions), made under ProjectSettingsLock at the first decision after
// FreeFilterLists and kept by each thread until the next one (or until new host tables or
// exclusions are published); its scratch is its own. A change of the URL text, the keyword
// lists, their marks, the substitution rules, the macros or any other filter setting takes
// effect after FreeFilterLists.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/string_list.h"

namespace tw {

class TDClass;
struct TFTRec;

// ---- Reject reasons
// -------------------------------------------------------------------------------

// The reasons for which a link is not followed. Their numbers are what the program's own
// pages carry in their links ("reason=") and what the properties window is opened at.
enum class TRejectReason : std::int32_t {
    None = 0,
    InsufficientLevel = 1,
    FileFilters = 2,
    Location = 3,
    Servers = 4,
    ServersIncluded = 5,
    ServersExcluded = 6,
    Directories = 7,
    DirectoriesIncluded = 8,
    DirectoriesExcluded = 9,
    Filenames = 10,
    FilenamesIncluded = 11,
    FilenamesExcluded = 12,
    DisabledUrl = 13,
    WrongSyntax = 14,
    Protocol = 15,
    LogoutLink = 16,
    VisualBlock = 17,
    Unsafe = 18,
    ContentFilter = 19,
    RecursiveDirectory = 20,
};

// The reason a number stands for; none for a number that names no reason.
std::optional<TRejectReason> RejectReasonFromNumber(std::int32_t N);

// The log text of a reason; empty for None and for a value that names no reason.
std::string_view RejectReasonText(TRejectReason Reason);

// ---- The record under decision ------------------------------------------------------------------

// The fields of a download record that the decision reads and writes. The download record
// carries them (it derives from this record); the filter test uses one on its own.
struct TFilterRecord {
    std::string URL;
    std::string PostData;
    // The text of the link that produced the record ("link:" keywords test it).
    std::string LName;
    // The referring page (a "file://" or "bttp://" link is followed only from a local page).
    std::string Referer;
    // The link stood where no page can be.
    bool NotHTML = false;
    // One of the project's starting URLs, or a URL the user added by hand.
    bool StartingURL = false;
    // Levels left, and the mark that the record left the starting servers.
    std::int32_t Lev = 0;
    bool NewLev = false;
    // The project's file-type group of the record (one of the project's FT records), or none.
    TFTRec* ContentGroup = nullptr;
    // The creator chose ContentGroup (video links, style sheets, a reply naming a page).
    bool GroupFixed = false;
    // The link stood in an image tag.
    bool FromImgTag = false;
    // The project's credentials must not be sent to this URL's server.
    bool NoLoginServer = false;
    // The reason of the last refusal.
    TRejectReason RejectCode = TRejectReason::None;
};

// ---- Lists built from the project
// -----------------------------------------------------------------

// The start lists: hosts, credential roots, directories and file names of the starting URLs.
// Hosts, directories and file names are sorted, case-sensitive, duplicates ignored; an entry
// whose object is 1 is a variant (another spelling of a start host; a directory that matches
// anywhere in a directory instead of at its beginning).
struct TStartLists {
    TStartLists();
    TStringList Hosts;
    TStringList Dirs;
    TStringList FileNames;
    // Scheme, host and the slash after it of each starting URL; kept only while the project
    // has a user name and logs on with it (pswMethod 0).
    TStringList Roots;
    bool HaveRoots = false;
};

// The six compiled keyword lists: the enabled entries of the project's lists after macro
// expansion, lower-cased.
struct TFilterLists {
    std::vector<std::string> FilesIn, FilesEx, DirsIn, DirsEx, ServersIn, ServersEx;
};

// ---- The decision -----------------------------------------------------------------------------

// Follow the record's URL (true) or not (false, the reason in Rec.RejectCode). Extra is appended
// to the URL for this decision only. May set the record's group, reset its level budget for a
// link that leaves the starting servers (Lev, NewLev), and mark whether the project's
// credentials may go to its server (NoLoginServer). Takes ProjectSettingsLock only to make a
// new snapshot; raises nothing of its own.
bool CheckUrlFilters(TDClass& Project, TFilterRecord& Rec, std::string_view Extra = {});

// Runs the decision on a bare URL (no link text, no POST data, not a starting URL, no group).
// Code 0 and an empty Text when the URL would be followed; otherwise the reason's number (what
// the program's own pages carry) and its text.
void TestUrl(TDClass& Project, std::string_view Url, std::int32_t& Code, std::string& Text);

// Frees the project's start lists and compiled keyword lists under ProjectSettingsLock, so that
// the next decision builds them again (run start, run end, destruction, changed properties).
void FreeFilterLists(TDClass& Project);

// Builds the start lists once (nothing when they exist). Caller holds ProjectSettingsLock.
void BuildStartLists(TDClass& Project);
// Builds the compiled keyword lists once (nothing when they exist). Caller holds
// ProjectSettingsLock.
void BuildFilterLists(TDClass& Project);

// The starting protocol of the protocol filter's "only the starting protocol" mode: the scheme
// with "://" of the project's first starting URL, lower case ("http://" for a starting URL
// written without a scheme, "file://" for a drive or network path); empty when the project has
// no starting URL. Option lines and comments are skipped.
std::string FirstStartProtocol(const TDClass& Project);

// ---- Parts of the decision
// ------------------------------------------------------------------------

// Splits a (lower-cased) URL into Host (scheme, user information, default port and blanks
// removed), Dir (the path up to and including the last "/" before any "?" or "#", slashes
// collapsed, backslashes made slashes; "/" when empty) and FileName (the rest, query and
// fragment included; the default document when empty, or put in front of a "#...").
void SplitUrl(std::string_view Url, std::string& Host, std::string& Dir, std::string& FileName);

// The parts SplitUrl makes, without copies: each part is a piece of the URL when the URL needs
// no change for it, else a piece of the split's own buffers. Valid while the URL and the split
// live; a split is neither copied nor moved.
struct TUrlSplit {
    TUrlSplit() = default;
    TUrlSplit(const TUrlSplit&) = delete;
    TUrlSplit& operator=(const TUrlSplit&) = delete;
    std::string_view Host, Dir, FileName;
    // The path with slashes made and merged (when the URL's path needs it), and the file name
    // with the default document put in front.
    std::string Walked, File;
};
// SplitUrl into views, with the default document given.
void SplitUrlParts(std::string_view Url, std::string_view DefaultDoc, TUrlSplit& Parts);

// The extension of a file name as the decision takes it: cut at the first "#" or "?"; "htm"
// when that leaves nothing; else the text after the last "."; "." when there is none or nothing
// follows it.
std::string LinkExtension(std::string_view FileName);
// The same, as a piece of FileName (or of a constant).
std::string_view LinkExtensionView(std::string_view FileName);

// 0 when Ext is not in the group's list (or either is empty); otherwise 2 when the group is
// switched off or the extension is unmarked, else 1. With Link set, a found extension makes
// Group the record's group.
int MatchFileTypeGroup(TFTRec* Group, std::string_view Ext, TFilterRecord* Rec, bool Link);
// Calls Visit with each extension of a group's list and its number among them, in order (the
// marks line and lines that begin with a blank are none), until Visit answers true; answers
// whether one did.
bool ForEachGroupExtension(std::string_view Exts,
                           const std::function<bool(std::string_view, int)>& Visit);

// Tests Text against a compiled keyword list. Include lists answer true on a match (and false
// when no entry matched, unless the list is empty); exclude lists answer false on a match,
// true otherwise. Entries: a wildcard mask; in DirMode also "scheme://hostmask/dirmask"; in
// FileMode also "scheme://hostmask/dir/filemask", "/dir/filemask" and "link:mask" (tested on
// LinkText). A "#" after the scheme or the first "/" negates that part. An entry with a scheme
// and no "/" after the host stands for every path on that host.
bool MatchUrlFilter(const std::vector<std::string>& List, std::string_view Text, bool Include,
                    std::string_view Dir = {}, std::string_view Host = {}, bool FileMode = false,
                    bool DirMode = false, std::string_view LinkText = {});

// Appends the enabled entries of a keyword list (a last line that begins with a blank holds one
// "x"/"o" mark per entry; entries beyond its end count as enabled), each expanded with the
// project's macros in list form, to Compiled.
void CompileFilterList(TDClass& Project, const TStringList& Source,
                       std::vector<std::string>& Compiled);

// True when Host lies in the domain of a (non-variant) start host, compared by whole labels:
// the start host itself when it has at most one ".", else the start host without its first
// label; a numeric address only matches itself. False when there is no start host. The
// ":port" of either side is ignored.
bool HostInStartDomains(const TStartLists& Lists, std::string_view Host);
// True at the first non-empty start directory that Dir begins with (or, for a variant, that
// occurs anywhere in Dir).
bool DirUnderStartDirs(const TStartLists& Lists, std::string_view Dir);
// The number of "." in S.
int CountDots(std::string_view S);
// S up to its first "?".
std::string_view CutAtQuery(std::string_view S);
// Whether a disabled-URL entry E of length N that ends with "/" covers U: when N is one more
// than U's length, U equals E without its last character (U's letters lowered); otherwise U
// begins with E (ASCII case ignored).
bool SkipEntryMatches(std::string_view U, std::string_view E, std::size_t N);
// The root of a URL (scheme, host and the slash after it): the text up to and including the
// second "/" that does not follow another "/", scanning from the fifth character. Empty when
// there is none.
std::string UrlRoot(std::string_view Url);

}  // namespace tw
