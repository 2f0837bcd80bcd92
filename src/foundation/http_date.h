// Reading the date texts of HTTP replies ("Last-Modified", "Date", "Expires" values) into
// date-time values. Pure: no state, any thread.
//
// Accepted forms (weekday first, as servers send them):
//   RFC 1123   "Sun, 06 Nov 1994 08:49:37 GMT"
//   RFC 850    "Sunday, 06-Nov-94 08:49:37 GMT"
//   asctime    "Sun Nov  6 08:49:37 1994"
// The first token (the weekday) is skipped unread; a text may also begin with the ":" that
// followed the header name. A zone name or offset after the time is ignored: the value is the
// time exactly as written (HTTP dates are UTC). Two-digit years follow the usual window:
// 69 to 99 are 1969 to 1999, 0 to 68 are 2000 to 2068.
#pragma once

#include <string_view>

#include "foundation/datetime.h"

namespace tw {

// The date and time of the text, or 0 when it cannot be read: an empty text, a text that
// begins with "csum=" (any case; such a value holds a checksum, not a date), a missing or
// unknown month, a number where a word is needed or the other way round, or a date or time
// that does not exist (31 Feb, 24:00:00, second 60).
TDateTime ParseHttpDate(std::string_view text);

}  // namespace tw
