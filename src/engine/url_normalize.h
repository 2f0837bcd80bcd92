// NormalizeRecordUrl: puts a download record's URL into the one form under which its project
// knows it, asks the project's filters whether it may be fetched, and computes the record's
// local file name (FName, Path, RFile, Depth).
//
// The URL form: numeric character references decoded, blanks and control bytes trimmed, one
// of the nine known schemes (http, file, ftp, https, mms, rtsp, flex, mmst, pnm, bttp), the
// fragment cut off (not for FTP), backslashes before the query made slashes, the default port
// dropped, user information moved to URLPsw, the host lower-cased, dot segments resolved (never
// above the host), "&amp;" handled as the record asks, quotes escaped.
//
// Refusals are results: false with RejectCode WrongSyntax (unknown scheme or empty host),
// RecursiveDirectory (a folder loop), Unsafe (a found link to this machine's own addresses: loopback and unspecified
// addresses, "localhost", the addresses of the program's own web server), or the code the
// project's filters gave; also false for a record added by hand whose file exists. A record
// without a project is never refused by filters.
//
// Every step is linear in the URL's length (a URL of a megabyte or of ten thousand slashes
// costs no more than its bytes). Main thread and parser threads; the filter decision runs
// under ProjectSettingsLock (taken by the decision itself).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

class TGetRec;
class TStringList;

// Normalises Rec.URL and fills its local name; see the header comment.
//  - Fragment receives the URL's part from its '#' on (empty when none).
//  - KeepParentAtRoot: 0 drops a "../" at the host root; other values let it climb past the
//    host, never past the scheme's "://".
//  - ApplySubstitutions with Substitutions: the project's URL rules rewrite the path; the list
//    also goes to the local-name mapping.
//  - BackslashBeforeSlash: a backslash right before '/' is dropped instead of made '/'.
//  - NormalisedUrl: when empty on entry, receives the URL before the late "amp;" pass.
//  - KeepAmpersandEntities: "&amp;" stays through the early pass (and "&oslash;" stays).
bool NormalizeRecordUrl(TGetRec& Rec, std::string& Fragment, std::int32_t KeepParentAtRoot,
                        bool ApplySubstitutions, bool BackslashBeforeSlash,
                        const TStringList* Substitutions, std::string& NormalisedUrl,
                        bool KeepAmpersandEntities);

// NormalizeRecordUrl for a link found in a page: the same results, but the URL steps' form of a
// URL this thread met lately is taken again instead of being made anew (links repeat within a
// page and across the pages of a site).
bool NormalizeFoundLinkUrl(TGetRec& Rec, std::string& Fragment, std::int32_t KeepParentAtRoot,
                           bool ApplySubstitutions, bool BackslashBeforeSlash,
                           const TStringList* Substitutions, std::string& NormalisedUrl,
                           bool KeepAmpersandEntities);

// The URL's scheme number: 1 http, 2 file, 3 ftp, 4 https, 5 mms, 6 rtsp, 7 mmst, 8 pnm, 9 flex
// and bttp; 0 for any other (the comparison ignores ASCII case).
int UrlSchemeNumber(std::string_view Url);

// True when Host (lower case, possibly with a port or in brackets) names this machine: any
// 127.0.0.0/8 or 0.0.0.0 address in any numeric spelling the resolver accepts, "localhost" and
// its subdomains, and the IPv6 loopback, unspecified and IPv4-mapped forms of those.
bool IsOwnMachineHost(std::string_view Host);

// The addresses under which the program's own web server answers, each "host:port" (host in
// lower case, an IPv6 host in brackets). The server publishes them when it starts listening and
// an empty list when it stops. A found link to one of them is refused like a link to this
// machine's loopback addresses, whatever interface the server listens on.
void SetOwnServerEndpoints(std::vector<std::string> Endpoints);
// True when the host part of a URL (Host, with an optional port; Scheme as UrlSchemeNumber
// gives it, for the default port) is one of those addresses.
bool IsOwnServerEndpoint(std::string_view Host, int Scheme);

// Removes the ASP.NET page-state fields from a local name (installed by content parsing; until
// then names are left as they are).
using TAspNetStripHook = std::function<void(std::string& Name)>;
void SetAspNetStripHook(TAspNetStripHook Hook);

// Hosts of the signed-request services whose local names carry the POST body and end in
// ".xml" (lower case; empty until configured).
void SetSignedRequestHosts(std::vector<std::string> Hosts);

}  // namespace tw
