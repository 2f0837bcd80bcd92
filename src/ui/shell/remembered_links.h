// The browser's remembered pages ("links.dat" in the data folder) and the address box's typed
// history, without their menus.
//
// "links.dat": lines ending in CR LF; per entry of a level, in order, a folder as "<Folder>",
// its caption, its entries, "</Folder>", a page as "<Item>", its title, its URL, its form text
// made one line (line breaks as the bytes 1 and 2), "</Item>". The file is outside input: the
// reader takes any bytes, keeps to kMaxLinkDepth levels and kMaxLinkEntries entries, and a
// file cut anywhere reads as far as it goes.
//
// The typed history: string values "url1", "url2", ... (no gaps; url1 the newest) under
// kTypedUrlsKey of the settings store, at most kMaxTypedUrls written.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// Folder levels the reader follows; deeper folders are read as flat entries of the deepest.
inline constexpr int kMaxLinkDepth = 32;
// Entries (folders and pages) the reader takes; the rest of the file is ignored.
inline constexpr std::size_t kMaxLinkEntries = 10000;
// The file in the data folder.
inline constexpr std::string_view kLinksFileName = "links.dat";
// Typed addresses written.
inline constexpr int kMaxTypedUrls = 25;
inline constexpr std::string_view kTypedUrlsKey = "Software\\Microsoft\\Internet Explorer\\TypedURLs";

struct TRememberedLink {
    bool Folder = false;
    std::string Caption;
    std::string Url;          // pages only
    std::string Description;  // pages only: the form text, line breaks kept
    std::vector<TRememberedLink> Children;  // folders only
    bool operator==(const TRememberedLink&) const = default;
};

// Reads the text of a links file. Blanks of a form text stay blanks (they are not taken as
// line breaks).
std::vector<TRememberedLink> ReadRememberedLinks(std::string_view Text);
// The text of a links file for Links.
std::string WriteRememberedLinks(const std::vector<TRememberedLink>& Links);

// Reads "links.dat" from the data folder (internal spelling, trailing separator); a missing
// file gives no entries.
std::vector<TRememberedLink> LoadRememberedLinks(const std::string& DataFolder);
// Writes "links.dat" readable by the user only, whole or not at all (a temporary renamed into
// place). False with Error set when it could not be written (the old file stays).
bool SaveRememberedLinks(const std::string& DataFolder, const std::vector<TRememberedLink>& Links,
                         std::string& Error);

// The typed addresses, newest first, up to the first missing number and at most
// kMaxTypedUrls of them.
std::vector<std::string> LoadTypedUrls();
// Writes the first kMaxTypedUrls addresses as "url1", ...; values with higher numbers stay.
void SaveTypedUrls(const std::vector<std::string>& Urls);

}  // namespace tw
