// FTP listings: the HTML page made of a directory listing (Unix long form or DOS form), and the
// length and date of one file read from its own listing.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace tw {

// A listing line is converted once its line end has arrived; a line that grows past this
// without one is converted as it stands so that the reader never waits on it.
inline constexpr std::size_t kMaxListingLine = 2048;
// The marker result of GetLengthFromListing: the file is not modified since the request's date.
inline constexpr std::int64_t kListingNotModified = -1973;

// Converts the listing text in Block into HTML, appended to Html: each line is HTML-escaped and
// the name on a recognised line becomes a link (a folder's link ends in "/"); "<DIR>" shows as
// "[DIR]". The bytes after the last line end are left unconverted and their count returned
// (the caller keeps them for the next block); with `flush` everything is converted. The first
// block of a page (`first`) gets "<HTML><PRE>\r\n" in front.
std::size_t FtpListingToHtml(std::string_view Block, bool first, bool flush, std::string& Html);

// What a file's own listing tells.
struct ListingFacts {
    std::int64_t length = -1;  // -1 unknown; kListingNotModified
    bool severalLines = false;  // the listing had more than one line: the path names a folder
    std::string lastModified;   // "Last-Modified: <date>\r\n" or empty
};

// Reads the length of the file named by FilePart (percent-decoded, cut after its last "/" or
// "\") from Listing, and its date as a Last-Modified line. A date with a time and no year
// takes the year that puts it at most six months ahead of `now` (UTC seconds). When
// IfModifiedSince is not empty and "Last-Modified: " + it + CR LF equals that line, the length
// is kListingNotModified.
ListingFacts GetLengthFromListing(std::string_view Listing, std::string_view FilePart,
                                  std::string_view IfModifiedSince, std::time_t now);

}  // namespace tw
