// The one-text form of a list with a check mark per entry (a file-type group's extensions, the
// keyword lists of the URL filters): the entries one per line, then, when the list is not
// empty, a line of a blank followed by one mark per entry in the same order. "x" marks a
// checked entry, "o" an unchecked one; "X" and "O" mean the same and mark the entry protected
// (the user cannot remove it). Reading is lenient: a missing or short marks line leaves the
// entries without a mark checked, and any other character reads as unchecked.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tw {

struct TCheckedEntry {
    std::string Text;
    bool Checked = true;
    bool Protected = false;
    bool operator==(const TCheckedEntry&) const = default;
};

// The most entries a list holds when read; the rest of a longer text is ignored.
inline constexpr std::size_t kMaxCheckedEntries = 100000;

// Lines end with CR LF, LF or CR; empty lines at the end are no entries. With SkipBlankLines
// (the extension lists) a line that is empty or begins with a control character is no entry
// and takes no mark, as the file-type match reads them.
std::vector<TCheckedEntry> ReadCheckedList(std::string_view Text, bool SkipBlankLines);
// The entries as the text above (CR LF between lines); an empty list is the empty text.
std::string CheckedListText(const std::vector<TCheckedEntry>& Entries);
// "x" checked, "o" unchecked; upper case when protected.
char MarkChar(bool Checked, bool Protected);

}  // namespace tw
