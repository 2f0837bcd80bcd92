// What a browser extension posts to the local server's "/addpage": lines of name "=" value
// with the names "URL", "Title", "Cookie", "HTML" and "Sel" (any case); HTML and Sel are
// Base64 (standard alphabet, strict: anything else decodes to nothing). The body is hostile:
// the reader never throws, takes the first line of each name and keeps at most
// kMaxAddPageBytes of it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tw {

inline constexpr std::size_t kMaxAddPageBytes = 64 * 1024 * 1024;

struct TAddPageData {
    std::string Url, Title, Cookie;
    std::string Html;       // decoded page
    std::string Selection;  // decoded selected part
};

TAddPageData ParseAddPageBody(std::string_view Body);

// Only pages of the web may become projects this way: an http or https URL with a host.
bool IsAddablePageUrl(std::string_view Url);

// What is stored for the page: the selection when there is one, else the page.
inline const std::string& AddPageContent(const TAddPageData& Page) {
    return Page.Selection.empty() ? Page.Html : Page.Selection;
}

}  // namespace tw
