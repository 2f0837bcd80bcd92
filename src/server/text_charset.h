// The character set of a downloaded page, and its text in UTF-8: the searches and the index
// work on UTF-8 so that a word typed in UTF-8 is found in pages of any encoding.
#pragma once

#include <string>
#include <string_view>

namespace tw {

// The encoding the page's bytes are read in.
enum class TPageCharset {
    Utf8,      // UTF-8 (a byte-order mark, a declaration or valid UTF-8 bytes)
    Utf16LE,   // after a little-endian byte-order mark
    Utf16BE,   // after a big-endian byte-order mark
    Declared,  // another charset named by the page (its iconv name is given)
    Windows1252,
};

// Looks at most this far into a page for a charset declaration.
inline constexpr std::size_t kCharsetScanBytes = 4096;

// Decides the page's encoding: a byte-order mark; else a charset named in the first
// kCharsetScanBytes ("charset=" in a meta tag or an XML declaration's "encoding="); else UTF-8
// when every byte sequence is valid UTF-8; else Windows-1252. ISO-8859-1 and US-ASCII count
// as Windows-1252, as browsers read them. Name receives the declared charset's name.
TPageCharset DetectPageCharset(std::string_view Page, std::string& Name);

// The page's text in UTF-8 (the byte-order mark dropped). Bytes the encoding does not define
// become U+FFFD; a declared charset that cannot be converted falls back to the byte test.
std::string PageToUtf8(std::string_view Page);
// The same over Page itself: a page in UTF-8 already is kept without a copy.
void MakePageUtf8(std::string& Page);

// Windows-1252 bytes to UTF-8 (the five undefined bytes become U+FFFD).
std::string Windows1252ToUtf8(std::string_view Bytes);

}  // namespace tw
