// Reference resolution of URLs (RFC 3986, section 5.2): the absolute URL that a link, a
// Location value or any other reference names relative to the URL of the document it came
// from. One routine for every caller, so that the fetch command and the crawl agree on what
// a reference means.
//
// The routines work on the text as it stands: they neither escape nor unescape, and they do
// not lower-case host names. A reference has a scheme only when it starts with a letter
// followed by letters, digits, "+", "-" or "." up to a ":" that comes before any "/", "?" or
// "#" (so "/a?u=http://b/" and "?next=x://y" are relative). Dot segments are removed from
// every resulting path. Leading and trailing blanks and control bytes of the reference are
// ignored, as browsers do, and tabs and line ends inside it are dropped.
#pragma once

#include <string>
#include <string_view>

namespace tw {

// The five components of a URI reference. Each "has" flag tells the component was present
// (an empty query "?" differs from no query).
struct UrlParts {
    std::string scheme;  // without its ":"; lower-cased by SplitUrlReference
    std::string authority;
    std::string path;
    std::string query;     // without its "?"
    std::string fragment;  // without its "#"
    bool hasScheme = false;
    bool hasAuthority = false;
    bool hasQuery = false;
    bool hasFragment = false;
};

// Splits a reference into its components (RFC 3986 appendix B).
UrlParts SplitUrlReference(std::string_view reference);
// Joins components back into text (RFC 3986 section 5.3).
std::string JoinUrlParts(const UrlParts& parts);
// Removes "." and ".." segments from a path (RFC 3986 section 5.2.4).
std::string RemoveDotSegments(std::string_view path);

// The target of `reference` relative to the absolute URL `base`. When base has no scheme the
// result is the reference with its dot segments removed. With keepFragment false the
// fragment of the result is dropped (a request never carries one).
std::string ResolveUrlReference(std::string_view base, std::string_view reference,
                                bool keepFragment = true);

// The lower-cased scheme of a reference when it has one, else "".
std::string UrlSchemeOf(std::string_view reference);

}  // namespace tw
