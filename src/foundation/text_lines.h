// Texts as lines.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace tw {
// The lines of Text, split at CR LF (one break), CR or LF. A break at the end of Text gives a
// last empty line only with KeepLastEmpty (so an empty Text is one empty line then, else none).
// At most MaxLines lines are answered; the rest of Text is left out.
std::vector<std::string_view> SplitLineBreaks(std::string_view Text, bool KeepLastEmpty,
                                              std::size_t MaxLines = std::string_view::npos);

}  // namespace tw
