// Internal to the local path scheme: the one mapping behind the file-name form and the link
// form.
//
// A URL is taken apart once (scheme folder, user information, port, device names, dot segments,
// fragment) and spelt as a sequence of units. Each unit carries its file spelling (the bytes of
// the name on disk) and its link spelling (what a browser, reading the link, decodes into those
// bytes): "%20" is a unit whose file spelling is a blank and whose link spelling keeps the
// escape. Everything that decides the shape of the name (the Windows name rules, shortening,
// the default document) works on the file spelling, so both forms always name the same file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tw::localpath {

struct Unit {
    std::string File;         // spelling in the file name
    std::string Link;         // spelling in a link, when it differs (Alike false)
    bool Sep = false;         // a path separator ("/")
    bool QueryStart = false;  // the "@" that stands for the first "?"
    bool Alike = true;        // spelt the same in a link as in the file name

    const std::string& LinkSpelling() const { return Alike ? File : Link; }
};

struct MapOptions {
    bool Link = false;              // building the link form
    bool IntlNames = false;         // bytes 0x80-0xFF stay bytes of the name
    bool TranslateCom = false;      // the first ".com/" becomes ".co_/"
    bool EscapeUnderscores = true;  // "_" before a two-digit escape code becomes "_5F"
    bool KeepQueryEscapes = false;  // link form: "%3f" and "%3d" stay escapes
    bool SpaceAsEscape = false;     // link form: a raw blank is written "%20"
    bool AmpEntities = false;       // link form: "&amp;" stands for "&"
    bool KeepDriveColon = false;    // link form: the colon of a drive path stays
};

struct Mapped {
    std::string Folder;          // scheme folder ("https@" ...), part of the first component
    std::vector<Unit> Units;     // the name, folder included, separators as units
    std::string Fragment;        // "#" and what follows, from the URL
    bool LocalFiles = false;     // a drive or network path (file form: under "Local Files")
    bool RawHighKept = false;    // a raw byte 0x80-0xFF stayed in the name (no shortening)
    bool Changed = false;        // altered beyond the plain scheme (device names, user information)
    bool Lossy = false;          // altered so that undoing escapes cannot give the URL back
    std::string ShopSessionCut;  // the "BV_SessionID=" parameter cut from the URL, if any
    std::string ShopEngineCut;   // the "BV_EngineID=" parameter cut from the URL, if any
};

// The last file-form mapping made on this thread, kept so that the link form of the same URL
// (a found link's record is named, then its link written into the page) need not map it again.
// Valid only where both forms are bound to spell the same units: no substitution rule and no
// archive unwrapping changed the URL, the name was shortened by the rule both forms apply, and
// nothing in the URL makes the mapping read settings the options below do not hold (shop hosts,
// the archive host) or spell "&amp;" differently (UrlMayBeKeptForLink); the options are compared
// where the link is spelt.
struct KeptFileForm {
    bool Valid = false;
    std::string Url;        // the URL as given, before any rule
    bool IntlNames = false;
    bool EscapeUnderscores = true;
    bool TranslateCom = false;
    std::string OvrSymbol;  // the overflow folder symbol of the reserved-name check
    bool FragmentMayFollow = false;  // a link may carry a fragment after Url (no "#", no "=")
    Mapped M;               // after shortening, before any join
};
// This thread's kept mapping.
KeptFileForm& ThreadKeptFileForm();

// The file-form mappings this thread made lately of URLs that may be kept for their links (see
// UrlMayBeKeptForLink): a site links the same pages from every page (its navigation), and such
// a URL is then spelt from the mapping made before rather than mapped again. The mapping of
// such a URL reads nothing but the URL, the options and the overflow folder symbol, so an entry
// answers only for the same URL under the same of each. Long URLs and mappings are not
// remembered.
// Copies the remembered mapping (after shortening) into M; false when there is none. A run of
// plain units (spelt alike, no separator, not the query's start) comes back as one unit: the
// texts, separators and marks are those of the mapping made.
bool RecallFileForm(std::string_view Url, const MapOptions& Options, std::string_view OvrSymbol,
                    Mapped& M);
// Remembers M, the file-form mapping of Url after shortening.
void RememberFileForm(std::string_view Url, const MapOptions& Options, std::string_view OvrSymbol,
                      const Mapped& M);
// True when a file-form mapping of Url may be kept for its link: what of the URL, besides the
// options, decides whether the two forms spell the same units (see KeptFileForm).
bool UrlMayBeKeptForLink(std::string_view Url, bool& FragmentMayFollow);

// Takes the URL apart and spells it as units into M, up to (not including) shortening.
// Substitutions and archive unwrapping have been applied by the caller. M is overwritten; its
// buffers are reused, so a caller that maps many URLs keeps one Mapped per thread.
void MapUrl(std::string_view Url, const MapOptions& Options, Mapped& M);
// Frees the units of a kept Mapped that a long URL made large; answers true when it did.
bool ReleaseLargeBuffers(Mapped& M);

// Shortens a name longer than 210 characters (file spelling) by the scheme's rule: the query's
// "@" or the last separator before position 100 decides how much is kept, and the rest is
// replaced by its short hash. Answers true when the name was shortened.
bool ShortenLongName(Mapped& M);

// Shortens every component longer than 255 bytes (file spelling) to its first 100 bytes and the
// short hash of the rest. Answers true when a component was shortened.
bool ShortenLongComponents(Mapped& M);

// The name in the file spelling and in the link spelling (separators "/").
std::string FileText(const Mapped& M);
std::string LinkText(const Mapped& M);
// The same, appended to Out.
void AppendFileText(const Mapped& M, std::string& Out);
void AppendLinkText(const Mapped& M, std::string& Out);

// True when the last unit is a separator (the name is a folder).
bool EndsWithSeparator(const Mapped& M);

// The scheme folder and the port dropped for a lower-case scheme ("" for none); Rest is the URL
// after "://" (a "file" URL without a drive colon gets the "file@" folder).
struct SchemeInfo {
    std::string_view Folder;
    std::string_view Port;
};
SchemeInfo LookupScheme(std::string_view LowerScheme, std::string_view Rest);

}  // namespace tw::localpath
