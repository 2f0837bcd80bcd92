// The URL substitution rules as the rule editor holds them: rows of kind, mask, search text and
// replacement, read from and written back to a project's rule text (one rule a line, fields
// separated by TAB, an optional kind letter), and the two outside forms the editor exchanges:
// the eight-line clipboard form and comma-separated files with double-quoted values.
//
// Every text here may come from outside (the clipboard, a loaded file, a stored project): the
// readers never throw, keep at most kMaxSubstRows rows and read at most kMaxSubstFileBytes of a
// file. A field is never allowed to hold TAB, CR or LF, which would move the fields of the rule
// line it is written into; such characters become blanks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

class TStringList;

inline constexpr std::size_t kMaxSubstRows = 10000;
inline constexpr std::size_t kMaxSubstFileBytes = 4 * 1024 * 1024;

struct TSubstRow {
    int Kind = 0;  // 0 URLs, 1 file names, 2 disabled, 3 page text; other codes show as URLs
    std::string Mask, Search, Replacement;
    bool operator==(const TSubstRow&) const = default;
};

// "URLs", "Filenames", "Disabled" or "HTML Text" (any code other than 1 to 3 is "URLs").
const char* SubstKindText(int Kind);
// A kind word of the clipboard form or a file: "filenames" 1, "disabled" 2, "html text" 3 (any
// case); anything else is read as a decimal number, 0 when it is none.
int SubstKindFromWord(std::string_view Word);

// The rows of a project's rule text (empty lines skipped).
std::vector<TSubstRow> SubstRowsFromText(std::string_view Rules);
// The rule text of Rows: one line per row ending in CR LF; the kind letter is "T" for page
// text, "D" for disabled, none for URLs and "X" for file names.
std::string SubstRowsToText(const std::vector<TSubstRow>& Rows);

// The clipboard form of one row: "URL:", mask, "Replace:", search, "With:", replacement,
// "Apply to:", kind text, each line ending in CR LF.
std::string SubstRowToClipboard(const TSubstRow& Row);
// True when the clipboard holds a rule (its text starts with "URL:").
bool IsSubstClipboardText(std::string_view Text);
// Reads the clipboard form: more than seven lines whose first starts with "URL:"; Row gets
// lines 1, 3, 5 and the kind of line 7. False (Row untouched) otherwise.
bool SubstRowFromClipboard(std::string_view Text, TSubstRow& Row);

// Splits one line of a rules file into fields: at commas, and at blanks and control characters
// outside double quotes; a quoted value keeps its commas and blanks, "" in it stands for ".
std::vector<std::string> SplitSubstCsvLine(std::string_view Line);
// The rows of a rules file: each line with at least two fields is mask, search, replacement
// (empty when missing) and kind word (empty when missing).
std::vector<TSubstRow> SubstRowsFromCsv(std::string_view Text);
// The rules file of Rows: the four values (the kind as its text) quoted, quotes doubled,
// separated by commas, one line per row ending in CR LF.
std::string SubstRowsToCsv(const std::vector<TSubstRow>& Rows);

// The rule list the editor's test applies: every row neither disabled nor page text, as a URL
// rule (no kind letter).
void SubstTestRules(const std::vector<TSubstRow>& Rows, TStringList& Rules);

}  // namespace tw
