// From a request target to the spelling of a stored file: the browser's escaping undone into
// the store's escaping (the local path scheme of store/local_path.h), form data merged into the
// query, and long names shortened the way the store shortened them. Pure text work: no file is
// looked at here (web_map.h does the lookup).
#pragma once

#include <string>
#include <string_view>

namespace tw::web {

// A target and what its rewriting takes off it.
struct TTargetParts {
    std::string Target;       // in: the target as received; out: the rewritten target
    std::string Unmapped;     // the target before the rewriting (for the not-found page)
    std::string Highlight;    // the text after "?highlight=" (words to highlight)
    // A name longer than the store keeps: the target before shortening, the ten-digit hash
    // that replaced its tail, and that tail with a few escapes decoded.
    std::string Unshortened;
    std::string HashSuffix;
    std::string DecodedTail;
};

// Rewrites T.Target in place and fills the other parts. PostBody is the request's (trimmed)
// body, merged into the query as a submitted form would be.
void RewriteTarget(TTargetParts& T, std::string_view PostBody);

// The first segment of a store path decoded: every "%" with two characters after it becomes
// the byte they give (0 when they are not hexadecimal digits), pass after pass until none is
// left (at most 32 passes).
std::string DecodeSegment(std::string_view Text);

// The relative path decoded: "%" and two hexadecimal digits become that byte, except %3C, %3E
// and %A0 (either case), which become "_25" and the two digits, and a value of 0, which stays
// as it is.
std::string DecodeStorePath(std::string_view Text);

}  // namespace tw::web
