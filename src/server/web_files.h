// Answering a request for a stored file: built-in files, access for remote clients, the
// mapping to a local file (web_map.h), folder listings, content types, byte ranges and
// conditional requests, stored files answered with something else than their bytes (redirect
// stubs, streaming metafiles, a video-address extraction), highlighting, and the sending
// itself (sendfile). A miss goes to the not-found page (web_notfound.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tw::web {

class TEvent;

// The whole answer for a store target (rewritten, web_target.h).
void ServeStoredFile(TEvent& C, std::string Target);

// A request's byte range: the Range header's value, from its sixth character on ("bytes=..."):
// start digits, "-", end digits; only the first range of a list. -1 for an absent number.
struct TByteRange {
    std::int64_t Start = -1;
    std::int64_t End = -1;
    bool Given = false;
};
TByteRange ParseByteRange(std::string_view RangeValue);

// The range to send of a file of Size bytes, after the suffix form ("-N": the last N bytes,
// all of them when N is larger) and the clamping of the end. Unsatisfiable (416): a start at or
// beyond the end, "-0", or any range of an empty file.
struct TRangePlan {
    bool Partial = false;        // answer 206 with [Start, End]
    bool Unsatisfiable = false;  // answer 416
    std::int64_t Start = 0, End = -1;
};
TRangePlan PlanRange(const TByteRange& Range, std::int64_t Size);

// The content type of a stored file: its description record's, else by its extension.
// Base is the root the file lies beneath (the description file is read only through it).
std::string MimeTypeForFile(std::string_view Base, std::string_view LocalPath);

// The answer to a folder: a listing of its entries (description files, ".primary" companions
// and links left out).
void SendDirectoryListing(TEvent& C, std::string_view Target, std::string_view Base,
                          std::string_view LocalFolder);

}  // namespace tw::web
