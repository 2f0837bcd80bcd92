// The way back from a saved file to the URL it came from.
//
// Two sources: the URL database (store/url_db_iface.h), which holds every name that the link
// form had to alter beyond undoing escapes, and, for all other names, undoing the escapes of
// the local path scheme. Spaces, "%" escapes and bytes above 0x7F stay as they are, so the
// decoded characters of the file-name form come back decoded.
#pragma once

#include <string>
#include <string_view>

namespace tw {

// Turns a relative local name (file or link form, "/" or "\" separators) back into a URL, in
// place:
//  - a name that already is a URL ("http://", "https://", "ftp://", "mms://", "mmst://",
//    "rtsp://", "pnm://", "flex://") keeps the "@" of its user information;
//  - otherwise, with AddScheme, a leading scheme folder ("ftp@" ...) becomes its scheme and
//    other names get "http://";
//  - "@" becomes "?" (in a URL only after the host) and from then on the name is in its query;
//    a leading byte 0x13 also says the name is in its query;
//  - "\" becomes "/" outside the query;
//  - "_7C" "|", "_2A" "*", "_40" "@", "_25" "%", "_3A" ":" and "_5F" "_" always, "_2F" "/",
//    "_5C" "\", "_3C" "<" and "_3E" ">" only in the query (letters in either case);
//  - with the options' TranslateCOM the first ".co_/" becomes ".com/";
//  - outside the query, a name ending in "/zq_def73.htm" loses that name, and with
//    DropDefaultDocument one ending in "/" and the default document loses the document.
// An empty name stays empty.
void UnescapeLocalName(std::string& Name, bool DropDefaultDocument, bool AddScheme);

// Backslashes become "/"; the name is looked up in the URL database through a one-off session
// ("WS_" and a random number) and replaced by the stored URL when found; then
// UnescapeLocalName runs on the result.
void LocalNameToUrl(std::string& Name, bool DropDefaultDocument, bool AddScheme);

// As LocalNameToUrl, but the database answer is not unescaped: Unescaped receives the name with
// its escapes undone, and Name becomes the stored URL when one was found, else that unescaped
// name as well.
void LocalPathToUrl(std::string& Name, bool DropDefaultDocument, bool AddScheme,
                    std::string& Unescaped);

// The URL a file was saved from, given its full path: the download folder (the options' DDs,
// the last one found remembered; without a match the path from its first component with two
// dots, taken as a host) is cut off, an overflow folder ("\" + OvrSymbol ...) is left out, the
// rest is looked up in the URL database or else unescaped with "http://" added, and a URL
// ending in "/" and the default document loses the document. Empty text for a path of one
// character or less, or for an absolute path under no download folder and with no host-like
// component.
std::string LocalFileToUrl(std::string_view Path);

// Path from its first segment that holds two dots or more (a segment such as a host name);
// the whole path when that is the first segment; empty text when no segment has two dots.
std::string TrimToHostFolder(std::string_view Path);

}  // namespace tw
