// Bookmarks of other browsers: one plain tree per browser (a folder per bookmark folder, a link
// per bookmark), read from the browsers' own stores on this machine.
//
// Every store is outside input: a bookmark file may be huge, deeply nested, cyclic, truncated
// or not UTF-8. The readers are pure functions of the bytes (or of a copy of the database),
// bounded by TBookmarkLimits; what was read before a limit or an error stays, and the error
// says what happened in words a user can act on. No reader throws.
//
// Captions and URLs are UTF-8 plain text: entities and escapes are decoded, control
// characters become blanks, malformed UTF-8 bytes become U+FFFD and long captions are cut in
// the middle. A menu that shows a caption escapes its "&" itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

struct TBookmarkNode {
    enum class TKind { Folder, Link, Separator };
    TKind Kind = TKind::Folder;
    std::string Caption;
    std::string Url;  // links only
    std::vector<TBookmarkNode> Children;  // folders only

    bool operator==(const TBookmarkNode&) const = default;
};

struct TBookmarkLimits {
    // A bookmark file larger than this is refused before it is read.
    std::int64_t MaxFileBytes = 32 * 1024 * 1024;
    // Folders nested deeper than this are read as empty folders.
    int MaxDepth = 64;
    // Links, folders and separators of one store; reading stops at the limit.
    std::size_t MaxItems = 200000;
    // Captions longer than this (in characters) keep their head and tail around "...".
    std::size_t MaxCaptionChars = 120;
    // Longer URLs are dropped with their bookmark.
    std::size_t MaxUrlBytes = 8192;
};

struct TBookmarkRead {
    TBookmarkNode Root;  // a folder; its caption is left to the caller
    std::string Error;   // empty when the store was read whole
    bool Ok() const { return Error.empty(); }
};

// A caption as shown: UTF-8 with malformed bytes as U+FFFD, control characters as blanks,
// trimmed, and above MaxChars characters its first (MaxChars - 3) / 2 characters, "..." and
// its last characters up to MaxChars in all.
std::string CleanBookmarkCaption(std::string_view Text, std::size_t MaxChars);

// The Netscape bookmark file ("bookmarks.html", also what Firefox and Chromium export): "<H3>"
// opens a folder that "</DL>" closes, "<A HREF=...>" is a link and "<HR>" a separator; tag
// and attribute names in either case.
TBookmarkRead ParseBookmarksHtml(std::string_view Html, const TBookmarkLimits& Limits = {});

// The Chromium family's "Bookmarks" JSON: each object of "roots" with children becomes a
// folder under its "name" (bookmark bar, other, mobile), "folder" and "url" entries below.
TBookmarkRead ParseBookmarksJson(std::string_view Json, const TBookmarkLimits& Limits = {});

// Firefox's "places.sqlite": the bookmarks menu folder's contents, then the toolbar and the
// other bookmarks as folders of their own when they hold anything. The database is copied to
// a private temporary folder first, with its write-ahead log ("places.sqlite-wal", where a
// running browser keeps its newest changes), and the copy opened read-only, so a running
// browser's lock neither blocks the read nor is disturbed by it.
TBookmarkRead ReadFirefoxPlaces(const std::string& PlacesFile, const TBookmarkLimits& Limits = {});
// The same on a database file opened in place (read-only, immutable, no log applied): for a
// copy already made.
TBookmarkRead ReadPlacesCopy(const std::string& CopyFile, const TBookmarkLimits& Limits);

// Opera's hotlist (".adr"): "#FOLDER" and "#URL" blocks of "NAME=" and "URL=" lines, a "-"
// line closing a folder.
TBookmarkRead ParseOperaHotlist(std::string_view Text, const TBookmarkLimits& Limits = {});

// A Firefox "profiles.ini": the profile folders with their names, relative paths resolved
// against IniFolder.
struct TBrowserProfile {
    std::string Name;
    std::string Folder;
    bool operator==(const TBrowserProfile&) const = default;
};
std::vector<TBrowserProfile> ParseProfilesIni(std::string_view Text, const std::string& IniFolder);

// The browsers whose stores are looked for, in menu order.
enum class TBookmarkSource { Firefox, Chrome, Chromium, Yandex, Opera };

// One group of the menu: a browser (and a profile where the browser has several).
struct TBookmarkGroup {
    TBookmarkSource Source = TBookmarkSource::Firefox;
    TBookmarkNode Folder;  // caption: the group's caption
    std::string Error;     // a store that could not be read whole, with its file name
};

// Where the stores are looked for: Home is the user's home folder, ConfigHome the XDG config
// folder ("~/.config" when empty).
struct TBookmarkPlaces {
    std::string Home;
    std::string ConfigHome;
    static TBookmarkPlaces OfUser();
};

// Reads every store found: Firefox profiles (places.sqlite, else bookmarks.html), Chrome,
// Chromium and Yandex Browser profiles ("Bookmarks"), Opera's hotlist. A store that is not
// there gives no group; a store that is there but empty gives none either.
std::vector<TBookmarkGroup> ReadInstalledBookmarks(const TBookmarkPlaces& Places,
                                                   const TBookmarkLimits& Limits = {});
// Reads one file by its kind (taken from its name: ".html"/".htm", ".sqlite", ".adr", else
// JSON): the file is size-checked first.
TBookmarkRead ReadBookmarkFile(const std::string& File, const TBookmarkLimits& Limits = {});

}  // namespace tw
