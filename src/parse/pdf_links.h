// Links of PDF files and QuickTime reference movies, read from the raw file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// A link string inside a PDF file: the value between "(" and ")" of one of the link forms.
struct TPdfLink {
    std::size_t Begin = 0;  // offset of the first byte of the value
    std::size_t End = 0;    // offset of its closing ")"
    bool Escaped = false;   // the value holds backslash escapes (see DecodePdfString)
    bool operator==(const TPdfLink&) const = default;
};
// Low: the lower-cased file. The links in file order.
std::vector<TPdfLink> FindPdfLinks(std::string_view Low);
// The text of a PDF string value: "\\ddd" octal escapes and "\\n", "\\r", "\\t", "\\b", "\\f",
// "\\(", "\\)", "\\\\" read as their bytes.
std::string DecodePdfString(std::string_view Raw);
// What is written in place of a link value of OldLen bytes: Local padded with zero bytes to
// OldLen, so that the file keeps its length and its cross-reference table stays right. None
// (the value is left as it is) when Local is longer, empty, or holds a byte that a PDF string
// would read otherwise ("(", ")", "\").
std::optional<std::string> PdfLinkReplacement(std::string_view Local, std::size_t OldLen);

// The URLs of a QuickTime reference movie ("moov" at offset 4, "rmra" at offset 12): the
// length-prefixed names ending ".mov" followed by a zero byte, in file order; other files give
// nothing.
std::vector<std::string> FindQuickTimeRefs(std::string_view Raw);
// The longest URL looked for behind a ".mov".
inline constexpr std::size_t kMaxQuickTimeUrl = 1024;

// Whether Url begins (any case) with one of the schemes taken unchanged by the binary
// extractors (http, https, ftp, mms, mmst, rtsp, pnm, flex).
bool HasStreamScheme(std::string_view Url);

}  // namespace tw
