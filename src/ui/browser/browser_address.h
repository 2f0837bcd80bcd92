// What the browser makes of a typed address, a search and a downloaded file's name.
//
// Typed text is outside input (typed, pasted or picked from the stored history): every function
// here takes any bytes, keeps within the bounds named below, and never lets the text pick a
// scheme it did not spell: a text that is not clearly an address becomes a web search, and a
// web search is percent-encoded and sent over HTTPS.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tw {

// Addresses longer than this are not taken from the address box (nor kept in its history).
inline constexpr std::size_t kMaxTypedAddressBytes = 8192;
// The search address of the address box and the search box; the query follows as "q=".
inline constexpr std::string_view kWebSearchAddress = "https://www.google.com/search?q=";

// Ctrl held while an address is confirmed: ".com" is appended unless the text ends with one of
// the common endings (".com", ".org", ".net", ".biz", ".de", ".ru", ".us", ".au", ".info",
// letter case ignored), then "http://www." is put in front.
std::string CompleteDomain(std::string_view Text);

// The address a search for Text opens: kWebSearchAddress and Text form-encoded (UTF-8 bytes
// percent-encoded, blanks as "+", a "+" of the text as "%2B").
std::string WebSearchUrl(std::string_view Text);

// What the address box makes of a confirmed text.
struct TTypedAddress {
    enum class Kind {
        None,     // nothing to open (empty, too long, or "http://" alone)
        Address,  // Url is an address to keep in the history and open
        Search,   // Url is a web search (not kept in the history)
    };
    Kind What = Kind::None;
    std::string Url;
};
// Text is trimmed of blanks and control characters around it; a text holding a line break or
// another control character is cut at it. Ctrl: domain completion first. A text counts as an
// address when it contains "://", or contains no blank and contains "." or ":"; "localhost"
// also counts. An address without "://" gets "http://" in front, except a local file path
// (beginning with "/" or "~/"), which becomes a "file://" address of that path. Anything else
// is a web search.
TTypedAddress ResolveTypedAddress(std::string_view Text, bool Ctrl);

// Replaces each blank, double quote, single quote and each byte from 0x80 to 0xFF by "%" and two
// upper-case hexadecimal digits; other bytes are kept.
std::string EscapeUrlChars(std::string_view Url);

// Whether Url is a path relative to a download folder rather than an address: it does not
// begin (letter case ignored) with "http://", "https://", "file://" or "about:".
bool IsLocalPathAddress(std::string_view Url);

// Where a path relative to a download folder is browsed.
struct TLocalRoute {
    // The local web server runs (and is to be used) on Port.
    bool ServerRunning = false;
    int Port = 0;
    // The project the path belongs to, when there is one.
    bool Project = false;
    std::string ProjectIid;     // its IID as decimal text
    std::string DownloadDir;    // its download folder (internal spelling, trailing separator)
    bool ProjectHasFolder = false;
    std::string FolderBaseDir;  // the root folder of the project's folder
    // The folder given instead (or as well).
    bool Folder = false;
    std::string FolderCaption;
    std::string FolderRoot;     // that folder's root folder
    // The download root (option "PathPrefix") and the default document (option "DefaultDoc").
    std::string PathPrefix;
    std::string DefaultDoc = "default.htm";
    // Whether an internal path names an existing file, an existing folder.
    std::function<bool(const std::string&)> FileExists;
    std::function<bool(const std::string&)> FolderExists;
};
// The address to open for Url. Addresses (IsLocalPathAddress false) come back unchanged but for
// the escapes below. A local path becomes an address of the local web server while it runs:
// "http://127.0.0.1" (":" and the port unless 80) "/", then the project's IID and "/" when the
// project's download folder differs from its folder's root, else the escaped caption of the
// folder and "/", then the path as given. Otherwise a "file://" address of the file: the
// download folder (of the project, else the folder's root, else the download root) and the
// path, with the default document appended to a folder that holds one; separators become "/"
// and runs of them one. Finally a trailing "//" loses its last "/", and an address that begins
// with "http://" goes through EscapeUrlChars.
std::string LocalAddressFor(std::string_view Url, const TLocalRoute& Route);

}  // namespace tw
