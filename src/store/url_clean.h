// URL cleaning: small text operations that put URLs into the shape the store expects.
//
// StripSessionIds removes session identifiers so that one page visited under different
// sessions maps to one local name; CutUrlParameter removes one parameter and is the tool of
// the other operations; PartialUrlDecode decodes the few escapes that the local path scheme
// decodes, for hashing shortened names; CleanEnteredUrls normalises URL text that the user
// typed, pasted or dropped, or that comes back from the program's own local web server.
//
// Positions are 1-based. Every routine works on its arguments only (CleanEnteredUrls also asks
// the URL database) and never throws; all are safe to call from several threads at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tw {

// The address prefix of the program's own local web server, as the program produces it.
inline constexpr std::string_view kLocalServerPrefix = "http://127.0.0.1";

// Removes the parameter that starts at the 1-based Start (at its first character, or at a ";"
// that introduces it) and answers the removed text.
//  - The parameter ends at the first "?" when it starts with ";", else at the first "&"; unless
//    KeepDots is set, also at the first ".".
//  - An end at "." pulls the start back onto a preceding "&", "-" or "?"; an end at "." or "?"
//    is kept in the URL (the answer then lacks the parameter's last character, and the URL
//    loses the parameter up to, not including, that end); an end at "&" goes with the
//    parameter.
//  - A parameter that runs to the end of the URL pulls the start back onto a preceding "&",
//    "-" or "?" and everything from there is removed and answered.
// A Start outside the URL changes nothing and answers the empty text.
std::string CutUrlParameter(std::string& Url, std::ptrdiff_t Start, bool KeepDots);

// Removes, in this order and each at its first occurrence only (case-sensitive):
// ";jsessionid=..." (up to the next "?" or "."), the "sessionid=" parameter right after a "?",
// the "PHPSESSID=" parameter, and a "sid=" parameter that follows "&" or "?" when its value is
// made of letters and digits (a value that runs to the end of the URL is removed only when
// "sid=" and the value are longer than 16 characters).
void StripSessionIds(std::string& Url);

// Text with every "%20", "%26", "%28", "%29", "%5B" and "%5D" (upper-case letters only)
// decoded; everything else copied as it is.
std::string PartialUrlDecode(std::string_view Text);

// Normalises URL text typed, pasted or dropped by the user, in place, in this order:
//  - an "/addlink?" address of the local web server is replaced by the Base64-decoded URL
//    after its "?";
//  - an address of the local web server (host exactly 127.0.0.1) is turned back into the URL
//    it serves: through the URL database when the served path is known there, else "http://"
//    followed by the served path;
//  - a scheme folder right after "http://" ("mms@", "ftp@", "https@", "rtsp@", "flex@",
//    "pnm@", "file@") is turned back into its scheme;
//  - up to the first "?": backslashes become "/", a "+" in the host part becomes ":", line
//    breaks are removed unless MultiLine is set; with MultiLine a line that begins with "www."
//    gets "http://" in front.
// Answers true when the text was an address of the local web server.
bool CleanEnteredUrls(std::string& Text, bool MultiLine);

}  // namespace tw
