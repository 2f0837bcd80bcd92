// "file://" URLs: the pieces of a local-file transfer that do not need a client. The client's
// ServeLocalFile runs the transfer itself (it reads the file or lists the folder and hands the
// result to its owner as an HTTP reply, all inside Start).
//
// Paths keep the internal spelling ("\" separators). A Windows drive ("c:") has no meaning on
// this system and is dropped; a path without a leading separator is taken from the root.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "foundation/datetime.h"

namespace tw {

// Bytes read from a local file per block handed to the owner.
inline constexpr std::size_t kLocalFileBlock = 2048;

// True for a path that names the console device ("\con\" inside or "\con" at the end, any
// case): never looked up on disk.
bool IsConsoleDevicePath(std::string_view Path);

// The leading separator of "/c:..." or "\c:..." (longer than 4 characters) goes; then a drive
// "x:" at the start is dropped.
std::string NormaliseLocalPath(std::string_view Path);

// The repairs tried, in order, on a path that does not exist (`exists` tests a path): the
// Latin-1 escapes %dc %fc %e4 %f6 %c4 %d6 %df as single bytes; "%20" as blanks; a relative
// path taken from the root; every "%" and two hexadecimal digits decoded up to the first "%"
// that is not an escape. Returns the first form that exists, or "" when none does.
std::string FindLocalPath(const std::string& Path,
                          const std::function<bool(const std::string&)>& exists);

// Decodes "%" and two hexadecimal digits from the start up to the first "%" not followed by two
// of them (an escape at the very end included).
std::string DecodeLeadingEscapes(std::string_view Path);

// "dd mm yyyy hh:nn:ss" of a local date-time.
std::string FormatLocalFileTime(TDateTime Time);

// A text made safe inside HTML and inside a double-quoted attribute.
std::string HtmlEscape(std::string_view Text);
// A file name made fit for an href: HTML-escaped, and "%", "#" and "?" percent-escaped so that
// the link names the file and nothing else.
std::string HrefEscape(std::string_view Name);

// The folder listing page, in its three pieces.
std::string LocalListingHead(std::string_view Path);
std::string LocalListingLine(std::string_view Name, bool IsFolder);
std::string LocalListingTail();

// The range a local file answers: the first byte, the byte count and the last byte. A suffix
// range (RangeEnd below 0 with no start) takes that many bytes from the end; an end past the
// file is cut to the file.
struct LocalRange {
    std::int64_t start = 0;
    std::int64_t count = 0;
    std::int64_t last = -1;
    bool partial = false;
};
LocalRange ComputeLocalRange(std::int64_t Size, std::int64_t RangeStart, std::int64_t RangeEnd);

// The made-up reply header of a file: Content-Range (partial), Content-Length (when above 0),
// Last-Modified (when known), Content-type, blank line.
std::string BuildLocalFileHeader(const LocalRange& Range, std::int64_t Size,
                                 const std::string& Modified, const std::string& Type);

}  // namespace tw
