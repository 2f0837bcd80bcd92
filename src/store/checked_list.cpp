/*
 * Turns a list of entries with check marks into one text and back. Reading cuts the marks line off
 * the end first and then pairs marks and kept lines by position. Writing joins the entries and
 * appends one mark for each.
 */
#include "store/checked_list.h"

#include "foundation/text_lines.h"

namespace tw {

char MarkChar(bool Checked, bool Protected) {
    if (Checked) return Protected ? 'X' : 'x';
    return Protected ? 'O' : 'o';
}

std::vector<TCheckedEntry> ReadCheckedList(std::string_view Text, bool SkipBlankLines) {
    // One line more than the entries: the marks line may follow them.
    std::vector<std::string_view> Lines = SplitLineBreaks(Text, false, kMaxCheckedEntries + 1);
    while (!Lines.empty() && Lines.back().empty()) Lines.pop_back();
    std::string_view Marks;
    // Empty lines at the end are gone, so front() has a character to read. In the lines "a", "b",
    // " xO" the marks are "xO": a is checked, b is unchecked and protected.
    if (!Lines.empty() && Lines.back().front() == ' ') {
        Marks = Lines.back().substr(1);
        Lines.pop_back();
    }
    std::vector<TCheckedEntry> Out;
    std::size_t Mark = 0;
    for (std::string_view L : Lines) {
        if (SkipBlankLines && (L.empty() || static_cast<unsigned char>(L.front()) <= ' ')) continue;
        if (Out.size() >= kMaxCheckedEntries) break;
        TCheckedEntry E;
        E.Text = std::string(L);
        if (Mark < Marks.size()) {
            const char M = Marks[Mark];
            E.Checked = M == 'x' || M == 'X';
            E.Protected = M == 'X' || M == 'O';
        }
        ++Mark;
        Out.push_back(std::move(E));
    }
    return Out;
}

std::string CheckedListText(const std::vector<TCheckedEntry>& Entries) {
    if (Entries.empty()) return {};
    std::string Out;
    for (std::size_t I = 0; I < Entries.size(); ++I) {
        if (I) Out += "\r\n";
        Out += Entries[I].Text;
    }
    while (!Out.empty() && (Out.back() == '\r' || Out.back() == '\n')) Out.pop_back();
    Out += "\r\n ";
    for (const TCheckedEntry& E : Entries) Out += MarkChar(E.Checked, E.Protected);
    return Out;
}

}  // namespace tw
