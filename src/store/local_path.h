// The local path scheme, file-name form: where a downloaded file is stored under its project's
// download folder, derived from its URL.
//
// The relative path starts with the URL's scheme folder ("https@", "ftp@", "mms@", "rtsp@",
// "pnm@", "flex@", "file@"; none for http) joined to the host, then the path; "?" becomes "@"
// and characters that a file system or a link cannot carry become "_" and two hexadecimal
// digits ("*" _2A, ":" _3A, "<" _3C, ">" _3E, "|" _7C, '"' _2522, "@" _40, "/" in the query
// _2F, "\" in the query _5C, "%" _25, control bytes _XX; "_" before such a code _5F). The
// escapes a browser decodes on its way to the disk are decoded here (%20 a blank, %2C "," ...).
//
// The name obeys the rules of the Windows file system that the file routines give the store:
// dot segments are resolved (never above the host folder), every component loses its trailing
// dots and blanks, components that are left empty vanish. So no URL can name a file outside the
// download folder, and the link form (store/local_link.h) names exactly the file written here.
// Long names are shortened: a name longer than 210 characters keeps its head and ends in the
// ten-digit short hash of the rest, and no component is longer than 255 bytes.
//
// Everything here is re-entrant; the options and project settings are only read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tw {

class TDClass;
class TStringList;

// Ten upper-case hexadecimal digits: eight of the ELF hash of Text seeded with 0x15A373B8 and
// two of the sum of its bytes modulo 256 ("abc" gives 073BBDB326, "" gives 15A373B800).
std::string MakeShortHash(std::string_view Text);

// Rewrites Url in place into its relative file name (separators "/"). Project (may be null)
// gives ConvertFileNames (bytes 0x80-0xFF stay bytes of the name) and ConvertWebArchive; with
// Substitutions its rules of kind "X" are applied first (ApplyAllSubsts of the project). Shorten
// allows the shortening of names longer than 210 characters; KeepUnderscores leaves "_" before an
// escape code as it is (projects whose links are not rewritten). With SeparatorCount and
// Substitutions, *SeparatorCount receives the number of "/" in the name. With Join the result is
// JoinLocalPath(name, Folder): a full file name under Folder, ending in the default document
// when the URL names a folder. An empty URL stays empty.
void UrlToRelativeName(const TDClass* Project, std::string& Url, bool Join, bool Shorten,
                       bool KeepUnderscores, const TStringList* Substitutions,
                       std::int32_t* SeparatorCount, std::string_view Folder);
// The thread's kept file-form mapping of Url made again, as UrlToRelativeName(Project, Url,
// false, true, KeepUnderscores, no rules, ...) leaves it when it keeps the mapping for the link
// form, from the mapping this thread remembered of Url: for a caller that remembers the name
// itself. False (the kept mapping then holds nothing) when none is remembered or the mapping
// would not be kept; the caller then names the URL with UrlToRelativeName.
bool RecallKeptFileForm(const TDClass* Project, std::string_view Url, bool KeepUnderscores);

// The web-server form, in place: "http://" is dropped and the schemes with folders become
// "scheme@" (their "@" then all stay); otherwise KeepAt decides whether "@" stays or becomes
// "_40". "?" becomes "@", "/" after the first "?" becomes "_2F", "\" is always "_5C", a "%" not
// followed by "20" becomes "_25", and "*", ":", "<", ">", "|" and "_" before an upper-case escape
// code are escaped. Without StripScheme the scheme step is skipped (for a caption that is one
// path segment).
void UrlToLocalPath(std::string& Url, bool KeepAt, bool StripScheme = true);

// Prefix + Path into Path, with every "/" turned into "\" and, from the second character on,
// every doubled "\" merged (a leading "\\" of a network path stays); a result ending in "\"
// gets the default document. Pos1 and Pos2 (1-based positions in Path; 0 or less: unused) are
// moved along by the prefix and by every merge before them.
void JoinLocalPath(std::string& Path, std::string_view Prefix, std::ptrdiff_t& Pos1,
                   std::ptrdiff_t& Pos2);
void JoinLocalPath(std::string& Path, std::string_view Prefix = {});
// The same join, leaving Path as it is.
std::string JoinedLocalPath(std::string_view Path, std::string_view Prefix);
// The same join into Out, whose text is replaced and whose buffer is reused (Path and Prefix
// must not view Out).
void JoinLocalPathInto(std::string& Out, std::string_view Path, std::string_view Prefix);

// True when the full file name Path lies inside the folder Root (or is Root itself), judged by
// spelling as the file routines read names: "\" and "/" separate, "." and empty components
// vanish, ".." climbs, trailing dots and blanks are dropped, letter case is ignored.
bool LocalPathStaysInside(std::string_view Path, std::string_view Root);

// The parts of a URL that relative links are resolved against.
struct TUrlHostParts {
    std::string DirectoryPart;  // up to and including the last "/" or "\", without the scheme
                                // prefix and without one leading separator; the query dropped
    std::string SchemeFolder;   // the scheme in lower case followed by "@"; empty for http
    std::string Scheme;         // the scheme prefix as written ("https://"), "http://" for none
    std::string Host;           // from after the scheme prefix to the first "/" or "\"
    std::string SchemeAndHost;  // Scheme + Host
};
// Splits a URL; a scheme is a run of ASCII letters followed by "://".
TUrlHostParts SplitUrlHost(std::string_view Url);

// Collapses every "/../" of the URL's path with the segment before it; a "/../" right after the
// host is dropped (the URL stays on its host). The query and fragment are left alone.
void RemoveDotSegments(std::string& Url);

// Removes the default document from the end of Path when it ends with it (case-sensitive).
void StripDefaultDocument(std::string& Path);
// Path with the default document appended when it ends in "/"; Path itself otherwise.
std::string AppendDefaultDocument(std::string_view Path);

// True when the segment of Text holding the 1-based Position (between the separators "/" or
// "\" around it) consists only of "%20" escapes and blanks and is followed by a separator;
// false for the last segment and when no separator precedes it.
bool SegmentIsOnlySpaces(std::string_view Text, std::ptrdiff_t Position);

}  // namespace tw
