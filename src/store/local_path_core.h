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

// Takes the URL apart and spells it as units into M, up to (not including) shortening.
// Substitutions and archive unwrapping have been applied by the caller. M is overwritten; its
// buffers are reused, so a caller that maps many URLs keeps one Mapped per thread.
void MapUrl(std::string_view Url, const MapOptions& Options, Mapped& M);
// Frees the units of a kept Mapped that a long URL made large.
void ReleaseLargeBuffers(Mapped& M);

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
