// What kind of file a download is: whether links are looked for in a file that is not plain
// HTML handling (IsParsableContent), and whether it is a Flash or Director movie
// (IsFlashContent). Pure functions of the content type (passed lower-cased by the callers and
// compared as given) and the local file name (lower-cased here).
#pragma once

#include <string_view>

namespace tw {

// True for the content types and names whose files the parse step reads for links: pages,
// scripts, XML, JSON, style sheets, Flash, playlists, station and torrent files, PDF ...; an
// empty type counts, except for a file saved from an FTP server ("\ftp@" in the name) that is
// not an ".htm" page. Known third-party script libraries (by name) are not parsed. A rule on the
// name's ending holds also for the extension of Url's path, when given: a query string gives the
// local name a tail of its own ("site.css@v=2").
bool IsParsableContent(std::string_view MimeType, std::string_view FileName,
                       std::string_view Url = {});
// Url's path: the text before its first "?" or "#".
std::string_view UrlPathPart(std::string_view Url);

// True for Flash and Director content, or a name ending in ".swf" (any case).
bool IsFlashContent(std::string_view MimeType, std::string_view FileName);

}  // namespace tw
