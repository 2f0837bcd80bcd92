// What the browser does to a shown page, decided without the engine: zoom steps, search-word
// highlighting (the script run in the page), automatic refresh periods, which addresses are
// local copies, certificate exceptions the user allowed, and which addresses may be handed to
// the desktop's own browser.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

namespace tw {

// ---- Zoom ---------------------------------------------------------------------------------------

inline constexpr double kZoomSteps[] = {0.25, 0.33, 0.5, 0.67, 0.75, 0.8, 0.9, 1.0,
                                        1.1,  1.25, 1.5, 1.75, 2.0,  2.5, 3.0, 4.0, 5.0};

// The zoom factor after a step: Direction > 0 the next larger step, < 0 the next smaller one
// (staying at the ends), 0 back to 1. A factor between steps moves to the neighbouring step.
double NextZoom(double Current, int Direction);

// ---- Highlighting -------------------------------------------------------------------------------

// The words of a search text as the local server's search splits them (words and quoted
// phrases, each once, lower-cased), at most kMaxHighlightWords of them.
inline constexpr std::size_t kMaxHighlightWords = 32;

// A script for the page that wraps every occurrence of the words in the page's text (never in
// a script, a style or a form field) in a bold element coloured by the word's number, as the
// local server's highlighting does, and scrolls the first one into view when Scroll. The words
// reach the script as a JSON literal, never as code. Empty when there is no word.
std::string HighlightScript(std::string_view SearchText, bool Scroll);

// ---- Automatic refresh --------------------------------------------------------------------------

// The periods the tab menu offers, in minutes (0: never).
inline constexpr int kRefreshMinutes[] = {1, 5, 10, 0};

// ---- Local copies -------------------------------------------------------------------------------

// Whether Address shows a local copy: the program's own web server on ServerPort
// ("http://127.0.0.1:<port>/", the port left out when it is 80) or a file:// address. Letter
// case is ignored.
bool IsLocalBrowserAddress(std::string_view Address, int ServerPort);

// ---- The desktop's browser ----------------------------------------------------------------------

// Only http:// and https:// addresses with a host are handed to the desktop's browser (a
// file://, javascript: or custom-scheme address would run whatever program the desktop binds
// to it).
bool MayOpenOutside(std::string_view Address);

// ---- Certificate exceptions ---------------------------------------------------------------------

// Hosts whose certificate errors the user chose to accept in this run (never stored). Host
// names are compared without letter case; a port is part of the host ("example.com:8443").
class TCertificateExceptions {
public:
    static constexpr std::size_t kMaxHosts = 256;

    // False for an empty host, or when kMaxHosts hosts are already allowed.
    bool Allow(std::string_view Host);
    bool Allows(std::string_view Host) const;
    std::size_t Count() const { return hosts_.size(); }

private:
    std::set<std::string> hosts_;
};

}  // namespace tw
