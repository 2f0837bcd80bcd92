/*
 * Cuts a text into lines in one pass and answers views into the caller's buffer, so that buffer
 * must outlive the result.
 */
#include "foundation/text_lines.h"

namespace tw {

std::vector<std::string_view> SplitLineBreaks(std::string_view Text, bool KeepLastEmpty, std::size_t MaxLines) {
    std::vector<std::string_view> Lines;
    std::size_t Start = 0;
    while (Lines.size() < MaxLines && (Start < Text.size() || (KeepLastEmpty && Start == Text.size()))) {
        std::size_t End = Text.find_first_of("\r\n", Start);
        if (End == std::string_view::npos) End = Text.size();
        Lines.push_back(Text.substr(Start, End - Start));
        if (End >= Text.size()) break;
        Start = End + 1;
        // CR LF counts as one break; otherwise "a\r\nb" would gain an empty line in the middle.
        if (Text[End] == '\r' && Start < Text.size() && Text[Start] == '\n') ++Start;
    }
    return Lines;
}

}  // namespace tw
