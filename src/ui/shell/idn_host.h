// Host names in their readable form: the "xn--" labels of a URL's host turned back into the
// characters they stand for before the URL is shown or used as a caption (a new project's
// starting URL, a pasted URL). The decoding is libidn2's; this adds the splitting of the URL
// and the checks on what may be shown.
#pragma once

#include <string>
#include <string_view>

namespace tw {

// One label: a label whose first four characters are exactly "xn--" (lower case) becomes its
// UTF-8 form when libidn2 decodes it and the result holds no control character (C0, DEL or
// C1); any other label, and one that fails, is answered unchanged.
std::string LabelToUnicode(std::string_view Label);

// The URL with each label of its host in readable form. The scheme part is everything up to
// and including the first "://" (none: the host starts at the first character); the host runs
// to the first "#", "/", ":" or "?" or the end; everything else is answered unchanged, and so
// is a URL with an empty host. Never fails.
std::string UrlToUnicodeHost(std::string_view Url);

}  // namespace tw
