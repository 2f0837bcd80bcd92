// What a drag from another program offers and what its drop gives: a URL with a caption, or,
// for a piece of a web page, the page's address and the links it holds. The drag's data is a
// QMimeData; the formats read are "text/x-moz-url" (UTF-16: URL, line break, title),
// "text/uri-list", "text/plain" and "text/html", with the page's address from a "SourceURL:"
// header line of the HTML or from "text/x-moz-url-priv". Everything here is a parser of
// outside bytes; the window decides what a drop does (drop_rules in the window code).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class QMimeData;

namespace tw {

// Bounds of a drop.
inline constexpr std::size_t kMaxDropBytes = 10u << 20;  // a format's data read at most
inline constexpr std::size_t kMaxDropLinks = 10000;      // links taken from one fragment
inline constexpr std::size_t kMaxLinkTextBytes = 256;    // a link's text is cut there

// The kinds of data a drag offers.
enum TDropFormats : unsigned {
    kDropText = 0x1,  // a URL or text (text/x-moz-url, text/uri-list, text/plain)
    kDropHtml = 0x2,  // a piece of a web page (text/html)
};

// What the window answers while a drag moves over it.
enum class TDropEffect { None, Copy, Link };

// The formats of a drag (a set of TDropFormats).
unsigned DropFormatsOf(const QMimeData& Data);
// Copy for a piece of a web page, else Link for text, else None; None whenever drops are off.
TDropEffect DropEffectFor(unsigned Formats, bool AcceptDrop);

// A link of a dropped fragment.
struct TDroppedLink {
    std::string Url;   // absolute (resolved against the page's address)
    std::string Text;  // the link's text, blanks collapsed; may be empty
};

// What a drop gives.
struct TDropResult {
    enum class Kind {
        None,      // nothing usable
        Url,       // one URL (Url) with a caption (Caption, UTF-8)
        Fragment,  // a piece of a page: its address (Url), title (Caption) and links (Links)
    } kind = Kind::None;
    std::string Url;
    std::string Caption;
    std::vector<TDroppedLink> Links;
};

// The drop of Data: a piece of a web page with a known address and links gives a Fragment; the
// same without links gives the page's address as a Url with the page's title. Otherwise (no
// HTML, or HTML whose address is unknown) the first URL of the URL formats gives a Url; a
// "text/uri-list" of local files only gives nothing. Plain text is taken as it is (the window
// cleans it as entered text).
TDropResult ParseDrop(const QMimeData& Data);

// The fragment part on its own: the page's address (a "SourceURL:" line, any case, trimmed,
// else FallbackSource), its title and its links. Links that are empty, only a fragment
// ("#..."), or use "javascript:", "mailto:" or "data:" are left out; each URL comes once.
TDropResult ParseHtmlFragment(std::string_view Html, std::string_view FallbackSource);

// A "text/x-moz-url" value: UTF-16 (little-endian, or by its byte-order mark) URL and title
// separated by a line break.
void ParseMozUrl(const std::string& Utf16, std::string& Url, std::string& Title);

}  // namespace tw
