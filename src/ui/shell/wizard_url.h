// The new-project notebook's reading of the starting address the user typed or pasted: the
// scheme put in front when missing, the server and directory parts offered as download
// locations, and the archived site inside a web-archive address. Pure functions of their text
// (clipboard text included, so any bytes); none fails.
#pragma once

#include <string>
#include <string_view>

namespace tw {

// Text as a starting URL: "http://" is put in front unless it begins (letter case counts)
// with "http://", "https://", "ftp://", "file://", "rtsp://", "pnm://", "mms://" or "mmst://".
std::string NormalizeWizardURL(std::string_view Text);

// True when clipboard text may prefill the address field: it begins, in any letter case, with
// "http://", "https://", "ftp://", "mms://", "mmst://", "rtsp://" or "pnm://".
bool IsWizardClipboardURL(std::string_view Text);

// The URL up to and including its third "/" or "\" ("http://srv/"); the whole URL when it
// holds fewer than three.
std::string UrlServerPart(std::string_view Url);

// The URL cut before its first "?", then up to and including its last "/" or "\"; the whole
// URL when that prefix holds fewer than three slashes (only a scheme and a host).
std::string UrlDirectoryPart(std::string_view Url);

// The site a web-archive address shows: for ".../web/<time stamp>/<archived URL>", with a time
// stamp beginning "19" or "20", the archived URL's host and its directory ("/dir/"; empty for
// the root). Both empty when the address is not of that form.
struct TArchivedSite {
    std::string Host;
    std::string Dir;
};
TArchivedSite SplitArchiveURL(std::string_view Url);

// The host of the photo service whose album addresses the album task takes.
inline constexpr std::string_view kAlbumServiceHost = "www.instagram.com";

// True when Url is an album address of the photo service: "https://" + host + "/", or
// "http://" + host + "/" with a "/" at the end, then one name (no "/" before its last
// character). Letter case of the prefix does not count.
bool IsAlbumAddress(std::string_view Url);

}  // namespace tw
