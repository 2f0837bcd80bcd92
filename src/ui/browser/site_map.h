// The site map beside the browser: what its rows open, which picture a file row gets, and
// which stored file the page of a browser tab is.
//
// Pure text work but for StoredPathForAddress, which asks the local web server's own store
// lookup (server/web_map.h), so that a page and its row meet through the one mapping the
// server serves by. Main thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tw {

// The picture of a file type that is in no row of the table.
inline constexpr int kSiteMapUnknownImage = 27;
// The item a selected root opens: the download folder's default document.
inline constexpr std::string_view kSiteMapRootItem = "default.htm";

// The file type the picture goes by: the file name's extension (lower case, without its dot,
// the query after "?" not counted), unless the MIME type names the kind ("script", "css",
// "text/html", "image/", "text/plain", "/zip", "/rar"); a ".jar" name is "jar", and an
// extension that ends in "/" (an address ending in a folder) is "htm".
std::string SiteMapFileType(std::string_view Mime, std::string_view FileName);
// The picture of a file type: the clean-up list's picture of that extension (the same table);
// kSiteMapUnknownImage when none fits.
int SiteMapImageForType(std::string_view Type);
inline int SiteMapImageIndex(std::string_view Mime, std::string_view FileName) {
    return SiteMapImageForType(SiteMapFileType(Mime, FileName));
}

// What a site-map row opens in the browser: its path relative to the download folder
// ("\"-separated, a folder ending in "\"), with "/" separators; a row without children loses
// its trailing separator; the root opens kSiteMapRootItem. Overflow folders (a segment that
// begins with OverflowPrefix + "ovr", any case) are taken out, since the server finds the
// file through them by itself. Empty when nothing is left to open.
std::string SiteMapBrowseItem(std::string_view NodePath, bool IsRoot, bool HasChildren,
                              std::string_view OverflowPrefix);

// The status text of a file row over its project's URL map. Fields: the map line's text after
// its path (TAB-separated: type, "A=" absolute level, "L=" levels left, "FS=" size; letter case
// ignored). The level is ProjectLevels minus "L=" (ProjectLevels when that is no number), else
// "A="; without either, or with a negative level, the text is empty. The size and DateText
// (", Downloaded: <date>", or empty) follow when the line has a size. The words come from the
// UI string table.
std::string SiteMapFileDetails(std::string_view Fields, int ProjectLevels, std::string_view DateText);

// The most entries FindFileInFolder looks at, and the deepest folder it enters.
inline constexpr std::size_t kMaxFindEntries = 1000000;
inline constexpr int kMaxFindDepth = 128;
// The first entry below Folder (internal spelling) whose name contains Text (ASCII case ignored
// unless MatchCase): the entries of a folder in name order, each checked and, when it is a
// folder, searched depth first before the next. The path in internal spelling, a folder's with
// a trailing "\"; empty when nothing matches or Text is empty. A symbolic link is matched by
// its name but never followed. Gives up (empty) after kMaxFindEntries entries. Reads the disk:
// never on the window's thread.
std::string FindFileInFolder(std::string_view Folder, std::string_view Text, bool MatchCase);

// The stored file a browser address shows, in the program's internal spelling ("\"
// separators): a page of the local web server on Port (looked up as the server looks it up,
// with the server's own snapshot of the project tree), or a file:// address. Empty for any
// other address, a server that does not run, or a page the store does not hold.
std::string StoredPathForAddress(std::string_view Address, bool ServerRunning, int Port);

}  // namespace tw
